#pragma once

// Contrast as the accessibility guidelines measure it, read off pictures of
// real widgets.

#include <QImage>
#include <QRect>
#include <QRgb>

#include <cmath>

namespace zr_test {

inline double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The contrast between the lightest and the darkest pixel of the area: the
// background and the solid middle of the text's strokes.
inline double contrastIn(const QImage &image, const QRect &area)
{
    double lightest = 0;
    double darkest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double l = luminance(image.pixel(x, y));
            lightest = qMax(lightest, l);
            darkest = qMin(darkest, l);
        }
    }
    return (lightest + 0.05) / (darkest + 0.05);
}

} // namespace zr_test
