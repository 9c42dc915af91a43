// The effect controls from both of their threads at once: the audio thread
// runs engine blocks in which the routing, panel-mode and panel-knob
// controls change, while the GUI thread runs its ticks (effect selects,
// filter and equaliser modes, the button check) and selects effects.
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Controls/Control.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace EffectRoutingConcurrencyTests {

TEST(EffectRoutingConcurrency, EngineBlocksAndGuiTicksChangeEffectControlsTogether)
{
    initSettingsRegistry();
    EffectsManager& fx = EffectsManager::instance();
    fx.buildCatalogue();
    const std::vector<int32_t> savedSelection = fx.selection();

    DecksTest::Rig rig;
    // The gater and the ladder filter: light to make on every tick.
    SettingsStore selection;
    selection.setValue(EffectsManager::kSelectionKey, SettingValue(std::vector<int32_t>{17, 9}), true);
    fx.readSettings(selection);
    ControlManager& controls = *rig.engine.getControls();
    auto set = [&](int32_t id, int32_t channel, const ControlValue& v) { controls.control(id)->setValue(channel, v, true); };

    // The first passes of both lists take the marks every control starts
    // with (the decks' own commands among them) before the threads start.
    rig.block();
    controls.updateControls(ControlManager::kUIList);

    std::atomic<bool> stop{false};
    std::atomic<bool> ticking{false};
    std::thread audio([&] {
        // The blocks start once the GUI ticks, so the two overlap.
        while (!ticking.load()) std::this_thread::yield();
        for (int n = 0; n < 3000; ++n) {
            const int32_t u = n % 4;
            set(321, n % 4, ControlValue::fromInt(n % 2));      // "Effect Unit 1 On"
            set(325, u, ControlValue::fromInt((n / 4) % 2));     // "Effect Routing"
            set(335, u, ControlValue::fromInt((n / 8) % 2));     // "FX Panel Mode"
            set(340, u, ControlValue::fromFloat(float(n % 10) * 0.1f));
            set(353, u, ControlValue::fromInt(n % 2));
            set(348, n % 4, ControlValue::fromInt((n / 2) % 2)); // "Deck Effect On"
            rig.block();
        }
        stop.store(true);
    });
    int ticks = 0;
    while (!stop.load()) {
        const int32_t u = ticks % 4;
        set(329, u, ControlValue::fromInt(ticks % 3));
        set(330, u, ControlValue::fromInt((ticks + 1) % 3));
        set(30, 0, ControlValue::fromInt(ticks % 2));
        set(31, 0, ControlValue::fromInt(ticks % 4));
        if (ticks % 16 == 0) rig.deck().selectEffect(u, 1, 17, true, false);
        controls.updateControls(ControlManager::kUIList);
        ++ticks;
        ticking.store(true);
    }
    audio.join();
    EXPECT_GT(ticks, 0);
    // Both threads' last words are consistent with the routing they chose.
    for (int32_t u = 0; u < 4; ++u) {
        const bool insert = controls.control(325)->currentValue(u).toInt() == 1;
        EXPECT_EQ(rig.deck().isEffectInsertRouting(u), insert);
        EXPECT_EQ(rig.deck().sendReturn().findEffect(uint32_t(u + 1))->allSlotsEnabled(), !insert);
    }

    fx.setSelection(savedSelection);
}

} // namespace EffectRoutingConcurrencyTests
