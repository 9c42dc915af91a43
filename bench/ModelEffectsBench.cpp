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
// - setKnob: knob i (1..4 in turn, a new value each time, from one table
//   both sides read) through FX4Effect::setKnob, a true virtual call as the
//   engine makes it, beside the core calls the effect makes for it (the
//   knob's operation, with the held button's for the paired models), called
//   on the core directly; the core side reads its held buttons at run time
//   as the effect does. Both cores are active and get the same changes, so
//   both glide alike. The limiter takes no knob.
// Each case times both sides in turn, in slices of 0.05 to 0.3 ms, from
// 32 placements of each side's loop and objects (bench/PairedSlices.h
// says why: the same calls on both sides came out 0.87x to 1.18x with one
// placement), and keeps the median over the placements of the median ratio
// of neighbouring slices.
// Target: the effect at most 1.05x the core's own calls (CPU time of the
// thread; the median over 15 repetitions, interleaved with the other
// cases'; the ratios go to scripts/bench's table).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/PairedSlices.h"
#include "bench/RatioReporter.h"
#include "libs/fx4/ModelEffects.h"

namespace {

using namespace Hcy::FX4;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f; // beats per second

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

// The buttons a caller of the core holds, at their set-up values: read at
// run time as the effect reads its own, so that the compiler cannot fold a
// known button into the core's calls on this side only (no caller knows
// its buttons at compile time).
template <class M>
const int32_t* heldButtons()
{
    static std::array<int32_t, FX4Effect::kKnobs> held = [] {
        std::array<int32_t, FX4Effect::kKnobs> h{};
        for (int32_t i = 0; i < FX4Effect::kKnobs; ++i) h[size_t(i)] = setUpButton<M>(i);
        return h;
    }();
    const int32_t* at = held.data();
    benchmark::DoNotOptimize(at);
    return at;
}

// The core calls the effect's setKnob makes for knob `index`, with the
// buttons held (kills released: the band takes the knob as it is).
template <class M>
void coreKnob(typename M::EffectType& holder, int32_t index, float value, const int32_t* buttons)
{
    auto& core = holder.model();
    if constexpr (M::kind == Kind::Paired) M::MapType::applyPair(core, index, value, buttons[index]);
    else if constexpr (M::kind == Kind::Direct) M::MapType::applyKnob(core, index, value);
    else if constexpr (M::kind == Kind::Bands) M::MapType::applyBand(core, index, value);
}

// The knob changes of the setKnob cases: knobs 1..4 in turn, each time a
// new value, one full period of both (4 x 101 changes). Both sides read
// them from this one table, so the caller's share of the work (finding the
// next index and value) is the same load on either side, and the compiler
// cannot drop the value's computation on the side where it sees that a knob
// reaches no operation.
struct KnobChange {
    int32_t index;
    float value;
};
constexpr uint32_t kKnobChanges = 4 * 101;

const KnobChange* knobChanges()
{
    static const auto table = [] {
        std::array<KnobChange, kKnobChanges> t{};
        for (uint32_t n = 0; n < kKnobChanges; ++n) t[n] = {int32_t(1 + n % 4), float((n * 37) % 101) / 100.0f};
        return t;
    }();
    return table.data();
}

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
    const KnobChange* changes = knobChanges();
    for (uint32_t n = 0; n < kKnobChanges; ++n) {
        if constexpr (M::kind != Kind::Fixed) {
            viaEffect.setKnob(changes[n].index, changes[n].value);
            coreKnob<M>(*holder, changes[n].index, changes[n].value, heldButtons<M>());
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

// The engine holds an effect as the factory made it, behind the interface:
// the compiler cannot know its class at the call, so the call is a true
// virtual call. (Seen through, the compiler would guess the class and
// inline the effect's call behind a check, which no engine call gets.)
FX4Effect* asTheEngineHoldsIt(FX4Effect* effect)
{
    benchmark::DoNotOptimize(effect);
    return effect;
}

// Each side's objects, one per code placement of its timed loop (see
// runPairedPlaced), allocated in turn with padding of varying length
// between them. With one object a side, the same core calls on the two
// sides' objects came out up to 7 % apart in every placement of the code:
// where an object's state lies matters as much as where the loop lies, so
// neither side keeps all its state at one address.
template <class M>
struct PlacedEffects {
    static constexpr int kCount = BenchSupport::kPlacements;
    std::array<std::unique_ptr<typename M::EffectType>, kCount> effectHolders, cores;
    std::array<FX4Effect*, kCount> effects{};
    std::vector<std::unique_ptr<char[]>> pads;

    PlacedEffects()
    {
        for (int c = 0; c < kCount; ++c) {
            effectHolders[c] = makeEffect<M>();
            effects[c] = asTheEngineHoldsIt(effectHolders[c].get());
            pads.push_back(std::make_unique<char[]>(size_t(64 + 200 * c)));
            cores[c] = makeEffect<M>();
            pads.push_back(std::make_unique<char[]>(size_t(64 + 328 * c)));
        }
    }
};

template <class M>
void BM_Process(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    PlacedEffects<M> placed;
    Block effectBlock, coreBlock;
    BenchSupport::runPairedPlaced(
        state, 64,
        [&](int c) {
            std::memcpy(&effectBlock, &input(), sizeof effectBlock);
            FX4ProcessBlock b{effectBlock.left, effectBlock.right, kFrames, 0.0, kTempo};
            placed.effects[c]->process(b);
            benchmark::DoNotOptimize(effectBlock.left[0]);
            benchmark::ClobberMemory();
        },
        [&](int c) {
            std::memcpy(&coreBlock, &input(), sizeof coreBlock);
            FX4ProcessBlock b{coreBlock.left, coreBlock.right, kFrames, 0.0, kTempo};
            coreProcess<M>(*placed.cores[c], b);
            benchmark::DoNotOptimize(coreBlock.left[0]);
            benchmark::ClobberMemory();
        });
}

// Each side's effects set up alike and given the same knob changes in the
// same order (each pair of slices runs the same stretch of the table on the
// two sides' objects of one placement), so both cores do the same glides.
template <class M>
void BM_SetKnob(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    PlacedEffects<M> placed;
    const KnobChange* changes = knobChanges();
    const int32_t* buttons = heldButtons<M>();
    uint32_t effectNext = 0, coreNext = 0;
    auto next = [](uint32_t& n) {
        const uint32_t at = n;
        n = n + 1 == kKnobChanges ? 0 : n + 1;
        return at;
    };
    BenchSupport::runPairedPlaced(
        state, 4096,
        [&](int c) {
            const KnobChange change = changes[next(effectNext)];
            placed.effects[c]->setKnob(change.index, change.value);
        },
        [&](int c) {
            const KnobChange change = changes[next(coreNext)];
            coreKnob<M>(*placed.cores[c], change.index, change.value, buttons);
        });
    benchmark::ClobberMemory();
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
    benchmark::RegisterBenchmark((name + "/process").c_str(), BM_Process<M>)->MinTime(0.2);
    if constexpr (M::kind != Kind::Fixed)
        benchmark::RegisterBenchmark((name + "/setKnob").c_str(), BM_SetKnob<M>)->MinTime(0.2);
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
    // A few nanoseconds over some twenty: more repetitions than the usual
    // five, so that the medians hold on a busy machine.
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved, 15)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    std::printf("Output of the effect against its core over 200 blocks (largest difference):\n");
    float worst = 0.0f;
    for (const Entry& e : kEntries) {
        const float d = e.difference();
        worst = std::max(worst, d);
        std::printf("  %-18s %g\n", e.name, double(d));
    }
    for (const Entry& e : kEntries) e.enrol(e.name);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Delay/process");
    std::printf("CPU time; effect over the core's own calls: per case the median over its repetitions of the\n"
                "median ratio of neighbouring slices (target: at most 1.05x)\n");
    // The effect does the core's work and more: a ratio below 1 is noise.
    const Target target = Target::atMost(1.05).withNoiseFloor(1.0);
    auto judge = [&](const std::string& name, const char* call) {
        const std::string key = name + "/" + call;
        const double ours = reporter.counter(key, "ours_ns") * 1e-9, peer = reporter.counter(key, "peer_ns") * 1e-9;
        reporter.ratio(name + " " + call + ": effect / core's own calls", reporter.counterIfRan(key, "ratio"), target,
                       Timing::Cpu, "x", ours > 0 && peer > 0 ? "a call: " + RatioReporter::timePair(ours, peer) : "");
    };
    for (const Entry& e : kEntries) {
        judge(e.name, "process");
        if (e.knobs) judge(e.name, "setKnob");
    }
    reporter.ratio("largest difference of effect and core outputs over 200 blocks", worst, Target::atMost(0.0),
                   Timing::None, "", "every model");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
