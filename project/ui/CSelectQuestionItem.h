#pragma once

#include "ui/CQuestionItem.h"

#include <QVector>

class QPushButton;

// A choice row: the title line, one checkable "option_button" per option in a
// CFlowLayout (ascending option index), and a "line_edit" text box when the
// entry enables one. Type 3 is single choice (checking one option unchecks the
// others; none checked is allowed), any other type multiple choice.
//
// From the keyboard a single-choice row behaves as a group of radio buttons:
// it is one Tab stop (the chosen option, else the first), Space and the arrow
// keys choose, Space on the chosen option keeps it, and Delete or Backspace
// clears the choice; a second click of the mouse clears it too. Return
// changes no answer in either kind of row. An option shortened to fit shows
// its full text as a tooltip on keyboard focus as well as on hover.
class CSelectQuestionItem : public CQuestionItem {
    Q_OBJECT
    Q_DISABLE_COPY(CSelectQuestionItem)

public:
    explicit CSelectQuestionItem(const QuestionInfo &info, QWidget *parent = nullptr);

    void GetAnswerData(QuestionAnswer &answer) const override;
    int GetAnswerState() const override;
    // Elides option texts wider than width - 32 and keeps the full text in the
    // button's "content" property and, broken into lines, in its tooltip.
    void AdjustWidth(int width) override;

Q_SIGNALS:
    // The user cleared the choice from the keyboard (Delete or Backspace);
    // signalUIDataChanged() follows.
    void signalChoiceCleared();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onButtonClicked();

private:
    void InitUI();
    void InitConnect();
    bool IsSingleChoice() const;
    // Checks button alone and tells the dialog; nothing when it already is.
    void Choose(QPushButton *button);
    // Gives the row's Tab stop to the chosen option, else keeps it where
    // the focus is or puts it on the first one.
    void UpdateTabStop();
    // Single choice: the keys of a radio group; true when taken.
    bool HandleChoiceKey(QPushButton *button, const QKeyEvent *event);
    static bool IsShortened(const QPushButton *button);
    // The full text of a shortened option as its tooltip, below it.
    static void ShowFullText(QPushButton *button);

    CTextEdit *m_pTextEdit = nullptr;
    QVector<QPushButton *> m_vecOptionButtons;
    // How many option buttons are checked: the Submit rule asks every row
    // after every change of any row, and a count needs no walk of the buttons.
    int m_nCheckedOptions = 0;
    // The option whose full text shows again once the key that focused it
    // is released.
    QPushButton *m_pTipAfterRelease = nullptr;
};
