/*
 * Keeps the stored totals of submissions and answers in step with the rows they count. Batch folds
 * new submissions into totals in memory and adds each with one upsert; Removal gathers deleted
 * ones the same way, subtracts them and looks up again the times, language ranges and newest ids
 * that the deleted rows held. Both pass the finer split by day and language on to DayTotals.
 * deleteSubmissions deletes the rows before it applies a Removal, because the new extremes are
 * read from the rows that remain. rebuild lists the statements that compute the totals afresh.
 */
#include "Counters.h"

#include "Submission.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// The first and last time and the language range only ever widen; the
// newest use of a question or option decides its place in the report.
const char *const kDaySqlite
    = "INSERT INTO version_day_counts AS c (pid, version, day, stars, count, first_received, last_received)"
      " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS TEXT), CAST($4 AS INTEGER), CAST($5 AS INTEGER),"
      " CAST($6 AS TEXT), CAST($7 AS TEXT)) ON CONFLICT (pid, version, day, stars) DO UPDATE SET"
      " count = c.count + excluded.count, first_received = min(c.first_received, excluded.first_received),"
      " last_received = max(c.last_received, excluded.last_received)";
// The right-hand sides see the row as it was, so the CASE compares with the old newest_id although
// that column is set in the same statement. With newest_id 40 at position 2 stored, a batch whose
// newest is 38 at position 5 adds its counts and leaves both as they are.
const char *const kQuestionSqlite
    = "INSERT INTO question_counts AS c (pid, version, type, question, answers, blank, texts, min_lang, max_lang,"
      " newest_id, position) VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS INTEGER), CAST($4 AS TEXT),"
      " CAST($5 AS INTEGER), CAST($6 AS INTEGER), CAST($7 AS INTEGER), CAST($8 AS TEXT), CAST($9 AS TEXT),"
      " CAST($10 AS INTEGER), CAST($11 AS INTEGER)) ON CONFLICT (pid, version, type, question) DO UPDATE SET"
      " answers = c.answers + excluded.answers, blank = c.blank + excluded.blank, texts = c.texts + excluded.texts,"
      " min_lang = min(c.min_lang, excluded.min_lang), max_lang = max(c.max_lang, excluded.max_lang),"
      " newest_id = max(c.newest_id, excluded.newest_id),"
      " position = CASE WHEN excluded.newest_id > c.newest_id THEN excluded.position ELSE c.position END";
// Without a two-value min or max the text is the same for both dialects, so apply runs it
// untranslated.
const char *const kLanguageSqlite
    = "INSERT INTO question_language_counts AS c (pid, version, type, question, lang, answers)"
      " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS INTEGER), CAST($4 AS TEXT), CAST($5 AS TEXT),"
      " CAST($6 AS INTEGER)) ON CONFLICT (pid, version, type, question, lang) DO UPDATE SET"
      " answers = c.answers + excluded.answers";
// newest_id tells Removal later whether a deletion took the option's newest use.
const char *const kOptionSqlite
    = "INSERT INTO option_counts AS c (pid, version, type, question, option, count, newest_id)"
      " VALUES (CAST($1 AS INTEGER), CAST($2 AS TEXT), CAST($3 AS INTEGER), CAST($4 AS TEXT), CAST($5 AS TEXT),"
      " CAST($6 AS INTEGER), CAST($7 AS INTEGER)) ON CONFLICT (pid, version, type, question, option) DO UPDATE SET"
      " count = c.count + excluded.count, newest_id = max(c.newest_id, excluded.newest_id)";

// The same per language and day, where the narrowed results add up.
const char *const kLanguageDaySqlite
    = "INSERT INTO language_day_counts AS c (day, pid, version, lang, stars, count, first_received, last_received)"
      " VALUES (CAST($1 AS TEXT), CAST($2 AS INTEGER), CAST($3 AS TEXT), CAST($4 AS TEXT), CAST($5 AS INTEGER),"
      " CAST($6 AS INTEGER), CAST($7 AS TEXT), CAST($8 AS TEXT)) ON CONFLICT (day, pid, version, lang, stars)"
      " DO UPDATE SET count = c.count + excluded.count, first_received = min(c.first_received, "
      "excluded.first_received),"
      " last_received = max(c.last_received, excluded.last_received)";
// The language is part of the key here, so these rows need no language range, and they keep no
// newest use either.
const char *const kQuestionDay
    = "INSERT INTO question_day_counts AS c (day, pid, version, type, question, lang, answers, blank, texts)"
      " VALUES (CAST($1 AS TEXT), CAST($2 AS INTEGER), CAST($3 AS TEXT), CAST($4 AS INTEGER), CAST($5 AS TEXT),"
      " CAST($6 AS TEXT), CAST($7 AS INTEGER), CAST($8 AS INTEGER), CAST($9 AS INTEGER))"
      " ON CONFLICT (day, pid, version, type, question, lang) DO UPDATE SET answers = c.answers + excluded.answers,"
      " blank = c.blank + excluded.blank, texts = c.texts + excluded.texts";
const char *const kOptionDay
    = "INSERT INTO option_day_counts AS c (day, pid, version, type, question, option, lang, count)"
      " VALUES (CAST($1 AS TEXT), CAST($2 AS INTEGER), CAST($3 AS TEXT), CAST($4 AS INTEGER), CAST($5 AS TEXT),"
      " CAST($6 AS TEXT), CAST($7 AS TEXT), CAST($8 AS INTEGER))"
      " ON CONFLICT (day, pid, version, type, question, option, lang) DO UPDATE SET count = c.count + excluded.count";

// Taking deleted submissions off. Each subtraction answers what is left,
// so that an emptied total goes and an extreme is found again only where
// the deleted rows held it.
#define DAY_KEY                                                                                                        \
    " WHERE pid = CAST($1 AS INTEGER) AND version = CAST($2 AS TEXT) AND day = CAST($3 AS TEXT)"                       \
    " AND stars = CAST($4 AS INTEGER)"
// Fills $1 to $4, so whatever a statement needs besides the question's key starts at $5.
#define QUESTION_KEY                                                                                                   \
    " WHERE pid = CAST($1 AS INTEGER) AND version = CAST($2 AS TEXT) AND type = CAST($3 AS INTEGER)"                   \
    " AND question = CAST($4 AS TEXT)"
// The update leaves both times alone, so the ones it returns are those stored before the deletion,
// which takeOffDay compares with the times of the deleted rows.
const char *const kSubtractDay = "UPDATE version_day_counts SET count = count - CAST($5 AS BIGINT)" DAY_KEY
                                 " RETURNING count, first_received, last_received";
const char *const kDropDay = "DELETE FROM version_day_counts" DAY_KEY;
// One day's rows of a product, version and score, through the index in
// that order.
#define DAY_ROWS                                                                                                       \
    " FROM submissions s WHERE s.pid = CAST($1 AS INTEGER) AND s.version = CAST($2 AS TEXT)"                           \
    " AND s.stars = CAST($4 AS INTEGER) AND s.received_at >= CAST($3 AS TEXT) AND s.received_at < CAST($5 AS TEXT)"
// Here $5 is the day after, as an exclusive upper bound, where kSubtractDay has the count.
// COALESCE keeps the old time when no row of that day is left to read.
const char *const kDayTimes
    = "UPDATE version_day_counts SET"
      " first_received = COALESCE((SELECT s.received_at" DAY_ROWS " ORDER BY s.received_at LIMIT 1), first_received),"
      " last_received = COALESCE((SELECT s.received_at" DAY_ROWS
      " ORDER BY s.received_at DESC LIMIT 1), last_received)" DAY_KEY;
// answers decides whether the total goes, newest_id whether the question's newest use has to be
// searched for again.
const char *const kSubtractQuestion
    = "UPDATE question_counts SET answers = answers - CAST($5 AS BIGINT), blank = blank - CAST($6 AS BIGINT),"
      " texts = texts - CAST($7 AS BIGINT)" QUESTION_KEY " RETURNING answers, newest_id";
const char *const kDropQuestion = "DELETE FROM question_counts" QUESTION_KEY;
// The language comes before the amount, so that kDropLanguage can take the same first five
// parameters.
const char *const kSubtractLanguage
    = "UPDATE question_language_counts SET answers = answers - CAST($6 AS BIGINT)" QUESTION_KEY
      " AND lang = CAST($5 AS TEXT) RETURNING answers";
const char *const kDropLanguage = "DELETE FROM question_language_counts" QUESTION_KEY " AND lang = CAST($5 AS TEXT)";
// The last closing bracket ends the subselect that kLanguageRange opens in front of the macro.
#define LANGUAGES                                                                                                      \
    " FROM question_language_counts l WHERE l.pid = CAST($1 AS INTEGER) AND l.version = CAST($2 AS TEXT)"              \
    " AND l.type = CAST($3 AS INTEGER) AND l.question = CAST($4 AS TEXT))"
// Reads the languages still counted for the question, so it must run after the emptied language
// rows are dropped; otherwise a language that is gone would still mark the end of the range.
const char *const kLanguageRange
    = "UPDATE question_counts SET min_lang = COALESCE((SELECT MIN(l.lang)" LANGUAGES
      ", min_lang), max_lang = COALESCE((SELECT MAX(l.lang)" LANGUAGES ", max_lang)" QUESTION_KEY;
// The option is $5 and the amount $6, which lets kDropOption share the first five parameters.
const char *const kSubtractOption = "UPDATE option_counts SET count = count - CAST($6 AS BIGINT)" QUESTION_KEY
                                    " AND option = CAST($5 AS TEXT) RETURNING count, newest_id";
const char *const kDropOption = "DELETE FROM option_counts" QUESTION_KEY " AND option = CAST($5 AS TEXT)";
// A question's answers newest first, a page at a time, through the primary
// key; the page that ends inside a submission is read on from its start.
const char *const kNewestAnswers = "SELECT submission_id, position, options FROM answers"
                                   " WHERE pid = CAST($1 AS INTEGER) AND version = CAST($2 AS TEXT)"
                                   " AND type = CAST($3 AS INTEGER) AND question = CAST($4 AS TEXT)"
                                   " AND submission_id <= CAST($5 AS BIGINT)"
                                   " ORDER BY submission_id DESC, position DESC LIMIT CAST($6 AS INTEGER)";
// Sets the values outright instead of taking a maximum, because after a deletion the newest id
// moves down.
const char *const kSetQuestionNewest
    = "UPDATE question_counts SET newest_id = CAST($5 AS BIGINT), position = CAST($6 AS INTEGER)" QUESTION_KEY;
const char *const kSetOptionNewest
    = "UPDATE option_counts SET newest_id = CAST($6 AS BIGINT)" QUESTION_KEY " AND option = CAST($5 AS TEXT)";
// The day comes first in this key, unlike in DAY_KEY, so the parameters of the two kinds of day
// total are not interchangeable.
#define LANGUAGE_DAY_KEY                                                                                               \
    " WHERE day = CAST($1 AS TEXT) AND pid = CAST($2 AS INTEGER) AND version = CAST($3 AS TEXT)"                       \
    " AND lang = CAST($4 AS TEXT) AND stars = CAST($5 AS INTEGER)"
const char *const kSubtractLanguageDay
    = "UPDATE language_day_counts SET count = count - CAST($6 AS BIGINT)" LANGUAGE_DAY_KEY
      " RETURNING count, first_received, last_received";
const char *const kDropLanguageDay = "DELETE FROM language_day_counts" LANGUAGE_DAY_KEY;
// The same range of times as in DAY_ROWS, narrowed to one language. The day is $1 and the day
// after it $6.
#define LANGUAGE_DAY_ROWS                                                                                              \
    " FROM submissions s WHERE s.pid = CAST($2 AS INTEGER) AND s.version = CAST($3 AS TEXT)"                           \
    " AND s.stars = CAST($5 AS INTEGER) AND s.received_at >= CAST($1 AS TEXT) AND s.received_at < CAST($6 AS TEXT)"    \
    " AND s.lang = CAST($4 AS TEXT)"
const char *const kLanguageDayTimes = "UPDATE language_day_counts SET"
                                      " first_received = COALESCE((SELECT s.received_at" LANGUAGE_DAY_ROWS
                                      " ORDER BY s.received_at LIMIT 1), first_received),"
                                      " last_received = COALESCE((SELECT s.received_at" LANGUAGE_DAY_ROWS
                                      " ORDER BY s.received_at DESC LIMIT 1), last_received)" LANGUAGE_DAY_KEY;
// Six parameters, with the language last. The option statements built on it add the option as $7,
// whereas kOptionDay takes the option before the language.
#define QUESTION_DAY_KEY                                                                                               \
    " WHERE day = CAST($1 AS TEXT) AND pid = CAST($2 AS INTEGER) AND version = CAST($3 AS TEXT)"                       \
    " AND type = CAST($4 AS INTEGER) AND question = CAST($5 AS TEXT) AND lang = CAST($6 AS TEXT)"
const char *const kSubtractQuestionDay
    = "UPDATE question_day_counts SET answers = answers - CAST($7 AS BIGINT), blank = blank - CAST($8 AS BIGINT),"
      " texts = texts - CAST($9 AS BIGINT)" QUESTION_DAY_KEY " RETURNING answers";
const char *const kDropQuestionDay = "DELETE FROM question_day_counts" QUESTION_DAY_KEY;
// The amount is $8, behind the option, so that kDropOptionDay can use the same first seven
// parameters.
const char *const kSubtractOptionDay
    = "UPDATE option_day_counts SET count = count - CAST($8 AS BIGINT)" QUESTION_DAY_KEY
      " AND option = CAST($7 AS TEXT) RETURNING count";
const char *const kDropOptionDay = "DELETE FROM option_day_counts" QUESTION_DAY_KEY " AND option = CAST($7 AS TEXT)";
#undef LANGUAGE_DAY_KEY
#undef LANGUAGE_DAY_ROWS
#undef QUESTION_DAY_KEY
#undef DAY_KEY
#undef QUESTION_KEY
#undef DAY_ROWS
#undef LANGUAGES

// findNewest takes a page with fewer rows than this as the last one, so the query's limit and that
// test must use the same number.
constexpr int kAnswersPage = 500;

// Returns all that is needed to put the answers together again, since after this statement they
// can't be read any more. The callbacks read the columns by number, so their order must stay the
// same in both dialects.
const char *const kDeleteAnswersSqlite
    = "DELETE FROM answers WHERE submission_id IN (SELECT value FROM json_each(CAST($1 AS TEXT)))"
      " RETURNING submission_id, position, type, question, options, box_content";
const char *const kDeleteAnswersPostgres = "DELETE FROM answers WHERE submission_id = ANY(CAST($1 AS BIGINT[]))"
                                           " RETURNING submission_id, position, type, question, options, box_content";
// Like the answers, the submissions come back as they are deleted, with the columns that make up
// the keys of their totals.
const char *const kDeleteSubmissionsSqlite
    = "DELETE FROM submissions WHERE id IN (SELECT value FROM json_each(CAST($1 AS TEXT)))"
      " RETURNING id, received_at, pid, version, stars, lang";
const char *const kDeleteSubmissionsPostgres = "DELETE FROM submissions WHERE id = ANY(CAST($1 AS BIGINT[]))"
                                               " RETURNING id, received_at, pid, version, stars, lang";

// For statements whose success is all that matters, as a Runner takes a callback for rows in any
// case.
const std::function<void(const ReportQueries::Row &)> kIgnoreRows = [](const ReportQueries::Row &) {};

// The statements that take deleted submissions off one kind of day total.
// Each takes the total's key first; subtract then the count taken off,
// times the day after.
struct DayStatements {
    // Must return the remaining count, the first time and the last time in this order, since
    // takeOffDay reads them by number.
    const char *subtract;
    const char *drop;
    const char *times;
};

// Takes count off the day total at key: an emptied total goes, and its first
// and last time are found again only where the deleted rows held one of them.
bool takeOffDay(const ReportQueries::Runner &run, const DayStatements &sql,
    const std::vector<ReportQueries::Parameter> &key, const QString &day, qint64 count, const QString &goneFirst,
    const QString &goneLast)
{
    bool found = false;
    qint64 left = 0;
    QString first;
    QString last;
    // Copied because the three statements share the key but differ in what follows it: the count
    // here, the day after for times, nothing for drop.
    std::vector<ReportQueries::Parameter> subtract = key;
    subtract.emplace_back(count);
    if (!run(sql.subtract, subtract, [&](const ReportQueries::Row &row) {
            found = true;
            left = row.integer(0);
            first = row.text(1);
            last = row.text(2);
        }))
        return false;
    // No row means there is no such total, which counts as success.
    if (!found)
        return true;
    // Less than zero is treated like zero: the total goes rather than staying with a count that
    // makes no sense.
    if (left <= 0)
        return run(sql.drop, key, kIgnoreRows);
    // The stored times enclose those of the rows they count, so in practice this asks whether they
    // are equal. If a day runs from 08:00 to 20:00 and the deleted rows from 09:00 to 12:00, both
    // ends still stand and the search is spared; had one of them come at 08:00, the first time
    // must be found again.
    if (goneFirst <= first || goneLast >= last) {
        std::vector<ReportQueries::Parameter> times = key;
        // Going through QDate carries the step over the end of a month or year. As text, this bare
        // date sorts after each time of the day before and not after any time of its own day,
        // which makes it the exclusive end.
        times.emplace_back(QDate::fromString(day, Qt::ISODate).addDays(1).toString(Qt::ISODate));
        return run(sql.times, times, kIgnoreRows);
    }
    return true;
}

// Matches the lower-case names with a space in front, so " min(c.min_lang" becomes "
// LEAST(c.min_lang". A statement that writes them in capitals or right after a bracket would pass
// through unchanged. The result owns its text, so a caller must keep it for as long as it uses the
// pointer.
QByteArray postgresOf(const char *sqlite)
{
    // The same statements with PostgreSQL's names for the two-value min and max.
    return QByteArray(sqlite).replace(" min(", " LEAST(").replace(" max(", " GREATEST(").replace("CAST($", "CAST($");
}

} // namespace

namespace Counters {

// Works in memory alone; apply writes the sums later. Three submissions with the same pid,
// version, day and stars become one entry with a count of 3, and so one statement instead of
// three. receivedAt must begin with the date as YYYY-MM-DD, and its format must be uniform,
// because the times are compared as text.
void Batch::add(const Submission &submission, const QString &receivedAt, qint64 id)
{
    DayTotal &day = m_days[DayKey(submission.pid, submission.version, receivedAt.left(10), submission.stars)];
    ++day.count;
    // An empty text sorts before every time, so the first one has to be taken explicitly; for the
    // last time below, the maximum does that by itself.
    if (day.first.isEmpty() || receivedAt < day.first)
        day.first = receivedAt;
    day.last = std::max(day.last, receivedAt);

    for (int i = 0; i < submission.answers.size(); ++i) {
        const Submission::Answer &answer = submission.answers.at(i);
        QuestionTotal &question
            = m_questions[QuestionKey(submission.pid, submission.version, answer.type, answer.question)];
        ++question.answers;
        // An answer is blank when it has neither an option nor text. One with an option and a text
        // adds to texts and not to blank, one with options alone adds to neither.
        question.blank += answer.options.isEmpty() && answer.boxContent.isEmpty();
        question.texts += !answer.boxContent.isEmpty();
        if (question.minLang.isEmpty() || submission.lang < question.minLang)
            question.minLang = submission.lang;
        question.maxLang = std::max(question.maxLang, submission.lang);
        // Equality counts too, so that a question asked twice in one submission keeps the later
        // place: at indexes 1 and 4 it ends up with 4. rebuild and findNewest settle on the same
        // place.
        if (id >= question.newestId) {
            question.newestId = id;
            question.position = i;
        }
        ++m_languages[LanguageKey(submission.pid, submission.version, answer.type, answer.question, submission.lang)];
        for (const QString &option : answer.options) {
            OptionTotal &total
                = m_options[OptionKey(submission.pid, submission.version, answer.type, answer.question, option)];
            // An option listed twice in one answer counts twice, as it also does in rebuild, which
            // counts the elements of the stored array.
            ++total.count;
            total.newestId = std::max(total.newestId, id);
        }
    }
    m_byDay.add(submission, receivedAt);
}

// Runs one upsert per total and stops at the first that fails. Nothing here undoes the statements
// before it, so the caller has to do so if the totals are to stay in step with the rows.
bool Batch::apply(ReportQueries::Dialect dialect, const Exec &exec) const
{
    const bool postgres = dialect == ReportQueries::Dialect::Postgres;
    // Translated once, at the first call, and kept for good, so the pointers handed to exec stay
    // valid.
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
    for (const auto &entry : m_languages) {
        const auto &[pid, version, type, question, lang] = entry.first;
        if (!exec(kLanguageSqlite, { pid, version, type, question, lang, entry.second }))
            return false;
    }
    for (const auto &entry : m_options) {
        const auto &[pid, version, type, question, option] = entry.first;
        if (!exec(postgres ? optionPostgres.constData() : kOptionSqlite,
                { pid, version, type, question, option, entry.second.count, entry.second.newestId }))
            return false;
    }
    return m_byDay.apply(dialect, exec);
}

// Batch and Removal both gather through this method, so a submission is taken off under exactly
// the keys and amounts with which it was added. It is given no id, since the totals per day keep
// no newest use.
void DayTotals::add(const Submission &submission, const QString &receivedAt)
{
    const QString dayText = receivedAt.left(10);
    LanguageDayTotal &day
        = m_days[LanguageDayKey(dayText, submission.pid, submission.version, submission.lang, submission.stars)];
    ++day.count;
    if (day.first.isEmpty() || receivedAt < day.first)
        day.first = receivedAt;
    day.last = std::max(day.last, receivedAt);
    for (const Submission::Answer &answer : submission.answers) {
        QuestionDayTotal &question = m_questions[QuestionDayKey(
            dayText, submission.pid, submission.version, answer.type, answer.question, submission.lang)];
        ++question.answers;
        question.blank += answer.options.isEmpty() && answer.boxContent.isEmpty();
        question.texts += !answer.boxContent.isEmpty();
        for (const QString &option : answer.options) {
            // A plain count suffices here; the option stands before the language in this key, as
            // in kOptionDay.
            ++m_options[OptionDayKey(
                dayText, submission.pid, submission.version, answer.type, answer.question, option, submission.lang)];
        }
    }
}

// Adds the gathered totals to the stored ones. Of the three statements only the one for days needs
// translating, as the other two merely add up.
bool DayTotals::apply(ReportQueries::Dialect dialect, const Exec &exec) const
{
    static const QByteArray dayPostgres = postgresOf(kLanguageDaySqlite);
    const char *daySql = dialect == ReportQueries::Dialect::Postgres ? dayPostgres.constData() : kLanguageDaySqlite;
    for (const auto &entry : m_days) {
        const auto &[day, pid, version, lang, stars] = entry.first;
        if (!exec(
                daySql, { day, pid, version, lang, stars, entry.second.count, entry.second.first, entry.second.last }))
            return false;
    }
    for (const auto &entry : m_questions) {
        const auto &[day, pid, version, type, question, lang] = entry.first;
        const QuestionDayTotal &total = entry.second;
        if (!exec(kQuestionDay, { day, pid, version, type, question, lang, total.answers, total.blank, total.texts }))
            return false;
    }
    for (const auto &entry : m_options) {
        const auto &[day, pid, version, type, question, option, lang] = entry.first;
        if (!exec(kOptionDay, { day, pid, version, type, question, option, lang, entry.second }))
            return false;
    }
    return true;
}

// The counterpart of apply: subtracts the same totals and drops those that reach zero. The
// submissions must be deleted already, because takeOffDay looks for the remaining first and last
// time among the stored rows.
bool DayTotals::takeOff(const ReportQueries::Runner &run) const
{
    for (const auto &entry : m_days) {
        const auto &[day, pid, version, lang, stars] = entry.first;
        const LanguageDayTotal &gone = entry.second;
        if (!takeOffDay(run, { kSubtractLanguageDay, kDropLanguageDay, kLanguageDayTimes },
                { day, pid, version, lang, stars }, day, gone.count, gone.first, gone.last))
            return false;
    }
    for (const auto &entry : m_questions) {
        const auto &[day, pid, version, type, question, lang] = entry.first;
        const QuestionDayTotal &gone = entry.second;
        bool found = false;
        qint64 left = 0;
        if (!run(kSubtractQuestionDay,
                { day, pid, version, type, question, lang, gone.answers, gone.blank, gone.texts },
                [&](const ReportQueries::Row &row) {
                    found = true;
                    left = row.integer(0);
                }))
            return false;
        // With 5 answers stored and 5 gone the row is dropped; with 3 gone it stays with 2.
        // Without the drop, rows with a count of zero would pile up for days whose submissions are
        // gone.
        if (found && left <= 0 && !run(kDropQuestionDay, { day, pid, version, type, question, lang }, kIgnoreRows))
            return false;
    }
    for (const auto &entry : m_options) {
        const auto &[day, pid, version, type, question, option, lang] = entry.first;
        bool found = false;
        qint64 left = 0;
        // The language goes before the option here, the reverse of the order in the entry's key,
        // because QUESTION_DAY_KEY takes the language as $6.
        if (!run(kSubtractOptionDay, { day, pid, version, type, question, lang, option, entry.second },
                [&](const ReportQueries::Row &row) {
                    found = true;
                    left = row.integer(0);
                }))
            return false;
        if (found && left <= 0
            && !run(kDropOptionDay, { day, pid, version, type, question, lang, option }, kIgnoreRows))
            return false;
    }
    return true;
}

// Mirrors Batch::add for a submission that has been deleted. It keeps neither a position nor a
// language range, since what was deleted can't tell what the new ones are; apply finds those in
// the rows and totals that remain.
void Removal::remove(const Submission &submission, const QString &receivedAt, qint64 id)
{
    DayTotal &day = m_days[DayKey(submission.pid, submission.version, receivedAt.left(10), submission.stars)];
    // Here count, first and last describe the deleted rows only; takeOffDay compares them with the
    // stored total.
    ++day.count;
    if (day.first.isEmpty() || receivedAt < day.first)
        day.first = receivedAt;
    day.last = std::max(day.last, receivedAt);

    for (const Submission::Answer &answer : submission.answers) {
        QuestionTotal &question
            = m_questions[QuestionKey(submission.pid, submission.version, answer.type, answer.question)];
        ++question.answers;
        question.blank += answer.options.isEmpty() && answer.boxContent.isEmpty();
        question.texts += !answer.boxContent.isEmpty();
        // The highest deleted id is enough: if it lies below the stored newest_id, the newest use
        // of the question is still there.
        question.newestId = std::max(question.newestId, id);
        ++m_languages[LanguageKey(submission.pid, submission.version, answer.type, answer.question, submission.lang)];
        for (const QString &option : answer.options) {
            OptionTotal &total
                = m_options[OptionKey(submission.pid, submission.version, answer.type, answer.question, option)];
            ++total.count;
            total.newestId = std::max(total.newestId, id);
        }
    }
    m_byDay.add(submission, receivedAt);
}

// Takes the gathered totals off one kind at a time and puts off the searches for a newest use
// until the subtractions have shown which are needed. The submissions and answers must be deleted
// before, or those searches would find them again. It ends at the first failure without undoing
// what was done.
bool Removal::apply(ReportQueries::Dialect, const ReportQueries::Runner &run) const
{
    // A subtraction answers no row when the total is missing, which only a
    // hand-made change of the totals can cause; nothing is left to fix then.
    for (const auto &entry : m_days) {
        const auto &[pid, version, day, stars] = entry.first;
        const DayTotal &gone = entry.second;
        if (!takeOffDay(run, { kSubtractDay, kDropDay, kDayTimes }, { pid, version, day, stars }, day, gone.count,
                gone.first, gone.last))
            return false;
    }

    // One entry per question, so that the question's own newest use and those of its options are
    // found in a single pass over its answers.
    std::map<QuestionKey, Search> searches;
    for (const auto &entry : m_questions) {
        const auto &[pid, version, type, question] = entry.first;
        const QuestionTotal &gone = entry.second;
        bool found = false;
        qint64 left = 0;
        qint64 newest = 0;
        if (!run(kSubtractQuestion, { pid, version, type, question, gone.answers, gone.blank, gone.texts },
                [&](const ReportQueries::Row &row) {
                    found = true;
                    left = row.integer(0);
                    newest = row.integer(1);
                }))
            return false;
        if (!found)
            continue;
        // An emptied question needs no search. With 4 answers left and newest_id 90, a deletion
        // whose highest id is 90 starts one, while one that got no higher than 70 leaves newest_id
        // and position as they are.
        if (left <= 0) {
            if (!run(kDropQuestion, { pid, version, type, question }, kIgnoreRows))
                return false;
        } else if (gone.newestId >= newest) {
            searches[entry.first].question = true;
        }
    }

    // The language range changes only when a language is gone from a
    // question altogether.
    std::set<QuestionKey> rangeChanged;
    for (const auto &entry : m_languages) {
        const auto &[pid, version, type, question, lang] = entry.first;
        bool found = false;
        qint64 left = 0;
        if (!run(kSubtractLanguage, { pid, version, type, question, lang, entry.second },
                [&](const ReportQueries::Row &row) {
                    found = true;
                    left = row.integer(0);
                }))
            return false;
        if (found && left <= 0) {
            if (!run(kDropLanguage, { pid, version, type, question, lang }, kIgnoreRows))
                return false;
            // Just noted here: a question may lose several languages at once, and its range is
            // then worked out a single time, after all of them are gone.
            rangeChanged.insert(QuestionKey(pid, version, type, question));
        }
    }
    for (const QuestionKey &key : rangeChanged) {
        const auto &[pid, version, type, question] = key;
        // If the question's total was dropped above, this matches no row and changes nothing.
        if (!run(kLanguageRange, { pid, version, type, question }, kIgnoreRows))
            return false;
    }

    for (const auto &entry : m_options) {
        const auto &[pid, version, type, question, option] = entry.first;
        bool found = false;
        qint64 left = 0;
        qint64 newest = 0;
        if (!run(kSubtractOption, { pid, version, type, question, option, entry.second.count },
                [&](const ReportQueries::Row &row) {
                    found = true;
                    left = row.integer(0);
                    newest = row.integer(1);
                }))
            return false;
        if (!found)
            continue;
        if (left <= 0) {
            if (!run(kDropOption, { pid, version, type, question, option }, kIgnoreRows))
                return false;
        } else if (entry.second.newestId >= newest) {
            // Joins the question's entry if it already has one. The option may need a search
            // though the question doesn't, when it was last chosen in a deleted submission older
            // than the question's newest.
            searches[QuestionKey(pid, version, type, question)].options.insert(option);
        }
    }

    for (const auto &entry : searches) {
        if (!findNewest(entry.first, entry.second, run))
            return false;
    }
    // Comes last but depends on none of the steps above, as these totals have tables of their own.
    return m_byDay.takeOff(run);
}

// Walks the question's remaining answers from the newest down, a page at a time, until the
// question and each wanted option has been seen. Options chosen often turn up on the first page,
// while a rare one may take the walk to the end. Results are written after the walk, so no update
// runs inside a row callback.
bool Removal::findNewest(const QuestionKey &key, const Search &search, const ReportQueries::Runner &run) const
{
    const auto &[pid, version, type, question] = key;
    bool wantQuestion = search.question;
    std::set<QString> wanted = search.options;
    // Stays at -1 when no answer turns up, and the question's row is then left alone.
    qint64 newestId = -1;
    qint64 position = 0;
    std::map<QString, qint64> found;
    // The cursor: answers at or below this submission, and within it below
    // this position.
    qint64 beforeId = std::numeric_limits<qint64>::max();
    // With both at the maximum the first page starts at the newest answer and skips nothing.
    qint64 beforePosition = std::numeric_limits<qint64>::max();
    while (wantQuestion || !wanted.empty()) {
        int rows = 0;
        qint64 lastId = beforeId;
        qint64 lastPosition = beforePosition;
        const bool ok = run(kNewestAnswers, { pid, version, type, question, beforeId, qint64(kAnswersPage) },
            [&](const ReportQueries::Row &row) {
                // Counted before the skip below, because the query's limit also counts the rows
                // that are skipped.
                ++rows;
                const qint64 id = row.integer(0);
                const qint64 at = row.integer(1);
                // If a page ended at submission 90, position 3, the next query starts with
                // submission 90 again. Its positions from 3 up have been seen, and reading goes on
                // at position 2.
                if (id == beforeId && at >= beforePosition)
                    return; // read on the page before
                lastId = id;
                lastPosition = at;
                // Rows come with the highest id and position first, so the first one read is the
                // question's last place in its newest submission.
                if (wantQuestion) {
                    wantQuestion = false;
                    newestId = id;
                    position = at;
                }
                // The options are parsed only while one is still wanted, which spares the rest of
                // the page the JSON work.
                if (wanted.empty())
                    return;
                const QJsonArray options = QJsonDocument::fromJson(row.text(2).toUtf8()).array();
                for (const QJsonValue &option : options) {
                    const auto match = wanted.find(option.toString());
                    if (match != wanted.end()) {
                        // The name has to be copied before the erase, which invalidates match.
                        // Erasing it makes the first hit, and so the newest, the one that counts.
                        found.emplace(*match, id);
                        wanted.erase(match);
                    }
                }
            });
        if (!ok)
            return false;
        // A short page is the last one. Options still wanted then have no answer left, and their
        // stored newest_id stays.
        if (rows < kAnswersPage)
            break;
        beforeId = lastId;
        beforePosition = lastPosition;
    }
    if (newestId >= 0 && !run(kSetQuestionNewest, { pid, version, type, question, newestId, position }, kIgnoreRows))
        return false;
    for (const auto &entry : found) {
        if (!run(kSetOptionNewest, { pid, version, type, question, entry.first, entry.second }, kIgnoreRows))
            return false;
    }
    return true;
}

// Deletes the submissions with their answers and takes them off the totals. Returns how many
// submissions were really deleted, which may be fewer than the ids given, or -1 when a statement
// fails. Nothing is rolled back here, so after -1 the caller must undo the deletions or the totals
// no longer match the rows.
qint64 deleteSubmissions(
    ReportQueries::Dialect dialect, const std::vector<qint64> &ids, const ReportQueries::Runner &run)
{
    // The ids as one parameter: a JSON array for SQLite, an array literal
    // for PostgreSQL.
    const bool postgres = dialect == ReportQueries::Dialect::Postgres;
    QStringList numbers;
    numbers.reserve(int(ids.size()));
    for (const qint64 id : ids)
        numbers.append(QString::number(id));
    // The ids 4 and 9 give [4,9] for SQLite and {4,9} for PostgreSQL. Without ids the list is an
    // empty array, which matches nothing, and the result is 0.
    const QString list = (postgres ? QLatin1Char('{') : QLatin1Char('[')) + numbers.join(QLatin1Char(','))
        + (postgres ? QLatin1Char('}') : QLatin1Char(']'));

    // The answers first, while their submissions still say whose they are;
    // each deletion returns exactly the rows it took, also beside another
    // instance deleting the same ones.
    std::map<qint64, std::map<qint64, Submission::Answer>> answers;
    if (!run(postgres ? kDeleteAnswersPostgres : kDeleteAnswersSqlite, { list }, [&](const ReportQueries::Row &row) {
            Submission::Answer answer;
            answer.type = int(row.integer(2));
            answer.question = row.text(3);
            for (const QJsonValue &option : QJsonDocument::fromJson(row.text(4).toUtf8()).array())
                answer.options.append(option.toString());
            answer.boxContent = row.text(5);
            // Sorted by submission and then by position, since the order in which a deletion
            // returns its rows is not fixed.
            answers[row.integer(0)][row.integer(1)] = answer;
        }))
        return -1;
    Removal removal;
    qint64 deleted = 0;
    if (!run(postgres ? kDeleteSubmissionsPostgres : kDeleteSubmissionsSqlite, { list },
            [&](const ReportQueries::Row &row) {
                Submission submission;
                const qint64 id = row.integer(0);
                submission.pid = int(row.integer(2));
                submission.version = row.text(3);
                submission.stars = int(row.integer(4));
                submission.lang = row.text(5);
                // A submission without answers gets an empty entry here and is taken off the day
                // totals alone.
                for (const auto &entry : answers[id])
                    submission.answers.append(entry.second);
                removal.remove(submission, row.text(1), id);
                // Counts the rows returned, so an id that was already gone or given twice doesn't
                // count.
                ++deleted;
            }))
        return -1;
    // By now both deletions have run, so the searches in apply see just the rows that stay.
    return removal.apply(dialect, run) ? deleted : -1;
}

// Adjusts the size of the next piece to the time the last one took. Between half and twice
// kTargetMs the size stays, so small variations don't make it swing.
void PieceSize::took(int size, qint64 ms)
{
    // Only a full piece tells the pace; the commit's own cost makes tiny
    // pieces a poor bargain, more than a few thousand gain nothing.
    if (size < m_size)
        return;
    // Doubling from 3000 stops at 5000 and halving from 15 stops at 10, so the size stays above
    // zero even when each piece is slow.
    if (ms * 2 < kTargetMs)
        m_size = std::min(m_size * 2, 5000);
    else if (ms > kTargetMs * 2)
        m_size = std::max(m_size / 2, 10);
}

// Returns the statements in the order in which they must run; the caller executes them. They take
// no parameters, and the pointers lead to string literals, so they stay valid after the return.
// Run on the same rows, they should give what Batch would have added up.
std::vector<const char *> rebuild(ReportQueries::Dialect dialect)
{
    static const char *const days
        = "INSERT INTO version_day_counts (pid, version, day, stars, count, first_received, last_received)"
          " SELECT pid, version, substr(received_at, 1, 10), stars, COUNT(*), MIN(received_at), MAX(received_at)"
          " FROM submissions GROUP BY pid, version, substr(received_at, 1, 10), stars";
    // The position is 0 for the moment, as a grouped query can't easily tell the place within the
    // newest submission; the next statement fills it in from newest_id.
    static const char *const questions
        = "INSERT INTO question_counts (pid, version, type, question, answers, blank, texts, min_lang, max_lang,"
          " newest_id, position)"
          " SELECT s.pid, s.version, a.type, a.question, COUNT(*),"
          " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"
          " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END), MIN(s.lang), MAX(s.lang), MAX(s.id), 0"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " GROUP BY s.pid, s.version, a.type, a.question";
    // A question's place is its (last) place in the newest submission
    // that asked it, as the writers keep it.
    static const char *const positions
        = "UPDATE question_counts SET position = COALESCE((SELECT MAX(a.position) FROM answers a"
          " WHERE a.submission_id = question_counts.newest_id AND a.type = question_counts.type"
          " AND a.question = question_counts.question), 0)";
    // Joins the submissions for the language, so that these counts add up to the answers in
    // question_counts.
    static const char *const languages
        = "INSERT INTO question_language_counts (pid, version, type, question, lang, answers)"
          " SELECT s.pid, s.version, a.type, a.question, s.lang, COUNT(*)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " GROUP BY s.pid, s.version, a.type, a.question, s.lang";
    // json_each makes a row of each element of the options array, so an answer with three options
    // adds one to three totals. The condition leaves out answers without options, which would add
    // nothing.
    static const char *const optionsSqlite
        = "INSERT INTO option_counts (pid, version, type, question, option, count, newest_id)"
          " SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*), MAX(s.id)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id, json_each(a.options) AS j"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value";
    // The same query with PostgreSQL's function for taking an array apart, which needs the stored
    // text cast to json first.
    static const char *const optionsPostgres
        = "INSERT INTO option_counts (pid, version, type, question, option, count, newest_id)"
          " SELECT s.pid, s.version, a.type, a.question, j.value, COUNT(*), MAX(s.id)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value)"
          " WHERE a.options <> '[]' GROUP BY s.pid, s.version, a.type, a.question, j.value";
    // The first ten characters of received_at are the day, the same cut that DayTotals::add makes
    // with left(10).
    static const char *const languageDays
        = "INSERT INTO language_day_counts (day, pid, version, lang, stars, count, first_received, last_received)"
          " SELECT substr(received_at, 1, 10), pid, version, lang, stars, COUNT(*), MIN(received_at), MAX(received_at)"
          " FROM submissions GROUP BY substr(received_at, 1, 10), pid, version, lang, stars";
    // From the submissions, not from the answers' own copies of the day
    // and language, which these counts must agree with.
    static const char *const questionDays
        = "INSERT INTO question_day_counts (day, pid, version, type, question, lang, answers, blank, texts)"
          " SELECT substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question, s.lang, COUNT(*),"
          " SUM(CASE WHEN a.options = '[]' AND a.box_content = '' THEN 1 ELSE 0 END),"
          " SUM(CASE WHEN a.box_content <> '' THEN 1 ELSE 0 END) FROM answers a JOIN submissions s"
          " ON s.id = a.submission_id GROUP BY substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question,"
          " s.lang";
    // Groups like optionsSqlite, with the day and the language added to the key.
    static const char *const optionDaysSqlite
        = "INSERT INTO option_day_counts (day, pid, version, type, question, option, lang, count)"
          " SELECT substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question, j.value, s.lang, COUNT(*)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id, json_each(a.options) AS j"
          " WHERE a.options <> '[]'"
          " GROUP BY substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question, j.value, s.lang";
    static const char *const optionDaysPostgres
        = "INSERT INTO option_day_counts (day, pid, version, type, question, option, lang, count)"
          " SELECT substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question, j.value, s.lang, COUNT(*)"
          " FROM answers a JOIN submissions s ON s.id = a.submission_id"
          " CROSS JOIN LATERAL json_array_elements_text(a.options::json) AS j(value) WHERE a.options <> '[]'"
          " GROUP BY substr(s.received_at, 1, 10), s.pid, s.version, a.type, a.question, j.value, s.lang";
    const bool sqlite = dialect == ReportQueries::Dialect::Sqlite;
    // The tables are emptied first, since the inserts have no conflict clause and would fail on
    // keys that exist or count twice. positions must come after questions, whose rows it updates;
    // the other inserts read submissions and answers and don't depend on each other.
    return { "DELETE FROM version_day_counts", "DELETE FROM question_counts", "DELETE FROM question_language_counts",
        "DELETE FROM option_counts", "DELETE FROM language_day_counts", "DELETE FROM question_day_counts",
        "DELETE FROM option_day_counts", days, questions, positions, languages,
        sqlite ? optionsSqlite : optionsPostgres, languageDays, questionDays,
        sqlite ? optionDaysSqlite : optionDaysPostgres };
}

} // namespace Counters
