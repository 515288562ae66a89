#include "PostgresServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char *const kSuperuser = "zrfeedback";

QString binDir()
{
    const QByteArray configured = qgetenv("ZRFEEDBACK_PG_BINDIR");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    // Debian keeps the server programs out of PATH, one folder per major
    // version; the newest wins.
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    const QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString bin = versions.filePath(*it + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

bool isRoot()
{
    return ::geteuid() == 0;
}

constexpr int kStartLimitMs = 60000;

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

void PostmasterProcess::setupChildProcess()
{
    // In the child, between fork and exec: only system calls from here on.
    if (m_switchUser) {
        const gid_t group = gid_t(m_gid);
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(uid_t(m_uid)) != 0)
            ::_exit(127);
    }
    // After the change of user, which clears the parent-death signal.
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    // The parent may have died before the signal was asked for.
    if (::getppid() != pid_t(m_parent))
        ::_exit(127);
}

void ResumeGuard::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != pid_t(m_parent))
        ::_exit(127);
}

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer()
{
    resume();
    if (m_running)
        stop(nullptr);
}

bool PostgresServer::isInstalled()
{
    return !binDir().isEmpty();
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, QString *error, bool asServerUser)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = QDir(binDir()).filePath(program);
    if (asServerUser && isRoot())
        process.start(QStringLiteral("runuser"),
            QStringList { QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), path } + arguments);
    else
        process.start(path, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool PostgresServer::setUp(QString *error)
{
    if (!isInstalled()) {
        if (error)
            *error = QStringLiteral("PostgreSQL's server programs are not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (isRoot()) {
        // The server user must own the folder it writes to.
        if (QProcess::execute(QStringLiteral("chown"), { QStringLiteral("postgres:postgres"), m_dir.path() }) != 0) {
            if (error)
                *error = QStringLiteral("cannot give %1 to the postgres user").arg(m_dir.path());
            return false;
        }
    }
    if (!run(QStringLiteral("initdb"),
            { QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                QString::fromLatin1(kSuperuser), QStringLiteral("-E"), QStringLiteral("UTF8"),
                QStringLiteral("--locale=C"), QStringLiteral("--auth=trust") },
            error))
        return false;
    return start(error);
}

bool PostgresServer::start(QString *error)
{
    if (isRoot()) {
        const passwd *user = ::getpwnam("postgres");
        if (!user) {
            if (error)
                *error = QStringLiteral("no postgres system user");
            return false;
        }
        m_postmaster.setServerUser(user->pw_uid, user->pw_gid);
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    // The port may have been taken between the probe and the start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_port == 0 || attempt > 0)
            m_port = freePort();
        m_postmaster.setStandardOutputFile(log, QIODevice::Append);
        m_postmaster.setStandardErrorFile(log, QIODevice::Append);
        m_postmaster.start(QDir(binDir()).filePath(QStringLiteral("postgres")),
            { QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-k"),
                m_dir.path(), QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                QStringLiteral("max_connections=200") });
        if (!m_postmaster.waitForStarted(kStartLimitMs))
            continue;
        // The postmaster notes in its pid file when it takes connections.
        const QDeadlineTimer deadline(kStartLimitMs);
        while (m_postmaster.state() == QProcess::Running && !deadline.hasExpired()) {
            QFile pidFile(data + QStringLiteral("/postmaster.pid"));
            if (pidFile.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = pidFile.readAll().split('\n');
                if (lines.size() > 7 && lines.at(0).trimmed().toLongLong() == m_postmaster.processId()
                    && lines.at(7).trimmed() == "ready") {
                    m_running = true;
                    return true;
                }
            }
            QThread::msleep(50);
        }
        m_postmaster.kill();
        m_postmaster.waitForFinished(kStartLimitMs);
    }
    if (error) {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        *error = QStringLiteral("postgres did not start: %1").arg(QString::fromLocal8Bit(file.readAll().right(2000)));
    }
    return false;
}

bool PostgresServer::stop(QString *error)
{
    resume();
    if (m_postmaster.state() == QProcess::NotRunning) {
        m_running = false;
        return true;
    }
    ::kill(pid_t(m_postmaster.processId()), SIGINT);
    const bool stopped = m_postmaster.waitForFinished(kStartLimitMs);
    if (!stopped && error)
        *error = QStringLiteral("postgres did not stop");
    m_running = !stopped;
    return stopped;
}

QVector<qint64> PostgresServer::processIds() const
{
    return processTree(m_postmaster.processId());
}

QVector<qint64> PostgresServer::processTree(qint64 postmaster)
{
    QVector<qint64> found;
    if (postmaster <= 0)
        return found;
    found.append(postmaster);
    // Field 4 of /proc/PID/stat is the parent; the name before it may hold
    // blanks, so count from its closing parenthesis.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == postmaster)
            found.append(pid);
    }
    return found;
}

void PostgresServer::suspend()
{
    const QVector<qint64> processes = processIds();
    if (processes.isEmpty())
        return;
    // The guard is up (its trap set, as its line says) before anything stops.
    QStringList arguments { QStringLiteral("-c"),
        QStringLiteral("trap 'kill -CONT \"$@\" 2>/dev/null; exit 0' TERM; echo armed; "
                       "while :; do sleep 1 & wait $!; done"),
        QStringLiteral("resume-guard") };
    for (const qint64 pid : processes)
        arguments << QString::number(pid);
    m_resumeGuard.start(QStringLiteral("/bin/sh"), arguments);
    if (!m_resumeGuard.waitForReadyRead(10000))
        qWarning("the resume guard did not start: a killed test would leave PostgreSQL stopped");
    for (const qint64 pid : processes)
        ::kill(pid_t(pid), SIGSTOP);
    m_suspended = true;
}

void PostgresServer::resume()
{
    if (!m_suspended)
        return;
    if (m_resumeGuard.state() != QProcess::NotRunning) {
        m_resumeGuard.terminate();
        m_resumeGuard.waitForFinished(5000);
    }
    for (const qint64 pid : processIds())
        ::kill(pid_t(pid), SIGCONT);
    m_suspended = false;
}

QString PostgresServer::createDatabase(const QString &name, QString *error)
{
    if (!run(QStringLiteral("createdb"),
            { QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                QStringLiteral("-U"), QString::fromLatin1(kSuperuser), name },
            error, false))
        return {};
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QString::fromLatin1(kSuperuser)).arg(m_port).arg(name);
}
