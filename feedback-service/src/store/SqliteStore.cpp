/*
 * Stores submissions, their answers and the totals derived from them in one SQLite file, and runs
 * the shared report and questionnaire queries on it. Submissions go through a BatchWriter to one
 * long-lived connection, m_db, where a batch is committed together, and deletions are handed to
 * that same writer in pieces. Reports, exports, lookups and publications each open a short-lived
 * connection of their own and close it before returning. Statements on m_db are prepared once and
 * kept, so closing must stop the writer first, then finalize them, then close the connection.
 */
#include "SqliteStore.h"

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

#include <sqlite3.h>

#include <future>

namespace {

// Describes the latest call on the connection, so it has to be read before a ROLLBACK or another
// call replaces the message.
QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Runs one or more statements whose rows nobody needs. `error` may be null, and callers pass null
// for a ROLLBACK so that the message of the real failure survives.
bool exec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // SQLite can fail without allocating a message, in which case the text for the error code
    // stands in.
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errstr(sqlite3_errcode(db)));
    sqlite3_free(message);
    return false;
}

// Owns one prepared statement.
class Statement {
public:
    // A failed prepare leaves the object empty instead of throwing, so callers check isValid()
    // before they bind or step.
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    // Borrows a statement prepared once and kept: it is reset, not
    // finalized, when done.
    explicit Statement(sqlite3_stmt *kept)
        : m_stmt(kept)
        , m_kept(true)
    {
    }
    ~Statement()
    {
        if (m_kept)
            reset();
        else
            sqlite3_finalize(m_stmt);
    }
    // A copy would finalize or reset the same statement a second time.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }
    int step() { return sqlite3_step(m_stmt); }
    void reset()
    {
        // A kept statement that could not be prepared arrives here as null from the destructor,
        // and sqlite3_clear_bindings needs a real statement.
        if (!m_stmt)
            return;
        // A statement that has been stepped must be reset before it takes new values. Resetting
        // alone leaves the old values bound, so they are cleared too and none can leak into the
        // next use.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since the local array is gone before the
        // statement is stepped.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QByteArray &utf8)
    {
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bindNull(int index) { sqlite3_bind_null(m_stmt, index); }
    void bind(int index, qint64 number) { sqlite3_bind_int64(m_stmt, index, number); }

    QString text(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value to UTF-8
        // and the length must be that of the converted form. A NULL column gives a null pointer
        // and length 0, and so an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    QByteArray bytes(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        // Copied at once, as SQLite's pointer is valid only until the statement is stepped, reset
        // or finalized.
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3_stmt *m_stmt = nullptr;
    bool m_kept = false;
};

// Binds the shared queries' $N parameters. SQLite numbers them by first
// appearance, not by N, and a query may leave some out.
void bindParameters(Statement &statement, const std::vector<ReportQueries::Parameter> &parameters)
{
    // Each value is looked up by name. In the report's query for free texts $3 appears first, so
    // SQLite gives it index 1, although its value is at position 2 of the vector.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const int index
            = sqlite3_bind_parameter_index(statement.get(), ("$" + QByteArray::number(qulonglong(i + 1))).constData());
        // Index 0 means the query does not use this parameter. Binding to it would be an error, so
        // the value is passed over.
        if (index == 0)
            continue;
        if (const qint64 *number = std::get_if<qint64>(&parameters[i]))
            statement.bind(index, *number);
        else
            statement.bind(index, std::get<QString>(parameters[i]));
    }
}

// For statements that answer without rows: one that returns a row counts as failed here, just like
// one that could not be prepared.
bool runStatement(Statement &statement, const std::vector<ReportQueries::Parameter> &parameters)
{
    if (!statement.isValid())
        return false;
    bindParameters(statement, parameters);
    return statement.step() == SQLITE_DONE;
}

// A statement's current row as the shared queries read it.
class StatementRow : public ReportQueries::Row {
public:
    explicit StatementRow(const Statement &statement)
        : m_statement(statement)
    {
    }
    QString text(int column) const override { return m_statement.text(column); }
    qint64 integer(int column) const override { return m_statement.integer(column); }

private:
    // Only a reference, so the row must not outlive the statement, and what it reads changes with
    // every step.
    const Statement &m_statement;
};

// One of the shared queries on db, each row handed to visit. A failure's
// code is left in failedWith, so the caller can tell a busy file from a
// broken one.
bool runVisiting(sqlite3 *db, const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
    const std::function<void(const ReportQueries::Row &)> &visit, int *failedWith)
{
    // Finalized on return, so no statement of this query is left open when the caller commits or
    // closes the connection.
    Statement statement(db, sql);
    if (!statement.isValid()) {
        *failedWith = sqlite3_errcode(db);
        return false;
    }
    bindParameters(statement, parameters);
    // Made once before the first step and used for every row, because it reads whatever row the
    // statement stands on.
    const StatementRow row(statement);
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW)
        visit(row);
    // Written only on failure, so the code outlasts later calls on the connection, which would
    // replace SQLite's own error code.
    if (rc != SQLITE_DONE)
        *failedWith = rc;
    return rc == SQLITE_DONE;
}

// An empty table gives 0, a database with no steps applied yet. A missing table or a failed read
// gives -1, which migrate() treats as an error.
int readVersion(sqlite3 *db)
{
    Statement query(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!query.isValid() || query.step() != SQLITE_ROW)
        return -1;
    return int(query.integer(0));
}

// Brings the schema up to date in one transaction: either every outstanding step is applied and
// recorded, or the file stays as it was.
bool migrate(sqlite3 *db, QString *error)
{
    // IMMEDIATE: a second process starting on the same file waits here
    // instead of applying the same steps twice.
    if (!exec(db, "BEGIN IMMEDIATE", error))
        return false;
    // Rolls back without touching the error, which the caller has filled in beforehand.
    auto fail = [db](QString *) {
        exec(db, "ROLLBACK", nullptr);
        return false;
    };
    // Has to come before readVersion(), which on a new file would find no table and report -1.
    if (!exec(db, Migrations::kVersionTable, error))
        return fail(error);
    const int current = readVersion(db);
    if (current < 0) {
        if (error)
            *error = lastError(db);
        return fail(error);
    }
    // Refused, because this build cannot know what a later schema changed.
    if (current > Migrations::latest()) {
        if (error)
            *error = QStringLiteral("the database is at schema version %1, newer than this service's %2")
                         .arg(current)
                         .arg(Migrations::latest());
        return fail(error);
    }
    for (const Migration &step : Migrations::all()) {
        // With the database at version 3, steps 1 to 3 are passed over and 4 onwards run in list
        // order. A new step therefore needs a number above all earlier ones, or existing databases
        // skip it.
        if (step.version <= current)
            continue;
        if (!exec(db, step.sqlite, error)) {
            if (error)
                *error = QStringLiteral("schema step %1 (%2): %3")
                             .arg(step.version)
                             .arg(QString::fromUtf8(step.description), *error);
            return fail(error);
        }
        // Recorded in the same transaction as the step itself, so the version on file never runs
        // ahead of the schema or behind it.
        Statement record(db, "INSERT INTO schema_version (version, description, applied_at) VALUES (?, ?, ?)");
        if (!record.isValid())
            return fail(error);
        record.bind(1, qint64(step.version));
        record.bind(2, QByteArray(step.description));
        record.bind(3, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        if (record.step() != SQLITE_DONE) {
            if (error)
                *error = lastError(db);
            return fail(error);
        }
    }
    // A COMMIT that fails can leave the transaction open, so it is rolled back like any other
    // failure.
    return exec(db, "COMMIT", error) || fail(error);
}

// Opens path with flags and the busy wait every connection here uses: other
// readers (sqlite3 on the command line, a backup) may hold the file briefly,
// and a submission should wait for them instead of failing.
sqlite3 *openConnection(const QString &path, int flags, QString *error)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = db ? lastError(db) : QStringLiteral("out of memory");
        // SQLite usually hands back a connection even when opening failed, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // In milliseconds: a lock held for longer than five seconds still surfaces as SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

} // namespace

std::unique_ptr<SqliteStore> SqliteStore::open(const QString &path, const Options &options, QString *error)
{
    std::unique_ptr<SqliteStore> store(new SqliteStore);
    store->m_path = path;
    // NOMUTEX leaves out SQLite's own locking, so one connection must not be used by two threads
    // at once. This one is passed on to the writer thread.
    sqlite3 *db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, error);
    if (!db)
        return nullptr;

    // journal_mode answers the mode it ended up in; a file system without
    // shared memory support keeps the old mode silently, which would void the
    // durability promise, so check it.
    bool isWal = false;
    {
        // The inner block finalizes the statement before the connection might be closed below;
        // sqlite3_close refuses while a statement is open.
        Statement wal(db, "PRAGMA journal_mode = WAL");
        isWal = wal.isValid() && wal.step() == SQLITE_ROW
            && wal.text(0).compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0;
    }
    if (!isWal) {
        if (error)
            *error = QStringLiteral("the database cannot use a write-ahead log: %1").arg(lastError(db));
        sqlite3_close(db);
        return nullptr;
    }
    if (!exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", error) || !migrate(db, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    // From here close() is responsible for the connection; the failures above had to close it
    // themselves.
    store->m_db = db;
    // The file takes one writer at a time; a second writer thread would only
    // wait for the first.
    SqliteStore *self = store.get();
    store->m_writer = std::make_unique<BatchWriter>(
        1, options.maxBatch, [self](int, const std::vector<PendingSubmission *> &batch) { self->commitBatch(batch); });
    return store;
}

SqliteStore::~SqliteStore()
{
    close();
}

SubmissionStore::WriterStats SqliteStore::writerStats() const
{
    return m_writer ? m_writer->stats() : WriterStats();
}

void SqliteStore::close()
{
    // Stopped first, since the writer's thread uses both the kept statements and the connection
    // released below.
    if (m_writer)
        m_writer->stop();
    // sqlite3_close would fail with SQLITE_BUSY and leave the connection open if any of these were
    // still unfinalized.
    for (const auto &entry : m_kept)
        sqlite3_finalize(entry.second);
    m_kept.clear();
    if (m_db) {
        // The last connection to close checkpoints the log into the file.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

void SqliteStore::storeQueued(
    Submission submission, QByteArray rawDocument, QString receivedAt, QByteArray key, Done done)
{
    BatchWriter::queue(m_writer.get(), std::move(submission), std::move(rawDocument), std::move(receivedAt),
        std::move(key), std::move(done));
}

// Called by the writer with the submissions to commit. The whole batch is tried in one
// transaction, and only if that fails is each entry tried in a transaction of its own.
void SqliteStore::commitBatch(const std::vector<PendingSubmission *> &batch)
{
    QString error;
    if (commitTogether(batch, &error))
        return;
    // One bad entry must not fail its neighbours: each on its own now.
    for (PendingSubmission *pending : batch) {
        // A batch of one has just been tried alone, so it is not tried again and its error is
        // reported directly.
        if (batch.size() == 1 || !commitTogether({ pending }, &error)) {
            pending->result.status = sqlite3_errcode(m_db) == SQLITE_BUSY ? Status::Unavailable : Status::Failed;
            // An attempt that was rolled back may have left the id of a row that no longer exists.
            pending->result.id = -1;
            pending->result.error = error;
        }
    }
}

// Returns the statement prepared for this text, preparing it on first use. It belongs to m_kept
// and to the writer's connection, so callers borrow it through Statement and must not finalize it.
// A failure returns null and is not remembered, so the next call tries again.
sqlite3_stmt *SqliteStore::kept(const char *sql)
{
    auto found = m_kept.find(sql);
    if (found != m_kept.end())
        return found->second;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    m_kept.emplace(sql, statement);
    return statement;
}

// Writes submissions, answers and totals in one transaction, so the totals cannot drift from the
// rows they count. True means everything is committed; on false nothing of the batch is stored,
// whatever the results already say.
bool SqliteStore::commitTogether(const std::vector<PendingSubmission *> &batch, QString *error)
{
    if (!exec(m_db, "BEGIN IMMEDIATE", error))
        return false;
    // The message is read before ROLLBACK, which would replace it.
    auto fail = [this, error]() {
        if (error)
            *error = lastError(m_db);
        exec(m_db, "ROLLBACK", nullptr);
        return false;
    };

    // A repeated key inserts nothing and returns no row.
    Statement insert(kept("INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
                          " stars, lang, vip_type, raw, idempotency_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                          " ON CONFLICT (idempotency_key) DO NOTHING RETURNING id"));
    Statement earlier(kept("SELECT id, raw FROM submissions WHERE idempotency_key = ?"));
    Statement answer(
        kept("INSERT INTO answers (submission_id, position, type, question, options, box_content, pid, version,"
             " lang, day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!insert.isValid() || !earlier.isValid() || !answer.isValid())
        return fail();

    // Gathers the additions of the whole batch, to be applied in one go after the last submission.
    Counters::Batch totals;
    for (PendingSubmission *pending : batch) {
        const Submission &submission = pending->submission;
        const QByteArray &key = pending->idempotencyKey;
        insert.reset();
        insert.bind(1, pending->receivedAt);
        insert.bind(2, qint64(submission.pid));
        insert.bind(3, qint64(submission.sysType));
        insert.bind(4, submission.account);
        insert.bind(5, submission.device);
        insert.bind(6, submission.version);
        insert.bind(7, submission.other);
        insert.bind(8, qint64(submission.stars));
        insert.bind(9, submission.lang);
        insert.bind(10, qint64(submission.vipType));
        insert.bind(11, pending->rawDocument);
        // NULL never conflicts with another NULL in a unique column, so submissions without a key
        // are all inserted. Empty text would make the second of them look like a repeat.
        if (key.isEmpty())
            insert.bindNull(12);
        else
            insert.bind(12, key);
        // A row means inserted, with the new id in it. SQLITE_DONE without a row means the key is
        // already there, and anything else fails the batch.
        const int rc = insert.step();
        if (rc == SQLITE_DONE) {
            earlier.reset();
            earlier.bind(1, key);
            // The earlier row must exist, as its key has just caused the conflict and this
            // transaction holds the write lock. It may even come from the same batch.
            if (earlier.step() != SQLITE_ROW)
                return fail();
            pending->result.id = earlier.integer(0);
            // The same key with exactly the same bytes is a retry and gets the first id back. The
            // same key with a different document is reported as reused.
            pending->result.status = earlier.bytes(1) == pending->rawDocument ? Status::Repeated : Status::KeyReused;
            continue;
        }
        if (rc != SQLITE_ROW)
            return fail();
        const qint64 id = insert.integer(0);
        // Runs the insert to its end before the answers that refer to its id are written.
        if (insert.step() != SQLITE_DONE)
            return fail();

        // The first ten characters of an ISO time are its date, YYYY-MM-DD, the form the daily
        // totals and range filters compare.
        const QString day = pending->receivedAt.left(10);
        for (int i = 0; i < submission.answers.size(); ++i) {
            const Submission::Answer &entry = submission.answers.at(i);
            answer.reset();
            answer.bind(1, id);
            answer.bind(2, qint64(i));
            answer.bind(3, qint64(entry.type));
            answer.bind(4, entry.question);
            answer.bind(5, Submission::optionsDocument(entry));
            answer.bind(6, entry.boxContent);
            // Product, version, language and day are repeated on every answer, so a page of free
            // texts can be narrowed without reading the submissions.
            answer.bind(7, qint64(submission.pid));
            answer.bind(8, submission.version);
            answer.bind(9, submission.lang);
            answer.bind(10, day);
            if (answer.step() != SQLITE_DONE)
                return fail();
        }
        pending->result.id = id;
        pending->result.status = Status::Stored;
        // Reached only for rows really inserted; repeats and reused keys have left the loop body
        // earlier and are not counted twice.
        totals.add(submission, pending->receivedAt, id);
    }
    if (!totals.apply(ReportQueries::Dialect::Sqlite,
            [this](const char *sql, const std::vector<ReportQueries::Parameter> &parameters) {
                Statement statement(kept(sql));
                return runStatement(statement, parameters);
            }))
        return fail();
    if (!exec(m_db, "COMMIT", error)) {
        // The connection is used again for the next batch, whose BEGIN would fail inside a
        // transaction left open.
        exec(m_db, "ROLLBACK", nullptr);
        return false;
    }
    return true;
}

// The caller closes the connection. With a write-ahead log, readers see the last committed state
// and do not hold up the writer.
sqlite3 *SqliteStore::openReader(QString *error) const
{
    return openConnection(m_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error);
}

// Gives -1 both when the file cannot be opened and when the version cannot be read.
int SqliteStore::schemaVersion()
{
    sqlite3 *db = openReader(nullptr);
    if (!db)
        return -1;
    const int version = readVersion(db);
    sqlite3_close(db);
    return version;
}

bool SqliteStore::fillReport(ResultsReport *report, QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *db = openReader(error);
    if (!db)
        return false;
    // Closes the connection on every return path. Each query finalizes its statement before it
    // returns, so nothing is open by then.
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer { db };

    // One read transaction, so that counts and answers agree.
    if (!exec(db, "BEGIN", error))
        return false;
    auto fail = [db, error]() {
        if (error)
            *error = lastError(db);
        exec(db, "ROLLBACK", nullptr);
        return false;
    };

    // Used for every query of the report, always on this one connection, since another would read
    // outside the transaction.
    const auto run = [db](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        Statement statement(db, sql);
        if (!statement.isValid())
            return false;
        bindParameters(statement, parameters);
        const StatementRow row(statement);
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW)
            visit(row);
        return rc == SQLITE_DONE;
    };
    if (!ReportQueries::fill(report, ReportQueries::Dialect::Sqlite, run))
        return fail();
    // Nothing was written, so the outcome does not matter; it only ends the read.
    exec(db, "COMMIT", nullptr);
    return true;
}

// Opens the existing file without SQLITE_OPEN_CREATE, so a missing database is an error here and
// is not replaced by an empty one.
sqlite3 *SqliteStore::openWriter(QString *error) const
{
    sqlite3 *db = openConnection(m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, error);
    if (!db)
        return nullptr;
    exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", nullptr);
    return db;
}

// Publishes all languages as one numbered publication or none of them. On success the result's id
// is the publication number, not a row id.
SubmissionStore::Result SqliteStore::publishQuestionnaires(int pid, const std::vector<LanguageDocument> &languages,
    const QByteArray &targeting, const QString &publishedAt, std::vector<int> *versions)
{
    Result result;
    // A connection of its own: the writer's belongs to the writer thread.
    // The file's write lock, taken at the start, orders publications, so no
    // two get one number.
    sqlite3 *db = openWriter(&result.error);
    if (!db)
        return result;
    // Keeps the code of a failed query, because later calls on the connection overwrite the one
    // SQLite holds.
    int failedWith = SQLITE_OK;
    const auto run = [db, &failedWith](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        return runVisiting(db, sql, parameters, visit, &failedWith);
    };
    int publication = 0;
    if (!exec(db, "BEGIN IMMEDIATE", &result.error)) {
        result.status = sqlite3_errcode(db) == SQLITE_BUSY ? Status::Unavailable : Status::Failed;
    } else if (!QuestionnaireQueries::publish(run, pid, languages, targeting, publishedAt, &publication, versions)
        || !exec(db, "COMMIT", &result.error)) {
        // A failed COMMIT has already written its message, while a failed query leaves only a
        // code, so its text is fetched here, before the ROLLBACK.
        if (result.error.isEmpty())
            result.error = lastError(db);
        result.status
            = failedWith == SQLITE_BUSY || sqlite3_errcode(db) == SQLITE_BUSY ? Status::Unavailable : Status::Failed;
        exec(db, "ROLLBACK", nullptr);
    } else {
        result.status = Status::Stored;
        result.id = publication;
    }
    sqlite3_close(db);
    return result;
}

// Prefers the requested language and falls back to English. True with `found` false means that
// neither has a version being served; false means the read itself failed.
bool SqliteStore::latestQuestionnaire(
    int pid, const QString &lang, Questionnaire *out, QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *db = openReader(error);
    if (!db)
        return false;
    bool ok = false;
    {
        Statement query(db, ReportQueries::kLatestQuestionnaire);
        if (query.isValid()) {
            // Plain positions work here only because $1 appears before $2 in the statement; a
            // query in another order needs bindParameters().
            query.bind(1, qint64(pid));
            query.bind(2, lang);
            const int rc = query.step();
            // No row is a valid answer, so both codes count as success.
            ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
            out->found = rc == SQLITE_ROW;
            if (out->found) {
                out->lang = query.text(0);
                out->version = int(query.integer(1));
                out->questions = query.bytes(2);
                out->publication = int(query.integer(3));
                out->targeting = query.bytes(4);
            }
        }
        if (!ok && error)
            *error = lastError(db);
    }
    sqlite3_close(db);
    return ok;
}

// Adds one entry per product and language to whatever `out` already holds. After a failure it may
// contain part of the list.
bool SqliteStore::publishedVersions(std::vector<Questionnaire> *out, QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *db = openReader(error);
    if (!db)
        return false;
    bool ok = false;
    {
        Statement query(db, ReportQueries::kPublishedVersions);
        if (query.isValid()) {
            int rc;
            while ((rc = query.step()) == SQLITE_ROW) {
                Questionnaire entry;
                entry.found = true;
                entry.pid = int(query.integer(0));
                entry.lang = query.text(1);
                entry.version = int(query.integer(2));
                entry.publishedAt = query.text(3);
                out->push_back(entry);
            }
            ok = rc == SQLITE_DONE;
        }
        if (!ok && error)
            *error = lastError(db);
    }
    sqlite3_close(db);
    return ok;
}

// Lends `queries` a runner on a fresh connection, writable only if `write` is set. No transaction
// is opened here, so each statement takes effect by itself unless `queries` begins one.
bool SqliteStore::runQueries(
    bool write, const std::function<bool(const ReportQueries::Runner &)> &queries, QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *db = write ? openWriter(error) : openReader(error);
    if (!db) {
        if (unavailable)
            *unavailable = true;
        return false;
    }
    int failedWith = SQLITE_OK;
    const auto run = [db, &failedWith](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        return runVisiting(db, sql, parameters, visit, &failedWith);
    };
    const bool ok = queries(run);
    if (!ok) {
        if (error)
            *error = lastError(db);
        // Stays false when no statement failed and `queries` itself gave up, as the code is then
        // still SQLITE_OK.
        if (unavailable)
            *unavailable = failedWith == SQLITE_BUSY || failedWith == SQLITE_LOCKED;
    }
    sqlite3_close(db);
    return ok;
}

// Deletes the submissions whose ids `select` finds and returns how many, or -1. With `whole` the
// ids are read once and cut into pieces; otherwise each round asks for the next few. Pieces
// already committed stay deleted when a later one fails.
qint64 SqliteStore::deleteWhere(const char *select, bool whole, const QString &value, QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *reader = openReader(error);
    if (!reader)
        return -1;
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer { reader };
    // The query is finalized on return, which ends its read, so the next call sees what was
    // deleted in between.
    const auto read = [&](const std::vector<ReportQueries::Parameter> &parameters, std::vector<qint64> *ids) {
        Statement query(reader, select);
        int rc = SQLITE_ERROR;
        if (query.isValid()) {
            bindParameters(query, parameters);
            while ((rc = query.step()) == SQLITE_ROW)
                ids->push_back(query.integer(0));
        }
        if (rc == SQLITE_DONE)
            return true;
        if (error)
            *error = lastError(reader);
        if (unavailable)
            *unavailable = rc == SQLITE_BUSY;
        return false;
    };

    // The rows to delete are found beside the writer, and deleted a piece at
    // a time on the writer's own thread and connection, each piece with its
    // totals in one transaction: submissions wait for one piece at most.
    std::vector<qint64> found;
    if (whole && !read({ value }, &found))
        return -1;
    std::size_t at = 0;
    qint64 total = 0;
    Counters::PieceSize size;
    for (;;) {
        const int asked = size.next();
        std::vector<qint64> ids;
        if (whole) {
            // With 250 ids and pieces of 100, the rounds take 0 to 99, 100 to 199 and 200 to 249,
            // and the next finds none and ends the loop.
            const std::size_t end = std::min(found.size(), at + std::size_t(asked));
            ids.assign(found.begin() + std::ptrdiff_t(at), found.begin() + std::ptrdiff_t(end));
            at = end;
        } else if (!read({ value, qint64(asked) }, &ids)) {
            return -1;
        }
        if (ids.empty())
            return total;
        std::promise<qint64> outcome;
        std::future<qint64> piece = outcome.get_future();
        QString pieceError;
        bool busy = false;
        qint64 took = 0;
        // The task refers to local variables of this round, which is sound because piece.get()
        // below waits until it has run.
        if (!m_writer || !m_writer->perform([&] {
                QElapsedTimer clock;
                clock.start();
                const qint64 deleted = deletePiece(ids, &pieceError, &busy);
                took = clock.elapsed();
                outcome.set_value(deleted);
            })) {
            if (error)
                *error = QStringLiteral("the store is closed");
            return -1;
        }
        const qint64 deleted = piece.get();
        if (deleted < 0) {
            if (error)
                *error = pieceError;
            if (unavailable)
                *unavailable = busy;
            return -1;
        }
        total += deleted;
        // Tells the piece size how many ids were handled and how many milliseconds that took,
        // before the next round asks it again.
        size.took(int(ids.size()), took);
        // Found but gone meanwhile (deleted by hand, say): nothing more to do.
        if (!whole && (ids.size() < std::size_t(asked) || deleted == 0))
            return total;
    }
}

// Deletes one piece and adjusts its totals in a single transaction. It uses m_db and the kept
// statements, so it must run on the writer's thread.
qint64 SqliteStore::deletePiece(const std::vector<qint64> &ids, QString *error, bool *busy)
{
    *busy = false;
    if (!exec(m_db, "BEGIN IMMEDIATE", error)) {
        *busy = sqlite3_errcode(m_db) == SQLITE_BUSY;
        return -1;
    }
    const auto run = [this](const char *sql, const std::vector<ReportQueries::Parameter> &parameters,
                         const std::function<void(const ReportQueries::Row &)> &visit) {
        Statement statement(kept(sql));
        if (!statement.isValid())
            return false;
        bindParameters(statement, parameters);
        const StatementRow row(statement);
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW)
            visit(row);
        return rc == SQLITE_DONE;
    };
    const qint64 deleted = Counters::deleteSubmissions(ReportQueries::Dialect::Sqlite, ids, run);
    // A negative count skips the COMMIT and falls through to the rollback, as does a COMMIT that
    // fails.
    if (deleted >= 0 && exec(m_db, "COMMIT", error))
        return deleted;
    if (error)
        *error = lastError(m_db);
    *busy = sqlite3_errcode(m_db) == SQLITE_BUSY;
    exec(m_db, "ROLLBACK", nullptr);
    return -1;
}

qint64 SqliteStore::deleteReceivedBefore(const QString &cutoff, QString *error, bool *unavailable)
{
    // Works in rounds because the query takes a limit: deleted rows no longer match, so the same
    // query then finds the next oldest.
    return deleteWhere(ReportQueries::kRetentionIds, false, cutoff, error, unavailable);
}

qint64 SqliteStore::deleteAccount(const QString &account, QString *error, bool *unavailable)
{
    // Read whole, because the search by account has no index and would scan the table again for
    // every piece.
    return deleteWhere(ReportQueries::kAccountIds, true, account, error, unavailable);
}

// Appends one page in id order. Passing the last id received as `afterId` gives the next page,
// without skipping or repeating rows when others are deleted in between.
bool SqliteStore::exportSubmissions(const ExportFilter &filter, qint64 afterId, int limit, std::vector<ExportRow> *rows,
    QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    sqlite3 *db = openReader(error);
    if (!db)
        return false;
    bool ok = false;
    {
        const ReportQueries::Query page = ReportQueries::exportQuery(
            afterId, filter.pid, filter.versions, filter.languages, filter.from, filter.to, limit);
        Statement query(db, page.sql.constData());
        if (query.isValid()) {
            bindParameters(query, page.parameters);
            int rc;
            while ((rc = query.step()) == SQLITE_ROW) {
                // Filled by position, so this order must match both the columns exportQuery()
                // selects and the fields of ExportRow.
                rows->push_back({ query.integer(0), query.text(1), query.integer(2), query.integer(3), query.text(4),
                    query.text(5), query.text(6), query.text(7), query.integer(8), query.text(9), query.integer(10),
                    query.bytes(11) });
            }
            ok = rc == SQLITE_DONE;
        }
        if (!ok && error)
            *error = lastError(db);
    }
    sqlite3_close(db);
    return ok;
}
