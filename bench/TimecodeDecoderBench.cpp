// The legacy timecode decoder on the audio thread: LegacyDecoder::process
// over synthesized timecode (a "Vinyl 15 min" record played at 1.1 with a
// little noise, locked: every block gives a position), at 44.1 and 96 kHz in
// engine blocks (128 and 279 frames). The peer in the same binary is a plain
// stereo biquad (a second-order low-pass, direct form I, floats) over the
// same samples: the least any per-sample filter on an input pair costs.
// Rates count stereo pairs per second of CPU time.
//
// Target: under 1 % of one core per input pair at 96 kHz, that is at least
// 9.6 million pairs per second. The share of blocks with a position is
// printed beside each rate: the work timed is the work of a locked decoder.
//
// The timecode processor at 96 kHz (279-frame blocks): locked on the
// second-generation decoder (a "Vinyl Gen2 (10m)" record at 1.1 with a
// little noise), locked on the legacy decoder (the record above), and while
// calibrating, both decoders running (a code-less carrier at half speed,
// which restarts calibration every 0.2 s and so never locks). Target: under
// 2 % of one core locked on the second-generation decoder, that is at least
// 4.8 million pairs per second (50 times real time). The peer is the same
// stereo biquad over the same samples.
//
// The timecode input over four pairs at 96 kHz (279-frame blocks, the
// locked second-generation record above on every pair): TimecodeInput's
// processBlock into a host that stores its values, beside the four
// processors alone on the same blocks. Target: the inputs at most 5 % above
// the processors. Reported as CPU time per engine block of four pairs.
//
// Also timed: building each code family's position index (once per process,
// when the first decoder is constructed).

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Timecode/CodeFamily.h"
#include "Base/Audio/Timecode/LegacyDecoder.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Audio/Timecode/TimecodeProcessor.h"
#include "bench/BenchSupport.h"
#include "tests/support/TimecodeSignal.h"

namespace {

constexpr double kSeconds = 4.0;

struct Input {
    double rate;
    int32_t block;
    std::vector<float> left, right;
};

// Four seconds of signal, rendered once per rate.
const Input& input(double rate)
{
    static Input inputs[2] = {{44100.0, 128, {}, {}}, {96000.0, 279, {}, {}}};
    Input& in = inputs[rate > 50000.0 ? 1 : 0];
    if (in.left.empty()) {
        TestSupport::LegacyTimecodeSignal::Options o;
        o.sampleRate = rate;
        o.startCode = 300000;
        o.speed = 1.1;
        o.noise = 0.002f;
        TestSupport::LegacyTimecodeSignal signal(o);
        const size_t n = size_t(kSeconds * rate);
        in.left.resize(n);
        in.right.resize(n);
        signal.render(in.left.data(), in.right.data(), int32_t(n));
    }
    return in;
}

void BM_LegacyDecoder(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const Input& in = input(double(state.range(0)));
    LegacyDecoder decoder;
    decoder.init(float(in.rate));
    decoder.enable(true);
    const size_t blocks = in.left.size() / size_t(in.block);
    // Lock first: the first second calibrates.
    double position;
    float speed;
    for (size_t b = 0; b < size_t(in.rate) / size_t(in.block); ++b)
        decoder.process(&in.left[b * in.block], &in.right[b * in.block], in.block, position, speed);
    size_t next = 0, valid = 0, total = 0;
    for (auto _ : state) {
        const size_t b = next;
        next = next + 1 < blocks ? next + 1 : size_t(in.rate) / size_t(in.block);
        valid += decoder.process(&in.left[b * in.block], &in.right[b * in.block], in.block, position, speed) ? 1 : 0;
        ++total;
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(speed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * in.block);
    state.counters["locked"] = total ? double(valid) / double(total) : 0.0;
}
BENCHMARK(BM_LegacyDecoder)->Arg(44100)->Arg(96000);

enum ProcessorCase : int64_t { LockedGen2 = 0, LockedLegacy = 1, Calibrating = 2 };

// Four seconds of 96 kHz signal for each processor case.
const Input& processorInput(int64_t which)
{
    static Input inputs[3] = {{96000.0, 279, {}, {}}, {96000.0, 279, {}, {}}, {96000.0, 279, {}, {}}};
    Input& in = inputs[which];
    if (in.left.empty()) {
        const size_t n = size_t(kSeconds * in.rate);
        in.left.resize(n);
        in.right.resize(n);
        if (which == LockedGen2) {
            const TimecodeMedium& m = gen2Media()[1];
            TestSupport::Gen2TimecodeSignal::Options o;
            o.sampleRate = in.rate;
            o.family = m.family;
            o.startCode = m.zeroCode + 100000.0;
            o.speed = 1.1;
            o.noise = 0.002f;
            TestSupport::Gen2TimecodeSignal signal(o);
            signal.render(in.left.data(), in.right.data(), int32_t(n));
        } else {
            TestSupport::LegacyTimecodeSignal::Options o;
            o.sampleRate = in.rate;
            o.startCode = 300000;
            o.speed = which == LockedLegacy ? 1.1 : 0.5;
            o.steady = which == Calibrating;
            o.noise = 0.002f;
            TestSupport::LegacyTimecodeSignal signal(o);
            signal.render(in.left.data(), in.right.data(), int32_t(n));
        }
    }
    return in;
}

void BM_TimecodeProcessor(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const int64_t which = state.range(0);
    const Input& in = processorInput(which);
    auto processor = std::make_unique<TimecodeProcessor>(0);
    processor->init(float(in.rate));
    processor->enable(true);
    const size_t blocks = in.left.size() / size_t(in.block);
    const size_t warmUp = size_t(1.5 * in.rate) / size_t(in.block);
    double position;
    float speed;
    for (size_t b = 0; b < warmUp; ++b)
        processor->process(&in.left[b * in.block], &in.right[b * in.block], in.block, position, speed);
    size_t next = warmUp, valid = 0, total = 0, inCase = 0;
    for (auto _ : state) {
        const size_t b = next;
        next = next + 1 < blocks ? next + 1 : warmUp;
        valid += processor->process(&in.left[b * in.block], &in.right[b * in.block], in.block, position, speed) ? 1 : 0;
        const bool locked = processor->state() == TimecodeProcessor::Locked;
        const bool expected = which == Calibrating ? !locked
                                                   : locked && processor->activeDecoder() ==
                                                                   (which == LockedGen2 ? TimecodeProcessor::SecondGeneration
                                                                                        : TimecodeProcessor::Legacy);
        inCase += expected ? 1 : 0;
        ++total;
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(speed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * in.block);
    state.counters["locked"] = total ? double(valid) / double(total) : 0.0;
    // The share of blocks spent in the state this case times.
    state.counters["in_case"] = total ? double(inCase) / double(total) : 0.0;
}
BENCHMARK(BM_TimecodeProcessor)->Arg(LockedGen2)->Arg(LockedLegacy)->Arg(Calibrating);

// A second-order Butterworth low-pass at 1 kHz on both channels.
// Stores what the inputs write, as the engine's control table would.
struct StoringHost final : TimecodeInputHost {
    double values[16][4] = {};
    void setValue(Value v, int32_t pair, double x) override { values[v][pair] = x; }
    void resetValue(Value v, int32_t pair) override { values[v][pair] = 0.0; }
    double value(Value v, int32_t pair) const override { return values[v][pair]; }
    int32_t deckCount() const override { return 4; }
    int32_t deckPair(int32_t deck) const override { return deck; }
    int32_t deckPlaybackMode(int32_t) const override { return 0; }
    bool deckHasContent(int32_t) const override { return true; }
    void deckCommand(int32_t, Command) override {}
    void listSelect(int32_t) override {}
};

enum FourPairsCase : int64_t { ProcessorsAlone = 0, Inputs = 1 };

void BM_FourPairs(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const Input& in = processorInput(LockedGen2);
    const bool inputs = state.range(0) == Inputs;
    constexpr int32_t kPairs = 4;
    StoringHost host;
    std::unique_ptr<TimecodeInput> input[kPairs];
    std::unique_ptr<TimecodeProcessor> processor[kPairs];
    for (int32_t p = 0; p < kPairs; ++p) {
        input[p] = std::make_unique<TimecodeInput>();
        input[p]->configure(&host, uint32_t(in.rate), p);
        input[p]->setEnabled(true);
        processor[p] = std::make_unique<TimecodeProcessor>(p);
        processor[p]->init(float(in.rate));
        processor[p]->enable(true);
    }
    const float blockMs = float(in.block * 1000.0 / in.rate);
    const size_t blocks = in.left.size() / size_t(in.block);
    const size_t warmUp = size_t(1.5 * in.rate) / size_t(in.block);
    double position;
    float speed;
    auto one = [&](size_t b) {
        const float* l = &in.left[b * in.block];
        const float* r = &in.right[b * in.block];
        for (int32_t p = 0; p < kPairs; ++p) {
            if (inputs)
                input[p]->processBlock(l, r, in.block, blockMs);
            else
                processor[p]->process(l, r, in.block, position, speed);
        }
    };
    for (size_t b = 0; b < warmUp; ++b) one(b);
    size_t next = warmUp, locked = 0, total = 0;
    for (auto _ : state) {
        one(next);
        next = next + 1 < blocks ? next + 1 : warmUp;
        const int32_t st = inputs ? input[0]->state() : processor[0]->state();
        locked += st == TimecodeProcessor::Locked ? 1 : 0;
        ++total;
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(host.values[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * in.block * kPairs);
    state.counters["locked"] = total ? double(locked) / double(total) : 0.0;
}
BENCHMARK(BM_FourPairs)->Arg(ProcessorsAlone)->Arg(Inputs)->Unit(benchmark::kMicrosecond);

void BM_StereoBiquad(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const Input& in = input(double(state.range(0)));
    const double k = std::tan(std::numbers::pi * 1000.0 / in.rate), norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const float b0 = float(k * k * norm), b1 = 2.0f * b0, b2 = b0;
    const float a1 = float(2.0 * (k * k - 1.0) * norm), a2 = float((1.0 - std::sqrt(2.0) * k + k * k) * norm);
    float xl1 = 0, xl2 = 0, yl1 = 0, yl2 = 0, xr1 = 0, xr2 = 0, yr1 = 0, yr2 = 0;
    std::vector<float> outL(size_t(in.block)), outR(size_t(in.block));
    const size_t blocks = in.left.size() / size_t(in.block);
    size_t next = 0;
    for (auto _ : state) {
        const float* l = &in.left[next * in.block];
        const float* r = &in.right[next * in.block];
        next = next + 1 < blocks ? next + 1 : 0;
        for (int32_t i = 0; i < in.block; ++i) {
            const float yl = b0 * l[i] + b1 * xl1 + b2 * xl2 - a1 * yl1 - a2 * yl2;
            xl2 = xl1, xl1 = l[i], yl2 = yl1, yl1 = yl;
            const float yr = b0 * r[i] + b1 * xr1 + b2 * xr2 - a1 * yr1 - a2 * yr2;
            xr2 = xr1, xr1 = r[i], yr2 = yr1, yr1 = yr;
            outL[size_t(i)] = yl;
            outR[size_t(i)] = yr;
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * in.block);
}
BENCHMARK(BM_StereoBiquad)->Arg(44100)->Arg(96000);

void BM_IndexBuild(benchmark::State& state)
{
    const int32_t id = int32_t(state.range(0));
    for (auto _ : state) {
        CodeFamily f = makeCodeFamily(id);
        benchmark::DoNotOptimize(f.index.get());
    }
    state.SetLabel("family " + std::to_string(id));
}
BENCHMARK(BM_IndexBuild)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_LegacyDecoder/44100");
    std::printf("LegacyDecoder::process, stereo pairs per CPU second:\n");
    for (int rate : {44100, 96000}) {
        const std::string arg = "/" + std::to_string(rate);
        const double ours = reporter.counter("BM_LegacyDecoder" + arg, "items_per_second");
        const double biquad = reporter.counter("BM_StereoBiquad" + arg, "items_per_second");
        const double locked = reporter.counter("BM_LegacyDecoder" + arg, "locked");
        char detail[96];
        std::snprintf(detail, sizeof detail, "decoder %.2f M/s, %.0f %% of blocks with a position", ours / 1e6,
                      locked * 100.0);
        reporter.ratio(std::to_string(rate) + " Hz: load, share of one core", ours > 0 ? 100.0 * rate / ours : std::nan(""),
                       rate == 96000 ? Target::below(1.0) : Target::reported(), Timing::Cpu, " %", detail);
        reporter.ratio(std::to_string(rate) + " Hz: decoder / a plain stereo biquad", RatioReporter::quotient(biquad, ours),
                       Target::reported(), Timing::Cpu);
    }
    const double biquad96 = reporter.counter("BM_StereoBiquad/96000", "items_per_second");
    const char* names[3] = {"locked, second generation", "locked, legacy", "calibrating (both decoders)"};
    for (int which = 0; which < 3; ++which) {
        const std::string name = "BM_TimecodeProcessor/" + std::to_string(which);
        const double ours = reporter.counter(name, "items_per_second");
        char detail[160];
        std::snprintf(detail, sizeof detail, "%.2f M/s, %.0f %% of blocks in that state, %.0f %% with a position, %.0fx real time",
                      ours / 1e6, reporter.counter(name, "in_case") * 100.0, reporter.counter(name, "locked") * 100.0,
                      ours / 96000.0);
        reporter.ratio(std::string("96000 Hz processor ") + names[which] + ": load, share of one core",
                       ours > 0 ? 100.0 * 96000.0 / ours : std::nan(""),
                       which == 0 ? Target::below(2.0) : Target::reported(), Timing::Cpu, " %", detail);
        reporter.ratio(std::string("96000 Hz processor ") + names[which] + " / a plain stereo biquad",
                       RatioReporter::quotient(biquad96, ours), Target::reported(), Timing::Cpu);
    }
    std::printf("\nPosition index build, once per family and process (median of the runs, CPU):\n");
    for (int id = 1; id <= 5; ++id) {
        const double seconds = reporter.cpuSeconds("BM_IndexBuild/" + std::to_string(id));
        if (seconds > 0) std::printf("  family %d  %6.1f ms\n", id, seconds * 1000.0);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
