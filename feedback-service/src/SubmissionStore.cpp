#include "SubmissionStore.h"

#include "ResultsReport.h"
#include "Submission.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

namespace {

const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS submissions (
    id          INTEGER PRIMARY KEY,
    received_at TEXT    NOT NULL,
    pid         INTEGER NOT NULL,
    sys_type    INTEGER NOT NULL,
    account     TEXT    NOT NULL,
    device      TEXT    NOT NULL,
    version     TEXT    NOT NULL,
    other       TEXT    NOT NULL,
    stars       INTEGER NOT NULL,
    lang        TEXT    NOT NULL,
    vip_type    INTEGER NOT NULL,
    raw         TEXT    NOT NULL
);
CREATE INDEX IF NOT EXISTS submissions_by_product ON submissions (pid, version);
CREATE TABLE IF NOT EXISTS answers (
    submission_id INTEGER NOT NULL REFERENCES submissions (id) ON DELETE CASCADE,
    position      INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    question      TEXT    NOT NULL,
    options       TEXT    NOT NULL,
    box_content   TEXT    NOT NULL,
    PRIMARY KEY (submission_id, position)
);
)sql";

QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Owns one prepared statement.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }

    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QByteArray &utf8)
    {
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(m_stmt, index, number); }

    QString text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace

SubmissionStore::SubmissionStore() = default;

SubmissionStore::~SubmissionStore()
{
    close();
}

bool SubmissionStore::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = m_db ? lastError(m_db) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Other readers (sqlite3 on the command line, a backup) may hold the file
    // briefly; wait for them instead of failing a submission.
    sqlite3_busy_timeout(m_db, 5000);

    // journal_mode answers the mode it ended up in; a file system without
    // shared memory support keeps the old mode silently, which would void the
    // durability promise, so check it.
    Statement wal(m_db, "PRAGMA journal_mode = WAL");
    if (!wal.isValid() || sqlite3_step(wal.get()) != SQLITE_ROW
        || wal.text(0).compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("the database cannot use a write-ahead log: %1").arg(lastError(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    if (!exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", error) || !exec(kSchema, error)) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

void SubmissionStore::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

bool SubmissionStore::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errstr(sqlite3_errcode(m_db)));
    sqlite3_free(message);
    return false;
}

qint64 SubmissionStore::store(
    const Submission &submission, const QByteArray &rawDocument, const QString &receivedAt, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db) {
        if (error)
            *error = QStringLiteral("the database is closed");
        return -1;
    }
    if (!exec("BEGIN IMMEDIATE", error))
        return -1;

    auto fail = [this, error]() -> qint64 {
        if (error)
            *error = lastError(m_db);
        exec("ROLLBACK", nullptr);
        return -1;
    };

    Statement insert(m_db,
        "INSERT INTO submissions (received_at, pid, sys_type, account, device, version, other,"
        " stars, lang, vip_type, raw) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.isValid())
        return fail();
    insert.bind(1, receivedAt);
    insert.bind(2, qint64(submission.pid));
    insert.bind(3, qint64(submission.sysType));
    insert.bind(4, submission.account);
    insert.bind(5, submission.device);
    insert.bind(6, submission.version);
    insert.bind(7, submission.other);
    insert.bind(8, qint64(submission.stars));
    insert.bind(9, submission.lang);
    insert.bind(10, qint64(submission.vipType));
    insert.bind(11, rawDocument);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        return fail();
    const qint64 id = sqlite3_last_insert_rowid(m_db);

    Statement answer(m_db,
        "INSERT INTO answers (submission_id, position, type, question, options, box_content)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    if (!answer.isValid())
        return fail();
    for (int i = 0; i < submission.answers.size(); ++i) {
        const Submission::Answer &entry = submission.answers.at(i);
        sqlite3_reset(answer.get());
        answer.bind(1, id);
        answer.bind(2, qint64(i));
        answer.bind(3, qint64(entry.type));
        answer.bind(4, entry.question);
        answer.bind(5, QJsonDocument(QJsonArray::fromStringList(entry.options)).toJson(QJsonDocument::Compact));
        answer.bind(6, entry.boxContent);
        if (sqlite3_step(answer.get()) != SQLITE_DONE)
            return fail();
    }

    if (!exec("COMMIT", error)) {
        exec("ROLLBACK", nullptr);
        return -1;
    }
    return id;
}

bool SubmissionStore::fillReport(ResultsReport *report, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db) {
        if (error)
            *error = QStringLiteral("the database is closed");
        return false;
    }
    if (!exec("BEGIN", error))
        return false;

    auto fail = [this, error]() {
        if (error)
            *error = lastError(m_db);
        exec("ROLLBACK", nullptr);
        return false;
    };

    Statement submissions(m_db, "SELECT pid, version, stars, received_at FROM submissions ORDER BY id");
    if (!submissions.isValid())
        return fail();
    int rc;
    while ((rc = sqlite3_step(submissions.get())) == SQLITE_ROW) {
        report->addSubmission(
            int(submissions.integer(0)), submissions.text(1), int(submissions.integer(2)), submissions.text(3));
    }
    if (rc != SQLITE_DONE)
        return fail();

    // Newest submissions first, so the free texts read newest first and the
    // questions come in the order of the questionnaire now in use.
    Statement answers(m_db,
        "SELECT s.pid, s.version, a.type, a.question, a.options, a.box_content"
        " FROM answers a JOIN submissions s ON s.id = a.submission_id"
        " ORDER BY s.id DESC, a.position ASC");
    if (!answers.isValid())
        return fail();
    while ((rc = sqlite3_step(answers.get())) == SQLITE_ROW) {
        QStringList options;
        const QJsonArray stored = QJsonDocument::fromJson(answers.text(4).toUtf8()).array();
        for (const QJsonValue &value : stored)
            options.append(value.toString());
        report->addAnswer(int(answers.integer(0)), answers.text(1), int(answers.integer(2)), answers.text(3), options,
            answers.text(5));
    }
    if (rc != SQLITE_DONE)
        return fail();
    exec("COMMIT", nullptr);
    return true;
}
