#pragma once

#include "HeaderScanner.h"
#include "HttpMessage.h"
#include "HttpServerPrivate.h"
#include "Metrics.h"
#include "RequestId.h"
#include "RequestParser.h"
#include "Serialize.h"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

// One client connection, of either kind (plain or TLS): reads its requests
// one after the other within their deadlines, hands each to the handler and
// writes the answers in order.
class HttpConnectionBase {
public:
    HttpConnectionBase(HttpServer::Private *server, std::string address)
        : m_server(server)
        , m_address(std::move(address))
    {
    }
    virtual ~HttpConnectionBase()
    {
        releaseForwarded();
        m_server->release(this, m_address);
    }
    HttpConnectionBase(const HttpConnectionBase &) = delete;
    HttpConnectionBase &operator=(const HttpConnectionBase &) = delete;

    virtual void start() = 0;
    // For a stop: a request begun or already received is still answered,
    // and the connection closed after that answer; an idle connection is
    // closed at once. Either way in order (FIN, and what the client still
    // sends read and dropped), never with a reset.
    virtual void shutdown() = 0;

protected:
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;
    using tcp = boost::asio::ip::tcp;

    // After an answer that ends the connection, what the client still sends is
    // read and dropped (up to the request deadline, and at least this long), so
    // that closing with unread data does not reset the connection before the
    // client has read the answer: a client still sending a huge header when it
    // is refused would otherwise never see the 431.
    static constexpr std::chrono::seconds kMinimumLinger { 2 };
    static constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kReadChunk = 16 * 1024;

    // Behind a trusted proxy the client is the one X-Forwarded-For names.
    void takeForwardedClient(HttpRequest *request) const
    {
        if (!m_fromProxy)
            return;
        std::string forwardedFor;
        for (const auto &header : request->headers) {
            if (!boost::beast::iequals(header.first, "X-Forwarded-For"))
                continue;
            if (!forwardedFor.empty())
                forwardedFor += ',';
            forwardedFor += header.second;
        }
        request->remoteAddress = m_server->trustedProxies.clientAddress(m_address, forwardedFor);
    }
    // Such a client's requests in progress count against the per-client
    // cap. False when it has too many already.
    bool admitForwarded(HttpRequest *request)
    {
        if (!m_fromProxy)
            return true;
        takeForwardedClient(request);
        if (!m_server->forwardedClients.tryAcquire(request->remoteAddress))
            return false;
        m_forwardedClient = request->remoteAddress;
        m_holdsForwarded = true;
        return true;
    }
    void releaseForwarded()
    {
        if (m_holdsForwarded)
            m_server->forwardedClients.release(m_forwardedClient);
        m_holdsForwarded = false;
    }

    HttpServer::Private *m_server;
    std::string m_address;
    bool m_fromProxy = false;
    std::string m_forwardedClient;
    bool m_holdsForwarded = false;
};

template <class Stream>
class HttpConnection final : public HttpConnectionBase, public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    template <class... Arguments>
    HttpConnection(HttpServer::Private *server, std::string address, Arguments &&...arguments)
        : HttpConnectionBase(server, std::move(address))
        , m_stream(std::forward<Arguments>(arguments)...)
        , m_streamCut(m_stream.get_executor())
    {
        m_fromProxy = m_server->trustedProxies.isTrusted(m_address);
    }

    void start() override
    {
        if constexpr (std::is_same_v<Stream, boost::beast::tcp_stream>) {
            beginRequest();
        } else {
            m_handshaking = true;
            lowest().expires_after(std::chrono::milliseconds(m_server->limits.requestTimeoutMs));
            m_stream.async_handshake(
                boost::asio::ssl::stream_base::server, [self = this->shared_from_this()](const error_code &ec) {
                    self->m_handshaking = false;
                    if (ec) {
                        self->closeNow();
                        return;
                    }
                    self->beginRequest();
                });
        }
    }

    void shutdown() override
    {
        boost::asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            if (self->m_closing)
                return;
            self->armStreamCut();
            // A client that has begun its request, or whose handshake is
            // under way, gets its answer (with "Connection: close").
            error_code ec;
            const bool received = self->m_buffer.size() > 0 || self->lowest().socket().available(ec) > 0;
            if (self->m_writing || self->m_waiting || self->m_started || self->m_handshaking || received) {
                self->m_closeAfterWrite = true;
                return;
            }
            // Idle: the read that waits for the next request ends, and
            // onRead() closes, unless a request came in the meantime.
            self->m_draining = true;
            self->lowest().cancel();
        });
    }

private:
    boost::beast::tcp_stream &lowest() { return boost::beast::get_lowest_layer(m_stream); }

    void beginRequest()
    {
        m_request = HttpRequest();
        m_request.remoteAddress = m_address;
        m_parser.emplace(m_server->limits, &m_request);
        m_scanner = HeaderScanner();
        m_headerScanned = false;
        m_continueSent = false;
        if (m_buffer.size() > 0) {
            // The next request came in the same read as the last one.
            startDeadline();
            process();
        } else {
            m_started = false;
            m_deadline = Clock::now() + std::chrono::milliseconds(m_server->limits.idleTimeoutMs);
            read();
        }
    }

    void startDeadline()
    {
        m_started = true;
        m_request.received = Clock::now();
        m_deadline = Clock::now() + std::chrono::milliseconds(m_server->limits.requestTimeoutMs);
    }

    std::size_t bufferLimit() const { return m_server->limits.maxHeaderBytes + kReadChunk; }

    void read()
    {
        if (m_buffer.size() >= bufferLimit()) {
            refuse(431, QStringLiteral("request header fields too large"));
            return;
        }
        lowest().expires_at(m_deadline);
        m_stream.async_read_some(m_buffer.prepare(std::min(kReadChunk, bufferLimit() - m_buffer.size())),
            [self = this->shared_from_this()](const error_code &ec, std::size_t length) { self->onRead(ec, length); });
    }

    void onRead(const error_code &ec, std::size_t length)
    {
        if (m_draining) {
            m_draining = false;
            if (ec || length == 0) {
                closeGracefully();
                return;
            }
            // The request arrived as the stop did: it is answered.
            m_closeAfterWrite = true;
        }
        if (ec) {
            if (ec == boost::beast::error::timeout && m_started) {
                if (m_server->metrics)
                    m_server->metrics->refused(Metrics::Refusal::RequestTimeout);
                m_server->handler->log(LogLevel::Warning, "request_timeout",
                    QStringLiteral("%1 %2 request not complete within %3 ms, connection closed")
                        .arg(HttpServer::Private::now(), QString::fromStdString(m_address))
                        .arg(m_server->limits.requestTimeoutMs));
            }
            closeNow();
            return;
        }
        m_buffer.commit(length);
        if (!m_started)
            startDeadline();
        process();
    }

    void process()
    {
        if (!m_headerScanned) {
            const auto data = m_buffer.data();
            switch (m_scanner.scan(static_cast<const char *>(data.data()), data.size())) {
            case HeaderScanner::Outcome::NeedMore:
                if (m_buffer.size() > m_server->limits.maxHeaderBytes)
                    refuse(431, QStringLiteral("request header fields too large"));
                else
                    read();
                return;
            case HeaderScanner::Outcome::BareLineFeed:
                refuse(400, QStringLiteral("line not ended by CR LF"));
                return;
            case HeaderScanner::Outcome::Folding:
                refuse(400, QStringLiteral("obsolete line folding"));
                return;
            case HeaderScanner::Outcome::Complete:
                m_headerScanned = true;
                break;
            }
        }
        while (!m_parser->is_done()) {
            error_code ec;
            const std::size_t used = m_parser->put(m_buffer.data(), ec);
            m_buffer.consume(used);
            if (ec == boost::beast::http::error::need_more)
                break;
            if (ec) {
                int status = m_parser->refusalStatus();
                QString reason = m_parser->refusalReason();
                if (status == 0)
                    describeParseError(ec, &status, &reason);
                refuse(status, reason);
                return;
            }
            if (used == 0 || m_buffer.size() == 0)
                break;
        }
        if (m_parser->is_done()) {
            dispatch();
            return;
        }
        if (m_parser->is_header_done() && m_parser->expectsContinue() && !m_continueSent) {
            m_continueSent = true;
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            m_writing = true;
            lowest().expires_at(m_deadline);
            boost::asio::async_write(m_stream, boost::asio::buffer(kContinue, sizeof(kContinue) - 1),
                [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                    self->m_writing = false;
                    // A stop meanwhile still lets the body come and be answered.
                    if (ec) {
                        self->closeNow();
                        return;
                    }
                    self->read();
                });
            return;
        }
        read();
    }

    void dispatch()
    {
        m_response = HttpResponse();
        m_request.requestId = RequestId::choose(m_request, m_fromProxy);
        if (!admitForwarded(&m_request)) {
            m_server->handler->refuse(m_request, 503,
                QStringLiteral("more than %1 requests in progress from this client")
                    .arg(m_server->limits.maxConnectionsPerClient),
                m_response);
            m_response.setHeader("Retry-After", "1");
            writeAnswer();
            return;
        }
        bool ready = true;
        try {
            ready = m_server->handler->handle(m_request, m_response, later());
        } catch (const std::exception &exception) {
            m_server->handler->log(LogLevel::Error, "internal_error",
                QStringLiteral("%1 internal error: %2")
                    .arg(HttpServer::Private::now(), QString::fromLocal8Bit(exception.what())));
            m_response = HttpResponse();
            m_server->handler->refuse(m_request, 500, QStringLiteral("internal error"), m_response);
            ready = true;
        }
        if (ready) {
            writeAnswer();
            return;
        }
        // Nothing is read meanwhile, so that pipelined requests wait in the
        // buffer and are answered after this one.
        m_waiting = true;
    }

    HttpReply later()
    {
        // Tracked work keeps the context running until the answer is in,
        // also while the server stops.
        auto executor = boost::asio::prefer(m_stream.get_executor(), boost::asio::execution::outstanding_work.tracked);
        // The connection moves on with the answer, so that its last owner
        // is its own thread and not the one that answered.
        return [self = this->shared_from_this(), executor](std::function<void(HttpResponse &)> fill) mutable {
            boost::asio::post(executor, [self = std::move(self), fill = std::move(fill)] {
                self->m_waiting = false;
                self->m_response = HttpResponse();
                try {
                    fill(self->m_response);
                } catch (const std::exception &exception) {
                    self->m_server->handler->log(LogLevel::Error, "internal_error",
                        QStringLiteral("%1 internal error: %2")
                            .arg(HttpServer::Private::now(), QString::fromLocal8Bit(exception.what())));
                    self->m_response = HttpResponse();
                    self->m_server->handler->refuse(
                        self->m_request, 500, QStringLiteral("internal error"), self->m_response);
                }
                self->writeAnswer();
            });
        };
    }

    void writeAnswer()
    {
        const bool keepAlive = m_parser->keep_alive() && !m_response.close && !m_server->stopping;
        write(keepAlive);
    }

    void refuse(int status, const QString &reason)
    {
        if (m_request.method.empty()) {
            const auto data = m_buffer.data();
            takeRequestLine(boost::beast::string_view(static_cast<const char *>(data.data()), data.size()),
                m_server->limits.maxTargetBytes, &m_request);
        }
        takeForwardedClient(&m_request);
        m_request.requestId = RequestId::choose(m_request, m_fromProxy);
        m_response = HttpResponse();
        m_server->handler->refuse(m_request, status, reason, m_response);
        write(false);
    }

    void write(bool keepAlive)
    {
        // Streamed or whole, every answer names its request.
        if (!m_request.requestId.isEmpty())
            m_response.setHeader("X-Request-Id", m_request.requestId);
        if (m_response.stream) {
            writeStreamed(keepAlive);
            return;
        }
        m_keepAlive = keepAlive;
        const bool headOnly = m_request.method == "HEAD";
        m_out = serialize(m_response, keepAlive, headOnly, Framing::Length);
        const std::size_t head = m_out.size() - (headOnly ? 0 : std::size_t(m_response.body.size()));
        m_writing = true;
        lowest().expires_after(std::chrono::milliseconds(m_server->limits.requestTimeoutMs));
        boost::asio::async_write(m_stream, boost::asio::buffer(m_out),
            [self = this->shared_from_this(), head](const error_code &ec, std::size_t written) {
                self->m_sent.bodyBytes = bodyPart(written, head, std::size_t(self->m_response.body.size()));
                self->m_sent.complete = !ec;
                self->onWritten(ec);
            });
    }

    void onWritten(const error_code &ec)
    {
        m_writing = false;
        m_out.clear();
        releaseForwarded();
        m_server->handler->answered(m_request, m_response, m_sent);
        m_sent = HttpSent();
        m_response.stream.reset();
        if (ec) {
            closeNow();
            return;
        }
        if (!m_keepAlive || m_closeAfterWrite) {
            closeGracefully();
            return;
        }
        beginRequest();
    }

    // A body from a source: the header, then each piece as the source
    // gives it, in chunks of at most kSendPiece bytes, each of which the
    // client must take within the send timeout. The deadline is on
    // progress, not on the whole answer, which may take as long as the
    // client's pace needs.
    void writeStreamed(bool keepAlive)
    {
        m_chunked = m_parser->httpVersion() >= 11;
        // An HTTP/1.0 client learns the end of the body from the close.
        m_keepAlive = keepAlive && m_chunked;
        const bool headOnly = m_request.method == "HEAD";
        m_source = headOnly ? nullptr : m_response.stream;
        m_out = serialize(m_response, m_keepAlive, headOnly, m_chunked ? Framing::Chunked : Framing::UntilClose);
        armStreamCut();
        m_writing = true;
        lowest().expires_after(std::chrono::milliseconds(m_server->limits.sendTimeoutMs));
        boost::asio::async_write(
            m_stream, boost::asio::buffer(m_out), [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                if (ec)
                    self->endStreamed(false);
                else if (!self->m_source)
                    self->endStreamed(true);
                else
                    self->askPiece();
            });
    }

    // While the server stops, a streamed answer goes on until the stop's
    // cut; then what was sent stays a part, and the connection still
    // closes in order (FIN, then the client's last bytes read) before the
    // grace ends.
    void armStreamCut()
    {
        if (!m_server->stopping || !m_source || m_streamCutArmed)
            return;
        m_streamCutArmed = true;
        m_streamCut.expires_at(HttpServer::Private::at(m_server->streamsCutAt));
        m_streamCut.async_wait([self = this->shared_from_this()](const error_code &ec) {
            if (!ec)
                self->cutStream();
        });
    }

    void cutStream()
    {
        if (!m_source)
            return;
        m_server->handler->log(QStringLiteral("%1 %2 streamed answer cut by the stop")
                                   .arg(HttpServer::Private::now(), QString::fromStdString(m_address)));
        m_streamCutDone = true;
        if (m_awaitingPiece) {
            // The piece the source still reads is dropped when it comes.
            endStreamed(false);
            return;
        }
        // The write under way ends with operation_aborted and ends the
        // answer; the socket stays open for the orderly close. The socket's
        // own cancel: the stream's would leave the reads after the FIN
        // without their timeout.
        error_code ignored;
        lowest().socket().cancel(ignored);
    }

    void askPiece()
    {
        if (m_streamCutDone) {
            endStreamed(false);
            return;
        }
        m_awaitingPiece = true;
        auto executor = boost::asio::prefer(m_stream.get_executor(), boost::asio::execution::outstanding_work.tracked);
        std::shared_ptr<HttpBodySource> source = m_source;
        source->next([self = this->shared_from_this(), executor](HttpPiece piece) mutable {
            boost::asio::post(executor,
                [self = std::move(self), piece = std::move(piece)]() mutable { self->takePiece(std::move(piece)); });
        });
    }

    void takePiece(HttpPiece piece)
    {
        m_awaitingPiece = false;
        if (!m_source)
            return; // cut by the stop while the source read it
        if (m_streamCutDone || piece.state == HttpPiece::State::Failed) {
            endStreamed(false);
            return;
        }
        m_piece = std::move(piece.data);
        m_pieceAt = 0;
        m_lastPiece = piece.state == HttpPiece::State::Last;
        writeSlice();
    }

    void writeSlice()
    {
        const std::size_t left = std::size_t(m_piece.size()) - m_pieceAt;
        if (left == 0 && !m_lastPiece) {
            askPiece();
            return;
        }
        if (left == 0 && !m_chunked) {
            endStreamed(true);
            return;
        }
        const std::size_t slice = std::min(left, HttpLimits::kSendPiece);
        m_out.clear();
        if (m_chunked && slice > 0) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", slice);
            m_out += size;
        }
        const std::size_t framing = m_out.size();
        m_out.append(m_piece.constData() + m_pieceAt, slice);
        if (m_chunked && slice > 0)
            m_out += "\r\n";
        const bool finishing = m_lastPiece && slice == left;
        if (m_chunked && finishing)
            m_out += "0\r\n\r\n";
        lowest().expires_after(std::chrono::milliseconds(m_server->limits.sendTimeoutMs));
        boost::asio::async_write(m_stream, boost::asio::buffer(m_out),
            [self = this->shared_from_this(), framing, slice, finishing](const error_code &ec, std::size_t written) {
                self->m_sent.bodyBytes += bodyPart(written, framing, slice);
                if (ec) {
                    self->endStreamed(false);
                    return;
                }
                self->m_pieceAt += slice;
                if (finishing)
                    self->endStreamed(true);
                else
                    self->writeSlice();
            });
    }

    void endStreamed(bool complete)
    {
        m_source.reset();
        m_piece.clear();
        m_sent.complete = complete;
        m_streamCut.cancel();
        if (m_streamCutDone) {
            // Cut by the stop: the socket itself is sound, so the close is
            // the orderly one.
            m_closeAfterWrite = true;
            m_keepAlive = false;
            onWritten(error_code());
            return;
        }
        // An answer cut off ends the connection: the client cannot tell a
        // next answer from the rest of this one. Either way onWritten()
        // releases the forwarded client's slot.
        onWritten(complete ? error_code() : boost::asio::error::connection_aborted);
    }

    void closeGracefully()
    {
        m_closing = true;
        // While stopping, a client that reads its answer and hangs up is
        // not kept waiting for; one that does neither holds up the stop
        // only this long.
        const Clock::duration lingerFor = m_server->stopping
            ? std::clamp<Clock::duration>(
                HttpServer::Private::at(m_server->lingerEndsAt) - Clock::now(), Clock::duration::zero(), kMinimumLinger)
            : std::max<Clock::duration>(kMinimumLinger, std::chrono::milliseconds(m_server->limits.requestTimeoutMs));
        if constexpr (std::is_same_v<Stream, boost::beast::tcp_stream>) {
            halfClose(lingerFor);
        } else if (m_streamCutDone) {
            // A TLS record may have been cut midway: no close_notify after
            // it, the client sees the answer end short.
            halfClose(lingerFor);
        } else {
            // After the TLS close, the same as in plain HTTP: closing with
            // bytes unread (a request that crossed the close) would reset
            // the connection.
            lowest().expires_after(kMinimumLinger);
            m_stream.async_shutdown(
                [self = this->shared_from_this(), lingerFor](const error_code &) { self->halfClose(lingerFor); });
        }
    }

    void halfClose(Clock::duration lingerFor)
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(lingerFor);
        m_buffer.clear();
        linger();
    }

    void linger()
    {
        if (m_lingered >= kLingerBytes) {
            closeNow();
            return;
        }
        lowest().async_read_some(
            m_buffer.prepare(kReadChunk), [self = this->shared_from_this()](const error_code &ec, std::size_t length) {
                if (ec) {
                    self->closeNow();
                    return;
                }
                self->m_lingered += length;
                self->m_buffer.clear();
                self->linger();
            });
    }

    void closeNow()
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    Stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<RequestParser> m_parser;
    HeaderScanner m_scanner;
    HttpRequest m_request;
    HttpResponse m_response;
    HttpSent m_sent;
    std::string m_out;
    // A streamed body: its source, the piece going out and how far.
    std::shared_ptr<HttpBodySource> m_source;
    QByteArray m_piece;
    std::size_t m_pieceAt = 0;
    bool m_lastPiece = false;
    bool m_chunked = false;
    bool m_awaitingPiece = false;
    boost::asio::steady_timer m_streamCut;
    bool m_streamCutArmed = false;
    bool m_streamCutDone = false;
    Clock::time_point m_deadline;
    std::size_t m_lingered = 0;
    bool m_started = false;
    bool m_headerScanned = false;
    bool m_continueSent = false;
    bool m_writing = false;
    // A request was handed on and its answer is still to come.
    bool m_waiting = false;
    bool m_closeAfterWrite = false;
    bool m_keepAlive = false;
    bool m_handshaking = false;
    // A stop found the connection idle and ended its read.
    bool m_draining = false;
    bool m_closing = false;
};
