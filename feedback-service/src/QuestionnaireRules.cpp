/*
 * Checks the body of a publication and hands back its questions only if the whole of it passes.
 * parse() tests the JSON, then the envelope, then each question in order through checkQuestion(),
 * which relies on the small helpers for flags and texts. The first failure ends the work: the
 * helper that finds it writes the reason, and false travels up unchanged. Nothing is kept between
 * calls.
 */
#include "QuestionnaireRules.h"

#include "StrictJson.h"

#include <QJsonObject>

#include <cmath>

namespace {

// True for 1 and 1.0, false for 1.5 and for the string "1". Callers test this before toInt(),
// which turns a fraction into its default of 0, so 1.5 would otherwise pass as a flag that is off.
bool isWhole(const QJsonValue &value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

// "required" and "enable_textbox" are flags: 0 or 1, absent means 0.
bool checkFlag(const QJsonObject &question, const QString &key, const QString &where, QString *reason)
{
    const QJsonValue value = question.value(key);
    if (value.isUndefined() || (isWhole(value) && (value.toInt() == 0 || value.toInt() == 1)))
        return true;
    *reason = QStringLiteral("\"%1.%2\" must be 0 or 1").arg(where, key);
    return false;
}

// A missing member arrives as undefined and fails the string test, so a text is mandatory unless
// the caller skips the call. Blanks count as empty but are not trimmed from the length, which is
// measured in UTF-16 units.
bool checkText(const QJsonValue &value, const QString &where, bool mayBeEmpty, QString *reason)
{
    if (!value.isString()) {
        *reason = QStringLiteral("\"%1\" must be a string").arg(where);
        return false;
    }
    if (!mayBeEmpty && value.toString().trimmed().isEmpty()) {
        *reason = QStringLiteral("\"%1\" must not be empty").arg(where);
        return false;
    }
    if (value.toString().size() > QuestionnaireRules::kMaxText) {
        *reason = QStringLiteral("\"%1\" is longer than %2 characters").arg(where).arg(QuestionnaireRules::kMaxText);
        return false;
    }
    return true;
}

// `where` is the member path used in the reasons and counts from 0, so the second question's first
// option is "data[1].options[0]".
bool checkQuestion(const QJsonValue &entry, int index, QString *reason)
{
    const QString where = QStringLiteral("data[%1]").arg(index);
    if (!entry.isObject()) {
        *reason = QStringLiteral("\"%1\" must be an object").arg(where);
        return false;
    }
    const QJsonObject question = entry.toObject();
    const QJsonValue type = question.value(QStringLiteral("type"));
    if (!isWhole(type) || type.toInt() < 1 || type.toInt() > 3) {
        *reason
            = QStringLiteral("\"%1.type\" must be 1 (multiple choice), 2 (free text) or 3 (single choice)").arg(where);
        return false;
    }
    if (!checkText(question.value(QStringLiteral("question")), where + QStringLiteral(".question"), false, reason)
        || !checkFlag(question, QStringLiteral("required"), where, reason)
        || !checkFlag(question, QStringLiteral("enable_textbox"), where, reason))
        return false;
    // The prompt may be absent or empty, but if given it must be a string within the length limit;
    // a null is refused.
    const QJsonValue prompt = question.value(QStringLiteral("box_prompt"));
    if (!prompt.isUndefined() && !checkText(prompt, where + QStringLiteral(".box_prompt"), true, reason))
        return false;
    // checkFlag() has already accepted the member, and an absent one reads as 0, so no box is
    // assumed.
    const bool hasBox = question.value(QStringLiteral("enable_textbox")).toInt() == 1;

    const QJsonValue options = question.value(QStringLiteral("options"));
    // Stays 0 both for absent options and for an empty array, so the rules on kinds below treat
    // the two alike.
    int optionCount = 0;
    if (!options.isUndefined()) {
        if (!options.isArray()) {
            *reason = QStringLiteral("\"%1.options\" must be an array of strings").arg(where);
            return false;
        }
        const QJsonArray texts = options.toArray();
        if (texts.size() > QuestionnaireRules::kMaxOptions) {
            *reason = QStringLiteral("\"%1.options\" has more than %2 entries")
                          .arg(where)
                          .arg(QuestionnaireRules::kMaxOptions);
            return false;
        }
        // One blank option refuses the whole question; it is not dropped from the list.
        for (int i = 0; i < texts.size(); ++i) {
            if (!checkText(texts.at(i), QStringLiteral("%1.options[%2]").arg(where).arg(i), false, reason))
                return false;
        }
        optionCount = texts.size();
    }
    // What a question needs depends on its kind. Type 2 must have the box and no options. Types 1
    // and 3 need at least one of the two: with no options but "enable_textbox": 1 they pass, with
    // neither they are refused.
    if (type.toInt() == 2) {
        if (!hasBox) {
            *reason = QStringLiteral("\"%1\" is a free-text question without \"enable_textbox\": 1, which the "
                                     "library would not show")
                          .arg(where);
            return false;
        }
        if (optionCount > 0) {
            *reason
                = QStringLiteral("\"%1\" is a free-text question with options, which the library ignores").arg(where);
            return false;
        }
    } else if (optionCount == 0 && !hasBox) {
        *reason = QStringLiteral("\"%1\" is a choice question without options or a text box, which the library "
                                 "would not show")
                      .arg(where);
        return false;
    }
    return true;
}

} // namespace

namespace QuestionnaireRules {

// `*questions` is assigned only after every check has passed, so on false the caller's array is as
// it was. `*reason` is written only on false.
bool parse(const QByteArray &body, QJsonArray *questions, QString *reason)
{
    QJsonValue document;
    QString error;
    if (!StrictJson::parse(body, &document, &error)) {
        *reason = QStringLiteral("body is not valid JSON: %1").arg(error);
        return false;
    }
    if (!document.isObject() || !document.toObject().value(QStringLiteral("data")).isArray()) {
        *reason = QStringLiteral("body must be an object with a \"data\" array of questions");
        return false;
    }
    const QJsonValue code = document.toObject().value(QStringLiteral("code"));
    // Absent and 1 pass; 0, 1.5, null and the string "1" are refused.
    if (!code.isUndefined() && !(isWhole(code) && code.toInt() == 1)) {
        *reason = QStringLiteral("\"code\" must be 1 when given");
        return false;
    }
    const QJsonArray data = document.toObject().value(QStringLiteral("data")).toArray();
    // An empty array is refused here, although QuestionnaireFolder::read() accepts one from a
    // file.
    if (data.isEmpty() || data.size() > kMaxQuestions) {
        *reason = QStringLiteral("\"data\" must hold 1 to %1 questions").arg(kMaxQuestions);
        return false;
    }
    for (int i = 0; i < data.size(); ++i) {
        if (!checkQuestion(data.at(i), i, reason))
            return false;
    }
    *questions = data;
    return true;
}

} // namespace QuestionnaireRules
