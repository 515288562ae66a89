// One keystroke in a text box of the review dialog as a user feels it: the key
// itself, the row's text handler, the Submit rule over the rows and whatever
// layout and repaint the event loop then runs. Measured with and without the
// demo host's style sheet, at 10, 100 and 1000 rows, below the box's length
// limit and at it (every key is typed and removed again). Only the first row
// is required and it is answered, so the Submit rule walks every row.
//
// Ratios printed at the end: the demo sheet against no sheet, and 100 and 1000
// rows against 10 (flat in rows means close to 1).

#include "BenchQuestionnaire.h"
#include "MedianRatios.h"

#include "ui/CQuestionItem.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <benchmark/benchmark.h>

namespace {

const int kRowCounts[] = { 10, 100, 1000 };

QString demoSheet()
{
    static const QString sheet = [] {
        QFile file(QStringLiteral(ZR_DEMO_ASSETS "/demo-host.qss"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return sheet;
}

enum Path { BelowLimit, AtLimit };

// The offscreen platform notes every window it cannot size by hints; the
// benchmark's report stays readable without them.
QtMessageHandler g_defaultHandler = nullptr;

void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

QString name(int rows, bool sheet, Path path)
{
    return QStringLiteral("Keystroke/rows:%1/sheet:%2/%3")
        .arg(rows)
        .arg(sheet ? QStringLiteral("demo") : QStringLiteral("none"))
        .arg(path == AtLimit ? QStringLiteral("at-limit") : QStringLiteral("below-limit"));
}

void keystroke(benchmark::State &state, int rows, bool sheet, Path path)
{
    if (sheet && demoSheet().isEmpty()) {
        state.SkipWithError("the demo host's style sheet cannot be read");
        return;
    }
    qApp->setStyleSheet(sheet ? demoSheet() : QString());
    CReviewDialog dialog(zr_bench::mixedQuestionnaire(rows, 0), true);
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) {
        state.SkipWithError("the dialog did not become active");
        return;
    }

    // Answer the required first row by its first option.
    auto *firstRow = dialog.findChild<CQuestionItem *>();
    auto *option = firstRow ? firstRow->findChild<QPushButton *>(QStringLiteral("option_button")) : nullptr;
    auto *box = dialog.findChild<QTextEdit *>(QStringLiteral("high_text_edit"));
    auto *submit = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
    if (!option || !box || !submit) {
        state.SkipWithError("the dialog lacks the expected widgets");
        return;
    }
    QTest::mouseClick(option, Qt::LeftButton);
    if (!submit->isEnabled()) {
        state.SkipWithError("answering the required row did not enable Submit");
        return;
    }

    box->setFocus();
    if (path == AtLimit) {
        box->setPlainText(QString(CQuestionItem::maxTextLength, QLatin1Char('x')));
        box->moveCursor(QTextCursor::End);
    }
    QCoreApplication::processEvents();

    int typed = 0;
    for (auto _ : state) {
        QTest::keyClick(box, Qt::Key_A);
        QCoreApplication::processEvents();
        // Below the limit every key takes the same path until the box is
        // nearly full; clearing it then starts over from an empty box.
        if (path == BelowLimit && ++typed == 150) {
            state.PauseTiming();
            box->clear();
            QCoreApplication::processEvents();
            typed = 0;
            state.ResumeTiming();
        }
    }
    if (box->toPlainText().size() > CQuestionItem::maxTextLength)
        state.SkipWithError("the box kept more than its limit");
    qApp->setStyleSheet(QString());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_defaultHandler = qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    QDir::setSearchPaths(QStringLiteral("demo"), { QStringLiteral(ZR_DEMO_ASSETS "/skin/demo") });
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();

    std::vector<zr_bench::Ratio> ratios;
    for (const Path path : { BelowLimit, AtLimit }) {
        for (const bool sheet : { false, true }) {
            for (const int rows : kRowCounts) {
                const std::string benchmarkName = name(rows, sheet, path).toStdString();
                benchmark::RegisterBenchmark(benchmarkName.c_str(), [rows, sheet, path](benchmark::State &state) {
                    keystroke(state, rows, sheet, path);
                })->Unit(benchmark::kMicrosecond);
            }
        }
        for (const int rows : kRowCounts) {
            ratios.push_back({ name(rows, true, path).mid(10).toStdString() + " vs sheet:none",
                name(rows, true, path).toStdString(), name(rows, false, path).toStdString() });
        }
        for (const bool sheet : { false, true }) {
            for (const int rows : { 100, 1000 }) {
                ratios.push_back({ name(rows, sheet, path).mid(10).toStdString() + " vs rows:10",
                    name(rows, sheet, path).toStdString(), name(10, sheet, path).toStdString() });
            }
        }
    }

    benchmark::Initialize(&argc, argv);
    zr_bench::MedianRatios reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
