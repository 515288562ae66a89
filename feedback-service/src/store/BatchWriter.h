#pragma once

#include "SubmissionStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One submission waiting for its transaction.
struct PendingSubmission {
    const Submission *submission = nullptr;
    const QByteArray *rawDocument = nullptr;
    const QString *receivedAt = nullptr;
    const QByteArray *idempotencyKey = nullptr;
    SubmissionStore::Result result;
    bool done = false;
};

// Group commit: request threads queue their submissions and wait; each
// writer thread takes everything queued (up to a bound) and hands it to the
// store to commit in one transaction, then wakes the requests it finished.
// Under load the batches grow by themselves, so one fsync serves many
// submissions; alone, a submission is committed at once.
class BatchWriter {
public:
    // Commits the batch and sets every entry's result. `writer` is the
    // calling thread's number, from 0 to writers - 1, for per-thread state.
    using Commit = std::function<void(int writer, const std::vector<PendingSubmission *> &batch)>;

    BatchWriter(int writers, int maxBatch, Commit commit);
    ~BatchWriter();
    BatchWriter(const BatchWriter &) = delete;
    BatchWriter &operator=(const BatchWriter &) = delete;

    // Queues the submission and blocks until its batch is done.
    void submit(PendingSubmission *pending);
    // Commits what is queued, then ends the writers; later submissions fail.
    void stop();

private:
    void run(int writer);

    const int m_maxBatch;
    const Commit m_commit;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_finished;
    std::deque<PendingSubmission *> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
