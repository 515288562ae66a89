// How an operator configures the service: the configuration file beside the
// command line, the token from a file, the help text, and the systemd unit
// with the sample configuration the package installs.

#include "ServiceInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString kUnit = QStringLiteral(ZRFEEDBACK_SYSTEMD_DIR "/zrfeedback-service.service");
const QString kSampleConfig = QStringLiteral(ZRFEEDBACK_SYSTEMD_DIR "/zrfeedback-service.conf");

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

} // namespace

class tst_Configuration : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What the file sets applies, what the command line sets wins, and a
    // repeatable option may come on several lines.
    void fileAndCommandLine()
    {
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("own/5555")));
        QVERIFY(writeFile(path(QStringLiteral("own/5555/English.json")),
            R"({"code": 1, "data": [{"type": 3, "question": "Own", "options": ["A"]}]})"));
        QVERIFY(writeFile(path(QStringLiteral("token")), "from-the-file\n", QFile::ReadOwner | QFile::WriteOwner));
        const QString config = path(QStringLiteral("precedence.conf"));
        QVERIFY(writeFile(config,
            QStringLiteral("# comments and an INI section header are allowed\n"
                           "[zrfeedback-service]\n"
                           "; also this kind of comment\n"
                           "questionnaires = %1\n"
                           "db = %2\n"
                           "token-file = \"%3\"\n"
                           "trusted-proxy = 10.0.0.0/8\n"
                           "trusted-proxy = 127.0.0.1/32\n"
                           "   idle-timeout=3   \n")
                .arg(path(QStringLiteral("own")), path(QStringLiteral("from-the-file.db")),
                    path(QStringLiteral("token")))
                .toUtf8()));
        // ServiceInstance gives --db and the sample folder on the command line.
        ServiceInstance service(path(QStringLiteral("from-the-command-line.db")),
            path(QStringLiteral("precedence.log")), {}, { QStringLiteral("--config"), config });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.get("/v2/getFeedbackConfig?pid=1234&lang=English").json().value(QStringLiteral("code")),
            QJsonValue(1));
        QCOMPARE(service.get("/v2/getFeedbackConfig?pid=5555&lang=English").json().value(QStringLiteral("code")),
            QJsonValue(0));
        QVERIFY(QFile::exists(path(QStringLiteral("from-the-command-line.db"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("from-the-file.db"))));
        // The token came from the file named in the configuration, its line end left off.
        QCOMPARE(service.get("/v2/report", { { "Authorization", "Bearer from-the-file" } }).status, 200);
        // Both proxies are trusted: a request through the second is logged
        // under its forwarded client.
        QCOMPARE(service.get("/v2/getFeedbackConfig?pid=1234", { { "X-Forwarded-For", "198.51.100.7" } }).status, 200);
        QTRY_VERIFY(service.log().contains(QLatin1String(" 198.51.100.7 \"GET /v2/getFeedbackConfig?pid=1234\" 200")));
        QVERIFY(!service.log().contains(QLatin1String("from-the-file\n")));
        QCOMPARE(service.stop(), 0);
    }

    // A start that cannot use its configuration fails with one line that
    // says where, and never starts listening.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString config = path(QStringLiteral("refused.conf"));
        const QStringList none;
        QTest::addRow("unknown name")
            << QByteArray("port = 0\n\ncolour = blue\n") << none
            << QStringLiteral("zrfeedback-service: %1 line 3: unknown option \"colour\"").arg(config);
        QTest::addRow("a flag") << QByteArray("help = 1\n") << none
                                << QStringLiteral("zrfeedback-service: %1 line 1: unknown option \"help\"").arg(config);
        QTest::addRow("bad value") << QByteArray("port = eighty\n") << none
                                   << QStringLiteral("zrfeedback-service: --port must be a number from 0 to 65535 "
                                                     "(--port from %1 line 1)")
                                          .arg(config);
        QTest::addRow("bad timeout") << QByteArray("port = 0\nshutdown-timeout = 0\n") << none
                                     << QStringLiteral("zrfeedback-service: --shutdown-timeout must be a number of "
                                                       "seconds from 1 to 3600 (--shutdown-timeout from %1 line 2)")
                                            .arg(config);
        QTest::addRow("not name = value")
            << QByteArray("port 8080\n") << none
            << QStringLiteral("zrfeedback-service: %1 line 1: not a \"name = value\" line").arg(config);
        QTest::addRow("set twice") << QByteArray("port = 0\nport = 1\n") << none
                                   << QStringLiteral("zrfeedback-service: %1 line 2: \"port\" is set again (first on "
                                                     "%1 line 1)")
                                          .arg(config);
        QTest::addRow("missing token file")
            << QByteArray("port = 0\ntoken-file = /nonexistent/token\n") << none
            << QStringLiteral("zrfeedback-service: --token-file: cannot read the token file /nonexistent/token");
        QTest::addRow("empty token file")
            << QByteArray("port = 0\ntoken-file = /dev/null\n") << none
            << QStringLiteral("zrfeedback-service: --token-file: the token file /dev/null "
                              "must hold one token of 1 to 4096 bytes");
        QTest::addRow("token twice") << QByteArray("port = 0\ntoken = x\ntoken-file = /dev/null\n") << none
                                     << QStringLiteral(
                                            "zrfeedback-service: --token and --token-file exclude each other");
        QTest::addRow("missing file") << QByteArray()
                                      << QStringList { QStringLiteral("--config"), path(QStringLiteral("none.conf")) }
                                      << QStringLiteral("zrfeedback-service: cannot read the configuration file %1")
                                             .arg(path(QStringLiteral("none.conf")));
    }

    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString config = path(QStringLiteral("refused.conf"));
        QVERIFY(writeFile(config, content));
        QStringList all { QStringLiteral("--questionnaires"), ServiceInstance::questionnaireFolder(),
            QStringLiteral("--db"), path(QStringLiteral("refused.db")) };
        all += arguments.contains(QStringLiteral("--config"))
            ? arguments
            : QStringList { QStringLiteral("--config"), config } + arguments;
        QProcess process;
        process.start(ServiceInstance::executable(), all);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // One line says why (a note on the descriptor limit may come before it).
        const QStringList reasons
            = errors.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^zrfeedback-service: ")));
        QCOMPARE(reasons.size(), 1);
        QVERIFY2(reasons.constFirst().startsWith(message), qPrintable(errors));
    }

    // The command line's values are used and the file's bad ones never
    // read; a --token there wins over the file's token-file.
    void commandLineWinsOverABadValue()
    {
        const QString config = path(QStringLiteral("bad-port.conf"));
        QVERIFY(writeFile(config, "port = eighty\ntoken-file = /nonexistent/token\n"));
        ServiceInstance service(path(QStringLiteral("bad-port.db")), path(QStringLiteral("bad-port.log")), {},
            { QStringLiteral("--config"), config, QStringLiteral("--token"), QStringLiteral("from-the-command-line") });
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QCOMPARE(service.get("/v2/report", { { "Authorization", "Bearer from-the-command-line" } }).status, 200);
        QCOMPARE(service.stop(), 0);
    }

    // Every option is listed with its default.
    void helpListsEveryOptionWithItsDefault()
    {
        QProcess process;
        process.start(ServiceInstance::executable(), { QStringLiteral("--help") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        // One entry per option: its line and the indented lines after it.
        const QRegularExpression entry(
            QStringLiteral("^  --([a-z-]+) <[^>]+>(.*(?:\\n {20,}.*)*)$"), QRegularExpression::MultilineOption);
        QStringList seen;
        for (auto it = entry.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            seen << match.captured(1);
            QVERIFY2(match.captured(2).contains(QLatin1String("default")), qPrintable(match.captured(0)));
        }
        for (const char *name : { "listen", "port", "db", "db-pool", "retention-days", "questionnaires", "token",
                 "token-file", "cert", "key", "request-timeout", "idle-timeout", "send-timeout", "max-connections",
                 "max-connections-per-client", "threads", "trusted-proxy", "shutdown-timeout", "config" })
            QVERIFY2(seen.contains(QLatin1String(name)), name);
    }

    // The unit as systemd reads it, in a root of its own that holds the
    // built service where the unit expects it: no warning, no error.
    void systemdUnitVerifies()
    {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed (Debian package systemd): the unit is not checked");
        QFile unitFile(kUnit);
        QVERIFY(unitFile.open(QIODevice::ReadOnly));
        const QString unit = QString::fromUtf8(unitFile.readAll());
        const QRegularExpression execStart(
            QStringLiteral("^ExecStart=(\\S+)(.*)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch started = execStart.match(unit);
        QVERIFY(started.hasMatch());
        // The token never on the command line, and the settings an
        // operator expects of a service facing the internet.
        QVERIFY(!started.captured(2).contains(QLatin1String("--token ")));
        QVERIFY(started.captured(2).contains(QLatin1String("--token-file ${CREDENTIALS_DIRECTORY}/token")));
        for (const char *line : { "DynamicUser=yes", "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
                 "NoNewPrivileges=yes", "StateDirectory=zrfeedback-service",
                 "ReadWritePaths=/var/lib/zrfeedback-service", "Restart=on-failure" })
            QVERIFY2(unit.contains(QLatin1Char('\n') + QLatin1String(line) + QLatin1Char('\n')), line);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString executable = root.path() + started.captured(1);
        QVERIFY(QDir().mkpath(QFileInfo(executable).path()));
        QVERIFY(QFile::copy(ServiceInstance::executable(), executable));
        const QString units = root.filePath(QStringLiteral("lib/systemd/system"));
        QVERIFY(QDir().mkpath(units));
        // The targets the unit's default dependencies name.
        for (const QString &name :
            QDir(QStringLiteral("/lib/systemd/system")).entryList({ QStringLiteral("*.target") }))
            QFile::copy(QStringLiteral("/lib/systemd/system/") + name, units + QLatin1Char('/') + name);
        QVERIFY(QFile::copy(kUnit, units + QStringLiteral("/zrfeedback-service.service")));
        QProcess process;
        process.start(analyze,
            { QStringLiteral("verify"), QStringLiteral("--man=no"), QStringLiteral("--root=") + root.path(),
                QStringLiteral("zrfeedback-service.service") });
        QVERIFY(process.waitForFinished(60000));
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        QVERIFY2(process.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    // The sample configuration starts the service as the unit would: its
    // own unprivileged user, the token from a file only root and that user
    // read, the database in a folder of the user's own. The command line
    // moves the port and the database into the test's folder.
    void sampleConfigurationServes()
    {
        QVERIFY(QFile::exists(kSampleConfig));
        const QString state = path(QStringLiteral("state"));
        QVERIFY(QDir().mkpath(state));
        QVERIFY(writeFile(path(QStringLiteral("state/token")), "sample-token\n", QFile::ReadOwner | QFile::WriteOwner));
        const bool asNobody = ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
        QStringList arguments { QStringLiteral("--config"), kSampleConfig, QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--db"), path(QStringLiteral("state/feedback.db")),
            QStringLiteral("--token-file"), path(QStringLiteral("state/token")), QStringLiteral("--questionnaires"),
            ServiceInstance::questionnaireFolder() };
        QString program = ServiceInstance::executable();
        if (asNobody) {
            QVERIFY(
                QProcess::execute(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("nobody"), state })
                == 0);
            QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther | QFile::ExeGroup);
            // setpriv runs the service in its own place (runuser would stand
            // between the signal and the service).
            arguments = QStringList { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QStringLiteral("--"), program }
                + arguments;
            program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        } else {
            qInfo("not root: the service runs as the test's user");
        }
        ChildProcess process;
        process.setStandardErrorFile(path(QStringLiteral("sample.log")));
        process.start(program, arguments);
        QVERIFY(process.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine() || process.state() == QProcess::NotRunning, 30000);
        const QString line = QString::fromUtf8(process.readLine());
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n$")).match(line);
        QFile log(path(QStringLiteral("sample.log")));
        log.open(QIODevice::ReadOnly);
        QVERIFY2(match.hasMatch(), log.readAll().constData());
        // The token reached the service from the file.
        QProcess curl;
        const QString url = QStringLiteral("http://127.0.0.1:%1/v2/report").arg(match.captured(1));
        if (!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
            curl.start(QStringLiteral("curl"),
                { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer sample-token"), url });
            QVERIFY(curl.waitForFinished(30000));
            QCOMPARE(curl.readAllStandardOutput(), QByteArray("200"));
        }
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        if (asNobody)
            QCOMPARE(QFileInfo(path(QStringLiteral("state/feedback.db"))).owner(), QStringLiteral("nobody"));
    }
};

QTEST_GUILESS_MAIN(tst_Configuration)
#include "tst_Configuration.moc"
