/*
 * Runs one thread that sleeps until the nearest deadline among the armed watches and shuts down
 * the sockets whose time is up. arm, disarm and that thread share the map of watches under one
 * mutex, and arm wakes the thread so that a nearer deadline shortens its sleep.
 */
#include "ConnectionWatchdog.h"

#include <sys/socket.h>

ConnectionWatchdog::ConnectionWatchdog()
    : m_thread([this] { run(); })
{
}

ConnectionWatchdog::~ConnectionWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

ConnectionWatchdog::Ticket ConnectionWatchdog::arm(
    int socket, std::chrono::milliseconds limit, std::atomic<bool> *expired)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Ticket ticket = m_next++;
    m_watches.emplace(ticket, Watch { socket, std::chrono::steady_clock::now() + limit, expired });
    m_changed.notify_all();
    return ticket;
}

void ConnectionWatchdog::disarm(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An expired watch has already left the map, and erasing its ticket again does nothing.
    m_watches.erase(ticket);
}

void ConnectionWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        // With nothing to watch the thread looks again after an hour; arm and the destructor wake
        // it sooner.
        auto next = now + std::chrono::hours(1);
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (it->second.deadline <= now) {
                // Under the lock, so the owner cannot have closed the socket
                // (and its number been reused) in between.
                it->second.expired->store(true);
                ::shutdown(it->second.socket, SHUT_RDWR);
                it = m_watches.erase(it);
                continue;
            }
            next = std::min(next, it->second.deadline);
            ++it;
        }
        m_changed.wait_until(lock, next);
    }
}
