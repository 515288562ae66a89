#include "ReportQueries.h"

#include "ResultsReport.h"

#include <QDate>

namespace {

const char *const kScores = "SELECT pid, version, stars, COUNT(*), MIN(received_at), MAX(received_at)"
                            " FROM submissions GROUP BY pid, version, stars";

// Questions in the order of the newest submission that asked them, which
// is the order of the questionnaire now in use.
const char *const kQuestions
    = "SELECT s.pid, s.version, a.type, a.question, COUNT(*),"
      " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END), MIN(s.lang), MAX(s.lang)"
      " FROM answers a JOIN submissions s ON s.id = a.submission_id"
      " GROUP BY s.pid, s.version, a.type, a.question ORDER BY MAX(s.id) DESC, MIN(a.position)";

// Ties of count keep the order of the newest use.
const char *const kOptionsSqlite
    = "SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*)"
      " FROM answers a JOIN submissions s ON s.id = a.submission_id, json_each(a.options) AS j"
      " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value"
      " ORDER BY MAX(s.id) DESC";
const char *const kOptionsPostgres = "SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*)"
                                     " FROM answers a JOIN submissions s ON s.id = a.submission_id"
                                     " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value)"
                                     " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value"
                                     " ORDER BY MAX(s.id) DESC";

const char *const kTexts
    = "SELECT pid, version, type, question, box_content, lang FROM ("
      " SELECT s.pid, s.version, a.type, a.question, a.box_content, s.lang,"
      " ROW_NUMBER() OVER (PARTITION BY s.pid, s.version, a.type, a.question ORDER BY s.id DESC) AS n"
      " FROM answers a JOIN submissions s ON s.id = a.submission_id WHERE a.box_content <> '') AS t"
      " WHERE n > $1 AND n <= $2 ORDER BY n";

// Days as the first ten characters of the ISO 8601 time in UTC; the range
// compares as text too, up to the end of its last day.
const char *const kDays = "SELECT pid, version, substr(received_at, 1, 10) AS day, COUNT(*),"
                          " SUM(CASE WHEN stars > 0 THEN 1 ELSE 0 END), AVG(CASE WHEN stars > 0 THEN stars END)"
                          " FROM submissions WHERE received_at >= CAST($1 AS TEXT) AND received_at < CAST($2 AS TEXT)"
                          " GROUP BY pid, version, substr(received_at, 1, 10) ORDER BY day";

} // namespace

namespace ReportQueries {

// The next version is counted inside the statement; two publications at the
// same moment collide on the primary key, and the loser tries again.
const char *const kPublishQuestionnaire
    = "INSERT INTO questionnaires (pid, lang, version, data, published_at)"
      " SELECT CAST($1 AS INTEGER), CAST($2 AS TEXT), COALESCE(MAX(version), 0) + 1, CAST($3 AS TEXT),"
      " CAST($4 AS TEXT) FROM questionnaires WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT)"
      " RETURNING version";
// Answers go with their submission (ON DELETE CASCADE).
const char *const kDeleteReceivedBefore = "DELETE FROM submissions WHERE received_at < CAST($1 AS TEXT)";
const char *const kDeleteAccount = "DELETE FROM submissions WHERE lower(account) = lower(CAST($1 AS TEXT))";
const char *const kExport
    = "SELECT id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw"
      " FROM submissions WHERE id > CAST($1 AS BIGINT)"
      " AND (CAST($2 AS BIGINT) < 0 OR pid = CAST($2 AS BIGINT))"
      " AND (CAST($3 AS TEXT) = '' OR version = CAST($3 AS TEXT))"
      " AND received_at >= CAST($4 AS TEXT) AND received_at < CAST($5 AS TEXT)"
      " ORDER BY id LIMIT CAST($6 AS BIGINT)";
const char *const kLatestQuestionnaire = "SELECT lang, version, data FROM questionnaires"
                                         " WHERE pid = CAST($1 AS INTEGER) AND lang IN (CAST($2 AS TEXT), 'English')"
                                         " ORDER BY lang = CAST($2 AS TEXT) DESC, version DESC LIMIT 1";

bool fill(ResultsReport *report, Dialect dialect, const Runner &run)
{
    if (!run(kScores, {}, [report](const Row &row) {
            report->addScores(
                int(row.integer(0)), row.text(1), int(row.integer(2)), int(row.integer(3)), row.text(4), row.text(5));
        }))
        return false;
    if (!run(kQuestions, {}, [report](const Row &row) {
            const QString lang = row.text(7) == row.text(8) ? row.text(7) : QString();
            report->addQuestion(int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), int(row.integer(4)),
                int(row.integer(5)), int(row.integer(6)), lang);
        }))
        return false;
    if (!run(dialect == Dialect::Sqlite ? kOptionsSqlite : kOptionsPostgres, {}, [report](const Row &row) {
            report->addOption(
                int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), row.text(4), int(row.integer(5)));
        }))
        return false;
    if (!report->trendFrom().isEmpty()) {
        // The day after the last one, as the exclusive end.
        const QString end = QDate::fromString(report->trendTo(), Qt::ISODate).addDays(1).toString(Qt::ISODate);
        if (!run(kDays, { report->trendFrom(), end }, [report](const Row &row) {
                report->addDay(int(row.integer(0)), row.text(1), row.text(2), int(row.integer(3)), int(row.integer(4)),
                    row.text(5).toDouble());
            }))
            return false;
    }
    const qint64 first = qint64(report->textPage()) * ResultsReport::kTextsPerPage;
    return run(kTexts, { first, first + qint64(ResultsReport::kTextsPerPage) }, [report](const Row &row) {
        report->addText(int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), row.text(4), row.text(5));
    });
}

} // namespace ReportQueries
