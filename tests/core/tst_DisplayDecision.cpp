// Whether the dialog may be shown: the show test over the state file
// "ReviewData", and CanDisplay with the download result, the don't-show
// period and the default-judge switch.

#include "ServiceTestSupport.h"
#include "TestBuilders.h"

#include "CommonData/CLogger.h"
#include "CommonData/Clock.h"
#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/ReviewState.h"

#include <QDateTime>

namespace {

// init() reports this version as the host's before each test. Rows that store the same text as
// CurrentVersion count as submitted for this version; any other text counts as submitted for
// another one.
const QString kHostVersion = QStringLiteral("1.2.0.5");

// The clock the tests pin: a Friday morning in January, so that no row meets
// a change of daylight saving time. The controller logs Qt's default text
// form of a date, which follows the locale; the tests run in the C locale.
const QDateTime kNow(QDate(2027, 1, 8), QTime(10, 0));
// ISO text of kNow, the form in which the state file holds the date. This constant, kHourAgoIso
// and the log lines spelled out in the rows all derive from kNow, so a change of kNow has to be
// carried into each of them.
const QString kNowIso = QStringLiteral("2027-01-08T10:00:00");
const QString kHourAgoIso = QStringLiteral("2027-01-08T09:00:00");

// Replaces the whole list with a single free-text question, so the count logged by CanDisplay
// becomes 1 however often this is called.
void putQuestion(ZRReview &review)
{
    ZRReviewTestAccess::listInfo(review) = { zr_test::question(zr_review::question_kind::FreeText, {}, 1) };
}

} // namespace

// The tests fix the clock and host version, prepare the state file, then ask a fresh ZRReview for
// its decision through ZRReviewTestAccess or CanDisplay. Most of them also compare the log, which
// shows by which route a result was reached and not just whether it was right.
class tst_DisplayDecision : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        CLogger::InitLogger();
        // The first read of the product version in a process names its
        // source in the log; take that line here so that each row sees only
        // its own.
        QCoreApplication::setApplicationVersion(kHostVersion);
        GetProductVersion(QCoreApplication::applicationFilePath());
    }

    // Qt Test calls this before each data row as well as before each plain test. The file has to
    // go because rows without stored state rely on its absence, and the version has to be set
    // again because lifeCycle() changes it.
    void init()
    {
        QFile::remove(GetReviewDataPath());
        QCoreApplication::setApplicationVersion(kHostVersion);
        SetFixedCurrentDateTime(kNow);
    }

    void cleanup() { SetFixedCurrentDateTime(QDateTime()); }

    void showTest_data()
    {
        // showTest() tells three cases apart. A null array writes the next three columns as keys,
        // "-" writes nothing, so the file stays absent, and other bytes go to disk as they are.
        QTest::addColumn<QByteArray>("file"); // raw file content; null: no file
        QTest::addColumn<QString>("lastShow");
        QTest::addColumn<QVariant>("alreadySubmit");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("line"); // the one line logged; null: none

        const QByteArray viaSettings; // null: write the keys below through QSettings
        const QString absent;
        const QString none;
        QTest::addRow("no file")
            << QByteArray("-") << absent << QVariant() << absent << 7 << true
            << QStringLiteral("LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 7");
        // QByteArray("") is empty but not null, so this row does write a file, one of zero length.
        // It must decide and log just as a missing file does.
        QTest::addRow("empty file")
            << QByteArray("") << absent << QVariant() << absent << 7 << true
            << QStringLiteral("LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 7");
        // Not INI text: damaged, read as empty, and the line says so first.
        QTest::addRow("binary garbage")
            << QByteArray::fromHex("00ff135b47656e6572616c0a3d01") << absent << QVariant() << absent << 7 << true
            << QStringLiteral("ZRReview state file is damaged (not INI text): read as empty\n"
                              "LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 7");
        // A date that can't be parsed is logged as empty and gives the same answer as no date at
        // all: the dialog may be shown.
        QTest::addRow("unreadable date")
            << QByteArray("[General]\nLastShowDateTime=yesterday\n") << absent << QVariant() << absent << 7 << true
            << QStringLiteral("LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 7");
        // The interval counts days. 2000000000 fits an int, but the same span in seconds is
        // 172800000000000, far beyond 32 bits. Without a stored date even this interval must not
        // hold the dialog back.
        QTest::addRow("huge interval, no date")
            << QByteArray("-") << absent << QVariant() << absent << 2000000000 << true
            << QStringLiteral(
                   "LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 2000000000");

        QTest::addRow("shown an hour ago, interval 7")
            << viaSettings << kHourAgoIso << QVariant(false) << absent << 7 << false
            << QStringLiteral("LastShowDateTime: Fri Jan 8 09:00:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 7");
        // From 1 January 10:01 to 8 January 10:00 is 10079 minutes, one short of the 10080 in 7
        // days. The calendar dates are already 7 days apart, so a test that compared dates alone
        // would wrongly answer true here.
        QTest::addRow("shown a minute short of 7 days, interval 7")
            << viaSettings << QStringLiteral("2027-01-01T10:01:00") << QVariant(false) << absent << 7 << false
            << QStringLiteral("LastShowDateTime: Fri Jan 1 10:01:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 7");
        // The other side of the limit: 10081 minutes have passed, one more than 7 days, and the
        // dialog may be shown again.
        QTest::addRow("shown a minute over 7 days, interval 7")
            << viaSettings << QStringLiteral("2027-01-01T09:59:00") << QVariant(false) << absent << 7 << true
            << QStringLiteral("LastShowDateTime: Fri Jan 1 09:59:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 7");
        // With interval 0 the 2 seconds since the last show are enough.
        QTest::addRow("shown 2 s ago, interval 0")
            << viaSettings << QStringLiteral("2027-01-08T09:59:58") << QVariant(false) << absent << 0 << true
            << QStringLiteral("LastShowDateTime: Fri Jan 8 09:59:58 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 0");
        // No time at all has passed, yet a negative interval still allows the dialog.
        QTest::addRow("shown just now, interval -1")
            << viaSettings << kNowIso << QVariant(false) << absent << -1 << true
            << QStringLiteral("LastShowDateTime: Fri Jan 8 10:00:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: -1");
        // The invalid QVariant stands for a key that is not in the file. It must count as not
        // submitted, which leaves the decision to the date.
        QTest::addRow("shown an hour ago, AlreadySubmit missing")
            << viaSettings << kHourAgoIso << QVariant() << absent << 7 << false
            << QStringLiteral("LastShowDateTime: Fri Jan 8 09:00:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 7");

        // A date ahead of the clock counts as now: the wait is one interval
        // from now, not until that date. The line shows the date as stored.
        QTest::addRow("shown in 3 years, interval 7")
            << viaSettings << QStringLiteral("2030-01-07T10:00:00") << QVariant(false) << absent << 7 << false
            << QStringLiteral("LastShowDateTime: Mon Jan 7 10:00:00 2030, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: 7");
        // Once the future date counts as now, the elapsed time is 0, which already exceeds an
        // interval of -1.
        QTest::addRow("shown in 3 years, interval -1")
            << viaSettings << QStringLiteral("2030-01-07T10:00:00") << QVariant(false) << absent << -1 << true
            << QStringLiteral("LastShowDateTime: Mon Jan 7 10:00:00 2030, currentDateTime: Fri Jan 8 10:00:00 2027, "
                              "showDlgInterval: -1");

        // The stored date is 30 days old, so by the interval alone the dialog would be due. The
        // matching version refuses it first, and no date line is logged because the dates are not
        // weighed on this route.
        QTest::addRow("submitted for this version") << viaSettings << QStringLiteral("2026-12-09T10:00:00")
                                                    << QVariant(true) << kHostVersion << 7 << false << none;
        // The reverse case: shown one minute ago, which a 7-day interval would refuse, but the
        // submission belongs to another version and that alone allows the dialog.
        QTest::addRow("submitted for another version")
            << viaSettings << QStringLiteral("2027-01-08T09:59:00") << QVariant(true) << QStringLiteral("1.2.0.4") << 7
            << true << none;
        // The stored text begins with the host version but is not equal to it, so it counts as
        // another version. The comparison must take the whole text and not just its numeric part.
        QTest::addRow("submitted, version with a suffix")
            << viaSettings << absent << QVariant(true) << QStringLiteral("1.2.0.5 beta") << 7 << true << none;
        // A submission without a version can't match the host's, so it is treated like one for
        // another version.
        QTest::addRow("submitted, no version stored")
            << viaSettings << absent << QVariant(true) << absent << 7 << true << none;
        // Raw file text instead of keys written by the helper: the word true must be read as a set
        // flag, and the version beside it must match.
        QTest::addRow("submitted as text true") << QByteArray("[General]\nAlreadySubmit=true\nCurrentVersion=1.2.0.5\n")
                                                << absent << QVariant() << absent << 7 << false << none;
    }

    void showTest()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, lastShow);
        QFETCH(QVariant, alreadySubmit);
        QFETCH(QString, version);
        QFETCH(int, interval);
        QFETCH(bool, expected);
        QFETCH(QString, line);

        if (file.isNull())
            zr_test::writeReviewData(lastShow, alreadySubmit, version);
        else if (file != "-")
            zr_test::writeAppFile(zr_review::state_file::kFileName, file);

        ZRReview review;
        review.SetShowDlgInterval(interval);
        // Taken after the file and the controller are set up, so that messages() holds just what
        // the check itself logs.
        const zr_test::LogMark mark;
        QCOMPARE(ZRReviewTestAccess::checkShouldShowDialog(review), expected);
        // A record holds no line break, so one stands between two records.
        QCOMPARE(mark.messages(), line.isNull() ? QStringList() : line.split(QLatin1Char('\n')));
    }

    // The correction of a future date must reach the file and not only the current answer.
    // Otherwise each later check would take the date as now again, and the wait would not run out
    // until the clock had passed 2030.
    void futureDateIsPulledBackToNow()
    {
        zr_test::writeReviewData(QStringLiteral("2030-01-07T10:00:00"), false, QString());
        ZRReview review;
        review.SetShowDlgInterval(7);
        QVERIFY(!ZRReviewTestAccess::checkShouldShowDialog(review));
        QCOMPARE(zr_test::readLastShow(), kNowIso);
        QCOMPARE(
            QSettings(GetReviewDataPath(), QSettings::IniFormat).value(zr_review::state_file::kAlreadySubmit).toBool(),
            false);
    }

    // Counterpart of the test above: a refused check must not touch a date in the past. If it did,
    // each question would restart the interval and the dialog might never come due.
    void pastDateIsLeftAlone()
    {
        zr_test::writeReviewData(kHourAgoIso, false, QString());
        ZRReview review;
        review.SetShowDlgInterval(7);
        QVERIFY(!ZRReviewTestAccess::checkShouldShowDialog(review));
        QCOMPARE(zr_test::readLastShow(), kHourAgoIso);
    }

    void canDisplay_data()
    {
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("useDefaultJudge");
        QTest::addColumn<bool>("pause"); // a don't-show period runs
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("expected");
        // How many date lines come before the CanDisplay line. It is 0 for the submitted states,
        // where the show test answers from the version without logging.
        QTest::addColumn<int>("showTestLines");
        QTest::addColumn<QString>("line");

        // Each arg() fills the lowest placeholder left, so the calls must follow the order of the
        // line: show test, don't-show flag, download flag, question count. Flags are passed as 1
        // or 0, as the log prints them.
        const QString f = QStringLiteral(
            "CanDisplay CheckShouldShowDialog: %1, m_bShowDialog: %2, m_bGetDataSuccess: %3, m_stListInfo count: %4");
        QTest::addRow("all tests pass") << true << 1 << true << false << QString() << true << 1
                                        << f.arg(1).arg(1).arg(1).arg(1);
        QTest::addRow("no download") << false << 1 << true << false << QString() << false << 1
                                     << f.arg(1).arg(1).arg(0).arg(1);
        // A successful download is not enough; at least one question must have arrived with it.
        QTest::addRow("downloaded, no questions")
            << true << 0 << true << false << QString() << false << 1 << f.arg(1).arg(1).arg(1).arg(0);
        QTest::addRow("shown within the interval")
            << true << 1 << true << false << QStringLiteral("recent") << false << 1 << f.arg(0).arg(1).arg(1).arg(1);
        QTest::addRow("don't-show period")
            << true << 1 << true << true << QString() << false << 1 << f.arg(1).arg(0).arg(1).arg(1);
        QTest::addRow("submitted for this version") << true << 1 << true << false << QStringLiteral("submittedSame")
                                                    << false << 0 << f.arg(0).arg(1).arg(1).arg(1);
        QTest::addRow("submitted for another version") << true << 1 << true << false << QStringLiteral("submittedOther")
                                                       << true << 0 << f.arg(1).arg(1).arg(1).arg(1);
        // With the switch off the show test still runs and is logged as 0, but its answer no
        // longer counts. The rows below hold the same for the don't-show period and for a
        // submission.
        QTest::addRow("switch off, shown within the interval")
            << true << 1 << false << false << QStringLiteral("recent") << true << 1 << f.arg(0).arg(1).arg(1).arg(1);
        QTest::addRow("switch off, don't-show period")
            << true << 1 << false << true << QString() << true << 1 << f.arg(1).arg(0).arg(1).arg(1);
        QTest::addRow("switch off, submitted for this version")
            << true << 1 << false << false << QStringLiteral("submittedSame") << true << 0
            << f.arg(0).arg(1).arg(1).arg(1);
        // The switch lifts only the show test and the don't-show period. Without downloaded data
        // there is nothing to show, so the answer stays false.
        QTest::addRow("switch off, no download")
            << false << 1 << false << false << QString() << false << 1 << f.arg(1).arg(1).arg(0).arg(1);
    }

    void canDisplay()
    {
        QFETCH(bool, downloaded);
        QFETCH(int, questions);
        QFETCH(bool, useDefaultJudge);
        QFETCH(bool, pause);
        QFETCH(QString, state);
        QFETCH(bool, expected);
        QFETCH(int, showTestLines);
        QFETCH(QString, line);

        // An empty state matches no branch and leaves the file absent, as init() made it, which
        // the show test reads as never shown.
        if (state == QLatin1String("recent"))
            zr_test::writeReviewData(kHourAgoIso, false, QString());
        else if (state == QLatin1String("submittedSame"))
            zr_test::writeReviewData(kHourAgoIso, true, kHostVersion);
        else if (state == QLatin1String("submittedOther"))
            zr_test::writeReviewData(kHourAgoIso, true, QStringLiteral("1.2.0.6"));

        ZRReview review;
        review.SetShowDlgInterval(7);
        review.SetUseDefaultJudge(useDefaultJudge);
        // Long enough that the period is still running when CanDisplay is asked a few lines below.
        if (pause)
            review.SetDurationDonShow(600000);
        ZRReviewTestAccess::getDataSuccess(review) = downloaded;
        if (questions > 0)
            putQuestion(review);

        const zr_test::LogMark mark;
        QCOMPARE(review.CanDisplay(), expected);
        const QStringList lines = mark.messages();
        // Each show test logs the state it read: never shown, or shown an
        // hour ago; a submitted state logs none.
        const QString showLine = state == QLatin1String("recent")
            ? QStringLiteral("LastShowDateTime: Fri Jan 8 09:00:00 2027, currentDateTime: Fri Jan 8 10:00:00 2027, "
                             "showDlgInterval: 7")
            : QStringLiteral("LastShowDateTime: , currentDateTime: Fri Jan 8 10:00:00 2027, showDlgInterval: 7");
        // The order matters too: CanDisplay runs the show test before it writes its own line, so
        // the date line comes first.
        QStringList expectedLines;
        for (int i = 0; i < showTestLines; ++i)
            expectedLines << showLine;
        expectedLines << line;
        QCOMPARE(lines, expectedLines);
    }

    // Even a period of length 0 closes the dialog at once and opens it only when the event loop
    // runs. The first two checks therefore have to stand before anything that processes events;
    // QTRY_VERIFY then spins the loop until the flag turns.
    void periodEndsOnce()
    {
        ZRReview review;
        ZRReviewTestAccess::getDataSuccess(review) = true;
        putQuestion(review);
        review.SetDurationDonShow(0);
        QVERIFY(!ZRReviewTestAccess::showDialog(review));
        QVERIFY(!review.CanDisplay());
        QTRY_VERIFY(ZRReviewTestAccess::showDialog(review));
        QVERIFY(review.CanDisplay());
    }

    // The state file across runs of the host: fresh controllers over the
    // same folder, the file written as the dialog writes it.
    void lifeCycle()
    {
        // A new controller for each question, so nothing but the file and the host version can
        // carry over from one step to the next.
        const auto decide = [] {
            ZRReview review;
            review.SetShowDlgInterval(7);
            return ZRReviewTestAccess::checkShouldShowDialog(review);
        };
        QVERIFY(decide());

        // Shown.
        {
            // The inner scope is needed: QSettings writes pending changes when it is destroyed,
            // and decide() must find them on disk.
            QSettings settings(GetReviewDataPath(), QSettings::IniFormat);
            settings.setValue(zr_review::state_file::kLastShowDateTime, kNowIso);
            settings.setValue(zr_review::state_file::kAlreadySubmit, false);
        }
        QVERIFY(!decide());

        // Submitted.
        {
            QSettings settings(GetReviewDataPath(), QSettings::IniFormat);
            settings.setValue(zr_review::state_file::kAlreadySubmit, true);
            settings.setValue(zr_review::state_file::kCurrentVersion, kHostVersion);
        }
        QVERIFY(!decide());

        // The host was updated.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0.6"));
        QVERIFY(decide());

        // Shown again with the new version.
        {
            QSettings settings(GetReviewDataPath(), QSettings::IniFormat);
            settings.setValue(zr_review::state_file::kLastShowDateTime, kNowIso);
            settings.setValue(zr_review::state_file::kAlreadySubmit, false);
        }
        QVERIFY(!decide());
    }

    // A state file that is a link to a file of the user's: the write replaces
    // the link with the state file and leaves that file, or its absence, as
    // it was.
    void stateFileLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to a file") << true;
        QTest::addRow("dangling link") << false;
    }

    void stateFileLinkIsNotFollowed()
    {
        QFETCH(bool, targetExists);
        const QString target = QCoreApplication::applicationDirPath() + QStringLiteral("/notes.ini");
        const QByteArray content("[General]\nmine=1\n");
        // A failed comparison leaves the test function early, before the removal at its end, so a
        // target may remain from an earlier row or run. The dangling row needs it gone.
        QFile::remove(target);
        if (targetExists)
            zr_test::writeAppFile(QStringLiteral("notes.ini"), content);
        // The link sits at the state file's path and points to the target. Some systems grant
        // links only to certain users, which is no failure of the code under test.
        if (!zr_test::makeSymbolicLink(target, GetReviewDataPath()))
            QSKIP("this user may not make symbolic links here");
        const zr_test::LogMark mark;
        QVERIFY(WriteReviewState({ { QString(zr_review::state_file::kLastShowDateTime), kNowIso } }));
        QCOMPARE(mark.messages(),
            QStringList { QStringLiteral(
                "ZRReview state file is a symbolic link: the link is removed, its target left unchanged") });
        // Catches a write that went through a dangling link, since that would create the target.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(zr_test::readAppFile(QStringLiteral("notes.ini")), content);
        // This and the next check go together: the path is no longer a link, and the date can be
        // read from the file that took its place.
        QVERIFY(!QFileInfo(GetReviewDataPath()).isSymLink());
        QCOMPARE(zr_test::readLastShow(), kNowIso);
        QFile::remove(target);
    }

    // Keys the file holds besides the written ones stay, as QSettings kept
    // them.
    void writeKeepsTheOtherKeys()
    {
        zr_test::writeReviewData(kHourAgoIso, true, QStringLiteral("1.0.0.0"));
        QVERIFY(WriteReviewState({ { QString(zr_review::state_file::kLastShowDateTime), kNowIso } }));
        const QVariantMap state = ReadReviewState();
        QCOMPARE(state.value(QString(zr_review::state_file::kLastShowDateTime)).toString(), kNowIso);
        QCOMPARE(state.value(QString(zr_review::state_file::kAlreadySubmit)).toBool(), true);
        QCOMPARE(state.value(QString(zr_review::state_file::kCurrentVersion)).toString(), QStringLiteral("1.0.0.0"));
    }
};

// The class has Q_OBJECT and is defined in a source file, so the moc output has to be included
// here, after the full definition.
ZR_TEST_GUILESS_MAIN(tst_DisplayDecision)
#include "tst_DisplayDecision.moc"
