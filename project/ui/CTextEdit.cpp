#include "CTextEdit.h"

#include <QPainter>
#include <QTextDocument>

CTextEdit::CTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
}

CTextEdit::~CTextEdit() = default;

void CTextEdit::SetPlaceholder(const QString &text)
{
    m_strPlaceholder = text;
}

void CTextEdit::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);

    QPainter painter(viewport());
    if (!m_strPlaceholder.isEmpty() && document()->isEmpty()) {
        const int margin = static_cast<int>(document()->documentMargin());
        // No horizontal alignment flag: under the right-to-left direction the
        // text then starts at the right edge. drawText takes text and
        // alignment flags in one value.
        painter.setLayoutDirection(Qt::RightToLeft);
        // The look of Qt's own placeholder, which the host's palette sets.
        painter.setPen(palette().color(QPalette::PlaceholderText));
        // NOLINTNEXTLINE(bugprone-suspicious-enum-usage)
        painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin), Qt::TextWordWrap | Qt::AlignTop,
            m_strPlaceholder);
    }
}
