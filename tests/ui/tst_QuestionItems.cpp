// The question rows as the dialog uses them: what the factory makes, how the
// option buttons and text boxes answer, the answer states and records, the
// width fitting of long options, the title line, and that service texts are
// shown as plain text.

#include "TestBuilders.h"
#include "TestMain.h"

#include "CommonData/CurrentLanguage.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CFlowLayout.h"
#include "ui/CQuestionItem.h"
#include "ui/CQuestionItemFactory.h"
#include "ui/CSelectQuestionItem.h"
#include "ui/CSimpleQuestionItem.h"
#include "ui/CTextEdit.h"
#include "ui/CWindowSizeManager.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

namespace kind = zr_review::question_kind;
namespace state = zr_review::answer_state;

// The row comes back without a parent, so a test either holds it in a QScopedPointer or adds it to
// a window's layout, which then owns it. The result can be null, as factory() shows for a choice
// question with neither options nor a box, so a test that uses the row unchecked has to describe a
// question the factory accepts.
CQuestionItem *make(const QuestionInfo &info)
{
    return CQuestionItemFactory::GetInstance()->CreateQuestionItem(info);
}

// Finds the buttons by object name at any depth, in child order. That order is not promised to be
// the one on screen, so use this for counting or for picking one button, and displayedButtons()
// where the position matters.
QList<QPushButton *> optionButtons(const QWidget *row)
{
    return row->findChildren<QPushButton *>(QStringLiteral("option_button"));
}

// CFlowLayout has no meta-object of its own, so findChild cannot tell it
// from any other layout.
CFlowLayout *findFlow(const QWidget *row)
{
    // The search is recursive, so it reaches the flow layout although it is nested in the row's
    // main layout.
    const QList<QLayout *> layouts = row->findChildren<QLayout *>();
    for (QLayout *layout : layouts) {
        if (auto *flow = dynamic_cast<CFlowLayout *>(layout))
            return flow;
    }
    // Null tells that the row has no options; displayedButtons() and factory() both rely on this.
    return nullptr;
}

// Option buttons in display order (the flow layout's order).
QList<QPushButton *> displayedButtons(const QWidget *row)
{
    QList<QPushButton *> buttons;
    const CFlowLayout *flow = findFlow(row);
    // Without a flow layout the condition fails at once and the list stays empty, so a row without
    // options needs no special case in the callers.
    for (int i = 0; flow && i < flow->count(); ++i)
        buttons.append(qobject_cast<QPushButton *>(flow->itemAt(i)->widget()));
    return buttons;
}

// These are the captions as the buttons hold them: a shortened option gives its cut text, and an
// ampersand comes out doubled.
QStringList texts(const QList<QPushButton *> &buttons)
{
    QStringList result;
    for (const QPushButton *button : buttons)
        result.append(button->text());
    return result;
}

// Null when the row has no box, so tests that type or paste must ask for one when they build the
// question.
CTextEdit *findTextBox(const QWidget *row)
{
    return row->findChild<CTextEdit *>();
}

// A solid square in a colour that marker() can recognise. PNG is lossless, so the colour comes
// back exactly, and 16 pixels a side means that the image has to be scaled down for a mark of 8.
QByteArray markerPng()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(220, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Horizontal extent of everything painted darker than the background.
int inkWidth(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Only DrawChildren is passed, without the flag for the window background, so the white fill
    // stays and dark pixels are what the widget itself painted.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The bounds start crossed over, left beyond the last column and right before the first, so
    // that any dark pixel sets both and an image without one is told by right < left.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Pale pixels at the smoothed edges of letters fall above the threshold and are not
            // counted, so the result can be slightly less than the text's advance.
            if (qGray(image.pixel(x, y)) < 160) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    // Both bounds are inclusive: ink from column 3 to column 10 gives 10 - 3 + 1 = 8.
    return right < left ? 0 : right - left + 1;
}

} // namespace

// Qt Test runs a private slot as a test. If a slot of the same name with _data exists, it is
// called first to fill a table, and the test then runs once per row of that table, with cleanup()
// after each run. The current language is shared by the whole process, so a test that needs one
// sets it before it makes the row.
class tst_QuestionItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test makes a row. The size manager is a singleton and cleanup()
    // leaves it as it is, so this one call serves the whole run.
    void initTestCase() { zr_review::CWindowSizeManager::GetInstance()->InitSizeMap(); }

    // Also runs when a check failed and the test returned early, so a language or a skin image
    // left by one data row cannot reach the next.
    void cleanup()
    {
        GetCurrentLanguage().clear();
        zr_test::clearAppFolder();
        // The test's local rows and windows are gone by now, so a top-level widget found here was
        // left behind by the test. Tooltips count as well, which is why
        // shortenedOptionShowsOnFocus() waits for its tip to be deleted.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // An empty kind means that the factory returns null, and an empty boxName that the row has no
    // text box. A choice question needs options or a box to become a row, while a free-text
    // question needs the box.
    void factory_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("textBox");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("boxName");

        const QStringList abc = { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") };
        QTest::addRow("multiple, options")
            << kind::MultipleChoice << abc << 0 << "CSelectQuestionItem" << 3 << QString();
        QTest::addRow("multiple, options and box")
            << kind::MultipleChoice << abc << 1 << "CSelectQuestionItem" << 3 << "line_edit";
        QTest::addRow("multiple, box only")
            << kind::MultipleChoice << QStringList() << 1 << "CSelectQuestionItem" << 0 << "line_edit";
        QTest::addRow("multiple, nothing") << kind::MultipleChoice << QStringList() << 0 << QString() << 0 << QString();
        QTest::addRow("single, options") << kind::SingleChoice << abc << 0 << "CSelectQuestionItem" << 3 << QString();
        // The text box switch is read as zero or not zero, so 7 gives the same box as 1.
        QTest::addRow("single, box, any non-zero switch")
            << kind::SingleChoice << QStringList() << 7 << "CSelectQuestionItem" << 0 << "line_edit";
        QTest::addRow("single, nothing") << kind::SingleChoice << QStringList() << 0 << QString() << 0 << QString();
        QTest::addRow("free text, box") << kind::FreeText << QStringList() << 1 << "CSimpleQuestionItem" << 0
                                        << "high_text_edit";
        QTest::addRow("free text ignores options")
            << kind::FreeText << abc << 1 << "CSimpleQuestionItem" << 0 << "high_text_edit";
        QTest::addRow("free text without box") << kind::FreeText << abc << 0 << QString() << 0 << QString();
        // The types from here on lie outside the known kinds. They come with options and a box, so
        // that a null result can only be due to the type.
        QTest::addRow("type 0") << 0 << abc << 1 << QString() << 0 << QString();
        QTest::addRow("type 4") << 4 << abc << 1 << QString() << 0 << QString();
        QTest::addRow("type -1") << -1 << abc << 1 << QString() << 0 << QString();
    }

    void factory()
    {
        QFETCH(int, type);
        QFETCH(QStringList, options);
        QFETCH(int, textBox);
        QFETCH(QString, kind);
        QFETCH(int, buttons);
        QFETCH(QString, boxName);

        // Two calls have to return the same object.
        QCOMPARE(CQuestionItemFactory::GetInstance(), CQuestionItemFactory::GetInstance());
        QScopedPointer<CQuestionItem> row(make(zr_test::question(type, options, textBox)));
        // Null is expected exactly for the data rows with an empty kind. Those end at the return
        // below, since the later checks use the row.
        QCOMPARE(row.isNull(), kind.isEmpty());
        if (row.isNull())
            return;
        QCOMPARE(QString::fromLatin1(row->metaObject()->className()), kind);
        QVERIFY(!row->parentWidget());
        QVERIFY(row->objectName().isEmpty());
        QCOMPARE(row->accessibleName(), QStringLiteral("How do you like it?"));
        QCOMPARE(optionButtons(row.data()).size(), buttons);
        // A row without options has no flow layout at all, rather than an empty one that would add
        // another gap of the main layout's spacing.
        QCOMPARE(findFlow(row.data()) != nullptr, buttons > 0);
        CTextEdit *box = findTextBox(row.data());
        QCOMPARE(box ? box->objectName() : QString(), boxName);

        // The checks below go by position in this layout: item 0 is the title line, and item 1 is
        // the flow layout only if there are buttons. With options and a box the count is 1 + 1 + 1
        // = 3, with the box alone it is 2.
        auto *main = qobject_cast<QVBoxLayout *>(row->layout());
        QVERIFY(main);
        QCOMPARE(main->contentsMargins(), QMargins());
        QCOMPARE(main->spacing(), 16);
        auto *title = qobject_cast<QHBoxLayout *>(main->itemAt(0)->layout());
        QVERIFY(title);
        QCOMPARE(title->spacing(), 8);
        QCOMPARE(title->contentsMargins(), QMargins());
        // Title line, then the options, then the box.
        QCOMPARE(main->count(), 1 + (buttons > 0 ? 1 : 0) + (box ? 1 : 0));
        if (buttons > 0) {
            auto *flow = dynamic_cast<CFlowLayout *>(main->itemAt(1)->layout());
            QVERIFY(flow);
            QCOMPARE(flow->horizontalSpacing(), 16);
            QCOMPARE(flow->verticalSpacing(), 16);
            QCOMPARE(flow->contentsMargins(), QMargins());
        }
        if (box)
            QCOMPARE(main->itemAt(main->count() - 1)->widget(), box);
    }

    void optionButtonsInIndexOrder()
    {
        QuestionInfo info = zr_test::question(kind::MultipleChoice);
        // The options are given out of order on purpose: the numbers 2, 0, 1 have to come out as
        // A, B, C, so the display follows the number and not the place in the list.
        info.options = { { 2, QStringLiteral("C") }, { 0, QStringLiteral("A") }, { 1, QStringLiteral("B") } };
        QScopedPointer<CQuestionItem> row(make(info));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        QCOMPARE(texts(buttons), (QStringList { "A", "B", "C" }));
        for (QPushButton *button : buttons) {
            QCOMPARE(button->objectName(), QStringLiteral("option_button"));
            QCOMPARE(button->parentWidget(), row.data());
            QVERIFY(button->isCheckable());
            QVERIFY(!button->isChecked());
            // With this attribute the layout goes by the button's full rectangle instead of one
            // the style may shrink, so the spacing of 16 is measured between the real edges on
            // every platform style.
            QVERIFY(button->testAttribute(Qt::WA_LayoutUsesWidgetRect));
            QCOMPARE(button->accessibleName(), button->text());
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
    }

    // The clicks are indexes in display order, and the expected texts are in display order too,
    // whatever the order of the clicks.
    void clicks_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("checked");

        // Click 0 checks A; click 1 checks B and releases A.
        QTest::addRow("single: A then B leaves B") << kind::SingleChoice << QList<int> { 0, 1 } << QStringList { "B" };
        QTest::addRow("single: B again leaves none") << kind::SingleChoice << QList<int> { 0, 1, 1 } << QStringList();
        QTest::addRow("single: A twice leaves none") << kind::SingleChoice << QList<int> { 0, 0 } << QStringList();
        QTest::addRow("single: C, A, B") << kind::SingleChoice << QList<int> { 2, 0, 1 } << QStringList { "B" };
        QTest::addRow("multiple: A, B, C")
            << kind::MultipleChoice << QList<int> { 0, 1, 2 } << QStringList { "A", "B", "C" };
        QTest::addRow("multiple: C, A, B in display order")
            << kind::MultipleChoice << QList<int> { 2, 0, 1 } << QStringList { "A", "B", "C" };
        // The second click on index 0 takes A back, and B and C stay, since the options of a
        // multiple-choice row do not affect each other.
        QTest::addRow("multiple: C, A, B, A")
            << kind::MultipleChoice << QList<int> { 2, 0, 1, 0 } << QStringList { "B", "C" };
        QTest::addRow("no clicks") << kind::MultipleChoice << QList<int>() << QStringList();
    }

    void clicks()
    {
        QFETCH(int, type);
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, checked);

        QScopedPointer<CQuestionItem> row(make(zr_test::question(type, { "A", "B", "C" })));
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.data()));
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        // Fetched once and used by index for the clicks, then walked again for the result, so both
        // sides speak of the same order.
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        for (int index : qAsConst(clicks))
            QTest::mouseClick(buttons.at(index), Qt::LeftButton);
        // One signal per click, not per toggled button: for A then B in a single-choice row three
        // toggles happen (A on, A off, B on), but the count must be 2.
        QCOMPARE(changed.count(), clicks.size());

        QStringList shown;
        for (QPushButton *button : buttons) {
            if (button->isChecked())
                shown.append(button->text());
        }
        QCOMPARE(shown, checked);

        // The answer record must agree with what the buttons show, and it lists the options in
        // display order: clicking C, A, B still gives A, B, C.
        QuestionAnswer answer;
        row->GetAnswerData(answer);
        QCOMPARE(answer.type, type);
        QCOMPARE(answer.question, QStringLiteral("How do you like it?"));
        QCOMPARE(QStringList(answer.options.toList()), checked);
        QVERIFY(answer.box_content.isEmpty());
    }

    void keyboardToggles()
    {
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::SingleChoice, { "A", "B" })));
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.data()));
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        // The keys are sent straight to the named button, so this test needs no active window and
        // does not depend on where the focus is.
        QTest::keyClick(buttons.at(0), Qt::Key_Space);
        QTest::keyClick(buttons.at(1), Qt::Key_Space);
        // Choosing B also releases A, and that still counts as a single change.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!buttons.at(0)->isChecked());
        QVERIFY(buttons.at(1)->isChecked());
    }

    // A single-choice row is announced as a group of radio buttons, and
    // behaves as one from the keyboard.
    void singleChoiceKeys_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("focus"); // the option the keys start on
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("checked"); // -1: none
        QTest::addColumn<int>("focused");
        // The number of change signals. A key that leaves the choice as it was must not add one.
        QTest::addColumn<int>("changes");

        using Keys = QList<int>;
        QTest::addRow("Space chooses") << QString() << 0 << Keys { Qt::Key_Space } << 0 << 0 << 1;
        // Three presses make one change. This differs from the mouse, where a second click on the
        // chosen option clears it, as clicks_data() has it.
        QTest::addRow("Space on the chosen one keeps it")
            << QString() << 0 << Keys { Qt::Key_Space, Qt::Key_Space, Qt::Key_Space } << 0 << 0 << 1;
        QTest::addRow("Return chooses nothing")
            << QString() << 0 << Keys { Qt::Key_Return, Qt::Key_Enter } << -1 << 0 << 0;
        QTest::addRow("Return keeps the choice")
            << QString() << 0 << Keys { Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter } << 0 << 0 << 1;
        QTest::addRow("Right moves and chooses") << QString() << 0 << Keys { Qt::Key_Right } << 1 << 1 << 1;
        // From 0 the first Down chooses 1 and the second chooses 2. Each step moves the focus and
        // the choice together, so there are two changes.
        QTest::addRow("Down moves and chooses") << QString() << 0 << Keys { Qt::Key_Down, Qt::Key_Down } << 2 << 2 << 2;
        // The language column names the number pad here: its arrows carry the keypad modifier.
        QTest::addRow("number pad arrows")
            << QStringLiteral("keypad") << 0 << Keys { Qt::Key_Down, Qt::Key_Right } << 2 << 2 << 2;
        // Starting on 2, Left leads to 1 and Up to 0; the horizontal and the vertical arrows walk
        // the same sequence.
        QTest::addRow("Left and Up go back") << QString() << 2 << Keys { Qt::Key_Left, Qt::Key_Up } << 0 << 0 << 2;
        // The arrows do not wrap around: the focus stays on 2, and because no step was made
        // nothing gets chosen.
        QTest::addRow("no step beyond the last") << QString() << 2 << Keys { Qt::Key_Right } << -1 << 2 << 0;
        QTest::addRow("Arabic: Left is the next one")
            << QStringLiteral("Arabic") << 0 << Keys { Qt::Key_Left } << 1 << 1 << 1;
        QTest::addRow("Delete clears") << QString() << 0 << Keys { Qt::Key_Space, Qt::Key_Delete } << -1 << 0 << 2;
        // Right chooses option 1 and takes the focus there. Backspace then clears the choice but
        // leaves the focus on 1, so the two changes end with nothing checked.
        QTest::addRow("Backspace clears")
            << QString() << 0 << Keys { Qt::Key_Right, Qt::Key_Backspace } << -1 << 1 << 2;
        // With nothing to clear there is no change, and so no signal.
        QTest::addRow("Delete with nothing chosen") << QString() << 0 << Keys { Qt::Key_Delete } << -1 << 0 << 0;
    }

    void singleChoiceKeys()
    {
        QFETCH(QString, language);
        QFETCH(int, focus);
        QFETCH(QList<int>, keys);
        QFETCH(int, checked);
        QFETCH(int, focused);
        QFETCH(int, changes);

        // "keypad" only switches the key modifier below. It must not be stored as a language, so
        // the language is left empty for it.
        const bool keypad = language == QLatin1String("keypad");
        GetCurrentLanguage() = keypad ? QString() : language;
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::SingleChoice, { "A", "B", "C" })));
        row->show();
        row->activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // the keys below are sent to whatever it returns.
        QVERIFY(QTest::qWaitForWindowActive(row.data()));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        buttons.at(focus)->setFocus(Qt::TabFocusReason);
        // Created after the focus was placed, so that only the effects of the keys are counted.
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        for (int key : qAsConst(keys)) {
            // Qt numbers the four arrow keys in a row, Left, Up, Right, Down, so the range test
            // covers exactly these.
            const bool arrow = key >= Qt::Key_Left && key <= Qt::Key_Down;
            // Arrows as a number pad sends them: the keypad modifier set.
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                arrow && keypad ? Qt::KeypadModifier : Qt::NoModifier);
        }

        // With checked at -1 no index matches, so this asks that every button be unchecked.
        for (int i = 0; i < buttons.size(); ++i)
            QCOMPARE(buttons.at(i)->isChecked(), i == checked);
        QCOMPARE(QApplication::focusWidget(), buttons.at(focused));
        QCOMPARE(changed.count(), changes);
        // The group is one Tab stop: the chosen option, else where the
        // focus stands.
        for (int i = 0; i < buttons.size(); ++i)
            QCOMPARE(bool(buttons.at(i)->focusPolicy() & Qt::TabFocus), i == (checked >= 0 ? checked : focused));
        GetCurrentLanguage().clear();
    }

    void singleChoiceIsOneTabStop()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("before"));
        layout->addWidget(before);
        // No scoped pointer here: addWidget() makes the row a child of the window, which deletes
        // it at the end of the test. The last argument asks for a text box, the stop that follows
        // the group.
        CQuestionItem *row = make(zr_test::question(kind::SingleChoice, { "A", "B", "C" }, 1));
        layout->addWidget(row);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QPushButton *> buttons = displayedButtons(row);
        CTextEdit *box = findTextBox(row);

        // Tab enters on the first option and leaves for the box.
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), buttons.at(0));
        // B and C are passed over, since before any choice only the first option accepts the Tab
        // focus.
        QTest::keyClick(buttons.at(0), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), box);
        // Back from the box, and from anywhere later, on the chosen option.
        QTest::mouseClick(buttons.at(2), Qt::LeftButton);
        // The choice moves the group's Tab stop from the first option to this one, which the steps
        // back from the box depend on.
        QVERIFY(buttons.at(2)->isChecked());
        box->setFocus(Qt::TabFocusReason);
        // Qt delivers Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), buttons.at(2));
        QTest::keyClick(buttons.at(2), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);
        // The mouse's second click still clears it.
        QTest::mouseClick(buttons.at(2), Qt::LeftButton);
        // The option was chosen by the mouse above and has had the focus since, so this also shows
        // that being focused does not keep a click from clearing it.
        QVERIFY(!buttons.at(2)->isChecked());
    }

    // Return answers nothing in a multiple-choice row either; Space toggles
    // each check box.
    void multipleChoiceKeys()
    {
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::MultipleChoice, { "A", "B" })));
        row->show();
        row->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(row.data()));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        buttons.at(0)->setFocus(Qt::TabFocusReason);
        // Return and Enter are separate key codes, the main key and the one on the number pad, so
        // both are tried.
        QTest::keyClick(buttons.at(0), Qt::Key_Return);
        QTest::keyClick(buttons.at(0), Qt::Key_Enter);
        QVERIFY(!buttons.at(0)->isChecked());
        QTest::keyClick(buttons.at(0), Qt::Key_Space);
        QVERIFY(buttons.at(0)->isChecked());
        // Return is tried again on a checked box, because it must not take an answer back either.
        QTest::keyClick(buttons.at(0), Qt::Key_Return);
        QVERIFY(buttons.at(0)->isChecked());
        QTest::keyClick(buttons.at(0), Qt::Key_Space);
        QVERIFY(!buttons.at(0)->isChecked());
        // Unlike the single-choice group, every check box stays a Tab stop of its own, whatever
        // has been checked.
        for (QPushButton *button : buttons)
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
    }

    // The state is a set of flags. Required depends on the question alone, while Answered is set
    // by a checked option or by text that is not blank, so a required question with an answer
    // carries both.
    void answerState_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("required");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");

        QTest::addRow("choice, optional, nothing") << kind::MultipleChoice << 0 << false << QString() << 0;
        QTest::addRow("choice, optional, checked") << kind::MultipleChoice << 0 << true << QString() << state::Answered;
        QTest::addRow("choice, optional, text")
            << kind::MultipleChoice << 0 << false << QStringLiteral("x") << state::Answered;
        QTest::addRow("choice, required, nothing")
            << kind::MultipleChoice << 1 << false << QString() << state::Required;
        // Blank text is no answer: trimmed, the three spaces leave nothing, so only Required
        // remains.
        QTest::addRow("choice, required, only spaces")
            << kind::MultipleChoice << 1 << false << QStringLiteral("   ") << state::Required;
        QTest::addRow("choice, required, checked")
            << kind::MultipleChoice << 1 << true << QString() << (state::Answered | state::Required);
        // Any non-zero value means required, here 5, and the spaces around the letter do not keep
        // it from counting as an answer.
        QTest::addRow("single, required, text")
            << kind::SingleChoice << 5 << false << QStringLiteral(" y ") << (state::Answered | state::Required);
        QTest::addRow("free text, optional, empty") << kind::FreeText << 0 << false << QString() << 0;
        QTest::addRow("free text, optional, a character")
            << kind::FreeText << 0 << false << QStringLiteral(" a ") << state::Answered;
        // Line breaks and tabs count as blank, just like spaces.
        QTest::addRow("free text, required, line break")
            << kind::FreeText << 1 << false << QStringLiteral("\n\t") << state::Required;
        QTest::addRow("free text, required, text")
            << kind::FreeText << 1 << false << QStringLiteral("fine") << (state::Answered | state::Required);
    }

    void answerState()
    {
        QFETCH(int, type);
        QFETCH(int, required);
        QFETCH(bool, check);
        QFETCH(QString, text);
        QFETCH(int, state);

        QScopedPointer<CQuestionItem> row(make(zr_test::question(type, { "A", "B" }, 1, required)));
        // The data rows for free text leave check off. Such a row ignores its options and has no
        // button, so first() would be called on an empty list.
        if (check)
            optionButtons(row.data()).first()->click();
        // For an empty text the box is left untouched, so the state of a fresh row is tested
        // rather than one where text was set and removed.
        if (!text.isEmpty())
            findTextBox(row.data())->setPlainText(text);
        QCOMPARE(row->GetAnswerState(), state);
    }

    void answerData_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("textBox");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("boxContent");

        // The record comes in with a marker value in each list field, so what
        // a row leaves alone shows.
        QTest::addRow("choice with box") << kind::MultipleChoice << 1 << QStringLiteral("  so so \n")
                                         << QStringList { "in", "A" } << QStringLiteral("so so");
        // Without a box the row must not write to box_content, so the incoming marker survives.
        // The options are appended: "in" stays first and the checked A follows.
        QTest::addRow("choice without box keeps box_content")
            << kind::MultipleChoice << 0 << QString() << QStringList { "in", "A" } << QStringLiteral("in");
        // A free-text row leaves the options field alone, but it replaces box_content with its own
        // trimmed text.
        QTest::addRow("free text keeps options")
            << kind::FreeText << 1 << QStringLiteral("\tgreat ") << QStringList { "in" } << QStringLiteral("great");
    }

    void answerData()
    {
        QFETCH(int, type);
        QFETCH(int, textBox);
        QFETCH(QString, text);
        QFETCH(QStringList, options);
        QFETCH(QString, boxContent);

        QScopedPointer<CQuestionItem> row(make(zr_test::question(type, { "A", "B" }, textBox)));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        // The free-text row has no buttons although its question carries options, so there is
        // nothing to click.
        if (!buttons.isEmpty())
            buttons.first()->click();
        // The data row without a box has an empty text, which keeps the null result of
        // findTextBox() from being used.
        if (!text.isEmpty())
            findTextBox(row.data())->setPlainText(text);

        QuestionAnswer answer;
        answer.options = { QStringLiteral("in") };
        answer.box_content = QStringLiteral("in");
        row->GetAnswerData(answer);
        QCOMPARE(answer.type, type);
        QCOMPARE(answer.question, QStringLiteral("How do you like it?"));
        QCOMPARE(QStringList(answer.options.toList()), options);
        QCOMPARE(answer.box_content, boxContent);
    }

    // The own column tells whether the box paints the prompt itself and writes from right to left.
    // Only the exact spelling "Arabic" switches this on; "arabic" behaves like English.
    void textBoxSetUp_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("own");
        QTest::addRow("English") << QStringLiteral("English") << false;
        QTest::addRow("lower-case arabic") << QStringLiteral("arabic") << false;
        QTest::addRow("Arabic") << QStringLiteral("Arabic") << true;
    }

    void textBoxSetUp()
    {
        QFETCH(QString, language);
        QFETCH(bool, own);

        GetCurrentLanguage() = language;
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::FreeText, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        QCOMPARE(box->parentWidget(), row.data());
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Pasted formatting is dropped, so the box holds plain text only.
        QVERIFY(!box->acceptRichText());
        QCOMPARE(box->contextMenuPolicy(), Qt::NoContextMenu);
        // Tab leaves the box instead of typing a tab character. singleChoiceIsOneTabStop() depends
        // on this to get back from the box to the options.
        QVERIFY(box->tabChangesFocus());
        QCOMPARE(box->accessibleName(), QStringLiteral("How do you like it?"));
        // For Arabic Qt's own placeholder has to stay empty, or the prompt would be painted twice.
        QCOMPARE(box->placeholderText(), own ? QString() : QStringLiteral("Tell us more"));
        QCOMPARE(box->document()->defaultTextOption().textDirection() == Qt::RightToLeft, own);

        // The own placeholder is what paints the prompt for Arabic.
        row->resize(400, 200);
        // A box without focus paints no text cursor, whose dark line could pass for ink in the
        // scan below.
        box->setFocusPolicy(Qt::NoFocus);
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.data()));
        QImage image(box->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        box->viewport()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        bool inkRight = false;
        for (int y = 0; y < image.height() && !inkRight; ++y) {
            // Only the right half is scanned. In a row 400 wide a short prompt that starts at the
            // left edge does not reach it, while one written from the right edge does. The outer
            // loop stops after the first line with ink.
            for (int x = image.width() / 2; x < image.width(); ++x)
                inkRight = inkRight || qGray(image.pixel(x, y)) < 160;
        }
        QCOMPARE(inkRight, own);
    }

    void typingEmitsPerChange()
    {
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::MultipleChoice, { "A" }, 1)));
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        QTest::keyClicks(findTextBox(row.data()), QStringLiteral("abc"));
        // Each typed character is one change: three keys, three signals. The row is never shown,
        // since the keys go straight to the box.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(findTextBox(row.data())->toPlainText(), QStringLiteral("abc"));
    }

    void pasteOverTheLimit()
    {
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::FreeText, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);

        // The letters run through the alphabet again and again, so the check can tell which part
        // was kept: the first 200 begin with 'a', the last 200 with 'y', because 50 % 26 is 24.
        QString text;
        for (int i = 0; i < 250; ++i)
            text.append(QChar(u'a' + i % 26));
        QApplication::clipboard()->setText(text);
        // The text is read back because some platforms accept it without keeping it; the paste
        // would then bring in nothing and the checks would fail for a reason outside the box.
        if (QApplication::clipboard()->text() != text)
            QSKIP("This platform has no clipboard");
        box->paste();

        QCOMPARE(box->toPlainText(), text.left(200));
        // The cursor stands behind the last character that was kept, not where the whole text
        // would have ended.
        QCOMPARE(box->textCursor().position(), 200);
        // One change: the excess never reached the box.
        QCOMPARE(changed.count(), 1);
    }

    // The sizes are in UTF-16 units, as QString counts them: 1 << 20 is 1048576 characters here,
    // and twice as many bytes.
    void largePasteNeverEntersTheBox_data()
    {
        QTest::addColumn<int>("units");
        QTest::addRow("1 MiB") << (1 << 20);
        QTest::addRow("10 MiB") << (10 << 20);
    }

    // A paste of any size is cut before the box takes it: the document never
    // holds more than the limit, so the row lays out no more than that.
    void largePasteNeverEntersTheBox()
    {
        QFETCH(int, units);
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::FreeText, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        row->resize(400, 200);
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.data()));
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        // Read as each change is made, before the row's own handler runs.
        int longest = 0;
        QTextDocument *document = box->document();
        // characterCount() includes the final paragraph separator, so an empty document reports 1;
        // the - 1 gives the length of the text. The row serves as context object, which ends the
        // connection when the row is deleted.
        connect(document, &QTextDocument::contentsChange, row.data(),
            [&longest, document] { longest = qMax(longest, document->characterCount() - 1); });

        // The string is allocated without being filled, so the loop has to write every position
        // before the text is used.
        QString text(units, Qt::Uninitialized);
        for (int i = 0; i < units; ++i)
            text[i] = QChar(u'a' + i % 26);
        QApplication::clipboard()->setText(text);
        if (QApplication::clipboard()->text().size() != units)
            QSKIP("This platform has no clipboard");
        box->setFocus();
        // The paste arrives through the keyboard shortcut here, while pasteOverTheLimit() calls
        // paste() directly; both have to be cut in the same way.
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);

        QVERIFY(box->toPlainText() == text.left(CQuestionItem::maxTextLength));
        // Equality checks both sides: the document was never longer than the limit, and it did
        // reach it.
        QCOMPARE(longest, CQuestionItem::maxTextLength);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(row->GetAnswerState() & zr_review::answer_state::Answered, zr_review::answer_state::Answered);
    }

    void typingAtTheStartOfAFullBox()
    {
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::MultipleChoice, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        const QString full(200, QLatin1Char('x'));
        box->setPlainText(full);
        // textCursor() returns a copy, so moving it has no effect on the box until setTextCursor()
        // hands it back.
        QTextCursor cursor = box->textCursor();
        cursor.setPosition(0);
        box->setTextCursor(cursor);

        // Set up after the box was filled, so that the signals from setPlainText() are not
        // counted.
        QSignalSpy changed(row.data(), &CQuestionItem::signalUIDataChanged);
        QTest::keyClick(box, Qt::Key_Y);
        // The new character is refused. Had it been taken and the text cut at its end instead, the
        // result would start with a 'y' and one 'x' would be lost.
        QCOMPARE(box->toPlainText(), full);
        QCOMPARE(box->textCursor().position(), 0);
        // The key is taken and changes nothing.
        QCOMPARE(changed.count(), 0);

        // One more at the end goes the same way.
        cursor.movePosition(QTextCursor::End);
        box->setTextCursor(cursor);
        // The same refusal at position 200, where the cursor has to stay at the end and not step
        // back.
        QTest::keyClick(box, Qt::Key_Z);
        QCOMPARE(box->toPlainText(), full);
        QCOMPARE(box->textCursor().position(), 200);
    }

    void limitKeepsCharactersWhole_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("kept");

        // One character outside the basic plane, which QString stores as a surrogate pair, so it
        // takes two units of the limit.
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The pair takes units 200 and 201, so the limit of 200 would cut it in half. The whole
        // character is dropped and 199 units remain.
        QTest::addRow("pair across the limit")
            << QString(199, QLatin1Char('a')) + face + QString(49, QLatin1Char('b')) << QString(199, QLatin1Char('a'));
        // 198 + 2 is exactly 200, so the pair fits and is kept; only what follows it is cut.
        QTest::addRow("pair just inside the limit") << QString(198, QLatin1Char('a')) + face
                + QString(50, QLatin1Char('b')) << QString(198, QLatin1Char('a')) + face;
    }

    void limitKeepsCharactersWhole()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, kept);

        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::FreeText, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        QApplication::clipboard()->setText(pasted);
        if (QApplication::clipboard()->text() != pasted)
            QSKIP("This platform has no clipboard");
        box->paste();
        QCOMPARE(box->toPlainText(), kept);
        // In the first data row the cursor ends at 199, one short of the limit, because it must
        // not stand beyond the text that was kept.
        QCOMPARE(box->textCursor().position(), kept.size());
    }

    void excessBeyondTheCursor()
    {
        // Text set as a whole leaves the cursor at the start, closer to it than
        // the excess: the text still ends at the limit.
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::FreeText, {}, 1)));
        CTextEdit *box = findTextBox(row.data());
        QString text;
        for (int i = 0; i < 250; ++i)
            text.append(QChar(u'a' + i % 26));
        box->setPlainText(text);
        QCOMPARE(box->toPlainText().size(), 200);
        // The 50 excess characters are taken off at the cursor, that is from the start, so the
        // last 200 of the 250 remain.
        QCOMPARE(box->toPlainText(), text.mid(50));
        QCOMPARE(box->textCursor().position(), 0);
    }

    // Both long texts contain a piece of markup, so the tests also see whether the tooltip shows
    // it as characters or renders it.
    void adjustWidth_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("full");

        const QString latin = QStringLiteral("The quick brown fox jumps over the lazy dog, then over a <b>fence</b>");
        const QString arabic = QStringLiteral("هذا خيار طويل جدا لا يتسع في الزر المتاح <b>له</b> مهما حاولنا");
        QTest::addRow("left to right") << QString() << 240 << latin;
        QTest::addRow("Latin text in an Arabic dialog") << QStringLiteral("Arabic") << 240 << latin;
        QTest::addRow("Arabic text in an Arabic dialog") << QStringLiteral("Arabic") << 240 << arabic;
        QTest::addRow("lower-case arabic") << QStringLiteral("arabic") << 240 << arabic;
        QTest::addRow("narrow") << QString() << 60 << latin;
    }

    void adjustWidth()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(QString, full);

        GetCurrentLanguage() = language;
        QScopedPointer<CQuestionItem> row(
            make(zr_test::question(kind::MultipleChoice, { QStringLiteral("Short"), full })));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        QPushButton *shortOne = buttons.at(0);
        QPushButton *longOne = buttons.at(1);
        const QFontMetrics metrics = longOne->fontMetrics();
        // The caption may take the given width less 32: 208 of 240, and 28 of 60.
        const int budget = width - 32;

        row->AdjustWidth(width);
        QCOMPARE(shortOne->maximumWidth(), width);
        // The maximum width is set on every option, whether or not its text had to be cut.
        QCOMPARE(longOne->maximumWidth(), width);
        // In the narrow data row the budget of 28 may be too small even for the short text,
        // depending on the font, so these checks apply only where it fits.
        if (metrics.horizontalAdvance(QStringLiteral("Short")) <= budget) {
            QCOMPARE(shortOne->text(), QStringLiteral("Short"));
            // The content property exists only on a shortened button. Its absence tells that the
            // caption is still the whole option.
            QVERIFY(!shortOne->property("content").isValid());
            QVERIFY(shortOne->toolTip().isEmpty());
        }

        QVERIFY(longOne->text() != full);
        QVERIFY(metrics.horizontalAdvance(longOne->text()) <= budget);
        // The mark stands at the logical end, which a right-to-left text
        // shows on its left; what is shown is the text's beginning. Qt joins
        // a cut Arabic letter to the mark with a zero-width joiner.
        const QChar ellipsis(0x2026);
        QVERIFY(longOne->text().endsWith(ellipsis));
        // The last unit is the ellipsis. With it and a possible joiner removed, the rest must be a
        // prefix of the full text.
        QString fragment = longOne->text().chopped(1);
        fragment.remove(QChar(0x200D));
        QVERIFY2(full.startsWith(fragment), qPrintable(longOne->text()));
        QCOMPARE(longOne->property("content").toString(), full);
        QCOMPARE(longOne->accessibleName(), full);
        // A screen reader hears the full text once, as the name, and never
        // the tooltip's markup.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(longOne);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), full);
        // Qt falls back to the tooltip when a widget has no description of its own, so an empty
        // result here needs that fallback to be kept out.
        QCOMPARE(accessible->text(QAccessible::Description), QString());

        // The tooltip is the full text broken into lines that fit the budget,
        // each as long as it can be, shown literally.
        QVERIFY(Qt::mightBeRichText(longOne->toolTip()));
        QVERIFY(!longOne->toolTip().contains(QStringLiteral("<b>")));
        // Loading the tooltip into a document gives back the characters a reader sees. A break can
        // come out as a newline or as U+2028, so the split accepts both.
        QTextDocument shown;
        shown.setHtml(longOne->toolTip());
        const QStringList lines = shown.toPlainText().split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]")));
        QVERIFY(lines.size() > 1);
        // Joined without anything in between, the lines give the full text, so no character is
        // lost at a break, not even a space.
        QCOMPARE(lines.join(QString()), full);
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(metrics.horizontalAdvance(lines.at(i)) <= budget, qPrintable(lines.at(i)));
            // Each line but the last is as full as it can be: with the next line's first character
            // added it would exceed the budget.
            if (i + 1 < lines.size())
                QVERIFY(metrics.horizontalAdvance(lines.at(i) + lines.at(i + 1).at(0)) > budget);
        }

        // Checked, the option answers with its full text.
        longOne->click();
        QuestionAnswer answer;
        row->GetAnswerData(answer);
        QCOMPARE(QStringList(answer.options.toList()), QStringList { full });

        // A second call changes nothing: the shortened text already fits.
        const QString text = longOne->text();
        const QString tip = longOne->toolTip();
        row->AdjustWidth(width);
        QCOMPARE(longOne->text(), text);
        QCOMPARE(longOne->toolTip(), tip);
        // The second call finds the cut caption on the button and must not store that as the full
        // text.
        QCOMPARE(longOne->property("content").toString(), full);
    }

    // The keyboard shows a shortened option's whole text as the pointer does.
    void shortenedOptionShowsOnFocus()
    {
        const QString full = QStringLiteral("The quick brown fox jumps over the lazy dog, then over a fence");
        QScopedPointer<CQuestionItem> row(
            make(zr_test::question(kind::MultipleChoice, { QStringLiteral("Short"), full })));
        row->AdjustWidth(240);
        row->show();
        row->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(row.data()));
        const QList<QPushButton *> buttons = displayedButtons(row.data());
        // The rest of the test needs the option to be really shortened, since one that fits has no
        // tooltip to show.
        QVERIFY(buttons.at(1)->text() != full);

        buttons.at(0)->setFocus(Qt::TabFocusReason);
        QVERIFY(!QToolTip::isVisible());
        // As a keyboard sends them: the release goes where the focus went.
        QTest::keyPress(buttons.at(0), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), buttons.at(1));
        QTest::keyRelease(buttons.at(1), Qt::Key_Tab);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), buttons.at(1)->toolTip());
        QTest::keyClick(buttons.at(1), Qt::Key_Backtab, Qt::ShiftModifier);
        // The focus went back to the short option, so the tip has to disappear with it.
        QTRY_VERIFY(!QToolTip::isVisible());
        // A click shows nothing more than the hover already did.
        buttons.at(1)->setFocus(Qt::MouseFocusReason);
        QVERIFY(!QToolTip::isVisible());
        // The hidden tip is deleted later, from the event loop.
        row.reset();
        // A tooltip is a top-level widget of its own, so without this wait the check in cleanup()
        // could still find it.
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void adjustWidthTinyOrIgnored()
    {
        // A budget below a single character still ends, one unit per line.
        QScopedPointer<CQuestionItem> choice(make(zr_test::question(kind::SingleChoice, { QStringLiteral("abc") })));
        // The width of 10 is below the 32 held back, so the budget is 10 - 32 = -22 and nothing
        // fits. Each line must still take one unit, or the breaking would never get to the end.
        choice->AdjustWidth(10);
        QPushButton *button = displayedButtons(choice.data()).first();
        QCOMPARE(button->property("content").toString(), QStringLiteral("abc"));
        QTextDocument shown;
        shown.setHtml(button->toolTip());
        QCOMPARE(shown.toPlainText().split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]"))),
            (QStringList { "a", "b", "c" }));

        // Rows without options have nothing to fit.
        QScopedPointer<CQuestionItem> boxOnly(make(zr_test::question(kind::MultipleChoice, {}, 1)));
        // There is nothing to compare here; the call just has to cope with a choice row that has
        // no buttons.
        boxOnly->AdjustWidth(10);
        QScopedPointer<CQuestionItem> freeText(make(zr_test::question(kind::FreeText, {}, 1)));
        const QSize before = freeText->sizeHint();
        freeText->AdjustWidth(10);
        QCOMPARE(freeText->sizeHint(), before);
    }

    void marker_data()
    {
        QTest::addColumn<int>("required");
        QTest::addColumn<bool>("imageFile");

        QTest::addRow("optional") << 0 << true;
        QTest::addRow("required") << 1 << true;
        QTest::addRow("required, any non-zero value") << -2 << true;
        // Depends on cleanup() having emptied the application folder, since the data rows before
        // this one wrote the image there.
        QTest::addRow("required, image missing") << 1 << false;
    }

    void marker()
    {
        QFETCH(int, required);
        QFETCH(bool, imageFile);

        // Written before the rows are made, so the image is already in place when the mark is
        // built.
        if (imageFile)
            zr_test::writeAppFile(QStringLiteral("skin/PictureNormal/ReviewImage/mandatory.png"), markerPng());
        for (int type : { 1, 2 }) {
            QScopedPointer<CQuestionItem> row(make(zr_test::question(type, { "A" }, 1, required)));
            auto *title = qobject_cast<QHBoxLayout *>(row->layout()->itemAt(0)->layout());
            // The mark comes first if there is one and the label is last in both cases, so count()
            // - 1 finds the label with or without a mark.
            QCOMPARE(title->count(), required ? 2 : 1);
            auto *text = qobject_cast<QLabel *>(title->itemAt(title->count() - 1)->widget());
            QCOMPARE(text->objectName(), QStringLiteral("question_title"));
            QVERIFY(text->wordWrap());
            if (!required)
                continue;
            auto *mark = qobject_cast<QLabel *>(title->itemAt(0)->widget());
            QVERIFY(mark);
            QCOMPARE(mark->minimumSize(), QSize(8, 8));
            QCOMPARE(mark->maximumSize(), QSize(8, 8));
            QCOMPARE(mark->parentWidget(), row.data());
            // The skin's image when the host ships one, else the built-in one.
            const QPixmap pixmap = mark->pixmap(Qt::ReturnByValue);
            QVERIFY(!pixmap.isNull());
            const qreal ratio = row->devicePixelRatioF();
            // The mark is 8 by 8 in logical pixels, and its pixmap has as many real pixels as the
            // screen needs: 8 at a ratio of 1, 12 at 1.5, 16 at 2.
            QCOMPARE(pixmap.size(), QSize(int(8 * ratio), int(8 * ratio)));
            const QColor centre = pixmap.toImage().pixelColor(4, 4);
            if (imageFile)
                QCOMPARE(centre, QColor(220, 0, 0));
            else
                QVERIFY2(centre.alpha() > 0 && centre.red() > 2 * centre.green(), qPrintable(centre.name()));
        }
    }

    void serviceTextsShownLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("bold markup") << QStringLiteral("<b>x</b>");
        QTest::addRow("image from the disk") << QStringLiteral("<img src='file:///etc/passwd'>");
        QTest::addRow("comparison") << QStringLiteral("a < b > c");
        QTest::addRow("link") << QStringLiteral("<a href='https://example.invalid'>here</a>");
    }

    void serviceTextsShownLiterally()
    {
        QFETCH(QString, text);

        // The same text is used for the option, the title and the prompt, so one row covers all
        // three places.
        QuestionInfo info = zr_test::question(kind::MultipleChoice, { text }, 1);
        info.question = text;
        info.box_prompt = text;
        QScopedPointer<CQuestionItem> row(make(info));

        auto *title = row->findChild<QLabel *>(QStringLiteral("question_title"));
        // A QLabel left at its default format guesses from the text whether it is markup, so the
        // format has to be set.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), text);
        QCOMPARE(row->accessibleName(), text);
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.data()));
        // Markup would leave a short word or an image; the literal text is as
        // wide as its characters.
        const int literal = title->fontMetrics().horizontalAdvance(text);
        QVERIFY2(
            inkWidth(*title) >= literal - 4, qPrintable(QStringLiteral("%1 < %2").arg(inkWidth(*title)).arg(literal)));

        QPushButton *button = displayedButtons(row.data()).first();
        QCOMPARE(button->text(), text);
        QCOMPARE(button->accessibleName(), text);
        QCOMPARE(findTextBox(row.data())->placeholderText(), text);

        // Shortened, its tooltip shows the text, not what it would render.
        row->AdjustWidth(40);
        QTextDocument tip;
        tip.setHtml(button->toolTip());
        QCOMPARE(tip.toPlainText().remove(QRegularExpression(QStringLiteral("[\\n\\x{2028}]"))), text);
        QVERIFY(!button->toolTip().contains(text));
    }

    void ampersandIsNoMnemonic()
    {
        const QString text = QStringLiteral("Price & value");
        QScopedPointer<CQuestionItem> row(make(zr_test::question(kind::SingleChoice, { text })));
        QPushButton *button = displayedButtons(row.data()).first();
        // Doubled for the button, so it shows as written and makes no shortcut.
        QCOMPARE(button->text(), QStringLiteral("Price && value"));
        QCOMPARE(button->accessibleName(), text);
        button->click();
        QuestionAnswer answer;
        // The answer carries the option as the service sent it, with a single ampersand, and not
        // the button's caption.
        row->GetAnswerData(answer);
        QCOMPARE(QStringList(answer.options.toList()), QStringList { text });

        // Fitting measures and keeps the text as written.
        const QString longText = QStringLiteral("Fast & friendly service, every single day of the week");
        QScopedPointer<CQuestionItem> wide(make(zr_test::question(kind::MultipleChoice, { longText })));
        QPushButton *longButton = displayedButtons(wide.data()).first();
        wide->AdjustWidth(120);
        // Two forms are kept apart: the property holds the text with its single ampersand, and the
        // cut caption has it doubled. The answer below is built from the first.
        QCOMPARE(longButton->property("content").toString(), longText);
        QVERIFY(longButton->text().startsWith(QStringLiteral("Fast && ")));
        longButton->click();
        QuestionAnswer longAnswer;
        wide->GetAnswerData(longAnswer);
        QCOMPARE(QStringList(longAnswer.options.toList()), QStringList { longText });
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that the meta-object code Q_OBJECT calls for would be missing at link time.
ZR_TEST_MAIN(tst_QuestionItems)
#include "tst_QuestionItems.moc"
