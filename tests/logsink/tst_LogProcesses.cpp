// Two host processes (zr_probe, linked against the shared library) over one
// application folder write into one day's log at the same time: every record
// of both arrives whole and exactly once, also when the log rolls over while
// the other process holds it open.

#include "TestLog.h"
#include "TestMain.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// 10 * 1024 * 1024 bytes. After a rollover the backup must have reached this size and the current
// log must be below it.
constexpr qint64 kLimit = 10485760;
// Record numbers are matched as exactly five digits, so this may not exceed 100000. It must also
// be high enough for one host alone to write the roughly 300000 bytes still free in a prefilled
// log.
constexpr int kRecordsPerHost = 3000;

QString logPath(const QString &folder)
{
    return folder + QStringLiteral("/Log/Review_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".log");
}

// A file that can't be opened reads as empty, so the missing backup of the "a new log" row adds no
// records.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? zr_test::unixLineEnds(file.readAll()) : QByteArray();
}

} // namespace

class tst_LogProcesses : public QObject {
    Q_OBJECT

private:
    // A host installed in a folder of its own, with the library beside it.
    static QString installHost(const QTemporaryDir &folder)
    {
        // The log is looked for under the folder the probe runs from, so a fresh folder keeps
        // other runs' records out of the counts.
        const QString probe = folder.filePath(QFileInfo(QStringLiteral(ZR_PROBE_PATH)).fileName());
        QFile::copy(QStringLiteral(ZR_PROBE_PATH), probe);
#ifdef ZR_PROBE_LIBRARY
        QFile::copy(
            QStringLiteral(ZR_PROBE_LIBRARY), folder.filePath(QFileInfo(QStringLiteral(ZR_PROBE_LIBRARY)).fileName()));
#endif
        return probe;
    }

private Q_SLOTS:
    void twoHostsKeepEveryRecord_data()
    {
        // Bytes put in the log before the hosts start, whether both hosts get their go at once,
        // and whether a backup must exist at the end.
        QTest::addColumn<qint64>("filled");
        QTest::addColumn<bool>("together");
        QTest::addColumn<bool>("rollsOver");
        QTest::addRow("a new log") << qint64(0) << true << false;
        // Both hosts have the log open when the first crosses the limit; the
        // second writes only after the first has ended.
        QTest::addRow("rolled over while the other holds it") << kLimit - 300000 << false << true;
        QTest::addRow("rolled over while both write") << kLimit - 300000 << true << true;
    }

    void twoHostsKeepEveryRecord()
    {
        QFETCH(qint64, filled);
        QFETCH(bool, together);
        QFETCH(bool, rollsOver);

        QTemporaryDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/host-XXXXXX"));
        QVERIFY(folder.isValid());
        // Setting the variable, even to an empty value, keeps the folder so its logs can be read
        // after a failure.
        folder.setAutoRemove(!qEnvironmentVariableIsSet("ZR_TEST_KEEP_FOLDER"));
        const QString probe = installHost(folder);
        const QString path = logPath(folder.path());
        const QString backup = path + QStringLiteral(".1");
        if (filled > 0) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 99 dashes and a newline make 100 bytes, so a fill of 10185760 takes 101858 lines,
            // 10185800 bytes, and leaves 299960 below the limit.
            const QByteArray line(99, '-');
            for (qint64 written = 0; written < filled; written += line.size() + 1)
                file.write(line + '\n');
        }

        const QStringList tags { QStringLiteral("A"), QStringLiteral("B") };
        // Declared after the folder and so destroyed before it: if a check returns early, QProcess
        // kills its host before the folder is removed.
        std::vector<std::unique_ptr<QProcess>> hosts;
        for (const QString &tag : tags) {
            auto host = std::make_unique<QProcess>();
            host->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            host->start(probe,
                { QStringLiteral("instance"), QStringLiteral("init"), QStringLiteral("ready"),
                    QStringLiteral("lines=%1:%2").arg(kRecordsPerHost).arg(tag) });
            QVERIFY2(host->waitForStarted(30000), qPrintable(host->errorString()));
            hosts.push_back(std::move(host));
        }
        // Both have opened the log before either writes its lines.
        for (const auto &host : hosts) {
            // Output may arrive in pieces, so it is gathered until the word is complete. A timeout
            // or an ended host stops the loop, and the check then shows what was said.
            QByteArray said;
            while (!said.contains("ready") && host->waitForReadyRead(60000))
                said += host->readAllStandardOutput();
            QVERIFY2(said.contains("ready"), said.constData());
        }
        // QProcess sends its buffer only from an event loop or a wait.
        const auto go = [](QProcess &host) {
            host.write("go\n");
            return host.waitForBytesWritten(30000);
        };
        // The state is tested first because waitForFinished() returns false for a process that has
        // already ended, as the first host has when the closing loop asks again.
        const auto finished = [](QProcess &host) {
            return (host.state() == QProcess::NotRunning || host.waitForFinished(120000))
                && host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0;
        };
        if (together) {
            for (const auto &host : hosts)
                QVERIFY(go(*host));
        } else {
            QVERIFY(go(*hosts.front()));
            QVERIFY(finished(*hosts.front()));
            // Rolled over by the first while the second, idle, held the log.
            QVERIFY2(QFileInfo::exists(backup), qPrintable(QString::number(QFileInfo(path).size())));
            QVERIFY(go(*hosts.back()));
        }
        for (const auto &host : hosts)
            QVERIFY2(finished(*host), qPrintable(host->errorString()));

        // Compared in both directions, so an unexpected backup fails the "a new log" row too.
        QCOMPARE(QFileInfo::exists(backup), rollsOver);
        if (rollsOver) {
            QVERIFY2(QFileInfo(backup).size() >= kLimit, qPrintable(QString::number(QFileInfo(backup).size())));
            QVERIFY2(QFileInfo(path).size() < kLimit, qPrintable(QString::number(QFileInfo(path).size())));
        }
        const QStringList messages = zr_test::messagesOf(readFile(backup) + readFile(path));
        // Accepts "SetDeviceInfo: A 00042 " followed by exactly 64 x. The anchors refuse a record
        // that is cut short or has another one run into it.
        static const QRegularExpression whole(QStringLiteral("^SetDeviceInfo: ([AB]) (\\d{5}) x{64}$"));
        QHash<QString, int> seen;
        for (const QString &message : messages) {
            if (!message.contains(QLatin1String("SetDeviceInfo")))
                continue;
            const QRegularExpressionMatch match = whole.match(message);
            QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("a record cut into: \"%1\"").arg(message)));
            const QString key = match.captured(1) + QLatin1Char(' ') + match.captured(2);
            QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("written twice: %1").arg(key)));
            // Only the keys matter, the value is a filler.
            seen.insert(key, 1);
        }
        for (const QString &tag : tags) {
            for (int i = 0; i < kRecordsPerHost; ++i) {
                // Padded to match the captured text: tag A and 7 give "A 00007". Looking up 0 to
                // 2999 for both tags accounts for all 6000 records.
                const QString key = QStringLiteral("%1 %2").arg(tag).arg(i, 5, 10, QLatin1Char('0'));
                QVERIFY2(seen.contains(key),
                    qPrintable(QStringLiteral("lost: %1 (%2 of %3 records arrived)")
                                   .arg(key)
                                   .arg(seen.size())
                                   .arg(tags.size() * kRecordsPerHost)));
            }
        }
    }
};

ZR_TEST_GUILESS_MAIN(tst_LogProcesses)
#include "tst_LogProcesses.moc"
