// The main window's meter tick in the application: four decks play on the
// real audio host (the pumped null device, driven at the pace of a real
// device by an audio thread of the test) while the GUI thread runs the
// window's level tick over the mixer's readings every 10 ms for ten
// seconds, writing the level controls the application registered and
// running both sink passes. The audio thread allocates, frees and waits
// for nothing all the while, and the meters show what plays.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/App/AppFrameLevels.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/GUI/Frame/FrameLevelTick.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace AppDecksTest;

TEST(FrameLevelTickRealTime, TenSecondsOfMeterTicksBesideFourPlayingDecksCostTheAudioThreadNothing)
{
    Rig rig;
    rig.app.audio = nullptr;
    rig.audio.reset();
    auto owned = std::make_unique<HostTest::NullHostInterface>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
    HostTest::NullHostInterface* host = owned.get();
    rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
    rig.app.audio = rig.audio.get();
    rig.app.audioSettings().setDeviceName(u"Null audio device");
    rig.app.audioSettings().setSampleRate(int32_t(kRate));
    ASSERT_TRUE(rig.audio->startInterface());
    ASSERT_TRUE(rig.audio->openAudioDevice());
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(rig.load(deck, rig.storeSine(220.0 * (deck + 1), 30.0)));
        rig.setFloat(EngineControl::kVolumeFader, deck, 1.0f);
        rig.setInt(MixerControl::kPlayPause, deck, 1);
    }
    Hcy::QSA::NullAudioDevice* device = host->nullDevice();
    ASSERT_NE(device, nullptr);
    // Every buffer sized, every first block behind.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(device->pumpBlock());
    for (int32_t deck = 0; deck < 4; ++deck)
        ASSERT_TRUE(rig.app.getDeckChannel(deck)->getTrackDeck()->getPlayer()->isMoving()) << deck;

    ControlManager& controls = rig.controls();
    for (int32_t id : {int32_t(FrameLevelTick::kDeckPflMono), int32_t(FrameLevelTick::kMaster),
                       int32_t(FrameLevelTick::kRecordClipRight)})
        ASSERT_NE(controls.control(id), nullptr) << "the application registered level control " << id;
    const AppFrameLevels levels(rig.mixer());
    FrameLevelTick tick(controls);

    std::atomic<bool> stop{false};
    std::atomic<bool> pumped{true};
    std::atomic<int64_t> rendered{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds(int64_t(kBlockFrames) * 1000000 / kRate);
        for (int64_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
            if (!device->pumpBlock()) {
                pumped = false;
                break;
            }
            rendered.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_until(start + period * (i + 1));
        }
        counts = counter.counts();
    });
    double loudest = 0.0;
    int ticks = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        tick.publish(levels, 4);
        ++ticks;
        loudest = std::max(loudest, rig.value(FrameLevelTick::kMaster));
        rig.pumpGuiThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    audio.join();
    rig.audio->stopAudioDevice();

    ASSERT_TRUE(pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.blockingWaits, 0u);
    // Ten seconds at the device's pace (a loaded machine falls behind it).
    EXPECT_GT(rendered.load(), 1000);
    EXPECT_GT(ticks, 100);
    EXPECT_GT(loudest, 0.0) << "the master meter showed the decks";
}

} // namespace
