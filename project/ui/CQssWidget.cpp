/*
 * Hands the widget's painting to its current style, with an option filled from the widget's
 * present state.
 */
#include "CQssWidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

CQssWidget::CQssWidget(QWidget *parent)
    : QWidget(parent)
{
}

void CQssWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
