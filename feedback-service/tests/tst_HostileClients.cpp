// The feedback service against clients that attack its HTTP front: slow and
// idle connections, floods of header lines, requests framed so that two
// readers could disagree. Each attack runs as its own process (the program
// that anyone can rerun by hand) against a real service on loopback, and a
// normal client checks that the service still answers.

#include "ServiceInstance.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/resource.h>

namespace {

const QByteArray kConfigRequest = "GET /v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English HTTP/1.1\r\n"
                                  "Host: 127.0.0.1\r\n";

// Far beyond what the service needs, far below what a blocked service
// takes (a minute and more): only liveness is checked, never speed.
constexpr int kAnswerBoundMs = 10000;

// A hostile client run as its own process; its figures come as lines.
class Attack {
public:
    Attack(int port, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZRFEEDBACK_HOSTILE_CLIENT),
            arguments + QStringList { QStringLiteral("--port"), QString::number(port) });
    }
    ~Attack()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    Attack(const Attack &) = delete;
    Attack &operator=(const Attack &) = delete;

    // Waits for a line that matches, returning it (empty when none came).
    QByteArray waitForLine(const QRegularExpression &pattern, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                m_lines.append(line);
                if (pattern.match(QString::fromUtf8(line)).hasMatch())
                    return line;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

    bool finish(int timeoutMs = 120000) { return m_process.waitForFinished(timeoutMs); }
    QList<QByteArray> lines()
    {
        waitForLine(QRegularExpression(QStringLiteral("^$")), 0);
        return m_lines;
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

// What came back on a raw connection after sending `bytes`, up to the
// server's close.
QByteArray exchange(int port, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(kAnswerBoundMs))
        return {};
    socket.write(bytes);
    QByteArray received;
    QDeadlineTimer deadline(kAnswerBoundMs * 3);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        received += socket.readAll();
    }
    return received + socket.readAll();
}

QList<int> statuses(const QByteArray &answers)
{
    QList<int> result;
    static const QRegularExpression statusLine(QStringLiteral("HTTP/1\\.1 (\\d{3}) "));
    auto matches = statusLine.globalMatch(QString::fromLatin1(answers));
    while (matches.hasNext())
        result.append(matches.next().captured(1).toInt());
    return result;
}

// How long a normal configuration request takes to be answered on a new
// connection, or -1 when it gets no answer within the bound.
qint64 normalRequestMs(int port)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = exchange(port, kConfigRequest + "Connection: close\r\n\r\n");
    if (statuses(answer) != QList<int> { 200 })
        return -1;
    return clock.elapsed();
}

// From /proc, in kB; 0 where there is none.
qint64 memoryKb(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QByteArray submissionRequest(const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

namespace {
const QByteArray kLoggedToken = "t0ken-that-must-stay-out-of-the-log";
} // namespace

class tst_HostileClients : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceInstance> startService(
        const QString &name, const QStringList &arguments = {}, const QByteArray &token = {})
    {
        auto service = std::make_unique<ServiceInstance>(m_dir.filePath(name + QStringLiteral(".db")),
            m_dir.filePath(name + QStringLiteral(".log")), token, arguments);
        QString error;
        if (!service->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return service;
    }

    QTemporaryDir m_dir;
    QStringList m_tlsArguments;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A certificate for the HTTPS rows; they skip without openssl.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            return;
        const QString certificate = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess make;
        make.start(openssl,
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate });
        QVERIFY(make.waitForFinished(60000));
        if (make.exitCode() == 0)
            m_tlsArguments = QStringList { QStringLiteral("--cert"), certificate, QStringLiteral("--key"), key };
    }

    // Connections that hold on, from many addresses, without ever finishing
    // a request: they cost the service a socket each, not a worker.
    void othersStillAnswered_data()
    {
        QTest::addColumn<QStringList>("attack");
        QTest::addColumn<int>("connections");
        QTest::addRow("300 slowloris") << QStringList { QStringLiteral("slowloris"), QStringLiteral("--interval-ms"),
            QStringLiteral("1000") } << 300;
        QTest::addRow("10000 idle") << QStringList { QStringLiteral("idle") } << 10000;
    }

    void othersStillAnswered()
    {
        QFETCH(QStringList, attack);
        QFETCH(int, connections);
        // The attacker and the service each hold a descriptor a connection.
        rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
            && limit.rlim_max < rlim_t(connections) + 200)
            QSKIP(
                qPrintable(QStringLiteral("the descriptor limit (%1) is too low for the attack").arg(limit.rlim_max)));
        // Deadlines far out, so that the attack is still in place when the
        // normal request comes.
        const auto service = startService(QStringLiteral("hold"),
            { QStringLiteral("--idle-timeout"), QStringLiteral("600"), QStringLiteral("--request-timeout"),
                QStringLiteral("600") });
        QVERIFY(service);
        Attack attacker(service->port(),
            attack
                + QStringList { QStringLiteral("--connections"), QString::number(connections),
                    QStringLiteral("--sources"), QStringLiteral("50") });
        const QByteArray ready = attacker.waitForLine(QRegularExpression(QStringLiteral("^ready ")));
        QVERIFY2(ready.endsWith(" failed 0"), ready.constData());

        const qint64 elapsed = normalRequestMs(service->port());
        QVERIFY2(elapsed >= 0 && elapsed < kAnswerBoundMs, qPrintable(service->log().right(2000)));
        qInfo("normal request answered in %lld ms beside %s", elapsed, ready.constData());
        // The attack is still held, not shed to make room.
        QVERIFY(!attacker.waitForLine(QRegularExpression(QStringLiteral(" closed-by-server 0$"))).isEmpty());
    }

    // The deadlines end what the attacks hold: a slow request when its time
    // is up, however steadily it trickles, and an idle connection.
    void deadlinesEndHeldConnections_data()
    {
        QTest::addColumn<QStringList>("attack");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("logged");
        QTest::addRow("slowloris") << QStringList { QStringLiteral("slowloris"), QStringLiteral("--interval-ms"),
            QStringLiteral("200") } << false
                                   << QStringLiteral("request not complete within 1000 ms");
        QTest::addRow("idle") << QStringList { QStringLiteral("idle") } << false << QString();
        // Over HTTPS a connection that never finishes its handshake is
        // held to the request deadline as well.
        QTest::addRow("idle, HTTPS") << QStringList { QStringLiteral("idle") } << true << QString();
    }

    void deadlinesEndHeldConnections()
    {
        QFETCH(QStringList, attack);
        QFETCH(bool, https);
        QFETCH(QString, logged);
        if (https && m_tlsArguments.isEmpty())
            QSKIP("openssl could not make a certificate");
        const auto service = startService(QStringLiteral("deadlines"),
            QStringList { QStringLiteral("--idle-timeout"), QStringLiteral("1"), QStringLiteral("--request-timeout"),
                QStringLiteral("1") }
                + (https ? m_tlsArguments : QStringList()));
        QVERIFY(service);
        Attack attacker(
            service->port(), attack + QStringList { QStringLiteral("--connections"), QStringLiteral("20") });
        QVERIFY(!attacker.waitForLine(QRegularExpression(QStringLiteral("^ready 20 failed 0$"))).isEmpty());
        QVERIFY(!attacker.waitForLine(QRegularExpression(QStringLiteral("^open 0 closed-by-server 20$"))).isEmpty());
        if (!logged.isEmpty())
            QTRY_VERIFY(service->log().contains(logged));
    }

    // What is beyond a cap is closed at once, not queued. One address may
    // not take every connection, and the others are still served; beyond
    // the total cap nobody is, until connections end.
    void connectionsCapped_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("sources");
        QTest::addColumn<bool>("othersServed");
        QTest::addColumn<QString>("logged");
        QTest::addRow("per client") << QStringList {
            QStringLiteral("--max-connections-per-client"), QStringLiteral("5")
        } << 1 << true << QStringLiteral("connection refused: 5 connections open from this address");
        QTest::addRow("in total") << QStringList { QStringLiteral("--max-connections"), QStringLiteral("5") } << 4
                                  << false << QStringLiteral("connection refused: 5 connections open, the limit");
    }

    void connectionsCapped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, sources);
        QFETCH(bool, othersServed);
        QFETCH(QString, logged);
        const auto service = startService(QStringLiteral("cap"), arguments);
        QVERIFY(service);
        auto attacker = std::make_unique<Attack>(service->port(),
            QStringList { QStringLiteral("idle"), QStringLiteral("--connections"), QStringLiteral("12"),
                QStringLiteral("--sources"), QString::number(sources) });
        QVERIFY(!attacker->waitForLine(QRegularExpression(QStringLiteral("^ready 12 failed 0$"))).isEmpty());
        QVERIFY(!attacker->waitForLine(QRegularExpression(QStringLiteral("^open 5 closed-by-server 7$"))).isEmpty());
        const qint64 elapsed = normalRequestMs(service->port());
        if (othersServed) {
            QVERIFY(elapsed >= 0 && elapsed < kAnswerBoundMs);
        } else {
            QCOMPARE(elapsed, qint64(-1));
            attacker.reset();
            QTRY_VERIFY(normalRequestMs(service->port()) >= 0);
        }
        QTRY_VERIFY(service->log().contains(logged));
    }

    // A million header lines (6 MB) in each of eight requests at once: each is
    // refused once the header is over its limit, and the service's memory
    // does not grow with what was sent.
    void headerFloodRefused()
    {
        const auto service = startService(QStringLiteral("flood"));
        QVERIFY(service);
        QVERIFY(normalRequestMs(service->port()) >= 0);
        const qint64 idleKb = memoryKb(service->processId(), "VmRSS:");
        Attack attacker(service->port(),
            { QStringLiteral("headers"), QStringLiteral("--headers"), QStringLiteral("1000000"),
                QStringLiteral("--parallel"), QStringLiteral("8") });
        QVERIFY(attacker.finish());
        const QList<QByteArray> lines = attacker.lines();
        QCOMPARE(lines, QVector<QByteArray>(8, "status 431").toList());
        QVERIFY(normalRequestMs(service->port()) >= 0);
        const qint64 peakKb = memoryKb(service->processId(), "VmHWM:");
        if (idleKb == 0 || peakKb == 0)
            QSKIP("no /proc to read the memory of the service from");
        qInfo("memory: %lld kB idle, %lld kB at the peak", idleKb, peakKb);
        QVERIFY2(peakKb - idleKb < 50 * 1024, qPrintable(QString::number(peakKb - idleKb)));
    }

    // Requests that two readers of the same bytes could take differently
    // (a proxy in front and this service) are refused; in none of them is a
    // submission stored, let alone twice.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("expected");
        const QByteArray body = sampleSubmission(5, QStringLiteral("smuggled"));
        const QByteArray hidden = submissionRequest(body);
        const QByteArray length = QByteArray::number(body.size());

        QTest::addRow("two different Content-Length")
            << QByteArray("POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 0\r\nContent-Length: "
                   + QByteArray::number(hidden.size()) + "\r\n\r\n" + hidden)
            << QList<int> { 400 };
        QTest::addRow("Content-Length repeated")
            << submissionRequest(body, "Content-Length: " + length + "\r\n") << QList<int> { 400 };
        QTest::addRow("Content-Length as a list")
            << QByteArray("POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: "
                   + length + ", " + length + "\r\n\r\n" + body)
            << QList<int> { 400 };
        QTest::addRow("Content-Length with Transfer-Encoding")
            << submissionRequest(body, "Transfer-Encoding: chunked\r\n") << QList<int> { 400 };
        for (const char *coding : { "gzip", "gzip, chunked", "chunked, chunked", "identity", "xchunked" }) {
            QTest::addRow("Transfer-Encoding: %s", coding)
                << QByteArray("POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/json\r\nTransfer-Encoding: ")
                    + coding + "\r\n\r\n0\r\n\r\n"
                << QList<int> { 400 };
        }
        QTest::addRow("bare LF in the header")
            << QByteArray("GET /v2/getFeedbackConfig?pid=1234 HTTP/1.1\nHost: 127.0.0.1\n\n") << QList<int> { 400 };
        QTest::addRow("bare LF after a header line")
            << QByteArray(kConfigRequest + "X-A: b\n\r\n") << QList<int> { 400 };
        QTest::addRow("bare LF in a chunk line")
            << QByteArray("POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + QByteArray::number(body.size(), 16) + "\n" + body + "\r\n0\r\n\r\n")
            << QList<int> { 400 };
        QTest::addRow("obsolete line folding")
            << QByteArray(kConfigRequest + "X-A: b\r\n c\r\n\r\n") << QList<int> { 400 };
        QTest::addRow("HTTP/1.1 without Host")
            << QByteArray("GET /v2/getFeedbackConfig?pid=1234 HTTP/1.1\r\n\r\n") << QList<int> { 400 };
        QTest::addRow("Host repeated") << QByteArray(kConfigRequest + "Host: 127.0.0.1\r\n\r\n") << QList<int> { 400 };
        QTest::addRow("HTTP/1.0 without Host")
            << QByteArray("GET /v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English HTTP/1.0\r\n\r\n")
            << QList<int> { 200 };
        QByteArray many = kConfigRequest;
        for (int i = 0; i < 101; ++i)
            many += "X-" + QByteArray::number(i) + ": v\r\n";
        QTest::addRow("101 header fields") << QByteArray(many + "\r\n") << QList<int> { 431 };
        QTest::addRow("40 kB header field")
            << QByteArray(kConfigRequest + "X-A: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n") << QList<int> { 431 };
        QTest::addRow("9 kB target") << QByteArray("GET /v2/getFeedbackConfig?pid=1234&x=" + QByteArray(9 * 1024, 'a')
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                     << QList<int> { 414 };
        QTest::addRow("body over the limit, chunked")
            << QByteArray("POST /v2/submitFeedbackEva HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/json\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n"
                   + QByteArray(0x10000, ' ') + "\r\n10\r\n" + QByteArray(0x10, ' ') + "\r\n0\r\n\r\n")
            << QList<int> { 400 };
    }

    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, expected);
        if (!m_framing) {
            m_framing = startService(QStringLiteral("framing"));
            QVERIFY(m_framing);
        }
        const QString database = m_dir.filePath(QStringLiteral("framing.db"));
        const int before = StoredData::submissionCount(database);
        const QByteArray answer = exchange(m_framing->port(), bytes);
        QCOMPARE(statuses(answer), expected);
        QCOMPARE(StoredData::submissionCount(database), before);
        QVERIFY(normalRequestMs(m_framing->port()) >= 0);
    }

    // Requests sent back to back in one write are answered in order, each
    // once.
    void pipelinedAnsweredInOrder()
    {
        const auto service = startService(QStringLiteral("pipelined"));
        QVERIFY(service);
        const QByteArray bytes = kConfigRequest + "\r\n" + submissionRequest(sampleSubmission(2))
            + "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + kConfigRequest + "Connection: close\r\n\r\n";
        QCOMPARE(statuses(exchange(service->port(), bytes)), (QList<int> { 200, 200, 404, 200 }));
        QCOMPARE(StoredData::submissionCount(m_dir.filePath(QStringLiteral("pipelined.db"))), 1);
    }

    // A kept-alive connection's later answers come as quickly as its first:
    // each leaves in one write, with no delayed acknowledgement to wait for.
    void keptAliveAnswersNotDelayed()
    {
        const auto service = startService(QStringLiteral("keepalive"));
        QVERIFY(service);
        Attack load(service->port(),
            { QStringLiteral("keepalive"), QStringLiteral("--connections"), QStringLiteral("4"),
                QStringLiteral("--seconds"), QStringLiteral("1") });
        const QByteArray firstTwo = load.waitForLine(QRegularExpression(QStringLiteral("^first-ms ")));
        const QByteArray rate = load.waitForLine(QRegularExpression(QStringLiteral("^rate \\d+ reconnects 0$")));
        QVERIFY2(!rate.isEmpty(), firstTwo.constData());
        qInfo("%s; %s requests per second", firstTwo.constData(), rate.constData());
    }

    // Whatever spelling of the parameter's name a client tries, and however
    // it encodes the value, the token never reaches the log in clear: a
    // name the service accepts is masked by the parse the results view
    // reads it from, and the configured token's value is masked wherever
    // else it appears in a logged line (a name the service does not read,
    // the path); also when the front refuses the request before any route
    // sees it.
    void tokenNeverLoggedInClear_data()
    {
        const QByteArray token = kLoggedToken;
        QByteArray encoded;
        for (const char c : token)
            encoded += '%' + QByteArray(1, c).toHex().toUpper();
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("logged");
        const auto query = [&token](const QByteArray &name) { return "/v2/report?lang=x&" + name + "=" + token; };
        const auto shown = [](const QByteArray &name) { return "/v2/report?lang=x&" + name + "=***"; };
        for (const char *name :
            { "token", "%74ok%65n", "%u0074oken", "TOKEN", "token%00", "+token", "%c1%b4oken", "%7oken" }) {
            const bool accepted = qstrcmp(name, "token") == 0 || qstrcmp(name, "%74ok%65n") == 0;
            QTest::addRow("%s", name) << query(name) << QByteArray() << (accepted ? 200 : 401) << shown(name);
        }
        QTest::addRow("refused for its framing")
            << query("token") << QByteArray("X-A: b\r\n c\r\n") << 400 << shown("token");
        QTest::addRow("refused for its header size")
            << query("%74oken") << QByteArray("X-A: " + QByteArray(40 * 1024, 'a') + "\r\n") << 431 << shown("%74oken");
        QTest::addRow("value percent-encoded under another name")
            << QByteArray("/v2/report?lang=x&TOKEN=" + encoded) << QByteArray() << 401 << shown("TOKEN");
        QTest::addRow("value with a prefix under another name")
            << QByteArray("/v2/report?lang=x&t=ab" + token) << QByteArray() << 401
            << QByteArray("/v2/report?lang=x&t=ab***");
        QTest::addRow("in the path") << QByteArray("/v2/" + token) << QByteArray() << 404 << QByteArray("/v2/***");
        QTest::addRow("in the path, percent-encoded")
            << QByteArray("/v2/x" + encoded) << QByteArray() << 404 << QByteArray("/v2/***");
    }

    void tokenNeverLoggedInClear()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, logged);
        if (!m_tokenService) {
            m_tokenService = startService(QStringLiteral("token"), {}, kLoggedToken);
            QVERIFY(m_tokenService);
        }
        const QByteArray answer = exchange(m_tokenService->port(),
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
        QCOMPARE(statuses(answer), QList<int> { status });
        const QString line
            = QLatin1String("\"GET ") + QString::fromLatin1(logged) + QStringLiteral("\" %1 ").arg(status);
        QTRY_VERIFY2(
            m_tokenService->log().contains(line), qPrintable(line + QLatin1Char('\n') + m_tokenService->log()));
        QByteArray lowerToken;
        for (const char c : kLoggedToken)
            lowerToken += '%' + QByteArray(1, c).toHex();
        for (const QString &entry : m_tokenService->log().split(QLatin1Char('\n'))) {
            QVERIFY2(!entry.contains(QString::fromLatin1(kLoggedToken)), qPrintable(entry));
            QVERIFY2(!entry.contains(QString::fromLatin1(lowerToken), Qt::CaseInsensitive), qPrintable(entry));
        }
    }

private:
    std::unique_ptr<ServiceInstance> m_framing;
    std::unique_ptr<ServiceInstance> m_tokenService;
};

QTEST_GUILESS_MAIN(tst_HostileClients)
#include "tst_HostileClients.moc"
