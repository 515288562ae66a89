// Submissions per second through the service next to what the database
// underneath manages on its own, measured side by side in one run on the
// same disk: the ratio says how much of the engine the service leaves on the
// table. Prints a table; asserts nothing.
//
//   bench_throughput [--seconds N] [--threads N] [--sqlite-only]

#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "SubmissionStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// About 1 KB as posted, as a long free-text answer makes it.
QByteArray kilobyteSubmission(int i)
{
    QString text = QStringLiteral("submission %1: ").arg(i);
    while (text.size() < 640)
        text += QStringLiteral("the export dialog should remember the last folder; ");
    return sampleSubmission(i % 6, text.left(640));
}

struct Row {
    QByteArray raw;
    QByteArray answerText;
};

// The rows the service would write, for the raw loops.
std::vector<Row> rows(int count)
{
    std::vector<Row> result;
    for (int i = 0; i < count; ++i) {
        const QByteArray raw = kilobyteSubmission(i);
        const QJsonArray data = QJsonDocument::fromJson(raw).object().value(QStringLiteral("data")).toArray();
        result.push_back({ raw,
            data.at(1)
                .toObject()
                .value(QStringLiteral("answer"))
                .toObject()
                .value(QStringLiteral("box_content"))
                .toString()
                .toUtf8() });
    }
    return result;
}

// Raw rates: the same three rows per submission (one submission, two
// answers), with the store's durability settings; `perTransaction` rows
// go into each transaction.
double sqliteRate(const QString &path, const std::vector<Row> &data, int perTransaction)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
    sqlite3_stmt *submission = nullptr;
    sqlite3_stmt *answer = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other, stars, lang,"
        " vip_type, raw) VALUES ('2026-01-01T00:00:00.000Z', 1234, 1, 'user@example.com', 'Test machine',"
        " '2.1.0.7', '', 4, 'English', 0, ?) RETURNING id",
        -1, &submission, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO answers (submission_id, position, type, question, options, box_content)"
        " VALUES (?, ?, 2, 'What should we improve in the next version?', '[]', ?)",
        -1, &answer, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % std::size_t(perTransaction) == 0)
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(submission, 1, data[i].raw.constData(), data[i].raw.size(), SQLITE_STATIC);
        sqlite3_step(submission);
        const sqlite3_int64 id = sqlite3_column_int64(submission, 0);
        sqlite3_reset(submission);
        for (int position = 0; position < 2; ++position) {
            sqlite3_bind_int64(answer, 1, id);
            sqlite3_bind_int(answer, 2, position);
            sqlite3_bind_text(answer, 3, data[i].answerText.constData(), data[i].answerText.size(), SQLITE_STATIC);
            sqlite3_step(answer);
            sqlite3_reset(answer);
        }
        if (i % std::size_t(perTransaction) == std::size_t(perTransaction) - 1 || i + 1 == data.size())
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double rate = double(data.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    sqlite3_finalize(submission);
    sqlite3_finalize(answer);
    sqlite3_close(db);
    return rate;
}

double postgresRate(const QString &uri, const std::vector<Row> &data, int perTransaction)
{
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    PQclear(PQprepare(conn, "s",
        "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other, stars, lang,"
        " vip_type, raw) VALUES ('2026-01-01T00:00:00.000Z', 1234, 1, 'user@example.com', 'Test machine',"
        " '2.1.0.7', '', 4, 'English', 0, $1) RETURNING id",
        0, nullptr));
    PQclear(PQprepare(conn, "a",
        "INSERT INTO answers (submission_id, position, type, question, options, box_content)"
        " VALUES ($1::bigint, $2::integer, 2, 'What should we improve in the next version?', '[]', $3)",
        0, nullptr));
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % std::size_t(perTransaction) == 0)
            PQclear(PQexec(conn, "BEGIN"));
        const char *raw[] = { data[i].raw.constData() };
        PGresult *inserted = PQexecPrepared(conn, "s", 1, raw, nullptr, nullptr, 0);
        const QByteArray id(PQgetvalue(inserted, 0, 0));
        PQclear(inserted);
        for (int position = 0; position < 2; ++position) {
            const QByteArray number = QByteArray::number(position);
            const char *values[] = { id.constData(), number.constData(), data[i].answerText.constData() };
            PQclear(PQexecPrepared(conn, "a", 3, values, nullptr, nullptr, 0));
        }
        if (i % std::size_t(perTransaction) == std::size_t(perTransaction) - 1 || i + 1 == data.size())
            PQclear(PQexec(conn, "COMMIT"));
    }
    const double rate = double(data.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    PQfinish(conn);
    return rate;
}

// Submissions answered 200 per second by `concurrency` clients, each with
// its own connection, posting for `seconds`.
double postRate(int port, int concurrency, int seconds, bool keepAlive, int *failures)
{
    std::atomic<int> stored { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(keepAlive);
            // The body would otherwise wait for the ACK of the headers.
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            const QByteArray body = kilobyteSubmission(c);
            while (!stop) {
                const auto result = client.Post(
                    "/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
                if (result && result->status == 200)
                    ++stored;
                else
                    ++failed;
            }
        });
    }
    QElapsedTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread &client : clients)
        client.join();
    *failures = failed;
    return stored * 1000.0 / double(timer.elapsed());
}

bool makeSchema(const QString &location)
{
    QString error;
    const std::unique_ptr<SubmissionStore> store = SubmissionStore::open(location, {}, &error);
    if (!store)
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(location), qPrintable(error));
    return bool(store);
}

void measure(const char *engine, const std::function<QString(const QString &)> &database, int seconds,
    const QString &logFolder, const QStringList &extraArguments)
{
    const std::vector<Row> perRowData = rows(2000);
    const std::vector<Row> batchedData = rows(20000);
    const QString perRowDb = database(QStringLiteral("raw_row"));
    const QString batchedDb = database(QStringLiteral("raw_batch"));
    if (!makeSchema(perRowDb) || !makeSchema(batchedDb))
        return;
    const bool isPostgres = SubmissionStore::isPostgresLocation(perRowDb);
    const double perRow = isPostgres ? postgresRate(perRowDb, perRowData, 1) : sqliteRate(perRowDb, perRowData, 1);
    const double batched
        = isPostgres ? postgresRate(batchedDb, batchedData, 1000) : sqliteRate(batchedDb, batchedData, 1000);
    std::printf("%s raw: %.0f transactions/s (one row each), %.0f rows/s batched by 1000\n", engine, perRow, batched);

    for (const bool keepAlive : { true, false }) {
        ServiceInstance service(database(keepAlive ? QStringLiteral("service_ka") : QStringLiteral("service_close")),
            logFolder + QStringLiteral("/%1-%2.log").arg(QString::fromLatin1(engine)).arg(keepAlive), {},
            extraArguments);
        QString error;
        if (!service.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return;
        }
        for (const int concurrency : { 1, 16, 64 }) {
            int failures = 0;
            const double rate = postRate(service.port(), concurrency, seconds, keepAlive, &failures);
            std::printf("%s POST %-10s c=%-3d %7.0f/s  = %5.2f x per-row txn, %5.2f x batched rows%s\n", engine,
                keepAlive ? "keep-alive" : "close", concurrency, rate, rate / perRow, rate / batched,
                failures ? qPrintable(QStringLiteral("  (%1 failed)").arg(failures)) : "");
            std::fflush(stdout);
        }
        service.stop();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int seconds = 3;
    const int at = arguments.indexOf(QStringLiteral("--seconds"));
    if (at > 0 && at + 1 < arguments.size())
        seconds = std::max(1, arguments.at(at + 1).toInt());

    // --threads N passes a thread count to the service, to compare one
    // against the default of one per core.
    QStringList serviceArguments;
    const int threadsAt = arguments.indexOf(QStringLiteral("--threads"));
    if (threadsAt > 0 && threadsAt + 1 < arguments.size())
        serviceArguments << QStringLiteral("--threads") << arguments.at(threadsAt + 1);

    QTemporaryDir folder;
    std::printf("all databases in %s\n", qPrintable(folder.path()));
    measure(
        "SQLite", [&folder](const QString &name) { return folder.filePath(name + QStringLiteral(".db")); }, seconds,
        folder.path(), serviceArguments);

    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    PostgresServer postgres;
    QString error;
    if (!postgres.setUp(&error)) {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(error));
        return 0;
    }
    measure(
        "PostgreSQL",
        [&postgres](const QString &name) {
            QString problem;
            const QString uri = postgres.createDatabase(name, &problem);
            if (uri.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(problem));
            return uri;
        },
        seconds, folder.path(), serviceArguments);
    return 0;
}
