/*
 * Turns the JSON body of a publish request into language documents and targeting, or into a reason
 * for refusing it. Both forms run QuestionnaireRules on each questionnaire and Targeting on the
 * targeting member, and keep the questions as a compact JSON array. The output is filled step by
 * step, so it counts only when the function returns true.
 */
#include "PublicationRequest.h"

#include "QuestionnaireFolder.h"
#include "QuestionnaireRules.h"
#include "StrictJson.h"
#include "Submission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray compact(const QJsonArray &questions)
{
    return QJsonDocument(questions).toJson(QJsonDocument::Compact);
}

} // namespace

namespace PublicationRequest {

bool isLanguageName(const QString &name)
{
    return name.size() <= Submission::kMaxLang && QuestionnaireFolder::isPlainFileName(name)
        && name != QLatin1String("publications");
}

bool parseOne(const QByteArray &body, const QString &language, Parsed *out, QString *reason)
{
    QJsonArray questions;
    if (!QuestionnaireRules::parse(body, &questions, reason))
        return false;
    // The rules have read the body as strict JSON already.
    QJsonValue document;
    // Parsed a second time to reach targeting, since the rules hand back only the questions.
    StrictJson::parse(body, &document, reason);
    if (!Targeting::parse(document.toObject().value(QStringLiteral("targeting")), &out->targeting, reason))
        return false;
    out->languages = { { language, compact(questions) } };
    return true;
}

bool parseMany(const QByteArray &body, Parsed *out, QString *reason, QString *language)
{
    // Empty while the body as a whole is judged, so a refusal there is not blamed on one language.
    language->clear();
    QJsonValue document;
    QString error;
    if (!StrictJson::parse(body, &document, &error)) {
        *reason = QStringLiteral("body is not valid JSON: %1").arg(error);
        return false;
    }
    // toObject gives an empty object for another JSON type, so an array or a missing languages
    // member ends in the refusal below.
    const QJsonObject object = document.toObject();
    const QJsonObject languages = object.value(QStringLiteral("languages")).toObject();
    if (!document.isObject() || languages.isEmpty() || languages.size() > kMaxLanguages) {
        *reason = QStringLiteral("body must be an object with \"languages\": {\"<language>\": {\"data\": [...]}, "
                                 "...}, 1 to %1 languages")
                      .arg(kMaxLanguages);
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("languages") && it.key() != QLatin1String("targeting")) {
            *reason = QStringLiteral("the body has no member \"%1\" (it takes languages and targeting)").arg(it.key());
            return false;
        }
    }
    if (!Targeting::parse(object.value(QStringLiteral("targeting")), &out->targeting, reason))
        return false;
    out->languages.clear();
    // language is set before an entry's checks, so a refusal names the entry it is about; it is
    // cleared again once all have passed.
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        *language = it.key();
        if (!isLanguageName(it.key())) {
            *reason = QStringLiteral("\"%1\" is no language name: a plain name of at most %2 characters")
                          .arg(it.key())
                          .arg(Submission::kMaxLang);
            return false;
        }
        QJsonArray questions;
        QString refused;
        // The entry is written out as JSON again because the rules read bytes; it thus gets the
        // same check as a single-language body.
        if (!it.value().isObject()
            || !QuestionnaireRules::parse(QJsonDocument(it.value().toObject()).toJson(), &questions, &refused)) {
            *reason = QStringLiteral("%1: %2").arg(
                it.key(), it.value().isObject() ? refused : QStringLiteral("must be {\"data\": [...]}"));
            return false;
        }
        out->languages.push_back({ it.key(), compact(questions) });
    }
    language->clear();
    return true;
}

} // namespace PublicationRequest
