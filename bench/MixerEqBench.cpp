// The channel equalisers per 128-frame stereo block at 44.1 kHz.
//
// The three shelving and peaking models ("ZAD" Neo4EQImpl, "CV40"
// ClubEQImpl, "Xone" Clone92EQImpl), each:
// - still: the knobs set, no band moving (the cascade alone);
// - gliding: active, a band moved every block, so that every band glides
//   all the time and its coefficients are computed for every frame;
// beside a textbook float direct-form-I cascade of the same sections with
// the same (fixed) coefficients in this binary: one biquad object per
// section and channel, each filtering the whole block in turn. Both filter
// the same block, copied in before each pass; before the timing both run
// the same input and the largest difference of their outputs (the model's
// one frame later) is printed.
// Targets: still within 1.5x the textbook cascade (CPU time); gliding at
// least 100x real time.
//
// The "Classic" equaliser (two state-variable splits, no biquads) is timed
// still and with a knob moved every block, in x real time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fx4/Classic4PolEQ.h"
#include "libs/fxcore/ClubEQImpl.h"
#include "libs/fxcore/Clone92EQImpl.h"
#include "libs/fxcore/Neo4EQImpl.h"

namespace {

using namespace Hcy::FXCORE;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;

struct alignas(16) Block {
    float left[kFrames];
    float right[kFrames];
};

const Block& input()
{
    static const Block block = [] {
        Block b;
        uint32_t seed = 1;
        for (uint32_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            b.left[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
            b.right[i] = 0.4f * std::sin(0.13f * float(i));
        }
        return b;
    }();
    return block;
}

// Knobs away from the centre, so that no section is near 0 dB.
template <class Eq>
void setKnobs(Eq& eq)
{
    const float knobs[] = {0.3f, 0.7f, 0.6f, 0.2f};
    if constexpr (std::is_same_v<Eq, Clone92EQImpl>) {
        eq.setLow(knobs[0]);
        eq.setLowMid(knobs[1]);
        eq.setHighMid(knobs[2]);
        eq.setHigh(knobs[3]);
    } else {
        eq.setLow(knobs[0]);
        eq.setMid(knobs[1]);
        eq.setHigh(knobs[2]);
    }
}

template <class Eq>
void moveBand(Eq& eq, int64_t block)
{
    const float x = (block / Eq::kBands) % 2 ? 0.8f : 0.2f;
    switch (int(block % Eq::kBands)) {
    case 0: eq.setLow(x); break;
    case 1:
        if constexpr (std::is_same_v<Eq, Clone92EQImpl>) eq.setLowMid(x);
        else eq.setMid(x);
        break;
    case 2:
        if constexpr (std::is_same_v<Eq, Clone92EQImpl>) eq.setHighMid(x);
        else eq.setHigh(x);
        break;
    default:
        if constexpr (std::is_same_v<Eq, Clone92EQImpl>) eq.setHigh(x);
        break;
    }
}

template <class Eq>
std::unique_ptr<Eq> makeEq()
{
    auto eq = std::make_unique<Eq>();
    setKnobs(*eq);
    eq->setSampleRate(kRate);
    return eq;
}

// The textbook form: a direct-form-I biquad with its own state, filtering a
// buffer in place; a cascade is one per section, run one after another.
struct Biquad {
    float b0, b1, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void process(float* samples, uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            const float x = samples[i];
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            samples[i] = y;
        }
    }
};

struct TextbookCascade {
    std::vector<Biquad> left, right;
    template <class Eq>
    explicit TextbookCascade(const Eq& eq)
    {
        for (int s = 0; s < Eq::kSections; ++s) {
            if (eq.chainSection(s).kind == EqSectionKind::Pass) continue;
            const BiquadCoefficients c = eq.sectionCoefficients(s);
            left.push_back({c.b0, c.b1, c.b2, c.a1, c.a2});
        }
        right = left;
    }
    void process(float* l, float* r, uint32_t frames)
    {
        for (Biquad& b : left) b.process(l, frames);
        for (Biquad& b : right) b.process(r, frames);
    }
};

template <class Eq>
void BM_Still(benchmark::State& state)
{
    auto eq = makeEq<Eq>();
    Block block;
    for (auto _ : state) {
        std::memcpy(&block, &input(), sizeof block);
        eq->process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

template <class Eq>
void BM_Gliding(benchmark::State& state)
{
    auto eq = makeEq<Eq>();
    eq->activate();
    Block block;
    int64_t n = 0;
    for (auto _ : state) {
        moveBand(*eq, n++);
        std::memcpy(&block, &input(), sizeof block);
        eq->process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

template <class Eq>
void BM_Textbook(benchmark::State& state)
{
    auto eq = makeEq<Eq>();
    TextbookCascade cascade(*eq);
    Block block;
    for (auto _ : state) {
        std::memcpy(&block, &input(), sizeof block);
        cascade.process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

BENCHMARK(BM_Still<Neo4EQImpl>)->Name("Neo4/still");
BENCHMARK(BM_Gliding<Neo4EQImpl>)->Name("Neo4/gliding");
BENCHMARK(BM_Textbook<Neo4EQImpl>)->Name("Neo4/textbook");
BENCHMARK(BM_Still<ClubEQImpl>)->Name("Club/still");
BENCHMARK(BM_Gliding<ClubEQImpl>)->Name("Club/gliding");
BENCHMARK(BM_Textbook<ClubEQImpl>)->Name("Club/textbook");
BENCHMARK(BM_Still<Clone92EQImpl>)->Name("Clone92/still");
BENCHMARK(BM_Gliding<Clone92EQImpl>)->Name("Clone92/gliding");
BENCHMARK(BM_Textbook<Clone92EQImpl>)->Name("Clone92/textbook");

void BM_ClassicStill(benchmark::State& state)
{
    Hcy::FX4::Classic4PolEQ eq;
    eq.setSampleRate(kRate);
    eq.activate();
    eq.setKnob(1, 0.3f);
    eq.setKnob(2, 0.7f);
    eq.setKnob(4, 0.6f);
    Block block;
    Hcy::FX4::FX4ProcessBlock process{block.left, block.right, kFrames};
    for (auto _ : state) {
        std::memcpy(&block, &input(), sizeof block);
        eq.process(process);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_ClassicStill)->Name("Classic/still");

void BM_ClassicMoving(benchmark::State& state)
{
    Hcy::FX4::Classic4PolEQ eq;
    eq.setSampleRate(kRate);
    eq.activate();
    Block block;
    Hcy::FX4::FX4ProcessBlock process{block.left, block.right, kFrames};
    int64_t n = 0;
    for (auto _ : state) {
        const int32_t knobs[] = {1, 2, 4};
        eq.setKnob(knobs[n % 3], (n / 3) % 2 ? 0.8f : 0.2f);
        ++n;
        std::memcpy(&block, &input(), sizeof block);
        eq.process(process);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_ClassicMoving)->Name("Classic/moving");

// The model and the textbook cascade on the same 4096 frames: the largest
// difference of the model's output (one frame late) from the textbook's.
template <class Eq>
float largestDifference()
{
    auto eq = makeEq<Eq>();
    TextbookCascade cascade(*eq);
    std::vector<float> l1(4096), r1(4096);
    for (size_t i = 0; i < l1.size(); ++i) {
        l1[i] = input().left[i % kFrames];
        r1[i] = input().right[i % kFrames];
    }
    std::vector<float> l2 = l1, r2 = r1;
    eq->process(l1.data(), r1.data(), uint32_t(l1.size()));
    cascade.process(l2.data(), r2.data(), uint32_t(l2.size()));
    float largest = 0.0f;
    for (size_t i = 0; i + 1 < l1.size(); ++i)
        largest = std::max({largest, std::fabs(l1[i + 1] - l2[i]), std::fabs(r1[i + 1] - r2[i])});
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const float differences[] = {largestDifference<Neo4EQImpl>(), largestDifference<ClubEQImpl>(),
                                 largestDifference<Clone92EQImpl>()};
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Neo4/still");
    const double blockSeconds = kFrames / double(kRate);
    const char* models[] = {"Neo4", "Club", "Clone92"};
    for (int m = 0; m < 3; ++m) {
        const std::string name = models[m];
        const double still = reporter.counter(name + "/still", "items_per_second");
        const double gliding = reporter.counter(name + "/gliding", "items_per_second");
        const double textbook = reporter.counter(name + "/textbook", "items_per_second");
        char detail[128];
        std::snprintf(detail, sizeof detail, "still %.3f us/block, textbook %.3f us/block, largest output difference %g",
                      still > 0 ? 1e6 * kFrames / still : 0.0, textbook > 0 ? 1e6 * kFrames / textbook : 0.0,
                      double(differences[m]));
        reporter.ratio(name + " still / textbook cascade of the same sections", RatioReporter::quotient(textbook, still),
                       Target::atMost(1.5), Timing::Cpu, "x", detail);
        reporter.ratio(name + " gliding: times real time", gliding > 0 ? blockSeconds * gliding / kFrames : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x");
    }
    const double classicStill = reporter.counter("Classic/still", "items_per_second");
    const double classicMoving = reporter.counter("Classic/moving", "items_per_second");
    reporter.ratio("Classic still: times real time", classicStill > 0 ? blockSeconds * classicStill / kFrames : std::nan(""),
                   Target::reported(), Timing::Cpu);
    reporter.ratio("Classic, a knob every block: times real time",
                   classicMoving > 0 ? blockSeconds * classicMoving / kFrames : std::nan(""), Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
