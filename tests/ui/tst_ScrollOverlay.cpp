// The overlay scroll bar installed on a plain scroll area: its place, its page
// step, when it shows, and the two-way value mirroring.

#include "TestMain.h"

#include "CommonData/CurrentLanguage.h"
#include "ui/CSuspendedScrollBar.h"
#include "ui/ScrollOverlay.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// A frameless 900 x 700 area whose content is contentHeight pixels high, so
// the hidden bar's maximum is contentHeight - 700.
struct Area {
    // Deleting the area deletes the content through setWidget() and the overlay through its
    // parent, so the raw pointers below need no delete.
    QScrollArea area;
    QWidget *content = new QWidget;
    ScrollOverlay *overlay = nullptr;

    // Without a frame the viewport is the full 900 x 700. The content isn't widget-resizable, so
    // it keeps its given height: 1100 leaves 400 to scroll, while 700 or less leaves nothing.
    explicit Area(int contentHeight = 700)
    {
        area.setFrameShape(QFrame::NoFrame);
        content->resize(900, contentHeight);
        area.setWidget(content);
        overlay = new ScrollOverlay(&area);
        area.resize(900, 700);
    }

    CSuspendedScrollBar *bar() const { return overlay->scrollBar(); }

    QScrollBar *own() const { return area.verticalScrollBar(); }

    // sendEvent() delivers before it returns, so callers can check the bar straight away, wherever
    // the real pointer is.
    void enter()
    {
        QEnterEvent event(QPointF(450, 350), QPointF(450, 350), area.mapToGlobal(QPoint(450, 350)));
        QApplication::sendEvent(&area, &event);
    }

    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&area, &event);
    }
};

} // namespace

class tst_ScrollOverlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and data row. The language is shared state that tests assign
    // through the returned reference, so a leftover "Arabic" would move the bar in later tests.
    void cleanup()
    {
        GetCurrentLanguage().clear();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void suspendedScrollBar()
    {
        // Declared before the bar so that it is destroyed after it; the other way round the parent
        // would delete an object on the stack.
        QWidget parent;
        CSuspendedScrollBar bar(Qt::Vertical, &parent);
        QCOMPARE(bar.orientation(), Qt::Vertical);
        QCOMPARE(bar.minimum(), 0);
        QCOMPARE(bar.maximum(), 0);
        QVERIFY(bar.isHidden());
        QCOMPARE(bar.parentWidget(), &parent);

        CSuspendedScrollBar horizontal(Qt::Horizontal);
        QCOMPARE(horizontal.orientation(), Qt::Horizontal);
    }

    void installation()
    {
        Area fixture;
        QCOMPARE(fixture.area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(fixture.area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(fixture.bar()->parentWidget(), &fixture.area);
        QCOMPARE(fixture.bar()->orientation(), Qt::Vertical);
        QVERIFY(fixture.bar()->isHidden());
        QCOMPARE(fixture.overlay->scrollArea(), &fixture.area);
        QCOMPARE(fixture.overlay->parent(), &fixture.area);
        // Lies above the viewport.
        const QObjectList children = fixture.area.children();
        // Qt stacks siblings in children() order, the later one on top.
        QVERIFY(children.indexOf(fixture.bar()) > children.indexOf(fixture.area.viewport()));

        QWidget owner;
        QScrollArea area;
        // The optional second argument replaces the area as the QObject parent. Being declared
        // last, the overlay goes before both of them.
        ScrollOverlay owned(&area, &owner);
        QCOMPARE(owned.parent(), &owner);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QRect>("expected");

        // The bar is 12 wide with a 1-pixel gap above and below: x = 900 - 12 = 888, height = 700
        // - 2 = 698.
        QTest::addRow("no language") << QString() << QRect(888, 1, 12, 698);
        QTest::addRow("English") << QStringLiteral("English") << QRect(888, 1, 12, 698);
        QTest::addRow("Arabic") << QStringLiteral("Arabic") << QRect(0, 1, 12, 698);
        // The language name is matched case-sensitively, so this one keeps the bar on the right.
        QTest::addRow("lower-case arabic") << QStringLiteral("arabic") << QRect(888, 1, 12, 698);
    }

    void geometry()
    {
        QFETCH(QString, language);
        QFETCH(QRect, expected);

        GetCurrentLanguage() = language;
        Area fixture;
        // Starting at another size makes the later resize to 900 x 700 a real change; Qt sends no
        // resize event for an unchanged size.
        fixture.area.resize(400, 300);
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        fixture.area.resize(900, 700);
        QTRY_COMPARE(fixture.bar()->geometry(), expected);
    }

    void geometryFollowsResize()
    {
        Area fixture;
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        QTRY_COMPARE(fixture.bar()->geometry(), QRect(888, 1, 12, 698));

        // The language is read at the next resize.
        GetCurrentLanguage() = QStringLiteral("Arabic");
        fixture.area.resize(500, 300);
        QTRY_COMPARE(fixture.bar()->geometry(), QRect(0, 1, 12, 298));

        GetCurrentLanguage().clear();
        fixture.area.resize(1, 1);
        // The right-hand place is kept even when the area is narrower than the bar: 1 - 12 = -11.
        // The height would be 1 - 2 = -1 but ends at 0.
        QTRY_COMPARE(fixture.bar()->geometry(), QRect(-11, 1, 12, 0));
    }

    void pageStep()
    {
        Area fixture(1100);
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        QTRY_COMPARE(fixture.own()->maximum(), 400);
        // This height is an input of the page step checked below, along with the maximum.
        QCOMPARE(fixture.bar()->height(), 698);
        QCOMPARE(fixture.bar()->minimum(), 0);
        QCOMPARE(fixture.bar()->maximum(), 400);
        // trunc((698 + 400) * 0.75)
        QCOMPARE(fixture.bar()->pageStep(), 823);
    }

    void showsOnlyWithSomethingToScroll()
    {
        Area fixture(700);
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        QCOMPARE(fixture.own()->maximum(), 0);

        fixture.enter();
        QVERIFY(fixture.bar()->isHidden());

        // Content growing under the pointer does not bring the bar up ...
        fixture.content->resize(900, 1000);
        // Waiting for the new range (1000 - 700) first matters: before it arrives the bar would be
        // hidden anyway and the next check would prove nothing.
        QTRY_COMPARE(fixture.bar()->maximum(), 300);
        QVERIFY(fixture.bar()->isHidden());
        // ... the next Enter does.
        fixture.enter();
        QVERIFY(fixture.bar()->isVisible());

        fixture.leave();
        QVERIFY(fixture.bar()->isHidden());

        fixture.enter();
        QVERIFY(fixture.bar()->isVisible());
        // Shrinking the content to nothing to scroll hides it at once.
        fixture.content->resize(900, 600);
        // No Leave was sent since the last Enter, so the hiding comes from the range falling to 0.
        QTRY_COMPARE(fixture.bar()->maximum(), 0);
        QVERIFY(fixture.bar()->isHidden());
        fixture.enter();
        QVERIFY(fixture.bar()->isHidden());
    }

    void valuesMirrored()
    {
        Area fixture(1100);
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        // setValue() clamps to the current range, so with the maximum still 0 a value of 120 would
        // become 0.
        QTRY_COMPARE(fixture.bar()->maximum(), 400);

        QSignalSpy barValues(fixture.bar(), &QScrollBar::valueChanged);
        QSignalSpy ownValues(fixture.own(), &QScrollBar::valueChanged);

        // Dragging the overlay scrolls the content.
        fixture.bar()->setValue(120);
        QCOMPARE(fixture.own()->value(), 120);
        QCOMPARE(fixture.content->y(), -120);
        // One signal on each side per change: the mirrored value doesn't bounce back as a second
        // change.
        QCOMPARE(barValues.count(), 1);
        QCOMPARE(ownValues.count(), 1);

        // Scrolling the content (wheel, keyboard) moves the overlay.
        fixture.own()->setValue(240);
        QCOMPARE(fixture.bar()->value(), 240);
        QCOMPARE(barValues.count(), 2);
        QCOMPARE(ownValues.count(), 2);

        // A value beyond the range is clamped on both sides alike.
        fixture.bar()->setValue(1000);
        QCOMPARE(fixture.own()->value(), 400);
        QCOMPARE(fixture.bar()->value(), 400);
    }

    void wheelOverContent()
    {
        Area fixture(1100);
        fixture.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.area));
        QTRY_COMPARE(fixture.bar()->maximum(), 400);

        const QPoint at(450, 350);
        // An angle delta of -120 is one wheel notch towards the user, which scrolls down and
        // raises the value.
        QWheelEvent wheel(at, fixture.area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(fixture.area.viewport(), &wheel);
        // The distance of one notch depends on the application's wheel settings and the bar's
        // single step, so only the direction is checked.
        QVERIFY(fixture.own()->value() > 0);
        QCOMPARE(fixture.bar()->value(), fixture.own()->value());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included below, after the
// class.
ZR_TEST_MAIN(tst_ScrollOverlay)
#include "tst_ScrollOverlay.moc"
