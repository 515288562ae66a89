#pragma once

#include "LogFormat.h"

#include <QString>

#include <chrono>
#include <mutex>

class HttpHandler;

// Logs one line for the first event of a kind and then at most one a
// second with the count of those in between, so that a flood of refused
// connections cannot flood the log.
class ThrottledLog {
public:
    void add(HttpHandler *handler, LogLevel level, const char *event, const QString &line);

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_last {};
    qint64 m_suppressed = 0;
};
