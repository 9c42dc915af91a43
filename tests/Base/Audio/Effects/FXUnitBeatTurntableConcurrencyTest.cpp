// The beat mangler and the turntable held in effect unit slots as the
// program runs them: a control thread (the engine's per-block update, marked
// as the audio thread) turns every knob, toggles every button and switches
// the unit's mode; a render thread runs the block after each update; the GUI
// thread makes the effects, resets those the slots switch off and on, and
// reads their texts. 10,000 blocks each: neither thread allocates, frees or
// waits, and under ThreadSanitizer no access races.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TurnWait.h"
#include "tests/support/GuiThreadJobs.h"

namespace FXUnitBeatTurntableConcurrencyTests {

TEST(FXUnitBeatTurntableConcurrency, TenThousandBlocksOfControlsAndModesWithoutAllocationOrRace)
{
    constexpr int kBlocks = 10000;
    Hcy::FX4::initEffectFactory();
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    for (const int32_t type : {Hcy::FX4::BeatMangler2Type, Hcy::FX4::TurntableFXType}) {
        FXUnit unit(MixerEffect::FX1);
        unit.setFormat(48000.0f, 128);
        unit.setOn(true);
        for (uint32_t s = 0; s < 2; ++s) ASSERT_TRUE(unit.selectEffect(s, type)) << type;
        gui.run();

        enum Turn : int { Control, Render, Done };
        std::atomic<int> turn{Control};
        std::atomic<int> guiPasses{0};
        // The turn passes by a short spin, then the futex behind atomic wait
        // and notify (tests/support/TurnWait.h): a long spin would take the
        // core the other thread needs, a sleep each time costs a busy loop's
        // time slice a hand-over.
        auto waitFor = [&](int mine) {
            for (int seen = turn.load(std::memory_order_acquire); seen != mine;
                 seen = turn.load(std::memory_order_acquire))
                TestSupport::waitWhileEquals(turn, seen);
        };
        auto pass = [&](int next) {
            turn.store(next, std::memory_order_release);
            turn.notify_all();
        };
        TestSupport::AllocationCounts controlCounts, renderCounts;

        std::thread control([&] {
            TestSupport::takeAudioPriority();
            Hcy::GP::markAudioThread();
            TestSupport::AllocationCounter counter;
            for (int n = 0; n < kBlocks; ++n) {
                waitFor(Control);
                const uint32_t slot = uint32_t(n / 7) % 2;
                for (uint32_t k = 0; k < FXUnit::kKnobs; ++k)
                    unit.setSlotKnob(slot, k, float((n * 7 + int(k) * 13) % 101) / 100.0f);
                unit.setSlotButton(slot, uint32_t(n % 5), (n / 5) % 2);
                if (n % 3 == 0) unit.setSlotButton(slot, 4, 1);
                if (n % 211 == 0) {
                    unit.setMode(unit.mode() == 0 ? 1 : 0);
                    unit.setAllSlots(true);
                }
                if (n % 500 == 250) unit.slot(slot).setEnabled(false);
                if (n % 500 == 260) unit.slot(slot).setEnabled(true);
                pass(Render);
                // Now and then the GUI thread catches up, so that resets
                // happen during the run.
                if (n % 64 == 63) {
                    const int seen = guiPasses.load(std::memory_order_acquire);
                    for (int now = guiPasses.load(std::memory_order_acquire); now < seen + 2;
                         now = guiPasses.load(std::memory_order_acquire))
                        TestSupport::waitWhileEquals(guiPasses, now);
                }
            }
            waitFor(Control);
            controlCounts = counter.counts();
            Hcy::GP::unmarkAudioThread();
            pass(Done);
        });
        std::thread render([&] {
            TestSupport::takeAudioPriority();
            Hcy::GP::AudioFloatModeScope audioMode;
            AudioWavePair buffer;
            if (!buffer.resize(128)) return;
            TestSupport::AllocationCounter counter;
            double beat = 0.0;
            for (int n = 0; n < kBlocks; ++n) {
                waitFor(Render);
                for (uint32_t i = 0; i < 128; ++i) {
                    const float x = 0.5f * std::sin(float(n * 128 + int(i)) * 0.031f);
                    buffer.left()[i] = x;
                    buffer.right()[i] = -x;
                }
                // 120 beats per minute, with a tempo change now and then.
                const float bps = n % 3000 < 2500 ? 2.0f : 2.6f;
                unit.process(buffer, MixerEffectTiming{beat - std::floor(beat), bps});
                beat += double(bps) * 128.0 / 48000.0;
                pass(Control);
            }
            renderCounts = counter.counts();
        });

        Hcy::GP::String text;
        while (turn.load(std::memory_order_acquire) != Done) {
            gui.run();
            for (uint32_t s = 0; s < 2; ++s) {
                unit.slotValueText(s, 1 + uint32_t(guiPasses.load()) % 4, text);
                unit.slotKnobName(s, 0, text);
            }
            guiPasses.fetch_add(1, std::memory_order_release);
            guiPasses.notify_all();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        control.join();
        render.join();
        gui.run();

        EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(controlCounts)) << type;
        EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(renderCounts)) << type;
        EXPECT_EQ(unit.slot(0).currentType(), type);
        EXPECT_EQ(unit.slot(1).currentType(), type);
    }
}

} // namespace FXUnitBeatTurntableConcurrencyTests
