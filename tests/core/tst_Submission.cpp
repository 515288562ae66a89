// The submission: the fields the controller adds to the dialog's answers,
// and the POST to the feedback service with its bounded wait.

#include "ServiceTestSupport.h"
#include "TestBuilders.h"
#include "TestHttpServer.h"

#include "CommonData/CLogger.h"
#include "CommonData/ReviewConstants.h"
#include "service/CCommunication.h"
#include "service/Outbox.h"
#include "service/TlsTrust.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QSslError>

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

    // Runs a host of its own in this test's application folder, with the
    // facade calls given, and returns what it printed.
    QByteArray runHost(const QStringList &arguments)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        const QString probe = folder + QFileInfo(QStringLiteral(ZR_PROBE_PATH)).fileName();
        if (!QFile::exists(probe)) {
            QFile::copy(QStringLiteral(ZR_PROBE_PATH), probe);
#ifdef ZR_PROBE_LIBRARY
            // A Windows host finds the DLL beside itself, as installed.
            QFile::copy(
                QStringLiteral(ZR_PROBE_LIBRARY), folder + QFileInfo(QStringLiteral(ZR_PROBE_LIBRARY)).fileName());
#endif
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(probe, arguments);
        // The probe's requests are answered by the server's own thread; this
        // loop only has to wait.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return QByteArray("probe failed");
        return process.readAllStandardOutput().replace("\r\n", "\n");
    }

private Q_SLOTS:
    void initTestCase()
    {
        CLogger::InitLogger();
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
    }

    void init()
    {
        QFile::remove(zr_review::Outbox::Path());
        m_server->clearRequests();
        m_server->setResponse(kSubmitPath, HttpResponse());
        qputenv("ZRREVIEW_SERVICE_URL", m_server->baseUrl().toUtf8());
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1"));
    }

    void cleanupTestCase()
    {
        qunsetenv("ZRREVIEW_SERVICE_URL");
    }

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

    // Any status outside 2xx means the service did not store the answers,
    // whether or not Qt reports it as an error: a redirect is never followed
    // (the answers go to the service's address only), it is a failure, and
    // the document is kept when the outbox is on.
    void statusOutside2xxIsAFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // empty: no Location header
        QTest::addColumn<QString>("line");

        const QByteArray elsewhere = QByteArrayLiteral("/v2/elsewhere");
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
        QTest::addRow("308 to the same address")
            << 308 << kSubmitPath << QStringLiteral("ZRReview submit failed: HTTP status 308");
        QTest::addRow("300 without a target")
            << 300 << QByteArray() << QStringLiteral("ZRReview submit failed: HTTP status 300");
        QTest::addRow("304") << 304 << QByteArray() << QStringLiteral("ZRReview submit failed: HTTP status 304");
        QTest::addRow("400") << 400 << QByteArray() << QStringLiteral("ZRReview submit failed: 302");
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
        if (!location.isEmpty())
            answer.headers.append({ QByteArrayLiteral("Location"), location });
        m_server->setResponse(kSubmitPath, answer);
        // Were the redirect followed, this is where the answers would land.
        m_server->setResponse(QByteArrayLiteral("/v2/elsewhere"), HttpResponse());

        for (const bool keep : { false, true }) {
            QFile::remove(zr_review::Outbox::Path());
            m_server->clearRequests();
            ZRReview review;
            review.SetKeepUnsentFeedback(keep);
            const zr_test::LogMark mark;
            ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"n\": 1}"));
            QStringList expected { QStringLiteral("ZRReview start submit!"), line };
            if (keep)
                expected << QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (1 waiting)");
            QCOMPARE(mark.messages(), expected);
            QCOMPARE(m_server->requestCount(), 1);
            QCOMPARE(m_server->lastRequest().target, kSubmitPath);
            const QVector<zr_review::Outbox::Entry> kept = zr_review::Outbox::Load();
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
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit failed: 6"),
                QStringLiteral("ZRReview submit failed: TLS: %1 (certificate \"127.0.0.1\", issued by \"127.0.0.1\")")
                    .arg(QSslError(QSslError::SelfSignedCertificate).errorString()) }));
        QCOMPARE(secure.requestCount(), 0);
        QCOMPARE(m_server->requestCount(), 0);
    }

    // The authority a host trusts for the library reaches the submission too.
    void trustedAuthority()
    {
        TestHttpServer secure(TestHttpServer::Scheme::HttpsWithAuthority);
        QVERIFY(secure.isListening());
        secure.setResponse(kSubmitPath, HttpResponse());
        QCOMPARE(zr_review::AddTrustedAuthorities(secure.authorityPem()), 1);
        const zr_test::ServiceUrl service(secure.baseUrl());
        ZRReview review;
        review.SetReviewSendTimeout(120000);
        const zr_test::LogMark mark;
        ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{}"));
        zr_review::ForgetTrustedAuthorities();
        QCOMPARE(mark.messages(),
            (QStringList { QStringLiteral("ZRReview start submit!"), QStringLiteral("ZRReview submit success!") }));
        QCOMPARE(secure.requestCount(), 1);
    }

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
        QByteArray first;
        {
            ZRReview review;
            review.SetKeepUnsentFeedback(true);
            review.SetReviewSendTimeout(timeout);
            ZRReviewTestAccess::pid(review) = 1234;
            const zr_test::LogMark mark;
            ZRReviewTestAccess::postSubmitInfo(review, dialogPart());
            QVERIFY(m_server->waitForRequests(1));
            first = m_server->lastRequest().body;
            QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), zr_review::Outbox::IdempotencyKey(first));
            QCOMPARE(mark.messages().last(),
                QStringLiteral("ZRReview outbox: unsent feedback kept for another attempt (1 waiting)"));
            QVERIFY(QFile::exists(zr_review::Outbox::Path()));
        }

        m_server->setResponse(kSubmitPath, HttpResponse());
        m_server->clearRequests();
        const zr_test::LogMark mark;
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=20000" }), QByteArray("Outbox: gone\n"));
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(m_server->lastRequest().body, first);
        QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), zr_review::Outbox::IdempotencyKey(first));
        const QStringList lines = mark.messages().filter(QStringLiteral("outbox"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().startsWith(QLatin1String("ZRReview outbox: posting unsent feedback of ")),
            qPrintable(lines.first()));
        QVERIFY2(lines.last().endsWith(QLatin1String(" sent (status 200), removed")), qPrintable(lines.last()));

        // Sent: a third run has nothing to send.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=0" }), QByteArray("Outbox: gone\n"));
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
        for (int i = 1; i <= zr_review::Outbox::kMaxEntries + 1; ++i)
            ZRReviewTestAccess::submitDataToServer(review, QStringLiteral("{\"n\": %1}").arg(i));
        QCOMPARE(mark.messages().filter(QStringLiteral("full, dropped the oldest unsent feedback")).size(), 1);
        QVector<zr_review::Outbox::Entry> entries = zr_review::Outbox::Load();
        QCOMPARE(entries.size(), zr_review::Outbox::kMaxEntries);
        QCOMPARE(entries.first().document, QByteArray("{\"n\": 2}"));

        // The oldest is made eight days old, as a host left unused would find it.
        {
            QFile file(zr_review::Outbox::Path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
            QJsonArray list = root.value(QStringLiteral("entries")).toArray();
            QJsonObject oldest = list.at(0).toObject();
            oldest.insert(QStringLiteral("created"),
                QDateTime::currentDateTimeUtc().addDays(-zr_review::Outbox::kMaxAgeDays - 1).toString(Qt::ISODate));
            list.replace(0, oldest);
            root.insert(QStringLiteral("entries"), list);
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(root).toJson());
        }
        m_server->clearRequests();
        const zr_test::LogMark second;
        // The outbox stays, so the host gives the attempts a few seconds.
        QCOMPARE(runHost({ "instance", "init", "keep=1", "outbox=3000" }), QByteArray("Outbox: kept\n"));
        QCOMPARE(second.messages().filter(QStringLiteral(" not sent (error 403, status 503), kept")).size(),
            zr_review::Outbox::kMaxEntries - 1);
        QCOMPARE(second.messages().filter(QStringLiteral("older than 7 days")).size(), 1);
        QCOMPARE(m_server->requestCount(), zr_review::Outbox::kMaxEntries - 1);
        entries = zr_review::Outbox::Load();
        QCOMPARE(entries.size(), zr_review::Outbox::kMaxEntries - 1);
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
        QCOMPARE(m_server->lastRequest().headerNames(), kHeaderNames);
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
