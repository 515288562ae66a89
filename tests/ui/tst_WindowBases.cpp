// The frameless window bases, rendered on the offscreen platform: the panel
// and its shadow rings as pixels, the style-sheet painting of CQssWidget, and
// where mouse presses on a CStyleWidget go.

#include "TestMain.h"

#include "ui/CQssWidget.h"
#include "ui/CStyleDialog.h"
#include "ui/CStyleWidget.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QImage renderOf(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

QImage renderDialog(int width, int height, double radius)
{
    CStyleDialog dialog;
    dialog.SetRadius(radius);
    dialog.resize(width, height);
    return renderOf(dialog);
}

// Source-over of black at the given alpha onto a pixel of alpha dst (the
// panel is opaque white, the band outside it starts transparent).
double blackOver(double dst, double alpha)
{
    return alpha + dst * (1.0 - alpha / 255.0);
}

// Counts the mouse presses and releases that reach a widget.
class PressCounter : public QObject {
public:
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
};

} // namespace

class tst_WindowBases : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    void dialogWindowSetUp()
    {
        CStyleDialog dialog;
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(dialog.windowFlags().testFlag(Qt::Dialog));
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(dialog.contentsMargins(), QMargins(5, 5, 5, 5));

        // A child layout starts on the panel, 5 pixels inside the window.
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *child = new QWidget;
        layout->addWidget(child);
        dialog.resize(200, 100);
        layout->activate();
        QCOMPARE(child->geometry(), QRect(5, 5, 190, 90));

        dialog.SetShadowWidth(3.9);
        QCOMPARE(dialog.contentsMargins(), QMargins(3, 3, 3, 3));
        dialog.SetShadowWidth(-2);
        QCOMPARE(dialog.contentsMargins(), QMargins(0, 0, 0, 0));
    }

    void panelFill()
    {
        const QImage image = renderDialog(200, 100, 0);
        // The panel is the rectangle at (5, 5) of 190 x 90, opaque white away
        // from its edge.
        for (const QPoint &point : { QPoint(6, 6), QPoint(100, 50), QPoint(193, 93), QPoint(6, 93), QPoint(193, 6) })
            QCOMPARE(image.pixel(point), qRgba(255, 255, 255, 255));
        // Square corners: the band's corner pixel carries the rings only.
        QCOMPARE(qRgb(qRed(image.pixel(0, 0)), qGreen(image.pixel(0, 0)), qBlue(image.pixel(0, 0))), qRgb(0, 0, 0));
    }

    // A one-pixel pen stroked along the rectangle at inset d covers half of the
    // pixel row or column on each side of it, so each pixel of the band mixes
    // the ring just inside it (drawn first) with the ring on its outer side.
    void ringAlphas_data()
    {
        QTest::addColumn<int>("pixel"); // distance from the window edge
        QTest::addColumn<int>("innerAlpha"); // ring at inset pixel + 1
        QTest::addColumn<int>("outerAlpha"); // ring at inset pixel (0: none)

        QTest::addRow("outermost pixel: ring 1 (4)") << 0 << 4 << 0;
        QTest::addRow("pixel 1: rings 2 (10) and 1 (4)") << 1 << 10 << 4;
        QTest::addRow("pixel 2: rings 3 (16) and 2 (10)") << 2 << 16 << 10;
        QTest::addRow("pixel 3: rings 4 (24) and 3 (16)") << 3 << 24 << 16;
        QTest::addRow("pixel 4: rings 5 (44) and 4 (24)") << 4 << 44 << 24;
    }

    void ringAlphas()
    {
        QFETCH(int, pixel);
        QFETCH(int, innerAlpha);
        QFETCH(int, outerAlpha);

        const QImage image = renderDialog(200, 100, 0);
        const int expected = qRound(blackOver(blackOver(0, innerAlpha / 2.0), outerAlpha / 2.0));
        // Left, right, top and bottom edges at their middle.
        const QVector<QPoint> points
            = { QPoint(pixel, 50), QPoint(199 - pixel, 50), QPoint(100, pixel), QPoint(100, 99 - pixel) };
        for (const QPoint &point : points) {
            const QRgb rgba = image.pixel(point);
            QVERIFY2(qAbs(qAlpha(rgba) - expected) <= 1,
                qPrintable(QStringLiteral("(%1, %2): alpha %3, expected %4")
                               .arg(point.x())
                               .arg(point.y())
                               .arg(qAlpha(rgba))
                               .arg(expected)));
            QCOMPARE(qRed(rgba), 0);
            QCOMPARE(qBlue(rgba), 0);
        }
    }

    void panelEdgeCarriesInnermostRing()
    {
        // The panel's first pixel is white darkened by half of ring 5 (44).
        const QImage image = renderDialog(200, 100, 0);
        const int expected = qRound(255 * (1 - 22 / 255.0));
        for (const QPoint &point : { QPoint(5, 50), QPoint(194, 50), QPoint(100, 5), QPoint(100, 94) }) {
            const QRgb rgba = image.pixel(point);
            QCOMPARE(qAlpha(rgba), 255);
            QVERIFY2(qAbs(qRed(rgba) - expected) <= 1, qPrintable(QString::number(qRed(rgba))));
        }
    }

    void radius()
    {
        const QImage square = renderDialog(200, 100, 0);
        const QImage rounded = renderDialog(200, 100, 10);
        // Inside the corner of a radius-10 panel (centre of the arc at
        // (15, 15)) the point (6, 6) lies outside the panel.
        QCOMPARE(square.pixel(6, 6), qRgba(255, 255, 255, 255));
        QVERIFY(qAlpha(rounded.pixel(6, 6)) < 128);
        QCOMPARE(rounded.pixel(100, 50), qRgba(255, 255, 255, 255));
        // The radius is truncated to whole pixels.
        QCOMPARE(renderDialog(200, 100, 10.7), rounded);
        QVERIFY(renderDialog(200, 100, 11) != rounded);
    }

    void badSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("shadow");

        QTest::addRow("zero size") << QSize(0, 0) << 0.0 << 5.0;
        QTest::addRow("smaller than the band") << QSize(8, 6) << 0.0 << 5.0;
        QTest::addRow("radius larger than half the panel") << QSize(200, 100) << 500.0 << 5.0;
        QTest::addRow("negative radius") << QSize(200, 100) << -4.0 << 5.0;
        QTest::addRow("NaN radius") << QSize(200, 100) << std::nan("") << 5.0;
        QTest::addRow("negative shadow width") << QSize(200, 100) << 0.0 << -3.0;
        QTest::addRow("huge shadow width") << QSize(40, 30) << 0.0 << 1e12;
    }

    void badSizes()
    {
        QFETCH(QSize, size);
        QFETCH(double, radius);
        QFETCH(double, shadow);

        CStyleDialog dialog;
        dialog.SetRadius(radius);
        dialog.SetShadowWidth(shadow);
        dialog.resize(size);
        QImage image(qMax(1, dialog.width()), qMax(1, dialog.height()), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        dialog.render(&image);
        const QMargins margins = dialog.contentsMargins();
        QVERIFY(margins.left() >= 0);
        if (size.width() >= 200)
            QCOMPARE(image.pixel(size.width() / 2, size.height() / 2), qRgba(255, 255, 255, 255));
    }

    // A host's sheet names the panel's colour through the dialog's
    // panelColor property; the panel stays opaque, and no colour brings the
    // white back.
    void panelColour_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QRgb>("panel");
        QTest::addRow("none: white") << QString() << qRgba(255, 255, 255, 255);
        QTest::addRow("dark") << QStringLiteral("CStyleDialog { qproperty-panelColor: #1e1e1e; }")
                              << qRgba(0x1e, 0x1e, 0x1e, 255);
        QTest::addRow("translucent: opaque")
            << QStringLiteral("CStyleDialog { qproperty-panelColor: rgba(0, 0, 0, 40); }") << qRgba(0, 0, 0, 255);
        QTest::addRow("not a colour: white")
            << QStringLiteral("CStyleDialog { qproperty-panelColor: nonsense; }") << qRgba(255, 255, 255, 255);
    }

    void panelColour()
    {
        QFETCH(QString, sheet);
        QFETCH(QRgb, panel);

        // A picture of another colour at the same size lies in the shared
        // cache already: the colour must be part of its key.
        renderDialog(200, 100, 10);
        CStyleDialog dialog;
        dialog.setStyleSheet(sheet);
        dialog.ensurePolished();
        dialog.SetRadius(10);
        dialog.resize(200, 100);
        const QImage image = renderOf(dialog);
        for (const QPoint &point : { QPoint(100, 50), QPoint(9, 9), QPoint(190, 90), QPoint(100, 6) })
            QCOMPARE(image.pixel(point), panel);
        // Outside the rounded corner the band stays translucent.
        QVERIFY(qAlpha(image.pixel(6, 6)) < 128);

        // Without a band the panel fills the window, in the same colour.
        CStyleDialog flat;
        flat.setStyleSheet(sheet);
        flat.ensurePolished();
        flat.SetShadowWidth(0);
        flat.resize(50, 40);
        QCOMPARE(renderOf(flat).pixel(0, 0), panel);
    }

    void noShadowPanelFillsWindow()
    {
        CStyleDialog dialog;
        dialog.SetShadowWidth(0);
        dialog.resize(50, 40);
        const QImage image = renderOf(dialog);
        QCOMPARE(image.pixel(0, 0), qRgba(255, 255, 255, 255));
        QCOMPARE(image.pixel(49, 39), qRgba(255, 255, 255, 255));
    }

    void qssWidgetPaintsStyleSheet()
    {
        CQssWidget widget;
        widget.setStyleSheet(
            QStringLiteral("CQssWidget { background: rgb(200, 0, 0); border: 3px solid rgb(0, 0, 200); }"));
        widget.resize(60, 40);
        const QImage image = renderOf(widget);
        QCOMPARE(image.pixel(1, 1), qRgba(0, 0, 200, 255));
        QCOMPARE(image.pixel(58, 38), qRgba(0, 0, 200, 255));
        QCOMPARE(image.pixel(30, 20), qRgba(200, 0, 0, 255));
    }

    void styleWidgetKeepsPresses_data()
    {
        QTest::addColumn<bool>("dragEnabled");
        QTest::addColumn<int>("buttonValue");

        QTest::addRow("drag off, left button") << false << int(Qt::LeftButton);
        QTest::addRow("drag on, left button") << true << int(Qt::LeftButton);
        QTest::addRow("drag on, right button") << true << int(Qt::RightButton);
    }

    void styleWidgetKeepsPresses()
    {
        QFETCH(bool, dragEnabled);
        QFETCH(int, buttonValue);
        const auto button = Qt::MouseButton(buttonValue);

        QWidget window;
        window.resize(300, 200);
        auto *strip = new CStyleWidget(&window);
        strip->setGeometry(0, 0, 300, 40);
        auto *label = new QLabel(QStringLiteral("title"), strip);
        label->setGeometry(10, 5, 80, 30);
        auto *push = new QPushButton(QStringLiteral("x"), strip);
        push->setGeometry(250, 5, 30, 30);
        strip->SetDragEnabled(&window, dragEnabled);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QPoint startPos = window.pos();
        PressCounter onWindow;
        PressCounter onStrip;
        window.installEventFilter(&onWindow);
        strip->installEventFilter(&onStrip);

        // A press and release on the strip itself stay there.
        QTest::mousePress(strip, button, Qt::NoModifier, QPoint(150, 20));
        QTest::mouseRelease(strip, button, Qt::NoModifier, QPoint(150, 20));
        QCOMPARE(onStrip.presses, 1);
        QCOMPARE(onStrip.releases, 1);

        // A label takes no presses: they reach the strip, and no further.
        QTest::mousePress(label, button, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(label, button, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(onStrip.presses, 2);

        // A push button keeps its own presses: the strip sees none.
        QTest::mousePress(push, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(push, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(onStrip.presses, 2);

        QCOMPARE(onWindow.presses, 0);
        QCOMPARE(onWindow.releases, 0);
        // Offscreen there is no window manager: nothing moved.
        QCOMPARE(window.pos(), startPos);
    }
};

ZR_TEST_MAIN(tst_WindowBases)
#include "tst_WindowBases.moc"
