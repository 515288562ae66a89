// The feedback service over HTTP: a real instance of the built executable on
// a free loopback port, its database read back from the file.

#include "ServiceInstance.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and hyphens need no escaping in a query string or a cookie, so the tests can
// splice this value into addresses and headers as it stands. Tokens that do need escaping have a
// case of their own in resultsPageMovesTheTokenIntoACookie.
const QByteArray kToken = "s3cr3t-token-for-tests";

// Parses the written sample so that tests can change single members. The way back through toJson
// gives Qt's own layout and member order, so cases that depend on exact text start from
// sampleSubmission or patched instead.
QJsonObject sampleObject(int stars = 4, const QString &marker = QStringLiteral("sample"))
{
    return QJsonDocument::fromJson(sampleSubmission(stars, marker)).object();
}

// Writes the indented form. Callers that later compare the stored raw text must keep the returned
// bytes, because the comparison is byte for byte, white space included.
QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// The object comes in by value, so one sample can serve many rows without a change in one row
// reaching the next. Inserting under a key that exists replaces its value, which is how a valid
// member is turned into a wrong one.
QJsonObject withMember(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Works on a copy like withMember. The member is gone altogether, which the service reports
// differently from a member holding null: "is missing" against "must be a string".
QJsonObject withoutMember(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

// Swaps the first entry of "data" and leaves the others as they are, so a refusal caused by the
// answer passed in is reported under data[0].
QJsonObject withFirstAnswer(const QJsonObject &answer)
{
    QJsonObject object = sampleObject();
    // toArray returns a copy, so the changed array has to be inserted into the object again below.
    // Replacing index 0 needs a sample with at least one answer.
    QJsonArray data = object.value(QStringLiteral("data")).toArray();
    data.replace(0, answer);
    object.insert(QStringLiteral("data"), data);
    return object;
}

// Replaces the first occurrence of a member's value in the written text, for
// documents that a JSON writer could not produce.
QByteArray patched(const QByteArray &from, const QByteArray &to)
{
    // The text sought has to stand in the sample exactly, blanks included: "pid": 1234 is found
    // with its one blank after the colon. The result need not be JSON any more, which is the point
    // of working on bytes rather than on an object.
    QByteArray text = sampleSubmission();
    const int at = text.indexOf(from);
    Q_ASSERT(at >= 0);
    return text.replace(at, from.size(), to);
}

// Reads the expected answer from the same folder of questionnaires that the service is given, for
// product 1234. A file that cannot be opened yields an empty array, so a caller comparing with the
// result should first make sure that it is not empty.
QJsonArray questionnaireData(const QString &language)
{
    QFile file(QDir(ServiceInstance::questionnaireFolder()).filePath(QStringLiteral("1234/%1.json").arg(language)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("data")).toArray();
}

// Many plain rows straight into the file, for an export that runs a while.
bool seedSubmissions(const QString &databasePath, int count)
{
    // The tables must exist already, so callers start the service once on the file and stop it
    // before seeding. The rows go into submissions alone; their answers are found in the raw text
    // and not in the answers table.
    sqlite3 *db = nullptr;
    // SQLite usually hands back a handle even when opening fails, and that handle has to be closed
    // too. Closing a null one does nothing.
    if (sqlite3_open(databasePath.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *insert = nullptr;
    // One transaction around all rows spares a commit, and with it a disk sync, per row; with
    // 50000 rows that decides whether seeding takes a moment or minutes. The statement is prepared
    // only once BEGIN has succeeded and stays null otherwise.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db,
               "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other, stars, lang,"
               " vip_type, raw) VALUES ('2024-05-01T12:00:00.000Z', 1234, 1, 'user@example.com', 'Test machine',"
               " '2.1.0.7', '', 4, 'English', 0, ?)",
               -1, &insert, nullptr)
            == SQLITE_OK;
    // Has to outlive the loop: SQLITE_STATIC tells SQLite to keep the pointer instead of copying
    // the text, so the bytes must stay in place and unchanged while the statement runs.
    const QByteArray raw = sampleSubmission();
    for (int i = 0; ok && i < count; ++i) {
        sqlite3_bind_text(insert, 1, raw.constData(), raw.size(), SQLITE_STATIC);
        // A statement that has run must be reset before it can be bound and run again. The first
        // failure clears ok, which ends the loop and also keeps the COMMIT below from running.
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    // Comes before the close, because sqlite3_close refuses a connection that still has
    // statements. Finalizing null is harmless, which covers the case where preparing failed.
    sqlite3_finalize(insert);
    // Commits all rows or none: after a failure the transaction is still open, and closing the
    // connection rolls it back, so no half-filled database is left for a test to measure.
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// An export of this many seeded rows is about 18 MB, several times what the
// sockets between a client that reads nothing and the service hold, and
// short enough for a sanitizer build.
constexpr int kLongExportRows = 50000;

// ZRFEEDBACK_TEST_DATA has to be defined by the build as a quoted string, because the folder is
// formed by joining adjacent literals at compile time.
QString jsonSuiteFolder()
{
    return QStringLiteral(ZRFEEDBACK_TEST_DATA "/JSONTestSuite/test_parsing");
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. Most checks go to one shared service whose database keeps growing, so
// tests on it compare counts before and after a request and look rows up by the id in the reply.
// Tests that need exact totals, first ids, other options or a restart run an instance from
// startOwn. A function named with _data supplies the rows for the test of the same name.
class tst_FeedbackService : public QObject {
    Q_OBJECT

private:
    // Everything a test writes goes under the temporary directory through this, so names must
    // differ between tests unless they mean to share a file.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A service of its own for tests that restart, stop or count from zero.
    std::unique_ptr<ServiceInstance> startOwn(
        const QString &name, const QByteArray &token = kToken, const QStringList &arguments = {})
    {
        // The name decides the database and the log, so a second call with the same name reopens
        // the same data. The tests that seed, restart or kill a service rely on that.
        auto service = std::make_unique<ServiceInstance>(
            path(name + QStringLiteral(".db")), path(name + QStringLiteral(".log")), token, arguments);
        QString error;
        // A failure is returned as null after a warning, since QVERIFY leaves only the function it
        // stands in and cannot be used in one that returns a value. Each caller therefore has to
        // check the pointer before using it.
        if (!service->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return service;
    }

    // Counts in the database file and not through the service, so it shows what was really stored.
    // The number includes the rows of earlier tests, hence the pattern of taking it before and
    // after.
    int storedCount() const { return StoredData::submissionCount(m_database); }

    // Declared ahead of the services because members are destroyed in reverse order: the instances
    // go first, and the directory with their databases and logs is removed after them.
    QTemporaryDir m_dir;
    // The shared service's database. It is set in initTestCase, after the directory has been found
    // valid, because the path depends on it.
    QString m_database;
    std::unique_ptr<ServiceInstance> m_service;
    std::unique_ptr<ServiceInstance> m_tlsService; // started by the first test that needs it
    std::unique_ptr<ServiceInstance> m_filtered; // the filters' submissions, started by their first row
    // A text distinct enough to be searched for in whole answers. It is plain ASCII, so the
    // conversions between bytes and QString lose nothing.
    QByteArray m_marker = "marker-7f3a9c";

private Q_SLOTS:
    // A failed check here makes Qt Test skip all the tests. That matters for the submission at the
    // end: tests that look for the marker's absence would pass for no reason if it had never been
    // stored.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_database = path(QStringLiteral("shared.db"));
        m_service = std::make_unique<ServiceInstance>(m_database, path(QStringLiteral("shared.log")), kToken);
        QString error;
        QVERIFY2(m_service->start(&error), qPrintable(error));
        // One submission whose text must never reach an unauthorised reader.
        QCOMPARE(m_service->post(sampleSubmission(3, QString::fromLatin1(m_marker))).status, 200);
    }

    // The pointers are tested because a service may not exist: two of them are started by the
    // first test that needs them, and a run of selected tests may never get there. Stopping here
    // also checks that a service with a long run behind it still exits with 0.
    void cleanupTestCase()
    {
        if (m_service)
            QCOMPARE(m_service->stop(), 0);
        if (m_tlsService)
            QCOMPARE(m_tlsService->stop(), 0);
        if (m_filtered)
            QCOMPARE(m_filtered->stop(), 0);
    }

    // An export of many rows streams while others are served: with a single
    // serving thread, new connections are accepted and answered while the
    // export is under way, its pages read on workers. The export's client
    // reads nothing meanwhile, and its answer is far larger than what the
    // sockets hold, so it cannot have ended when the probes are answered.
    void longExportHoldsUpNobody()
    {
        // One serving thread makes the test strict: if the export held on to that thread, no probe
        // could be answered before the export ended.
        const QStringList oneThread { QStringLiteral("--threads"), QStringLiteral("1") };
        {
            // This first run creates the database with its tables and nothing else. It has ended
            // before the rows are seeded, so the seeding does not compete with a running service
            // for the file.
            const auto created = startOwn(QStringLiteral("export-long"), kToken, oneThread);
            QVERIFY(created);
            QCOMPARE(created->stop(), 0);
        }
        QVERIFY(seedSubmissions(path(QStringLiteral("export-long.db")), kLongExportRows));
        const auto service = startOwn(QStringLiteral("export-long"), kToken, oneThread);
        QVERIFY(service);

        // A bare socket rather than an HTTP client, since the test must decide when bytes are
        // read. While nobody reads, the buffers fill up and the service cannot push the rest of
        // the export out.
        QTcpSocket exporter;
        exporter.connectToHost(QHostAddress::LocalHost, quint16(service->port()));
        QVERIFY(exporter.waitForConnected(10000));
        // Connection: close makes the service end the connection after the answer, and the loop
        // further down takes that as the end of the export.
        exporter.write("GET /v2/export.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken
            + "\r\nConnection: close\r\n\r\n");
        QVERIFY(exporter.waitForBytesWritten(10000));
        // The answer has begun: from here on the export streams.
        QByteArray answer;
        // Reads up to the blank line that closes the headers; some of the body may come along with
        // it. If nothing arrives for 30 seconds the loop ends, and the checks below fail with what
        // was received.
        while (!answer.contains("\r\n\r\n") && exporter.waitForReadyRead(30000))
            answer += exporter.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200).constData());
        QVERIFY(answer.contains("Transfer-Encoding: chunked"));

        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            // An unknown path is enough for a probe: its 404 shows that the request was read and
            // answered, and needs no stored data.
            if (service->get("/nothing").status == 404)
                ++answered;
        }
        QCOMPARE(answered, 20);
        // Not finished: no last chunk, the connection still open.
        answer += exporter.readAll();
        QCOMPARE(exporter.state(), QAbstractSocket::ConnectedState);
        // A chunked answer ends with a chunk of length 0, written as 0 and two line ends. Without
        // it the export is certainly unfinished, so the twenty probes were answered while it ran.
        QVERIFY(!answer.endsWith("\r\n0\r\n\r\n"));

        // Now the client reads, which lets the service go on writing. The wait returns when data
        // arrives or the connection closes, and the change of state ends the loop.
        while (exporter.state() == QAbstractSocket::ConnectedState) {
            exporter.waitForReadyRead(30000);
            answer += exporter.readAll();
        }
        // Bytes that arrived together with the close are still in the socket's buffer, and the
        // last chunk can be among them.
        answer += exporter.readAll();
        QVERIFY2(answer.endsWith("\r\n0\r\n\r\n"), answer.right(200).constData());
        QCOMPARE(service->stop(), 0);
        // Looked up after the stop, because a request's log line is written only once its answer
        // has gone out. The pattern wants status, size, duration and a 32-digit hexadecimal value.
        QVERIFY(service->log().contains(
            QRegularExpression(QStringLiteral("\"GET /v2/export.csv\" 200 [0-9]+ [0-9.]+ms [0-9a-f]{32}\n"))));
    }

    // Behind a trusted proxy the client is the one X-Forwarded-For names:
    // it goes in the request log, and the per-client cap counts its
    // requests in progress, answering 503 with Retry-After beyond it, while
    // other clients behind the same proxy are served.
    void trustedProxyCapsEachClient()
    {
        const QStringList arguments { QStringLiteral("--threads"), QStringLiteral("1"),
            QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.0/8"),
            QStringLiteral("--max-connections-per-client"), QStringLiteral("1") };
        {
            // As in longExportHoldsUpNobody, a first run makes the tables, the rows are seeded
            // while nothing runs, and a second run on the same file does the work.
            const auto created = startOwn(QStringLiteral("proxied"), kToken, arguments);
            QVERIFY(created);
            QCOMPARE(created->stop(), 0);
        }
        QVERIFY(seedSubmissions(path(QStringLiteral("proxied.db")), kLongExportRows));
        const auto service = startOwn(QStringLiteral("proxied"), kToken, arguments);
        QVERIFY(service);

        // One request of client A in progress: its export.
        QTcpSocket exporter;
        exporter.connectToHost(QHostAddress::LocalHost, quint16(service->port()));
        QVERIFY(exporter.waitForConnected(10000));
        exporter.write("GET /v2/export.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken
            + "\r\nX-Forwarded-For: 203.0.113.7\r\nConnection: close\r\n\r\n");
        QVERIFY(exporter.waitForBytesWritten(10000));
        // Both clients have addresses from a range reserved for documentation. They differ from
        // the loopback address the requests really come from, so the log can show which of the two
        // was used.
        const Headers clientA { { "X-Forwarded-For", "203.0.113.7" } };
        // A spoofed entry left of the one the proxy added changes nothing.
        const Headers clientB { { "X-Forwarded-For", "203.0.113.7, 203.0.113.8" } };
        int refusedA = 0;
        int servedB = 0;
        for (int i = 0; i < 10; ++i) {
            // A and B take turns, so both are measured under the same load. Each 503 counts only
            // if it also carries Retry-After.
            const ServiceInstance::Reply a = service->get("/nothing", clientA);
            if (a.status == 503 && !a.header("Retry-After").isEmpty())
                ++refusedA;
            if (service->get("/nothing", clientB).status == 404)
                ++servedB;
        }
        // A's export is still under way: the connection open, no last chunk.
        QCOMPARE(exporter.state(), QAbstractSocket::ConnectedState);
        QByteArray answer = exporter.readAll();
        QVERIFY(!answer.endsWith("\r\n0\r\n\r\n"));
        // The counts are compared only after the export was seen to be unfinished. Had it ended
        // early, A would rightly have been served, and a failure here would point to the cap
        // instead of to the export.
        QCOMPARE(refusedA, 10);
        QCOMPARE(servedB, 10);
        // Reading the export to its end finishes A's one request in progress. Without that A would
        // stay at its cap, and the 404 expected for it below could not come.
        while (exporter.state() == QAbstractSocket::ConnectedState) {
            exporter.waitForReadyRead(30000);
            answer += exporter.readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200).constData());
        // Its export done, A is served again.
        QCOMPARE(service->get("/nothing", clientA).status, 404);
        QCOMPARE(service->stop(), 0);
        const QString log = service->log();
        QVERIFY(log.contains(QStringLiteral(" 203.0.113.8 \"GET /nothing\" 404")));
        QVERIFY(log.contains(QStringLiteral(" 203.0.113.7 \"GET /nothing\" 503")));
        QVERIFY(log.contains(QStringLiteral(" 203.0.113.7 \"GET /v2/export.csv\" 200")));
    }

    // The first digit of the port must not be 0, so the line has to name the port really in use
    // and not a 0 that asks the system to choose one.
    void startLine()
    {
        QVERIFY(QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:[1-9][0-9]*\\n$"))
                    .match(QString::fromUtf8(m_service->startLine()))
                    .hasMatch());
        QVERIFY(m_service->port() > 0);
    }

    void sampleQuestionnaires_data()
    {
        // The second column is the least length that the longest option text of the language must
        // reach, counted in QString's UTF-16 units.
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("longOption");
        QTest::addRow("English") << QStringLiteral("English") << 60;
        QTest::addRow("German") << QStringLiteral("German") << 60;
        QTest::addRow("Arabic") << QStringLiteral("Arabic") << 60;
        // A Chinese character takes about two Latin letters' room.
        QTest::addRow("Chinese") << QStringLiteral("Chinese") << 25;
    }

    // The shipped questionnaires show every kind of row, a required one and
    // option texts long enough to need wrapping.
    void sampleQuestionnaires()
    {
        QFETCH(QString, language);
        QFETCH(int, longOption);
        const QJsonArray data = questionnaireData(language);
        // toInt gives 0 for a type that is missing or not a number. That 0 would join the set and
        // make the comparison with 1, 2 and 3 fail, so the set also catches malformed questions.
        QSet<int> kinds;
        bool required = false;
        int longest = 0;
        for (const QJsonValue &entry : data) {
            const QJsonObject question = entry.toObject();
            kinds.insert(question.value(QStringLiteral("type")).toInt());
            // A question without the member counts as not required, because toInt gives 0 for it.
            // One required question in the whole questionnaire is enough.
            required = required || question.value(QStringLiteral("required")).toInt() != 0;
            for (const QJsonValue &option : question.value(QStringLiteral("options")).toArray())
                longest = std::max(longest, int(option.toString().size()));
        }
        QCOMPARE(kinds, (QSet<int> { 1, 2, 3 }));
        QVERIFY(required);
        // The message prints the length found, so a failure tells how far the texts fall short of
        // the 25 or 60 expected.
        QVERIFY2(longest >= longOption, qPrintable(QString::number(longest)));
    }

    void configuration_data()
    {
        // The second column names the questionnaire file whose questions must come back. The rows
        // that expect English although they ask for something else check the fallback.
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("served");

        QTest::addRow("English") << QByteArray("pid=1234&sys_type=1&lang=English") << QStringLiteral("English");
        QTest::addRow("German") << QByteArray("pid=1234&sys_type=1&lang=German") << QStringLiteral("German");
        QTest::addRow("Arabic") << QByteArray("pid=1234&sys_type=1&lang=Arabic") << QStringLiteral("Arabic");
        QTest::addRow("Chinese") << QByteArray("pid=1234&sys_type=1&lang=Chinese") << QStringLiteral("Chinese");
        QTest::addRow("language without a file falls back to English")
            << QByteArray("pid=1234&sys_type=1&lang=French") << QStringLiteral("English");
        QTest::addRow("language with a blank")
            << QByteArray("pid=1234&sys_type=1&lang=Brazilian%20Portuguese") << QStringLiteral("English");
        QTest::addRow("empty language") << QByteArray("pid=1234&sys_type=1&lang=") << QStringLiteral("English");
        QTest::addRow("no language") << QByteArray("pid=1234&sys_type=1") << QStringLiteral("English");
        // Decoded, the language is "German", a NUL and "x". Read as a C string it would end at the
        // NUL and bring up the German file; English as the result shows that the whole value was
        // looked up and not found.
        QTest::addRow("a NUL does not cut the language short")
            << QByteArray("pid=1234&sys_type=1&lang=German%00x") << QStringLiteral("English");
        // Decoded this is ../1234/German, which would lead to the German file if it were simply
        // joined to the product's folder. The English answer shows that the value is not followed
        // as a path.
        QTest::addRow("a path as language stays in the folder")
            << QByteArray("pid=1234&sys_type=1&lang=..%2F1234%2FGerman") << QStringLiteral("English");
    }

    void configuration()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, served);
        const ServiceInstance::Reply reply = m_service->get("/v2/getFeedbackConfig?" + query.toStdString());
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.contentType.startsWith("application/json"));
        const QJsonObject json = reply.json();
        QCOMPARE(json.value(QStringLiteral("code")), QJsonValue(1));
        const QJsonArray expected = questionnaireData(served);
        // Guards the comparison below: if the file could not be read, the expected array would be
        // empty, and an answer without questions would match it.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(json.value(QStringLiteral("data")).toArray(), expected);
    }

    void unknownProduct_data()
    {
        // Two outcomes are told apart. A well-formed product id without questionnaires, -1
        // included, is a normal answer with status 200 and a code other than 1; an id that is
        // absent or not a number is a bad request with 400.
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");

        QTest::addRow("product without a folder") << QByteArray("pid=999&sys_type=1&lang=English") << 200;
        QTest::addRow("negative product id") << QByteArray("pid=-1&sys_type=1&lang=English") << 200;
        QTest::addRow("product id not a number") << QByteArray("pid=abc&sys_type=1&lang=English") << 400;
        QTest::addRow("product id holding a path") << QByteArray("pid=..%2F1234&sys_type=1&lang=English") << 400;
        QTest::addRow("no product id") << QByteArray("sys_type=1&lang=English") << 400;
    }

    void unknownProduct()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        const ServiceInstance::Reply reply = m_service->get("/v2/getFeedbackConfig?" + query.toStdString());
        QCOMPARE(reply.status, status);
        const QJsonObject json = reply.json();
        QVERIFY(json.value(QStringLiteral("code")).isDouble());
        QVERIFY(json.value(QStringLiteral("code")).toDouble() != 1);
        QVERIFY(!json.value(QStringLiteral("message")).toString().isEmpty());
        QVERIFY(!json.contains(QStringLiteral("data")));
    }

    // The language asked for comes before English whether it was published
    // or is a folder file: publishing a product's English leaves the
    // folder's German to German users. In one language the publication
    // wins, and the log says that the folder's file is no longer served.
    void publicationAndFolderPrecedence()
    {
        // Runs on its own database, since a publication stays in it and would change what the
        // shared service hands out for product 1234.
        const auto service = startOwn(QStringLiteral("precedence"));
        QVERIFY(service);
        const Headers auth { { "Authorization", "Bearer " + kToken.toStdString() } };
        const QByteArray english = R"({"data": [{"type": 3, "question": "Published", "options": ["Yes"]}]})";
        QCOMPARE(service->put("/v2/questionnaires/1234/English", english, auth).status, 200);
        // Fetches one language and gives back its first question, which is enough to tell a
        // publication from the folder's file, as the published texts are not the folder's.
        const auto firstQuestion = [&service](const char *language) {
            return service->get(std::string("/v2/getFeedbackConfig?pid=1234&lang=") + language).firstQuestion();
        };
        QCOMPARE(firstQuestion("German"),
            questionnaireData(QStringLiteral("German")).at(0).toObject().value(QStringLiteral("question")).toString());
        QCOMPARE(firstQuestion("English"), QStringLiteral("Published"));
        // French is neither published nor in the folder at this point, so the request falls back
        // to English, and English is by now the published one.
        QCOMPARE(firstQuestion("French"), QStringLiteral("Published"));
        QVERIFY(service->log().contains(
            QLatin1String("questionnaire 1234/English is now served from the database instead of the folder's file")));

        const QByteArray german = R"({"data": [{"type": 3, "question": "Veröffentlicht", "options": ["Ja"]}]})";
        QCOMPARE(service->put("/v2/questionnaires/1234/German", german, auth).status, 200);
        QCOMPARE(firstQuestion("German"), QStringLiteral("Veröffentlicht"));
        QVERIFY(service->log().contains(
            QLatin1String("questionnaire 1234/German is now served from the database instead of the folder's file")));
        // A language the folder does not have says nothing of the folder.
        QCOMPARE(service->put("/v2/questionnaires/1234/French", german, auth).status, 200);
        // The service is stopped before the log is searched for a line that must be absent, so
        // that such a line could not still be on its way.
        QCOMPARE(service->stop(), 0);
        QVERIFY(!service->log().contains(QLatin1String("1234/French is now served")));
    }

    // The language of a publication is the whole decoded segment: a %00
    // inside it must not cut it short into another language's name.
    void publishedLanguageReadWhole_data()
    {
        // For a refused segment the third column is the name it would have been stored under had
        // it been cut short: both a%00b and a%00 would become "a". The test asks for that name and
        // must find nothing.
        QTest::addColumn<QByteArray>("segment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("language");
        QTest::addRow("plain") << QByteArray("German") << 200 << QStringLiteral("German");
        QTest::addRow("blank and brackets") << QByteArray("Deutsch%20(CH)") << 200 << QStringLiteral("Deutsch (CH)");
        QTest::addRow("UTF-8") << QByteArray("%E4%B8%AD%E6%96%87") << 200
                               << QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87");
        QTest::addRow("NUL inside") << QByteArray("a%00b") << 400 << QStringLiteral("a");
        QTest::addRow("NUL at the end") << QByteArray("a%00") << 400 << QStringLiteral("a");
        QTest::addRow("control character") << QByteArray("a%0Ab") << 400 << QStringLiteral("a");
        QTest::addRow("not UTF-8") << QByteArray("a%FF") << 400 << QStringLiteral("a");
        // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids. A decoder that let it
        // through would bring a path separator into the language name.
        QTest::addRow("overlong UTF-8 slash") << QByteArray("a%C0%AFb") << 400 << QStringLiteral("a");
        QTest::addRow("a path") << QByteArray("..%2Fa") << 404 << QStringLiteral("a");
    }

    void publishedLanguageReadWhole()
    {
        QFETCH(QByteArray, segment);
        QFETCH(int, status);
        QFETCH(QString, language);
        // The row's name is part of the database's name, so no row can find what another one
        // published.
        const auto service = startOwn(QStringLiteral("language-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(service);
        const Headers auth { { "Authorization", "Bearer " + kToken.toStdString() } };
        const QByteArray body = R"({"data": [{"type": 3, "question": "Which?", "options": ["One"]}]})";
        QCOMPARE(service->put("/v2/questionnaires/4242/" + segment.toStdString(), body, auth).status, status);
        // The language goes into a query string here and must be encoded anew. toPercentEncoding
        // writes UTF-8, which turns the Chinese name back into the same six bytes as in the
        // segment.
        const QByteArray asked = QUrl::toPercentEncoding(language);
        const QJsonObject served = service->get("/v2/getFeedbackConfig?pid=4242&lang=" + asked.toStdString()).json();
        // After a publication that was accepted the language is found, with code 1. After a
        // refusal the code is 0, which shows that nothing was stored under the shortened name
        // either.
        QCOMPARE(served.value(QStringLiteral("code")), QJsonValue(status == 200 ? 1 : 0));
        QCOMPARE(service->stop(), 0);
    }

    void questionnaireBeyondTheLimits_data()
    {
        // The first row sits on all three limits at once and must be accepted. The others go
        // beyond a single limit by one and stay small in the rest, so the message can have only
        // one cause.
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<QString>("problem");
        QTest::addRow("at every limit") << 100 << 20 << 1000 << QString();
        QTest::addRow("101 questions") << 101 << 1 << 10 << QStringLiteral("101 questions, more than 100");
        QTest::addRow("21 options") << 1 << 21 << 10 << QStringLiteral("question 1 has 21 options, more than 20");
        // Questions are counted from 1 in the messages. Both questions of this row have a text
        // that is too long, and the first one is named.
        QTest::addRow("a text of 1001 characters")
            << 2 << 1 << 1001 << QStringLiteral("question 1 has a text longer than 1000 characters");
    }

    // The service does not serve what the library would refuse.
    void questionnaireBeyondTheLimits()
    {
        QFETCH(int, questions);
        QFETCH(int, options);
        QFETCH(int, textLength);
        QFETCH(QString, problem);
        // Each row writes a questionnaire folder of its own. The database is the same for all
        // rows, which does no harm because nothing is published into it.
        const QString folder = path(QStringLiteral("limits-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/55")));
        QJsonArray data;
        // Each question and option gets the full text length. At the limits that makes 100
        // questions of 21 texts with 1000 characters each, about 2.1 million characters, so the
        // row also shows that a file of that size is served.
        for (int i = 0; i < questions; ++i) {
            QJsonArray texts;
            for (int j = 0; j < options; ++j)
                texts.append(QString(textLength, QLatin1Char('o')));
            data.append(QJsonObject { { QStringLiteral("type"), 1 },
                { QStringLiteral("question"), QString(textLength, QLatin1Char('q')) },
                { QStringLiteral("options"), texts } });
        }
        QFile file(folder + QStringLiteral("/55/English.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), data } })
                       .toJson(QJsonDocument::Compact));
        // Closed before the service starts, because QFile buffers what is written and the service
        // could otherwise read a file that is cut short.
        file.close();

        const std::unique_ptr<ServiceInstance> service
            = startOwn(QStringLiteral("limits"), kToken, { QStringLiteral("--questionnaires"), folder });
        QVERIFY(service);
        const ServiceInstance::Reply reply = service->get("/v2/getFeedbackConfig?pid=55&sys_type=1&lang=English");
        // An empty problem marks the row that must be served whole. For the others the answer is a
        // 500 without any questions, not a questionnaire shortened to fit.
        if (problem.isEmpty()) {
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.json().value(QStringLiteral("data")).toArray().size(), questions);
        } else {
            QCOMPARE(reply.status, 500);
            QVERIFY(!reply.json().contains(QStringLiteral("data")));
            // The reason is looked for in the log and not in the answer. The check is repeated for
            // a while, since the line may reach the log a little after the answer arrives.
            QTRY_VERIFY2(service->log().contains(problem), qPrintable(service->log()));
        }
        QCOMPARE(service->stop(), 0);
    }

    // The questionnaires are served from memory, and an edited, added or
    // removed file of the folder is served within seconds without a restart.
    void folderChangesServedWithoutRestart()
    {
        const QString folder = path(QStringLiteral("edited"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/77")));
        // Writes a questionnaire of one question, creating the file or replacing its content. The
        // file is closed when the function returns, so a request made afterwards meets the
        // finished text.
        const auto write = [&folder](const QString &language, const QString &question) {
            QFile file(folder + QStringLiteral("/77/%1.json").arg(language));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            const QJsonArray data { QJsonObject { { QStringLiteral("type"), 3 },
                { QStringLiteral("question"), question }, { QStringLiteral("options"), QJsonArray() } } };
            file.write(QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), data } })
                           .toJson());
            return true;
        };
        QVERIFY(write(QStringLiteral("English"), QStringLiteral("First")));
        const auto service = startOwn(QStringLiteral("edited"), kToken, { QStringLiteral("--questionnaires"), folder });
        QVERIFY(service);
        // Gives back the question's text, or the code as text when no questionnaire was served.
        // That way one string comparison covers both outcomes, and the waiting comparisons below
        // can call it again and again.
        const auto question = [&service](const char *language) {
            const QJsonObject reply = service->get(std::string("/v2/getFeedbackConfig?pid=77&lang=") + language).json();
            return reply.value(QStringLiteral("code")).toInt() == 1
                ? reply.value(QStringLiteral("data"))
                      .toArray()
                      .at(0)
                      .toObject()
                      .value(QStringLiteral("question"))
                      .toString()
                : QStringLiteral("code %1").arg(reply.value(QStringLiteral("code")).toInt());
        };
        // There is no German file yet, so this is the English one by fallback. The steps below ask
        // for German throughout, which lets a single request show edits to English as well as the
        // coming and going of German.
        QCOMPARE(question("German"), QStringLiteral("First"));

        // Same size, so only the time tells the edit.
        QVERIFY(write(QStringLiteral("English"), QStringLiteral("Other")));
        // Repeats the request until the new text appears or ten seconds have passed, because the
        // service notices a change only after a moment. A single comparison right after the write
        // could still see the old text.
        QTRY_COMPARE_WITH_TIMEOUT(question("German"), QStringLiteral("Other"), 10000);
        QVERIFY(write(QStringLiteral("German"), QStringLiteral("Deutsch")));
        QTRY_COMPARE_WITH_TIMEOUT(question("German"), QStringLiteral("Deutsch"), 10000);
        QCOMPARE(question("English"), QStringLiteral("Other"));
        QVERIFY(QFile::remove(folder + QStringLiteral("/77/German.json")));
        QTRY_COMPARE_WITH_TIMEOUT(question("German"), QStringLiteral("Other"), 10000);
        QVERIFY(QFile::remove(folder + QStringLiteral("/77/English.json")));
        // With both files gone there is nothing left to fall back to, so the product is answered
        // like an unknown one, with code 0.
        QTRY_COMPARE_WITH_TIMEOUT(question("German"), QStringLiteral("code 0"), 10000);
        QCOMPARE(service->stop(), 0);
    }

    void submissionStoredFieldByField()
    {
        // The texts are chosen to break careless handling: quotes, a backslash and a line break,
        // right-to-left script, Chinese, a character outside the 16-bit range and umlauts. The
        // types come in the order 3, 1, 2, so an answer sorted by type would show up below.
        const QJsonArray data {
            QJsonObject {
                { QStringLiteral("type"), 3 },
                { QStringLiteral("question"), QStringLiteral("Quote \" backslash \\ line\nbreak") },
                { QStringLiteral("answer"),
                    QJsonObject { { QStringLiteral("options"), QJsonArray { QStringLiteral("كل يوم") } },
                        { QStringLiteral("box_content"), QString() } } },
            },
            QJsonObject {
                { QStringLiteral("type"), 1 },
                { QStringLiteral("question"), QStringLiteral("您使用哪些功能？") },
                { QStringLiteral("answer"),
                    QJsonObject { { QStringLiteral("options"),
                                      QJsonArray { QStringLiteral("批量转换"), QStringLiteral("云备份") } },
                        { QStringLiteral("box_content"), QStringLiteral("Emoji \U0001F600 too") } } },
            },
            QJsonObject {
                { QStringLiteral("type"), 2 },
                { QStringLiteral("question"), QStringLiteral("What should we improve?") },
                { QStringLiteral("answer"),
                    QJsonObject { { QStringLiteral("options"), QJsonArray() },
                        { QStringLiteral("box_content"), QStringLiteral("Größere Schrift") } } },
            },
        };
        const QJsonObject document {
            { QStringLiteral("pid"), 1234 },
            { QStringLiteral("sys_type"), 1 },
            { QStringLiteral("account"), QStringLiteral("jane.doe@example.com") },
            { QStringLiteral("device"), QStringLiteral("Windows 11 Pro 23H2, 16 GB") },
            { QStringLiteral("version"), QStringLiteral("3.4.5.6") },
            { QStringLiteral("other"), QStringLiteral("campaign=spring") },
            { QStringLiteral("stars"), 5 },
            { QStringLiteral("lang"), QStringLiteral("Arabic") },
            { QStringLiteral("vip_type"), 2 },
            { QStringLiteral("data"), data },
        };
        // Kept for the comparison with the raw column, which must hold these very bytes and not
        // the document written anew.
        const QByteArray body = toJson(document);

        // The window is a second wider on either side than the request took, so that rounding of
        // the stored time cannot fail the test.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const ServiceInstance::Reply reply = m_service->post(body);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QCOMPARE(reply.status, 200);
        const QJsonObject json = reply.json();
        QCOMPARE(json.value(QStringLiteral("code")), QJsonValue(1));
        // JSON numbers arrive as double, which holds whole numbers exactly up to 2 to the power of
        // 53, far beyond any id given here.
        const qint64 id = qint64(json.value(QStringLiteral("id")).toDouble());
        QVERIFY(id > 0);

        const QVariantMap row = StoredData::submission(m_database, id);
        QCOMPARE(row.value(QStringLiteral("pid")).toInt(), 1234);
        QCOMPARE(row.value(QStringLiteral("sys_type")).toInt(), 1);
        QCOMPARE(row.value(QStringLiteral("account")).toString(), QStringLiteral("jane.doe@example.com"));
        QCOMPARE(row.value(QStringLiteral("device")).toString(), QStringLiteral("Windows 11 Pro 23H2, 16 GB"));
        QCOMPARE(row.value(QStringLiteral("version")).toString(), QStringLiteral("3.4.5.6"));
        QCOMPARE(row.value(QStringLiteral("other")).toString(), QStringLiteral("campaign=spring"));
        QCOMPARE(row.value(QStringLiteral("stars")).toInt(), 5);
        QCOMPARE(row.value(QStringLiteral("lang")).toString(), QStringLiteral("Arabic"));
        QCOMPARE(row.value(QStringLiteral("vip_type")).toInt(), 2);
        QCOMPARE(row.value(QStringLiteral("raw")).toString().toUtf8(), body);
        const QDateTime received
            = QDateTime::fromString(row.value(QStringLiteral("received_at")).toString(), Qt::ISODateWithMs);
        QVERIFY(received.isValid());
        // Qt sets UTC only if the text says so, with a Z at the end. A time stored without a zone
        // would be read as local time and fail here, even on a machine whose clock runs on UTC.
        QCOMPARE(received.timeSpec(), Qt::UTC);
        QVERIFY(received >= before && received <= after);

        const QVector<QVariantMap> answers = StoredData::answers(m_database, id);
        QCOMPARE(answers.size(), data.size());
        for (int i = 0; i < data.size(); ++i) {
            const QJsonObject sent = data.at(i).toObject();
            const QJsonObject sentBody = sent.value(QStringLiteral("answer")).toObject();
            // Positions count from 0 in the order sent, so the index serves for both lists.
            QCOMPARE(answers.at(i).value(QStringLiteral("position")).toInt(), i);
            QCOMPARE(answers.at(i).value(QStringLiteral("type")).toInt(), sent.value(QStringLiteral("type")).toInt());
            QCOMPARE(answers.at(i).value(QStringLiteral("question")).toString(),
                sent.value(QStringLiteral("question")).toString());
            // The options are stored as JSON text. Both sides are compared as parsed arrays, so
            // spacing or escapes in the stored text do not matter.
            QCOMPARE(
                QJsonDocument::fromJson(answers.at(i).value(QStringLiteral("options")).toString().toUtf8()).array(),
                sentBody.value(QStringLiteral("options")).toArray());
            QCOMPARE(answers.at(i).value(QStringLiteral("box_content")).toString(),
                sentBody.value(QStringLiteral("box_content")).toString());
        }
    }

    void acceptedContentTypes_data()
    {
        // Media types are compared without regard to case and may carry parameters, so all three
        // spellings name the same type and must be stored.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addRow("as the library sends it") << QByteArray("application/json");
        QTest::addRow("with a charset") << QByteArray("application/json; charset=utf-8");
        QTest::addRow("in capitals") << QByteArray("Application/JSON");
    }

    void acceptedContentTypes()
    {
        QFETCH(QByteArray, contentType);
        const int before = storedCount();
        QCOMPARE(m_service->post(sampleSubmission(), contentType.toStdString()).status, 200);
        QCOMPARE(storedCount(), before + 1);
    }

    void bodyAtTheLimitIsAccepted()
    {
        // Blanks are valid JSON white space, so the padded document stays the
        // same submission.
        QByteArray body = sampleSubmission();
        // Fills up to exactly 65536 bytes. The rejected rows use 65537, so the two tests together
        // pin the limit down as inclusive.
        body.append(QByteArray(64 * 1024 - body.size(), ' '));
        QCOMPARE(body.size(), 64 * 1024);
        const int before = storedCount();
        QCOMPARE(m_service->post(body).status, 200);
        QCOMPARE(storedCount(), before + 1);
    }

    // The library cuts texts by UTF-16 units, so a text can end in half an
    // emoji, which Qt's writer sends as a lone \u escape. The submission is
    // kept; only the half character is replaced.
    void textCutInsideACharacterIsKept()
    {
        // The emoji U+1F600 consists of the units D83D and DE00 in UTF-16. The first text ends
        // with the one half and the second begins with the other, so a lone unit is tried at the
        // end and at the start of a string.
        const QString cut = QStringLiteral("Great app ") + QChar(0xD83D);
        const QString tail = QChar(0xDE00) + QStringLiteral("x");
        QJsonObject document = withFirstAnswer(
            QJsonObject { { QStringLiteral("type"), 2 }, { QStringLiteral("question"), QStringLiteral("Q") },
                { QStringLiteral("answer"),
                    QJsonObject {
                        { QStringLiteral("options"), QJsonArray() }, { QStringLiteral("box_content"), cut } } } });
        document.insert(QStringLiteral("other"), tail);
        const QByteArray body = toJson(document);
        // Makes sure that the writer really sent the lone half as an escape. If it had replaced
        // the half itself, the test would pass without having tried anything.
        QVERIFY(body.contains("\\ud83d"));
        const ServiceInstance::Reply reply = m_service->post(body);
        QCOMPARE(reply.status, 200);
        const qint64 id = qint64(reply.json().value(QStringLiteral("id")).toDouble());
        // One U+FFFD stands in for each half, and the rest of the text is untouched: the second
        // text is stored as the replacement followed by x.
        const QString replacement(QChar::ReplacementCharacter);
        QCOMPARE(StoredData::submission(m_database, id).value(QStringLiteral("other")).toString(),
            replacement + QStringLiteral("x"));
        QCOMPARE(StoredData::answers(m_database, id).at(0).value(QStringLiteral("box_content")).toString(),
            QStringLiteral("Great app ") + replacement);
    }

    // A row gives the body, its content type, whether it is sent in chunks, and a part of the
    // message that must name the reason. Bodies that are wrong in one member start from a valid
    // sample, so nothing else can cause the refusal.
    void rejected_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QString>("reason");

        const QByteArray json = "application/json";
        const QJsonObject sample = sampleObject();
        QByteArray padded = sampleSubmission();
        // One byte over the limit. The padding is blanks, so the document itself stays valid and
        // its size is the one thing to refuse.
        padded.append(QByteArray(64 * 1024 + 1 - padded.size(), ' '));
        // Forty rounds leave 41 opening brackets in a row, well past the 32 levels named in the
        // message that the row below expects.
        QByteArray nested = "[";
        for (int i = 0; i < 40; ++i)
            nested = "[" + nested + "]";

        QTest::addRow("not JSON") << QByteArray("hello") << json << false << QStringLiteral("body is not valid JSON");
        QTest::addRow("empty body") << QByteArray() << json << false << QStringLiteral("body is not valid JSON");
        QTest::addRow("array") << QByteArray("[1, 2]") << json << false << QStringLiteral("body must be a JSON object");
        QTest::addRow("string") << QByteArray("\"text\"") << json << false
                                << QStringLiteral("body must be a JSON object");
        QTest::addRow("data after the document")
            << sampleSubmission() + "{}" << json << false << QStringLiteral("unexpected data after the document");
        QTest::addRow("truncated") << sampleSubmission().left(40) << json << false
                                   << QStringLiteral("body is not valid JSON");
        // The second pid is inserted as text because a QJsonObject holds a key once. Accepting it
        // would leave open which of 1234 and 99 counts.
        QTest::addRow("duplicate member") << patched("\"pid\": 1234", "\"pid\": 1234, \"pid\": 99") << json << false
                                          << QStringLiteral("duplicate member \"pid\"");
        // JSON wants at least one digit after a decimal point, so "0." is a syntax error, even
        // though Qt's own parser would take it.
        QTest::addRow("number Qt would forgive") << patched("\"vip_type\": 0", "\"vip_type\": 0.") << json << false
                                                 << QStringLiteral("body is not valid JSON");
        QTest::addRow("unknown escape") << patched("\"Test machine\"", "\"Test\\x41machine\"") << json << false
                                        << QStringLiteral("invalid escape");
        QTest::addRow("raw line break in a string") << patched("\"Test machine\"", "\"Test\nmachine\"") << json << false
                                                    << QStringLiteral("unescaped control character");
        QTest::addRow("malformed UTF-8") << patched("\"Test machine\"", "\"Test \xff\xfe\"") << json << false
                                         << QStringLiteral("invalid UTF-8");
        // C0 AF spells a slash in two bytes where one is enough. UTF-8 allows only the shortest
        // form, so this counts as malformed even though the bytes follow the pattern of a two-byte
        // character.
        QTest::addRow("overlong UTF-8") << patched("\"Test machine\"", "\"Test \xc0\xaf\"") << json << false
                                        << QStringLiteral("invalid UTF-8");
        QTest::addRow("byte order mark") << "\xef\xbb\xbf" + sampleSubmission() << json << false
                                         << QStringLiteral("byte order mark");
        // Puts the nested arrays in place of the first empty string value of the sample. The depth
        // is refused while reading, before anyone asks whether an array may stand there.
        QTest::addRow("deep nesting") << patched("\"\",", nested + ",") << json << false
                                      << QStringLiteral("nesting deeper than 32 levels");
        QTest::addRow("missing member") << toJson(withoutMember(sample, QStringLiteral("lang"))) << json << false
                                        << QStringLiteral("\"lang\" is missing");
        QTest::addRow("product id as text") << toJson(withMember(sample, QStringLiteral("pid"), QStringLiteral("1234")))
                                            << json << false << QStringLiteral("\"pid\" must be an integer");
        QTest::addRow("fractional product id") << toJson(withMember(sample, QStringLiteral("pid"), 12.5)) << json
                                               << false << QStringLiteral("\"pid\" must be an integer");
        // 3000000000 is a whole number but larger than 2147483647, the greatest 32-bit int. It has
        // to be refused rather than wrapped to some other product.
        QTest::addRow("product id beyond int") << toJson(withMember(sample, QStringLiteral("pid"), 3e9)) << json
                                               << false << QStringLiteral("\"pid\" must be an integer");
        QTest::addRow("score above 5") << toJson(withMember(sample, QStringLiteral("stars"), 6)) << json << false
                                       << QStringLiteral("\"stars\" must be an integer from 0 to 5");
        QTest::addRow("negative score") << toJson(withMember(sample, QStringLiteral("stars"), -1)) << json << false
                                        << QStringLiteral("\"stars\" must be an integer from 0 to 5");
        // A default-constructed QJsonValue is null, so the member is present with the wrong type.
        // It must not pass as an empty account.
        QTest::addRow("account null") << toJson(withMember(sample, QStringLiteral("account"), QJsonValue())) << json
                                      << false << QStringLiteral("\"account\" must be a string");
        QTest::addRow("data not an array") << toJson(withMember(sample, QStringLiteral("data"), QJsonObject())) << json
                                           << false << QStringLiteral("\"data\" must be an array");
        QTest::addRow("answer not an object") << toJson(withMember(sample, QStringLiteral("data"), QJsonArray { 1 }))
                                              << json << false << QStringLiteral("\"data[0]\" must be an object");
        QTest::addRow("answer body missing") << toJson(withFirstAnswer(
            QJsonObject { { QStringLiteral("type"), 3 }, { QStringLiteral("question"), QStringLiteral("Q") } }))
                                             << json << false << QStringLiteral("\"data[0].answer\" is missing");
        // The first option is valid and the second is a number, so the message has to point at
        // options[1]: the indexes in these paths count from 0.
        QTest::addRow("option not a string")
            << toJson(withFirstAnswer(
                   QJsonObject { { QStringLiteral("type"), 1 }, { QStringLiteral("question"), QStringLiteral("Q") },
                       { QStringLiteral("answer"),
                           QJsonObject { { QStringLiteral("options"), QJsonArray { QStringLiteral("a"), 2 } },
                               { QStringLiteral("box_content"), QString() } } } }))
            << json << false << QStringLiteral("\"data[0].answer.options[1]\" must be a string");
        // The length rows are one character over their limit, here 101 against 100, so an
        // off-by-one in the check would let them through.
        QTest::addRow("version longer than 100")
            << toJson(withMember(sample, QStringLiteral("version"), QString(101, QLatin1Char('9')))) << json << false
            << QStringLiteral("\"version\" is longer than 100 characters");
        QTest::addRow("other longer than 200")
            << toJson(withMember(sample, QStringLiteral("other"), QString(201, QLatin1Char('x')))) << json << false
            << QStringLiteral("\"other\" is longer than 200 characters");
        QTest::addRow("text box longer than 1000")
            << toJson(withFirstAnswer(
                   QJsonObject { { QStringLiteral("type"), 2 }, { QStringLiteral("question"), QStringLiteral("Q") },
                       { QStringLiteral("answer"),
                           QJsonObject { { QStringLiteral("options"), QJsonArray() },
                               { QStringLiteral("box_content"), QString(1001, QLatin1Char('x')) } } } }))
            << json << false << QStringLiteral("\"data[0].answer.box_content\" is longer than 1000 characters");
        QTest::addRow("body over 64 KiB")
            << padded << json << false << QStringLiteral("body is larger than 65536 bytes");
        // A chunked body announces no length in advance, so the limit has to be noticed while the
        // body arrives and not from a Content-Length header.
        QTest::addRow("body over 64 KiB, chunked")
            << padded << json << true << QStringLiteral("body is larger than 65536 bytes");
        QTest::addRow("no content type") << sampleSubmission() << QByteArray() << false
                                         << QStringLiteral("Content-Type must be application/json");
        QTest::addRow("plain text") << sampleSubmission() << QByteArray("text/plain") << false
                                    << QStringLiteral("Content-Type must be application/json");
        QTest::addRow("form") << sampleSubmission() << QByteArray("application/x-www-form-urlencoded") << false
                              << QStringLiteral("Content-Type must be application/json");
    }

    void rejected()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, chunked);
        QFETCH(QString, reason);
        // Taken before the request and compared afterwards, so a refusal that still left a row
        // behind would be found.
        const int before = storedCount();
        const ServiceInstance::Reply reply
            = chunked ? m_service->postChunked(body) : m_service->post(body, contentType.toStdString());
        QCOMPARE(reply.status, 400);
        const QJsonObject json = reply.json();
        QVERIFY(json.value(QStringLiteral("code")).toDouble() != 1);
        const QString message = json.value(QStringLiteral("message")).toString();
        // Only a part of the message is compared, which leaves the service free to add a position
        // or other detail. A failure prints the message received.
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(storedCount(), before);
        // The connection or the server did not suffer from it.
        QCOMPARE(m_service->get("/v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English").status, 200);
    }

    // Every conformance input is refused (none is a submission); the ones
    // JSON forbids are refused as syntax, the valid ones only for their shape,
    // save the valid ones that the reader refuses on purpose.
    void jsonConformanceInputs()
    {
        // Both inputs repeat a member name. The grammar allows that, but the service refuses
        // duplicates as invalid JSON, so these two move from the valid group to the refused one.
        const QStringList refusedOnPurpose { QStringLiteral("y_object_duplicated_key.json"),
            QStringLiteral("y_object_duplicated_key_and_value.json") };
        const QDir folder(jsonSuiteFolder());
        const QStringList files = folder.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
        // Without this an absent or empty folder would make the loop run zero times and the test
        // pass.
        QVERIFY2(files.size() > 300, qPrintable(folder.path()));
        const int before = storedCount();
        for (const QString &name : files) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray body = file.readAll();
            const ServiceInstance::Reply reply = m_service->post(body);
            const QString message = reply.json().value(QStringLiteral("message")).toString();
            QVERIFY2(reply.status == 400, qPrintable(name));
            // Looked at first, because a body over the limit is refused for its size whatever the
            // file's name says about its syntax.
            if (body.size() > 64 * 1024) {
                QVERIFY2(message.startsWith(QLatin1String("body is larger")), qPrintable(name + message));
            } else if (name.startsWith(QLatin1String("n_")) || refusedOnPurpose.contains(name)) {
                // The suite marks inputs that must be refused with n_, those that must be accepted
                // with y_, and those left to the parser with i_. For the last kind the test asks
                // for no particular message, just for the status 400.
                QVERIFY2(message.startsWith(QLatin1String("body is not valid JSON")), qPrintable(name + message));
            } else if (name.startsWith(QLatin1String("y_"))) {
                QVERIFY2(!message.startsWith(QLatin1String("body is not valid JSON")), qPrintable(name + message));
            }
        }
        QCOMPARE(storedCount(), before);
    }

    // Two targets with eight wrong or missing credentials each make 16 rows. They cover the header
    // and the query, since both are ways to hand over a token.
    void resultsRefused_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("authorization");

        for (const char *target : { "/", "/v2/report" }) {
            const QByteArray withQuery = QByteArray(target) + "?token=";
            QTest::addRow("%s without a token", target) << QByteArray(target) << QByteArray();
            QTest::addRow("%s wrong bearer token", target) << QByteArray(target) << QByteArray("Bearer wrong");
            QTest::addRow("%s empty bearer token", target) << QByteArray(target) << QByteArray("Bearer ");
            // The first five characters of the right token. Together with the next row, which has
            // one character too many, it catches a comparison that stops at the shorter of the two
            // texts.
            QTest::addRow("%s token prefix", target) << QByteArray(target) << "Bearer " + kToken.left(5);
            QTest::addRow("%s token with a suffix", target) << QByteArray(target) << "Bearer " + kToken + "x";
            QTest::addRow("%s token in another scheme", target) << QByteArray(target) << "Basic " + kToken.toBase64();
            QTest::addRow("%s wrong query token", target) << withQuery + "wrong" << QByteArray();
            QTest::addRow("%s empty query token", target) << withQuery << QByteArray();
        }
    }

    void resultsRefused()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, authorization);
        Headers headers;
        // An empty value means that no Authorization header is sent at all, which differs from the
        // row that sends "Bearer " with nothing behind it.
        if (!authorization.isEmpty())
            headers.emplace_back("Authorization", authorization.toStdString());
        const ServiceInstance::Reply reply = m_service->get(target.toStdString(), headers);
        QCOMPARE(reply.status, 401);
        QVERIFY(!reply.header("WWW-Authenticate").isEmpty());
        QVERIFY(!reply.body.contains(m_marker));
        // The sample submissions are for product 1234, so even this number in the answer would
        // give away something about the stored data.
        QVERIFY(!reply.body.contains("1234"));
        // keys() returns the names in sorted order. Comparing the full list leaves no room for a
        // further member that might carry data.
        QCOMPARE(reply.json().keys(), (QStringList { QStringLiteral("code"), QStringLiteral("message") }));
    }

    void resultsWithToken_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("contentType");

        const QByteArray bearer = "Authorization: Bearer " + kToken;
        // The token is the second pair in the header, so the service has to look through the pairs
        // and cannot rely on the cookie standing first.
        const QByteArray cookie = "Cookie: a=b; zrfeedback_token=" + kToken;
        QTest::addRow("page, bearer") << QByteArray("/") << bearer << QByteArray("text/html");
        // The right bearer token counts although the query carries a wrong one, and the page comes
        // at once instead of a redirect.
        QTest::addRow("page, bearer beside a query token")
            << QByteArray("/?token=x") << bearer << QByteArray("text/html");
        QTest::addRow("page, cookie") << QByteArray("/") << cookie << QByteArray("text/html");
        QTest::addRow("report, bearer") << QByteArray("/v2/report") << bearer << QByteArray("application/json");
        QTest::addRow("report, query") << "/v2/report?token=" + kToken << QByteArray()
                                       << QByteArray("application/json");
        QTest::addRow("report, cookie") << QByteArray("/v2/report") << cookie << QByteArray("application/json");
        QTest::addRow("export, cookie") << QByteArray("/v2/export.csv") << cookie << QByteArray("text/csv");
    }

    void resultsWithToken()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, contentType);
        Headers headers;
        // Splits at the first colon and skips the blank behind it: "Cookie: a=b; ..." becomes the
        // name Cookie and the value a=b; and so on.
        if (!header.isEmpty())
            headers.emplace_back(
                header.left(header.indexOf(':')).toStdString(), header.mid(header.indexOf(':') + 2).toStdString());
        const ServiceInstance::Reply reply = m_service->get(target.toStdString(), headers);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.contentType.startsWith(contentType));
        // The positive side of the refusals: the marker does show up in the page, the report and
        // the export for a reader with the token, so its absence elsewhere means something.
        QVERIFY(reply.body.contains(m_marker));
        QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
    }

    // The results page takes a token in the address once, moves it into a
    // cookie no script can read and no other site's request carries, and
    // sends the browser on to the address without it.
    void resultsPageMovesTheTokenIntoACookie()
    {
        // The token stands between two other parameters, so the redirect has to cut it out of the
        // middle: texts=1 and from=2020-01-01 stay, in their order and with one ampersand between
        // them.
        const ServiceInstance::Reply moved
            = m_service->get("/?texts=1&token=" + kToken.toStdString() + "&from=2020-01-01");
        QCOMPARE(moved.status, 303);
        QCOMPARE(moved.header("Location"), QByteArray("/?texts=1&from=2020-01-01"));
        QCOMPARE(
            moved.header("Set-Cookie"), "zrfeedback_token=" + kToken + "; Path=/; HttpOnly; Secure; SameSite=Strict");
        QCOMPARE(moved.header("Cache-Control"), QByteArray("no-store"));
        QVERIFY(!moved.body.contains(m_marker));
        // With no other parameter the question mark has to go as well, leaving a plain slash.
        QCOMPARE(m_service->get("/?token=" + kToken.toStdString()).header("Location"), QByteArray("/"));

        // A token that needs escaping in a cookie comes back whole.
        const QByteArray odd = "to;ken, with=blanks%";
        // Set up directly rather than through startOwn, with a token that holds a semicolon, a
        // comma, blanks, an equals sign and a percent sign. Written as it is, the semicolon would
        // end the cookie's value.
        ServiceInstance service(path(QStringLiteral("cookie.db")), path(QStringLiteral("cookie.log")), odd);
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        // The client library decodes %XX in the headers it reads, so this
        // answer is read off the socket.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(service.port()));
        QVERIFY(socket.waitForConnected());
        socket.write("GET /?token=" + QUrl::toPercentEncoding(QString::fromLatin1(odd))
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // Reads until the service closes the connection, as the request asked. The read after the
        // loop picks up what arrived together with the close.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead())
            answer += socket.readAll();
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 303 "), answer.constData());
        const int at = answer.indexOf("\r\nSet-Cookie: ");
        QVERIFY(at > 0);
        // 14 is the length of the line end plus "Set-Cookie: ". The pair runs from there to the
        // first semicolon, which is certain to be the one before Path, because a semicolon in the
        // token is written as %3B.
        const QByteArray pair = answer.mid(at + 14, answer.indexOf(';', at) - at - 14);
        QCOMPARE(pair, QByteArray("zrfeedback_token=to%3Bken%2C%20with%3Dblanks%25"));
        // The pair goes back unchanged, as a browser would send it, so the service has to undo its
        // own escaping to recognise the token.
        QCOMPARE(service.get("/", { { "Cookie", pair.toStdString() } }).status, 200);

        // Refused: a wrong cookie; the cookie where something would change.
        QCOMPARE(service.get("/", { { "Cookie", "zrfeedback_token=wrong" } }).status, 401);
        QCOMPARE(service.get("/?token=wrong").status, 401);
        const QByteArray erasure = R"({"account": "user@example.com"})";
        httplib::Client client("127.0.0.1", service.port());
        // The same cookie that opened the page gets a 401 here. For requests that change data the
        // cookie is not accepted as a proof of access.
        const auto erased = client.Post("/v2/erasure", { { "Cookie", pair.toStdString() } }, erasure.constData(),
            std::size_t(erasure.size()), "application/json");
        QVERIFY(erased);
        QCOMPARE(erased->status, 401);
        QCOMPARE(
            service
                .put("/v2/questionnaires/1/English", R"({"data": [{"type": 3, "question": "Q", "options": ["A"]}]})",
                    { { "Cookie", pair.toStdString() } })
                .status,
            401);
        QCOMPARE(service.stop(), 0);
        // Searched after the stop, when the lines of all requests have been written. The token was
        // sent in an address, so the log is where it could have been left.
        QVERIFY(!service.log().contains(QString::fromLatin1(odd)));
    }

    void resultsOffWithoutConfiguredToken()
    {
        // An empty token means that none is configured. The results are then off for everyone,
        // with 403 instead of 401, because no credential could open them.
        const auto service = startOwn(QStringLiteral("no-token"), QByteArray());
        QVERIFY(service);
        // Stores the marker first, so that the checks below have something that could get out.
        QCOMPARE(service->post(sampleSubmission(2, QString::fromLatin1(m_marker))).status, 200);
        for (const std::string target : { "/", "/v2/report", "/?token=", "/v2/report?token=x" }) {
            // The second set of headers sends an empty bearer token. A plain comparison would find
            // it equal to the empty configured one, and so would the query with an empty token
            // among the targets.
            for (const Headers &headers : { Headers {}, Headers { { "Authorization", "Bearer " } } }) {
                const ServiceInstance::Reply reply = service->get(target, headers);
                QCOMPARE(reply.status, 403);
                QVERIFY(!reply.body.contains(m_marker));
            }
        }
        // The endpoints the library calls stay open.
        QCOMPARE(service->get("/v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English").status, 200);
        QCOMPARE(service->stop(), 0);
    }

    // Places hostile texts in each string member of a submission, the question and the options
    // included, because the page may show any of them in an element or inside an attribute.
    void markupNeverShown()
    {
        const QString script = QStringLiteral("<script>alert(1)</script>");
        const QString image = QStringLiteral("<img src=x onerror=alert(2)>");
        const QString breakout = QStringLiteral("\"><svg onload=alert(3)>");
        const QString entity = QStringLiteral("&amp;");
        const QJsonObject hostile {
            { QStringLiteral("pid"), 1234 },
            { QStringLiteral("sys_type"), 1 },
            { QStringLiteral("account"), script },
            { QStringLiteral("device"), image },
            { QStringLiteral("version"), breakout },
            { QStringLiteral("other"), script },
            { QStringLiteral("stars"), 1 },
            { QStringLiteral("lang"), image },
            { QStringLiteral("vip_type"), 0 },
            { QStringLiteral("data"),
                QJsonArray { QJsonObject {
                    { QStringLiteral("type"), 1 },
                    { QStringLiteral("question"), image },
                    { QStringLiteral("answer"),
                        QJsonObject { { QStringLiteral("options"), QJsonArray { breakout, script } },
                            { QStringLiteral("box_content"), script + entity } } },
                } } },
        };
        QCOMPARE(m_service->post(toJson(hostile)).status, 200);

        const ServiceInstance::Reply page
            = m_service->get("/", { { "Authorization", "Bearer " + kToken.toStdString() } });
        QCOMPARE(page.status, 200);
        QVERIFY(!page.body.contains("<script"));
        QVERIFY(!page.body.contains("<img"));
        // Looks for the element together with its handler, so that it finds the submitted text and
        // nothing else.
        QVERIFY(!page.body.contains("<svg onload"));
        // The submitted text already contains an entity. Escaping its ampersand gives &amp;amp;,
        // so a reader sees what was typed; a page that left it alone would show a bare ampersand.
        QVERIFY(page.body.contains("&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;"));
        QVERIFY(page.body.contains("&lt;img src=x onerror=alert(2)&gt;"));
        // Here the quote matters too: left as it is, it would end an attribute and let the rest of
        // the text become markup.
        QVERIFY(page.body.contains("&quot;&gt;&lt;svg onload=alert(3)&gt;"));
        // Even a missed escape could not run: the page allows no script.
        QVERIFY(page.header("Content-Security-Policy").contains("default-src 'none'"));
        QCOMPARE(page.header("X-Content-Type-Options"), QByteArray("nosniff"));

        // The report carries the texts as JSON strings, served as JSON.
        const ServiceInstance::Reply report
            = m_service->get("/v2/report", { { "Authorization", "Bearer " + kToken.toStdString() } });
        QVERIFY(report.contentType.startsWith("application/json"));
        QVERIFY(QJsonDocument::fromJson(report.body).isObject());
    }

    void report()
    {
        const auto service = startOwn(QStringLiteral("report"));
        QVERIFY(service);
        struct Sent {
            int pid;
            const char *version;
            int stars;
        };
        // The first version gets the scores 5, 5, 4 and 0, the second a single 3, and product 77
        // one submission. The figures checked below follow from this list.
        const Sent sent[] = { { 1234, "2.1.0.7", 5 }, { 1234, "2.1.0.7", 5 }, { 1234, "2.1.0.7", 4 },
            { 1234, "2.1.0.7", 0 }, { 1234, "2.0.0.10", 3 }, { 77, "1.0", 1 } };
        int n = 0;
        for (const Sent &entry : sent) {
            QJsonObject document = sampleObject(entry.stars, QStringLiteral("text %1").arg(n++));
            document.insert(QStringLiteral("pid"), entry.pid);
            document.insert(QStringLiteral("version"), QString::fromLatin1(entry.version));
            QCOMPARE(service->post(toJson(document)).status, 200);
        }

        const ServiceInstance::Reply reply
            = service->get("/v2/report", { { "Authorization", "Bearer " + kToken.toStdString() } });
        QCOMPARE(reply.status, 200);
        const QJsonObject json = reply.json();
        QCOMPARE(json.value(QStringLiteral("code")), QJsonValue(1));
        QCOMPARE(json.value(QStringLiteral("count")), QJsonValue(6));
        QVERIFY(
            QDateTime::fromString(json.value(QStringLiteral("generated_at")).toString(), Qt::ISODateWithMs).isValid());
        const QJsonArray products = json.value(QStringLiteral("products")).toArray();
        // Products are ordered by id, so 77 comes before 1234 although it was sent last.
        QCOMPARE(products.size(), 2);
        QCOMPARE(products.at(0).toObject().value(QStringLiteral("pid")), QJsonValue(77));
        const QJsonObject product = products.at(1).toObject();
        QCOMPARE(product.value(QStringLiteral("pid")), QJsonValue(1234));
        QCOMPARE(product.value(QStringLiteral("count")), QJsonValue(5));
        const QJsonArray versions = product.value(QStringLiteral("versions")).toArray();
        QCOMPARE(versions.size(), 2);
        // Newest version first, compared by number: 2.1.0.7 after 2.0.0.10.
        const QJsonObject newest = versions.at(0).toObject();
        QCOMPARE(newest.value(QStringLiteral("version")), QJsonValue(QStringLiteral("2.1.0.7")));
        QCOMPARE(versions.at(1).toObject().value(QStringLiteral("version")), QJsonValue(QStringLiteral("2.0.0.10")));
        QCOMPARE(newest.value(QStringLiteral("count")), QJsonValue(4));
        // The index is the score from 0 to 5: one submission with 0, one with 4 and two with 5,
        // four together.
        QCOMPARE(newest.value(QStringLiteral("stars")).toArray(), (QJsonArray { 1, 0, 0, 0, 1, 2 }));
        // A score of 0 counts as not rated. Three of the four submissions remain, and the average
        // is (5 + 5 + 4) / 3, about 4.67; with the 0 included it would be 3.5.
        QCOMPARE(newest.value(QStringLiteral("rated")), QJsonValue(3));
        QCOMPARE(newest.value(QStringLiteral("average_stars")).toDouble(), 14.0 / 3.0);
        // The times are text in the same ISO form, in which alphabetical order is also the order
        // in time.
        QVERIFY(newest.value(QStringLiteral("first_received")).toString()
            <= newest.value(QStringLiteral("last_received")).toString());

        const QJsonArray questions = newest.value(QStringLiteral("questions")).toArray();
        QCOMPARE(questions.size(), 2);
        const QJsonObject choice = questions.at(0).toObject();
        QCOMPARE(choice.value(QStringLiteral("type")), QJsonValue(3));
        QCOMPARE(choice.value(QStringLiteral("question")),
            QJsonValue(QStringLiteral("How often do you use the application?")));
        QCOMPARE(choice.value(QStringLiteral("answers")), QJsonValue(4));
        QCOMPARE(choice.value(QStringLiteral("blank")), QJsonValue(0));
        QCOMPARE(choice.value(QStringLiteral("options")).toArray(),
            (QJsonArray { QJsonObject {
                { QStringLiteral("text"), QStringLiteral("Every day") }, { QStringLiteral("count"), 4 } } }));
        QCOMPARE(choice.value(QStringLiteral("texts")).toArray(), QJsonArray());
        const QJsonObject text = questions.at(1).toObject();
        QCOMPARE(text.value(QStringLiteral("type")), QJsonValue(2));
        // Free texts are listed newest first, the reverse of the order in which they were sent.
        QCOMPARE(text.value(QStringLiteral("texts")).toArray(),
            (QJsonArray { QStringLiteral("text 3"), QStringLiteral("text 2"), QStringLiteral("text 1"),
                QStringLiteral("text 0") }));

        // A version with no score at all has no average rather than 0.
        const ServiceInstance::Reply unrated
            = service->post(toJson(withMember(sampleObject(0), QStringLiteral("version"), QStringLiteral("9"))));
        QCOMPARE(unrated.status, 200);
        const QJsonArray after = service->get("/v2/report", { { "Authorization", "Bearer " + kToken.toStdString() } })
                                     .json()
                                     .value(QStringLiteral("products"))
                                     .toArray();
        // Version 9 is the newest by number and so moves to index 0. The product is still at index
        // 1, behind 77.
        const QJsonObject nine = after.at(1).toObject().value(QStringLiteral("versions")).toArray().at(0).toObject();
        QCOMPARE(nine.value(QStringLiteral("version")), QJsonValue(QStringLiteral("9")));
        // Holds only if the member is present with the value null. A missing member would be
        // undefined, for which isNull is false.
        QVERIFY(nine.value(QStringLiteral("average_stars")).isNull());

        // The page shows the same figures.
        const QByteArray page = service->get("/", { { "Authorization", "Bearer " + kToken.toStdString() } }).body;
        QVERIFY(page.contains("Version 2.1.0.7"));
        QVERIFY(page.contains("<dt>Submissions</dt><dd>4</dd>"));
        // 14 / 3 rounded to two decimals, whereas the report gives the unrounded number.
        QVERIFY(page.contains("<dt>Average score</dt><dd>4.67</dd>"));
        QVERIFY(page.contains("data-score=\"5\" data-count=\"2\""));
        QCOMPARE(service->stop(), 0);
    }

    // The filters in the address narrow the report, the page and the
    // export alike; values the filters cannot take are refused with the
    // reason before a store sees them.
    void reportFilters_data()
    {
        // Columns: the query, the submissions counted by the report, the versions shown with the
        // newest first, and the rows exported. The last differs from the second where versions are
        // compared, since the export then goes by the version filter, and nobody sent version 1.0.
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<int>("exported");
        // A day either side, so that midnight between now and the
        // submissions changes nothing.
        const QDate today = QDateTime::currentDateTimeUtc().date();
        const QByteArray yesterday = today.addDays(-1).toString(Qt::ISODate).toLatin1();
        const QByteArray tomorrow = today.addDays(1).toString(Qt::ISODate).toLatin1();
        const QByteArray later = today.addDays(2).toString(Qt::ISODate).toLatin1();
        const QStringList both { QStringLiteral("2.1"), QStringLiteral("2.0") };
        QTest::addRow("nothing") << QByteArray() << 8 << both << 8;
        QTest::addRow("one language") << QByteArray("lang=German") << 3 << both << 3;
        // Values of one filter widen the choice and different filters narrow it: German or Arabic,
        // and of those version 2.0. That leaves two German submissions and one Arabic, three in
        // all.
        QTest::addRow("two languages, one version")
            << QByteArray("lang=German&lang=Arabic&version=2.0") << 3 << QStringList { QStringLiteral("2.0") } << 3;
        QTest::addRow("these days") << "from=" + yesterday + "&to=" + tomorrow << 8 << both << 8;
        QTest::addRow("later") << "from=" + later + "&to=" + later << 0 << QStringList() << 0;
        // The pair compared are the versions shown; the export knows no
        // pair and reads the version.
        QTest::addRow("compared") << QByteArray("compare=2.0%2C2.1&version=1.0") << 8 << both << 0;
        QTest::addRow("a language with a blank")
            << QByteArray("lang=Chinese%20Simplified") << 1 << QStringList { QStringLiteral("2.1") } << 1;
    }
    void reportFilters()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, count);
        QFETCH(QStringList, versions);
        QFETCH(int, exported);
        // The first row starts the service and stores eight submissions; the later rows only read.
        // The data must therefore not change inside the test, or the counts in the rows would no
        // longer fit.
        if (!m_filtered) {
            m_filtered = startOwn(QStringLiteral("filters"));
            QVERIFY(m_filtered);
            const struct {
                const char *version;
                const char *lang;
            } sent[]
                = { { "2.1", "English" }, { "2.1", "English" }, { "2.1", "German" }, { "2.1", "Chinese Simplified" },
                      { "2.0", "English" }, { "2.0", "German" }, { "2.0", "German" }, { "2.0", "Arabic" } };
            int n = 0;
            for (const auto &entry : sent) {
                // The scores run from 1 to 5 and start over, so none of these submissions counts
                // as unrated.
                QJsonObject document = sampleObject(1 + n % 5, QStringLiteral("text %1").arg(n));
                ++n;
                document.insert(QStringLiteral("version"), QString::fromLatin1(entry.version));
                document.insert(QStringLiteral("lang"), QString::fromUtf8(entry.lang));
                QCOMPARE(m_filtered->post(toJson(document)).status, 200);
            }
        }
        const Headers bearer { { "Authorization", "Bearer " + kToken.toStdString() } };
        const QJsonObject json = m_filtered->get("/v2/report?" + query.toStdString(), bearer).json();
        QCOMPARE(json.value(QStringLiteral("count")).toInt(), count);
        QStringList shown;
        // Adds up the answers to the first question of each version shown. Each sample answers
        // that question, so the sum must equal the number of submissions that passed the filter.
        int answers = 0;
        for (const QJsonValue &product : json.value(QStringLiteral("products")).toArray()) {
            for (const QJsonValue &version : product.toObject().value(QStringLiteral("versions")).toArray()) {
                shown.append(version.toObject().value(QStringLiteral("version")).toString());
                // The questions count the same submissions.
                answers += version.toObject()
                               .value(QStringLiteral("questions"))
                               .toArray()
                               .at(0)
                               .toObject()
                               .value(QStringLiteral("answers"))
                               .toInt();
            }
        }
        QCOMPARE(shown, versions);
        QCOMPARE(answers, count);
        // The choices stay whole.
        QCOMPARE(
            json.value(QStringLiteral("choices")).toObject().value(QStringLiteral("languages")).toArray().size(), 4);

        // The export takes the same filters.
        const QByteArray csv = m_filtered->get("/v2/export.csv?" + query.toStdString(), bearer).body;
        // Each line of the export ends with a line break, the heading included, so one is taken
        // off. An export without rows consists of the heading alone and gives 0.
        QCOMPARE(int(csv.count("\r\n")) - 1, exported);

        // The page shows the same and links its export with them.
        const QString page = QString::fromUtf8(m_filtered->get("/?" + query.toStdString(), bearer).body);
        QVERIFY(page.contains(QStringLiteral("<form class=\"filters\" method=\"get\"")));
        if (query.contains("compare")) {
            // The comma arrived as %2C and has to be decoded for the form to find the pair and
            // select it.
            QVERIFY(page.contains(QStringLiteral("<option value=\"2.0,2.1\" selected>")));
            QVERIFY(page.contains(QStringLiteral("<div class=\"compare-columns\">")));
            // The link spells the compared pair as two version filters, which the export does
            // understand. The ampersand is written as an entity because it stands in an attribute.
            QVERIFY(page.contains(QStringLiteral("<a href=\"v2/export.csv?version=2.0&amp;version=2.1\" download>")));
            const QJsonObject comparison = json.value(QStringLiteral("products"))
                                               .toArray()
                                               .at(0)
                                               .toObject()
                                               .value(QStringLiteral("comparison"))
                                               .toObject();
            QCOMPARE(comparison.value(QStringLiteral("count")).toArray(), (QJsonArray { 4, 4 }));
        }
        // The page's own link keeps both languages: a filter given twice must not shrink to its
        // first or last value.
        if (query.startsWith("lang=German&lang=Arabic"))
            QVERIFY(page.contains(
                QStringLiteral("<a href=\"v2/export.csv?version=2.0&amp;lang=German&amp;lang=Arabic\" download>")));
    }

    void reportFiltersRefused_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("reason");
        QTest::addRow("one version compared") << QByteArray("compare=2.0") << QStringLiteral("\"compare\" must be two");
        QTest::addRow("a version compared with itself")
            << QByteArray("compare=2.0,2.0") << QStringLiteral("\"compare\" must be two");
        QTest::addRow("three versions compared")
            << QByteArray("compare=1,2,3") << QStringLiteral("\"compare\" must be two");
        // Has the form of a date, but February has no 30th day, so checking the pattern alone
        // would not be enough.
        QTest::addRow("not a day") << QByteArray("from=2026-02-30")
                                   << QStringLiteral("\"from\" and \"to\" must be days");
        QTest::addRow("a version too long") << "version=" + QByteArray(101, 'v')
                                            << QStringLiteral("each \"version\" must be UTF-8 text of at most 100");
        QTest::addRow("a language not UTF-8")
            << QByteArray("lang=%FF") << QStringLiteral("each \"lang\" must be UTF-8 text");
        // Runs from L0 to L50, which makes 51 values, one more than allowed. The leading ampersand
        // of the first one is cut off when the row is added.
        QByteArray many;
        for (int i = 0; i <= 50; ++i)
            many += "&lang=L" + QByteArray::number(i);
        QTest::addRow("too many languages") << many.mid(1) << QStringLiteral("at most 50 values of \"lang\"");
    }
    void reportFiltersRefused()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, reason);
        const Headers bearer { { "Authorization", "Bearer " + kToken.toStdString() } };
        // The same refusal is expected wherever a filter is read, so the page and the export must
        // not quietly ignore a value that the report turns down.
        for (const char *path : { "/v2/report?", "/?", "/v2/export.csv?" }) {
            // The export reads no range of the report's kind nor a pair.
            if (qstrcmp(path, "/v2/export.csv?") == 0 && !query.startsWith("version") && !query.startsWith("lang"))
                continue;
            const ServiceInstance::Reply reply = m_service->get(path + query.toStdString(), bearer);
            QCOMPARE(reply.status, 400);
            QVERIFY2(reply.json().value(QStringLiteral("message")).toString().contains(reason), reply.body.constData());
        }
    }

    void concurrentSubmissions()
    {
        const int count = 100;
        const int before = storedCount();
        // Sized before the threads start. Each thread writes its own element and the vectors never
        // grow, so no lock is needed; the results are read only after all threads have been
        // joined.
        std::vector<int> statuses(count, 0);
        std::vector<qint64> ids(count, 0);
        std::vector<std::thread> threads;
        threads.reserve(count);
        // Read once on the main thread, so the workers get a plain number and do not touch the
        // shared instance.
        const int port = m_service->port();
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([i, port, &statuses, &ids] {
                // Each thread has its own client and with it its own connection. The timeouts are
                // long because a hundred requests at once may have to wait for their turn, and
                // waiting is no failure here.
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(60);
                client.set_read_timeout(120);
                const QByteArray body = sampleSubmission(i % 6, QStringLiteral("concurrent %1").arg(i));
                const httplib::Result result = client.Post(
                    "/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
                if (!result) {
                    // Keeps the client's reason for the failure message below.
                    statuses[std::size_t(i)] = -int(result.error());
                    return;
                }
                // The thread only records the outcome. A QVERIFY in here would leave the lambda
                // and not the test, so the checking is left to the main thread.
                statuses[std::size_t(i)] = result->status;
                ids[std::size_t(i)] = qint64(QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                                                 .object()
                                                 .value(QStringLiteral("id"))
                                                 .toDouble());
            });
        }
        for (std::thread &thread : threads)
            thread.join();

        for (int i = 0; i < count; ++i)
            QVERIFY2(statuses[std::size_t(i)] == 200,
                qPrintable(QStringLiteral("submission %1: status %2 (negative: client error); %3 stored, %4 answered")
                               .arg(i)
                               .arg(statuses[std::size_t(i)])
                               .arg(storedCount() - before)
                               .arg(m_service->log().count(QStringLiteral("/v2/submitFeedbackEva\" 200")))));
        QCOMPARE(storedCount(), before + count);
        // A hundred different ids show that no two requests were told the same one.
        QSet<qint64> distinct;
        for (int i = 0; i < count; ++i) {
            const qint64 id = ids[std::size_t(i)];
            distinct.insert(id);
            const QVector<QVariantMap> answers = StoredData::answers(m_database, id);
            QCOMPARE(answers.size(), 2);
            // Ties the id a thread received to the text that thread sent. Rows that were mixed up
            // between requests running at the same time would show here, even though all the
            // counts would be right.
            QCOMPARE(
                answers.at(1).value(QStringLiteral("box_content")).toString(), QStringLiteral("concurrent %1").arg(i));
            QCOMPARE(StoredData::submission(m_database, id).value(QStringLiteral("stars")).toInt(), i % 6);
        }
        QCOMPARE(distinct.size(), count);
    }

    void nothingLostAfterKill()
    {
        const QString database = path(QStringLiteral("killed.db"));
        auto service = startOwn(QStringLiteral("killed"));
        QVERIFY(service);
        // The test depends on the write-ahead log: it is what a killed service leaves behind and
        // what the next start has to recover from.
        QCOMPARE(StoredData::journalMode(database), QStringLiteral("wal"));
        QVector<QByteArray> bodies;
        for (int i = 0; i < 20; ++i) {
            bodies.append(sampleSubmission(i % 6, QStringLiteral("before the kill %1").arg(i)));
            const ServiceInstance::Reply reply = service->post(bodies.last());
            QCOMPARE(reply.status, 200);
            // A new database numbers its submissions from 1, so the loop index is enough to find
            // each row again after the restart.
            QCOMPARE(qint64(reply.json().value(QStringLiteral("id")).toDouble()), qint64(i + 1));
        }
        // The answers were given from the log, not yet from the main file.
        QVERIFY(QFileInfo(database + QStringLiteral("-wal")).size() > 0);
        // Ends the process without the orderly close that stop() leads to, so nothing gets the
        // chance to fold the log into the main file.
        service->kill();
        // The old instance has to go before the next start: in a plain assignment startOwn would
        // run first, while the old one still existed with the same database and log.
        service.reset();

        service = startOwn(QStringLiteral("killed"));
        QVERIFY(service);
        QCOMPARE(StoredData::submissionCount(database), 20);
        for (int i = 0; i < 20; ++i) {
            const QVariantMap row = StoredData::submission(database, i + 1);
            QCOMPARE(row.value(QStringLiteral("raw")).toString().toUtf8(), bodies.at(i));
            QCOMPARE(row.value(QStringLiteral("stars")).toInt(), i % 6);
            QCOMPARE(StoredData::answers(database, i + 1).size(), 2);
        }
        const QJsonObject report
            = service->get("/v2/report", { { "Authorization", "Bearer " + kToken.toStdString() } }).json();
        QCOMPARE(report.value(QStringLiteral("count")), QJsonValue(20));
        // Numbering goes on at 21, after the twenty recovered rows, so new submissions do not take
        // the ids of old ones.
        QCOMPARE(service->post(sampleSubmission()).json().value(QStringLiteral("id")), QJsonValue(21));
        QCOMPARE(service->stop(), 0);
    }

    // What the database and its journal files hold is readable by the
    // service's user only, whatever the umask it was started with.
    void databaseFilesPrivate()
    {
        const QString database = path(QStringLiteral("private.db"));
        const auto service = startOwn(QStringLiteral("private"));
        QVERIFY(service);
        QCOMPARE(service->post(sampleSubmission()).status, 200);
        // All six permissions of group and others. None of them may be set on any of the three
        // files.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The -wal and -shm files exist beside the database while it is open, so they are looked
        // at with the service still running; after a clean stop they would be gone.
        for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            const QString file = database + suffix;
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            const QFileDevice::Permissions permissions = QFile::permissions(file);
            QVERIFY2((permissions & others) == 0, qPrintable(file));
            QVERIFY(permissions & QFileDevice::ReadOwner);
            QVERIFY(permissions & QFileDevice::WriteOwner);
        }
    }

    void cleanShutdown_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
    }

    void cleanShutdown()
    {
        QFETCH(int, signal);
        // The signal's number is part of the name, so each row starts with an empty database and
        // the count of 1 below holds.
        const QString name = QStringLiteral("shutdown-%1").arg(signal);
        const QString database = path(name + QStringLiteral(".db"));
        const auto service = startOwn(name);
        QVERIFY(service);
        QCOMPARE(service->post(sampleSubmission()).status, 200);
        QCOMPARE(service->stop(signal), 0);
        // Closing the database folded the log into the main file.
        QVERIFY(!QFileInfo::exists(database + QStringLiteral("-wal")));
        // Asked after the check for the -wal file, because opening a database in this journal mode
        // can create that file again.
        QCOMPARE(StoredData::submissionCount(database), 1);
        // The last line of the log has to be the farewell, which shows that the shutdown ran to
        // its end and nothing was logged after it.
        QVERIFY(service->log().trimmed().endsWith(QLatin1String("stopped")));
    }

    void requestLog()
    {
        const auto service = startOwn(QStringLiteral("log"));
        QVERIFY(service);
        service->get("/v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English");
        service->post(sampleSubmission());
        service->get("/?token=" + kToken.toStdString());
        // %74 is the letter t, so the service reads this parameter as token as well. A mask that
        // looked for the literal name would miss it.
        service->get("/v2/report?%74oken=" + kToken.toStdString());
        // Describes a whole request line: time in UTC, client, method and target, status, size,
        // duration and 32 hexadecimal digits. Other lines of the log do not match and are left
        // out.
        const QRegularExpression line(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z 127\\.0\\.0\\.1 \"(GET|POST) [^\"]+\" \\d{3} \\d+ "
                           "[0-9.]+ms [0-9a-f]{32}$"));
        auto requestLines = [&service, &line] {
            QStringList lines;
            for (const QString &entry : service->log().split(QLatin1Char('\n'))) {
                if (line.match(entry).hasMatch())
                    lines.append(entry);
            }
            return lines;
        };
        // Each line is written on the connection's worker once its answer has gone out, so the
        // lines of requests made one after another need not appear in that order.
        QTRY_COMPARE(requestLines().size(), 4);
        const QStringList lines = requestLines();
        const QStringList expected {
            QStringLiteral(" \"GET /v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English\" 200 "),
            QStringLiteral(" \"POST /v2/submitFeedbackEva\" 200 "),
            // The token is masked, also when its name comes percent-encoded.
            QStringLiteral(" \"GET /?token=***\" 303 "),
            QStringLiteral(" \"GET /v2/report?%74oken=***\" 200 "),
        };
        for (const QString &request : expected) {
            // Counts matches instead of comparing positions, as the order is open. Exactly one
            // means that a request is neither missing nor logged twice.
            const auto matching = std::count_if(
                lines.cbegin(), lines.cend(), [&request](const QString &entry) { return entry.contains(request); });
            QVERIFY2(matching == 1, qPrintable(request + QLatin1String(" in:\n") + lines.join(QLatin1Char('\n'))));
        }
        QVERIFY(!service->log().contains(QString::fromLatin1(kToken)));
        QCOMPARE(service->stop(), 0);
    }

    // Apart from the port rows and the unknown option, each row asks for port 0, so the refusal
    // cannot come from a port already in use.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        const QString missing = path(QStringLiteral("no/such/folder"));
        QTest::addRow("port out of range") << QStringList { QStringLiteral("--port"), QStringLiteral("70000") }
                                           << QStringLiteral("--port must be a number from 0 to 65535");
        QTest::addRow("port not a number") << QStringList { QStringLiteral("--port"), QStringLiteral("http") }
                                           << QStringLiteral("--port must be a number from 0 to 65535");
        QTest::addRow("missing questionnaire folder") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--questionnaires"), missing }
                                                      << QStringLiteral("does not exist");
        QTest::addRow("database in a missing folder") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--db"), missing + QStringLiteral("/x.db") }
                                                      << QStringLiteral("cannot open database");
        QTest::addRow("certificate without key") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--cert"), path(QStringLiteral("cert.pem")) }
                                                 << QStringLiteral("--cert and --key go together");
        QTest::addRow("unreadable certificate") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--cert"), missing, QStringLiteral("--key"), missing }
                                                << QStringLiteral("cannot use the certificate");
        // Names under .invalid are reserved and never resolve, so this fails in the same way on
        // any network.
        QTest::addRow("address that is not one") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--listen"), QStringLiteral("not-an-address.invalid") }
                                                 << QStringLiteral("cannot listen on");
        QTest::addRow("send timeout of 0") << QStringList { QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--send-timeout"), QStringLiteral("0") }
                                           << QStringLiteral("--send-timeout must be a number of seconds");
        QTest::addRow("unknown option") << QStringList { QStringLiteral("--bogus") }
                                        << QStringLiteral("Unknown option 'bogus'");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // The row's own arguments are appended behind these and win where an option is given
        // twice, which is how a row replaces the valid folder or database.
        QStringList all { QStringLiteral("--questionnaires"), ServiceInstance::questionnaireFolder(),
            QStringLiteral("--db"), path(QStringLiteral("cli.db")) };
        all += arguments;
        QProcess process;
        process.start(ServiceInstance::executable(), all);
        // A service that accepted the arguments would keep running. The wait would then time out
        // and fail the test.
        QVERIFY(process.waitForFinished(30000));
        QVERIFY(process.exitCode() != 0);
        // Nothing may appear on standard output: the start line belongs there, and a program that
        // reads it must not take a failed start for a successful one.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
    }

    void help()
    {
        QProcess process;
        // Given no folder and no database, so help has to be answered before any of the other
        // options is needed.
        process.start(ServiceInstance::executable(), { QStringLiteral("--help") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        for (const char *expected :
            { "--listen", "--port", "--db", "--questionnaires", "--token", "--cert", "--key", "ZRFEEDBACK_TOKEN" })
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
    }

    void https()
    {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
        QSKIP("cpp-httplib was built without OpenSSL: the service serves no HTTPS");
#else
        // The certificate is made anew for each run instead of being kept with the tests, where it
        // would expire.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl is not installed, so no certificate can be made for the test");
        const QString certificate = path(QStringLiteral("tls-cert.pem"));
        const QString key = path(QStringLiteral("tls-key.pem"));
        QProcess make;
        // Makes a self-signed certificate and a key without a passphrase, as nobody is there to
        // type one. The address is also given as an alternative name, because the client below
        // checks the certificate against the address it connects to.
        make.start(openssl,
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                certificate });
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);

        const auto service = startOwn(
            QStringLiteral("tls"), kToken, { QStringLiteral("--cert"), certificate, QStringLiteral("--key"), key });
        QVERIFY(service);
        QVERIFY(service->startLine().startsWith("listening on https://127.0.0.1:"));

        httplib::SSLClient client("127.0.0.1", service->port());
        // A self-signed certificate is its own issuer, so naming it as the authority lets the
        // client verify the connection in full instead of switching the check off.
        client.set_ca_cert_path(certificate.toStdString());
        client.enable_server_certificate_verification(true);
        const httplib::Result config = client.Get("/v2/getFeedbackConfig?pid=1234&sys_type=1&lang=German");
        // The result is empty when the connection or the handshake failed, so it has to be tested
        // before status and body are used.
        QVERIFY(config);
        QCOMPARE(config->status, 200);
        QCOMPARE(
            QJsonDocument::fromJson(QByteArray::fromStdString(config->body)).object().value(QStringLiteral("data")),
            QJsonValue(questionnaireData(QStringLiteral("German"))));
        const QByteArray body = sampleSubmission();
        const httplib::Result stored
            = client.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
        QVERIFY(stored);
        QCOMPARE(stored->status, 200);
        // The name given to startOwn was tls, hence the file tls.db. The single row shows that a
        // submission over HTTPS ends up stored like one over HTTP.
        QCOMPARE(StoredData::submissionCount(path(QStringLiteral("tls.db"))), 1);
        QCOMPARE(service->stop(), 0);
#endif
    }

    // TLS 1.2 only with ECDHE key exchange and AEAD ciphers: a client that
    // offers nothing else but static RSA, finite-field DHE or CBC is
    // refused; TLS 1.3 goes on as before.
    void httpsCipherSuites_data()
    {
        // Names follow OpenSSL. The refused ones lack ephemeral elliptic-curve key exchange, an
        // authenticated cipher or both: AES128-GCM-SHA256 uses static RSA, ECDHE-RSA-AES128-SHA is
        // a CBC suite, and DHE-RSA-AES128-GCM-SHA256 exchanges keys over a finite field.
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("accepted");
        const QString tls12 = QStringLiteral("tls1_2");
        for (const char *cipher :
            { "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305" })
            QTest::addRow("%s", cipher) << tls12 << QString::fromLatin1(cipher) << true;
        for (const char *cipher : { "AES128-GCM-SHA256", "AES256-SHA256", "AES128-SHA", "ECDHE-RSA-AES128-SHA",
                 "ECDHE-RSA-AES256-SHA384", "DHE-RSA-AES128-GCM-SHA256", "DES-CBC3-SHA" })
            QTest::addRow("%s", cipher) << tls12 << QString::fromLatin1(cipher) << false;
        // No cipher is named, so any suite the two sides agree on will do.
        QTest::addRow("TLS 1.3") << QStringLiteral("tls1_3") << QString() << true;
    }

    void httpsCipherSuites()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed: no certificate and no TLS client for the test");
        // Made by the first row that gets here and kept for the others, as creating a key and
        // starting a service for each of the eleven rows would take much longer. cleanupTestCase
        // stops it.
        if (!m_tlsService) {
            const QString certificate = path(QStringLiteral("suites-cert.pem"));
            const QString key = path(QStringLiteral("suites-key.pem"));
            QProcess make;
            make.start(QStringLiteral("openssl"),
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                    certificate });
            QVERIFY(make.waitForFinished(60000));
            QCOMPARE(make.exitCode(), 0);
            m_tlsService = startOwn(QStringLiteral("suites"), kToken,
                { QStringLiteral("--cert"), certificate, QStringLiteral("--key"), key });
            QVERIFY(m_tlsService);
        }
        QString output;
        const QString agreed = negotiatedCipher(m_tlsService->port(), protocol, cipher, &output);
        // An empty name means that no cipher was agreed on. An accepted row therefore needs a name
        // and a refused row needs none, and this one comparison covers both; a failure prints the
        // client's output.
        QVERIFY2(agreed.isEmpty() != accepted, qPrintable(output));
        // When one cipher was offered, the connection must use exactly that one. The TLS 1.3 row
        // names none and is done at this point.
        if (accepted && !cipher.isEmpty())
            QCOMPARE(agreed, cipher);
    }
};

// Runs without a display, as nothing here needs a GUI; the sockets and processes work with a plain
// core application. The moc file is included below because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FeedbackService)
#include "tst_FeedbackService.moc"
