// A sample slot: its controls (gain law, sizes, the play buttons, play
// modes), its loads (from the collection, from decks, captures) with what
// every load sets up (fades, tempo, grid, pending start), the names of its
// content, the autosave, and the save into the loops folder, read back by
// our WAV reader and by libsndfile.
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Database/ContentList.h"
#include "tests/Base/Audio/Mixer/Decks/SampleDeckRig.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldFileSystem.h"

namespace SamplePlayerTests {

using namespace SampleDeckTest;
using SampleSlotTest::heldAudio;
using SampleSlotTest::loadRamp;
using SampleSlotTest::LoopsFolder;

ControlValue F(double v) { return ControlValue::fromFloat(float(v)); }

// ---- controls -----------------------------------------------------------------------

// "Gain" is the channel gain law on the slot's stream, 0 giving 0.25, 0.5
// unity and 1 four times, reached over the stream's ramp.
TEST(SamplePlayerControls, GainFollowsTheChannelGainLawThroughTheStreamsRamp)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    for (const auto& [knob, gain] : {std::pair{0.0, 0.25f}, std::pair{0.5, 1.0f}, std::pair{1.0, 4.0f},
                                     std::pair{0.75, 2.0f}}) {
        SCOPED_TRACE(knob);
        rig.set(0, kMixerGain, F(knob));
        EXPECT_NEAR(s.gainTarget(), gain, 1e-5f);
        s.takePendingTargets();
        if (s.gainRamp().steps > 0) {
            EXPECT_EQ(s.gainRamp().steps, int32_t(MixerStream::kRampFrames));
        }
        s.advanceRamps(MixerStream::kRampFrames);
        EXPECT_NEAR(s.gainRamp().value, gain, 1e-5f);
    }
}

// "Slot Size" scales the loop by 2^(i - 11) within 0.00625..48 seconds and
// 0.03125..32 beats: a 2-second loop at 120 BPM (4 beats) takes 14 (16 s, 32
// beats) and refuses 15 (64 beats) and 16 (64 s); a refused size leaves
// everything as it was.
TEST(SamplePlayerControls, SlotSizesScaleTheLoopWithinTheirLimits)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 2000.0, 120.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    EXPECT_EQ(s.sizeIndex(), SamplePlayer::kDefaultSizeIndex);
    EXPECT_NEAR(s.activeLoopLengthMs(), 2000.0, 1e-6);
    struct Case {
        int32_t index;
        bool accepted;
        double loopMs;
    };
    // At the small end 0.03125 beats (15.6 ms at 120 BPM) is the limit: 4 is
    // taken, 3 (7.8 ms) refused.
    for (const Case c : {Case{14, true, 16000.0}, Case{15, false, 16000.0}, Case{16, false, 16000.0},
                         Case{10, true, 1000.0}, Case{4, true, 15.625}, Case{3, false, 15.625},
                         Case{0, false, 15.625}, Case{23, false, 15.625}, Case{11, true, 2000.0}}) {
        SCOPED_TRACE(c.index);
        rig.set(0, kSampleSlotLoopSize, I(c.index));
        rig.run(1);
        EXPECT_EQ(s.sizeIndex() == c.index, c.accepted);
        EXPECT_TRUE(rig.value(0, kSampleSlotLoopSize).equalsInt(s.sizeIndex()));
        EXPECT_NEAR(s.activeLoopLengthMs(), c.loopMs, 1e-3);
    }
    // Doubling and halving step the index.
    rig.set(0, kSampleSlotLoopDouble, I(1));
    EXPECT_EQ(s.sizeIndex(), 12);
    rig.set(0, kSampleSlotLoopHalf, I(1));
    rig.set(0, kSampleSlotLoopHalf, I(1));
    EXPECT_EQ(s.sizeIndex(), 10);
    rig.set(0, kSampleSlotLoopReset, I(1));
    EXPECT_EQ(s.sizeIndex(), 11);
}

// At the ends of the table: "Slot Size x2" at 22 and "Slot Size /2" at 0 do
// nothing.
TEST(SamplePlayerControls, DoublingAt22AndHalvingAt0DoNothing)
{
    {
        SampleDeckRig rig;
        SamplePlayer& s = rig.slot(0);
        ASSERT_TRUE(loadRamp(s, 0, 0.0, 5.0, 120.0)); // x2048: 10.24 s, 20.48 beats
        rig.pass(); // the load's size reset
        rig.set(0, kSampleSlotLoopSize, I(22));
        ASSERT_EQ(s.sizeIndex(), 22);
        rig.set(0, kSampleSlotLoopDouble, I(1));
        EXPECT_EQ(s.sizeIndex(), 22);
        EXPECT_TRUE(rig.value(0, kSampleSlotLoopSize).equalsInt(22));
    }
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 40000.0, 120.0)); // /2048: 19.5 ms, 0.039 beats
    rig.pass();
    rig.set(0, kSampleSlotLoopSize, I(0));
    ASSERT_EQ(s.sizeIndex(), 0);
    rig.set(0, kSampleSlotLoopHalf, I(1));
    EXPECT_EQ(s.sizeIndex(), 0);
    EXPECT_TRUE(rig.value(0, kSampleSlotLoopSize).equalsInt(0));
}

// What the play buttons do in each state: an empty slot asks the mixer
// deck for audio, a loaded one plays or unloads, a playing one-shot stops,
// a playing loop mutes and unmutes without stopping.
TEST(SamplePlayerControls, ThePlayButtonsActByTheSlotsStateAndPlayMode)
{
    {
        SampleDeckRig rig;
        rig.set(0, kSampleSlotPlayPrimary, I(1));
        rig.set(1, kSampleSlotPlaySecondary, I(1));
        rig.set(2, kSampleSlotRetriggerPlay, I(1));
        EXPECT_EQ(rig.asked(0, kSampleSlotLoadFromDefaultDeck), 1);
        EXPECT_EQ(rig.asked(1, kDeckLoadFromList), 1);
        EXPECT_EQ(rig.asked(2, kSampleSlotLoadFromDefaultDeck), 1);
        // An empty slot's "Retrigger Play" asks for audio and nothing else.
        EXPECT_TRUE(rig.value(2, kSampleSlotRetrigger).equalsInt(0));
    }
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 1000.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    ASSERT_EQ(s.slotState(), SamplePlayer::Loaded);
    rig.set(0, kSampleSlotPlaySecondary, I(1));
    EXPECT_EQ(rig.asked(0, kDeckUnload), 1);
    rig.set(0, kSampleSlotPlayPrimary, I(1));
    EXPECT_TRUE(rig.value(0, kDeckPlay).equalsInt(1));
    EXPECT_EQ(s.slotState(), SamplePlayer::Playing);
    // A playing loop: mute, unmute, still playing.
    rig.set(0, kSampleSlotPlayPrimary, I(1));
    EXPECT_TRUE(s.isMuted());
    rig.set(0, kSampleSlotPlayPrimary, I(1));
    EXPECT_FALSE(s.isMuted());
    EXPECT_EQ(s.slotState(), SamplePlayer::Playing);
    // A playing one-shot stops.
    rig.set(0, kSampleSlotPlayMode, I(0));
    rig.set(0, kSampleSlotPlayPrimary, I(1));
    EXPECT_TRUE(rig.value(0, kDeckPlay).equalsInt(0));
    EXPECT_EQ(s.slotState(), SamplePlayer::Loaded);
    // Secondary on a playing slot stops it too.
    rig.set(0, kDeckPlay, I(1));
    rig.set(0, kSampleSlotPlaySecondary, I(1));
    EXPECT_EQ(s.slotState(), SamplePlayer::Loaded);
    EXPECT_EQ(rig.asked(0, kDeckUnload), 1);
    // "Retrigger Play" unmutes and plays while held.
    rig.set(0, kMixerMute, I(1));
    rig.set(0, kSampleSlotRetriggerPlay, I(1));
    EXPECT_FALSE(s.isMuted());
    EXPECT_TRUE(rig.value(0, kSampleSlotRetrigger).equalsInt(1));
    EXPECT_EQ(s.slotState(), SamplePlayer::Playing);
    rig.set(0, kSampleSlotRetriggerPlay, I(0));
    EXPECT_EQ(s.slotState(), SamplePlayer::Loaded);
    // "Slot State" shows it after a block.
    rig.run(1);
    EXPECT_TRUE(rig.value(0, kSampleSlotState).equalsInt(SamplePlayer::Loaded));
}

// A loop keeps the deck's beat: its speed is the deck's tempo over the
// sample's; a one-shot plays at its own speed and stops at its end.
TEST(SamplePlayerControls, ALoopFollowsTheDecksTempoAndAOneShotPlaysAtItsOwnSpeedToItsEnd)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 300.0, 60.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.set(0, kDeckPlay, I(1));
    rig.run(4);
    EXPECT_NEAR(s.getSpeed(), 2.0, 1e-9); // 120 BPM deck, 60 BPM sample
    rig.run(200); // 580 ms: around the loop
    EXPECT_EQ(s.slotState(), SamplePlayer::Playing);
    EXPECT_LT(s.positionSeconds(), 0.3 + 1e-3);

    rig.set(0, kSampleSlotPlayMode, I(0));
    rig.set(0, kSampleSlotRetrigger, I(1));
    rig.set(0, kSampleSlotRetrigger, I(0));
    rig.set(0, kDeckPlay, I(1));
    rig.run(2);
    EXPECT_NEAR(s.getSpeed(), 1.0, 1e-9);
    EXPECT_EQ(s.slotState(), SamplePlayer::Playing);
    rig.run(120); // 348 ms
    EXPECT_EQ(s.slotState(), SamplePlayer::Loaded);
    EXPECT_TRUE(rig.value(0, kDeckPlay).equalsInt(0));
    EXPECT_TRUE(rig.value(0, kSampleSlotRetrigger).equalsInt(0));
}

// The tempo bend buttons bend the slot's transport by the sensitivity over
// 64 while held; the stepless bend sets it; the levels of what the slot
// rendered go to its level outputs.
TEST(SamplePlayerControls, TempoBendMovesTheSlotsSpeedAndTheLevelsShowWhatItRendered)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 1000.0, 120.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.set(0, kDeckPlay, I(1));
    // "Tempo Bend Sensitivity" at its default 0.1: 0.1 / 64.
    rig.set(0, kDeckTempoBendFwdBack, I(1));
    rig.run(2);
    EXPECT_NEAR(rig.value(0, kDeckTempoBend).toDouble(), 0.1 / 64.0, 1e-7);
    EXPECT_NEAR(s.getSpeed(), 1.0 + 0.1 / 64.0, 1e-7);
    rig.set(0, kDeckTempoBendFwdBack, I(-1));
    rig.run(2);
    EXPECT_NEAR(s.getSpeed(), 1.0 - 0.1 / 64.0, 1e-7);
    rig.set(0, kDeckTempoBendFwdBack, I(0));
    rig.run(2);
    EXPECT_NEAR(s.getSpeed(), 1.0, 1e-6);
    rig.set(0, kDeckTempoBend, F(-0.25));
    rig.run(2);
    EXPECT_NEAR(s.getSpeed(), 0.75, 1e-6);
    // The ramp reaches 0.2 after a quarter second: levels above 0.1.
    rig.set(0, kDeckTempoBend, F(0.0));
    rig.run(120);
    EXPECT_GT(rig.value(0, kMixerPreFaderLevelL).toDouble(), 0.1);
    EXPECT_GT(rig.value(0, kMixerPreFaderLevelR).toDouble(), 0.1);
    EXPECT_LE(rig.value(0, kMixerPreFaderLevelL).toDouble(), 1.0);
}

// ---- loads ---------------------------------------------------------------------------

// From the collection: a track over 48 seconds is not kept (3); "Auto Gain"
// sets "Gain" from the track's perceived level; the play mode comes from
// the sample type; a grid marker at 0 stands in for a missing grid.
TEST(SamplePlayerLoads, ACollectionLoadKeepsAtMost48SecondsAndTakesGainModeAndGridFromTheEntry)
{
    {
        SampleDeckRig rig;
        EXPECT_EQ(rig.slot(0).loadEntry(rig.stored(49.0)), 3);
        EXPECT_FALSE(rig.slot(0).hasContent());
        EXPECT_EQ(rig.slot(0).sourceKey(), 0u);
        EXPECT_EQ(rig.slot(0).loadEntry(nullptr), 1);
        EXPECT_EQ(rig.slot(1).loadEntry(rig.stored(47.9)), 0);
        EXPECT_TRUE(rig.slot(1).hasContent());
    }
    struct Case {
        bool autoGain;
        float perceivedDb; // 0: none stored
        double gain;
    };
    // (log4(max(10^(dB / 20), 1e-4)) + 1) / 2, within "Gain"'s 0..1.
    const auto law = [](double db) {
        return std::clamp((std::log(std::max(std::pow(10.0, 0.05 * db), 1e-4)) / std::log(4.0) + 1.0) / 2.0, 0.0, 1.0);
    };
    for (const Case c : {Case{true, -6.0f, law(-6.0)}, Case{true, 0.0f, 0.2}, Case{false, -6.0f, 0.2},
                         Case{true, -200.0f, 0.0}, Case{true, 12.0f, law(12.0)}, Case{true, 20.0f, 1.0},
                         Case{true, -3.0f, law(-3.0)}}) {
        SCOPED_TRACE(::testing::Message() << c.autoGain << " " << c.perceivedDb);
        SampleDeckRig rig;
        rig.setEngine(EngineControl::kAutoGain, I(c.autoGain ? 1 : 0));
        rig.set(0, kMixerGain, F(0.2));
        SmartPtr<ContentEntryTrack> track = rig.stored(1.0);
        if (c.perceivedDb != 0.0f) {
            track->setPerceivedDb(c.perceivedDb);
            ASSERT_TRUE(rig.collection->commitChange(SmartPtr<ContentEntry>(track.get()), 0));
        }
        ASSERT_EQ(rig.slot(0).loadEntry(track), 0);
        rig.pass();
        EXPECT_NEAR(rig.value(0, kMixerGain).toDouble(), c.gain, 1e-5);
        EXPECT_FALSE(rig.slot(0).isModified());
    }
    SampleDeckRig rig;
    SmartPtr<ContentEntryTrack> oneShot = rig.stored(1.0);
    oneShot->setAttr53State(1);
    SmartPtr<ContentEntryTrack> gridded = rig.stored(1.0);
    gridded->setAttr53State(0);
    gridded->setCues({CuesTest::cueRecord(ContentEntryTrackCue::TypeGrid, 250.0), CuesTest::cueRecord(0, 600.0)});
    ASSERT_EQ(rig.slot(0).loadEntry(oneShot), 0);
    ASSERT_EQ(rig.slot(1).loadEntry(gridded), 0);
    rig.pass();
    EXPECT_TRUE(rig.value(0, kSampleSlotPlayMode).equalsInt(0));
    EXPECT_FALSE(rig.slot(0).playsAsLoop());
    EXPECT_TRUE(rig.value(1, kSampleSlotPlayMode).equalsInt(1));
    EXPECT_TRUE(rig.slot(1).playsAsLoop());
    const std::vector<ContentEntryTrackCue> cues0 = rig.slot(0).getCues(0);
    ASSERT_EQ(cues0.size(), 1u);
    EXPECT_EQ(cues0[0].getType(), ContentEntryTrackCue::TypeGrid);
    EXPECT_DOUBLE_EQ(cues0[0].getStart(), 0.0);
    EXPECT_EQ(rig.slot(1).getCues(0).size(), 2u); // its own grid kept
    // The slot cue spans the whole track, as a loop.
    EXPECT_TRUE(rig.slot(0).hasLoopCue());
    EXPECT_NEAR(rig.slot(0).slotCue().getLength(), 1000.0, 0.1);
    EXPECT_FALSE(rig.slot(0).holdsAudioInMemory());
}

// A track without a usable tempo (below 40) gets one estimated near the
// master tempo (60 / length doubled while that comes closer), stored in
// the entry with a confidence of 1; a stored loop length in beats wins over
// the track's length when they differ by more than 10 ms.
TEST(SamplePlayerLoads, AMissingTempoIsEstimatedAndStoredAndAStoredBeatLengthWins)
{
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(2.0, 128.0), 120.0);
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(2.0, 100.0), 120.0);
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(2.0, 80.0), 60.0);
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(0.25, 120.0), 240.0);
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(48.0, 120.0), 80.0); // 80 and 160 lie as near: the first
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(0.0, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(SamplePlayer::estimateTempo(1e-9, 120.0), 0.0);

    SampleDeckRig rig;
    rig.setEngine(EngineControl::kMasterTempo, F(128.0));
    rig.pass();
    SmartPtr<ContentEntryTrack> track = rig.stored(2.0, 0.0f);
    ASSERT_EQ(rig.slot(0).loadEntry(track), 0);
    EXPECT_DOUBLE_EQ(rig.slot(0).getReportedValue(), 120.0);
    EXPECT_FLOAT_EQ(rig.entry(track->getLocationId())->getBpm(), 120.0f);
    EXPECT_FLOAT_EQ(rig.entry(track->getLocationId())->getBpmQuality(), 1.0f);

    struct Case {
        float beats;
        double loopMs;
    };
    for (const Case c : {Case{8.0f, 4000.0}, Case{4.01f, 2000.0}, Case{4.03f, 2015.0}, Case{0.0f, 2000.0}}) {
        SCOPED_TRACE(c.beats);
        SmartPtr<ContentEntryTrack> sample = rig.stored(2.0, 120.0f);
        if (c.beats > 0.0f) sample->setAttr49Float(c.beats);
        ASSERT_EQ(rig.slot(1).loadEntry(sample), 0);
        EXPECT_NEAR(rig.slot(1).loopRegionLengthMs(), c.loopMs, 1e-3);
        EXPECT_NEAR(rig.slot(1).activeLoopLengthMs(), c.loopMs, 1e-3);
    }
}

// The load thread loads a sample without a tempo of its own while the
// collection's owner (this thread, as the window thread in the program)
// reads the slot's name and pumps the collection's commits, as its tick
// does. The estimated tempo is stored through the owner: a load that waited
// for that while holding the slot lock, which the name reading waits for,
// never returned, and the slot never showed the sample.
TEST(SamplePlayerLoads, ALoadOffTheOwnerThreadEndsWhileTheOwnerReadsTheSlotsNameAndStoresTheEstimate)
{
    SampleDeckRig rig;
    rig.setEngine(EngineControl::kMasterTempo, F(128.0));
    rig.pass();
    SamplePlayer& s = rig.slot(0);
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SmartPtr<ContentEntryTrack> track = rig.stored(2.0, 0.0f);
        std::atomic<int32_t> result{-1};
        std::atomic<bool> loaded{false};
        std::mutex guard;
        std::condition_variable ended;
        bool ownerDone = false;
        // Stuck threads cannot be joined: the watchdog ends the program with
        // the reason rather than leave it to the suite's timeout.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(guard);
            if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return ownerDone; })) {
                std::fprintf(stderr, "the sample's load and the collection's owner wait for each other\n");
                std::abort();
            }
        });
        std::thread loader([&] {
            result.store(s.loadEntry(track));
            loaded.store(true);
        });
        Hcy::GP::String name;
        while (!loaded.load()) {
            name = s.contentName(false);
            rig.collection->processCommits();
        }
        loader.join();
        {
            std::lock_guard<std::mutex> lock(guard);
            ownerDone = true;
        }
        ended.notify_all();
        watchdog.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_DOUBLE_EQ(s.getReportedValue(), 120.0);
        EXPECT_FLOAT_EQ(rig.entry(track->getLocationId())->getBpm(), 120.0f);
        EXPECT_FALSE(s.contentName(false).empty()) << "the slot names its sample";
    }
}

// What a test thread started runs to its end before the test does, also
// when an assertion leaves early (a joinable thread would end the program).
class Ended {
public:
    explicit Ended(std::function<void()> body) : m_thread(std::move(body)) {}
    ~Ended() { join(); }
    void join()
    {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

// What a slot holds of one sample, each part read apart: the collection
// key, the file the loader opened, its frames, the loop and slot cue over
// its length, its tempo and its name (the title with the loop's range).
struct Whole {
    uint32_t key;
    std::string file;
    double seconds;
    double tempo;
    const char16_t* title;
};

void expectWhole(SamplePlayer& s, const Whole& w)
{
    EXPECT_EQ(s.sourceKey(), w.key);
    ASSERT_NE(s.reader(), nullptr);
    EXPECT_EQ(Hcy::GP::toUtf8(s.reader()->loader().fileName().fullPath()), w.file);
    const std::shared_ptr<AudioStream> stream = s.getAudioStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getTotalFrames(), uint32_t(std::lround(w.seconds * 44100.0)));
    EXPECT_NEAR(s.trackLengthSeconds(), w.seconds, 1e-3);
    EXPECT_NEAR(s.slotCue().getLength(), w.seconds * 1000.0, 1.0);
    EXPECT_NEAR(s.loopRegionLengthMs(), w.seconds * 1000.0, 1.0);
    EXPECT_DOUBLE_EQ(s.getReportedValue(), w.tempo);
    EXPECT_EQ(s.contentName(false), w.title);
}

// A sample on a slow disk or share: the load thread's read of its file
// takes its time, and meanwhile the window's tick reads the slot's name (its
// title and stripe forms, a drag). The name comes back at once, the one it
// gave before, and the first reading after the load names the new sample.
// A reading that waited for the slot's load froze the window for the whole
// read.
TEST(SamplePlayerLoads, TheSlotsNameIsReadWhileALoadWaitsForItsFileAndNamesTheNewSampleOnceItEnds)
{
    TestSupport::HeldFileSystem share;
    if (!share.mounted()) GTEST_SKIP() << "no file system of the test's own to hold reads in: " << share.why();
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_EQ(s.loadEntry(rig.stored(1.0, 120.0f, 120.0, "Before")), 0);
    ASSERT_EQ(s.contentName(false), u"Before (0.0s - 1.0s)");
    const std::string seen = (share.path() / "slow.wav").string();
    SmartPtr<ContentEntryTrack> slow =
        rig.storedAt((share.backing() / "slow.wav").string(), seen, 2.0, 124.0f, 124.0, "Slow");
    ASSERT_TRUE(slow);

    share.holdNextReadOf("slow.wav");
    std::atomic<int32_t> result{-1};
    Ended loader([&] { result.store(s.loadEntry(slow)); });
    ASSERT_TRUE(share.waitHeld()) << "the load never read its file";
    const Hcy::GP::String during = s.contentName(false);
    // Still held: the reading did not wait for the read (the hold answers
    // by itself after 30 s, and only then could a waiting reading return).
    const bool readWhileHeld = share.isHolding();
    share.release();
    loader.join();
    EXPECT_TRUE(readWhileHeld) << "the name reading waited for the load's read of the sample's file";
    EXPECT_EQ(during, u"Before (0.0s - 1.0s)");
    ASSERT_EQ(result.load(), 0);
    expectWhole(s, {slow->getLocationId(), seen, 2.0, 124.0, u"Slow (0.0s - 2.0s)"});
}

// A load whose file is gone (deleted since it was entered) fails and leaves
// the slot empty: no source, no stream, no name; the next load goes on as
// usual.
TEST(SamplePlayerLoads, ALoadWhoseFileIsGoneLeavesTheSlotEmpty)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    ASSERT_EQ(s.loadEntry(rig.stored(1.0, 120.0f, 120.0, "Before")), 0);
    ASSERT_EQ(s.contentName(false), u"Before (0.0s - 1.0s)");
    SmartPtr<ContentEntryTrack> gone = rig.stored(2.0, 120.0f, 120.0, "Gone");
    ASSERT_TRUE(std::filesystem::remove(Hcy::GP::toUtf8(gone->getLocation().fullPath())));
    EXPECT_EQ(s.loadEntry(gone), 1);
    EXPECT_FALSE(s.hasContent());
    EXPECT_FALSE(s.hasStream());
    EXPECT_EQ(s.getAudioStream(), nullptr);
    EXPECT_EQ(s.sourceKey(), 0u);
    EXPECT_EQ(s.slotState(), SamplePlayer::Empty);
    EXPECT_EQ(s.contentName(false), u"");

    SmartPtr<ContentEntryTrack> after = rig.stored(1.5, 90.0f, 90.0, "After");
    ASSERT_EQ(s.loadEntry(after), 0);
    expectWhole(s, {after->getLocationId(), Hcy::GP::toUtf8(after->getLocation().fullPath()), 1.5, 90.0, u"After (0.0s - 1.5s)"});
}

// Two loads into one slot at once end with one sample whole: its source,
// file, frames, loop, tempo and name, nothing of the other. First with the
// first load's read held, so that the second starts while it reads (the
// second then ends last and wins); then rounds of two loads let go at once,
// either of which may win.
TEST(SamplePlayerLoads, TwoLoadsRacingEndWithOneWholeSample)
{
    TestSupport::HeldFileSystem share;
    if (!share.mounted()) GTEST_SKIP() << "no file system of the test's own to hold reads in: " << share.why();
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    const std::string firstSeen = (share.path() / "first.wav").string();
    SmartPtr<ContentEntryTrack> first =
        rig.storedAt((share.backing() / "first.wav").string(), firstSeen, 1.0, 100.0f, 100.0, "First");
    SmartPtr<ContentEntryTrack> second = rig.stored(2.0, 130.0f, 130.0, "Second");
    ASSERT_TRUE(first && second);
    {
        share.holdNextReadOf("first.wav");
        std::atomic<int32_t> firstResult{-1}, secondResult{-1};
        Ended a([&] { firstResult.store(s.loadEntry(first)); });
        ASSERT_TRUE(share.waitHeld()) << "the first load never read its file";
        Ended b([&] { secondResult.store(s.loadEntry(second)); });
        share.release();
        a.join();
        b.join();
        EXPECT_EQ(firstResult.load(), 0);
        EXPECT_EQ(secondResult.load(), 0);
        expectWhole(s, {second->getLocationId(), Hcy::GP::toUtf8(second->getLocation().fullPath()), 2.0, 130.0,
                        u"Second (0.0s - 2.0s)"});
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Whole x{first->getLocationId(), firstSeen, 1.0, 100.0, u"First (0.0s - 1.0s)"};
        const Whole y{second->getLocationId(), Hcy::GP::toUtf8(second->getLocation().fullPath()), 2.0, 130.0,
                      u"Second (0.0s - 2.0s)"};
        std::atomic<bool> go{false};
        std::atomic<int32_t> xResult{-1}, yResult{-1};
        {
            Ended a([&] {
                while (!go.load()) std::this_thread::yield();
                xResult.store(s.loadEntry(first));
            });
            Ended b([&] {
                while (!go.load()) std::this_thread::yield();
                yResult.store(s.loadEntry(second));
            });
            go.store(true);
        }
        EXPECT_EQ(xResult.load(), 0);
        EXPECT_EQ(yResult.load(), 0);
        expectWhole(s, s.sourceKey() == x.key ? x : y);
    }
}

// Captures: a range beyond the source is not loaded; a capture holds its
// frames in memory, faded in and out over 64 frames (sqrt), at unity gain,
// modified, looping at the tempo given.
TEST(SamplePlayerLoads, ACaptureIsARangeOfTheRecordingFadedAtBothEndsAtUnityGain)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    std::shared_ptr<MemoryAudioStream> recording = SampleSlotTest::rampStream(44100);
    const Hcy::GP::DateTime time(15, 12, 2026, 9, 5, 7);
    EXPECT_FALSE(s.loadCapture(*recording, 40000, 4101, 124.0, time));
    EXPECT_FALSE(s.loadCapture(*recording, 44101, 0, 124.0, time));
    EXPECT_FALSE(s.hasContent());
    rig.set(0, kMixerGain, F(0.9));
    ASSERT_TRUE(s.loadCapture(*recording, 1000, 22050, 124.0, time));
    rig.pass();
    EXPECT_TRUE(s.isCaptured());
    EXPECT_TRUE(s.isModified());
    EXPECT_TRUE(s.holdsAudioInMemory());
    EXPECT_NEAR(rig.value(0, kMixerGain).toDouble(), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(s.getReportedValue(), 124.0);
    EXPECT_TRUE(rig.value(0, kSampleSlotPlayMode).equalsInt(1));
    EXPECT_NEAR(s.loopRegionLengthMs(), 500.0, 1e-6);
    std::shared_ptr<MemoryAudioStream> held = heldAudio(s);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->getTotalFrames(), 22050u);
    for (uint32_t i : {0u, 1u, 16u, 63u, 64u, 11025u, 22050u - 65u, 22050u - 64u, 22050u - 2u, 22050u - 1u}) {
        const float expected = float(1000 + i) / 65536.0f * SampleSlotTest::fadeGain(i, 22050);
        EXPECT_FLOAT_EQ(held->leftData()[i], expected) << i;
        EXPECT_FLOAT_EQ(held->rightData()[i], -expected) << i;
    }
    EXPECT_FLOAT_EQ(SampleSlotTest::fadeGain(16, 22050), 0.5f);
    // The overview of the audio in memory.
    EXPECT_FALSE(s.getStripe().isEmpty());
}

// The loop recorder's own player: audio installed in memory and its loop
// set to a length and tempo of its own.
TEST(SamplePlayerLoads, AMemoryStreamLoopsWhollyUntilALoopIsSet)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(3);
    EXPECT_EQ(s.loadMemoryStream(nullptr, 120.0), 1);
    ASSERT_EQ(s.loadMemoryStream(SampleSlotTest::rampStream(88200), 120.0), 0);
    EXPECT_TRUE(s.isModified());
    EXPECT_FALSE(s.isCaptured());
    EXPECT_NEAR(s.activeLoopLengthMs(), 2000.0, 1e-6);
    s.setLoop(90.0, 1.5);
    EXPECT_DOUBLE_EQ(s.getReportedValue(), 90.0);
    EXPECT_NEAR(s.loopRegionLengthMs(), 1500.0, 1e-9);
    EXPECT_NEAR(s.activeLoopLengthMs(), 1500.0, 1e-9);
}

// A copy of a slot: its audio (a copy), cue, source and tempo; a capture
// stays a capture at unity gain. A slot without audio in memory gives none.
TEST(SamplePlayerLoads, ACopyOfASlotTakesItsAudioCueSourceAndTempoAndStaysACapture)
{
    SampleDeckRig rig;
    SamplePlayer& source = rig.slot(0);
    SamplePlayer& target = rig.slot(1);
    EXPECT_FALSE(target.copyFrom(source));
    ASSERT_EQ(rig.slot(2).loadEntry(rig.stored(1.0)), 0);
    EXPECT_FALSE(target.copyFrom(rig.slot(2))); // opened from a file
    EXPECT_FALSE(target.hasContent());
    ASSERT_TRUE(loadRamp(source, 77, 1500.0, 2000.0, 96.0));
    ASSERT_TRUE(target.copyFrom(source));
    EXPECT_EQ(target.sourceKey(), 77u);
    EXPECT_DOUBLE_EQ(target.slotCue().getStart(), 1500.0);
    EXPECT_DOUBLE_EQ(target.getReportedValue(), 96.0);
    EXPECT_FALSE(target.isCaptured());
    ASSERT_TRUE(heldAudio(target));
    EXPECT_NE(heldAudio(target), heldAudio(source));
    EXPECT_EQ(heldAudio(target)->getTotalFrames(), heldAudio(source)->getTotalFrames());

    const Hcy::GP::DateTime time(15, 12, 2026, 9, 5, 7);
    ASSERT_TRUE(source.loadCapture(*SampleSlotTest::rampStream(4410), 0, 4410, 120.0, time));
    rig.set(1, kMixerGain, F(0.8));
    ASSERT_TRUE(target.copyFrom(source));
    rig.pass();
    EXPECT_TRUE(target.isCaptured());
    EXPECT_EQ(target.contentName(false), u"Loop Recorder 2026/12/15 07:05:09");
    EXPECT_NEAR(rig.value(1, kMixerGain).toDouble(), 0.5, 1e-6);
}

// A load with a start pending from a running source starts in phase with
// it, muted: its seek position is where the source stands in its loop; the
// start is taken by that load. Without one the slot stands, unmuted.
TEST(SamplePlayerLoads, APendingStartPlaysTheNewSampleInPhaseWithItsSourceMuted)
{
    SampleDeckRig rig;
    SamplePlayer& source = rig.slot(0);
    ASSERT_TRUE(loadRamp(source, 1, 0.0, 1000.0, 120.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.set(0, kDeckPlay, I(1));
    rig.run(60); // 174 ms into its loop
    ASSERT_EQ(source.slotState(), SamplePlayer::Playing);
    const double at = source.playhead().positionSeconds;
    ASSERT_GT(at, 0.1);

    SamplePlayer& target = rig.slot(1);
    target.setPendingStartFromSlot(rig.deck->getSlot(0));
    EXPECT_TRUE(target.hasPendingStart());
    ASSERT_TRUE(target.copyFrom(source));
    EXPECT_FALSE(target.hasPendingStart());
    EXPECT_NEAR(rig.value(1, kDeckSeek).toDouble(), at, 0.01); // the fraction of the 1-second loop
    EXPECT_NEAR(target.positionSeconds(), at, 0.01);
    EXPECT_EQ(target.syncroCountdown(), 0); // starts on the master's beat
    rig.pass();
    EXPECT_TRUE(rig.value(1, kDeckPlay).equalsInt(1));
    EXPECT_TRUE(target.isMuted());
    EXPECT_EQ(target.slotState(), SamplePlayer::Playing);
    // "Play Primary" unmutes the running loop.
    rig.set(1, kSampleSlotPlayPrimary, I(1));
    EXPECT_FALSE(target.isMuted());

    // A plain load: standing, unmuted.
    SamplePlayer& third = rig.slot(2);
    rig.set(2, kMixerMute, I(1));
    ASSERT_TRUE(loadRamp(third, 3, 0.0, 500.0));
    rig.pass();
    EXPECT_FALSE(third.isMuted());
    EXPECT_EQ(third.slotState(), SamplePlayer::Loaded);
}

// ---- names -----------------------------------------------------------------------------

TEST(SamplePlayerNames, CapturesAndCopiesAreNamedForDisplayAndForFiles)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    EXPECT_EQ(s.contentName(false), u"");
    ASSERT_TRUE(s.loadCapture(*SampleSlotTest::rampStream(4410), 0, 4410, 120.0,
                              Hcy::GP::DateTime(15, 12, 2026, 9, 5, 7)));
    EXPECT_EQ(s.contentName(false), u"Loop Recorder 2026/12/15 07:05:09");
    EXPECT_EQ(s.contentName(true), u"Loop Recorder 2026y12m15d_07h05m09s");

    SmartPtr<ContentEntryTrack> track = rig.stored(4.0, 120.0f, 120.0, "A:B", "X");
    SamplePlayer& copy = rig.slot(1);
    ASSERT_TRUE(loadRamp(copy, track->getLocationId(), 1500.0, 2000.0));
    EXPECT_EQ(copy.contentName(false), u"A:B (1.5s - 3.5s)");
    EXPECT_EQ(copy.contentName(true), u"X-A:B (1.5s - 3.5s)");
    EXPECT_EQ(SamplePlayer::fileNameOf(copy.contentName(true)), u"X-A_B (1.5s - 3.5s)");
    EXPECT_EQ(SamplePlayer::fileNameOf(u"a/b\\c?d*e:f\"g<h>i|j.k"), u"a_b_c_d_e_f_g_h_i_j.k");
    // A source gone from the collection leaves no name.
    ASSERT_TRUE(rig.collection->removeEntry(track->getLocationId()));
    EXPECT_EQ(copy.contentName(false), u"");
}

// ---- autosave --------------------------------------------------------------------------

// With "Sampleslot Autosave" on, a copied sample heard on air three times
// (three starts, or three loop wraps) asks once for "Save Sample"; an
// unload and a new copy arm it again. Off air, or with the autosave off,
// nothing is counted.
TEST(SamplePlayerAutosave, ThreeStartsOrLoopWrapsOnAirSaveOnceUntilTheNextSample)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    auto start = [&] {
        rig.set(0, kDeckPlay, I(1));
        rig.run(2);
        rig.set(0, kDeckPlay, I(0));
        rig.run(2);
    };
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 5000.0));
    start(); // off air
    EXPECT_EQ(s.startsOnAir(), 0u);
    rig.channel.setControlValue(kMixerOnAir, F(1.0));
    for (int i = 0; i < 2; ++i) start();
    EXPECT_EQ(s.startsOnAir(), 2u);
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 0);
    start();
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 1);
    EXPECT_FALSE(s.isAutosaveArmed());
    for (int i = 0; i < 3; ++i) start();
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 1); // once per sample
    // A new sample arms it again; now three wraps of a 100 ms loop.
    s.unload();
    EXPECT_TRUE(s.isAutosaveArmed());
    EXPECT_EQ(s.startsOnAir(), 0u);
    ASSERT_TRUE(loadRamp(s, 0, 0.0, 100.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.set(0, kDeckPlay, I(1)); // a start: 1
    rig.run(60);                 // 174 ms: one wrap
    EXPECT_EQ(s.loopWrapsOnAir(), 1u);
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 1);
    rig.run(80);                 // 232 ms more: three wraps
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 2);

    // Autosave off: nothing asked.
    SampleDeckRig quiet;
    quiet.channel.setControlValue(kMixerOnAir, F(1.0));
    quiet.set(0, kGlobalSampleSlotAutosave, I(0));
    ASSERT_TRUE(loadRamp(quiet.slot(0), 0, 0.0, 100.0));
    quiet.set(0, kSampleSlotPlayMode, I(1));
    quiet.set(0, kDeckPlay, I(1));
    quiet.run(200);
    EXPECT_EQ(quiet.asked(0, kSampleSlotExport), 0);
}

// A sample from the collection is not modified: it is never saved by
// itself.
TEST(SamplePlayerAutosave, ASampleFromTheCollectionIsNeverSavedByItself)
{
    SampleDeckRig rig;
    rig.channel.setControlValue(kMixerOnAir, F(1.0));
    ASSERT_EQ(rig.slot(0).loadEntry(rig.stored(0.2)), 0);
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.set(0, kDeckPlay, I(1));
    rig.run(400);
    EXPECT_EQ(rig.asked(0, kSampleSlotExport), 0);
}

// ---- the play mode tag -------------------------------------------------------------------

// A change of play mode of a sample from the collection is written into its
// entry's sample type on the GUI tick, never by the handler (which runs on
// the audio thread for mapped input and allocates nothing).
TEST(SamplePlayerPlayModeTag, AChangedPlayModeReachesTheEntryOnTheGuiTick)
{
    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
    SmartPtr<ContentEntryTrack> track = rig.stored(1.0);
    ASSERT_EQ(s.loadEntry(track), 0);
    rig.set(0, kSampleSlotPlayMode, I(1));
    s.onGuiTick();
    rig.pass(); // first use of every path
    EXPECT_EQ(rig.entry(track->getLocationId())->getAttr53State(), 0);
    {
        TestSupport::AllocationCounter audio;
        s.setControlValue(kSampleSlotPlayMode, I(0));
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(rig.entry(track->getLocationId())->getAttr53State(), 0);
    s.onGuiTick();
    EXPECT_EQ(rig.entry(track->getLocationId())->getAttr53State(), 1);
    rig.set(0, kSampleSlotPlayMode, I(1));
    s.onGuiTick();
    EXPECT_EQ(rig.entry(track->getLocationId())->getAttr53State(), 0);
    // A sample not from the collection has no entry to write.
    SamplePlayer& copy = rig.slot(1);
    ASSERT_TRUE(loadRamp(copy, track->getLocationId(), 0.0, 200.0));
    rig.set(1, kSampleSlotPlayMode, I(0));
    copy.onGuiTick();
    EXPECT_EQ(rig.entry(track->getLocationId())->getAttr53State(), 0);
}

// ---- saving ------------------------------------------------------------------------------

// A saved WAV file as libsndfile reads it: 16-bit PCM, two channels.
struct SndFile {
    explicit SndFile(const std::string& path) { file = sf_open(path.c_str(), SFM_READ, &info); }
    ~SndFile()
    {
        if (file) sf_close(file);
    }
    std::vector<short> frames()
    {
        std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
        sf_readf_short(file, samples.data(), info.frames);
        return samples;
    }
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

// A copied loop saved: the loops folder made, a 16-bit WAV named after the
// source and the range, read back by our reader and by libsndfile; an
// entry titled with the display name, marked as a saved sample, with the
// source's title, key, tempo and gains, its loop length in beats, its
// sample type, a grid marker at 0 and no key of its own, at the end of
// "_LOOPS"; the slot no longer modified.
TEST(SamplePlayerSave, ACopiedLoopIsSavedAsAWavFileAndEnteredIntoTheLoopsList)
{
    SampleDeckRig rig;
    TestSupport::TempDir dir;
    LoopsFolder loops(dir.path().string() + "/Loops/Mine");
    SmartPtr<ContentEntryTrack> source = rig.stored(4.0, 124.0f, 120.0, "A:B", "X");
    ByteKey256 key;
    key.setByte(0, 0x5a);
    key.setByte(255, 0xa5);
    source->setAudioId(key);
    source->setUnitFloat(0.75f);
    source->setAnalyzedDb(-3.5f);
    ASSERT_TRUE(rig.collection->commitChange(SmartPtr<ContentEntry>(source.get()), 0));
    ASSERT_FALSE(rig.collection->getListByName(u"_LOOPS"));

    SamplePlayer& s = rig.slot(0);
    ASSERT_TRUE(loadRamp(s, source->getLocationId(), 1500.0, 2000.0, 124.0));
    rig.set(0, kSampleSlotPlayMode, I(0)); // a one-shot
    ASSERT_TRUE(s.isModified());
    ASSERT_TRUE(s.exportSample());
    EXPECT_FALSE(s.isModified());
    ASSERT_EQ(loops.files(), std::vector<std::string>{"X-A_B (1.5s - 3.5s).wav"});
    const std::string path = loops.path + "/X-A_B (1.5s - 3.5s).wav";

    std::shared_ptr<MemoryAudioStream> held = heldAudio(s);
    const uint32_t frames = held->getTotalFrames();
    SndFile sf(path);
    ASSERT_TRUE(sf.file);
    EXPECT_EQ(sf.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(sf.info.channels, 2);
    EXPECT_EQ(sf.info.samplerate, 44100);
    ASSERT_EQ(sf.info.frames, sf_count_t(frames));
    const std::vector<short> pcm = sf.frames();
    WAVAudioStream ours;
    ASSERT_TRUE(ours.open(Hcy::GP::W(path).c_str()));
    EXPECT_EQ(ours.getTotalFrames(), frames);
    EXPECT_EQ(ours.bitsPerSample(), 16u);
    std::vector<float> left(WAVAudioStream::kBlockFrames), right(WAVAudioStream::kBlockFrames);
    ours.seekToBlock(1);
    ASSERT_EQ(ours.readBlock(left.data(), right.data()), WAVAudioStream::kBlockFrames);
    for (uint32_t i : {0u, 100u, 1023u}) {
        const uint32_t n = 1024 + i;
        EXPECT_NEAR(left[i], held->leftData()[n], 1.0 / 32767.0) << n;
        EXPECT_NEAR(right[i], held->rightData()[n], 1.0 / 32767.0) << n;
        EXPECT_NEAR(pcm[2 * n], held->leftData()[n] * 32768.0f, 1.0f) << n;
    }

    SmartPtr<ContentList> list = rig.collection->getListByName(u"_LOOPS");
    ASSERT_TRUE(list);
    const std::vector<uint32_t> rows = CollectionTest::rowIdsOf(*list);
    ASSERT_EQ(rows.size(), 1u);
    SmartPtr<ContentEntryTrack> saved = rig.entry(rows[0]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getLocation().fullPath(), Hcy::GP::W(path));
    EXPECT_EQ(saved->getTitle(), u"A:B (1.5s - 3.5s)");
    EXPECT_NE(saved->getFlags() & 0x10u, 0u);
    EXPECT_EQ(saved->getAttr51Text(), u"A:B");
    EXPECT_EQ(std::memcmp(saved->getAttr52Key().data(), key.data(), 256), 0);
    EXPECT_TRUE(saved->getAudioId().isNull());
    EXPECT_FLOAT_EQ(saved->getAttr50(), 1.5f);
    EXPECT_NEAR(saved->getAttr49(), 2.0 * 124.0 / 60.0, 1e-5);
    EXPECT_EQ(saved->getAttr53State(), 1);
    EXPECT_FLOAT_EQ(saved->getBpm(), 124.0f);
    EXPECT_FLOAT_EQ(saved->getBpmQuality(), 1.0f);
    EXPECT_FLOAT_EQ(saved->getAnalyzedDb(), -3.5f);
    EXPECT_TRUE(saved->hasPerceivedDb());
    EXPECT_FLOAT_EQ(saved->getPerceivedDb(), 0.0f); // unset on the source: 0 dB
    ASSERT_EQ(saved->getCueCount(), 1);
    EXPECT_EQ(saved->getCue(0)->getType(), ContentEntryTrackCue::TypeGrid);
    EXPECT_DOUBLE_EQ(saved->getCue(0)->getStart(), 0.0);
    // Not modified any more: a second save does nothing.
    EXPECT_FALSE(s.exportSample());
    EXPECT_EQ(loops.files().size(), 1u);
}

// A capture saved: named after its time, "Loop Recorder" as its source
// title, its own tempo at confidence 1.
TEST(SamplePlayerSave, ACaptureIsSavedUnderItsTimeWithItsOwnTempo)
{
    SampleDeckRig rig;
    TestSupport::TempDir dir;
    LoopsFolder loops(dir.path().string());
    SamplePlayer& s = rig.slot(2);
    ASSERT_TRUE(s.loadCapture(*SampleSlotTest::rampStream(8820), 0, 8820, 132.0,
                              Hcy::GP::DateTime(15, 12, 2026, 9, 5, 7)));
    rig.pass(); // the capture loops
    ASSERT_TRUE(s.exportSample());
    ASSERT_EQ(loops.files(), std::vector<std::string>{"Loop Recorder 2026y12m15d_07h05m09s.wav"});
    const std::vector<uint32_t> rows = CollectionTest::rowIdsOf(*rig.collection->getListByName(u"_LOOPS"));
    ASSERT_EQ(rows.size(), 1u);
    SmartPtr<ContentEntryTrack> saved = rig.entry(rows[0]);
    EXPECT_EQ(saved->getTitle(), u"Loop Recorder 2026/12/15 07:05:09");
    EXPECT_EQ(saved->getAttr51Text(), u"Loop Recorder");
    EXPECT_FALSE(saved->hasAttr52Key());
    EXPECT_FLOAT_EQ(saved->getBpm(), 132.0f);
    EXPECT_FLOAT_EQ(saved->getBpmQuality(), 1.0f);
    EXPECT_EQ(saved->getAttr53State(), 0);
    EXPECT_NEAR(saved->getAttr49(), 0.2 * 132.0 / 60.0, 1e-5);
}

// The same loop saved twice, and two captures of the same second: each
// save gets a file of its own ("... (2).wav"), the first file and its
// entry keep their audio. A sample without a name is saved as "Sample".
TEST(SamplePlayerSave, ASecondSaveOfTheSameNameNeverWritesOverTheFirst)
{
    SampleDeckRig rig;
    TestSupport::TempDir dir;
    LoopsFolder loops(dir.path().string());
    const Hcy::GP::DateTime time(15, 12, 2026, 9, 5, 7);
    ASSERT_TRUE(rig.slot(0).loadCapture(*SampleSlotTest::rampStream(4410), 0, 4410, 120.0, time));
    ASSERT_TRUE(rig.slot(1).loadCapture(*SampleSlotTest::rampStream(8820), 0, 8820, 120.0, time));
    ASSERT_TRUE(rig.slot(0).exportSample());
    ASSERT_TRUE(rig.slot(1).exportSample());
    ASSERT_TRUE(loadRamp(rig.slot(2), 0, 0.0, 300.0));
    ASSERT_TRUE(rig.slot(2).exportSample());
    ASSERT_TRUE(loadRamp(rig.slot(2), 0, 0.0, 400.0));
    ASSERT_TRUE(rig.slot(2).exportSample());
    EXPECT_EQ(loops.files(), (std::vector<std::string>{"Loop Recorder 2026y12m15d_07h05m09s (2).wav",
                                                        "Loop Recorder 2026y12m15d_07h05m09s.wav", "Sample (2).wav",
                                                        "Sample.wav"}));
    const auto framesOf = [&](const std::string& name) {
        SndFile sf(loops.path + "/" + name);
        return sf.file ? sf.info.frames : sf_count_t(-1);
    };
    EXPECT_EQ(framesOf("Loop Recorder 2026y12m15d_07h05m09s.wav"), 4410);
    EXPECT_EQ(framesOf("Loop Recorder 2026y12m15d_07h05m09s (2).wav"), 8820);
    EXPECT_EQ(framesOf("Sample.wav"), 13230);
    EXPECT_EQ(framesOf("Sample (2).wav"), 17640);
    // Four entries, each on its own file.
    const std::vector<uint32_t> rows = CollectionTest::rowIdsOf(*rig.collection->getListByName(u"_LOOPS"));
    ASSERT_EQ(rows.size(), 4u);
    std::set<Hcy::GP::String> files;
    for (uint32_t id : rows) files.insert(rig.entry(id)->getLocation().fullPath());
    EXPECT_EQ(files.size(), 4u);
}

// The file of a saved loop is named from the source's artist and title
// tags, which have no length limit and may hold any character: a title
// longer than a file name may be, with a line end, a control character and
// a "/.." in it, still saves, twice, each time to a new file in the loops
// folder whose name is cut at a character's end to leave room for the
// number and holds no control character.
TEST(SamplePlayerSave, ALongTitleWithControlCharactersSavesUnderABoundedName)
{
    SampleDeckRig rig;
    TestSupport::TempDir dir;
    LoopsFolder loops(dir.path().string() + "/Loops");
    std::string title = "Line\nbreak\x01/..";
    for (int i = 0; i < 100; ++i) title += "\xC3\xB6\xE2\x82\xAC"; // "ö€", five bytes
    SmartPtr<ContentEntryTrack> source = rig.stored(2.0, 120.0f, 120.0, title.c_str(), "X");
    ASSERT_TRUE(loadRamp(rig.slot(0), source->getLocationId(), 0.0, 500.0));
    ASSERT_TRUE(rig.slot(0).exportSample());
    ASSERT_TRUE(loadRamp(rig.slot(1), source->getLocationId(), 0.0, 300.0));
    ASSERT_TRUE(rig.slot(1).exportSample());

    // 16 bytes, 45 times five and one "ö": 243 bytes.
    std::string stem = "X-Line_break__..";
    for (int i = 0; i < 45; ++i) stem += "\xC3\xB6\xE2\x82\xAC";
    stem += "\xC3\xB6";
    ASSERT_EQ(stem.size(), SamplePlayer::kMaxFileNameBytes);
    EXPECT_EQ(loops.files(), (std::vector<std::string>{stem + " (2).wav", stem + ".wav"}));
    // Nothing beside the loops folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // Each entry's own display title keeps the tag as it is.
    const std::vector<uint32_t> rows = CollectionTest::rowIdsOf(*rig.collection->getListByName(u"_LOOPS"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rig.entry(rows[0])->getLocation().fullPath(), Hcy::GP::W(loops.path + "/" + stem + ".wav"));
    EXPECT_TRUE(rig.entry(rows[0])->getTitle().starts_with(u"Line\nbreak\x01/.."));

    EXPECT_EQ(SamplePlayer::fileNameOf(u".."), u"");
    EXPECT_EQ(SamplePlayer::fileNameOf(Hcy::GP::String(u"a\0b\x7f", 4)), u"a_b_");
}

// A save that cannot make the loops folder, or whose source track left the
// collection, writes nothing and leaves the slot modified for a later try.
TEST(SamplePlayerSave, AFailedSaveWritesNothingAndLeavesTheSlotModified)
{
    SampleDeckRig rig;
    TestSupport::TempDir dir;
    SamplePlayer& s = rig.slot(0);
    SmartPtr<ContentEntryTrack> source = rig.stored(2.0);
    ASSERT_TRUE(loadRamp(s, source->getLocationId(), 0.0, 500.0));
    {
        // No loops folder set at all.
        SorvanePaths none;
        EXPECT_FALSE(s.exportSample());
        EXPECT_TRUE(s.isModified());
    }
    {
        // A file where the folder should be.
        const std::string blocked = dir.path().string() + "/file";
        std::ofstream(blocked) << "x";
        LoopsFolder loops(blocked + "/Loops");
        EXPECT_FALSE(s.exportSample());
        EXPECT_TRUE(s.isModified());
    }
    LoopsFolder loops(dir.path().string() + "/Loops");
    ASSERT_TRUE(rig.collection->removeEntry(source->getLocationId()));
    EXPECT_FALSE(s.exportSample());
    EXPECT_TRUE(s.isModified());
    EXPECT_TRUE(loops.files().empty());
    EXPECT_FALSE(rig.collection->getListByName(u"_LOOPS"));
}


// ---- after every block --------------------------------------------------------------

namespace {

// The playhead a reader gets equals what the player would publish now.
void expectPlayheadIsCurrent(SamplePlayer& s, const char* step)
{
    SCOPED_TRACE(step);
    const TrackPlayer::Playhead p = s.playhead();
    EXPECT_EQ(std::bit_cast<uint64_t>(p.positionSeconds), std::bit_cast<uint64_t>(s.positionSeconds()));
    EXPECT_EQ(p.loopEngaged, s.isLoopEngaged());
    EXPECT_EQ(p.insideLoop, s.isInsideActiveLoop());
}

} // namespace

// A slot holding a one-second ramp, filled and run three blocks: at rest
// with its playhead published.
class SamplePlayerAfterRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadRamp(s, 0, 0.0, 1000.0, 120.0));
        rig.fill();
        rig.run(3);
    }

    SampleDeckRig rig;
    SamplePlayer& s = rig.slot(0);
};

// A slot at rest publishes the same playhead block after block (the
// publication is then left out); every change made at rest shows in the
// playhead of the very block after it: a seek, a new active cue, the loop
// engaged and let go, a play and a stop.
TEST_F(SamplePlayerAfterRender, APlayheadAtRestStandsAndEveryChangeShowsInTheNextBlock)
{
    expectPlayheadIsCurrent(s, "loaded, at rest");
    const TrackPlayer::Playhead before = s.playhead();
    rig.run(3);
    EXPECT_EQ(std::bit_cast<uint64_t>(s.playhead().positionSeconds), std::bit_cast<uint64_t>(before.positionSeconds));

    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"seek to the middle", [&] { rig.set(0, kDeckSeek, F(0.5)); }},
        {"a loop cue of 200 ms at 100 ms", [&] { s.setActiveCue(SampleSlotTest::loopCue(100.0, 200.0)); }},
        {"seek into the loop", [&] { rig.set(0, kDeckSeek, F(0.15)); }},
        {"play", [&] { rig.set(0, kDeckPlay, I(1)); }},
        {"stop", [&] { rig.set(0, kDeckPlay, I(0)); }},
        {"seek back to the start", [&] { rig.set(0, kDeckSeek, F(0.0)); }},
    };
    for (const auto& step : steps) {
        step.change();
        rig.run(1);
        expectPlayheadIsCurrent(s, step.step);
        const TrackPlayer::Playhead p = s.playhead();
        EXPECT_EQ(p.cue().getStart(), s.getLoopStartSeconds() * 1000.0) << step.step;
        EXPECT_EQ(p.cueLengthMs, s.activeLoopLengthMs()) << step.step;
    }
    rig.set(0, kDeckSeek, F(0.5));
    rig.run(1);
    EXPECT_NEAR(s.playhead().positionSeconds, 0.5, 0.01);
}

// While a load or unload holds the loader's open lock the position display
// waits (it would read a stream half replaced), but the levels and "Slot
// State" are shown as ever; once the lock is let go the next block shows
// the position again.
TEST_F(SamplePlayerAfterRender, WhileTheLoaderIsHeldLevelsAndStateShowAndThePositionWaits)
{
    rig.set(0, kDeckSeek, F(0.25));
    rig.run(2);
    ASSERT_NEAR(rig.value(0, kDeckSeek).toDouble(), 0.25, 0.01);

    // Wrong values written unmarked, as no handler should run for them.
    MappedControlValue* seek = s.findValue(kDeckSeek);
    MappedControlValue* state = s.findValue(kSampleSlotState);
    MappedControlValue* levelLeft = s.findValue(kMixerPreFaderLevelL);
    ASSERT_TRUE(seek && state && levelLeft);

    std::atomic<bool> held{false}, release{false};
    std::thread loader([&] {
        s.reader()->loader().enterOpenLock();
        held.store(true);
        while (!release.load()) std::this_thread::yield();
        s.reader()->loader().leaveOpenLock();
    });
    while (!held.load()) std::this_thread::yield();
    seek->setValue(F(0.75), false, false);
    state->setValue(I(SamplePlayer::Empty), false, false);
    levelLeft->setValue(F(0.5), false, false);
    s.afterRender();
    EXPECT_NEAR(seek->currentValue().toDouble(), 0.75, 1e-6) << "the position display ran without the lock";
    EXPECT_TRUE(state->currentValue().equalsInt(SamplePlayer::Loaded));
    EXPECT_EQ(levelLeft->currentValue().toDouble(), 0.0);
    release.store(true);
    loader.join();

    s.afterRender();
    EXPECT_NEAR(seek->currentValue().toDouble(), 0.25, 0.01);
    expectPlayheadIsCurrent(s, "after the lock");
}

} // namespace SamplePlayerTests
