#pragma once

// The questionnaires, service replies and submissions that suites build, in
// one place, so that a table of cases reads like what it describes.

#include "CommonData/QuestionInfo.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/SubmitInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace zr_test {

// A reply or document written with single quotes, which become JSON's
// double quotes.
inline QByteArray json(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// One questionnaire entry with options numbered from 0 in the given order.
inline QuestionInfo question(int type, const QStringList &options = {}, int textBox = 0, int required = 0,
    const QString &text = QStringLiteral("How do you like it?"), const QString &prompt = QStringLiteral("Tell us more"))
{
    QuestionInfo info;
    info.type = type;
    info.required = required;
    info.question = text;
    for (int i = 0; i < options.size(); ++i)
        info.options.append(QuestionOption { i, options.at(i) });
    info.enable_textbox = textBox;
    info.box_prompt = prompt;
    return info;
}

// One letter per question: c single choice, m multiple choice, t free text,
// x a type no row is made for; upper case marks the question as required.
// Choice questions get three options "Option <question>.<option>", free text
// a text box.
inline QVector<QuestionInfo> questionnaire(const QString &codes)
{
    namespace kind = zr_review::question_kind;
    QVector<QuestionInfo> list;
    int n = 0;
    for (const QChar code : codes) {
        const int required = code.isUpper() ? 1 : 0;
        const QString text = QStringLiteral("Question %1").arg(++n);
        switch (code.toLower().unicode()) {
        case 'c':
        case 'm': {
            QStringList options;
            for (int i = 0; i < 3; ++i)
                options << QStringLiteral("Option %1.%2").arg(n).arg(i + 1);
            const int type = code.toLower() == QLatin1Char('c') ? kind::SingleChoice : kind::MultipleChoice;
            list.append(question(type, options, 0, required, text, QString()));
            break;
        }
        case 't':
            list.append(question(kind::FreeText, {}, 1, required, text));
            break;
        default:
            list.append(question(9, {}, 0, required, text, QString()));
            break;
        }
    }
    return list;
}

// The answer of one row as the dialog hands it back.
inline QuestionAnswer answer(
    int type, const QString &question, const QVector<QString> &options = {}, const QString &box = {})
{
    QuestionAnswer result;
    result.type = type;
    result.question = question;
    result.options = options;
    result.box_content = box;
    return result;
}

// The dialog's part of a submission: the score and the rows' answers.
inline SubmitInfo submission(int stars, const QVector<QuestionAnswer> &answers)
{
    SubmitInfo info;
    info.stars = stars;
    info.data = answers;
    return info;
}

} // namespace zr_test
