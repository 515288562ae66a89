#pragma once

// The ways a test finds and answers a dialog's rows; the questionnaires
// come from TestBuilders.h.

#include "TestBuilders.h"

#include "ui/CQuestionItem.h"

#include <QAbstractButton>
#include <QLayout>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>
#include <QtTest>

namespace zr_test {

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
