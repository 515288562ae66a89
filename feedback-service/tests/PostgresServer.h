#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: initdb into a temporary folder,
// started with pg_ctl on a free loopback port, trust authentication for one
// superuser, stopped and deleted again by the destructor. Run as root, the
// server runs as the unprivileged "postgres" system user, since PostgreSQL
// refuses to run as root.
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

    // Creates an empty database and returns its connection URI.
    QString createDatabase(const QString &name, QString *error);
    int port() const { return m_port; }

private:
    bool run(const QString &program, const QStringList &arguments, QString *error, bool asServerUser = true);

    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_running = false;
};
