#pragma once
// What the effect benchmarks share: music-like stereo input played round in
// 128-frame blocks with the beat phase the mixer hands an effect per block
// (a steady 120 beats per minute), the loop that runs past an effect's
// warm-up before timing it, a plain stereo biquad as the floor every
// per-sample filter is held against, and the two figures the benchmarks
// print per effect (times real time, and the share of a block that four
// instances take).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/fx4/FX4Effect.h"

namespace EffectBlocks {

constexpr uint32_t kFrames = 128;
constexpr int kBlocks = 2048; // 6 s at 44.1 kHz, played round
constexpr float kBps = 2.0f;  // 120 BPM

// kBlocks blocks of stereo input at `rate`, sample by sample from
// `sample(t, left, right)`.
struct Input {
    template <class Sample>
    Input(float r, Sample sample) : rate(r), left(size_t(kBlocks) * kFrames), right(left.size())
    {
        for (size_t n = 0; n < left.size(); ++n) sample(double(n) / rate, left[n], right[n]);
    }
    float rate;
    std::vector<float> left, right;
};

// Two tones and a click on every beat: what beat-synced effects capture.
inline const Input& beatClicks(float rate)
{
    const auto make = [](float r) {
        return Input(r, [](double t, float& l, float& rr) {
            const double click = std::fmod(t * kBps, 1.0) < 0.01 ? 0.5 : 0.0;
            l = float(0.3 * std::sin(2.0 * std::numbers::pi * 110.0 * t) + click);
            rr = float(0.3 * std::sin(2.0 * std::numbers::pi * 165.0 * t) + click);
        });
    };
    static const Input at44 = make(44100.0f), at48 = make(48000.0f);
    return rate == 48000.0f ? at48 : at44;
}

// A bass and a lead with a pulsing level, and noise: what filters sweep.
inline const Input& pulsingBass(float rate)
{
    const auto make = [](float r) {
        uint32_t seed = 1;
        return Input(r, [&seed](double t, float& l, float& rr) {
            const double pulse = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * 2.0 * t);
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.1;
            l = float(pulse * (0.4 * std::sin(2.0 * std::numbers::pi * 55.0 * t) +
                               0.2 * std::sin(2.0 * std::numbers::pi * 880.0 * t)) +
                      noise);
            rr = float(pulse * (0.4 * std::sin(2.0 * std::numbers::pi * 55.5 * t) +
                                0.2 * std::sin(2.0 * std::numbers::pi * 1320.0 * t)) -
                       noise);
        });
    };
    static const Input at44 = make(44100.0f), at48 = make(48000.0f);
    return rate == 48000.0f ? at48 : at44;
}

// One stereo block of the input into `l`, `r` per call, with the beat
// running on.
struct Player {
    explicit Player(const Input& input, int firstBlock = 0) : in(input), block(firstBlock % kBlocks) {}
    const Input& in;
    int block = 0;
    double beat = 0.0;
    alignas(16) float l[kFrames] = {};
    alignas(16) float r[kFrames] = {};
    Hcy::FX4::FX4ProcessBlock next()
    {
        std::copy_n(&in.left[size_t(block) * kFrames], kFrames, l);
        std::copy_n(&in.right[size_t(block) * kFrames], kFrames, r);
        Hcy::FX4::FX4ProcessBlock b{l, r, kFrames, beat - std::floor(beat), kBps};
        beat += double(kBps) * kFrames / double(in.rate);
        block = (block + 1) % kBlocks;
        return b;
    }
};

// Runs `step` `runIn` times (past an effect's warm-up and into its load),
// then once per timed iteration; each step counts `framesPerStep` items.
template <class Step>
void run(benchmark::State& state, int runIn, int64_t framesPerStep, Step step)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    for (int b = 0; b < runIn; ++b) step();
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * framesPerStep);
}

// One effect over blocks of `input`; `before(block)` runs between blocks as
// the control thread would.
template <class Before>
void playBlocks(benchmark::State& state, Hcy::FX4::FX4Effect& fx, const Input& input, int runIn, Before before)
{
    Player p(input);
    run(state, runIn, kFrames, [&] {
        const int block = p.block;
        auto b = p.next();
        before(block);
        fx.process(b);
        benchmark::DoNotOptimize(p.l);
        benchmark::DoNotOptimize(p.r);
    });
}

inline void playBlocks(benchmark::State& state, Hcy::FX4::FX4Effect& fx, const Input& input, int runIn)
{
    playBlocks(state, fx, input, runIn, [](int) {});
}

// A plain signal process behind the effects' interface, for the floors
// the effects are held against: no controls, nothing to switch.
struct PlainProcess : Hcy::FX4::FX4Effect {
    void activate() override {}
    void deactivate() override {}
    void setSampleRate(float) override {}
    int32_t typeIndex() const override { return -1; }
    void setGroupMode(bool) override {}
    void applyKnob(int32_t, float) override {}
    void setButton(int32_t, int32_t) override {}
};

// A second-order Butterworth low-pass at 1 kHz on both channels, direct
// form I in floats, behind the effects' interface: the least any
// per-sample filter on a stereo block costs.
struct StereoBiquad final : PlainProcess {
    explicit StereoBiquad(float rate)
    {
        const double k = std::tan(std::numbers::pi * 1000.0 / rate), norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
        b0 = float(k * k * norm), b1 = 2.0f * b0, b2 = b0;
        a1 = float(2.0 * (k * k - 1.0) * norm), a2 = float((1.0 - std::sqrt(2.0) * k + k * k) * norm);
    }
    void process(Hcy::FX4::FX4ProcessBlock& b) override
    {
        for (uint32_t i = 0; i < b.frames; ++i) {
            const float l = b.left[i], r = b.right[i];
            const float yl = b0 * l + b1 * xl1 + b2 * xl2 - a1 * yl1 - a2 * yl2;
            xl2 = xl1, xl1 = l, yl2 = yl1, yl1 = yl;
            const float yr = b0 * r + b1 * xr1 + b2 * xr2 - a1 * yr1 - a2 * yr2;
            xr2 = xr1, xr1 = r, yr2 = yr1, yr1 = yr;
            b.left[i] = yl;
            b.right[i] = yr;
        }
    }
    float b0, b1, b2, a1, a2;
    float xl1 = 0, xl2 = 0, yl1 = 0, yl2 = 0, xr1 = 0, xr2 = 0, yr1 = 0, yr2 = 0;
};

// Per named benchmark (items: frames per CPU second; the names begin
// "BM_"): "<name>: times real time" at `rate` against `atLeast`, and
// "<name> / <peerLabel>" beside the peer's benchmark `peer`.
inline void reportRealTime(RatioReporter& reporter, std::initializer_list<const char*> names, float rate,
                           double atLeast, const char* peer, const std::string& peerLabel)
{
    std::printf("Per 128-frame stereo block at %.1f kHz, CPU time:\n", double(rate) / 1000.0);
    const double blockSeconds = double(kFrames) / rate;
    const double bare = reporter.counter(peer, "items_per_second");
    for (const char* name : names) {
        const double frames = reporter.counter(name, "items_per_second");
        const double perBlock = frames > 0 ? double(kFrames) / frames : 0.0;
        const std::string shown = std::string(name).substr(3);
        reporter.ratio(shown + ": times real time", perBlock > 0 ? blockSeconds / perBlock : std::nan(""),
                       Target::atLeast(atLeast), Timing::Cpu, "x", RatioReporter::formatTime(perBlock) + " per block");
        reporter.ratio(shown + " / " + peerLabel, RatioReporter::quotient(bare, frames), Target::reported(),
                       Timing::Cpu);
    }
}

// "<label> at 48 kHz: share of a 128-frame block" (CPU time) against
// `target`, for a benchmark whose items are the frames of four instances.
inline void reportFourAt48k(RatioReporter& reporter, const char* name, const std::string& label, Target target,
                            const std::string& detail = "")
{
    const double blockSeconds = double(kFrames) / 48000.0;
    const double frames = reporter.counter(name, "items_per_second");
    const double fourBlocks = frames > 0 ? 4.0 * double(kFrames) / frames : std::nan("");
    reporter.ratio(label + " at 48 kHz: share of a 128-frame block", 100.0 * fourBlocks / blockSeconds, target,
                   Timing::Cpu, " %", detail);
}
inline void reportFourAt48k(RatioReporter& reporter, const char* name, const std::string& label, double belowPercent)
{
    reportFourAt48k(reporter, name, label, Target::below(belowPercent));
}

} // namespace EffectBlocks
