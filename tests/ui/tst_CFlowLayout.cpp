// Placements of the flow layout in both directions, its size answers and its
// item list, on fixed-size items so that every rectangle is exact.

#include "TestMain.h"

#include "CommonData/CurrentLanguage.h"
#include "ui/CFlowLayout.h"

#include <QPointer>
#include <QProxyStyle>
#include <QSpacerItem>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(QVector<QSize>)
Q_DECLARE_METATYPE(QVector<QRect>)

namespace {

// Pins the spacings a style reports, so the default-spacing paths are exact.
class PinnedSpacingStyle : public QProxyStyle {
public:
    // A fixed base style keeps the remaining metrics independent of the desktop the tests run on.
    PinnedSpacingStyle()
        : QProxyStyle(QStringLiteral("Fusion"))
    {
    }

    // Answers for a layout installed on a widget: defaultSpacing expects 9 and 11 from here. They
    // differ from the 7 and 5 of layoutSpacing, so a result shows which of the two was asked.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_LayoutHorizontalSpacing)
            return 9;
        if (metric == PM_LayoutVerticalSpacing)
            return 11;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // Answers for the gap between two items when the layout has no spacing of its own;
    // spacingFromTheItemsStyle relies on these values.
    int layoutSpacing(QSizePolicy::ControlType, QSizePolicy::ControlType, Qt::Orientation orientation,
        const QStyleOption *, const QWidget *) const override
    {
        return orientation == Qt::Horizontal ? 7 : 5;
    }
};

// The item belongs to nobody until a layout takes it through addItem; from then on the layout
// deletes it.
QSpacerItem *fixedItem(const QSize &size)
{
    return new QSpacerItem(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QVector<QSize> repeated(int count, const QSize &size)
{
    return QVector<QSize>(count, size);
}

} // namespace

// Each test builds its own layouts and compares exact rectangles. The one state shared between
// tests is the global current language, which the layout reads when it places its items.
class tst_CFlowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Runs after each test and data row, so a row's language does not reach the next one. It
        // comes before the check because a failing QVERIFY returns at once.
        GetCurrentLanguage().clear();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // Each row gives the items in the order they are added and, in the same order, the rectangles
    // expected for them. The height is what heightForWidth answers for the row's width, margins
    // included.
    void placement_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("vSpacing");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QVector<QSize>>("items");
        QTest::addColumn<QVector<QRect>>("placed");
        QTest::addColumn<int>("height");

        const QString ltr;
        const QString rtl = QStringLiteral("Arabic");
        const QSize button(100, 30);

        // Horizontal spacing is 16 throughout; the vertical one varies so that
        // line breaks show which spacing they used.
        QTest::addRow("ltr, 333 wide: one line")
            << ltr << 0 << 16 << QRect(0, 0, 333, 200) << repeated(3, button)
            << QVector<QRect> { { 0, 0, 100, 30 }, { 116, 0, 100, 30 }, { 232, 0, 100, 30 } } << 30;
        // The third button would start at 232 and end on column 331, the last one of the area, and
        // that already wraps: a left-to-right line needs one spare column. The new line starts at
        // 30 + 16 = 46, and 46 + 30 gives 76.
        QTest::addRow("ltr, 332 wide: last pixel on the last column wraps")
            << ltr << 0 << 16 << QRect(0, 0, 332, 200) << repeated(3, button)
            << QVector<QRect> { { 0, 0, 100, 30 }, { 116, 0, 100, 30 }, { 0, 46, 100, 30 } } << 76;
        // Placed from the right edge: 332 - 100 = 232, then 232 - 16 - 100 = 116, then 0. No spare
        // column is needed here, unlike left to right at the same width.
        QTest::addRow("rtl, 332 wide: starting on the first column fits")
            << rtl << 0 << 16 << QRect(0, 0, 332, 200) << repeated(3, button)
            << QVector<QRect> { { 232, 0, 100, 30 }, { 116, 0, 100, 30 }, { 0, 0, 100, 30 } } << 30;
        // The third button would start at 115 - 16 - 100 = -1, left of the area, so it wraps.
        QTest::addRow("rtl, 331 wide: wraps to the right edge")
            << rtl << 0 << 16 << QRect(0, 0, 331, 200) << repeated(3, button)
            << QVector<QRect> { { 231, 0, 100, 30 }, { 115, 0, 100, 30 }, { 231, 46, 100, 30 } } << 76;
        // Positions shift with the rectangle, but the height does not count its offset.
        QTest::addRow("ltr, offset rectangle")
            << ltr << 0 << 16 << QRect(10, 20, 333, 50) << repeated(3, button)
            << QVector<QRect> { { 10, 20, 100, 30 }, { 126, 20, 100, 30 }, { 242, 20, 100, 30 } } << 30;
        // The margins leave columns 4 to 335. The third button would start at 236 and end on 335,
        // so it wraps to 4 + 30 + 16 = 50; the height is 50 + 30 + 4 = 84.
        QTest::addRow("ltr, margin 4 narrows the area")
            << ltr << 4 << 16 << QRect(0, 0, 340, 200) << repeated(3, button)
            << QVector<QRect> { { 4, 4, 100, 30 }, { 120, 4, 100, 30 }, { 4, 50, 100, 30 } } << 84;
        // The same area holds all three in this direction, the last starting exactly on column 4.
        QTest::addRow("rtl, margin 4") << rtl << 4 << 16 << QRect(0, 0, 340, 200) << repeated(3, button)
                                       << QVector<QRect> { { 236, 4, 100, 30 }, { 120, 4, 100, 30 }, { 4, 4, 100, 30 } }
                                       << 38;
        // The first item of a line is placed even when it does not fit; wrapping it would only
        // leave an empty line above.
        QTest::addRow("ltr, item wider than the area stays alone at the start")
            << ltr << 0 << 10 << QRect(0, 0, 50, 200) << QVector<QSize> { { 100, 20 }, { 30, 20 } }
            << QVector<QRect> { { 0, 0, 100, 20 }, { 0, 30, 30, 20 } } << 50;
        // The right edge is kept: 50 - 100 = -50 for the wide item, 50 - 30 = 20 for the next.
        QTest::addRow("rtl, item wider than the area overflows to the left")
            << rtl << 0 << 10 << QRect(0, 0, 50, 200) << QVector<QSize> { { 100, 20 }, { 30, 20 } }
            << QVector<QRect> { { -50, 0, 100, 20 }, { 20, 30, 30, 20 } } << 50;
        // Items are aligned at the top of their line. The second line starts at 50 + 10 = 60,
        // below the taller button of the first, and is 40 tall, which makes 100. The rectangle's
        // own height of 0 limits nothing.
        QTest::addRow("ltr, lines as tall as their tallest item")
            << ltr << 0 << 10 << QRect(0, 0, 220, 0)
            << QVector<QSize> { { 100, 30 }, { 100, 50 }, { 100, 20 }, { 100, 40 } }
            << QVector<QRect> { { 0, 0, 100, 30 }, { 116, 0, 100, 50 }, { 0, 60, 100, 20 }, { 116, 60, 100, 40 } }
            << 100;
        QTest::addRow("rtl, lines as tall as their tallest item")
            << rtl << 0 << 10 << QRect(0, 0, 220, 0)
            << QVector<QSize> { { 100, 30 }, { 100, 50 }, { 100, 20 }, { 100, 40 } }
            << QVector<QRect> { { 120, 0, 100, 30 }, { 4, 0, 100, 50 }, { 120, 60, 100, 20 }, { 4, 60, 100, 40 } }
            << 100;
        // A second item would start at 76 and end on column 135, so each line holds one item.
        QTest::addRow("ltr, three lines")
            << ltr << 0 << 10 << QRect(0, 0, 100, 0) << repeated(3, QSize(60, 25))
            << QVector<QRect> { { 0, 0, 60, 25 }, { 0, 35, 60, 25 }, { 0, 70, 60, 25 } } << 95;
        QTest::addRow("ltr, empty") << ltr << 0 << 16 << QRect(0, 0, 300, 100) << QVector<QSize>() << QVector<QRect>()
                                    << 0;
        // Without items the margin above and the one below remain.
        QTest::addRow("ltr, empty with margin 6")
            << ltr << 6 << 16 << QRect(0, 0, 300, 100) << QVector<QSize>() << QVector<QRect>() << 12;
        // Nothing fits, so each item gets a line of its own and ends at the right edge, x = 0 -
        // 40.
        QTest::addRow("rtl, zero width") << rtl << 0 << 10 << QRect(0, 0, 0, 0) << repeated(2, QSize(40, 20))
                                         << QVector<QRect> { { -40, 0, 40, 20 }, { -40, 30, 40, 20 } } << 50;
        QTest::addRow("ltr, negative width") << ltr << 0 << 10 << QRect(0, 0, -20, 0) << repeated(2, QSize(40, 20))
                                             << QVector<QRect> { { 0, 0, 40, 20 }, { 0, 30, 40, 20 } } << 50;
        // Only the exact name turns the placement around.
        QTest::addRow("lower-case arabic is left to right")
            << QStringLiteral("arabic") << 0 << 16 << QRect(0, 0, 332, 200) << repeated(3, button)
            << QVector<QRect> { { 0, 0, 100, 30 }, { 116, 0, 100, 30 }, { 0, 46, 100, 30 } } << 76;
    }

    // Checks that setGeometry and heightForWidth agree on the line breaks: one places the items,
    // the other only answers with the height.
    void placement()
    {
        QFETCH(QString, language);
        QFETCH(int, margin);
        QFETCH(int, vSpacing);
        QFETCH(QRect, rect);
        QFETCH(QVector<QSize>, items);
        QFETCH(QVector<QRect>, placed);
        QFETCH(int, height);

        GetCurrentLanguage() = language;
        // No parent: the layout is asked before it is installed anywhere.
        CFlowLayout layout(margin, 16, vSpacing);
        // Kept only to read the geometries back; the layout owns the items and deletes them.
        QVector<QSpacerItem *> added;
        for (const QSize &size : qAsConst(items)) {
            added.append(fixedItem(size));
            layout.addItem(added.last());
        }
        QCOMPARE(layout.count(), items.size());

        layout.setGeometry(rect);
        // The layout reports the whole rectangle it was given, not the area inside the margins.
        QCOMPARE(layout.geometry(), rect);
        for (int i = 0; i < added.size(); ++i)
            QCOMPARE(added.at(i)->geometry(), placed.at(i));
        QCOMPARE(layout.heightForWidth(rect.width()), height);
    }

    void heightForWidthMovesNothing()
    {
        CFlowLayout layout(0, 16, 16);
        QSpacerItem *item = fixedItem(QSize(100, 30));
        layout.addItem(item);
        layout.addItem(fixedItem(QSize(100, 30)));
        layout.setGeometry(QRect(0, 0, 400, 100));
        // At 150 wide the second item would wrap, giving 30 + 16 + 30 = 76. Both items must still
        // stand where the 400 wide placement put them, since a question about height may not move
        // anything.
        QCOMPARE(layout.heightForWidth(150), 76);
        QCOMPARE(item->geometry(), QRect(0, 0, 100, 30));
        QCOMPARE(layout.itemAt(1)->geometry(), QRect(116, 0, 100, 30));
    }

    void languageSwitchAtNextPlacement()
    {
        CFlowLayout layout(0, 16, 16);
        QSpacerItem *first = fixedItem(QSize(100, 30));
        layout.addItem(first);
        layout.setGeometry(QRect(0, 0, 332, 50));
        QCOMPARE(first->geometry().x(), 0);

        // Changing the language moves nothing by itself. The same rectangle is then set again, so
        // the layout has to place its items even when its geometry is unchanged: 332 - 100 = 232.
        GetCurrentLanguage() = QStringLiteral("Arabic");
        QCOMPARE(first->geometry().x(), 0);
        layout.setGeometry(QRect(0, 0, 332, 50));
        QCOMPARE(first->geometry().x(), 232);

        GetCurrentLanguage() = QStringLiteral("English");
        layout.setGeometry(QRect(0, 0, 332, 50));
        QCOMPARE(first->geometry().x(), 0);
    }

    void sizeAnswers_data()
    {
        QTest::addColumn<int>("margin");
        QTest::addColumn<QVector<QSize>>("items");
        QTest::addColumn<QSize>("expected");

        QTest::addRow("empty") << 0 << QVector<QSize>() << QSize(-1, -1);
        // The empty size of -1 also gets twice the margin added: -1 + 6 = 5.
        QTest::addRow("empty, margin 3") << 3 << QVector<QSize>() << QSize(5, 5);
        // The width comes from the first item and the height from the second.
        QTest::addRow("largest item in each direction")
            << 0 << QVector<QSize> { { 100, 20 }, { 40, 60 } } << QSize(100, 60);
        QTest::addRow("plus twice the margin") << 2 << QVector<QSize> { { 100, 20 }, { 40, 60 } } << QSize(104, 64);
    }

    void sizeAnswers()
    {
        QFETCH(int, margin);
        QFETCH(QVector<QSize>, items);
        QFETCH(QSize, expected);

        CFlowLayout layout(margin, 16, 16);
        for (const QSize &size : qAsConst(items))
            layout.addItem(fixedItem(size));
        // The minimum is the largest single item, not a whole line, so the spacing of 16 plays no
        // part in it; the size hint gives the same answer.
        QCOMPARE(layout.minimumSize(), expected);
        QCOMPARE(layout.sizeHint(), expected);
        QCOMPARE(layout.expandingDirections(), Qt::Orientations());
        QVERIFY(layout.hasHeightForWidth());
    }

    void itemList_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("valid");

        QTest::addRow("-1") << -1 << false;
        QTest::addRow("first") << 0 << true;
        QTest::addRow("last") << 2 << true;
        QTest::addRow("count") << 3 << false;
        QTest::addRow("far beyond") << 1000 << false;
    }

    // An index outside 0 to 2 has to give a null pointer from itemAt and takeAt alike and leave
    // the count at 3.
    void itemList()
    {
        QFETCH(int, index);
        QFETCH(bool, valid);

        CFlowLayout layout(0, 16, 16);
        QVector<QLayoutItem *> items;
        for (int i = 0; i < 3; ++i) {
            items.append(fixedItem(QSize(10 + i, 10)));
            layout.addItem(items.last());
        }
        QCOMPARE(layout.itemAt(index), valid ? items.at(index) : nullptr);
        QCOMPARE(layout.count(), 3);

        // takeAt hands the item over to the caller, so the layout no longer deletes it and the
        // test does so at the end; deleting the null pointer of an invalid index does nothing.
        QLayoutItem *taken = layout.takeAt(index);
        QCOMPARE(taken, valid ? items.at(index) : nullptr);
        QCOMPARE(layout.count(), valid ? 2 : 3);
        if (valid) {
            for (int i = 0; i < layout.count(); ++i)
                QVERIFY(layout.itemAt(i) != taken);
        }
        delete taken;
    }

    // A spacing of -1 asks the parent: none leaves -1, a widget answers through its style, a
    // layout with its own spacing.
    void defaultSpacing()
    {
        // Declared before the widget that uses it, because setStyle takes no ownership and the
        // style has to outlive the widget.
        PinnedSpacingStyle style;

        CFlowLayout detached(0, -1, -1);
        QCOMPARE(detached.horizontalSpacing(), -1);
        QCOMPARE(detached.verticalSpacing(), -1);

        QWidget owner;
        owner.setStyle(&style);
        auto *onWidget = new CFlowLayout(0, -1, -1);
        owner.setLayout(onWidget);
        QCOMPARE(onWidget->horizontalSpacing(), 9);
        QCOMPARE(onWidget->verticalSpacing(), 11);

        QWidget holder;
        auto *box = new QVBoxLayout(&holder);
        // A value the pinned style never gives; it serves both directions.
        box->setSpacing(13);
        auto *inLayout = new CFlowLayout(0, -1, -1);
        box->addLayout(inLayout);
        QCOMPARE(inLayout->horizontalSpacing(), 13);
        QCOMPARE(inLayout->verticalSpacing(), 13);

        // Zero is a real spacing and must not be taken for the default.
        CFlowLayout fixed(0, 0, 4);
        QCOMPARE(fixed.horizontalSpacing(), 0);
        QCOMPARE(fixed.verticalSpacing(), 4);
    }

    void spacingFromTheItemsStyle()
    {
        // Without a parent there is no default spacing: each item's own style
        // gives the gap between two push buttons.
        PinnedSpacingStyle style;
        QWidget holder;
        QVector<QWidget *> widgets;
        // Destroyed before holder and style. It deletes its QWidgetItems, while the widgets
        // themselves belong to holder.
        CFlowLayout layout(0, -1, -1);
        for (int i = 0; i < 3; ++i) {
            widgets.append(new QWidget(&holder));
            widgets.last()->setStyle(&style);
            widgets.last()->setFixedSize(100, 30);
            layout.addItem(new QWidgetItem(widgets.last()));
        }
        // The second widget starts at 100 + 7 = 107. The third would start at 214, outside the
        // area, so it wraps to 30 + 5 = 35, and the height is 35 + 30 = 65.
        layout.setGeometry(QRect(0, 0, 214, 100));
        QCOMPARE(widgets.at(0)->geometry(), QRect(0, 0, 100, 30));
        QCOMPARE(widgets.at(1)->geometry(), QRect(107, 0, 100, 30));
        QCOMPARE(widgets.at(2)->geometry(), QRect(0, 35, 100, 30));
        QCOMPARE(layout.heightForWidth(214), 65);
    }

    void inAWidget()
    {
        QWidget row;
        auto *layout = new CFlowLayout(0, 16, 16);
        row.setLayout(layout);
        // A QPointer turns null when its widget is deleted, which the check after deleting the
        // layout relies on.
        QVector<QPointer<QWidget>> buttons;
        for (int i = 0; i < 3; ++i) {
            auto *button = new QWidget;
            button->setFixedSize(100, 30);
            // The button is made without a parent; adding it to a layout already installed on row
            // makes row its parent.
            layout->addWidget(button);
            buttons.append(button);
        }
        QCOMPARE(buttons.first()->parentWidget(), &row);
        QVERIFY(row.hasHeightForWidth());
        QCOMPARE(row.heightForWidth(333), 30);
        QCOMPARE(row.heightForWidth(332), 76);

        row.resize(332, 76);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Retried because the placement may follow only once the event loop has handled the resize
        // and show.
        QTRY_COMPARE(buttons.at(2)->geometry(), QRect(0, 46, 100, 30));

        // Deleting the layout deletes its items, never the widgets.
        delete layout;
        for (const QPointer<QWidget> &button : qAsConst(buttons))
            QVERIFY(!button.isNull());
    }
};

// Widgets need a QApplication, so this is not the guiless variant.
ZR_TEST_MAIN(tst_CFlowLayout)
#include "tst_CFlowLayout.moc"
