#include "TestHttpServer.h"

#include <httplib.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace zr_test {

namespace {

// cpp-httplib adds these to the received headers for its handlers; they were
// never sent by the client.
bool isAddedByServer(const std::string &name)
{
    // The comparison is exact, so a client's own header spelled remote_addr would stay in the
    // record.
    static const char *const added[] = { "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT" };
    return std::any_of(std::begin(added), std::end(added), [&](const char *item) { return name == item; });
}

// The local or the peer's port in host byte order. It is -1 for a descriptor that is no socket, is
// not connected (for the peer) or is not IPv4, so that any descriptor can be tried.
int socketPort(socket_t fd, bool peer)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (result != 0 || address.ss_family != AF_INET)
        return -1;
    return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

// cpp-httplib offers no way to drop a connection from a handler, so find the
// server side of this request's connection by its two ports and shut it down.
// The library still owns the descriptor and closes it when its write fails.
void dropConnection(const httplib::Request &request)
{
    // The test's client may live in this process, and its socket has the same ports the other way
    // round. With the server on 40000 and the client on 50000, only the server's end is local
    // 40000, peer 50000.
    const auto matches = [&](socket_t fd) {
        return socketPort(fd, false) == request.local_port && socketPort(fd, true) == request.remote_port;
    };
#ifdef _WIN32
    // Windows lists no open handles; its sockets are small handle values, all
    // multiples of four, so the test process's few are quickly found.
    for (SOCKET fd = 4; fd < (1u << 16); fd += 4) {
        if (matches(fd)) {
            ::shutdown(fd, SD_BOTH);
            return;
        }
    }
#else
    // Socket entries are links whose target is no real path; QDir takes them for broken links and
    // lists them only with QDir::System.
    const QStringList fds
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &entry : fds) {
        const int fd = entry.toInt();
        if (matches(fd)) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
#endif
}

QByteArray toBytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

HttpRequest record(const httplib::Request &request)
{
    HttpRequest recorded;
    recorded.method = toBytes(request.method);
    recorded.path = toBytes(request.path);
    recorded.target = toBytes(request.target);
    // The target is the raw request text. In /echo?a=1 the question mark is at 5, so the query is
    // what follows from 6, still encoded; params below are already decoded.
    const int question = recorded.target.indexOf('?');
    if (question >= 0)
        recorded.query = recorded.target.mid(question + 1);
    for (const auto &param : request.params)
        recorded.params.insert(QString::fromStdString(param.first), QString::fromStdString(param.second));
    // A header sent twice stays two entries; header() then returns the first.
    for (const auto &header : request.headers) {
        if (!isAddedByServer(header.first))
            recorded.headers.append({ toBytes(header.first), toBytes(header.second) });
    }
    recorded.body = toBytes(request.body);
    return recorded;
}

// False when openssl cannot be started, takes longer than 30 s, crashes or exits with a code other
// than 0.
bool runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    const bool done
        = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    // Its progress chatter is noise in a passing run; show it only on failure.
    if (!done)
        qWarning("openssl: %s", openssl.readAll().constData());
    return done;
}

// The certificate of a server on 127.0.0.1: self-signed, or signed by an
// authority made alongside (authority.pem) when withAuthority.
bool makeCertificate(const QString &folder, bool withAuthority, QString *certificate, QString *key)
{
    *certificate = folder + QStringLiteral("/cert.pem");
    *key = folder + QStringLiteral("/key.pem");
    // A configuration of our own: the machine's may be missing (a cross-built
    // openssl.exe looks for it in its build prefix) and its defaults are not
    // ours to depend on.
    const QString configuration = folder + QStringLiteral("/openssl.cnf");
    QFile configurationFile(configuration);
    if (!configurationFile.open(QIODevice::WriteOnly))
        return false;
    // req insists on a name section, but -subj supplies the name, so it stays empty. The authority
    // and leaf sections take effect only where -extensions names them.
    configurationFile.write("[req]\ndistinguished_name = name\n[name]\n"
                            "[authority]\nbasicConstraints = critical,CA:TRUE\n"
                            "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                            "[leaf]\nbasicConstraints = critical,CA:FALSE\nsubjectAltName = IP:127.0.0.1\n");
    // Closing writes out the buffered text before openssl reads the file.
    configurationFile.close();
    // -nodes leaves the key unencrypted, so that no password is asked for when it is loaded.
    const QStringList newKey { QStringLiteral("-config"), configuration, QStringLiteral("-newkey"),
        QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
        QStringLiteral("-nodes") };
    const QStringList twoDays { QStringLiteral("-days"), QStringLiteral("2") };
    if (!withAuthority) {
        return runOpenssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + newKey + twoDays
            + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), *key, QStringLiteral("-out"),
                *certificate });
    }
    const QString authority = folder + QStringLiteral("/authority.pem");
    const QString authorityKey = folder + QStringLiteral("/authority.key");
    const QString request = folder + QStringLiteral("/leaf.csr");
    // Three steps, each reading files of the one before, so the first failure ends the chain: the
    // authority signs itself, the server's key and request are made, and the authority signs the
    // request. The address comes from the leaf section at signing, as the request does not carry
    // it.
    return runOpenssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + newKey + twoDays
               + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=ZRReview test authority"),
                   QStringLiteral("-extensions"), QStringLiteral("authority"), QStringLiteral("-keyout"), authorityKey,
                   QStringLiteral("-out"), authority })
        && runOpenssl(QStringList { QStringLiteral("req"), QStringLiteral("-new") } + newKey
            + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), *key,
                QStringLiteral("-out"), request })
        && runOpenssl(QStringList { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                          QStringLiteral("-CA"), authority, QStringLiteral("-CAkey"), authorityKey,
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-extfile"), configuration,
                          QStringLiteral("-extensions"), QStringLiteral("leaf"), QStringLiteral("-out"), *certificate }
            + twoDays);
}

} // namespace

// The name is matched without regard to case. An absent header gives a null array, one sent
// without a value an empty array that is not null.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &item : headers) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return {};
}

QList<QByteArray> HttpRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &item : headers)
        names.append(item.first.toLower());
    std::sort(names.begin(), names.end());
    return names;
}

struct TestHttpServer::Private {
    TestHttpServer *q = nullptr;
    Scheme scheme = Scheme::Http;
    // Kept as long as the server, because authorityPem() reads from it at any later time.
    QTemporaryDir certificateFolder;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    // Signals a new request as well as the stop, so each waiter checks its own condition again
    // after waking.
    std::condition_variable stopping;
    bool stopRequested = false;
    std::map<std::string, HttpResponse> responses;
    QVector<HttpRequest> requests;

    // Runs on the server's threads, possibly several at once. It works on a copy of the answer, so
    // setResponse() does not change a request already under way.
    void handle(const httplib::Request &request, httplib::Response &response)
    {
        HttpResponse answer;
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.append(record(request));
            // Wakes the handlers held for this one (holdUntil).
            stopping.notify_all();
            // The whole target goes first, so an answer set for /list?page=2 wins over one set for
            // /list.
            auto it = responses.find(request.target);
            if (it == responses.end())
                it = responses.find(request.path);
            if (it != responses.end()) {
                answer = it->second;
                known = true;
            }
        }
        // Queued into the owner's thread: QSignalSpy and the test's slots are
        // not safe to call from the server's threads.
        TestHttpServer *owner = q;
        QMetaObject::invokeMethod(
            owner, [owner] { Q_EMIT owner->requestReceived(); }, Qt::QueuedConnection);
        if (!known) {
            response.status = 404;
            return;
        }
        // Holds the answer until that many requests for the same path are recorded, this one
        // included. With 2, the first request counts 1 and sleeps; the second makes it 2, wakes
        // the first and passes at once.
        if (answer.holdUntil > 0) {
            const QByteArray path = toBytes(request.path);
            const auto arrived = [this, &path, &answer] {
                const auto count = std::count_if(requests.cbegin(), requests.cend(),
                    [&path](const HttpRequest &recorded) { return recorded.path == path; });
                return stopRequested || count >= answer.holdUntil;
            };
            std::unique_lock<std::mutex> lock(mutex);
            // Here delayMs is the longest wait, 30 s if unset, and not a delay. When it runs out
            // the answer is sent all the same. The wait gives up the mutex, so other requests can
            // be recorded meanwhile.
            stopping.wait_for(lock, std::chrono::milliseconds(answer.delayMs > 0 ? answer.delayMs : 30000), arrived);
        } else if (answer.delayMs > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            // New requests wake this wait too, but only the stop flag ends it early.
            stopping.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopRequested; });
        }
        if (answer.closeWithoutAnswer) {
            dropConnection(request);
            return;
        }
        response.status = answer.status;
        for (const auto &header : answer.headers)
            response.set_header(header.first.toStdString(), header.second.toStdString());
        if (answer.chunked) {
            // The provider runs after this function has returned, so it needs a body of its own.
            const std::string body = answer.body.toStdString();
            response.set_chunked_content_provider(
                answer.contentType.toStdString(), [body](size_t, httplib::DataSink &sink) {
                    sink.write(body.data(), body.size());
                    sink.done();
                    return true;
                });
            return;
        }
        if (answer.trickleMs <= 0) {
            response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            return;
        }
        const std::string body = answer.body.toStdString();
        const int interval = answer.trickleMs;
        // Called again with a growing offset until the whole body is out, one byte after each
        // pause: 4 bytes at 50 ms take at least 200 ms.
        response.set_content_provider(body.size(), answer.contentType.toStdString(),
            [this, body, interval](size_t offset, size_t, httplib::DataSink &sink) {
                std::unique_lock<std::mutex> lock(mutex);
                // Returning false breaks off the answer in mid-body, so the destructor need not
                // wait for the remaining bytes.
                if (stopping.wait_for(lock, std::chrono::milliseconds(interval), [this] { return stopRequested; }))
                    return false;
                // A write can block on a slow client; holding the mutex then would stall the other
                // handlers and the test's thread.
                lock.unlock();
                sink.write(body.data() + offset, 1);
                return true;
            });
    }
};

TestHttpServer::TestHttpServer(Scheme scheme, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
#ifdef SIGPIPE
    // A client that hangs up early must not kill the test process while the
    // server (OpenSSL in particular) writes to the closed socket.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    d->scheme = scheme;
    if (scheme != Scheme::Http) {
        QString certificate;
        QString key;
        const bool withAuthority = scheme == Scheme::HttpsWithAuthority;
        // On failure the server stays null and no thread starts: isListening() is false, and the
        // destructor allows for both.
        if (!d->certificateFolder.isValid()
            || !makeCertificate(d->certificateFolder.path(), withAuthority, &certificate, &key)) {
            qWarning("TestHttpServer: cannot create a certificate with the openssl command");
            return;
        }
        d->server.reset(new httplib::SSLServer(certificate.toLocal8Bit().constData(), key.toLocal8Bit().constData()));
    } else {
        d->server.reset(new httplib::Server);
    }
    if (!d->server->is_valid())
        return;

    // One request per connection: nothing waits on an idle keep-alive
    // connection when the server shuts down.
    d->server->set_keep_alive_max_count(1);
    Private *p = d.get();
    const auto handler
        = [p](const httplib::Request &request, httplib::Response &response) { p->handle(request, response); };
    // Every path matches, so requests without a prepared answer reach handle() too and are
    // recorded before their 404.
    d->server->Get(".*", handler);
    d->server->Post(".*", handler);
    d->server->Put(".*", handler);
    d->server->Delete(".*", handler);

    // Bound here and not in the thread, so that port() and baseUrl() are valid as soon as the
    // constructor returns.
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        return;
    d->thread = std::thread([p] { p->server->listen_after_bind(); });
}

// The order matters: the thread ends only when its handlers have, so they must be woken before the
// join, or a long delay would hold up the destructor.
TestHttpServer::~TestHttpServer()
{
    {
        // Under the mutex, so that a handler between its check of the flag and its sleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopRequested = true;
    }
    d->stopping.notify_all();
    if (d->server)
        d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool TestHttpServer::isListening() const
{
    // The thread starts only after a successful bind, so its existence stands for that.
    return d->thread.joinable();
}

quint16 TestHttpServer::port() const
{
    // Without the check, the -1 of an unbound server would become 65535.
    return d->port > 0 ? static_cast<quint16>(d->port) : 0;
}

QString TestHttpServer::baseUrl() const
{
    const QString scheme = d->scheme == Scheme::Http ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

// The certificate a client has to trust to accept this server; empty for the other schemes or if
// the file cannot be read.
QByteArray TestHttpServer::authorityPem() const
{
    if (d->scheme != Scheme::HttpsWithAuthority)
        return {};
    QFile file(d->certificateFolder.filePath(QStringLiteral("authority.pem")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces an earlier answer for the same key, which may be a path or a whole target with its
// query. It can be called while the server runs.
void TestHttpServer::setResponse(const QByteArray &path, const HttpResponse &response)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->responses[path.toStdString()] = response;
}

QVector<HttpRequest> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

// A default-constructed request when nothing has been recorded.
HttpRequest TestHttpServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests.isEmpty() ? HttpRequest() : d->requests.constLast();
}

int TestHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests.size();
}

void TestHttpServer::clearResponses()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->responses.clear();
}

void TestHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

// Runs the event loop while it waits, so a client in the same thread can send its request. More
// requests than asked for also count as success; false means the time ran out.
bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

} // namespace zr_test
