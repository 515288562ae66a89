#include "BenchSupport.h"

#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "SubmissionStore.h"

#include <QFile>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

QByteArray kilobyteSubmission(int i)
{
    QString text = QStringLiteral("submission %1: ").arg(i);
    while (text.size() < 640)
        text += QStringLiteral("the export dialog should remember the last folder; ");
    return sampleSubmission(i % 6, text.left(640));
}

std::vector<int> coreList(const QString &text)
{
    std::vector<int> cores;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        const int first = range.first().toInt();
        const int last = range.size() > 1 ? range.at(1).toInt() : first;
        for (int core = first; core <= last; ++core)
            cores.push_back(core);
    }
    return cores;
}

long residentKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int rowsArgument(const QStringList &arguments, int fallback)
{
    const int at = arguments.indexOf(QStringLiteral("--rows"));
    if (at > 0 && at + 1 < arguments.size())
        return std::max(1, arguments.at(at + 1).toInt());
    return fallback;
}

bool seedStore(const QString &location, const std::function<QByteArray(bool postgres)> &sql)
{
    QString error;
    if (!SubmissionStore::open(location, {}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    if (SubmissionStore::isPostgresLocation(location)) {
        PGconn *conn = PQconnectdb(location.toUtf8().constData());
        PGresult *result = PQexec(conn, sql(true).constData());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok)
            std::fprintf(stderr, "%s\n", PQerrorMessage(conn));
        PQclear(result);
        PQfinish(conn);
        return ok;
    }
    sqlite3 *db = nullptr;
    sqlite3_open(location.toUtf8().constData(), &db);
    char *message = nullptr;
    const bool ok
        = sqlite3_exec(db, ("BEGIN;" + sql(false) + "COMMIT;").constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n", message);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

QString postgresDatabase(PostgresServer &postgres, const QString &name)
{
    QString error;
    QString uri;
    if (postgres.setUp(&error))
        uri = postgres.createDatabase(name, &error);
    if (uri.isEmpty())
        std::printf("PostgreSQL skipped: %s\n", qPrintable(error));
    return uri;
}
