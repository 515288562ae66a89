#pragma once

#include <QColor>
#include <QDialog>

// A frameless, translucent dialog that paints its own white rounded panel with
// a soft shadow band around it. Child layouts start inside the band (the
// contents margins equal the shadow width, 5 by default). The corner radius is
// 0 until SetRadius is called; no setter repaints by itself.
class CStyleDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CStyleDialog)

public:
    explicit CStyleDialog(QWidget *parent = nullptr);

    void SetShadowColor(const QColor &color);
    void SetShadowWidth(double width);
    void SetRadius(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colorShadow;
    double m_dShadowWidth = 0;
    double m_dRadius = 0;
};
