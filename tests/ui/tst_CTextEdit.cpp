// The text box's own right-to-left placeholder, looked at as pixels: where ink
// lands in the viewport for each state of the document.

#include "TestMain.h"

#include "ui/CTextEdit.h"

#include <QImage>

namespace {

// The bounding box of everything painted over the viewport's base colour.
QRect inkIn(QTextEdit &edit)
{
    QImage image(edit.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    edit.render(&image);
    const QRect viewport(edit.viewport()->mapTo(&edit, QPoint(0, 0)), edit.viewport()->size());
    const QRgb base = edit.palette().color(QPalette::Base).rgb();
    QRect ink;
    for (int y = viewport.top(); y <= viewport.bottom(); ++y) {
        for (int x = viewport.left(); x <= viewport.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAbs(qGray(pixel) - qGray(base)) > 40)
                ink |= QRect(x - viewport.left(), y - viewport.top(), 1, 1);
        }
    }
    return ink;
}

// The blinking text cursor would count as ink; keep the focus elsewhere.
void showUnfocused(QTextEdit &edit)
{
    edit.setFocusPolicy(Qt::NoFocus);
    edit.show();
}

} // namespace

class tst_CTextEdit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }

    void construction()
    {
        CTextEdit edit;
        QVERIFY(edit.placeholderText().isEmpty());
        QVERIFY(edit.document()->isEmpty());
        QVERIFY(edit.acceptRichText());
    }

    void placeholderInk_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inkLeft");
        QTest::addColumn<bool>("inkRight");

        const QString own = QStringLiteral("Tell us");
        QTest::addRow("own placeholder, empty document") << own << QString() << QString() << false << true;
        QTest::addRow("own placeholder, a space") << own << QString() << QStringLiteral(" ") << false << false;
        QTest::addRow("own placeholder, a line break") << own << QString() << QStringLiteral("\n") << false << false;
        QTest::addRow("own placeholder, text typed") << own << QString() << QStringLiteral("Hello") << true << false;
        QTest::addRow("no own placeholder") << QString() << QString() << QString() << false << false;
        QTest::addRow("both placeholders") << own << QStringLiteral("Tell us") << QString() << true << true;
    }

    void placeholderInk()
    {
        QFETCH(QString, own);
        QFETCH(QString, builtIn);
        QFETCH(QString, text);
        QFETCH(bool, inkLeft);
        QFETCH(bool, inkRight);

        CTextEdit edit;
        edit.resize(300, 100);
        edit.SetPlaceholder(own);
        edit.setPlaceholderText(builtIn);
        edit.setPlainText(text);
        showUnfocused(edit);
        QVERIFY(QTest::qWaitForWindowExposed(&edit));

        const QRect ink = inkIn(edit);
        const int middle = edit.viewport()->width() / 2;
        QCOMPARE(!ink.isNull() && ink.left() < middle, inkLeft);
        QCOMPARE(!ink.isNull() && ink.right() >= middle, inkRight);
        if (inkRight && !inkLeft) {
            // Against the right edge, inside the document margin, at the top.
            const int margin = int(edit.document()->documentMargin());
            QVERIFY2(ink.right() <= edit.viewport()->width() - margin, qPrintable(QString::number(ink.right())));
            QVERIFY2(ink.right() >= edit.viewport()->width() - margin - 4, qPrintable(QString::number(ink.right())));
            QVERIFY(ink.top() >= margin);
            QVERIFY(ink.top() < margin + edit.fontMetrics().height());
        }
    }

    void placeholderGoesWithFirstCharacter()
    {
        CTextEdit edit;
        edit.resize(300, 100);
        edit.SetPlaceholder(QStringLiteral("Tell us"));
        showUnfocused(edit);
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QRect before = inkIn(edit);
        QVERIFY(!before.isNull());

        edit.insertPlainText(QStringLiteral(" "));
        QVERIFY(inkIn(edit).isNull());
        edit.textCursor().deletePreviousChar();
        QVERIFY(edit.document()->isEmpty());
        QCOMPARE(inkIn(edit), before);
    }

    void longPlaceholderWraps()
    {
        CTextEdit edit;
        edit.resize(160, 120);
        edit.SetPlaceholder(QStringLiteral("one two three four five six seven eight"));
        showUnfocused(edit);
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QRect ink = inkIn(edit);
        const int line = edit.fontMetrics().lineSpacing();
        QVERIFY2(ink.height() > line, qPrintable(QString::number(ink.height())));
        QVERIFY(ink.right() < edit.viewport()->width());
        QVERIFY(ink.left() >= 0);
    }

    void withoutOwnPlaceholderLikeQTextEdit()
    {
        CTextEdit own;
        QTextEdit plain;
        for (QTextEdit *edit : { static_cast<QTextEdit *>(&own), &plain }) {
            edit->resize(200, 80);
            edit->setPlaceholderText(QStringLiteral("Tell us"));
            showUnfocused(*edit);
            QVERIFY(QTest::qWaitForWindowExposed(edit));
        }
        QCOMPARE(own.grab().toImage(), plain.grab().toImage());
    }
};

ZR_TEST_MAIN(tst_CTextEdit)
#include "tst_CTextEdit.moc"
