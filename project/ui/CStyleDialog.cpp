#include "CStyleDialog.h"

#include "platform/Platform.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRegion>

#ifdef ZRREVIEW_HAVE_X11EXTRAS
#include <QX11Info>
#endif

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

// An X server without a compositing manager shows a translucent window's
// transparent pixels as black. Qt's xcb plugin follows the manager's
// selection, so this query costs no round trip. A Windows program under wine
// draws on such a server too, without a way to ask.
bool windowSystemShowsTranslucency()
{
#ifdef ZRREVIEW_HAVE_X11EXTRAS
    if (QX11Info::isPlatformX11())
        return QX11Info::isCompositingManagerRunning();
#endif
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        return zr_review::platform::showsTranslucentWindows();
    return true;
}

} // namespace

CStyleDialog::CStyleDialog(QWidget *parent)
    : QDialog(parent)
    , m_bShadowBand(windowSystemShowsTranslucency())
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    if (m_bShadowBand)
        setAttribute(Qt::WA_TranslucentBackground);
    SetShadowColor(QColor(0, 0, 0));
    SetShadowWidth(5);
}

void CStyleDialog::SetShadowColor(const QColor &color)
{
    m_colorShadow = color;
    m_pixmapPanel = QPixmap();
}

void CStyleDialog::SetShadowWidth(double width)
{
    m_dShadowWidth = width;
    m_pixmapPanel = QPixmap();
    const int margin = m_bShadowBand ? wholePixels(width) : 0;
    setContentsMargins(margin, margin, margin, margin);
}

void CStyleDialog::SetRadius(double radius)
{
    m_dRadius = radius;
    m_pixmapPanel = QPixmap();
    UpdateMask();
}

QColor CStyleDialog::panelColor() const
{
    return m_colorPanel;
}

void CStyleDialog::setPanelColor(const QColor &color)
{
    const QColor opaque = color.isValid() ? QColor(color.red(), color.green(), color.blue()) : QColor(255, 255, 255);
    if (opaque == m_colorPanel)
        return;
    m_colorPanel = opaque;
    m_pixmapPanel = QPixmap();
    update();
}

bool CStyleDialog::HasShadowBand() const
{
    return m_bShadowBand;
}

void CStyleDialog::resizeEvent(QResizeEvent *event)
{
    UpdateMask();
    QDialog::resizeEvent(event);
}

void CStyleDialog::UpdateMask()
{
    if (m_bShadowBand)
        return;
    const int radius = wholePixels(m_dRadius);
    if (radius == 0) {
        clearMask();
        return;
    }
    // A mask has no partial pixels; the corners are stepped, not smooth.
    const QPainterPath path = roundedPath(0, width(), height(), radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CStyleDialog::PaintPanel(QPixmap &target) const
{
    const int shadow = m_bShadowBand ? wholePixels(m_dShadowWidth) : 0;
    const int radius = wholePixels(m_dRadius);
    const int w = width();
    const int h = height();

    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (!m_bShadowBand) {
        painter.fillRect(QRect(0, 0, w, h), m_colorPanel);
        return;
    }

    // A window smaller than the band has no panel; a flipped rectangle would
    // otherwise be painted somewhere inside the band.
    if (w - 2 * shadow > 0 && h - 2 * shadow > 0)
        painter.fillPath(roundedPath(shadow, w, h, radius), QBrush(m_colorPanel));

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
}

void CStyleDialog::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_pixmapPanel.size() != pixels || !qFuzzyCompare(m_pixmapPanel.devicePixelRatioF(), ratio)) {
        m_pixmapPanel = QPixmap();
        if (!pixels.isEmpty()) {
            // Dialogs of one look share the picture: the next dialog of the
            // same size paints none of it again.
            const QString key = QStringLiteral("zr_review_panel_%1x%2_%3_%4_%5_%6_%7_%8")
                                    .arg(pixels.width())
                                    .arg(pixels.height())
                                    .arg(ratio)
                                    .arg(m_bShadowBand ? wholePixels(m_dShadowWidth) : -1)
                                    .arg(wholePixels(m_dRadius))
                                    .arg(m_colorShadow.rgba())
                                    .arg(m_bShadowBand ? 1 : 0)
                                    .arg(m_colorPanel.rgba());
            if (!QPixmapCache::find(key, &m_pixmapPanel)) {
                m_pixmapPanel = QPixmap(pixels);
                m_pixmapPanel.setDevicePixelRatio(ratio);
                PaintPanel(m_pixmapPanel);
                QPixmapCache::insert(key, m_pixmapPanel);
            }
        }
    }
    if (!m_pixmapPanel.isNull()) {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(event->rect(), m_pixmapPanel,
            QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
    }

    QDialog::paintEvent(event);
}
