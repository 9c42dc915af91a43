#pragma once
// Console reporter that also keeps each benchmark's rates (the median when
// repeated), so that a benchmark's main can print ratios against its
// baselines after the table.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) items[name] = double(it->second);
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) bytes[name] = double(it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> items;
    std::map<std::string, double> bytes;
};
