#pragma once

#include <QWidget>

// A plain widget that paints the background, border and border image a style
// sheet gives it (a QWidget subclass otherwise paints none of them).
class CQssWidget : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CQssWidget)

public:
    explicit CQssWidget(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
