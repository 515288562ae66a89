#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

// How many connections, or requests in progress, each client address has,
// against a cap per client. Safe from any thread.
class ClientCounts {
public:
    void setLimit(int limit) { m_limit = limit; }
    // Counts one more for `client` unless it is at the cap.
    bool tryAcquire(const std::string &client);
    void release(const std::string &client);

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_counts;
    int m_limit = 256;
};
