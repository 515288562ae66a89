#include "RetentionJob.h"

#include "FeedbackService.h"
#include "Metrics.h"
#include "SubmissionStore.h"

#include <QDateTime>

#include <chrono>

RetentionJob::RetentionJob(SubmissionStore *store, int days)
    : m_store(store)
    , m_days(days)
{
}

RetentionJob::~RetentionJob()
{
    stop();
}

void RetentionJob::start()
{
    m_thread = std::thread([this] { run(); });
}

void RetentionJob::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RetentionJob::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Stored times are ISO 8601 in UTC with milliseconds and compare as text.
        const QString cutoff = now.addDays(-m_days).toString(Qt::ISODateWithMs);
        QString error;
        bool unavailable = false;
        const qint64 deleted = m_store->deleteReceivedBefore(cutoff, &error, &unavailable);
        // The line is written once the run is over, so it carries that time;
        // a long deletion would otherwise log a time long past.
        const QDateTime finished = QDateTime::currentDateTimeUtc();
        const QString stamp = finished.toString(Qt::ISODateWithMs);
        const qint64 milliseconds = now.msecsTo(finished);
        Metrics::instance().retentionRun(deleted >= 0, deleted);
        if (deleted >= 0) {
            FeedbackService::logEvent(LogLevel::Info, "retention",
                QStringLiteral("%1 retention: deleted %2 submissions received before %3 (%4 days) in %5 ms")
                    .arg(stamp)
                    .arg(deleted)
                    .arg(cutoff)
                    .arg(m_days)
                    .arg(milliseconds));
        } else {
            Metrics::instance().databaseError(Metrics::Operation::Retention, unavailable);
            FeedbackService::logEvent(LogLevel::Error, "retention",
                QStringLiteral("%1 retention: deleting old submissions failed after %2 ms: %3")
                    .arg(stamp)
                    .arg(milliseconds)
                    .arg(error));
        }
        lock.lock();
        // A failed run, the database away say, is tried again within the hour.
        const auto pause = deleted >= 0 ? std::chrono::hours(24) : std::chrono::hours(1);
        m_wake.wait_for(lock, pause, [this] { return m_stopping; });
    }
}
