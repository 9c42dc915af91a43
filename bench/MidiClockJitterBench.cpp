// Clock follower under jitter: the tempo the MIDI-clock follower reads from
// a 120 BPM clock (24 ticks per beat, 20833.3 us apart) whose ticks arrive
// up to 200 us early or late, at random (uniform).
//
// - Follower: the bridge's tick tracker, as the master clock uses it when
//   following MIDI clock; its tempo after every tick.
// - MovingAverage: a fair simple follower, the peer: the tempo of the mean
//   tick interval over the last beat (24 intervals), under the same jitter.
// After one beat of settling, both are read after every tick of 200 beats
// (several seeds: the repetitions); the counters are the mean and the
// largest absolute error in BPM.
// - OwnClock: the follower fed our own clock output, no jitter added: the
//   pulses the master-clock step plans block by block (128-frame blocks at
//   44100 Hz, 120 BPM), each at its frame. Its counters add the largest
//   distance of a pulse from the exact grid of 918.75 frames (a pulse sits
//   on a whole frame: at most one frame off). The summary prints them, the ratio of the
// mean errors (follower / moving average: below 1, the follower reads the
// tempo better) and each one's CPU time per tick.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "bench/BenchSupport.h"
#include "Base/App/EngineBlockHooks.h"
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

// The mean of the last beat's 24 intervals is the span of the last 25 ticks
// over 24.
void MovingAverage(benchmark::State& state)
{
    const std::vector<uint64_t> ticks = jitteredTicks(g_seed++);
    Errors errors;
    for (auto _ : state) {
        errors = Errors{};
        for (size_t i = kSettleTicks; i < ticks.size(); ++i)
            errors.add(60e6 / double(ticks[i] - ticks[i - kSettleTicks]));
        benchmark::DoNotOptimize(errors);
    }
    report(state, errors);
}

// Our clock's pulses, block by block, as frames from the first block.
std::vector<int64_t> ownPulseFrames()
{
    constexpr uint32_t rate = 44100;
    constexpr int32_t frames = 128;
    const float blockMs = float(frames) * 1000.0f / float(rate);
    std::vector<int64_t> pulses;
    double phase = 0.0;
    bool pending = true, running = false;
    for (int64_t block = 0; pulses.size() < size_t(kSettleTicks + kTicks) + 1; ++block) {
        const MidiClockBlock plan =
            planMidiClock(phase, kTempo, rate, frames, blockMs, 0, true, true, pending, running);
        pending = plan.startPending;
        running = plan.running;
        if (plan.clockFrame >= 0) pulses.push_back(block * frames + plan.clockFrame);
        phase += kTempo * double(blockMs) / 60000.0;
    }
    return pulses;
}

void OwnClock(benchmark::State& state)
{
    const std::vector<int64_t> pulses = ownPulseFrames();
    // Off the exact grid through the first pulse, in frames.
    double offGrid = 0;
    for (size_t i = 0; i < pulses.size(); ++i)
        offGrid = std::max(offGrid, std::fabs(double(pulses[i] - pulses[0]) - double(i) * 918.75));
    Errors errors;
    for (auto _ : state) {
        errors = Errors{};
        Hcy::AB::MidiClockTracker tracker;
        tracker.reset(float(kTempo) + 10.0f);
        for (size_t i = 0; i < size_t(kSettleTicks + kTicks); ++i) {
            tracker.tick(uint64_t(1000000.0 + double(pulses[i]) * 1e6 / 44100.0), 0);
            if (i >= size_t(kSettleTicks)) errors.add(tracker.tempo());
        }
        benchmark::DoNotOptimize(errors);
    }
    report(state, errors);
    state.counters["max_off_grid_frames"] = offGrid;
}

BENCHMARK(Follower)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnClock)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovingAverage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Follower");
    const double follower = reporter.counter("Follower", "mean_error_bpm");
    const double average = reporter.counter("MovingAverage", "mean_error_bpm");
    std::printf("  120 BPM MIDI clock with +/-%d us uniform jitter, read after every tick:\n", kJitterUs);
    std::printf("    follower: mean error %.4f BPM, largest %.4f BPM, %.3f us CPU per tick\n", follower,
                reporter.counter("Follower", "max_error_bpm"),
                reporter.cpuSeconds("Follower") / (kSettleTicks + kTicks) * 1e6);
    std::printf("    one-beat moving average: mean error %.4f BPM, largest %.4f BPM, %.3f us CPU per tick\n", average,
                reporter.counter("MovingAverage", "max_error_bpm"), reporter.cpuSeconds("MovingAverage") / kTicks * 1e6);
    std::printf("    our own clock output (no jitter): follower's mean error %.4f BPM, largest %.4f BPM; pulses at most "
                "%.2f frames off the exact grid\n",
                reporter.counter("OwnClock", "mean_error_bpm"), reporter.counter("OwnClock", "max_error_bpm"),
                reporter.counter("OwnClock", "max_off_grid_frames"));
    reporter.ratio("mean tempo error, follower / one-beat moving average of the intervals",
                   RatioReporter::quotient(follower, average), Target::reported(), Timing::None);
    reporter.ratio("our clock's pulses off the exact grid (a pulse sits on a whole frame)",
                   reporter.counter("OwnClock", "max_off_grid_frames"), Target::atMost(1.0), Timing::None, " frames");
    reporter.ratio("largest tempo error, follower / one-beat moving average of the intervals",
                   RatioReporter::quotient(reporter.counter("Follower", "max_error_bpm"),
                                           reporter.counter("MovingAverage", "max_error_bpm")),
                   Target::reported(), Timing::None);
    benchmark::Shutdown();
    return 0;
}
