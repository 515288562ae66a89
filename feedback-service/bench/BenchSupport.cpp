/*
 * Supplies the benchmarks with test submissions, store seeding, memory readings and argument
 * parsing. A submission exists in two forms that have to agree: one built in C++ for posting, and
 * one as an SQL expression that lets the database generate many rows itself. seedStore() runs such
 * SQL directly against SQLite or PostgreSQL.
 */
#include "BenchSupport.h"

#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "SubmissionStore.h"

#include <QFile>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTextLength = 640;
const char *const kFiller = "the export dialog should remember the last folder; ";

// An SQL string literal of `text`.
QByteArray quoted(QByteArray text)
{
    return '\'' + text.replace('\'', "''") + '\'';
}

} // namespace

QByteArray kilobyteSubmission(int i)
{
    QString text = QStringLiteral("submission %1: ").arg(i);
    while (text.size() < kTextLength)
        text += QLatin1String(kFiller);
    // The score cycles through 0 to 5, so submission 7 gets score 1. The text is cut to exactly
    // kTextLength characters.
    return sampleSubmission(i % 6, text.left(kTextLength));
}

QByteArray kilobyteTextSql(const QByteArray &number)
{
    // More filler than any number's prefix can leave room for.
    const QByteArray filler = QByteArray(kFiller).repeated(kTextLength / int(qstrlen(kFiller)) + 1);
    // The filler has 51 characters, so 640 / 51 + 1 = 13 copies give 663, and substr cuts the sum
    // to 640 as left() does above.
    return "substr('submission ' || (" + number + ") || ': ' || " + quoted(filler) + ", 1, "
        + QByteArray::number(kTextLength) + ")";
}

QByteArray kilobyteSubmissionSql(const QByteArray &number, const QByteArray &stars, const QByteArray &account,
    const QByteArray &lang, const QByteArray &version, const QByteArray &choice)
{
    // The builder's own document per score, its fixed values then swapped
    // for the row's; none of them occurs anywhere else in it.
    const QString marker = QStringLiteral("@text@");
    // There is no ELSE: a score outside 0 to 5 makes the whole expression NULL.
    QByteArray byScore = "CASE (" + stars + ")";
    for (int score = 0; score < 6; ++score)
        byScore += " WHEN " + QByteArray::number(score) + " THEN " + quoted(sampleSubmission(score, marker));
    byScore += " END";
    // Wraps `in` in one more SQL replace(), so the calls below nest and the first swap is the
    // innermost. `to` is SQL and goes in unquoted.
    const auto swap = [](const QByteArray &in, const char *from, const QByteArray &to) {
        return "replace(" + in + ", " + quoted(from) + ", " + to + ")";
    };
    QByteArray sql = swap(byScore, "@text@", kilobyteTextSql(number));
    // The quotation marks belong to the pattern, so only a complete JSON string matches. The row's
    // value is inserted without JSON escaping and must not need it.
    sql = swap(sql, "\"user@example.com\"", "'\"' || (" + account + ") || '\"'");
    sql = swap(sql, "\"English\"", "'\"' || (" + lang + ") || '\"'");
    sql = swap(sql, "\"2.1.0.7\"", "'\"' || (" + version + ") || '\"'");
    return swap(sql, "\"Every day\"", "'\"' || (" + choice + ") || '\"'");
}

std::vector<int> coreList(const QString &text)
{
    std::vector<int> cores;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        const int first = range.first().toInt();
        // "0,2-3" gives 0, 2, 3; a single number is a range of one.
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
        // From "VmRSS:   5120 kB" this takes 5120; `field` must include the colon.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int rowsArgument(const QStringList &arguments, int fallback)
{
    const int at = arguments.indexOf(QStringLiteral("--rows"));
    // Index 0 is the program's name. A trailing --rows without a number gives the fallback, while
    // 0 or a non-number after it gives 1.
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
        // A failed connection ends here as well: libpq reports a missing result as a fatal error,
        // and the connection still holds the message.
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
    // COMMIT is appended directly, so the seeding SQL must end with a semicolon. An error stops
    // execution before COMMIT, and closing the database rolls the rows back.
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
    // A failed setup and a failed creation both leave `uri` empty, so one check covers them.
    if (postgres.setUp(&error))
        uri = postgres.createDatabase(name, &error);
    if (uri.isEmpty())
        std::printf("PostgreSQL skipped: %s\n", qPrintable(error));
    return uri;
}
