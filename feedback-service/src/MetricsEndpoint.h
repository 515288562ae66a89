#pragma once

#include "http/HttpServer.h"

// What a separate metrics address (--metrics-listen) serves: GET /metrics
// without the token, since that address is the operator's own (a private
// interface, a port the firewall keeps inside), and nothing else. Its
// scrapes are not logged; the service's own counts leave them out.
class MetricsEndpoint : public HttpHandler {
public:
    bool handle(const HttpRequest &request, HttpResponse &response, const HttpReply &later) override;
    void refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response) override;
    void answered(const HttpRequest &request, const HttpResponse &response, const HttpSent &sent) override;
    using HttpHandler::log;
    void log(LogLevel level, const char *event, const QString &line) override;
};
