#pragma once

#include "SubmissionStore.h"
#include "http/HttpMessage.h"

#include <QByteArray>

#include <memory>
#include <vector>

class WorkerPool;

// The CSV export as a streamed body: one page of submissions per piece,
// each page a short read of its own rather than one long transaction, read
// only once the client has taken the one before. The first page is read
// before the answer starts (start()), so that a database out of reach is
// still answered with a status of its own; a read that fails later cuts
// the answer off, which the client sees as an incomplete transfer. The
// pages after the first are read on `workers`, since next() is called on a
// thread that serves connections.
class ExportStream : public HttpBodySource, public std::enable_shared_from_this<ExportStream> {
public:
    static constexpr int kPage = 500;

    ExportStream(SubmissionStore *store, WorkerPool *workers, const SubmissionStore::ExportFilter &filter);

    // Reads the first page; false with the reason otherwise.
    bool start(QString *error, bool *unavailable);
    void next(std::function<void(HttpPiece piece)> give) override;

private:
    // Reads the page after the last one and gives it.
    void readPage(const std::function<void(HttpPiece piece)> &give);
    // The page's rows as CSV; whether it was the last.
    QByteArray take(bool *last);

    SubmissionStore *m_store;
    WorkerPool *m_workers;
    SubmissionStore::ExportFilter m_filter;
    std::vector<SubmissionStore::ExportRow> m_rows;
    qint64 m_last = 0;
    bool m_started = false;
    bool m_done = false;
};
