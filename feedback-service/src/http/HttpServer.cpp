#include "HttpServer.h"

#include "HandshakeFilter.h"
#include "HttpConnection.h"
#include "HttpServerPrivate.h"
#include "Metrics.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <chrono>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Without a free descriptor, accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptRetry { 100 };
// How long a stop goes on accepting after new handshakes are refused: a
// handshake under way completes within a round trip.
constexpr std::chrono::milliseconds kAcceptDrain { 250 };

} // namespace

QString HttpServer::Private::now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void HttpServer::Private::accept()
{
    asio::io_context &context = *ioContexts[nextContext];
    nextContext = (nextContext + 1) % ioContexts.size();
    acceptor.async_accept(
        context, [this](const error_code &ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HttpServer::Private::acceptNext()
{
    if (acceptor.is_open())
        accept();
}

void HttpServer::Private::onAccept(const error_code &ec, tcp::socket socket)
{
    // A connection accepted while a stop drains the queue is served like
    // any other: its client has sent its request, or is about to.
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        if (!acceptor.is_open())
            return;
        acceptLog.add(handler, LogLevel::Error, "accept_failed",
            QStringLiteral("%1 accepting a connection failed: %2")
                .arg(Private::now(), QString::fromStdString(ec.message())));
        acceptRetry.expires_after(kAcceptRetry);
        acceptRetry.async_wait([this](const error_code &waited) {
            if (!waited)
                acceptNext();
        });
        return;
    }

    error_code endpointError;
    const tcp::endpoint peer = socket.remote_endpoint(endpointError);
    if (endpointError) {
        // Gone before it could be served.
        acceptNext();
        return;
    }
    std::string address = peer.address().to_string();
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool proxy = trustedProxies.isTrusted(address);
        int &fromClient = perClient[address];
        if (open >= limits.maxConnections || (!proxy && fromClient >= limits.maxConnectionsPerClient)) {
            const bool total = open >= limits.maxConnections;
            if (fromClient == 0)
                perClient.erase(address);
            lock.unlock();
            error_code ignored;
            socket.close(ignored);
            if (metrics)
                metrics->refused(total ? Metrics::Refusal::TotalConnections : Metrics::Refusal::ClientConnections);
            refusedLog.add(handler, LogLevel::Warning, "connection_refused",
                total ? QStringLiteral("%1 %2 connection refused: %3 connections open, the limit")
                            .arg(Private::now(), QString::fromStdString(address))
                            .arg(limits.maxConnections)
                      : QStringLiteral("%1 %2 connection refused: %3 connections open from this address, the limit")
                            .arg(Private::now(), QString::fromStdString(address))
                            .arg(limits.maxConnectionsPerClient));
            acceptNext();
            return;
        }
        ++fromClient;
        ++open;
    }
    if (metrics)
        metrics->connectionOpened();

    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto executor = socket.get_executor();
    std::shared_ptr<HttpConnectionBase> connection;
    if (tls)
        connection = std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
            this, address, std::move(socket), *tls);
    else
        connection = std::make_shared<HttpConnection<beast::tcp_stream>>(this, address, std::move(socket));
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.emplace(connection.get(), connection);
    }
    // The connection's handlers run on its own context from here on.
    asio::post(executor, [connection] { connection->start(); });
    acceptNext();
}

void HttpServer::Private::release(HttpConnectionBase *connection, const std::string &address)
{
    if (metrics)
        metrics->connectionClosed();
    std::lock_guard<std::mutex> lock(mutex);
    connections.erase(connection);
    --open;
    const auto found = perClient.find(address);
    if (found != perClient.end() && --found->second <= 0)
        perClient.erase(found);
}

void HttpServer::Private::closeAcceptor()
{
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    acceptDrain.cancel();
    // After the accept's own handler (aborted, or a last connection that
    // still gets its context), which is queued before this.
    asio::post(io, [this] {
        // The other contexts end once their connections have.
        workGuards.clear();
    });
}

void HttpServer::Private::stopOnIoThread()
{
    std::string problem;
    if (acceptor.is_open() && HandshakeFilter::refuseNewConnections(acceptor.native_handle(), &problem)) {
        acceptDrain.expires_after(kAcceptDrain);
        acceptDrain.async_wait([this](const error_code &) { closeAcceptor(); });
    } else {
        if (!problem.empty())
            handler->log(QStringLiteral("%1 new connections cannot be held off while stopping (%2); closing at once")
                             .arg(Private::now(), QString::fromStdString(problem)));
        closeAcceptor();
    }
    std::vector<std::shared_ptr<HttpConnectionBase>> alive;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &entry : connections) {
            if (auto connection = entry.second.lock())
                alive.push_back(std::move(connection));
        }
    }
    for (const auto &connection : alive)
        connection->shutdown();
}

void HttpServer::Private::finishRun()
{
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(finishMutex);
        runDone = true;
        ended = std::move(watchdog);
    }
    finished.notify_all();
    if (ended.joinable())
        ended.join();
}

HttpServer::HttpServer(HttpHandler *handler, const HttpLimits &limits)
    : d(std::make_unique<Private>(handler, limits))
{
    d->forwardedClients.setLimit(limits.maxConnectionsPerClient);
}

void HttpServer::setTrustedProxies(const TrustedProxies &proxies)
{
    d->trustedProxies = proxies;
}

void HttpServer::setMetrics(Metrics *metrics)
{
    d->metrics = metrics;
}

HttpServer::~HttpServer()
{
    d->finishRun();
    // Connections that a stop cut left in the contexts' queues give back
    // their counts as they go: before the counts and their mutex do.
    d->workGuards.clear();
    d->ioContexts.clear();
}

namespace {

// The same list as the cluster's nginx (scripts/serve-cluster).
constexpr const char *kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

} // namespace

bool HttpServer::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    d->tls.emplace(asio::ssl::context::tls_server);
    d->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
        | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1
        | asio::ssl::context::single_dh_use);
    error_code ec;
    // TLS 1.2 as current practice has it: forward secrecy (ECDHE) and
    // authenticated encryption (GCM, ChaCha20-Poly1305) only, no static RSA
    // key exchange and no CBC. TLS 1.3 has nothing else to offer.
    if (SSL_CTX_set_cipher_list(d->tls->native_handle(), kTls12Ciphers) != 1)
        ec = asio::error::invalid_argument;
    if (!ec)
        d->tls->use_certificate_chain_file(QFile::encodeName(certificateFile).toStdString(), ec);
    if (!ec)
        d->tls->use_private_key_file(QFile::encodeName(keyFile).toStdString(), asio::ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(d->tls->native_handle()) != 1)
        ec = asio::error::invalid_argument;
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        d->tls.reset();
        return false;
    }
    return true;
}

int HttpServer::listen(const QString &address, int port, int backlog, QString *error)
{
    error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address.toStdString(), ec);
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        return -1;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(backlog, ec);
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        error_code ignored;
        d->acceptor.close(ignored);
        return -1;
    }
    return d->acceptor.local_endpoint().port();
}

void HttpServer::run(int threads)
{
    for (int i = 0; i < std::max(1, threads); ++i) {
        d->ioContexts.push_back(std::make_unique<asio::io_context>(1));
        d->workGuards.push_back(asio::make_work_guard(*d->ioContexts.back()));
    }
    d->accept();
    std::vector<std::thread> pool;
    for (const auto &context : d->ioContexts)
        pool.emplace_back([context = context.get()] { context->run(); });
    d->io.run();
    for (std::thread &thread : pool)
        thread.join();
    d->finishRun();
}

void HttpServer::stop()
{
    if (d->stopCalled.exchange(true))
        return;
    // A streamed answer (an export) goes on while the stop waits, as long
    // as it leaves its connection the time to close in order before the
    // grace ends: a quarter of the grace, at most half a second; the reads
    // after the FIN end half way through that, ahead of the grace's cut.
    const auto grace = std::chrono::milliseconds(d->limits.stopGraceMs);
    const auto reserve = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(500), grace / 4);
    const auto graceEnds = std::chrono::steady_clock::now() + grace;
    d->streamsCutAt = (graceEnds - reserve).time_since_epoch().count();
    d->lingerEndsAt = (graceEnds - reserve / 2).time_since_epoch().count();
    d->stopping = true;
    {
        std::lock_guard<std::mutex> lock(d->finishMutex);
        if (!d->runDone) {
            d->watchdog = std::thread([this] {
                std::unique_lock<std::mutex> waiting(d->finishMutex);
                if (!d->finished.wait_for(
                        waiting, std::chrono::milliseconds(d->limits.stopGraceMs), [this] { return d->runDone; })) {
                    d->handler->log(QStringLiteral("%1 connections still open %2 ms into the stop are cut")
                                        .arg(Private::now())
                                        .arg(d->limits.stopGraceMs));
                    d->io.stop();
                    for (const auto &context : d->ioContexts)
                        context->stop();
                }
            });
        }
    }
    asio::post(d->io, [this] { d->stopOnIoThread(); });
}
