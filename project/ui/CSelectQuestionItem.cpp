#include "CSelectQuestionItem.h"

#include "CommonData/CurrentLanguage.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CFlowLayout.h"
#include "ui/CTextEdit.h"
#include "ui/CWindowSizeManager.h"
#include "ui/ReviewAccessibility.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolTip>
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
    InstallReviewAccessibility();
    InitUI();
    InitConnect();
}

bool CSelectQuestionItem::IsSingleChoice() const
{
    return m_stInfo.type == zr_review::question_kind::SingleChoice;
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
            // In a dialog a push button clicks on Return by default; Return
            // is no way to answer.
            button->setAutoDefault(false);
            if (IsSingleChoice())
                button->setProperty(kSingleChoiceOptionProperty, true);
            button->installEventFilter(this);
            flowLayout->addWidget(button);
            m_vecOptionButtons.append(button);
        }
        m_pMainLayout->addLayout(flowLayout);
        UpdateTabStop();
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
    if (IsSingleChoice() && clicked->isChecked()) {
        for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
            if (button != clicked && button->isChecked())
                button->setChecked(false);
        }
    }
    UpdateTabStop();
    Q_EMIT signalUIDataChanged();
}

void CSelectQuestionItem::Choose(QPushButton *button)
{
    if (button->isChecked())
        return;
    button->setChecked(true);
    for (QPushButton *other : qAsConst(m_vecOptionButtons)) {
        if (other != button && other->isChecked())
            other->setChecked(false);
    }
    UpdateTabStop();
    Q_EMIT signalUIDataChanged();
}

void CSelectQuestionItem::UpdateTabStop()
{
    if (!IsSingleChoice() || m_vecOptionButtons.isEmpty())
        return;
    QPushButton *stop = nullptr;
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        if (button->isChecked())
            stop = button;
    }
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        if (!stop && button->hasFocus())
            stop = button;
    }
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        if (!stop && (button->focusPolicy() & Qt::TabFocus))
            stop = button;
    }
    if (!stop)
        stop = m_vecOptionButtons.constFirst();
    for (QPushButton *button : qAsConst(m_vecOptionButtons)) {
        const Qt::FocusPolicy policy
            = button == stop ? Qt::StrongFocus : static_cast<Qt::FocusPolicy>(Qt::StrongFocus & ~Qt::TabFocus);
        if (button->focusPolicy() != policy)
            button->setFocusPolicy(policy);
    }
}

bool CSelectQuestionItem::HandleChoiceKey(QPushButton *button, const QKeyEvent *event)
{
    const bool press = event->type() == QEvent::KeyPress;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
        // An unchecked option is chosen by the button's own click on
        // release; the chosen one stays chosen.
        return button->isChecked();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (!press)
            return true;
        // The options flow in reading order: leftwards in Arabic.
        const bool rightToLeft = IsRightToLeftLanguage(GetCurrentLanguage());
        const Qt::Key forward = rightToLeft ? Qt::Key_Left : Qt::Key_Right;
        const bool next = event->key() == Qt::Key_Down || event->key() == forward;
        const int at = m_vecOptionButtons.indexOf(button) + (next ? 1 : -1);
        if (at >= 0 && at < m_vecOptionButtons.size()) {
            QPushButton *target = m_vecOptionButtons.at(at);
            target->setProperty(kReachedByArrowProperty, true);
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            Choose(target);
        }
        return true;
    }
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
        if (!press || m_nCheckedOptions == 0)
            return false;
        // Unchecking tells assistive tools of each change of state, but
        // readers present a radio button's state only after Space: the
        // dialog announces the clearing (signalChoiceCleared).
        for (QPushButton *other : qAsConst(m_vecOptionButtons)) {
            if (other->isChecked())
                other->setChecked(false);
        }
        UpdateTabStop();
        Q_EMIT signalChoiceCleared();
        Q_EMIT signalUIDataChanged();
        return true;
    }
    default:
        return false;
    }
}

bool CSelectQuestionItem::IsShortened(const QPushButton *button)
{
    return button->property("content").isValid() && !button->toolTip().isEmpty();
}

void CSelectQuestionItem::ShowFullText(QPushButton *button)
{
    QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), button->toolTip(), button);
}

bool CSelectQuestionItem::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button || !m_vecOptionButtons.contains(button))
        return CQuestionItem::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (event->type() == QEvent::KeyRelease && button == m_pTipAfterRelease && !key->isAutoRepeat()) {
            m_pTipAfterRelease = nullptr;
            ShowFullText(button);
        }
        // The arrows of a number pad carry the keypad modifier.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (IsSingleChoice() && plain && HandleChoiceKey(button, key)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::FocusIn: {
        // Until an option is chosen the row's Tab stop follows the focus,
        // so Tab and Shift+Tab come back where the user left.
        UpdateTabStop();
        // A shortened option shows its whole text to the keyboard too, as
        // the pointer's hover does. A tooltip hides at the release of any
        // key, the Tab that brought the focus here included: it is shown
        // again after that release.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason && IsShortened(button)) {
            m_pTipAfterRelease = button;
            ShowFullText(button);
        }
        break;
    }
    case QEvent::FocusOut:
        m_pTipAfterRelease = nullptr;
        button->setProperty(kReachedByArrowProperty, QVariant());
        if (QToolTip::isVisible() && QToolTip::text() == button->toolTip())
            QToolTip::hideText();
        break;
    default:
        break;
    }
    return CQuestionItem::eventFilter(watched, event);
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
        // The name already is the full text; the description is left to
        // what the row says, so a screen reader reads the text once.
        button->setToolTip(plainToolTip(breakIntoLines(fullText, metrics, budget)));
        button->setText(shownText(metrics.elidedText(fullText, elide, budget)));
    }
}
