#include "Base/Audio/Streams/DeckStreamReader.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/DeckReaderRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using TestSupport::DeckReaderRig;

namespace {

struct RangeLog : PlayedRangeSink {
    void playedRange(double first, double last) override { ranges.push_back({first, last}); }
    std::vector<std::pair<double, double>> ranges;
};

// Restores the process-wide range flag.
struct RangeFlag {
    explicit RangeFlag(bool set) { DeckStreamReader::setKeyLockRangeFlag(set); }
    ~RangeFlag() { DeckStreamReader::setKeyLockRangeFlag(true); }
};

} // namespace

TEST(DeckStreamReader, KeyLockRangesGiveTheStretchAndTheResampleRatio)
{
    struct Case {
        bool rangeFlag;
        double speed;
        double stretch;
        double ratio;
        int32_t mode; // after the block
    };
    const Case cases[] = {
        {true, 1.2, 1.0 / 1.2, 1.0, 1},
        {true, 1.8, 1.0 / 1.2, 1.5, 1},
        {true, 0.5, 1.0 / 0.9, 0.5 / 0.9, 1},
        {true, 1.0, 1.0, 1.0, 1},
        {true, 2.5, 1.0, 2.5, 0},
        {true, 0.3, 1.0, 0.3, 0},
        {false, 2.5, 1.0 / 1.5, 2.5 / 1.5, 1},
        {false, 1.2, 1.0 / 1.2, 1.0, 1},
        {false, 3.5, 1.0, 3.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.rangeFlag << " speed " << c.speed);
        RangeFlag flag(c.rangeFlag);
        DeckReaderRig rig(TestSupport::makeSineStream(440.0, 2.0));
        rig.reader.setMode(1);
        rig.block(c.speed);
        EXPECT_NEAR(rig.reader.stretch(), c.stretch, 1e-9);
        EXPECT_NEAR(rig.reader.speed(), c.ratio, 1e-9);
        EXPECT_EQ(rig.reader.mode(), c.mode);
        EXPECT_EQ(rig.reader.keyLockHoldOff(), c.mode == 0 ? 100.0f : 0.0f);
        EXPECT_FALSE(rig.reader.isReverse());
    }
    // The key moves the stretch, not the tempo.
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 2.0));
    rig.reader.setMode(1);
    rig.reader.setKey(std::pow(2.0, 1.0 / 12.0));
    rig.block(1.0);
    EXPECT_NEAR(rig.reader.stretch(), std::pow(2.0, 1.0 / 12.0), 1e-9);
    // The hold-off counts down.
    rig.reader.setMode(1);
    rig.block(3.0);
    rig.reader.tickCountdown(60.0f);
    EXPECT_FLOAT_EQ(rig.reader.keyLockHoldOff(), 40.0f);
    rig.reader.tickCountdown(60.0f);
    EXPECT_FLOAT_EQ(rig.reader.keyLockHoldOff(), 0.0f);
}

TEST(DeckStreamReader, SpeedZeroIsSilentAndKeepsTheDirectionOnlyWithKeyLock)
{
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        DeckReaderRig rig(TestSupport::makeSineStream(440.0, 4.0));
        rig.reader.seekPlain(44100.0);
        rig.fill();
        rig.reader.setMode(mode);
        for (int b = 0; b < 40; ++b) rig.block(-1.0);
        // Backwards is outside key lock: the head fell back to mode 0.
        ASSERT_TRUE(rig.reader.isReverse());
        rig.reader.setMode(mode);
        rig.block(0.0);
        rig.block(0.0);
        EXPECT_EQ(rig.reader.isReverse(), mode != 0);
        for (uint32_t k = 0; k < rig.out.frames(); ++k) ASSERT_EQ(rig.out.left()[k], 0.0f);
        EXPECT_EQ(rig.reader.outputGain(), 0.0f);
    }
}

TEST(DeckStreamReader, ARestartCrossFadesOnceAndBlocksKeyLockFor16Blocks)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 6.0));
    rig.reader.seekPlain(88200.0);
    rig.fill();
    const std::vector<float> steady = rig.play(1.0, 100);
    float steadyStep = 0.0f;
    for (size_t i = 64 * 128; i < steady.size(); ++i) steadyStep = std::max(steadyStep, std::fabs(steady[i] - steady[i - 1]));
    const uint64_t restarts = rig.reader.restartCount();
    float last = rig.out.left()[127];

    // Backwards: one restart, a countdown of 16.
    rig.block(-1.0);
    EXPECT_EQ(rig.reader.restartCount(), restarts + 1);
    EXPECT_EQ(rig.reader.restartCountdown(), 16);
    float worst = std::fabs(rig.out.left()[0] - last);
    for (uint32_t k = 1; k < 128; ++k) worst = std::max(worst, std::fabs(rig.out.left()[k] - rig.out.left()[k - 1]));
    // A cut from one phase of the sine to another would step up to twice
    // the amplitude; the fade keeps every step near the sine's own.
    EXPECT_LT(worst, 2.0f * steadyStep + 0.02f);

    rig.block(-1.0);
    EXPECT_EQ(rig.reader.restartCount(), restarts + 1);
    EXPECT_EQ(rig.reader.restartCountdown(), 15);
    rig.reader.setMode(4);
    EXPECT_EQ(rig.reader.mode(), 0);
    for (int b = 0; b < 15; ++b) rig.block(-1.0);
    EXPECT_EQ(rig.reader.restartCountdown(), 0);
    rig.reader.setMode(4);
    EXPECT_EQ(rig.reader.mode(), 4);
    rig.reader.setMode(0);
    EXPECT_EQ(rig.reader.mode(), 0);
    // Start and stop restart too.
    rig.block(0.0);
    EXPECT_EQ(rig.reader.restartCount(), restarts + 2);
    rig.block(0.0);
    rig.block(1.0);
    EXPECT_EQ(rig.reader.restartCount(), restarts + 3);
}

TEST(DeckStreamReader, LoopsWrapReadsAndPositions)
{
    DeckReaderRig rig(TestSupport::makeRampStream(44100));
    // A 20-frame loop plays as 32.
    rig.reader.setLoop(1000.0, 1020.0, -1, true);
    rig.reader.loader().setPositionNow(1000);
    AudioWavePair buffer;
    buffer.resize(128);
    rig.reader.readFrames(buffer, 128);
    // The first pass plays straight; every jump back is cross-faded over 32
    // frames, so from then on the block repeats every 32 frames, not 20.
    for (uint32_t k = 0; k < 32; ++k) ASSERT_EQ(TestSupport::rampFrame(buffer.left()[k]), 1000 + int64_t(k)) << k;
    for (uint32_t k = 32; k + 32 < 128; ++k) ASSERT_EQ(buffer.left()[k], buffer.left()[k + 32]) << k;
    EXPECT_NE(buffer.left()[40], buffer.left()[60]);
    EXPECT_EQ(rig.reader.loopRepeatsDone(), 3);
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(1030.0, 5.0), 1003.0);

    // Reverse across the start of 100..200 from 110 by 20 lands at 190.
    rig.reader.setLoop(100.0, 200.0, -1, true);
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(110.0, -20.0), 190.0);
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(190.0, 20.0), 110.0);
    // Before the loop, or staying inside it: no wrap.
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(50.0, 20.0), 70.0);
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(150.0, -20.0), 130.0);
    rig.reader.setLoop(0.0, 0.0, -1, true);
    EXPECT_FALSE(rig.reader.isLoopActive());
    EXPECT_DOUBLE_EQ(rig.reader.wrapLoop(110.0, -20.0), 90.0);
}

TEST(DeckStreamReader, ALimitedLoopCountsItsPassesNotItsBlocks)
{
    DeckReaderRig rig(TestSupport::makeRampStream(44100 * 4));
    rig.reader.seekPlain(10000.0);
    rig.fill();
    // Two repeats of a loop of 1000 frames: the head passes its end three
    // times, jumping back twice, then plays on.
    rig.reader.setLoop(10000.0, 11000.0, 2, true);
    const std::vector<float> ramp = rig.play(1.0, 60);
    int64_t previous = -1;
    int jumps = 0;
    for (size_t i = 64; i < ramp.size(); i += 64) {
        const int64_t frame = TestSupport::rampFrame(ramp[i]);
        if (previous >= 0 && frame < previous) ++jumps;
        previous = frame;
    }
    EXPECT_EQ(rig.reader.restartCount(), 1u); // the seek's, no resync
    EXPECT_EQ(rig.reader.loopRepeatsDone(), 2);
    EXPECT_EQ(jumps, 2);
    EXPECT_GT(previous, 11000);
    // Setting the loop again counts from zero.
    rig.reader.setLoop(10000.0, 11000.0, 2, true);
    EXPECT_EQ(rig.reader.loopRepeatsDone(), 0);
}

TEST(DeckStreamReader, HoldReplaysTheTenthOfASecondBeforeTheTarget)
{
    DeckReaderRig rig(TestSupport::makeRampStream(44100 * 2));
    rig.reader.seekPlain(20000.0);
    rig.fill();
    rig.reader.setHold(true);
    EXPECT_TRUE(rig.reader.isHolding());
    EXPECT_DOUBLE_EQ(rig.reader.holdWindow(), 4410.0);
    AudioWavePair buffer;
    buffer.resize(16384);
    rig.reader.loader().setPositionNow(20000);
    rig.reader.readFrames(buffer, 16384);
    // From the target it plays 16 frames on, jumps back the window (a
    // 32-frame cross-fade), plays it and the 16 frames again, and so on.
    EXPECT_EQ(TestSupport::rampFrame(buffer.left()[0]), 20000);
    EXPECT_EQ(TestSupport::rampFrame(buffer.left()[15]), 20015);
    const uint32_t span = 4410 + 16;
    for (uint32_t pass = 0; pass < 3; ++pass) {
        const uint32_t at = 16 + pass * span;
        EXPECT_EQ(TestSupport::rampFrame(buffer.left()[at + 32]), 20000 - 4410 + 32) << pass;
        EXPECT_EQ(TestSupport::rampFrame(buffer.left()[at + span - 1]), 20015) << pass;
    }
}

TEST(DeckStreamReader, SyncCorrectionIsClampedAndADriftOf256FramesSeeksAgain)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 4.0));
    rig.play(1.0, 40);
    ASSERT_FALSE(rig.reader.isSeekPending());
    // The loader 100 frames ahead of where it belongs: the ratio drops by
    // the largest correction.
    rig.reader.loader().setPositionNow(uint32_t(rig.reader.position()) + 100);
    rig.block(1.0);
    EXPECT_NEAR(rig.reader.previousRatio(), 1.0 - DeckStreamReader::kMaximumCorrection, 1e-12);
    rig.reader.loader().setPositionNow(uint32_t(rig.reader.position()) - 100);
    rig.block(1.0);
    EXPECT_NEAR(rig.reader.previousRatio(), 1.0 + DeckStreamReader::kMaximumCorrection, 1e-12);
    // 256 frames or more: sought again, no correction meanwhile.
    rig.reader.loader().setPositionNow(uint32_t(rig.reader.position()) + 300);
    rig.block(1.0);
    EXPECT_TRUE(rig.reader.isSeekPending());
    const double position = rig.reader.position();
    rig.block(1.0);
    EXPECT_EQ(rig.reader.previousRatio(), 1.0);
    rig.fill();
    rig.block(1.0);
    EXPECT_FALSE(rig.reader.isSeekPending());
    EXPECT_NEAR(double(rig.reader.loader().position()), position + 2 * 128, 2.0);
}

TEST(DeckStreamReader, GainFollowsTheSpeedCurveRampedOverTheBlock)
{
    for (const auto& [x, gain] : {std::pair{0.3, 0.6f}, {0.7, 0.9f}, {0.0, 0.0f}, {1.0, 1.0f}, {2.0, 1.0f}, {0.5, 0.75f}}) {
        EXPECT_NEAR(DeckStreamReader::gainCurve(x), gain, 1e-6) << x;
    }
    // A constant signal shows the ramp itself.
    auto stream = std::make_shared<MemoryAudioStream>(44100);
    AudioWavePair dc;
    dc.resize(44100 * 2);
    for (uint32_t i = 0; i < dc.frames(); ++i) dc.left()[i] = dc.right()[i] = 0.5f;
    stream->append(dc);
    DeckReaderRig rig(stream);
    rig.play(1.0, 20);
    EXPECT_EQ(rig.reader.outputGain(), 1.0f);
    rig.block(0.3);
    EXPECT_FLOAT_EQ(rig.reader.outputGain(), 0.6f);
    for (uint32_t k = 0; k < 128; ++k)
        EXPECT_NEAR(rig.out.left()[k], 0.5f * (1.0f + (0.6f - 1.0f) * float(k) / 128.0f), 1e-3) << k;
    rig.play(0.3, 4);
    EXPECT_NEAR(rig.out.left()[64], 0.5f * 0.6f, 1e-3);
    rig.play(0.0, 2);
    EXPECT_EQ(rig.reader.outputGain(), 0.0f);
}

TEST(DeckStreamReader, PlayedRangesReachTheOwnerCutAtEachJump)
{
    RangeLog log;
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 2.0), &log);
    rig.reader.seekPlain(1900.0);
    rig.fill();
    rig.reader.setLoop(1000.0, 2000.0, -1, true);
    log.ranges.clear();
    rig.block(1.0);
    ASSERT_EQ(log.ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(log.ranges[0].first, 1900.0);
    EXPECT_DOUBLE_EQ(log.ranges[0].second, 2000.0);
    EXPECT_DOUBLE_EQ(log.ranges[1].first, 1000.0);
    EXPECT_DOUBLE_EQ(log.ranges[1].second, 1028.0);
    EXPECT_DOUBLE_EQ(rig.reader.position(), 1028.0);
    // The read's jump counts, the report does not.
    EXPECT_EQ(rig.reader.loopRepeatsDone(), 1);
}

TEST(DeckStreamReader, KeyLockAskedOnTheAudioThreadIsPostedByTheRefreshTick)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 2.0));
    {
        TestSupport::AllocationCounter audio;
        rig.reader.setTimeStretchEnabled(true);
        rig.block(1.0);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_FALSE(rig.reader.module().isReady());
    rig.handRefresh = false;
    for (int b = 0; b < 50; ++b) rig.block(1.0);
    EXPECT_FALSE(rig.reader.module().isEnabled());
    ASSERT_TRUE(rig.enableKeyLock(4));
    EXPECT_TRUE(rig.reader.module().isEnabled());
}

TEST(DeckStreamReader, ASeekWithKeyLockMovesTheLoaderAheadByTheLatency)
{
    for (int32_t mode : {1, 4}) {
        SCOPED_TRACE(mode);
        DeckReaderRig rig(TestSupport::makeSineStream(440.0, 6.0));
        ASSERT_TRUE(rig.enableKeyLock(mode));
        rig.play(1.1, 200);
        ASSERT_EQ(rig.reader.module().mode(), mode);
        const double latency = rig.reader.module().getLatency();
        EXPECT_GT(latency, 0.0);
        EXPECT_EQ(rig.reader.seek(100000.0, 2), 1); // another way: not sought
        EXPECT_EQ(rig.reader.seek(100000.0, 1), 0);
        EXPECT_TRUE(rig.reader.isLatencyJumpPending());
        EXPECT_DOUBLE_EQ(rig.reader.compensatedPosition(), 100000.0 + latency);
        EXPECT_DOUBLE_EQ(rig.reader.module().getPosition(), 100000.0);
        // The jump is taken by the next read (a block may play buffered
        // output only); the loader then stands that far past the target.
        uint32_t before = 0;
        for (int b = 0; b < 100 && rig.reader.isLatencyJumpPending(); ++b) {
            before = rig.reader.module().inputFrames();
            rig.block(1.1);
        }
        ASSERT_FALSE(rig.reader.isLatencyJumpPending());
        const double read = double(rig.reader.module().inputFrames() - before);
        EXPECT_NEAR(double(rig.reader.loader().position()), 100000.0 + latency + read, 1.0);
    }
}

TEST(DeckStreamReader, ALoopEndTheStretcherHasReadPastRestartsThePlay)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 6.0));
    ASSERT_TRUE(rig.enableKeyLock(1));
    rig.play(1.1, 300);
    const double latency = rig.reader.module().getLatency();
    ASSERT_GT(latency, 64.0);
    const double at = rig.reader.position();
    const uint64_t restarts = rig.reader.restartCount();
    // The end lies between what is heard and what has been read.
    rig.reader.setLoop(at - 20000.0, at + latency / 2.0, -1, true);
    EXPECT_TRUE(rig.reader.isLoopJumpNeeded());
    EXPECT_TRUE(rig.reader.isInLoop());
    rig.block(1.1);
    EXPECT_EQ(rig.reader.restartCount(), restarts + 1);
    EXPECT_FALSE(rig.reader.isLoopJumpNeeded());
    // A loop far ahead needs none.
    rig.reader.setLoop(at + 100000.0, at + 120000.0, -1, true);
    EXPECT_FALSE(rig.reader.isLoopJumpNeeded());
    EXPECT_FALSE(rig.reader.isInLoop());
}

TEST(DeckStreamReader, ANewStreamRateResetsTheHead)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 2.0, 48000));
    EXPECT_EQ(rig.reader.streamSampleRate(), 48000u);
    EXPECT_EQ(rig.reader.module().sampleRate(), 48000u);
    EXPECT_DOUBLE_EQ(rig.reader.holdWindow(), 4800.0);
    rig.reader.setLoop(100.0, 2000.0, -1, true);
    rig.play(1.0, 10);
    // A 48 kHz stream at a 44.1 kHz engine: 128 x 48000 / 44100 frames a block.
    EXPECT_NEAR(rig.reader.position(), 100.0 + std::fmod(10 * 128 * 48000.0 / 44100.0 - 100.0, 1900.0), 1e-6);
    rig.reader.setSampleRate(44100);
    EXPECT_FALSE(rig.reader.isLoopActive());
    EXPECT_EQ(rig.reader.speed(), 0.0);
    EXPECT_DOUBLE_EQ(rig.reader.holdWindow(), 4410.0);
    EXPECT_EQ(rig.reader.module().sampleRate(), 44100u);
    // The tempo multiplier stands in for a stopped player's speed.
    rig.reader.setTempoMultiplier(1.5);
    rig.reader.setSpeed(0.0);
    rig.reader.render(rig.out);
    EXPECT_DOUBLE_EQ(rig.reader.speed(), 0.5);
}
