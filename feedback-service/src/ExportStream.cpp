#include "ExportStream.h"

#include "CsvExport.h"
#include "FeedbackService.h"

#include <QDateTime>

ExportStream::ExportStream(SubmissionStore *store, const SubmissionStore::ExportFilter &filter)
    : m_store(store)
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
    for (const SubmissionStore::ExportRow &row : m_rows)
        text += CsvExport::row(row);
    *last = m_rows.size() < std::size_t(kPage);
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
    if (m_started) {
        QString error;
        if (!m_store->exportSubmissions(m_filter, m_last, kPage, &m_rows, &error)) {
            FeedbackService::logLine(QStringLiteral("%1 exporting failed after %2: %3")
                                         .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                                         .arg(m_last)
                                         .arg(error));
            piece.state = HttpPiece::State::Failed;
            give(std::move(piece));
            return;
        }
    }
    bool last = false;
    piece.data = take(&last);
    m_done = last;
    piece.state = last ? HttpPiece::State::Last : HttpPiece::State::More;
    give(std::move(piece));
}
