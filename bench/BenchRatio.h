#pragma once

// Runs the registered benchmarks with the console reporter and then prints, for each pair
// (measured, reference), the ratio of their real times per iteration from this same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelto::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time of `name` per iteration, in the benchmark's unit; negative if it did not run.
    double time(const std::string& name) const
    {
        const auto it = times_.find(name);
        return it == times_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

// Returns the process exit status.
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& ratios)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [measured, reference] : ratios) {
        const double a = reporter.time(measured), b = reporter.time(reference);
        if (a > 0 && b > 0)
            std::printf("ratio %s / %s = %.3f\n", measured.c_str(), reference.c_str(), a / b);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace kelto::bench
