#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SubmissionStore;

// Deletes the submissions older than the retention period: once at start,
// then every day, logging how many went. Every instance of a cluster may
// run it; the deletes are the same whoever makes them.
class RetentionJob {
public:
    RetentionJob(SubmissionStore *store, int days);
    ~RetentionJob();
    RetentionJob(const RetentionJob &) = delete;
    RetentionJob &operator=(const RetentionJob &) = delete;

    void start();
    void stop();

private:
    void run();

    SubmissionStore *m_store;
    int m_days;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
