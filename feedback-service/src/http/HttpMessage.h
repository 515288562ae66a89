#pragma once

#include "QueryString.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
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

// One piece of a body made while it goes out.
struct HttpPiece {
    enum class State {
        More, // more pieces follow
        Last, // the body ends with this one (which may be empty)
        Failed, // the body cannot be finished: the answer is cut off
    };
    QByteArray data;
    State state = State::More;
};

// A body too large to hold whole (an export): the front asks for one piece
// at a time, only once the client has taken the one before, and sends it
// chunked, so that the answer costs a piece of memory however long it is.
class HttpBodySource {
public:
    virtual ~HttpBodySource() = default;
    // Asks for the next piece. Call `give` once, from any thread; it may be
    // called before next() returns.
    virtual void next(std::function<void(HttpPiece piece)> give) = 0;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The connection ends after this answer.
    bool close = false;
    // When set, the body comes from here instead of `body`.
    std::shared_ptr<HttpBodySource> stream;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void setContent(const QByteArray &content, const QByteArray &type);
};

// What of an answer reached the client: the bytes of its body written
// (not counting the chunk framing), and whether all of it went.
struct HttpSent {
    qint64 bodyBytes = 0;
    bool complete = false;
};
