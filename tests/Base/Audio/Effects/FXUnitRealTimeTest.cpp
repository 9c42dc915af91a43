// Effect units under the audio thread's load: 10,000 blocks in which the
// control update chooses effects, turns knobs, switches slots, units and
// modes, and the render pass processes, all on a thread marked as the audio
// thread, while the GUI thread makes, resets and deletes effects beside it.
// The audio thread allocates, frees and waits for nothing.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace FXUnitRealTimeTests {

using TestSupport::EffectEvent;

TEST(FXUnitRealTime, TenThousandBlocksOfChoicesSwitchesAndModesAllocateNothingOnTheAudioThread)
{
    constexpr int kBlocks = 10000;
    auto log = std::make_shared<TestSupport::EffectLog>(1 << 19);
    TestSupport::FakeEffectFactory factory(log);
    TestSupport::ScopedEffectFactory use(factory);
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    FXUnit single(MixerEffect::FX1), group(MixerEffect::FX2);
    FXUnit* units[] = {&single, &group};
    for (FXUnit* unit : units) {
        unit->setFormat(44100.0f, 128);
        unit->setOn(true);
    }
    group.setMode(1);
    group.setAllSlots(true);
    AudioWavePair buffer;
    ASSERT_TRUE(buffer.resize(128));
    buffer.clear(128);

    std::atomic<int> guiPasses{0};
    std::atomic<bool> audioDone{false};
    TestSupport::AllocationCounts counts;
    int blocks = 0;
    std::thread::id audioId;
    std::thread audio([&] {
        audioId = std::this_thread::get_id();
        Hcy::GP::AudioFloatModeScope audioMode;
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter counter;
        const int32_t types[] = {TestSupport::kGain2Type, TestSupport::kGain3Type, TestSupport::kHalfGainType, -1,
                                 TestSupport::kFailingType};
        for (int n = 0; n < kBlocks; ++n) {
            // The control update.
            for (uint32_t u = 0; u < 2; ++u) {
                FXUnit& unit = *units[u];
                const uint32_t slot = uint32_t(n + int(u)) % FXUnit::kSlots;
                if (n % 7 == int(u)) unit.selectEffect(slot, types[(n / 7 + int(u)) % 5]);
                unit.setSlotKnob(slot, uint32_t(n % 5), float(n % 100) * 0.01f);
                if (n % 3 == 0) unit.setSlotButton(slot, uint32_t(n % 5), n % 2);
                if (n % 13 == 0) unit.slot(slot).setEnabled(n % 26 != 0);
                if (n % 50 == 0) unit.resetLfo();
                if (n % 101 == 0) unit.setOn(n % 202 != 0);
                unit.setDryWet(float(n % 10) * 0.1f);
            }
            if (n % 257 == 0) {
                group.setMode(n % 514 == 0 ? 0 : 1);
                group.setAllSlots(true);
            }
            // The render pass.
            for (uint32_t i = 0; i < 128; ++i) buffer.left()[i] = buffer.right()[i] = 0.25f;
            for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{double(n % 4) * 0.25, 2.0f});
            ++blocks;
            // The GUI thread keeps up with a real engine's blocks; here it is
            // waited for now and then, without a lock, so that its job queue
            // never has to grow.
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

    EXPECT_EQ(blocks, kBlocks);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    // The load was real: effects were made, taken over, reset and deleted.
    EXPECT_FALSE(log->overflowed());
    EXPECT_GT(log->ofKind(EffectEvent::Made).size(), 1000u);
    EXPECT_GT(log->ofKind(EffectEvent::Deleted).size(), 1000u);
    EXPECT_GT(log->ofKind(EffectEvent::Deactivate).size(), 100u);
    for (const EffectEvent& e : log->ofKind(EffectEvent::Made)) ASSERT_NE(e.thread, audioId);
    for (FXUnit* unit : units) {
        // Whatever waited is taken over within a block of the last choices.
        unit->setOn(true);
        unit->setAllSlots(true);
        for (int i = 0; i < 3; ++i) {
            unit->process(buffer, MixerEffectTiming{});
            gui.run();
        }
        EXPECT_TRUE(unit->isSettled());
    }
}

} // namespace FXUnitRealTimeTests
