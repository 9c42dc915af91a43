#pragma once
// Effect kinds in effect-unit slots under the engine's threads, shared by
// the slot tests of each family of effects.
//
// runSlotsAcrossThreads: a control thread moves every knob, toggles every
// button, switches the form and restarts the LFOs, a render thread runs the
// block after each update (handed over as the engine does), the GUI thread
// makes the effects and reads the slots' texts (the LFO kinds' rate texts
// among them). The effects keep their engines' plain state: a setter that
// met a block or a text read in the middle of it would be a race the
// sanitizer reports.
//
// runSlotsWithoutAllocation: 10,000 blocks in which the control update moves
// every knob, toggles every button, switches the form and restarts the LFOs,
// and the render pass processes with the beat running on, on a thread
// marked as the audio thread, while the GUI thread makes the effects chosen.
// The audio thread allocates, frees and waits for nothing, and the output
// stays finite.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>

#include "Base/Audio/Effects/FXUnit.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/TurnWait.h"

namespace EffectSlotLoad {

// types: the kinds the slots take in turn; countedTypes: those among them whose
// presence in a slot the GUI side counts (at least one must be seen).
inline void runSlotsAcrossThreads(std::span<const int32_t> types, std::span<const int32_t> countedTypes)
{
    constexpr int kBlocks = 2000;
    TestSupport::ScopedEffectFactory use(Hcy::FX4::effectFactoryOfBuild(2));
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    const auto count = int(types.size());
    FXUnit single(MixerEffect::FX3), group(MixerEffect::FX4);
    FXUnit* units[] = {&single, &group};
    for (FXUnit* unit : units) {
        unit->setFormat(48000.0f, 128);
        unit->setOn(true);
    }
    group.setMode(1);
    group.setAllSlots(true);
    single.setAllSlots(true);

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
        for (int n = 0; n < kBlocks; ++n) {
            waitFor(Control);
            for (uint32_t u = 0; u < 2; ++u) {
                FXUnit& unit = *units[u];
                const uint32_t slot = uint32_t(n + int(u)) % FXUnit::kSlots;
                // Now and then another of the kinds in the slot.
                if (n % 150 == int(u)) unit.selectEffect(slot, types[size_t((n / 150 + int(slot) + int(u)) % count)]);
                for (uint32_t k = 0; k < FXUnit::kKnobs; ++k) unit.setSlotKnob(slot, k, float((n + int(k) * 9) % 64) / 64.0f);
                unit.setSlotButton(slot, uint32_t(n % 5), (n / 5) % 2);
            }
            if (n % 7 == 0) {
                for (FXUnit* unit : units) unit->resetLfo();
            }
            if (n % 41 == 0) {
                group.setMode(n % 82 == 0 ? 0 : 1);
                group.setAllSlots(true);
            }
            pass(Render);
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
    std::atomic<uint64_t> bad{0};
    std::thread render([&] {
        TestSupport::takeAudioPriority();
        Hcy::GP::AudioFloatModeScope audioMode;
        AudioWavePair buffer;
        if (!buffer.resize(128)) return;
        for (int n = 0; n < kBlocks; ++n) {
            waitFor(Render);
            for (uint32_t i = 0; i < 128; ++i) buffer.left()[i] = buffer.right()[i] = 0.4f * std::sin(float(n * 128 + int(i)) * 0.03f);
            const double beats = double(n) * 128.0 * 2.0 / 48000.0;
            for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{beats - std::floor(beats), 2.0f});
            for (uint32_t i = 0; i < 128; ++i)
                if (!std::isfinite(buffer.left()[i]) || !std::isfinite(buffer.right()[i])) bad.fetch_add(1);
            pass(Control);
        }
    });

    int typesSeen = 0;
    Hcy::GP::String text;
    while (turn.load(std::memory_order_acquire) != Done) {
        gui.run();
        for (FXUnit* unit : units)
            for (uint32_t s = 0; s < FXUnit::kSlots; ++s) {
                unit->slotValueText(s, s + 1, text);
                unit->slotValueText(s, 0, text);
                unit->slotKnobName(s, 1, text);
                unit->slotButtonName(s, 1, text);
                typesSeen += int(std::find(countedTypes.begin(), countedTypes.end(), unit->slot(s).currentType()) != countedTypes.end());
            }
        guiPasses.fetch_add(1, std::memory_order_release);
        guiPasses.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    control.join();
    render.join();
    gui.run();
    EXPECT_GT(typesSeen, 0);
    EXPECT_EQ(bad.load(), 0u);
}

inline void runSlotsWithoutAllocation(std::span<const int32_t> types)
{
    constexpr int kBlocks = 10000;
    TestSupport::ScopedEffectFactory use(Hcy::FX4::effectFactoryOfBuild(2));
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    const size_t count = types.size();
    FXUnit single(MixerEffect::FX1), group(MixerEffect::FX2);
    FXUnit* units[] = {&single, &group};
    for (FXUnit* unit : units) {
        unit->setFormat(44100.0f, 128);
        unit->setOn(true);
    }
    group.setMode(1);
    // The kinds in the slots before the load starts, the group unit's from
    // the other half of the list: made on the GUI thread.
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) {
        single.selectEffect(s, types[s % count]);
        group.selectEffect(s, types[(s + count / 2) % count]);
    }
    single.setAllSlots(true);
    group.setAllSlots(true);
    AudioWavePair buffer;
    ASSERT_TRUE(buffer.resize(128));
    // resize leaves the samples as the heap had them: the settling blocks
    // run on silence, not on whatever an earlier test left in that memory.
    buffer.clear(128);
    for (int i = 0; i < 20 && !(single.isSettled() && group.isSettled()); ++i) {
        gui.run();
        for (FXUnit* unit : units) unit->process(buffer, MixerEffectTiming{0.0, 2.0f});
    }
    ASSERT_TRUE(single.isSettled() && group.isSettled());
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) ASSERT_EQ(single.slot(s).currentType(), types[s % count]) << s;

    std::atomic<bool> audioDone{false};
    std::atomic<int> guiPasses{0};
    TestSupport::AllocationCounts counts;
    uint64_t bad = 0;
    // Where the output first went non-finite: block, unit and the kinds in its slots.
    int firstBadBlock = -1, firstBadUnit = -1;
    int32_t firstBadTypes[FXUnit::kSlots] = {-1, -1, -1};
    std::thread audio([&] {
        TestSupport::takeAudioPriority();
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
            for (uint32_t u = 0; u < 2; ++u) {
                units[u]->process(buffer, MixerEffectTiming{beats - std::floor(beats), 2.0f});
                uint64_t nonFinite = 0;
                for (uint32_t i = 0; i < 128; ++i)
                    nonFinite += !std::isfinite(buffer.left()[i]) || !std::isfinite(buffer.right()[i]);
                if (nonFinite != 0 && bad == 0) {
                    firstBadBlock = n;
                    firstBadUnit = int(u);
                    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) firstBadTypes[s] = units[u]->slot(s).currentType();
                }
                bad += nonFinite;
            }
            if (n % 32 == 31) {
                const int seen = guiPasses.load(std::memory_order_acquire);
                for (int now = guiPasses.load(std::memory_order_acquire); now < seen + 2;
                     now = guiPasses.load(std::memory_order_acquire))
                    TestSupport::waitWhileEquals(guiPasses, now);
            }
        }
        counts = counter.counts();
        Hcy::GP::unmarkAudioThread();
        audioDone.store(true, std::memory_order_release);
    });
    while (!audioDone.load(std::memory_order_acquire)) {
        gui.run();
        guiPasses.fetch_add(1, std::memory_order_release);
        guiPasses.notify_all();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    audio.join();
    gui.run();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(bad, 0u) << "first at block " << firstBadBlock << " in unit " << firstBadUnit << ", slot kinds "
                       << firstBadTypes[0] << ' ' << firstBadTypes[1] << ' ' << firstBadTypes[2];
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) EXPECT_EQ(single.slot(s).currentType(), types[s % count]) << s;
}

} // namespace EffectSlotLoad
