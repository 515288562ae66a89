#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>

// A frameless, translucent dialog that paints its own rounded panel with a
// soft shadow band around it. The panel is white unless the host's style sheet
// names another colour (qproperty-panelColor on the dialog), so that a dark or
// high-contrast sheet gets a panel of its own colour behind every child.
// Child layouts start inside the band (the contents margins equal the shadow
// width, 5 by default). The corner radius is 0 until SetRadius is called.
// The shadow and radius setters do not repaint by themselves; setPanelColor
// does, as a sheet may set it after the first paint.
//
// Where the window system cannot show translucency (X11 without a compositing
// manager) the band would be painted black; there the panel fills the whole
// window, the contents margins are 0 and a rounded corner is cut by a window
// mask instead.
// clazy:excludeall=qproperty-without-notify
class CStyleDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CStyleDialog)
    Q_PROPERTY(QColor panelColor READ panelColor WRITE setPanelColor)

public:
    explicit CStyleDialog(QWidget *parent = nullptr);

    void SetShadowColor(const QColor &color);
    void SetShadowWidth(double width);
    void SetRadius(double radius);
    // The panel's fill; white until set. An invalid colour brings white back.
    // Only red, green and blue count: the panel stays opaque, since a
    // translucent one would show the host's window through the dialog.
    QColor panelColor() const;
    void setPanelColor(const QColor &color);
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
    QColor m_colorPanel = QColor(255, 255, 255);
    double m_dShadowWidth = 0;
    double m_dRadius = 0;
    bool m_bShadowBand = true;
    // The panel and its band, painted once per size and look (and shared
    // through QPixmapCache): the antialiased band costs several path strokes,
    // and the dialog repaints whenever a row changes.
    QPixmap m_pixmapPanel;
};
