// The beat mangler and the turntable with four instances loaded, one per
// effect unit, each processing its own 128-frame stereo block at 48 kHz per
// iteration, on the render side as the mixer runs them (the audio float
// mode, 120 beats per minute handed over per block), under their heaviest
// loads:
// - BeatMangler2/ThirtySecond: "1/32" with the gate at 0.75 (a jump and a
//   gate restart every 32nd, the voices always crossfading);
// - BeatMangler2/RotationGlide: "1/32" without wrap while ROT is turned
//   every block, so that the rotation smoother moves and the repeated
//   fragment slides;
// - TurntableFX/Rewind: rewinding towards 16 times speed, B.SPD 1, the
//   rewind ring read by Catmull-Rom at a moving position;
// - TurntableFX/Rock: rocking at 4 cycles per beat with R.SPD 1;
// - Together: one instance of each of the four above.
// Beside them in the same run, the floor: four plain stereo varispeed ring
// reads (Catmull-Rom at a rate gliding between 0.5 and 1.5, written here)
// over the same blocks.
//
// Target: the four effects together under 4 % of a block's 2.667 ms of
// CPU time. Items count frames per CPU second, per instance.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "libs/fx4/BeatMangler2.h"
#include "libs/fx4/TurntableFX.h"
#include "libs/fxcore/RingReads.h"

namespace {

using namespace EffectBlocks;

constexpr float kRate = 48000.0f;
constexpr int kInstances = 4;

// One effect of a unit with its own controls.
struct Instance {
    std::unique_ptr<Hcy::FX4::FX4Effect> fx;
    std::function<void(Hcy::FX4::FX4Effect&, int)> before = [](Hcy::FX4::FX4Effect&, int) {};
};

enum class Load { ThirtySecond, RotationGlide, Rewind, Rock };

Instance make(Load load)
{
    Instance i;
    if (load == Load::ThirtySecond || load == Load::RotationGlide) {
        auto fx = std::make_unique<Hcy::FX4::BeatMangler2>();
        fx->setSampleRate(kRate);
        fx->setGroupMode(false);
        fx->setKnob(1, 1.0f); // "1/32"
        fx->setKnob(2, 0.3f);
        fx->setKnob(3, load == Load::ThirtySecond ? 0.75f : 0.5f);
        fx->setKnob(4, 0.8f);
        fx->setButton(2, load == Load::ThirtySecond ? 1 : 0);
        fx->setButton(4, 1);
        fx->activate();
        if (load == Load::RotationGlide)
            i.before = [](Hcy::FX4::FX4Effect& e, int block) { e.setKnob(2, 0.1f + 0.8f * float(block % 97) / 97.0f); };
        i.fx = std::move(fx);
    } else {
        auto fx = std::make_unique<Hcy::FX4::TurntableFX>();
        fx->setSampleRate(kRate);
        fx->setGroupMode(false);
        fx->setKnob(1, 1.0f);
        fx->setKnob(2, 1.0f);
        fx->setKnob(3, 0.5f);
        fx->setKnob(4, 0.8f);
        fx->setButton(load == Load::Rewind ? 1 : 2, 1); // acts when the ten beats are over
        fx->activate();
        i.fx = std::move(fx);
    }
    return i;
}

// Plays every instance's own block per iteration, after ten beats of
// warm-up and two bars into the load.
void playBlocks(benchmark::State& state, std::vector<Instance>& instances)
{
    std::vector<std::unique_ptr<Player>> players;
    for (size_t i = 0; i < instances.size(); ++i) players.push_back(std::make_unique<Player>(beatClicks(kRate)));
    run(state, 2600, int64_t(kFrames) * int64_t(instances.size()), [&] {
        for (size_t i = 0; i < instances.size(); ++i) {
            const int block = players[i]->block;
            auto b = players[i]->next();
            instances[i].before(*instances[i].fx, block);
            instances[i].fx->process(b);
            benchmark::DoNotOptimize(players[i]->l);
            benchmark::DoNotOptimize(players[i]->r);
        }
    });
}

void BM_Effect(benchmark::State& state, std::vector<Load> loads)
{
    std::vector<Instance> instances;
    for (Load l : loads) instances.push_back(make(l));
    playBlocks(state, instances);
}
BENCHMARK_CAPTURE(BM_Effect, BeatMangler2_ThirtySecond, std::vector<Load>(kInstances, Load::ThirtySecond));
BENCHMARK_CAPTURE(BM_Effect, BeatMangler2_RotationGlide, std::vector<Load>(kInstances, Load::RotationGlide));
BENCHMARK_CAPTURE(BM_Effect, TurntableFX_Rewind, std::vector<Load>(kInstances, Load::Rewind));
BENCHMARK_CAPTURE(BM_Effect, TurntableFX_Rock, std::vector<Load>(kInstances, Load::Rock));
BENCHMARK_CAPTURE(BM_Effect, Together,
                  std::vector<Load>{Load::ThirtySecond, Load::RotationGlide, Load::Rewind, Load::Rock});

// The floor: a stereo ring written with the input and read back by
// Catmull-Rom at a gliding rate, a second behind.
struct VarispeedRead final : PlainProcess {
    static constexpr int32_t kRing = 300000;
    std::vector<float> ringLeft = std::vector<float>(kRing), ringRight = std::vector<float>(kRing);
    int32_t write = 0;
    double position = 0.0;
    double rate = 1.0, rateStep = 1e-5;
    void process(Hcy::FX4::FX4ProcessBlock& b) override
    {
        for (uint32_t i = 0; i < b.frames; ++i) {
            ringLeft[size_t(write)] = b.left[i];
            ringRight[size_t(write)] = b.right[i];
            if (++write >= kRing) write = 0;
            b.left[i] = Hcy::FXCORE::catmullRomRingRead(ringLeft.data(), kRing, position);
            b.right[i] = Hcy::FXCORE::catmullRomRingRead(ringRight.data(), kRing, position);
            position += rate;
            if (position >= kRing) position -= kRing;
            rate += rateStep;
            if (rate > 1.5 || rate < 0.5) rateStep = -rateStep;
        }
    }
};

void BM_VarispeedFloor(benchmark::State& state)
{
    std::vector<Instance> instances(kInstances);
    for (Instance& i : instances) i.fx = std::make_unique<VarispeedRead>();
    playBlocks(state, instances);
}
BENCHMARK(BM_VarispeedFloor);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Effect/Together");
    std::printf("Four instances per 128-frame stereo block at 48 kHz (2.667 ms), CPU time:\n");
    const double floor = reporter.counter("BM_VarispeedFloor", "items_per_second");
    const std::pair<const char*, const char*> cases[] = {
        {"BM_Effect/BeatMangler2_ThirtySecond", "four BeatMangler2 at 1/32, gate 0.75"},
        {"BM_Effect/BeatMangler2_RotationGlide", "four BeatMangler2 at 1/32, ROT turning"},
        {"BM_Effect/TurntableFX_Rewind", "four TurntableFX rewinding"},
        {"BM_Effect/TurntableFX_Rock", "four TurntableFX rocking"},
        {"BM_Effect/Together", "one of each of the four"},
        {"BM_VarispeedFloor", "four plain varispeed ring reads (the floor)"}};
    for (const auto& [name, label] : cases) {
        const bool judged = std::string(name) == "BM_Effect/Together";
        EffectBlocks::reportFourAt48k(reporter, name, label, judged ? Target::below(4.0) : Target::reported());
        if (std::string(name) != "BM_VarispeedFloor")
            reporter.ratio(std::string(label) + " / the varispeed floor",
                           RatioReporter::quotient(floor, reporter.counter(name, "items_per_second")),
                           Target::reported(), Timing::Cpu);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
