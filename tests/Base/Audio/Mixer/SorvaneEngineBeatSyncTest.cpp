// Beat sync through the engine as the program runs it: the real mixer deck
// with collection-linked track players, two click tracks at 124 and 128 BPM
// whose grid markers lie at different offsets, both playing, "Beat Sync"
// pressed on deck B. What a DJ hears is B's beats on A's: B's beat
// positions from its grid (its marker and BPM) coincide with A's, block
// after block, and its "Phase Monitor" reads no difference.
//
// The blocks run faster than real time, so the decks' stream refresh is
// stepped by hand every eight blocks (the refresh thread's 20 ms tick).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"

namespace {

using namespace EngineHandlersTest;
using namespace EngineControl;

constexpr double kBpmA = 124.0;
constexpr double kBpmB = 128.0;
constexpr double kGridA = 0.100;  // seconds: A's first beat and grid marker
constexpr double kGridB = 0.370;  // B's
constexpr int32_t kFrames = 128;

ContentEntryTrackCue gridMarker(double seconds)
{
    return cueAt(seconds * 1000.0, ContentEntryTrackCue::TypeGrid);
}

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

struct SyncCase {
    const char* what;
    uint32_t engineRate;
    uint32_t fileRate;
    bool phaseLock; // continuous phase sync ("Transport.SyncMode" 1)
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.what; }

class BeatSync : public ::testing::TestWithParam<SyncCase> {
protected:
    void SetUp() override
    {
        const SyncCase& c = GetParam();
        rate = c.engineRate;
        if (rate != 44100) rig.audio->sampleRateChanged(rate);
        ASSERT_TRUE(rig.load(0, clickTrack(kBpmA, kGridA, c.fileRate)));
        ASSERT_TRUE(rig.load(1, clickTrack(kBpmB, kGridB, c.fileRate)));
        rig.deck().setSyncMode(c.phaseLock ? 1 : 0);
        for (int32_t d : {0, 1}) {
            rig.set(kVolumeFader, d, F(0.8f));
            rig.set(kDeckPlay, d, I(1));
        }
        // Deck A leads (the auto master takes the first deck that plays).
        blocks(blocksOf(1.0));
        ASSERT_EQ(rig.ival(kMasterTempoSelect), 0);
    }

    SmartPtr<ContentEntryTrack> clickTrack(double bpm, double firstBeat, uint32_t fileRate)
    {
        const std::string path = rig.dir.path().string() + "/clicks" + std::to_string(int(bpm)) + ".wav";
        EXPECT_TRUE(CuesTest::writeWav(path, *CuesTest::makeClickTrack(bpm, 80.0, firstBeat, fileRate)));
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&rig.world.appBase, path);
        track->setAttr24Float(float(bpm));
        track->setCues({gridMarker(firstBeat)});
        EXPECT_TRUE(rig.engine.collection->commitChange(track, 0));
        return rig.entry(track);
    }

    void block()
    {
        rig.engine.updateBlock(kFrames, double(kFrames) * 1000.0 / double(rate));
        if (++m_blocks % 8 == 0)
            for (int32_t d : {0, 1}) rig.channel(d).refresh(uint32_t(8 * kFrames * 1000 / rate));
    }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) block();
    }
    int blocksOf(double seconds) const { return int(seconds * double(rate) / kFrames); }

    // How far B's beat (from its grid) lies from A's, in seconds of the
    // time heard: the difference of their beat fractions, in A's beats.
    double beatOffsetSeconds()
    {
        const double a = (rig.position(0) - kGridA) * kBpmA / 60.0;
        const double b = (rig.position(1) - kGridB) * kBpmB / 60.0;
        const double beats = SyncUnit::wrapPhase((b - std::floor(b)) - (a - std::floor(a)));
        return beats * 60.0 / (kBpmA * rig.player(0).getSpeed());
    }
    double toleranceSeconds() const { return 0.001; }
    double inSamples(double seconds) const { return seconds * double(GetParam().fileRate); }

    EngineRig rig;
    uint32_t rate = 44100;

private:
    int m_blocks = 0;
};

// After "Beat Sync" B plays at A's tempo with its beats on A's: within a
// millisecond at every block over a minute, and the Phase Monitor steady
// at no difference.
TEST_P(BeatSync, TheSyncedDecksBeatsLandOnTheMastersForAMinute)
{
    const double before = beatOffsetSeconds();
    ASSERT_GT(std::fabs(before), 0.02) << "the decks start in step already";
    rig.set(kBeatSync, 1, I(1));
    // The sync lands in the block after the press.
    blocks(2);
    double worst = 0.0, worstMonitor = 0.0;
    int worstAt = -1;
    const int n = blocksOf(60.0);
    for (int i = 0; i < n; ++i) {
        block();
        const double off = std::fabs(beatOffsetSeconds());
        if (off > worst) {
            worst = off;
            worstAt = i;
        }
        worstMonitor = std::max(worstMonitor, std::fabs(rig.fval(kPhaseMonitor, 1)));
    }
    EXPECT_NEAR(rig.player(1).getSpeed(), kBpmA / kBpmB, 1e-9);
    EXPECT_LE(inSamples(worst), inSamples(toleranceSeconds()))
        << "B's beat lies " << worst * 1000.0 << " ms from A's at block " << worstAt << " after the sync";
    EXPECT_LE(worstMonitor, 0.01) << "the Phase Monitor of deck B read " << worstMonitor << " beat";
}

// A phase error that comes in while synced (a nudge, a block the deck's
// stream was busy) is taken out by the continuous phase lock within a few
// blocks; without the lock it stays, as the setting says.
TEST_P(BeatSync, TheContinuousPhaseLockTakesOutAnErrorThatComesIn)
{
    rig.set(kBeatSync, 1, I(1));
    blocks(blocksOf(2.0));
    ASSERT_LE(std::fabs(beatOffsetSeconds()), toleranceSeconds());
    // B thrown 40 ms ahead.
    rig.player(1).seekSeconds(rig.position(1) + 0.040, false, false);
    blocks(4);
    double worst = 0.0, worstMonitor = 0.0;
    for (int i = 0; i < blocksOf(10.0); ++i) {
        block();
        worst = std::max(worst, std::fabs(beatOffsetSeconds()));
        worstMonitor = std::max(worstMonitor, std::fabs(rig.fval(kPhaseMonitor, 1)));
    }
    if (GetParam().phaseLock) {
        EXPECT_LE(inSamples(worst), inSamples(toleranceSeconds())) << worst * 1000.0 << " ms";
        EXPECT_LE(worstMonitor, 0.01);
    } else {
        // 40 ms of B's track, heard at B's synced speed.
        EXPECT_NEAR(worst, 0.040 * kBpmB / kBpmA, 0.002);
        EXPECT_NEAR(worstMonitor, 0.040 / (60.0 / kBpmB), 0.005);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BeatSync,
                         ::testing::Values(SyncCase{"Engine44k1Files44k1Lock", 44100, 44100, true},
                                           SyncCase{"Engine44k1Files44k1NoLock", 44100, 44100, false},
                                           SyncCase{"Engine48kFiles48kLock", 48000, 48000, true},
                                           SyncCase{"Engine48kFiles44k1NoLock", 48000, 44100, false}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.what); });

} // namespace
