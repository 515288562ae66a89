// The submission: the fields the controller adds to the dialog's answers,
// and the POST to the feedback service with its bounded wait.

#include "ServiceTestSupport.h"
#include "TestBuilders.h"
#include "TestHttpServer.h"

#include "CommonData/CLogger.h"
#include "CommonData/ReviewConstants.h"
#include "service/CCommunication.h"

#include <memory>

using zr_test::HttpResponse;
using zr_test::TestHttpServer;

Q_DECLARE_METATYPE(SubmitInfo)
Q_DECLARE_METATYPE(zr_test::HttpResponse)

namespace {

const QByteArray kSubmitPath = QByteArrayLiteral("/v2/submitFeedbackEva");

// The headers Qt puts on every POST of its own accord; the library adds only
// Content-Type.
const QList<QByteArray> kHeaderNames { "accept-encoding", "accept-language", "connection", "content-length",
    "content-type", "host", "user-agent" };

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

class tst_Submission : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestHttpServer> m_server;

private Q_SLOTS:
    void initTestCase()
    {
        CLogger::InitLogger();
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
    }

    void init()
    {
        m_server->clearRequests();
        m_server->setResponse(kSubmitPath, HttpResponse());
        qputenv("ZRREVIEW_SERVICE_URL", m_server->baseUrl().toUtf8());
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1"));
    }

    void cleanupTestCase() { qunsetenv("ZRREVIEW_SERVICE_URL"); }

    void controllerFields_data()
    {
        QTest::addColumn<QString>("email"); // null: never set
        QTest::addColumn<QVariant>("id1"); // invalid: never set
        QTest::addColumn<QVariant>("id2");
        QTest::addColumn<QVariant>("id254");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("expected");

        const QString unset;
        const QVariant none;
        const QString long150(150, QLatin1Char('v'));
        const QString long250(250, QLatin1Char('o'));
        QTest::addRow("nothing set") << unset << none << none << none << QStringLiteral("3.1")
                                     << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        QTest::addRow("all set") << QStringLiteral("a@b.c") << QVariant(QStringLiteral("7.0-custom")) << QVariant(3)
                                 << QVariant(QStringLiteral("note")) << QStringLiteral("3.1")
                                 << QStringLiteral("1234|1|a@b.c|Desk|7.0-custom|note|4|English|3|2");
        QTest::addRow("vip type without an e-mail") << unset << none << QVariant(3) << none << QStringLiteral("3.1")
                                                    << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        QTest::addRow("empty e-mail means User")
            << QString(QLatin1String("")) << none << QVariant(3) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|User|Desk|3.1.0.0||4|English|0|2");
        QTest::addRow("User is compared case-sensitively")
            << QStringLiteral("user") << none << QVariant(3) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|user|Desk|3.1.0.0||4|English|3|2");
        QTest::addRow("vip type as text")
            << QStringLiteral("a@b.c") << none << QVariant(QStringLiteral("5")) << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|a@b.c|Desk|3.1.0.0||4|English|5|2");
        QTest::addRow("long values are cut")
            << QStringLiteral("a@b.c") << QVariant(long150) << none << QVariant(long250) << QStringLiteral("3.1")
            << QStringLiteral("1234|1|a@b.c|Desk|%1|%2|4|English|0|2").arg(long150.left(100), long250.left(200));
        QTest::addRow("no version anywhere")
            << unset << none << none << none << QString() << QStringLiteral("1234|1|User|Desk|||4|English|0|2");
        QTest::addRow("version set empty wins over the host's")
            << unset << QVariant(QString(QLatin1String(""))) << none << none << QStringLiteral("3.1")
            << QStringLiteral("1234|1|User|Desk|||4|English|0|2");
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

        QCoreApplication::setApplicationVersion(appVersion);
        ZRReview review;
        ZRReviewTestAccess::pid(review) = 1234;
        review.SetDeviceInfo(QStringLiteral("Desk"));
        if (!email.isNull())
            review.SetUserEmail(email);
        if (id1.isValid())
            review.SetPropertyData(zr_review::property_id::VersionText, id1);
        if (id2.isValid())
            review.SetPropertyData(zr_review::property_id::UserTier, id2);
        if (id254.isValid())
            review.SetPropertyData(zr_review::property_id::OtherInfo, id254);
        review.SetPropertyData(3, QStringLiteral("never read"));

        SubmitInfo info = dialogPart();
        ZRReviewTestAccess::fillControllerSubmitInfo(review, info);
        QCOMPARE(describe(info), expected);
        // The dialog's part is left as it came.
        QCOMPARE(info.data.size(), 2);
        QCOMPARE(info.data.at(1).box_content, dialogPart().data.at(1).box_content);
    }

    void secondValueForAnIdWins()
    {
        ZRReview review;
        review.SetUserEmail(QStringLiteral("a@b.c"));
        review.SetPropertyData(zr_review::property_id::UserTier, 1);
        review.SetPropertyData(zr_review::property_id::UserTier, 9);
        SubmitInfo info;
        ZRReviewTestAccess::fillControllerSubmitInfo(review, info);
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

        SubmitInfo expected = dialogPart();
        ZRReviewTestAccess::fillControllerSubmitInfo(review, expected);
        QString expectedJson;
        zr_review::CCommunication::BuildSubmitJson(expectedJson, expected);

        const zr_test::LogMark mark;
        ZRReviewTestAccess::postSubmitInfo(review, dialogPart());
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit success!") }));

        const QVector<zr_test::HttpRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        const zr_test::HttpRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kSubmitPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.headerNames(), kHeaderNames);
        QCOMPARE(request.body, expectedJson.toUtf8());
        QVERIFY(request.body.contains("\"lang\": \"Fran\xc3\xa7"
                                      "ais\""));
    }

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
        QTest::addRow("200 whatever the body says")
            << status(200, "{\"code\":0,\"message\":\"no\"}") << 5000 << QStringLiteral("ZRReview submit success!");
        QTest::addRow("204") << status(204, QByteArray()) << 5000 << QStringLiteral("ZRReview submit success!");
        QTest::addRow("HTTP 500") << status(500, "{\"code\":1}") << 5000
                                  << QStringLiteral("ZRReview submit failed: 401");
        QTest::addRow("HTTP 404") << status(404, QByteArray()) << 5000 << QStringLiteral("ZRReview submit failed: 203");
        HttpResponse dropped;
        dropped.closeWithoutAnswer = true;
        QTest::addRow("dropped without an answer") << dropped << 5000 << QStringLiteral("ZRReview submit failed: 2");
        // Silent for far longer than the wait: the timer ends it and the
        // reply is aborted.
        HttpResponse silent;
        silent.delayMs = 600000;
        QTest::addRow("silent service") << silent << 300 << QStringLiteral("ZRReview submit failed: 5");
        QTest::addRow("timeout 0") << silent << 0 << QStringLiteral("ZRReview submit failed: 5");
    }

    void outcome()
    {
        QFETCH(HttpResponse, response);
        QFETCH(int, timeout);
        QFETCH(QString, line);
        m_server->setResponse(kSubmitPath, response);
        ZRReview review;
        review.SetReviewSendTimeout(timeout);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"x\": 1}"));
        QCOMPARE(mark.messages(), (QStringList { QStringLiteral("ZRReview start submit!"), line }));
        if (timeout > 0) {
            QVERIFY(m_server->waitForRequests(1));
            QCOMPARE(m_server->lastRequest().body, QByteArray("{\"x\": 1}"));
            QCOMPARE(m_server->lastRequest().header("Content-Type"), QByteArray("application/json"));
        }
    }

    // The answer is never read; a service that sends more than any answer
    // needs is cut off rather than held in memory.
    void oversizedAnswerIsCut()
    {
        HttpResponse huge;
        huge.body = QByteArray(1024 * 1024, 'x');
        m_server->setResponse(kSubmitPath, huge);
        ZRReview review;
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"),
                QStringLiteral("ZRReview submission reply is longer than 65536 bytes: aborted"),
                QStringLiteral("ZRReview submit failed: 5") }));
    }

    // A refused connection is reported by Qt at once; were the wait to run
    // out instead, the code would be the one of a cancelled operation.
    void refusedConnection()
    {
        const zr_test::ServiceUrl service(zr_test::closedPortUrl());
        ZRReview review;
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 1") }));
    }

    void untrustedCertificate()
    {
        TestHttpServer secure(TestHttpServer::Scheme::Https);
        QVERIFY(secure.isListening());
        secure.setResponse(kSubmitPath, HttpResponse());
        const zr_test::ServiceUrl service(secure.baseUrl());
        ZRReview review;
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"secret\": 1}"));
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 6") }));
        QCOMPARE(secure.requestCount(), 0);
        QCOMPARE(m_server->requestCount(), 0);
    }

    void withoutDialogNothingIsSent()
    {
        ZRReview review;
        const zr_test::LogMark mark;
        review.onSubmitInfo();
        QCOMPARE(mark.messages(), QStringList());
        QCOMPARE(m_server->requestCount(), 0);
    }
};

ZR_TEST_GUILESS_MAIN(tst_Submission)
#include "tst_Submission.moc"
