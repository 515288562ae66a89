#include "BatchWriter.h"

#include <algorithm>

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

void BatchWriter::submit(PendingSubmission *pending)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) {
        pending->result.status = SubmissionStore::Status::Failed;
        pending->result.error = QStringLiteral("the store is closed");
        return;
    }
    m_queue.push_back(pending);
    m_queued.notify_one();
    m_finished.wait(lock, [pending] { return pending->done; });
}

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

void BatchWriter::run(int writer)
{
    std::vector<PendingSubmission *> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            const auto taken = m_queue.begin() + std::min<std::ptrdiff_t>(m_maxBatch, std::ptrdiff_t(m_queue.size()));
            batch.assign(m_queue.begin(), taken);
            m_queue.erase(m_queue.begin(), taken);
        }
        m_commit(writer, batch);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (PendingSubmission *pending : batch)
                pending->done = true;
        }
        m_finished.notify_all();
    }
}
