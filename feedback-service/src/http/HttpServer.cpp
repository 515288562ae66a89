#include "HttpServer.h"

#include "HttpMessage.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// After an answer that ends the connection, what the client still sends is
// read and dropped (up to the request deadline, and at least this long), so
// that closing with unread data does not reset the connection before the
// client has read the answer: a client still sending a huge header when it
// is refused would otherwise never see the 431.
constexpr std::chrono::seconds kMinimumLinger { 2 };
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Without a free descriptor, accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptRetry { 100 };
// How long stop() waits for answers in progress before it gives up on them.
constexpr std::chrono::seconds kStopGrace { 10 };
constexpr std::size_t kReadChunk = 16 * 1024;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// How the end of a body is told: by its length; by chunks (a streamed body
// to an HTTP/1.1 client); by closing the connection (the same to HTTP/1.0).
enum class Framing { Length, Chunked, UntilClose };

// Status line, header fields and (with a length) the body in one piece, so
// that the answer leaves in one write.
std::string serialize(const HttpResponse &response, bool keepAlive, bool headOnly, Framing framing)
{
    std::string out;
    out.reserve(std::size_t(response.body.size()) + 256);
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += reasonPhrase(response.status);
    out += "\r\n";
    if (!response.contentType.isEmpty()) {
        out += "Content-Type: ";
        out.append(response.contentType.constData(), std::size_t(response.contentType.size()));
        out += "\r\n";
    }
    for (const auto &header : response.headers) {
        out.append(header.first.constData(), std::size_t(header.first.size()));
        out += ": ";
        out.append(header.second.constData(), std::size_t(header.second.size()));
        out += "\r\n";
    }
    if (framing == Framing::Length) {
        out += "Content-Length: ";
        out += std::to_string(response.body.size());
        out += "\r\n";
    } else if (framing == Framing::Chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    }
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly && framing == Framing::Length)
        out.append(response.body.constData(), std::size_t(response.body.size()));
    return out;
}

// Of `written` bytes of a write that began with `framing` bytes of
// anything else, how many were of the `body` bytes that followed.
qint64 bodyPart(std::size_t written, std::size_t framing, std::size_t body)
{
    return written <= framing ? 0 : qint64(std::min(written - framing, body));
}

bool equalsIgnoringCase(beast::string_view a, beast::string_view b)
{
    return beast::iequals(a, b);
}

beast::string_view trimmed(beast::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

void setTarget(HttpRequest *request, beast::string_view target)
{
    request->target.assign(target.data(), target.size());
    const auto question = request->target.find('?');
    const std::string path = request->target.substr(0, question);
    request->path = QueryString::decode(QByteArray::fromStdString(path), false);
    if (question != std::string::npos)
        request->query = QueryString(QByteArray::fromStdString(request->target.substr(question + 1)));
}

// For the log line of a request refused before the parser read its request
// line: method and target from the first line of what came, if it is one.
void takeRequestLine(beast::string_view data, std::size_t maxTargetBytes, HttpRequest *request)
{
    const std::size_t end = data.find('\n');
    if (end == beast::string_view::npos)
        return;
    beast::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == beast::string_view::npos || first == last || !line.substr(last + 1).starts_with("HTTP/"))
        return;
    const beast::string_view target = line.substr(first + 1, last - first - 1);
    if (target.size() > maxTargetBytes)
        return;
    request->method.assign(line.data(), first);
    setTarget(request, target);
}

// Reads one request into an HttpRequest and enforces, beyond the grammar
// that the base parser checks, what keeps two readers of the same bytes from
// seeing different requests: one Content-Length of one value, no
// Transfer-Encoding but "chunked" alone and never beside a Content-Length,
// one Host, which HTTP/1.1 requires.
class RequestParser final : public http::basic_parser<true> {
public:
    RequestParser(const HttpLimits &limits, HttpRequest *request)
        : m_limits(limits)
        , m_request(request)
    {
        header_limit(std::uint32_t(limits.maxHeaderBytes));
        body_limit(std::uint64_t(limits.maxBodyBytes));
        eager(true);
    }

    int refusalStatus() const { return m_refusalStatus; }
    const QString &refusalReason() const { return m_refusalReason; }
    bool expectsContinue() const { return m_expectsContinue; }
    int httpVersion() const { return m_version; }

private:
    void refuse(error_code &ec, int status, const QString &reason)
    {
        m_refusalStatus = status;
        m_refusalReason = reason;
        ec = http::error::bad_value;
    }

    void on_request_impl(
        http::verb, beast::string_view method, beast::string_view target, int version, error_code &ec) override
    {
        m_version = version;
        m_request->method.assign(method.data(), method.size());
        if (target.size() > m_limits.maxTargetBytes) {
            refuse(ec, 414, QStringLiteral("request target too long"));
            return;
        }
        setTarget(m_request, target);
    }

    void on_response_impl(int, beast::string_view, int, error_code &ec) override { ec = http::error::bad_method; }

    void on_field_impl(http::field field, beast::string_view name, beast::string_view value, error_code &ec) override
    {
        if (++m_fields > m_limits.maxHeaderFields) {
            refuse(ec, 431, QStringLiteral("more than %1 header fields").arg(m_limits.maxHeaderFields));
            return;
        }
        switch (field) {
        case http::field::content_length:
            // The base parser takes "5, 5" and a repeated equal value; a
            // proxy in front may not.
            if (++m_contentLengths > 1 || value.find(',') != beast::string_view::npos) {
                refuse(ec, 400, QStringLiteral("repeated Content-Length"));
                return;
            }
            break;
        case http::field::transfer_encoding:
            if (!equalsIgnoringCase(trimmed(value), "chunked")) {
                refuse(ec, 400, QStringLiteral("unsupported Transfer-Encoding"));
                return;
            }
            break;
        case http::field::host:
            if (++m_hosts > 1) {
                refuse(ec, 400, QStringLiteral("repeated Host"));
                return;
            }
            break;
        case http::field::expect:
            m_expectsContinue = equalsIgnoringCase(trimmed(value), "100-continue");
            break;
        default:
            break;
        }
        m_request->headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }

    void on_header_impl(error_code &ec) override
    {
        if (m_version >= 11 && m_hosts == 0)
            refuse(ec, 400, QStringLiteral("HTTP/1.1 request without Host"));
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override { }

    std::size_t on_body_impl(beast::string_view body, error_code &) override
    {
        m_request->body.append(body.data(), int(body.size()));
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code &) override { }

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code &) override
    {
        m_request->body.append(body.data(), int(body.size()));
        return body.size();
    }

    void on_finish_impl(error_code &) override { }

    const HttpLimits &m_limits;
    HttpRequest *m_request;
    int m_version = 11;
    std::size_t m_fields = 0;
    int m_contentLengths = 0;
    int m_hosts = 0;
    bool m_expectsContinue = false;
    int m_refusalStatus = 0;
    QString m_refusalReason;
};

// The base parser reads a field value across an obsolete line folding and
// waits for a CR LF CR LF that a header ended by bare LFs never sends; both
// are refused from the raw bytes before it sees them. Scanning resumes where
// it stopped, so a client that sends a byte at a time costs no rescans.
class HeaderScanner {
public:
    enum class Outcome { NeedMore, Complete, BareLineFeed, Folding };

    Outcome scan(const char *data, std::size_t size)
    {
        for (; m_at < size; ++m_at) {
            if (data[m_at] != '\n')
                continue;
            if (m_at == 0 || data[m_at - 1] != '\r')
                return Outcome::BareLineFeed;
            if (m_at + 1 >= size)
                return Outcome::NeedMore;
            const char next = data[m_at + 1];
            if (next == ' ' || next == '\t')
                return Outcome::Folding;
            if (next == '\r') {
                if (m_at + 2 >= size)
                    return Outcome::NeedMore;
                if (data[m_at + 2] == '\n')
                    return Outcome::Complete;
                return Outcome::BareLineFeed;
            }
        }
        return Outcome::NeedMore;
    }

private:
    std::size_t m_at = 0;
};

void describeParseError(const error_code &ec, int *status, QString *reason)
{
    if (ec == http::error::header_limit) {
        *status = 431;
        *reason = QStringLiteral("request header fields too large");
    } else if (ec == http::error::body_limit) {
        *status = 413;
        *reason = QStringLiteral("request too large");
    } else if (ec == http::error::multiple_content_length) {
        *status = 400;
        *reason = QStringLiteral("repeated Content-Length");
    } else if (ec == http::error::bad_transfer_encoding) {
        *status = 400;
        *reason = QStringLiteral("Transfer-Encoding with Content-Length");
    } else {
        *status = 400;
        *reason = QStringLiteral("malformed request: %1").arg(QString::fromStdString(ec.message()));
    }
}

class ConnectionBase;

// Logs one line for the first event of a kind and then at most one a
// second with the count of those in between, so that a flood of refused
// connections cannot flood the log.
class ThrottledLog {
public:
    void add(HttpHandler *handler, const QString &line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point at = Clock::now();
        if (m_last.time_since_epoch().count() != 0 && at - m_last < std::chrono::seconds(1)) {
            ++m_suppressed;
            return;
        }
        QString text = line;
        if (m_suppressed > 0)
            text += QStringLiteral(" (and %1 more since the last such line)").arg(m_suppressed);
        m_suppressed = 0;
        m_last = at;
        handler->log(text);
    }

private:
    std::mutex m_mutex;
    Clock::time_point m_last {};
    qint64 m_suppressed = 0;
};

} // namespace

class HttpServer::Private {
public:
    Private(HttpHandler *handler, const HttpLimits &limits)
        : handler(handler)
        , limits(limits)
        , acceptor(io)
        , acceptRetry(io)
    {
    }

    void accept();
    void onAccept(const error_code &ec, tcp::socket socket);
    template <class Stream> void startConnection(std::shared_ptr<ConnectionBase> connection);
    void release(ConnectionBase *connection, const std::string &address);
    void stopOnIoThread();
    // Marks the run as over, for a stop() waiting on it, and joins the stop's
    // watchdog if one was started.
    void finishRun();

    HttpHandler *handler;
    HttpLimits limits;
    // The acceptor's context; with more threads each of the others runs a
    // context of its own, and the connections are dealt out among all of
    // them. One context per thread needs no locking around a connection and
    // scales where threads sharing one context contend for its queue.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::io_context>> workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> workGuards;
    std::size_t nextContext = 0;
    tcp::acceptor acceptor;
    asio::steady_timer acceptRetry;
    std::optional<asio::ssl::context> tls;

    std::mutex mutex;
    int open = 0;
    std::unordered_map<std::string, int> perClient;
    std::unordered_map<ConnectionBase *, std::weak_ptr<ConnectionBase>> connections;
    std::atomic<bool> stopping { false };
    ThrottledLog refusedLog;
    ThrottledLog acceptLog;

    std::mutex finishMutex;
    std::condition_variable finished;
    bool runDone = false;
    std::thread watchdog;
};

namespace {

class ConnectionBase {
public:
    ConnectionBase(HttpServer::Private *server, std::string address)
        : m_server(server)
        , m_address(std::move(address))
    {
    }
    virtual ~ConnectionBase() { m_server->release(this, m_address); }
    ConnectionBase(const ConnectionBase &) = delete;
    ConnectionBase &operator=(const ConnectionBase &) = delete;

    virtual void start() = 0;
    // Closes the connection once the answer in progress, if any, is out.
    virtual void shutdown() = 0;

protected:
    HttpServer::Private *m_server;
    std::string m_address;
};

template <class Stream>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    template <class... Arguments>
    Connection(HttpServer::Private *server, std::string address, Arguments &&...arguments)
        : ConnectionBase(server, std::move(address))
        , m_stream(std::forward<Arguments>(arguments)...)
    {
    }

    void start() override
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beginRequest();
        } else {
            lowest().expires_after(std::chrono::milliseconds(m_server->limits.requestTimeoutMs));
            m_stream.async_handshake(
                asio::ssl::stream_base::server, [self = this->shared_from_this()](const error_code &ec) {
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
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            if (self->m_writing || self->m_waiting)
                self->m_closeAfterWrite = true;
            else
                self->closeNow();
        });
    }

private:
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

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
        if (ec) {
            if (ec == beast::error::timeout && m_started) {
                m_server->handler->log(QStringLiteral("%1 %2 request not complete within %3 ms, connection closed")
                                           .arg(now(), QString::fromStdString(m_address))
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
            if (ec == http::error::need_more)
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
            asio::async_write(m_stream, asio::buffer(kContinue, sizeof(kContinue) - 1),
                [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                    self->m_writing = false;
                    if (ec || self->m_closeAfterWrite) {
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
        bool ready = true;
        try {
            ready = m_server->handler->handle(m_request, m_response, later());
        } catch (const std::exception &exception) {
            m_server->handler->log(
                QStringLiteral("%1 internal error: %2").arg(now(), QString::fromLocal8Bit(exception.what())));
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
        auto executor = asio::prefer(m_stream.get_executor(), asio::execution::outstanding_work.tracked);
        // The connection moves on with the answer, so that its last owner
        // is its own thread and not the one that answered.
        return [self = this->shared_from_this(), executor](std::function<void(HttpResponse &)> fill) mutable {
            asio::post(executor, [self = std::move(self), fill = std::move(fill)] {
                self->m_waiting = false;
                self->m_response = HttpResponse();
                try {
                    fill(self->m_response);
                } catch (const std::exception &exception) {
                    self->m_server->handler->log(
                        QStringLiteral("%1 internal error: %2").arg(now(), QString::fromLocal8Bit(exception.what())));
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
            takeRequestLine(beast::string_view(static_cast<const char *>(data.data()), data.size()),
                m_server->limits.maxTargetBytes, &m_request);
        }
        m_response = HttpResponse();
        m_server->handler->refuse(m_request, status, reason, m_response);
        write(false);
    }

    void write(bool keepAlive)
    {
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
        asio::async_write(m_stream, asio::buffer(m_out),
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
        m_writing = true;
        lowest().expires_after(std::chrono::milliseconds(m_server->limits.sendTimeoutMs));
        asio::async_write(
            m_stream, asio::buffer(m_out), [self = this->shared_from_this()](const error_code &ec, std::size_t) {
                if (ec)
                    self->endStreamed(false);
                else if (!self->m_source)
                    self->endStreamed(true);
                else
                    self->askPiece();
            });
    }

    void askPiece()
    {
        if (m_closeAfterWrite) {
            // The server stops: what was sent stays a part.
            endStreamed(false);
            return;
        }
        auto executor = asio::prefer(m_stream.get_executor(), asio::execution::outstanding_work.tracked);
        std::shared_ptr<HttpBodySource> source = m_source;
        source->next([self = this->shared_from_this(), executor](HttpPiece piece) mutable {
            asio::post(executor,
                [self = std::move(self), piece = std::move(piece)]() mutable { self->takePiece(std::move(piece)); });
        });
    }

    void takePiece(HttpPiece piece)
    {
        if (piece.state == HttpPiece::State::Failed) {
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
        asio::async_write(m_stream, asio::buffer(m_out),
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
        // An answer cut off ends the connection: the client cannot tell a
        // next answer from the rest of this one.
        onWritten(complete ? error_code() : asio::error::connection_aborted);
    }

    void closeGracefully()
    {
        if (m_server->stopping) {
            closeNow();
            return;
        }
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            lowest().expires_after(std::max<Clock::duration>(
                kMinimumLinger, std::chrono::milliseconds(m_server->limits.requestTimeoutMs)));
            m_buffer.clear();
            linger();
        } else {
            lowest().expires_after(kMinimumLinger);
            m_stream.async_shutdown([self = this->shared_from_this()](const error_code &) { self->closeNow(); });
        }
    }

    void linger()
    {
        if (m_lingered >= kLingerBytes) {
            closeNow();
            return;
        }
        m_stream.async_read_some(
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
    beast::flat_buffer m_buffer;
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
};

} // namespace

void HttpServer::Private::accept()
{
    asio::io_context *context = &io;
    if (!workers.empty()) {
        nextContext = (nextContext + 1) % (workers.size() + 1);
        if (nextContext > 0)
            context = workers[nextContext - 1].get();
    }
    acceptor.async_accept(
        *context, [this](const error_code &ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HttpServer::Private::onAccept(const error_code &ec, tcp::socket socket)
{
    if (stopping || ec == asio::error::operation_aborted)
        return;
    if (ec) {
        acceptLog.add(handler,
            QStringLiteral("%1 accepting a connection failed: %2").arg(now(), QString::fromStdString(ec.message())));
        acceptRetry.expires_after(kAcceptRetry);
        acceptRetry.async_wait([this](const error_code &waited) {
            if (!waited)
                accept();
        });
        return;
    }

    error_code endpointError;
    const tcp::endpoint peer = socket.remote_endpoint(endpointError);
    if (endpointError) {
        // Gone before it could be served.
        accept();
        return;
    }
    std::string address = peer.address().to_string();
    {
        std::unique_lock<std::mutex> lock(mutex);
        int &fromClient = perClient[address];
        if (open >= limits.maxConnections || fromClient >= limits.maxConnectionsPerClient) {
            const bool total = open >= limits.maxConnections;
            if (fromClient == 0)
                perClient.erase(address);
            lock.unlock();
            error_code ignored;
            socket.close(ignored);
            refusedLog.add(handler,
                total ? QStringLiteral("%1 %2 connection refused: %3 connections open, the limit")
                            .arg(now(), QString::fromStdString(address))
                            .arg(limits.maxConnections)
                      : QStringLiteral("%1 %2 connection refused: %3 connections open from this address, the limit")
                            .arg(now(), QString::fromStdString(address))
                            .arg(limits.maxConnectionsPerClient));
            accept();
            return;
        }
        ++fromClient;
        ++open;
    }

    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto executor = socket.get_executor();
    std::shared_ptr<ConnectionBase> connection;
    if (tls)
        connection = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
            this, address, std::move(socket), *tls);
    else
        connection = std::make_shared<Connection<beast::tcp_stream>>(this, address, std::move(socket));
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.emplace(connection.get(), connection);
    }
    // The connection's handlers run on its own context from here on.
    asio::post(executor, [connection] { connection->start(); });
    accept();
}

void HttpServer::Private::release(ConnectionBase *connection, const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex);
    connections.erase(connection);
    --open;
    const auto found = perClient.find(address);
    if (found != perClient.end() && --found->second <= 0)
        perClient.erase(found);
}

void HttpServer::Private::stopOnIoThread()
{
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    std::vector<std::shared_ptr<ConnectionBase>> alive;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &entry : connections) {
            if (auto connection = entry.second.lock())
                alive.push_back(std::move(connection));
        }
    }
    for (const auto &connection : alive)
        connection->shutdown();
    // The other contexts end once their connections have.
    workGuards.clear();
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
}

HttpServer::~HttpServer()
{
    d->finishRun();
}

bool HttpServer::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    d->tls.emplace(asio::ssl::context::tls_server);
    d->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
        | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1
        | asio::ssl::context::single_dh_use);
    error_code ec;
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
    for (int i = 1; i < threads; ++i) {
        d->workers.push_back(std::make_unique<asio::io_context>(1));
        d->workGuards.push_back(asio::make_work_guard(*d->workers.back()));
    }
    d->accept();
    std::vector<std::thread> pool;
    for (const auto &worker : d->workers)
        pool.emplace_back([context = worker.get()] { context->run(); });
    d->io.run();
    for (std::thread &thread : pool)
        thread.join();
    d->finishRun();
}

void HttpServer::stop()
{
    if (d->stopping.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(d->finishMutex);
        if (!d->runDone) {
            d->watchdog = std::thread([this] {
                std::unique_lock<std::mutex> waiting(d->finishMutex);
                if (!d->finished.wait_for(waiting, kStopGrace, [this] { return d->runDone; })) {
                    d->io.stop();
                    for (const auto &worker : d->workers)
                        worker->stop();
                }
            });
        }
    }
    asio::post(d->io, [this] { d->stopOnIoThread(); });
}
