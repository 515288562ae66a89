/*
 * Turns the submissions into CSV pieces of at most kPage rows. start() has to succeed before the
 * first next(), which merely formats the rows start() left in m_rows; later calls queue
 * readPage(), which reads on after m_last. The members are used from two threads without a lock,
 * so next() must not be called again before the piece asked for has been given.
 */
#include "ExportStream.h"

#include "CsvExport.h"
#include "FeedbackService.h"
#include "Metrics.h"
#include "WorkerPool.h"

#include <QDateTime>

ExportStream::ExportStream(SubmissionStore *store, WorkerPool *workers, const SubmissionStore::ExportFilter &filter)
    : m_store(store)
    , m_workers(workers)
    , m_filter(filter)
{
}

bool ExportStream::start(QString *error, bool *unavailable)
{
    return m_store->exportSubmissions(m_filter, 0, kPage, &m_rows, error, unavailable);
}

QByteArray ExportStream::take(bool *last)
{
    QByteArray text;
    if (!m_started) {
        text = CsvExport::header();
        m_started = true;
    }
    // A page short of kPage is the last: 499 rows end the export, while 500 lead to one more read,
    // which may find nothing.
    for (const SubmissionStore::ExportRow &row : m_rows)
        text += CsvExport::row(row);
    *last = m_rows.size() < std::size_t(kPage);
    // An empty page has no last row, so m_last stays where it was.
    if (!m_rows.empty())
        m_last = m_rows.back().id;
    m_rows.clear();
    return text;
}

void ExportStream::next(std::function<void(HttpPiece piece)> give)
{
    HttpPiece piece;
    if (m_done) {
        piece.state = HttpPiece::State::Last;
        give(std::move(piece));
        return;
    }
    if (!m_started) {
        // The first page is in already.
        bool last = false;
        piece.data = take(&last);
        m_done = last;
        piece.state = last ? HttpPiece::State::Last : HttpPiece::State::More;
        give(std::move(piece));
        return;
    }
    // The job holds the stream, so that it outlives a client gone meanwhile.
    if (m_workers->post([self = shared_from_this(), give] { self->readPage(give); }))
        return;
    // The pool did not take the job, so no other thread will call `give`; the failed piece has to
    // be given here.
    Metrics::instance().refused(Metrics::Refusal::WorkersBusy);
    FeedbackService::logEvent(LogLevel::Warning, "message",
        QStringLiteral("%1 exporting stopped after %2: the service is busy")
            .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
            .arg(m_last));
    piece.state = HttpPiece::State::Failed;
    give(std::move(piece));
}

void ExportStream::readPage(const std::function<void(HttpPiece piece)> &give)
{
    HttpPiece piece;
    QString error;
    bool unavailable = false;
    if (!m_store->exportSubmissions(m_filter, m_last, kPage, &m_rows, &error, &unavailable)) {
        Metrics::instance().databaseError(Metrics::Operation::Export, unavailable);
        FeedbackService::logEvent(LogLevel::Error, "database_error",
            QStringLiteral("%1 exporting failed after %2: %3")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                .arg(m_last)
                .arg(error));
        piece.state = HttpPiece::State::Failed;
        give(std::move(piece));
        return;
    }
    bool last = false;
    piece.data = take(&last);
    m_done = last;
    piece.state = last ? HttpPiece::State::Last : HttpPiece::State::More;
    give(std::move(piece));
}
