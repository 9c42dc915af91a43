// The phasers and flangers in effect-unit slots across the
// engine's threads: a control thread moves every knob, toggles every
// button, switches the form and restarts the LFOs, a render thread runs the
// block after each update (handed over as the engine does), the GUI thread
// makes the effects and reads the slots' texts (the LFO members' rate texts
// among them). The effects keep their engines' plain state: a setter that met a
// block or a text read in the middle of it would be a race the sanitizer
// reports.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace PhasersFlangersSlotConcurrencyTests {

using namespace Hcy::FX4;

TEST(PhasersFlangersSlotConcurrency, ControlRenderAndGuiThreadsShareTheModulatedFiltersWithoutRaces)
{
    constexpr int kBlocks = 2000;
    TestSupport::ScopedEffectFactory use(effectFactoryOfBuild(2));
    TestSupport::GuiThreadJobs gui;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());

    const int32_t types[] = {PhaserHandType, PhaserEGType, PhaserLFOType, FlangerHandType, FlangerEGType, FlangerLFOType};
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
    auto waitFor = [&](int mine) {
        while (turn.load(std::memory_order_acquire) != mine) std::this_thread::yield();
    };
    std::thread control([&] {
        Hcy::GP::markAudioThread();
        for (int n = 0; n < kBlocks; ++n) {
            waitFor(Control);
            for (uint32_t u = 0; u < 2; ++u) {
                FXUnit& unit = *units[u];
                const uint32_t slot = uint32_t(n + int(u)) % FXUnit::kSlots;
                // Now and then another of the six in the slot.
                if (n % 150 == int(u)) unit.selectEffect(slot, types[(n / 150 + int(slot) + int(u)) % 6]);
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
            turn.store(Render, std::memory_order_release);
            if (n % 16 == 15) {
                const int seen = guiPasses.load(std::memory_order_acquire);
                while (guiPasses.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
            }
        }
        waitFor(Control);
        Hcy::GP::unmarkAudioThread();
        turn.store(Done, std::memory_order_release);
    });
    std::atomic<uint64_t> bad{0};
    std::thread render([&] {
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
            turn.store(Control, std::memory_order_release);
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
                typesSeen += int(unit->slot(s).currentType() == PhaserLFOType || unit->slot(s).currentType() == FlangerLFOType);
            }
        guiPasses.fetch_add(1, std::memory_order_release);
        std::this_thread::yield();
    }
    control.join();
    render.join();
    gui.run();
    EXPECT_GT(typesSeen, 0);
    EXPECT_EQ(bad.load(), 0u);
}

} // namespace PhasersFlangersSlotConcurrencyTests
