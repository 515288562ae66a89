#include "CStyleDialog.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Pixel counts come from doubles set by callers (a style sheet property among
// them); keep the conversion defined for negative, huge and NaN values.
int wholePixels(double value)
{
    constexpr double largest = 1 << 20;
    if (!(value > 0))
        return 0;
    return static_cast<int>(std::min(value, largest));
}

QPainterPath roundedPath(int inset, int width, int height, int radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(inset, inset, width - 2 * inset, height - 2 * inset), radius, radius, Qt::AbsoluteSize);
    return path;
}

} // namespace

CStyleDialog::CStyleDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    SetShadowColor(QColor(0, 0, 0));
    SetShadowWidth(5);
}

void CStyleDialog::SetShadowColor(const QColor &color)
{
    m_colorShadow = color;
}

void CStyleDialog::SetShadowWidth(double width)
{
    m_dShadowWidth = width;
    const int margin = wholePixels(width);
    setContentsMargins(margin, margin, margin, margin);
}

void CStyleDialog::SetRadius(double radius)
{
    m_dRadius = radius;
}

void CStyleDialog::paintEvent(QPaintEvent *event)
{
    const int shadow = wholePixels(m_dShadowWidth);
    const int radius = wholePixels(m_dRadius);
    const int w = width();
    const int h = height();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // A window smaller than the band has no panel; a flipped rectangle would
    // otherwise be painted somewhere inside the band.
    if (w - 2 * shadow > 0 && h - 2 * shadow > 0)
        painter.fillPath(roundedPath(shadow, w, h, radius), QBrush(Qt::white));

    for (int i = 0; i < shadow; ++i) {
        const int inset = shadow - i;
        if (w - 2 * inset <= 0 || h - 2 * inset <= 0)
            continue;
        QColor color = m_colorShadow;
        const int alpha = static_cast<int>((std::sqrt(double(shadow)) - std::sqrt(double(i))) * 20.0);
        color.setAlpha(qBound(0, alpha, 255));
        painter.setPen(QPen(color, 1, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(inset, w, h, radius));
    }
    painter.end();

    QDialog::paintEvent(event);
}
