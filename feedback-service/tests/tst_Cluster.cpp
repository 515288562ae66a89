// The deployment that scripts/serve-cluster starts: PostgreSQL, two
// instances and nginx in front, driven through nginx over TLS.

#include "PostgresServer.h"
#include "ServiceInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

QString script()
{
    return QStringLiteral(ZRFEEDBACK_SOURCE_DIR "/scripts/serve-cluster");
}

} // namespace

class tst_Cluster : public QObject {
    Q_OBJECT

private:
    QString value(const QString &key) const
    {
        QFile file(m_dir.filePath(QStringLiteral("cluster/cluster.env")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(key.toUtf8() + '='))
                return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        }
        return {};
    }

    bool runScript(const QString &command, QString *output)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZRFEEDBACK_SERVICE"), ServiceInstance::executable());
        process.setProcessEnvironment(environment);
        QStringList arguments { script(), command, m_dir.filePath(QStringLiteral("cluster")) };
        // Should this suite be killed, the cluster stops all the same.
        if (command == QLatin1String("start"))
            arguments << QStringLiteral("--watch") << QString::number(QCoreApplication::applicationPid());
        process.start(QStringLiteral("bash"), arguments);
        const bool finished = process.waitForFinished(120000);
        *output = QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    std::unique_ptr<httplib::SSLClient> front() const
    {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", value(QStringLiteral("FRONT_PORT")).toInt());
        client->set_ca_cert_path(m_dir.filePath(QStringLiteral("cluster/tls/cert.pem")).toLocal8Bit().constData());
        client->enable_server_certificate_verification(true);
        client->set_connection_timeout(10);
        client->set_read_timeout(30);
        return client;
    }

    // Posts through nginx until a 200, with one key for all attempts, as a
    // client that retries safely does. Returns the statuses it saw.
    QVector<int> submitUntilStored(httplib::SSLClient &client, const QByteArray &body, const std::string &key)
    {
        QVector<int> statuses;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto result = client.Post("/v2/submitFeedbackEva", { { "Idempotency-Key", key } }, body.constData(),
                std::size_t(body.size()), "application/json");
            statuses.append(result ? result->status : 0);
            if (result && result->status == 200)
                return statuses;
            // Gives the database or nginx a moment; a test of outcomes, not timing.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return statuses;
    }

    // The keys stored in the cluster's database.
    QSet<QByteArray> storedKeys(int *rows)
    {
        const QByteArray password = [this] {
            QFile file(m_dir.filePath(QStringLiteral("cluster/db-password")));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        }();
        const char *keywords[] = { "host", "port", "user", "password", "dbname", nullptr };
        const QByteArray port = value(QStringLiteral("PG_PORT")).toUtf8();
        const char *values[]
            = { "127.0.0.1", port.constData(), "zrfeedback", password.constData(), "zrfeedback", nullptr };
        PGconn *conn = PQconnectdbParams(keywords, values, 0);
        QSet<QByteArray> keys;
        PGresult *result = PQexec(conn, "SELECT idempotency_key FROM submissions");
        *rows = PQresultStatus(result) == PGRES_TUPLES_OK ? PQntuples(result) : -1;
        for (int i = 0; *rows > 0 && i < *rows; ++i)
            keys.insert(QByteArray(PQgetvalue(result, i, 0)));
        PQclear(result);
        PQfinish(conn);
        return keys;
    }

    // The cluster's PostgreSQL: its postmaster and every process it
    // started.
    QVector<pid_t> databaseProcesses() const
    {
        QFile pidFile(m_dir.filePath(QStringLiteral("cluster/pg/data/postmaster.pid")));
        QVector<pid_t> processes;
        if (!pidFile.open(QIODevice::ReadOnly))
            return processes;
        for (const qint64 pid : PostgresServer::processTree(pidFile.readLine().trimmed().toLongLong()))
            processes.append(pid_t(pid));
        return processes;
    }

    QTemporaryDir m_dir;
    bool m_started = false;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")) || QDir(QStringLiteral("/usr/lib/postgresql")).isEmpty())
            QSKIP("nginx or PostgreSQL is not installed (scripts/install-deps)");
        QVERIFY(m_dir.isValid());
        // The database server and nginx's workers run as users of their own
        // and must pass through to the cluster's folder.
        QFile::setPermissions(
            m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        QString output;
        if (!runScript(QStringLiteral("start"), &output)) {
            QFile log(m_dir.filePath(QStringLiteral("cluster/pg/server.log")));
            log.open(QIODevice::ReadOnly);
            QFAIL(qPrintable(output + QString::fromLocal8Bit(log.readAll())));
        }
        m_started = true;
        QVERIFY(value(QStringLiteral("FRONT_PORT")).toInt() > 0);
    }

    void cleanupTestCase()
    {
        if (!m_started)
            return;
        QString output;
        QVERIFY2(runScript(QStringLiteral("stop"), &output), qPrintable(output));
    }

    // Submissions through nginx land on both instances, and either one's
    // report counts each of them once.
    void spreadSubmissionsAppearOnce()
    {
        const auto client = front();
        const int count = 40;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = sampleSubmission(i % 6, QStringLiteral("spread %1").arg(i));
            const auto result
                = client->Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
            QVERIFY(result);
            QCOMPARE(result->status, 200);
        }
        QFile token(m_dir.filePath(QStringLiteral("cluster/token")));
        QVERIFY(token.open(QIODevice::ReadOnly));
        const std::string bearer = "Bearer " + token.readAll().trimmed().toStdString();
        for (int n = 1; n <= 2; ++n) {
            httplib::Client instance("127.0.0.1", value(QStringLiteral("INSTANCE_%1_PORT").arg(n)).toInt());
            const auto report = instance.Get("/v2/report", { { "Authorization", bearer } });
            QVERIFY(report);
            QCOMPARE(report->status, 200);
            QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(report->body))
                         .object()
                         .value(QStringLiteral("count"))
                         .toInt(),
                count);
            QFile log(m_dir.filePath(QStringLiteral("cluster/instance-%1.log").arg(n)));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY2(log.readAll().count("/v2/submitFeedbackEva\" 200") > 0,
                qPrintable(QStringLiteral("instance %1 got nothing").arg(n)));
        }
    }

    // 700 clients at once, each from an address of its own: nginx sends
    // every request from its own address, the instances take the client
    // from X-Forwarded-For and cap each client on its own, so none is
    // refused for the others. Every submission is answered 200 or 503 with
    // Retry-After (nothing from a closed connection, no 502), and every 200
    // is stored.
    void manyClientsAtOnce()
    {
        const int clients = 700;
        int rowsBefore = 0;
        storedKeys(&rowsBefore);
        std::mutex mutex;
        QVector<int> statuses;
        QSet<QByteArray> acknowledged;
        int withoutRetryAfter = 0;
        std::atomic<int> ready { 0 };
        std::mutex startMutex;
        std::condition_variable started;
        bool go = false;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                const auto client = front();
                // 127.1.x.y, any of which reaches nginx on 127.0.0.1.
                const std::string source = QStringLiteral("127.1.%1.%2").arg(c / 250).arg(c % 250 + 1).toStdString();
                client->set_socket_options([source](int socket) {
                    sockaddr_in local {};
                    local.sin_family = AF_INET;
                    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
                    ::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local);
                });
                client->set_read_timeout(60);
                const QByteArray key = QStringLiteral("crowd-%1").arg(c).toUtf8();
                const QByteArray body = sampleSubmission(5, QString::fromUtf8(key));
                {
                    std::unique_lock<std::mutex> waiting(startMutex);
                    ++ready;
                    started.wait(waiting, [&go] { return go; });
                }
                const auto result = client->Post("/v2/submitFeedbackEva", { { "Idempotency-Key", key.toStdString() } },
                    body.constData(), std::size_t(body.size()), "application/json");
                std::lock_guard<std::mutex> lock(mutex);
                statuses.append(result ? result->status : 0);
                if (result && result->status == 200)
                    acknowledged.insert(key);
                if (result && result->status == 503 && !result->has_header("Retry-After"))
                    ++withoutRetryAfter;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(ready.load(), clients, 60000);
        {
            std::lock_guard<std::mutex> lock(startMutex);
            go = true;
        }
        started.notify_all();
        for (std::thread &thread : threads)
            thread.join();
        const int ok = int(std::count(statuses.begin(), statuses.end(), 200));
        const int busy = int(std::count(statuses.begin(), statuses.end(), 503));
        qInfo("%d clients: %d answered 200, %d answered 503", clients, ok, busy);
        QCOMPARE(ok + busy, clients);
        QCOMPARE(withoutRetryAfter, 0);
        int rows = 0;
        const QSet<QByteArray> stored = storedKeys(&rows);
        for (const QByteArray &key : acknowledged)
            QVERIFY2(stored.contains(key), key.constData());
    }

    // The library itself, in the demo host's automatic mode, fetches its
    // questionnaire and posts its review through nginx over TLS.
    void demoHostThroughNginx()
    {
        const QString host = QStringLiteral(ZRFEEDBACK_DEMO_HOST);
        if (!QFile::exists(host))
            QSKIP("the demo host is not installed (the demo_host_install test does that)");
        // The installed host keeps its state beside it; an earlier review
        // would keep the dialog away.
        QFile::remove(QFileInfo(host).absolutePath() + QStringLiteral("/ReviewData"));
        int before = 0;
        storedKeys(&before);
        const QString answers = m_dir.filePath(QStringLiteral("answers.json"));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(host,
            { QStringLiteral("--auto"), QStringLiteral("--wait"), QStringLiteral("60"), QStringLiteral("--language"),
                QStringLiteral("German"), QStringLiteral("--stars"), QStringLiteral("5"),
                QStringLiteral("--service-url"),
                QStringLiteral("https://127.0.0.1:%1").arg(value(QStringLiteral("FRONT_PORT"))),
                QStringLiteral("--ca-certificates"), m_dir.filePath(QStringLiteral("cluster/tls/cert.pem")),
                QStringLiteral("--answers"), answers });
        QVERIFY2(process.waitForFinished(180000), "the demo host did not finish");
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
        QFile file(answers);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("posted")).toBool(), true);
        int after = 0;
        storedKeys(&after);
        QCOMPARE(after, before + 1);
    }

    // The results token never reaches a log in clear on its way through
    // the cluster: nginx logs paths without their query, the page moves
    // the token into a cookie, and the instances mask it wherever it is.
    void tokenStaysOutOfTheLogs()
    {
        QFile tokenFile(m_dir.filePath(QStringLiteral("cluster/token")));
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const std::string token = tokenFile.readAll().trimmed().toStdString();
        const auto client = front();
        const auto page = client->Get("/?token=" + token + "&texts=0");
        QVERIFY(page);
        QCOMPARE(page->status, 303);
        QCOMPARE(page->get_header_value("Location"), std::string("/?texts=0"));
        const std::string cookie = page->get_header_value("Set-Cookie");
        QVERIFY2(QByteArray::fromStdString(cookie).contains("; HttpOnly; Secure; SameSite=Strict"), cookie.c_str());
        const auto shown = client->Get("/?texts=0", { { "Cookie", cookie.substr(0, cookie.find(';')) } });
        QVERIFY(shown);
        QCOMPARE(shown->status, 200);
        const auto report = client->Get("/v2/report", { { "Authorization", "Bearer " + token } });
        QVERIFY(report);
        QCOMPARE(report->status, 200);
        const auto misnamed = client->Get("/v2/report?TOKEN=" + token);
        QVERIFY(misnamed);
        QCOMPARE(misnamed->status, 401);

        const auto contents = [this](const QString &name) {
            QFile file(m_dir.filePath(QStringLiteral("cluster/") + name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY(contents(QStringLiteral("nginx/access.log")).contains("\"GET /v2/report HTTP/1.1\" 401 "));
        const QByteArray access = contents(QStringLiteral("nginx/access.log"));
        QVERIFY2(access.contains("\"GET / HTTP/1.1\" 303 "), access.constData());
        QVERIFY2(!access.contains('?'), access.constData());
        for (const QString &name :
            { QStringLiteral("nginx/access.log"), QStringLiteral("instance-1.log"), QStringLiteral("instance-2.log") })
            QVERIFY2(!contents(name).contains(QByteArray::fromStdString(token)), qPrintable(name));
    }

    // Every instance answers its probes and its metrics port, as a load
    // balancer and a monitoring system would ask them, and the status
    // command reports them ready.
    void instancesAnswerProbes()
    {
        const int instances = value(QStringLiteral("INSTANCES")).toInt();
        QVERIFY(instances >= 2);
        for (int n = 1; n <= instances; ++n) {
            httplib::Client instance("127.0.0.1", value(QStringLiteral("INSTANCE_%1_PORT").arg(n)).toInt());
            for (const char *path : { "/healthz", "/readyz" }) {
                const auto probed = instance.Get(path);
                QVERIFY(probed);
                QCOMPARE(probed->status, 200);
            }
            httplib::Client metrics("127.0.0.1", value(QStringLiteral("INSTANCE_%1_METRICS_PORT").arg(n)).toInt());
            const auto scraped = metrics.Get("/metrics");
            QVERIFY(scraped);
            QCOMPARE(scraped->status, 200);
            QVERIFY(QByteArray::fromStdString(scraped->body).contains("\nzrfeedback_ready 1\n"));
        }
        QString output;
        QVERIFY2(runScript(QStringLiteral("status"), &output), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("healthz 200, readyz 200")), instances);
    }

    // nginx names each request with its $request_id: the client gets it
    // back, and the access log and the instance that served it log it.
    void requestIdThroughNginx()
    {
        const auto client = front();
        const auto answer = client->Get("/v2/getFeedbackConfig?pid=1234&lang=English");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const QByteArray id = QByteArray::fromStdString(answer->get_header_value("X-Request-Id"));
        QCOMPARE(id.size(), 32);
        const auto contents = [this](const QString &name) {
            QFile file(m_dir.filePath(QStringLiteral("cluster/") + name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY(contents(QStringLiteral("nginx/access.log")).contains(" " + id + "\n"));
        QTRY_VERIFY(contents(QStringLiteral("instance-1.log")).contains("ms " + id + "\n")
            || contents(QStringLiteral("instance-2.log")).contains("ms " + id + "\n"));
    }

    // nginx in front offers TLS 1.2 only with ECDHE key exchange and AEAD
    // ciphers, as the service does.
    void frontCipherSuites_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("accepted");
        const QString tls12 = QStringLiteral("tls1_2");
        for (const char *cipher : { "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305" })
            QTest::addRow("%s", cipher) << tls12 << QString::fromLatin1(cipher) << true;
        for (const char *cipher :
            { "AES128-GCM-SHA256", "AES256-SHA256", "AES128-SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384" })
            QTest::addRow("%s", cipher) << tls12 << QString::fromLatin1(cipher) << false;
        QTest::addRow("TLS 1.3") << QStringLiteral("tls1_3") << QString() << true;
    }

    void frontCipherSuites()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        QString output;
        const QString agreed = negotiatedCipher(value(QStringLiteral("FRONT_PORT")).toInt(), protocol, cipher, &output);
        QVERIFY2(agreed.isEmpty() != accepted, qPrintable(output));
    }

    // Load through nginx while something breaks: an instance killed with
    // SIGKILL, or PostgreSQL restarted. Every submission that was answered
    // 200 is in the database, each key exactly once.
    // Texts no query can read back as written (the escape \u0000, lone
    // surrogates) in every field, sent through nginx: erasure, the report and
    // the export still work on the cluster's database.
    void unusualTextsThroughTheCluster()
    {
        QByteArray body = R"({"pid": 1234, "sys_type": 1, "account": "odd@ESC.example", "device": "dESC",)"
                          R"( "version": "2.ESC", "other": "oESC", "stars": 3, "lang": "EnglishESC", "vip_type": 0,)"
                          R"( "data": [{"type": 1, "question": "qESC",)"
                          R"( "answer": {"options": ["ESC", "pESC"], "box_content": "bESC"}}]})";
        const auto client = front();
        QFile token(m_dir.filePath(QStringLiteral("cluster/token")));
        QVERIFY(token.open(QIODevice::ReadOnly));
        const httplib::Headers auth { { "Authorization", "Bearer " + token.readAll().trimmed().toStdString() } };
        for (const char *escape : { "\\u0000", "\\ud800", "\\udc00" }) {
            QByteArray sent = body;
            sent.replace("ESC", escape);
            for (int i = 0; i < 2; ++i) {
                const auto posted = client->Post(
                    "/v2/submitFeedbackEva", sent.constData(), std::size_t(sent.size()), "application/json");
                QVERIFY(posted);
                QCOMPARE(posted->status, 200);
            }
            const auto report = client->Get("/v2/report", auth);
            QVERIFY(report);
            QCOMPARE(report->status, 200);
            const auto page = client->Get("/", auth);
            QVERIFY(page);
            QCOMPARE(page->status, 200);
            const auto exported = client->Get("/v2/export.csv?pid=1234", auth);
            QVERIFY(exported);
            QCOMPARE(exported->status, 200);
            QVERIFY(exported->body.find("\\u0000") == std::string::npos);
            const QByteArray request = "{\"account\": \"odd@" + QByteArray(escape) + ".example\"}";
            const auto erased = client->Post(
                "/v2/erasure", auth, request.constData(), std::size_t(request.size()), "application/json");
            QVERIFY(erased);
            QCOMPARE(QString::fromStdString(std::to_string(erased->status) + ' ' + erased->body),
                QStringLiteral("200 {\"code\":1,\"deleted\":2}"));
        }
    }

    // The cluster's database hung (every process stopped): through nginx,
    // what needs no database is answered at once, a submission is told to
    // come back within seconds, and all works again once it runs.
    void hungDatabaseThroughTheCluster()
    {
        const QVector<pid_t> database = databaseProcesses();
        QVERIFY(database.size() > 1);
        struct Resume {
            QVector<pid_t> processes;
            ~Resume()
            {
                for (const pid_t pid : processes)
                    ::kill(pid, SIGCONT);
            }
        } resume { database };
        for (const pid_t pid : database)
            ::kill(pid, SIGSTOP);

        const auto client = front();
        for (int i = 0; i < 4; ++i) {
            const auto health = client->Get("/healthz");
            QVERIFY(health);
            QCOMPARE(health->status, 200);
            const auto config = client->Get("/v2/getFeedbackConfig?pid=1234&lang=English");
            QVERIFY(config);
            QCOMPARE(config->status, 200);
        }
        QElapsedTimer waited;
        waited.start();
        const QByteArray body = sampleSubmission(2, QStringLiteral("during the hang"));
        const auto refused
            = client->Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        QVERIFY(refused->has_header("Retry-After"));
        // The database deadlines, not the client's 30 s, ended the wait.
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));

        for (const pid_t pid : database)
            ::kill(pid, SIGCONT);
        resume.processes.clear();
        const QVector<int> statuses = submitUntilStored(*client, body, "after-the-hang");
        QCOMPARE(statuses.last(), 200);
    }

    void nothingAcknowledgedIsLost_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addRow("database restart") << QStringLiteral("restart-db");
        QTest::addRow("instance killed") << QStringLiteral("kill");
    }
    void nothingAcknowledgedIsLost()
    {
        QFETCH(QString, failure);
        int rowsBefore = 0;
        storedKeys(&rowsBefore);
        const int clients = 8;
        const int each = 30;
        std::atomic<int> acknowledged { 0 };
        std::mutex mutex;
        QSet<QByteArray> acknowledgedKeys;
        QVector<int> failures;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                const auto client = front();
                for (int i = 0; i < each; ++i) {
                    const QByteArray key = QStringLiteral("%1-%2-%3").arg(failure).arg(c).arg(i).toUtf8();
                    const QByteArray body = sampleSubmission(4, QString::fromUtf8(key));
                    const QVector<int> statuses = submitUntilStored(*client, body, key.toStdString());
                    std::lock_guard<std::mutex> lock(mutex);
                    for (int status : statuses) {
                        if (status != 200)
                            failures.append(status);
                    }
                    if (statuses.last() == 200) {
                        acknowledgedKeys.insert(key);
                        ++acknowledged;
                    }
                }
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(acknowledged >= clients * each / 4, 60000);
        if (failure == QLatin1String("kill")) {
            ::kill(pid_t(value(QStringLiteral("INSTANCE_1_PID")).toLongLong()), SIGKILL);
        } else {
            QString output;
            QVERIFY2(runScript(failure, &output), qPrintable(output));
        }
        for (std::thread &thread : threads)
            thread.join();

        qInfo("%s: %d answers other than 200 on the way (%s)", qPrintable(failure), failures.size(),
            qPrintable(QStringList([&] {
                QStringList seen;
                for (int status : failures)
                    seen.append(QString::number(status));
                seen.removeDuplicates();
                return seen;
            }())
                           .join(QLatin1Char(' '))));
        QCOMPARE(acknowledgedKeys.size(), clients * each);
        int rows = 0;
        const QSet<QByteArray> stored = storedKeys(&rows);
        for (const QByteArray &key : acknowledgedKeys)
            QVERIFY2(stored.contains(key), key.constData());
        // Repeats of a key stored nothing twice.
        QCOMPARE(rows - rowsBefore, clients * each);
    }
};

QTEST_GUILESS_MAIN(tst_Cluster)
#include "tst_Cluster.moc"
