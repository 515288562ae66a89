/*
 * Decides under one mutex whether a line goes to the handler or is merely counted, whatever its
 * event name.
 */
#include "ThrottledLog.h"

#include "HttpServer.h"

void ThrottledLog::add(HttpHandler *handler, LogLevel level, const char *event, const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    // A zero time point means nothing was logged yet, so the first line passes.
    if (m_last.time_since_epoch().count() != 0 && at - m_last < std::chrono::seconds(1)) {
        ++m_suppressed;
        return;
    }
    QString text = line;
    if (m_suppressed > 0)
        text += QStringLiteral(" (and %1 more since the last such line)").arg(m_suppressed);
    m_suppressed = 0;
    m_last = at;
    handler->log(level, event, text);
}
