// The application's judgement of its decks on its own mixer deck with real
// tracks: whether a deck is heard (faders, crossfader, external mixer, a
// stopped deck), the focus deck, and putting a deck's controls back.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include "Base/App/AppControls.h"
#include "Base/Controls/MappedControlIds.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace EngineControl;
using AppDecksTest::Rig;

// Decks 0, 1 and 2 loaded and playing, deck 3 loaded and stopped, every
// fader up.
struct PlayingDecks : ::testing::Test {
    void SetUp() override
    {
        for (int32_t d = 0; d < 4; ++d) ASSERT_TRUE(rig.load(d, rig.storeSine(220.0 * (d + 1), 4.0))) << d;
        for (int32_t d = 0; d < 3; ++d) rig.play(d, true);
        for (int32_t d = 0; d < 4; ++d) rig.setFloat(kVolumeFader, d, 1.0f);
    }
    Rig rig;
};

} // namespace

TEST_F(PlayingDecks, TheCrossfaderCutsDeckAAtItsRightEndAndDeckBAtItsLeftEndOnly)
{
    const struct {
        int32_t deck;
        float crossfader;
        bool audible;
    } cases[] = {
        {0, 1.0f, false}, {0, 0.99f, true}, {0, 0.0f, true},  {1, 0.0f, false}, {1, 0.01f, true},
        {1, 1.0f, true},  {2, 0.0f, true},  {2, 1.0f, true},
    };
    for (const auto& c : cases) {
        rig.setFloat(kXFader, 0, c.crossfader);
        EXPECT_EQ(rig.app.isDeckAudible(c.deck, true), c.audible) << "deck " << c.deck << " at " << c.crossfader;
        // Without the mixer considered the crossfader does not count.
        EXPECT_TRUE(rig.app.isDeckAudible(c.deck, false)) << "deck " << c.deck << " at " << c.crossfader;
    }
}

TEST_F(PlayingDecks, AClosedFaderSilencesADeckUnlessTheMixerIsExternalOrNotConsidered)
{
    rig.setFloat(kXFader, 0, 0.5f);
    rig.setFloat(kVolumeFader, 2, 0.0f);
    EXPECT_FALSE(rig.app.isDeckAudible(2, true));
    EXPECT_TRUE(rig.app.isDeckAudible(2, false));
    // Barely open is open.
    rig.setFloat(kVolumeFader, 2, 0.001f);
    EXPECT_TRUE(rig.app.isDeckAudible(2, true));

    // An external mixer does the mixing: neither the faders nor the
    // crossfader of the program are read.
    rig.setFloat(kVolumeFader, 0, 0.0f);
    rig.setFloat(kXFader, 0, 1.0f);
    ASSERT_FALSE(rig.app.isDeckAudible(0, true));
    rig.app.setExternalMixing(true);
    EXPECT_TRUE(rig.app.getMixerMode());
    EXPECT_TRUE(rig.app.isDeckAudible(0, true));
    // The switch to the external mixer put the strip back to its defaults,
    // the fader at 1.0 among them.
    rig.app.setExternalMixing(false);
    EXPECT_TRUE(rig.app.isDeckAudible(0, false));
    rig.setFloat(kXFader, 0, 0.5f);
    rig.setFloat(kVolumeFader, 0, 0.0f);
    EXPECT_FALSE(rig.app.isDeckAudible(0, true));
}

TEST_F(PlayingDecks, AStoppedOrEmptyDeckIsNeverAudible)
{
    rig.setFloat(kXFader, 0, 0.5f);
    // Deck 3 holds a track but does not play.
    EXPECT_FALSE(rig.app.isDeckAudible(3, true));
    EXPECT_FALSE(rig.app.isDeckAudible(3, false));
    rig.app.setExternalMixing(true);
    EXPECT_FALSE(rig.app.isDeckAudible(3, true));
    rig.app.setExternalMixing(false);
    // Stopping deck 0 silences it, whatever the mixer.
    rig.play(0, false);
    EXPECT_FALSE(rig.app.isDeckAudible(0, true));
    EXPECT_FALSE(rig.app.isDeckAudible(0, false));
    // Decks the mixer deck has no channel for.
    for (int32_t deck : {-1, 5, 99}) {
        EXPECT_EQ(rig.app.getDeckChannel(deck), nullptr) << deck;
        EXPECT_FALSE(rig.app.isDeckAudible(deck, false)) << deck;
    }
}

TEST(DeckOperations, AnUnloadedPlayingDeckIsNotAudible)
{
    Rig rig;
    rig.play(0, true);
    EXPECT_FALSE(rig.app.isDeckAudible(0, false));
    ASSERT_TRUE(rig.load(0, rig.storeSine(440.0, 2.0)));
    rig.play(0, true);
    EXPECT_TRUE(rig.app.isDeckAudible(0, false));
}

// The audio thread asks it every block: no allocation, no lock.
TEST_F(PlayingDecks, AudibilityIsAskedWithoutAllocatingOrWaiting)
{
    TestSupport::AllocationCounter counter;
    int audible = 0;
    for (int i = 0; i < 1000; ++i)
        for (int32_t d = -1; d <= 4; ++d) audible += rig.app.isDeckAudible(d, (i & 1) != 0) ? 1 : 0;
    EXPECT_TRUE(counter.realTimeSafe());
    EXPECT_GT(audible, 0);
}

TEST_F(PlayingDecks, TheFocusDeckIsWhatDeckFocusSelectHolds)
{
    EXPECT_EQ(rig.app.getFocusDeck(), 0);
    rig.setInt(AppControls::kDeckFocusSelect, 0, 2);
    EXPECT_EQ(rig.app.getFocusDeck(), 2);
}

TEST_F(PlayingDecks, ResetTempoKeepsTheTempoFaderWhileBeatSyncIsOn)
{
    constexpr int32_t kDeckReverse = 109;
    MixerDeckChannel& channel = *rig.app.getDeckChannel(1);
    for (bool beatSync : {true, false}) {
        rig.setInt(kBeatSync, 1, beatSync ? 1 : 0);
        ASSERT_EQ(channel.controlValue(MappedCommand::kDeckTempoSyncSlave)->toBool(), beatSync);
        rig.setFloat(kTempoFader, 1, 0.25f);
        rig.control(kDeckReverse).setValue(1, ControlValue::fromInt(1), true);
        rig.app.resetDeckControls(1, true, false);
        if (beatSync) {
            EXPECT_FLOAT_EQ(float(rig.value(kTempoFader, 1)), 0.25f);
            EXPECT_EQ(rig.value(kDeckReverse, 1), 1.0);
        } else {
            EXPECT_EQ(rig.value(kTempoFader, 1), 0.0);
            EXPECT_EQ(rig.value(kDeckReverse, 1), 0.0);
        }
    }
}

TEST_F(PlayingDecks, ResetMixerPutsTheStripBackAndKeepsTheVolumeFaderInCruiseMode)
{
    constexpr int32_t kFilter = 320;
    const int32_t strip[] = {kEqLow, kEqMid, kEqHigh, kEqMidLow, kGain, kFilter, kDeckBalance};
    const int32_t kills[] = {kEqLowKill, kEqMidKill, kEqHighKill, kEqMidLowKill};
    const auto moveStrip = [&] {
        rig.setFloat(kVolumeFader, 0, 0.4f);
        for (int32_t id : strip) rig.setFloat(id, 0, 0.2f);
        for (int32_t id : kills) rig.setInt(id, 0, 1);
    };
    const auto stripAtDefaults = [&] {
        for (int32_t id : strip)
            EXPECT_EQ(rig.control(id).currentValue(0), rig.control(id).defaultValue()) << "control " << id;
        for (int32_t id : kills) EXPECT_EQ(rig.value(id, 0), 0.0) << "control " << id;
    };

    moveStrip();
    rig.app.resetDeckControls(0, false, true);
    EXPECT_FLOAT_EQ(float(rig.value(kVolumeFader, 0)), 1.0f);
    stripAtDefaults();

    // Cruise mode moves the volume faders itself: a reset leaves them.
    rig.setFloat(kXFader, 0, 0.5f);
    rig.app.setCruiseMode(1);
    ASSERT_EQ(rig.app.getCruiseMode(), 1);
    moveStrip();
    rig.app.resetDeckControls(0, false, true);
    EXPECT_FLOAT_EQ(float(rig.value(kVolumeFader, 0)), 0.4f);
    stripAtDefaults();
    rig.app.setCruiseMode(0);
}
