#include "Counters.h"

#include "Submission.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The first and last time and the language range only ever widen; the
// newest use of a question or option decides its place in the report.
const char *const kDaySqlite
    = "INSERT INTO version_day_counts AS c (pid, version, day, stars, count, first_received, last_received)"
      " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS TEXT), CAST($4 AS INTEGER), CAST($5 AS INTEGER),"
      " CAST($6 AS TEXT), CAST($7 AS TEXT)) ON CONFLICT (pid, version, day, stars) DO UPDATE SET"
      " count = c.count + excluded.count, first_received = min(c.first_received, excluded.first_received),"
      " last_received = max(c.last_received, excluded.last_received)";
const char *const kQuestionSqlite
    = "INSERT INTO question_counts AS c (pid, version, type, question, answers, blank, texts, min_lang, max_lang,"
      " newest_id, position) VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS INTEGER), CAST($4 AS TEXT),"
      " CAST($5 AS INTEGER), CAST($6 AS INTEGER), CAST($7 AS INTEGER), CAST($8 AS TEXT), CAST($9 AS TEXT),"
      " CAST($10 AS INTEGER), CAST($11 AS INTEGER)) ON CONFLICT (pid, version, type, question) DO UPDATE SET"
      " answers = c.answers + excluded.answers, blank = c.blank + excluded.blank, texts = c.texts + excluded.texts,"
      " min_lang = min(c.min_lang, excluded.min_lang), max_lang = max(c.max_lang, excluded.max_lang),"
      " newest_id = max(c.newest_id, excluded.newest_id),"
      " position = CASE WHEN excluded.newest_id > c.newest_id THEN excluded.position ELSE c.position END";
const char *const kOptionSqlite
    = "INSERT INTO option_counts AS c (pid, version, type, question, option, count, newest_id)"
      " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS INTEGER), CAST($4 AS TEXT), CAST($5 AS TEXT),"
      " CAST($6 AS INTEGER), CAST($7 AS INTEGER)) ON CONFLICT (pid, version, type, question, option) DO UPDATE SET"
      " count = c.count + excluded.count, newest_id = max(c.newest_id, excluded.newest_id)";

QByteArray postgresOf(const char *sqlite)
{
    // The same statements with PostgreSQL's names for the two-value min and max.
    return QByteArray(sqlite).replace(" min(", " LEAST(").replace(" max(", " GREATEST(").replace("CAST($", "CAST($");
}

} // namespace

namespace Counters {

void Batch::add(const Submission &submission, const QString &receivedAt, qint64 id)
{
    DayTotal &day = m_days[DayKey(submission.pid, submission.version, receivedAt.left(10), submission.stars)];
    ++day.count;
    if (day.first.isEmpty() || receivedAt < day.first)
        day.first = receivedAt;
    day.last = std::max(day.last, receivedAt);

    for (int i = 0; i < submission.answers.size(); ++i) {
        const Submission::Answer &answer = submission.answers.at(i);
        QuestionTotal &question
            = m_questions[QuestionKey(submission.pid, submission.version, answer.type, answer.question)];
        ++question.answers;
        question.blank += answer.options.isEmpty() && answer.boxContent.isEmpty();
        question.texts += !answer.boxContent.isEmpty();
        if (question.minLang.isEmpty() || submission.lang < question.minLang)
            question.minLang = submission.lang;
        question.maxLang = std::max(question.maxLang, submission.lang);
        if (id >= question.newestId) {
            question.newestId = id;
            question.position = i;
        }
        for (const QString &option : answer.options) {
            OptionTotal &total
                = m_options[OptionKey(submission.pid, submission.version, answer.type, answer.question, option)];
            ++total.count;
            total.newestId = std::max(total.newestId, id);
        }
    }
}

bool Batch::apply(ReportQueries::Dialect dialect,
    const std::function<bool(const char *sql, const std::vector<ReportQueries::Parameter> &)> &exec) const
{
    const bool postgres = dialect == ReportQueries::Dialect::Postgres;
    static const QByteArray dayPostgres = postgresOf(kDaySqlite);
    static const QByteArray questionPostgres = postgresOf(kQuestionSqlite);
    static const QByteArray optionPostgres = postgresOf(kOptionSqlite);
    for (const auto &entry : m_days) {
        const auto &[pid, version, day, stars] = entry.first;
        if (!exec(postgres ? dayPostgres.constData() : kDaySqlite,
                { pid, version, day, stars, entry.second.count, entry.second.first, entry.second.last }))
            return false;
    }
    for (const auto &entry : m_questions) {
        const auto &[pid, version, type, question] = entry.first;
        const QuestionTotal &total = entry.second;
        if (!exec(postgres ? questionPostgres.constData() : kQuestionSqlite,
                { pid, version, type, question, total.answers, total.blank, total.texts, total.minLang, total.maxLang,
                    total.newestId, total.position }))
            return false;
    }
    for (const auto &entry : m_options) {
        const auto &[pid, version, type, question, option] = entry.first;
        if (!exec(postgres ? optionPostgres.constData() : kOptionSqlite,
                { pid, version, type, question, option, entry.second.count, entry.second.newestId }))
            return false;
    }
    return true;
}

std::vector<const char *> rebuild(ReportQueries::Dialect dialect)
{
    static const char *const days
        = "INSERT INTO version_day_counts (pid, version, day, stars, count, first_received, last_received)"
          " SELECT pid, version, substr(received_at, 1, 10), stars, COUNT(*), MIN(received_at), MAX(received_at)"
          " FROM submissions GROUP BY pid, version, substr(received_at, 1, 10), stars";
    static const char *const questions
        = "INSERT INTO question_counts (pid, version, type, question, answers, blank, texts, min_lang, max_lang,"
          " newest_id, position)"
          " SELECT s.pid, s.version, a.type, a.question, COUNT(*),"
          " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"
          " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END), MIN(s.lang), MAX(s.lang), MAX(s.id),"
          " MIN(a.position) FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " GROUP BY s.pid, s.version, a.type, a.question";
    static const char *const optionsSqlite
        = "INSERT INTO option_counts (pid, version, type, question, option, count, newest_id)"
          " SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*), MAX(s.id)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id, json_each(a.options) AS j"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value";
    static const char *const optionsPostgres
        = "INSERT INTO option_counts (pid, version, type, question, option, count, newest_id)"
          " SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*), MAX(s.id)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value)"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value";
    return { "DELETE FROM version_day_counts", "DELETE FROM question_counts", "DELETE FROM option_counts", days,
        questions, dialect == ReportQueries::Dialect::Sqlite ? optionsSqlite : optionsPostgres };
}

} // namespace Counters
