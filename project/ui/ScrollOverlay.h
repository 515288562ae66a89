#pragma once

#include <QObject>

class CSuspendedScrollBar;
class QScrollArea;
class QWidget;

// Replaces a scroll area's own scroll bars by a thin vertical overlay bar
// (CSuspendedScrollBar, a child of the area) along its right edge, or its left
// edge while the current language is "Arabic". The overlay shows while the
// pointer is over the area and there is something to scroll, and its value is
// kept in step with the area's own hidden vertical bar in both directions.
//
// Construction switches both of the area's scroll-bar policies off, creates the
// overlay and installs this object as the area's event filter (it consumes no
// event). The object is a child of the area unless another parent is given.
class ScrollOverlay : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ScrollOverlay)

public:
    static constexpr int barWidth = 12;
    static constexpr double pageStepFactor = 0.75;

    explicit ScrollOverlay(QScrollArea *area, QWidget *parent = nullptr);

    QScrollArea *scrollArea() const;
    CSuspendedScrollBar *scrollBar() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followRange(int minimum, int maximum);
    void placeBar();

    QScrollArea *m_area;
    CSuspendedScrollBar *m_bar;
};
