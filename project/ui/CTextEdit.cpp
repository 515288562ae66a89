#include "CTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// The first `room` units of the text, one fewer where the last would be the
// first half of a surrogate pair.
QString leftWhole(const QString &text, int room)
{
    if (room <= 0)
        return {};
    if (text.size() <= room)
        return text;
    int length = room;
    if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}

// Whether QTextEdit inserts the key's text, by the rules of Qt's own text
// controls: shortcuts and control characters insert nothing.
bool insertsText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar first = text.at(0);
    if (first.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse || first.isHighSurrogate()
        || first == QLatin1Char('\t');
}

} // namespace

CTextEdit::CTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
}

CTextEdit::~CTextEdit() = default;

void CTextEdit::SetPlaceholder(const QString &text)
{
    m_strPlaceholder = text;
}

void CTextEdit::SetMaxLength(int units)
{
    m_nMaxLength = std::max(0, units);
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

int CTextEdit::RoomLeft(int replaced) const
{
    const QTextCursor cursor = textCursor();
    // The document counts the paragraph separator after the last block too.
    const int length = document()->characterCount() - 1;
    const int kept = std::max(0, length - (cursor.selectionEnd() - cursor.selectionStart()) - std::max(0, replaced));
    return std::max(0, m_nMaxLength - kept);
}

bool CTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    // Qt's own test reads the whole text only to see that it is not empty,
    // on every move of a drag.
    if (m_nMaxLength > 0)
        return source && source->hasText();
    return QTextEdit::canInsertFromMimeData(source);
}

void CTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (m_nMaxLength <= 0 || !source) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    if (!source->hasText())
        return;
    // Inserted whole, a long text is laid out whole before any cut could
    // shorten it: seconds for a megabyte, on the GUI thread.
    const QString text = leftWhole(source->text(), RoomLeft());
    if (text.isEmpty())
        return;
    QMimeData plain;
    plain.setText(text);
    QTextEdit::insertFromMimeData(&plain);
}

void CTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_nMaxLength <= 0 || isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const int room = RoomLeft();
    if (insertsText(event) && event->text().size() > room) {
        const QString text = leftWhole(event->text(), room);
        if (text.isEmpty()) {
            // A full box takes the key and stays as it is.
            event->accept();
            return;
        }
        QKeyEvent shortened(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
            event->nativeVirtualKey(), event->nativeModifiers(), text, event->isAutoRepeat(),
            static_cast<ushort>(event->count()));
        QTextEdit::keyPressEvent(&shortened);
        event->setAccepted(shortened.isAccepted());
        return;
    }
    if (room == 0
        && (event->matches(QKeySequence::InsertParagraphSeparator)
            || event->matches(QKeySequence::InsertLineSeparator))) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void CTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_nMaxLength <= 0 || isReadOnly() || event->commitString().isEmpty()) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    const int room = RoomLeft(event->replacementLength());
    if (event->commitString().size() <= room) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    // The preedit and its attributes go on as they came, so the input method
    // keeps its state; only what is committed is cut.
    QInputMethodEvent shortened(event->preeditString(), event->attributes());
    shortened.setCommitString(
        leftWhole(event->commitString(), room), event->replacementStart(), event->replacementLength());
    QTextEdit::inputMethodEvent(&shortened);
    event->setAccepted(shortened.isAccepted());
}
