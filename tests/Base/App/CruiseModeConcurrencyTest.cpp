// Cruise mode as the program runs it: the engine renders blocks on its own
// thread (the cruise step among the engine's listeners) while the GUI
// thread switches cruise mode on and off, presses "Load Next" on the
// current deck, moves the faders by hand and runs its dispatch passes. The
// two threads share the cruise state and the controls without races (the
// sanitizer build). The tracks are on the decks before the render starts:
// the next-track requests are counted, not loaded, so the run stays with
// the cruise step and its controls.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"

TEST(CruiseModeConcurrency, TheStepOnTheAudioThreadWhileTheGuiSwitchesLoadsAndFades)
{
    using namespace EngineControl;
    AppDecksTest::Rig rig;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.load(i, rig.storeSine(220.0 * (i + 1), 30.0)));
    CruiseMode& cruise = rig.app.cruiseMode();
    int loads = 0;
    const auto loadNext = [&](int32_t) {
        ++loads;
        return true;
    };
    rig.control(kForcedLoadNext).setCallback(
        [&](int32_t deck, const ControlValue&) { cruise.onLoadNext(deck, loadNext); });
    rig.play(0, true);
    const auto guiTick = [&] {
        rig.controls().updateControls(ControlManager::kUIList);
        rig.pumpGuiThread();
    };
    // The start's first pass runs every handler once, before the render
    // thread exists.
    guiTick();

    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::thread audio([&] {
        AudioWavePair block;
        while (!stop.load()) {
            rig.app.processRecordingBlock(block);
            if (block.frames() > 0) blocks.fetch_add(1);
            // About three times as fast as a device would ask.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int switchedOn = 0;
    // Under the sanitizer a block renders in tens of milliseconds: the GUI
    // side goes on until the render has seen enough blocks too.
    for (int round = 0; (round < 400 || blocks.load() < 300) && std::chrono::steady_clock::now() < deadline; ++round) {
        if (rig.app.getCruiseMode() != 1) {
            // Cruise mode needs a deck heard.
            const int32_t deck = round % 2;
            rig.setInt(kDeckPlay, deck, 1);
            rig.setFloat(kVolumeFader, deck, 1.0f);
            rig.setInt(AppControls::kCruiseMode, 0, 1);
        }
        guiTick();
        if (rig.app.getCruiseMode() == 1) ++switchedOn;
        switch (round % 5) {
        case 0: cruise.onLoadNext(rig.app.getCruiseDeck(), loadNext); break;
        case 1: rig.setFloat(kVolumeFader, rig.app.getCruiseDeck(), 0.7f); break;
        case 2: rig.setFloat(kVolumeFader, rig.app.getCruiseDeck() ^ 1, 0.1f); break;
        case 3:
            if (round % 20 == 3) rig.setInt(AppControls::kCruiseMode, 0, 0);
            break;
        default: break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    audio.join();
    rig.setInt(AppControls::kCruiseMode, 0, 0);
    guiTick();
    EXPECT_GE(blocks.load(), 300);
    EXPECT_GT(switchedOn, 10);
    EXPECT_GT(loads, 0);
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
}
