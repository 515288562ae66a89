#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

// The postmaster as a child of this process that ends with it: the kernel
// sends it SIGINT (a fast shutdown) when the thread that started it ends,
// also when the test is killed, so that no server outlives its suite.
class PostmasterProcess : public QProcess {
public:
    // As root the server gives up root for the "postgres" system user,
    // since PostgreSQL refuses to run as root.
    void setServerUser(uint uid, uint gid)
    {
        m_uid = uid;
        m_gid = gid;
        m_switchUser = true;
    }

protected:
    void setupChildProcess() override;

private:
    uint m_uid = 0;
    uint m_gid = 0;
    bool m_switchUser = false;
    const qint64 m_parent = QCoreApplication::applicationPid();
};

// A process that continues the stopped server processes it is given once
// the thread that started it ends, also when the test is killed: the
// kernel's parent-death signal would otherwise wait, undelivered, on a
// stopped postmaster for ever.
class ResumeGuard : public QProcess {
protected:
    void setupChildProcess() override;

private:
    const qint64 m_parent = QCoreApplication::applicationPid();
};

// A PostgreSQL server of the test's own: initdb into a temporary folder,
// the postmaster started directly (not through pg_ctl, which would leave it
// to init) on a free loopback port, trust authentication for one superuser,
// stopped and deleted again by the destructor, and ended by the kernel
// should the test die first. Run as root, the server runs as the
// unprivileged "postgres" system user.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Whether the PostgreSQL server programs are installed.
    static bool isInstalled();

    // initdb, then start. False with the reason otherwise.
    bool setUp(QString *error);
    bool start(QString *error);
    // A fast shutdown: open connections are cut, as in a real restart.
    bool stop(QString *error);
    // Stops (SIGSTOP) or continues (SIGCONT) the postmaster and every
    // server process under it: a database that hangs without closing a
    // connection. A test killed meanwhile still leaves them continued, and
    // so ended.
    void suspend();
    void resume();
    // The postmaster and its server processes.
    QVector<qint64> processIds() const;
    // A postmaster and every process whose parent it is (also a server this
    // class did not start, such as a deployment's).
    static QVector<qint64> processTree(qint64 postmaster);

    // Creates an empty database and returns its connection URI.
    QString createDatabase(const QString &name, QString *error);
    int port() const { return m_port; }

private:
    bool run(const QString &program, const QStringList &arguments, QString *error, bool asServerUser = true);

    QTemporaryDir m_dir;
    PostmasterProcess m_postmaster;
    ResumeGuard m_resumeGuard;
    int m_port = 0;
    bool m_running = false;
    bool m_suspended = false;
};
