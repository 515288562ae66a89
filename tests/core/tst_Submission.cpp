// The submission: the fields the controller adds to the dialog's answers,
// and the POST to the feedback service with its bounded wait.

#include "ProbeHost.h"
#include "ServiceTestSupport.h"
#include "TestBuilders.h"
#include "TestHttpServer.h"

#include "CommonData/CLogger.h"
#include "CommonData/ReviewConstants.h"
#include "service/CCommunication.h"
#include "service/Outbox.h"
#include "service/TlsTrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSslError>

#include <memory>

using zr_test::HttpResponse;
using zr_test::TestHttpServer;

// Drives feedback submissions against a local HTTP server and compares three results: the requests
// that arrived, the lines logged and the entries left in the outbox file. A test sets the server's
// answer, then submits either in this process through ZRReviewTestAccess or by starting a separate
// host process over the application folder. The tests share one server, the outbox file at
// Outbox::Path(), the service address in the environment and the application version, so init()
// puts these back before a test or data row runs. A LogMark has to be made before the action whose
// lines it is to return. Tests named with a _data partner run once per row of it.
Q_DECLARE_METATYPE(SubmitInfo)
Q_DECLARE_METATYPE(zr_test::HttpResponse)

namespace {

// Requests are told apart by this path: the helpers below count a request as a submission only if
// it went here, so fetching the questionnaire does not disturb the counts.
const QByteArray kSubmitPath = QByteArrayLiteral("/v2/submitFeedbackEva");
// Answered with kQuestionnaire in the tests whose host process submits through its dialog.
const QByteArray kConfigPath = QByteArrayLiteral("/v2/getFeedbackConfig");

// One optional question: a score alone makes the dialog submittable.
const QByteArray kQuestionnaire = QByteArrayLiteral(
    R"({"code": 1, "message": "ok", "data": [{"type": 2, "required": 0, "question": "Anything else?", "enable_textbox": 1}]})");

// A random (version 4) UUID, as the keys must be; a digest of the document
// would not match.
bool isRandomUuid(const QByteArray &key)
{
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. Upper-case digits do not match. The expression is static so that it is compiled
    // once.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // An empty key does not match, so a post without a key fails the same check as one with a
    // malformed key.
    return uuid.match(QString::fromLatin1(key)).hasMatch();
}

// The rows a service that stores one row per Idempotency-Key would hold.
int rowsByKey(const QVector<zr_test::HttpRequest> &requests)
{
    // The set folds equal keys into one: a failed post and its repeat under the same key count as
    // 1, two posts with different keys as 2.
    QSet<QByteArray> keys;
    for (const zr_test::HttpRequest &request : requests) {
        // Other requests, such as the one for the questionnaire, store no row and are passed over.
        if (request.path == kSubmitPath)
            keys.insert(request.header("Idempotency-Key"));
    }
    return keys.size();
}

// Keeps the order in which the requests were recorded and copies them, so the result stays usable
// after the server's list is cleared.
QVector<zr_test::HttpRequest> submissions(const QVector<zr_test::HttpRequest> &requests)
{
    // Built up as a new list because the tests need the size, the bodies and the headers of the
    // posts, not just a count.
    QVector<zr_test::HttpRequest> posts;
    for (const zr_test::HttpRequest &request : requests) {
        if (request.path == kSubmitPath)
            posts.append(request);
    }
    return posts;
}

// One outbox entry as the library writes it; parts given as they stand.
QByteArray entryLine(const QDateTime &created, const QByteArray &key, const QByteArray &base64)
{
    // Nothing is checked or encoded here, so a row can pass an invalid date, which becomes an
    // empty text, or a document that is not base64, and see how loading deals with it.
    QJsonObject entry { { QStringLiteral("created"), created.toString(Qt::ISODate) },
        { QStringLiteral("document"), QString::fromLatin1(base64) } };
    // A null key leaves the field out altogether, which is different from writing a field with an
    // empty text.
    if (!key.isNull())
        entry.insert(QStringLiteral("key"), QString::fromLatin1(key));
    // Compact output keeps an entry on one line, because line breaks inside values are escaped by
    // JSON. outboxFile() and the row that expects a line number rely on this.
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

QByteArray outboxFile(const QList<QByteArray> &lines)
{
    QByteArray file("{\"entries\": [\n");
    // The comma goes after each entry but the last, as JSON allows no trailing one. An empty list
    // still gives a valid file with an empty array.
    for (int i = 0; i < lines.size(); ++i)
        file += lines.at(i) + (i + 1 < lines.size() ? ",\n" : "\n");
    return file + "]}\n";
}

QStringList documentsOf(const QVector<zr_review::Outbox::Entry> &entries)
{
    // Keeps the order of the entries, so comparing the result with a list also checks that the
    // oldest comes first.
    QStringList documents;
    for (const zr_review::Outbox::Entry &entry : entries)
        documents << QString::fromUtf8(entry.document);
    return documents;
}

// The headers Qt puts on every POST of its own accord; the library adds only
// Content-Type.
const QList<QByteArray> kHeaderNames { "accept-encoding", "accept-language", "connection", "content-length",
    "content-type", "host", "user-agent" };

// What the dialog alone would deliver: 4 stars and two answers. The second answer holds characters
// outside ASCII, so a wrong encoding on the way to the service would show in the posted bytes.
SubmitInfo dialogPart()
{
    return zr_test::submission(4,
        { zr_test::answer(zr_review::question_kind::SingleChoice, QStringLiteral("How was it?"),
              { QStringLiteral("Good") }, QStringLiteral("quick")),
            zr_test::answer(zr_review::question_kind::FreeText, QStringLiteral("Anything else?"), {},
                QString::fromUtf8("Merci — ✓")) });
}

// The fields as one comparable line.
QString describe(const SubmitInfo &info)
{
    return QStringList { QString::number(info.pid), QString::number(info.sys_type), info.account, info.device,
        info.version, info.other, QString::number(info.stars), info.lang, QString::number(info.vip_type),
        QString::number(info.data.size()) }
        .join(QLatin1Char('|'));
}

} // namespace

// Qt Test calls the private slots in the order they are declared, with init() before each test
// function and again before each data row. A failed QCOMPARE or QVERIFY returns from the slot at
// once, so clean-up at the end of a test may not run and init() must not depend on it.
class tst_Submission : public QObject {
    Q_OBJECT

private:
    // Made once in initTestCase() and kept for all the tests, so what a test sets on it lasts
    // until it is replaced.
    std::unique_ptr<TestHttpServer> m_server;

    // Starts a host without collecting its output; the caller owns the process and passes it to
    // finished() later. Starting two before finishing either is how the tests get hosts that run
    // side by side.
    static void startHost(QProcess &process, const QStringList &arguments, const QString &subfolder = QString())
    {
        zr_test::startProbe(process, arguments, subfolder);
    }

    // The counterpart of startHost(): call it once for a started process, and compare what it
    // returns with the text the host is expected to print.
    static QByteArray finished(QProcess &process) { return zr_test::probeOutput(process); }

    // Runs a host of its own in this test's application folder (or a folder
    // below it), with the facade calls given, and returns what it printed.
    static QByteArray runHost(const QStringList &arguments, const QString &subfolder = QString())
    {
        return zr_test::runProbe(arguments, subfolder);
    }

private Q_SLOTS:
    // If the server cannot listen, the failed check here makes Qt Test skip the test functions
    // instead of letting them fail one by one.
    void initTestCase()
    {
        CLogger::InitLogger();
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
    }

    // Only the submit path goes back to its default answer. An answer set for kConfigPath stays in
    // place, so a test that needs a certain questionnaire has to set it itself.
    void init()
    {
        // Removed before the test rather than after it, since a test that failed half-way leaves
        // its outbox behind and the next count of waiting entries would be wrong.
        QFile::remove(zr_review::Outbox::Path());
        m_server->clearRequests();
        m_server->setResponse(kSubmitPath, HttpResponse());
        // Set anew before each test because some tests point the library at another address for a
        // while.
        qputenv("ZRREVIEW_SERVICE_URL", m_server->baseUrl().toUtf8());
        // controllerFields() changes the version for its rows; the other tests start from 3.1
        // again.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1"));
    }

    // The variable is removed, not put back to a value it may have had before the tests.
    void cleanupTestCase() { qunsetenv("ZRREVIEW_SERVICE_URL"); }

    // A row gives the inputs of the setters and the line that describe() must return for them.
    // Columns holding a null string or an invalid variant mean that the setter is not called at
    // all.
    void controllerFields_data()
    {
        QTest::addColumn<QString>("email"); // null: never set
        QTest::addColumn<QVariant>("id1"); // invalid: never set
        QTest::addColumn<QVariant>("id2");
        QTest::addColumn<QVariant>("id254");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("expected");

        // Null and invalid serve as marks for "never set". Handing over an empty value is a case
        // of its own, with rows of its own below.
        const QString unset;
        const QVariant none;
        // Both texts are 50 characters longer than what the row on long values expects to be left
        // of them, 100 and 200.
        const QString long150(150, QLatin1Char('v'));
        const QString long250(250, QLatin1Char('o'));
        // The defaults: the account is "User", the tier 0, and the host's version 3.1 is filled up
        // to four parts, 3.1.0.0.
        QTest::addRow("nothing set") << unset << none << none << none << QStringLiteral("3.1")
                                     << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        // A version set by property is taken as it stands, without filling up to four parts, and
        // goes before the host's own 3.1.
        QTest::addRow("all set") << QStringLiteral("a@b.c") << QVariant(QStringLiteral("7.0-custom")) << QVariant(3)
                                 << QVariant(QStringLiteral("note")) << QStringLiteral("3.1")
                                 << QStringLiteral("1234|1|a@b.c|Desk|7.0-custom|note|4|English|3|2");
        // The tier counts only for an account other than "User": 3 is set here, yet 0 is expected.
        QTest::addRow("vip type without an e-mail") << unset << none << QVariant(3) << none << QStringLiteral("3.1")
                                                    << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        QTest::addRow("empty e-mail means User")
            << QString(QLatin1String("")) << none << QVariant(3) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        // "user" is not the default account "User", so it is taken as a real one and the tier 3 is
        // kept.
        QTest::addRow("User is compared case-sensitively")
            << QStringLiteral("user") << none << QVariant(3) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|user|Desk|3.1.0.0||4|English|3|2");
        // The tier may arrive as text; "5" is converted to the number 5.
        QTest::addRow("vip type as text")
            << QStringLiteral("a@b.c") << none << QVariant(QStringLiteral("5")) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|a@b.c|Desk|3.1.0.0||4|English|5|2");
        // The version is cut to its first 100 characters and the other text to its first 200. The
        // two-argument form of arg() fills both places in one pass, so the inserted text is not
        // searched for further place marks.
        QTest::addRow("long values are cut")
            << QStringLiteral("a@b.c") << QVariant(long150) << none << QVariant(long250) << QStringLiteral("3.1")
            << QStringLiteral("1234|1|a@b.c|Desk|%1|%2|4|English|0|2").arg(long150.left(100), long250.left(200));
        // Without any version the field stays empty; it is not filled up to zeros as 3.1 is filled
        // to 3.1.0.0.
        QTest::addRow("no version anywhere")
            << unset << none << none << none << QString() << QStringLiteral("1234|1|User|Desk|||4|English|0|2");
        // Having been set is what counts, not having content: the host's 3.1 is not used as a
        // fallback for a version that was set empty.
        QTest::addRow("version set empty wins over the host's")
            << unset << QVariant(QString(QLatin1String(""))) << none << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|User|Desk|||4|English|0|2");
        // Numbers given for text fields are written as text, 42 as "42" and 7.5 as "7.5". The
        // version stays "42", as filling up applies to the host's version only.
        QTest::addRow("numbers as text") << unset << QVariant(42) << none << QVariant(7.5) << QStringLiteral("3.1")
                                         << QStringLiteral("1234|1|User|Desk|42|7.5|4|English|0|2");
    }

    void controllerFields()
    {
        QFETCH(QString, email);
        QFETCH(QVariant, id1);
        QFETCH(QVariant, id2);
        QFETCH(QVariant, id254);
        QFETCH(QString, appVersion);
        QFETCH(QString, expected);

        // Set before the ZRReview object is made, so the row's version holds at whatever point the
        // library reads it.
        QCoreApplication::setApplicationVersion(appVersion);
        ZRReview review;
        // The access function returns a reference, so the product number can be assigned directly
        // and no product file is needed.
        ZRReviewTestAccess::pid(review) = 1234;
        review.SetDeviceInfo(QStringLiteral("Desk"));
        // Asks for null and not for empty, so that the row with an empty address still goes
        // through the setter.
        if (!email.isNull())
            review.SetUserEmail(email);
        // The same distinction for variants: a variant holding an empty text is valid and is
        // passed on, only the invalid one is skipped.
        if (id1.isValid())
            review.SetPropertyData(zr_review::property_id::VersionText, id1);
        if (id2.isValid())
            review.SetPropertyData(zr_review::property_id::UserTier, id2);
        if (id254.isValid())
            review.SetPropertyData(zr_review::property_id::OtherInfo, id254);
        // An id that fills none of the compared fields: its text must not turn up in the line from
        // describe().
        review.SetPropertyData(3, QStringLiteral("never read"));

        // The filling works on the dialog's part in place: the controller's fields are added to a
        // SubmitInfo that already carries the stars and the answers.
        SubmitInfo info = dialogPart();
        ZRReviewTestAccess::fillControllerSubmitInfo(review, info);
        QCOMPARE(describe(info), expected);
        // The dialog's part is left as it came.
        QCOMPARE(info.data.size(), 2);
        // Compared with a fresh dialogPart(), because info itself has been through the filling.
        // The second answer is the one with characters outside ASCII.
        QCOMPARE(info.data.at(1).box_content, dialogPart().data.at(1).box_content);
    }

    void secondValueForAnIdWins()
    {
        ZRReview review;
        // Needed for the test to mean anything: without an address the account is "User" and the
        // tier would be 0 whichever value had won.
        review.SetUserEmail(QStringLiteral("a@b.c"));
        review.SetPropertyData(zr_review::property_id::UserTier, 1);
        review.SetPropertyData(zr_review::property_id::UserTier, 9);
        SubmitInfo info;
        ZRReviewTestAccess::fillControllerSubmitInfo(review, info);
        // 1 was set first and 9 after it; the later value replaces the earlier one instead of
        // being ignored or added.
        QCOMPARE(info.vip_type, 9);
    }

    void postsTheDocument()
    {
        ZRReview review;
        // Without a product file the language starts no download here.
        review.SetUseDefaultJudge(false);
        review.SetCurrentLanguage(QString::fromUtf8("Français"));
        ZRReviewTestAccess::pid(review) = 1234;
        review.SetUserEmail(QStringLiteral("a@b.c"));

        // The expected body is built by the same two steps a submission takes, filling the fields
        // and then writing the JSON. Any difference in the posted bytes therefore arises between
        // building the text and sending it.
        SubmitInfo expected = dialogPart();
        ZRReviewTestAccess::fillControllerSubmitInfo(review, expected);
        QString expectedJson;
        zr_review::CCommunication::BuildSubmitJson(expectedJson, expected);

        const zr_test::LogMark mark;
        // Gets a new dialogPart() and not the filled one, since postSubmitInfo() has to add the
        // controller's fields itself.
        ZRReviewTestAccess::postSubmitInfo(review, dialogPart());
        // Comparing the whole list also rules out additional lines, such as one from the outbox,
        // which is not switched on here.
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit success!") }));

        const QVector<zr_test::HttpRequest> requests = m_server->requests();
        // A single request also shows that setting the language above caused no download from this
        // server.
        QCOMPARE(requests.size(), 1);
        const zr_test::HttpRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kSubmitPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The list holds no Idempotency-Key: the key belongs to submissions made with the outbox
        // on.
        QCOMPARE(request.headerNames(), kHeaderNames);
        // Compared as bytes, so spacing and field order count as well as the values.
        QCOMPARE(request.body, expectedJson.toUtf8());
        // The letter must go out as the two UTF-8 bytes c3 a7 and not as a JSON escape. The
        // literal is split in two because a hexadecimal escape takes in all hex digits that
        // follow, and the "a" of "ais" is one.
        QVERIFY(request.body.contains("\"lang\": \"Fran\xc3\xa7"
                                      "ais\""));
    }

    // A row pairs an answer of the service with the wait allowed for it, in milliseconds, and the
    // one line that must follow the start line in the log.
    void outcome_data()
    {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("line");

        const auto status = [](int code, const QByteArray &body) {
            HttpResponse response;
            response.status = code;
            response.body = body;
            return response;
        };
        QTest::addRow("200") << status(200, "{\"code\":1}") << 5000 << QStringLiteral("ZRReview submit success!");
        // Success is judged by the HTTP status alone; a body that speaks of failure changes
        // nothing.
        QTest::addRow("200 whatever the body says")
            << status(200, "{\"code\":0,\"message\":\"no\"}") << 5000 << QStringLiteral("ZRReview submit success!");
        // Any 2xx status will do, and an empty body is no error.
        QTest::addRow("204") << status(204, QByteArray()) << 5000 << QStringLiteral("ZRReview submit success!");
        // The logged number is Qt's network error code, not the HTTP status: status 500 gives 401,
        // which must not be mistaken for HTTP 401.
        QTest::addRow("HTTP 500") << status(500, "{\"code\":1}") << 5000
                                  << QStringLiteral("ZRReview submit failed: 401");
        // Here too the number is Qt's: status 404 is its error 203, content not found.
        QTest::addRow("HTTP 404") << status(404, QByteArray()) << 5000 << QStringLiteral("ZRReview submit failed: 203");
        // The server closes the connection after the request, which Qt reports as error 2, the
        // remote host closing the connection.
        HttpResponse dropped;
        dropped.closeWithoutAnswer = true;
        QTest::addRow("dropped without an answer") << dropped << 5000 << QStringLiteral("ZRReview submit failed: 2");
        // Silent for far longer than the wait: the timer ends it and the
        // reply is aborted.
        HttpResponse silent;
        // Ten minutes of silence against a wait of 300 ms, so it is the wait that ends the
        // request. Aborting the reply yields Qt's error 5, operation cancelled.
        silent.delayMs = 600000;
        QTest::addRow("silent service") << silent << 300 << QStringLiteral("ZRReview submit failed: 5");
        // A wait of 0 ends the request at once with the same error; it does not mean waiting
        // without limit.
        QTest::addRow("timeout 0") << silent << 0 << QStringLiteral("ZRReview submit failed: 5");
    }

    void outcome()
    {
        QFETCH(HttpResponse, response);
        QFETCH(int, timeout);
        QFETCH(QString, line);
        m_server->setResponse(kSubmitPath, response);
        ZRReview review;
        // Set before submitting, as the wait is bounded by the value in force when the request
        // goes out.
        review.SetReviewSendTimeout(timeout);
        const zr_test::LogMark mark;
        // Takes a finished text and so goes past the filling of fields; the test is about the
        // exchange with the service only.
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"x\": 1}"));
        QCOMPARE(mark.messages(), (QStringList { QStringLiteral("ZRReview start submit!"), line }));
        // With a wait of 0 the request may be aborted before it reaches the server, so nothing can
        // be said about its arrival in that row.
        if (timeout > 0) {
            // The client may have given up before the server has recorded the request, so the test
            // waits for the record before looking at it.
            QVERIFY(m_server->waitForRequests(1));
            QCOMPARE(m_server->lastRequest().body, QByteArray("{\"x\": 1}"));
            QCOMPARE(m_server->lastRequest().header("Content-Type"), QByteArray("application/json"));
        }
    }

    // Any status outside 2xx means the service did not store the answers,
    // whether or not Qt reports it as an error: a redirect is never followed
    // (the answers go to the service's address only), it is a failure, and
    // the document is kept when the outbox is on.
    void statusOutside2xxIsAFailure_data()
    {
        // Two forms of line are expected. For a 3xx status the line names the status itself; from
        // 400 on it carries Qt's error code, as in outcome_data().
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // empty: no Location header
        QTest::addColumn<QString>("line");

        // A path of the same service that the test gives a good answer, so a followed redirect
        // would look like a success and would add a second request.
        const QByteArray elsewhere = QByteArrayLiteral("/v2/elsewhere");
        // Names under .invalid are reserved and do not resolve, so following this one could not
        // end in the line expected here.
        QTest::addRow("301 to another host") << 301 << QByteArray("http://feedback.invalid/v2/submitFeedbackEva")
                                             << QStringLiteral("ZRReview submit failed: HTTP status 301");
        QTest::addRow("302 to a file") << 302 << QByteArray("file:///etc/passwd")
                                       << QStringLiteral("ZRReview submit failed: HTTP status 302");
        QTest::addRow("302 to another path of the service")
            << 302 << elsewhere << QStringLiteral("ZRReview submit failed: HTTP status 302");
        QTest::addRow("303 see other") << 303 << elsewhere << QStringLiteral("ZRReview submit failed: HTTP status 303");
        QTest::addRow("307 to plain HTTP") << 307 << QByteArray("http://127.0.0.1:9/v2/submitFeedbackEva")
                                           << QStringLiteral("ZRReview submit failed: HTTP status 307");
        QTest::addRow("307 to another path of the service")
            << 307 << elsewhere << QStringLiteral("ZRReview submit failed: HTTP status 307");
        // Following this one would post to the same path again; the count of one request in the
        // test would then be exceeded.
        QTest::addRow("308 to the same address")
            << 308 << kSubmitPath << QStringLiteral("ZRReview submit failed: HTTP status 308");
        // Without a Location header there is nothing to follow, yet the status is a failure all
        // the same.
        QTest::addRow("300 without a target")
            << 300 << QByteArray() << QStringLiteral("ZRReview submit failed: HTTP status 300");
        QTest::addRow("304") << 304 << QByteArray() << QStringLiteral("ZRReview submit failed: HTTP status 304");
        // This 302 is Qt's error code for status 400 and has nothing to do with the redirect
        // status 302 in the rows above.
        QTest::addRow("400") << 400 << QByteArray() << QStringLiteral("ZRReview submit failed: 302");
        // Qt has no code of its own for 429 and reports its general content error, 299.
        QTest::addRow("429") << 429 << QByteArray() << QStringLiteral("ZRReview submit failed: 299");
        QTest::addRow("503") << 503 << QByteArray() << QStringLiteral("ZRReview submit failed: 403");
    }

    void statusOutside2xxIsAFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QString, line);

        HttpResponse answer;
        answer.status = status;
        // The header is added only when the row has a target; an empty Location header would be a
        // different case from none.
        if (!location.isEmpty())
            answer.headers.append({ QByteArrayLiteral("Location"), location });
        m_server->setResponse(kSubmitPath, answer);
        // Were the redirect followed, this is where the answers would land.
        m_server->setResponse(QByteArrayLiteral("/v2/elsewhere"), HttpResponse());

        // Runs the row with the outbox off and then on: the failure line must be the same, and
        // only the keeping may differ.
        for (const bool keep : { false, true }) {
            // init() runs once per row, not per pass of this loop, so the outbox and the recorded
            // requests are cleared here for the second pass.
            QFile::remove(zr_review::Outbox::Path());
            m_server->clearRequests();
            ZRReview review;
            review.SetKeepUnsentFeedback(keep);
            const zr_test::LogMark mark;
            ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"n\": 1}"));
            // The keeping line comes last and names the number of entries after adding, 1 here
            // because the outbox was just removed.
            QStringList expected { QStringLiteral("ZRReview start submit!"), line };
            if (keep)
                expected << QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (1 waiting)");
            QCOMPARE(mark.messages(), expected);
            // One request in all, and to the submit path: neither a redirect nor an immediate
            // repeat of the post has taken place.
            QCOMPARE(m_server->requestCount(), 1);
            QCOMPARE(m_server->lastRequest().target, kSubmitPath);
            const QVector<zr_review::Outbox::Entry> kept = zr_review::Outbox::Load();
            // With the outbox off the file was never made, and loading then gives an empty list.
            QCOMPARE(kept.size(), keep ? 1 : 0);
            if (keep)
                QCOMPARE(kept.first().document, QByteArray("{\"n\": 1}"));
        }
        QFile::remove(zr_review::Outbox::Path());
    }

    // The answer is never read; a service that sends more than any answer
    // needs is cut off rather than held in memory.
    void oversizedAnswerIsCut()
    {
        HttpResponse huge;
        // 1 MiB, sixteen times the 65536 bytes named in the expected log line.
        huge.body = QByteArray(1024 * 1024, 'x');
        m_server->setResponse(kSubmitPath, huge);
        ZRReview review;
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        // Cutting the reply off is an abort, so the submission ends as failed with Qt's error 5,
        // the same code as when the wait runs out. The line before it tells the two cases apart.
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"),
                QStringLiteral("ZRReview submission reply is longer than 65536 bytes: aborted"),
                QStringLiteral("ZRReview submit failed: 5") }));
    }

    // A refused connection is reported by Qt at once; were the wait to run
    // out instead, the code would be the one of a cancelled operation.
    void refusedConnection()
    {
        // Held in a named variable so that it lives until the end of the test; it stands for the
        // service address during that time.
        const zr_test::ServiceUrl service(zr_test::closedPortUrl());
        ZRReview review;
        // Two minutes, far longer than a refusal takes. A result of 1, connection refused, can
        // then not be confused with 5 from the end of the wait.
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 1") }));
    }

    void untrustedCertificate()
    {
        // A second server with a certificate signed by itself. m_server goes on running beside it
        // and must see nothing of this submission.
        TestHttpServer secure(TestHttpServer::Scheme::Https);
        QVERIFY(secure.isListening());
        secure.setResponse(kSubmitPath, HttpResponse());
        const zr_test::ServiceUrl service(secure.baseUrl());
        ZRReview review;
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"secret\": 1}"));
        // Error 6 is a failed TLS handshake. A second line adds the reason and the names in the
        // certificate; its text comes from QSslError here too, so the test does not depend on Qt's
        // wording.
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 6"),
                QStringLiteral("ZRReview submit failed: TLS: %1 (certificate \"127.0.0.1\", issued by \"127.0.0.1\")")
                    .arg(QSslError(QSslError::SelfSignedCertificate).errorString()) }));
        // The handshake fails before any HTTP is sent, so the body does not reach the server. The
        // next check shows that it was not sent to the plain HTTP server instead.
        QCOMPARE(secure.requestCount(), 0);
        QCOMPARE(m_server->requestCount(), 0);
    }

    // The authority a host trusts for the library reaches the submission too.
    void trustedAuthority()
    {
        // This server's certificate comes from an authority of the test's own, which can be handed
        // to the library as PEM.
        TestHttpServer secure(TestHttpServer::Scheme::HttpsWithAuthority);
        QVERIFY(secure.isListening());
        secure.setResponse(kSubmitPath, HttpResponse());
        // The call returns how many authorities were added. It has to come before the submission,
        // whose connection depends on it.
        QCOMPARE(zr_review::AddTrustedAuthorities(secure.authorityPem()), 1);
        const zr_test::ServiceUrl service(secure.baseUrl());
        ZRReview review;
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        // Done before the comparisons: a failed one returns from the test and would leave the
        // authority in place for the tests that follow.
        zr_review::ForgetTrustedAuthorities();
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit success!") }));
        QCOMPARE(secure.requestCount(), 1);
    }

    // The first two rows fail as soon as the server acts, so their wait of 5000 ms is not used up.
    // The silent row has to run out its wait and therefore gets only 300 ms.
    void keptAndSentByTheNextRun_data()
    {
        QTest::addColumn<HttpResponse>("failure");
        QTest::addColumn<int>("timeout");
        HttpResponse error;
        error.status = 500;
        HttpResponse dropped;
        dropped.closeWithoutAnswer = true;
        HttpResponse silent;
        silent.delayMs = 600000;
        QTest::addRow("HTTP 500") << error << 5000;
        QTest::addRow("connection closed") << dropped << 5000;
        QTest::addRow("never answers") << silent << 300;
    }

    // With the outbox on, a document the service did not take is posted
    // again, byte for byte, by the next run of the host over the same folder,
    // and the service receives it once.
    void keptAndSentByTheNextRun()
    {
        QFETCH(HttpResponse, failure);
        QFETCH(int, timeout);
        m_server->setResponse(kSubmitPath, failure);
        // Declared outside the inner block because the body and key of the failed post are
        // compared with those of the repeat, after the first ZRReview object is gone.
        QByteArray first;
        QByteArray firstKey;
        {
            // The object lives in a block of its own, so it is destroyed before the second host
            // starts over the same folder.
            ZRReview review;
            review.SetKeepUnsentFeedback(true);
            review.SetReviewSendTimeout(timeout);
            ZRReviewTestAccess::pid(review) = 1234;
            const zr_test::LogMark mark;
            ZRReviewTestAccess::postSubmitInfo(review, dialogPart());
            // In the silent row the client gives up by itself, so the server's record has to be
            // waited for before it is read.
            QVERIFY(m_server->waitForRequests(1));
            first = m_server->lastRequest().body;
            firstKey = m_server->lastRequest().header("Idempotency-Key");
            QVERIFY2(isRandomUuid(firstKey), firstKey.constData());
            // Only the last line is compared, since the failure line before it differs from row to
            // row.
            QCOMPARE(mark.messages().last(),
                QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (1 waiting)"));
            QVERIFY(QFile::exists(zr_review::Outbox::Path()));
        }

        m_server->setResponse(kSubmitPath, HttpResponse());
        // Copied before the clearing below, as the count of rows by key needs the failed post
        // together with its repeat.
        const QVector<zr_test::HttpRequest> firstPosts = m_server->requests();
        m_server->clearRequests();
        const zr_test::LogMark mark;
        // The host is a separate process and finds the document only through the file. It prints
        // "gone" once the outbox file no longer exists, for which it is given up to 20 seconds.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=20000" }), QByteArray("Outbox: gone\n"));
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(m_server->lastRequest().body, first);
        QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), firstKey);
        // The failed post and its repeat are one submission: one row.
        QCOMPARE(rowsByKey(firstPosts + m_server->requests()), 1);
        // The lines of the host process reach the same log as this test's, so the mark made here
        // covers them. Two are expected, one when posting starts and one when the entry is
        // removed.
        const QStringList lines = mark.messages().filter(QStringLiteral("outbox"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().startsWith(QLatin1String("ZRReview outbox: posting unsent feedback of ")),
            qPrintable(lines.first()));
        QVERIFY2(lines.last().endsWith(QLatin1String(" sent (status 200), removed")), qPrintable(lines.last()));

        // Sent: a third run has nothing to send.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=0" }), QByteArray("Outbox: gone\n"));
        // Still 1 because the requests were not cleared after the second run; a third post would
        // make it 2.
        QCOMPARE(m_server->requestCount(), 1);
    }

    // A service still failing at the next start: the document stays; one
    // past its age is dropped with a line, and the outbox keeps only the
    // newest few.
    void outboxBounds()
    {
        HttpResponse error;
        error.status = 503;
        m_server->setResponse(kSubmitPath, error);
        ZRReview review;
        review.SetKeepUnsentFeedback(true);
        const zr_test::LogMark mark;
        // Each post fails with 503 and is kept. With a limit of 5, six documents go in, numbered 1
        // to 6, and adding the sixth pushes out number 1.
        for (int i = 1; i <= zr_review::Outbox::kMaxEntries + 1; ++i)
            ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"n\": %1}").arg(i));
        QCOMPARE(mark.messages().filter(QStringLiteral("full, dropped the oldest unsent feedback")).size(), 1);
        QVector<zr_review::Outbox::Entry> entries = zr_review::Outbox::Load();
        QCOMPARE(entries.size(), zr_review::Outbox::kMaxEntries);
        // Number 1 has been dropped, so the oldest entry left is number 2.
        QCOMPARE(entries.first().document, QByteArray("{\"n\": 2}"));

        // The oldest is made eight days old, as a host left unused would find it.
        {
            QFile file(zr_review::Outbox::Path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
            QJsonArray list = root.value(QStringLiteral("entries")).toArray();
            QJsonObject oldest = list.at(0).toObject();
            // With a limit of 7 days this gives a date 8 days back, clearly past it, so the
            // seconds that pass during the test do not matter.
            oldest.insert(QStringLiteral("created"),
                QDateTime::currentDateTimeUtc().addDays(-zr_review::Outbox::kMaxAgeDays - 1).toString(Qt::ISODate));
            // QJsonArray and QJsonObject hand out copies, so the changed entry has to be put back
            // into the list and the list back into the root.
            list.replace(0, oldest);
            root.insert(QStringLiteral("entries"), list);
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Written in Qt's indented form, so an entry now spans several lines and the file must
            // still load. The block's end closes the file before the host reads it.
            file.write(QJsonDocument(root).toJson());
        }
        // Drops the six posts made above, so the count further down is of the host's attempts
        // alone.
        m_server->clearRequests();
        // A mark of its own, since the first one would still return the lines of the six failed
        // posts.
        const zr_test::LogMark second;
        // The outbox stays, so the host gives the attempts a few seconds.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=3000" }), QByteArray("Outbox: kept\n"));
        // Five entries less the one past its age leaves four, each tried and kept. The line shows
        // both numbers, Qt's error 403 and the HTTP status 503.
        QCOMPARE(second.messages().filter(QStringLiteral(" not sent (error 403, status 503), kept")).size(),
            zr_review::Outbox::kMaxEntries - 1);
        QCOMPARE(second.messages().filter(QStringLiteral("older than 7 days")).size(), 1);
        QCOMPARE(m_server->requestCount(), zr_review::Outbox::kMaxEntries - 1);
        entries = zr_review::Outbox::Load();
        QCOMPARE(entries.size(), zr_review::Outbox::kMaxEntries - 1);
        // Number 1 went by count and number 2 by age, so number 3 is now the oldest.
        QCOMPARE(entries.first().document, QByteArray("{\"n\": 3}"));
        QFile::remove(zr_review::Outbox::Path());
    }

    // Off, as by default: nothing is kept and no key is sent, as before.
    void outboxOffKeepsNothing()
    {
        HttpResponse error;
        error.status = 500;
        m_server->setResponse(kSubmitPath, error);
        ZRReview review;
        review.SetKeepUnsentFeedback(false);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 401") }));
        QVERIFY(!QFile::exists(zr_review::Outbox::Path()));
        // The same names as in postsTheDocument(): with the outbox off a failed post carries no
        // Idempotency-Key either.
        QCOMPARE(m_server->lastRequest().headerNames(), kHeaderNames);
    }

    // Two installations, both anonymous, with the same device, score and
    // answers: the same document, but two submissions, so two keys and two
    // rows at a service that stores one row per key.
    void identicalSubmissionsAreTwo()
    {
        // The answer is built from a status and a body. The dialog in the host process needs these
        // questions before it can submit.
        m_server->setResponse(kConfigPath, HttpResponse { 200, kQuestionnaire });
        const QStringList arguments { "instance", "init", "judge=0", "keep=1", "device=Desk", "lang=English",
            "submit=5" };
        // Each folder stands for one installation and gets its own product file with the same
        // number, so the folder is the only difference between the two runs.
        for (const QString &folder : { QStringLiteral("first"), QStringLiteral("second") }) {
            zr_test::writeAppFile(folder + QStringLiteral("/productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");
            QCOMPARE(runHost(arguments, folder), QByteArray("Submitted\n"));
        }
        // The server has also recorded the requests for the questionnaire, so the posts are picked
        // out first.
        const QVector<zr_test::HttpRequest> posts = submissions(m_server->requests());
        QCOMPARE(posts.size(), 2);
        // Equal bodies are what give the test its point: a key worked out from the document would
        // be the same twice and the service would store one row.
        QCOMPARE(posts.at(0).body, posts.at(1).body);
        QVERIFY2(
            isRandomUuid(posts.at(0).header("Idempotency-Key")), posts.at(0).header("Idempotency-Key").constData());
        QVERIFY2(
            isRandomUuid(posts.at(1).header("Idempotency-Key")), posts.at(1).header("Idempotency-Key").constData());
        QCOMPARE(rowsByKey(posts), 2);
    }

    // Two hosts over one folder whose posts fail at the same moment: the
    // service answers both only once both have arrived, and the outbox then
    // keeps both documents.
    void twoHostsFailingTogetherKeepBoth()
    {
        m_server->setResponse(kConfigPath, HttpResponse { 200, kQuestionnaire });
        HttpResponse failure;
        failure.status = 500;
        // Neither post is answered before both are in, so both hosts learn of the failure together
        // and write to the same outbox at about the same time.
        failure.holdUntil = 2;
        m_server->setResponse(kSubmitPath, failure);
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");
        // A few rounds: without the lock one of the two is lost in most.
        for (int round = 0; round < 3; ++round) {
            // init() does not run between rounds, and entries of the round before would add to the
            // two expected.
            QFile::remove(zr_review::Outbox::Path());
            m_server->clearRequests();
            QProcess first;
            QProcess second;
            // The wait of 30 seconds has to outlast the start of the other host, because the first
            // post is held until the second arrives.
            const QStringList common { "instance", "init", "judge=0", "keep=1", "timeout=30000", "lang=English" };
            // The device names differ so that the two documents can be told apart in the outbox
            // afterwards.
            startHost(first, common + QStringList { "device=First", "submit=4" });
            startHost(second, common + QStringList { "device=Second", "submit=2" });
            QCOMPARE(finished(first), QByteArray("Submitted\n"));
            QCOMPARE(finished(second), QByteArray("Submitted\n"));
            QCOMPARE(submissions(m_server->requests()).size(), 2);
            // Which host writes first is open, so the entries are searched for both devices and
            // not compared in order.
            const QVector<zr_review::Outbox::Entry> entries = zr_review::Outbox::Load();
            QCOMPARE(entries.size(), 2);
            const QString both = documentsOf(entries).join(QLatin1Char('\n'));
            QVERIFY2(both.contains(QLatin1String("\"device\": \"First\"")), qPrintable(both));
            QVERIFY2(both.contains(QLatin1String("\"device\": \"Second\"")), qPrintable(both));
        }
        QFile::remove(zr_review::Outbox::Path());
    }

    // Two hosts started together over a full outbox: one of them posts the
    // kept documents, each once, the other leaves them to it. The service
    // holds the first posts until two have arrived, as two senders would
    // send them.
    void twoHostsOverAFullOutboxPostEachOnce()
    {
        // Filled by the test itself with keys "kept-1" to "kept-5", so it is known beforehand
        // which keys must arrive.
        QSet<QByteArray> kept;
        for (int i = 1; i <= zr_review::Outbox::kMaxEntries; ++i) {
            const QByteArray key = QByteArrayLiteral("kept-") + QByteArray::number(i);
            zr_review::Outbox::Add(key, QByteArrayLiteral("{\"n\": ") + QByteArray::number(i) + '}');
            kept.insert(key);
        }
        HttpResponse held;
        // Holding and then delaying the answers by 2 seconds keeps the entries unsent for a while,
        // so the second host gets going while they are still in the outbox.
        held.holdUntil = 2;
        held.delayMs = 2000;
        m_server->setResponse(kSubmitPath, held);
        QProcess first;
        QProcess second;
        const QStringList arguments { "instance", "init", "keep=1", "outbox=30000" };
        startHost(first, arguments);
        startHost(second, arguments);
        // Both hosts end up seeing the outbox gone, including the one that left the sending to the
        // other.
        QCOMPARE(finished(first), QByteArray("Outbox: gone\n"));
        QCOMPARE(finished(second), QByteArray("Outbox: gone\n"));
        const QVector<zr_test::HttpRequest> posts = submissions(m_server->requests());
        QSet<QByteArray> posted;
        for (const zr_test::HttpRequest &post : posts)
            posted.insert(post.header("Idempotency-Key"));
        // The two checks belong together: five posts whose keys form the full set of five leave no
        // room for a repeat or a missing one. The set alone would hide a document posted twice.
        QCOMPARE(posts.size(), zr_review::Outbox::kMaxEntries);
        QCOMPARE(posted, kept);
    }

    // Lock files left by a host process that died (killed while it wrote
    // the outbox or sent it) are broken: the next one keeps and sends.
    void locksOfADeadProcessAreBroken()
    {
        QProcess gone;
        startHost(gone, { "instance" });
        // Read while the process runs, since QProcess gives 0 once it has ended. After finished()
        // the number belongs to a process that is no longer there.
        const qint64 deadPid = gone.processId();
        QCOMPARE(finished(gone), QByteArray());
        // The first lock guards writing the outbox, the second sending it. Both are left behind,
        // so that adding an entry and posting it each meet a stale lock.
        for (const QString &suffix : { QStringLiteral(".lock"), QStringLiteral(".send.lock") }) {
            const QString path = zr_review::Outbox::Path() + suffix;
            QByteArray content;
            {
                // Whatever QLockFile writes, with the dead process's id.
                QLockFile lock(path);
                // A real lock is taken just to copy the content QLockFile writes, whose remaining
                // lines must fit this machine for the lock to be judged stale.
                QVERIFY(lock.tryLock(0));
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                content = file.readAll();
            }
            // Leaving the block released the lock and removed its file; the altered copy is
            // written in its place.
            QVERIFY(!QFile::exists(path));
            // The first line of the file is the process id. It is exchanged for the dead one, and
            // the rest is kept from the first line break on, the break included.
            content = QByteArray::number(deadPid) + content.mid(content.indexOf('\n'));
            zr_test::writeAppFile(QFileInfo(path).fileName(), content);
        }
        const zr_test::LogMark mark;
        // Done in this process and needs the write lock; the expected line shows that the entry
        // was stored despite the file left there.
        zr_review::Outbox::Add("kept-1", "{\"n\": 1}");
        QCOMPARE(mark.messages(),
            QStringList { QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (1 waiting)") });
        // The host needs the sending lock as well and still posts the entry and removes it.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=20000" }), QByteArray("Outbox: gone\n"));
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), QByteArray("kept-1"));
    }

    // A file that breaks the bounds, as found at a start: what the library
    // would not have written is dropped with a line, the rest kept.
    void loadedOutboxBounds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("documents"); // kept, oldest first
        QTest::addColumn<QStringList>("keys"); // their keys
        QTest::addColumn<QStringList>("lines"); // among the log lines

        // Taken once, so the dates in the files and in the expected log lines agree. The good
        // entries are an hour and half an hour old, which fixes their order.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime hourAgo = now.addSecs(-3600).toUTC();
        const QDateTime halfHourAgo = now.addSecs(-1800).toUTC();
        // The same format as in entryLine(), because the log lines quote an entry's date as it
        // stands in the file.
        const auto stamp = [](const QDateTime &when) { return when.toString(Qt::ISODate); };
        const auto b64 = [](const QByteArray &text) { return text.toBase64(); };
        const QByteArray good1 = entryLine(hourAgo, "key-1", b64("{\"n\": 1}"));
        const QByteArray good2 = entryLine(halfHourAgo, "key-2", b64("{\"n\": 2}"));

        {
            QList<QByteArray> lines;
            // One second apart: index 0 is 10000 seconds old, under three hours, and index 9999
            // one second. None is too old, so only the count decides, and the newest five are
            // k9995 to k9999.
            for (int i = 0; i < 10000; ++i)
                lines << entryLine(now.addSecs(-10000 + i).toUTC(), "k" + QByteArray::number(i), b64("{}"));
            const QByteArray file = outboxFile(lines);
            // Makes sure the file stays under the size limit; otherwise the row would test that
            // limit and not the number of entries.
            QVERIFY(file.size() < zr_review::Outbox::kMaxFileBytes);
            QTest::addRow("10 000 small entries")
                << file << QStringList { "{}", "{}", "{}", "{}", "{}" }
                << QStringList { "k9995", "k9996", "k9997", "k9998", "k9999" }
                << QStringList { "ZRReview outbox: 10000 entries are more than 5, the oldest 9995 dropped" };
        }
        const QDateTime tomorrow = now.addDays(1).toUTC();
        QTest::addRow("dated in the future")
            << outboxFile({ good1, entryLine(tomorrow, "key-f", b64("{\"n\": 9}")), good2 })
            << QStringList { "{\"n\": 1}", "{\"n\": 2}" } << QStringList { "key-1", "key-2" }
            << QStringList { QStringLiteral("ZRReview outbox: dropped unsent feedback of %1, dated in the future")
                                 .arg(stamp(tomorrow)) };
        QTest::addRow("one entry that is not JSON among good ones")
            << outboxFile({ good1, QByteArrayLiteral("{\"created\": \"x\", \"docu"), good2 })
            << QStringList { "{\"n\": 1}", "{\"n\": 2}" } << QStringList { "key-1", "key-2" }
            << QStringList { "ZRReview outbox: dropped the entry on line 3, which cannot be read: not JSON" };
        // An invalid QDateTime is written as an empty text, so the entry is proper JSON and fails
        // only on its date.
        QTest::addRow("no valid date")
            << outboxFile({ good1, entryLine(QDateTime(), "key-d", b64("{}")), good2 })
            << QStringList { "{\"n\": 1}", "{\"n\": 2}" } << QStringList { "key-1", "key-2" }
            << QStringList { "ZRReview outbox: dropped entry 2, which cannot be read: no valid creation date" };
        QTest::addRow("not base64")
            << outboxFile({ good1, entryLine(hourAgo, "key-x", "not base64!") }) << QStringList { "{\"n\": 1}" }
            << QStringList { "key-1" }
            << QStringList { "ZRReview outbox: dropped entry 2, which cannot be read: the document is not base64" };
        // Qt's base64 decoding skips characters outside the alphabet by default, so this text
        // would be accepted unless the blanks are looked for.
        QTest::addRow("base64 with a blank inside")
            << outboxFile({ entryLine(hourAgo, "key-x", "eyJu Ijog OX0="), good2 }) << QStringList { "{\"n\": 2}" }
            << QStringList { "key-2" }
            << QStringList { "ZRReview outbox: dropped entry 1, which cannot be read: the document is not base64" };
        QTest::addRow("document not JSON")
            << outboxFile({ entryLine(hourAgo, "key-t", b64("name=value")), good2 }) << QStringList { "{\"n\": 2}" }
            << QStringList { "key-2" }
            << QStringList {
                   "ZRReview outbox: dropped entry 1, which cannot be read: the document is not a JSON object"
               };
        // Being valid JSON is not enough; a submission is an object, so an array is dropped as
        // well.
        QTest::addRow("document a JSON array")
            << outboxFile({ good1, entryLine(halfHourAgo, "key-a", b64("[1, 2]")) }) << QStringList { "{\"n\": 1}" }
            << QStringList { "key-1" }
            << QStringList {
                   "ZRReview outbox: dropped entry 2, which cannot be read: the document is not a JSON object"
               };
        // The key goes out as the value of an HTTP header, where a line break cannot stand. In the
        // file the break is escaped by JSON, so the entry still takes up one line.
        QTest::addRow("key with a line break")
            << outboxFile({ entryLine(hourAgo, "key\n2", b64("{}")), good2 }) << QStringList { "{\"n\": 2}" }
            << QStringList { "key-2" }
            << QStringList { "ZRReview outbox: dropped entry 1, which cannot be read: the key is not printable "
                             "ASCII of at most 200 characters" };
        // Three copies of the first entry and one of the second load as one each, and the copy
        // kept is the first, so the order by age is not disturbed.
        QTest::addRow("repeated entries")
            << outboxFile({ good1, good1, good2, good1 }) << QStringList { "{\"n\": 1}", "{\"n\": 2}" }
            << QStringList { "key-1", "key-2" }
            << QStringList { QStringLiteral("ZRReview outbox: dropped a repeated entry of %1").arg(stamp(hourAgo)) };

        // As the release before keys were kept wrote it: indented, no key.
        // Its posts carried the SHA-256 of the document, and so do repeats.
        QJsonArray previous;
        // Two equal entries without a key get the same key from their document, so the second is
        // dropped as a repeat of the first.
        for (int i = 0; i < 2; ++i)
            previous.append(QJsonObject { { QStringLiteral("created"), stamp(hourAgo) },
                { QStringLiteral("document"), QString::fromLatin1(b64("{\"old\": 1}")) } });
        const QByteArray previousFile = QJsonDocument(QJsonObject { { QStringLiteral("entries"), previous } }).toJson();
        // The expected key is worked out here in the same way, as 64 hexadecimal digits of the
        // document's SHA-256.
        const QString oldKey
            = QString::fromLatin1(QCryptographicHash::hash("{\"old\": 1}", QCryptographicHash::Sha256).toHex());
        QTest::addRow("written before keys were kept")
            << previousFile << QStringList { "{\"old\": 1}" } << QStringList { oldKey }
            << QStringList { QStringLiteral("ZRReview outbox: dropped a repeated entry of %1").arg(stamp(hourAgo)) };
    }

    void loadedOutboxBounds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, documents);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, lines);
        // Written under the outbox's own file name in the application folder, past the library, so
        // that Load() is the first to check it.
        zr_test::writeAppFile(QStringLiteral("ReviewOutbox"), file);
        const zr_test::LogMark mark;
        QVector<zr_review::Outbox::Entry> entries = zr_review::Outbox::Load();
        QCOMPARE(documentsOf(entries), documents);
        QStringList loadedKeys;
        for (const zr_review::Outbox::Entry &entry : qAsConst(entries))
            loadedKeys << QString::fromLatin1(entry.key);
        QCOMPARE(loadedKeys, keys);
        // Looks for the expected lines among those logged and prints the whole log if one is
        // missing, so further lines do not fail the row.
        for (const QString &line : qAsConst(lines))
            QVERIFY2(mark.messages().contains(line), qPrintable(mark.messages().join(QLatin1Char('\n'))));
        // Rewritten within the bounds: a second start drops nothing more.
        const zr_test::LogMark again;
        // The second load reads what the first one wrote back. Had Load() only filtered in memory,
        // the same lines would be logged again.
        entries = zr_review::Outbox::Load();
        QCOMPARE(documentsOf(entries), documents);
        QCOMPARE(again.messages(), QStringList());
    }

    // Such a file costs a host five posts once, not thousands at every start.
    void tenThousandEntriesArePostedAsFive()
    {
        QList<QByteArray> lines;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The entries stay within the age limit, as in the row with 10 000 entries, so the number
        // alone decides which are posted.
        for (int i = 0; i < 10000; ++i)
            lines << entryLine(now.addSecs(-10000 + i).toUTC(), "k" + QByteArray::number(i), QByteArray("e30="));
        zr_test::writeAppFile(QStringLiteral("ReviewOutbox"), outboxFile(lines));
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=20000" }), QByteArray("Outbox: gone\n"));
        QCOMPARE(m_server->requestCount(), zr_review::Outbox::kMaxEntries);
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=0" }), QByteArray("Outbox: gone\n"));
        // The count was not cleared between the runs, so an unchanged 5 means that the second run
        // posted nothing.
        QCOMPARE(m_server->requestCount(), zr_review::Outbox::kMaxEntries);
    }

    // An outbox that is a link to a file of the user's: the post that fails
    // replaces the link with the outbox and leaves the file as it was; a
    // link to nowhere gets no file made at its target.
    void outboxLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to a file") << true;
        QTest::addRow("dangling link") << false;
    }

    void outboxLinkIsNotFollowed()
    {
        QFETCH(bool, targetExists);
        const QString target = QCoreApplication::applicationDirPath() + QStringLiteral("/settings.json");
        // Looks enough like an outbox, with a list of entries, that a library following the link
        // could take it for one and lose the other field on writing.
        const QByteArray content("{\"entries\": [], \"theme\": \"dark\"}\n");
        // A row that failed earlier may have left the file, and the row with the dangling link
        // needs it absent.
        QFile::remove(target);
        if (targetExists)
            zr_test::writeAppFile(QStringLiteral("settings.json"), content);
        if (!zr_test::makeSymbolicLink(target, zr_review::Outbox::Path()))
            QSKIP("this user may not make symbolic links here");
        // The post has to fail, because it is the keeping of the document that writes to the
        // outbox path and meets the link.
        HttpResponse error;
        error.status = 500;
        m_server->setResponse(kSubmitPath, error);
        ZRReview review;
        review.SetKeepUnsentFeedback(true);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"x\": 1}"));
        QVERIFY2(mark.messages().contains(QStringLiteral(
                     "ZRReview outbox is a symbolic link: the link is removed, its target left unchanged")),
            qPrintable(mark.messages().join(QLatin1Char('\n'))));
        // For the dangling link this shows that writing did not create a file at the target.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(zr_test::readAppFile(QStringLiteral("settings.json")), content);
        // isSymLink() looks at the path itself; merely reading the outbox could not tell a link
        // from a plain file.
        QVERIFY(!QFileInfo(zr_review::Outbox::Path()).isSymLink());
        QCOMPARE(documentsOf(zr_review::Outbox::Load()), QStringList { "{\"x\": 1}" });
        QFile::remove(target);
    }

    // A link to another folder's outbox is not the host's: nothing of it is
    // posted, and the other file stays.
    void outboxLinkIsNotRead()
    {
        const QString target = QCoreApplication::applicationDirPath() + QStringLiteral("/other-outbox");
        // A valid entry one minute old, so nothing but the link keeps it from being loaded.
        const QByteArray content
            = outboxFile({ entryLine(QDateTime::currentDateTimeUtc().addSecs(-60), "key-o", QByteArray("e30=")) });
        zr_test::writeAppFile(QStringLiteral("other-outbox"), content);
        if (!zr_test::makeSymbolicLink(target, zr_review::Outbox::Path()))
            QSKIP("this user may not make symbolic links here");
        QCOMPARE(zr_review::Outbox::Load().size(), 0);
        QCOMPARE(zr_test::readAppFile(QStringLiteral("other-outbox")), content);
        // exists() follows links and the target is still there, so a link left in place would make
        // this check fail. The path itself must be gone.
        QVERIFY(!QFileInfo::exists(zr_review::Outbox::Path()));
        QFile::remove(target);
    }

    void withoutDialogNothingIsSent()
    {
        ZRReview review;
        const zr_test::LogMark mark;
        // With no dialog there are no answers to send, so the slot returns before even the start
        // line is logged.
        review.onSubmitInfo();
        QCOMPARE(mark.messages(), QStringList());
        QCOMPARE(m_server->requestCount(), 0);
    }
};

// The test class is declared in a source file, so the code moc generates for it has to be included
// here, after the class, for its slots to be found and the program to link.
ZR_TEST_GUILESS_MAIN(tst_Submission)
#include "tst_Submission.moc"
