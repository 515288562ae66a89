#include "CSubmitButton.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

bool activatesButton(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

} // namespace

CSubmitButton::CSubmitButton(QWidget *parent)
    : QPushButton(parent)
{
    // A dialog's default button would take Return from every control; here
    // Return acts on Submit alone, below.
    setAutoDefault(false);
}

void CSubmitButton::SetAvailable(bool available)
{
    if (available == m_bAvailable)
        return;
    m_bAvailable = available;
    if (!available)
        setDown(false);
    update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent accessibleEvent(this, changed);
    QAccessible::updateAccessibility(&accessibleEvent);
}

bool CSubmitButton::event(QEvent *event)
{
    // A mnemonic or a host's shortcut would click it past the checks below.
    if (!m_bAvailable && event->type() == QEvent::Shortcut)
        return true;
    return QPushButton::event(event);
}

bool CSubmitButton::hitButton(const QPoint &pos) const
{
    // A press outside the button is handed to the dialog, which ignores it.
    return m_bAvailable && QPushButton::hitButton(pos);
}

void CSubmitButton::keyPressEvent(QKeyEvent *event)
{
    if (!m_bAvailable && activatesButton(event)) {
        // Taken here: Return would otherwise travel on to the dialog.
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CSubmitButton::keyReleaseEvent(QKeyEvent *event)
{
    if (!m_bAvailable && activatesButton(event)) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void CSubmitButton::paintEvent(QPaintEvent *event)
{
    if (m_bAvailable) {
        QPushButton::paintEvent(event);
        return;
    }
    // Drawn as a disabled button: a style sheet's :disabled rule is chosen
    // by the state the option carries, so the host's sheet needs nothing new.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    painter.drawControl(QStyle::CE_PushButton, option);
}
