/*
 * Keeps a map entry only for clients with a positive count, so it does not grow with every address
 * seen; each successful tryAcquire() needs one release().
 */
#include "ClientCounts.h"

bool ClientCounts::tryAcquire(const std::string &client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int &count = m_counts[client];
    if (count >= m_limit) {
        // The lookup above inserts a zero for a new client, which a limit of 0 would leave behind.
        if (count == 0)
            m_counts.erase(client);
        return false;
    }
    ++count;
    return true;
}

void ClientCounts::release(const std::string &client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(client);
    if (found != m_counts.end() && --found->second <= 0)
        m_counts.erase(found);
}
