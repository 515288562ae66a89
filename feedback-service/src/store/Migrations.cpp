#include "Migrations.h"

#include <string>

namespace Migrations {

const char *const kVersionTable = "CREATE TABLE IF NOT EXISTS schema_version ("
                                  " version     INTEGER PRIMARY KEY,"
                                  " description TEXT NOT NULL,"
                                  " applied_at  TEXT NOT NULL)";

namespace {

const char *const kLanguagesStep
    = "CREATE TABLE question_language_counts (pid INTEGER NOT NULL, version TEXT NOT NULL, type INTEGER NOT NULL,"
      " question TEXT NOT NULL, lang TEXT NOT NULL, answers BIGINT NOT NULL,"
      " PRIMARY KEY (pid, version, type, question, lang));"
      "INSERT INTO question_language_counts (pid, version, type, question, lang, answers)"
      " SELECT s.pid, s.version, a.type, a.question, s.lang, COUNT(*)"
      " FROM answers a JOIN submissions s ON s.id = a.submission_id"
      " GROUP BY s.pid, s.version, a.type, a.question, s.lang;"
      "UPDATE question_counts SET position = COALESCE((SELECT MAX(a.position) FROM answers a"
      " WHERE a.submission_id = question_counts.newest_id AND a.type = question_counts.type"
      " AND a.question = question_counts.question), 0);"
      "DROP INDEX submissions_by_product;"
      "CREATE INDEX submissions_by_score ON submissions (pid, version, stars, received_at);";

const char *const kPublicationsStep
    = "ALTER TABLE questionnaires ADD COLUMN publication INTEGER;"
      "ALTER TABLE questionnaires ADD COLUMN targeting TEXT;"
      "UPDATE questionnaires SET publication = (SELECT COUNT(*) FROM questionnaires q"
      " WHERE q.pid = questionnaires.pid AND (q.published_at < questionnaires.published_at"
      " OR (q.published_at = questionnaires.published_at AND (q.version < questionnaires.version"
      " OR (q.version = questionnaires.version AND q.lang <= questionnaires.lang)))));"
      "CREATE INDEX questionnaires_by_publication ON questionnaires (pid, publication);";

const char *const kReviewEventsStep
    = "CREATE TABLE review_event_counts (pid INTEGER NOT NULL, version TEXT NOT NULL, lang TEXT NOT NULL,"
      " day TEXT NOT NULL, shown BIGINT NOT NULL, closed BIGINT NOT NULL, submitted BIGINT NOT NULL,"
      " PRIMARY KEY (pid, version, lang, day));";

// The totals again per language and day, so that the results can be
// narrowed to days, versions and languages by adding up rows of the days
// asked for rather than reading submissions; and each answer's language and
// day beside it, with the texts indexed by day, so that a page of a
// range's texts is read from where the range ends.
#define DAY_TOTALS(update, options)                                                                                    \
    "CREATE TABLE language_day_counts (day TEXT NOT NULL, pid INTEGER NOT NULL, version TEXT NOT NULL,"                \
    " lang TEXT NOT NULL, stars INTEGER NOT NULL, count BIGINT NOT NULL, first_received TEXT NOT NULL,"                \
    " last_received TEXT NOT NULL, PRIMARY KEY (day, pid, version, lang, stars));"                                     \
    "CREATE TABLE question_day_counts (day TEXT NOT NULL, pid INTEGER NOT NULL, version TEXT NOT NULL,"                \
    " type INTEGER NOT NULL, question TEXT NOT NULL, lang TEXT NOT NULL, answers BIGINT NOT NULL,"                     \
    " blank BIGINT NOT NULL, texts BIGINT NOT NULL, PRIMARY KEY (day, pid, version, type, question, lang));"           \
    "CREATE TABLE option_day_counts (day TEXT NOT NULL, pid INTEGER NOT NULL, version TEXT NOT NULL,"                  \
    " type INTEGER NOT NULL, question TEXT NOT NULL, option TEXT NOT NULL, lang TEXT NOT NULL,"                        \
    " count BIGINT NOT NULL, PRIMARY KEY (day, pid, version, type, question, option, lang));"                          \
    "ALTER TABLE answers ADD COLUMN lang TEXT;"                                                                        \
    "ALTER TABLE answers ADD COLUMN day TEXT;" update                                                                  \
    "CREATE INDEX answers_with_text_by_day ON answers (pid, version, type, question, day, submission_id, lang)"        \
    " WHERE box_content <> '';"                                                                                        \
    "INSERT INTO language_day_counts (day, pid, version, lang, stars, count, first_received, last_received)"           \
    " SELECT substr(received_at, 1, 10), pid, version, lang, stars, COUNT(*), MIN(received_at), MAX(received_at)"      \
    " FROM submissions GROUP BY substr(received_at, 1, 10), pid, version, lang, stars;"                                \
    "INSERT INTO question_day_counts (day, pid, version, type, question, lang, answers, blank, texts)"                 \
    " SELECT a.day, a.pid, a.version, a.type, a.question, a.lang, COUNT(*),"                                           \
    " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"                                       \
    " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END) FROM answers a"                                             \
    " GROUP BY a.day, a.pid, a.version, a.type, a.question, a.lang;"                                                   \
    "INSERT INTO option_day_counts (day, pid, version, type, question, option, lang, count)"                           \
    " SELECT a.day, a.pid, a.version, a.type, a.question, j.value, a.lang, COUNT(*) FROM answers a" options            \
    " WHERE a.options <> '[]' GROUP BY a.day, a.pid, a.version, a.type, a.question, j.value, a.lang;"

const char *const kDayTotalsSqlite
    = DAY_TOTALS("UPDATE answers SET lang = (SELECT s.lang FROM submissions s WHERE s.id = answers.submission_id),"
                 " day = (SELECT substr(s.received_at, 1, 10) FROM submissions s WHERE s.id = answers.submission_id);",
        ", json_each(a.options) AS j");
const char *const kDayTotalsPostgres
    = DAY_TOTALS("UPDATE answers SET lang = s.lang, day = substr(s.received_at, 1, 10) FROM submissions s"
                 " WHERE s.id = answers.submission_id;",
        " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value)");
#undef DAY_TOTALS

} // namespace

const std::vector<Migration> &all()
{
    // Step 5 in both dialects: the same tables and counts, only the
    // expansion of a JSON array of options differs.
    static const std::string totals = std::string(
        "CREATE TABLE version_day_counts (pid INTEGER NOT NULL, version TEXT NOT NULL, day TEXT NOT NULL,"
        " stars INTEGER NOT NULL, count BIGINT NOT NULL, first_received TEXT NOT NULL,"
        " last_received TEXT NOT NULL, PRIMARY KEY (pid, version, day, stars));"
        "CREATE TABLE question_counts (pid INTEGER NOT NULL, version TEXT NOT NULL, type INTEGER NOT NULL,"
        " question TEXT NOT NULL, answers BIGINT NOT NULL, blank BIGINT NOT NULL, texts BIGINT NOT NULL,"
        " min_lang TEXT NOT NULL, max_lang TEXT NOT NULL, newest_id BIGINT NOT NULL, position INTEGER NOT NULL,"
        " PRIMARY KEY (pid, version, type, question));"
        "CREATE TABLE option_counts (pid INTEGER NOT NULL, version TEXT NOT NULL, type INTEGER NOT NULL,"
        " question TEXT NOT NULL, option TEXT NOT NULL, count BIGINT NOT NULL, newest_id BIGINT NOT NULL,"
        " PRIMARY KEY (pid, version, type, question, option));"
        "CREATE INDEX answers_by_question ON answers (type, question, submission_id);"
        "INSERT INTO version_day_counts (pid, version, day, stars, count, first_received, last_received)"
        " SELECT pid, version, substr(received_at, 1, 10), stars, COUNT(*), MIN(received_at), MAX(received_at)"
        " FROM submissions GROUP BY pid, version, substr(received_at, 1, 10), stars;"
        "INSERT INTO question_counts (pid, version, type, question, answers, blank, texts, min_lang, max_lang,"
        " newest_id, position) SELECT s.pid, s.version, a.type, a.question, COUNT(*),"
        " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END), MIN(s.lang), MAX(s.lang), MAX(s.id),"
        " MIN(a.position) FROM answers a JOIN submissions s ON s.id = a.submission_id"
        " GROUP BY s.pid, s.version, a.type, a.question;"
        "INSERT INTO option_counts (pid, version, type, question, option, count, newest_id)"
        " SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*), MAX(s.id)");
    static const std::string totalsSqlite = totals
        + " FROM answers a JOIN submissions s ON s.id = a.submission_id, json_each(a.options) AS j"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value;";
    static const std::string totalsPostgres = totals
        + " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value)"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value;";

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
        // Totals the results read instead of every submission, counted once
        // here from what is stored and kept up by every write after.
        { 5, "running totals for the results", totalsSqlite.c_str(), totalsPostgres.c_str() },
        // A question's texts of one product and version, newest first, found
        // through an index rather than by walking every version's answers.
        { 6, "answers by product and version",
            "ALTER TABLE answers ADD COLUMN pid INTEGER;"
            "ALTER TABLE answers ADD COLUMN version TEXT;"
            "UPDATE answers SET pid = (SELECT s.pid FROM submissions s WHERE s.id = answers.submission_id),"
            " version = (SELECT s.version FROM submissions s WHERE s.id = answers.submission_id);"
            "DROP INDEX answers_by_question;"
            "CREATE INDEX answers_with_text ON answers (pid, version, type, question, submission_id)"
            " WHERE box_content <> '';",
            "ALTER TABLE answers ADD COLUMN pid INTEGER;"
            "ALTER TABLE answers ADD COLUMN version TEXT;"
            "UPDATE answers SET pid = s.pid, version = s.version FROM submissions s WHERE s.id = answers.submission_id;"
            "DROP INDEX answers_by_question;"
            "CREATE INDEX answers_with_text ON answers (pid, version, type, question, submission_id)"
            " WHERE box_content <> '';" },
        // Earlier builds stored the escape \u0000 as sent in a submission's
        // option lists and stored copy, which PostgreSQL's JSON functions
        // refuse: every deletion's recount failed on such a row. It becomes
        // \ufffd, as new submissions have it; an escaped backslash before
        // "u0000" is text and stays. SQLite's JSON reads the escape, so its
        // rows are left as they are.
        { 7, "no \\u0000 escapes in stored JSON", "SELECT 1;",
            R"sql(
DO $$
BEGIN
    -- A match takes the character before the escape, so escapes side by
    -- side take one round each.
    LOOP
        UPDATE answers SET options = regexp_replace(options, '(^|[^\\])((\\\\)*)\\u0000', '\1\2\\ufffd', 'g')
            WHERE options ~ '(^|[^\\])(\\\\)*\\u0000';
        EXIT WHEN NOT FOUND;
    END LOOP;
    LOOP
        UPDATE submissions SET raw = regexp_replace(raw, '(^|[^\\])((\\\\)*)\\u0000', '\1\2\\ufffd', 'g')
            WHERE raw ~ '(^|[^\\])(\\\\)*\\u0000';
        EXIT WHEN NOT FOUND;
    END LOOP;
END
$$;
)sql" },
        // Each question's answers per language, so that deleting
        // submissions can tell whether a language is gone from a question
        // without reading its answers; each question's place taken from the
        // newest submission that asked it, as the writers keep it; and the
        // index by product and version extended by score and time, where a
        // deletion finds a day's first and last submission of a score.
        { 8, "question answers per language", kLanguagesStep, kLanguagesStep },
        // A withdrawn publication stays for the record but is no longer
        // served: the lookup goes on to the folder's file.
        { 9, "withdrawn questionnaires", "ALTER TABLE questionnaires ADD COLUMN withdrawn_at TEXT;",
            "ALTER TABLE questionnaires ADD COLUMN withdrawn_at TEXT;" },
        // The languages a product publishes together are one publication,
        // numbered per product, with the rules of whom it is served to;
        // every version stored before is a publication of its own, in the
        // order published.
        { 10, "publications and their targeting", kPublicationsStep, kPublicationsStep },
        // How many review dialogs hosts showed and how each ended, per
        // product, version, language and UTC day: running totals only, no
        // row per showing, so that nothing here tells one user from another.
        { 11, "review dialogs shown and how they ended", kReviewEventsStep, kReviewEventsStep },
        // The totals per language and day that the filters add up.
        { 12, "totals per language and day", kDayTotalsSqlite, kDayTotalsPostgres },
    };
    return steps;
}

int latest()
{
    return all().back().version;
}

} // namespace Migrations
