#pragma once

#include "CommonData/QuestionInfo.h"
#include "CommonData/SubmitInfo.h"

#include <QFrame>

class CTextEdit;
class QVBoxLayout;

// One questionnaire row of the review dialog: keeps its own copy of the entry,
// builds the title line (the mandatory marker for required entries, then the
// question text "question_title") and tells the dialog its answer and answer
// state. Emits signalUIDataChanged() whenever the answer may have changed.
//
// Texts from the feedback service are shown as plain text, never as markup.
class CQuestionItem : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY(CQuestionItem)

public:
    // Longest text a row's text box keeps, in UTF-16 code units.
    static constexpr int maxTextLength = 200;

    explicit CQuestionItem(const QuestionInfo &info, QWidget *parent = nullptr);

    // Fills type, question and the row's part of options / box_content.
    virtual void GetAnswerData(QuestionAnswer &answer) const = 0;
    // zr_review::answer_state bits: answered, required.
    virtual int GetAnswerState() const = 0;
    // Fits the row to the dialog's content width; nothing by default.
    virtual void AdjustWidth(int width);

Q_SIGNALS:
    void signalUIDataChanged();

protected:
    void InitTitleUI();
    // A text box set up for the current language, named objectName.
    CTextEdit *CreateTextEdit(const QString &objectName) const;
    // The reaction to every text change of one of the row's text boxes.
    void OnTextChanged(CTextEdit *textEdit);
    // Whether the row's text box held anything but white space after its last
    // change; false for a row without a box.
    bool HasTextAnswer() const { return m_bTextAnswered; }

    QuestionInfo m_stInfo;
    QVBoxLayout *m_pMainLayout = nullptr;

private:
    // Whether the text box was empty at its last polish; every box starts so.
    bool m_bTextBoxEmpty = true;
    bool m_bTextAnswered = false;
};
