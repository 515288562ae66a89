#include "ReportQueries.h"

#include "PublicationIndex.h"
#include "ResponseQueries.h"
#include "ResponseRates.h"
#include "ResultsReport.h"

namespace {

// Statements put together from the filter: each value becomes a parameter
// of its own, so that nothing a request sent is ever part of the text.
class Statement {
public:
    explicit Statement(const char *start)
        : sql(start)
    {
    }
    QByteArray text(const QString &value) { return "CAST(" + add(value) + " AS TEXT)"; }
    QByteArray number(qint64 value) { return "CAST(" + add(value) + " AS BIGINT)"; }
    // " AND column IN (...)", or nothing for an open field.
    QByteArray oneOf(const char *column, const QStringList &values)
    {
        if (values.isEmpty())
            return {};
        QByteArrayList items;
        for (const QString &value : values)
            items.append(text(value));
        return QByteArray(" AND ") + column + " IN (" + items.join(", ") + ")";
    }

    QByteArray sql;
    std::vector<ReportQueries::Parameter> parameters;

private:
    QByteArray add(ReportQueries::Parameter value)
    {
        parameters.push_back(std::move(value));
        return "$" + QByteArray::number(qulonglong(parameters.size()));
    }
};

// The narrowing of a per-day total (columns day, version, lang) to what
// the report asks for.
QByteArray narrowing(Statement &statement, const ResultsReport &report, const char *prefix = "")
{
    const ResultsReport::Filter &filter = report.filter();
    const QByteArray p(prefix);
    QByteArray where;
    if (report.countsRange())
        where += " AND " + p + "day >= " + statement.text(report.trendFrom()) + " AND " + p
            + "day <= " + statement.text(report.trendTo());
    where += statement.oneOf((p + "version").constData(), filter.versions);
    where += statement.oneOf((p + "lang").constData(), filter.languages);
    return where;
}

// One page of one question's texts, newest first, through the index of
// answers with a text by product, version and question. CROSS JOIN keeps
// SQLite to that order; PostgreSQL reads it as the inner join it is.
const char *const kTexts
    = "SELECT a.box_content, s.lang FROM answers a CROSS JOIN submissions s"
      " WHERE s.id = a.submission_id AND a.pid = CAST($3 AS INTEGER) AND a.version = CAST($4 AS TEXT)"
      " AND a.type = CAST($1 AS INTEGER) AND a.question = CAST($2 AS TEXT) AND a.box_content <> ''"
      " ORDER BY a.submission_id DESC LIMIT CAST($5 AS INTEGER) OFFSET CAST($6 AS INTEGER)";

// Every published document, to count a question asked in several
// languages once.
const char *const kPublishedDocuments = "SELECT pid, lang, publication, data FROM questionnaires"
                                        " WHERE publication IS NOT NULL ORDER BY pid, publication, lang";

} // namespace

namespace ReportQueries {

// The next version is counted inside the statement; two publications at the
// same moment collide on the primary key, and the loser tries again.
const char *const kPublishQuestionnaire
    = "INSERT INTO questionnaires (pid, lang, version, data, published_at, publication, targeting)"
      " SELECT CAST($1 AS INTEGER), CAST($2 AS TEXT), COALESCE(MAX(version), 0) + 1, CAST($3 AS TEXT),"
      " CAST($4 AS TEXT), CAST($5 AS INTEGER), NULLIF(CAST($6 AS TEXT), '')"
      " FROM questionnaires WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT)"
      " RETURNING version";
const char *const kRetentionIds
    = "SELECT id FROM submissions WHERE received_at < CAST($1 AS TEXT) ORDER BY received_at LIMIT CAST($2 AS INTEGER)";
const char *const kAccountIds = "SELECT id FROM submissions WHERE lower(account) = lower(CAST($1 AS TEXT)) ORDER BY id";
const char *const kLatestQuestionnaire = "SELECT lang, version, data, COALESCE(publication, 0),"
                                         " COALESCE(targeting, '') FROM questionnaires"
                                         " WHERE pid = CAST($1 AS INTEGER) AND lang IN (CAST($2 AS TEXT), 'English')"
                                         " AND withdrawn_at IS NULL"
                                         " ORDER BY lang = CAST($2 AS TEXT) DESC, version DESC LIMIT 1";

// The newest version that may be served, as kLatestQuestionnaire has it:
// withdrawn versions left out, so that a language all of whose versions
// were withdrawn is no longer listed. The time of publication goes with
// the version, so that a database restored from an older copy, whose
// numbers count on differently, is read again too.
const char *const kPublishedVersions = "SELECT q.pid, q.lang, q.version, q.published_at FROM questionnaires q"
                                       " WHERE q.withdrawn_at IS NULL"
                                       " AND q.version = (SELECT MAX(v.version) FROM questionnaires v"
                                       " WHERE v.pid = q.pid AND v.lang = q.lang AND v.withdrawn_at IS NULL)";

Query exportQuery(qint64 afterId, qint64 pid, const QStringList &versions, const QStringList &languages,
    const QString &from, const QString &to, int limit)
{
    Statement statement("SELECT id, received_at, pid, sys_type, account, device, version, other, stars, lang,"
                        " vip_type, raw FROM submissions WHERE id > ");
    statement.sql += statement.number(afterId);
    if (pid >= 0)
        statement.sql += " AND pid = " + statement.number(pid);
    statement.sql += statement.oneOf("version", versions) + statement.oneOf("lang", languages)
        + " AND received_at >= " + statement.text(from) + " AND received_at < " + statement.text(to)
        + " ORDER BY id LIMIT " + statement.number(limit);
    return { statement.sql, statement.parameters };
}

bool fill(ResultsReport *report, Dialect, const Runner &run)
{
    const ResultsReport::Filter &filter = report->filter();
    // The totals of every day serve the whole history of some versions;
    // a range or a language is added up from the totals per language and
    // day, so that the cost follows the days and languages asked for, not
    // the submissions stored.
    const bool byDay = report->countsRange() || !filter.languages.isEmpty();
    const auto runStatement = [&run](const Statement &statement, const std::function<void(const Row &)> &row) {
        return run(statement.sql.constData(), statement.parameters, row);
    };

    // The choices come first: the versions and languages of every day.
    const Statement choices("SELECT pid, version, lang FROM language_day_counts GROUP BY pid, version, lang");
    if (!runStatement(
            choices, [report](const Row &row) { report->addChoice(int(row.integer(0)), row.text(1), row.text(2)); }))
        return false;

    Statement scores("SELECT pid, version, stars, SUM(count), MIN(first_received), MAX(last_received) FROM ");
    if (byDay)
        scores.sql += "language_day_counts WHERE 1 = 1" + narrowing(scores, *report);
    else
        scores.sql += "version_day_counts WHERE 1 = 1" + scores.oneOf("version", filter.versions);
    scores.sql += " GROUP BY pid, version, stars";
    if (!runStatement(scores, [report](const Row &row) {
            report->addScores(
                int(row.integer(0)), row.text(1), int(row.integer(2)), int(row.integer(3)), row.text(4), row.text(5));
        }))
        return false;

    // Questions in the order of the newest submission that asked them,
    // which is the order of the questionnaire now in use.
    Statement questions("SELECT ");
    if (byDay) {
        questions.sql += "f.pid, f.version, f.type, f.question, f.answers, f.blank, f.texts, f.min_lang, f.max_lang"
                         " FROM (SELECT pid, version, type, question, SUM(answers) AS answers, SUM(blank) AS blank,"
                         " SUM(texts) AS texts, MIN(lang) AS min_lang, MAX(lang) AS max_lang"
                         " FROM question_day_counts WHERE 1 = 1"
            + narrowing(questions, *report)
            + " GROUP BY pid, version, type, question) f LEFT JOIN question_counts q ON q.pid = f.pid"
              " AND q.version = f.version AND q.type = f.type AND q.question = f.question"
              " WHERE f.answers > 0 ORDER BY q.newest_id DESC, q.position";
    } else {
        questions.sql += "pid, version, type, question, answers, blank, texts, min_lang, max_lang FROM question_counts"
                         " WHERE answers > 0"
            + questions.oneOf("version", filter.versions) + " ORDER BY newest_id DESC, position";
    }
    struct WithTexts {
        qint64 pid;
        QString version;
        qint64 type;
        QString question;
    };
    std::vector<WithTexts> withTexts;
    if (!runStatement(questions, [report, &withTexts](const Row &row) {
            const QString lang = row.text(7) == row.text(8) ? row.text(7) : QString();
            report->addQuestion(int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), int(row.integer(4)),
                int(row.integer(5)), int(row.integer(6)), lang);
            if (row.integer(6) > 0)
                withTexts.push_back({ row.integer(0), row.text(1), row.integer(2), row.text(3) });
        }))
        return false;

    // Ties of count keep the order of the newest use.
    Statement options("SELECT ");
    if (byDay) {
        options.sql += "f.pid, f.version, f.type, f.question, f.option, f.count FROM (SELECT pid, version, type,"
                       " question, option, SUM(count) AS count FROM option_day_counts WHERE 1 = 1"
            + narrowing(options, *report)
            + " GROUP BY pid, version, type, question, option) f LEFT JOIN option_counts o ON o.pid = f.pid"
              " AND o.version = f.version AND o.type = f.type AND o.question = f.question AND o.option = f.option"
              " WHERE f.count > 0 ORDER BY o.newest_id DESC";
    } else {
        options.sql += "pid, version, type, question, option, count FROM option_counts WHERE count > 0"
            + options.oneOf("version", filter.versions) + " ORDER BY newest_id DESC";
    }
    if (!runStatement(options, [report](const Row &row) {
            report->addOption(
                int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), row.text(4), int(row.integer(5)));
        }))
        return false;

    if (!report->trendFrom().isEmpty()) {
        Statement days("SELECT pid, version, day, SUM(count), SUM(CASE WHEN stars > 0 THEN count ELSE 0 END),"
                       " SUM(CASE WHEN stars > 0 THEN stars * count ELSE 0 END) FROM ");
        days.sql += byDay ? "language_day_counts" : "version_day_counts";
        days.sql += " WHERE day >= " + days.text(report->trendFrom()) + " AND day <= " + days.text(report->trendTo())
            + days.oneOf("version", filter.versions);
        if (byDay)
            days.sql += days.oneOf("lang", filter.languages);
        days.sql += " GROUP BY pid, version, day ORDER BY day";
        if (!runStatement(days, [report](const Row &row) {
                const qint64 rated = row.integer(4);
                report->addDay(int(row.integer(0)), row.text(1), row.text(2), int(row.integer(3)), int(rated),
                    rated ? double(row.integer(5)) / double(rated) : 0.0);
            }))
            return false;
    }

    // The dialogs shown and how they ended, narrowed as the rest: their
    // totals are per language and day already.
    if (!byDay && filter.versions.isEmpty()) {
        if (!ResponseQueries::fill(&report->responses(), report->trendFrom(), report->trendTo(), run))
            return false;
    } else {
        const auto counts = [](const Row &row) {
            ResponseRates::Counts read;
            read.shown = row.integer(3);
            read.closed = row.integer(4);
            read.submitted = row.integer(5);
            return read;
        };
        Statement languages("SELECT pid, version, lang, SUM(shown), SUM(closed), SUM(submitted)"
                            " FROM review_event_counts WHERE 1 = 1");
        languages.sql += narrowing(languages, *report) + " GROUP BY pid, version, lang";
        if (!runStatement(languages, [&](const Row &row) {
                report->responses().addLanguage(int(row.integer(0)), row.text(1), row.text(2), counts(row));
            }))
            return false;
        if (!report->trendFrom().isEmpty()) {
            Statement days("SELECT pid, version, day, SUM(shown), SUM(closed), SUM(submitted)"
                           " FROM review_event_counts WHERE day >= ");
            days.sql += days.text(report->trendFrom()) + " AND day <= " + days.text(report->trendTo())
                + days.oneOf("version", filter.versions) + days.oneOf("lang", filter.languages)
                + " GROUP BY pid, version, day";
            if (!runStatement(days, [&](const Row &row) {
                    report->responses().addDay(int(row.integer(0)), row.text(1), row.text(2), counts(row));
                }))
                return false;
        }
    }

    const qint64 offset = qint64(report->textPage()) * ResultsReport::kTextsPerPage;
    for (const WithTexts &question : withTexts) {
        const auto add = [&](const Row &row) {
            report->addText(
                int(question.pid), question.version, int(question.type), question.question, row.text(0), row.text(1));
        };
        if (!byDay) {
            if (!run(kTexts,
                    { question.type, question.question, question.pid, question.version,
                        qint64(ResultsReport::kTextsPerPage), offset },
                    add))
                return false;
            continue;
        }
        // The texts of the range's days, newest day first, through the
        // index of answers with a text by question and day: a page reads
        // from where the range ends, however much lies outside it.
        Statement texts("SELECT a.box_content, a.lang FROM answers a WHERE a.pid = ");
        texts.sql += texts.number(question.pid) + " AND a.version = " + texts.text(question.version)
            + " AND a.type = " + texts.number(question.type) + " AND a.question = " + texts.text(question.question)
            + " AND a.box_content <> ''" + narrowing(texts, *report, "a.")
            + " ORDER BY a.day DESC, a.submission_id DESC LIMIT " + texts.number(ResultsReport::kTextsPerPage)
            + " OFFSET " + texts.number(offset);
        if (!runStatement(texts, add))
            return false;
    }
    // Each question's answers per language, narrowed as the rest.
    Statement languages("SELECT pid, version, type, question, lang, ");
    if (byDay)
        languages.sql += "SUM(answers) FROM question_day_counts WHERE 1 = 1" + narrowing(languages, *report)
            + " GROUP BY pid, version, type, question, lang HAVING SUM(answers) > 0";
    else
        languages.sql
            += "answers FROM question_language_counts WHERE answers > 0" + languages.oneOf("version", filter.versions);
    if (!runStatement(languages, [report](const Row &row) {
            report->addQuestionLanguage(
                int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), row.text(4), int(row.integer(5)));
        }))
        return false;
    PublicationIndex publications;
    if (!run(kPublishedDocuments, {}, [&publications](const Row &row) {
            publications.addDocument(int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3).toUtf8());
        }))
        return false;
    report->mapToPublications(publications);
    return true;
}

} // namespace ReportQueries
