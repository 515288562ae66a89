// How a dialog ended, told to the reference feedback service: with
// SetReportReviewOutcome on, every dialog shown is counted as submitted or
// closed, from this process and from a host process of its own that quits
// right after the dialog; with it off nothing new is sent. A service that
// fails, redirects or stays silent is logged and never holds the host.

#include "DialogFixture.h"
#include "ProbeHost.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "TestHttpServer.h"

#include "ReviewManager.h"
#include "ui/CReviewDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

// Brings review dialogs to their end and checks the event that is posted about it, from the log
// line written at the post to the count the service keeps. One group of tests talks to a service
// process started for the whole run, another to an HTTP server inside the test whose answers can
// be made to fail. The review manager is a single instance shared by the tests, so each one sets
// the reporting switch and the version before it downloads a questionnaire and opens a dialog. The
// service's counts add up over the run, and a version of its own for each row keeps them apart.
// The download has to be finished before the dialog is opened.
Q_DECLARE_METATYPE(zr_test::HttpResponse)

namespace {

// One optional question: a score alone makes the dialog submittable.
const QByteArray kQuestionnaire = QByteArrayLiteral(
    R"({"code": 1, "data": [{"type": 2, "required": 0, "question": "Anything else?", "enable_textbox": 1}]})");
// Handed to the service through its environment and sent back in the report request; both ends
// have to use the same value or the counts cannot be read.
const QByteArray kToken = QByteArrayLiteral("events-token-1618");
const QByteArray kEventPath = QByteArrayLiteral("/v2/reviewEvent");

// The user gives five stars and submits, or closes the dialog.
void answer(QWidget *dialog, bool submit)
{
    // The score is clicked first because Submit needs it. The buttons are found by object name and
    // used without a null check, so renaming one in the dialog makes this crash.
    if (submit) {
        dialog->findChild<QAbstractButton *>(QStringLiteral("score_5"))->click();
        dialog->findChild<QAbstractButton *>(QStringLiteral("pushButton_submit"))->click();
    } else {
        dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
    }
}

// Puts the three counts into one string that a data row can spell out: shown 1, submitted 1 and
// closed 0 become "1/1/0". A key that is absent counts as 0, while an empty object gives "none".
QString counted(const QJsonObject &counts)
{
    if (counts.isEmpty())
        return QStringLiteral("none");
    return QStringLiteral("%1/%2/%3")
        .arg(counts.value(QLatin1String("shown")).toInt())
        .arg(counts.value(QLatin1String("submitted")).toInt())
        .arg(counts.value(QLatin1String("closed")).toInt());
}

// Keeps the log's order, so for one dialog entry 0 is the line about posting and entry 1 the one
// about the result.
QStringList eventLines(const QStringList &messages)
{
    return messages.filter(QStringLiteral("review event"));
}

} // namespace

class tst_ReviewEvents : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the service object goes before the folder that
    // holds its database and log.
    QTemporaryDir m_work;
    zr_test::ServiceProcess m_service;
    QString m_url;
    QString m_serviceLog;
    CReviewManager *m_review = nullptr;
    QWidget m_parent;

    // The service's counts of product 1234 in one version, as its report
    // gives them ("shown/submitted/closed"), or "none".
    QString serviceCounts(const QString &version) const
    {
        // Asks the service itself, with a network manager of its own, and blocks in a local event
        // loop until the answer is in.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_url + QStringLiteral("/v2/report")));
        request.setRawHeader("Authorization", "Bearer " + kToken);
        // The reply is declared after the manager and so destroyed before it, which leaves the
        // manager nothing to delete a second time.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The state is checked first because a signal sent before the spy existed would be waited
        // for in vain. "no report" matches no expected value, so a silent service shows up as a
        // clear mismatch.
        if (!reply->isFinished() && !finished.wait(10000))
            return QStringLiteral("no report");
        const QJsonObject report = QJsonDocument::fromJson(reply->readAll()).object();
        for (const QJsonValue &entry : report.value(QLatin1String("responses")).toArray()) {
            const QJsonObject object = entry.toObject();
            // Product and version both have to match, since the one database collects the rows of
            // all tests here.
            if (object.value(QLatin1String("pid")).toInt() == 1234
                && object.value(QLatin1String("version")).toString() == version)
                return counted(object);
        }
        return QStringLiteral("none");
    }

    // The service's request lines for review events so far.
    int serviceEventLines() const
    {
        // The log is opened anew on each call because the service goes on writing to it. -1 means
        // it could not be opened; tests compare a count taken before the dialog with one taken
        // after it.
        QFile log(m_serviceLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("\"POST /v2/reviewEvent\"") : -1;
    }

    void download()
    {
        // The spy is set up before the language, so that the signal cannot be missed. Its argument
        // has to be true: the questionnaire has arrived and may be shown.
        QSignalSpy finished(m_review, &CReviewManager::SignalDownloadFinished);
        m_review->SetCurrentLanguage(QStringLiteral("English"));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString questionnaires = m_work.filePath(QStringLiteral("questionnaires"));
        // The questionnaire is in place before the service starts, under the same product id and
        // language the tests ask for later.
        QVERIFY(zr_test::writeQuestionnaire(questionnaires, 1234, QStringLiteral("English"), kQuestionnaire));
        m_serviceLog = m_work.filePath(QStringLiteral("service.log"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZRFEEDBACK_TOKEN"), QString::fromLatin1(kToken));
        m_service.setProcessEnvironment(environment);
        // serviceEventLines counts the requests in this file, so the service's error output has to
        // go there and not to the console.
        m_service.setStandardErrorFile(m_serviceLog);
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
        // address is known only once waitForUrl has returned it.
        m_service.start(QStringLiteral(ZR_FEEDBACK_SERVICE),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--db"), m_work.filePath(QStringLiteral("feedback.db")),
                QStringLiteral("--questionnaires"), questionnaires });
        QString error;
        m_url = m_service.waitForUrl(&error);
        QVERIFY2(!m_url.isEmpty(), qPrintable(error));
        // Set before the manager is created and before any download, so that requests go to the
        // local service.
        qputenv("ZRREVIEW_SERVICE_URL", m_url.toUtf8());

        m_review = CReviewManager::GetInstance();
        m_review->InitData();
        m_review->SetProductId(1234);
        // The rows open one dialog after another, which the usual show rules would refuse after
        // the first.
        m_review->SetUseDefaultJudge(false);
        m_review->SetUserEmail(QStringLiteral("ann@example.com"));
        m_review->SetDeviceInfo(QStringLiteral("Test box"));
        m_review->SetReviewTimeout(5000);
        m_parent.show();
    }

    // Takes the address back, since the service behind it ends with the test object.
    void cleanupTestCase() { qunsetenv("ZRREVIEW_SERVICE_URL"); }

    void fromThisProcess_data()
    {
        // "report" is the switch and "submit" the way the dialog ends. Each row has a version no
        // other row uses, so its counts start from nothing and one dialog gives "1/1/0" or
        // "1/0/1"; with the switch off the service has no entry for that version.
        QTest::addColumn<bool>("report");
        QTest::addColumn<bool>("submit");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::addRow("on, submitted") << true << true << QStringLiteral("4.2.1") << QStringLiteral("1/1/0");
        QTest::addRow("on, closed") << true << false << QStringLiteral("4.2.2") << QStringLiteral("1/0/1");
        QTest::addRow("off, submitted") << false << true << QStringLiteral("4.2.3") << QStringLiteral("none");
        QTest::addRow("off, closed") << false << false << QStringLiteral("4.2.4") << QStringLiteral("none");
    }

    // The dialog's end, posted once it has closed and counted by the
    // service under the version and language the submission carries.
    void fromThisProcess()
    {
        QFETCH(bool, report);
        QFETCH(bool, submit);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        // The manager keeps its settings from row to row, so the switch and the version are both
        // set again here, before the download.
        m_review->SetReportReviewOutcome(report);
        m_review->SetPropertyData(1, version);
        download();
        const int serviceLines = serviceEventLines();
        const zr_test::LogMark mark;
        QSignalSpy ended(m_review, &CReviewManager::SignalReviewFinished);
        // Has to be registered before ShowReviewDialog, which does not return until the dialog has
        // ended; nothing after that call could click in it.
        zr_test::whenDialogOpens([submit](QWidget *dialog) { answer(dialog, submit); });
        m_review->ShowReviewDialog(&m_parent);
        QCOMPARE(ended.count(), 1);
        const CReviewManager::ReviewOutcome outcome
            = submit ? CReviewManager::ReviewOutcome::Submitted : CReviewManager::ReviewOutcome::Closed;
        QCOMPARE(ended.first().first().value<CReviewManager::ReviewOutcome>(), outcome);

        const QString what = submit ? QStringLiteral("submitted") : QStringLiteral("closed");
        if (!report) {
            // The post would have been made, and logged, before the dialog's
            // call returned.
            QCOMPARE(eventLines(mark.messages()), QStringList());
            QCOMPARE(serviceCounts(version), expected);
            QCOMPARE(serviceEventLines(), serviceLines);
            return;
        }
        // Under way when the call returns: nothing waited for the answer.
        QCOMPARE(eventLines(mark.messages()), QStringList { QStringLiteral("ZRReview review event: posting ") + what });
        // value(1) gives an empty string while the second line is still missing, so the comparison
        // can be repeated until it arrives. The 10 seconds leave room beyond the 5 second review
        // timeout.
        QTRY_COMPARE_WITH_TIMEOUT(eventLines(mark.messages()).value(1),
            QStringLiteral("ZRReview review event: %1 sent (status 200)").arg(what), 10000);
        QCOMPARE(serviceCounts(version), expected);
        // Exactly one more request line: the event was neither left out nor sent twice.
        QCOMPARE(serviceEventLines(), serviceLines + 1);
    }

    void hostThatQuitsRightAfter_data()
    {
        // An empty "report" leaves the argument out altogether, which tests the default of the
        // switch apart from the explicit "0". The versions have four numbers and differ from those
        // used in this process.
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("submit");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::addRow("on, submitted") << QStringLiteral("1") << true << QStringLiteral("5.0.1.0")
                                       << QStringLiteral("1/1/0");
        QTest::addRow("on, closed") << QStringLiteral("1") << false << QStringLiteral("5.0.2.0")
                                    << QStringLiteral("1/0/1");
        QTest::addRow("off, submitted") << QStringLiteral("0") << true << QStringLiteral("5.0.3.0")
                                        << QStringLiteral("none");
        QTest::addRow("never set, closed") << QString() << false << QStringLiteral("5.0.4.0") << QStringLiteral("none");
    }

    // A host process of its own, which ends its event loop as soon as the
    // dialog is over: what it reported is counted by the time it has ended.
    void hostThatQuitsRightAfter()
    {
        QFETCH(QString, report);
        QFETCH(bool, submit);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        // A folder for each version keeps the log of one host run apart from the others.
        const QString folder = QStringLiteral("host-") + version;
        QStringList arguments { QStringLiteral("version=") + version, QStringLiteral("instance"),
            QStringLiteral("init"), QStringLiteral("pid=1234"), QStringLiteral("judge=0") };
        if (!report.isEmpty())
            arguments << QStringLiteral("report=") + report;
        // The closing rows take the "request" step where the others take "submit=5", so the two
        // kinds of row also print different first lines, "Review: Closed" and "Submitted".
        arguments << QStringLiteral("lang=English")
                  << (submit ? QStringLiteral("submit=5") : QStringLiteral("request=30000")) << QStringLiteral("quit");
        const int serviceLines = serviceEventLines();
        QCOMPARE(
            zr_test::runProbe(arguments, folder), QByteArray(submit ? "Submitted\nQuit\n" : "Review: Closed\nQuit\n"));
        // Read once, without polling: when the host process is over, its event has to be in the
        // counts already.
        QCOMPARE(serviceCounts(version), expected);

        // The log's name carries the current day, in the host's own folder, so the file is looked
        // up with today's date.
        QFile log(QCoreApplication::applicationDirPath() + QLatin1Char('/') + folder + QStringLiteral("/Log/Review_")
            + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray logged = log.readAll();
        // With the switch on, the host was still waiting for one post when it was told to quit,
        // and the answer came before it ended. Without that wait the process would end and take
        // the unsent event with it.
        if (report == QLatin1String("1")) {
            QVERIFY2(
                logged.contains("ZRReview review event: the host quits, waiting for 1 under way"), logged.constData());
            QVERIFY2(logged.contains(" sent (status 200)"), logged.constData());
            QCOMPARE(serviceEventLines(), serviceLines + 1);
        } else {
            QVERIFY2(!logged.contains("review event"), logged.constData());
            QCOMPARE(serviceEventLines(), serviceLines);
        }
    }

    void failuresNeverHoldTheHost_data()
    {
        // A type used as a test column has to be known to Qt's meta type system, hence the
        // declaration at the top. The errors in the expected lines are QNetworkReply codes: 5 is a
        // cancelled request, 401 an internal server error, 1 a refused connection and 0 none;
        // status 0 means no HTTP answer came.
        QTest::addColumn<zr_test::HttpResponse>("response");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("logged");
        zr_test::HttpResponse silent;
        // Far longer than the 1000 ms review timeout the test sets, so the client gives up first.
        silent.delayMs = 60000;
        QTest::addRow("no answer in time")
            << silent << true << QStringLiteral("ZRReview review event: closed not sent (error 5, status 0)");
        QTest::addRow("refused with 500")
            << zr_test::HttpResponse { 500, QByteArrayLiteral(R"({"code": 0})") } << true
            << QStringLiteral("ZRReview review event: closed not sent (error 401, status 500)");
        // A redirect that is not followed is no network error, so this row expects error 0, and
        // only the status 307 tells that the event was not taken.
        zr_test::HttpResponse redirect;
        redirect.status = 307;
        redirect.headers = { { QByteArrayLiteral("Location"), QByteArrayLiteral("/elsewhere") } };
        QTest::addRow("redirected, not followed")
            << redirect << true << QStringLiteral("ZRReview review event: closed not sent (error 0, status 307)");
        QTest::addRow("nothing listens") << zr_test::HttpResponse() << false
                                         << QStringLiteral(
                                                "ZRReview review event: closed not sent (error 1, status 0)");
    }

    // The post goes out with the dialog's end and is left to the event loop;
    // whatever became of it is one log line, the host carries on.
    void failuresNeverHoldTheHost()
    {
        QFETCH(zr_test::HttpResponse, response);
        QFETCH(bool, reachable);
        QFETCH(QString, logged);
        zr_test::TestHttpServer server;
        QVERIFY(server.isListening());
        server.setResponse(QByteArrayLiteral("/v2/getFeedbackConfig"), { 200, kQuestionnaire });
        server.setResponse(kEventPath, response);
        // From here on the client talks to the server inside this test and not to the service
        // process.
        const zr_test::ServiceUrl url(server.baseUrl());
        m_review->SetReportReviewOutcome(true);
        m_review->SetPropertyData(1, QStringLiteral("6.1"));
        m_review->SetReviewTimeout(1000);
        // A failed check leaves the function at once; the guard puts the 5 second timeout back in
        // that case too, so that later rows do not download under the short one.
        const auto restore = qScopeGuard([this] { m_review->SetReviewTimeout(5000); });
        download();
        const QString closedPort = zr_test::closedPortUrl();
        // The closed port is switched in only after the download, so the questionnaire still comes
        // from the working server and the event alone finds nobody listening. Declared after url,
        // it is also undone first.
        std::unique_ptr<zr_test::ServiceUrl> unreachable;
        if (!reachable)
            unreachable = std::make_unique<zr_test::ServiceUrl>(closedPort);

        const zr_test::LogMark mark;
        zr_test::whenDialogOpens([](QWidget *dialog) { answer(dialog, false); });
        m_review->ShowReviewDialog(&m_parent);
        // One line and no result yet: the call came back while the post was still open, also in
        // the row whose answer takes a minute.
        QCOMPARE(eventLines(mark.messages()), QStringList { QStringLiteral("ZRReview review event: posting closed") });
        QTRY_COMPARE_WITH_TIMEOUT(eventLines(mark.messages()).value(1), logged, 10000);
        // Nothing can have reached the server in this row, so there is no request to inspect.
        if (!reachable)
            return;

        // What went out: the four fields, nothing of the account or device.
        QVector<zr_test::HttpRequest> posts;
        // Looks through all requests, since the questionnaire download is among them, and fails if
        // the redirect's target was asked for.
        for (const zr_test::HttpRequest &request : server.requests()) {
            if (request.path == kEventPath)
                posts.append(request);
            QVERIFY2(request.path != "/elsewhere", "the redirect was followed");
        }
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().method, QByteArray("POST"));
        QCOMPARE(posts.first().header("Content-Type"), QByteArray("application/json"));
        // Whole objects are compared, so one additional field would fail the test, such as the
        // e-mail address or device text set in initTestCase.
        QCOMPARE(QJsonDocument::fromJson(posts.first().body).object(),
            (QJsonObject { { QStringLiteral("pid"), 1234 }, { QStringLiteral("version"), QStringLiteral("6.1") },
                { QStringLiteral("lang"), QStringLiteral("English") },
                { QStringLiteral("outcome"), QStringLiteral("closed") } }));
    }
};

// As the test class lives in this source file, its moc output is included behind it to supply the
// meta object.
ZR_TEST_MAIN(tst_ReviewEvents)
#include "tst_ReviewEvents.moc"
