// Starts what the suites start (a PostgreSQL server of its own and the
// service), prints their process ids and waits to be killed: the suite
// tst_ChildServers kills it and checks that nothing it started lives on.
// With --suspended the server is stopped (SIGSTOP) first, as a test of a
// hung database leaves it.

#include "PostgresServer.h"
#include "ServiceInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QString error;
    PostgresServer postgres;
    const bool withPostgres = PostgresServer::isInstalled();
    if (withPostgres && !postgres.setUp(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ServiceInstance service(dir.filePath(QStringLiteral("held.db")), dir.filePath(QStringLiteral("held.log")));
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (withPostgres && app.arguments().contains(QStringLiteral("--suspended")))
        postgres.suspend();
    if (withPostgres) {
        for (const qint64 pid : postgres.processIds())
            std::printf("postgres %lld\n", static_cast<long long>(pid));
    }
    std::printf("service %lld\nready\n", static_cast<long long>(service.processId()));
    std::fflush(stdout);
    return app.exec();
}
