#include "Migrations.h"

namespace Migrations {

const char *const kVersionTable = "CREATE TABLE IF NOT EXISTS schema_version ("
                                  " version     INTEGER PRIMARY KEY,"
                                  " description TEXT NOT NULL,"
                                  " applied_at  TEXT NOT NULL)";

const std::vector<Migration> &all()
{
    // Step 1 says IF NOT EXISTS because databases made before the schema was
    // versioned already hold exactly these tables.
    static const std::vector<Migration> steps {
        { 1, "submissions and their answers",
            R"sql(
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
)sql",
            R"sql(
CREATE TABLE IF NOT EXISTS submissions (
    id          BIGSERIAL PRIMARY KEY,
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
    submission_id BIGINT  NOT NULL REFERENCES submissions (id) ON DELETE CASCADE,
    position      INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    question      TEXT    NOT NULL,
    options       TEXT    NOT NULL,
    box_content   TEXT    NOT NULL,
    PRIMARY KEY (submission_id, position)
);
)sql" },
        // NULL for submissions sent without a key; both engines let any
        // number of NULLs past a unique index.
        { 2, "idempotency keys of submissions",
            "ALTER TABLE submissions ADD COLUMN idempotency_key TEXT;"
            "CREATE UNIQUE INDEX submissions_by_idempotency_key ON submissions (idempotency_key);",
            "ALTER TABLE submissions ADD COLUMN idempotency_key TEXT;"
            "CREATE UNIQUE INDEX submissions_by_idempotency_key ON submissions (idempotency_key);" },
        // Questionnaires published over HTTP, every publication kept; the
        // newest version of a product and language is served.
        { 3, "published questionnaires",
            "CREATE TABLE questionnaires ("
            " pid INTEGER NOT NULL, lang TEXT NOT NULL, version INTEGER NOT NULL,"
            " data TEXT NOT NULL, published_at TEXT NOT NULL, PRIMARY KEY (pid, lang, version));",
            "CREATE TABLE questionnaires ("
            " pid INTEGER NOT NULL, lang TEXT NOT NULL, version INTEGER NOT NULL,"
            " data TEXT NOT NULL, published_at TEXT NOT NULL, PRIMARY KEY (pid, lang, version));" },
        // For the retention's daily delete of old submissions.
        { 4, "submissions by time received", "CREATE INDEX submissions_by_time ON submissions (received_at);",
            "CREATE INDEX submissions_by_time ON submissions (received_at);" },
    };
    return steps;
}

int latest()
{
    return all().back().version;
}

} // namespace Migrations
