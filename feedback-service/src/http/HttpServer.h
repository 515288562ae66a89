#pragma once

#include "LogFormat.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

class Metrics;
class TrustedProxies;
struct HttpRequest;
struct HttpResponse;
struct HttpSent;

// Takes an answer that was not ready when the handler returned. Call it
// once, from any thread, with what fills the answer in: that runs on the
// connection's own thread, so that the thread that called (a database
// writer, say) hands the outcome on and goes back to its own work. The
// answer is written in its turn among the connection's requests.
using HttpReply = std::function<void(std::function<void(HttpResponse &response)> fill)>;

// What the server front hands the requests to. Called on the server's
// threads, several at once.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Answers one complete, well-formed request: fills `response` and
    // returns true, or keeps `later` and returns false to answer through it
    // when the answer is ready (a commit, say), so that the serving thread
    // goes on with other connections meanwhile. The request stays valid
    // only until handle() returns.
    virtual bool handle(const HttpRequest &request, HttpResponse &response, const HttpReply &later) = 0;
    // Fills the answer for a request the front refuses on its own (malformed,
    // too large); `request` holds what had been read of it.
    virtual void refuse(const HttpRequest &request, int status, const QString &reason, HttpResponse &response) = 0;
    // Once an answer has gone out, or stopped going out: `sent` says how
    // much of it the client took.
    virtual void answered(const HttpRequest &request, const HttpResponse &response, const HttpSent &sent) = 0;
    // A line for the log; `event` names its kind in the JSON log.
    virtual void log(LogLevel level, const char *event, const QString &line) = 0;
    void log(const QString &line) { log(LogLevel::Info, "server", line); }
};

struct HttpLimits {
    // From the first byte of a request to its last (headers and body).
    int requestTimeoutMs = 10000;
    // From the end of an answer (or from the accept) to the first byte of
    // the next request.
    int idleTimeoutMs = 5000;
    // Time the client has to take each piece of an answer (at most
    // kSendPiece bytes); a long answer takes as long as it needs while it
    // keeps moving.
    int sendTimeoutMs = 10000;
    // Connections open at once, and per client address; beyond them a new
    // connection is closed at once. From a trusted proxy, requests in
    // progress per forwarded client instead; beyond them 503.
    int maxConnections = 20000;
    int maxConnectionsPerClient = 256;
    std::size_t maxHeaderFields = 100;
    // The request line and the header fields together.
    std::size_t maxHeaderBytes = 32 * 1024;
    std::size_t maxTargetBytes = 8 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;
    // How long a stop waits for the answers in progress before it cuts the
    // connections still open.
    int stopGraceMs = 10000;

    static constexpr std::size_t kSendPiece = 64 * 1024;
};

// An HTTP/1.1 server (HTTPS with a certificate) on Boost.Beast: a few
// threads serve every connection, each with deadlines and limits, so that a
// slow or idle client costs a socket and not a thread.
class HttpServer {
public:
    HttpServer(HttpHandler *handler, const HttpLimits &limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Behind these proxies the client of a request is taken from its
    // X-Forwarded-For: for the request log, and for the per-client cap,
    // which then counts each client's requests in progress (the proxy's
    // connections are not capped per address). Before listen().
    void setTrustedProxies(const TrustedProxies &proxies);
    // Counts its connections and refusals there. Before listen().
    void setMetrics(Metrics *metrics);
    // Serve HTTPS with this PEM certificate (chain) and key.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString *error);
    // Returns the bound port, or -1 with the reason in `error`.
    int listen(const QString &address, int port, int backlog, QString *error);
    // Serves the connections on `threads` threads of its own while the
    // calling thread accepts them, until stop() has been called and the
    // answers in progress have gone out.
    void run(int threads);
    // Stops accepting (connections whose handshake is under way are still
    // taken and served), answers every request already begun or already
    // received, each with "Connection: close", closes idle connections in
    // order, and lets run() return once all are closed or `stopGraceMs` has
    // passed. Safe from any thread, also before run().
    void stop();

    // Public only so that the connections in HttpServer.cpp can name it.
    class Private;

private:
    std::unique_ptr<Private> d;
};
