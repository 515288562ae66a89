#pragma once

#include <QFrame>

// A frame that, once dragging is switched on, hands a mouse press (any button)
// to the window system as the start of an interactive move of the top-level
// window that contains it. Presses and releases never travel on to the parent
// widget. Dragging is off when constructed.
class CStyleWidget : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY(CStyleWidget)

public:
    explicit CStyleWidget(QWidget *parent = nullptr);

    // The move always applies to the native top-level window holding this
    // widget; window only names what the caller wants dragged and is not kept.
    virtual void SetDragEnabled(QWidget *window, bool enable);

Q_SIGNALS:
    // Declared for style compatibility; nothing emits it.
    void signalWidgetClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_bDragEnabled = false;
};
