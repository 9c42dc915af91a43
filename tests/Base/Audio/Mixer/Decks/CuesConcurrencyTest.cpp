// The hand-overs of the player's cues and the jog's bend sensitivity between
// threads, run under ThreadSanitizer: a settings thread applying
// "Transport.PitchBend.Sens" while the audio thread bends, and a thread
// handing in cue lists while the audio thread snaps to them and jumps.
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace CuesConcurrencyTests {

using namespace CuesTest;
using Handler = UnifiedMacroLayerScratchHandler;

TEST(CuesConcurrency, TheSettingsThreadSetsTheSensitivityWhileTheAudioThreadBends)
{
    initSettingsRegistry();
    Controls controls;
    UnifiedMacroLayer layer(u"Channel A", fakePlayers());
    ASSERT_TRUE(layer.registerControls(&controls.manager));
    controls.prepare();
    // A playing deck: an untouched jog bends (a stopped deck's would scratch).
    layer.setControlValue(kDeckPlay, ControlValue::fromInt(1));
    controls.pass();
    controls.pass();
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        SettingsStore low, high;
        low.setValue(Handler::SinkInterface::kSensitivityKey, SettingValue(50.0f), true);
        high.setValue(Handler::SinkInterface::kSensitivityKey, SettingValue(100.0f), true);
        for (int i = 0; !stop.load(); ++i) Handler::sink().readSettings(i % 2 ? low : high);
    });
    int bends = 0;
    for (int b = 0; b < 20000; ++b) {
        layer.setControlValue(kDeckJogTurn, ControlValue::fromFloat(b % 7 == 0 ? 0.0f : 1.0f));
        controls.pass();
        layer.processBlock();
        const float bend = valueOf(layer, kDeckTempoBend).payload.f;
        ASSERT_TRUE(bend == 0.0f || bend == 0.026f || bend == 0.052f) << bend;
        bends += bend != 0.0f ? 1 : 0;
    }
    EXPECT_GT(bends, 10000);
    stop = true;
    settings.join();
    Handler::sink().setBendSensitivity(1.0f);
}

TEST(CuesConcurrency, CueListsHandedInWhileTheAudioThreadSnapsAndJumps)
{
    CueRig rig;
    ASSERT_TRUE(rig.installed);
    rig.play(true);
    std::atomic<bool> stop{false};
    std::thread collection([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::vector<ContentEntryTrackCue> cues = {cueRecord(4, 100.0 * (i % 5)), cueRecord(0, 2000.0, 0.0, 1),
                                                      cueRecord(5, 4000.0, 1000.0, 2)};
            if (i % 3 == 0) cues.push_back(cueRecord(0, 8000.0, 0.0, 3));
            rig.player->setCues(cues);
            std::vector<ContentEntryTrackCue> copy;
            rig.player->copyCueList(copy);
            EXPECT_GE(copy.size(), 3u);
        }
    });
    for (int b = 0; b < 3000; ++b) {
        if (b % 10 == 0) rig.player->setControlValue(kDeckSelectHotcue, I(b % 40 == 0 ? -1 : 1 + (b / 10) % 3));
        rig.block();
        const std::vector<ContentEntryTrackCue>& cues = rig.player->getCues(TrackPlayer::kAudioCues);
        ASSERT_TRUE(cues.empty() || cues.size() == 3 || cues.size() == 4);
        const double snapped = rig.player->snapNearest(rig.pos(), TrackPlayer::kSnapDistance);
        ASSERT_TRUE(std::isfinite(snapped));
    }
    stop = true;
    collection.join();
}

// A loop copied into a sample slot makes a cue at the play position on the
// load thread, snapped to the grid, while the audio thread walks its own cue
// list and new lists are handed in: the load thread snaps against a copy and
// never takes over the audio thread's list under its feet.
// A hotcue is found in the list the audio thread holds and selected by its
// index there: a list handed in meanwhile, with the hotcue at another index,
// must not make the jump go to whatever cue that index holds in the new one.
TEST(CuesConcurrency, AHotcueIsJumpedToFromTheListItWasFoundIn)
{
    CueRig rig;
    ASSERT_TRUE(rig.installed);
    const std::vector<ContentEntryTrackCue> first = {cueRecord(0, 2000.0, 0.0, 1), cueRecord(0, 9000.0)};
    const std::vector<ContentEntryTrackCue> second = {cueRecord(0, 9000.0), cueRecord(0, 2000.0, 0.0, 1)};
    rig.player->setCues(first);
    // The audio thread holds a list before the other thread starts handing
    // in more (it takes one over only when it finds the lock free).
    ASSERT_EQ(rig.player->getCues(TrackPlayer::kAudioCues).size(), 2u);
    std::atomic<bool> stop{false};
    std::thread collection([&] {
        for (int i = 0; !stop.load(); ++i) rig.player->setCues(i % 2 ? first : second);
    });
    int wrong = 0, notFound = 0, jumps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && jumps < 400000) {
        ++jumps;
        if (!rig.player->findHotcue(1)) ++notFound;
        else if (rig.player->getCueData().getStart() != 2000.0) ++wrong;
    }
    stop = true;
    collection.join();
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(wrong, 0) << "of " << jumps << " jumps";
}

TEST(CuesConcurrency, ASnappedCueMadeOnTheLoadThreadLeavesTheAudioThreadsListAlone)
{
    CueRig rig;
    ASSERT_TRUE(rig.installed);
    rig.player->setControlValue(kDeckSnapBeat, I(1));
    rig.block();
    std::atomic<bool> stop{false};
    std::thread load([&] {
        while (!stop.load()) EXPECT_TRUE(std::isfinite(rig.player->makeCueAtPosition().getStart()));
    });
    std::thread collection([&] {
        for (int i = 0; !stop.load(); ++i)
            rig.player->setCues({cueRecord(4, 100.0 * (i % 5)), cueRecord(0, 2000.0, 0.0, 1)});
    });
    for (int b = 0; b < 20000; ++b) {
        const double snapped = rig.player->snapNearest(1.3, TrackPlayer::kSnapDistance);
        ASSERT_TRUE(std::isfinite(snapped));
    }
    stop = true;
    collection.join();
    load.join();
}

} // namespace CuesConcurrencyTests
