/*
 * Plays synthesized legacy timecode through a LegacyDecoder and holds the position, speed, state
 * and status bits it reports against the signal's own code. recordSignal turns a row of the medium
 * table into signal options; a Rig owns that signal, an enabled decoder and the stereo buffers the
 * two share. Rig::block renders and decodes in one go, while tests that silence, scale, invert or
 * exchange samples fill the buffers themselves and then call process. Time is counted in 128-frame
 * blocks. Many tests first play a second or so unjudged, because the decoder has to lock and
 * calibrate before its positions mean anything.
 */
#include "Base/Audio/Timecode/LegacyDecoder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace TimecodeTest;
using Signal = TestSupport::LegacyTimecodeSignal;
using LegacyDecoding = AudioModeTest;

// A medium of the legacy table played from 100 s into its play area.
Signal::Options recordSignal(int32_t record, double speed, double rate = 44100.0)
{
    const TimecodeMedium& m = legacyMedia()[size_t(record)];
    Signal::Options o;
    o.sampleRate = rate;
    o.family = m.family;
    o.codesPerSecond = m.codesPerSecond;
    // Medium 1 has its zero at code 14796 and runs at 2000 codes per second, so it starts at 14796
    // + 200000 = 214796. The 100 s leave room to play backwards without reaching the zero.
    o.startCode = m.zeroCode + 100.0 * m.codesPerSecond;
    o.speed = speed;
    return o;
}

// A signal played into an enabled decoder, block by block.
struct Rig {
    // Signal and decoder take the same rate. blocksIn reads it back from the decoder, so init has
    // to come before any run.
    explicit Rig(const Signal::Options& o) : signal(o)
    {
        decoder.init(float(o.sampleRate));
        decoder.enable(true);
    }

    struct Block {
        bool valid = false;
        // -1.0 stands for no position. Tests look at it as well as at valid, so a number delivered
        // without the flag still counts as a position.
        double positionMs = -1.0;
        float speed = 0.0f;
    };

    // The buffers hold 512 frames, the most a block may have. run, followsFor and blocksIn count
    // on the default of 128.
    Block block(int32_t frames = 128)
    {
        signal.render(left, right, frames);
        return process(frames);
    }
    // Decodes what the buffers hold at the moment; the caller must have rendered or filled the
    // first frames of both, as they start uninitialised.
    Block process(int32_t frames)
    {
        Block b;
        b.valid = decoder.process(left, right, frames, b.positionMs, b.speed);
        return b;
    }
    // Blocks for a while; how many of them gave a position.
    int32_t run(double seconds)
    {
        // Counts the valid flag only. Whether the positions are right is for codeError or
        // followsFor to say.
        int32_t valid = 0;
        for (int32_t n = blocksIn(seconds); n > 0; --n) valid += block().valid ? 1 : 0;
        return valid;
    }
    // Rounds down to whole blocks: 0.3 s at 44100 Hz is 13230 frames, 103 blocks.
    int32_t blocksIn(double seconds) const { return int32_t(seconds * decoder.sampleRate() / 128.0); }
    // How far a reported position lies from the medium's, in codes.
    double codeError(const Block& b) const
    {
        // On medium 1, 100000 ms x 2000 / 1000 + 14796 gives 214796, no error at the start code.
        // Rate and zero are those of the medium the decoder has detected, so a wrong detection
        // shows up as a large error. The signal's code is read after rendering, hence the position
        // has to be that of the block's end.
        return b.positionMs * decoder.codesPerSecond() / 1000.0 + decoder.medium().zeroCode - signal.code();
    }
    // Every block for a while reports the medium's position within one
    // code and its speed within 1 %.
    testing::AssertionResult followsFor(double seconds, double speed)
    {
        // A single block without a position ends the check, so this also proves that the lock has
        // no gaps. The speed expected is that of the music, which at 45 rpm differs from the speed
        // the signal was given.
        for (int32_t n = 0; n < blocksIn(seconds); ++n) {
            const Block b = block();
            if (!b.valid) return testing::AssertionFailure() << "no position in block " << n;
            if (std::fabs(codeError(b)) > 1.0)
                return testing::AssertionFailure() << "position " << codeError(b) << " codes off in block " << n;
            if (std::fabs(b.speed - speed) > 0.01 * std::fabs(speed))
                return testing::AssertionFailure() << "speed " << b.speed << " for " << speed << " in block " << n;
        }
        return testing::AssertionSuccess();
    }

    Signal signal;
    LegacyDecoder decoder;
    float left[512], right[512];
};

// The speeds stay inside the range in which the decoder calibrates, 0.64 to 2 either way. Status
// bits of 0 also rule out a failed calibration and a channel taken for missing.
TEST_F(LegacyDecoding, LocksBothWaysOnEveryLegacyMedium)
{
    for (int32_t record = 1; record <= 6; ++record) {
        for (double speed : {0.7, 1.0, 1.5, -0.7, -1.0, -1.5}) {
            SCOPED_TRACE(testing::Message() << legacyMedia()[size_t(record)].name << " #" << record << " at " << speed);
            Rig rig(recordSignal(record, speed));
            rig.run(1.2);
            EXPECT_TRUE(rig.followsFor(0.3, speed));
            EXPECT_EQ(rig.decoder.mediumIndex(), record);
            EXPECT_EQ(rig.decoder.state(), LegacyDecoder::Calibrated);
            EXPECT_TRUE(rig.decoder.calibratedEvent());
            EXPECT_EQ(rig.decoder.statusBits(), 0);
        }
    }
}

// A block of 128 frames lasts 5.8 ms at 22050 Hz but 0.67 ms at 192000 Hz, so the lock must not
// depend on how many blocks have passed.
TEST_F(LegacyDecoding, LocksAtEveryRate)
{
    for (double rate : {22050.0, 32000.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        for (double speed : {1.2, -0.8}) {
            SCOPED_TRACE(testing::Message() << rate << " at " << speed);
            Rig rig(recordSignal(2, speed, rate));
            rig.run(1.2);
            EXPECT_TRUE(rig.followsFor(0.3, speed));
        }
    }
}

TEST_F(LegacyDecoding, FollowsThroughNoiseAndADcOffset)
{
    Signal::Options o = recordSignal(1, 1.1);
    o.noise = 0.01f;
    // The offsets differ in sign and size, so one correction shared by both channels would not do.
    o.dcLeft = 0.05f;
    o.dcRight = -0.03f;
    Rig rig(o);
    rig.run(1.5);
    EXPECT_TRUE(rig.followsFor(1.0, 1.1));
}

TEST_F(LegacyDecoding, AtFortyFiveRpmReportsMusicTime)
{
    for (double speed : {1.0, -1.0}) {
        // The record turns 1.35 times as fast; speed and milliseconds stay
        // those of the music.
        Rig rig(recordSignal(1, 1.35 * speed));
        rig.decoder.setFortyFive(true);
        // Read before the first block: the factor applies at once, 2000 x 1.35 = 2700.
        EXPECT_EQ(rig.decoder.codesPerSecond(), 2700.0f);
        rig.run(1.2);
        EXPECT_TRUE(rig.followsFor(0.3, speed));
        const Rig::Block b = rig.block();
        // followsFor converts with the decoder's own code rate and would miss an error in it. Here
        // the numbers are fixed: 2.7 codes per millisecond from zero code 14796, so code 214796
        // would be 74074 ms.
        EXPECT_NEAR(b.positionMs, (rig.signal.code() - 14796.0) / 2.7, 0.5);
        rig.decoder.setFortyFive(false);
        EXPECT_EQ(rig.decoder.codesPerSecond(), 2000.0f);
    }
}

TEST_F(LegacyDecoding, AJumpIntoAnotherMediumsCodesDetectsThatMedium)
{
    Rig rig(recordSignal(1, 1.0));
    rig.run(1.2);
    ASSERT_EQ(rig.decoder.mediumIndex(), 1);
    // The needle lands in the "CD" record's codes. For a few codes the
    // old lock may survive (a wrong bit is forgiven after a right one, and
    // half of the new bits agree with the old code by chance); after that
    // a position is only ever reported against the medium that holds it.
    rig.signal.jumpTo(5000000.0);
    int32_t wrong = 0, valid = 0;
    for (int32_t n = 0; n < rig.blocksIn(0.5); ++n) {
        const Rig::Block b = rig.block();
        if (!b.valid) continue;
        ++valid;
        // The first two blocks, about 12 codes, are the grace for the old lock. codeError uses the
        // medium held at that moment, so a position is wrong when it doesn't fit the medium it is
        // reported against.
        if (n >= 2 && std::fabs(rig.codeError(b)) > 1.0) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Of the 172 blocks more than 103 must be valid, which leaves the decoder about 0.2 s to find
    // the new medium.
    EXPECT_GT(valid, rig.blocksIn(0.3));
    EXPECT_EQ(rig.decoder.mediumIndex(), 3);
    EXPECT_TRUE(rig.followsFor(0.2, 1.0));
}

TEST_F(LegacyDecoding, ACarrierWithoutCodeNeverGivesAPosition)
{
    // A steady carrier whose level dropped once: the cycle levels read as a
    // stream of zero bits, the all-zero register, which "Unknown Medium"
    // would take as its code 0.
    for (double speed : {1.0, -1.0}) {
        Signal::Options o = recordSignal(1, speed);
        o.steady = true;
        Rig rig(o);
        rig.signal.render(rig.left, rig.right, 128);
        // The doubled level lasts 0.3 s; going back to the plain level afterwards is the one drop
        // that makes later cycles read as zeros.
        for (int32_t b = 0; b < rig.blocksIn(0.3); ++b) {
            rig.signal.render(rig.left, rig.right, 128);
            for (int32_t i = 0; i < 128; ++i) {
                rig.left[i] *= 2.0f;
                rig.right[i] *= 2.0f;
            }
            rig.process(128);
        }
        int32_t positions = 0;
        for (int32_t n = rig.blocksIn(3.0); n > 0; --n) {
            const Rig::Block b = rig.block();
            if (b.valid || b.positionMs != -1.0) ++positions;
            EXPECT_NEAR(b.speed, speed, 0.01);
        }
        EXPECT_EQ(positions, 0) << speed;
        EXPECT_EQ(rig.decoder.code(), -1);
        EXPECT_EQ(rig.decoder.state(), LegacyDecoder::Calibrating);
        // Shows that the zero bits really arrived. Without this the test could pass merely because
        // no bits were read at all.
        EXPECT_EQ(rig.decoder.timeDecoder().lastBit(), 0);
    }
}

TEST_F(LegacyDecoding, BadInputGivesNoPositionAndNoCrash)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        // Rows with fromSignal false fill both buffers with their constants; their options stay at
        // the defaults and the signal is never rendered.
        const char* what;
        float constantLeft, constantRight; // used when finite or NaN/inf
        bool fromSignal;
        Signal::Options options;
    };
    Signal::Options clipped = recordSignal(1, 1.0);
    clipped.square = true;
    clipped.steady = true;
    clipped.level = 1.0f;
    Signal::Options oneChannel = recordSignal(1, 1.0);
    oneChannel.drop = Signal::Drop::Right;
    const Case cases[] = {
        {"silence", 0.0f, 0.0f, false, {}},
        {"DC", 0.5f, -0.25f, false, {}},
        {"NaN", nan, nan, false, {}},
        {"NaN on one side", 0.3f, nan, false, {}},
        {"infinity", inf, -inf, false, {}},
        {"clipped square", 0.0f, 0.0f, true, clipped},
        {"one channel", 0.0f, 0.0f, true, oneChannel},
    };
    for (double rate : {22050.0, 192000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << rate);
            Signal::Options o = c.options;
            // Replaces the 44100 Hz set by recordSignal, so each case runs at the lowest and the
            // highest rate of the lock test.
            o.sampleRate = rate;
            Rig rig(o);
            int32_t positions = 0;
            bool finite = true;
            for (int32_t n = rig.blocksIn(2.0); n > 0; --n) {
                if (c.fromSignal) {
                    rig.signal.render(rig.left, rig.right, 128);
                } else {
                    std::fill(rig.left, rig.left + 128, c.constantLeft);
                    std::fill(rig.right, rig.right + 128, c.constantRight);
                }
                const Rig::Block b = rig.process(128);
                if (b.valid || b.positionMs != -1.0) ++positions;
                // Latches: one speed that is not finite fails the case, even if later blocks
                // recover.
                finite = finite && std::isfinite(b.speed);
            }
            EXPECT_EQ(positions, 0);
            EXPECT_TRUE(finite);
            // A NaN that gets into a recursive filter stays there, so the running values are
            // checked as well as the speed handed out.
            EXPECT_TRUE(std::isfinite(rig.decoder.tracker().smoothedFrequency()));
            EXPECT_TRUE(std::isfinite(rig.decoder.stableSpeed()));
            EXPECT_TRUE(std::isfinite(rig.decoder.validRatio()));
        }
    }
}

TEST_F(LegacyDecoding, StrayNumbersResetTheTrackerAndDecodingResumes)
{
    Rig rig(recordSignal(2, 1.0));
    rig.run(1.2);
    ASSERT_TRUE(rig.followsFor(0.1, 1.0));
    rig.signal.render(rig.left, rig.right, 128);
    // The last frame of the block, so no good sample follows that could start the tracking again
    // before it is checked.
    rig.left[127] = std::numeric_limits<float>::quiet_NaN();
    rig.process(128);
    EXPECT_FALSE(rig.decoder.tracker().tracking());
    rig.run(0.5);
    EXPECT_TRUE(rig.followsFor(0.3, 1.0));
}

TEST_F(LegacyDecoding, SilenceEndsCalibratingAndReportsNothing)
{
    Rig rig(recordSignal(1, 1.0));
    // 17 blocks, long enough to start calibrating and too short to finish.
    rig.run(0.05);
    ASSERT_EQ(rig.decoder.state(), LegacyDecoder::Calibrating);
    std::fill(rig.left, rig.left + 128, 0.0f);
    std::fill(rig.right, rig.right + 128, 0.0f);
    Rig::Block b;
    // 20 blocks are 58 ms of silence, enough to fall back from Calibrating.
    for (int32_t n = 0; n < 20; ++n) b = rig.process(128);
    EXPECT_EQ(rig.decoder.state(), LegacyDecoder::Waiting);
    EXPECT_EQ(b.positionMs, -1.0);
    EXPECT_EQ(b.speed, 0.0f);
    EXPECT_FALSE(b.valid);

    // Calibrated stays calibrated.
    Rig calibrated(recordSignal(1, 1.0));
    calibrated.run(1.2);
    ASSERT_EQ(calibrated.decoder.state(), LegacyDecoder::Calibrated);
    std::fill(calibrated.left, calibrated.left + 128, 0.0f);
    std::fill(calibrated.right, calibrated.right + 128, 0.0f);
    for (int32_t n = 0; n < 20; ++n) b = calibrated.process(128);
    EXPECT_EQ(calibrated.decoder.state(), LegacyDecoder::Calibrated);
    EXPECT_EQ(b.positionMs, -1.0);
    EXPECT_EQ(b.speed, 0.0f);
}

TEST_F(LegacyDecoding, CalibratesOnlyAtAPlausibleSpeed)
{
    // While calibrating, a speed outside 0.64..2 keeps restarting the
    // family search: no position, no calibration. (The slow speed rises
    // through the range on its way to 2.5: a position may show then.)
    for (double speed : {0.5, -0.5, 2.5}) {
        Rig rig(recordSignal(1, speed));
        // The result is dropped on purpose: at 2.5 a position may show while the measured speed is
        // still rising. Only the 2 s after it must stay empty.
        rig.run(1.0);
        EXPECT_EQ(rig.run(2.0), 0) << speed;
        EXPECT_EQ(rig.decoder.state(), LegacyDecoder::Calibrating) << speed;
    }
}

TEST_F(LegacyDecoding, CalibrationLearnsTheLevelsAndCanBeForced)
{
    Rig rig(recordSignal(3, 1.0));
    while (rig.decoder.state() != LegacyDecoder::Calibrated && rig.signal.code() < 3728000 + 200000 + 4000) rig.block();
    // The loop stops at the block that calibrates, while the live gains are still close to the
    // levels learnt. Its bound is 4000 codes past the start, 2 s, so a decoder that never
    // calibrates fails here instead of looping forever.
    ASSERT_EQ(rig.decoder.state(), LegacyDecoder::Calibrated);
    EXPECT_TRUE(rig.decoder.calibratedEvent());
    // The gains move slowly (0.2 Hz): a block later they are within 1 %.
    EXPECT_NEAR(rig.decoder.calibratedLevelLeft(), rig.decoder.tracker().gainLeft(), 0.01f * rig.decoder.tracker().gainLeft());
    EXPECT_NEAR(rig.decoder.calibratedLevelRight(), rig.decoder.tracker().gainRight(), 0.01f * rig.decoder.tracker().gainRight());
    EXPECT_FALSE(rig.decoder.tracker().vinyl()) << "a CD: no DC removal from now on";
    EXPECT_EQ(rig.decoder.statusBits() & LegacyDecoder::CalibrationFailed, 0);
    rig.decoder.clearCalibratedEvent();
    rig.decoder.forceCalibrated();
    EXPECT_EQ(rig.decoder.flags() & LegacyDecoder::CalibrationFailed, 0) << "only while calibrating";

    // Forcing does nothing while Waiting. While Calibrating it ends in Calibrated with the failure
    // bit set, which tells it from a calibration that was earned.
    struct Case {
        double seconds;
        int32_t state;
        bool forced;
    } cases[] = {{0.0, LegacyDecoder::Waiting, false}, {0.05, LegacyDecoder::Calibrating, true}};
    for (const Case& c : cases) {
        Rig r(recordSignal(1, 1.0));
        if (c.seconds > 0.0) r.run(c.seconds);
        ASSERT_EQ(r.decoder.state(), c.state);
        r.decoder.forceCalibrated();
        EXPECT_EQ(r.decoder.state(), c.forced ? LegacyDecoder::Calibrated : c.state);
        EXPECT_EQ(r.decoder.statusBits() & LegacyDecoder::CalibrationFailed, c.forced ? 1 : 0);
        if (!c.forced) continue;
        // Exact, as no block runs between forcing and reading: the levels are the live gains of
        // that moment. The event stays unset because nothing was learnt.
        EXPECT_EQ(r.decoder.calibratedLevelLeft(), r.decoder.tracker().gainLeft());
        EXPECT_FALSE(r.decoder.calibratedEvent());
        // Speed and direction go on. (Positions no longer count: the
        // processor turns to the other decoder.)
        r.run(0.5);
        EXPECT_NEAR(r.block().speed, 1.0f, 0.01f);
    }
}

TEST_F(LegacyDecoding, ScopeGainsAreCappedOnceCalibrated)
{
    // Loud enough that a quarter of the level stays above the gains' floor.
    Signal::Options o = recordSignal(1, 1.0);
    o.level = 0.5f;
    Rig rig(o);
    rig.run(0.05);
    // Until calibration the scope follows the live gain at half its value, without a cap.
    EXPECT_EQ(rig.decoder.scopeGainLeft(), rig.decoder.tracker().gainLeft() * 0.5f);
    rig.run(1.0);
    ASSERT_EQ(rig.decoder.state(), LegacyDecoder::Calibrated);
    // The level drops to an eighth: the live gain rises far beyond the
    // calibrated level (learnt while the slow level meters still rose),
    // the scope's at most to 2.5 times it.
    for (int32_t n = rig.blocksIn(10.0); n > 0; --n) {
        rig.signal.render(rig.left, rig.right, 128);
        for (int32_t i = 0; i < 128; ++i) {
            rig.left[i] *= 0.125f;
            rig.right[i] *= 0.125f;
        }
        rig.process(128);
    }
    // Makes sure the cap is at work: uncapped, the scope would read over 3 x 0.5 = 1.5 times the
    // calibrated level, capped it reads 2.5 x 0.5 = 1.25 times.
    EXPECT_GT(rig.decoder.tracker().gainLeft(), 3.0f * rig.decoder.calibratedLevelLeft());
    EXPECT_FLOAT_EQ(rig.decoder.scopeGainLeft(), 2.5f * rig.decoder.calibratedLevelLeft() * 0.5f);
    EXPECT_FLOAT_EQ(rig.decoder.scopeGainRight(), 2.5f * rig.decoder.calibratedLevelRight() * 0.5f);
}

TEST_F(LegacyDecoding, LowInputIsATrackedChannelBelowMinus38Decibels)
{
    // 0.01 is -40 dB and 0.25 is -12 dB, one on each side of the limit; 0.0125 is about -38 dB.
    for (float level : {0.01f, 0.25f}) {
        Signal::Options o = recordSignal(1, 1.0);
        o.level = level;
        Rig rig(o);
        rig.run(6.0);
        EXPECT_TRUE(rig.decoder.tracker().tracking()) << level;
        EXPECT_EQ(rig.decoder.lowInput(), level < 0.0125f) << level;
    }
}

TEST_F(LegacyDecoding, ExchangedChannelsRunBackwardsUntilSwapped)
{
    Rig rig(recordSignal(1, 1.0));
    auto exchangedBlock = [&rig] {
        // The buffers change places in the call, so the decoder's left input gets the signal's
        // right channel. That reverses which channel leads, and with it the direction.
        rig.signal.render(rig.right, rig.left, 128);
        return rig.process(128);
    };
    Rig::Block b;
    for (int32_t n = rig.blocksIn(1.0); n > 0; --n) b = exchangedBlock();
    EXPECT_NEAR(b.speed, -1.0f, 0.01f);
    rig.decoder.swapChannels();
    EXPECT_EQ(rig.decoder.flags() & LegacyDecoder::ChannelsSwapped, LegacyDecoder::ChannelsSwapped);
    for (int32_t n = rig.blocksIn(1.0); n > 0; --n) b = exchangedBlock();
    EXPECT_NEAR(b.speed, 1.0f, 0.01f);

    // The physical right channel (the decoder's left, swapped) goes quiet:
    // the status names the physical channel.
    for (int32_t n = rig.blocksIn(3.0); n > 0; --n) {
        rig.signal.render(rig.right, rig.left, 128);
        std::fill(rig.right, rig.right + 128, 0.0f);
        b = rig.process(128);
    }
    EXPECT_TRUE(rig.decoder.tracker().leftMissing());
    // An exact match: the right channel is named although the tracker misses its left, and no
    // other bit is set.
    EXPECT_EQ(rig.decoder.statusBits(), LegacyDecoder::RightMissing);
    EXPECT_NEAR(b.speed, 1.0f, 0.02f);
}

TEST_F(LegacyDecoding, AMissingChannelLeavesSpeedAndTheStatusSaysWhich)
{
    for (auto drop : {Signal::Drop::Left, Signal::Drop::Right}) {
        Rig rig(recordSignal(1, -1.0));
        rig.run(1.0);
        rig.signal.setDrop(drop);
        Rig::Block b;
        // The meters that judge a channel missing are slow, so the drop gets 3 s to show.
        for (int32_t n = rig.blocksIn(3.0); n > 0; --n) b = rig.block();
        EXPECT_EQ(rig.decoder.statusBits(),
                  drop == Signal::Drop::Left ? LegacyDecoder::LeftMissing : LegacyDecoder::RightMissing);
        // One channel tells no direction: the magnitude only.
        EXPECT_NEAR(b.speed, 1.0f, 0.02f);
    }
}

TEST_F(LegacyDecoding, AnInvertedInputDecodesOnceThePolarityIsInverted)
{
    // Both channels inverted shift the carrier by half a cycle against the
    // code's cycles: every cycle the decoder reads straddles two codes.
    auto invertedBlocks = [](Rig& rig, double seconds) {
        int32_t valid = 0;
        for (int32_t n = rig.blocksIn(seconds); n > 0; --n) {
            rig.signal.render(rig.left, rig.right, 128);
            for (int32_t i = 0; i < 128; ++i) {
                rig.left[i] = -rig.left[i];
                rig.right[i] = -rig.right[i];
            }
            const Rig::Block b = rig.process(128);
            // Counts only positions that are also right, so a stray lock on the straddled cycles
            // would not pass for decoding.
            if (b.valid && std::fabs(rig.codeError(b)) <= 1.0) ++valid;
        }
        return valid;
    };
    Rig wired(recordSignal(4, 1.0));
    EXPECT_EQ(invertedBlocks(wired, 2.0), 0);
    Rig inverted(recordSignal(4, 1.0));
    inverted.decoder.setPolarityInverted(true);
    EXPECT_EQ(inverted.decoder.flags() & LegacyDecoder::PolarityInverted, LegacyDecoder::PolarityInverted);
    // Time to lock, not judged; after it each block of the next half second has to be right.
    invertedBlocks(inverted, 1.5);
    EXPECT_EQ(invertedBlocks(inverted, 0.5), inverted.blocksIn(0.5));
    inverted.decoder.setPolarityInverted(false);
    EXPECT_EQ(inverted.decoder.flags() & LegacyDecoder::PolarityInverted, 0);
}

TEST_F(LegacyDecoding, StableSpeedAndValidRatioDescribeTheSignal)
{
    Rig rig(recordSignal(1, 1.2));
    rig.run(3.0);
    EXPECT_NEAR(rig.decoder.stableSpeed(), 1.2f, 0.01f);
    EXPECT_GT(rig.decoder.validRatio(), 0.95f);
    std::fill(rig.left, rig.left + 128, 0.0f);
    std::fill(rig.right, rig.right + 128, 0.0f);
    for (int32_t n = rig.blocksIn(1.0); n > 0; --n) rig.process(128);
    // The ratio must fall within a second of silence while the stable speed keeps its last value.
    // The two are therefore not to be read as describing the same moment.
    EXPECT_LT(rig.decoder.validRatio(), 0.05f);
    EXPECT_NEAR(rig.decoder.stableSpeed(), 1.2f, 0.01f) << "held from the last stable window";
}

TEST_F(LegacyDecoding, ZonesFollowThePositionTowardsTheEnd)
{
    // On medium 1 the codes lie about 893, 943 and 993 s into the record. The 1.2 s played adds
    // only 2400 codes, so no case drifts into the next one's zone.
    struct Case {
        double code;
        int32_t zone;
    } cases[] = {{1800000.0, 0}, {1900000.0, 1}, {2000000.0, 2}};
    for (const Case& c : cases) {
        Signal::Options o = recordSignal(1, 1.0);
        o.startCode = c.code;
        Rig rig(o);
        rig.run(1.2);
        EXPECT_EQ(rig.decoder.mediumIndex(), 1);
        EXPECT_EQ(rig.decoder.zone(), c.zone) << c.code;
    }
}

TEST_F(LegacyDecoding, DustLevelRisesWithClicks)
{
    struct Case {
        double clicks;
        bool on;
        // With the detector off the same 30 clicks must leave the level at practically zero.
        float atLeast, below;
    } cases[] = {{0.0, true, 0.0f, 0.005f}, {30.0, true, 0.02f, 1.0f}, {30.0, false, 0.0f, 1e-9f}};
    for (const Case& c : cases) {
        Signal::Options o = recordSignal(1, 1.0);
        o.clicksPerSecond = c.clicks;
        Rig rig(o);
        rig.decoder.setDustDetectorEnabled(c.on);
        // The first second is left out of the maximum, so what the start of the signal does to the
        // level doesn't count.
        rig.run(1.0);
        float most = 0.0f;
        for (int32_t n = rig.blocksIn(1.0); n > 0; --n) {
            rig.block();
            // Keeps the peak over the blocks, since a single reading may fall between two clicks.
            most = std::max(most, rig.decoder.dustLevel());
        }
        EXPECT_GE(most, c.atLeast) << c.clicks << " " << c.on;
        EXPECT_LT(most, c.below) << c.clicks << " " << c.on;
    }
}

TEST_F(LegacyDecoding, AMinuteOfSignalNeverAllocatesOrLocks)
{
    Signal::Options o = recordSignal(1, 1.0);
    o.noise = 0.005f;
    o.clicksPerSecond = 5.0;
    Rig rig(o);
    rig.decoder.setDustDetectorEnabled(true);
    int32_t valid = 0;
    // Created after the rig is built and set up, so only the running decoder and signal are
    // watched. Keep assertions and traces out of the loop: they may allocate too.
    TestSupport::AllocationCounter audio;
    for (int32_t second = 0; second < 60; ++second) {
        if (second == 20) rig.signal.setSpeed(-1.3);
        if (second == 30) rig.signal.jumpTo(2400000.0);
        if (second == 40) rig.signal.setSpeed(0.9);
        for (int32_t n = rig.blocksIn(1.0); n > 0; --n) {
            // n counts down, so this silences the last 49 blocks of that second, about 0.14 s.
            if (second == 50 && n < 50) {
                std::fill(rig.left, rig.left + 128, 0.0f);
                std::fill(rig.right, rig.right + 128, 0.0f);
                rig.process(128);
                continue;
            }
            valid += rig.block().valid ? 1 : 0;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    // 60 s give 20640 blocks and more than 18949 must be valid. That leaves under 5 s in all for
    // the first lock, the changes of speed, the jump and the silence.
    EXPECT_GT(valid, rig.blocksIn(55.0));
    EXPECT_EQ(rig.decoder.mediumIndex(), 2);
}

} // namespace
