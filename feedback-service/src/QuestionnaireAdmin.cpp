/*
 * Answers the management requests about questionnaires as JSON, joining what the database has
 * published with the files of the folder. The handlers that need stored data ask the store first,
 * and a failed call ends the request through replyUnreachable. The folder is consulted for the
 * listing, where the database has nothing current for a language, and after a withdrawal to tell
 * what is left.
 */
#include "QuestionnaireAdmin.h"

#include "FeedbackService.h"
#include "PublicationRequest.h"
#include "QuestionnaireRules.h"
#include "Submission.h"
#include "SubmissionStore.h"
#include "Targeting.h"
#include "http/HttpMessage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <utility>

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void replyJson(HttpResponse &response, int status, const QJsonObject &object)
{
    response.status = status;
    response.setContent(QJsonDocument(object).toJson(QJsonDocument::Compact), kJson);
}

// Failures are marked twice, by the HTTP status and by code 0 in the body, where successful
// replies have 1.
void replyFailure(HttpResponse &response, int status, const QString &message)
{
    replyJson(response, status, QJsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), message } });
}

// The store's error text goes to the log alone, and the client gets a fixed sentence. A database
// out of reach gives 503 with Retry-After, since a later try may succeed; another failure gives
// 500 without it.
void replyUnreachable(HttpResponse &response, bool unavailable, const QString &what, const QString &error)
{
    FeedbackService::logLine(QStringLiteral("%1 %2 failed: %3").arg(now(), what, error));
    if (unavailable)
        response.setHeader("Retry-After", "5");
    replyFailure(response, unavailable ? 503 : 500,
        unavailable ? QStringLiteral("the database is unavailable")
                    : QStringLiteral("the questionnaires could not be read"));
}

// The same names the publication takes, so that whatever was published can
// be read back and withdrawn, and nothing else is looked up.
bool checkLanguage(const QString &language, HttpResponse &response)
{
    if (language.size() <= Submission::kMaxLang && QuestionnaireFolder::isPlainFileName(language))
        return true;
    // The reply is complete here, so a handler only has to return on false.
    replyFailure(response, 400,
        QStringLiteral("the language must be a plain name of at most %1 characters").arg(Submission::kMaxLang));
    return false;
}

// An empty text stands for no value, such as the withdrawal time of a version still in force, and
// is sent as null so that the key stays in the reply.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Version and publication numbers count from 1, so 0 means none and becomes null.
QJsonValue numberOrNull(int number)
{
    return number > 0 ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
}

} // namespace

QuestionnaireAdmin::QuestionnaireAdmin(SubmissionStore *store, const QuestionnaireFolder &folder)
    : m_store(store)
    , m_folder(folder)
{
}

bool QuestionnaireAdmin::list(std::vector<Listed> *out, QString *error, bool *unavailable) const
{
    std::vector<SubmissionStore::PublishedLanguage> published;
    if (!m_store->listQuestionnaires(&published, error, unavailable))
        return false;
    // Keyed by product and language, so a language in both sources becomes one entry, and the
    // map's order gives a sorted listing.
    std::map<std::pair<int, QString>, Listed> merged;
    for (const SubmissionStore::PublishedLanguage &entry : published) {
        Listed &listed = merged[{ entry.pid, entry.lang }];
        listed.pid = entry.pid;
        listed.language = entry.lang;
        listed.version = entry.current;
        listed.publishedAt = entry.currentPublishedAt;
        listed.versions = entry.latest;
    }
    // The lookup in the map makes a new entry with version 0 for a language that has only a file,
    // or finds the one the database made.
    for (const QuestionnaireFolder::Entry &entry : m_folder.entries()) {
        Listed &listed = merged[{ entry.pid, entry.language }];
        listed.pid = entry.pid;
        listed.language = entry.language;
        listed.inFolder = true;
    }
    out->clear();
    for (auto &entry : merged) {
        Listed &listed = entry.second;
        // A publication in force goes before the file. Version 2 with a file gives database,
        // version 0 with a file gives folder, and version 0 without one, left by a withdrawn
        // publication, gives none.
        listed.source = listed.version > 0 ? QStringLiteral("database")
            : listed.inFolder              ? QStringLiteral("folder")
                                           : QStringLiteral("none");
        out->push_back(std::move(listed));
    }
    return true;
}

void QuestionnaireAdmin::handleList(const HttpRequest &, HttpResponse &response) const
{
    std::vector<Listed> entries;
    QString error;
    bool unavailable = false;
    if (!list(&entries, &error, &unavailable)) {
        replyUnreachable(response, unavailable, QStringLiteral("listing the questionnaires"), error);
        return;
    }
    QJsonArray items;
    for (const Listed &entry : entries) {
        // A withdrawn language still shows how many versions it had, though version itself is
        // null.
        items.append(QJsonObject { { QStringLiteral("pid"), entry.pid }, { QStringLiteral("lang"), entry.language },
            { QStringLiteral("source"), entry.source }, { QStringLiteral("version"), numberOrNull(entry.version) },
            { QStringLiteral("published_at"), textOrNull(entry.publishedAt) },
            { QStringLiteral("versions"), entry.versions }, { QStringLiteral("folder"), entry.inFolder } });
    }
    replyJson(
        response, 200, QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("questionnaires"), items } });
}

void QuestionnaireAdmin::handleGet(
    const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const
{
    if (!checkLanguage(language, response))
        return;
    // 0 asks the store for the current publication; a request cannot send it, as numbers below 1
    // are refused.
    int version = 0;
    if (request.query.contains("version")) {
        bool isNumber = false;
        version = QString::fromUtf8(request.query.value("version")).toInt(&isNumber);
        // The flag catches text that is no number, for which toInt gives 0, as well as numbers too
        // large for an int.
        if (!isNumber || version < 1) {
            replyFailure(response, 400, QStringLiteral("\"version\" must be a version number from 1"));
            return;
        }
    }
    SubmissionStore::QuestionnaireVersion found;
    bool isPublished = false;
    QString error;
    bool unavailable = false;
    if (!m_store->questionnaireVersion(pid, language, version, &found, &isPublished, &error, &unavailable)) {
        replyUnreachable(response, unavailable, QStringLiteral("reading a questionnaire"), error);
        return;
    }
    // An earlier version asked for by its number may have been withdrawn, so withdrawn_at can hold
    // a time here.
    if (isPublished) {
        replyJson(response, 200,
            QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("pid"), pid },
                { QStringLiteral("lang"), language }, { QStringLiteral("source"), QStringLiteral("database") },
                { QStringLiteral("version"), found.version }, { QStringLiteral("published_at"), found.publishedAt },
                { QStringLiteral("withdrawn_at"), textOrNull(found.withdrawnAt) },
                { QStringLiteral("publication"), numberOrNull(found.publication) },
                { QStringLiteral("targeting"), Targeting::fromStored(found.targeting).toJson() },
                { QStringLiteral("data"), QJsonDocument::fromJson(found.questions).array() } });
        return;
    }
    // Files have no versions, so a numbered request does not go on to the folder.
    if (version > 0) {
        replyFailure(
            response, 404, QStringLiteral("questionnaire %1/%2 has no version %3").arg(pid).arg(language).arg(version));
        return;
    }
    const QuestionnaireFolder::Lookup file = m_folder.lookup(pid, language);
    // The lookup may answer with the English file instead: with only an English file, a request
    // for German gets 404 here. The test stands before the one for Unreadable, so a damaged
    // English file does not turn that 404 into a 500.
    if (file.outcome == QuestionnaireFolder::Outcome::UnknownProduct || file.language != language) {
        replyFailure(response, 404, QStringLiteral("no questionnaire for product %1 in %2").arg(pid).arg(language));
        return;
    }
    if (file.outcome == QuestionnaireFolder::Outcome::Unreadable) {
        FeedbackService::logLine(QStringLiteral("%1 questionnaire unreadable: %2").arg(now(), file.problem));
        replyFailure(response, 500, QStringLiteral("the questionnaire of product %1 cannot be read").arg(pid));
        return;
    }
    // The same keys as for a publication, with null for what a file does not have, so a client can
    // read both alike.
    replyJson(response, 200,
        QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("pid"), pid },
            { QStringLiteral("lang"), language }, { QStringLiteral("source"), QStringLiteral("folder") },
            { QStringLiteral("version"), QJsonValue::Null }, { QStringLiteral("published_at"), QJsonValue::Null },
            { QStringLiteral("withdrawn_at"), QJsonValue::Null }, { QStringLiteral("publication"), QJsonValue::Null },
            { QStringLiteral("targeting"), QJsonValue::Null }, { QStringLiteral("data"), file.questions } });
}

void QuestionnaireAdmin::handleWithdraw(
    const HttpRequest &, HttpResponse &response, int pid, const QString &language) const
{
    if (!checkLanguage(language, response))
        return;
    QString error;
    bool unavailable = false;
    // Negative means the store failed, 0 that nothing was in force to withdraw, and a positive
    // value that the withdrawal was done.
    const qint64 withdrawn = m_store->withdrawQuestionnaire(pid, language, now(), &error, &unavailable);
    if (withdrawn < 0) {
        replyUnreachable(response, unavailable, QStringLiteral("withdrawing a questionnaire"), error);
        return;
    }
    if (withdrawn == 0) {
        replyFailure(
            response, 404, QStringLiteral("no publication of questionnaire %1/%2 is served").arg(pid).arg(language));
        return;
    }
    // Looked up after the withdrawal has gone through, to say what answers for this language now.
    // An English fallback does not count: the language must have a readable file of its own.
    const QuestionnaireFolder::Lookup file = m_folder.lookup(pid, language);
    const bool fileServes = file.outcome == QuestionnaireFolder::Outcome::Found && file.language == language;
    FeedbackService::logLine(QStringLiteral("%1 questionnaire %2/%3 withdrawn; %4")
                                 .arg(now())
                                 .arg(pid)
                                 .arg(language,
                                     fileServes ? QStringLiteral("the folder's file serves again")
                                                : QStringLiteral("the language has no file of its own")));
    // A source of none speaks of this language alone; QuestionnaireCache may still answer such
    // requests with the English questionnaire.
    replyJson(response, 200,
        QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QStringLiteral("withdrawn") },
            { QStringLiteral("withdrawn"), double(withdrawn) },
            { QStringLiteral("source"), fileServes ? QStringLiteral("folder") : QStringLiteral("none") } });
}

void QuestionnaireAdmin::handlePublications(const HttpRequest &, HttpResponse &response, int pid) const
{
    std::vector<SubmissionStore::Publication> publications;
    QString error;
    bool unavailable = false;
    // An empty result is no failure: it gives 200 with an empty list.
    if (!m_store->listPublications(pid, &publications, &error, &unavailable)) {
        replyUnreachable(response, unavailable, QStringLiteral("listing the publications"), error);
        return;
    }
    QJsonArray items;
    for (const SubmissionStore::Publication &publication : publications) {
        // Language name to the version it has in this publication, the number handleGet takes as
        // ?version=.
        QJsonObject languages;
        for (const auto &version : publication.versions)
            languages.insert(version.first, version.second);
        items.append(QJsonObject { { QStringLiteral("publication"), publication.publication },
            { QStringLiteral("published_at"), publication.publishedAt },
            { QStringLiteral("withdrawn_at"), textOrNull(publication.withdrawnAt) },
            { QStringLiteral("targeting"), Targeting::fromStored(publication.targeting).toJson() },
            { QStringLiteral("languages"), languages } });
    }
    replyJson(response, 200,
        QJsonObject {
            { QStringLiteral("code"), 1 }, { QStringLiteral("pid"), pid }, { QStringLiteral("publications"), items } });
}

// Needs neither store nor folder, so it answers even while the database is out of reach.
void QuestionnaireAdmin::handleLimits(const HttpRequest &, HttpResponse &response)
{
    // "body" bounds a whole request, every language of a publication
    // together; texts count UTF-16 units, as a browser's string length does.
    replyJson(response, 200,
        QJsonObject { { QStringLiteral("code"), 1 },
            { QStringLiteral("limits"),
                QJsonObject { { QStringLiteral("questions"), QuestionnaireRules::kMaxQuestions },
                    { QStringLiteral("options"), QuestionnaireRules::kMaxOptions },
                    { QStringLiteral("text"), QuestionnaireRules::kMaxText },
                    { QStringLiteral("language"), Submission::kMaxLang },
                    { QStringLiteral("languages"), PublicationRequest::kMaxLanguages },
                    { QStringLiteral("body"), double(FeedbackService::kMaxBodySize) },
                    { QStringLiteral("kinds"),
                        QJsonArray { zr_review::question_kind::MultipleChoice, zr_review::question_kind::FreeText,
                            zr_review::question_kind::SingleChoice } } } } });
}
