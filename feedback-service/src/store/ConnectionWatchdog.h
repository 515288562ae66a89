#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

// Ends database connections whose work outlasts its deadline. A server that
// hangs (its processes stopped, its machine frozen under load) leaves a
// statement waiting for ever: its own statement_timeout never fires, and a
// kernel that still runs acknowledges every TCP keepalive. Shutting the
// socket down wakes the waiting libpq call with a lost connection, which the
// store reports as the database being out of reach.
class ConnectionWatchdog {
public:
    using Ticket = std::uint64_t;

    ConnectionWatchdog();
    ~ConnectionWatchdog();
    ConnectionWatchdog(const ConnectionWatchdog &) = delete;
    ConnectionWatchdog &operator=(const ConnectionWatchdog &) = delete;

    // Watches `socket` for `limit`; once that has passed, the socket is shut
    // down and `expired` set. The socket must stay open until disarm().
    Ticket arm(int socket, std::chrono::milliseconds limit, std::atomic<bool> *expired);
    // Ends the watch; after it returns the socket is never touched again.
    void disarm(Ticket ticket);

private:
    struct Watch {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        std::atomic<bool> *expired;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Ticket, Watch> m_watches;
    Ticket m_next = 1;
    bool m_stopping = false;
    std::thread m_thread;
};
