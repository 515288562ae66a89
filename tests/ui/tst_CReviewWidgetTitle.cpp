// The title bar of the frameless dialog: its children, the order of the close
// reaction, and where presses on it go.

#include "TestMain.h"

#include "ui/CReviewWidgetTitle.h"
#include "ui/CStyleDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Installed on a widget as an event filter, it sees the widget's events before the widget does and
// counts the mouse presses among them. A press that Qt passes up from a child which ignored it
// counts as well, since the filter runs again for the parent.
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        // False lets the event travel on to its receiver. Returning true would swallow the press,
        // and the test would no longer see where it ends up.
        return false;
    }
};

// The dialog is held by value and owns the layout and the bar, so the bar goes with it and must
// not be deleted separately.
struct TitledDialog {
    CStyleDialog dialog;
    CReviewWidgetTitle *title = nullptr;

    TitledDialog()
    {
        auto *layout = new QVBoxLayout(&dialog);
        title = new CReviewWidgetTitle(&dialog);
        // Two tests rely on this height: setTitle compares against 28, and presses aims at y 14,
        // halfway down.
        title->setFixedHeight(28);
        layout->addWidget(title);
        // The stretch takes the remaining height, which keeps the bar at the top of the dialog.
        layout->addStretch(1);
        dialog.resize(400, 200);
    }
};

} // namespace

class tst_CReviewWidgetTitle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. A window left open or leaked
    // by one case fails here instead of disturbing the next.
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    void children()
    {
        QWidget parent;
        CReviewWidgetTitle title(&parent);
        QCOMPARE(title.objectName(), QStringLiteral("widgetTitle"));
        QCOMPARE(title.parentWidget(), &parent);

        auto *label = title.findChild<QLabel *>(QStringLiteral("label_title"));
        auto *close = title.findChild<QPushButton *>(QStringLiteral("btn_close"));
        QVERIFY(label);
        QVERIFY(close);
        QCOMPARE(label->parentWidget(), &title);
        QCOMPARE(close->parentWidget(), &title);
        // The size is checked before anything is shown, so it must come from a fixed size and not
        // from the layout. Equal minimum and maximum keep the layout from changing it later.
        QCOMPARE(close->size(), QSize(16, 16));
        QCOMPARE(close->minimumSize(), QSize(16, 16));
        QCOMPARE(close->maximumSize(), QSize(16, 16));
        QCOMPARE(close->focusPolicy(), Qt::NoFocus);
        QVERIFY(close->text().isEmpty());
        QVERIFY(!close->accessibleName().isEmpty());

        auto *layout = qobject_cast<QHBoxLayout *>(title.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins());
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->count(), 3);
        QCOMPARE(layout->itemAt(0)->widget(), label);
        // The spacer between label and button is the item with a stretch factor, so spare width
        // goes there and the button ends up at the right edge.
        QVERIFY(layout->itemAt(1)->spacerItem());
        QCOMPARE(layout->stretch(1), 1);
        QCOMPARE(layout->itemAt(2)->widget(), close);
    }

    void setTitle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("plain") << QStringLiteral("Tell us what you think");
        QTest::addRow("empty") << QString();
    }

    void setTitle()
    {
        QFETCH(QString, text);
        TitledDialog fixture;
        // A first title is set so that the empty row proves a replacement: a SetTitle that skipped
        // empty strings would leave "before" in the label.
        fixture.title->SetTitle(QStringLiteral("before"));
        fixture.title->SetTitle(text);
        fixture.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.dialog));
        auto *label = fixture.title->findChild<QLabel *>(QStringLiteral("label_title"));
        QCOMPARE(label->text(), text);
        // The bar keeps the height its owner fixed, and the label the left edge.
        QCOMPARE(fixture.title->height(), 28);
        QCOMPARE(label->x(), 0);
    }

    void closeButtonVisibility_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addRow("shown") << true;
        QTest::addRow("hidden") << false;
    }

    void closeButtonVisibility()
    {
        QFETCH(bool, visible);
        TitledDialog fixture;
        fixture.title->SetTitle(QStringLiteral("Feedback"));
        fixture.title->SetCloseButtonVisible(visible);
        fixture.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.dialog));
        auto *close = fixture.title->findChild<QPushButton *>(QStringLiteral("btn_close"));
        auto *label = fixture.title->findChild<QLabel *>(QStringLiteral("label_title"));
        QCOMPARE(close->isVisible(), visible);
        QCOMPARE(label->x(), 0);
        // QRect::right() is the last column inside the rectangle, hence the minus one. A button 16
        // wide at x 364 in a bar 380 wide ends at 364 + 16 - 1 = 379.
        if (visible)
            QCOMPARE(close->geometry().right(), fixture.title->width() - 1);
    }

    void closeClosesParentFirst()
    {
        TitledDialog fixture;
        fixture.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.dialog));

        // Starts as true so that the check below cannot pass unless the handler ran and found the
        // dialog already hidden.
        bool parentVisibleAtSignal = true;
        int emissions = 0;
        connect(fixture.title, &CReviewWidgetTitle::signalCilckClose, this, [&] {
            ++emissions;
            parentVisibleAtSignal = fixture.dialog.isVisible();
        });
        QSignalSpy finished(&fixture.dialog, &QDialog::finished);

        auto *close = fixture.title->findChild<QPushButton *>(QStringLiteral("btn_close"));
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(emissions, 1);
        QVERIFY(!parentVisibleAtSignal);
        QVERIFY(!fixture.dialog.isVisible());
        // One emission of finished shows that the click ended the dialog once, not once from the
        // button and again from the signal.
        QCOMPARE(finished.count(), 1);
    }

    // Here the bar is a window of its own with no parent to close. The click must still emit the
    // signal, and the bar must not close itself instead.
    void closeWithoutParent()
    {
        CReviewWidgetTitle title;
        title.show();
        QVERIFY(QTest::qWaitForWindowExposed(&title));
        QSignalSpy clicked(&title, &CReviewWidgetTitle::signalCilckClose);
        QTest::mouseClick(title.findChild<QPushButton *>(QStringLiteral("btn_close")), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(title.isVisible());
    }

    // Where a press goes: the bar and its label take it (the move would start
    // there), the close button keeps its own, and the dialog sees none.
    void presses_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("dragEnabled");
        QTest::addColumn<int>("barPresses");

        QTest::addRow("bar, drag on") << QStringLiteral("bar") << true << 1;
        // The expected count is the same with dragging off: the switch must not make the bar let
        // the press through to the dialog.
        QTest::addRow("bar, drag off") << QStringLiteral("bar") << false << 1;
        QTest::addRow("label, drag on") << QStringLiteral("label_title") << true << 1;
        QTest::addRow("close button, drag on") << QStringLiteral("btn_close") << true << 0;
    }

    void presses()
    {
        QFETCH(QString, target);
        QFETCH(bool, dragEnabled);
        QFETCH(int, barPresses);

        TitledDialog fixture;
        fixture.title->SetTitle(QStringLiteral("Feedback"));
        fixture.title->SetDragEnabled(&fixture.dialog, dragEnabled);
        fixture.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.dialog));

        // Both counters are declared after the fixture and so are destroyed before it. Qt drops a
        // destroyed filter from the objects it watched.
        PressCounter onDialog;
        PressCounter onBar;
        fixture.dialog.installEventFilter(&onDialog);
        fixture.title->installEventFilter(&onBar);

        // "bar" is a marker of this test for the title bar itself. The other targets are object
        // names looked up among its children.
        QWidget *widget = target == QLatin1String("bar") ? fixture.title : fixture.title->findChild<QWidget *>(target);
        QVERIFY(widget);
        // The bar is pressed at its middle, away from the label's left edge and the button. (3, 3)
        // lies inside the 16 by 16 button, and also near the label's corner.
        const QPoint point = target == QLatin1String("bar") ? QPoint(fixture.title->width() / 2, 14) : QPoint(3, 3);
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(onBar.presses, barPresses);
        QCOMPARE(onDialog.presses, 0);
        // A button counts as clicked when the release also lands on it, so press and release use
        // the same point.
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, point);
        // Releasing on the close button clicked it; anything else left it open.
        QCOMPARE(fixture.dialog.isVisible(), target != QLatin1String("btn_close"));
    }
};

// Q_OBJECT is used in a .cpp here, so the moc output has to be included after the class.
ZR_TEST_MAIN(tst_CReviewWidgetTitle)
#include "tst_CReviewWidgetTitle.moc"
