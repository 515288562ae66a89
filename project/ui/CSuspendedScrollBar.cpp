/*
 * Turns Qt's default vertical bar into a hidden one of the requested orientation.
 */
#include "CSuspendedScrollBar.h"

CSuspendedScrollBar::CSuspendedScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(parent)
{
    setOrientation(orientation);
    setRange(0, 0);
    hide();
}
