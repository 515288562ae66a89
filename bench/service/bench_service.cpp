// What the configuration parser adds over Qt's JSON parse of the same reply,
// and the cost of encoding a large submission.

#include "service/CCommunication.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

// A configuration reply of at least minBytes: choice questions with a text
// box and four options each, in several scripts.
QByteArray makeReply(int minBytes)
{
    QByteArray reply = "{\"code\":1,\"message\":\"\",\"data\":[";
    for (int i = 0; reply.size() < minBytes; ++i) {
        if (i > 0)
            reply += ',';
        reply += "{\"type\":" + QByteArray::number(i % 3 + 1) + ",\"required\":" + QByteArray::number(i % 2)
            + ",\"question\":\"Question " + QByteArray::number(i)
            + u8": how do you like the product? 您满意吗？\",\"options\":[\"Very good\",\"Good\",\"Bad\",\"جيد جدا\"],"
              "\"enable_textbox\":1,\"box_prompt\":\"Tell us more\"}";
    }
    reply += "]}";
    return reply;
}

const QByteArray &largeReply()
{
    static const QByteArray reply = makeReply(1 << 20);
    return reply;
}

void BM_FromJson(benchmark::State &state)
{
    const QByteArray &bytes = largeReply();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_FromJson)->Unit(benchmark::kMillisecond);

void BM_ParseQuestionList(benchmark::State &state)
{
    // The controller hands the parser the body decoded as text.
    const QString text = QString::fromUtf8(largeReply());
    for (auto _ : state) {
        QVector<QuestionInfo> list;
        zr_review::CCommunication::ParseQuestionList(list, text);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * largeReply().size());
}
BENCHMARK(BM_ParseQuestionList)->Unit(benchmark::kMillisecond);

void BM_BuildSubmitJson(benchmark::State &state)
{
    SubmitInfo info;
    info.pid = 1234;
    info.sys_type = 1;
    info.account = QStringLiteral("someone@example.org");
    info.device = QStringLiteral("Windows 10 x64");
    info.version = QStringLiteral("2.5.0.17");
    info.stars = 4;
    info.lang = QStringLiteral("English");
    for (int i = 0; i < state.range(0); ++i) {
        QuestionAnswer answer;
        answer.type = i % 3 + 1;
        answer.question = QStringLiteral("Question %1: how do you like the product?").arg(i);
        answer.options = { QStringLiteral("Very good"), QStringLiteral("Good") };
        answer.box_content = QStringLiteral("Some words \"quoted\" and a line\nbreak");
        info.data.append(answer);
    }
    for (auto _ : state) {
        QString json;
        zr_review::CCommunication::BuildSubmitJson(json, info);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_BuildSubmitJson)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
