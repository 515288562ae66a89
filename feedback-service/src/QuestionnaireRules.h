#pragma once

#include "CommonData/ReviewConstants.h"

#include <QJsonArray>
#include <QString>

class QByteArray;

// What a published questionnaire must be for the library to show every
// question as its author meant: the library itself skips what it cannot
// show without a word (an unknown kind, a choice without options, a text
// question without its box), so a publication is checked here instead and
// refused with the reason.
namespace QuestionnaireRules {

// The library's own bounds, one table for the library, the folder and this
// endpoint; all within what a submission may carry back (Submission::kMax...).
constexpr int kMaxQuestions = zr_review::questionnaire_limit::MaxQuestions;
constexpr int kMaxText = zr_review::questionnaire_limit::MaxTextLength;
constexpr int kMaxOptions = zr_review::questionnaire_limit::MaxOptions;

// Reads a publication body, {"data": [...]} (a "code" member, as the
// folder's files have, is allowed), and checks every question. Returns
// false with a one-line reason naming the offending member.
bool parse(const QByteArray &body, QJsonArray *questions, QString *reason);

} // namespace QuestionnaireRules
