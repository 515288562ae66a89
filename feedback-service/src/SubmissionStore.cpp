/*
 * Holds the part of the store that does not depend on which database is behind it. open() picks
 * the backend from the form of the location, and the other calls are thin layers over virtual
 * ones: store() waits on storeQueued(), publishQuestionnaire() narrows publishQuestionnaires() to
 * one language, and the listing, withdrawal and counting calls hand runQueries() a lambda of
 * shared statements. The first argument of runQueries() says whether the lambda writes, and the
 * lambda's own result says whether its queries succeeded.
 */
#include "SubmissionStore.h"

#include "store/PostgresStore.h"
#include "store/QuestionnaireQueries.h"
#include "store/ResponseQueries.h"
#include "store/SqliteStore.h"

#include <QRegularExpression>
#include <QUrl>

#include <future>

SubmissionStore::~SubmissionStore() = default;

bool SubmissionStore::isPostgresLocation(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
}

QString SubmissionStore::loggableLocation(const QString &location)
{
    if (!isPostgresLocation(location))
        return location;
    QUrl url(location);
    // The raw text cannot be returned here: a password may sit anywhere in a URI that does not
    // parse, so a fixed text stands in for it.
    if (!url.isValid())
        return QStringLiteral("postgresql://(unreadable URI)");
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    // libpq also takes the password as a query parameter.
    QString text = url.toString();
    // Stops at the next "&" so later parameters survive: "?password=x&sslmode=require" becomes
    // "?password=***&sslmode=require".
    static const QRegularExpression password(QStringLiteral("([?&]password=)[^&]*"));
    return text.replace(password, QStringLiteral("\\1***"));
}

std::unique_ptr<SubmissionStore> SubmissionStore::open(const QString &location, const Options &options, QString *error)
{
    if (isPostgresLocation(location))
        return PostgresStore::open(location, options, error);
    return SqliteStore::open(location, options, error);
}

SubmissionStore::Result SubmissionStore::store(
    const Submission &submission, const QByteArray &rawDocument, const QString &receivedAt, const QByteArray &key)
{
    // The callback refers to this local promise, so the function must stay blocked until the
    // outcome arrives. Calling it on the writer thread that delivers outcomes would wait for
    // itself.
    std::promise<Result> outcome;
    std::future<Result> waited = outcome.get_future();
    storeQueued(
        submission, rawDocument, receivedAt, key, [&outcome](const Result &result) { outcome.set_value(result); });
    return waited.get();
}

SubmissionStore::Result SubmissionStore::publishQuestionnaire(
    int pid, const QString &lang, const QByteArray &questions, const QString &publishedAt)
{
    std::vector<int> versions;
    Result result = publishQuestionnaires(pid, { { lang, questions } }, {}, publishedAt, &versions);
    // publishQuestionnaires() puts the publication number in `id`; callers of this one expect the
    // language's version, so it is swapped. The two can differ, as publications count per product
    // and versions per language.
    if (result.status == Status::Stored)
        result.id = versions.empty() ? -1 : versions.front();
    return result;
}

bool SubmissionStore::listPublications(int pid, std::vector<Publication> *out, QString *error, bool *unavailable)
{
    return runQueries(
        false, [&](const ReportQueries::Runner &run) { return QuestionnaireQueries::publications(run, pid, out); },
        error, unavailable);
}

bool SubmissionStore::listQuestionnaires(std::vector<PublishedLanguage> *out, QString *error, bool *unavailable)
{
    return runQueries(
        false, [out](const ReportQueries::Runner &run) { return QuestionnaireQueries::list(run, out); }, error,
        unavailable);
}

bool SubmissionStore::questionnaireVersion(int pid, const QString &lang, int version, QuestionnaireVersion *out,
    bool *found, QString *error, bool *unavailable)
{
    return runQueries(
        false,
        [&](const ReportQueries::Runner &run) {
            return QuestionnaireQueries::version(run, pid, lang, version, out, found);
        },
        error, unavailable);
}

qint64 SubmissionStore::withdrawQuestionnaire(
    int pid, const QString &lang, const QString &withdrawnAt, QString *error, bool *unavailable)
{
    // Stays -1 when the queries never get to run. Inside the lambda 0 still counts as success,
    // since having nothing to withdraw is no error.
    qint64 withdrawn = -1;
    runQueries(
        true,
        [&](const ReportQueries::Runner &run) {
            withdrawn = QuestionnaireQueries::withdraw(run, pid, lang, withdrawnAt);
            return withdrawn >= 0;
        },
        error, unavailable);
    return withdrawn;
}

bool SubmissionStore::countReviewEvent(const ReviewEvent &event, const QString &day, QString *error, bool *unavailable)
{
    return runQueries(
        true, [&](const ReportQueries::Runner &run) { return ResponseQueries::count(run, event, day); }, error,
        unavailable);
}
