#include "CSelectQuestionItem.h"

#include "CommonData/CurrentLanguage.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CFlowLayout.h"
#include "ui/CTextEdit.h"
#include "ui/CWindowSizeManager.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int buttonTextReserve = 32;

// Breaks text into lines no wider than budget, one UTF-16 unit at a time. A
// line holds at least one unit, so a unit wider than the budget on its own
// still ends the breaking.
QString breakIntoLines(const QString &text, const QFontMetrics &metrics, int budget)
{
    QString broken;
    QString line;
    for (const QChar unit : text) {
        if (!line.isEmpty() && metrics.horizontalAdvance(line + unit) > budget) {
            broken += line + QLatin1Char('\n');
            line.clear();
        }
        line += unit;
    }
    return broken + line;
}

// A push button reads a single "&" as a mnemonic marker: it would hide the
// character and give the option a keyboard shortcut the service never meant.
// Doubling shows it literally; optionText undoes it.
QString shownText(const QString &text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString optionText(const QPushButton *button)
{
    QString text = button->text();
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

// The tooltip shows the service's text literally and keeps the line breaks;
// white-space:pre also stops the tooltip from wrapping the lines again.
QString plainToolTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

CSelectQuestionItem::CSelectQuestionItem(const QuestionInfo &info, QWidget *parent)
    : CQuestionItem(info, parent)
{
    InitUI();
    InitConnect();
}

void CSelectQuestionItem::InitUI()
{
    const int spacing = zr_review::CWindowSizeManager::GetInstance()->GetSize(
        zr_review::SIZE_QUESTION_ITEM_SPACING, zr_review::SIZE_VARIANT_ALL);
    m_pMainLayout = new QVBoxLayout;
    m_pMainLayout->setSpacing(spacing);
    m_pMainLayout->setContentsMargins(0, 0, 0, 0);

    InitTitleUI();

    if (!m_stInfo.options.isEmpty()) {
        auto *flowLayout = new CFlowLayout(0, spacing, spacing);
        QVector<QuestionOption> options = m_stInfo.options;
        std::stable_sort(options.begin(), options.end(),
            [](const QuestionOption &a, const QuestionOption &b) { return a.index < b.index; });
        for (const QuestionOption &option : qAsConst(options)) {
            auto *button = new QPushButton;
            button->setAttribute(Qt::WA_LayoutUsesWidgetRect);
            button->setObjectName(QStringLiteral("option_button"));
            button->setCheckable(true);
            button->setChecked(false);
            button->setText(shownText(option.text));
            button->setAccessibleName(option.text);
            flowLayout->addWidget(button);
            m_vecOptionButtons.append(button);
        }
        m_pMainLayout->addLayout(flowLayout);
    }

    if (m_stInfo.enable_textbox != 0) {
        m_pTextEdit = CreateTextEdit(QStringLiteral("line_edit"));
        m_pMainLayout->addWidget(m_pTextEdit);
    }

    setLayout(m_pMainLayout);
}

void CSelectQuestionItem::InitConnect()
{
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        // Every change of the checked state, by the user or by code, comes
        // through here before any clicked handler runs.
        connect(button, &QPushButton::toggled, this, [this](bool checked) { m_nCheckedOptions += checked ? 1 : -1; });
        connect(button, &QPushButton::clicked, this, &CSelectQuestionItem::onButtonClicked);
    }
    if (m_pTextEdit)
        connect(m_pTextEdit, &QTextEdit::textChanged, this, [this] { OnTextChanged(m_pTextEdit); });
}

void CSelectQuestionItem::onButtonClicked()
{
    auto *clicked = qobject_cast<QPushButton *>(sender());
    if (!clicked)
        return;
    if (m_stInfo.type == zr_review::question_kind::SingleChoice && clicked->isChecked()) {
        for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
            if (button != clicked && button->isChecked())
                button->setChecked(false);
        }
    }
    Q_EMIT signalUIDataChanged();
}

int CSelectQuestionItem::GetAnswerState() const
{
    const bool answered = m_nCheckedOptions > 0 || HasTextAnswer();
    return (answered ? zr_review::answer_state::Answered : 0)
        | (m_stInfo.required != 0 ? zr_review::answer_state::Required : 0);
}

void CSelectQuestionItem::GetAnswerData(QuestionAnswer &answer) const
{
    answer.type = m_stInfo.type;
    answer.question = m_stInfo.question;
    for (const QPushButton *button : m_vecOptionButtons) {
        if (!button->isChecked())
            continue;
        const QVariant content = button->property("content");
        answer.options.append(content.isValid() ? content.toString() : optionText(button));
    }
    if (m_pTextEdit)
        answer.box_content = m_pTextEdit->toPlainText().trimmed();
}

void CSelectQuestionItem::AdjustWidth(int width)
{
    if (m_vecOptionButtons.isEmpty())
        return;
    const int budget = width - buttonTextReserve;
    // Qt elides in logical order: ElideRight keeps the text's beginning and
    // puts the mark at its end, which right-to-left text shows on the left,
    // where the reader meets the cut. ElideLeft would show only the ending.
    const Qt::TextElideMode elide = Qt::ElideRight;
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        button->setMaximumWidth(width);
        const QFontMetrics metrics = button->fontMetrics();
        const QString fullText = optionText(button);
        if (metrics.horizontalAdvance(fullText) <= budget)
            continue;
        button->setProperty("content", fullText);
        button->setToolTip(plainToolTip(breakIntoLines(fullText, metrics, budget)));
        // Assistive tools take the tooltip, markup and all, as the
        // description unless the button has one of its own.
        button->setAccessibleDescription(fullText);
        button->setText(shownText(metrics.elidedText(fullText, elide, budget)));
    }
}
