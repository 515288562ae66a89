// The whole review as a host runs it: the facade's calls, the questionnaire
// download from a real HTTP server, the modal dialog driven through its object
// names, and the posted answers, state file and log lines that come out.

#include "DialogFixture.h"
#include "TestHttpServer.h"
#include "TestLog.h"
#include "TestMain.h"

#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/ReviewState.h"
#include "ReviewManager.h"
#include "service/Outbox.h"
#include "ui/CReviewDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace {

// The scripted answers are registered under these two paths, so they have to match exactly what
// the client requests.
const QByteArray kConfigPath = QByteArrayLiteral("/v2/getFeedbackConfig");
const QByteArray kSubmitPath = QByteArrayLiteral("/v2/submitFeedbackEva");

// Three questions, which the tests address by position: row 0 takes one choice and is required,
// row 1 takes several choices and a text, row 2 takes only a text. The expected post in
// wholeReview repeats these texts and types, so a change here has to be made there as well.
QByteArray questionnaireReply()
{
    return QByteArrayLiteral(R"({"code": 1, "message": "ok", "data": [
        {"type": 3, "required": 1, "question": "How do you use the app?", "options": ["At work", "At home", "Both"]},
        {"type": 1, "required": 0, "question": "Which features do you like?", "options": ["Speed", "Design", "Price"],
         "enable_textbox": 1, "box_prompt": "Something else"},
        {"type": 2, "required": 0, "question": "Anything else?", "enable_textbox": 1, "box_prompt": "Tell us"}]})");
}

// Stops a watcher that is still waiting when the test function ends, also on
// a failed check, so it cannot act on the next function's dialog.
// Counts the application's quit requests (the last window closed).
struct QuitWatch : QObject {
    int count = 0;
    // A filter on the application object sees the events of all objects, hence the test for qApp
    // itself. It returns false so that the events are still delivered and the filter only counts.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            ++count;
        return false;
    }
};

struct WatcherGuard {
    // A QPointer becomes null when the timer is deleted elsewhere, and deleting null does nothing,
    // so the guard works whether or not the watcher has already gone.
    QPointer<QTimer> timer;
    ~WatcherGuard() { delete timer.data(); }
};

// Matches either the "content" property or the visible text. With no match it returns null, which
// callers use unchecked, so the text has to be one of the questionnaire's options.
QAbstractButton *option(QWidget *row, const QString &text)
{
    for (QAbstractButton *button : zr_test::optionButtons(row)) {
        if (button->property("content").toString() == text || button->text() == text)
            return button;
    }
    return nullptr;
}

// Whether the patterns match messages in this order (other messages between them allowed).
bool inOrder(const QStringList &messages, const QStringList &patterns, QString *missing)
{
    // Only moves forward, and steps past a message once it has matched, so one message cannot
    // serve two patterns. wholeReview needs this, as it expects the same "LastShowDateTime" line
    // twice.
    int at = 0;
    for (const QString &pattern : patterns) {
        // The group keeps an alternation inside a pattern between the two anchors, so the whole
        // message has to match and not just a part of it.
        const QRegularExpression re(QStringLiteral("^(?:%1)$").arg(pattern));
        while (at < messages.size() && !re.match(messages.at(at)).hasMatch())
            ++at;
        // The messages ran out before this pattern was found; it is handed back so that the
        // failure names the first line that is missing.
        if (at == messages.size()) {
            *missing = pattern;
            return false;
        }
        ++at;
    }
    return true;
}

void writeState(const QVariantMap &values)
{
    // Starts from no file, so keys of an earlier state do not stay beside the new ones. QSettings
    // writes when it is destroyed at the end of the function, so the state is on disk when the
    // caller goes on.
    QFile::remove(GetReviewDataPath());
    QSettings state(GetReviewDataPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        state.setValue(it.key(), it.value());
}

} // namespace

// All tests share one HTTP server, the one review manager and one parent widget. A typical test
// downloads a questionnaire, registers what to do with the dialog, opens it with ShowReviewDialog,
// which blocks until it ends, and then looks at requests, log and state file. init resets the
// server, the state file and the parent, but not the manager's other settings, so a test that
// changes the show rules, a don't-show period or the keeping of unsent feedback has to put them
// back itself.
class tst_ReviewFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isListening());
        // Done before the manager is created, so that it has no chance to turn to another address.
        qputenv("ZRREVIEW_SERVICE_URL", m_server.baseUrl().toUtf8());
        // This version ends up in the state file and decides whether feedback counts as given for
        // the running version. The "9.9.9" set below is a different thing: it is the version text
        // sent with the answers.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.5.0.17"));
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");

        m_review = CReviewManager::GetInstance();
        m_review->InitData();
        // The show rules are in force by default here; tests that open several dialogs in a row
        // switch them off for a while.
        m_review->SetUseDefaultJudge(true);
        m_review->SetUserEmail(QStringLiteral("ann@example.com"));
        m_review->SetDeviceInfo(QStringLiteral("Test box"));
        m_review->SetTitleText(QStringLiteral("Rate us"));
        m_review->SetPropertyData(zr_review::property_id::VersionText, QStringLiteral("9.9.9"));
        m_review->SetPropertyData(zr_review::property_id::UserTier, 3);
        m_review->SetPropertyData(zr_review::property_id::OtherInfo, QStringLiteral("extra"));
        m_review->SetReviewTimeout(5000);
    }

    void init()
    {
        // Without a state file nothing counts as shown or submitted, so the show rules allow a
        // dialog.
        QFile::remove(GetReviewDataPath());
        // Tests compare absolute counts: after this, 1 is the download alone and 2 the download
        // and the submission.
        m_server.clearRequests();
        m_server.setResponse(kConfigPath, { 200, questionnaireReply() });
        m_server.setResponse(kSubmitPath, { 200, QByteArrayLiteral(R"({"code": 1})") });
        m_review->SetShowDlgInterval(7);
        // A shown dialog hides its parent, so the previous test may have left it hidden.
        m_parent.show();
    }

    void wholeReview()
    {
        const int logStart = zr_test::logMessages().size();
        download(QStringLiteral("English"));
        QVERIFY(m_review->CanDisplay());

        zr_test::whenDialogOpens([](CReviewDialog *dialog) {
            const QVector<CQuestionItem *> rows = zr_test::rowsOf(dialog);
            dialog->findChild<QRadioButton *>(QStringLiteral("score_4"))->click();
            option(rows.at(0), QStringLiteral("Both"))->click();
            // Clicked in the order Price, Speed, while the expected post lists Speed, Price:
            // answers follow the questionnaire and not the clicks.
            option(rows.at(1), QStringLiteral("Price"))->click();
            option(rows.at(1), QStringLiteral("Speed"))->click();
            rows.at(1)->findChild<QTextEdit *>(QStringLiteral("line_edit"))->setPlainText(QStringLiteral("Plugins"));
            // The spaces at both ends are gone from the expected answer and the quotes are kept,
            // so this covers trimming and JSON escaping together.
            rows.at(2)
                ->findChild<QTextEdit *>(QStringLiteral("high_text_edit"))
                ->setPlainText(QStringLiteral("  Keep going \"always\"  "));
            dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"))->click();
        });
        // The state file holds whole seconds. A dialog shown at 10:00:00.800 is stored as
        // 10:00:00, which would lie before an exact start time, so the lower limit is set back.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        m_review->ShowReviewDialog(&m_parent);

        // Posted before ShowReviewDialog returned.
        QCOMPARE(m_server.requestCount(), 2);
        const zr_test::HttpRequest post = m_server.lastRequest();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path, kSubmitPath);
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));

        QJsonArray data;
        data.append(QJsonObject { { "type", 3 }, { "question", "How do you use the app?" },
            { "answer", QJsonObject { { "options", QJsonArray { "Both" } }, { "box_content", "" } } } });
        data.append(QJsonObject { { "type", 1 }, { "question", "Which features do you like?" },
            { "answer",
                QJsonObject { { "options", QJsonArray { "Speed", "Price" } }, { "box_content", "Plugins" } } } });
        data.append(QJsonObject { { "type", 2 }, { "question", "Anything else?" },
            { "answer", QJsonObject { { "options", QJsonArray {} }, { "box_content", "Keep going \"always\"" } } } });
        // Product 1234 comes from the XML file, "stars" from the button score_4, and account,
        // device, version, other and vip_type from the setters in initTestCase.
        const QJsonObject expected { { "pid", 1234 }, { "sys_type", 1 }, { "account", "ann@example.com" },
            { "device", "Test box" }, { "version", "9.9.9" }, { "other", "extra" }, { "stars", 4 },
            { "lang", "English" }, { "vip_type", 3 }, { "data", data } };
        // Compared as text and not as objects: Qt writes object keys in sorted order with fixed
        // indentation, so equal content gives equal text, and a mismatch prints readably.
        QCOMPARE(QString::fromUtf8(post.body), QString::fromUtf8(QJsonDocument(expected).toJson()));

        QSettings state(GetReviewDataPath(), QSettings::IniFormat);
        QCOMPARE(state.value(zr_review::state_file::kAlreadySubmit).toBool(), true);
        QCOMPARE(state.value(zr_review::state_file::kCurrentVersion).toString(), QStringLiteral("2.5.0.17"));
        const QDateTime shown
            = QDateTime::fromString(state.value(zr_review::state_file::kLastShowDateTime).toString(), Qt::ISODate);
        QVERIFY(shown >= before.addSecs(-1) && shown <= QDateTime::currentDateTime());
        // The parent was visible before the showing and is left hidden after it.
        QVERIFY(!m_parent.isVisible());

        QString missing;
        // Regular expressions for whole messages. The "LastShowDateTime" line comes once for
        // CanDisplay and once more for ShowReviewDialog, which checks again on its own; both times
        // the date is blank, as nothing had been shown yet.
        const QStringList patterns {
            QStringLiteral("SetCurrentLanguage: English"),
            QStringLiteral("ZRReview load data finish: 1"),
            QStringLiteral("LastShowDateTime: , currentDateTime: .+, showDlgInterval: 7"),
            QStringLiteral("CanDisplay CheckShouldShowDialog: 1, m_bShowDialog: 1, m_bGetDataSuccess: 1, "
                           "m_stListInfo count: 3"),
            QStringLiteral("LastShowDateTime: , currentDateTime: .+, showDlgInterval: 7"),
            QStringLiteral("ZRReview start submit!"),
            QStringLiteral("ZRReview submit success!"),
        };
        QVERIFY2(inOrder(zr_test::logMessages().mid(logStart), patterns, &missing), qPrintable(missing));

        // Feedback for this version is in: the next showing is refused.
        QVERIFY(!m_review->CanDisplay());
    }

    void refusals_data()
    {
        // "line" is a regular expression for the whole refusal message. The two flags in it tell
        // the causes apart: the first is 0 when the state file forbids a showing, the second is 0
        // during a don't-show period.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("line");

        QTest::addRow("interval not passed") << "shown"
                                             << "CheckShouldShowDialog: 0, Timeout ShowDialog: 1";
        QTest::addRow("already submitted for this version") << "submitted"
                                                            << "CheckShouldShowDialog: 0, Timeout ShowDialog: 1";
        QTest::addRow("don't-show period") << "period"
                                           << "CheckShouldShowDialog: 1, Timeout ShowDialog: 0";
        // A failed download keeps the questions an earlier one left.
        QTest::addRow("no questionnaire") << "empty"
                                          << "GetDataSuccess: 0, Info count: \\d+";
    }

    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, line);

        // The answer has to be in place before the download asks for it.
        if (situation == QLatin1String("empty"))
            m_server.setResponse(
                kConfigPath, { 200, QByteArrayLiteral(R"({"code": 0, "message": "no such product"})") });
        // Comes before the state is written, because a state that forbids showing also stops the
        // download, and the helper would then wait for a request that is not made.
        download(QStringLiteral("English"));
        if (situation == QLatin1String("shown"))
            writeState(
                { { zr_review::state_file::kLastShowDateTime, QDateTime::currentDateTime().toString(Qt::ISODate) },
                    { zr_review::state_file::kAlreadySubmit, false } });
        else if (situation == QLatin1String("submitted"))
            writeState({ { zr_review::state_file::kAlreadySubmit, true },
                { zr_review::state_file::kCurrentVersion, "2.5.0.17" } });
        else if (situation == QLatin1String("period"))
            m_review->SetDurationDonShow(60000);

        QVERIFY(!m_review->CanDisplay());
        bool shown = false;
        // No dialog is expected, so the watcher would still be waiting at the end; the guard
        // removes it. Should a dialog open after all, closing it lets the test fail instead of
        // hanging in the modal loop.
        const WatcherGuard watcher { zr_test::whenDialogOpens([&shown](CReviewDialog *dialog) {
            shown = true;
            dialog->close();
        }) };
        const int logStart = zr_test::logMessages().size();
        m_review->ShowReviewDialog(&m_parent);
        QVERIFY(!shown);
        const QStringList lines = zr_test::logMessages().mid(logStart);
        QVERIFY2(
            lines.indexOf(QRegularExpression(QStringLiteral("^%1$").arg(line))) >= 0, qPrintable(lines.join('\n')));
        // A refusal leaves the parent on screen; it is hidden only for a dialog that is really
        // shown.
        QVERIFY(m_parent.isVisible());

        // The period lives in the manager and would refuse the dialogs of later tests. Its end may
        // need the event loop, so the check is repeated until it holds.
        if (situation == QLatin1String("period")) {
            m_review->SetDurationDonShow(0);
            QTRY_VERIFY(m_review->CanDisplay());
        }
    }

    void hostKeepsRunning_data()
    {
        QTest::addColumn<bool>("hostQuits");
        QTest::addColumn<bool>("overlay");
        // Quitting used to be switched on at close, whatever the host had:
        // a host that passed its main window ended with it.
        QTest::addRow("main window as parent, quitting off") << false << false;
        QTest::addRow("overlay as parent, quitting off") << false << true;
        QTest::addRow("overlay as parent, quitting on") << true << true;
        // Hidden, not closed: the host's quitting is back only after the close.
        QTest::addRow("main window as parent, quitting on") << true << false;
    }

    // The host's event loop is not asked to end by the dialog, and its
    // quitting on the last closed window is its own again afterwards; an
    // overlay as the parent keeps the main window on screen.
    void hostKeepsRunning()
    {
        QFETCH(bool, hostQuits);
        QFETCH(bool, overlay);
        download(QStringLiteral("English"));
        m_review->SetUseDefaultJudge(false);
        // Leaves the main window and its overlay as the only visible widgets, so that hiding or
        // closing them could count as the last window going away.
        m_parent.hide();
        QWidget mainWindow;
        mainWindow.resize(600, 500);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        // A child of the main window and destroyed with it. It covers the whole window, as an
        // overlay does.
        auto *holder = new QWidget(&mainWindow);
        holder->setGeometry(mainWindow.rect());
        holder->show();
        QApplication::setQuitOnLastWindowClosed(hostQuits);
        const WatcherGuard watcher { zr_test::whenDialogOpens([](CReviewDialog *dialog) {
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        }) };
        QuitWatch quits;
        qApp->installEventFilter(&quits);
        // Starts as the opposite of what is expected, so the check fails if the timer's function
        // did not get that far.
        bool quitOnLastWindowAfter = !hostQuits;
        // Runs once exec has started its loop. Capturing by reference works because exec does not
        // return before this function has asked it to.
        QTimer::singleShot(0, this, [&] {
            m_review->ShowReviewDialog(overlay ? holder : &mainWindow);
            quitOnLastWindowAfter = QApplication::quitOnLastWindowClosed();
            // An exit code of 7 shows that this call ended the loop; a quit request would have
            // ended it with 0.
            QCoreApplication::exit(7);
        });
        // Qt asks only a running application loop to quit.
        const int code = QApplication::exec();
        qApp->removeEventFilter(&quits);
        // Settings go back before the checks, since a failed check returns at once and would leave
        // them changed for the tests that follow.
        m_review->SetUseDefaultJudge(true);
        QApplication::setQuitOnLastWindowClosed(false);
        QCOMPARE(code, 7);
        QCOMPARE(quits.count, 0);
        QCOMPARE(quitOnLastWindowAfter, hostQuits);
        // Only the widget passed as parent is hidden. With the overlay as parent the main window
        // stays visible; with the main window as parent both disappear, the overlay along with the
        // window that contains it.
        QCOMPARE(mainWindow.isVisible(), overlay);
        QVERIFY(!holder->isVisible());
    }

    void stateThatCannotBeSaved_data()
    {
        // "damage" is the reason expected in the log and stays empty for the folder row, which
        // fails on writing instead. 100 * 1024 is 102400 bytes, above the limit of 65536 that the
        // message names.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("damage");
        QTest::addRow("a folder in the file's place") << true << QByteArray() << QString();
        QTest::addRow("a damaged file of 100 KiB")
            << false << QByteArray(100 * 1024, '[') << QStringLiteral("102400 bytes, more than 65536");
        // Binary garbage QSettings would read as odd keys and write back.
        const QString notText = QStringLiteral("not INI text");
        // The two NUL bytes are made by count because a string literal would end at the first one.
        // The readable line in front does not save the file: it is rejected as a whole.
        QTest::addRow("NUL bytes") << false
                                   << QByteArray("AlreadySubmit=true\n") + QByteArray(2, '\0')
                + QByteArray("\x01garbage=1\n")
                                   << notText;
        // The bytes 0xFF and 0xFE do not occur in UTF-8, and 0xC3 has to be followed by a
        // continuation byte, which 0x28 is not.
        QTest::addRow("invalid UTF-8") << false << QByteArray("\xff\xfe\x80junk=\xc3\x28\n") << notText;
        // 0xE4 starts a sequence of three bytes and only two are there, so the damage shows at the
        // very end of the file.
        QTest::addRow("a cut UTF-8 sequence") << false << QByteArray("key=value\xe4\xb8") << notText;
        // The escape byte is valid UTF-8, so this row is caught only by a check for control
        // characters.
        QTest::addRow("escape characters") << false << QByteArray("\x1b[2Jkey=1\n") << notText;
    }

    // The showing is kept in memory when the state file does not take it, so
    // that one run does not ask twice; a damaged file is read as empty and
    // replaced by the next write.
    void stateThatCannotBeSaved()
    {
        QFETCH(bool, folder);
        QFETCH(QByteArray, content);
        QFETCH(QString, damage);
        const QString path = GetReviewDataPath();
        // A folder at this path makes reading and writing fail alike, also for a user who may
        // write everywhere else.
        if (folder)
            QVERIFY(QDir().mkpath(path));
        else
            zr_test::writeAppFile(QStringLiteral("ReviewData"), content);
        const int logStart = zr_test::logMessages().size();
        download(QStringLiteral("English"));
        QVERIFY(m_review->CanDisplay());
        int shown = 0;
        const WatcherGuard watcher { zr_test::whenDialogOpens([&shown](CReviewDialog *dialog) {
            ++shown;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        }) };
        m_review->ShowReviewDialog(&m_parent);
        QCOMPARE(shown, 1);
        // The first showing is remembered although, in the folder row, nothing could be stored on
        // disk.
        QVERIFY(!m_review->CanDisplay());
        // The first dialog hid the parent. The second call is refused and leaves the counter at 1.
        m_parent.show();
        m_review->ShowReviewDialog(&m_parent);
        QCOMPARE(shown, 1);
        const QStringList lines = zr_test::logMessages().mid(logStart);
        if (folder) {
            QCOMPARE(lines.filter(QStringLiteral("ZRReview state file could not be written")).size(), 1);
            // The QFile::remove in init cannot delete a folder, so it is taken away here. The
            // state kept in memory has to be dropped too, or the next test would be refused its
            // dialog.
            QDir(path).removeRecursively();
            ForgetUnsavedReviewState();
        } else {
            // One report for the whole test, although the download, two CanDisplay calls and two
            // showings lie behind it.
            QCOMPARE(
                lines.filter(QStringLiteral("ZRReview state file is damaged (%1): read as empty").arg(damage)).size(),
                1);
            // The new file is small even where 102400 bytes stood before, so it was written from
            // scratch.
            QVERIFY(QFileInfo(path).size() < 1024);
            const QSettings state(path, QSettings::IniFormat);
            QCOMPARE(state.value(QStringLiteral("AlreadySubmit")).toString(), QStringLiteral("false"));
            // Replaced, not merged: nothing of the old bytes is kept.
            QCOMPARE(state.childKeys().size(), 2);
        }
    }

    void secondShowingReplacesTheFirst()
    {
        download(QStringLiteral("English"));
        m_review->SetUseDefaultJudge(false);
        // The pointer becomes null when the dialog is deleted, which lets the test tell a dialog
        // that is hidden from one that is gone.
        QPointer<CReviewDialog> first;
        zr_test::whenDialogOpens([&first](CReviewDialog *dialog) {
            first = dialog;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        });
        m_review->ShowReviewDialog(&m_parent);
        // After the call the closed dialog still exists and is merely invisible. It goes only when
        // the next one takes its place, as the check on first further down shows.
        QVERIFY(first);
        QVERIFY(!first->isVisible());

        m_parent.show();
        QPointer<CReviewDialog> second;
        zr_test::whenDialogOpens([&second](CReviewDialog *dialog) {
            second = dialog;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        });
        m_review->ShowReviewDialog(&m_parent);
        m_review->SetUseDefaultJudge(true);
        QVERIFY(second);
        QVERIFY(!first);
        // Closed without Submit: nothing was posted.
        QCOMPARE(m_server.requestCount(), 1);
    }

    void showingWhileOpenIsRefused()
    {
        download(QStringLiteral("English"));
        m_review->SetUseDefaultJudge(false);
        // -1 cannot come from counting lines, so the last check also fails if no dialog opened.
        int linesFromInside = -1;
        zr_test::whenDialogOpens([this, &linesFromInside](CReviewDialog *dialog) {
            // A host timer firing inside the modal loop.
            const int before = zr_test::logMessages().size();
            // Has to return at once instead of opening a second modal loop. It leaves one log
            // line, and the first dialog stays visible and active.
            m_review->ShowReviewDialog(&m_parent);
            linesFromInside = zr_test::logMessages().size() - before;
            QVERIFY(dialog->isVisible());
            QCOMPARE(qobject_cast<CReviewDialog *>(QApplication::activeModalWidget()), dialog);
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        });
        m_review->ShowReviewDialog(&m_parent);
        m_review->SetUseDefaultJudge(true);
        QCOMPARE(linesFromInside, 1);
    }

    void parentDestroyedWithTheDialog()
    {
        download(QStringLiteral("English"));
        m_review->SetUseDefaultJudge(false);
        // On the heap because the test deletes it in the middle, together with the dialog, which
        // is its child.
        auto *parent = new QWidget;
        parent->show();
        zr_test::whenDialogOpens(
            [](CReviewDialog *dialog) { dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click(); });
        m_review->ShowReviewDialog(parent);
        delete parent; // takes the closed dialog with it

        // The next showing would touch a deleted dialog if the manager had not noticed that it is
        // gone; a second dialog opening normally is the proof.
        bool shown = false;
        zr_test::whenDialogOpens([&shown](CReviewDialog *dialog) {
            shown = true;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        });
        m_review->ShowReviewDialog(&m_parent);
        m_review->SetUseDefaultJudge(true);
        QVERIFY(shown);
    }

    void parentDestroyedWhileTheDialogRuns()
    {
        download(QStringLiteral("English"));
        m_review->SetUseDefaultJudge(false);
        QPointer<QWidget> parent = new QWidget;
        parent->show();
        QPointer<CReviewDialog> shown;
        // The parent is captured as a QPointer of its own. Deleting it destroys the dialog from
        // inside its modal loop, and ShowReviewDialog still has to come back.
        zr_test::whenDialogOpens([&shown, parent](CReviewDialog *dialog) {
            shown = dialog;
            delete parent.data(); // a host closing its main window from a timer
        });
        m_review->ShowReviewDialog(parent);
        // Both pointers are null: the parent took the dialog with it, so nothing may be read from
        // the dialog after the call.
        QVERIFY(!parent);
        QVERIFY(!shown);

        // The controller noticed, and shows the next dialog as usual.
        bool again = false;
        zr_test::whenDialogOpens([&again](CReviewDialog *dialog) {
            again = true;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        });
        m_review->ShowReviewDialog(&m_parent);
        m_review->SetUseDefaultJudge(true);
        QVERIFY(again);
    }

    void downloadSignal_data()
    {
        // "canDisplay" is expected twice, as the signal's argument and as the answer of CanDisplay
        // right afterwards; the two must agree.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("canDisplay");
        QTest::addRow("a questionnaire") << "questionnaire" << true;
        QTest::addRow("the service has none") << "none" << false;
        QTest::addRow("a questionnaire in a don't-show period") << "period" << false;
        QTest::addRow("no product file") << "no product" << false;
        QTest::addRow("shown a moment ago, nothing downloaded") << "shown" << false;
    }

    // The download's end reaches the host with CanDisplay's answer, also
    // when the download could not start.
    void downloadSignal()
    {
        QFETCH(QString, situation);
        QFETCH(bool, canDisplay);
        if (situation == QLatin1String("none"))
            m_server.setResponse(kConfigPath, { 200, QByteArrayLiteral(R"({"code": 0, "message": "none"})") });
        if (situation == QLatin1String("period"))
            m_review->SetDurationDonShow(60000);
        // Without the file there is no product id, so no request can be made, and the signal still
        // has to come.
        if (situation == QLatin1String("no product"))
            QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/productInfo.xml"));
        // Written before the language is set: a review shown just now makes the download
        // pointless, and it is skipped.
        if (situation == QLatin1String("shown"))
            writeState(
                { { zr_review::state_file::kLastShowDateTime, QDateTime::currentDateTime().toString(Qt::ISODate) },
                    { zr_review::state_file::kAlreadySubmit, false } });
        QSignalSpy finished(m_review, &CReviewManager::SignalDownloadFinished);
        m_review->SetCurrentLanguage(QStringLiteral("English"));
        // Never from inside the call: the host connects and sets the
        // language in either order.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), canDisplay);
        QCOMPARE(m_review->CanDisplay(), canDisplay);
        // Two of the situations end without a request. The others ask the server once, also when
        // its answer holds no questionnaire.
        const bool downloaded = situation != QLatin1String("no product") && situation != QLatin1String("shown");
        QCOMPARE(m_server.requestCount(), downloaded ? 1 : 0);
        // The "no product" row removed the file, and later tests need it; writing it again does no
        // harm to the other rows.
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<root><ZR_PID>1234</ZR_PID></root>");
        if (situation == QLatin1String("period")) {
            m_review->SetDurationDonShow(0);
            QTRY_VERIFY(m_review->CanDisplay());
        }
    }

    void reviewOutcome_data()
    {
        // "status" is the HTTP status of the answer to the submission and "keep" the switch for
        // unsent feedback. With 500 the switch decides between KeptForRetry and Lost; with 200 it
        // makes no difference to these rows.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("submit");
        QTest::addColumn<CReviewManager::ReviewOutcome>("outcome");
        QTest::addRow("submitted") << 200 << false << true << CReviewManager::ReviewOutcome::Submitted;
        QTest::addRow("refused, kept for another attempt")
            << 500 << true << true << CReviewManager::ReviewOutcome::KeptForRetry;
        QTest::addRow("refused, lost") << 500 << false << true << CReviewManager::ReviewOutcome::Lost;
        QTest::addRow("closed without submitting") << 200 << false << false << CReviewManager::ReviewOutcome::Closed;
    }

    // What became of the review reaches the host as a signal, emitted
    // before ShowReviewDialog returns, and in the log.
    void reviewOutcome()
    {
        QFETCH(int, status);
        QFETCH(bool, keep);
        QFETCH(bool, submit);
        QFETCH(CReviewManager::ReviewOutcome, outcome);
        // The body reports success in all rows, so a 500 has to be treated as a failure on its
        // status alone.
        m_server.setResponse(kSubmitPath, { status, QByteArrayLiteral(R"({"code": 1})") });
        m_review->SetKeepUnsentFeedback(keep);
        download(QStringLiteral("English"));
        const WatcherGuard watcher { zr_test::whenDialogOpens([submit](CReviewDialog *dialog) {
            if (!submit) {
                dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
                return;
            }
            dialog->findChild<QRadioButton *>(QStringLiteral("score_5"))->click();
            // Answers the one required question of the questionnaire; the two optional ones stay
            // empty.
            option(zr_test::rowsOf(dialog).at(0), QStringLiteral("Both"))->click();
            dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"))->click();
        }) };
        QSignalSpy ended(m_review, &CReviewManager::SignalReviewFinished);
        const int logStart = zr_test::logMessages().size();
        m_review->ShowReviewDialog(&m_parent);
        const QStringList lines = zr_test::logMessages().mid(logStart);
        // Undone before the checks, which may leave the function early. Feedback still waiting in
        // the outbox could otherwise be sent during a later test and change its request count.
        m_review->SetKeepUnsentFeedback(false);
        QFile::remove(zr_review::Outbox::Path());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).value<CReviewManager::ReviewOutcome>(), outcome);
        QCOMPARE(m_server.requestCount(), submit ? 2 : 1);
        // The log uses the enum's own key, so the expected line is built from the meta object and
        // follows a renamed value.
        const QString name = QString::fromLatin1(
            QMetaEnum::fromType<CReviewManager::ReviewOutcome>().valueToKey(static_cast<int>(outcome)));
        QCOMPARE(lines.last(), QStringLiteral("ZRReview review ended: ") + name);
        // A refusal shows no dialog and ends no review.
        m_parent.show();
        // Refused because a review was shown a moment ago, so the number of signals stays at 1.
        m_review->ShowReviewDialog(&m_parent);
        QCOMPARE(ended.count(), 1);
    }

    void requestReview_data()
    {
        // The first three rows are situations in which CanDisplay says no and the dialog is
        // expected all the same. NotShown is left for the cases without a questionnaire or without
        // a parent.
        QTest::addColumn<QString>("situation");
        // Each row that downloads asks for a language of its own: an earlier
        // row's questionnaire would be at hand otherwise.
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("downloads"); // made by the request
        QTest::addColumn<CReviewManager::ReviewOutcome>("outcome");
        QTest::addRow("questionnaire at hand, shown a moment ago")
            << "shown"
            << "English" << 0 << CReviewManager::ReviewOutcome::Closed;
        QTest::addRow("questionnaire at hand, already submitted for this version")
            << "submitted"
            << "English" << 0 << CReviewManager::ReviewOutcome::Closed;
        QTest::addRow("questionnaire at hand, don't-show period")
            << "period"
            << "English" << 0 << CReviewManager::ReviewOutcome::Closed;
        // The start-up decision skipped the download: the request makes it.
        QTest::addRow("not downloaded at start") << "skipped"
                                                 << "German" << 1 << CReviewManager::ReviewOutcome::Closed;
        QTest::addRow("the download gives no questionnaire")
            << "none"
            << "Chinese" << 1 << CReviewManager::ReviewOutcome::NotShown;
        QTest::addRow("the parent is destroyed while the download runs")
            << "parent gone"
            << "Arabic" << 1 << CReviewManager::ReviewOutcome::NotShown;
        // Asked while the start-up download still runs: it waits for that one.
        QTest::addRow("asked during the start-up download") << "running"
                                                            << "English" << 0 << CReviewManager::ReviewOutcome::Closed;
    }

    // "Rate this app": a user who asks is asked, whatever the show gate
    // says; the request downloads when nothing is at hand and says so when
    // no questionnaire can be had.
    void requestReview()
    {
        QFETCH(QString, situation);
        QFETCH(QString, language);
        QFETCH(int, downloads);
        QFETCH(CReviewManager::ReviewOutcome, outcome);
        const QDateTime now = QDateTime::currentDateTime();
        // Built once, since two groups of rows need it: those that must not download at start and
        // the one shown a moment ago.
        const QVariantMap shownNow { { zr_review::state_file::kLastShowDateTime, now.toString(Qt::ISODate) },
            { zr_review::state_file::kAlreadySubmit, false } };
        if (situation == QLatin1String("skipped") || situation == QLatin1String("none")
            || situation == QLatin1String("parent gone")) {
            // Shown a moment ago: setting the language downloads nothing.
            writeState(shownNow);
            m_review->SetCurrentLanguage(QStringLiteral("English"));
            if (situation == QLatin1String("none"))
                m_server.setResponse(kConfigPath, { 200, QByteArrayLiteral(R"({"code": 0, "message": "none"})") });
            if (situation == QLatin1String("parent gone"))
                m_server.setResponse(kConfigPath, { 200, questionnaireReply(), "application/json", 300 });
            // The questionnaire at hand is of another language.
            m_review->SetCurrentLanguage(language);
        } else if (situation == QLatin1String("running")) {
            m_server.setResponse(kConfigPath, { 200, questionnaireReply(), "application/json", 300 });
            const int before = m_server.requestCount();
            m_review->SetCurrentLanguage(language);
            // Going on only when the server has the request makes sure that the download is really
            // under way when the review is asked for.
            QVERIFY(m_server.waitForRequests(before + 1));
        } else {
            download(QStringLiteral("English"));
            if (situation == QLatin1String("shown"))
                writeState(shownNow);
            else if (situation == QLatin1String("submitted"))
                writeState({ { zr_review::state_file::kAlreadySubmit, true },
                    { zr_review::state_file::kCurrentVersion, "2.5.0.17" } });
            else if (situation == QLatin1String("period"))
                m_review->SetDurationDonShow(60000);
            QVERIFY(!m_review->CanDisplay());
        }
        // Taken after the preparation, so a download started there is included and "downloads"
        // counts only what RequestReview adds.
        const int requests = m_server.requestCount();

        int shown = 0;
        const WatcherGuard watcher { zr_test::whenDialogOpens([&shown](CReviewDialog *dialog) {
            ++shown;
            dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        }) };
        QSignalSpy ended(m_review, &CReviewManager::SignalReviewFinished);
        const int logStart = zr_test::logMessages().size();
        // On the heap, because one row deletes it while the request is still running.
        auto *parent = new QWidget;
        parent->show();
        m_review->RequestReview(parent);
        // Returns at once; the dialog comes from the event loop.
        QCOMPARE(shown, 0);
        // Deleted before control returns to the event loop, so the download's reply cannot have
        // been handled yet and finds no parent left.
        if (situation == QLatin1String("parent gone"))
            delete parent;
        QVERIFY(ended.wait(15000));
        if (situation != QLatin1String("parent gone"))
            delete parent;
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).value<CReviewManager::ReviewOutcome>(), outcome);
        // A NotShown review must not have opened a dialog, and the others exactly one.
        QCOMPARE(shown, outcome == CReviewManager::ReviewOutcome::NotShown ? 0 : 1);
        QCOMPARE(m_server.requestCount(), requests + downloads);
        const QStringList lines = zr_test::logMessages().mid(logStart);
        // The searched text stops after "Info count: " because the number depends on what earlier
        // downloads left behind.
        if (situation == QLatin1String("none"))
            QVERIFY2(!lines
                          .filter(QStringLiteral("RequestReview: not shown, no questionnaire for %1 "
                                                 "(GetDataSuccess: 0, Info count: ")
                                      .arg(language))
                          .isEmpty(),
                qPrintable(lines.join(QLatin1Char('\n'))));
        if (situation == QLatin1String("parent gone"))
            QVERIFY2(lines.contains(QStringLiteral("RequestReview: not shown, the parent widget was destroyed")),
                qPrintable(lines.join(QLatin1Char('\n'))));
        m_server.setResponse(kConfigPath, { 200, questionnaireReply() });
        // The state file goes first: the dialog just shown was recorded in it, and the show
        // interval would keep CanDisplay false even after the period has ended.
        if (situation == QLatin1String("period")) {
            QFile::remove(GetReviewDataPath());
            m_review->SetDurationDonShow(0);
            QTRY_VERIFY(m_review->CanDisplay());
        }
    }

private:
    // Starts the download and waits until its reply has been handled.
    void download(const QString &language)
    {
        // Works only where the show rules permit a download, since it fails when no request
        // reaches the server. The count is relative, so it can be used with requests already made.
        const int requests = m_server.requestCount();
        QSignalSpy finished(m_review, &CReviewManager::SignalDownloadFinished);
        m_review->SetCurrentLanguage(language);
        QVERIFY(m_server.waitForRequests(requests + 1));
        // The signal may have arrived while the helper was waiting for the request, so the count
        // is looked at before waiting again; waiting alone would then run into its time limit.
        QVERIFY(finished.count() == 1 || finished.wait(15000));
        QCOMPARE(finished.count(), 1);
    }

    zr_test::TestHttpServer m_server;
    // Set in initTestCase to the shared instance and not deleted here.
    CReviewManager *m_review = nullptr;
    QWidget m_parent;
};

// The moc output follows the class because the class is declared in this source file and in no
// header.
ZR_TEST_MAIN(tst_ReviewFlow)
#include "tst_ReviewFlow.moc"
