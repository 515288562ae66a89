// The log front end and sink: the record format, what the front end does to
// messages, levels, the failure line, size rollover, and a host that sets up
// log4cpp itself, in this process and in a host process of its own.

#include "TestLog.h"
#include "TestMain.h"

#include "CommonData/CLogger.h"
#include "logsink/LogSink.h"
#include "logsink/WideRollingFileAppender.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>

namespace {

// Each call makes a new QFileInfo, because one object caches what it read and would go on giving
// the old size. A log that does not exist counts as 0 bytes.
qint64 logSize()
{
    return QFileInfo(zr_test::logFilePath()).size();
}

// What the day's log gained since the given size.
QByteArray appendedSince(qint64 size)
{
    // The file is opened without text translation, so an offset taken from logSize() fits the raw
    // bytes; line ends and stamps are made uniform only after the cut. A file that cannot be
    // opened or sought gives an empty array, the same answer as when no record was added.
    QFile file(zr_test::logFilePath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(size))
        return {};
    return zr_test::maskStamps(zr_test::unixLineEnds(file.readAll()));
}

// A host's log4cpp properties: its root at ERROR, into one file appender
// "host" that writes the bare message; extra lines follow.
bool writeHostProperties(const QString &path, const QString &hostLog, const QByteArray &extra)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("log4cpp.rootCategory=ERROR, host\n"
               "log4cpp.appender.host=FileAppender\n"
               "log4cpp.appender.host.fileName="
        + hostLog.toUtf8()
        + "\n"
          "log4cpp.appender.host.layout=PatternLayout\n"
          "log4cpp.appender.host.layout.ConversionPattern=%m%n\n"
        + extra);
    return true;
}

// log4cpp's root as a host sees it: its priority and its appenders' names.
QString rootState()
{
    const log4cpp::Category &root = log4cpp::Category::getRoot();
    QStringList names;
    for (const log4cpp::Appender *appender : root.getAllAppenders())
        names << QString::fromStdString(appender->getName());
    // getAllAppenders gives a set ordered by pointer value, so without sorting two equal set-ups
    // could list their names in a different order.
    names.sort();
    return QStringLiteral("priority %1, appenders: %2").arg(root.getPriority()).arg(names.join(QLatin1Char(' ')));
}

// Log messages with the show test's clock reading masked, so two runs compare.
QStringList withoutClockTimes(QStringList messages)
{
    // The reading is taken to run up to the next comma: "currentDateTime: 12:30:05, x" becomes
    // "currentDateTime: T, x".
    static const QRegularExpression now(QStringLiteral("currentDateTime: [^,]*,"));
    for (QString &message : messages)
        message.replace(now, QStringLiteral("currentDateTime: T,"));
    return messages;
}

} // namespace

// Qt Test runs the slots in the order they stand here, in one process, so they share the day's log
// and log4cpp's category tree. Tests therefore note logSize() before they write and compare what
// came after it, and a slot that changes log4cpp's root or blocks a roll-over undoes that once its
// checks are done.
class tst_Logging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        CLogger::InitLogger();
        QVERIFY(QFile::exists(zr_test::logFilePath()));
    }

    void recordFormat()
    {
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QStringLiteral("first"));
        CLogger::PrintLogInfo(QStringLiteral("second line"));
        // The expected text shows where a record ends: stamp, space, message, line break, then one
        // more space. That space belongs to the end of a record, not to the start of the next, so
        // a single record is expected with it too.
        QCOMPARE(appendedSince(before), QByteArray("TS first\n TS second line\n "));
    }

    void messagesStandAsWritten_data()
    {
        QTest::addColumn<QString>("message");
        // Even this sentence holds a conversion: "% d" is a space flag and an int. This row and
        // the next stand unchanged in the log only if the message is passed as data; as a format
        // they would fetch arguments nobody passed, and %n would write through one.
        QTest::addRow("percent") << QStringLiteral("100% done");
        QTest::addRow("conversions") << QStringLiteral("%s%d%n%ls");
        QTest::addRow("lone percent at the end") << QStringLiteral("50%");
        QTest::addRow("doubled percent") << QStringLiteral("%%");
        QTest::addRow("Chinese and Arabic") << QStringLiteral("中文 عربي");
        QTest::addRow("embedded line break") << QStringLiteral("a\nb");
    }

    void messagesStandAsWritten()
    {
        QFETCH(QString, message);
        const qint64 before = logSize();
        CLogger::PrintLogInfo(message);
        // The row with the line break expects "TS a", a break and "b": a break inside a message
        // starts no new stamp.
        QCOMPARE(appendedSince(before), "TS " + zr_test::loggedBytes(message) + "\n ");
    }

    void emptyMessageWritesNothing()
    {
        // Three kinds of nothing: a null QString, an empty one that is not null, and a null format
        // given straight to the sink. The size must stay the same to the byte, so not even a stamp
        // may appear.
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QString());
        CLogger::PrintLogInfo(QStringLiteral(""));
        zr_review::WriteLogW(L"f", L"file.cpp", 1, 1, nullptr);
        QCOMPARE(logSize(), before);
    }

    void levels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("written");
        QTest::addRow("debug") << 0 << true;
        QTest::addRow("info") << 1 << true;
        QTest::addRow("warn") << 2 << true;
        QTest::addRow("error") << 3 << true;
        QTest::addRow("below range") << -1 << false;
        QTest::addRow("above range") << 4 << false;
    }

    void levels()
    {
        QFETCH(int, level);
        QFETCH(bool, written);
        const qint64 before = logSize();
        zr_review::WriteLogW(L"f", L"file.cpp", 1, level, L"level %d", level);
        // The record names no level; the digit comes from the format argument, so level 2 gives
        // "TS level 2". The rows -1 and 4, just outside the range on either side, must leave
        // nothing.
        QCOMPARE(appendedSince(before),
            written ? QByteArray("TS level ") + QByteArray::number(level) + "\n " : QByteArray());
    }

    void unformattableMessageWritesTheFailureLine()
    {
#ifdef _WIN32
        QSKIP("the Microsoft run-time converts every narrow byte through the code page, so no argument makes its "
              "wide formatter fail (and a plain %s takes a wide string there)");
#endif
        // A narrow argument that is not valid UTF-8 cannot be converted by the
        // wide formatter: the sink reports its own location instead.
        const qint64 before = logSize();
        zr_review::WriteLogW(L"SomeCaller", L"/src/deep/path/caller.cpp", 42, 2, L"%s", "\xff\xfe");
        // The line carries the location handed in by the caller, with the folders cut off:
        // "/src/deep/path/caller.cpp", 42 and "SomeCaller" become "[caller.cpp:42][SomeCaller]".
        // The byte ff cannot start a UTF-8 character, so the conversion fails at once.
        QCOMPARE(appendedSince(before),
            QByteArray("TS [caller.cpp:42][SomeCaller] ***Fatal Error Check,Please Fix it!***\n "));
    }

    void secondInitChangesNothing()
    {
        // The second call names another file and another folder. Both must be ignored: the message
        // still reaches the first log, and the other folder is not even created.
        const QString otherFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/Other");
        zr_review::InitLog(L"other.log", otherFolder.toStdWString().c_str());
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QStringLiteral("still here"));
        QCOMPARE(appendedSince(before), QByteArray("TS still here\n "));
        QVERIFY(!QFileInfo::exists(otherFolder));
    }

    // A host that logs through log4cpp and sets it up itself, after the
    // library has started: its root keeps the priority and appenders it
    // chose, its log holds none of the library's lines, and the day's log
    // holds all of them, on the same file as before.
    void hostSetUpAfterTheLibrary_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addRow("properties file") << QStringLiteral("properties");
        QTest::addRow("code") << QStringLiteral("code");
        QTest::addRow("log4cpp shut down, then a properties file") << QStringLiteral("shutdown");
        QTest::addRow("properties naming the library's category") << QStringLiteral("names the library's category");
        QTest::addRow("the library's category changed in code") << QStringLiteral("library category in code");
    }

    void hostSetUpAfterTheLibrary()
    {
        QFETCH(QString, setUp);
        QTemporaryDir hostFolder;
        QVERIFY(hostFolder.isValid());
        const QString hostLog = hostFolder.filePath(QStringLiteral("host.log"));
        const QString properties = hostFolder.filePath(QStringLiteral("log4cpp.properties"));
        QByteArray extra;
        if (setUp == QLatin1String("names the library's category"))
            extra = "log4cpp.category." + QByteArray(zr_review::kLogCategory) + "=ERROR\n";
        QVERIFY(writeHostProperties(properties, hostLog, extra));

        log4cpp::Category &root = log4cpp::Category::getRoot();
        // The category tree lives as long as the process, so the root's first priority is kept
        // here and put back at the end for the next row.
        const log4cpp::Priority::Value rootPriority = root.getPriority();
        const qint64 before = logSize();
        if (setUp == QLatin1String("code")) {
            auto *appender = new log4cpp::FileAppender("host", hostLog.toStdString());
            auto *layout = new log4cpp::PatternLayout;
            layout->setConversionPattern("%m%n");
            appender->setLayout(layout);
            root.removeAllAppenders();
            root.addAppender(appender);
            root.setPriority(log4cpp::Priority::ERROR);
        } else {
            // Shutting down takes the appenders off the categories, the library's included, so its
            // later lines reach the day's log only if the library has an appender again by then.
            if (setUp == QLatin1String("shutdown"))
                log4cpp::Category::shutdown();
            log4cpp::PropertyConfigurator::configure(properties.toStdString());
            if (setUp == QLatin1String("library category in code")) {
                log4cpp::Category &library = log4cpp::Category::getInstance(zr_review::kLogCategory);
                // Either change would show if it took effect: at ERROR the category would drop
                // debug, info and warn, and with additivity its lines would go up to the root and
                // land in the host's log as well.
                library.setPriority(log4cpp::Priority::ERROR);
                library.setAdditivity(true);
            }
        }
        const QString configured = rootState();
        QCOMPARE(configured, QStringLiteral("priority 300, appenders: host"));

        for (int level = 0; level <= 3; ++level)
            zr_review::WriteLogW(L"f", L"file.cpp", 1, level, L"library level %d", level);
        CLogger::PrintLogInfo(QStringLiteral("library line"));
        // The root stands at 300, log4cpp's number for ERROR, and higher numbers are less urgent:
        // debug (700) and info (600) are dropped, and only the error reaches host.log.
        root.debug("host debug");
        root.info("host info");
        root.error("host error");

        QCOMPARE(rootState(), configured);
        QCOMPARE(appendedSince(before),
            QByteArray("TS library level 0\n TS library level 1\n TS library level 2\n TS library level 3\n "
                       "TS library line\n "));
        QFile file(hostLog);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().replace("\r\n", "\n"), QByteArray("host error\n"));
        file.close();

        // Closes the host's file, which Windows would not let the folder lose.
        for (log4cpp::Appender *appender : root.getAllAppenders()) {
            // Ownership is asked first because removeAppender deletes an appender the category
            // owns, and the pointer may not be used after that. One it does not own is only
            // detached and has to be deleted here. getAllAppenders returned a copy, so removing
            // while looping is allowed.
            const bool owned = root.ownsAppender(appender);
            root.removeAppender(appender);
            if (!owned)
                delete appender;
        }
        root.setPriority(rootPriority);
    }

    // The same with a host of its own that sets log4cpp up before the
    // library starts (or after), against a run of that host that sets up
    // nothing: the library's lines are the same ones, all in the day's log.
    void hostSetUpInAProcessOfItsOwn_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QByteArray>("hostLines");
        // With the set-up done first, both of the host's errors reach its file. Done afterwards,
        // the first error has no appender to go to, and only the second is there.
        const QByteArray both("host error first\nhost error second\n");
        const QByteArray second("host error second\n");
        QTest::addRow("properties file before") << QStringLiteral("properties") << QStringLiteral("before") << both;
        QTest::addRow("code before") << QStringLiteral("code") << QStringLiteral("before") << both;
        QTest::addRow("properties file after") << QStringLiteral("properties") << QStringLiteral("after") << second;
        QTest::addRow("code after") << QStringLiteral("code") << QStringLiteral("after") << second;
    }

    void hostSetUpInAProcessOfItsOwn()
    {
        QFETCH(QString, setUp);
        QFETCH(QString, when);
        QFETCH(QByteArray, hostLines);

        const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        const QString host = folder + QFileInfo(QStringLiteral(ZR_LOG4CPP_HOST_PATH)).fileName();
        // The host is copied beside this program so that it has the same application folder, and
        // with it the day's log that logMessages reads. QFile::copy does not overwrite, so later
        // rows use the copy that is there.
        if (!QFile::exists(host)) {
            QVERIFY(QFile::copy(QStringLiteral(ZR_LOG4CPP_HOST_PATH), host));
#ifdef ZR_LOG4CPP_HOST_LIBRARY
            // A Windows host finds the DLL beside itself, as installed.
            QVERIFY(QFile::copy(QStringLiteral(ZR_LOG4CPP_HOST_LIBRARY),
                folder + QFileInfo(QStringLiteral(ZR_LOG4CPP_HOST_LIBRARY)).fileName()));
#endif
        }
        const QString hostLog = folder + QStringLiteral("host.log");
        const QString properties = folder + QStringLiteral("log4cpp.properties");
        QVERIFY(writeHostProperties(properties, hostLog, QByteArray()));

        // Runs the host once and returns the messages the day's log gained from it; counting them
        // beforehand cuts off what was logged earlier. A host that takes over a minute, crashes or
        // exits with an error gives a one-entry list that matches no real run, and printed stays
        // as it was.
        const auto run = [&](const QString &how, const QString &moment, QByteArray &printed) {
            QFile::remove(hostLog);
            const int start = zr_test::logMessages().size();
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(host, { how, moment, hostLog, properties });
            if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
                || process.exitCode() != 0)
                return QStringList { QStringLiteral("host failed") };
            printed = process.readAllStandardOutput().replace("\r\n", "\n");
            return withoutClockTimes(zr_test::logMessages().mid(start));
        };

        QByteArray alone;
        const QStringList expected = run(QStringLiteral("none"), QStringLiteral("before"), alone);
        // This run without a set-up is the yardstick for the next. It must hold a message known to
        // be logged, or two runs that logged nothing would compare equal below.
        QVERIFY2(expected.contains(QStringLiteral("SetCurrentLanguage: German")), qPrintable(expected.join('\n')));
        // log4cpp's own root, which the library leaves as it is.
        const QByteArray untouched = alone.left(alone.indexOf('\n')).mid(int(qstrlen("configured: ")));
        QVERIFY2(untouched.endsWith("appenders:"), alone.constData());
        // The host prints the root's state twice, and both lines must show the same root. So the
        // first line, without the 12 characters of "configured: ", serves as the expected text of
        // the second.
        QCOMPARE(alone, "configured: " + untouched + "\nend: " + untouched + "\n");

        QByteArray printed;
        QCOMPARE(run(setUp, when, printed), expected);
        QCOMPARE(
            printed, QByteArray("configured: priority 300, appenders: host\nend: priority 300, appenders: host\n"));
        QFile file(hostLog);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().replace("\r\n", "\n"), hostLines);
    }

    void folderTreeIsCreated_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("made");
        QTest::addRow("several levels") << QStringLiteral("t1/a/b/c/Log") << QStringLiteral("t1/a/b/c/Log");
        // A run of separators counts as one, and a trailing one adds no level: "t2//a///b/" is
        // looked for as t2/a/b.
        QTest::addRow("doubled and trailing separators") << QStringLiteral("t2//a///b/") << QStringLiteral("t2/a/b");
        QTest::addRow("existing folder") << QStringLiteral(".") << QStringLiteral(".");
    }

    void folderTreeIsCreated()
    {
        QFETCH(QString, given);
        QFETCH(QString, made);
        const QString base = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        zr_review::platform::makeDirectoryTree((base + given).toStdWString());
        QVERIFY(QFileInfo(base + made).isDir());
    }

    // A roll-over that cannot be done is said in the log, once, and writing
    // goes on in the same file; the first record after the cause is gone
    // rolls it over.
    void failedRolloverIsLogged_data()
    {
        QTest::addColumn<bool>("heldOpen");
        QTest::addRow("a folder where the backup goes") << false;
#ifdef _WIN32
        // Qt opens files without FILE_SHARE_DELETE, as most Windows programs do.
        QTest::addRow("the log held open without FILE_SHARE_DELETE") << true;
#endif
    }

    void failedRolloverIsLogged()
    {
        QFETCH(bool, heldOpen);
        const QString path = zr_test::logFilePath();
        const QString backup = path + QStringLiteral(".1");
        QFile::remove(backup);
        QFile holder(path);
        if (heldOpen)
            QVERIFY(holder.open(QIODevice::ReadOnly));
        else
            QVERIFY(QDir().mkpath(backup + QStringLiteral("/inside")));

        const QString payload(4000, QLatin1Char('y'));
        constexpr qint64 limit = 10485760;
        // Records of 4000 characters need at most 2622 rounds to reach the limit (10485760 / 4000
        // = 2621.4), fewer as stamps and line ends add to them. The bound of 4000 ends the loop if
        // the size stops growing.
        for (int records = 0; logSize() < limit; ++records) {
            QVERIFY2(records < 4000, "the log did not reach its limit after 16 MB");
            CLogger::PrintLogInfo(payload);
        }
        // These records find the file already over its limit, so a failure line at each attempt
        // would be counted below. Growth past 10485760 + 12000 = 10497760 bytes shows that the
        // file was neither cut nor replaced.
        for (int i = 0; i < 3; ++i)
            CLogger::PrintLogInfo(payload);
        QVERIFY2(logSize() > limit + 3 * 4000, qPrintable(QString::number(logSize())));
        QVERIFY(!QFileInfo(backup).isFile());
        const QByteArray text = zr_test::unixLineEnds(
            zr_test::readAppFile(QDir(QCoreApplication::applicationDirPath()).relativeFilePath(path)));
        QCOMPARE(text.count("Log roll-over failed: "), 1);
        const int at = text.indexOf("Log roll-over failed: ");
        const QByteArray line = text.mid(at, text.indexOf('\n', at) - at);
        QVERIFY2(
            line.contains(" could not be moved to ") && line.endsWith("; writing goes on in it"), line.constData());

        if (heldOpen)
            holder.close();
        else
            QVERIFY(QDir(backup).removeRecursively());
        // The roll-over comes after the write: this record still goes into the old file, which
        // then moves to the backup name and leaves an empty log. So the size falls here, and the
        // next message stands alone from offset 0.
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QStringLiteral("after the cause is gone"));
        QVERIFY(logSize() < before);
        QVERIFY(QFileInfo(backup).size() > limit);
        CLogger::PrintLogInfo(QStringLiteral("in the new piece"));
        QCOMPARE(appendedSince(0), QByteArray("TS in the new piece\n "));
    }

    void linkInTheLogsPlaceIsNotFollowed_data()
    {
        QTest::addColumn<bool>("afterRollOver");
        QTest::addRow("at the first open") << false;
        QTest::addRow("after another host rolled the log over") << true;
    }

    // Whoever can write the log's folder must not have the log appended to
    // another file: the appender opens no link, at its start nor when it goes
    // on with the file another process left under the name.
    void linkInTheLogsPlaceIsNotFollowed()
    {
        QFETCH(bool, afterRollOver);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("day.log"));
        const QString target = folder.filePath(QStringLiteral("diary.txt"));
        const QByteArray content("dear diary\n");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The condition itself makes the link. For the second row && stops before the call, so the
        // appender first gets an ordinary file to open.
        if (!afterRollOver && !zr_test::makeSymbolicLink(target, path))
            QSKIP("this user may not make symbolic links here");

        constexpr std::size_t limit = 64;
        zr_review::WideRollingFileAppender appender(
            "linkTest", QDir::toNativeSeparators(path).toStdWString(), limit, 1, true, 0644);
        auto *layout = new log4cpp::PatternLayout;
        layout->setConversionPattern("%m%n");
        appender.setLayout(layout);
        const auto record = [&appender](const std::string &message) {
            appender.doAppend(log4cpp::LoggingEvent("test", message, std::string(), log4cpp::Priority::INFO));
        };
        record("first");
        if (afterRollOver) {
            // Moves the file away as another process's roll-over would, while the appender still
            // has it open, which frees the name for the link.
            QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
            if (!zr_test::makeSymbolicLink(target, path))
                QSKIP("this user may not make symbolic links here");
            // Past the limit: the appender finds another file under the name.
            record(std::string(limit, 'x'));
        }
        record("after");

        // Checked apart from the target's content, since an appender that replaced the link with a
        // file would leave the target alone too.
        QVERIFY(QFileInfo(path).isSymLink());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        if (afterRollOver) {
            QFile rolled(path + QStringLiteral(".1"));
            QVERIFY(rolled.open(QIODevice::ReadOnly));
            QVERIFY(zr_test::unixLineEnds(rolled.readAll()).startsWith("first\n"));
        }
    }

    // Last: it fills the day's file past the size limit twice.
    void rolloverKeepsOneBackup()
    {
        const QString path = zr_test::logFilePath();
        const QString backup = path + QStringLiteral(".1");
        const QString payload(4000, QLatin1Char('x'));
        constexpr qint64 limit = 10485760;
        for (int round = 1; round <= 2; ++round) {
            // A log that got smaller is the sign of a roll-over. The size is read on both sides of
            // each write, so the loop stops at the very record that caused it.
            for (int records = 0;; ++records) {
                QVERIFY2(records < 4000, "no rollover after 16 MB");
                const qint64 before = logSize();
                CLogger::PrintLogInfo(payload);
                if (logSize() < before)
                    break;
            }
            const qint64 rolledSize = QFileInfo(backup).size();
            // The record that passes the limit still goes into the old file, so the backup exceeds
            // it by less than one record: 4000 characters plus stamp and line end, under 4100
            // bytes.
            QVERIFY2(rolledSize >= limit && rolledSize < limit + 4100, qPrintable(QString::number(rolledSize)));
            QCOMPARE(logSize(), 0);
            if (round == 2) {
                // The second rollover replaced the first backup with the file
                // that began with the marker.
                QFile rolled(backup);
                QVERIFY(rolled.open(QIODevice::ReadOnly));
                QVERIFY(zr_test::maskStamps(zr_test::unixLineEnds(rolled.read(64)))
                            .startsWith("TS after first rollover\n"));
            }
            // Written into the new, empty file, so it is the first record there; in the second
            // round the check above finds it at the head of the backup.
            CLogger::PrintLogInfo(QStringLiteral("after first rollover"));
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so moc's output has to be included after it, or
// its meta-object would be missing at link time.
ZR_TEST_GUILESS_MAIN(tst_Logging)
#include "tst_Logging.moc"
