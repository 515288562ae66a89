/*
 * Answers one path with the text rendered from the process-wide Metrics and turns the rest away.
 * handle finishes each reply itself and returns true on every path, so it has no use for the
 * callback it is given.
 */
#include "MetricsEndpoint.h"

#include "FeedbackService.h"
#include "Metrics.h"
#include "http/HttpMessage.h"

bool MetricsEndpoint::handle(const HttpRequest &request, HttpResponse &response, const HttpReply &)
{
    response.setHeader("X-Content-Type-Options", "nosniff");
    // The path is checked before the method, so a POST to another path gets 404, while a POST to
    // /metrics gets 405.
    if (request.path != "/metrics") {
        response.status = 404;
        response.setContent("only /metrics is served here\n", "text/plain; charset=utf-8");
        return true;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        response.setHeader("Allow", "GET, HEAD");
        response.setContent("GET only\n", "text/plain; charset=utf-8");
        return true;
    }
    response.setContent(Metrics::instance().render(), Metrics::contentType());
    return true;
}

void MetricsEndpoint::refuse(const HttpRequest &, int status, const QString &reason, HttpResponse &response)
{
    response.status = status;
    response.setContent((reason + QLatin1Char('\n')).toUtf8(), "text/plain; charset=utf-8");
}

void MetricsEndpoint::answered(const HttpRequest &, const HttpResponse &, const HttpSent &) { }

void MetricsEndpoint::log(LogLevel level, const char *event, const QString &line)
{
    FeedbackService::logEvent(level, event, line);
}
