#pragma once
// What every benchmark here prints after its table: ratios of medians.
//
// Each benchmark runs 5 repetitions unless --benchmark_repetitions says
// otherwise, and the summary takes, per case, the median of its repetitions:
// the library's own "median" aggregate where it reported one, else the median
// of the repetitions it reported (a single run counts as its own median). The
// other aggregates (mean, standard deviation, coefficient of variation) never
// reach the summary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "libs/gp/FloatMode.h"

namespace BenchSupport {

constexpr int kDefaultRepetitions = 5;

// The calling thread in the floating-point mode the engine runs every block
// in: decaying meters and fades never reach the slow denormal range, so a
// benchmark times what the engine would.
inline void flushDenormalsAsTheEngineDoes() { Hcy::GP::setAudioFloatMode(); }

// How a benchmark's cases are repeated when the command line does not say.
enum class Repetitions {
    // Each case's repetitions back to back.
    InTurn,
    // The repetitions of all cases in a random order: a machine busy with
    // other work then weighs on each case alike and the ratios hold.
    Interleaved,
};

// Initialises the library, asking for the default repetitions (interleaved
// when asked) where the command line names none. Unrecognised arguments are
// an error.
inline bool initialize(int argc, char** argv, Repetitions order = Repetitions::InTurn)
{
    static std::string repetitions = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    auto named = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    if (!named("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (order == Repetitions::Interleaved && !named("--benchmark_enable_random_interleaving"))
        args.push_back(interleave.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Case& c = m_cases[keyOf(run)];
            Sample sample{run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit), {}};
            for (const auto& [name, counter] : run.counters) sample.counters[name] = double(counter);
            if (run.run_type == Run::RT_Iteration) c.runs.push_back(std::move(sample));
            else if (run.aggregate_name == "median") c.median = std::move(sample), c.hasMedian = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median real time of one iteration in seconds; 0 when the case did not run.
    double seconds(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.seconds; });
    }

    // Median of a counter ("bytes_per_second", "items_per_second", ...); 0
    // when the case did not run or has no such counter.
    double counter(const std::string& name, const std::string& counterName) const
    {
        return median(name, [&](const Sample& s) {
            auto found = s.counters.find(counterName);
            return found == s.counters.end() ? 0.0 : found->second;
        });
    }

    // How many repetitions the median of a case was taken over.
    size_t repetitions(const std::string& name) const
    {
        const Case* c = find(name);
        return c ? std::max<size_t>(c->runs.size(), c->hasMedian ? 1 : 0) : 0;
    }

private:
    struct Sample {
        double seconds;
        std::map<std::string, double> counters;
    };
    struct Case {
        std::vector<Sample> runs;
        Sample median{};
        bool hasMedian = false;
    };

    // A case is named by its function (or given) name and arguments, without
    // the run settings the library appends ("/min_time:1.000", "/real_time").
    static std::string keyOf(const Run& run)
    {
        std::string key = run.run_name.function_name;
        if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
        return key;
    }

    const Case* find(const std::string& name) const
    {
        auto found = m_cases.find(name);
        return found == m_cases.end() ? nullptr : &found->second;
    }

    template <class Value>
    double median(const std::string& name, Value value) const
    {
        const Case* c = find(name);
        if (!c) return 0;
        if (c->hasMedian) return value(c->median);
        if (c->runs.empty()) return 0;
        // As the library computes it: the middle value, or the mean of the
        // two middle values of an even count.
        std::vector<double> values;
        for (const Sample& s : c->runs) values.push_back(value(s));
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, Case> m_cases;
};

// "ratios of medians over 5 repetitions" (or the count the cases had).
inline void printSummaryHeading(const MedianReporter& reporter, const std::string& anyCase)
{
    std::printf("\nSummary: ratios of medians over %zu repetition(s) of each case\n", reporter.repetitions(anyCase));
}

} // namespace BenchSupport
