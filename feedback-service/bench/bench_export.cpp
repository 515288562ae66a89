// The CSV export of a large seeded database: how long GET /v2/export.csv
// takes, how large it is, and how much the service grows meanwhile, next
// to the export's own size (which a service that gathers the file before
// sending it holds at least once) and to the service's size at rest. The
// client reads as fast as it can. Prints a table; asserts nothing.
//
//   bench_export [--rows N] [--sqlite-only]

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

// Rows as the library sends them: a device line, a version, an e-mail, and
// the raw document with a choice, a multiple choice and a text answer, about
// 900 bytes of CSV each.
const char *const kRaw = R"({"pid":1234,"sys_type":1,"account":"user@example.com","device":"Windows 10 Pro 22H2 x64, )"
                         R"(Intel Core i7-8700 @ 3.20GHz, 16 GB","version":"2.1.0.7","other":"","stars":4,"lang":)"
                         R"("English","vip_type":0,"data":[{"type":3,"question":"How often do you use the )"
                         R"(application?","answer":{"options":["Every day"],"box_content":""}},{"type":1,)"
                         R"("question":"Which features do you use?","answer":{"options":["Batch conversion",)"
                         R"("Screen recording","Audio extraction"],"box_content":"and the command line"}},)"
                         R"({"type":2,"question":"What should we improve in the next version?","answer":)"
                         R"({"options":[],"box_content":"Bigger fonts in the settings dialog, a dark mode, and )"
                         R"(faster start on older machines"}}]})";

const char *const kSeedSqlite = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, printf('2026-%02d-%02dT10:00:00.000Z', 1 + i % 12, 1 + i % 28), 1234, 1, 'user' || i || '@example.com',
       'Windows 10 Pro 22H2 x64, Intel Core i7-8700 @ 3.20GHz, 16 GB', '2.1.0.' || (i % 5), '', i % 6, 'English', 0,
       '%2'
FROM n;
)sql";

const char *const kSeedPostgres = R"sql(
INSERT INTO submissions (id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw)
SELECT i, format('2026-%%s-%%sT10:00:00.000Z', lpad((1 + i %% 12)::text, 2, '0'), lpad((1 + i %% 28)::text, 2, '0')),
       1234, 1, 'user' || i || '@example.com', 'Windows 10 Pro 22H2 x64, Intel Core i7-8700 @ 3.20GHz, 16 GB',
       '2.1.0.' || (i %% 5), '', i %% 6, 'English', 0, '%2'
FROM generate_series(1, %1) AS i;
SELECT setval('submissions_id_seq', %1);
ANALYZE;
)sql";

QByteArray seedSql(bool postgres, int rows)
{
    QByteArray sql = QString::fromUtf8(postgres ? kSeedPostgres : kSeedSqlite)
                         .replace(QLatin1String("%1"), QString::number(rows))
                         .replace(QLatin1String("%2"), QString::fromUtf8(kRaw))
                         .toUtf8();
    // The export reads the submissions alone; the totals are left empty.
    if (postgres)
        sql.replace("%%", "%");
    return sql;
}

void measure(const char *engine, const QString &location, int rows, const QString &logFolder)
{
    QElapsedTimer timer;
    timer.start();
    if (!seedStore(location, [rows](bool postgres) { return seedSql(postgres, rows); }))
        return;
    std::printf("%s: %d submissions seeded in %.1f s\n", engine, rows, timer.elapsed() / 1000.0);
    ServiceInstance service(
        location, logFolder + QStringLiteral("/export-%1.log").arg(QString::fromLatin1(engine)), kToken);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    const long before = residentKb(service.processId(), "VmRSS:");
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(600);
    std::size_t bytes = 0;
    std::size_t lines = 0;
    timer.restart();
    const auto result = client.Get("/v2/export.csv", { { "Authorization", "Bearer " + kToken.toStdString() } },
        [&](const char *data, std::size_t length) {
            bytes += length;
            lines += std::size_t(std::count(data, data + length, '\n'));
            return true;
        });
    const qint64 ms = timer.elapsed();
    const long peak = residentKb(service.processId(), "VmHWM:");
    if (!result || result->status != 200) {
        std::printf("%s GET /v2/export.csv failed\n", engine);
        return;
    }
    const double extraMb = double(peak - before) / 1024.0;
    const double exportMb = double(bytes) / (1024.0 * 1024.0);
    std::printf("%s export: %zu rows, %.1f MB in %.1f s (%.1f MB/s)\n", engine, lines - 1, exportMb, ms / 1000.0,
        exportMb * 1000.0 / double(std::max<qint64>(ms, 1)));
    std::printf("%s memory: %.1f MB resident at start, %.1f MB peak, %.1f MB extra\n", engine, before / 1024.0,
        peak / 1024.0, extraMb);
    std::printf("%s ratios: peak / start %.2f, extra / export size %.3f\n", engine,
        double(peak) / double(std::max(before, 1L)), extraMb / std::max(exportMb, 0.001));
    service.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int rows = rowsArgument(arguments, 1000000);

    QTemporaryDir folder;
    measure("SQLite", folder.filePath(QStringLiteral("export.db")), rows, folder.path());
    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    PostgresServer postgres;
    const QString uri = postgresDatabase(postgres, QStringLiteral("export"));
    if (uri.isEmpty())
        return 0;
    measure("PostgreSQL", uri, rows, folder.path());
    return 0;
}
