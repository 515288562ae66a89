// What the controller's handling of a configuration reply costs against one
// QJsonDocument::fromJson of the same bytes (the reference, measured in the
// same run), on the largest questionnaire the limits allow (100 questions of
// 20 options, every text 1000 characters), on 100 short questions and on the
// service's sample questionnaire (the typical one, a handful of questions);
// and the cost of encoding a large submission. The ratios of the medians are
// printed after the table.
//
// Unless told otherwise it runs each benchmark 5 times, interleaved in random
// order, after one warm-up round of every path: the allocator's thresholds
// (glibc moves its mmap threshold after a large block is freed) then stand
// alike for the reference and the measured paths, whichever runs first.

#include "MedianRatios.h"
#include "ZRReview.h"
#include "service/CCommunication.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The controller's private reply handling, as its tests reach it.
class ZRReviewTestAccess {
public:
    static void handleBody(ZRReview &review, const QByteArray &body) { review.HandleServerDataBody(body); }
    static int questionCount(const ZRReview &review) { return review.m_stListInfo.size(); }
};

namespace {

// The largest questionnaire the limits allow: 100 choice questions of 20
// options, every text 1000 characters of mixed scripts.
const QByteArray &largestQuestionnaire()
{
    static const QByteArray reply = [] {
        QString text;
        const QString piece = QString::fromUtf8(u8"Quality, 品质, جودة; ");
        while (text.size() < zr_review::CCommunication::kMaxTextLength)
            text += piece;
        text.truncate(zr_review::CCommunication::kMaxTextLength);
        QJsonArray data;
        for (int i = 0; i < zr_review::CCommunication::kMaxQuestions; ++i) {
            QJsonArray options;
            for (int j = 0; j < zr_review::CCommunication::kMaxOptions; ++j)
                options.append(text);
            data.append(QJsonObject { { QStringLiteral("type"), 1 }, { QStringLiteral("required"), i % 2 },
                { QStringLiteral("question"), text }, { QStringLiteral("options"), options },
                { QStringLiteral("enable_textbox"), 1 }, { QStringLiteral("box_prompt"), text } });
        }
        return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QString() },
                                 { QStringLiteral("data"), data } })
            .toJson(QJsonDocument::Compact);
    }();
    return reply;
}

// 100 short questions of the usual kinds, four options each.
const QByteArray &shortQuestions()
{
    static const QByteArray reply = [] {
        QByteArray bytes = "{\"code\":1,\"message\":\"\",\"data\":[";
        for (int i = 0; i < zr_review::CCommunication::kMaxQuestions; ++i) {
            if (i > 0)
                bytes += ',';
            bytes += "{\"type\":" + QByteArray::number(i % 3 + 1) + ",\"required\":" + QByteArray::number(i % 2)
                + ",\"question\":\"Question " + QByteArray::number(i)
                + u8": how do you like the product? 您满意吗？\",\"options\":[\"Very good\",\"Good\",\"Bad\",\"جيد "
                  u8"جدا\"],"
                  "\"enable_textbox\":1,\"box_prompt\":\"Tell us more\"}";
        }
        return bytes + "]}";
    }();
    return reply;
}

// The questionnaire the service ships as its sample, as it serves it.
const QByteArray &serviceSample()
{
    static const QByteArray reply = [] {
        QFile file(QStringLiteral(ZR_SERVICE_SAMPLE));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", ZR_SERVICE_SAMPLE);
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        return QJsonDocument(document).toJson(QJsonDocument::Compact);
    }();
    return reply;
}

const char *const kReplies[] = { "largest", "short100", "sample" };

const QByteArray &replyFor(const std::string &name)
{
    if (name == "largest")
        return largestQuestionnaire();
    if (name == "short100")
        return shortQuestions();
    return serviceSample();
}

// The reference: one parse of the bytes into a document.
void fromJson(benchmark::State &state, const std::string &reply)
{
    const QByteArray &bytes = replyFor(reply);
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The controller from the body on: the questions read, the limits checked.
void controllerReply(benchmark::State &state, const std::string &reply)
{
    const QByteArray &bytes = replyFor(reply);
    ZRReview review;
    for (auto _ : state) {
        ZRReviewTestAccess::handleBody(review, bytes);
        benchmark::ClobberMemory();
    }
    state.counters["questions"] = ZRReviewTestAccess::questionCount(review);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The questions read through a parsed document, as the controller reads
// what its plain reader leaves to Qt.
void readQuestions(benchmark::State &state, const std::string &reply)
{
    const QByteArray &bytes = replyFor(reply);
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        QVector<QuestionInfo> list;
        zr_review::CCommunication::ParseQuestionList(list, document.object().value(QLatin1String("data")).toArray());
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The former path, kept for comparison: the controller parsed the body,
// decoded it to text, and the parser encoded and parsed it again.
void twoParses(benchmark::State &state, const std::string &reply)
{
    const QByteArray &bytes = replyFor(reply);
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
        QVector<QuestionInfo> list;
        zr_review::CCommunication::ParseQuestionList(list, QString::fromUtf8(bytes));
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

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
    std::vector<zr_bench::Ratio> ratios;
    for (const char *reply : kReplies) {
        const std::string name(reply);
        // The sample takes microseconds: in milliseconds its times would show
        // as 0.0 and their ratios alone would tell anything.
        const benchmark::TimeUnit unit = name == "sample" ? benchmark::kMicrosecond : benchmark::kMillisecond;
        benchmark::RegisterBenchmark(("fromJson/" + name).c_str(), fromJson, name)->Unit(unit);
        benchmark::RegisterBenchmark(("controllerReply/" + name).c_str(), controllerReply, name)->Unit(unit);
        benchmark::RegisterBenchmark(("readQuestions/" + name).c_str(), readQuestions, name)->Unit(unit);
        benchmark::RegisterBenchmark(("twoParses/" + name).c_str(), twoParses, name)->Unit(unit);
        ratios.push_back({ "controller reply / fromJson, " + name + " (goal <= 1.5)", "controllerReply/" + name,
            "fromJson/" + name });
        ratios.push_back({ "document path / fromJson, " + name, "readQuestions/" + name, "fromJson/" + name });
        ratios.push_back({ "two parses / fromJson, " + name, "twoParses/" + name, "fromJson/" + name });
    }

    // Every path a few times on every reply before anything is timed, so
    // that the first benchmark does not pay for growing the heap alone.
    for (const char *reply : kReplies) {
        const QByteArray &bytes = replyFor(reply);
        for (int round = 0; round < 3; ++round) {
            ZRReview review;
            ZRReviewTestAccess::handleBody(review, bytes);
            QVector<QuestionInfo> list;
            zr_review::CCommunication::ParseQuestionList(list, QString::fromUtf8(bytes));
            benchmark::DoNotOptimize(list);
            QJsonDocument document = QJsonDocument::fromJson(bytes);
            benchmark::DoNotOptimize(document);
        }
    }

    std::vector<char *> arguments(argv, argv + argc);
    const auto given = [&arguments](const char *option) {
        return std::any_of(arguments.begin(), arguments.end(),
            [option](const char *argument) { return std::strncmp(argument, option, std::strlen(option)) == 0; });
    };
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions"))
        arguments.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        arguments.push_back(interleaving);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    zr_bench::MedianRatios reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
