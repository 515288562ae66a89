// The service stopped by a signal while clients keep sending, over HTTP and
// HTTPS, seen through raw sockets that tell an orderly close from a reset.
//
// What a stop promises each request:
//  - answered in full (with "Connection: close"), if any byte of it had
//    reached the service, or its connection's handshake was under way;
//  - or its connection is refused (connect fails: no new connection is
//    taken once the stop has begun);
//  - or, sent on a connection that was idle when the stop came, the
//    connection is closed in order (end of stream, no reset) before any
//    byte of an answer, and the request is not processed: nothing of it is
//    stored, so the client sends it again elsewhere.
// Never a reset, never a partial answer; every submission answered 200 is
// stored; the process exits 0 within --shutdown-timeout.

#include "ServiceInstance.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kIoTimeoutMs = 15000;

// One client connection, plain or TLS, that reports how each exchange ended.
class RawConnection {
public:
    enum class Outcome {
        Answered, // a whole answer
        Refused, // connect failed with ECONNREFUSED
        Closed, // orderly end of stream before any byte of the answer
        Reset, // ECONNRESET, EPIPE or a TLS failure
        Partial, // end of stream inside the answer
        TimedOut,
    };

    ~RawConnection() { close(); }

    Outcome connect(int port, SSL_CTX *tls)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        timeval timeout { kIoTimeoutMs / 1000, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            const int error = errno;
            close();
            return error == ECONNREFUSED ? Outcome::Refused : error == ETIMEDOUT ? Outcome::TimedOut : Outcome::Reset;
        }
        if (!tls)
            return Outcome::Answered;
        m_ssl = SSL_new(tls);
        SSL_set_fd(m_ssl, m_fd);
        const int connected = SSL_connect(m_ssl);
        if (connected == 1)
            return Outcome::Answered;
        const Outcome outcome = failure(SSL_get_error(m_ssl, connected));
        close();
        return outcome;
    }

    bool isOpen() const { return m_fd >= 0; }

    // Sends `request` and reads the answer: the status in `status`, the
    // body in `body`, whether the service ends the connection in `closes`.
    Outcome exchange(const QByteArray &request, int *status, QByteArray *body, bool *closes)
    {
        const Outcome sent = send(request);
        if (sent != Outcome::Answered)
            return sent;
        return readAnswer(status, body, closes);
    }

    Outcome send(const QByteArray &data)
    {
        int done = 0;
        while (done < data.size()) {
            const int n = m_ssl
                ? SSL_write(m_ssl, data.constData() + done, data.size() - done)
                : int(::send(m_fd, data.constData() + done, std::size_t(data.size() - done), MSG_NOSIGNAL));
            if (n <= 0)
                return m_ssl ? failure(SSL_get_error(m_ssl, n))
                             : (errno == EAGAIN ? Outcome::TimedOut : Outcome::Reset);
            done += n;
        }
        return Outcome::Answered;
    }

    Outcome readAnswer(int *status, QByteArray *body, bool *closes)
    {
        QByteArray received;
        for (;;) {
            const int headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QByteArray head = received.left(headerEnd).toLower();
                const int lengthAt = head.indexOf("\r\ncontent-length:");
                const int length = lengthAt < 0
                    ? 0
                    : head.mid(lengthAt + 17, head.indexOf("\r\n", lengthAt + 2) - lengthAt - 17).trimmed().toInt();
                if (received.size() >= headerEnd + 4 + length) {
                    *status = received.mid(9, 3).toInt();
                    *body = received.mid(headerEnd + 4, length);
                    *closes = head.contains("\r\nconnection: close");
                    return Outcome::Answered;
                }
            }
            char buffer[16384];
            const int n
                = m_ssl ? SSL_read(m_ssl, buffer, sizeof(buffer)) : int(::recv(m_fd, buffer, sizeof(buffer), 0));
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            Outcome outcome = Outcome::Closed;
            if (m_ssl)
                outcome = failure(SSL_get_error(m_ssl, n));
            else if (n < 0)
                outcome = errno == EAGAIN ? Outcome::TimedOut : Outcome::Reset;
            if (outcome == Outcome::Closed && !received.isEmpty())
                return Outcome::Partial;
            return outcome;
        }
    }

    // Waits for the service to end an idle connection: its outcome.
    Outcome awaitEnd()
    {
        char buffer[256];
        const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof(buffer)) : int(::recv(m_fd, buffer, sizeof(buffer), 0));
        if (n > 0)
            return Outcome::Partial;
        if (m_ssl)
            return failure(SSL_get_error(m_ssl, n));
        return n == 0 ? Outcome::Closed : errno == EAGAIN ? Outcome::TimedOut : Outcome::Reset;
    }

    void close()
    {
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    Outcome failure(int sslError)
    {
        const int error = errno;
        const unsigned long queued = ERR_peek_error();
        ERR_clear_error();
        if (sslError == SSL_ERROR_ZERO_RETURN)
            return Outcome::Closed;
        // End of stream without close_notify: still an orderly close of
        // the TCP connection (OpenSSL 3 reports it as a protocol error).
        if (sslError == SSL_ERROR_SYSCALL && error == 0)
            return Outcome::Closed;
        if (sslError == SSL_ERROR_SYSCALL && error == EAGAIN)
            return Outcome::TimedOut;
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
        if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return Outcome::Closed;
#endif
        return Outcome::Reset;
    }

    int m_fd = -1;
    SSL *m_ssl = nullptr;
};

const char *outcomeName(RawConnection::Outcome outcome)
{
    switch (outcome) {
    case RawConnection::Outcome::Answered:
        return "answered";
    case RawConnection::Outcome::Refused:
        return "refused";
    case RawConnection::Outcome::Closed:
        return "closed";
    case RawConnection::Outcome::Reset:
        return "reset";
    case RawConnection::Outcome::Partial:
        return "partial";
    case RawConnection::Outcome::TimedOut:
        return "timed out";
    }
    return "?";
}

QByteArray submissionRequest(const QByteArray &key, bool close)
{
    const QByteArray body = sampleSubmission(4, QString::fromLatin1(key));
    return "POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Idempotency-Key: "
        + key + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
        + (close ? QByteArray("Connection: close\r\n") : QByteArray()) + "\r\n" + body;
}

QSet<QByteArray> storedKeys(const QString &databasePath)
{
    QSet<QByteArray> keys;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT idempotency_key FROM submissions", -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            keys.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return keys;
}

} // namespace

class tst_Shutdown : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_certificate;
    QString m_key;
    SSL_CTX *m_tls = nullptr;
    int m_services = 0;

    void addKinds()
    {
        QTest::addColumn<bool>("https");
        QTest::addRow("http") << false;
        QTest::addRow("https") << true;
    }

    std::unique_ptr<ServiceInstance> start(bool https, QString *database, const QStringList &extra = {})
    {
        const QString name = QStringLiteral("s%1").arg(++m_services);
        *database = m_dir.filePath(name + QStringLiteral(".db"));
        QStringList arguments = extra;
        if (https)
            arguments << QStringLiteral("--cert") << m_certificate << QStringLiteral("--key") << m_key;
        auto service = std::make_unique<ServiceInstance>(
            *database, m_dir.filePath(name + QStringLiteral(".log")), QByteArray(), arguments);
        QString error;
        if (!service->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return service;
    }

    static bool waitForLog(const ServiceInstance &service, const QString &text)
    {
        QDeadlineTimer deadline(kIoTimeoutMs);
        while (!service.log().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // An exchange begun before the stop: the headers and half the body.
    static QByteArray firstHalf(const QByteArray &request) { return request.left(request.size() - 40); }
    static QByteArray secondHalf(const QByteArray &request) { return request.right(40); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        std::signal(SIGPIPE, SIG_IGN);
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return;
        m_certificate = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess make;
        make.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), m_key, QStringLiteral("-out"),
                m_certificate });
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);
        // The certificate is not what these tests are about.
        m_tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(m_tls, SSL_VERIFY_NONE, nullptr);
    }

    void cleanupTestCase()
    {
        if (m_tls)
            SSL_CTX_free(m_tls);
    }

    void init()
    {
        if (QByteArray(QTest::currentDataTag()) == "https" && !m_tls)
            QSKIP("openssl is not installed, so no certificate can be made for the test");
    }

    // Clients on kept-alive connections and on a connection per request
    // send submissions as fast as they are answered while SIGTERM arrives;
    // beside them a request half sent before the stop and finished after
    // it, and a connection left idle.
    void stopUnderLoad_data() { addKinds(); }
    void stopUnderLoad()
    {
        QFETCH(bool, https);
        SSL_CTX *tls = https ? m_tls : nullptr;
        QString database;
        const auto service = start(https, &database);
        QVERIFY(service);
        const int port = service->port();

        RawConnection begun;
        QCOMPARE(begun.connect(port, tls), RawConnection::Outcome::Answered);
        const QByteArray begunRequest = submissionRequest("begun-before-the-stop", false);
        QCOMPARE(begun.send(firstHalf(begunRequest)), RawConnection::Outcome::Answered);
        RawConnection idle;
        QCOMPARE(idle.connect(port, tls), RawConnection::Outcome::Answered);
        int status = 0;
        QByteArray body;
        bool closes = false;
        QCOMPARE(idle.exchange(submissionRequest("idle-first", false), &status, &body, &closes),
            RawConnection::Outcome::Answered);
        QCOMPARE(status, 200);

        struct Result {
            QByteArray key;
            RawConnection::Outcome outcome;
            int status;
            bool reused; // sent on a connection that had answered before
        };
        std::mutex mutex;
        std::vector<Result> results;
        std::atomic<int> acknowledged { 0 };
        std::atomic<int> refused { 0 };
        constexpr int kClients = 16;
        constexpr int kMaxRequestsEach = 2000;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                const bool keepAlive = c % 2 == 0;
                RawConnection connection;
                bool reused = false;
                for (int i = 0; i < kMaxRequestsEach; ++i) {
                    if (!connection.isOpen()) {
                        const RawConnection::Outcome connected = connection.connect(port, tls);
                        if (connected != RawConnection::Outcome::Answered) {
                            std::lock_guard<std::mutex> lock(mutex);
                            results.push_back({ QByteArray(), connected, 0, false });
                            if (connected == RawConnection::Outcome::Refused)
                                ++refused;
                            return;
                        }
                        reused = false;
                    }
                    const QByteArray key = QStringLiteral("c%1-%2").arg(c).arg(i).toLatin1();
                    int answerStatus = 0;
                    QByteArray answerBody;
                    bool answerCloses = false;
                    const RawConnection::Outcome outcome = connection.exchange(
                        submissionRequest(key, !keepAlive), &answerStatus, &answerBody, &answerCloses);
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        results.push_back({ key, outcome, answerStatus, reused });
                    }
                    if (outcome == RawConnection::Outcome::Answered && answerStatus == 200)
                        ++acknowledged;
                    if (outcome != RawConnection::Outcome::Answered || answerCloses || !keepAlive)
                        connection.close();
                    else
                        reused = true;
                    if (outcome != RawConnection::Outcome::Answered && outcome != RawConnection::Outcome::Closed)
                        return;
                }
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(acknowledged >= 300, kIoTimeoutMs);
        const qint64 pid = service->processId();
        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(waitForLog(*service, QStringLiteral("received SIGTERM, shutting down within 10 s")));

        // The idle connection is ended in order, not reset.
        QCOMPARE(idle.awaitEnd(), RawConnection::Outcome::Closed);
        // The request begun before the stop is answered and stored.
        QCOMPARE(begun.send(secondHalf(begunRequest)), RawConnection::Outcome::Answered);
        QCOMPARE(begun.readAnswer(&status, &body, &closes), RawConnection::Outcome::Answered);
        QCOMPARE(status, 200);
        QVERIFY(closes);
        begun.close();
        idle.close();

        for (std::thread &client : clients)
            client.join();
        // Signal 0 sends nothing: the stop is under way already.
        const int exitCode = service->stop(0);
        QCOMPARE(exitCode, 0);
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(service->log().trimmed().endsWith(QLatin1String("stopped")));

        const QSet<QByteArray> stored = storedKeys(database);
        QSet<QByteArray> acknowledgedKeys { "idle-first", "begun-before-the-stop" };
        int closedUnanswered = 0;
        for (const Result &result : results) {
            const QByteArray what = result.key + ' ' + outcomeName(result.outcome) + ' '
                + QByteArray::number(result.status) + (result.reused ? " on a kept-alive connection" : "");
            QVERIFY2(result.outcome == RawConnection::Outcome::Answered
                    || result.outcome == RawConnection::Outcome::Refused
                    || result.outcome == RawConnection::Outcome::Closed,
                what.constData());
            if (result.outcome == RawConnection::Outcome::Answered) {
                QVERIFY2(result.status == 200, what.constData());
                acknowledgedKeys.insert(result.key);
            }
            // Closed before an answer: never read, so never stored.
            if (result.outcome == RawConnection::Outcome::Closed) {
                ++closedUnanswered;
                QVERIFY2(result.key.isEmpty() || !stored.contains(result.key), what.constData());
            }
        }
        QCOMPARE(stored, acknowledgedKeys);
        // Every client ended on a refused connection: none was taken once
        // the stop had begun.
        QCOMPARE(refused.load(), kClients);
        qInfo("%d acknowledged, %d closed unanswered on an idle connection", int(acknowledgedKeys.size()),
            closedUnanswered);
    }

    // A second signal ends a stop that is still waiting, at once.
    void secondSignalExitsAtOnce_data() { addKinds(); }
    void secondSignalExitsAtOnce()
    {
        QFETCH(bool, https);
        QString database;
        const auto service = start(https, &database, { QStringLiteral("--shutdown-timeout"), QStringLiteral("600") });
        QVERIFY(service);
        RawConnection held;
        QCOMPARE(held.connect(service->port(), https ? m_tls : nullptr), RawConnection::Outcome::Answered);
        QCOMPARE(held.send(firstHalf(submissionRequest("held", false))), RawConnection::Outcome::Answered);
        ::kill(pid_t(service->processId()), SIGINT);
        QVERIFY(waitForLog(*service, QStringLiteral("received SIGINT, shutting down within 600 s")));
        QCOMPARE(service->stop(SIGINT), 1);
        QVERIFY(service->log().contains(QLatin1String("received SIGINT again, exiting at once")));
    }

    // A client that holds its request past --shutdown-timeout is cut, and
    // the service still exits 0, in time.
    void slowClientCutAtTheTimeout()
    {
        QString database;
        const auto service = start(false, &database,
            { QStringLiteral("--shutdown-timeout"), QStringLiteral("2"), QStringLiteral("--request-timeout"),
                QStringLiteral("600") });
        QVERIFY(service);
        RawConnection held;
        QCOMPARE(held.connect(service->port(), nullptr), RawConnection::Outcome::Answered);
        QCOMPARE(held.send(firstHalf(submissionRequest("held", false))), RawConnection::Outcome::Answered);
        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(service->stop(SIGTERM), 0);
        QVERIFY2(stopping.elapsed() < 2500, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(service->log().contains(QLatin1String("still open 1500 ms into the stop are cut")));
        QVERIFY(!storedKeys(database).contains("held"));
    }
};

QTEST_GUILESS_MAIN(tst_Shutdown)
#include "tst_Shutdown.moc"
