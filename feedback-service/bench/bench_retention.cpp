// Submissions while a large retention run and a large erasure delete: how
// long each submission posted meanwhile waits, next to the same
// submissions once nothing is deleted (the reference, measured in the same
// run), for both stores. Prints a table; asserts nothing.
//
//   bench_retention [--rows N] [--sqlite-only]
//
// N submissions (500 000 unless told) were received years ago and go in
// the retention run at start; 20 000 recent ones stay, half of them of one
// account, which the erasure then deletes.

#include "BenchSupport.h"
#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "SubmissionStore.h"
#include "store/Counters.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QByteArray kToken = "bench-token";
constexpr int kRecent = 20000;
// The option a seeded row chose, as its answer row has it.
const QByteArray kChoice = "CASE i % 3 WHEN 0 THEN 'Every day' WHEN 1 THEN 'Every week' ELSE 'Rarely' END";

// %1 old rows, then kRecent rows received on %2 (a day within the
// retention period); every submission answers a choice and a text
// question, in four languages and five versions, and keeps the document
// it was posted as (%4, its text answer %5).
const char *const kSeedSqlite = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1 + %3)
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, received_at, 1234, 1, account, 'Test machine', version, '', stars, lang, 0, %4
FROM (SELECT i, CASE WHEN i <= %1 THEN printf('2020-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28)
                     ELSE '%2T10:00:00.000Z' END AS received_at,
             CASE WHEN i > %1 AND i % 2 = 0 THEN 'heavy@example.com' ELSE 'user' || i || '@example.com' END AS account,
             '2.1.0.' || (i % 5) AS version, i % 6 AS stars,
             CASE i % 4 WHEN 0 THEN 'English' WHEN 1 THEN 'German' WHEN 2 THEN 'Chinese' ELSE 'Arabic' END AS lang
      FROM n);
INSERT INTO answers SELECT id, 0, 3, 'How often do you use the application?',
       CASE id % 3 WHEN 0 THEN '["Every day"]' WHEN 1 THEN '["Every week"]' ELSE '["Rarely"]' END, '', pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
INSERT INTO answers SELECT id, 1, 2, 'What should we improve in the next version?', '[]', %5, pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
)sql";

const char *const kSeedPostgres = R"sql(
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, received_at, 1234, 1, account, 'Test machine', version, '', stars, lang, 0, %4
FROM (SELECT i, CASE WHEN i <= %1
                     THEN format('2020-%%s-%%sT10:00:00.000Z', lpad((1 + i %% 12)::text, 2, '0'), lpad((1 + i %% 28)::text, 2, '0'))
                     ELSE '%2T10:00:00.000Z' END AS received_at,
             CASE WHEN i > %1 AND i %% 2 = 0 THEN 'heavy@example.com' ELSE 'user' || i || '@example.com' END AS account,
             '2.1.0.' || (i %% 5) AS version, i %% 6 AS stars,
             CASE i %% 4 WHEN 0 THEN 'English' WHEN 1 THEN 'German' WHEN 2 THEN 'Chinese' ELSE 'Arabic' END AS lang
      FROM generate_series(1, %1 + %3) AS i) AS row;
SELECT setval('submissions_id_seq', %1 + %3);
INSERT INTO answers SELECT id, 0, 3, 'How often do you use the application?',
       CASE id %% 3 WHEN 0 THEN '["Every day"]' WHEN 1 THEN '["Every week"]' ELSE '["Rarely"]' END, '', pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
INSERT INTO answers SELECT id, 1, 2, 'What should we improve in the next version?', '[]', %5, pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
)sql";

QByteArray seedSql(bool postgres, int rows)
{
    QByteArray sql = QString::fromUtf8(postgres ? kSeedPostgres : kSeedSqlite)
                         .replace(QLatin1String("%1"), QString::number(rows))
                         .replace(QLatin1String("%2"), QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate))
                         .replace(QLatin1String("%3"), QString::number(kRecent))
                         .toUtf8();
    // The bodies last, so that nothing in them is taken for a placeholder.
    sql.replace("%4", kilobyteSubmissionSql("i", "stars", "account", "lang", "version", kChoice))
        .replace("%5", kilobyteTextSql("id"));
    // Rows written behind the store's back: their totals counted once.
    for (const char *step :
        Counters::rebuild(postgres ? ReportQueries::Dialect::Postgres : ReportQueries::Dialect::Sqlite))
        sql += QByteArray(step) + ";\n";
    if (postgres) {
        sql.replace("%%", "%");
        sql += "ANALYZE;";
    }
    return sql;
}

// Posts one submission after another until `done` holds (and at least
// `minimum` of them); returns each one's time in microseconds.
std::vector<qint64> postWhile(int port, const std::function<bool()> &busy, int minimum, int *failures)
{
    const QByteArray body = sampleSubmission(4, QStringLiteral("during the deletion"));
    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(60);
    std::vector<qint64> times;
    QElapsedTimer timer;
    while (busy() || int(times.size()) < minimum) {
        timer.restart();
        const auto result
            = client.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
        times.push_back(timer.nsecsElapsed() / 1000);
        if (!result || result->status != 200)
            ++*failures;
    }
    return times;
}

void report(const char *engine, const char *what, std::vector<qint64> times, int failures, qint64 reference)
{
    std::sort(times.begin(), times.end());
    const auto at = [&times](double share) {
        return times[std::min(times.size() - 1, std::size_t(share * double(times.size())))];
    };
    std::printf("%s POST during %-9s %6zu posted, median %6lld us, p99 %6lld us, max %7lld us, %d failed;"
                " max / median alone %.1f\n",
        engine, what, times.size(), static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
        static_cast<long long>(times.back()), failures, double(times.back()) / double(std::max<qint64>(reference, 1)));
}

void measure(const char *engine, const QString &location, int rows, const QString &logFolder)
{
    QElapsedTimer timer;
    timer.start();
    if (!seedStore(location, [rows](bool postgres) { return seedSql(postgres, rows); }))
        return;
    std::printf(
        "%s: %d old and %d recent submissions seeded in %.1f s\n", engine, rows, kRecent, timer.elapsed() / 1000.0);
    ServiceInstance service(location, logFolder + QStringLiteral("/retention-%1.log").arg(QString::fromLatin1(engine)),
        kToken, { QStringLiteral("--retention-days"), QStringLiteral("365") });
    QString error;
    timer.restart();
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    const auto retained = [&service] { return service.log().contains(QLatin1String(" retention: ")); };
    int failures = 0;
    const std::vector<qint64> duringRetention = postWhile(
        service.port(), [&] { return !retained(); }, 1, &failures);
    const qint64 retention = timer.elapsed();
    const int retentionFailures = failures;

    // The reference: the same submissions with nothing being deleted.
    failures = 0;
    std::vector<qint64> alone = postWhile(
        service.port(), [] { return false; }, 200, &failures);
    std::sort(alone.begin(), alone.end());
    const qint64 median = alone[alone.size() / 2];

    std::atomic<bool> erasing { true };
    qint64 erasure = 0;
    std::string erased;
    std::thread eraser([&] {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(600);
        const std::string body = R"({"account": "heavy@example.com"})";
        QElapsedTimer clock;
        clock.start();
        const auto result = client.Post(
            "/v2/erasure", { { "Authorization", "Bearer " + kToken.toStdString() } }, body, "application/json");
        erasure = clock.elapsed();
        erased = result ? result->body : std::string("no answer");
        erasing = false;
    });
    int erasureFailures = 0;
    const std::vector<qint64> duringErasure = postWhile(
        service.port(), [&] { return erasing.load(); }, 1, &erasureFailures);
    eraser.join();

    const QString log = service.log();
    const int line = log.indexOf(QLatin1String(" retention: "));
    std::printf("%s retention: %.1f s, %s\n", engine, retention / 1000.0,
        qPrintable(log.mid(line + 1, log.indexOf(QLatin1Char('\n'), line) - line - 1)));
    std::printf("%s erasure: %.1f s, %s\n", engine, erasure / 1000.0, erased.c_str());
    report(engine, "retention", duringRetention, retentionFailures, median);
    report(engine, "erasure", duringErasure, erasureFailures, median);
    report(engine, "nothing", alone, failures, median);
    service.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int rows = rowsArgument(arguments, 500000);

    QTemporaryDir folder;
    measure("SQLite", folder.filePath(QStringLiteral("retention.db")), rows, folder.path());
    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    PostgresServer postgres;
    const QString uri = postgresDatabase(postgres, QStringLiteral("retention"));
    if (uri.isEmpty())
        return 0;
    measure("PostgreSQL", uri, rows, folder.path());
    return 0;
}
