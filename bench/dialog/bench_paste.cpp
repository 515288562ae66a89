// One paste into a text box of the review dialog as a user feels it: the
// paste itself, the row's text handler, the Submit rule and whatever layout
// and repaint the event loop then runs. Pasted: unbroken letters (one word,
// which Qt lays out whole) of the box's limit, 1 KiB, 1 MiB and 10 MiB.
//
// Ratios printed at the end: each size against a paste of the limit's worth
// (flat in size means close to 1: the box cuts the text before laying it out).

#include "BenchQuestionnaire.h"
#include "MedianRatios.h"

#include "ui/CQuestionItem.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QClipboard>
#include <QTextEdit>
#include <QtTest>

#include <benchmark/benchmark.h>

namespace {

const int kSizes[] = { CQuestionItem::maxTextLength, 1 << 10, 1 << 20, 10 << 20 };

// The offscreen platform notes every window it cannot size by hints; the
// benchmark's report stays readable without them.
QtMessageHandler g_defaultHandler = nullptr;

void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

std::string name(int units)
{
    return "Paste/units:" + std::to_string(units);
}

QString letters(int units)
{
    QString text(units, Qt::Uninitialized);
    for (int i = 0; i < units; ++i)
        text[i] = QChar(u'a' + i % 26);
    return text;
}

void paste(benchmark::State &state, int units)
{
    CReviewDialog dialog(zr_bench::mixedQuestionnaire(10, 0), true);
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) {
        state.SkipWithError("the dialog did not become active");
        return;
    }
    auto *box = dialog.findChild<QTextEdit *>(QStringLiteral("high_text_edit"));
    if (!box) {
        state.SkipWithError("the dialog lacks a text box");
        return;
    }
    const QString text = letters(units);
    QApplication::clipboard()->setText(text);
    if (QApplication::clipboard()->text().size() != units) {
        state.SkipWithError("this platform has no clipboard");
        return;
    }
    box->setFocus();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::processEvents();
        state.PauseTiming();
        box->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_defaultHandler = qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();

    std::vector<zr_bench::Ratio> ratios;
    for (const int units : kSizes) {
        benchmark::RegisterBenchmark(name(units).c_str(), [units](benchmark::State &state) {
            paste(state, units);
        })->Unit(benchmark::kMicrosecond);
        if (units != CQuestionItem::maxTextLength)
            ratios.push_back({ name(units) + " vs the limit", name(units), name(CQuestionItem::maxTextLength) });
    }

    benchmark::Initialize(&argc, argv);
    zr_bench::MedianRatios reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
