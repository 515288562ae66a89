#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads for the work that can take long: reports, exports, deletions,
// anything that waits on the database. The threads that serve connections
// hand such work here and go on with the others, so a slow export or a hung
// database holds up no request that needs neither.
class WorkerPool {
public:
    // `maxQueued` jobs may wait for a thread; beyond them post() refuses.
    WorkerPool(int threads, std::size_t maxQueued);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Queues the job; false when the queue is full or the pool stopped, in
    // which case the job is not run.
    bool post(std::function<void()> job);
    // Runs what is queued, then ends the threads.
    void stop();

private:
    void run();

    const std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
