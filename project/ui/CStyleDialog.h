#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>

// A frameless, translucent dialog that paints its own white rounded panel with
// a soft shadow band around it. Child layouts start inside the band (the
// contents margins equal the shadow width, 5 by default). The corner radius is
// 0 until SetRadius is called; no setter repaints by itself.
//
// Where the window system cannot show translucency (X11 without a compositing
// manager) the band would be painted black; there the panel fills the whole
// window, the contents margins are 0 and a rounded corner is cut by a window
// mask instead.
class CStyleDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CStyleDialog)

public:
    explicit CStyleDialog(QWidget *parent = nullptr);

    void SetShadowColor(const QColor &color);
    void SetShadowWidth(double width);
    void SetRadius(double radius);
    // False where the window system could not show the band when the dialog
    // was made.
    bool HasShadowBand() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void PaintPanel(QPixmap &target) const;
    void UpdateMask();

    QColor m_colorShadow;
    double m_dShadowWidth = 0;
    double m_dRadius = 0;
    bool m_bShadowBand = true;
    // The panel and its band, painted once per size and look (and shared
    // through QPixmapCache): the antialiased band costs several path strokes,
    // and the dialog repaints whenever a row changes.
    QPixmap m_pixmapPanel;
};
