// Cruise mode on the application's own mixer deck with real tracks: when it
// may start and on which deck, the fades it makes (timed, forced, cut short
// by the remaining time), the faders following a hand, its end, and its
// step on the audio thread without allocation or lock.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"
#include "Base/GUI/Frame/BrowserTreeSelection.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/StringTables.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace EngineControl;
using AppDecksTest::kBlockFrames;
using AppDecksTest::kRate;

constexpr double kBlockSeconds = double(kBlockFrames) / kRate;

struct Cruise : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(StringTable::load(StringTable::kGeneralTexts));
        // "Forced Load Next" loads the next track of the test's list, as
        // the application's handler does with the active list.
        rig.control(kForcedLoadNext).setCallback([this](int32_t deck, const ControlValue&) {
            rig.app.cruiseMode().onLoadNext(deck, [this](int32_t d) { return loadNext(d); });
        });
    }
    void TearDown() override { setBrowserTreeNodeKindSource({}); }

    bool loadNext(int32_t deck)
    {
        ++loadRequests;
        if (playlist.empty()) return false;
        SmartPtr<ContentEntryTrack> next = playlist.front();
        playlist.pop_front();
        return rig.mixer().loadIntoDeck(deck, next.get());
    }
    void setCrossfadeTime(float seconds)
    {
        rig.app.getSettings()->setValue("Mixer.CrossfadeTime", SettingValue(seconds), true);
    }
    // "Cruise Mode" set as a button does, and its handler run.
    void switchCruise(bool on)
    {
        rig.setInt(AppControls::kCruiseMode, 0, on ? 1 : 0);
        guiTick();
    }
    void guiTick()
    {
        rig.controls().updateControls(ControlManager::kUIList);
        rig.pumpGuiThread();
    }
    // Renders engine blocks with a GUI tick every 8 (about 23 ms) until
    // `done` or `seconds` of rendered audio; a block that cannot render
    // while a deck loads waits for it. Returns the seconds rendered.
    double runUntil(double seconds, const std::function<bool()>& done = {})
    {
        int64_t blocks = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (double(blocks) * kBlockSeconds < seconds && std::chrono::steady_clock::now() < deadline) {
            if (done && done()) break;
            rig.render(1);
            if (rig.block.frames() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                guiTick();
                continue;
            }
            if (++blocks % 8 == 0) guiTick();
        }
        return double(blocks) * kBlockSeconds;
    }
    float fader(int32_t deck) { return float(rig.value(kVolumeFader, deck)); }
    CruiseMode& cruise() { return rig.app.cruiseMode(); }

    AppDecksTest::Rig rig;
    std::deque<SmartPtr<ContentEntryTrack>> playlist;
    int loadRequests = 0;
};

} // namespace

TEST_F(Cruise, WithNoDeckHeardItStaysOffSaysSoAndSetsTheControlBack)
{
    TestSupport::LogCapture log;
    const std::string why = Hcy::GP::toUtf8(StringTable::lookup("IDS_NO_DECK_IS_PLAYING"));
    ASSERT_NE(why, "???");
    // Deck 0 holds a track but is stopped; deck 1 plays behind a closed fader.
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 4.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 4.0)));
    rig.play(1, true);
    rig.setFloat(kVolumeFader, 1, 0.0f);
    switchCruise(true);
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
    EXPECT_EQ(rig.value(AppControls::kCruiseMode), 0.0);
    EXPECT_EQ(log.count("WARNING: " + why), 1u);
    // The control going back to 0 reaches the switch again, which has
    // nothing to do.
    guiTick();
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
    EXPECT_EQ(log.count(why), 1u);
}

TEST_F(Cruise, TheFocusDeckLeadsWhenHeardElseTheFirstDeckHeard)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 4.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 4.0)));
    rig.play(1, true);
    rig.setInt(AppControls::kDeckFocusSelect, 0, 0);
    switchCruise(true);
    ASSERT_EQ(rig.app.getCruiseMode(), 1);
    EXPECT_EQ(rig.app.getCruiseDeck(), 1);
    EXPECT_EQ(cruise().state(), CruiseMode::StartPending);
    switchCruise(false);

    // Both heard: the focus deck.
    rig.play(0, true);
    rig.setInt(AppControls::kDeckFocusSelect, 0, 0);
    rig.setFloat(kXFader, 0, 0.5f);
    switchCruise(true);
    EXPECT_EQ(rig.app.getCruiseDeck(), 0);
}

TEST_F(Cruise, ABrowserNodeOfAnotherKindRefusesAndKinds1And14Accept)
{
    TestSupport::LogCapture log;
    const std::string why = Hcy::GP::toUtf8(StringTable::lookup("IDS_CANNOT_APPLY_CRUISE_ON_SELECTED_NODE"));
    ASSERT_NE(why, "???");
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 4.0)));
    rig.play(0, true);
    int32_t kind = 2;
    setBrowserTreeNodeKindSource([&] { return kind; });
    switchCruise(true);
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
    EXPECT_EQ(rig.value(AppControls::kCruiseMode), 0.0);
    EXPECT_EQ(log.count("WARNING: " + why), 1u);
    for (int32_t accepted : {1, 14}) {
        kind = accepted;
        switchCruise(true);
        EXPECT_EQ(rig.app.getCruiseMode(), 1) << accepted;
        switchCruise(false);
    }
    EXPECT_EQ(log.count(why), 1u);
}

TEST_F(Cruise, TheStartPlaysTheCurrentDeckAloneAndOffPutsEveryFaderBack)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 6.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 6.0)));
    ASSERT_TRUE(rig.load(2, rig.storeSine(440.0, 6.0)));
    for (int32_t d = 0; d < 3; ++d) rig.play(d, true);
    rig.setFloat(kXFader, 0, 0.0f);
    rig.setInt(AppControls::kDeckFocusSelect, 0, 1);
    rig.setFloat(kVolumeFader, 3, 0.3f);
    switchCruise(true);
    ASSERT_EQ(rig.app.getCruiseDeck(), 0) << "deck B is cut by the crossfader";
    runUntil(0.5);
    EXPECT_EQ(cruise().state(), CruiseMode::Running);
    EXPECT_EQ(rig.value(kDeckPlay, 0), 1.0);
    EXPECT_EQ(rig.value(kDeckPlay, 1), 0.0);
    EXPECT_EQ(rig.value(kDeckPlay, 2), 0.0);
    EXPECT_EQ(fader(0), 1.0f);
    EXPECT_EQ(fader(1), 0.0f);
    // The crossfader glides to the centre over 3 s.
    const double x = rig.value(kXFader);
    EXPECT_GT(x, 0.05);
    EXPECT_LT(x, 0.5);

    switchCruise(false);
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
    EXPECT_EQ(cruise().state(), CruiseMode::Ended);
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(fader(d), 1.0f) << d;
}

TEST_F(Cruise, AHandOnEitherFaderMovesTheOtherToTheComplement)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 10.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 10.0)));
    rig.play(0, true);
    switchCruise(true);
    runUntil(0.1);
    ASSERT_EQ(cruise().state(), CruiseMode::Running);

    rig.setFloat(kVolumeFader, 0, 0.6f);
    runUntil(2 * kBlockSeconds);
    EXPECT_NEAR(fader(1), 0.4f, 1e-6);
    EXPECT_NEAR(cruise().level(), 0.6f, 1e-6);
    // The other deck starts once its fader opens.
    EXPECT_EQ(rig.value(kDeckPlay, 1), 1.0);

    rig.setFloat(kVolumeFader, 1, 0.7f);
    runUntil(2 * kBlockSeconds);
    EXPECT_NEAR(fader(0), 0.3f, 1e-6);
    EXPECT_NEAR(cruise().level(), 0.3f, 1e-6);

    // A move within the dead band is not a move.
    rig.setFloat(kVolumeFader, 0, 0.3f + 0.5f / 170.0f);
    runUntil(2 * kBlockSeconds);
    EXPECT_NEAR(fader(1), 0.7f, 1e-6);

    // Closing the other fader by hand stops that deck again.
    rig.setFloat(kVolumeFader, 1, 0.0f);
    runUntil(2 * kBlockSeconds);
    EXPECT_EQ(rig.value(kDeckPlay, 1), 0.0);
    EXPECT_NEAR(fader(0), 1.0f, 1e-6);
}

TEST_F(Cruise, StoppingTheCurrentDeckEndsCruiseModeOnTheNextBlock)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 10.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 10.0)));
    rig.play(0, true);
    switchCruise(true);
    runUntil(0.1);
    ASSERT_EQ(cruise().state(), CruiseMode::Running);
    rig.setFloat(kVolumeFader, 1, 0.2f);
    runUntil(2 * kBlockSeconds);
    rig.setInt(kDeckPlay, 0, 0);
    rig.render(1);
    EXPECT_EQ(rig.value(AppControls::kCruiseMode), 0.0);
    guiTick();
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
    EXPECT_EQ(fader(0), 1.0f);
    EXPECT_EQ(fader(1), 1.0f);
}

TEST_F(Cruise, LoadNextOnTheCurrentDeckFadesOverInThreeSecondsInsteadOfLoading)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 12.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 12.0)));
    playlist.push_back(rig.storeSine(440.0, 12.0));
    rig.play(0, true);
    setCrossfadeTime(5.0f);
    switchCruise(true);
    runUntil(0.1);
    ASSERT_EQ(cruise().state(), CruiseMode::Running);

    cruise().onLoadNext(0, [this](int32_t d) { return loadNext(d); });
    EXPECT_EQ(loadRequests, 0);
    EXPECT_EQ(cruise().fade(), CruiseMode::ForcedFade);
    const double took = runUntil(10.0, [&] { return rig.app.getCruiseDeck() == 1; });
    EXPECT_NEAR(took, 3.0, 0.05);
    // The switch: B is the current deck, has the focus and plays alone;
    // A stopped and was asked for the next track, which it loads.
    EXPECT_EQ(rig.app.getFocusDeck(), 1);
    runUntil(0.2);
    EXPECT_EQ(rig.value(kDeckPlay, 1), 1.0);
    EXPECT_EQ(rig.value(kDeckPlay, 0), 0.0);
    EXPECT_EQ(fader(1), 1.0f);
    EXPECT_EQ(fader(0), 0.0f);
    EXPECT_EQ(loadRequests, 1);
    EXPECT_TRUE(playlist.empty());
}

TEST_F(Cruise, AFadeOutCuePassedOnTheRunningCurrentDeckStartsTheTimedFade)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 10.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 10.0)));
    rig.play(0, true);
    switchCruise(true);
    // Not yet running: the start is still due.
    cruise().fadeOutCuePassed(0);
    EXPECT_EQ(cruise().fade(), CruiseMode::NoFade);
    runUntil(0.1);
    ASSERT_EQ(cruise().state(), CruiseMode::Running);
    // The partner's cue does not count.
    cruise().fadeOutCuePassed(1);
    EXPECT_EQ(cruise().fade(), CruiseMode::NoFade);
    cruise().fadeOutCuePassed(0);
    EXPECT_EQ(cruise().fade(), CruiseMode::TimedFade);
    // A timed fade of the crossfade time (3 s by default).
    const double took = runUntil(10.0, [&] { return rig.app.getCruiseDeck() == 1; });
    EXPECT_GT(took, 2.5);
    EXPECT_LT(took, 3.2);
}

// The fade begins when the crossfade time (0.2 s at least) reaches the
// current track's remaining time, and never lasts longer than that
// remaining time: the level falls by the block's share of what is left.
TEST_F(Cruise, TheFadeStartsAtTheCrossfadeTimeAndEndsWithinTheRemainingTime)
{
    const struct {
        float crossfadeTime;
        double trackSeconds;
        double startsWithin; // remaining seconds when the fade starts, at most
    } cases[] = {
        {0.0f, 2.0, 0.2},   // no time set: the shortest fade
        {10.0f, 2.0, 2.0},  // longer than the track: at once, over what is left
        {1.0f, 3.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crossfadeTime);
        AppDecksTest::Rig& r = rig;
        ASSERT_TRUE(r.load(0, r.storeSine(220.0, c.trackSeconds)));
        ASSERT_TRUE(r.load(1, r.storeSine(330.0, 20.0)));
        r.play(0, true);
        setCrossfadeTime(c.crossfadeTime);
        switchCruise(true);
        ASSERT_EQ(rig.app.getCruiseMode(), 1);
        const std::shared_ptr<TrackPlayer> player = r.app.getDeckChannel(0)->getTrackDeck()->getPlayer();
        runUntil(c.trackSeconds, [&] { return cruise().fade() != CruiseMode::NoFade; });
        const double remainingAtStart = player->getRemainingSeconds();
        EXPECT_LE(remainingAtStart, c.startsWithin + 2 * kBlockSeconds);
        EXPECT_GT(remainingAtStart, std::min(c.startsWithin, c.trackSeconds - 0.2) - 0.1);
        const double fadeTook = runUntil(c.trackSeconds, [&] { return rig.app.getCruiseDeck() == 1; });
        EXPECT_LT(fadeTook, remainingAtStart) << "the fade ends before the track does";
        EXPECT_GT(fadeTook, 0.5 * remainingAtStart);
        switchCruise(false);
        r.play(1, false);
    }
}

// The cruise step runs on the audio thread: a run over three tracks, with
// its start, fades, switches and loads asked for, neither allocates, frees
// nor waits in it.
TEST_F(Cruise, ItsStepsOverThreeTracksNeitherAllocateNorWait)
{
    ASSERT_TRUE(rig.load(0, rig.storeSine(220.0, 2.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(330.0, 2.0)));
    playlist.push_back(rig.storeSine(440.0, 2.0));
    rig.play(0, true);
    setCrossfadeTime(0.5f);
    // The engine's own listener is taken out: the test steps it itself,
    // counted, between blocks rendered uncounted.
    rig.app.removeEngineCallback(&cruise());
    switchCruise(true);
    TestSupport::AllocationCounts counted{};
    int switches = 0;
    int32_t last = rig.app.getCruiseDeck();
    for (int i = 0; i < 4000 && rig.app.getCruiseMode() == 1; ++i) {
        rig.render(1);
        if (rig.block.frames() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guiTick();
            continue;
        }
        {
            TestSupport::AllocationCounter counter;
            cruise().step(float(kBlockSeconds * 1000.0));
            const TestSupport::AllocationCounts c = counter.counts();
            counted.allocations += c.allocations;
            counted.deallocations += c.deallocations;
            counted.blockingWaits += c.blockingWaits;
        }
        if (rig.app.getCruiseDeck() != last) {
            ++switches;
            last = rig.app.getCruiseDeck();
        }
        if (i % 8 == 0) guiTick();
    }
    rig.app.addEngineCallback(&cruise());
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counted));
    EXPECT_EQ(switches, 2) << "A, B, then A again with the third track";
    // After the third track the list is over: cruise mode ended.
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
}
