#include "DialogWatcher.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The height fit runs 10 ms after the first show; a dialog whose fit does
// not run (no question rows) is taken as it is after this long.
constexpr int settleLimitMs = 1500;
constexpr int viewGap = 24;

} // namespace

DialogWatcher::DialogWatcher(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &DialogWatcher::poll);
}

void DialogWatcher::start()
{
    m_pDialog = nullptr;
    m_timer.start();
}

void DialogWatcher::stop()
{
    m_timer.stop();
}

void DialogWatcher::poll()
{
    if (!m_pDialog) {
        // The library keeps the previous dialog, hidden, until it builds the
        // next one: only a visible one is the current.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *dialog = qobject_cast<QDialog *>(window);
            if (dialog && dialog->objectName() == QLatin1String("CReviewDialog") && dialog->isVisible()) {
                m_pDialog = dialog;
                m_sinceSeen.start();
                break;
            }
        }
        if (!m_pDialog)
            return;
    }
    const bool fitted = m_pDialog->minimumHeight() == m_pDialog->maximumHeight();
    if (!fitted && !m_sinceSeen.hasExpired(settleLimitMs))
        return;
    m_timer.stop();
    emit dialogReady(m_pDialog);
}

bool DialogWatcher::saveScreenshot(const QString &path) const
{
    if (!m_pDialog)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());

    // The dialog is never taller than the screen; on a small one (the
    // offscreen platform's is 800 x 600) the questions scroll. The picture
    // then shows the dialog scrolled to the top and, beside it, to the end,
    // so that every answer is in it.
    auto *area = m_pDialog->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
    if (!bar || bar->maximum() <= 0)
        return m_pDialog->grab().save(path, "PNG");

    const int position = bar->value();
    bar->setValue(bar->minimum());
    const QPixmap top = m_pDialog->grab();
    bar->setValue(bar->maximum());
    const QPixmap end = m_pDialog->grab();
    bar->setValue(position);

    const qreal ratio = top.devicePixelRatio();
    QImage both(QSize(top.width() * 2 + qRound(viewGap * ratio), top.height()), QImage::Format_ARGB32_Premultiplied);
    both.setDevicePixelRatio(ratio);
    both.fill(Qt::transparent);
    QPainter painter(&both);
    painter.drawPixmap(QPointF(0, 0), top);
    painter.drawPixmap(QPointF(top.width() / ratio + viewGap, 0), end);
    painter.end();
    return both.save(path, "PNG");
}
