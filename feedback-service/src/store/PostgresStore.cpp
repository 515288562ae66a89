#include "PostgresStore.h"

#include "BatchWriter.h"
#include "Counters.h"
#include "Migrations.h"
#include "QuestionnaireQueries.h"
#include "ReportQueries.h"
#include "ResultsReport.h"
#include "Submission.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>

namespace {

// Any number that no other user of the database locks on; held only while
// one process migrates, so that instances starting together take turns.
constexpr qint64 kMigrationLock = 0x7a72666565646261; // "zrfeedba"

// How long a request waits for a free connection before it is told the
// database is out of reach.
constexpr std::chrono::seconds kPoolWait(10);

// A statement the server has not finished by then is cancelled by the server
// itself; a use of a connection not over a little after that means the
// server hangs, and the watchdog cuts the connection. Deletions over many
// rows go a piece at a time, each within these deadlines; only finding an
// account's rows, which reads every submission, gets longer ones.
constexpr int kStatementTimeoutMs = 5000;
constexpr std::chrono::milliseconds kUseDeadline(kStatementTimeoutMs + 2000);
constexpr int kLongStatementTimeoutMs = 10 * 60 * 1000;
constexpr std::chrono::milliseconds kLongUseDeadline(kLongStatementTimeoutMs + 2000);
// A probe that has not come back by then no longer keeps others from trying.
constexpr std::chrono::milliseconds kStaleProbe(15000);

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// PostgreSQL text cannot hold U+0000. Documents come without it (their
// \u0000 escapes read as U+FFFD, see StrictJson::storable), but a query
// parameter can still carry one (%00), and a statement must not fail on it.
QByteArray pgText(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0'))
        utf8.replace(QByteArray(1, '\0'), QByteArray("\xEF\xBF\xBD"));
    return utf8;
}

QString errorOf(PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// A failure that says the server or the path to it is gone, as opposed to a
// statement it refused.
bool isConnectionLoss(PGconn *conn, const PGresult *result)
{
    if (PQstatus(conn) != CONNECTION_OK)
        return true;
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state)
        return result == nullptr;
    const QByteArray code(state);
    // 08: connection exception; 57P0x: the server shuts down or starts up;
    // 57014: the statement timeout ran out, the server too busy to answer.
    return code.startsWith("08") || code.startsWith("57P") || code == "57014";
}

// Owns one result.
class PgResult {
public:
    explicit PgResult(PGresult *result)
        : m_result(result)
    {
    }
    ~PgResult() { PQclear(m_result); }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    PGresult *get() const { return m_result; }
    bool is(ExecStatusType status) const { return m_result && PQresultStatus(m_result) == status; }
    int rows() const { return PQntuples(m_result); }
    QString text(int row, int column) const
    {
        return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
    }
    QByteArray bytes(int row, int column) const
    {
        return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
    }
    qint64 integer(int row, int column) const { return QByteArray(PQgetvalue(m_result, row, column)).toLongLong(); }

private:
    PGresult *m_result;
};

// One row of a result as the shared queries read it.
class ResultRow : public ReportQueries::Row {
public:
    ResultRow(const PgResult &result, int row)
        : m_result(result)
        , m_row(row)
    {
    }
    QString text(int column) const override { return m_result.text(m_row, column); }
    qint64 integer(int column) const override { return m_result.integer(m_row, column); }

private:
    const PgResult &m_result;
    int m_row;
};

// Parameters in text format, kept alive until the statement has run.
class Parameters {
public:
    void add(const QByteArray &value)
    {
        m_values.push_back(value);
        m_null.push_back(false);
    }
    void add(qint64 number) { add(QByteArray::number(number)); }
    // The shared queries' parameters, numbers and texts in their order.
    void add(const std::vector<ReportQueries::Parameter> &parameters)
    {
        for (const ReportQueries::Parameter &value : parameters) {
            if (const qint64 *number = std::get_if<qint64>(&value))
                add(*number);
            else
                add(pgText(std::get<QString>(value)));
        }
    }
    void addNull()
    {
        m_values.emplace_back();
        m_null.push_back(true);
    }

    PGresult *execPrepared(PGconn *conn, const char *name)
    {
        std::vector<const char *> pointers;
        for (std::size_t i = 0; i < m_values.size(); ++i)
            pointers.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return PQexecPrepared(conn, name, int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
    }
    int sendPrepared(PGconn *conn, const char *name)
    {
        const std::vector<const char *> values = pointers();
        return PQsendQueryPrepared(conn, name, int(values.size()), values.data(), nullptr, nullptr, 0);
    }
    int send(PGconn *conn, const char *sql)
    {
        const std::vector<const char *> values = pointers();
        return PQsendQueryParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    PGresult *exec(PGconn *conn, const char *sql)
    {
        std::vector<const char *> pointers;
        for (std::size_t i = 0; i < m_values.size(); ++i)
            pointers.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return PQexecParams(conn, sql, int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
    }

private:
    std::vector<const char *> pointers() const
    {
        std::vector<const char *> result;
        for (std::size_t i = 0; i < m_values.size(); ++i)
            result.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return result;
    }

    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
};

// A one-dimensional array in PostgreSQL's text form, for unnest().
class ArrayLiteral {
public:
    void addNumber(qint64 number)
    {
        separate();
        m_literal += QByteArray::number(number);
    }
    void addText(const QByteArray &utf8)
    {
        separate();
        m_literal += '"';
        for (const char c : utf8) {
            if (c == '"' || c == '\\')
                m_literal += '\\';
            m_literal += c;
        }
        m_literal += '"';
    }
    QByteArray literal() const { return m_literal + '}'; }

private:
    void separate()
    {
        if (m_literal.size() > 1)
            m_literal += ',';
    }

    QByteArray m_literal = QByteArrayLiteral("{");
};

// Statements sent one after another without waiting, their results read in
// order after one sync. The results here are a row or a status each, far
// less than the socket buffers hold, so the blocking connection cannot
// stall with both sides writing.
class Pipeline {
public:
    explicit Pipeline(PGconn *conn)
        : m_conn(conn)
    {
    }
    ~Pipeline() { leave(); }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool enter()
    {
        m_entered = PQenterPipelineMode(m_conn) == 1;
        return m_entered;
    }
    void send(const char *sql)
    {
        Parameters none;
        send(sql, none);
    }
    // A statement that cannot be queued shows as a missing result.
    void send(const char *sql, Parameters &values) { m_queued = values.send(m_conn, sql) == 1 && m_queued; }
    void sendPrepared(const char *name, Parameters &values)
    {
        m_queued = values.sendPrepared(m_conn, name) == 1 && m_queued;
    }
    // False when a statement or the sync could not be queued.
    bool sync()
    {
        m_synced = PQpipelineSync(m_conn) == 1;
        return m_synced && m_queued;
    }
    // The next statement's result (owned by the caller), null when the
    // connection broke.
    PGresult *next()
    {
        PGresult *result = PQgetResult(m_conn);
        if (result && PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
            // Fewer results than statements: one was never queued.
            m_synced = false;
        } else if (result) {
            // Each statement's results end with a null.
            while (PGresult *extra = PQgetResult(m_conn))
                PQclear(extra);
        }
        return result;
    }
    // Reads what is left up to the sync and ends pipeline mode; false when
    // the connection cannot leave it (broken).
    bool leave()
    {
        if (!m_entered)
            return true;
        m_entered = false;
        if (m_synced && PQstatus(m_conn) == CONNECTION_OK) {
            int nulls = 0;
            while (nulls < 2) {
                PGresult *result = PQgetResult(m_conn);
                if (!result) {
                    if (PQstatus(m_conn) != CONNECTION_OK)
                        break;
                    ++nulls;
                    continue;
                }
                nulls = 0;
                const bool end = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
                PQclear(result);
                if (end)
                    break;
            }
        }
        return PQexitPipelineMode(m_conn) == 1;
    }

private:
    PGconn *m_conn;
    bool m_entered = false;
    bool m_queued = true;
    bool m_synced = false;
};

bool command(PGconn *conn, const char *sql, QString *error)
{
    const PgResult result(PQexec(conn, sql));
    if (result.is(PGRES_COMMAND_OK) || result.is(PGRES_TUPLES_OK))
        return true;
    if (error)
        *error = errorOf(conn);
    return false;
}

int readVersion(PGconn *conn)
{
    const PgResult result(PQexec(conn, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    if (!result.is(PGRES_TUPLES_OK) || result.rows() != 1)
        return -1;
    return int(result.integer(0, 0));
}

bool migrate(PGconn *conn, QString *error)
{
    if (!command(conn, "BEGIN", error))
        return false;
    auto fail = [conn]() {
        command(conn, "ROLLBACK", nullptr);
        return false;
    };
    // A step over many rows, or waiting for another instance's migration,
    // may take longer than requests are allowed.
    if (!command(conn, "SET LOCAL statement_timeout = 0", error))
        return fail();
    Parameters lock;
    lock.add(kMigrationLock);
    const PgResult locked(lock.exec(conn, "SELECT pg_advisory_xact_lock($1::bigint)"));
    if (!locked.is(PGRES_TUPLES_OK)) {
        if (error)
            *error = errorOf(conn);
        return fail();
    }
    if (!command(conn, Migrations::kVersionTable, error))
        return fail();
    const int current = readVersion(conn);
    if (current < 0) {
        if (error)
            *error = errorOf(conn);
        return fail();
    }
    if (current > Migrations::latest()) {
        if (error)
            *error = QStringLiteral("the database is at schema version %1, newer than this service's %2")
                         .arg(current)
                         .arg(Migrations::latest());
        return fail();
    }
    for (const Migration &step : Migrations::all()) {
        if (step.version <= current)
            continue;
        if (!command(conn, step.postgres, error)) {
            if (error)
                *error = QStringLiteral("schema step %1 (%2): %3")
                             .arg(step.version)
                             .arg(QString::fromUtf8(step.description), *error);
            return fail();
        }
        Parameters record;
        record.add(qint64(step.version));
        record.add(QByteArray(step.description));
        record.add(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8());
        const PgResult recorded(record.exec(
            conn, "INSERT INTO schema_version (version, description, applied_at) VALUES ($1::integer, $2, $3)"));
        if (!recorded.is(PGRES_COMMAND_OK)) {
            if (error)
                *error = errorOf(conn);
            return fail();
        }
    }
    return command(conn, "COMMIT", error) || fail();
}

// One of the shared queries on conn, each row handed to visit. A failed
// statement's result is left in *failed for the caller to report; with
// commandsToo a statement that returns no rows (a plain UPDATE or DELETE)
// counts as done.
bool runVisiting(PGconn *conn, const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
    const std::function<void(const ReportQueries::Row &)> &visit, PGresult **failed, bool commandsToo)
{
    Parameters values;
    values.add(parameters);
    PGresult *raw = values.exec(conn, sql);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (!raw || (status != PGRES_TUPLES_OK && !(commandsToo && status == PGRES_COMMAND_OK))) {
        *failed = raw;
        return false;
    }
    const PgResult result(raw);
    for (int row = 0; row < result.rows(); ++row)
        visit(ResultRow(result, row));
    return true;
}

} // namespace

struct PostgresStore::Connection {
    explicit Connection(PGconn *connection)
        : conn(connection)
    {
    }
    ~Connection()
    {
        unwatch();
        PQfinish(conn);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool prepare(QString *error)
    {
        if (prepared)
            return true;
        const struct {
            const char *name;
            const char *sql;
        } statements[] = {
            // A repeated key inserts nothing and returns no row.
            // A submission and its answers in one statement, so that a
            // batch can be sent without waiting for each one's id. The
            // answers come as parallel arrays in their order.
            { "insert_submission",
                "WITH s AS (INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
                " stars, lang, vip_type, raw, idempotency_key)"
                " VALUES ($1, $2::integer, $3::integer, $4, $5, $6::text, $7, $8::integer, $9, $10::integer, $11, $12)"
                " ON CONFLICT (idempotency_key) DO NOTHING RETURNING id),"
                " a AS (INSERT INTO answers (submission_id, position, type, question, options, box_content, pid,"
                " version, lang, day) SELECT s.id, e.n - 1, e.type, e.question, e.options, e.box_content,"
                " $2::integer, $6::text, $9::text, substr($1::text, 1, 10)"
                " FROM s, unnest($13::integer[], $14::text[], $15::text[], $16::text[])"
                " WITH ORDINALITY AS e(type, question, options, box_content, n))"
                " SELECT id FROM s" },
            { "earlier_submission", "SELECT id, raw FROM submissions WHERE idempotency_key = $1" },
        };
        for (const auto &statement : statements) {
            const PgResult result(PQprepare(conn, statement.name, statement.sql, 0, nullptr));
            if (!result.is(PGRES_COMMAND_OK)) {
                if (error)
                    *error = errorOf(conn);
                return false;
            }
        }
        prepared = true;
        return true;
    }

    void watch(ConnectionWatchdog *dog, std::chrono::milliseconds limit)
    {
        unwatch();
        watchdog = dog;
        ticket = watchdog->arm(PQsocket(conn), limit, &expired);
    }
    void unwatch()
    {
        if (watchdog)
            watchdog->disarm(ticket);
        watchdog = nullptr;
    }

    PGconn *conn;
    bool prepared = false;
    ConnectionWatchdog *watchdog = nullptr;
    ConnectionWatchdog::Ticket ticket = 0;
    // Cut by the watchdog: the server did not answer within the deadline.
    std::atomic<bool> expired { false };
    // The one request trying a database that did not answer lately.
    bool probe = false;
};

std::unique_ptr<PostgresStore> PostgresStore::open(const QString &uri, const Options &options, QString *error)
{
    std::unique_ptr<PostgresStore> store(new PostgresStore);
    store->m_uri = uri.toUtf8();
    store->m_writePool.size = std::max(1, options.poolSize);
    store->m_readPool.size = std::max(1, options.poolSize);
    std::unique_ptr<Connection> first = store->connect(error);
    if (!first)
        return nullptr;
    if (!migrate(first->conn, error))
        return nullptr;
    ++store->m_readPool.open;
    store->release(store->m_readPool, std::move(first));

    PostgresStore *self = store.get();
    store->m_writer = std::make_unique<BatchWriter>(store->m_writePool.size, options.maxBatch,
        [self](int, const std::vector<PendingSubmission *> &batch) { self->commitBatch(batch); });
    return store;
}

PostgresStore::~PostgresStore()
{
    close();
}

SubmissionStore::WriterStats PostgresStore::writerStats() const
{
    return m_writer ? m_writer->stats() : WriterStats();
}

void PostgresStore::close()
{
    if (m_writer)
        m_writer->stop();
    for (Pool *pool : { &m_writePool, &m_readPool }) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->open -= int(pool->idle.size());
        pool->idle.clear();
    }
}

std::unique_ptr<PostgresStore::Connection> PostgresStore::connect(QString *error) const
{
    // The URI comes last so that whatever it says wins over these defaults.
    // Keepalives find a server whose machine or network went away; the
    // statement timeout, one that is too slow to answer.
    static const QByteArray options
        = QByteArrayLiteral("-c statement_timeout=") + QByteArray::number(kStatementTimeoutMs);
    const char *keywords[] = { "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "options", "client_encoding", "application_name", "dbname", nullptr };
    const char *values[] = { "3", "1", "5", "2", "2", "9000", options.constData(), "UTF8", "zrfeedback-service",
        m_uri.constData(), nullptr };
    auto connection = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1));
    if (!connection->conn) {
        if (error)
            *error = QStringLiteral("out of memory");
        return nullptr;
    }
    if (PQstatus(connection->conn) != CONNECTION_OK) {
        if (error)
            *error = errorOf(connection->conn);
        return nullptr;
    }
    // Notices ("relation already exists, skipping") would go to stderr
    // unformatted, between the request log lines.
    PQsetNoticeProcessor(
        connection->conn, [](void *, const char *) {}, nullptr);
    return connection;
}

std::unique_ptr<PostgresStore::Connection> PostgresStore::acquireReader(QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquire(m_readPool, error);
    if (unavailable)
        *unavailable = !connection;
    return connection;
}

std::unique_ptr<PostgresStore::Connection> PostgresStore::acquire(Pool &pool, QString *error)
{
    bool probe = false;
    if (m_unreachable) {
        // Waiting out the deadline once more for every request would hold
        // each of them for seconds: one tries, the others hear at once.
        qint64 started = m_probeStartedMs;
        const qint64 now = steadyMs();
        bool idle = false;
        if (!m_probing.compare_exchange_strong(idle, true)) {
            if (now - started < kStaleProbe.count() || !m_probeStartedMs.compare_exchange_strong(started, now)) {
                if (error)
                    *error = QStringLiteral("the database did not answer lately; another request is trying it");
                return nullptr;
            }
        }
        m_probeStartedMs = now;
        probe = true;
    }
    const auto endProbe = [this, probe] {
        if (probe)
            m_probing = false;
    };

    std::unique_ptr<Connection> connection;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!pool.returned.wait_for(lock, kPoolWait, [&pool] { return !pool.idle.empty() || pool.open < pool.size; })) {
            if (error)
                *error = QStringLiteral("no database connection became free in %1 s").arg(kPoolWait.count());
            endProbe();
            return nullptr;
        }
        if (!pool.idle.empty()) {
            connection = std::move(pool.idle.back());
            pool.idle.pop_back();
        } else {
            ++pool.open;
        }
    }
    if (!connection) {
        connection = connect(error);
        if (!connection) {
            m_unreachable = true;
            endProbe();
            std::lock_guard<std::mutex> lock(pool.mutex);
            --pool.open;
            pool.returned.notify_one();
            return nullptr;
        }
    }
    connection->probe = probe;
    connection->watch(&m_watchdog, kUseDeadline);
    return connection;
}

void PostgresStore::release(Pool &pool, std::unique_ptr<Connection> connection)
{
    if (connection) {
        connection->unwatch();
        const bool answered = !connection->expired && PQstatus(connection->conn) == CONNECTION_OK;
        if (!answered && connection->expired)
            m_unreachable = true;
        else if (answered)
            m_unreachable = false;
        if (connection->probe)
            m_probing = false;
        connection->probe = false;
    }
    std::lock_guard<std::mutex> lock(pool.mutex);
    // A broken connection is dropped; the next acquire makes a new one.
    if (connection && !connection->expired && PQstatus(connection->conn) == CONNECTION_OK
        && PQtransactionStatus(connection->conn) == PQTRANS_IDLE
        && PQpipelineStatus(connection->conn) == PQ_PIPELINE_OFF)
        pool.idle.push_back(std::move(connection));
    else
        --pool.open;
    pool.returned.notify_one();
}

void PostgresStore::storeQueued(
    Submission submission, QByteArray rawDocument, QString receivedAt, QByteArray key, Done done)
{
    BatchWriter::queue(m_writer.get(), std::move(submission), std::move(rawDocument), std::move(receivedAt),
        std::move(key), std::move(done));
}

void PostgresStore::commitBatch(const std::vector<PendingSubmission *> &batch)
{
    auto setAll = [&batch](Status status, const QString &error) {
        for (PendingSubmission *pending : batch) {
            pending->result.status = status;
            pending->result.id = -1;
            pending->result.error = error;
        }
    };

    QString error;
    Outcome outcome = Outcome::Unavailable;
    // A pooled connection may have been cut while idle (a server restart);
    // that shows only when it is used. Nothing was committed then, so the
    // batch goes once more on a fresh connection.
    for (int attempt = 0; attempt < 2 && outcome == Outcome::Unavailable; ++attempt) {
        std::unique_ptr<Connection> connection = acquire(m_writePool, &error);
        if (!connection)
            break;
        outcome = commitTogether(*connection, batch, &error);
        if (outcome == Outcome::Failed && batch.size() > 1) {
            // One bad entry must not fail its neighbours: each on its own now.
            for (PendingSubmission *pending : batch) {
                QString single;
                const Outcome alone = commitTogether(*connection, { pending }, &single);
                if (alone != Outcome::Committed) {
                    pending->result.status = alone == Outcome::Unavailable ? Status::Unavailable : Status::Failed;
                    pending->result.id = -1;
                    pending->result.error = single;
                }
            }
            release(m_writePool, std::move(connection));
            return;
        }
        const bool sentCommit = outcome == Outcome::Unavailable && error.startsWith(QLatin1String("COMMIT: "));
        // A server that did not answer in time would not answer a second
        // connection either.
        const bool hung = connection->expired;
        release(m_writePool, std::move(connection));
        if (sentCommit || hung)
            break;
    }
    if (outcome == Outcome::Committed)
        return;
    setAll(outcome == Outcome::Failed ? Status::Failed : Status::Unavailable, error);
}

PostgresStore::Outcome PostgresStore::commitTogether(
    Connection &connection, const std::vector<PendingSubmission *> &batch, QString *error)
{
    PGconn *conn = connection.conn;
    auto fail = [conn, error](const PGresult *result) {
        if (error)
            *error = errorOf(conn);
        const Outcome outcome = isConnectionLoss(conn, result) ? Outcome::Unavailable : Outcome::Failed;
        if (PQstatus(conn) == CONNECTION_OK)
            command(conn, "ROLLBACK", nullptr);
        return outcome;
    };
    if (!connection.prepare(error))
        return isConnectionLoss(conn, nullptr) ? Outcome::Unavailable : Outcome::Failed;

    // The batch's rows go out in one pipeline and their ids come back
    // together: one round trip for the rows, another for the totals and the
    // commit, instead of one per statement.
    Pipeline rows(conn);
    if (!rows.enter())
        return fail(nullptr);
    rows.send("BEGIN");
    for (PendingSubmission *pending : batch) {
        const Submission &submission = pending->submission;
        Parameters row;
        row.add(pending->receivedAt.toUtf8());
        row.add(qint64(submission.pid));
        row.add(qint64(submission.sysType));
        row.add(pgText(submission.account));
        row.add(pgText(submission.device));
        row.add(pgText(submission.version));
        row.add(pgText(submission.other));
        row.add(qint64(submission.stars));
        row.add(pgText(submission.lang));
        row.add(qint64(submission.vipType));
        row.add(pending->rawDocument);
        if (pending->idempotencyKey.isEmpty())
            row.addNull();
        else
            row.add(pending->idempotencyKey);
        ArrayLiteral types;
        ArrayLiteral questions;
        ArrayLiteral options;
        ArrayLiteral boxContents;
        for (const Submission::Answer &entry : submission.answers) {
            types.addNumber(entry.type);
            questions.addText(pgText(entry.question));
            options.addText(Submission::optionsDocument(entry));
            boxContents.addText(pgText(entry.boxContent));
        }
        row.add(types.literal());
        row.add(questions.literal());
        row.add(options.literal());
        row.add(boxContents.literal());
        rows.sendPrepared("insert_submission", row);
    }
    if (!rows.sync()) {
        rows.leave();
        return fail(nullptr);
    }

    // Read back in the order sent; after a failure the server skipped the
    // rest up to the sync, and the pipeline is drained before the rollback.
    std::vector<qint64> ids(batch.size(), -1);
    {
        const PgResult begun(rows.next());
        if (!begun.is(PGRES_COMMAND_OK)) {
            rows.leave();
            return fail(begun.get());
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const PgResult inserted(rows.next());
        if (!inserted.is(PGRES_TUPLES_OK)) {
            rows.leave();
            return fail(inserted.get());
        }
        if (inserted.rows() == 1)
            ids[i] = inserted.integer(0, 0);
    }
    if (!rows.leave())
        return fail(nullptr);

    Counters::Batch totals;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        PendingSubmission *pending = batch[i];
        if (ids[i] < 0) {
            // A key stored before: rare enough to be asked one at a time.
            Parameters lookup;
            lookup.add(pending->idempotencyKey);
            const PgResult earlier(lookup.execPrepared(conn, "earlier_submission"));
            if (!earlier.is(PGRES_TUPLES_OK) || earlier.rows() != 1)
                return fail(earlier.get());
            pending->result.id = earlier.integer(0, 0);
            pending->result.status = earlier.bytes(0, 1) == pending->rawDocument ? Status::Repeated : Status::KeyReused;
            continue;
        }
        pending->result.id = ids[i];
        pending->result.status = Status::Stored;
        totals.add(pending->submission, pending->receivedAt, ids[i]);
    }

    Pipeline finish(conn);
    if (!finish.enter())
        return fail(nullptr);
    int statements = 0;
    totals.apply(ReportQueries::Dialect::Postgres,
        [&finish, &statements](const char *sql, const std::vector<ReportQueries::Parameter> &parameters) {
            Parameters values;
            values.add(parameters);
            finish.send(sql, values);
            ++statements;
            return true;
        });
    finish.send("COMMIT");
    if (!finish.sync()) {
        finish.leave();
        return fail(nullptr);
    }
    for (int i = 0; i < statements; ++i) {
        const PgResult added(finish.next());
        if (!added.is(PGRES_COMMAND_OK) && !added.is(PGRES_TUPLES_OK)) {
            finish.leave();
            return fail(added.get());
        }
    }
    const PgResult committed(finish.next());
    const bool left = finish.leave();
    if (!committed.is(PGRES_COMMAND_OK) || !left) {
        // Whether the server committed before the connection broke is
        // unknown: not a success, but no sense retrying here either.
        const Outcome outcome = fail(committed.get());
        if (error)
            *error = QStringLiteral("COMMIT: ") + *error;
        return outcome;
    }
    return Outcome::Committed;
}

int PostgresStore::schemaVersion()
{
    std::unique_ptr<Connection> connection = acquire(m_readPool, nullptr);
    if (!connection)
        return -1;
    const int version = readVersion(connection->conn);
    release(m_readPool, std::move(connection));
    return version;
}

bool PostgresStore::fillReport(ResultsReport *report, QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return false;
    PGconn *conn = connection->conn;
    auto fail = [&](const PGresult *result) {
        if (error)
            *error = errorOf(conn);
        if (unavailable)
            *unavailable = isConnectionLoss(conn, result);
        if (PQstatus(conn) == CONNECTION_OK)
            command(conn, "ROLLBACK", nullptr);
        release(m_readPool, std::move(connection));
        return false;
    };

    // One snapshot, so that counts and answers agree.
    {
        const PgResult begun(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        if (!begun.is(PGRES_COMMAND_OK))
            return fail(begun.get());
    }
    PGresult *failed = nullptr;
    const auto run = [conn, &failed](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        return runVisiting(conn, sql, parameters, visit, &failed, false);
    };
    if (!ReportQueries::fill(report, ReportQueries::Dialect::Postgres, run)) {
        const PgResult failure(failed);
        return fail(failure.get());
    }
    command(conn, "COMMIT", nullptr);
    release(m_readPool, std::move(connection));
    return true;
}

SubmissionStore::Result PostgresStore::publishQuestionnaires(int pid, const std::vector<LanguageDocument> &languages,
    const QByteArray &targeting, const QString &publishedAt, std::vector<int> *versions)
{
    // The next numbers are read and written in the transaction, but two
    // transactions can still read the same maximum. Publications of one
    // product take turns on an advisory lock instead, held to the commit,
    // and then on each language's lock, in order, which an older build
    // takes for a publication of that language; the retries are left for
    // a writer that takes no turn at all.
    Result result;
    std::vector<QString> locked;
    for (const LanguageDocument &document : languages)
        locked.push_back(document.lang);
    std::sort(locked.begin(), locked.end());
    locked.erase(std::unique(locked.begin(), locked.end()), locked.end());
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<Connection> connection = acquire(m_readPool, &result.error);
        if (!connection) {
            result.status = Status::Unavailable;
            return result;
        }
        PGconn *conn = connection->conn;
        PGresult *failed = nullptr;
        const auto run = [conn, &failed](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                             const std::function<void(const ReportQueries::Row &)> &visit) {
            return runVisiting(conn, sql, parameters, visit, &failed, false);
        };
        const auto fail = [&]() {
            const PgResult failure(failed);
            failed = nullptr;
            result.error = errorOf(conn);
            result.status = isConnectionLoss(conn, failure.get()) ? Status::Unavailable : Status::Failed;
            const char *state = failure.get() ? PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE) : nullptr;
            if (state && qstrcmp(state, "23505") == 0)
                result.status = Status::Conflict;
            if (PQstatus(conn) == CONNECTION_OK)
                command(conn, "ROLLBACK", nullptr);
            release(m_readPool, std::move(connection));
        };
        const PgResult begun(PQexec(conn, "BEGIN"));
        if (!begun.is(PGRES_COMMAND_OK)) {
            result.error = errorOf(conn);
            result.status = isConnectionLoss(conn, begun.get()) ? Status::Unavailable : Status::Failed;
            release(m_readPool, std::move(connection));
            return result;
        }
        bool ok = run("SELECT pg_advisory_xact_lock(CAST($1 AS INTEGER), hashtext('questionnaire publication'))",
            { qint64(pid) }, [](const ReportQueries::Row &) {});
        for (std::size_t i = 0; ok && i < locked.size(); ++i)
            ok = run("SELECT pg_advisory_xact_lock(CAST($1 AS INTEGER), hashtext(CAST($2 AS TEXT)))",
                { qint64(pid), locked[i] }, [](const ReportQueries::Row &) {});
        int publication = 0;
        ok = ok && QuestionnaireQueries::publish(run, pid, languages, targeting, publishedAt, &publication, versions);
        if (!ok) {
            fail();
            if (result.status == Status::Conflict)
                continue;
            return result;
        }
        const PgResult committed(PQexec(conn, "COMMIT"));
        if (!committed.is(PGRES_COMMAND_OK)) {
            result.error = errorOf(conn);
            const char *state = committed.get() ? PQresultErrorField(committed.get(), PG_DIAG_SQLSTATE) : nullptr;
            result.status = isConnectionLoss(conn, committed.get()) ? Status::Unavailable
                : state && qstrcmp(state, "23505") == 0             ? Status::Conflict
                                                                    : Status::Failed;
            release(m_readPool, std::move(connection));
            if (result.status == Status::Conflict)
                continue;
            return result;
        }
        release(m_readPool, std::move(connection));
        result.status = Status::Stored;
        result.id = publication;
        result.error.clear();
        return result;
    }
    return result;
}

bool PostgresStore::latestQuestionnaire(
    int pid, const QString &lang, Questionnaire *out, QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return false;
    Parameters values;
    values.add(qint64(pid));
    values.add(pgText(lang));
    const PgResult found(values.exec(connection->conn, ReportQueries::kLatestQuestionnaire));
    const bool ok = found.is(PGRES_TUPLES_OK);
    if (ok) {
        out->found = found.rows() == 1;
        if (out->found) {
            out->lang = found.text(0, 0);
            out->version = int(found.integer(0, 1));
            out->questions = found.bytes(0, 2);
            out->publication = int(found.integer(0, 3));
            out->targeting = found.bytes(0, 4);
        }
    } else {
        if (error)
            *error = errorOf(connection->conn);
        if (unavailable)
            *unavailable = isConnectionLoss(connection->conn, found.get());
    }
    release(m_readPool, std::move(connection));
    return ok;
}

bool PostgresStore::publishedVersions(std::vector<Questionnaire> *out, QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return false;
    const PgResult found(Parameters().exec(connection->conn, ReportQueries::kPublishedVersions));
    const bool ok = found.is(PGRES_TUPLES_OK);
    if (ok) {
        for (int row = 0; row < found.rows(); ++row) {
            Questionnaire entry;
            entry.found = true;
            entry.pid = int(found.integer(row, 0));
            entry.lang = found.text(row, 1);
            entry.version = int(found.integer(row, 2));
            entry.publishedAt = found.text(row, 3);
            out->push_back(entry);
        }
    } else {
        if (error)
            *error = errorOf(connection->conn);
        if (unavailable)
            *unavailable = isConnectionLoss(connection->conn, found.get());
    }
    release(m_readPool, std::move(connection));
    return ok;
}

bool PostgresStore::runQueries(
    bool, const std::function<bool(const ReportQueries::Runner &)> &queries, QString *error, bool *unavailable)
{
    // Each statement commits on its own: none of these needs more than one.
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return false;
    PGconn *conn = connection->conn;
    bool lost = false;
    const auto run = [conn, &lost](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        Parameters values;
        values.add(parameters);
        const PgResult result(values.exec(conn, sql));
        if (!result.is(PGRES_TUPLES_OK)) {
            lost = isConnectionLoss(conn, result.get());
            return false;
        }
        for (int row = 0; row < result.rows(); ++row)
            visit(ResultRow(result, row));
        return true;
    };
    const bool ok = queries(run);
    if (!ok) {
        if (error)
            *error = errorOf(conn);
        if (unavailable)
            *unavailable = lost;
    }
    release(m_readPool, std::move(connection));
    return ok;
}

qint64 PostgresStore::deleteWhere(
    const char *select, bool whole, const QString &value, QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return -1;
    PGconn *conn = connection->conn;
    PGresult *failed = nullptr;
    const auto fail = [&]() {
        if (error)
            *error = errorOf(conn);
        if (unavailable)
            *unavailable = isConnectionLoss(conn, failed);
        PQclear(failed);
        if (PQstatus(conn) == CONNECTION_OK)
            command(conn, "ROLLBACK", nullptr);
        release(m_readPool, std::move(connection));
        return qint64(-1);
    };
    const auto run = [conn, &failed](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        return runVisiting(conn, sql, parameters, visit, &failed, true);
    };

    // A piece at a time, each with its totals in a transaction of its own:
    // the totals rows it takes off are locked only for that piece, so a
    // submission adding to them waits for one piece at most.
    const auto read = [&](const std::vector<ReportQueries::Parameter> &parameters, std::vector<qint64> *ids) {
        return run(select, parameters, [ids](const ReportQueries::Row &row) { ids->push_back(row.integer(0)); });
    };
    std::vector<qint64> found;
    if (whole) {
        // One account's rows are found by reading every submission (no
        // index serves that), which over a large store may take longer than
        // requests are allowed; the pieces that delete them need not.
        static const QByteArray longer
            = QByteArrayLiteral("SET LOCAL statement_timeout = ") + QByteArray::number(kLongStatementTimeoutMs);
        connection->watch(&m_watchdog, kLongUseDeadline);
        if (!command(conn, "BEGIN", error) || !command(conn, longer.constData(), error) || !read({ value }, &found)
            || !command(conn, "COMMIT", error))
            return fail();
    }
    std::size_t at = 0;
    qint64 total = 0;
    Counters::PieceSize size;
    for (;;) {
        // Each piece is short work within the statement timeout, and the
        // watchdog's deadline is for one piece (and each retry of it) too: a
        // deletion of any size needs no longer deadline, and a server that
        // hangs during one is noticed as quickly as by any other request.
        connection->watch(&m_watchdog, kUseDeadline);
        const int asked = size.next();
        std::vector<qint64> ids;
        if (whole) {
            const std::size_t end = std::min(found.size(), at + std::size_t(asked));
            ids.assign(found.begin() + std::ptrdiff_t(at), found.begin() + std::ptrdiff_t(end));
            at = end;
        } else if (!read({ value, qint64(asked) }, &ids)) {
            return fail();
        }
        if (ids.empty())
            break;
        qint64 deleted = -1;
        QElapsedTimer clock;
        clock.start();
        // Two instances deleting the same rows at once may deadlock on them;
        // the one the server picks tries its piece again.
        for (int attempt = 0; attempt < 3 && deleted < 0; ++attempt) {
            connection->watch(&m_watchdog, kUseDeadline);
            if (!command(conn, "BEGIN", error))
                return fail();
            deleted = Counters::deleteSubmissions(ReportQueries::Dialect::Postgres, ids, run);
            if (deleted >= 0 && !command(conn, "COMMIT", error))
                return fail();
            if (deleted >= 0)
                break;
            const char *state = failed ? PQresultErrorField(failed, PG_DIAG_SQLSTATE) : nullptr;
            if (!state || (qstrcmp(state, "40P01") != 0 && qstrcmp(state, "40001") != 0))
                return fail();
            PQclear(failed);
            failed = nullptr;
            command(conn, "ROLLBACK", nullptr);
        }
        if (deleted < 0)
            return fail();
        total += deleted;
        size.took(int(ids.size()), clock.elapsed());
        // Found but gone meanwhile (deleted by another instance): the rest
        // is that one's to delete.
        if (!whole && (ids.size() < std::size_t(asked) || deleted == 0))
            break;
    }
    release(m_readPool, std::move(connection));
    return total;
}

qint64 PostgresStore::deleteReceivedBefore(const QString &cutoff, QString *error, bool *unavailable)
{
    return deleteWhere(ReportQueries::kRetentionIds, false, cutoff, error, unavailable);
}

qint64 PostgresStore::deleteAccount(const QString &account, QString *error, bool *unavailable)
{
    return deleteWhere(ReportQueries::kAccountIds, true, account, error, unavailable);
}

bool PostgresStore::exportSubmissions(const ExportFilter &filter, qint64 afterId, int limit,
    std::vector<ExportRow> *rows, QString *error, bool *unavailable)
{
    std::unique_ptr<Connection> connection = acquireReader(error, unavailable);
    if (!connection)
        return false;
    const ReportQueries::Query page = ReportQueries::exportQuery(
        afterId, filter.pid, filter.versions, filter.languages, filter.from, filter.to, limit);
    Parameters values;
    values.add(page.parameters);
    const PgResult found(values.exec(connection->conn, page.sql.constData()));
    const bool ok = found.is(PGRES_TUPLES_OK);
    if (ok) {
        for (int row = 0; row < found.rows(); ++row) {
            rows->push_back({ found.integer(row, 0), found.text(row, 1), found.integer(row, 2), found.integer(row, 3),
                found.text(row, 4), found.text(row, 5), found.text(row, 6), found.text(row, 7), found.integer(row, 8),
                found.text(row, 9), found.integer(row, 10), found.bytes(row, 11) });
        }
    } else {
        if (error)
            *error = errorOf(connection->conn);
        if (unavailable)
            *unavailable = isConnectionLoss(connection->conn, found.get());
    }
    release(m_readPool, std::move(connection));
    return ok;
}
