// The library's own look, as a host without a sheet of its own applies it:
// stars that fill up to the chosen score and preview the one under the
// pointer, texts that read at 4.5:1, a focus mark on a star at 3:1.

#include "Contrast.h"
#include "DialogFixture.h"
#include "TestMain.h"

#include "ReviewManager.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Returns null when the dialog has no button of that name, and the callers use the result
// unchecked, so score must be 1 to 5.
QRadioButton *star(QWidget *dialog, int score)
{
    return dialog->findChild<QRadioButton *>(QStringLiteral("score_%1").arg(score));
}

// Pixels of the filled star's gold, which neither the empty star nor the
// panel has.
int goldPixels(QWidget *button)
{
    // grab() paints the button with the style sheet applied, so the count reflects what is drawn
    // and not only what the widget's properties say.
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red 255, green 180, blue 40 counts; white fails on green and blue, and a grey fails
            // because its red and blue are equal.
            if (c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 90)
                ++count;
        }
    }
    return count;
}

// Sends the event straight to the widget, so its handlers have run on return and the real pointer
// is neither needed nor moved. Any type other than Enter is sent as Leave.
void point(QWidget *widget, QEvent::Type type)
{
    if (type == QEvent::Enter) {
        const QPoint centre = widget->rect().center();
        const QPointF screen = widget->mapToGlobal(centre);
        // The three positions are the same centre in widget, window and screen coordinates, in the
        // order the constructor takes them.
        QEnterEvent enter(centre, widget->window()->mapFromGlobal(screen.toPoint()), screen);
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

} // namespace

class tst_DefaultLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests. The sheet is set on the application, so every dialog the
    // tests build later picks it up.
    void initTestCase()
    {
        zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
        const QString sheet = CReviewManager::DefaultStyleSheet();
        // An empty or wrong sheet stops the run here; otherwise it would only show up later as
        // puzzling pixel counts.
        QVERIFY(sheet.contains(QLatin1String("#CReviewDialog")));
        qApp->setStyleSheet(sheet);
    }

    void starsFillUpToTheScore_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("hovered");
        // Stars expected to be filled while the pointer is on the hovered one; 0 in the first two
        // columns means no click and no pointer. The pointer wins over the choice even when it is
        // lower: four chosen with the pointer on one fills only one.
        QTest::addColumn<int>("filled");
        QTest::addRow("nothing chosen") << 0 << 0 << 0;
        QTest::addRow("three chosen") << 3 << 0 << 3;
        QTest::addRow("five chosen") << 5 << 0 << 5;
        QTest::addRow("nothing chosen, pointer on two") << 0 << 2 << 2;
        QTest::addRow("three chosen, pointer on five") << 3 << 5 << 5;
        QTest::addRow("four chosen, pointer on one") << 4 << 1 << 1;
    }

    void starsFillUpToTheScore()
    {
        QFETCH(int, chosen);
        QFETCH(int, hovered);
        QFETCH(int, filled);

        // A new dialog for each row, so no choice or preview carries over from the row before.
        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (chosen)
            star(&dialog, chosen)->click();
        if (hovered)
            point(star(&dialog, hovered), QEvent::Enter);
        for (int score = 1; score <= 5; ++score) {
            QRadioButton *button = star(&dialog, score);
            // The property and the pixels are checked separately, because a property can change
            // without the style being applied again to the button.
            QCOMPARE(button->property("filled").toBool(), score <= filled);
            const int gold = goldPixels(button);
            QVERIFY2(score <= filled ? gold > 50 : gold == 0,
                qPrintable(QStringLiteral("star %1: %2 gold pixels").arg(score).arg(gold)));
        }
        // The pointer leaves: the chosen score shows again, and the choice is
        // the one clicked.
        if (hovered)
            point(star(&dialog, hovered), QEvent::Leave);
        // With four chosen and the pointer on one, star 1 alone was filled above; after the leave
        // stars 1 to 4 must be.
        for (int score = 1; score <= 5; ++score)
            QCOMPARE(star(&dialog, score)->property("filled").toBool(), score <= chosen);
        // Filled and checked differ: with three chosen, stars 1 to 3 are filled but only star 3 is
        // checked. With nothing chosen no star may be checked, so a preview must not select.
        for (int score = 1; score <= 5; ++score)
            QCOMPARE(star(&dialog, score)->isChecked(), score == chosen);
    }

    void textsReadWell_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("Submit label") << QStringLiteral("submit");
        QTest::addRow("chosen option") << QStringLiteral("option");
        QTest::addRow("option") << QStringLiteral("plain option");
    }

    void textsReadWell()
    {
        QFETCH(QString, what);

        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QAbstractButton *> options = zr_test::optionButtons(zr_test::rowsOf(&dialog).first());
        // Makes the first option the chosen sample and leaves the second as the plain one, so the
        // first question needs at least two options.
        options.first()->click();
        QWidget *widget = options.at(what == QLatin1String("plain option") ? 1 : 0);
        if (what == QLatin1String("submit"))
            widget = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
        // A disabled control may be drawn in other colours, so the measurement counts only for an
        // enabled one.
        QVERIFY(widget->isEnabled());
        const QImage image = widget->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        // The inset keeps the border and corners out of the measurement. The area is in logical
        // pixels and the image in device pixels: a 100 by 32 button gives 80 by 20 at (10, 6),
        // which at a ratio of 2 becomes 160 by 40 at (20, 12).
        const QRect area = widget->rect().adjusted(10, 6, -10, -6);
        const double contrast = zr_test::contrastIn(image, QRect(area.topLeft() * ratio, area.size() * ratio));
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast, 'f', 2)));
    }

    // What changes when a star takes the keyboard focus must stand out from
    // what was there before at 3:1, along at least one side of the star.
    void focusOnAStarShows()
    {
        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true);
        dialog.show();
        dialog.activateWindow();
        // A widget has the focus only while its window is active, so being exposed is not enough
        // here.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QAbstractButton *option = zr_test::optionButtons(zr_test::rowsOf(&dialog).first()).first();
        // Parks the focus on an option, so that the first picture shows star 3 without it.
        option->setFocus(Qt::TabFocusReason);
        QRadioButton *button = star(&dialog, 3);
        const QSize before = button->size();
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        // The mark must not resize the star, which would shift the layout; the comparison below
        // also needs both pictures to match pixel for pixel.
        QCOMPARE(button->size(), before);
        const QImage focused = button->grab().toImage();
        QCOMPARE(focused.size(), unfocused.size());
        int marked = 0;
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) {
                // A pixel that did not change has a contrast of 1 with itself, so only what the
                // focus alters is counted.
                if (zr_test::contrast(focused.pixel(x, y), unfocused.pixel(x, y)) >= 3.0)
                    ++marked;
            }
        }
        // The length of one side in device pixels: 32 at a ratio of 1, 48 at 1.5.
        const int side = qRound(32 * focused.devicePixelRatio());
        QVERIFY2(marked >= side, qPrintable(QStringLiteral("%1 pixels at 3:1").arg(marked)));
    }

    // The window system, not Tab, hands the first star the focus when the
    // dialog opens; the mark shows then already.
    void focusShowsAtOpen()
    {
        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QRadioButton *first = star(&dialog, 1);
        // The focus may arrive through the event loop after the window turns active, so this polls
        // instead of checking once.
        QTRY_VERIFY(first->hasFocus());
        // The focused picture has to come first here, because setting the focus back later would
        // no longer show the state at opening.
        const QImage atOpen = first->grab().toImage();
        // Only moves the focus and does not click, so no choice changes and the two pictures of
        // the star differ by its focus alone.
        zr_test::optionButtons(zr_test::rowsOf(&dialog).first()).first()->setFocus(Qt::TabFocusReason);
        const QImage unfocused = first->grab().toImage();
        QCOMPARE(atOpen.size(), unfocused.size());
        int marked = 0;
        for (int y = 0; y < atOpen.height(); ++y) {
            for (int x = 0; x < atOpen.width(); ++x) {
                if (zr_test::contrast(atOpen.pixel(x, y), unfocused.pixel(x, y)) >= 3.0)
                    ++marked;
            }
        }
        const int side = qRound(32 * atOpen.devicePixelRatio());
        QVERIFY2(marked >= side, qPrintable(QStringLiteral("%1 pixels at 3:1").arg(marked)));
    }
};

ZR_TEST_MAIN(tst_DefaultLook)
#include "tst_DefaultLook.moc"
