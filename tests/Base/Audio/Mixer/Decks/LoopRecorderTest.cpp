// The loop recorder inside a mixer deck on the null device: loops of 4 to 32
// beats at the master tempo, started on the master's beat (checked on a
// click track), overdubs with decay that wrap at the loop's end, undo and
// redo, the state moves and their controls, the gains, the loader's re-reads
// and the copy into a sample slot; and the input history on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Base/Audio/Mixer/Decks/AudioSampler.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "tests/Base/Audio/Mixer/Decks/LoopRecorderRig.h"
#include "tests/Base/Audio/Mixer/Decks/SampleDeckRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace LoopRecorderTest;
using EngineControl::kLoopRecorderRecord;
using MixerControl::kLoopRecorderPlayPause;
using MixerControl::kLoopRecorderSize;
using MixerControl::kSourceSelect;

// Record switched on through its control, as the user does.
void pressRecord(RecorderRig& rig) { rig.change(kLoopRecorderRecord, RecorderRig::I(1)); }

// Blocks until the recorder reaches the state (at most `limit` blocks).
bool runUntilState(RecorderRig& rig, int32_t state, int limit)
{
    for (int i = 0; i < limit && rig.rec().getState() != state; ++i) rig.block();
    return rig.rec().getState() == state;
}

// The index of the largest sample of the loop's left side in [from, to).
uint32_t loudestFrame(LoopRecorder& rec, uint32_t from, uint32_t to)
{
    uint32_t best = from;
    float peak = -1.0f;
    for (uint32_t i = from; i < to; ++i) {
        const float v = std::fabs(rec.loopSample(i, false));
        if (v > peak) {
            peak = v;
            best = i;
        }
    }
    return best;
}

} // namespace

// ---- the input history ------------------------------------------------------------------

// A ring of 1 s x 1000 Hz x 1.5 + 64 = 1564 frames, fed 100-frame blocks of
// a counting signal: reads end `delay` frames before the newest frame and
// unwrap across the ring's end; the answers of the refused reads.
TEST(AudioSamplerHistory, ReadsCountBackFromTheNewestFrameAcrossTheWrap)
{
    EXPECT_EQ(AudioSampler::capacityFor(32, 44100), 2116864u);
    AudioSampler sampler(1);
    sampler.setFormat(100, 1000);
    ASSERT_EQ(sampler.capacity(), 1564u);
    float value = 0.0f;
    for (int b = 0; b < 20; ++b) { // 2000 frames: the ring has wrapped
        AudioWavePair& block = sampler.getWorkBuffer();
        for (uint32_t i = 0; i < 100; ++i) {
            block.left()[i] = value;
            block.right()[i] = -value;
            value += 1.0f;
        }
        sampler.afterRender();
    }
    // Newest frame: 1999.
    std::vector<float> l(1600, -7.0f), r(1600, -7.0f);
    EXPECT_EQ(sampler.readDelayed(0, l.data(), r.data(), 0), AudioSampler::ReadOk);
    EXPECT_EQ(l[0], -7.0f);
    EXPECT_EQ(sampler.readDelayed(10, nullptr, r.data(), 0), AudioSampler::ReadNoDestination);
    EXPECT_EQ(sampler.readDelayed(1000, l.data(), r.data(), 565), AudioSampler::ReadTooLarge);
    EXPECT_EQ(sampler.readDelayed(1565, l.data(), r.data(), 0), AudioSampler::ReadTooLarge);
    EXPECT_EQ(l[0], -7.0f);
    struct Case {
        uint32_t count, delay;
    };
    for (const Case c : {Case{1, 0}, Case{128, 0}, Case{500, 37}, Case{1564, 0}, Case{1000, 564}}) {
        ASSERT_EQ(sampler.readDelayed(c.count, l.data(), r.data(), c.delay), AudioSampler::ReadOk);
        const float first = 2000.0f - float(c.count + c.delay);
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(l[i], first + float(i)) << c.count << " " << c.delay << " " << i;
            ASSERT_EQ(r[i], -(first + float(i)));
        }
    }
}

// The history's rings (48,064 frames at 1000 Hz) are made only once the
// input first sounds: silence goes into the 2,064-frame bridge, the first
// sound asks for the rings, another thread makes them, and the next block
// takes them over with the bridge's frames in place. Reads before and after
// the hand-over give what a ring there from the start would hold: silence,
// then the counting signal, across the moment of the hand-over.
TEST(AudioSamplerHistory, TheRingsAreMadeAtTheFirstSoundAndHoldTheBridgesFrames)
{
    AudioSampler sampler(32);
    sampler.setFormat(100, 1000);
    ASSERT_EQ(sampler.capacity(), 48064u);
    ASSERT_EQ(sampler.bridgeFrames(), 2064u);
    uint64_t frame = 0;
    // Frame f carries f - 2499 from frame 2500 on (the first sound), 0 before.
    auto valueAt = [](uint64_t f) { return f >= 2500 ? float(f - 2499) : 0.0f; };
    auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            AudioWavePair& block = sampler.getWorkBuffer();
            for (uint32_t i = 0; i < 100; ++i, ++frame) {
                block.left()[i] = valueAt(frame);
                block.right()[i] = -valueAt(frame);
            }
            sampler.afterRender();
        }
    };
    auto check = [&](uint32_t count, uint32_t delay) {
        std::vector<float> l(count, -7.0f), r(count, -7.0f);
        ASSERT_EQ(sampler.readDelayed(count, l.data(), r.data(), delay), AudioSampler::ReadOk);
        // Frames before the first written one are silence too.
        const int64_t first = int64_t(frame) - int64_t(count + delay);
        for (uint32_t i = 0; i < count; ++i) {
            const float want = first + int64_t(i) < 0 ? 0.0f : valueAt(uint64_t(first + int64_t(i)));
            ASSERT_EQ(l[i], want) << count << " " << delay << " " << i;
            ASSERT_EQ(r[i], -want);
        }
    };
    feed(25); // silence
    EXPECT_FALSE(sampler.historyWanted());
    EXPECT_FALSE(sampler.makeHistory()) << "no rings before the first sound";
    check(2500, 0);
    check(500, 4000);
    feed(12); // the first sound at frame 2500
    EXPECT_TRUE(sampler.historyWanted());
    EXPECT_FALSE(sampler.holdsHistory());
    check(1000, 0); // served by the bridge
    check(3000, 500);
    EXPECT_TRUE(sampler.makeHistory());
    EXPECT_FALSE(sampler.holdsHistory()) << "taken over by the next block";
    feed(1);
    EXPECT_TRUE(sampler.holdsHistory());
    check(3800, 0);
    check(100, 3700);
    feed(600); // 60,000 frames more: the rings have wrapped
    check(48064, 0);
    check(1, 48063);
    EXPECT_EQ(sampler.readDelayed(48064, std::vector<float>(48064).data(), std::vector<float>(48064).data(), 1),
              AudioSampler::ReadTooLarge);
}

// ---- loop length and the pass set-up ------------------------------------------------------

// The loop is the size at the master tempo; the pass writes 64 frames more;
// 32 beats at 40 BPM is exactly 48 s and fills the buffers to the frame.
TEST(LoopRecorderPass, TheLoopIsTheSizeAtTheMasterTempoAndTheLongestOneFits)
{
    struct Case {
        float bpm;
        int32_t sizeIndex;
        int32_t beats, loopFrames, writeTarget;
    };
    for (const Case c : {Case{120.0f, 0, 4, 88200, 88264}, Case{120.0f, 2, 16, 352800, 352864},
                         Case{40.0f, 3, 32, 2116800, 2116864}}) {
        RecorderRig rig(c.bpm);
        rig.change(kLoopRecorderSize, RecorderRig::I(c.sizeIndex));
        EXPECT_EQ(rig.rec().sampler().capacity(), 2116864u);
        rig.block(); // the master tempo reaches the recorder
        pressRecord(rig);
        rig.block();
        EXPECT_EQ(rig.rec().getState(), LoopRecorder::FirstPass);
        EXPECT_EQ(rig.rec().getLoopBeats(), c.beats);
        EXPECT_EQ(rig.rec().loopFrames(), c.loopFrames);
        EXPECT_EQ(rig.rec().preparedPass().writeTarget, c.writeTarget);
    }
    // The longest loop, written whole: a first pass with Play off ends by
    // itself (state 1) with every frame, the tail included, in the buffer.
    RecorderRig rig(40.0f);
    rig.fixedPhase = 0.0f;
    rig.dc.store(0.125f);
    rig.clickLevel.store(0.0f);
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.change(kLoopRecorderSize, RecorderRig::I(3));
    rig.blocks(2);
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 17000));
    EXPECT_EQ(rig.rec().passFields().writeTarget, 0);
    for (uint32_t i : {0u, 1000000u, 2116799u, 2116863u}) EXPECT_FLOAT_EQ(rig.rec().loopSample(i, false), 0.125f) << i;
}

// The beat just gone by becomes pre-roll, one still to come skip; "Ext"
// arrives late by the latency setting, the other sources do not.
TEST(LoopRecorderPass, PreRollSkipAndCountdownFollowTheMasterPhaseAndTheExternalLatency)
{
    struct Case {
        float phase;
        int32_t source;
        int32_t preRoll, skip, countdown;
    };
    const Case cases[] = {
        {0.25f, 0, 5512, 0, 82688},  // 5512.5 truncated
        {-0.25f, 0, 0, 5512, 93712}, // the beat in 5512.5 frames
        {0.0f, 0, 0, 0, 88200},      {0.0f, 2, 0, 441, 88200}, // "Ext": 10 ms late
        {0.25f, 2, 5512, 441, 82688}, {0.0f, 1, 0, 0, 88200},  {0.0f, 3, 0, 0, 88200},
    };
    for (const Case& c : cases) {
        RecorderRig rig;
        rig.fixedPhase = c.phase;
        rig.applySettings(10.0f, 0.0f);
        EXPECT_EQ(rig.rec().latencyMs(), 10);
        rig.change(kSourceSelect, RecorderRig::I(c.source));
        rig.block();
        pressRecord(rig);
        rig.block();
        const LoopRecorder::PassFields p = rig.rec().preparedPass();
        EXPECT_EQ(p.preRoll, c.preRoll) << c.phase << " " << c.source;
        EXPECT_EQ(p.skip, c.skip) << c.phase << " " << c.source;
        EXPECT_EQ(p.startCountdown, c.countdown) << c.phase << " " << c.source;
        EXPECT_EQ(p.writeTarget, 88264);
        // Counted down by the block that prepared the pass.
        EXPECT_EQ(rig.rec().passFields().startCountdown, c.countdown - 128);
    }
}

// A click track on the master's beat, recorded from "Ext" starting at
// moments just after and just before a beat: the loop's first frame is the
// beat, and the other three beats follow a beat apart.
TEST(LoopRecorderPass, TheRecordedLoopStartsOnTheBeatOfTheClickTrack)
{
    for (const int warmUp : {190, 210, 300, 345}) {
        RecorderRig rig;
        rig.change(kSourceSelect, RecorderRig::I(2));
        rig.blocks(warmUp);
        const double phase = rig.phaseAt(rig.frame);
        pressRecord(rig);
        rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
        ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800)) << warmUp;
        LoopRecorder& rec = rig.rec();
        // Beats 1 to 4 (the fourth is the next loop's first, in the tail):
        // the phase is a float, so the pre-roll or skip truncated from it may
        // miss the beat by a frame, and the first beat may lie one frame
        // before the loop.
        for (uint32_t beat = 1; beat <= 4; ++beat) {
            const uint32_t at = beat * 22050;
            const uint32_t loud = loudestFrame(rec, at - 100, at + 60);
            EXPECT_LE(std::abs(int64_t(loud) - int64_t(at)), 1) << "start phase " << phase << " beat " << beat;
            EXPECT_NEAR(rec.loopSample(loud, false), 0.125f, 1e-6f) << phase << " " << beat;
            EXPECT_NEAR(rec.loopSample(loud, true), -0.125f, 1e-6f) << phase << " " << beat;
        }
        // Nothing but the clicks.
        int loudFrames = 0;
        for (uint32_t i = 0; i < 88264; ++i) loudFrames += std::fabs(rec.loopSample(i, false)) > 0.01f;
        EXPECT_GE(loudFrames, 4) << phase;
        EXPECT_LE(loudFrames, 5) << phase;
        if (loudFrames == 5) { EXPECT_LE(loudestFrame(rec, 0, 100), 1u) << phase; }
    }
}

// Each source records its own signal: the mix and the microphone bus carry
// "Aux In", "Ext" the send return, the cue bus nothing here.
TEST(LoopRecorderPass, EachSourceRecordsItsOwnSignal)
{
    struct Case {
        int32_t source;
        float level;
    };
    for (const Case c : {Case{0, 0.5f}, Case{1, 0.0f}, Case{2, 0.125f}, Case{3, 0.5f}}) {
        RecorderRig rig(300.0f);
        rig.dc.store(0.5f);
        rig.clickLevel.store(0.0f);
        rig.change(kSourceSelect, RecorderRig::I(c.source));
        rig.blocks(4);
        pressRecord(rig);
        rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
        ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 400));
        EXPECT_NEAR(rig.rec().loopSample(20000, false), c.level, 1e-5f) << c.source;
        EXPECT_NEAR(rig.rec().loopSample(20000, true), -c.level, 1e-5f) << c.source;
    }
}

// ---- states -------------------------------------------------------------------------------

// The first pass with Play on: playback starts when the countdown ends
// (state 3 to 2) while the pass still writes its tail, "Loop Recorder
// Record" goes off, and its handler's stop ends the pass (fields cleared,
// the loop kept, state 2). The beat 50 frames back: the loop is complete
// 88,150 frames on, its tail 64 frames later, in the block after.
TEST(LoopRecorderStates, TheFirstPassPlaysWhenTheCountdownEndsAndEndsThroughTheRecordControl)
{
    RecorderRig rig;
    rig.fixedPhase = 50.5f / 22050.0f;
    rig.block();
    pressRecord(rig);
    EXPECT_EQ(rig.rec().getState(), LoopRecorder::FirstPass);
    EXPECT_EQ(rig.intOf(kLoopRecorderRecord), 1);
    EXPECT_TRUE(rig.rec().playFlag());
    EXPECT_FALSE(rig.control(kLoopRecorderSize).channelEnabled(0));
    rig.blocks(688);
    EXPECT_EQ(rig.rec().preparedPass().preRoll, 50);
    EXPECT_EQ(rig.rec().getState(), LoopRecorder::FirstPass);
    EXPECT_FALSE(rig.rec().isLoopReady());
    rig.block();
    EXPECT_EQ(rig.rec().getState(), LoopRecorder::Playing);
    EXPECT_TRUE(rig.rec().isLoopReady());
    EXPECT_EQ(rig.intOf(kLoopRecorderRecord), 0);
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderState), LoopRecorder::Playing);
    EXPECT_EQ(rig.rec().passFields().writePos, 50 + 689 * 128);
    rig.blocks(2);
    EXPECT_TRUE(rig.rec().isPlaying());
    // Still set up: the tail written, then nothing more.
    EXPECT_EQ(rig.rec().passFields().writeTarget, 88264);
    EXPECT_EQ(rig.rec().passFields().writePos, 88264);
    rig.guiTick(); // record(false): stop
    rig.block();
    EXPECT_EQ(rig.rec().passFields().writeTarget, 0);
    EXPECT_EQ(rig.rec().getState(), LoopRecorder::Playing);
    EXPECT_EQ(rig.rec().loopFrames(), 88200);
    // Play off: held.
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    EXPECT_EQ(rig.rec().getState(), LoopRecorder::Held);
    rig.blocks(2);
    EXPECT_FALSE(rig.rec().isPlaying());
}

// Stopped before the first pass completes: discarded, empty; Del empties a
// held loop and its undo.
TEST(LoopRecorderStates, AnUnfinishedFirstPassIsDiscardedAndDelEmptiesEverything)
{
    RecorderRig rig;
    rig.dc.store(0.5f);
    rig.change(kSourceSelect, RecorderRig::I(2));
    pressRecord(rig);
    rig.blocks(100);
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    LoopRecorder& rec = rig.rec();
    EXPECT_EQ(rec.getState(), LoopRecorder::Empty);
    EXPECT_EQ(rec.loopFrames(), 0);
    EXPECT_FALSE(rec.isLoopReady());
    EXPECT_FALSE(rec.playFlag());
    rig.block();
    EXPECT_EQ(rec.passFields().writeTarget, 0);
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderState), 0);
    EXPECT_TRUE(rig.control(kLoopRecorderSize).channelEnabled(0));

    // A loop held, overdubbed once (undo possible), then deleted.
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    pressRecord(rig);
    rig.blocks(10);
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::UndoPossible);
    rig.change(MixerControl::kLoopRecorderDel, RecorderRig::I(1));
    EXPECT_EQ(rec.getState(), LoopRecorder::Empty);
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::NoUndo);
    EXPECT_EQ(rec.loopFrames(), 0);
    EXPECT_FALSE(rec.isLoopReady());
    rig.blocks(3);
    EXPECT_FALSE(rec.isPlaying());
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderUndoState), 0);
}

// Index 4 (and a negative one) of size and source are refused; a tempo that
// gives no frames refuses Record.
TEST(LoopRecorderStates, RefusedSizesSourcesAndTemposLeaveEverythingAsItWas)
{
    RecorderRig rig;
    LoopRecorder& rec = rig.rec();
    rec.setSizeIndex(2);
    rec.setSource(3);
    for (int32_t bad : {4, -1, 99}) {
        rec.setSizeIndex(bad);
        rec.setSource(bad);
    }
    EXPECT_EQ(rec.selectedBeats(), 16);
    EXPECT_EQ(rec.source(), 3);
    for (float tempo : {0.0f, -120.0f, std::nanf("")}) {
        rec.setMasterClock(tempo, 0.0f);
        rec.record(true);
        EXPECT_EQ(rec.getState(), LoopRecorder::Empty) << tempo;
        EXPECT_EQ(rec.loopFrames(), 0);
    }
}

// ---- overdubs, undo and redo --------------------------------------------------------------

// A held loop of 0.1 (DC), overdubbed with 0.2 at decay 10 %: 0.9 x 0.1 +
// 0.2 where written once; the overdub goes on past the loop's end at frame 0
// (so the frames written twice follow where it started); stop keeps the loop
// and re-reads it whole.
TEST(LoopRecorderOverdub, EachPassKeepsNinetyPercentAndWrapsAtTheLoopEnd)
{
    RecorderRig rig;
    TraceCapture traces;
    rig.applySettings(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(rig.rec().overdubDecay(), 0.1f);
    rig.fixedPhase = 0.0f;
    rig.dc.store(0.1f);
    rig.clickLevel.store(0.0f);
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.blocks(2);
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    LoopRecorder& rec = rig.rec();
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::NoUndo);
    for (uint32_t i : {0u, 44100u, 88199u}) EXPECT_FLOAT_EQ(rec.loopSample(i, false), 0.1f) << i;
    EXPECT_FLOAT_EQ(rec.loopSample(5000, false), 0.1f);

    rig.dc.store(0.2f);
    pressRecord(rig);
    EXPECT_EQ(rec.getState(), LoopRecorder::Overdub);
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::UndoPossible);
    EXPECT_TRUE(rec.isOverdubMode());
    rig.block();
    const int32_t start = rec.preparedPass().writePos;
    EXPECT_EQ(rec.preparedPass().writeTarget, 88264);
    EXPECT_EQ(rec.preparedPass().startCountdown, 0);
    // 690 blocks in all: 88320 frames, 120 more than the loop.
    rig.blocks(689);
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    EXPECT_EQ(rec.getState(), LoopRecorder::Playing);
    rig.block();
    const float once = 0.9f * 0.1f + 0.2f;
    const float twice = 0.9f * once + 0.2f;
    auto at = [&](int32_t offset) { return uint32_t((start + offset + 88200) % 88200); };
    EXPECT_NEAR(rec.loopSample(at(0), false), twice, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(100), false), twice, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(119), false), twice, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(120), false), once, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(-1), false), once, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(-1), true), -once, 1e-6f);
    EXPECT_NEAR(rec.loopSample(at(44100), false), once, 1e-6f);
    // The undo copy holds the loop before the overdub.
    EXPECT_NEAR(rec.undoSample(at(100), false), 0.1f, 1e-6f);
    rec.flushTraces();
    EXPECT_TRUE(traces.contains("Invalidating stream from 0 to 88200.\n")) << traces.text();
}

// The 64 frames past the loop's end are what the player's crossfade at the
// end reads: the first pass writes them with what followed the loop, the
// next lap's start, and every overdub lap keeps them equal to the loop's
// start as it writes there (also in the undo copy it exchanges).
TEST(LoopRecorderOverdub, OverdubLapsKeepTheFramesPastTheLoopEndEqualToTheLoopStart)
{
    RecorderRig rig;
    LoopRecorder& rec = rig.rec();
    rig.applySettings(0.0f, 10.0f);
    rig.fixedPhase = 0.0f;
    rig.dc.store(0.05f);
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.blocks(2);
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    const uint32_t end = uint32_t(rec.loopFrames());
    ASSERT_EQ(end, 88200u);
    const auto expectTailIsStart = [&](const char* when) {
        for (uint32_t i = 0; i < LoopRecorder::kTailFrames; ++i) {
            ASSERT_EQ(rec.loopSample(end + i, false), rec.loopSample(i, false)) << when << " frame " << i;
            ASSERT_EQ(rec.loopSample(end + i, true), rec.loopSample(i, true)) << when << " frame " << i;
        }
    };
    expectTailIsStart("first pass");
    const float firstPassStart = rec.loopSample(0, false);

    // Three and a half laps of overdub of another level with louder clicks.
    rig.dc.store(0.2f);
    rig.clickLevel.store(0.3f);
    pressRecord(rig);
    rig.blocks(int(3.5 * 88200 / 128));
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    rig.block();
    ASSERT_NE(rec.loopSample(0, false), firstPassStart);
    expectTailIsStart("after the overdub");
    rig.change(MixerControl::kLoopRecorderUndoRedo, RecorderRig::I(1));
    ASSERT_EQ(rec.getUndoState(), LoopRecorder::RedoPossible);
    expectTailIsStart("after undo");
}

// Undo brings the loop before the overdub back, a second undo (redo) the
// overdub; with nothing to undo the exchange is refused.
TEST(LoopRecorderOverdub, UndoTwiceRestoresTheOverdubAndNothingToUndoIsRefused)
{
    RecorderRig rig;
    TraceCapture traces;
    LoopRecorder& rec = rig.rec();
    rig.dc.store(0.1f);
    rig.clickLevel.store(0.0f);
    rig.change(kSourceSelect, RecorderRig::I(3));
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    EXPECT_FALSE(rec.switchBuffer());
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::NoUndo);

    rig.dc.store(0.5f); // no decay
    pressRecord(rig);
    rig.blocks(100);
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    rig.block();
    const uint32_t written = uint32_t(rec.preparedPass().writePos) + 1000;
    EXPECT_NEAR(rec.loopSample(written, false), 0.6f, 1e-6f);
    traces.clear();
    rig.change(MixerControl::kLoopRecorderUndoRedo, RecorderRig::I(1));
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::RedoPossible);
    EXPECT_NEAR(rec.loopSample(written, false), 0.1f, 1e-6f);
    EXPECT_TRUE(traces.contains("Invalidating stream from 0 to 88200.\n"));
    rig.block();
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderUndoState), 2);
    EXPECT_TRUE(rec.switchBuffer());
    EXPECT_EQ(rec.getUndoState(), LoopRecorder::UndoPossible);
    EXPECT_NEAR(rec.loopSample(written, false), 0.6f, 1e-6f);
    EXPECT_NEAR(rec.loopSample(written, true), -0.6f, 1e-6f);
}

// ---- gains, published controls, re-reads --------------------------------------------------

// The source gains pick one source; the dry and wet gains are the dry/wet
// crossfader's while playing or with "Ext", else the signal passes and no
// playback returns; the external return is the volume law, 0 outside 0..1.
TEST(LoopRecorderGains, SourcePassReturnAndWetGains)
{
    RecorderRig rig;
    LoopRecorder& rec = rig.rec();
    rec.setSource(1);
    for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(rec.sourceGain(s), s == 1 ? 1.0f : 0.0f);
    struct Case {
        float x;
        float wet;
    };
    for (const Case c : {Case{0.0f, 0.0f}, Case{0.75f, VolumeTable::instance().lookup(0.75f)},
                         Case{1.0f, VolumeTable::instance().lookup(1.0f)}, Case{-0.1f, 0.0f}, Case{1.5f, 0.0f}}) {
        rec.setDryWet(c.x);
        EXPECT_FLOAT_EQ(rec.externalReturnGain(), c.wet) << c.x;
    }
    rec.setDryWet(0.25f);
    Crossfader fader;
    fader.setPosition(0.25f);
    // Idle on "Cue": the signal passes, nothing returns.
    EXPECT_EQ(rec.passGain(), 1.0f);
    EXPECT_EQ(rec.returnGain(), 0.0f);
    // On "Ext": the crossfader's gains.
    rec.setSource(2);
    EXPECT_FLOAT_EQ(rec.passGain(), fader.gainA());
    EXPECT_FLOAT_EQ(rec.returnGain(), fader.gainB());
    // Playing on "Main": the crossfader's gains too.
    rec.setSource(0);
    rig.blocks(2);
    pressRecord(rig);
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Playing, 800));
    EXPECT_FLOAT_EQ(rec.passGain(), fader.gainA());
    EXPECT_FLOAT_EQ(rec.returnGain(), fader.gainB());
}

// While the first pass writes, "BeatPosition" is the beats written over the
// loop's beats; "State" and "Undo State" follow every block.
TEST(LoopRecorderGains, BeatPositionStateAndUndoStateArePublishedEveryBlock)
{
    RecorderRig rig;
    rig.fixedPhase = 0.0f;
    rig.block();
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    rig.blocks(345); // 44160 frames of 88200
    EXPECT_NEAR(rig.control(EngineControl::kLoopRecorderBeatPosition).currentValue(0).toDouble(),
                44160.0 / 88200.0, 1e-5);
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderState), LoopRecorder::FirstPass);
    EXPECT_EQ(rig.intOf(EngineControl::kLoopRecorderUndoState), 0);
}

// The loader re-reads what was written once more than 44,099 frames came in
// and at the pass end; an overdub's range that went round the loop's end is
// re-read in its two parts.
TEST(LoopRecorderGains, TheLoaderReReadsWhatWasWrittenTheWrappedRangeInTwoParts)
{
    RecorderRig rig;
    TraceCapture traces;
    LoopRecorder& rec = rig.rec();
    rig.fixedPhase = 0.0f;
    rig.block();
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    rec.flushTraces();
    EXPECT_EQ(traces.text(), "Invalidating stream from 0 to 44160.\nInvalidating stream from 44160 to 88264.\n");

    // An overdub from where the player stands (near the loop's start):
    // more than 44,099 frames written are re-read as one range.
    pressRecord(rig);
    rig.block();
    const int32_t start = rec.preparedPass().writePos;
    ASSERT_LT(start, 1000);
    traces.clear();
    rig.blocks(359);
    rec.flushTraces();
    EXPECT_EQ(traces.text(), "Invalidating stream from " + std::to_string(start) + " to " +
                                 std::to_string(start + 44160) + ".\n");
}

// A wrapped overdub range: an overdub started near the loop's end.
TEST(LoopRecorderGains, AnOverdubStartedNearTheEndIsReReadOnBothSidesOfTheWrap)
{
    RecorderRig rig;
    TraceCapture traces;
    LoopRecorder& rec = rig.rec();
    rig.fixedPhase = 0.0f;
    rig.block();
    pressRecord(rig);
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Playing, 800));
    rig.guiTick(); // the first pass ends
    // The player runs on until it is 20,000 frames before the loop's end. It
    // stands for a block whenever its loader is being refreshed, which a
    // loaded machine can make thousands of blocks: counted in time, not in
    // blocks.
    const auto position = [&] { return int32_t(rec.loopPlayer().positionSeconds() * 44100.0 + 0.5); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(position() > 68000 && position() < 69000) && std::chrono::steady_clock::now() < deadline) rig.block();
    ASSERT_TRUE(position() > 68000 && position() < 69000) << position();
    pressRecord(rig);
    rig.block();
    const int32_t start = rec.preparedPass().writePos;
    ASSERT_GT(start, 60000);
    traces.clear();
    // Up to the loop's end, then 44,100 frames more from its start.
    const int blocks = (88200 - start + 44100) / 128 + 2;
    rig.blocks(blocks);
    rec.flushTraces();
    const std::string text = traces.text();
    const std::string first = "Invalidating stream from " + std::to_string(start) + " to 88200.\n";
    ASSERT_EQ(text.find(first), 0u) << text;
    EXPECT_EQ(text.find("Invalidating stream from 0 to ", first.size()), first.size()) << text;
}

// ---- the copy into a sample slot ----------------------------------------------------------

// A held loop copied into a slot: the slot holds the loop's frames from 0
// (faded at both ends as every capture), the loop player's tempo, and the
// name "Loop Recorder" with the start time. An empty recorder copies nothing.
TEST(LoopRecorderCopy, ACopyHoldsTheLoopItsTempoAndItsStartTime)
{
    RecorderRig rig(125.0f);
    SampleDeckTest::SampleDeckRig slots;
    LoopRecorder& rec = rig.rec();
    SamplePlayer& slot = slots.slot(1);
    EXPECT_FALSE(rec.isLoopReady());
    EXPECT_FALSE(rec.copyToSampleSlot(slot));
    EXPECT_FALSE(slot.hasContent());

    rig.dc.store(0.1f);
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.blocks(3);
    pressRecord(rig);
    rig.change(kLoopRecorderPlayPause, RecorderRig::I(0));
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Held, 800));
    ASSERT_TRUE(rec.isLoopReady());
    const int32_t frames = rec.loopFrames();
    EXPECT_EQ(frames, 84672); // 4 beats at 125 BPM
    ASSERT_TRUE(rec.copyToSampleSlot(slot));
    std::shared_ptr<MemoryAudioStream> held = SampleSlotTest::heldAudio(slot);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getTotalFrames(), uint32_t(frames));
    for (uint32_t i : {64u, 1000u, 50000u, uint32_t(frames) - 65}) {
        EXPECT_EQ(held->leftData()[i], rec.loopSample(i, false)) << i;
        EXPECT_EQ(held->rightData()[i], rec.loopSample(i, true)) << i;
    }
    EXPECT_DOUBLE_EQ(slot.getReportedValue(), 125.0);
    EXPECT_TRUE(slot.isCaptured());
    EXPECT_EQ(slot.captureTime()->toText(), rec.recordStartTime().toText());
    EXPECT_EQ(slot.contentName(false), u"Loop Recorder " + rec.recordStartTime().toText());
}

// ---- settings and restarts -----------------------------------------------------------------

// The recorder joins the application's listeners when the engine is
// attached, and a settings round gives it the latency (whole milliseconds)
// and the decay (percent); a round without the keys changes nothing.
TEST(LoopRecorderSettings, ASettingsRoundReachesTheRecorderThroughTheApplicationsListeners)
{
    struct Engine : IAppBaseEngine {
        ControlManager* getControls() override { return nullptr; }
        CallbackSink* getAppBaseSinks() override { return &sinks; }
        CallbackSink sinks;
    } engine;
    initSettingsRegistry();
    auto round = [&](SettingsStore& store) {
        engine.sinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(store); });
    };
    {
        LoopRecorder rec;
        rec.attachEngine(&engine);
        SettingsStore store;
        store.setValue(LoopRecorder::kLatencyKey, SettingValue(12.7f), true);
        store.setValue(LoopRecorder::kOverdubDecayKey, SettingValue(25.0f), true);
        round(store);
        EXPECT_EQ(rec.latencyMs(), 12);
        EXPECT_FLOAT_EQ(rec.overdubDecay(), 0.25f);
        SettingsStore without;
        round(without);
        EXPECT_EQ(rec.latencyMs(), 12);
        EXPECT_FLOAT_EQ(rec.overdubDecay(), 0.25f);
    }
    // Gone: it left the list.
    SettingsStore store;
    round(store);
    EXPECT_EQ(engine.sinks.sinkCount(), 0u);
}

// Neither the loop player's set-up with the loop buffer (its full length:
// the loader's rings) nor the buffer's samples are made before the first
// recording: a recorder never used holds neither. The first recording at a
// rate makes the samples (taken over by the audio thread) and loads the
// player, once; later recordings keep that buffer. An engine restart at
// another rate deletes the loop, gives the player a buffer of the new
// rate's capacity (a player left on the old one would play what is no
// longer written) and drops the samples until the next recording.
TEST(LoopRecorderSettings, TheBuffersSamplesAndThePlayersSetUpAreMadeByTheFirstRecording)
{
    RecorderRig rig;
    LoopRecorder& rec = rig.rec();
    rig.blocks(3);
    EXPECT_FALSE(rec.loopPlayer().getAudioStream()) << "a recorder never used sets up no player";
    EXPECT_FALSE(rec.holdsLoopSamples()) << "a recorder never used holds no loop samples";
    EXPECT_EQ(rec.loopSample(1000, false), 0.0f);
    uint64_t armed = 0;
    {
        TestSupport::AllocationCounter gui;
        pressRecord(rig);
        armed = gui.bytes();
    }
    // Two loop buffers and the overdub scratch (42 MB at 44.1 kHz) and the
    // player's rings (5 MB) come with the first recording.
    EXPECT_GT(armed, 45u * 1000u * 1000u);
    rig.blocks(10);
    EXPECT_TRUE(rec.holdsLoopSamples());
    const std::shared_ptr<AudioStream> before = rec.loopPlayer().getAudioStream();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->getTotalFrames(), 2116864u);
    rig.blocks(200);
    rig.change(kLoopRecorderRecord, RecorderRig::I(0));
    rec.deleteLoop();
    ASSERT_EQ(rec.getState(), LoopRecorder::Empty);
    {
        TestSupport::AllocationCounter gui;
        pressRecord(rig);
        EXPECT_LT(gui.bytes(), 64u * 1024u) << "a second recording makes nothing again";
    }
    EXPECT_EQ(rec.loopPlayer().getAudioStream(), before) << "the player is not loaded again";
    rig.audio->sampleRateChanged(48000);
    EXPECT_EQ(rec.getState(), LoopRecorder::Empty);
    EXPECT_EQ(rec.loopFrames(), 0);
    EXPECT_EQ(rec.sampleRate(), 48000u);
    EXPECT_EQ(rec.sampler().capacity(), AudioSampler::capacityFor(32, 48000));
    EXPECT_FALSE(rec.holdsLoopSamples());
    const std::shared_ptr<AudioStream> after = rec.loopPlayer().getAudioStream();
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->getTotalFrames(), AudioSampler::capacityFor(32, 48000));
    EXPECT_EQ(after->getSampleRate(), 48000u);
    rig.block();
    pressRecord(rig);
    rig.block();
    EXPECT_TRUE(rec.holdsLoopSamples());
    EXPECT_EQ(rec.loopPlayer().getAudioStream(), after);
    EXPECT_EQ(rec.loopFrames(), 96000); // 4 beats at 120 BPM
}

// ---- playback ------------------------------------------------------------------------------

// The recorded loop played back by the loop player, once its loader has read
// it: the clicks come out on the master's beats again (the playback starts at
// the first block after the loop is complete, so up to a block late), loop
// after loop, with the live input silent. The pass is ended by the Record
// control before its tail is written: what it wrote is re-read all the same.
TEST(LoopRecorderPlayback, TheLoopPlaysBackOnTheMastersBeat)
{
    RecorderRig rig(300.0f); // 8820 frames a beat, a loop of 35280
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.blocks(50);
    pressRecord(rig);
    // The loader reads the loop's region now, while it is still silent.
    for (int i = 0; i < 30; ++i) rig.deck().refreshElements(true);
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Playing, 400));
    // The Record control ends the pass at once: its tail is not written yet
    // (3 frames short here), so the re-read at the target never came.
    ASSERT_NE(rig.rec().passFields().writeTarget, 0);
    ASSERT_LT(rig.rec().passFields().writePos, rig.rec().passFields().writeTarget);
    rig.guiTick();
    rig.clickLevel.store(0.0f);
    const double fpb = rig.framesPerBeat();
    std::vector<int64_t> offsets;
    // Real time for the refresh thread that reads the loop for the player.
    for (int b = 0; b < 3000 && offsets.size() < 8; ++b) {
        rig.block();
        const AudioWavePair& out = rig.rec().outputStream().getOutputBuffer();
        const uint64_t first = rig.frame - kBlock;
        for (uint32_t i = 0; i < kBlock && i < out.frames(); ++i)
            if (std::fabs(out.left()[i]) > 0.1f) {
                const double beats = double(first + i) / fpb;
                offsets.push_back(int64_t(first + i) - int64_t(std::llround(beats) * fpb));
                break;
            }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_GE(offsets.size(), 8u);
    for (int64_t offset : offsets) {
        EXPECT_GE(offset, 0);
        EXPECT_LE(offset, int64_t(kBlock));
    }
    // Every click at the same place against the beat.
    EXPECT_EQ(*std::min_element(offsets.begin(), offsets.end()), *std::max_element(offsets.begin(), offsets.end()));
}

// ---- the element refresh --------------------------------------------------------------------

// The refresh thread may sleep only while the recorder has nothing for it:
// the input's first sound asks for the history's rings, which the refresh
// makes; a loop recorded or played is read by the refresh.
TEST(LoopRecorderRefresh, WantedForTheInputsFirstSoundAndWhileALoopIsRecordedOrPlayed)
{
    RecorderRig rig(300.0f); // 8820 frames a beat
    rig.change(kSourceSelect, RecorderRig::I(3));
    rig.clickLevel.store(0.0f);
    rig.blocks(20);
    // The rig's first block, before the source was chosen, may have asked
    // for the history already.
    ASSERT_FALSE(rig.rec().sampler().holdsHistory());
    EXPECT_EQ(rig.rec().refreshWanted(), rig.rec().sampler().historyWanted()) << "silent and empty";
    if (!rig.rec().sampler().historyWanted()) {
        rig.clickLevel.store(0.5f);
        rig.blocks(int(rig.framesPerBeat()) / int(kBlock) + 2); // a click reached the input
        EXPECT_TRUE(rig.rec().sampler().historyWanted());
        EXPECT_TRUE(rig.rec().refreshWanted()) << "its history asked for";
        rig.clickLevel.store(0.0f);
    }
    rig.deck().refreshElements(true); // makes the rings
    rig.block();                      // which the audio thread takes over
    EXPECT_TRUE(rig.rec().sampler().holdsHistory());
    EXPECT_FALSE(rig.rec().refreshWanted()) << "its history held";
    rig.clickLevel.store(0.5f);

    pressRecord(rig);
    rig.block();
    EXPECT_TRUE(rig.rec().refreshWanted()) << "recording";
    for (int i = 0; i < 30; ++i) rig.deck().refreshElements(true);
    ASSERT_TRUE(runUntilState(rig, LoopRecorder::Playing, 400));
    EXPECT_TRUE(rig.rec().refreshWanted()) << "playing";
}
