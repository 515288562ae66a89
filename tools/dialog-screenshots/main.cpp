// Renders the review dialog as a user sees it, on the offscreen platform, into
// PNG files: English and Arabic with answers filled in, and a long
// questionnaire scrolled halfway with its overlay bar showing.
//
//   zr-dialog-screenshots [--out DIR] [--sheet FILE | --default-look]
//
// The language files, the mandatory marker and the star images the style
// sheet uses are written beside the executable, where the library looks.

#include "ReviewManager.h"
#include "CommonData/CurrentLanguage.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CQuestionItem.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextStream>
#include <QtMath>

#include <cstdio>

namespace {

// Builds an absolute path beside the executable. Call it only once the application object exists,
// because Qt cannot tell the folder before that. The relative part carries no leading slash.
QString appPath(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

// Creates the parent folders first. A failure there needs no check of its own, since open() then
// fails. Truncating lets a second run replace what the first one left, and a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Ten corners, 36 degrees apart, alternate between radius 29 (tips) and 12.5 (notches). The first
// angle is -90, which points up because y grows downwards: corner 0 lands at (32, 5), corner 1 at
// about (39.4, 23.9). The centre sits at y 34, not 32, because the lower tips reach only to about
// 57.5; this leaves nearly equal room above and below.
QImage star(const QColor &fill, const QColor &outline)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is painted over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? 29.0 : 12.5;
        const double angle = qDegreesToRadians(-90.0 + 36.0 * i);
        const QPointF point(32 + radius * qCos(angle), 34 + radius * qSin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    painter.setPen(QPen(outline, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(path);
    return image;
}

// Two diagonals from 8 to 24 leave a margin of 8 pixels, into which the round caps reach by half
// the pen width.
QImage closeCross()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5a, 0x62, 0x72), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(8, 8, 24, 24);
    painter.drawLine(24, 8, 8, 24);
    return image;
}

// A filled disc 12 pixels wide with a 2 pixel margin. Without NoPen the default black pen would
// outline it.
QImage marker()
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe5, 0x39, 0x35));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return image;
}

// Everything the dialog and the style sheet read from disk.
bool prepareAssets(const QString &assets)
{
    QDir().mkpath(assets);
    bool ok = star(QColor(0xff, 0xb4, 0x00), QColor(0xe0, 0x9a, 0x00)).save(assets + QStringLiteral("/star-on.png"));
    // The call stands before "&& ok" here and below, so that each file is still attempted after an
    // earlier one failed, while the failure is kept.
    ok = star(Qt::white, QColor(0xc9, 0xce, 0xd8)).save(assets + QStringLiteral("/star-off.png")) && ok;
    ok = closeCross().save(assets + QStringLiteral("/close.png")) && ok;
    // QImage::save() does not create folders, so this one must exist first. The language files
    // below need no such step, as writeFile() makes their folder.
    QDir().mkpath(appPath(QStringLiteral("skin/PictureNormal/ReviewImage")));
    ok = marker().save(appPath(QStringLiteral("skin/PictureNormal/ReviewImage/mandatory.png"))) && ok;
    // The English sentence is itself the key in both language files; only the value after the
    // equals sign is translated. Changing it here changes the key in both.
    const QString prompt = QStringLiteral("Your Feedback Is Always Highly Appreciated!");
    ok = writeFile(appPath(QStringLiteral("Review/language/English.ini")),
             QStringLiteral("[language]\n%1=How would you rate this app?\nSubmit=Submit\n").arg(prompt).toUtf8())
        && ok;
    ok = writeFile(appPath(QStringLiteral("Review/language/Arabic.ini")),
             QStringLiteral("[language]\n%1=كيف تقيّم هذا التطبيق؟\nSubmit=إرسال\n").arg(prompt).toUtf8())
        && ok;
    return ok;
}

// Each option gets its position in the list as its number, counted from 0. An empty list gives a
// question without options.
QuestionInfo question(int type, int required, const QString &text, const QStringList &options, int textBox,
    const QString &prompt = QString())
{
    QuestionInfo info;
    info.type = type;
    info.required = required;
    info.question = text;
    for (int i = 0; i < options.size(); ++i)
        info.options.append({ i, options.at(i) });
    info.enable_textbox = textBox;
    info.box_prompt = prompt;
    return info;
}

// One question of each kind. The number of options matters to answer(): the five of the second
// question take its branch for more than three, the three of the first do not.
QVector<QuestionInfo> englishQuestions()
{
    return {
        question(zr_review::question_kind::SingleChoice, 1, QStringLiteral("How often do you use the app?"),
            { QStringLiteral("Every day"), QStringLiteral("A few times a week"), QStringLiteral("Now and then") }, 0),
        question(zr_review::question_kind::MultipleChoice, 0, QStringLiteral("What do you like most?"),
            { QStringLiteral("Speed"), QStringLiteral("Design"), QStringLiteral("The price"),
                QStringLiteral("Working offline on long trips without any network at all"), QStringLiteral("Support") },
            1, QStringLiteral("Something else")),
        question(zr_review::question_kind::FreeText, 0, QStringLiteral("What should we improve?"), {}, 1,
            QStringLiteral("Tell us in a few words")),
    };
}

// Keeps the kinds, required flags and option counts of englishQuestions(), so that answer()
// presses the same positions in both pictures. Change the two together.
QVector<QuestionInfo> arabicQuestions()
{
    return {
        question(zr_review::question_kind::SingleChoice, 1, QStringLiteral("كم مرة تستخدم التطبيق؟"),
            { QStringLiteral("كل يوم"), QStringLiteral("بضع مرات في الأسبوع"), QStringLiteral("أحيانًا") }, 0),
        question(zr_review::question_kind::MultipleChoice, 0, QStringLiteral("ما الذي يعجبك أكثر؟"),
            { QStringLiteral("السرعة"), QStringLiteral("التصميم"), QStringLiteral("السعر"),
                QStringLiteral("العمل دون اتصال أثناء الرحلات الطويلة"), QStringLiteral("الدعم") },
            1, QStringLiteral("شيء آخر")),
        question(zr_review::question_kind::FreeText, 0, QStringLiteral("ما الذي يجب أن نحسّنه؟"), {}, 1,
            QStringLiteral("أخبرنا ببضع كلمات")),
    };
}

// Cycles through three types by number: 1 gives type 3, 2 gives type 1, 3 gives type 2 with a text
// box and no options, 4 gives type 3 again. Of the 40, 13 are text box questions, and only the
// first is required.
QVector<QuestionInfo> longQuestions()
{
    QVector<QuestionInfo> list;
    for (int i = 1; i <= 40; ++i) {
        if (i % 3 == 0)
            list.append(question(
                2, 0, QStringLiteral("Question %1: anything to add?").arg(i), {}, 1, QStringLiteral("Optional")));
        else
            list.append(question(i % 3 == 1 ? 3 : 1, i == 1 ? 1 : 0, QStringLiteral("Question %1").arg(i),
                { QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Not sure") }, 0));
    }
    return list;
}

// Tests the condition before the clock, so one that already holds returns at once and one that
// comes true in the last round still counts. Events are handled between tests; without that the
// dialog could not change while this waits.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Walks the layout instead of searching the children, so the rows come in layout order, which
// answer() relies on for its index. Spacers have no widget and other widgets fail the cast, so
// both are left out. The dialog must have a scrollArea whose widget has a layout.
QVector<CQuestionItem *> rowsOf(QWidget *dialog)
{
    QVector<CQuestionItem *> rows;
    auto *area = dialog->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QLayout *layout = area->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *row = qobject_cast<CQuestionItem *>(layout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

// Uses click(), not setChecked(), so that the clicked signals are emitted as for a user's press.
void answer(CReviewDialog &dialog, const QString &text)
{
    dialog.findChild<QRadioButton *>(QStringLiteral("score_4"))->click();
    const QVector<CQuestionItem *> rows = rowsOf(&dialog);
    for (int r = 0; r < rows.size(); ++r) {
        const QList<QAbstractButton *> options
            = rows.at(r)->findChildren<QAbstractButton *>(QStringLiteral("option_button"));
        // With more than three options, the first and the fourth are pressed; for the second
        // English question these are "Speed" and the long offline one.
        if (options.size() > 3) {
            options.at(0)->click();
            options.at(3)->click();
        } else if (!options.isEmpty()) {
            // The row number picks the option, wrapping round: with three options, row 0 presses
            // the first and row 4 the second.
            options.at(r % options.size())->click();
        }
        if (auto *box = rows.at(r)->findChild<QTextEdit *>(QStringLiteral("high_text_edit")))
            box->setPlainText(text);
    }
}

// Returns false if the dialog does not settle in time or the picture cannot be saved. The parent
// is declared before the dialog and so destroyed after it; the other way round, it would delete a
// child that lives on the stack.
bool render(const QString &language, const QVector<QuestionInfo> &questions, const QString &path, const QString &text,
    double scrollFraction)
{
    GetCurrentLanguage() = language;
    QWidget parent;
    parent.resize(1100, 900);
    parent.show();
    CReviewDialog dialog(questions, true, &parent);
    dialog.SetTitle(language == QLatin1String("Arabic") ? QStringLiteral("تقييم") : QStringLiteral("Review"));
    dialog.SetLanguage(language);
    dialog.show();
    // A widget's minimum and maximum height differ by default, so they are equal only once the
    // height has been fixed. A picture taken earlier could show an unfinished size.
    if (!waitUntil([&dialog] { return dialog.minimumHeight() == dialog.maximumHeight(); }))
        return false;
    // An empty text means no answers at all, not just empty boxes.
    if (!text.isEmpty())
        answer(dialog, text);
    if (scrollFraction > 0) {
        auto *area = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(static_cast<int>(bar->maximum() * scrollFraction));
        // The overlay shows while the pointer is over the area.
        QEvent enter(QEvent::Enter);
        // sendEvent() delivers at once and leaves ownership here, which an event on the stack
        // needs; postEvent() would take it over and delete it.
        QCoreApplication::sendEvent(area, &enter);
    }
    // The condition never holds, so this simply runs the event loop for about 100 ms. It gives
    // repaints and layout changes from the clicks and scrolling time to happen before the grab.
    waitUntil([] { return false; }, 100);
    const QImage shot = dialog.grab().toImage();
    if (!shot.save(path))
        return false;
    std::printf("%s (%dx%d)\n", qPrintable(QDir::toNativeSeparators(path)), shot.width(), shot.height());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform when constructed. A platform
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zr-dialog-screenshots"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the review dialog into PNG files."));
    parser.addHelpOption();
    const QCommandLineOption outOption(
        QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("dir"), QDir::currentPath());
    // Not "style": QApplication takes that one for a widget style's name.
    const QCommandLineOption styleOption(QStringLiteral("sheet"), QStringLiteral("Style sheet to apply."),
        QStringLiteral("file"), QStringLiteral(ZR_DEFAULT_STYLE));
    const QCommandLineOption defaultLookOption(
        QStringLiteral("default-look"), QStringLiteral("Apply the library's own look instead of a sheet."));
    parser.addOption(outOption);
    parser.addOption(styleOption);
    parser.addOption(defaultLookOption);
    // Ends the program itself on --help or an unknown option, before any file is written.
    parser.process(app);

    const QString out = parser.value(outOption);
    const QString assets = appPath(QStringLiteral("screenshot-assets"));
    if (!QDir().mkpath(out) || !prepareAssets(assets)) {
        std::fprintf(stderr, "cannot prepare %s or %s\n", qPrintable(out), qPrintable(assets));
        return 1;
    }
    // This option wins if both are given; the sheet file is then not even opened.
    if (parser.isSet(defaultLookOption)) {
        app.setStyleSheet(CReviewManager::DefaultStyleSheet());
    } else {
        QFile style(parser.value(styleOption));
        if (!style.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the style sheet %s\n", qPrintable(style.fileName()));
            return 1;
        }
        // The marker becomes an absolute folder, so the sheet's images are found whatever the
        // working directory is. A sheet without the marker is applied unchanged.
        app.setStyleSheet(QString::fromUtf8(style.readAll()).replace(QStringLiteral("@ASSETS@"), assets));
    }
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();

    bool ok = render(QStringLiteral("English"), englishQuestions(), out + QStringLiteral("/review-english.png"),
        QStringLiteral("Faster start-up, please."), 0);
    ok = render(QStringLiteral("Arabic"), arabicQuestions(), out + QStringLiteral("/review-arabic.png"),
             QStringLiteral("تشغيل أسرع من فضلك."), 0)
        && ok;
    ok = render(QStringLiteral("English"), longQuestions(), out + QStringLiteral("/review-long.png"), QString(), 0.5)
        && ok;
    // One failed picture is enough for exit code 1, though the others have still been attempted.
    return ok ? 0 : 1;
}
