// The log front end and sink inside one process: the record format, what the
// front end does to messages, levels, the failure line and size rollover.

#include "TestLog.h"
#include "TestMain.h"

#include "CommonData/CLogger.h"
#include "logsink/LogSink.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

namespace {

qint64 logSize()
{
    return QFileInfo(zr_test::logFilePath()).size();
}

// What the day's log gained since the given size.
QByteArray appendedSince(qint64 size)
{
    QFile file(zr_test::logFilePath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(size))
        return {};
    return zr_test::maskStamps(zr_test::unixLineEnds(file.readAll()));
}

} // namespace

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
        QCOMPARE(appendedSince(before), QByteArray("TS first\n TS second line\n "));
    }

    void messagesStandAsWritten_data()
    {
        QTest::addColumn<QString>("message");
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
        QCOMPARE(appendedSince(before), "TS " + zr_test::loggedBytes(message) + "\n ");
    }

    void emptyMessageWritesNothing()
    {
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
        QCOMPARE(appendedSince(before),
            QByteArray("TS [caller.cpp:42][SomeCaller] ***Fatal Error Check,Please Fix it!***\n "));
    }

    void secondInitChangesNothing()
    {
        const QString otherFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/Other");
        zr_review::InitLog(L"other.log", otherFolder.toStdWString().c_str());
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QStringLiteral("still here"));
        QCOMPARE(appendedSince(before), QByteArray("TS still here\n "));
        QVERIFY(!QFileInfo::exists(otherFolder));
    }

    // A host that logs through log4cpp and configures it (the configurator
    // replaces the root category's appenders) keeps the library's day log,
    // on the same file as before.
    void survivesTheHostsConfiguration()
    {
        QTemporaryDir hostFolder;
        QVERIFY(hostFolder.isValid());
        const QString hostLog = hostFolder.filePath(QStringLiteral("host.log"));
        const QString properties = hostFolder.filePath(QStringLiteral("log4cpp.properties"));
        {
            QFile file(properties);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("log4cpp.rootCategory=INFO, host\n"
                       "log4cpp.appender.host=FileAppender\n"
                       "log4cpp.appender.host.fileName="
                + hostLog.toUtf8()
                + "\n"
                  "log4cpp.appender.host.layout=PatternLayout\n"
                  "log4cpp.appender.host.layout.ConversionPattern=%m%n\n");
        }
        const qint64 before = logSize();
        log4cpp::PropertyConfigurator::configure(properties.toStdString());
        log4cpp::Category::getRoot().info("host line");
        CLogger::PrintLogInfo(QStringLiteral("after the host's configuration"));
        QCOMPARE(appendedSince(before), QByteArray("TS after the host's configuration\n "));
        QFile file(hostLog);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().replace("\r\n", "\n"), QByteArray("host line\nafter the host's configuration\n"));
        file.close();
        // Closes the host's file, which Windows would not let the folder lose.
        log4cpp::Category::getRoot().removeAppender(log4cpp::Appender::getAppender("host"));
    }

    void folderTreeIsCreated_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("made");
        QTest::addRow("several levels") << QStringLiteral("t1/a/b/c/Log") << QStringLiteral("t1/a/b/c/Log");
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
        for (int records = 0; logSize() < limit; ++records) {
            QVERIFY2(records < 4000, "the log did not reach its limit after 16 MB");
            CLogger::PrintLogInfo(payload);
        }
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
        const qint64 before = logSize();
        CLogger::PrintLogInfo(QStringLiteral("after the cause is gone"));
        QVERIFY(logSize() < before);
        QVERIFY(QFileInfo(backup).size() > limit);
        CLogger::PrintLogInfo(QStringLiteral("in the new piece"));
        QCOMPARE(appendedSince(0), QByteArray("TS in the new piece\n "));
    }

    // Last: it fills the day's file past the size limit twice.
    void rolloverKeepsOneBackup()
    {
        const QString path = zr_test::logFilePath();
        const QString backup = path + QStringLiteral(".1");
        const QString payload(4000, QLatin1Char('x'));
        constexpr qint64 limit = 10485760;
        for (int round = 1; round <= 2; ++round) {
            for (int records = 0;; ++records) {
                QVERIFY2(records < 4000, "no rollover after 16 MB");
                const qint64 before = logSize();
                CLogger::PrintLogInfo(payload);
                if (logSize() < before)
                    break;
            }
            const qint64 rolledSize = QFileInfo(backup).size();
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
            CLogger::PrintLogInfo(QStringLiteral("after first rollover"));
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    }
};

ZR_TEST_GUILESS_MAIN(tst_Logging)
#include "tst_Logging.moc"
