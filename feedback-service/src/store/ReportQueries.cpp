#include "ReportQueries.h"

#include "PublicationIndex.h"
#include "ResultsReport.h"

namespace {

const char *const kScores = "SELECT pid, version, stars, SUM(count), MIN(first_received), MAX(last_received)"
                            " FROM version_day_counts GROUP BY pid, version, stars";

// Questions in the order of the newest submission that asked them, which
// is the order of the questionnaire now in use.
const char *const kQuestions
    = "SELECT pid, version, type, question, answers, blank, texts, min_lang, max_lang FROM question_counts"
      " WHERE answers > 0 ORDER BY newest_id DESC, position";

// Ties of count keep the order of the newest use.
const char *const kOptions = "SELECT pid, version, type, question, option, count FROM option_counts"
                             " WHERE count > 0 ORDER BY newest_id DESC";

const char *const kDays
    = "SELECT pid, version, day, SUM(count), SUM(CASE WHEN stars > 0 THEN count ELSE 0 END),"
      " SUM(CASE WHEN stars > 0 THEN stars * count ELSE 0 END) FROM version_day_counts"
      " WHERE day >= CAST($1 AS TEXT) AND day <= CAST($2 AS TEXT) GROUP BY pid, version, day ORDER BY day";

// One page of one question's texts, newest first, through the index of
// answers with a text by product, version and question. CROSS JOIN keeps
// SQLite to that order; PostgreSQL reads it as the inner join it is.
const char *const kTexts
    = "SELECT a.box_content, s.lang FROM answers a CROSS JOIN submissions s"
      " WHERE s.id = a.submission_id AND a.pid = CAST($3 AS INTEGER) AND a.version = CAST($4 AS TEXT)"
      " AND a.type = CAST($1 AS INTEGER) AND a.question = CAST($2 AS TEXT) AND a.box_content <> ''"
      " ORDER BY a.submission_id DESC LIMIT CAST($5 AS INTEGER) OFFSET CAST($6 AS INTEGER)";

// Each question's answers per language, and every published document, to
// count a question asked in several languages once.
const char *const kQuestionLanguages = "SELECT pid, version, type, question, lang, answers"
                                       " FROM question_language_counts WHERE answers > 0";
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
const char *const kExport
    = "SELECT id, received_at, pid, sys_type, account, device, version, other, stars, lang, vip_type, raw"
      " FROM submissions WHERE id > CAST($1 AS BIGINT)"
      " AND (CAST($2 AS BIGINT) < 0 OR pid = CAST($2 AS BIGINT))"
      " AND (CAST($3 AS TEXT) = '' OR version = CAST($3 AS TEXT))"
      " AND received_at >= CAST($4 AS TEXT) AND received_at < CAST($5 AS TEXT)"
      " ORDER BY id LIMIT CAST($6 AS BIGINT)";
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

bool fill(ResultsReport *report, Dialect, const Runner &run)
{
    if (!run(kScores, {}, [report](const Row &row) {
            report->addScores(
                int(row.integer(0)), row.text(1), int(row.integer(2)), int(row.integer(3)), row.text(4), row.text(5));
        }))
        return false;
    struct WithTexts {
        qint64 pid;
        QString version;
        qint64 type;
        QString question;
    };
    std::vector<WithTexts> withTexts;
    if (!run(kQuestions, {}, [report, &withTexts](const Row &row) {
            const QString lang = row.text(7) == row.text(8) ? row.text(7) : QString();
            report->addQuestion(int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), int(row.integer(4)),
                int(row.integer(5)), int(row.integer(6)), lang);
            if (row.integer(6) > 0)
                withTexts.push_back({ row.integer(0), row.text(1), row.integer(2), row.text(3) });
        }))
        return false;
    if (!run(kOptions, {}, [report](const Row &row) {
            report->addOption(
                int(row.integer(0)), row.text(1), int(row.integer(2)), row.text(3), row.text(4), int(row.integer(5)));
        }))
        return false;
    if (!report->trendFrom().isEmpty()) {
        if (!run(kDays, { report->trendFrom(), report->trendTo() }, [report](const Row &row) {
                const qint64 rated = row.integer(4);
                report->addDay(int(row.integer(0)), row.text(1), row.text(2), int(row.integer(3)), int(rated),
                    rated ? double(row.integer(5)) / double(rated) : 0.0);
            }))
            return false;
    }
    const qint64 offset = qint64(report->textPage()) * ResultsReport::kTextsPerPage;
    for (const WithTexts &question : withTexts) {
        if (!run(kTexts,
                { question.type, question.question, question.pid, question.version,
                    qint64(ResultsReport::kTextsPerPage), offset },
                [&](const Row &row) {
                    report->addText(int(question.pid), question.version, int(question.type), question.question,
                        row.text(0), row.text(1));
                }))
            return false;
    }
    if (!run(kQuestionLanguages, {}, [report](const Row &row) {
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
