/*
 * Builds a question row whose text box exists only when the entry enables one. The box pointer
 * stays null otherwise, and that alone decides whether edits are reported and answer text is
 * filled in.
 */
#include "CSimpleQuestionItem.h"

#include "CommonData/ReviewConstants.h"
#include "ui/CTextEdit.h"

#include <QVBoxLayout>

namespace {
// This row's inner spacing is fixed rather than taken from the size table.
constexpr int rowSpacing = 16;
} // namespace

CSimpleQuestionItem::CSimpleQuestionItem(const QuestionInfo &info, QWidget *parent)
    : CQuestionItem(info, parent)
{
    InitUI();
    // Has to follow InitUI: before it the box pointer is still null, so no edit would ever be
    // reported.
    InitConnect();
}

void CSimpleQuestionItem::InitUI()
{
    m_pMainLayout = new QVBoxLayout;
    m_pMainLayout->setSpacing(rowSpacing);
    m_pMainLayout->setContentsMargins(0, 0, 0, 0);

    InitTitleUI();

    if (m_stInfo.enable_textbox != 0) {
        m_pTextEdit = CreateTextEdit(QStringLiteral("high_text_edit"));
        m_pMainLayout->addWidget(m_pTextEdit);
    }

    setLayout(m_pMainLayout);
}

void CSimpleQuestionItem::InitConnect()
{
    if (m_pTextEdit)
        connect(m_pTextEdit, &QTextEdit::textChanged, this, [this] { OnTextChanged(m_pTextEdit); });
}

int CSimpleQuestionItem::GetAnswerState() const
{
    const bool answered = HasTextAnswer();
    // The flags combine independently: a required row without an answer gives Required alone.
    return (answered ? zr_review::answer_state::Answered : 0)
        | (m_stInfo.required != 0 ? zr_review::answer_state::Required : 0);
}

void CSimpleQuestionItem::GetAnswerData(QuestionAnswer &answer) const
{
    answer.type = m_stInfo.type;
    answer.question = m_stInfo.question;
    // Without a box, box_content keeps whatever the caller had in it.
    if (m_pTextEdit)
        answer.box_content = m_pTextEdit->toPlainText().trimmed();
}
