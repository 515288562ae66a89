// The text box: its own right-to-left placeholder, looked at as pixels (where
// ink lands in the viewport for each state of the document), and its length
// limit, which cuts what the user enters before the document takes it.

#include "TestMain.h"

#include "ui/CTextEdit.h"

#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextCursor>

namespace {

// The bounding box of everything painted over the viewport's base colour.
QRect inkIn(QTextEdit &edit)
{
    // The image has one pixel per widget unit, so widget coordinates can be used directly as pixel
    // coordinates.
    QImage image(edit.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    edit.render(&image);
    // The viewport is a child inset by the frame. Mapping its origin into the edit leaves the
    // frame out of the scan, which would otherwise count as ink.
    const QRect viewport(edit.viewport()->mapTo(&edit, QPoint(0, 0)), edit.viewport()->size());
    const QRgb base = edit.palette().color(QPalette::Base).rgb();
    QRect ink;
    // QRect::bottom() and right() are inclusive, so the loops need <= to reach the last row and
    // column.
    for (int y = viewport.top(); y <= viewport.bottom(); ++y) {
        for (int x = viewport.left(); x <= viewport.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Only a clear difference in grey counts, which leaves out faint edges of smoothed
            // glyphs. On a base of 255 a pixel of 214 is ink (41 apart) and one of 215 is not
            // (40).
            if (qAbs(qGray(pixel) - qGray(base)) > 40)
                ink |= QRect(x - viewport.left(), y - viewport.top(), 1, 1);
        }
    }
    // Uniting with a null rectangle gives the other one, so the box starts at the first ink pixel.
    // If there was none it stays null, which callers test with isNull(). Coordinates are relative
    // to the viewport.
    return ink;
}

// The blinking text cursor would count as ink; keep the focus elsewhere.
void showUnfocused(QTextEdit &edit)
{
    // The policy is set before show(), because a window being activated may give the focus to its
    // widget.
    edit.setFocusPolicy(Qt::NoFocus);
    edit.show();
}

// Unbroken letters, a to z over and over: one word Qt has to lay out whole.
QString letters(int units)
{
    // The string starts with undefined contents, so the loop has to write every unit. After z it
    // wraps: letters(28) ends in "zab".
    QString text(units, Qt::Uninitialized);
    for (int i = 0; i < units; ++i)
        text[i] = QChar(u'a' + i % 26);
    return text;
}

// One character of four UTF-8 bytes, which QString stores as a surrogate pair. Its size() is
// therefore 2, and a cut between the two units would leave half a character.
const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80");

// How text reaches the box from the user.
enum class Entry { Paste, Drop, Key, InputMethod };

// Enters the text into the box the way the user would; false when this
// platform cannot (no clipboard).
bool enter(CTextEdit &edit, Entry how, const QString &text)
{
    switch (how) {
    case Entry::Paste:
        QApplication::clipboard()->setText(text);
        // The text is read back because setText() reports no failure. A platform that did not keep
        // it makes the caller skip the row instead of failing it.
        if (QApplication::clipboard()->text() != text)
            return false;
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        break;
    case Entry::Drop: {
        // The events carry a pointer to this object. It can live on the stack because sendEvent()
        // returns after the event has been handled.
        QMimeData data;
        data.setText(text);
        const QPoint at = edit.viewport()->rect().bottomRight();
        // A drop needs the whole sequence: Qt passes moves and drops on to the widget that
        // accepted the enter event. They go to the viewport, which is what receives drags in a
        // scroll area.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit.viewport(), &drop);
        break;
    }
    case Entry::Key: {
        // One key event can carry any amount of text (a compressed repeat, a
        // tool that types for the user).
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &key);
        break;
    }
    case Entry::InputMethod: {
        // The event has no preedit text, so it stands for a finished composition that commits its
        // string in one step.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(&edit, &commit);
        break;
    }
    }
    return true;
}

} // namespace

// Lets Entry be stored in a QVariant, which the test's data column and QFETCH need. The macro
// specialises a Qt template and so has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Entry)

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
        // "own" goes to SetPlaceholder and "builtIn" to QTextEdit's setPlaceholderText. The two
        // are told apart by side: the own one inks the right half, the built-in one the left.
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inkLeft");
        QTest::addColumn<bool>("inkRight");

        const QString own = QStringLiteral("Tell us");
        QTest::addRow("own placeholder, empty document") << own << QString() << QString() << false << true;
        // Neither a space nor a line break leaves ink, yet both make the document non-empty. These
        // rows show that the placeholder depends on the document being empty, not on the text
        // looking blank.
        QTest::addRow("own placeholder, a space") << own << QString() << QStringLiteral(" ") << false << false;
        QTest::addRow("own placeholder, a line break") << own << QString() << QStringLiteral("\n") << false << false;
        QTest::addRow("own placeholder, text typed") << own << QString() << QStringLiteral("Hello") << true << false;
        QTest::addRow("no own placeholder") << QString() << QString() << QString() << false << false;
        // The two placeholders are independent: setting one does not suppress the other, so both
        // halves have ink.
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
        // Ink is one bounding box, so a box that crosses the middle sets both flags. The sample
        // texts must stay short enough to fit in half of the 300 pixel wide box.
        QCOMPARE(!ink.isNull() && ink.left() < middle, inkLeft);
        QCOMPARE(!ink.isNull() && ink.right() >= middle, inkRight);
        if (inkRight && !inkLeft) {
            // Against the right edge, inside the document margin, at the top.
            const int margin = int(edit.document()->documentMargin());
            // The ink must end within a band of 4 pixels at the margin, as the last glyph may have
            // some space on its right. With a margin of 4 in a viewport 298 wide, right() has to
            // be from 290 to 294.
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

        // A space paints nothing itself, so any ink found now could only be the placeholder still
        // showing.
        edit.insertPlainText(QStringLiteral(" "));
        QVERIFY(inkIn(edit).isNull());
        edit.textCursor().deletePreviousChar();
        QVERIFY(edit.document()->isEmpty());
        // Comparing the boxes shows that the placeholder returns to the same place once the
        // document is empty again, not merely that something is painted.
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
        // One line of text cannot be taller than the line spacing, so a greater height means the
        // placeholder was broken into at least two lines.
        QVERIFY2(ink.height() > line, qPrintable(QString::number(ink.height())));
        QVERIFY(ink.right() < edit.viewport()->width());
        QVERIFY(ink.left() >= 0);
    }

    void limitCutsWhatIsEntered_data()
    {
        QTest::addColumn<Entry>("how");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("inserted");

        // 1 << 20 is 1,048,576 units and 10 << 20 is 10,485,760, far above the limit of 200.
        // Laying out one word of that length is the cost the limit has to prevent.
        const QString mebibyte = letters(1 << 20);
        const QString tenMebibytes = letters(10 << 20);
        const QString x150(150, QLatin1Char('x'));
        const QString x200(200, QLatin1Char('x'));
        // The pair takes units 199 and 200, counted from 0, so a cut at 200 would split it. The
        // whole pair is dropped and 199 units remain, one below the limit.
        const QString across = QString(199, QLatin1Char('a')) + kFace + QString(49, QLatin1Char('b'));
        // Here the pair takes units 198 and 199 and ends exactly at the limit, so it is kept and
        // the result is 200 units long.
        const QString inside = QString(198, QLatin1Char('a')) + kFace + QString(50, QLatin1Char('b'));
        // 150 pairs are 300 units. The limit counts units, not characters, so 100 pairs fit into
        // 200.
        const QString faces = kFace.repeated(150);
        const struct {
            const char *name;
            Entry how;
        } ways[] = { { "paste", Entry::Paste }, { "drop", Entry::Drop }, { "key", Entry::Key },
            { "input method", Entry::InputMethod } };
        for (const auto &way : ways) {
            // Adds a row named after the way and the case, such as "paste: pairs only", with the
            // first column filled in. It returns the row by reference so that the caller can
            // stream the other columns.
            const auto row = [&way](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", way.name, name) << way.how;
            };
            row("1 MiB of letters") << 200 << QString() << false << mebibyte << mebibyte.left(200);
            row("10 MiB of letters") << 200 << QString() << false << tenMebibytes << tenMebibytes.left(200);
            row("pair across the cut") << 200 << QString() << false << across << QString(199, QLatin1Char('a'));
            row("pair just inside the cut")
                << 200 << QString() << false << inside << QString(198, QLatin1Char('a')) + kFace;
            row("pairs only") << 200 << QString() << false << faces << kFace.repeated(100);
            row("a short text") << 200 << QString() << false << QStringLiteral("hello") << QStringLiteral("hello");
            // The limit is for the whole document, so 150 units already there leave room for 200 -
            // 150 = 50.
            row("into a box holding text") << 200 << x150 << false << mebibyte << mebibyte.left(50);
            row("into a full box") << 200 << x200 << false << mebibyte << QString();
            // A limit of 0 means unlimited, so all 1000 letters go in.
            row("no limit") << 0 << QString() << false << letters(1000) << letters(1000);
            // A drop goes where it is dropped, not over the selection.
            if (way.how != Entry::Drop)
                row("over a selection of the whole box") << 200 << x200 << true << mebibyte << mebibyte.left(200);
        }
    }

    // What the user enters is cut before it reaches the document: the
    // document never holds more than the limit, so Qt never lays out more.
    void limitCutsWhatIsEntered()
    {
        QFETCH(Entry, how);
        QFETCH(int, limit);
        QFETCH(QString, existing);
        QFETCH(bool, selectAll);
        QFETCH(QString, entered);
        QFETCH(QString, inserted);

        CTextEdit edit;
        edit.resize(300, 100);
        edit.SetMaxLength(limit);
        edit.setPlainText(existing);
        QTextCursor cursor = edit.textCursor();
        // The cursor goes to the end, so that entered text is appended. For a selection it then
        // moves to the start with the anchor left behind, which covers the whole text.
        cursor.movePosition(QTextCursor::End);
        if (selectAll)
            cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));

        // The longest the document was, read as each change is made (before
        // any handler of textChanged could shorten it).
        int longest = 0;
        // characterCount() includes the final paragraph separator that even an empty document has,
        // hence the minus one below.
        QTextDocument *document = edit.document();
        connect(document, &QTextDocument::contentsChange, &edit,
            [&longest, document] { longest = qMax(longest, document->characterCount() - 1); });
        // Worked out before the text is entered, since the insertion changes the layout. A drop
        // lands at the text position nearest to the corner, a replaced selection begins at 0, and
        // the other ways insert at the end.
        const int at = how == Entry::Drop ? edit.cursorForPosition(edit.viewport()->rect().bottomRight()).position()
                                          : (selectAll ? 0 : existing.size());
        // A replaced selection gives its units back: with 200 of 200 selected nothing is kept, so
        // 200 new ones fit.
        const QString kept = selectAll ? QString() : existing;
        if (!enter(edit, how, entered))
            QSKIP("This platform has no clipboard");

        const QString text = edit.toPlainText();
        QCOMPARE(text.size(), kept.size() + inserted.size());
        QVERIFY(text == kept.left(at) + inserted + kept.mid(at));
        QCOMPARE(edit.textCursor().position(), at + inserted.size());
        // If the box had taken too much and trimmed it afterwards, the final text would look right
        // but the peak would exceed its length.
        QVERIFY2(longest <= text.size(), qPrintable(QString::number(longest)));
    }

    // At the limit the keys that insert are taken and change nothing; those
    // that remove or move still work.
    void fullBoxTakesNoMore()
    {
        CTextEdit edit;
        edit.SetMaxLength(200);
        edit.setPlainText(QString(199, QLatin1Char('x')));
        edit.moveCursor(QTextCursor::End);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // Created after the text was set, so its count covers just the keys below.
        QSignalSpy changed(&edit, &QTextEdit::textChanged);

        // One unit left: a character of two does not fit.
        QKeyEvent face(QEvent::KeyPress, 0, Qt::NoModifier, kFace);
        QApplication::sendEvent(&edit, &face);
        // The key is accepted although nothing is inserted. An ignored key event would be passed
        // on to a parent widget.
        QVERIFY(face.isAccepted());
        QCOMPARE(changed.count(), 0);

        QTest::keyClick(&edit, Qt::Key_Y);
        QCOMPARE(edit.toPlainText(), QString(199, QLatin1Char('x')) + QLatin1Char('y'));
        QTest::keyClick(&edit, Qt::Key_Z);
        QTest::keyClick(&edit, Qt::Key_Return);
        QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
        // The count runs from the start of the spy: the single change is the y that filled the
        // last unit. The refused character, the z and both kinds of Return add nothing.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(edit.toPlainText(), QString(199, QLatin1Char('x')) + QLatin1Char('y'));

        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(edit.toPlainText(), QString(199, QLatin1Char('x')));
        // A line break takes one unit like any character. Backspace has just freed one, so this
        // Return fits: 199 + 1 = 200.
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(edit.toPlainText(), QString(199, QLatin1Char('x')) + QLatin1Char('\n'));
        QCOMPARE(edit.GetMaxLength(), 200);
    }

    // With no own placeholder set, the box must paint exactly like a plain QTextEdit, including
    // the built-in placeholder. Both get the same size, text and focus state, so that any
    // differing pixel comes from the class.
    void withoutOwnPlaceholderLikeQTextEdit()
    {
        CTextEdit own;
        QTextEdit plain;
        // The cast gives both list entries the same pointer type, without which the type of the
        // braced list could not be deduced.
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
