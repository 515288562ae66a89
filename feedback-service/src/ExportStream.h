#pragma once

#include "SubmissionStore.h"
#include "http/HttpMessage.h"

#include <QByteArray>

#include <vector>

// The CSV export as a streamed body: one page of submissions per piece,
// each page a short read of its own rather than one long transaction, read
// only once the client has taken the one before. The first page is read
// before the answer starts (start()), so that a database out of reach is
// still answered with a status of its own; a read that fails later cuts
// the answer off, which the client sees as an incomplete transfer.
class ExportStream : public HttpBodySource {
public:
    static constexpr int kPage = 500;

    ExportStream(SubmissionStore *store, const SubmissionStore::ExportFilter &filter);

    // Reads the first page; false with the reason otherwise.
    bool start(QString *error, bool *unavailable);
    void next(std::function<void(HttpPiece piece)> give) override;

private:
    // The page's rows as CSV; whether it was the last.
    QByteArray take(bool *last);

    SubmissionStore *m_store;
    SubmissionStore::ExportFilter m_filter;
    std::vector<SubmissionStore::ExportRow> m_rows;
    qint64 m_last = 0;
    bool m_started = false;
    bool m_done = false;
};
