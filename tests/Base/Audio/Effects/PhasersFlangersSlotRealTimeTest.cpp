// The phasers and flangers in effect-unit slots under the audio
// thread's load: 10,000 blocks in which the control update moves every
// knob, toggles every button, switches the form and restarts the LFOs, and
// the render pass processes with the beat running on, on a thread marked
// as the audio thread, while the GUI thread makes the effects chosen. The
// audio thread allocates, frees and waits for nothing, and the output stays
// finite.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace PhasersFlangersSlotRealTimeTests {

using namespace Hcy::FX4;

TEST(PhasersFlangersSlotRealTime, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothingOnTheAudioThread)
{
    constexpr int kBlocks = 10000;
    TestSupport::ScopedEffectFactory use(effectFactoryOfBuild(2));
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    const int32_t types[] = {PhaserHandType, PhaserEGType, PhaserLFOType, FlangerHandType, FlangerEGType, FlangerLFOType};
    FXUnit single(MixerEffect::FX1), group(MixerEffect::FX2);
    FXUnit* units[] = {&single, &group};
    for (FXUnit* unit : units) {
        unit->setFormat(44100.0f, 128);
        unit->setOn(true);
    }
    group.setMode(1);
    // Each of the six in a slot before the load starts: made on the GUI thread.
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) {
        single.selectEffect(s, types[s % 6]);
        group.selectEffect(s, types[s + 3]);
    }
    single.setAllSlots(true);
    group.setAllSlots(true);
    AudioWavePair buffer;
    ASSERT_TRUE(buffer.resize(128));
    for (int i = 0; i < 20 && !(single.isSettled() && group.isSettled()); ++i) {
        gui.run();
        for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{0.0, 2.0f});
    }
    ASSERT_TRUE(single.isSettled() && group.isSettled());
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) ASSERT_EQ(single.slot(s).currentType(), types[s % 6]) << s;

    std::atomic<bool> audioDone{false};
    std::atomic<int> guiPasses{0};
    TestSupport::AllocationCounts counts;
    uint64_t bad = 0;
    std::thread audio([&] {
        Hcy::GP::AudioFloatModeScope audioMode;
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter counter;
        for (int n = 0; n < kBlocks; ++n) {
            for (FXUnit* unit : units) {
                const uint32_t slot = uint32_t(n) % FXUnit::kSlots;
                for (uint32_t k = 0; k < FXUnit::kKnobs; ++k)
                    unit->setSlotKnob(slot, k, float((n * 7 + int(k) * 13) % 101) / 100.0f);
                unit->setSlotButton(slot, uint32_t(n % 5), (n / 5) % 2);
            }
            if (n % 97 == 0) {
                for (FXUnit* unit : units) unit->setMode(unit->mode() == 0 ? 1 : 0);
            }
            if (n % 5 == 0) {
                for (FXUnit* unit : units) unit->resetLfo();
            }
            for (uint32_t i = 0; i < 128; ++i) {
                buffer.left()[i] = 0.5f * std::sin(float(n * 128 + int(i)) * 0.02f);
                buffer.right()[i] = 0.4f * std::sin(float(n * 128 + int(i)) * 0.031f);
            }
            const double beats = double(n) * 128.0 * 2.0 / 44100.0;
            for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{beats - std::floor(beats), 2.0f});
            for (uint32_t i = 0; i < 128; ++i)
                bad += !std::isfinite(buffer.left()[i]) || !std::isfinite(buffer.right()[i]);
            if (n % 32 == 31) {
                const int seen = guiPasses.load(std::memory_order_acquire);
                while (guiPasses.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
            }
        }
        counts = counter.counts();
        Hcy::GP::unmarkAudioThread();
        audioDone.store(true, std::memory_order_release);
    });
    while (!audioDone.load(std::memory_order_acquire)) {
        gui.run();
        guiPasses.fetch_add(1, std::memory_order_release);
        std::this_thread::yield();
    }
    audio.join();
    gui.run();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(bad, 0u);
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) EXPECT_EQ(single.slot(s).currentType(), types[s % 6]) << s;
}

} // namespace PhasersFlangersSlotRealTimeTests
