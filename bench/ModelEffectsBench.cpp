// The model effects beside their own DSP cores, in the same binary.
//
// For each of the twelve wrapped models (Limiter, the two hand filters, the
// three equalisers, Delay, Delay QX3, the tape echo and the three reverbs):
// - process: a 128-frame stereo block at 44.1 kHz through the effect as the
//   effect slots call it (FX4Effect::process, a virtual call with the
//   block), beside the same block through the core's own processing call
//   (and, for the two delays, the core's own setTempo first, as the effect
//   does). Both sides are effects set up alike (rate, single form, knobs and
//   buttons 1..4, activated); the core side's effect is only used to hold
//   its core. Before the timing both sides process the same 200 blocks and
//   their outputs are compared sample for sample: the work timed is the same
//   work.
// - setKnob: knob i (1..4 in turn, a new value each time) through
//   FX4Effect::setKnob, beside the core calls the effect makes for it (the
//   knob's operation, with the held button's for the paired models), called
//   on the core directly. The limiter takes no knob.
// Target: the effect at most 1.05x the core's own calls (CPU time, medians
// of 5 interleaved repetitions).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fx4/ModelEffects.h"

namespace {

using namespace Hcy::FX4;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f; // beats per second
constexpr int kKnobCalls = 64;  // setKnob calls per iteration

struct alignas(16) Block {
    float left[kFrames];
    float right[kFrames];
};

const Block& input()
{
    static const Block block = [] {
        Block b;
        for (uint32_t i = 0; i < kFrames; ++i) {
            b.left[i] = 0.4f * std::sin(0.031f * float(i)) + 0.1f * std::sin(0.77f * float(i));
            b.right[i] = 0.4f * std::sin(0.029f * float(i) + 1.0f) + 0.1f * std::sin(0.81f * float(i));
        }
        return b;
    }();
    return block;
}

enum class Kind { Fixed, Paired, Direct, Bands };

// Each model: its effect class (the processor build this machine's factory
// picks, 2), its map and how its knobs reach the core.
template <class Effect, class Map, Kind K, bool Tempo>
struct Model {
    using EffectType = Effect;
    using MapType = Map;
    static constexpr Kind kind = K;
    static constexpr bool tempo = Tempo;
};

using LimiterModel = Model<Limiter<2>, void, Kind::Fixed, false>;
using LadderModel = Model<LadderFilterHand<2>, LadderFilterHandMap, Kind::Paired, false>;
using XoneFilterModel = Model<XoneFilterHand<2>, XoneFilterHandMap, Kind::Paired, false>;
using DelayModel = Model<Delay<2>, DelayMap, Kind::Paired, true>;
using QX3DelayModel = Model<QX3Delay<2>, QX3DelayMap, Kind::Paired, true>;
using TapeEchoModel = Model<TapeEcho<2>, TapeEchoMap, Kind::Paired, false>;
using FrostverbModel = Model<Frostverb, FrostverbMap, Kind::Direct, false>;
using HyperverbModel = Model<Hyperverb<2>, HyperverbMap, Kind::Direct, false>;
using QX3ReverbModel = Model<QX3Reverb<2>, QX3ReverbMap, Kind::Direct, false>;
using Neo4EQModel = Model<Neo4EQ<2>, ThreeBandMap<Neo4EQType>, Kind::Bands, false>;
using ClubEQModel = Model<ClubEQ<2>, ThreeBandMap<ClubEQType>, Kind::Bands, false>;
using XoneEQModel = Model<XoneEQ<2>, XoneEQMap, Kind::Bands, false>;

// The set-up value of button i: the single form's on switch (4) pressed,
// the others released. An equaliser's buttons are its kill switches: none
// pressed, so that every band sounds and takes its knob.
template <class M>
constexpr int32_t setUpButton(int32_t i)
{
    return M::kind != Kind::Bands && i == 4 ? 1 : 0;
}

// Set up as a slot sets an effect up: rate, single form, values, activate.
template <class M>
std::unique_ptr<typename M::EffectType> makeEffect()
{
    auto fx = std::make_unique<typename M::EffectType>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    const float knobs[] = {0.0f, 0.55f, 0.6f, 0.45f, 0.7f};
    for (int32_t i = 1; i <= 4; ++i) {
        fx->knobValues[i].store(knobs[i]);
        fx->setKnob(i, knobs[i]);
        fx->setButton(i, setUpButton<M>(i));
    }
    fx->activate();
    return fx;
}

// The frame count type of a core's process (some count signed).
template <class Owner, class Count>
Count frameCountType(void (Owner::*)(float*, float*, Count));

// The core's own block: what the effect's process does, called directly.
template <class M>
void coreProcess(typename M::EffectType& holder, FX4ProcessBlock& block)
{
    auto& core = holder.model();
    if constexpr (M::tempo) core.setTempo(block.tempo);
    using Core = std::remove_reference_t<decltype(core)>;
    using Frames = decltype(frameCountType(&Core::process));
    core.process(block.left, block.right, static_cast<Frames>(block.frames));
}

// The core calls the effect's setKnob makes for knob `index`, with the
// buttons held at their set-up values (kills released: the band takes the
// knob as it is).
template <class M>
void coreKnob(typename M::EffectType& holder, int32_t index, float value)
{
    auto& core = holder.model();
    if constexpr (M::kind == Kind::Paired) M::MapType::applyPair(core, index, value, setUpButton<M>(index));
    else if constexpr (M::kind == Kind::Direct) M::MapType::applyKnob(core, index, value);
    else if constexpr (M::kind == Kind::Bands) M::MapType::applyBand(core, index, value);
}

// The n-th knob change of the setKnob cases: knobs 1..4 in turn, each time
// a new value.
int32_t knobIndex(uint32_t n) { return int32_t(1 + n % 4); }
float knobValue(uint32_t n) { return float((n * 37) % 101) / 100.0f; }

// The largest difference between the two sides over 200 blocks, after the
// same knob changes.
template <class M>
float outputDifference()
{
    auto effect = makeEffect<M>();
    auto holder = makeEffect<M>();
    FX4Effect& viaEffect = *effect;
    // The knob changes the setKnob cases time, on both sides: the core
    // calls must leave the model as the effect's setKnob does.
    for (uint32_t n = 0; n < 4 * kKnobCalls; ++n) {
        if constexpr (M::kind != Kind::Fixed) {
            viaEffect.setKnob(knobIndex(n), knobValue(n));
            coreKnob<M>(*holder, knobIndex(n), knobValue(n));
        }
    }
    float worst = 0.0f;
    for (int n = 0; n < 200; ++n) {
        Block a = input(), b = input();
        FX4ProcessBlock blockA{a.left, a.right, kFrames, 0.0, kTempo};
        FX4ProcessBlock blockB{b.left, b.right, kFrames, 0.0, kTempo};
        viaEffect.process(blockA);
        coreProcess<M>(*holder, blockB);
        for (uint32_t i = 0; i < kFrames; ++i)
            worst = std::max({worst, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
    }
    return worst;
}

template <class M, bool ViaEffect>
void BM_Process(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    auto holder = makeEffect<M>();
    FX4Effect& effect = *holder;
    Block block;
    for (auto _ : state) {
        std::memcpy(&block, &input(), sizeof block);
        FX4ProcessBlock b{block.left, block.right, kFrames, 0.0, kTempo};
        if constexpr (ViaEffect) effect.process(b);
        else coreProcess<M>(*holder, b);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <class M, bool ViaEffect>
void BM_SetKnob(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    auto holder = makeEffect<M>();
    FX4Effect& effect = *holder;
    uint32_t n = 0;
    for (auto _ : state) {
        for (int c = 0; c < kKnobCalls; ++c, ++n) {
            if constexpr (ViaEffect) effect.setKnob(knobIndex(n), knobValue(n));
            else coreKnob<M>(*holder, knobIndex(n), knobValue(n));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kKnobCalls);
}

struct Entry {
    const char* name;
    float (*difference)();
    bool knobs;
    void (*enrol)(const std::string& name);
};

template <class M>
void enrol(const std::string& name)
{
    benchmark::RegisterBenchmark((name + "/process/effect").c_str(), BM_Process<M, true>)->MinTime(0.1);
    benchmark::RegisterBenchmark((name + "/process/core").c_str(), BM_Process<M, false>)->MinTime(0.1);
    if constexpr (M::kind != Kind::Fixed) {
        benchmark::RegisterBenchmark((name + "/setKnob/effect").c_str(), BM_SetKnob<M, true>)->MinTime(0.1);
        benchmark::RegisterBenchmark((name + "/setKnob/core").c_str(), BM_SetKnob<M, false>)->MinTime(0.1);
    }
}

template <class M>
constexpr Entry entry(const char* name)
{
    return {name, outputDifference<M>, M::kind != Kind::Fixed, enrol<M>};
}

const Entry kEntries[] = {
    entry<LimiterModel>("Limiter"),      entry<LadderModel>("LadderFilterHand"), entry<XoneFilterModel>("XoneFilterHand"),
    entry<DelayModel>("Delay"),          entry<QX3DelayModel>("QX3Delay"),      entry<TapeEchoModel>("TapeEcho"),
    entry<FrostverbModel>("Frostverb"),  entry<HyperverbModel>("Hyperverb"),    entry<QX3ReverbModel>("QX3Reverb"),
    entry<Neo4EQModel>("Neo4EQ"),        entry<ClubEQModel>("ClubEQ"),          entry<XoneEQModel>("XoneEQ"),
};

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    std::printf("Output of the effect against its core over 200 blocks (largest difference):\n");
    bool same = true;
    for (const Entry& e : kEntries) {
        const float d = e.difference();
        same = same && d == 0.0f;
        std::printf("  %-18s %g\n", e.name, double(d));
    }
    for (const Entry& e : kEntries) e.enrol(e.name);
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Delay/process/core");
    std::printf("CPU time; effect over the core's own calls (target: at most 1.05x)\n");
    std::printf("  %-18s %12s %12s %7s   %12s %12s %7s\n", "model", "process ns", "core ns", "ratio", "setKnob ns",
                "core ns", "ratio");
    bool met = true;
    auto nanos = [&](const std::string& name) {
        const double rate = reporter.counter(name, "items_per_second");
        return rate > 0 ? 1e9 / rate : 0.0;
    };
    for (const Entry& e : kEntries) {
        const std::string base(e.name);
        const double pe = nanos(base + "/process/effect"), pc = nanos(base + "/process/core");
        const double pr = pc > 0 ? pe / pc : 0.0;
        met = met && pr <= 1.05;
        if (e.knobs) {
            const double ke = nanos(base + "/setKnob/effect"), kc = nanos(base + "/setKnob/core");
            const double kr = kc > 0 ? ke / kc : 0.0;
            met = met && kr <= 1.05;
            std::printf("  %-18s %12.1f %12.1f %6.3fx   %12.2f %12.2f %6.3fx\n", e.name, pe, pc, pr, ke, kc, kr);
        } else {
            std::printf("  %-18s %12.1f %12.1f %6.3fx   %12s %12s %7s\n", e.name, pe, pc, pr, "-", "-", "-");
        }
    }
    std::printf("%s; outputs %s\n", met ? "every ratio within 1.05x" : "some ratio above 1.05x",
                same ? "identical" : "DIFFER");
    return 0;
}
