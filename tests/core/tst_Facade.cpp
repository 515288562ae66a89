// The facade as a host sees it: each case runs a host of its own (zr_probe,
// linked against the shared library) in a fresh application folder and looks
// at the bytes of the day's log file.

#include "TestLog.h"
#include "TestMain.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QByteArray output;
};

QString today(int offsetDays = 0)
{
    return QDate::currentDate().addDays(offsetDays).toString(QStringLiteral("yyyyMMdd"));
}

QString logName()
{
    return QStringLiteral("Review_") + today() + QStringLiteral(".log");
}

} // namespace

class tst_Facade : public QObject {
    Q_OBJECT

private:
    ProbeRun runProbe(const QTemporaryDir &folder, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        const QString probe = folder.filePath(QFileInfo(QStringLiteral(ZR_PROBE_PATH)).fileName());
        if (!QFile::exists(probe)) {
            QFile::copy(QStringLiteral(ZR_PROBE_PATH), probe);
#ifdef ZR_PROBE_LIBRARY
            // A Windows host finds the DLL beside itself, as installed.
            QFile::copy(QStringLiteral(ZR_PROBE_LIBRARY),
                folder.filePath(QFileInfo(QStringLiteral(ZR_PROBE_LIBRARY)).fileName()));
#endif
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(probe, arguments);
        ProbeRun run;
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = process.readAllStandardOutput();
        return run;
    }

    static QProcessEnvironment withLocale(const QString &locale)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
        return environment;
    }

    static QByteArray readLog(const QTemporaryDir &folder)
    {
        QFile file(folder.filePath(QStringLiteral("Log/") + logName()));
        return file.open(QIODevice::ReadOnly) ? zr_test::unixLineEnds(file.readAll()) : QByteArray();
    }

private Q_SLOTS:
    void logBytes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");

        QTest::addRow("instance alone writes nothing") << QStringList { QStringLiteral("instance") } << QByteArray();
        QTest::addRow("init twice, one controller, two lines")
            << QStringList { QStringLiteral("init"), QStringLiteral("init") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS ====================Review sys init finish!====================\n ");
        QTest::addRow("setters, percent signs kept, empty e-mail")
            << QStringList { QStringLiteral("init"), QStringLiteral("email="), QStringLiteral("device=100% done"),
                   QStringLiteral("title=%s%d"), QStringLiteral("interval=7"), QStringLiteral("dontshow=1000"),
                   QStringLiteral("timeout=10"), QStringLiteral("closebtn=0"), QStringLiteral("judge=1"),
                   QStringLiteral("prop=1:x") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetUserEmail: \n"
                          " TS SetDeviceInfo: 100% done\n"
                          " TS SetTitleText: %s%d\n"
                          " TS SetShowDlgInterval: 7\n"
                          " TS SetDurationDonShow: 1000\n ");
        QTest::addRow("calls before InitData are ignored")
            << QStringList { QStringLiteral("email=a@b.c"), QStringLiteral("lang=German"), QStringLiteral("judge=0"),
                   QStringLiteral("prop=2:3"), QStringLiteral("candisplay"), QStringLiteral("init") }
            << QByteArray("TS ====================Review sys init finish!====================\n ");
        QTest::addRow("controller lines come before the facade's")
            << QStringList { QStringLiteral("init"), QStringLiteral("judge=0"), QStringLiteral("lang=English") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS Read PID faield: productInfo.xml is not exists!\n"
                          " TS SetCurrentLanguage: English\n ");
        // A host's texts stand in one record of bounded length each.
        const QByteArray longDevice(5000, 'd');
        const QByteArray longLanguage(1500, 'l');
        QTest::addRow("long texts cut, with a marker")
            << QStringList { QStringLiteral("init"), QStringLiteral("judge=0"),
                   QStringLiteral("device=") + QString::fromLatin1(longDevice),
                   QStringLiteral("lang=") + QString::fromLatin1(longLanguage) }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetDeviceInfo: "
                   + longDevice.left(1000)
                   + "...[4000 more characters cut]\n"
                     " TS Read PID faield: productInfo.xml is not exists!\n"
                     " TS SetCurrentLanguage: "
                   + longLanguage.left(1000) + "...[500 more characters cut]\n ");
        QTest::addRow("keeping unsent feedback is logged like the other setters")
            << QStringList { QStringLiteral("init"), QStringLiteral("keep=1"), QStringLiteral("keep=0") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetKeepUnsentFeedback: 1\n"
                          " TS SetKeepUnsentFeedback: 0\n ");
        // UTF-8 on Linux: e4 b8 ad e6 96 87 20 d8 b9 d8 b1 d8 a8 d9 8a.
        QTest::addRow("non-Latin text in the log's encoding")
            << QStringList { QStringLiteral("init"), QStringLiteral("device=中文 عربي") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetDeviceInfo: ")
                + zr_test::loggedBytes(QStringLiteral("中文 عربي")) + QByteArray("\n ");
    }

    void logBytes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        QTemporaryDir folder;
        const ProbeRun run = runProbe(folder, arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(zr_test::maskStamps(readLog(folder)), expected);
    }

    void canDisplayBeforeInitIsFalse()
    {
        QTemporaryDir folder;
        const ProbeRun run = runProbe(folder, { QStringLiteral("candisplay") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.trimmed(), QByteArray("CanDisplay: 0"));
    }

    void startUpPrunesOldLogs_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("remaining");

        const QString old = QStringLiteral("Review_") + today(-8) + QStringLiteral(".log");
        const QString oldBackup = old + QStringLiteral(".1");
        const QString limit = QStringLiteral("Review_") + today(-7) + QStringLiteral(".log");
        const QString recent = QStringLiteral("Review_") + today(-1) + QStringLiteral(".log");
        const QString undated = QStringLiteral("Review.log");
        const QString badDate = QStringLiteral("Review_20241399.log");

        const QString c = QStringLiteral("C.UTF-8");
        QTest::addRow("older than seven days go, with their backups")
            << c << QStringList { old, oldBackup, limit, recent, undated, badDate }
            << QStringList { limit, recent, undated, badDate };
        QTest::addRow("a foreign file keeps the whole folder")
            << c << QStringList { old, recent, QStringLiteral("host.log") }
            << QStringList { old, recent, QStringLiteral("host.log") };
        QTest::addRow("an Arabic locale reads the same dates")
            << QStringLiteral("ar_SA.UTF-8") << QStringList { old, recent } << QStringList { recent };
    }

    void startUpPrunesOldLogs()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, present);
        QFETCH(QStringList, remaining);
        QTemporaryDir folder;
        QDir(folder.path()).mkpath(QStringLiteral("Log"));
        for (const QString &name : qAsConst(present)) {
            QFile file(folder.filePath(QStringLiteral("Log/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(runProbe(folder, { QStringLiteral("instance") }, withLocale(locale)).exitCode, 0);
        QStringList left = QDir(folder.filePath(QStringLiteral("Log"))).entryList(QDir::Files);
        left.removeOne(logName());
        remaining.sort();
        left.sort();
        QCOMPARE(left, remaining);
    }

    void unwritableLogFolderIsHarmless()
    {
        QTemporaryDir folder;
        // "Log" taken by a plain file: the folder cannot be made, records are dropped.
        QFile blocker(folder.filePath(QStringLiteral("Log")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ProbeRun run
            = runProbe(folder, { QStringLiteral("init"), QStringLiteral("device=x"), QStringLiteral("candisplay") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.trimmed(), QByteArray("CanDisplay: 0"));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Log"))).isFile());
    }

    void logFileNameHasLatinDigits_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("Hong Kong") << QStringLiteral("zh_HK.UTF-8");
        QTest::addRow("Macau") << QStringLiteral("zh_MO.UTF-8");
        QTest::addRow("Saudi Arabia") << QStringLiteral("ar_SA.UTF-8");
    }

    void logFileNameHasLatinDigits()
    {
        QFETCH(QString, locale);
        QTemporaryDir folder;
        QCOMPARE(runProbe(folder, { QStringLiteral("init") }, withLocale(locale)).exitCode, 0);
        QVERIFY2(QFile::exists(folder.filePath(QStringLiteral("Log/") + logName())),
            qPrintable(QDir(folder.filePath(QStringLiteral("Log"))).entryList().join(QLatin1Char(' '))));
    }

    // The day's log a link to a file of the user's (or to nowhere): the host
    // logs into a file of its own and the link's target stays as it was.
    void dayLogLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to a file") << true;
        QTest::addRow("dangling link") << false;
    }

    void dayLogLinkIsNotFollowed()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir folder;
        QDir(folder.path()).mkpath(QStringLiteral("Log"));
        const QString target = folder.filePath(QStringLiteral("diary.txt"));
        const QByteArray content("dear diary\n");
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString log = folder.filePath(QStringLiteral("Log/") + logName());
        if (!zr_test::makeSymbolicLink(target, log))
            QSKIP("this user may not make symbolic links here");
        QCOMPARE(runProbe(folder, { QStringLiteral("init") }).exitCode, 0);
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
        QVERIFY(!QFileInfo(log).isSymLink());
        const QByteArray written = readLog(folder);
        QVERIFY2(
            written.contains("ZRReview log file was a symbolic link: the link is removed, its target left unchanged\n"),
            written.constData());
        QVERIFY2(written.contains("Review sys init finish!"), written.constData());
    }
};

ZR_TEST_GUILESS_MAIN(tst_Facade)
#include "tst_Facade.moc"
