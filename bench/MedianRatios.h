#pragma once

// The console report of Google Benchmark, followed by the ratios between
// benchmarks of the same run, by wall clock and by CPU time: each benchmark's
// median time per iteration over its repetitions (--benchmark_repetitions; one
// run is its own median) divided by the median of its reference. When only
// aggregates reach the reporter (--benchmark_display_aggregates_only), their
// median is taken instead. A ratio whose benchmarks did not run (for instance
// left out by --benchmark_filter) is not printed. Where load varies during the
// run, --benchmark_enable_random_interleaving spreads it over both sides.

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
            const Times times { run.real_accumulated_time / run.iterations, run.cpu_accumulated_time / run.iterations };
            if (run.run_type == Run::RT_Iteration)
                m_runs[run.run_name.str()].push_back(times);
            else if (run.aggregate_name == "median")
                m_medians[run.run_name.str()] = times;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const Ratio &ratio : m_ratios) {
            const Times measured = median(ratio.measured);
            const Times reference = median(ratio.reference);
            if (measured.real <= 0 || reference.real <= 0 || reference.cpu <= 0)
                continue;
            if (!header) {
                // On a shared machine the wall clock also counts the time the
                // process waited for a core; the CPU column leaves that out.
                std::printf("\nRatios of medians (measured / reference):\n  %-58s %7s %7s\n", "", "real", "cpu");
                header = true;
            }
            std::printf("  %-58s %7.3f %7.3f   (%.4g us / %.4g us real)\n", ratio.label.c_str(),
                measured.real / reference.real, measured.cpu / reference.cpu, measured.real * 1e6,
                reference.real * 1e6);
        }
        std::fflush(stdout);
    }

private:
    // Seconds per iteration.
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    // Median times of the named benchmark, zero when it did not run.
    Times median(const std::string &name) const
    {
        const auto found = m_runs.find(name);
        if (found == m_runs.end() || found->second.empty()) {
            const auto aggregate = m_medians.find(name);
            return aggregate == m_medians.end() ? Times() : aggregate->second;
        }
        std::vector<double> real;
        std::vector<double> cpu;
        for (const Times &times : found->second) {
            real.push_back(times.real);
            cpu.push_back(times.cpu);
        }
        return { middle(real), middle(cpu) };
    }

    static double middle(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t at = values.size() / 2;
        return values.size() % 2 ? values[at] : (values[at - 1] + values[at]) / 2;
    }

    std::vector<Ratio> m_ratios;
    std::map<std::string, std::vector<Times>> m_runs;
    std::map<std::string, Times> m_medians;
};

} // namespace zr_bench
