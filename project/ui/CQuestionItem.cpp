#include "CQuestionItem.h"

#include "CommonData/CurrentLanguage.h"
#include "ui/CTextEdit.h"
#include "ui/CWindowSizeManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString mandatoryImagePath()
{
    const QString separator = QDir::separator();
    const QString path = QCoreApplication::applicationDirPath() + separator + QStringLiteral("skin") + separator
        + QStringLiteral("PictureNormal") + separator + QStringLiteral("ReviewImage") + separator
        + QStringLiteral("mandatory.png");
    return QDir::toNativeSeparators(path);
}

} // namespace

CQuestionItem::CQuestionItem(const QuestionInfo &info, QWidget *parent)
    : QFrame(parent)
    , m_stInfo(info)
{
    setAccessibleName(info.question);
}

void CQuestionItem::AdjustWidth(int width)
{
    Q_UNUSED(width)
}

void CQuestionItem::InitTitleUI()
{
    auto *titleLayout = new QHBoxLayout;
    titleLayout->setSpacing(zr_review::CWindowSizeManager::GetInstance()->GetSize(
        zr_review::SIZE_QUESTION_TITLE_SPACING, zr_review::SIZE_VARIANT_ALL));
    titleLayout->setContentsMargins(0, 0, 0, 0);

    if (m_stInfo.required != 0) {
        auto *marker = new QLabel;
        marker->setFixedSize(8, 8);
        const qreal ratio = devicePixelRatioF();
        // The skin's image when the host ships one, else the built-in one.
        QPixmap pixmap(mandatoryImagePath());
        if (pixmap.isNull())
            pixmap.load(QStringLiteral(":/zrreview/mandatory.png"));
        if (!pixmap.isNull()) {
            pixmap.setDevicePixelRatio(ratio);
            marker->setPixmap(pixmap.scaled(static_cast<int>(marker->width() * ratio),
                static_cast<int>(marker->height() * ratio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        titleLayout->addWidget(marker);
    }

    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("question_title"));
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    title->setText(m_stInfo.question);
    titleLayout->addWidget(title);

    m_pMainLayout->addLayout(titleLayout);
}

CTextEdit *CQuestionItem::CreateTextEdit(const QString &objectName) const
{
    auto *textEdit = new CTextEdit;
    textEdit->setObjectName(objectName);
    textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textEdit->setAcceptRichText(false);
    textEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // Keyboard users leave the box with Tab instead of typing a tab into it.
    textEdit->setTabChangesFocus(true);
    textEdit->setFocusPolicy(Qt::StrongFocus);
    textEdit->setAccessibleName(m_stInfo.question);
    // Pastes, drops, keys and input methods are cut before they reach the
    // document; the cut in OnTextChanged covers text set by code.
    textEdit->SetMaxLength(maxTextLength);

    if (IsRightToLeftLanguage(GetCurrentLanguage())) {
        textEdit->SetPlaceholder(m_stInfo.box_prompt);
        QTextDocument *document = textEdit->document();
        QTextOption option = document->defaultTextOption();
        option.setTextDirection(Qt::RightToLeft);
        document->setDefaultTextOption(option);
        textEdit->setDocument(document);
    } else {
        textEdit->setPlaceholderText(m_stInfo.box_prompt);
    }
    return textEdit;
}

void CQuestionItem::OnTextChanged(CTextEdit *textEdit)
{
    // A style sheet can tell an empty box from one with text (the placeholder
    // look). Polishing under a sheet re-applies font and palette and lays out
    // the whole dialog again, so it runs only when that state flips.
    const bool empty = textEdit->document()->isEmpty();
    if (empty != m_bTextBoxEmpty) {
        m_bTextBoxEmpty = empty;
        style()->polish(textEdit);
    }
    // The Submit rule asks every row after every change of any row; keeping
    // the answer here lets it read one flag per row instead of each box's text.
    const QString answer = textEdit->toPlainText();
    m_bTextAnswered = std::any_of(answer.cbegin(), answer.cend(), [](QChar unit) { return !unit.isSpace(); });
    Q_EMIT signalUIDataChanged();

    // Read anew: a receiver of the signal may have changed the text.
    const QString text = textEdit->toPlainText();
    const int length = text.length();
    if (length <= maxTextLength)
        return;

    // The box cuts what the user enters before it is inserted; what still
    // comes here is text set by code. Remove the excess before the cursor.
    // When the cursor stands closer to the start than the excess, take what
    // lies before it and the rest from just after it, so the text still ends
    // at the limit.
    const int excess = length - maxTextLength;
    QTextCursor cursor = textEdit->textCursor();
    int start = qMax(0, cursor.position() - excess);
    int end = start + excess;
    // A character made of two units is removed whole rather than cut in half,
    // which would leave a lone surrogate in the answer; the text then ends one
    // unit short of the limit.
    if (start > 0 && text.at(start - 1).isHighSurrogate() && text.at(start).isLowSurrogate())
        --start;
    if (end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        ++end;
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Changes the text again: this handler runs once more and stops above.
    cursor.removeSelectedText();
    textEdit->setTextCursor(cursor);
}
