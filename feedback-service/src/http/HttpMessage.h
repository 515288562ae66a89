#pragma once

#include "QueryString.h"

#include <QByteArray>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string remoteAddress;
    // Empty while the request line has not been read.
    std::string method;
    std::string target;
    QByteArray path; // decoded
    QueryString query;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    // When its first byte came in, for its duration.
    std::chrono::steady_clock::time_point received;
    // Logged with it and sent back in the answer's X-Request-Id.
    QByteArray requestId;

    // The first header of that name (compared without case), or empty.
    QByteArray header(const char *name) const;
    // Method and target as the request log shows them: the token masked and
    // anything unprintable escaped, so that a request cannot forge log lines.
    QString loggableMethod() const;
    QString loggableTarget() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The connection ends after this answer.
    bool close = false;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void setContent(const QByteArray &content, const QByteArray &type);
};
