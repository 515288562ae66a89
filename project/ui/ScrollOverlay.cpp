#include "ScrollOverlay.h"

#include "CommonData/CurrentLanguage.h"
#include "ui/CSuspendedScrollBar.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

ScrollOverlay::ScrollOverlay(QScrollArea *area, QWidget *parent)
    : QObject(parent ? static_cast<QObject *>(parent) : area)
    , m_area(area)
{
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Created after the viewport, so it lies above it.
    m_bar = new CSuspendedScrollBar(Qt::Vertical, area);

    QScrollBar *own = area->verticalScrollBar();
    connect(own, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    // A slider set to the value it already has emits nothing, so the two
    // mirrored connections settle after one round.
    connect(m_bar, &QScrollBar::valueChanged, this, [own](int value) { own->setValue(value); });
    connect(own, &QScrollBar::rangeChanged, m_bar, [this](int minimum, int maximum) { followRange(minimum, maximum); });

    area->installEventFilter(this);
    // An area that is already laid out sends no further resize until it changes.
    placeBar();
}

QScrollArea *ScrollOverlay::scrollArea() const
{
    return m_area;
}

CSuspendedScrollBar *ScrollOverlay::scrollBar() const
{
    return m_bar;
}

bool ScrollOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area) {
        switch (event->type()) {
        case QEvent::Enter:
            m_bar->setVisible(m_bar->maximum() > 0);
            break;
        case QEvent::Leave:
            m_bar->hide();
            break;
        case QEvent::Resize:
            placeBar();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScrollOverlay::followRange(int minimum, int maximum)
{
    Q_UNUSED(minimum)
    m_bar->setRange(0, maximum);
    m_bar->setPageStep(static_cast<int>((m_bar->height() + double(maximum)) * pageStepFactor));
    // Content that grows under the pointer does not bring the bar up; it
    // shows at the next Enter.
    if (maximum <= 0)
        m_bar->hide();
}

void ScrollOverlay::placeBar()
{
    const int left = IsRightToLeftLanguage(GetCurrentLanguage()) ? 0 : m_area->width() - barWidth;
    m_bar->setGeometry(left, 1, barWidth, qMax(0, m_area->height() - 2));
}
