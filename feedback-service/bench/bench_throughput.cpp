// Submissions per second through the service next to what the database
// underneath manages on its own, measured side by side in one run on the
// same disk: the ratio says how much of the engine the service leaves on the
// table. Prints a table; asserts nothing.
//
//   bench_throughput [--seconds N] [--threads N] [--sqlite-only]
//   bench_throughput --goals [--repetitions N] [--seconds N] [--client-cpus LIST]
//
// --goals measures on SQLite at 64 keep-alive connections, repetition after
// repetition: the configuration GETs (rate and p99) against the submission
// POSTs, and the POSTs against the service's own rows written straight
// through sqlite3, warm, at the batch the service forms and at the largest
// 64 connections could form; then min/median/max of the per-repetition
// ratios. With one writer the batches alternate between two halves of the
// clients: those answered by one commit post again while the next one runs,
// and wait for the one after (about 30 a commit, counted with perf stat on
// fdatasync at 64 connections). The service and the raw
// writes run on the CPUs the benchmark started with (taskset -c 0,1); the
// clients on --client-cpus (e.g. 2-5), else on the same CPUs.

#include "BenchSupport.h"
#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "store/Counters.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The two values the raw loops bind for one submission: the whole body for submissions.raw, and
// one answer text that both of its answers rows share.
struct Row {
    QByteArray raw;
    QByteArray answerText;
};

// The rows the service would write, for the raw loops.
std::vector<Row> rows(int count)
{
    // Built before the callers start a timer, so generating and parsing JSON never counts towards
    // a raw rate.
    std::vector<Row> result;
    for (int i = 0; i < count; ++i) {
        const QByteArray raw = kilobyteSubmission(i);
        const QJsonArray data = QJsonDocument::fromJson(raw).object().value(QStringLiteral("data")).toArray();
        // The text is taken from the second element of "data". Were a level of the path absent,
        // Qt's JSON accessors would yield an empty string here, not an error.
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
    // In WAL mode synchronous = FULL syncs the log at every commit, so perTransaction decides how
    // many submissions share one sync: 2000 rows at 1 need 2000 commits, 20000 rows at 1000 need
    // only 20.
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
    // Opening the file and preparing the statements stay outside the measured time; binding,
    // stepping and committing are inside it.
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < data.size(); ++i) {
        // With perTransaction 1000, BEGIN runs at i = 0, 1000, 2000 and COMMIT at 999, 1999, 2999.
        // With 1, both conditions hold on every pass. The extra test for the last row commits a
        // final group that is shorter than the rest.
        if (i % std::size_t(perTransaction) == 0)
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // SQLITE_STATIC spares a copy of the kilobyte body; it is allowed because data outlives
        // both statements and is not changed meanwhile.
        sqlite3_bind_text(submission, 1, data[i].raw.constData(), data[i].raw.size(), SQLITE_STATIC);
        sqlite3_step(submission);
        // The first step has done the insert and stands on the RETURNING row. The id must be read
        // before the reset, which discards that row; the reset in turn must come before the next
        // bind.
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
    // Elapsed time is in milliseconds, hence the factor: 2000 submissions in 500 ms give 4000/s.
    // The floor of 1 avoids a division by zero on a very short run.
    const double rate = double(data.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    sqlite3_finalize(submission);
    sqlite3_finalize(answer);
    sqlite3_close(db);
    return rate;
}

// Does the work of sqliteRate through libpq, with the same grouping into transactions. Each
// statement is a round trip of its own: at perTransaction 1 a submission costs five (BEGIN, three
// inserts, COMMIT), at 1000 hardly more than three.
double postgresRate(const QString &uri, const std::vector<Row> &data, int perTransaction)
{
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    PQclear(PQprepare(conn, "s",
        "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other, stars, lang,"
        " vip_type, raw) VALUES ('2026-01-01T00:00:00.000Z', 1234, 1, 'user@example.com', 'Test machine',"
        " '2.1.0.7', '', 4, 'English', 0, $1) RETURNING id",
        0, nullptr));
    // The parameters are sent as text; the casts fix the types of the two numeric ones.
    PQclear(PQprepare(conn, "a",
        "INSERT INTO answers (submission_id, position, type, question, options, box_content)"
        " VALUES ($1::bigint, $2::integer, 2, 'What should we improve in the next version?', '[]', $3)",
        0, nullptr));
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % std::size_t(perTransaction) == 0)
            PQclear(PQexec(conn, "BEGIN"));
        // No lengths or formats are passed below, so libpq reads each value as NUL-terminated
        // text.
        const char *raw[] = { data[i].raw.constData() };
        PGresult *inserted = PQexecPrepared(conn, "s", 1, raw, nullptr, nullptr, 0);
        // The QByteArray takes its own copy of the id, because the pointer from PQgetvalue belongs
        // to the result that is cleared next.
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
    // Shared by all client threads and captured by reference, so these must outlive the joins
    // below.
    std::atomic<int> stored { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; ++c) {
        // The client number is captured by value: the loop variable moves on while the threads are
        // starting.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(keepAlive);
            // The body would otherwise wait for the ACK of the headers.
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            // Each client generates its body once and posts it again and again, so the loop spends
            // its time on requests only.
            const QByteArray body = kilobyteSubmission(c);
            while (!stop) {
                // The call blocks until the answer is there, so a client never has more than one
                // submission in flight and `concurrency` bounds the total.
                const auto result = client.Post(
                    "/v2/submitFeedbackEva", body.constData(), std::size_t(body.size()), "application/json");
                // The result is empty when the request got no answer at all, so it is tested
                // before the status is read.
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
    // Clients look at the flag between requests only. A request already under way is finished and
    // still counted.
    stop = true;
    for (std::thread &client : clients)
        client.join();
    *failures = failed;
    // The clock is read after the joins, so late answers are counted together with the time they
    // took: 6100 stored in 3050 ms are 2000/s, even if `seconds` was 3.
    return stored * 1000.0 / double(timer.elapsed());
}

// Neither raw loop creates tables, so this has to succeed on their database first. The store it
// opens is released on return, before they connect.
bool makeSchema(const QString &location)
{
    QString error;
    const std::unique_ptr<SubmissionStore> store = SubmissionStore::open(location, {}, &error);
    if (!store)
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(location), qPrintable(error));
    return bool(store);
}

// Measures the raw rates first, since they are the divisors for each service line that follows.
// `database` turns a name into a location and is asked for four different names, so no measurement
// writes into another's tables. A failure is reported on stderr and ends this engine's part only.
void measure(const char *engine, const std::function<QString(const QString &)> &database, int seconds,
    const QString &logFolder, const QStringList &extraArguments)
{
    // The row-by-row run gets a tenth of the data, yet still commits 2000 times against 20 for the
    // batched one.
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

    // Each connection mode gets a new service and a new database. Within a mode the three
    // concurrency levels share both, so the runs at 16 and 64 start on the rows left by the ones
    // before.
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
            // The rate is divided by both raw rates below: 6000/s against 2000 single-row
            // transactions/s prints 3.00. Values above 1 in that column are possible because the
            // service commits several submissions together.
            const double rate = postRate(service.port(), concurrency, seconds, keepAlive, &failures);
            std::printf("%s POST %-10s c=%-3d %7.0f/s  = %5.2f x per-row txn, %5.2f x batched rows%s\n", engine,
                keepAlive ? "keep-alive" : "close", concurrency, rate, rate / perRow, rate / batched,
                failures ? qPrintable(QStringLiteral("  (%1 failed)").arg(failures)) : "");
            // Output to a file or pipe is buffered in blocks; flushing shows each result as soon
            // as it is measured.
            std::fflush(stdout);
        }
        service.stop();
    }
}

// The CPUs of a list such as "2-5,8".
cpu_set_t cpusOf(const QString &list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // "2-5" gives two parts and sets CPUs 2, 3, 4 and 5; "8" gives one part, so the range
        // starts and ends at 8. A range written backwards sets nothing.
        const QStringList range = part.split(QLatin1Char('-'));
        const int from = range.at(0).toInt();
        const int to = range.size() > 1 ? range.at(1).toInt() : from;
        for (int cpu = from; cpu <= to; ++cpu)
            CPU_SET(cpu, &set);
    }
    return set;
}

// The calling thread and the threads it starts from now on run there.
void runOn(const cpu_set_t &set)
{
    // A pid of 0 means the calling thread. Threads and processes already running keep their own
    // mask, which lets measureGoals move its clients without moving the service.
    sched_setaffinity(0, sizeof(set), &set);
}

// The rows the service writes for these bodies, through the same
// statements, with the running totals of each transaction, `perTransaction`
// submissions a transaction. Submissions per second.
double sqliteServiceRows(const QString &path, const std::vector<QByteArray> &bodies, int perTransaction)
{
    // Parsing is done ahead of the timer. What remains inside it is the database work, plus the
    // UTF-8 conversions, the options documents and the totals.
    std::vector<Submission> parsed(bodies.size());
    std::vector<QByteArray> stored(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i)
        Submission::parse(bodies[i], &parsed[i], nullptr, &stored[i]);
    // One timestamp serves the whole run, so all rows and totals fall on the same day.
    const QByteArray receivedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", nullptr,
        nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *answer = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
        " stars, lang, vip_type, raw, idempotency_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (idempotency_key) DO NOTHING RETURNING id",
        -1, &insert, nullptr);
    sqlite3_prepare_v2(db,
        "INSERT INTO answers (submission_id, position, type, question, options, box_content, pid, version, lang, day)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &answer, nullptr);
    // The UTF-8 copy dies when the lambda returns, so SQLite has to take its own copy:
    // SQLITE_TRANSIENT here, where the longer-lived receivedAt and stored bodies can use
    // SQLITE_STATIC.
    const auto text = [](sqlite3_stmt *statement, int at, const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(statement, at, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    };
    QElapsedTimer timer;
    timer.start();
    // The inner bound clips the last batch: 20000 bodies at 64 make 312 full transactions and one
    // of 32.
    for (std::size_t from = 0; from < parsed.size(); from += std::size_t(perTransaction)) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // Started afresh for each transaction, so that apply adds this batch's submissions and no
        // earlier ones.
        Counters::Batch totals;
        for (std::size_t i = from; i < std::min(parsed.size(), from + std::size_t(perTransaction)); ++i) {
            const Submission &submission = parsed[i];
            // The previous pass left the statement finished but not reset, and a bind needs a
            // reset statement. On the first pass the reset does nothing.
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, receivedAt.constData(), receivedAt.size(), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, submission.pid);
            sqlite3_bind_int64(insert, 3, submission.sysType);
            text(insert, 4, submission.account);
            text(insert, 5, submission.device);
            text(insert, 6, submission.version);
            text(insert, 7, submission.other);
            sqlite3_bind_int64(insert, 8, submission.stars);
            text(insert, 9, submission.lang);
            sqlite3_bind_int64(insert, 10, submission.vipType);
            sqlite3_bind_text(insert, 11, stored[i].constData(), stored[i].size(), SQLITE_STATIC);
            // NULLs do not conflict with each other in a unique index, so the ON CONFLICT clause
            // never skips a row, even though every repetition inserts the same bodies again.
            sqlite3_bind_null(insert, 12);
            sqlite3_step(insert);
            const sqlite3_int64 id = sqlite3_column_int64(insert, 0);
            // The first step stopped at the RETURNING row. This one runs the insert to its end; a
            // write still in progress would make the COMMIT below fail.
            sqlite3_step(insert);
            for (int position = 0; position < submission.answers.size(); ++position) {
                const Submission::Answer &entry = submission.answers.at(position);
                const QByteArray options = Submission::optionsDocument(entry);
                sqlite3_reset(answer);
                sqlite3_bind_int64(answer, 1, id);
                sqlite3_bind_int64(answer, 2, position);
                sqlite3_bind_int64(answer, 3, entry.type);
                text(answer, 4, entry.question);
                // The options document is local to this pass, while the statement keeps its
                // binding until the next one, so it is copied.
                sqlite3_bind_text(answer, 5, options.constData(), options.size(), SQLITE_TRANSIENT);
                text(answer, 6, entry.boxContent);
                // An answer row repeats the pid, version and language of its submission, and the
                // day as the first ten characters of the timestamp, such as "2026-01-01".
                sqlite3_bind_int64(answer, 7, submission.pid);
                text(answer, 8, submission.version);
                text(answer, 9, submission.lang);
                text(answer, 10, QString::fromUtf8(receivedAt.left(10)));
                sqlite3_step(answer);
            }
            totals.add(submission, QString::fromUtf8(receivedAt), id);
        }
        // Applied before the COMMIT, so rows and running totals become durable together. Counters
        // supplies the SQL; the callback runs each statement on this connection and reports
        // whether it completed.
        totals.apply(ReportQueries::Dialect::Sqlite,
            [db](const char *sql, const std::vector<ReportQueries::Parameter> &parameters) {
                sqlite3_stmt *statement = nullptr;
                // Prepared anew on each call, so compiling the totals' SQL is part of the measured
                // rate.
                sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
                for (std::size_t i = 0; i < parameters.size(); ++i) {
                    // A parameter is either a number or a string. SQLite counts bind positions
                    // from 1, hence i + 1.
                    if (const qint64 *number = std::get_if<qint64>(&parameters[i])) {
                        sqlite3_bind_int64(statement, int(i + 1), *number);
                    } else {
                        const QByteArray utf8 = std::get<QString>(parameters[i]).toUtf8();
                        sqlite3_bind_text(statement, int(i + 1), utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
                    }
                }
                const bool done = sqlite3_step(statement) == SQLITE_DONE;
                sqlite3_finalize(statement);
                return done;
            });
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Counts submissions, not table rows: the answers and totals are part of the cost of each.
    const double rate = double(parsed.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    sqlite3_finalize(insert);
    sqlite3_finalize(answer);
    sqlite3_close(db);
    return rate;
}

// The percentiles cover only requests answered 200; failed ones are counted apart. If none
// succeeded, the rate and both percentiles stay 0.
struct GetRate {
    double perSecond = 0;
    double p50 = 0; // ms
    double p99 = 0;
    int failed = 0;
};

// Configuration GETs answered 200 per second by `concurrency` keep-alive
// clients, and the 99th percentile of their latency.
GetRate getRate(int port, int concurrency, int seconds)
{
    std::atomic<bool> stop { false };
    std::atomic<int> failed { 0 };
    // Sized once, before any thread starts. Each client appends only to its own inner vector, and
    // they are merged after the joins, so no lock is needed.
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(concurrency));
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            std::vector<float> &mine = latencies[std::size_t(c)];
            // Room for 65536 samples keeps reallocations out of the loop until a client exceeds
            // that number.
            mine.reserve(1 << 16);
            while (!stop) {
                const auto started = std::chrono::steady_clock::now();
                const auto result = client.Get("/v2/getFeedbackConfig?pid=1234&sys_type=1&lang=English");
                // Taken as soon as the call returns, before the status check and the bookkeeping.
                const std::chrono::duration<float, std::milli> took = std::chrono::steady_clock::now() - started;
                if (result && result->status == 200)
                    mine.push_back(took.count());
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
    const double elapsed = double(timer.elapsed());
    std::vector<float> all;
    for (const std::vector<float> &mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    GetRate rate;
    rate.failed = failed;
    rate.perSecond = double(all.size()) * 1000.0 / elapsed;
    if (!all.empty()) {
        // The index is rounded down: 150 samples give 148, leaving one slower sample above it. The
        // min keeps it inside the vector.
        const std::size_t at = std::min(all.size() - 1, std::size_t(double(all.size()) * 0.99));
        // nth_element puts just this one position in its sorted place, cheaper than a full sort.
        // The second call below reorders the vector again, so p99 is read out in between.
        std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(at), all.end());
        rate.p99 = all[at];
        // For an even count this is the upper of the two middle samples; printSpread averages them
        // instead.
        const std::size_t middle = all.size() / 2;
        std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(middle), all.end());
        rate.p50 = all[middle];
    }
    return rate;
}

// Takes the values by copy, so sorting leaves the caller's order alone. At least one value is
// required, for front() and back().
void printSpread(const char *label, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // The values 1, 3, 9 give 3; the values 1, 2, 4, 8 give (2 + 4) / 2 = 3.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("  %-44s min %8.2f  median %8.2f  max %8.2f\n", label, values.front(), median, values.back());
}

// Each repetition runs raw writes, then POSTs, then GETs, one after the other so that they don't
// compete. The return value is the exit code of the program: 1 when the database or the service
// could not be opened.
int measureGoals(const QString &folder, int repetitions, int seconds, const QString &clientCpus)
{
    cpu_set_t serviceSet;
    // Read before the first runOn, so this is the mask the benchmark was started with.
    sched_getaffinity(0, sizeof(serviceSet), &serviceSet);
    const cpu_set_t clientSet = clientCpus.isEmpty() ? serviceSet : cpusOf(clientCpus);
    constexpr int kConnections = 64;
    constexpr int kFormedBatch = kConnections / 2;
    // At most one submission per connection is in flight, so no
    // transaction of the service holds more than this.
    constexpr int kLargestBatch = kConnections;

    std::vector<QByteArray> bodies;
    for (int i = 0; i < 20000; ++i)
        bodies.push_back(kilobyteSubmission(i));
    const QString rawDb = folder + QStringLiteral("/goals_raw.db");
    if (!makeSchema(rawDb))
        return 1;
    runOn(serviceSet);
    // Warm: the file and its write-ahead log exist at their size.
    sqliteServiceRows(rawDb, bodies, kFormedBatch);

    // Started while this thread is on the service's CPUs: the service inherits that mask, so this
    // must come before the switch to clientSet.
    ServiceInstance service(folder + QStringLiteral("/goals_service.db"), folder + QStringLiteral("/goals.log"));
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::vector<double> posts;
    std::vector<double> raws;
    std::vector<double> largestRaws;
    std::vector<double> postsPerLargest;
    std::vector<double> gets;
    std::vector<double> p99s;
    std::vector<double> getsPerPost;
    std::vector<double> postsPerRaw;
    runOn(clientSet);
    // postRate overwrites this on every call, so the warm-up's failures are dropped and each
    // repetition prints its own.
    int failures = 0;
    postRate(service.port(), kConnections, 1, true, &failures); // warm
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // The raw writes run in this thread and take the service's CPUs. The switch back has to
        // precede postRate, whose client threads inherit the mask when they are created.
        runOn(serviceSet);
        const double raw = sqliteServiceRows(rawDb, bodies, kFormedBatch);
        const double largest = sqliteServiceRows(rawDb, bodies, kLargestBatch);
        runOn(clientSet);
        const double post = postRate(service.port(), kConnections, seconds, true, &failures);
        const GetRate get = getRate(service.port(), kConnections, seconds);
        std::printf("repetition %d: raw rows batch %d %7.0f/s, batch %d %7.0f/s, POST %7.0f/s, GET %7.0f/s p50 %.2f"
                    " p99 %.2f ms%s\n",
            repetition + 1, kFormedBatch, raw, kLargestBatch, largest, post, get.perSecond, get.p50, get.p99,
            failures + get.failed ? qPrintable(QStringLiteral("  (%1 failed)").arg(failures + get.failed)) : "");
        std::fflush(stdout);
        raws.push_back(raw);
        posts.push_back(post);
        gets.push_back(get.perSecond);
        p99s.push_back(get.p99);
        // Ratios are formed within a repetition, so a disk that is slow for a while weighs on both
        // sides. The median printed later is that of the ratios: 3000 POST/s over 4000 raw/s
        // enters as 0.75.
        getsPerPost.push_back(get.perSecond / post);
        postsPerRaw.push_back(post / raw);
        largestRaws.push_back(largest);
        postsPerLargest.push_back(post / largest);
    }
    service.stop();
    std::printf("\nSQLite, %d keep-alive connections, %d repetitions of %d s:\n", kConnections, repetitions, seconds);
    printSpread("raw rows/s (service's statements, batch 32)", raws);
    printSpread("raw rows/s (service's statements, batch 64)", largestRaws);
    printSpread("POST/s", posts);
    printSpread("GET /v2/getFeedbackConfig /s", gets);
    printSpread("GET p99 ms (goal < 5)", p99s);
    printSpread("GET/s per POST/s (goal >= 5)", getsPerPost);
    printSpread("POST/s per raw rows/s at batch 32 (goal >= 0.8)", postsPerRaw);
    printSpread("POST/s per raw rows/s at batch 64", postsPerLargest);
    // The goals appear in the labels only; a run that misses them returns 0 as well.
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int seconds = 3;
    // Index 0 is the program name and -1 means absent, so only a positive index counts, and only
    // if a value follows. Text that is no number converts to 0 and is raised to 1.
    const int at = arguments.indexOf(QStringLiteral("--seconds"));
    if (at > 0 && at + 1 < arguments.size())
        seconds = std::max(1, arguments.at(at + 1).toInt());

    // --threads N passes a thread count to the service, to compare one
    // against the default of one per core.
    QStringList serviceArguments;
    // The value is handed on as text, without a check here. Only the measure() runs receive it;
    // --goals starts its service without extra arguments.
    const int threadsAt = arguments.indexOf(QStringLiteral("--threads"));
    if (threadsAt > 0 && threadsAt + 1 < arguments.size())
        serviceArguments << QStringLiteral("--threads") << arguments.at(threadsAt + 1);

    // Removed with its contents when main returns. It lies in the system's temporary location, so
    // that is the disk being measured.
    QTemporaryDir folder;
    std::printf("all databases in %s\n", qPrintable(folder.path()));
    if (arguments.contains(QStringLiteral("--goals"))) {
        const int repetitionsAt = arguments.indexOf(QStringLiteral("--repetitions"));
        const int repetitions
            = repetitionsAt > 0 && repetitionsAt + 1 < arguments.size() ? arguments.at(repetitionsAt + 1).toInt() : 5;
        const int cpusAt = arguments.indexOf(QStringLiteral("--client-cpus"));
        const QString clientCpus = cpusAt > 0 && cpusAt + 1 < arguments.size() ? arguments.at(cpusAt + 1) : QString();
        // At least one repetition, because printSpread cannot work on an empty list. Without
        // --client-cpus the empty string makes the clients share the service's CPUs.
        return measureGoals(folder.path(), std::max(1, repetitions), seconds, clientCpus);
    }
    measure(
        "SQLite", [&folder](const QString &name) { return folder.filePath(name + QStringLiteral(".db")); }, seconds,
        folder.path(), serviceArguments);

    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    // Lives until main returns, so the server outlasts the measurement that uses it. If it cannot
    // be set up, the SQLite results still stand and the exit code stays 0.
    PostgresServer postgres;
    QString error;
    if (!postgres.setUp(&error)) {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(error));
        return 0;
    }
    measure(
        "PostgreSQL",
        [&postgres](const QString &name) {
            // The reason for a failure is known only here, so it is printed before the empty
            // location is passed back.
            QString problem;
            const QString uri = postgres.createDatabase(name, &problem);
            if (uri.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(problem));
            return uri;
        },
        seconds, folder.path(), serviceArguments);
    return 0;
}
