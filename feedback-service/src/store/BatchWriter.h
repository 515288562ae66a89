#pragma once

#include "Submission.h"
#include "SubmissionStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One submission waiting for its transaction, with everything it needs, so
// that whoever queued it need not stay around.
struct PendingSubmission {
    Submission submission;
    QByteArray rawDocument;
    QString receivedAt;
    QByteArray idempotencyKey;
    SubmissionStore::Result result;
    SubmissionStore::Done done;
};

// Group commit: submissions are queued without waiting; each writer thread
// takes everything queued (up to a bound) and hands it to the store to
// commit in one transaction, then calls each one's `done` with its result.
// Under load the batches grow by themselves, so one fsync serves many
// submissions; alone, a submission is committed at once. Since nobody
// blocks on the queue, a batch can gather as many submissions as there are
// requests in flight, not only as many as there are threads to wait.
class BatchWriter {
public:
    // Commits the batch and sets every entry's result. `writer` is the
    // calling thread's number, from 0 to writers - 1, for per-thread state.
    using Commit = std::function<void(int writer, const std::vector<PendingSubmission *> &batch)>;

    BatchWriter(int writers, int maxBatch, Commit commit);
    ~BatchWriter();
    BatchWriter(const BatchWriter &) = delete;
    BatchWriter &operator=(const BatchWriter &) = delete;

    // Queues the submission and returns; its `done` runs on a writer thread
    // once the batch is committed (or failed), or at once on this thread
    // when the writer has stopped.
    void submit(std::unique_ptr<PendingSubmission> pending);
    // What both stores' storeQueued do: gathers the submission into a
    // pending entry for writer, or answers it at once when the store has no
    // writer (it is closed).
    static void queue(BatchWriter *writer, Submission submission, QByteArray rawDocument, QString receivedAt,
        QByteArray idempotencyKey, SubmissionStore::Done done);
    // Runs `task` on a writer thread between two batches and returns true,
    // or returns false when the writer has stopped. For work that needs the
    // writers' database to itself (SQLite deletions): done in pieces this
    // way, it lets the submissions queued meanwhile in after each piece
    // instead of leaving them to wait for a lock.
    bool perform(std::function<void()> task);
    // Commits what is queued, then ends the writers; later submissions fail.
    void stop();
    SubmissionStore::WriterStats stats() const;

private:
    void run(int writer);

    const int m_maxBatch;
    const Commit m_commit;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::unique_ptr<PendingSubmission>> m_queue;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    SubmissionStore::WriterStats m_stats;
    std::vector<std::thread> m_threads;
};
