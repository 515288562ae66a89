// The demo host's style sheet as a user meets it, in a real window on a
// private X server where one can be had: every text it colours reads at 4.5:1
// or better, and keyboard focus on a star or a button shows at 3:1, from the
// moment the dialog opens.

#include "Contrast.h"
#include "DialogFixture.h"
#include "TestMain.h"

#include "XSession.h"

#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace {

// Pixels that changed between two pictures of a widget by 3:1 or more: a
// focus mark is seen when they run at least along one side of the widget.
int markedPixels(const QImage &after, const QImage &before)
{
    if (after.size() != before.size())
        return -1;
    int marked = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (zr_test::contrast(after.pixel(x, y), before.pixel(x, y)) >= 3.0)
                ++marked;
        }
    }
    return marked;
}

} // namespace

class tst_DemoSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qInfo("window system: %s", qPrintable(QGuiApplication::platformName()));
        zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
        const QString assets = QStringLiteral(ZR_DEMO_ASSETS);
        QDir::setSearchPaths(QStringLiteral("demo"), { assets + QStringLiteral("/skin/demo") });
        QFile sheet(assets + QStringLiteral("/demo-host.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        // As the demo host sets it: a style sheet cannot.
        QPalette palette = qApp->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0x69, 0x70, 0x80));
        qApp->setPalette(palette);
    }

    void textsReadWell_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("Submit label") << QStringLiteral("submit");
        QTest::addRow("chosen option") << QStringLiteral("option");
        QTest::addRow("placeholder") << QStringLiteral("placeholder");
    }

    void textsReadWell()
    {
        QFETCH(QString, what);

        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("ct")), true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QVector<CQuestionItem *> rows = zr_test::rowsOf(&dialog);
        QAbstractButton *option = zr_test::optionButtons(rows.at(0)).first();
        option->click();
        auto *submit = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
        QVERIFY(submit->isEnabled());

        QWidget *widget = nullptr;
        QRect area;
        if (what == QLatin1String("submit")) {
            widget = submit;
            area = submit->rect().adjusted(20, 8, -20, -8);
        } else if (what == QLatin1String("option")) {
            widget = option;
            area = option->rect().adjusted(10, 6, -10, -6);
        } else {
            auto *box = rows.at(1)->findChild<QTextEdit *>();
            widget = box->viewport();
            area = QRect(0, 0, widget->width() / 2, 24);
        }
        const QImage image = widget->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
        const double contrast = zr_test::contrastIn(image, pixels);
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast, 'f', 2)));
    }

    void focusShows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("checked");
        QTest::addRow("star") << QStringLiteral("score_3") << false;
        QTest::addRow("chosen star") << QStringLiteral("score_3") << true;
        QTest::addRow("option") << QStringLiteral("option_button") << false;
        QTest::addRow("chosen option") << QStringLiteral("option_button") << true;
        QTest::addRow("Submit") << QStringLiteral("pushButton_submit") << false;
    }

    // What changes when the control takes the keyboard focus stands out from
    // what was there before at 3:1, along at least one side of it.
    void focusShows()
    {
        QFETCH(QString, name);
        QFETCH(bool, checked);

        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QList<QAbstractButton *> options = zr_test::optionButtons(zr_test::rowsOf(&dialog).first());
        // Submit is enabled by a chosen option; the second keeps the focus off
        // the first until the test gives it.
        options.at(1)->click();
        options.at(1)->setFocus(Qt::TabFocusReason);
        QAbstractButton *button = nullptr;
        if (name == QLatin1String("option_button"))
            button = options.first();
        else
            button = dialog.findChild<QAbstractButton *>(name);
        QVERIFY(button);
        if (checked)
            button->click();
        options.at(1)->setFocus(Qt::TabFocusReason);
        QVERIFY(!button->hasFocus());
        const QSize before = button->size();
        const QImage unfocused = button->grab().toImage();

        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QCOMPARE(button->size(), before);
        const QImage focused = button->grab().toImage();
        const int marked = markedPixels(focused, unfocused);
        const int side = qRound(qMin(button->width(), button->height()) * focused.devicePixelRatio());
        QVERIFY2(marked >= side, qPrintable(QStringLiteral("%1 pixels at 3:1, %2 needed").arg(marked).arg(side)));
    }

    // The dialog opens with the focus on the first star, as the window
    // system hands it over (not by Tab), and the mark shows then already,
    // whether the host opened it from a click or a key.
    void focusShowsAtOpen_data()
    {
        QTest::addColumn<bool>("fromKeyboard");
        QTest::addRow("opened by a click") << false;
        QTest::addRow("opened by a key") << true;
    }

    void focusShowsAtOpen()
    {
        QFETCH(bool, fromKeyboard);

        QWidget host;
        auto *open = new QPushButton(QStringLiteral("Rate"), &host);
        host.resize(300, 200);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        open->setFocus(Qt::TabFocusReason);

        CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("c")), true, &host);
        connect(open, &QPushButton::clicked, &dialog, [&dialog] {
            dialog.show();
            dialog.activateWindow();
        });
        if (fromKeyboard)
            QTest::keyClick(open, Qt::Key_Space);
        else
            QTest::mouseClick(open, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QRadioButton *first = dialog.findChild<QRadioButton *>(QStringLiteral("score_1"));
        QTRY_VERIFY(first->hasFocus());
        const QImage atOpen = first->grab().toImage();

        zr_test::optionButtons(zr_test::rowsOf(&dialog).first()).first()->setFocus(Qt::TabFocusReason);
        QVERIFY(!first->hasFocus());
        const QImage unfocused = first->grab().toImage();
        const int marked = markedPixels(atOpen, unfocused);
        const int side = qRound(qMin(first->width(), first->height()) * atOpen.devicePixelRatio());
        QVERIFY2(marked >= side, qPrintable(QStringLiteral("%1 pixels at 3:1, %2 needed").arg(marked).arg(side)));
    }
};

int main(int argc, char **argv)
{
    const int relocated = zr_test::runRelocated(argc, argv);
    if (relocated >= 0)
        return relocated;
    zr_test::useOffscreenPlatformOnWindows();
    const int onX = zr_test::runOnXServer(argc, argv, QSize(1280, 1024));
    if (onX >= 0)
        return onX;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_DemoSheet tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_DemoSheet.moc"
