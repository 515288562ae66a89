// What the controller's handling of a configuration reply costs against one
// QJsonDocument::fromJson of the same bytes (the reference, measured in the
// same run), on the largest questionnaire the limits allow (3.1 MB) and on a
// typical one (the service's sample); and the cost of encoding a large
// submission. Every benchmark is repeated five times in random order, after
// a warm-up of each, so that what ran before (the allocator's thresholds
// moved by a large reply) weighs on reference and measured alike. The
// ratios of the medians are printed after the table.

#include "ZRReview.h"
#include "service/CCommunication.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The controller's private reply handling, as its tests reach it.
class ZRReviewTestAccess {
public:
    static void handleBody(ZRReview &review, const QByteArray &body) { review.HandleServerDataBody(body); }
    static int questionCount(const ZRReview &review) { return review.m_stListInfo.size(); }
};

namespace {

// A typical questionnaire: the one the service ships as its sample, a
// handful of questions with a few options, as its folder serves it.
const QByteArray &typicalQuestionnaire()
{
    static const QByteArray reply = [] {
        QFile file(QStringLiteral(ZRREVIEW_SAMPLE_QUESTIONNAIRE));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", ZRREVIEW_SAMPLE_QUESTIONNAIRE);
            return QByteArray();
        }
        const QJsonObject sample = QJsonDocument::fromJson(file.readAll()).object();
        return QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), QString() },
                                 { QStringLiteral("data"), sample.value(QStringLiteral("data")) } })
            .toJson(QJsonDocument::Compact);
    }();
    return reply;
}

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

const QByteArray &replyFor(const std::string &name)
{
    return name == "largest" ? largestQuestionnaire() : typicalQuestionnaire();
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

// The controller from the body on: one parse, the questions read from that
// document, the limits checked.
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

// The questions read from a parsed document, limits aside.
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

// Keeps each run's CPU time per iteration (the median when repeated) so that
// the ratios can be printed after the table; CPU time, because on a shared
// machine the wall clock also counts other processes' turns.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && m_median.count(name) == 0)
                m_times[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_median[name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\nRatios against one QJsonDocument::fromJson of the same bytes (goal: controller <= 1.5x):\n");
        for (const char *reply : { "largest", "typical" }) {
            const double reference = time(std::string("fromJson/") + reply);
            if (reference <= 0)
                continue;
            for (const char *path : { "controllerReply", "readQuestions", "twoParses" }) {
                const double measured = time(std::string(path) + "/" + reply);
                if (measured > 0)
                    std::printf("  %-16s %-8s %.2fx\n", path, reply, measured / reference);
            }
        }
    }

private:
    double time(const std::string &name) const
    {
        const auto median = m_median.find(name);
        if (median != m_median.end())
            return median->second;
        const auto single = m_times.find(name);
        return single != m_times.end() ? single->second : 0;
    }

    std::map<std::string, double> m_times;
    std::map<std::string, double> m_median;
};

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

// Runs each path once on each reply before anything is timed, so that the
// first benchmark does not pay for growing the heap alone.
void warmUp()
{
    for (const char *reply : { "largest", "typical" }) {
        const QByteArray &bytes = replyFor(reply);
        for (int i = 0; i < 3; ++i) {
            ZRReview review;
            ZRReviewTestAccess::handleBody(review, bytes);
            QVector<QuestionInfo> list;
            zr_review::CCommunication::ParseQuestionList(list, QString::fromUtf8(bytes));
            benchmark::DoNotOptimize(list);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const char *reply : { "largest", "typical" }) {
        const std::string name(reply);
        const benchmark::TimeUnit unit = name == "largest" ? benchmark::kMillisecond : benchmark::kMicrosecond;
        benchmark::RegisterBenchmark(("fromJson/" + name).c_str(), fromJson, name)->Unit(unit);
        benchmark::RegisterBenchmark(("controllerReply/" + name).c_str(), controllerReply, name)->Unit(unit);
        benchmark::RegisterBenchmark(("readQuestions/" + name).c_str(), readQuestions, name)->Unit(unit);
        benchmark::RegisterBenchmark(("twoParses/" + name).c_str(), twoParses, name)->Unit(unit);
    }
    // Five repetitions in random order unless the command line says
    // otherwise.
    std::vector<char *> arguments(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char *prefix) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
                return true;
        }
        return false;
    };
    if (!given("--benchmark_repetitions"))
        arguments.insert(arguments.begin() + 1, repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        arguments.insert(arguments.begin() + 1, interleaving);
    int count = int(arguments.size());
    warmUp();
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
