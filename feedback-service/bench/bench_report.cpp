// The results view over a large seeded database: how long GET /v2/report
// and GET / take, as they open and narrowed by their filters, how much the
// service grows meanwhile, and how long a submission posted during the
// loads waits, for both stores. Prints a table; asserts nothing.
//
//   bench_report [--rows N] [--sqlite-only]

#include "BenchSupport.h"
#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "SubmissionStore.h"
#include "store/Counters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const QByteArray kToken = "bench-token";
// The option a seeded row chose, as its answer row has it.
const QByteArray kChoice = "CASE i % 3 WHEN 0 THEN 'Every day' WHEN 1 THEN 'Every week' ELSE 'Rarely' END";

// Four languages, five versions, all scores, a year of days; every
// submission answers a choice and a text question and keeps the document
// it was posted as (%2, its text answer %3).
const char *const kSeedSqlite = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, printf('2026-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28), 1234, 1, account, 'Test machine', version,
       '', stars, lang, 0, %2
FROM (SELECT i, 'user' || i || '@example.com' AS account, '2.1.0.' || (i % 5) AS version, i % 6 AS stars,
             CASE i % 4 WHEN 0 THEN 'English' WHEN 1 THEN 'German' WHEN 2 THEN 'Chinese' ELSE 'Arabic' END AS lang
      FROM n);
INSERT INTO answers SELECT id, 0, 3, 'How often do you use the application?',
       CASE id % 3 WHEN 0 THEN '["Every day"]' WHEN 1 THEN '["Every week"]' ELSE '["Rarely"]' END, '', pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
INSERT INTO answers SELECT id, 1, 2, 'What should we improve in the next version?', '[]', %3, pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
)sql";

const char *const kSeedPostgres = R"sql(
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, format('2026-%%s-%%sT10:00:00.000Z', lpad((1 + i %% 12)::text, 2, '0'), lpad((1 + i %% 28)::text, 2, '0')),
       1234, 1, account, 'Test machine', version, '', stars, lang, 0, %2
FROM (SELECT i, 'user' || i || '@example.com' AS account, '2.1.0.' || (i %% 5) AS version, i %% 6 AS stars,
             CASE i %% 4 WHEN 0 THEN 'English' WHEN 1 THEN 'German' WHEN 2 THEN 'Chinese' ELSE 'Arabic' END AS lang
      FROM generate_series(1, %1) AS i) AS row;
SELECT setval('submissions_id_seq', %1);
INSERT INTO answers SELECT id, 0, 3, 'How often do you use the application?',
       CASE id %% 3 WHEN 0 THEN '["Every day"]' WHEN 1 THEN '["Every week"]' ELSE '["Rarely"]' END, '', pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
INSERT INTO answers SELECT id, 1, 2, 'What should we improve in the next version?', '[]', %3, pid, version, lang, substr(received_at, 1, 10)
FROM submissions;
ANALYZE;
)sql";

QByteArray seedSql(bool postgres, int rows)
{
    QString sql = QString::fromUtf8(postgres ? kSeedPostgres : kSeedSqlite);
    if (postgres)
        sql.replace(QLatin1String("%%"), QLatin1String("%"));
    QByteArray all = sql.replace(QLatin1String("%1"), QString::number(rows)).toUtf8();
    // The bodies last, so that nothing in them is taken for a placeholder.
    all.replace("%2", kilobyteSubmissionSql("i", "stars", "account", "lang", "version", kChoice))
        .replace("%3", kilobyteTextSql("id"));
    // Rows written behind the store's back: count the totals again, as
    // a delete does.
    for (const char *step :
        Counters::rebuild(postgres ? ReportQueries::Dialect::Postgres : ReportQueries::Dialect::Sqlite))
        all += QByteArray(step) + ";\n";
    return all;
}

void measure(const char *engine, const QString &location, int rows, const QString &logFolder)
{
    QElapsedTimer timer;
    timer.start();
    if (!seedStore(location, [rows](bool postgres) { return seedSql(postgres, rows); }))
        return;
    std::printf("%s: %d submissions seeded in %.1f s\n", engine, rows, timer.elapsed() / 1000.0);
    ServiceInstance service(
        location, logFolder + QStringLiteral("/report-%1.log").arg(QString::fromLatin1(engine)), kToken);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    const long before = residentKb(service.processId(), "VmRSS:");
    const httplib::Headers auth { { "Authorization", "Bearer " + kToken.toStdString() } };
    // A submission alone, as the reference for the one posted under load.
    const QByteArray body = sampleSubmission(4, QStringLiteral("during the report"));
    httplib::Client poster("127.0.0.1", service.port());
    poster.set_tcp_nodelay(true);
    timer.restart();
    poster.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
    const qint64 alone = timer.nsecsElapsed() / 1000;

    // As it opens, then narrowed: a month of one language and version,
    // and a year of two versions side by side, added up from the totals
    // per day.
    for (const char *target :
        { "/v2/report", "/", "/v2/report?from=2026-03-01&to=2026-03-31&lang=Chinese&version=2.1.0.3",
            "/?from=2026-01-01&to=2026-12-31&compare=2.1.0.1,2.1.0.2" }) {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(300);
        qint64 best = -1;
        std::size_t size = 0;
        for (int run = 0; run < 3; ++run) {
            timer.restart();
            const auto result = client.Get(target, auth);
            const qint64 ms = timer.elapsed();
            if (!result || result->status != 200) {
                std::printf("%s GET %s failed\n", engine, target);
                break;
            }
            size = result->body.size();
            best = best < 0 ? ms : std::min(best, ms);
        }
        std::printf("%s GET %s %lld ms (best of 3), %zu bytes\n", engine, target, static_cast<long long>(best), size);
    }

    // Eight parallel loads of the page, and a submission posted meanwhile.
    std::atomic<int> done { 0 };
    std::vector<std::thread> loads;
    for (int i = 0; i < 8; ++i) {
        loads.emplace_back([&] {
            httplib::Client client("127.0.0.1", service.port());
            client.set_read_timeout(300);
            client.Get("/", auth);
            ++done;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.restart();
    const auto posted
        = poster.Post("/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
    const qint64 underLoad = timer.nsecsElapsed() / 1000;
    const int finishedFirst = done;
    for (std::thread &load : loads)
        load.join();
    const long peak = residentKb(service.processId(), "VmHWM:");
    std::printf("%s POST during 8 page loads: %lld us (%lld us alone, status %d, %d of 8 loads done before it)\n",
        engine, static_cast<long long>(underLoad), static_cast<long long>(alone), posted ? posted->status : 0,
        finishedFirst);
    std::printf("%s memory: %ld MB resident at start, %ld MB peak, %ld MB extra\n", engine, before / 1024, peak / 1024,
        (peak - before) / 1024);
    service.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int rows = rowsArgument(arguments, 100000);

    QTemporaryDir folder;
    measure("SQLite", folder.filePath(QStringLiteral("report.db")), rows, folder.path());
    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    PostgresServer postgres;
    const QString uri = postgresDatabase(postgres, QStringLiteral("report"));
    if (uri.isEmpty())
        return 0;
    measure("PostgreSQL", uri, rows, folder.path());
    return 0;
}
