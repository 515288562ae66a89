// The cost the front end and the sink add over log4cpp itself: the same
// message through CLogger::PrintLogInfo and through a direct info call on the
// root category, both ending in the same appender and layout.

#include "CommonData/CLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cpp/Category.hh>

namespace {

const QString kMessage = QStringLiteral("SetCurrentLanguage: English 100% done, CanDisplay 1");

void BM_PrintLogInfo(benchmark::State &state)
{
    for (auto _ : state)
        CLogger::PrintLogInfo(kMessage);
}
BENCHMARK(BM_PrintLogInfo);

void BM_Log4cppInfo(benchmark::State &state)
{
    log4cpp::Category &root = log4cpp::Category::getRoot();
    const std::string message = kMessage.toStdString();
    for (auto _ : state)
        root.info(message);
}
BENCHMARK(BM_Log4cppInfo);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The log goes beside the executable; keep the benchmark's own folder clean
    // by removing the file afterwards.
    CLogger::InitLogger();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Log")).removeRecursively();
    return 0;
}
