// The demo host's style sheet as a user meets it: every text it colours reads
// at 4.5:1 or better, and keyboard focus on a button shows.

#include "Contrast.h"
#include "DialogFixture.h"
#include "TestMain.h"

#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>

class tst_DemoSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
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
        QTest::addRow("option") << QStringLiteral("option_button") << false;
        QTest::addRow("chosen option") << QStringLiteral("option_button") << true;
        QTest::addRow("Submit") << QStringLiteral("pushButton_submit") << false;
    }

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
        auto *button = name == QLatin1String("option_button")
            ? options.first()
            : static_cast<QAbstractButton *>(dialog.findChild<QPushButton *>(name));
        if (checked)
            button->click();
        options.at(1)->setFocus(Qt::TabFocusReason);
        QVERIFY(!button->hasFocus());
        const QSize before = button->size();
        const QImage unfocused = button->grab().toImage();

        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QCOMPARE(button->size(), before);
        QVERIFY(button->grab().toImage() != unfocused);
    }
};

ZR_TEST_MAIN(tst_DemoSheet)
#include "tst_DemoSheet.moc"
