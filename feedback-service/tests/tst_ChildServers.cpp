// Servers a test starts end with it, even when it is killed and cannot
// clean up: PostgreSQL (its postmaster and every server process) and the
// service, and the whole deployment of scripts/serve-cluster.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Gone, or a zombie waiting for a parent that does not reap.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int after = text.lastIndexOf(')');
    return after < 0 || text.mid(after + 2, 1) == "Z";
}

// The first line of a pid file, as a number (0 when there is none).
qint64 pidFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine().trimmed().toLongLong();
}

} // namespace

class tst_ChildServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endWithAKilledTest_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("running") << QStringList();
        QTest::addRow("database stopped") << QStringList { QStringLiteral("--suspended") };
    }
    void endWithAKilledTest()
    {
        QFETCH(QStringList, arguments);
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QStringLiteral(ZRFEEDBACK_SERVER_HOLDER), arguments);
        QVERIFY(holder.waitForStarted());
        QMap<QByteArray, QVector<qint64>> children;
        while (!children.contains("ready")) {
            QVERIFY2(holder.state() == QProcess::Running, "the holder stopped before its servers ran");
            if (!holder.canReadLine()) {
                holder.waitForReadyRead(60000);
                continue;
            }
            const QList<QByteArray> fields = holder.readLine().trimmed().split(' ');
            children[fields.at(0)].append(fields.value(1).toLongLong());
        }
        QVERIFY(!children.value("service").isEmpty());
        if (children.value("postgres").isEmpty())
            qWarning("PostgreSQL is not installed: only the service is checked");

        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished());
        for (const QByteArray &kind : { QByteArrayLiteral("service"), QByteArrayLiteral("postgres") }) {
            for (const qint64 pid : children.value(kind))
                QTRY_VERIFY2_WITH_TIMEOUT(isGone(pid),
                    qPrintable(QStringLiteral("%1 %2 lives on").arg(QString::fromLatin1(kind)).arg(pid)), 30000);
        }
    }

    // A suite that starts the cluster and is killed: its deployment stops
    // without anyone running stop.
    void clusterEndsWithAKilledTest()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")) || QDir(QStringLiteral("/usr/lib/postgresql")).isEmpty())
            QSKIP("nginx or PostgreSQL is not installed (scripts/install-deps)");
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The database server and nginx's workers pass through as users of
        // their own.
        QFile::setPermissions(
            scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        const QString dir = scratch.filePath(QStringLiteral("cluster"));

        // The suite stands in as a shell that starts the cluster watching
        // itself, then waits.
        QProcess suite;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZRFEEDBACK_SERVICE"), QStringLiteral(ZRFEEDBACK_SERVICE));
        suite.setProcessEnvironment(environment);
        suite.setProcessChannelMode(QProcess::MergedChannels);
        suite.start(QStringLiteral("bash"),
            { QStringLiteral("-c"), QStringLiteral("\"$0\" start \"$1\" --watch $$ && echo started && exec sleep 600"),
                QStringLiteral(ZRFEEDBACK_SOURCE_DIR "/scripts/serve-cluster"), dir });
        QVERIFY(suite.waitForStarted());
        QByteArray output;
        while (!output.contains("started\n") && suite.state() == QProcess::Running) {
            suite.waitForReadyRead(1000);
            output += suite.readAll();
        }
        QVERIFY2(output.contains("started\n"), output.constData());

        QVector<qint64> servers;
        QFile env(dir + QStringLiteral("/cluster.env"));
        QVERIFY(env.open(QIODevice::ReadOnly));
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("INSTANCE_") && line.contains("_PID="))
                servers << line.mid(line.indexOf('=') + 1).toLongLong();
        }
        QCOMPARE(servers.size(), 2);
        servers << pidFrom(dir + QStringLiteral("/pg/data/postmaster.pid"))
                << pidFrom(dir + QStringLiteral("/nginx/nginx.pid"));
        for (const qint64 pid : qAsConst(servers))
            QVERIFY2(pid > 0 && !isGone(pid), qPrintable(QString::number(pid)));

        ::kill(pid_t(suite.processId()), SIGKILL);
        QVERIFY(suite.waitForFinished());
        for (const qint64 pid : qAsConst(servers))
            QTRY_VERIFY2_WITH_TIMEOUT(isGone(pid), qPrintable(QStringLiteral("%1 lives on").arg(pid)), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir + QStringLiteral("/cluster.env")), 30000);
    }
};

QTEST_GUILESS_MAIN(tst_ChildServers)
#include "tst_ChildServers.moc"
