#pragma once

#include <QScrollBar>

// The thin scroll bar that floats over a scroll area (see ScrollOverlay). It is
// a plain QScrollBar that starts hidden with the range 0..0; its look is the
// applied style's.
class CSuspendedScrollBar : public QScrollBar {
    Q_OBJECT
    Q_DISABLE_COPY(CSuspendedScrollBar)

public:
    CSuspendedScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);
};
