/*
 * Lists, reads, withdraws and publishes questionnaire versions by running fixed SQL through a
 * runner the caller passes in, with each row copied out in a callback. Versions count up per
 * product and language, while a publication number ties together the languages published at once.
 * Withdrawing keeps the row and sets its withdrawn_at, which the queries turn into empty text for
 * a version still served. Publishing takes several statements that depend on each other, so it
 * needs the caller's transaction around them.
 */
#include "QuestionnaireQueries.h"

namespace {

// A withdrawal marks every version that was still served, so that the one
// served after it is the next publication's and no older one comes back.
const char *const kList = "SELECT pid, lang,"
                          " COALESCE(MAX(CASE WHEN withdrawn_at IS NULL THEN version END), 0),"
                          " MAX(version),"
                          " COALESCE(MAX(CASE WHEN withdrawn_at IS NULL THEN published_at END), '')"
                          " FROM questionnaires GROUP BY pid, lang ORDER BY pid, lang";
// Asking for version 0 gives the newest version not withdrawn, while any other number gives
// exactly that version, even a withdrawn one, so history stays readable.
const char *const kVersion
    = "SELECT version, published_at, COALESCE(withdrawn_at, ''), data, COALESCE(publication, 0),"
      " COALESCE(targeting, '') FROM questionnaires"
      " WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT)"
      " AND (version = CAST($3 AS INTEGER) OR (CAST($3 AS INTEGER) = 0 AND withdrawn_at IS NULL))"
      " ORDER BY version DESC LIMIT 1";
// Versions withdrawn earlier are skipped and keep their first time. RETURNING yields one row per
// version marked, which is what withdraw() counts.
const char *const kWithdraw
    = "UPDATE questionnaires SET withdrawn_at = CAST($3 AS TEXT)"
      " WHERE pid = CAST($1 AS INTEGER) AND lang = CAST($2 AS TEXT) AND withdrawn_at IS NULL RETURNING version";
// Publications are numbered per product, across its languages; the caller
// makes concurrent publications of one product take turns.
const char *const kNextPublication
    = "SELECT COALESCE(MAX(publication), 0) + 1 FROM questionnaires WHERE pid = CAST($1 AS INTEGER)";
// Rows of an older build carry no publication and are left out.
const char *const kPublications
    = "SELECT pid, publication, published_at, lang, version, COALESCE(withdrawn_at, ''), COALESCE(targeting, '')"
      " FROM questionnaires WHERE publication IS NOT NULL"
      " AND (CAST($1 AS INTEGER) < 0 OR pid = CAST($1 AS INTEGER)) ORDER BY pid, publication DESC, lang";

} // namespace

namespace QuestionnaireQueries {

bool list(const ReportQueries::Runner &run, std::vector<SubmissionStore::PublishedLanguage> *out)
{
    return run(kList, {}, [out](const ReportQueries::Row &row) {
        SubmissionStore::PublishedLanguage entry;
        entry.pid = int(row.integer(0));
        entry.lang = row.text(1);
        // With versions 1 and 2 both withdrawn this is 0 while latest is 2; once version 3 is
        // published both are 3.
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
    // No matching row is still a success: `found` stays false and `out` is left untouched, so
    // callers must check both.
    return run(kVersion, { qint64(pid), lang, qint64(version) }, [&](const ReportQueries::Row &row) {
        *found = true;
        out->pid = pid;
        out->lang = lang;
        out->version = int(row.integer(0));
        out->publishedAt = row.text(1);
        out->withdrawnAt = row.text(2);
        out->questions = row.text(3).toUtf8();
        out->publication = int(row.integer(4));
        out->targeting = row.text(5).toUtf8();
    });
}

qint64 withdraw(const ReportQueries::Runner &run, int pid, const QString &lang, const QString &withdrawnAt)
{
    qint64 withdrawn = 0;
    if (!run(kWithdraw, { qint64(pid), lang, withdrawnAt }, [&withdrawn](const ReportQueries::Row &) { ++withdrawn; }))
        return -1;
    return withdrawn;
}

bool publish(const ReportQueries::Runner &run, int pid, const std::vector<SubmissionStore::LanguageDocument> &languages,
    const QByteArray &targeting, const QString &publishedAt, int *publication, std::vector<int> *versions)
{
    *publication = 0;
    // An aggregate without GROUP BY answers with one row even for an unknown product, so a first
    // publication gets number 1.
    if (!run(kNextPublication, { qint64(pid) },
            [publication](const ReportQueries::Row &row) { *publication = int(row.integer(0)); }))
        return false;
    versions->clear();
    for (const SubmissionStore::LanguageDocument &document : languages) {
        int version = 0;
        if (!run(ReportQueries::kPublishQuestionnaire,
                { qint64(pid), document.lang, QString::fromUtf8(document.questions), publishedAt, qint64(*publication),
                    QString::fromUtf8(targeting) },
                [&version](const ReportQueries::Row &row) { version = int(row.integer(0)); }))
            return false;
        // Kept in the order of `languages`, so the caller can match each number to its document by
        // position.
        versions->push_back(version);
    }
    return *publication > 0;
}

bool publications(const ReportQueries::Runner &run, int pid, std::vector<SubmissionStore::Publication> *out)
{
    out->clear();
    bool anyServed = false;
    QString latestWithdrawal;
    // Settles the publication last added, once its rows are all read: it counts as withdrawn only
    // when no language is still served, and then from the latest withdrawal.
    const auto finish = [&] {
        if (!out->empty())
            out->back().withdrawnAt = anyServed ? QString() : latestWithdrawal;
    };
    const bool ok = run(kPublications, { qint64(pid) }, [&](const ReportQueries::Row &row) {
        const int product = int(row.integer(0));
        const int number = int(row.integer(1));
        // Grouping relies on the query's order by pid and publication. Rows for publications 2, 2,
        // 1 of one product make two entries, the third row closing number 2 before number 1 is
        // added.
        if (out->empty() || out->back().pid != product || out->back().publication != number) {
            finish();
            SubmissionStore::Publication entry;
            entry.pid = product;
            entry.publication = number;
            entry.publishedAt = row.text(2);
            entry.targeting = row.text(6).toUtf8();
            out->push_back(entry);
            anyServed = false;
            latestWithdrawal.clear();
        }
        out->back().versions.emplace_back(row.text(3), int(row.integer(4)));
        // Times are compared as text, which gives the later one only while they are all written in
        // one sortable format.
        const QString withdrawnAt = row.text(5);
        if (withdrawnAt.isEmpty())
            anyServed = true;
        else if (withdrawnAt > latestWithdrawal)
            latestWithdrawal = withdrawnAt;
    });
    // The last publication has no following row to close it, so it is settled here.
    finish();
    return ok;
}

} // namespace QuestionnaireQueries
