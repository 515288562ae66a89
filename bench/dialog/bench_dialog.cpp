// What the review dialog costs the host's GUI thread: building it and showing
// it for the first time, by questionnaire size, and one keystroke in a text box
// of a 100-row dialog, which re-runs the Submit rule over every row.

#include "BenchQuestionnaire.h"
#include "CommonData/ReviewConstants.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QTextEdit>
#include <QtTest>

#include <benchmark/benchmark.h>

namespace {

void BM_BuildAndShow(benchmark::State &state)
{
    const QVector<QuestionInfo> questions = zr_bench::mixedQuestionnaire(static_cast<int>(state.range(0)), 4);
    for (auto _ : state) {
        CReviewDialog dialog(questions, true);
        dialog.show();
        // Lets the layouts size every row, as the first paint would.
        QCoreApplication::processEvents();
        state.PauseTiming();
        dialog.hide();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildAndShow)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_Keystroke(benchmark::State &state)
{
    CReviewDialog dialog(zr_bench::mixedQuestionnaire(100, 4), true);
    dialog.show();
    QCoreApplication::processEvents();
    auto *box = dialog.findChild<QTextEdit *>(QStringLiteral("high_text_edit"));
    box->setFocus();
    int typed = 0;
    for (auto _ : state) {
        QTest::keyClick(box, Qt::Key_A);
        // Stays below the row's length limit, so every key takes the same path.
        if (++typed == 150) {
            state.PauseTiming();
            box->clear();
            typed = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
