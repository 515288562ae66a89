#include "PostgresServer.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer()
{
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
    // The port may have been taken between the probe and the start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_port == 0 || attempt > 0)
            m_port = freePort();
        const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c max_connections=200")
                                    .arg(m_port)
                                    .arg(m_dir.path());
        if (run(QStringLiteral("pg_ctl"),
                { QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                    m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-o"), options,
                    QStringLiteral("start") },
                error)) {
            m_running = true;
            return true;
        }
    }
    return false;
}

bool PostgresServer::stop(QString *error)
{
    const bool stopped = run(QStringLiteral("pg_ctl"),
        { QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("fast"),
            QStringLiteral("-w"), QStringLiteral("stop") },
        error);
    m_running = !stopped;
    return stopped;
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
