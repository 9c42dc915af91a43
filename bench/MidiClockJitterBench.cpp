// Clock follower under jitter: the tempo the MIDI-clock follower reads from
// a 120 BPM clock (24 ticks per beat, 20833.3 us apart) whose ticks arrive
// up to 200 us early or late, at random (uniform).
//
// - Follower: the bridge's tick tracker, as the master clock uses it when
//   following MIDI clock; its tempo after every tick.
// - Naive: the baseline a follower without smoothing would read, the tempo
//   of the last tick interval alone.
// After one beat of settling, both are read after every tick of 200 beats
// (several seeds: the repetitions); the counters are the mean and the
// largest absolute error in BPM. The summary prints them and the ratio of
// the mean errors (naive / follower), and the follower's cost per tick.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "bench/BenchSupport.h"
#include "libs/ab/Interface/MasterClock.h"

namespace {

constexpr double kTempo = 120.0;
constexpr double kTickUs = 60e6 / (kTempo * 24);
constexpr int kJitterUs = 200;
constexpr int kSettleTicks = 24;
constexpr int kTicks = 24 * 200;

struct Errors {
    double sum = 0;
    double largest = 0;
    int count = 0;
    void add(double tempo)
    {
        const double e = std::fabs(tempo - kTempo);
        sum += e;
        largest = std::max(largest, e);
        ++count;
    }
    double mean() const { return count ? sum / count : 0; }
};

// The tick times of one run: the ideal grid plus the jitter.
std::vector<uint64_t> jitteredTicks(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-kJitterUs, kJitterUs);
    std::vector<uint64_t> t(kSettleTicks + kTicks);
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint64_t(1000000.0 + double(i) * kTickUs + jitter(random));
    return t;
}

void report(benchmark::State& state, const Errors& errors)
{
    state.counters["mean_error_bpm"] = errors.mean();
    state.counters["max_error_bpm"] = errors.largest;
    state.SetItemsProcessed(int64_t(state.iterations()) * kTicks);
}

uint32_t g_seed = 1;

void Follower(benchmark::State& state)
{
    const std::vector<uint64_t> ticks = jitteredTicks(g_seed++);
    Errors errors;
    for (auto _ : state) {
        errors = Errors{};
        Hcy::AB::MidiClockTracker tracker;
        tracker.reset(float(kTempo) + 10.0f); // starts off the mark on purpose
        for (size_t i = 0; i < ticks.size(); ++i) {
            tracker.tick(ticks[i], 0);
            if (i >= size_t(kSettleTicks)) errors.add(tracker.tempo());
        }
        benchmark::DoNotOptimize(errors);
    }
    report(state, errors);
}

void Naive(benchmark::State& state)
{
    const std::vector<uint64_t> ticks = jitteredTicks(g_seed++);
    Errors errors;
    for (auto _ : state) {
        errors = Errors{};
        for (size_t i = kSettleTicks; i < ticks.size(); ++i) errors.add(60e6 / (24.0 * double(ticks[i] - ticks[i - 1])));
        benchmark::DoNotOptimize(errors);
    }
    report(state, errors);
}

BENCHMARK(Follower)->Unit(benchmark::kMicrosecond);
BENCHMARK(Naive)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Follower");
    const double follower = reporter.counter("Follower", "mean_error_bpm");
    const double naive = reporter.counter("Naive", "mean_error_bpm");
    std::printf("  120 BPM MIDI clock with +/-%d us uniform jitter, read after every tick:\n", kJitterUs);
    std::printf("    follower: mean error %.4f BPM, largest %.4f BPM\n", follower,
                reporter.counter("Follower", "max_error_bpm"));
    std::printf("    last interval alone: mean error %.4f BPM, largest %.4f BPM\n", naive,
                reporter.counter("Naive", "max_error_bpm"));
    if (follower > 0) std::printf("    ratio of mean errors (last interval / follower): %.1f\n", naive / follower);
    const double perTick = reporter.seconds("Follower") / (kSettleTicks + kTicks);
    std::printf("    follower cost: %.3f us per tick\n", perTick * 1e6);
    benchmark::Shutdown();
    return 0;
}
