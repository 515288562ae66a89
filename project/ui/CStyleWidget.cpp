#include "CStyleWidget.h"

#include "platform/Platform.h"

#include <QMouseEvent>

CStyleWidget::CStyleWidget(QWidget *parent)
    : QFrame(parent)
{
}

void CStyleWidget::SetDragEnabled(QWidget *window, bool enable)
{
    Q_UNUSED(window)
    m_bDragEnabled = enable;
}

void CStyleWidget::mousePressEvent(QMouseEvent *event)
{
    // Not handed to QFrame: the press stays accepted, so it never reaches the
    // parent widget, whether or not a move starts.
    event->accept();
    if (!m_bDragEnabled)
        return;
    // Where the window system refuses (no window manager, offscreen) nothing
    // moves, which is all the caller could do about it anyway.
    zr_review::platform::startWindowMove(static_cast<std::uintptr_t>(effectiveWinId()));
}

void CStyleWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void CStyleWidget::mouseMoveEvent(QMouseEvent *event)
{
    QFrame::mouseMoveEvent(event);
}

void CStyleWidget::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
}
