#pragma once
// The console reporter every benchmark here runs with, and the one way a
// benchmark states its ratios.
//
// Besides the library's table it keeps, per case, the median of the case's
// repetitions: wall time, CPU time (the benchmark thread's, as the library
// measures it unless a case asks for the process's) and every counter. The
// library's own "median" aggregate is taken where it reported one, else the
// median of the repetitions it reported (a single run is its own median).
//
// ratio() prints one figure of the benchmark's summary with what it
// compares, its target, the clock it is judged on and the verdict, and,
// when SORVANE_BENCH_RATIOS names a file, appends the same as one
// tab-separated line to it: scripts/bench collects those lines from every
// benchmark into one table.
//
// A verdict is "noise" where the figure lies where no true result can
// (an overhead below zero: the case does strictly more work than its
// peer), never "met".

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The clock a figure is judged on.
enum class Timing {
    Cpu,  // CPU time of the benchmark thread (or the process, where stated)
    Wall, // elapsed time
    None, // not a time: a quality, a count, a size
};

// What a figure must be to meet its target.
struct Target {
    enum class Kind { Reported, AtMost, AtLeast, Below, Above };
    Kind kind = Kind::Reported;
    double limit = 0.0;
    // Figures below this floor are noise (see the top).
    double noiseFloor = -std::numeric_limits<double>::infinity();

    static Target reported() { return {}; }
    static Target atMost(double limit) { return {Kind::AtMost, limit}; }
    static Target atLeast(double limit) { return {Kind::AtLeast, limit}; }
    static Target below(double limit) { return {Kind::Below, limit}; }
    static Target above(double limit) { return {Kind::Above, limit}; }
    Target withNoiseFloor(double floor) const
    {
        Target t = *this;
        t.noiseFloor = floor;
        return t;
    }
};

enum class Verdict { Met, Missed, Noise, Reported, NotRun };

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            Case& c = m_cases[keyOf(run)];
            c.rateClock = run.run_name.time_type.empty() ? Timing::Cpu : Timing::Wall;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            Sample sample{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, {}};
            for (const auto& [name, counter] : run.counters) sample.counters[name] = double(counter);
            if (run.run_type == Run::RT_Iteration) c.runs.push_back(std::move(sample));
            else if (run.aggregate_name == "median") c.median = std::move(sample), c.hasMedian = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median wall time of one iteration in seconds; 0 when the case did not run.
    double seconds(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.wall; });
    }
    // Median CPU time of one iteration in seconds; 0 when the case did not run.
    double cpuSeconds(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.cpu; });
    }
    double seconds(const std::string& name, Timing clock) const
    {
        return clock == Timing::Cpu ? cpuSeconds(name) : seconds(name);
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

    // The clock the case's rate counters are per: CPU time unless the case
    // used real or manual time.
    Timing rateClock(const std::string& name) const
    {
        const Case* c = find(name);
        return c ? c->rateClock : Timing::None;
    }

    // A counter's median when the case ran; otherwise not a number, so a
    // target on the counter is "not run" rather than met by a zero.
    double counterIfRan(const std::string& name, const std::string& counterName) const
    {
        return repetitions(name) > 0 ? counter(name, counterName) : std::nan("");
    }

    // How many repetitions the median of a case was taken over.
    size_t repetitions(const std::string& name) const
    {
        const Case* c = find(name);
        return c ? std::max<size_t>(c->runs.size(), c->hasMedian ? 1 : 0) : 0;
    }

    // Prints one figure of the summary and records it for scripts/bench.
    // `what` says what is compared with what ("read / bare Xerces SAX2
    // parse"), `detail` the figures behind it. A figure that is not a
    // finite number did not run (see quotient).
    Verdict ratio(const std::string& what, double value, Target target, Timing clock, const std::string& unit = "x",
                  const std::string& detail = "")
    {
        const bool ran = std::isfinite(value);
        Verdict verdict = Verdict::Reported;
        if (!ran) verdict = Verdict::NotRun;
        else if (value < target.noiseFloor) verdict = Verdict::Noise;
        else if (target.kind != Target::Kind::Reported) verdict = meets(value, target) ? Verdict::Met : Verdict::Missed;
        if (target.kind != Target::Kind::Reported && (verdict == Verdict::Missed || verdict == Verdict::NotRun))
            m_allMet = false;

        const std::string figure = ran ? format(value) + unit : "not run";
        std::string line = "  " + what + ": " + figure;
        std::string notes = detail;
        if (clock != Timing::None) notes += std::string(notes.empty() ? "" : "; ") + clockName(clock);
        const std::string target_ = targetText(target, unit);
        if (!target_.empty()) notes += std::string(notes.empty() ? "" : "; ") + "target " + target_;
        if (!notes.empty()) line += " (" + notes + ")";
        if (verdict != Verdict::Reported) line += std::string(": ") + verdictName(verdict);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        record(what, figure, target_, verdict, clock);
        return verdict;
    }

    // The ratio of two cases' median times on a clock, ours over the peer's.
    Verdict timeRatio(const std::string& what, const std::string& ours, const std::string& peer, Target target,
                      Timing clock, const std::string& detail = "")
    {
        const double a = seconds(ours, clock), b = seconds(peer, clock);
        return ratio(what, quotient(a, b), target, clock, "x", detail.empty() && a > 0 && b > 0 ? timePair(a, b) : detail);
    }

    // How many times faster ours is: the peer's median time over ours on a
    // clock (a figure judged as "at least N times cheaper").
    Verdict speedUp(const std::string& what, const std::string& ours, const std::string& peer, Target target,
                    Timing clock, const std::string& detail = "")
    {
        const double a = seconds(ours, clock), b = seconds(peer, clock);
        const std::string shown = detail.empty() && a > 0 && b > 0 ? timePair(a, b) : detail;
        return ratio(what, quotient(b, a), target, clock, "x", shown);
    }

    // Median time of one iteration in seconds on a clock; not a number when
    // the case did not run, so that a figure made from it is "not run".
    double secondsIfRan(const std::string& name, Timing clock) const
    {
        return repetitions(name) > 0 ? seconds(name, clock) : std::nan("");
    }

    // a / b when both are positive; otherwise not a number (a figure that did
    // not run).
    static double quotient(double a, double b) { return a > 0 && b > 0 ? a / b : std::nan(""); }

    // False once a figure with a target missed it or did not run.
    bool allMet() const { return m_allMet; }

    // "12.3 ms, peer 4.5 ms": two times with a unit that suits them.
    static std::string timePair(double ours, double peer)
    {
        return "ours " + formatTime(ours) + ", peer " + formatTime(peer);
    }
    // "a track: ours 1.2 us, peer 0.4 us": two times spread over `items`
    // items (tracks, rows), for sizes side by side.
    static std::string perItemPair(double ours, double peer, double items, const std::string& item)
    {
        return "a " + item + ": " + timePair(ours / items, peer / items);
    }
    static std::string formatTime(double seconds)
    {
        const double a = std::fabs(seconds);
        if (a >= 1.0) return format(seconds) + " s";
        if (a >= 1e-3) return format(seconds * 1e3) + " ms";
        if (a >= 1e-6) return format(seconds * 1e6) + " us";
        return format(seconds * 1e9) + " ns";
    }
    // Three significant digits, without an exponent below a million.
    static std::string format(double value)
    {
        char text[64];
        const double a = std::fabs(value);
        if (a >= 1000.0 && a < 1e6) std::snprintf(text, sizeof text, "%.0f", value);
        else std::snprintf(text, sizeof text, "%.3g", value);
        return text;
    }

private:
    struct Sample {
        double wall;
        double cpu;
        std::map<std::string, double> counters;
    };
    struct Case {
        std::vector<Sample> runs;
        Sample median{};
        bool hasMedian = false;
        Timing rateClock = Timing::Cpu;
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

    static bool meets(double value, const Target& t)
    {
        switch (t.kind) {
        case Target::Kind::AtMost: return value <= t.limit;
        case Target::Kind::AtLeast: return value >= t.limit;
        case Target::Kind::Below: return value < t.limit;
        case Target::Kind::Above: return value > t.limit;
        case Target::Kind::Reported: break;
        }
        return true;
    }

    static std::string targetText(const Target& t, const std::string& unit)
    {
        switch (t.kind) {
        case Target::Kind::AtMost: return "<= " + format(t.limit) + unit;
        case Target::Kind::AtLeast: return ">= " + format(t.limit) + unit;
        case Target::Kind::Below: return "< " + format(t.limit) + unit;
        case Target::Kind::Above: return "> " + format(t.limit) + unit;
        case Target::Kind::Reported: break;
        }
        return "";
    }

    static const char* clockName(Timing clock)
    {
        switch (clock) {
        case Timing::Cpu: return "CPU time";
        case Timing::Wall: return "wall time";
        case Timing::None: break;
        }
        return "";
    }

    static const char* verdictName(Verdict v)
    {
        switch (v) {
        case Verdict::Met: return "met";
        case Verdict::Missed: return "MISSED";
        case Verdict::Noise: return "noise";
        case Verdict::NotRun: return "not run";
        case Verdict::Reported: break;
        }
        return "reported";
    }

    // One line for scripts/bench: benchmark, what, figure, target, verdict,
    // clock. Tabs and line ends in the texts would break the table.
    void record(const std::string& what, const std::string& figure, const std::string& target, Verdict verdict,
                Timing clock) const
    {
        const char* path = std::getenv("SORVANE_BENCH_RATIOS");
        if (!path || !*path) return;
        std::FILE* out = std::fopen(path, "a");
        if (!out) return;
        auto clean = [](std::string s) {
            std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
            return s;
        };
        const char* clockText = clock == Timing::Cpu ? "CPU" : clock == Timing::Wall ? "wall" : "-";
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", clean(program_invocation_short_name).c_str(),
                     clean(what).c_str(), figure.c_str(), target.empty() ? "-" : target.c_str(), verdictName(verdict),
                     clockText);
        std::fclose(out);
    }

    std::map<std::string, Case> m_cases;
    bool m_allMet = true;
};
