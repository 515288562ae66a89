/*
 * Turns the body of a review event into a ReviewEvent, or into one line saying why it was refused.
 * StrictJson first settles whether the text is valid JSON; then pid, version, lang and outcome are
 * checked in that order, and the first that fails gives the reason. The event is built in a local
 * and moved to the caller after the last check, so a refused body leaves *out as it was.
 */
#include "ReviewEvent.h"

#include "StrictJson.h"
#include "Submission.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

bool text(const QJsonObject &object, const char *name, int maxLength, QString *out, QString *reason)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) {
        *reason = QStringLiteral("\"%1\" is missing").arg(QLatin1String(name));
        return false;
    }
    if (!value.isString()) {
        *reason = QStringLiteral("\"%1\" must be a string").arg(QLatin1String(name));
        return false;
    }
    if (value.toString().size() > maxLength) {
        *reason = QStringLiteral("\"%1\" is longer than %2 characters").arg(QLatin1String(name)).arg(maxLength);
        return false;
    }
    *out = value.toString();
    return true;
}

} // namespace

bool ReviewEvent::parse(const QByteArray &body, ReviewEvent *out, QString *reason)
{
    QString ignored;
    // A caller may pass no reason, but text() writes through its pointer untested, so it gets this
    // local instead.
    QString &why = reason ? *reason : ignored;
    QJsonValue document;
    QString syntaxError;
    if (!StrictJson::parse(body, &document, &syntaxError)) {
        why = QStringLiteral("body is not valid JSON: %1").arg(syntaxError);
        return false;
    }
    if (!document.isObject()) {
        why = QStringLiteral("body must be a JSON object");
        return false;
    }
    const QJsonObject object = document.toObject();
    ReviewEvent event;

    // A whole number that fits an int, as a submission's pid.
    const QJsonValue pid = object.value(QLatin1String("pid"));
    const double number = pid.toDouble();
    if (pid.isUndefined()) {
        why = QStringLiteral("\"pid\" is missing");
        return false;
    }
    // The range must be tested before the cast below, since converting a double that does not fit
    // an int is undefined. 7.0 passes as 7; 7.5 fails the floor test.
    if (!pid.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < INT_MIN
        || number > INT_MAX) {
        why = QStringLiteral("\"pid\" must be an integer");
        return false;
    }
    event.pid = static_cast<int>(number);

    QString outcome;
    if (!text(object, "version", Submission::kMaxVersion, &event.version, &why)
        || !text(object, "lang", Submission::kMaxLang, &event.lang, &why)
        || !text(object, "outcome", 16, &outcome, &why))
        return false;
    if (outcome == QLatin1String("submitted")) {
        event.outcome = Outcome::Submitted;
    } else if (outcome == QLatin1String("closed")) {
        event.outcome = Outcome::Closed;
    } else {
        why = QStringLiteral("\"outcome\" must be \"submitted\" or \"closed\"");
        return false;
    }
    if (out)
        *out = std::move(event);
    return true;
}
