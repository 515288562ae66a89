#pragma once

// The ways a test waits for the review dialog and finds and answers its
// rows; the questionnaires come from TestBuilders.h.

#include "TestBuilders.h"

#include "ui/CQuestionItem.h"
#include "ui/CReviewDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace zr_test {

// Runs action on the review dialog as soon as it is the active modal window,
// that is from inside the controller's exec. The returned watcher is the
// caller's to delete when no dialog is expected to open.
inline QTimer *whenDialogOpens(const std::function<void(CReviewDialog *)> &action)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        auto *dialog = qobject_cast<CReviewDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(dialog);
    });
    poll->start();
    return poll;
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
