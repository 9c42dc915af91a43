// The effects manager's tables are written by one thread while others read
// them: the settings thread replaces the selection and stores presets, the
// audio thread's handlers look selections up and write the units, a render
// thread processes the units. Every value read is one that was written.
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace EffectsManagerConcurrencyTests {

TEST(EffectsManagerConcurrency, SelectionPresetsAndUnitsAcrossThreads)
{
    EffectsManager& fx = EffectsManager::instance();
    const std::vector<EffectDescriptor> savedCatalogue = fx.catalogue();
    const std::vector<int32_t> savedSelection = fx.selection();
    fx.setCatalogue({{4, 104, u"Phaser", {}}, {14, 114, u"Beatmangler 2", {}}, {7, 107, u"Filter LFO", {}}});
    std::shared_ptr<FXUnit> unit = fx.createUnit(MixerEffect::FX3);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread settings([&] {
        for (int i = 0; i < 20000; ++i) {
            if (i % 2) fx.setSelection({104, 114, 107});
            else fx.setSelection({107});
            fx.setDefaultKnobValue(4, 1, float(i % 2));
        }
        stop.store(true);
    });
    std::thread audio([&] {
        while (!stop.load()) {
            const int32_t e = fx.effectOfSelection(1);
            if (e != 4 && e != 7 && e != 1) bad.fetch_add(1);
            const uint32_t p = fx.selectionPosition(107);
            if (p != 1 && p != 3 && p != 0) bad.fetch_add(1);
            const float d = fx.defaultKnobValue(4, 1);
            fx.setSlotEffect(3, 0, e);
            fx.setSlotKnob(3, 0, 1, d);
            fx.setPanelMode(3, p == 1);
            fx.resetLfos();
        }
    });
    std::thread render([&] {
        AudioWavePair block;
        if (!block.resize(32)) return;
        while (!stop.load()) {
            unit->process(block, MixerEffectTiming{});
            const int32_t e = unit->slotEffect(0);
            if (e != -1 && e != 4 && e != 7 && e != 1) bad.fetch_add(1);
            const float k = unit->slotKnob(0, 1);
            if (k != 0.0f && k != 1.0f) bad.fetch_add(1);
            (void)fx.getSlotText(3, 0, 0).size();
        }
    });
    settings.join();
    audio.join();
    render.join();
    EXPECT_EQ(bad.load(), 0);

    fx.setSlotEffect(3, 0, -1);
    fx.setCatalogue(savedCatalogue);
    fx.setSelection(savedSelection);
}

} // namespace EffectsManagerConcurrencyTests
