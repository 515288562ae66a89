// Submissions per second through the service against the same rows written
// straight into the same database: the same tables, foreign keys, running
// totals and idempotency column, with the store's statements, in
// transactions of the size the service's writer formed in that very run.
// Service runs and reference runs take turns over one database whose
// write-ahead log stays warm, and the ratio is printed per repetition and
// as min/median/max. Asserts nothing.
//
//   bench_service_rates [--seconds N] [--repetitions N] [--connections N] [--threads N]
//                       [--cores LIST --client-cores LIST] [--sqlite-only]
//
// --cores pins the service, the PostgreSQL server and the reference writers
// to the given cores (as "2,3" or "2-3"; the service then serves on as many
// threads as there are cores) and --client-cores the posting clients to
// others, so that the load generator does not take the measured side's
// time. The PostgreSQL reference writes on as many connections at once as
// the service's writer pool has (--db-pool, 4 by default).

#include "BenchSupport.h"
#include "PostgresServer.h"
#include "ServiceInstance.h"
#include "StrictJson.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "store/Counters.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

// One submission as the service hands it to its writer.
struct Row {
    // Parsed ahead of time, so a writer reads fields out of it and spends no measured time on
    // parsing the body.
    Submission submission;
    QByteArray raw;
    // Goes into the idempotency column, so it must differ from the keys of the service runs and of
    // earlier reference runs in the same database.
    QByteArray key;
    QString receivedAt;
};

// Builds the reference rows before any timer starts. All rows of one call share one UTC time, and
// the keys are the prefix and the index: with "refrun1-" they are refrun1-0, refrun1-1 and so on.
// A negative count gives no rows.
std::vector<Row> makeRows(int count, const QByteArray &keyPrefix)
{
    std::vector<Row> rows(std::size_t(std::max(0, count)));
    const QString receivedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (int i = 0; i < count; ++i) {
        const QByteArray body = kilobyteSubmission(i);
        Row &row = rows[std::size_t(i)];
        QString reason;
        Submission::parse(body, &row.submission, &reason);
        row.raw = StrictJson::storable(body);
        row.key = keyPrefix + QByteArray::number(i);
        row.receivedAt = receivedAt;
    }
    return rows;
}

// Both writers store an answer's options through this, as compact JSON text; an empty list becomes
// [].
QByteArray optionsJson(const QStringList &options)
{
    return QJsonDocument(QJsonArray::fromStringList(options)).toJson(QJsonDocument::Compact);
}

// The SQLite store's transaction, statement for statement.
class SqliteWriter {
public:
    // Opens without the create flag, so the database file must exist already. If opening or
    // preparing fails the statement pointers stay null, and isValid() is how the caller learns of
    // it.
    explicit SqliteWriter(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK)
            return;
        // Foreign keys and the synchronous level are settings of a connection, so they have to be
        // set here again. With FULL each commit syncs the write-ahead log, which is why the number
        // of rows per transaction weighs so much on the rate.
        sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", nullptr,
            nullptr, nullptr);
        // A key that is already stored returns no row instead of raising an error. commit() relies
        // on that to tell a new row from a repeated one.
        m_insert = statement("INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
                             " stars, lang, vip_type, raw, idempotency_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                             " ON CONFLICT (idempotency_key) DO NOTHING RETURNING id");
        m_answer = statement("INSERT INTO answers (submission_id, position, type, question, options, box_content, pid,"
                             " version, lang, day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }
    ~SqliteWriter()
    {
        // The map also holds m_insert and m_answer, so each statement is finalized once. This
        // comes before the close because sqlite3_close refuses a connection that still has
        // statements.
        for (const auto &entry : m_statements)
            sqlite3_finalize(entry.second);
        sqlite3_close(m_db);
    }
    SqliteWriter(const SqliteWriter &) = delete;
    SqliteWriter &operator=(const SqliteWriter &) = delete;

    bool isValid() const { return m_insert && m_answer; }

    // Writes the rows from begin up to, but not including, end in one transaction. The first step
    // that fails stops the loops, skips the totals and the COMMIT, and rolls the whole batch back.
    bool commit(const Row *begin, const Row *end)
    {
        // Takes the write lock at once rather than at the first insert. If that fails no
        // transaction is open, so there is nothing to roll back.
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        Counters::Batch totals;
        bool ok = true;
        for (const Row *row = begin; ok && row != end; ++row) {
            const Submission &s = row->submission;
            // A statement that has been stepped must be reset before SQLite accepts new bindings.
            // The reset keeps the old values, which is harmless as all twelve are bound again.
            sqlite3_reset(m_insert);
            bindText(m_insert, 1, row->receivedAt);
            sqlite3_bind_int64(m_insert, 2, s.pid);
            sqlite3_bind_int64(m_insert, 3, s.sysType);
            bindText(m_insert, 4, s.account);
            bindText(m_insert, 5, s.device);
            bindText(m_insert, 6, s.version);
            bindText(m_insert, 7, s.other);
            sqlite3_bind_int64(m_insert, 8, s.stars);
            bindText(m_insert, 9, s.lang);
            sqlite3_bind_int64(m_insert, 10, s.vipType);
            bindBytes(m_insert, 11, row->raw);
            bindBytes(m_insert, 12, row->key);
            // A row means the insert happened and carries the new id. A repeated key goes straight
            // to SQLITE_DONE, which counts as a failure here.
            ok = sqlite3_step(m_insert) == SQLITE_ROW;
            if (!ok)
                break;
            const qint64 id = sqlite3_column_int64(m_insert, 0);
            // The id has been read, so the insert can be run to its end before the answers that
            // refer to it are written. A write statement left pending would also make the COMMIT
            // fail.
            ok = sqlite3_step(m_insert) == SQLITE_DONE;
            for (int i = 0; ok && i < s.answers.size(); ++i) {
                const Submission::Answer &a = s.answers.at(i);
                sqlite3_reset(m_answer);
                sqlite3_bind_int64(m_answer, 1, id);
                sqlite3_bind_int64(m_answer, 2, i);
                sqlite3_bind_int64(m_answer, 3, a.type);
                bindText(m_answer, 4, a.question);
                bindBytes(m_answer, 5, optionsJson(a.options));
                bindText(m_answer, 6, a.boxContent);
                sqlite3_bind_int64(m_answer, 7, s.pid);
                bindText(m_answer, 8, s.version);
                bindText(m_answer, 9, s.lang);
                // The first ten characters of the ISO time are its year, month and day; the
                // PostgreSQL statement cuts out the same part with substr.
                bindText(m_answer, 10, row->receivedAt.left(10));
                ok = sqlite3_step(m_answer) == SQLITE_DONE;
            }
            // Gathers the running totals in memory, so that they are written once per batch after
            // the loop rather than with each row.
            totals.add(s, row->receivedAt, id);
        }
        // The totals go into the same transaction as the rows they count, so a failure in either
        // leaves neither behind.
        ok = ok
            && totals.apply(ReportQueries::Dialect::Sqlite,
                [this](const char *sql, const std::vector<ReportQueries::Parameter> &parameters) {
                    sqlite3_stmt *upsert = statement(sql);
                    if (!upsert)
                        return false;
                    sqlite3_reset(upsert);
                    // The parameters count from 0 and SQLite's placeholders from 1, hence the + 1.
                    // A parameter that is not a qint64 is taken as a QString.
                    for (std::size_t i = 0; i < parameters.size(); ++i) {
                        if (const qint64 *number = std::get_if<qint64>(&parameters[i]))
                            sqlite3_bind_int64(upsert, int(i) + 1, *number);
                        else
                            bindText(upsert, int(i) + 1, std::get<QString>(parameters[i]));
                    }
                    return sqlite3_step(upsert) == SQLITE_DONE;
                });
        ok = ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            // The message has to be read before the ROLLBACK, which replaces the connection's last
            // error.
            std::fprintf(stderr, "SQLite reference: %s\n", sqlite3_errmsg(m_db));
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return ok;
    }

private:
    // Prepares a statement the first time its SQL is seen and hands out the same one afterwards,
    // so that later batches pay no parsing. The map compares the text, not the pointer. A failed
    // prepare returns null and is not remembered, so the next call tries again.
    sqlite3_stmt *statement(const char *sql)
    {
        const auto found = m_statements.find(sql);
        if (found != m_statements.end())
            return found->second;
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK)
            return nullptr;
        m_statements.emplace(sql, prepared);
        return prepared;
    }
    static void bindText(sqlite3_stmt *statement, int index, const QString &text)
    {
        bindBytes(statement, index, text.toUtf8());
    }
    static void bindBytes(sqlite3_stmt *statement, int index, const QByteArray &utf8)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy. Without it the statement would point
        // into the temporary that bindText passes, which is gone before the step. The length is
        // given, so nothing depends on a terminator, and raw and key are bound as text, not as
        // blobs.
        sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_answer = nullptr;
    // Owns all prepared statements; m_insert and m_answer only point at two of them.
    std::map<std::string, sqlite3_stmt *> m_statements;
};

// The PostgreSQL store's transaction: each submission with its answers in
// one statement, the batch in one pipeline, the totals and the commit in a
// second.
class PostgresWriter {
public:
    // PQconnectdb returns a connection object even when connecting failed. The prepare then fails
    // as well, so its status covers both cases.
    explicit PostgresWriter(const QString &uri)
        : m_conn(PQconnectdb(uri.toUtf8().constData()))
    {
        // Drops the server's notices, which libpq would otherwise print to stderr among the
        // results.
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
        // The insert in s yields the new id and a writes one answer for each array element.
        // Ordinality counts from 1, so n - 1 gives positions from 0 as in SQLite. PostgreSQL runs
        // a although the final SELECT reads only s. With a repeated key s is empty, so no answers
        // are written and no id comes back.
        PGresult *prepared = PQprepare(m_conn, "insert_submission",
            "WITH s AS (INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
            " stars, lang, vip_type, raw, idempotency_key)"
            " VALUES ($1, $2::integer, $3::integer, $4, $5, $6::text, $7, $8::integer, $9, $10::integer, $11, $12)"
            " ON CONFLICT (idempotency_key) DO NOTHING RETURNING id),"
            " a AS (INSERT INTO answers (submission_id, position, type, question, options, box_content, pid,"
            " version, lang, day) SELECT s.id, e.n - 1, e.type, e.question, e.options, e.box_content,"
            " $2::integer, $6::text, $9::text, substr($1::text, 1, 10)"
            " FROM s, unnest($13::integer[], $14::text[], $15::text[], $16::text[])"
            " WITH ORDINALITY AS e(type, question, options, box_content, n))"
            " SELECT id FROM s",
            0, nullptr);
        m_valid = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        if (!m_valid)
            std::fprintf(stderr, "PostgreSQL reference: %s\n", PQerrorMessage(m_conn));
        PQclear(prepared);
    }
    ~PostgresWriter() { PQfinish(m_conn); }
    PostgresWriter(const PostgresWriter &) = delete;
    PostgresWriter &operator=(const PostgresWriter &) = delete;

    bool isValid() const { return m_valid; }

    // The rows and the totals take two round trips because the totals are gathered with the ids
    // that the inserts return. The explicit BEGIN keeps one transaction open across the first
    // sync, so both parts are committed together.
    bool commit(const Row *begin, const Row *end)
    {
        PQenterPipelineMode(m_conn);
        send("BEGIN", {});
        for (const Row *row = begin; row != end; ++row) {
            const Submission &s = row->submission;
            // Four parallel array literals, where element i of each belongs to answer i. Two
            // answers of types 3 and 1 give {3,1}; a submission without answers gives {}, which
            // unnest turns into no rows.
            QByteArray types = "{";
            QByteArray questions = "{";
            QByteArray options = "{";
            QByteArray boxes = "{";
            for (int i = 0; i < s.answers.size(); ++i) {
                const Submission::Answer &a = s.answers.at(i);
                const char *comma = i ? "," : "";
                types += comma + QByteArray::number(a.type);
                questions += comma + quoted(a.question.toUtf8());
                options += comma + quoted(optionsJson(a.options));
                boxes += comma + quoted(a.boxContent.toUtf8());
            }
            // The order must match $1 to $16 of the prepared statement. The vector owns the bytes
            // that the pointers below refer to, so it has to live until the send call has
            // returned.
            const std::vector<QByteArray> values { row->receivedAt.toUtf8(), QByteArray::number(s.pid),
                QByteArray::number(s.sysType), s.account.toUtf8(), s.device.toUtf8(), s.version.toUtf8(),
                s.other.toUtf8(), QByteArray::number(s.stars), s.lang.toUtf8(), QByteArray::number(s.vipType), row->raw,
                row->key, types + '}', questions + '}', options + '}', boxes + '}' };
            std::vector<const char *> pointers;
            for (const QByteArray &value : values)
                pointers.push_back(value.constData());
            PQsendQueryPrepared(
                m_conn, "insert_submission", int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
        }
        // Ends the first pipeline and flushes it to the server. Results then arrive in the order
        // of sending: BEGIN, one for each row, and the sync.
        PQpipelineSync(m_conn);
        bool ok = expect(PGRES_COMMAND_OK);
        Counters::Batch totals;
        for (const Row *row = begin; row != end; ++row) {
            PGresult *inserted = next();
            // A repeated key also reports PGRES_TUPLES_OK, but with no tuples, so the count has to
            // be checked too.
            const bool stored = PQresultStatus(inserted) == PGRES_TUPLES_OK && PQntuples(inserted) == 1;
            if (stored)
                totals.add(row->submission, row->receivedAt, QByteArray(PQgetvalue(inserted, 0, 0)).toLongLong());
            ok = ok && stored;
            PQclear(inserted);
        }
        // Takes the sync result off the connection, so that the next result read belongs to the
        // second pipeline.
        drain();
        int statements = 0;
        totals.apply(ReportQueries::Dialect::Postgres,
            [this, &statements](const char *sql, const std::vector<ReportQueries::Parameter> &parameters) {
                std::vector<QByteArray> values;
                for (const ReportQueries::Parameter &value : parameters) {
                    if (const qint64 *number = std::get_if<qint64>(&value))
                        values.push_back(QByteArray::number(*number));
                    else
                        values.push_back(std::get<QString>(value).toUtf8());
                }
                send(sql, values);
                // Counts what was sent, since exactly as many results have to be read back before
                // the one for COMMIT.
                ++statements;
                return true;
            });
        send("COMMIT", {});
        PQpipelineSync(m_conn);
        // expect() stands before ok so that it is called even after a failure. The other way
        // round, && would skip it and leave a result unread, and later reads would be off by one.
        for (int i = 0; i < statements; ++i)
            ok = expect(PGRES_COMMAND_OK) && ok;
        ok = expect(PGRES_COMMAND_OK) && ok;
        drain();
        // libpq leaves pipeline mode only when all results, the sync included, have been read. The
        // ROLLBACK below needs that, because PQexec is refused inside a pipeline.
        PQexitPipelineMode(m_conn);
        if (!ok) {
            std::fprintf(stderr, "PostgreSQL reference: %s\n", PQerrorMessage(m_conn));
            PQclear(PQexec(m_conn, "ROLLBACK"));
        }
        return ok;
    }

private:
    // Makes one element of a PostgreSQL array literal. Inside quotes commas, braces and the word
    // NULL are plain text, so only the quote and the backslash need escaping: say "hi" becomes
    // "say \"hi\"".
    static QByteArray quoted(const QByteArray &text)
    {
        QByteArray result = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                result += '\\';
            result += c;
        }
        return result + '"';
    }
    // Queues one unprepared statement with text parameters whose types the server infers. libpq
    // copies the values into its own buffer, so they may go away after the call.
    void send(const char *sql, const std::vector<QByteArray> &values)
    {
        std::vector<const char *> pointers;
        for (const QByteArray &value : values)
            pointers.push_back(value.constData());
        PQsendQueryParams(m_conn, sql, int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
    }
    // Returns the result of the next statement, which the caller must clear. Within a pipeline a
    // null follows the results of each statement, and the loop reads up to it so that the next
    // call starts at the next statement. A sync has no such null, so reading on after it would eat
    // into what follows.
    PGresult *next()
    {
        PGresult *result = PQgetResult(m_conn);
        if (result && PQresultStatus(result) != PGRES_PIPELINE_SYNC) {
            while (PGresult *extra = PQgetResult(m_conn))
                PQclear(extra);
        }
        return result;
    }
    // A missing result counts as a failure too: PQresultStatus reports a null as a fatal error,
    // and PQclear accepts it.
    bool expect(ExecStatusType status)
    {
        PGresult *result = next();
        const bool ok = PQresultStatus(result) == status;
        PQclear(result);
        return ok;
    }
    // Up to and including the sync.
    void drain()
    {
        while (PGresult *result = PQgetResult(m_conn)) {
            const bool end = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
            PQclear(result);
            if (end)
                break;
        }
    }

    PGconn *m_conn;
    bool m_valid = false;
};

void pinThisThread(const std::vector<int> &cores)
{
    // An empty list leaves the thread on the cores it inherited from the thread that started it.
    if (cores.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores)
        CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Rows per second for the rows in transactions of `batch`, on `writers`
// connections at once, each taking every writers-th batch.
template <typename Writer>
double referenceRate(const QString &database, const std::vector<Row> &rows, int batch, int writers)
{
    // Connections are opened and their statements prepared before the timer starts, so that this
    // cost stays out of the rate. Each connection is then used by one thread alone.
    std::vector<std::unique_ptr<Writer>> connections;
    for (int i = 0; i < writers; ++i) {
        connections.push_back(std::make_unique<Writer>(database));
        if (!connections.back()->isValid())
            return 0;
    }
    std::atomic<bool> ok { true };
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            // With batches of 10 and 4 writers the step is 40: writer 1 takes rows 10 to 19, then
            // 50 to 59. No row is taken twice, and the last batch may be shorter.
            const std::size_t step = std::size_t(batch) * std::size_t(writers);
            for (std::size_t at = std::size_t(i) * std::size_t(batch); at < rows.size(); at += step) {
                const std::size_t end = std::min(rows.size(), at + std::size_t(batch));
                if (!connections[std::size_t(i)]->commit(rows.data() + at, rows.data() + end))
                    ok = false;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double rate = double(rows.size()) * 1e9 / double(std::max<qint64>(1, timer.nsecsElapsed()));
    // One failed batch voids the whole measurement. The caller reads 0 as a failure.
    return ok ? rate : 0;
}

struct Load {
    double rate = 0;
    int failures = 0;
};

// Submissions answered 200 per second by `connections` keep-alive clients,
// each posting for `seconds` with a key of its own per submission, as the
// library sends them.
Load postRate(int port, int connections, double seconds, const QByteArray &keyPrefix, const std::vector<int> &cores)
{
    std::atomic<int> stored { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            // A client thread starts with the main thread's cores, which may be those of the
            // measured side, so it moves itself away before it posts.
            pinThisThread(cores);
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // The body would otherwise wait for the ACK of the headers.
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            const QByteArray body = kilobyteSubmission(c);
            // The prefix names the run and the client, and the loop adds a counter, as in
            // run1-5-0, so no two posts share a key.
            const std::string prefix = (keyPrefix + '-' + QByteArray::number(c) + '-').toStdString();
            for (int n = 0; !stop; ++n) {
                const auto result
                    = client.Post("/v2/submitFeedbackEva", { { "Idempotency-Key", prefix + std::to_string(n) } },
                        body.constData(), std::size_t(body.size()), "application/json");
                // A request that got no response at all counts as failed, just like one with
                // another status.
                if (result && result->status == 200)
                    ++stored;
                else
                    ++failed;
            }
        });
    }
    QElapsedTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    stop = true;
    for (std::thread &client : clients)
        client.join();
    // The time is read after the joins because a request under way when stop is set is still
    // finished and counted. Dividing by the requested seconds instead would overstate the rate.
    return { stored * 1e9 / double(timer.nsecsElapsed()), failed };
}

struct WriterStats {
    qint64 submissions = 0;
    qint64 transactions = 0;
    int largest = 0;
    // Without transactions the mean is 0 rather than a division by zero.
    double mean() const { return transactions ? double(submissions) / double(transactions) : 0; }
};

// The writer's line the service logs when it stops.
WriterStats writerStats(const QString &log)
{
    static const QRegularExpression line(
        QStringLiteral("the writer took (\\d+) submissions in (\\d+) transactions, at most (\\d+) in one"));
    WriterStats stats;
    const QRegularExpressionMatch match = line.match(log);
    if (match.hasMatch())
        stats = { match.captured(1).toLongLong(), match.captured(2).toLongLong(), match.captured(3).toInt() };
    return stats;
}

struct Options {
    double seconds = 3;
    int repetitions = 5;
    int connections = 64;
    // Connections the PostgreSQL writer commits on at once.
    int writePool = 4;
    std::vector<int> clientCores;
    QStringList serviceArguments;
};

// Takes a copy, so sorting leaves the caller's order alone. An even count has no middle value, so
// the two nearest are averaged: 0.70, 0.80, 0.90 and 1.00 give a median of 0.85. Nothing is
// printed when no ratio was gathered.
void printSpread(const char *engine, std::vector<double> ratios)
{
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t at = ratios.size() / 2;
    const double median = ratios.size() % 2 ? ratios[at] : (ratios[at - 1] + ratios[at]) / 2;
    std::printf("%s service / same rows at its batch size, %zu repetitions: min %.2f  median %.2f  max %.2f"
                "  (goal: median >= 0.80)\n",
        engine, ratios.size(), ratios.front(), median, ratios.back());
    std::fflush(stdout);
}

// Runs the service under load, learns its mean batch size from the log, then writes about as many
// rows directly in batches of that size. The ratio of the two rates is what the service itself
// costs on top of the database. A failure to open, start or write ends this engine without its
// summary line.
template <typename Writer>
void measure(const char *engine, const QString &database, int writers, const QString &logFolder, const Options &options)
{
    {
        QString error;
        if (!SubmissionStore::open(database, {}, &error)) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(database), qPrintable(error));
            return;
        }
    }
    // A first pass of each side, not counted, so that both find the
    // write-ahead log, the tables and the caches as the next runs will.
    std::vector<double> ratios;
    for (int repetition = -1; repetition < options.repetitions; ++repetition) {
        const QString log
            = logFolder + QStringLiteral("/%1-%2.log").arg(QString::fromLatin1(engine)).arg(repetition + 1);
        ServiceInstance service(database, log, {}, options.serviceArguments);
        QString error;
        if (!service.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return;
        }
        // The uncounted pass has repetition -1 and so gets number 0; the counted ones are 1 and
        // up. The log name uses the same number, so runs overwrite neither each other's log nor
        // reuse keys.
        const QByteArray prefix = QByteArray("run") + QByteArray::number(repetition + 1);
        const Load load = postRate(service.port(), options.connections,
            repetition < 0 ? std::min(1.0, options.seconds) : options.seconds, prefix, options.clientCores);
        // The stop has to come before the log is read, as the batch figures are written only then.
        // It also leaves the database to the reference writers alone.
        service.stop();
        const WriterStats stats = writerStats(service.log());
        if (stats.transactions == 0) {
            // An older build (ZRFEEDBACK_SERVICE_EXECUTABLE) does not tell
            // its batches: its rate alone, for comparing builds.
            if (repetition >= 0)
                std::printf("%s #%d: service %6.0f/s at c=%d (%d failed); it logged no batch sizes\n", engine,
                    repetition + 1, load.rate, options.connections, load.failures);
            continue;
        }
        const int batch = std::max(1, int(std::lround(stats.mean())));
        // About as many rows as the service stored, in whole batches.
        const int count = std::clamp(int(load.rate * options.seconds) / batch * batch, batch * 4, 40000);
        // The "ref" in front keeps these keys apart from those the clients have just posted; a
        // clash would fail the batch.
        const std::vector<Row> rows = makeRows(count, "ref" + prefix + '-');
        const double reference = referenceRate<Writer>(database, rows, batch, writers);
        if (reference <= 0) {
            std::fprintf(stderr, "%s: the reference writes failed\n", engine);
            return;
        }
        if (repetition < 0)
            continue;
        // 1.00 means the service keeps up with direct writes; 800/s against 1000/s gives 0.80,
        // just the goal.
        const double ratio = load.rate / reference;
        ratios.push_back(ratio);
        std::printf("%s #%d: service %6.0f/s at c=%d%s, its batches %.1f on average (at most %d);"
                    " same rows at batch %d on %d connection(s): %6.0f/s; ratio %.2f\n",
            engine, repetition + 1, load.rate, options.connections,
            load.failures ? qPrintable(QStringLiteral(" (%1 failed)").arg(load.failures)) : "", stats.mean(),
            stats.largest, batch, writers, reference, ratio);
        std::fflush(stdout);
    }
    printSpread(engine, ratios);
}

// Index 0 is the program itself, so a match must lie above it. The fallback stands in for a
// missing option or value; text that is not a number reads as 0, which the callers raise to their
// minimum or take as not set.
double numberAfter(const QStringList &arguments, const QString &name, double fallback)
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toDouble() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    Options options;
    options.seconds = std::max(0.5, numberAfter(arguments, QStringLiteral("--seconds"), options.seconds));
    options.repetitions = std::max(1, int(numberAfter(arguments, QStringLiteral("--repetitions"), 5)));
    options.connections = std::max(1, int(numberAfter(arguments, QStringLiteral("--connections"), 64)));
    options.writePool = std::max(1, int(numberAfter(arguments, QStringLiteral("--db-pool"), 4)));
    // The service gets the same pool size that the PostgreSQL reference uses, so both sides commit
    // on equally many connections.
    options.serviceArguments << QStringLiteral("--db-pool") << QString::number(options.writePool);
    const auto listAfter = [&arguments](const QString &name) {
        const int at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? coreList(arguments.at(at + 1)) : std::vector<int>();
    };
    // Children inherit the main thread's cores: the service, the PostgreSQL
    // server, and the reference writers' threads.
    const std::vector<int> cores = listAfter(QStringLiteral("--cores"));
    // Has to run before any process or thread is started, since the cores are inherited at
    // creation and a later change here would not reach them.
    pinThisThread(cores);
    options.clientCores = listAfter(QStringLiteral("--client-cores"));
    // Without --threads the service gets one thread per pinned core. With neither option the value
    // is 0 and no --threads is passed on, leaving the choice to the service.
    int threads = int(numberAfter(arguments, QStringLiteral("--threads"), cores.empty() ? 0 : double(cores.size())));
    if (threads > 0)
        options.serviceArguments << QStringLiteral("--threads") << QString::number(threads);

    // Removed with its databases and logs when main returns, so the folder printed below exists
    // only while the benchmark runs.
    QTemporaryDir folder;
    // A list that is not empty proves that its option was followed by a value, so the index + 1
    // below stays within the arguments.
    std::printf("databases and logs in %s; %d x %.1f s at %d keep-alive connections; service cores %s,"
                " client cores %s\n",
        qPrintable(folder.path()), options.repetitions, options.seconds, options.connections,
        cores.empty() ? "any" : qPrintable(arguments.at(arguments.indexOf(QStringLiteral("--cores")) + 1)),
        options.clientCores.empty()
            ? "any"
            : qPrintable(arguments.at(arguments.indexOf(QStringLiteral("--client-cores")) + 1)));
    // One reference writer, because SQLite lets only one connection write at a time.
    measure<SqliteWriter>("SQLite", folder.filePath(QStringLiteral("rates.db")), 1, folder.path(), options);

    if (arguments.contains(QStringLiteral("--sqlite-only")))
        return 0;
    PostgresServer postgres;
    const QString uri = postgresDatabase(postgres, QStringLiteral("rates"));
    // Without a PostgreSQL database the run still ends with success, and the SQLite figures stand
    // alone.
    if (uri.isEmpty())
        return 0;
    measure<PostgresWriter>("PostgreSQL", uri, options.writePool, folder.path(), options);
    return 0;
}
