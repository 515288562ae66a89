#pragma once

// The console report of Google Benchmark, followed by the ratios between
// benchmarks of the same run: each benchmark's median time per iteration over
// its repetitions (--benchmark_repetitions; one run is its own median) divided
// by the median of its reference. When only aggregates reach the reporter
// (--benchmark_display_aggregates_only), their median is taken instead. A
// ratio whose benchmarks did not run (for instance left out by
// --benchmark_filter) is not printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zr_bench {

struct Ratio {
    std::string label;
    std::string measured;
    std::string reference;
};

class MedianRatios : public benchmark::ConsoleReporter {
public:
    explicit MedianRatios(std::vector<Ratio> ratios)
        : m_ratios(std::move(ratios))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            if (run.run_type == Run::RT_Iteration)
                m_seconds[run.run_name.str()].push_back(run.real_accumulated_time / run.iterations);
            else if (run.aggregate_name == "median")
                m_medians[run.run_name.str()] = run.real_accumulated_time / run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const Ratio &ratio : m_ratios) {
            const double measured = median(ratio.measured);
            const double reference = median(ratio.reference);
            if (measured <= 0 || reference <= 0)
                continue;
            if (!header) {
                std::printf("\nRatios of medians (measured / reference):\n");
                header = true;
            }
            std::printf("  %-58s %7.3f   (%.4g us / %.4g us)\n", ratio.label.c_str(), measured / reference,
                measured * 1e6, reference * 1e6);
        }
        std::fflush(stdout);
    }

    // Median seconds per iteration of the named benchmark, 0 when it did not run.
    double median(const std::string &name) const
    {
        const auto found = m_seconds.find(name);
        if (found == m_seconds.end() || found->second.empty()) {
            const auto aggregate = m_medians.find(name);
            return aggregate == m_medians.end() ? 0 : aggregate->second;
        }
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t middle = times.size() / 2;
        return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    }

private:
    std::vector<Ratio> m_ratios;
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, double> m_medians;
};

} // namespace zr_bench
