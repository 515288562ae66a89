#pragma once

#include "ui/CQuestionItem.h"

#include <QVector>

class QPushButton;

// A choice row: the title line, one checkable "option_button" per option in a
// CFlowLayout (ascending option index), and a "line_edit" text box when the
// entry enables one. Type 3 is single choice (checking one option unchecks the
// others; none checked is allowed), any other type multiple choice.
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

private Q_SLOTS:
    void onButtonClicked();

private:
    void InitUI();
    void InitConnect();

    CTextEdit *m_pTextEdit = nullptr;
    QVector<QPushButton *> m_vecOptionButtons;
    // How many option buttons are checked: the Submit rule asks every row
    // after every change of any row, and a count needs no walk of the buttons.
    int m_nCheckedOptions = 0;
};
