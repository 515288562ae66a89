#pragma once

#include "ui/CQuestionItem.h"

// A free-text row: the title line and a "high_text_edit" text box.
class CSimpleQuestionItem : public CQuestionItem {
    Q_OBJECT
    Q_DISABLE_COPY(CSimpleQuestionItem)

public:
    explicit CSimpleQuestionItem(const QuestionInfo &info, QWidget *parent = nullptr);

    void GetAnswerData(QuestionAnswer &answer) const override;
    int GetAnswerState() const override;

private:
    void InitUI();
    void InitConnect();

    CTextEdit *m_pTextEdit = nullptr;
};
