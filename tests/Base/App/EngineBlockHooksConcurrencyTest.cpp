// The engine block's hooks on their own thread while the GUI thread asks for
// the next track, arms and clears refusals, switches the MIDI clock on and
// off, reads the settings and runs its dispatch passes: the load-next
// request, the clock's pending start and the hooks' settings are shared
// without races (the sanitizer build).

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

TEST(EngineBlockHooksConcurrency, TheHooksRunWhileTheGuiRequestsLoadsAndSwitchesTheClock)
{
    using namespace EngineControl;
    AppDecksTest::Rig rig;
    ASSERT_TRUE(rig.load(0, rig.storeSine(330.0, 30.0)));
    rig.play(0, true);
    const auto guiPass = [&] {
        rig.controls().updateControls(ControlManager::kUIList);
        rig.pumpGuiThread();
    };
    guiPass();
    SettingsStore store;

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioWavePair block;
        while (!stop.load()) {
            rig.app.updateBlock(AppDecksTest::kBlockFrames, 128.0 * 1000.0 / 44100.0);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int served = 0;
    for (int round = 0; round < 200; ++round) {
        rig.app.armLoadRefused(round % 4);
        rig.app.setLoadNextRequest(true);
        rig.app.appControls().onMidiClockSend(ControlValue::fromInt(round % 2));
        store.setValue("Transport.Synchronize.FadeMarkers", SettingValue(round % 3 == 0), true);
        rig.app.blockHooks().readSettings(store);
        const int now = blocks.load();
        while (blocks.load() < now + 2) std::this_thread::yield();
        if (!rig.app.loadNextRequest()) ++served;
        guiPass();
    }
    stop = true;
    audio.join();
    // Decks B to D are silent: every request was served within two blocks.
    EXPECT_EQ(served, 200);
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(rig.app.loadRefusedCountdown(deck), 0);
}
