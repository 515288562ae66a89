#pragma once

#include "ClientCounts.h"
#include "HttpServer.h"
#include "TrustedProxies.h"
#include "ThrottledLog.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class HttpConnectionBase;

// What the connections share: the handler, the limits, the counts behind
// the caps and the state of a stop.
class HttpServer::Private {
public:
    Private(HttpHandler *handler, const HttpLimits &limits)
        : handler(handler)
        , limits(limits)
        , acceptor(io)
        , acceptRetry(io)
        , acceptDrain(io)
    {
    }

    void accept();
    void onAccept(const boost::system::error_code &ec, boost::asio::ip::tcp::socket socket);
    // The next accept, unless the acceptor has been closed by a stop.
    void acceptNext();
    void closeAcceptor();
    void release(HttpConnectionBase *connection, const std::string &address);
    void stopOnIoThread();
    // Marks the run as over, for a stop() waiting on it, and joins the stop's
    // watchdog if one was started.
    void finishRun();
    // The time of a log line, UTC with milliseconds.
    static QString now();

    HttpHandler *handler;
    HttpLimits limits;
    // The acceptor's context, run by the thread that called run(): it
    // accepts and runs no connection, so a busy connection never holds up
    // the next accept. Each serving thread runs a context of its own, and
    // the connections are dealt out among them. One context per thread
    // needs no locking around a connection and scales where threads sharing
    // one context contend for its queue.
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::io_context>> ioContexts;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuards;
    std::size_t nextContext = 0;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptRetry;
    // While a stop takes the connections whose handshake was under way.
    boost::asio::steady_timer acceptDrain;
    std::optional<boost::asio::ssl::context> tls;

    std::mutex mutex;
    int open = 0;
    std::unordered_map<std::string, int> perClient;
    // Connections from these are not capped per address; the requests of
    // each client they forward are, in forwardedClients.
    TrustedProxies trustedProxies;
    ClientCounts forwardedClients;
    std::unordered_map<HttpConnectionBase *, std::weak_ptr<HttpConnectionBase>> connections;
    // Set once by the first stop(); `stopping` only after the stop's times,
    // so that a connection that sees it also sees them.
    std::atomic<bool> stopCalled { false };
    std::atomic<bool> stopping { false };
    // Null: nothing counted.
    Metrics *metrics = nullptr;
    // When a streamed answer still going is cut, and when the lingering
    // reads after a FIN give up, so that the connections still close in
    // order before the stop's grace ends.
    std::atomic<std::chrono::steady_clock::time_point::rep> streamsCutAt { 0 };
    std::atomic<std::chrono::steady_clock::time_point::rep> lingerEndsAt { 0 };
    static std::chrono::steady_clock::time_point at(std::chrono::steady_clock::time_point::rep ticks)
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    }
    ThrottledLog refusedLog;
    ThrottledLog acceptLog;

    std::mutex finishMutex;
    std::condition_variable finished;
    bool runDone = false;
    std::thread watchdog;
};
