// Servers a test starts end with it, even when it is killed and cannot
// clean up: PostgreSQL (its postmaster and every server process) and the
// service.

#include <QFile>
#include <QProcess>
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
};

QTEST_GUILESS_MAIN(tst_ChildServers)
#include "tst_ChildServers.moc"
