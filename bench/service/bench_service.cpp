// What the controller's handling of a configuration reply costs against one
// QJsonDocument::fromJson of the same bytes (the reference, measured in the
// same run), on the largest questionnaire the limits allow and on a 1 MB
// reply; and the cost of encoding a large submission. The ratios are printed
// after the table.

#include "ZRReview.h"
#include "service/CCommunication.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// The controller's private reply handling, as its tests reach it.
class ZRReviewTestAccess {
public:
    static void handleBody(ZRReview &review, const QByteArray &body) { review.HandleServerDataBody(body); }
    static int questionCount(const ZRReview &review) { return review.m_stListInfo.size(); }
};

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
    return name == "largest" ? largestQuestionnaire() : largeReply();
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
// document, the limits checked (the 1 MB reply has thousands of questions
// and is refused).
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

// The questions read from a parsed document, limits aside: what reading the
// 1 MB reply's thousands of questions would cost were it not refused first.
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
        for (const char *reply : { "largest", "1MB" }) {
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const char *reply : { "largest", "1MB" }) {
        const std::string name(reply);
        benchmark::RegisterBenchmark(("fromJson/" + name).c_str(), fromJson, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("controllerReply/" + name).c_str(), controllerReply, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("readQuestions/" + name).c_str(), readQuestions, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("twoParses/" + name).c_str(), twoParses, name)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
