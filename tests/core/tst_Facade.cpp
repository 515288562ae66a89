// The facade as a host sees it: each case runs a host of its own (zr_probe,
// linked against the shared library) in a fresh application folder and looks
// at the bytes of the day's log file.

#include "TestHttpServer.h"
#include "TestLog.h"
#include "TestMain.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Starts the probe program as a separate process, turns command-line words such as "init" or
// "device=x" into calls on the library, and compares what it prints, its exit code and the files
// it leaves with fixed expectations. Test cases make a temporary folder, let runProbe copy the
// probe there and run it, then read the log back with readLog. Stamps are masked as "TS" and line
// ends unified first, so the rest can be compared byte for byte. The order of the words matters,
// since several rows check what a call does before or after "instance" or "init". The case for an
// unprivileged user builds its own command instead, because it has to change user and perhaps go
// through wine.
struct ProbeRun {
    int exitCode = -1;
    QByteArray output;
};

QString today(int offsetDays = 0)
{
    // Local date, shifted by whole days: today(-8) is the name part for a log eight days old.
    return QDate::currentDate().addDays(offsetDays).toString(QStringLiteral("yyyyMMdd"));
}

QString logName()
{
    return QStringLiteral("Review_") + today() + QStringLiteral(".log");
}

// The line that opens every process's log, naming the folder of its files.
QByteArray folderLine(const QString &folder, const char *reason)
{
    // The text ends with a line feed and a space because records follow one another in that form;
    // without the space the remainder cut off in logBytes would start one byte early. The path is
    // canonical, so a temporary folder reached through a link still matches what the library
    // writes.
    return "TS ZRReview data folder (state file, unsent feedback, log): "
        + zr_test::loggedBytes(QDir::toNativeSeparators(QFileInfo(folder).canonicalFilePath())) + " (" + reason
        + ")\n ";
}

// The reason expected when the probe can write beside itself, as it can in the temporary folders
// of logBytes.
const char kApplicationFolder[] = "the application folder";

#ifndef _WIN32
// Makes the tree below folder readable and traversable by everyone and
// writable by its owner only, as an installer leaves Program Files or /opt.
bool installedMode(const QString &folder)
{
    // The folder itself comes first: QTemporaryDir makes its folder for the owner alone, and no
    // other user could reach anything below it, whatever the modes there.
    if (::chmod(QFile::encodeName(folder).constData(), 0755) != 0)
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A subfolder recurses and so sets its own mode at the start of that call; a file gets the
        // mode directly. The first failure ends the walk and is passed up through each level as
        // false.
        if (entry.isDir() ? !installedMode(entry.filePath())
                          : ::chmod(QFile::encodeName(entry.filePath()).constData(), 0755) != 0)
            return false;
    }
    return true;
}
#endif

} // namespace

// Qt Test runs the private slots as test cases and calls a slot with the suffix _data first to
// fill the table for its namesake. The helpers stay in the plain private section so that they are
// not taken for tests.
class tst_Facade : public QObject {
    Q_OBJECT

private:
    // Runs the probe to its end, blocking the test, and gives back its exit code and standard
    // output. The copy in the folder is made on the first call only; a further call with the same
    // folder would reuse it together with the files left there. The default environment is read
    // anew at each call, so variables the test sets beforehand reach the probe.
    ProbeRun runProbe(const QTemporaryDir &folder, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // The program runs from inside the temporary folder because the library takes the folder
        // of the executable as the application folder, and its log and state would otherwise land
        // in the build tree.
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
        // Error output goes straight to the test's own error stream, so warnings from Qt or the
        // system cannot mix into the output that callers compare exactly.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(probe, arguments);
        ProbeRun run;
        // False for a process that ran out of its 60 seconds and also for one that never started,
        // for instance after a failed copy. The caller then sees the initial exit code -1 and
        // fails its comparison with 0.
        if (!process.waitForFinished(60000))
            return run;
        // After a crash exitCode() has no meaning, so -1 stands in for it and a crash cannot pass
        // as success.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = process.readAllStandardOutput();
        return run;
    }

    static QProcessEnvironment withLocale(const QString &locale)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL takes precedence over LANG and the single LC_ variables, so a setting inherited
        // from the build machine cannot win over the wanted locale. Only the child gets it; names
        // built by logName still come from the test's own locale.
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
        return environment;
    }

    static QByteArray readLog(const QTemporaryDir &folder)
    {
        QFile file(folder.filePath(QStringLiteral("Log/") + logName()));
        // A missing log reads as empty, which the callers notice because they look for at least
        // one line in it.
        return file.open(QIODevice::ReadOnly) ? zr_test::unixLineEnds(file.readAll()) : QByteArray();
    }

private Q_SLOTS:
    // The expected bytes leave out the opening folder line, which logBytes checks apart because
    // its path changes with each run. An empty expectation therefore means a log with that single
    // line. Each record is written here as "TS text", a line feed and the space that leads into
    // the next.
    void logBytes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");

        QTest::addRow("instance alone names only its folder")
            << QStringList { QStringLiteral("instance") } << QByteArray();
        // The second InitData must write its line again although the controller already exists.
        QTest::addRow("init twice, one controller, two lines")
            << QStringList { QStringLiteral("init"), QStringLiteral("init") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS ====================Review sys init finish!====================\n ");
        // The percent signs would be changed or lost if a host's text were ever used as a format
        // string. The last four arguments, from "timeout" to "prop", add no line, so the expected
        // text ends with SetDurationDonShow.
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
        // Five calls come ahead of "init" and none of them may leave a record; the log goes from
        // the folder line straight to the init line.
        QTest::addRow("calls before InitData are ignored")
            << QStringList { QStringLiteral("email=a@b.c"), QStringLiteral("lang=German"), QStringLiteral("judge=0"),
                   QStringLiteral("prop=2:3"), QStringLiteral("candisplay"), QStringLiteral("init") }
            << QByteArray("TS ====================Review sys init finish!====================\n ");
        // A fresh folder holds no productInfo.xml. Setting the language looks for the product id,
        // so the failed read is logged first and the setter's own line after it.
        QTest::addRow("controller lines come before the facade's")
            << QStringList { QStringLiteral("init"), QStringLiteral("judge=0"), QStringLiteral("lang=English") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS Read PID faield: productInfo.xml is not exists!\n"
                          " TS SetCurrentLanguage: English\n ");
        // A host's texts stand in one record of bounded length each.
        const QByteArray longDevice(5000, 'd');
        const QByteArray longLanguage(1500, 'l');
        // The first 1000 characters stay and the marker counts the rest: 5000 - 1000 = 4000 for
        // the device, 1500 - 1000 = 500 for the language. The label before the text does not count
        // toward the limit.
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
        // A line break in a host's text would otherwise start a record that
        // the library never wrote.
        QTest::addRow("control characters and line separators escaped")
            << QStringList { QStringLiteral("init"), QStringLiteral("judge=0"),
                   QStringLiteral("email=a@b.c\n 2026-01-01 00:00:00,000 ZRReview submit success!"),
                   QStringLiteral("device=one\r\ntwo\tthree"), QString::fromUtf16(u"title=x\u2028y\u2029z\u0085"),
                   QStringLiteral("lang=En\x1b[0m") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetUserEmail: a@b.c\\n TS ZRReview submit success!\n"
                          " TS SetDeviceInfo: one\\r\\ntwo\\tthree\n"
                          " TS SetTitleText: x\\u2028y\\u2029z\\u0085\n"
                          " TS Read PID faield: productInfo.xml is not exists!\n"
                          " TS SetCurrentLanguage: En\\u001B[0m\n ");
        QTest::addRow("keeping unsent feedback is logged like the other setters")
            << QStringList { QStringLiteral("init"), QStringLiteral("keep=1"), QStringLiteral("keep=0") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetKeepUnsentFeedback: 1\n"
                          " TS SetKeepUnsentFeedback: 0\n ");
        // A refused id gives two lines, the refusal and then the usual setter line, while 77 gives
        // the setter line alone.
        QTest::addRow("the product id is logged like the other setters")
            << QStringList { QStringLiteral("init"), QStringLiteral("pid=0"), QStringLiteral("pid=77") }
            << QByteArray("TS ====================Review sys init finish!====================\n"
                          " TS SetProductId refused: 0 is not a positive product id\n"
                          " TS SetProductId: 0\n"
                          " TS SetProductId: 77\n ");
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
        // Masking works on the whole text, not just on line starts. That is why the stamp inside
        // the forged e-mail of one row is expected as "TS" too.
        const QByteArray log = zr_test::maskStamps(readLog(folder));
        const QByteArray first = folderLine(folder.path(), kApplicationFolder);
        // Checked before the cut below: mid() drops as many bytes as the folder line has, which is
        // right only if the log really starts with it. The whole log is printed on failure.
        QVERIFY2(log.startsWith(first), log.constData());
        QCOMPARE(log.mid(first.size()), expected);
    }

    void dataFolderInCode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // An empty value means that the named folder was not taken and the files belong in the
        // application folder itself.
        QTest::addColumn<QString>("folder"); // relative to the application folder
        // What the log holds, "%1" standing for the application folder.
        QTest::addColumn<QString>("lines");

        // "%2" stands for the platform's separator, since the log writes native paths while the
        // probe prints its folder with forward slashes.
        QTest::addRow("a relative folder, made on first use")
            << QStringList { QStringLiteral("folder=state/review"), QStringLiteral("init"),
                   QStringLiteral("datafolder") }
            << QStringLiteral("state/review")
            << QStringLiteral("TS ZRReview data folder (state file, unsent feedback, log): %1%2state%2review (the "
                              "folder the host named)\n TS ====================Review sys init finish!"
                              "====================\n ");
        // "blocker" is a plain file, so nothing can be made below it.
        QTest::addRow("a folder that cannot be made")
            << QStringList { QStringLiteral("folder=blocker/review"), QStringLiteral("init"),
                   QStringLiteral("datafolder") }
            << QString()
            << QStringLiteral("TS ZRReview cannot write the folder the host named: %1%2blocker%2review\n TS ZRReview "
                              "data folder (state file, unsent feedback, log): %1 (the application folder)\n ");
        // The name is the host's: a line break in it is written escaped, in
        // the one record.
        QTest::addRow("a refused folder with a line break")
            << QStringList { QStringLiteral("folder=blocker/line\nbreak"), QStringLiteral("init"),
                   QStringLiteral("datafolder") }
            << QString()
            << QStringLiteral(
                   "TS ZRReview cannot write the folder the host named: %1%2blocker%2line\\nbreak\n TS "
                   "ZRReview data folder (state file, unsent feedback, log): %1 (the application folder)\n ");
        // The folder is settled at GetInstance, so a later name changes nothing. The log repeats
        // the name "late" just as the host gave it; it is not made absolute as in the two refusals
        // above.
        QTest::addRow("named after GetInstance")
            << QStringList { QStringLiteral("instance"), QStringLiteral("folder=late"), QStringLiteral("datafolder") }
            << QString()
            << QStringLiteral("TS SetDataFolder: late ignored, called after GetInstance; the library's files stay in "
                              "%1\n ");
    }

    // A host names the folder of the library's files in code, before the
    // first GetInstance; a folder it cannot have is refused with a line, and
    // the library chooses as it would without one.
    void dataFolderInCode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, folder);
        QFETCH(QString, lines);
        QTemporaryDir application;
        // Made for every row, although only the rows with a path below "blocker" run into it. A
        // plain file stops even root from making a folder there, which a read-only mode would not.
        QFile blocker(application.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ProbeRun run = runProbe(application, arguments);
        QCOMPARE(run.exitCode, 0);
        // Canonical, to match the resolved path that the probe prints and the library logs.
        const QString applicationPath = QFileInfo(application.path()).canonicalFilePath();
        const QString expected = folder.isEmpty() ? applicationPath : applicationPath + QLatin1Char('/') + folder;
        // An exact match on the trimmed output, so the probe may print nothing besides the folder
        // it reports.
        QCOMPARE(run.output.trimmed(), "DataFolder: " + expected.toUtf8());
        QFile log(expected + QStringLiteral("/Log/") + logName());
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray text = zr_test::maskStamps(zr_test::unixLineEnds(log.readAll()));
        // The refused name is logged as the host gave it, made absolute.
        const QByteArray wanted
            = zr_test::loggedBytes(lines.replace(QLatin1String("%1"), QDir::toNativeSeparators(applicationPath))
                                       .replace(QLatin1String("%2"), QString(QDir::separator())));
        // A search rather than a comparison, because further records can follow: in the refused
        // rows the init line comes after the wanted text.
        QVERIFY2(text.contains(wanted), text.constData());
        // With the host's folder accepted, not even an empty Log folder may appear beside the
        // program. In the other rows the log rightly lies there, so the check would fail.
        if (!folder.isEmpty())
            QVERIFY(!QFile::exists(application.filePath(QStringLiteral("Log"))));
    }

    // A host installed as programs are, run by a user who cannot write beside
    // it: the library's files go to that user's data folder, so the showing
    // is remembered and the next start does not ask again. The Windows lane
    // runs the Windows probe so, under wine, through ZR_WINDOWS_PROBE (with
    // ZR_WINDOWS_PROBE_LIBRARY, the DLL, and ZR_WINDOWS_RUNNER, the command
    // that runs it).
    void unprivilegedUserFromReadOnlyFolder()
    {
#ifdef _WIN32
        QSKIP("the Linux build of this test runs the Windows probe under wine as another user");
#else
        // Root is needed to give files to another user and for runuser to switch to that user.
        // Root itself would not do as the probe's user, since it can write to folders whose mode
        // forbids it and the fallback would never be chosen.
        if (::geteuid() != 0)
            QSKIP("running the host as the user nobody needs root");
        // Null when the system has no such user. The result lies in storage of the C library that
        // a later lookup may overwrite; this test makes no other lookup before its last use of the
        // ids.
        const passwd *nobody = ::getpwnam("nobody");
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (!nobody || runuser.isEmpty())
            QSKIP("no user nobody, or no runuser (util-linux)");
        const QString windowsProbe = qEnvironmentVariable("ZR_WINDOWS_PROBE");
        // The presence of the variable alone decides between the two hosts, and the same steps and
        // checks then serve both.
        const bool underWine = !windowsProbe.isEmpty();
        const QString probe = underWine ? windowsProbe : QStringLiteral(ZR_PROBE_PATH);
        const QString library
            = underWine ? qEnvironmentVariable("ZR_WINDOWS_PROBE_LIBRARY") : QStringLiteral(ZR_PROBE_LIBRARY_FILE);

        // The scratch folder, root's, is traversable by everyone; below it
        // the installed host and a home of nobody's own.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // Resolved once here, so that the later check for the home folder as a prefix compares
        // canonical paths on both sides.
        const QString root = QFileInfo(scratch.path()).canonicalFilePath();
        // The space in "Program Files" is wanted: it shows that the library and the probe cope
        // with such paths. The arguments go to QProcess as a list, so no quoting is needed.
        const QString install = root + QStringLiteral("/Program Files/ZRReview Probe");
        QVERIFY(QDir().mkpath(install));
        const QString installedProbe = install + QLatin1Char('/') + QFileInfo(probe).fileName();
        QVERIFY(QFile::copy(probe, installedProbe));
        QVERIFY(QFile::copy(library, install + QLatin1Char('/') + QFileInfo(library).fileName()));
        // Gives the host a product id, whose absence is what the "Read PID" lines in logBytes
        // report.
        QFile product(install + QStringLiteral("/productInfo.xml"));
        QVERIFY(product.open(QIODevice::WriteOnly));
        product.write("<root><ZR_PID>1234</ZR_PID></root>");
        product.close();
        // Has to come after the install folder is filled and before the home is made. Run later,
        // it would widen the runtime folder from 0700 to 0755.
        QVERIFY(installedMode(root));
        // Remembered to prove at the end of the first start that nothing was added or removed
        // here.
        const QStringList installed = QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString home = root + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(home));
        // The folder was made by root, so without the change of owner nobody could not write even
        // in this home.
        QCOMPARE(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        const QString runtime = home + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(runtime));
        // The XDG base directory specification wants the runtime folder owned by its user and
        // closed to everyone else; Qt checks this and complains about other modes.
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        QCOMPARE(::chown(QFile::encodeName(runtime).constData(), nobody->pw_uid, nobody->pw_gid), 0);

        zr_test::TestHttpServer server;
        QVERIFY(server.isListening());
        // One optional question is all the questionnaire holds. The server also counts requests,
        // which is how the test later tells a download from a remembered showing.
        server.setResponse("/v2/getFeedbackConfig",
            { 200,
                R"({"code": 1, "data": [{"type": 2, "required": 0, "question": "Anything else?", "enable_textbox": 1}]})" });

        // Builds the call from the outside in: runuser changes the user, env sets the variables,
        // then comes the wine command if there is one, and last the installed probe with its
        // operations. Setting the variables through env, after the change of user, puts home, data
        // and runtime folders below the scratch folder, so nobody's real account stays out of it.
        const auto run = [&](const QStringList &operations) {
            QStringList command { QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                QStringLiteral("env"), QStringLiteral("HOME=") + home,
                QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"),
                QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                QStringLiteral("ZRREVIEW_SERVICE_URL=") + server.baseUrl() };
            if (underWine) {
                // The runner may hold options of its own, so it is split into words; given as one
                // string, env would look for a program whose name contains the spaces. The prefix
                // lies in nobody's home because wine refuses one that its user does not own.
                command << QStringLiteral("WINEPREFIX=") + home + QStringLiteral("/wine")
                        << QProcess::splitCommand(qEnvironmentVariable("ZR_WINDOWS_RUNNER"));
            } else {
                // As a host that ships the library beside itself.
                command << QStringLiteral("LD_LIBRARY_PATH=") + install;
            }
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Where nobody may be: not in root's temporary folder.
            process.setWorkingDirectory(home);
            process.start(runuser, command + QStringList { installedProbe } + operations);
            // The limit is four times that of runProbe, since the first start in a new prefix
            // makes wine set it up. On failure the sentence returned matches none of the expected
            // outputs and so shows up in the failure message.
            if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
                return QByteArray("the probe did not finish");
            // The Windows probe ends its lines with CR LF; one form lets both hosts share the
            // comparisons.
            return process.readAllStandardOutput().replace("\r\n", "\n");
        };

        // First start: asked, looked at, closed.
        const QByteArray first
            = run({ QStringLiteral("init"), QStringLiteral("interval=7"), QStringLiteral("lang=English"),
                QStringLiteral("download=60000"), QStringLiteral("request=60000"), QStringLiteral("datafolder") });
        // The three lines must come in this order: downloaded, shown and closed, then the folder.
        // The folder is only checked for its prefix here, as its path is worked out below.
        QVERIFY2(first.startsWith("Download: 1\nReview: Closed\nDataFolder: "), first.constData());
        // Closing the dialog must post nothing: the single request is the download of the
        // questionnaire.
        QCOMPARE(server.requestCount(), 1);
        // 12 is the length of "DataFolder: ", so the text from there on is the path, and trimmed()
        // drops the line feed after it.
        QString folder = QString::fromUtf8(first.mid(first.indexOf("DataFolder: ") + 12)).trimmed();
        // Where wine keeps drive C:.
        if (underWine && folder.startsWith(QLatin1String("C:/"), Qt::CaseInsensitive))
            folder = home + QStringLiteral("/wine/drive_c/") + folder.mid(3);
        QVERIFY2(folder.startsWith(home + QLatin1Char('/')), qPrintable(folder));
        // The per-user folder ends in the program's own name, which keeps the files of different
        // hosts apart.
        QVERIFY2(folder.endsWith(QLatin1String("/zr_probe")), qPrintable(folder));
        // The state file has to be on disk by now, because the second start is a new process and
        // can learn of the showing from nowhere else.
        QVERIFY(QFile::exists(folder + QStringLiteral("/ReviewData")));
        QFile log(folder + QStringLiteral("/Log/") + logName());
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray text = log.readAll();
        QVERIFY2(text.contains(" (the per-user data folder, as the application folder cannot be written)"),
            text.constData());
        QVERIFY2(text.contains("ZRReview review ended: Closed"), text.constData());
        // Nothing was left in the install folder.
        QCOMPARE(QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), installed);

        // The next start remembers the showing: not asked again within the
        // interval, nothing downloaded.
        const QByteArray second = run({ QStringLiteral("init"), QStringLiteral("interval=7"),
            QStringLiteral("lang=English"), QStringLiteral("candisplay") });
        // "interval=7" is given again because the new process starts without the settings of the
        // first. The answer must then be no, and the output holds this line only.
        QCOMPARE(second, QByteArray("CanDisplay: 0\n"));
        QCOMPARE(server.requestCount(), 1);
        if (underWine) {
            // nobody's wine server would otherwise outlive the prefix folder.
            QString wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
            if (wineserver.isEmpty())
                wineserver = QStringLiteral("/usr/lib/wine/wineserver64");
            // The option -w makes wineserver wait until the server of that prefix has ended, and
            // execute() blocks until then. It must finish before the function returns, when the
            // scratch folder is deleted with the prefix inside. The call has to run as nobody with
            // the same WINEPREFIX to find the right server.
            QProcess::execute(runuser,
                { QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("env"),
                    QStringLiteral("WINEPREFIX=") + home + QStringLiteral("/wine"), wineserver, QStringLiteral("-w") });
        }
#endif
    }

    void caCertificates_data()
    {
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("line");
        QTest::addRow("an authority") << true << QByteArray("CA: 1")
                                      << QByteArray("AddCaCertificates: 1 certificate authorities trusted");
        // The 9 bytes are the length of "not a PEM", the text that caCertificates writes when no
        // certificate is wanted; changing one means changing the other.
        QTest::addRow("no certificate") << false << QByteArray("CA: 0")
                                        << QByteArray(
                                               "AddCaCertificates: no PEM certificate in 9 bytes, nothing trusted");
    }

    // Trusting an authority works before InitData and is logged like the
    // setters; text without a certificate is refused with a line.
    void caCertificates()
    {
        QFETCH(bool, certificate);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, line);
        QTemporaryDir folder;
        QByteArray pem = "not a PEM";
        // Stays empty in the row without a certificate. The server is started for its authority's
        // PEM text only; the probe never connects to it here.
        std::unique_ptr<zr_test::TestHttpServer> server;
        if (certificate) {
            server = std::make_unique<zr_test::TestHttpServer>(zr_test::TestHttpServer::Scheme::HttpsWithAuthority);
            pem = server->authorityPem();
            // An empty PEM would turn this row into a second case without a certificate.
            QVERIFY(!pem.isEmpty());
        }
        QFile file(folder.filePath(QStringLiteral("authority.pem")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pem);
        file.close();
        const ProbeRun run = runProbe(folder, { QStringLiteral("ca=") + file.fileName() });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.trimmed(), output);
        const QByteArray log = zr_test::maskStamps(readLog(folder));
        // Only the end is compared, because the folder line stands before it. No "init" is given,
        // so this must be the last record.
        QVERIFY2(log.endsWith("TS " + line + "\n "), log.constData());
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

        // The limit lies between the two: eight days old goes, seven days old stays. A backup
        // carries the date of its log in its name and goes with it.
        const QString old = QStringLiteral("Review_") + today(-8) + QStringLiteral(".log");
        const QString oldBackup = old + QStringLiteral(".1");
        const QString limit = QStringLiteral("Review_") + today(-7) + QStringLiteral(".log");
        const QString recent = QStringLiteral("Review_") + today(-1) + QStringLiteral(".log");
        const QString undated = QStringLiteral("Review.log");
        // Month 13 and day 99 make no date, so the name has the right shape but no age, and the
        // file must stay.
        const QString badDate = QStringLiteral("Review_20241399.log");

        const QString c = QStringLiteral("C.UTF-8");
        QTest::addRow("older than seven days go, with their backups")
            << c << QStringList { old, oldBackup, limit, recent, undated, badDate }
            << QStringList { limit, recent, undated, badDate };
        // "host.log" does not follow the library's naming, which marks the folder as shared; then
        // even the log of eight days ago stays.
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
            // Opening for writing is enough to create an empty file. All of them are new on disk,
            // so only the date in the name can make one old.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // "instance" alone is passed: the pruning belongs to GetInstance and must not wait for
        // InitData.
        QCOMPARE(runProbe(folder, { QStringLiteral("instance") }, withLocale(locale)).exitCode, 0);
        QStringList left = QDir(folder.filePath(QStringLiteral("Log"))).entryList(QDir::Files);
        // The probe's own log of today is a by-product of the run and not part of the expectation.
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
        // Losing the log must cost the host nothing: the calls go through and the process ends
        // normally.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.trimmed(), QByteArray("CanDisplay: 0"));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Log"))).isFile());
    }

    void logFileNameHasLatinDigits_data()
    {
        QTest::addColumn<QString>("locale");
        // The locales are chosen for the digits or date forms they may bring. A name built with
        // other digits would not be found under logName, and the pruning could not read its date.
        QTest::addRow("Hong Kong") << QStringLiteral("zh_HK.UTF-8");
        QTest::addRow("Macau") << QStringLiteral("zh_MO.UTF-8");
        QTest::addRow("Saudi Arabia") << QStringLiteral("ar_SA.UTF-8");
    }

    void logFileNameHasLatinDigits()
    {
        QFETCH(QString, locale);
        QTemporaryDir folder;
        QCOMPARE(runProbe(folder, { QStringLiteral("init") }, withLocale(locale)).exitCode, 0);
        // On failure the message lists what the Log folder does contain, which shows the name in
        // the form it was really written.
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
        // Outside the Log folder, so it is not itself seen as a foreign file there.
        const QString target = folder.filePath(QStringLiteral("diary.txt"));
        const QByteArray content("dear diary\n");
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString log = folder.filePath(QStringLiteral("Log/") + logName());
        // Windows grants the making of links only to some users, hence a skip and not a failure.
        if (!zr_test::makeSymbolicLink(target, log))
            QSKIP("this user may not make symbolic links here");
        QCOMPARE(runProbe(folder, { QStringLiteral("init") }).exitCode, 0);
        // Covers both rows: an existing target must still be there, and a dangling link must not
        // have its target created by opening the log through it.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
        // exists() would follow a link, so the entry itself is asked; it must now be a plain file
        // in the place of the link.
        QVERIFY(!QFileInfo(log).isSymLink());
        const QByteArray written = readLog(folder);
        QVERIFY2(
            written.contains("ZRReview log file was a symbolic link: the link is removed, its target left unchanged\n"),
            written.constData());
        // Logging goes on in the new file after the notice about the link, so no record of this
        // start is lost.
        QVERIFY2(written.contains("Review sys init finish!"), written.constData());
    }
};

ZR_TEST_GUILESS_MAIN(tst_Facade)
#include "tst_Facade.moc"
