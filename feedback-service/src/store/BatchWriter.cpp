/*
 * Collects submissions and other database work from any number of threads and carries them out on
 * a fixed set of writer threads. Submissions and tasks wait in two queues under one mutex; run
 * takes either a batch or a task from them, releases the mutex and only then does the work. Each
 * submission leaves through its done callback, after its batch was handed to m_commit or at once
 * when it is refused. stop lets the writers empty both queues before it joins them.
 */
#include "BatchWriter.h"

#include "Metrics.h"

#include <algorithm>
#include <chrono>

namespace {

void finish(PendingSubmission &pending)
{
    if (pending.done)
        pending.done(pending.result);
}

} // namespace

BatchWriter::BatchWriter(int writers, int maxBatch, Commit commit)
    : m_maxBatch(std::max(1, maxBatch))
    , m_commit(std::move(commit))
{
    for (int i = 0; i < std::max(1, writers); ++i)
        m_threads.emplace_back([this, i] { run(i); });
}

BatchWriter::~BatchWriter()
{
    stop();
}

void BatchWriter::queue(BatchWriter *writer, Submission submission, QByteArray rawDocument, QString receivedAt,
    QByteArray idempotencyKey, SubmissionStore::Done done)
{
    auto pending = std::make_unique<PendingSubmission>();
    pending->submission = std::move(submission);
    pending->rawDocument = std::move(rawDocument);
    pending->receivedAt = std::move(receivedAt);
    pending->idempotencyKey = std::move(idempotencyKey);
    pending->done = std::move(done);
    if (!writer) {
        pending->result.error = QStringLiteral("the database is closed");
        pending->done(pending->result);
        return;
    }
    writer->submit(std::move(pending));
}

void BatchWriter::submit(std::unique_ptr<PendingSubmission> pending)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping) {
            m_queue.push_back(std::move(pending));
            Metrics::instance().queued(1);
            m_queued.notify_one();
            return;
        }
    }
    // The mutex is released by now, so the callback may call into the writer again without locking
    // it twice.
    pending->result.status = SubmissionStore::Status::Failed;
    pending->result.error = QStringLiteral("the store is closed");
    finish(*pending);
}

bool BatchWriter::perform(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping)
        return false;
    m_tasks.push_back(std::move(task));
    m_queued.notify_one();
    return true;
}

// A second call finds no threads left and does nothing, so the destructor may follow an explicit
// stop. It must not run on a writer thread, which would then join itself.
void BatchWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
}

SubmissionStore::WriterStats BatchWriter::stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

void BatchWriter::run(int writer)
{
    std::vector<std::unique_ptr<PendingSubmission>> owned;
    std::vector<PendingSubmission *> batch;
    bool afterBatch = false;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty() || !m_tasks.empty(); });
            // Waking with both queues empty means stopping. While anything is queued the loop goes
            // on, so work accepted before stop is still done.
            if (m_queue.empty() && m_tasks.empty())
                return;
            // Batches and tasks take turns: a task waits for one batch at
            // most, and what queued during a task goes in right after it.
            if (!m_tasks.empty() && (m_queue.empty() || afterBatch)) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            } else {
                // With a limit of 100 and 130 waiting, this batch takes the oldest 100 and leaves
                // 30 for the next free writer.
                const auto taken
                    = m_queue.begin() + std::min<std::ptrdiff_t>(m_maxBatch, std::ptrdiff_t(m_queue.size()));
                owned.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(taken));
                m_queue.erase(m_queue.begin(), taken);
                ++m_stats.transactions;
                m_stats.submissions += qint64(owned.size());
                m_stats.largestBatch = std::max(m_stats.largestBatch, int(owned.size()));
            }
        }
        afterBatch = !task;
        if (task) {
            task();
            continue;
        }
        Metrics::instance().queued(-std::int64_t(owned.size()));
        batch.clear();
        for (const auto &pending : owned)
            batch.push_back(pending.get());
        const auto started = std::chrono::steady_clock::now();
        m_commit(writer, batch);
        // One entry with another status is enough to count the batch as committed, since single
        // entries may fail on their own.
        const bool committed = std::any_of(batch.begin(), batch.end(), [](const PendingSubmission *pending) {
            return pending->result.status != SubmissionStore::Status::Unavailable
                && pending->result.status != SubmissionStore::Status::Failed;
        });
        Metrics::instance().committed(
            batch.size(), committed, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // The callbacks run without the mutex, so a slow one holds up this writer but not those
        // who queue.
        for (const auto &pending : owned)
            finish(*pending);
        owned.clear();
    }
}
