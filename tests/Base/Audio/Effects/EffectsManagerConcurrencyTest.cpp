// The effects manager's selection and defaults change on the GUI thread
// while others read them: the GUI thread loads the settings again and
// again, the audio thread's handlers look positions and defaults up and
// write to the units, a render thread processes the units, and another
// reader takes the whole list. Every value read is one that was written,
// every list read is one that was published, and the audio thread neither
// allocates, frees nor waits.
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace EffectsManagerConcurrencyTests {

TEST(EffectsManagerConcurrency, SettingsLoadedWhileTheAudioThreadReadsAndTheUnitsRun)
{
    initSettingsRegistry();
    EffectsManager& fx = EffectsManager::instance();
    fx.buildCatalogue();
    const std::vector<int32_t> saved = fx.selection();
    fx.setFormat(44100, 128);
    std::shared_ptr<FXUnit> unit = fx.createUnit(MixerEffect::FX3);
    unit->setOn(true);

    // Two settings to alternate: the lists differ at every position and in
    // length, and so do the delay's defaults.
    const std::vector<int32_t> listA{13, 29, 34}, listB{34, 13};
    SettingsStore a, b;
    a.setValue(EffectsManager::kSelectionKey, SettingValue(listA), true);
    b.setValue(EffectsManager::kSelectionKey, SettingValue(listB), true);
    a.setValue("DEFAULT_PARAM_FX13", SettingValue(std::vector<float>{0, 0, 0, 0, 0}), true);
    b.setValue("DEFAULT_PARAM_FX13", SettingValue(std::vector<float>{1, 1, 1, 1, 1}), true);
    fx.readSettings(a);

    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> audioRounds{0};
    TestSupport::AllocationCounts audioCounts;
    std::thread gui([&] {
        for (int i = 0; i < 1000; ++i) fx.readSettings(i % 2 ? b : a);
        stop.store(true);
    });
    std::thread audio([&] {
        // An effect chosen here is made on the GUI thread (none runs: the
        // request is refused without allocating).
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter::markThisThread();
        int n = 0;
        while (!stop.load() || n < 1000) {
            const int32_t first = fx.typeAtPosition(1), second = fx.typeAtPosition(2), third = fx.typeAtPosition(3);
            if (first != 13 && first != 34) bad.fetch_add(1);
            if (second != 29 && second != 13) bad.fetch_add(1);
            if (third != 34 && third != 1) bad.fetch_add(1);
            const int32_t p = fx.selectionPosition(13);
            if (p != 1 && p != 2) bad.fetch_add(1);
            const float d = fx.defaultKnob(13, 1);
            if (d != 0.0f && d != 1.0f) bad.fetch_add(1);
            fx.selectUnitEffect(3, 0, first);
            fx.setUnitSlotKnob(3, 0, 1, d);
            fx.setUnitSlotButton(3, 0, 4, n % 2);
            fx.setUnitOn(3, true);
            fx.setUnitDryWet(3, d);
            fx.setUnitMode(3, n % 64 == 0 ? 1 : 0);
            fx.resetAllLfos();
            ++n;
        }
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
        Hcy::GP::unmarkAudioThread();
        audioRounds.store(n);
    });
    std::thread render([&] {
        AudioWavePair block;
        if (!block.resize(128)) return;
        block.clear(128);
        while (!stop.load()) {
            unit->process(block, MixerEffectTiming{});
            const float k = unit->slotKnob(0, 1);
            if (k != 0.0f && k != 1.0f) bad.fetch_add(1);
        }
    });
    std::thread lists([&] {
        while (!stop.load()) {
            const std::vector<int32_t> list = fx.selection();
            if (list != listA && list != listB) bad.fetch_add(1);
        }
    });
    gui.join();
    audio.join();
    render.join();
    lists.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(audioRounds.load(), 1000);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));

    unit->setOn(false);
    fx.setSelection(saved);
    for (uint32_t i = 0; i < EffectsManager::kDefaults; ++i) fx.setDefaultKnob(13, i, 0.0f);
}

} // namespace EffectsManagerConcurrencyTests
