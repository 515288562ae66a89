// What the review dialog costs the host's GUI thread: building it and showing
// it for the first time, by questionnaire size, and one keystroke in a text box
// of a 100-row dialog, which re-runs the Submit rule over every row.

#include "CommonData/ReviewConstants.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QTextEdit>
#include <QtTest>

#include <benchmark/benchmark.h>

namespace {

QVector<QuestionInfo> questionnaire(int count)
{
    QVector<QuestionInfo> list;
    for (int i = 0; i < count; ++i) {
        QuestionInfo info;
        info.question = QStringLiteral("Question %1: how do you like this part of the product?").arg(i + 1);
        info.required = i % 4 == 0 ? 1 : 0;
        switch (i % 3) {
        case 0:
            info.type = zr_review::question_kind::SingleChoice;
            break;
        case 1:
            info.type = zr_review::question_kind::MultipleChoice;
            info.enable_textbox = 1;
            info.box_prompt = QStringLiteral("Something else");
            break;
        default:
            info.type = zr_review::question_kind::FreeText;
            info.enable_textbox = 1;
            info.box_prompt = QStringLiteral("Tell us more");
            break;
        }
        if (info.type != zr_review::question_kind::FreeText) {
            for (int o = 0; o < 4; ++o)
                info.options.append({ o, QStringLiteral("Option number %1").arg(o + 1) });
        }
        list.append(info);
    }
    return list;
}

void BM_BuildAndShow(benchmark::State &state)
{
    const QVector<QuestionInfo> questions = questionnaire(static_cast<int>(state.range(0)));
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
    CReviewDialog dialog(questionnaire(100), true);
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
