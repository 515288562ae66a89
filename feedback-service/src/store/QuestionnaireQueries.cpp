#include "QuestionnaireQueries.h"

namespace {

// A withdrawal marks every version that was still served, so that the one
// served after it is the next publication's and no older one comes back.
const char *const kList = "SELECT pid, lang,"
                          " COALESCE(MAX(CASE WHEN withdrawn_at IS NULL THEN version END), 0),"
                          " MAX(version),"
                          " COALESCE(MAX(CASE WHEN withdrawn_at IS NULL THEN published_at END), '')"
                          " FROM questionnaires GROUP BY pid, lang ORDER BY pid, lang";
const char *const kVersion
    = "SELECT version, published_at, COALESCE(withdrawn_at, ''), data FROM questionnaires"
      " WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT)"
      " AND (version = CAST($3 AS INTEGER) OR (CAST($3 AS INTEGER) = 0 AND withdrawn_at IS NULL))"
      " ORDER BY version DESC LIMIT 1";
const char *const kWithdraw
    = "UPDATE questionnaires SET withdrawn_at = CAST($3 AS TEXT)"
      " WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT) AND withdrawn_at IS NULL RETURNING version";

} // namespace

namespace QuestionnaireQueries {

bool list(const ReportQueries::Runner &run, std::vector<SubmissionStore::PublishedLanguage> *out)
{
    return run(kList, {}, [out](const ReportQueries::Row &row) {
        SubmissionStore::PublishedLanguage entry;
        entry.pid = int(row.integer(0));
        entry.lang = row.text(1);
        entry.current = int(row.integer(2));
        entry.latest = int(row.integer(3));
        entry.currentPublishedAt = row.text(4);
        out->push_back(entry);
    });
}

bool version(const ReportQueries::Runner &run, int pid, const QString &lang, int version,
    SubmissionStore::QuestionnaireVersion *out, bool *found)
{
    *found = false;
    return run(kVersion, { qint64(pid), lang, qint64(version) }, [&](const ReportQueries::Row &row) {
        *found = true;
        out->pid = pid;
        out->lang = lang;
        out->version = int(row.integer(0));
        out->publishedAt = row.text(1);
        out->withdrawnAt = row.text(2);
        out->questions = row.text(3).toUtf8();
    });
}

qint64 withdraw(const ReportQueries::Runner &run, int pid, const QString &lang, const QString &withdrawnAt)
{
    qint64 withdrawn = 0;
    if (!run(kWithdraw, { qint64(pid), lang, withdrawnAt }, [&withdrawn](const ReportQueries::Row &) { ++withdrawn; }))
        return -1;
    return withdrawn;
}

} // namespace QuestionnaireQueries
