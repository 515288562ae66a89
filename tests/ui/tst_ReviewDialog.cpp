// The review dialog on its own: the Submit rule, what Submit hands back, the
// style properties, the height fit and placement, the ways it closes, and its
// texts from the language files.

#include "DialogFixture.h"
#include "TestMain.h"
#include "XSession.h"

#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/SubmitInfo.h"
#include "ui/CAnnouncer.h"
#include "ui/CReviewDialog.h"
#include "ui/CSubmitButton.h"
#include "ui/CWindowSizeManager.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>

using zr_test::questionnaire;
using zr_test::rowsOf;

namespace {

// The English prompt doubles as the key that language files use for its translation. Tests write
// it in front of "=" to supply a translated prompt, and expect the key itself on the label when a
// file gives none.
const QString kPromptKey = QStringLiteral("Your Feedback Is Always Highly Appreciated!");

// Finds the button by its object name, the same name a host's style sheet selects with
// "#pushButton_submit". The result is null when no child has that name, and most callers use it
// without checking.
QPushButton *submitButton(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
}

// Whether Submit can be used: 1 when the button takes clicks and assistive
// tools hear it available, 0 when neither, -1 when they disagree. It stays
// enabled, and in the Tab order, either way.
int submitState(QWidget *dialog)
{
    // A button of another class, a missing button, no accessible object and a disabled button all
    // end in -1. The two callers that expect 0 or 1 therefore fail instead of taking such a button
    // for an unavailable one.
    auto *submit = qobject_cast<CSubmitButton *>(submitButton(dialog));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(submit);
    if (!submit || !accessible || !submit->isEnabled())
        return -1;
    // What a screen reader would be told. It is compared with the button's own IsAvailable(),
    // because the two are separate sources and isEnabled() stays true in both states.
    const bool heard = !accessible->state().disabled;
    if (heard != submit->IsAvailable())
        return -1;
    return heard ? 1 : 0;
}

// Folds the three results of submitState into a yes or no: -1 becomes false, with a warning in the
// log. A test that must tell an unavailable Submit from a disagreement compares submitState with 0
// instead.
bool submitAvailable(QWidget *dialog)
{
    const int state = submitState(dialog);
    if (state < 0)
        qWarning("Submit's availability and what assistive tools hear disagree");
    return state == 1;
}

// Score 3 is looked up as "score_3". The tests use 1 to 5 here; 0 means "no score" in their data
// and is filtered out before the look-up, since it names no button.
QRadioButton *scoreButton(QWidget *dialog, int score)
{
    return dialog->findChild<QRadioButton *>(QStringLiteral("score_%1").arg(score));
}

// Reads the same size table as the dialog, so the expected heights and widths follow that table
// rather than copied numbers. The table is filled by InitSizeMap() in initTestCase, which has to
// run first.
int sizeOf(int key)
{
    return zr_review::CWindowSizeManager::GetInstance()->GetSize(key, zr_review::SIZE_VARIANT_ALL);
}

// The host's placement and size stand only on a screen that holds the dialog.
bool screenHoldsDialog()
{
    // The available geometry leaves out panels and task bars. The limits cover the parent used for
    // centring: placed at 100, 50 with 1200 x 900, it ends at 1300 across and 950 down.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    return available.width() >= 1300 && available.height() >= 1000;
}

// This is a macro because QSKIP leaves the function it is expanded in; inside a helper function it
// would only leave the helper and the test would run on. The do-while wrapper makes it one
// statement that takes a semicolon.
#define REQUIRE_LARGE_SCREEN()                                                                                         \
    do {                                                                                                               \
        if (!screenHoldsDialog())                                                                                      \
            QSKIP("needs a screen of at least 1300 x 1000 (Xvfb is used when installed)");                             \
    } while (false)

// Waits for the fit that follows the first show: it fixes the height.
bool waitForFit(QWidget *dialog)
{
    // A window system applies the new height asynchronously.
    return QTest::qWaitFor(
        [dialog] {
            // Equal minimum and maximum mean the height has been fixed, and the last term means
            // the window has really taken it. A dialog without rows never gets a fixed height, so
            // waiting for one there would run into the 2 second limit and return false.
            return dialog->minimumHeight() == dialog->maximumHeight() && dialog->height() == dialog->minimumHeight();
        },
        2000);
}

} // namespace

// Qt Test runs the private slots as test cases, and a slot ending in _data fills the table for the
// slot of the same name. Each case builds its own dialogs on the stack. What outlives a case is
// the application folder, the application style sheet and the quit setting, and init() resets
// these three, so a new test that changes other global state has to restore it itself.
class tst_ReviewDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, ahead of all cases.
    void initTestCase()
    {
        // The size table has to be filled before the first dialog is built and before sizeOf() is
        // used.
        zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
        // Submitting records the application version in the state file, and closePaths compares
        // the record with this same string.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.5.0.17"));
    }

    // Qt Test calls this before every test function and again before every data row, so rows of
    // one table cannot see each other's files either.
    void init()
    {
        // Language files and the submit record stay on disk after a case. A German.ini left by one
        // row would, for example, give the "no file" row a translation it must not have.
        zr_test::clearAppFolder();
        // A failed check returns from its test at once and skips any reset at the end of that
        // test, so the style sheet is cleared here and not only where it was set.
        qApp->setStyleSheet(QString());
        // Several cases close their last visible window, which must not ask the application to
        // quit. The value false is also what closePaths expects to find unchanged afterwards.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // One letter of the codes makes one question: c is a single choice, m a multiple choice, t
    // free text and x a type that gets no row; a capital makes the question required. The rows
    // spell out the rule: with required questions, exactly those decide and a score counts for
    // nothing; without any, one score or one answer is enough.
    void submitRule_data()
    {
        QTest::addColumn<QString>("codes");
        QTest::addColumn<int>("score"); // 0: none clicked
        // Zero-based positions in the list of rows, not in the questionnaire. A question that gets
        // no row takes up no position.
        QTest::addColumn<QList<int>>("answered");
        QTest::addColumn<bool>("enabled");

        QTest::addRow("required second, nothing") << "cCc" << 0 << QList<int> {} << false;
        QTest::addRow("required second, optional first answered") << "cCc" << 0 << QList<int> { 0 } << false;
        QTest::addRow("required second, a score") << "cCc" << 3 << QList<int> {} << false;
        // Everything except the required middle row is given, a score included, and Submit still
        // has to refuse.
        QTest::addRow("required second, a score and the first") << "cCc" << 3 << QList<int> { 0, 2 } << false;
        QTest::addRow("required second answered") << "cCc" << 0 << QList<int> { 1 } << true;
        QTest::addRow("none required, score 4") << "ctm" << 4 << QList<int> {} << true;
        QTest::addRow("none required, one text row") << "ctm" << 0 << QList<int> { 1 } << true;
        QTest::addRow("none required, one multiple row") << "ctm" << 0 << QList<int> { 2 } << true;
        QTest::addRow("none required, nothing") << "ctm" << 0 << QList<int> {} << false;
        // The score is optional once the required questions are answered, so 0 does not hold
        // Submit back here.
        QTest::addRow("all required and answered, no score") << "CTM" << 0 << QList<int> { 0, 1, 2 } << true;
        QTest::addRow("required text row left empty") << "cT" << 5 << QList<int> { 0 } << false;
        QTest::addRow("no questions, no score") << "" << 0 << QList<int> {} << false;
        QTest::addRow("no questions, score 1") << "" << 1 << QList<int> {} << true;
        // The only question gets no row and so cannot be answered. The score alone has to be
        // enough, or such a questionnaire could never be sent.
        QTest::addRow("only a question without a row, score 2") << "x" << 2 << QList<int> {} << true;
    }

    void submitRule()
    {
        QFETCH(QString, codes);
        QFETCH(int, score);
        QFETCH(QList<int>, answered);
        QFETCH(bool, enabled);

        CReviewDialog dialog(questionnaire(codes), true);
        // Before any input Submit is unavailable in every row of the table, also where nothing is
        // required. That makes the final check prove a change caused by the input.
        QCOMPARE(submitState(&dialog), 0);
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        if (score > 0)
            scoreButton(&dialog, score)->click();
        // An index taken from the table must lie within the rows that were made, because at()
        // asserts on a position outside the vector.
        for (int row : answered)
            zr_test::answerRow(rows.at(row));
        QCOMPARE(submitState(&dialog), enabled ? 1 : 0);
    }

    // Four codes go in and three rows come out: the x is dropped and M moves up to position 2.
    // Code that pairs rows with questions by position has to allow for that shift.
    void rowsFollowTheQuestionnaire()
    {
        // A question of an unknown type leaves no row and no gap behind.
        CReviewDialog dialog(questionnaire(QStringLiteral("cxtM")), true);
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(zr_test::optionButtons(rows.at(0)).size(), 3);
        QCOMPARE(zr_test::optionButtons(rows.at(1)).size(), 0);
        QCOMPARE(zr_test::optionButtons(rows.at(2)).size(), 3);
        for (int score = 1; score <= 5; ++score) {
            QRadioButton *button = scoreButton(&dialog, score);
            QVERIFY(button);
            // The stars show no caption, so the accessible name checked next is the only thing
            // that tells a screen reader which score a button stands for.
            QVERIFY(button->text().isEmpty());
            QCOMPARE(button->accessibleName(), QStringLiteral("Score %1 of 5").arg(score));
        }
        QCOMPARE(dialog.objectName(), QStringLiteral("CReviewDialog"));
        // The size before the first show. The placement tests build on it: 993 enters each
        // expected x position, and 776 is the height that stays when there are no rows to fit.
        QCOMPARE(dialog.size(), QSize(993, 776));
        QCOMPARE(submitButton(&dialog)->text(), QStringLiteral("Submit"));
    }

    // Checks the answers as they are handed over: one entry for each question in questionnaire
    // order, whatever order the user answered in.
    void fillSubmitInfo()
    {
        CReviewDialog dialog(questionnaire(QStringLiteral("mtc")), true);
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        const QList<QAbstractButton *> multiple = zr_test::optionButtons(rows.at(0));
        // The third option is clicked before the first, yet the result below must list 1.1 before
        // 1.3. The options are reported in the order of the question, not of the clicks.
        multiple.at(2)->click();
        multiple.at(0)->click();
        // The blanks around the text must be gone in box_content.
        zr_test::answerRow(rows.at(1), QStringLiteral("  works well  "));
        scoreButton(&dialog, 5)->click();

        SubmitInfo info;
        // FillSubmitInfo fills in only the score and the answers here. The preset 77 shows that a
        // field the caller owns comes back as it was.
        info.pid = 77;
        dialog.FillSubmitInfo(info);
        QCOMPARE(info.pid, 77);
        QCOMPARE(info.stars, 5);
        QCOMPARE(info.data.size(), 3);
        QCOMPARE(info.data.at(0).type, zr_review::question_kind::MultipleChoice);
        QCOMPARE(info.data.at(0).question, QStringLiteral("Question 1"));
        QCOMPARE(
            info.data.at(0).options, (QVector<QString> { QStringLiteral("Option 1.1"), QStringLiteral("Option 1.3") }));
        QCOMPARE(info.data.at(1).type, zr_review::question_kind::FreeText);
        QCOMPARE(info.data.at(1).box_content, QStringLiteral("works well"));
        QCOMPARE(info.data.at(2).type, zr_review::question_kind::SingleChoice);
        // The unanswered single choice still has its entry, only without options, so positions in
        // data keep matching the questions.
        QVERIFY(info.data.at(2).options.isEmpty());
    }

    void fillSubmitInfoWithoutScore()
    {
        CReviewDialog dialog(questionnaire(QStringLiteral("C")), true);
        zr_test::answerRow(rowsOf(&dialog).at(0));
        SubmitInfo info;
        // A stale score is planted on purpose. With no star chosen FillSubmitInfo has to write 0
        // over the 4; leaving the field alone would report a score the user never gave.
        info.stars = 4;
        dialog.FillSubmitInfo(info);
        QCOMPARE(info.stars, 0);
        QCOMPARE(info.data.size(), 1);
        QCOMPARE(info.data.at(0).options, QVector<QString> { QStringLiteral("Option 1.1") });
    }

    void styleProperties()
    {
        REQUIRE_LARGE_SCREEN();
        // Qt assigns qproperty- values when it polishes a widget, which at the latest happens
        // before its first show. The sheet has to be in place by then, so it is set ahead of the
        // dialog.
        qApp->setStyleSheet(QStringLiteral("CReviewDialog { qproperty-radius: 8; qproperty-bottomWidgetTopMargin: 12;"
                                           " qproperty-bottomWidgetBottomMargin: 7; qproperty-scoreSpacing: 9; }"));
        CReviewDialog dialog(questionnaire(QStringLiteral("ct")), true);
        auto *submitRow = dialog.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout_3"));
        auto *scoreRow = dialog.findChild<QHBoxLayout *>(QStringLiteral("score_button_layout"));
        // The layouts are still at 0 because the properties have not been applied yet. This is the
        // state the values after show() are measured against.
        QCOMPARE(submitRow->contentsMargins().top(), 0);
        QCOMPARE(scoreRow->spacing(), 0);

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.property("radius").toInt(), 8);
        // QMargins takes left, top, right, bottom, so the 12 and the 7 of the sheet land above and
        // below the Submit row and the sides stay 0.
        QCOMPARE(submitRow->contentsMargins(), QMargins(0, 12, 0, 7));
        QCOMPARE(scoreRow->spacing(), 9);
        // The dialog's own margins around its content. They take part of the 993 pixels, so the
        // widest allowed prompt is what remains after them and after the left and right content
        // margins.
        const QMargins band = dialog.contentsMargins();
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_tip"))->maximumWidth(),
            993 - sizeOf(zr_review::SIZE_CONTENT_LEFT_MARGIN) - sizeOf(zr_review::SIZE_CONTENT_RIGHT_MARGIN)
                - band.left() - band.right());

        // Only the first show applies them.
        dialog.setProperty("bottomWidgetTopMargin", 30);
        // The second show must not copy the changed property into the layout: the property reads
        // 30 while the row keeps the 12 of the first show.
        dialog.hide();
        dialog.show();
        QCOMPARE(dialog.property("bottomWidgetTopMargin").toInt(), 30);
        QCOMPARE(submitRow->contentsMargins().top(), 12);
    }

    // Adds up the parts of the dialog and compares the sum with the fitted height. A new part in
    // the vertical layout has to enter this sum too.
    void heightFitsTheRows()
    {
        REQUIRE_LARGE_SCREEN();
        QWidget parent;
        parent.move(300, 30);
        // The parent is only 500 high while the dialog starts at 776. The position checked at the
        // end comes out right only if the centring uses the height after the fit.
        parent.resize(1100, 500);
        parent.show();
        CReviewDialog dialog(questionnaire(QStringLiteral("ctc")), true, &parent);
        dialog.show();
        QVERIFY(waitForFit(&dialog));

        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        // Fixed parts first: title bar, Submit, prompt, stars and the spacings between them. Three
        // rows have two gaps, hence twice the question spacing.
        int expected = dialog.findChild<QWidget *>(QStringLiteral("frame_titleBar"))->height()
            + submitButton(&dialog)->height() + dialog.findChild<QLabel *>(QStringLiteral("label_tip"))->height()
            + scoreButton(&dialog, 1)->height() + sizeOf(zr_review::SIZE_CONTENT_TOP_MARGIN)
            + sizeOf(zr_review::SIZE_CONTENT_BOTTOM_MARGIN) + sizeOf(zr_review::SIZE_QUESTION_LIST_TOP_SPACING)
            + sizeOf(zr_review::SIZE_SCORE_TITLE_SPACING) + 2 * sizeOf(zr_review::SIZE_QUESTION_SPACING)
            + dialog.contentsMargins().top() + dialog.contentsMargins().bottom();
        auto *area = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        // The scroll area draws its frame above and below the list, so its width counts twice.
        // Without it the viewport would be short by that amount and the scroll check below would
        // fail.
        expected += 2 * area->frameWidth();
        for (const CQuestionItem *row : rows)
            expected += row->height();
        // Guards the set-up: the sum has to stay well below the initial 776, so that an unfitted
        // dialog cannot pass, and below the screen height, so that no screen limit interferes.
        QVERIFY(expected < 600);
        QCOMPARE(dialog.height(), expected);
        // Everything fits, so nothing is left to scroll, not even the frame.
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        // The x position is 300 + 107 / 2, which is 353 in whole pixels. A dialog higher than the
        // parent gives a negative second term and starts above it: 560 would give 30 - 30 = 0. The
        // check retries because a window system moves windows asynchronously.
        QTRY_COMPARE(dialog.pos(), QPoint(300 + (1100 - 993) / 2, 30 + (500 - expected) / 2));
    }

    // Forty text rows need more height than the screen has, so the fit must stop at the available
    // height and leave the rest to scrolling. No large screen is required, since the limit has to
    // hold on a small one as well.
    void longQuestionnaireStaysOnScreen()
    {
        CReviewDialog dialog(questionnaire(QString(40, QLatin1Char('t'))), true);
        dialog.show();
        QVERIFY(waitForFit(&dialog));

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(dialog.height() <= available.height(), qPrintable(QString::number(dialog.height())));
        QPushButton *submit = submitButton(&dialog);
        const QRect submitOnScreen(submit->mapToGlobal(QPoint(0, 0)), submit->size());
        // Only the left corners are checked, which covers the vertical extent of the button. The
        // dialog is 993 wide and may be wider than a small screen, so its right side says nothing
        // about the height limit.
        QVERIFY(available.contains(submitOnScreen.topLeft()));
        QVERIFY(available.contains(submitOnScreen.bottomLeft()));

        auto *area = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QScrollBar *bar = area->verticalScrollBar();
        // The scroll range is only known once the rows have been laid out in the viewport, so the
        // test waits for it before it scrolls to the end.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        CQuestionItem *last = rowsOf(&dialog).last();
        // The row is measured in viewport coordinates after scrolling. Its whole rectangle has to
        // fit, which proves that the end of the list can be reached and is not cut off.
        const QRect lastInViewport(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
        QVERIFY(area->viewport()->rect().contains(lastInViewport));
    }

    void centredOnParent()
    {
        REQUIRE_LARGE_SCREEN();
        QWidget parent;
        // The placement works on frame positions, which move() sets.
        parent.move(100, 50);
        parent.resize(1200, 900);
        parent.show();
        // No row can be made, so the fit leaves the height alone.
        CReviewDialog dialog(questionnaire(QStringLiteral("x")), true, &parent);
        // An odd height other than the initial 776 shows that the host's size survives the show
        // and is the one used for centring.
        dialog.resize(993, 601);
        dialog.show();
        // Whole-number division decides the pixel: (1200 - 993) / 2 is 103, giving x = 203, and
        // (900 - 601) / 2 is 149, giving y = 199.
        QTRY_COMPARE(dialog.pos(), QPoint(203, 199));
        QCOMPARE(dialog.size(), QSize(993, 601));
    }

    void heightWithoutRowsIsKept()
    {
        REQUIRE_LARGE_SCREEN();
        QWidget parent;
        // The placement works on frame positions, which move() sets.
        parent.move(100, 50);
        parent.resize(1200, 900);
        parent.show();
        CReviewDialog dialog(questionnaire(QStringLiteral("x")), true, &parent);
        dialog.show();
        // The move runs right after the fit would have.
        QTRY_COMPARE(dialog.pos(), QPoint(203, 50 + (900 - 776) / 2));
        QCOMPARE(dialog.height(), 776);
        // Without a fit the height must not be fixed either, so a host can still resize the
        // dialog. This is the opposite of what waitForFit looks for.
        QVERIFY(dialog.minimumHeight() != dialog.maximumHeight());
    }

    // The three ways differ in what they leave behind. Submit records the submission, hides the
    // parent too and signals once; the title bar's close button hides both windows without a
    // record; Escape hides only the dialog and leaves the parent showing.
    void closePaths_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("parentVisible");
        QTest::addColumn<int>("submitted");
        QTest::addColumn<bool>("quitOnLastWindow");

        // The host's quitting on the last closed window is never touched.
        QTest::addRow("Submit") << "submit" << true << false << 1 << false;
        QTest::addRow("title bar close") << "close" << false << false << 0 << false;
        QTest::addRow("Escape") << "escape" << false << true << 0 << false;
    }

    void closePaths()
    {
        QFETCH(QString, how);
        QFETCH(bool, recorded);
        QFETCH(bool, parentVisible);
        QFETCH(int, submitted);
        QFETCH(bool, quitOnLastWindow);

        QWidget parent;
        parent.show();
        CReviewDialog dialog(questionnaire(QStringLiteral("c")), true, &parent);
        bool hiddenWhenSignalled = false;
        QString stateWhenSignalled;
        // The slot runs directly inside the emission, as both objects live in one thread. It can
        // therefore capture what holds at that very moment; after click() returns it would be too
        // late to tell which came first.
        connect(&dialog, &CReviewDialog::signalSubmit, this, [&] {
            hiddenWhenSignalled = !dialog.isVisible() && !parent.isVisible();
            // The raw file is read instead of a QSettings object, which could answer from values
            // not yet written to disk.
            stateWhenSignalled = QString::fromUtf8(zr_test::readAppFile(zr_review::state_file::kFileName));
        });
        QSignalSpy spy(&dialog, &CReviewDialog::signalSubmit);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        if (how == QLatin1String("submit")) {
            scoreButton(&dialog, 5)->click();
            QVERIFY(submitAvailable(&dialog));
            submitButton(&dialog)->click();
        } else if (how == QLatin1String("close")) {
            dialog.findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
        } else {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        }

        QVERIFY(!dialog.isVisible());
        QCOMPARE(parent.isVisible(), parentVisible);
        QCOMPARE(spy.count(), submitted);
        QCOMPARE(QApplication::quitOnLastWindowClosed(), quitOnLastWindow);
        // The record may exist after Submit only. A close or an Escape that left one would mark
        // the version as reviewed although nothing was sent.
        QCOMPARE(QFile::exists(GetReviewDataPath()), recorded);
        if (recorded) {
            QSettings state(GetReviewDataPath(), QSettings::IniFormat);
            QCOMPARE(state.value(zr_review::state_file::kAlreadySubmit).toBool(), true);
            QCOMPARE(state.value(zr_review::state_file::kCurrentVersion).toString(), QStringLiteral("2.5.0.17"));
            // Recorded before the answers go out, with both windows already hidden.
            QVERIFY(hiddenWhenSignalled);
            // The record must already be on disk when the signal goes out, so a receiver that ends
            // the program in response cannot lose it.
            QVERIFY(stateWhenSignalled.contains(QStringLiteral("AlreadySubmit=true")));
        }

        // Closing once more never posts the answers twice.
        dialog.close();
        QCOMPARE(spy.count(), submitted);
    }

    // Each row writes one file under fileName and asks for language, and the two differ where the
    // name matching is tested. An empty fileName writes nothing. The expected texts fall back key
    // by key to the English prompt and "Submit".
    void languageFiles_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("caption");

        // Keys are the English texts, values the translation, below the group [language]. The same
        // content is used for four rows, so that only the names decide the result.
        const QByteArray arabic
            = QStringLiteral("[language]\n%1=نقدّر رأيك دائمًا!\nSubmit=إرسال\n").arg(kPromptKey).toUtf8();
        QTest::addRow("Arabic") << "Arabic"
                                << "Arabic" << arabic << true << QStringLiteral("نقدّر رأيك دائمًا!")
                                << QStringLiteral("إرسال");
        // The texts of the file are used, but the direction is not mirrored: only the exact name
        // "Arabic" turns the dialog right to left.
        QTest::addRow("arabic in lower case is left to right")
            << "arabic"
            << "arabic" << arabic << false << QStringLiteral("نقدّر رأيك دائمًا!") << QStringLiteral("إرسال");
        // One rule on every file system: a file whose name differs in case is
        // not the language's file, also where the file system ignores case.
        QTest::addRow("arabic does not read Arabic.ini") << "arabic"
                                                         << "Arabic" << arabic << false << kPromptKey << "Submit";
        // The direction follows the requested name even when no file is accepted for it, so
        // English texts appear here in a right-to-left dialog.
        QTest::addRow("Arabic does not read arabic.ini") << "Arabic"
                                                         << "arabic" << arabic << true << kPromptKey << "Submit";
        // With no file to read, the English texts rather than a blank heading.
        QTest::addRow("no file") << "German"
                                 << "" << QByteArray() << false << kPromptKey << "Submit";
        QTest::addRow("only Submit") << "German"
                                     << "German" << QByteArray("[language]\nSubmit=Senden\n") << false << kPromptKey
                                     << "Senden";
        QTest::addRow("only the prompt") << "German"
                                         << "German"
                                         << QStringLiteral("[language]\n%1=Danke!\n").arg(kPromptKey).toUtf8() << false
                                         << "Danke!"
                                         << "Submit";
        // A key outside the [language] group does not count, even though it is spelled correctly.
        QTest::addRow("no group") << "German"
                                  << "German" << QByteArray("Submit=Senden\n") << false << kPromptKey << "Submit";
        // An empty value is treated like a missing one, since the button would otherwise have no
        // caption.
        QTest::addRow("empty Submit") << "German"
                                      << "German" << QByteArray("[language]\nSubmit=\n") << false << kPromptKey
                                      << "Submit";
        // The length is passed because the content holds zero bytes, at which a plain C string
        // would end. The count of 10 takes in the literal's own closing zero.
        QTest::addRow("binary") << "German"
                                << "German" << QByteArray("\x00\x01\xff\x80[\x00=\n\x1b", 10) << false << kPromptKey
                                << "Submit";
        // Windows line ends are part of this content, so the rows built from it also check that no
        // carriage return ends up in a text.
        const QString german = QStringLiteral("[language]\r\n%1=Danke schön!\r\nSubmit=Abschicken\r\n").arg(kPromptKey);
        // The byte-order mark comes first and tells the reader which of the two byte orders
        // follows.
        QByteArray littleEndian("\xff\xfe");
        QByteArray bigEndian("\xfe\xff");
        // Each UTF-16 unit is split into two bytes. For "ö", U+00F6, the little-endian data gets
        // F6 00 and the big-endian data 00 F6; plain letters give a zero byte each, which
        // append(char) keeps.
        for (const QChar c : german) {
            littleEndian.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
            bigEndian.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        }
        QTest::addRow("UTF-16 little endian")
            << "German"
            << "German" << littleEndian << false << QStringLiteral("Danke schön!") << "Abschicken";
        QTest::addRow("UTF-16 big endian")
            << "German"
            << "German" << bigEndian << false << QStringLiteral("Danke schön!") << "Abschicken";
        // The translation stands right at the start and the rest is one long comment of 1,048,576
        // blanks. English texts are expected all the same, so a file over the limit is passed over
        // as a whole rather than read up to the limit.
        QTest::addRow("past 1 MiB") << "German"
                                    << "German"
                                    << QByteArray("[language]\nSubmit=Senden\n;") + QByteArray(1024 * 1024, ' ')
                                    << false << kPromptKey << "Submit";
        QTest::addRow("UTF-8 with a byte-order mark") << "German"
                                                      << "German" << QByteArray("\xef\xbb\xbf") + german.toUtf8()
                                                      << false << QStringLiteral("Danke schön!") << "Abschicken";
        QTest::addRow("UTF-8 Chinese")
            << "Chinese"
            << "Chinese"
            << QStringLiteral("[language]\n%1=您的反馈对我们很重要！\nSubmit=提交\n").arg(kPromptKey).toUtf8() << false
            << QStringLiteral("您的反馈对我们很重要！") << QStringLiteral("提交");
        // QSettings takes an unquoted comma in an INI value as a list separator. The whole
        // sentence has to arrive, not its first part or an empty string.
        QTest::addRow("a comma in the text")
            << "German"
            << "German"
            << QStringLiteral("[language]\n%1=Danke, wirklich, sehr\nSubmit=Ja, senden\n").arg(kPromptKey).toUtf8()
            << false << "Danke, wirklich, sehr"
            << "Ja, senden";
        // Both values are plain text: markup is shown as written, and "&" is
        // a character rather than a mnemonic marker.
        QTest::addRow("markup and an ampersand")
            << "German"
            << "German"
            << QStringLiteral("[language]\n%1=<b>Rate</b> us\nSubmit=Save & send\n").arg(kPromptKey).toUtf8() << false
            << "<b>Rate</b> us"
            << "Save & send";
        QTest::addRow("a path is no language name")
            << "../Review/language/German"
            << "German" << QByteArray("[language]\nSubmit=Senden\n") << false << kPromptKey << "Submit";
        QTest::addRow("empty name") << ""
                                    << "" << QByteArray() << false << kPromptKey << "Submit";
    }

    // SetLanguage() is called on a dialog that is not shown, so the texts and the direction have
    // to be in place without a show.
    void languageFiles()
    {
        QFETCH(QString, language);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, rightToLeft);
        QFETCH(QString, prompt);
        QFETCH(QString, caption);

        // The file has to exist before SetLanguage() reads it.
        if (!fileName.isEmpty())
            zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(fileName), content);
        CReviewDialog dialog(questionnaire(QStringLiteral("c")), true);
        dialog.SetLanguage(language);
        QCOMPARE(dialog.layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // The rows were built before the language was set, so this checks that a later change of
        // direction reaches them.
        QCOMPARE(rowsOf(&dialog).first()->layoutDirection(), dialog.layoutDirection());
        const QLabel *tip = dialog.findChild<QLabel *>(QStringLiteral("label_tip"));
        QCOMPARE(tip->text(), prompt);
        QCOMPARE(tip->textFormat(), Qt::PlainText);
        // A button shows "&&" as one "&" and gives it no shortcut.
        const QString shown = submitButton(&dialog)->text();
        // Undoes the doubling before comparing: "Save & send" is held by the button as "Save &&
        // send". Without the doubling Qt would take the "&" as a shortcut marker, which the next
        // line rules out.
        QCOMPARE(QString(shown).replace(QLatin1String("&&"), QLatin1String("&")), caption);
        QVERIFY(QKeySequence::mnemonic(shown).isEmpty());
    }

    // Crosses both directions with both scripts. The expected side depends on the dialog's
    // direction alone, so Latin text in an Arabic dialog starts on the right, and Arabic text in a
    // left-to-right one on the left.
    void rowTextStartsWhereReadingStarts_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QString>("question");
        QTest::addRow("Latin in a left-to-right dialog") << false << QStringLiteral("Question");
        QTest::addRow("Arabic in a left-to-right dialog") << false << QStringLiteral("سؤال");
        QTest::addRow("Latin in an Arabic dialog") << true << QStringLiteral("Question");
        QTest::addRow("Arabic in an Arabic dialog") << true << QStringLiteral("سؤال");
    }

    void rowTextStartsWhereReadingStarts()
    {
        QFETCH(bool, rightToLeft);
        QFETCH(QString, question);

        QVector<QuestionInfo> list = questionnaire(QStringLiteral("C"));
        // The text is replaced before the dialog is built, because the rows are made from the list
        // in the constructor.
        list[0].question = question;
        CReviewDialog dialog(list, true);
        dialog.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *title = rowsOf(&dialog).first()->findChild<QLabel *>(QStringLiteral("question_title"));
        // Where the ink of the text lies within its label.
        const QImage image = title->grab().toImage();
        // The start values lie outside the image, so the first dark pixel replaces both. If last
        // is still -1 after the loop, the label was drawn without any text.
        int first = image.width();
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                // Dark pixels count as ink, which assumes dark text on a light ground. Since x
                // only grows, the last assignment is the rightmost column with ink.
                if (qGray(image.pixel(x, y)) < 128) {
                    first = qMin(first, x);
                    last = x;
                }
            }
        }
        QVERIFY(last >= 0);
        // The grabbed image is measured in device pixels, so the tolerance of 4 logical pixels is
        // scaled: at a ratio of 2 it becomes 8.
        const int slack = 4 * title->devicePixelRatioF();
        if (rightToLeft)
            QVERIFY2(last >= image.width() - slack, qPrintable(QString::number(last)));
        else
            QVERIFY2(first <= slack, qPrintable(QString::number(first)));
    }

    // The expected strings are what assistive tools hear. The third row gives a file with only the
    // Submit key, where each missing key has to fall back to its English text and not to an empty
    // name.
    void accessibility_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("close");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("required");
        QTest::addColumn<QString>("limit");

        QTest::addRow("English, no file")
            << "English" << QByteArray() << "Close"
            << "Score 2 of 5"
            << "Required"
            << "Up to 200 characters; some emoji and rare characters count as two or more";
        // The "%1" in Score and Limit is filled in by the dialog, with 2 for the second star and
        // with 200 for the text limit.
        QTest::addRow("Arabic") << "Arabic"
                                << QByteArray("[language]\nSubmit=إرسال\nClose=إغلاق\nScore=التقييم %1 من 5\n"
                                              "Required=مطلوب\nLimit=حتى %1 حرف\n")
                                << QStringLiteral("إغلاق") << QStringLiteral("التقييم 2 من 5")
                                << QStringLiteral("مطلوب") << QStringLiteral("حتى 200 حرف");
        QTest::addRow("a file without the new keys")
            << "German" << QByteArray("[language]\nSubmit=Senden\n") << "Close"
            << "Score 2 of 5"
            << "Required"
            << "Up to 200 characters; some emoji and rare characters count as two or more";
    }

    void accessibility()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, file);
        QFETCH(QString, close);
        QFETCH(QString, score);
        QFETCH(QString, required);
        QFETCH(QString, limit);

        if (!file.isEmpty())
            zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(language), file);
        // A required single choice with a box, a multiple choice, free text.
        QVector<QuestionInfo> list = questionnaire(QStringLiteral("Cmt"));
        // Gives the required choice row a text box besides its options, so one row covers both
        // kinds of control.
        list[0].enable_textbox = 1;
        list[0].box_prompt = QStringLiteral("Anything else?");
        CReviewDialog dialog(list, true);
        dialog.SetTitle(QStringLiteral("Rate the app"));
        dialog.SetLanguage(language);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        const auto accessible = [](QObject *object) { return QAccessible::queryAccessibleInterface(object); };
        QCOMPARE(accessible(&dialog)->text(QAccessible::Name), QStringLiteral("Rate the app"));
        QCOMPARE(accessible(dialog.findChild<QWidget *>(QStringLiteral("btn_close")))->text(QAccessible::Name), close);
        QCOMPARE(accessible(scoreButton(&dialog, 2))->text(QAccessible::Name), score);

        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        QAccessibleInterface *requiredRow = accessible(rows.at(0));
        QCOMPARE(requiredRow->role(), QAccessible::Grouping);
        QCOMPARE(requiredRow->text(QAccessible::Name), QStringLiteral("Question 1"));
        QCOMPARE(requiredRow->text(QAccessible::Description), required);
        // The optional row has an empty description. Only then does "Required" on the first row
        // carry information.
        QCOMPARE(accessible(rows.at(1))->text(QAccessible::Description), QString());
        // The marker image is named too.
        for (QLabel *label : rows.at(0)->findChildren<QLabel *>()) {
            // The title label holds the question itself. Any other label in the required row has
            // to be named with the "Required" text, because an image without a name is silent.
            if (label->objectName() != QLatin1String("question_title"))
                QCOMPARE(accessible(label)->text(QAccessible::Name), required);
        }

        QAccessibleInterface *single = accessible(zr_test::optionButtons(rows.at(0)).first());
        QCOMPARE(single->role(), QAccessible::RadioButton);
        QVERIFY(single->state().checkable);
        QVERIFY(!single->state().checked);
        // Presses the option the way a screen reader does, through the accessible action and
        // without mouse or key events. The same interface must then report the new state.
        single->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(single->state().checked);
        QCOMPARE(accessible(zr_test::optionButtons(rows.at(1)).first())->role(), QAccessible::CheckBox);

        const QString boxAbout = accessible(rows.at(0)->findChild<QTextEdit *>())->text(QAccessible::Description);
        QVERIFY2(boxAbout.contains(required), qPrintable(boxAbout));
        QVERIFY2(boxAbout.contains(QStringLiteral("Anything else?")), qPrintable(boxAbout));
        QVERIFY2(boxAbout.contains(limit), qPrintable(boxAbout));
        const QString freeAbout = accessible(rows.at(2)->findChild<QTextEdit *>())->text(QAccessible::Description);
        // The free text question is optional: its box names the limit but must not claim to be
        // required.
        QVERIFY2(freeAbout.contains(limit) && !freeAbout.contains(required), qPrintable(freeAbout));

        // Every Tab stop is a control with a name; the scroll area is none.
        QWidget *widget = &dialog;
        int stops = 0;
        // The focus chain is a ring, so starting from the dialog and stopping on the return to it
        // visits each widget once. A do-while is needed, as the loop begins at the widget that
        // also ends it.
        do {
            widget = widget->nextInFocusChain();
            if (widget->isVisibleTo(&dialog) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
                ++stops;
                // QTextEdit is itself a scroll area and a real input field, so it is let through.
                // The check is aimed at plain scroll areas, which would be a Tab stop with nothing
                // to operate.
                QVERIFY2(!qobject_cast<QAbstractScrollArea *>(widget) || qobject_cast<QTextEdit *>(widget),
                    qPrintable(widget->objectName()));
                QVERIFY2(!accessible(widget)->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
            }
        } while (widget != &dialog);
        // Makes sure the loop really met controls; with no stops at all its checks would pass
        // without testing anything.
        QVERIFY(stops > 5);
    }

    // The keys start from the first star, which has the focus but is not chosen yet. A score of 0
    // means no star ends up chosen.
    void scoreArrowsChoose_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("score");

        using Keys = QList<int>;
        // The first arrow key already moves: it leaves star 1 and chooses star 2, so one press
        // gives 2 and not 1.
        QTest::addRow("Right from the first star") << "English" << Keys { Qt::Key_Right } << 2;
        QTest::addRow("Down, Down") << "English" << Keys { Qt::Key_Down, Qt::Key_Down } << 3;
        QTest::addRow("Right then Left") << "English" << Keys { Qt::Key_Right, Qt::Key_Right, Qt::Key_Left } << 2;
        QTest::addRow("Left at the first star chooses nothing") << "English" << Keys { Qt::Key_Left } << 0;
        // Space chooses star 1 and four times Down leads to 5. The further Right must stay there
        // and not wrap round to the first star.
        QTest::addRow("Space, then Right beyond the last")
            << "English"
            << Keys { Qt::Key_Space, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right } << 5;
        // In a mirrored row the next star lies to the left, so two presses of Left lead from star
        // 1 to star 3.
        QTest::addRow("Arabic: Left is the next star") << "Arabic" << Keys { Qt::Key_Left, Qt::Key_Left } << 3;
        QTest::addRow("Return chooses nothing") << "English" << Keys { Qt::Key_Return, Qt::Key_Enter } << 0;
        QTest::addRow("Space on the chosen star keeps it") << "English" << Keys { Qt::Key_Space, Qt::Key_Space } << 1;
    }

    void scoreArrowsChoose()
    {
        QFETCH(QString, language);
        QFETCH(QList<int>, keys);
        QFETCH(int, score);

        CReviewDialog dialog(questionnaire(QStringLiteral("c")), true);
        dialog.SetLanguage(language);
        QSignalSpy submitted(&dialog, &CReviewDialog::signalSubmit);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The dialog opens on the first star.
        QTRY_COMPARE(QApplication::focusWidget(), scoreButton(&dialog, 1));
        // The focus moves with the arrows, so each key goes to the widget that has the focus at
        // that moment and not to the first star.
        for (int key : qAsConst(keys))
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        // checkedId() is -1 when no button of the group is checked; qMax turns that into the 0
        // used in the table.
        QCOMPARE(qMax(qobject_cast<QRadioButton *>(scoreButton(&dialog, 1))->group()->checkedId(), 0), score);
        if (score > 0)
            QCOMPARE(QApplication::focusWidget(), scoreButton(&dialog, score));
        // The only question is optional, so a score alone makes Submit available, and no score
        // leaves it unavailable.
        QCOMPARE(submitAvailable(&dialog), score > 0);
        // Return and Enter on a star must not press Submit as a dialog's default button would be.
        QCOMPARE(submitted.count(), 0);
    }

    // Submit that cannot be used yet is still a Tab stop, says what is
    // missing, refuses every way of pressing it, and tells assistive tools
    // when it becomes usable.
    void unavailableSubmit_data()
    {
        // The expected text names what is still missing: with required questions their titles,
        // joined by "; ", and otherwise the general hint. A language file replaces the sentence
        // through MissingRequired, whose "%1" takes the titles, or through Missing.
        QTest::addColumn<QString>("codes");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("missing");

        QTest::addRow("a required question")
            << "cC" << QByteArray() << "Answer the required questions first: Question 2";
        QTest::addRow("two required questions")
            << "CCc" << QByteArray() << "Answer the required questions first: Question 1; Question 2";
        QTest::addRow("nothing required") << "cm" << QByteArray() << "Choose a score or answer a question first";
        QTest::addRow("German")
            << "cC"
            << QByteArray("[language]\nSubmit=Senden\nMissingRequired=Zuerst die Pflichtfragen beantworten: %1\n"
                          "Missing=Zuerst eine Bewertung geben\n")
            << QStringLiteral("Zuerst die Pflichtfragen beantworten: Question 2");
        QTest::addRow("German, nothing required")
            << "cm" << QByteArray("[language]\nMissing=Zuerst eine Bewertung geben\n")
            << QStringLiteral("Zuerst eine Bewertung geben");
    }

    void unavailableSubmit()
    {
        QFETCH(QString, codes);
        QFETCH(QByteArray, file);
        QFETCH(QString, missing);

        if (!file.isEmpty())
            zr_test::writeAppFile(QStringLiteral("Review/language/German.ini"), file);
        CReviewDialog dialog(questionnaire(codes), true);
        dialog.SetLanguage(file.isEmpty() ? QStringLiteral("English") : QStringLiteral("German"));
        QSignalSpy submitted(&dialog, &CReviewDialog::signalSubmit);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPushButton *submit = submitButton(&dialog);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(submit);
        QCOMPARE(submitState(&dialog), 0);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Description), missing);
        // An unavailable Submit offers no press action, so assistive tools do not present it as
        // something to press, although the button is technically enabled.
        QVERIFY(accessible->actionInterface()->actionNames().isEmpty());

        // Tab reaches it, after the rows.
        for (int i = 0; i < 30 && QApplication::focusWidget() != submit; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The walk above is limited to 30 steps, so a Submit that Tab cannot reach fails here
        // instead of looping for ever.
        QCOMPARE(QApplication::focusWidget(), submit);
        QVERIFY(accessible->state().focused);
        // From here each way of pressing is tried in turn: both keys, the mouse, the accessible
        // action, although it is not on offer, and click() from code. Because the button is
        // enabled, Qt itself would let them through; the refusal has to come from the button.
        QTest::keyClick(submit, Qt::Key_Space);
        QTest::keyClick(submit, Qt::Key_Return);
        QTest::mouseClick(submit, Qt::LeftButton);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        submit->click();
        QCOMPARE(submitted.count(), 0);
        QVERIFY(dialog.isVisible());

        // Answering everything makes it usable, and assistive tools hear of it.
        // Qt sends them only while a screen reader could listen (the AT-SPI
        // bus the test's X session provides).
        if (!QAccessible::isActive())
            QSKIP("no AT-SPI bus: accessibility events are not sent");
        // An update handler is a plain function pointer, so the lambda cannot capture and needs
        // storage it can reach without that. Being static, the list outlives a data row and has to
        // be cleared first.
        static QList<QPair<QObject *, QAccessible::Event>> events;
        events.clear();
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            // Other state changes, such as gaining the focus, are left out. A StateChanged in the
            // list then always means that the disabled state changed, which is what the checks
            // below rely on.
            if (event->type() != QAccessible::StateChanged
                || static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().disabled)
                events.append({ event->object(), event->type() });
        });
        // A failed check returns early. The guard puts the previous handler back on every way out,
        // so later cases do not go on filling this list.
        const auto restore = qScopeGuard([&] { QAccessible::installUpdateHandler(previous); });
        scoreButton(&dialog, 4)->click();
        for (CQuestionItem *row : rowsOf(&dialog))
            zr_test::answerRow(row);
        QCOMPARE(submitState(&dialog), 1);
        QCOMPARE(accessible->text(QAccessible::Description), QString());
        QVERIFY(events.contains({ submit, QAccessible::StateChanged }));
        QVERIFY(events.contains({ submit, QAccessible::DescriptionChanged }));
        // The press action is offered again once the button can be used, the counterpart of the
        // empty list above.
        QCOMPARE(
            accessible->actionInterface()->actionNames(), QStringList { QAccessibleActionInterface::pressAction() });

        // Clearing a required answer takes it back, and says so.
        events.clear();
        // Stays null when no question is required, as with the codes "cm"; the clearing part is
        // skipped then. With two required questions the loop keeps the last one.
        CQuestionItem *required = nullptr;
        for (CQuestionItem *row : rowsOf(&dialog)) {
            // The answer state is a set of flags, so the bit is tested on its own and the answered
            // state does not matter.
            if (row->GetAnswerState() & zr_review::answer_state::Required)
                required = row;
        }
        if (required) {
            QAbstractButton *chosen = zr_test::optionButtons(required).first();
            chosen->setFocus(Qt::TabFocusReason);
            // Delete takes back a single choice, which neither a click nor Space does. One missing
            // required answer is enough to make Submit unavailable again, even with a score given
            // and the other rows answered.
            QTest::keyClick(chosen, Qt::Key_Delete);
            QVERIFY(!chosen->isChecked());
            QCOMPARE(submitState(&dialog), 0);
            QVERIFY(events.contains({ submit, QAccessible::StateChanged }));
            // Restores the answer, so the final part starts from an available Submit in every data
            // row.
            chosen->click();
        }
        QCOMPARE(submitState(&dialog), 1);
        submit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(submit, Qt::Key_Return);
        // The same Return key that was refused before now submits, and does so exactly once.
        QCOMPARE(submitted.count(), 1);
    }

    // Readers present a radio button's state only after Space, and Submit's
    // only while it has the focus: the dialog says a cleared choice and a
    // change of Submit itself, as a notification that shows, in its language.
    void announcesChanges_data()
    {
        // chosen is the message expected after picking an option, empty if nothing should be said;
        // cleared is the one after taking it back. Clearing and the missing answers are joined
        // into one message, and only when Submit becomes unavailable is the second part added.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("codes");
        QTest::addColumn<bool>("withScore");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("cleared");

        const QByteArray german("[language]\nMissingRequired=Zuerst die Pflichtfragen beantworten: %1\n"
                                "Cleared=Antwort entfernt\nSubmitReady=Absenden ist jetzt möglich\n");
        QTest::addRow("required choice") << "English"
                                         << "C" << false << QByteArray() << "Submit is available"
                                         << "Answer cleared. Answer the required questions first: Question 1";
        // The score keeps Submit available throughout, so choosing says nothing and clearing
        // reports only the cleared answer.
        QTest::addRow("optional choice, a score given") << "English"
                                                        << "c" << true << QByteArray() << QString() << "Answer cleared";
        QTest::addRow("German, required choice")
            << "German"
            << "C" << false << german << QStringLiteral("Absenden ist jetzt möglich")
            << QStringLiteral("Antwort entfernt. Zuerst die Pflichtfragen beantworten: Question 1");
        // The Cleared text brings its own full-width stop, so no ". " may be put between the two
        // sentences.
        QTest::addRow("Chinese, a full-width full stop")
            << "Chinese"
            << "C" << false
            << QByteArray("[language]\nMissingRequired=请先回答必填问题：%1\nCleared=已清除选择。\n"
                          "SubmitReady=现在可以提交\n")
            << QStringLiteral("现在可以提交") << QStringLiteral("已清除选择。请先回答必填问题：Question 1");
    }

    void announcesChanges()
    {
        QFETCH(QString, language);
        QFETCH(QString, codes);
        QFETCH(bool, withScore);
        QFETCH(QByteArray, file);
        QFETCH(QString, chosen);
        QFETCH(QString, cleared);

        if (!file.isEmpty())
            zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(language), file);
        CReviewDialog dialog(questionnaire(codes), true);
        dialog.SetLanguage(language);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *announcer = dialog.findChild<CAnnouncer *>(QStringLiteral("announcer"));
        QVERIFY(announcer);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(announcer);
        QCOMPARE(accessible->role(), QAccessible::Notification);
        // The announcer must never take the focus, or it would add a Tab stop that has nothing to
        // operate.
        QVERIFY(announcer->focusPolicy() == Qt::NoFocus);
        QCOMPARE(announcer->CurrentMessage(), QString());
        // Gives the score before the handler is installed, so this first message does not count
        // among the shown ones below. It also leaves a message standing that the change of focus
        // has to remove.
        if (withScore) {
            scoreButton(&dialog, 3)->click();
            QTRY_COMPARE(announcer->CurrentMessage(), QStringLiteral("Submit is available"));
        }

        static QVector<QPair<QAccessible::Event, QString>> shown;
        shown.clear();
        // Notes the name at the very moment of the show event. A reader picks up the text then, so
        // the message has to be set before the announcer shows.
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->type() == QAccessible::ObjectShow && qobject_cast<CAnnouncer *>(event->object()))
                shown.append({ event->type(), static_cast<QWidget *>(event->object())->accessibleName() });
        });
        const auto restore = qScopeGuard([&] { QAccessible::installUpdateHandler(previous); });

        QAbstractButton *option = zr_test::optionButtons(rowsOf(&dialog).first()).first();
        option->setFocus(Qt::TabFocusReason);
        // Moving the focus has cleared the earlier message, so whatever appears next comes from
        // the choice itself.
        QCOMPARE(announcer->CurrentMessage(), QString());
        QTest::keyClick(option, Qt::Key_Space);
        QVERIFY(option->isChecked());
        if (chosen.isEmpty()) {
            // Submit was available already: nothing to say.
            QTest::qWait(0);
            QCOMPARE(announcer->CurrentMessage(), QString());
        } else {
            // Waits, because the message does not have to be there as soon as the key has been
            // handled.
            QTRY_COMPARE(announcer->CurrentMessage(), chosen);
            QCOMPARE(accessible->text(QAccessible::Name), chosen);
        }

        // Said once, as one message: the clearing, then what Submit lacks.
        QTest::keyClick(option, Qt::Key_Delete);
        QVERIFY(!option->isChecked());
        QTRY_COMPARE(announcer->CurrentMessage(), cleared);
        if (QAccessible::isActive()) {
            // With a message for the choice there are two shows, otherwise only the one for
            // clearing. A third would mean that clearing and the missing answers were announced
            // separately.
            QCOMPARE(shown.size(), chosen.isEmpty() ? 1 : 2);
            QCOMPARE(shown.constLast().second, cleared);
        }
        // Nothing stale is left for a reader to find once the focus moves.
        submitButton(&dialog)->setFocus(Qt::TabFocusReason);
        QCOMPARE(announcer->CurrentMessage(), QString());
    }

    // Unavailable Submit looks as a host's sheet has disabled buttons look:
    // it is painted with the :disabled rule although it stays enabled.
    void unavailableSubmitLooksDisabled()
    {
        // Three colours make the applied rule readable from one pixel: green for the plain rule,
        // blue for hover and red for disabled.
        qApp->setStyleSheet(QStringLiteral("#pushButton_submit { background: #00c000; border: none; }"
                                           "#pushButton_submit:hover { background: #0000c0; }"
                                           "#pushButton_submit:disabled { background: #c00000; }"));
        CReviewDialog dialog(questionnaire(QStringLiteral("c")), true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *submit = submitButton(&dialog);
        // The sample is taken two pixels below the top edge, not in the middle, where the caption
        // could cover the background.
        const auto centre = [submit] {
            const QImage image = submit->grab().toImage();
            return QColor(image.pixel(image.width() / 2, 2));
        };
        QCOMPARE(centre(), QColor(0xc0, 0, 0));
        scoreButton(&dialog, 3)->click();
        QVERIFY(submitAvailable(&dialog));
        // Once a score is given, the plain rule has to show without a new style sheet, so the
        // button must restyle itself when its availability changes.
        QCOMPARE(centre(), QColor(0, 0xc0, 0));
        qApp->setStyleSheet(QString());
    }

    // The demo's language files are heard whole: an unquoted ";" would end
    // an INI value there.
    void demoLanguageFilesReadWhole_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : { "English", "German", "Arabic", "Chinese" })
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    void demoLanguageFilesReadWhole()
    {
        QFETCH(QString, language);

        // ZR_DEMO_ASSETS is a string literal from the build, joined to the rest of the path by the
        // compiler.
        QFile file(QStringLiteral(ZR_DEMO_ASSETS "/Review/language/%1.ini").arg(language));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QMap<QString, QString> written;
        // Reads the file a second time with the simplest rule, so the dialog's own reader is
        // compared with an independent one. Each line is split at its first "="; group headers,
        // blank lines and lines without a key fail the test for equals > 0. Quotation marks are
        // dropped, as they only enclose the value.
        for (const QString &line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals > 0)
                written.insert(line.left(equals), line.mid(equals + 1).remove(QLatin1Char('"')));
        }
        // Without these checks a file lacking a key would give an empty expected text, and the
        // failure would not say that the key is missing.
        QVERIFY(written.contains(QStringLiteral("Limit")));
        QVERIFY(written.contains(QStringLiteral("Missing")));
        QVERIFY(written.contains(QStringLiteral("MissingRequired")));
        zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(language), content);

        QVector<QuestionInfo> list = questionnaire(QStringLiteral("tc"));
        // With no prompt and an optional question, nothing but the limit is left in the box's
        // description, so it can be compared as a whole.
        list[0].box_prompt.clear();
        CReviewDialog dialog(list, true);
        dialog.SetLanguage(language);
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        const QString box = QAccessible::queryAccessibleInterface(rows.at(0)->findChild<QTextEdit *>())
                                ->text(QAccessible::Description);
        QCOMPARE(box, written.value(QStringLiteral("Limit")).arg(CQuestionItem::maxTextLength));
        const QString missing
            = QAccessible::queryAccessibleInterface(submitButton(&dialog))->text(QAccessible::Description);
        // Neither question is required, so Submit gives the general hint and not the one that
        // lists questions.
        QCOMPARE(missing, written.value(QStringLiteral("Missing")));
    }

    // "Required" is heard where the focus lands in a required choice
    // question, once per question: on the option that holds the Tab stop of
    // a single choice, on the first of a multiple choice.
    void requiredOncePerQuestion()
    {
        zr_test::writeAppFile(
            QStringLiteral("Review/language/German.ini"), QByteArray("[language]\nRequired=Pflichtfrage\n"));
        CReviewDialog dialog(questionnaire(QStringLiteral("CMc")), true);
        dialog.SetLanguage(QStringLiteral("German"));
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        // Asks anew for the description on each call, because it changes as the focus moves.
        const auto described = [](QAbstractButton *button) {
            return QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description);
        };
        const QList<QAbstractButton *> single = zr_test::optionButtons(rows.at(0));
        QCOMPARE(described(single.at(0)), QStringLiteral("Pflichtfrage"));
        QCOMPARE(described(single.at(1)), QString());
        QCOMPARE(described(single.at(2)), QString());
        // The arrows move the Tab stop within the row: "Required" was heard
        // where the focus entered and is not said on each option again, but
        // is where Tab enters the row next.
        single.at(0)->setFocus(Qt::TabFocusReason);
        // The arrow key moves both the focus and the choice from the first option to the second.
        QTest::keyClick(single.at(0), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), single.at(1));
        QCOMPARE(described(single.at(0)), QString());
        QCOMPARE(described(single.at(1)), QString());
        QTest::keyClick(single.at(1), Qt::Key_Right);
        QCOMPARE(described(single.at(2)), QString());
        // Leaving the row makes the third option its Tab stop, and only then does the description
        // move there. Were it set while the arrows are still moving, every option would say
        // "Required" again.
        QTest::keyClick(single.at(2), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != single.at(2));
        QCOMPARE(described(single.at(2)), QStringLiteral("Pflichtfrage"));
        // Going back enters the row at the third option and not at the first, so that is where the
        // word has to be heard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), single.at(2));
        QCOMPARE(described(single.at(2)), QStringLiteral("Pflichtfrage"));
        QCOMPARE(described(single.at(1)), QString());

        const QList<QAbstractButton *> multiple = zr_test::optionButtons(rows.at(1));
        // In a multiple choice the first option carries the word, and the others stay silent.
        QCOMPARE(described(multiple.at(0)), QStringLiteral("Pflichtfrage"));
        QCOMPARE(described(multiple.at(1)), QString());
        for (QAbstractButton *button : zr_test::optionButtons(rows.at(2)))
            QCOMPARE(described(button), QString());
    }

    // A text box's description reads as sentences, and does not repeat a
    // limit the prompt already names.
    void boxDescription_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("description");

        // The parts come in a fixed order: required, prompt, limit. Each is closed with ". "
        // unless it already ends in a mark of its own.
        const QString limit
            = QStringLiteral("Up to 200 characters; some emoji and rare characters count as two or more");
        QTest::addRow("a prompt without its mark") << "English" << QByteArray() << "Tell us more"
                                                   << "Required. Tell us more. " + limit;
        QTest::addRow("a prompt with its full stop") << "English" << QByteArray() << "Tell us what you use most."
                                                     << "Required. Tell us what you use most. " + limit;
        // The question mark already ends the sentence, so only a blank follows it.
        QTest::addRow("a question mark") << "English" << QByteArray() << "Anything else?"
                                         << "Required. Anything else? " + limit;
        // The prompt contains the number 200, so the limit is not added a second time.
        QTest::addRow("a prompt that names the limit") << "English" << QByteArray() << "At most 200 characters, please"
                                                       << "Required. At most 200 characters, please";
        // After a full-width stop the next sentence follows without a blank, in line with Chinese
        // typesetting.
        QTest::addRow("Chinese") << "Chinese" << QByteArray("[language]\nRequired=必填。\nLimit=最多 %1 个字符\n")
                                 << QStringLiteral("请描述您最常用的功能。")
                                 << QStringLiteral("必填。请描述您最常用的功能。最多 200 个字符");
        // The prompt writes 200 in Arabic-Indic digits. It still has to be recognised as the
        // limit, so digits are to be compared by value and not by character.
        QTest::addRow("Arabic, the limit in Arabic digits")
            << "Arabic" << QByteArray("[language]\nRequired=مطلوب\nLimit=حتى %1 حرف\n")
            << QStringLiteral("اكتب حتى ٢٠٠ حرف") << QStringLiteral("مطلوب. اكتب حتى ٢٠٠ حرف");
    }

    void boxDescription()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, file);
        QFETCH(QString, prompt);
        QFETCH(QString, description);

        if (!file.isEmpty())
            zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(language), file);
        QVector<QuestionInfo> list = questionnaire(QStringLiteral("T"));
        // The prompt must be in the list before the dialog is built from it.
        list[0].box_prompt = prompt;
        CReviewDialog dialog(list, true);
        dialog.SetLanguage(language);
        auto *box = rowsOf(&dialog).first()->findChild<QTextEdit *>();
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description), description);
    }

    // The dialog's texts are in its language, and its widgets say so.
    void localeFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("expected"); // QLocale::Language; -1: not set

        QTest::addRow("English") << "English" << int(QLocale::English);
        QTest::addRow("Arabic") << "Arabic" << int(QLocale::Arabic);
        QTest::addRow("German") << "German" << int(QLocale::German);
        QTest::addRow("Chinese") << "Chinese" << int(QLocale::Chinese);
        QTest::addRow("a name Qt does not know") << "Klingonish" << -1;
    }

    void localeFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(int, expected);

        CReviewDialog dialog(questionnaire(QStringLiteral("cT")), true);
        dialog.SetLanguage(language);
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        QWidget *option = zr_test::optionButtons(rows.at(0)).first();
        QWidget *box = rows.at(1)->findChild<QTextEdit *>();
        // An unknown name must not set a locale at all: the attribute stays off and the text box
        // keeps the default locale instead of one guessed from the name.
        if (expected < 0) {
            QVERIFY(!dialog.testAttribute(Qt::WA_SetLocale));
            QCOMPARE(box->locale(), QLocale());
            return;
        }
        // Besides the dialog, an option and a text box are checked, since a reader takes the
        // language from the control that has the focus. The cast gives the initializer list one
        // common element type.
        for (const QWidget *widget : { static_cast<QWidget *>(&dialog), option, box })
            QCOMPARE(int(widget->locale().language()), expected);
    }

    // The title bar is a part of the dialog, not a second window or dialog, and its role has to
    // say so while the outer widget keeps the role of a dialog.
    void titleBarIsAPane()
    {
        CReviewDialog dialog(questionnaire(QStringLiteral("c")), true);
        dialog.SetTitle(QStringLiteral("Rate the app"));
        QAccessibleInterface *title
            = QAccessible::queryAccessibleInterface(dialog.findChild<QWidget *>(QStringLiteral("frame_titleBar")));
        QCOMPARE(title->role(), QAccessible::Pane);
        QCOMPARE(QAccessible::queryAccessibleInterface(&dialog)->role(), QAccessible::Dialog);
    }

    // A control that Tab reaches in the scrolled list is shown whole, the
    // last text box included.
    void focusScrollsIntoView()
    {
        CReviewDialog dialog(questionnaire(QStringLiteral("cccccccccccccccccccT")), true);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The fit changes the height of the viewport, so measuring before it has finished would
        // use a size that is about to change.
        QVERIFY(waitForFit(&dialog));
        auto *area = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QWidget *viewport = area->viewport();
        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        QWidget *box = rows.last()->findChild<QTextEdit *>();
        // Confirms the starting point: the box ends below the visible part, so only scrolling can
        // bring it into view. Without this the test could pass with no scrolling at all.
        QVERIFY(box->mapTo(viewport, QPoint(0, box->height())).y() > viewport->height());

        QWidget *focused = nullptr;
        // The limit of 60 steps ends the walk if Tab never reaches the box; the comparison after
        // the loop then fails.
        for (int i = 0; i < 60 && focused != box; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focused = QApplication::focusWidget();
            // Stars, Submit and the close button lie outside the scrolled list and have no place
            // in the viewport to check.
            if (!viewport->isAncestorOf(focused))
                continue;
            QTRY_VERIFY2(QRect(QPoint(0, 0), viewport->size())
                             .contains(QRect(focused->mapTo(viewport, QPoint(0, 0)), focused->size())),
                qPrintable(QStringLiteral("%1 at %2 in a viewport %3 high")
                               .arg(focused->objectName())
                               .arg(focused->mapTo(viewport, QPoint(0, 0)).y())
                               .arg(viewport->height())));
        }
        QCOMPARE(focused, box);
    }

    void serviceTextIsPlain()
    {
        QVector<QuestionInfo> list = questionnaire(QStringLiteral("c"));
        // Text with tags like these would be taken for HTML by a label left on automatic format,
        // which would then hide the tags and try to load the image. The "<" between the tags must
        // also survive as written.
        const QString markup = QStringLiteral("<b>a < b > c</b><img src='file:///etc/hostname'>");
        list[0].question = markup;
        list[0].options[0].text = markup;
        CReviewDialog dialog(list, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        bool found = false;
        for (const QLabel *label : labels) {
            if (label->text() == markup) {
                found = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        // The loop checks only labels whose text equals the markup. Had the text been altered on
        // its way, no label would match and the loop alone would pass.
        QVERIFY(found);
        const QAbstractButton *option = zr_test::optionButtons(rowsOf(&dialog).first()).first();
        // Tool tips have no plain-text setting and switch to rich text on their own, so the raw
        // tag must not appear in the tip at all.
        QVERIFY(!option->toolTip().contains(QStringLiteral("<img")));
    }

    // Walks through a whole review without the mouse, from the first star to Submit, and then
    // checks that the answers handed back are those given by key.
    void keyboardOnly()
    {
        CReviewDialog dialog(questionnaire(QStringLiteral("Ct")), true);
        QSignalSpy spy(&dialog, &CReviewDialog::signalSubmit);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        // Tab until the given widget has the focus; false when the walk never gets there.
        auto tabTo = [&dialog](QWidget *target) {
            // The limit of 40 steps turns an unreachable widget into a false result. If nothing
            // has the focus, the key goes to the dialog itself, which can then pass the focus on.
            for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Tab);
            return QApplication::focusWidget() == target;
        };

        const QVector<CQuestionItem *> rows = rowsOf(&dialog);
        QVERIFY(tabTo(scoreButton(&dialog, 1)));
        // The arrows choose as they move, as in any group of radio buttons.
        QTest::keyClick(scoreButton(&dialog, 1), Qt::Key_Right);
        QVERIFY(scoreButton(&dialog, 2)->isChecked());
        QTest::keyClick(scoreButton(&dialog, 2), Qt::Key_Right);
        QTRY_VERIFY(scoreButton(&dialog, 3)->hasFocus());
        // Star 3 is already chosen by the arrow, and Space must leave it so; the final check
        // expects a score of 3.
        QTest::keyClick(scoreButton(&dialog, 3), Qt::Key_Space);
        QVERIFY(scoreButton(&dialog, 3)->isChecked());
        // The choice question is required, so the score alone must not be enough.
        QVERIFY(!submitAvailable(&dialog));

        // The single-choice row is one Tab stop; the arrows choose in it,
        // and neither Space nor Return undoes the choice.
        const QList<QAbstractButton *> options = zr_test::optionButtons(rows.at(0));
        QVERIFY(tabTo(options.at(0)));
        // The first option has the focus without being chosen. The arrow chooses the second one,
        // which is why "Option 1.2" is expected at the end.
        QTest::keyClick(options.at(0), Qt::Key_Right);
        QAbstractButton *option = options.at(1);
        QCOMPARE(QApplication::focusWidget(), option);
        QVERIFY(option->isChecked());
        QTest::keyClick(option, Qt::Key_Space);
        QTest::keyClick(option, Qt::Key_Return);
        QVERIFY(option->isChecked());

        auto *box = rows.at(1)->findChild<QTextEdit *>();
        QVERIFY(tabTo(box));
        QTest::keyClicks(box, QStringLiteral("by keyboard"));
        QCOMPARE(box->toPlainText(), QStringLiteral("by keyboard"));

        QVERIFY(submitAvailable(&dialog));
        QVERIFY(tabTo(submitButton(&dialog)));
        QTest::keyClick(submitButton(&dialog), Qt::Key_Space);
        QCOMPARE(spy.count(), 1);

        SubmitInfo info;
        // Submit has closed the dialog by now, and the answers can still be read. A host may
        // therefore collect them after the signal.
        dialog.FillSubmitInfo(info);
        QCOMPARE(info.stars, 3);
        QCOMPARE(info.data.at(0).options, QVector<QString> { QStringLiteral("Option 1.2") });
        QCOMPARE(info.data.at(1).box_content, QStringLiteral("by keyboard"));
    }
};

// The dialog keeps itself on the screen; placing and sizing it as the host
// asks needs a screen larger than the dialog, which the offscreen platform's
// 800 x 600 is not.
int main(int argc, char **argv)
{
    // A result of 0 or more is passed on as the exit code and this process runs no tests itself; a
    // negative one means to carry on here. All of this comes before QApplication, whose
    // constructor settles on the platform and the display.
    const int relocated = zr_test::runRelocated(argc, argv);
    if (relocated >= 0)
        return relocated;
    zr_test::useOffscreenPlatformOnWindows();
    // With an AT-SPI bus, so that the accessibility events the dialog sends
    // can be seen.
    const int onX = zr_test::runOnXServer(argc, argv, QSize(1600, 1200), nullptr, true);
    // Handled like the result above: with 0 or more the tests are not run again in this process.
    if (onX >= 0)
        return onX;
    QApplication app(argc, argv);
    // Text is sized for 96 DPI whatever the screen reports, so row heights and the pixel limits in
    // the tests do not depend on the machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_ReviewDialog tc;
    // qExec returns a non-zero value when checks fail, and that becomes the exit code by which a
    // test runner sees the failure.
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_ReviewDialog.moc"
