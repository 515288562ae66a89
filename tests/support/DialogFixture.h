#pragma once

// Questionnaires written as short codes and the ways a test answers rows, so a
// table of cases reads like the questionnaire it describes.

#include "CommonData/QuestionInfo.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CQuestionItem.h"

#include <QAbstractButton>
#include <QLayout>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>
#include <QtTest>

namespace zr_test {

// One letter per question: c single choice, m multiple choice, t free text,
// x a type no row is made for; upper case marks the question as required.
inline QVector<QuestionInfo> questionnaire(const QString &codes)
{
    QVector<QuestionInfo> list;
    int n = 0;
    for (const QChar code : codes) {
        QuestionInfo info;
        info.required = code.isUpper() ? 1 : 0;
        info.question = QStringLiteral("Question %1").arg(++n);
        switch (code.toLower().unicode()) {
        case 'c':
            info.type = zr_review::question_kind::SingleChoice;
            break;
        case 'm':
            info.type = zr_review::question_kind::MultipleChoice;
            break;
        case 't':
            info.type = zr_review::question_kind::FreeText;
            info.enable_textbox = 1;
            info.box_prompt = QStringLiteral("Tell us more");
            break;
        default:
            info.type = 9;
            break;
        }
        if (info.type == zr_review::question_kind::MultipleChoice
            || info.type == zr_review::question_kind::SingleChoice) {
            for (int i = 0; i < 3; ++i)
                info.options.append({ i, QStringLiteral("Option %1.%2").arg(n).arg(i + 1) });
        }
        list.append(info);
    }
    return list;
}

// The rows of a dialog in display order (the order of the content layout).
inline QVector<CQuestionItem *> rowsOf(QWidget *dialog)
{
    QVector<CQuestionItem *> rows;
    auto *area = dialog->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    if (!area || !area->widget() || !area->widget()->layout())
        return rows;
    QLayout *layout = area->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *row = qobject_cast<CQuestionItem *>(layout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

inline QList<QAbstractButton *> optionButtons(QWidget *row)
{
    return row->findChildren<QAbstractButton *>(QStringLiteral("option_button"));
}

// Answers a row the simplest way: its first option, or a word in its text box.
inline void answerRow(CQuestionItem *row, const QString &text = QStringLiteral("fine"))
{
    const QList<QAbstractButton *> options = optionButtons(row);
    if (!options.isEmpty()) {
        options.first()->click();
        return;
    }
    if (auto *box = row->findChild<QTextEdit *>())
        box->setPlainText(text);
}

} // namespace zr_test
