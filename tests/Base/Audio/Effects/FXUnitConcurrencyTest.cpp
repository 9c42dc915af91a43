// Effect units across their three threads, as the engine runs them: a
// control thread (the engine's per-block update on the audio thread) chooses
// effects, turns knobs and switches slots and modes; a render thread runs the
// block after each update (the mixer's render pass, handed over between the
// two as the engine does); the GUI thread makes, resets and deletes effects
// and reads the slots' texts all the while. The tests' effects keep plain
// state and reallocate on a rate change, so a reset on the GUI thread that
// met a knob write from the control thread would be a race the sanitizer
// reports.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/TurnWait.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace FXUnitConcurrencyTests {

using TestSupport::EffectEvent;

TEST(FXUnitConcurrency, ControlRenderAndGuiThreadsShareUnitsWithoutRaces)
{
    constexpr int kBlocks = 3000;
    auto log = std::make_shared<TestSupport::EffectLog>(1 << 18);
    TestSupport::FakeEffectFactory factory(log);
    TestSupport::ScopedEffectFactory use(factory);
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    FXUnit single(MixerEffect::FX3), group(MixerEffect::FX4);
    FXUnit* units[] = {&single, &group};
    for (FXUnit* unit : units) {
        unit->setFormat(48000.0f, 128);
        unit->setOn(true);
    }
    group.setMode(1);
    group.setAllSlots(true);

    // Whose turn it is: the control update, then the render pass.
    enum Turn : int { Control, Render, Done };
    std::atomic<int> turn{Control};
    std::atomic<int> guiPasses{0};
    // A short spin, then the futex, at the audio thread's priority
    // (tests/support/TurnWait.h): yielding beside busy loops cost a busy
    // loop's time slice a turn.
    auto waitFor = [&](int mine) {
        for (int now = turn.load(std::memory_order_acquire); now != mine; now = turn.load(std::memory_order_acquire))
            TestSupport::waitWhileEquals(turn, now);
    };
    auto pass = [&](int next) {
        turn.store(next, std::memory_order_release);
        turn.notify_all();
    };

    std::thread control([&] {
        TestSupport::takeAudioPriority();
        Hcy::GP::markAudioThread();
        const int32_t types[] = {TestSupport::kGain2Type, TestSupport::kHalfGainType, -1, TestSupport::kGain3Type};
        for (int n = 0; n < kBlocks; ++n) {
            waitFor(Control);
            for (uint32_t u = 0; u < 2; ++u) {
                FXUnit& unit = *units[u];
                const uint32_t slot = uint32_t(n / 3 + int(u)) % FXUnit::kSlots;
                if (n % 5 == int(u)) unit.selectEffect(slot, types[(n / 5) % 4]);
                for (uint32_t k = 0; k < FXUnit::kKnobs; ++k) unit.setSlotKnob(slot, k, float((n + int(k)) % 64) / 64.0f);
                unit.setSlotButton(slot, uint32_t(n % 5), n % 2);
                // Off for a few blocks, on again while the reset may still
                // be pending on the GUI thread.
                if (n % 11 == 0) unit.slot(slot).setEnabled(false);
                if (n % 11 == 3) unit.slot(slot).setEnabled(true);
                if (n % 17 == 0) unit.resetLfo();
                if (n % 97 == 0) unit.setOn(n % 194 != 0);
            }
            if (n % 41 == 0) {
                group.setMode(n % 82 == 0 ? 0 : 1);
                group.setAllSlots(true);
            }
            pass(Render);
            // A busy machine may starve the GUI thread: now and then the
            // control thread lets it catch up, so that resets and deletions
            // happen during the run and not only after it.
            if (n % 16 == 15) {
                const int seen = guiPasses.load(std::memory_order_acquire);
                for (int now = guiPasses.load(std::memory_order_acquire); now < seen + 2;
                     now = guiPasses.load(std::memory_order_acquire))
                    TestSupport::waitWhileEquals(guiPasses, now);
            }
        }
        waitFor(Control);
        Hcy::GP::unmarkAudioThread();
        pass(Done);
    });
    std::thread render([&] {
        TestSupport::takeAudioPriority();
        Hcy::GP::AudioFloatModeScope audioMode;
        AudioWavePair buffer;
        if (!buffer.resize(128)) return;
        for (int n = 0; n < kBlocks; ++n) {
            waitFor(Render);
            for (uint32_t i = 0; i < 128; ++i) buffer.left()[i] = buffer.right()[i] = 0.5f;
            for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{0.5, 2.0f});
            pass(Control);
        }
    });

    int textsRead = 0;
    Hcy::GP::String text;
    while (turn.load(std::memory_order_acquire) != Done) {
        gui.run();
        for (FXUnit* unit : units) {
            for (uint32_t s = 0; s < FXUnit::kSlots; ++s) {
                unit->slotValueText(s, s + 1, text);
                unit->slotKnobName(s, 0, text);
                unit->slotButtonName(s, 4, text);
                textsRead += int(unit->slot(s).currentType() >= -1);
            }
        }
        guiPasses.fetch_add(1, std::memory_order_release);
        guiPasses.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    control.join();
    render.join();
    gui.run();

    EXPECT_GT(textsRead, 0);
    EXPECT_FALSE(log->overflowed());
    EXPECT_GT(log->ofKind(EffectEvent::Made).size(), 200u);
    EXPECT_GT(log->ofKind(EffectEvent::Deactivate).size(), 10u) << "resets ran";
    EXPECT_GT(log->ofKind(EffectEvent::Deleted).size(), 200u);
}

} // namespace FXUnitConcurrencyTests
