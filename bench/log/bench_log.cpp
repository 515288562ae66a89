// The cost the front end and the sink add over log4cpp itself: the same line
// through CLogger::PrintLogInfo and through a direct info call on the
// library's own category with the line's bytes made beforehand, both ending in the same
// appender and layout. Two kinds of line: a short ASCII one, as most of the
// library writes, and a long one mixing scripts, where the conversion counts.
//
// Ratios printed at the end: each kind through the front end against raw
// log4cpp (1 means the front end adds nothing).

#include "MedianRatios.h"

#include "CommonData/CLogger.h"
#include "logsink/LogSink.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>
#include <log4cpp/Category.hh>

namespace {

struct Line {
    const char *kind;
    QString text;
};

// 200 UTF-16 units of Latin with accents, Cyrillic, Greek, Chinese, Arabic and
// characters outside the BMP, which take two units each.
QString longMixedLine()
{
    const QString pieces = QStringLiteral("Résumé of the review: Отзыв сохранён, Ελληνικά κείμενα, 中文评论已提交，"
                                          "تم حفظ التعليق 😀👍 ");
    QString line;
    while (line.size() < 200)
        line += pieces;
    line.truncate(200);
    if (line.at(199).isHighSurrogate())
        line[199] = QLatin1Char('.');
    return line;
}

std::string benchmarkName(const Line &line, const char *path)
{
    return std::string("Line/") + line.kind + "/" + path;
}

void throughFrontEnd(benchmark::State &state, const QString &text)
{
    for (auto _ : state)
        CLogger::PrintLogInfo(text);
}

void rawLog4cpp(benchmark::State &state, const QString &text)
{
    // The category that holds the library's appender, so both paths end in
    // the same file.
    log4cpp::Category &category = log4cpp::Category::getInstance(zr_review::kLogCategory);
    const std::string bytes = text.toStdString();
    for (auto _ : state)
        category.info(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The log goes beside the executable; keep the benchmark's own folder clean
    // by removing the file afterwards.
    CLogger::InitLogger();

    const Line lines[] = {
        { "short-ascii", QStringLiteral("SetCurrentLanguage: English 100% done, CanDisplay 1") },
        { "long-mixed", longMixedLine() },
    };
    std::vector<zr_bench::Ratio> ratios;
    for (const Line &line : lines) {
        const QString text = line.text;
        benchmark::RegisterBenchmark(
            benchmarkName(line, "CLogger").c_str(), [text](benchmark::State &state) { throughFrontEnd(state, text); });
        benchmark::RegisterBenchmark(
            benchmarkName(line, "log4cpp").c_str(), [text](benchmark::State &state) { rawLog4cpp(state, text); });
        ratios.push_back({ std::string(line.kind) + ": CLogger vs raw log4cpp", benchmarkName(line, "CLogger"),
            benchmarkName(line, "log4cpp") });
    }

    benchmark::Initialize(&argc, argv);
    zr_bench::MedianRatios reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Log")).removeRecursively();
    return 0;
}
