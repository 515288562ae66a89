#pragma once

#include <QPushButton>

// The review dialog's Submit button. While the answers are incomplete it is
// unavailable rather than disabled: it keeps its place in the Tab order, so a
// keyboard or screen-reader user can reach it and hear why it cannot be used
// yet, while clicks and keys do nothing and it is painted with the style's (or
// the sheet's :disabled) look. click() still emits clicked(): its receiver
// asks IsAvailable(). Starts available.
class CSubmitButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY(CSubmitButton)

public:
    explicit CSubmitButton(QWidget *parent = nullptr);

    bool IsAvailable() const { return m_bAvailable; }
    // Also tells assistive tools of the change (a state change event).
    void SetAvailable(bool available);

protected:
    bool event(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_bAvailable = true;
};
