#include "Base/Audio/Timecode/Gen2Decoder.h"

#include <cmath>
#include <limits>
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace TimecodeTest;
using Signal = TestSupport::Gen2TimecodeSignal;
using Gen2Decoding = AudioModeTest;

// A medium of the second-generation table played from 100 s into its play area.
Signal::Options mediumSignal(int32_t record, double speed, double rate = 44100.0)
{
    const TimecodeMedium& m = gen2Media()[size_t(record)];
    Signal::Options o;
    o.sampleRate = rate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    o.startCode = m.zeroCode + 100.0 * m.codesPerSecond;
    o.speed = speed;
    return o;
}

struct Rig {
    explicit Rig(const Signal::Options& o) : signal(o)
    {
        decoder.init(float(o.sampleRate));
        decoder.enable(true);
    }
    struct Block {
        bool valid = false;
        double positionMs = -1.0;
        float speed = 0.0f;
    };
    // Engine blocks: about 3 ms, so that each carries a code even at half speed.
    Block block(int32_t frames = 0)
    {
        if (frames == 0) frames = blockFrames();
        signal.render(left, right, frames);
        return process(frames);
    }
    Block process(int32_t frames)
    {
        Block b;
        b.valid = decoder.process(left, right, frames, b.positionMs, b.speed);
        return b;
    }
    int32_t blockFrames() const { return decoder.sampleRate() > 50000.0f ? 279 : 128; }
    int32_t blocksIn(double seconds) const { return int32_t(seconds * decoder.sampleRate() / blockFrames()); }
    // How far a reported position lies from the medium's, in milliseconds.
    double errorMs(const Block& b) const
    {
        const TimecodeMedium& m = decoder.medium();
        const double speedFactor = signal.options().fortyFive ? 1.35 : 1.0;
        return b.positionMs - (signal.code() - m.zeroCode) * 1000.0 / (m.codesPerSecond * speedFactor);
    }

    Signal signal;
    Gen2Decoder decoder;
    float left[8192];
    float right[8192];
};

// Plays until calibrated (at most 2 s); false when it never does.
bool calibrate(Rig& rig)
{
    for (int32_t n = rig.blocksIn(2.0); n > 0; --n) {
        rig.block();
        if (rig.decoder.state() == Gen2Decoder::Calibrated) return true;
    }
    return false;
}

// Every block for a while gives a position within toleranceMs of the
// medium's and a speed within 1 %.
testing::AssertionResult followsFor(Rig& rig, double seconds, double speed, double toleranceMs)
{
    // Settle first: filters follow a new speed within a few codes.
    for (int32_t n = rig.blocksIn(0.15); n > 0; --n) rig.block();
    int32_t missing = 0;
    for (int32_t n = 0; n < rig.blocksIn(seconds); ++n) {
        const Rig::Block b = rig.block();
        if (!b.valid) {
            ++missing;
            continue;
        }
        if (std::fabs(rig.errorMs(b)) > toleranceMs)
            return testing::AssertionFailure() << "position " << rig.errorMs(b) << " ms off in block " << n;
        if (std::fabs(b.speed - speed) > 0.01 * std::fabs(speed))
            return testing::AssertionFailure() << "speed " << b.speed << " for " << speed << " in block " << n;
    }
    if (missing > rig.blocksIn(seconds) / 50)
        return testing::AssertionFailure() << missing << " blocks without a position";
    return testing::AssertionSuccess();
}

TEST_F(Gen2Decoding, CalibratesOnEachMediumAndFollowsSpeedAndPosition)
{
    for (double rate : {44100.0, 96000.0}) {
        for (int32_t record = 1; record <= 3; ++record) {
            SCOPED_TRACE(testing::Message() << gen2Media()[size_t(record)].name << " at " << rate);
            Rig rig(mediumSignal(record, 1.0, rate));
            ASSERT_TRUE(calibrate(rig));
            EXPECT_TRUE(rig.decoder.calibratedEvent());
            EXPECT_EQ(rig.decoder.mediumIndex(), record);
            EXPECT_EQ(rig.decoder.positionDecoder().checkLength(), Gen2Decoder::kCalibratedCheckLength);
            EXPECT_EQ(rig.decoder.statusBits(), 0);
            const TimecodeMedium& m = gen2Media()[size_t(record)];
            EXPECT_EQ(rig.decoder.carrierHz(), m.carrierHz);
            EXPECT_FLOAT_EQ(rig.decoder.maxSpeed(), m.vinyl ? 8.4f : 7.0f);
            // Equal levels on both channels: equal gains, inside 1..60.
            EXPECT_NEAR(rig.decoder.calibratedGainLeft(), rig.decoder.calibratedGainRight(),
                        0.05f * rig.decoder.calibratedGainLeft());
            EXPECT_GE(rig.decoder.calibratedGainLeft(), Gen2Decoder::kMinGain);
            EXPECT_LE(rig.decoder.calibratedGainLeft(), Gen2Decoder::kMaxGain);
            // Either way round the position is the medium's: the decoder
            // reads each bit a few codes after its step has passed, and a
            // correction that held forwards only put a backward reading
            // several codes behind.
            for (double speed : {1.0, 0.5, 1.5, -1.5, -1.0}) {
                rig.signal.setSpeed(speed);
                EXPECT_TRUE(followsFor(rig, 0.3, speed, 2.0)) << "at " << speed;
            }
        }
    }
}

TEST_F(Gen2Decoding, CalibratesBackwardsOnVinyl)
{
    Rig rig(mediumSignal(1, -1.0));
    ASSERT_TRUE(calibrate(rig));
    EXPECT_EQ(rig.decoder.mediumIndex(), 1);
    rig.signal.setSpeed(1.0);
    EXPECT_TRUE(followsFor(rig, 0.3, 1.0, 2.0));
}

TEST_F(Gen2Decoding, FortyFiveReadsMusicTime)
{
    Signal::Options o = mediumSignal(1, 1.0);
    o.fortyFive = true;
    Rig rig(o);
    rig.decoder.setFortyFive(true);
    EXPECT_FLOAT_EQ(rig.decoder.speedFactor(), 1.35f);
    ASSERT_TRUE(calibrate(rig));
    // The medium turns 1.35 times as fast; music plays at 1.0, and a
    // position counts codes / (1.35 x codes per second).
    EXPECT_TRUE(followsFor(rig, 0.3, 1.0, 2.0));
    rig.signal.setSpeed(0.8);
    EXPECT_TRUE(followsFor(rig, 0.3, 0.8, 2.0));
}

TEST_F(Gen2Decoding, OutsideThePlausibleSpeedsCalibrationKeepsSearching)
{
    for (double speed : {0.5, 2.3}) {
        Rig rig(mediumSignal(1, speed));
        EXPECT_FALSE(calibrate(rig)) << speed;
        EXPECT_EQ(rig.decoder.state(), Gen2Decoder::Calibrating);
        EXPECT_EQ(rig.decoder.code(), -1);
    }
}

TEST_F(Gen2Decoding, SilenceDropsCalibrationAndReadsNothing)
{
    Rig rig(mediumSignal(3, 1.0));
    for (int32_t n = rig.blocksIn(0.05); n > 0; --n) rig.block();
    ASSERT_EQ(rig.decoder.state(), Gen2Decoder::Calibrating);
    EXPECT_EQ(rig.decoder.positionDecoder().checkLength(), Gen2Decoder::kCalibrationCheckLength);
    std::fill(rig.left, rig.left + 128, 0.0f);
    std::fill(rig.right, rig.right + 128, 0.0f);
    Rig::Block b;
    for (int32_t n = rig.blocksIn(0.2); n > 0; --n) b = rig.process(128);
    EXPECT_EQ(rig.decoder.state(), Gen2Decoder::Waiting);
    EXPECT_EQ(b.positionMs, -1.0);
    EXPECT_EQ(b.speed, 0.0f);
    EXPECT_FALSE(b.valid);

    // Calibrated, silence keeps the state and still reads nothing.
    Rig locked(mediumSignal(1, 1.0));
    ASSERT_TRUE(calibrate(locked));
    std::fill(locked.left, locked.left + 128, 0.0f);
    std::fill(locked.right, locked.right + 128, 0.0f);
    for (int32_t n = locked.blocksIn(0.2); n > 0; --n) b = locked.process(128);
    EXPECT_EQ(locked.decoder.state(), Gen2Decoder::Calibrated);
    EXPECT_EQ(b.positionMs, -1.0);
    EXPECT_EQ(b.speed, 0.0f);
}

TEST_F(Gen2Decoding, ABlockBelowOneHundredthReadsExactlyZero)
{
    Rig rig(mediumSignal(1, 1.0));
    ASSERT_TRUE(calibrate(rig));
    // Slowing to a crawl: once the smoothed speed averages below 0.01 in
    // a block, the block reports 0, never a small remainder.
    rig.signal.setSpeed(0.004);
    int32_t zero = 0;
    for (int32_t n = 0; n < rig.blocksIn(0.5); ++n) {
        const Rig::Block b = rig.block();
        EXPECT_TRUE(b.speed == 0.0f || std::fabs(b.speed) >= 0.01f) << b.speed;
        if (b.speed == 0.0f) ++zero;
    }
    EXPECT_GT(zero, rig.blocksIn(0.3));
}

TEST_F(Gen2Decoding, OneChannelMissing)
{
    // Left and right dropped in turn, with the decoder's channels also
    // exchanged: the status names the physical channel.
    struct Case {
        Signal::Drop drop;
        bool swapped;
        int32_t status;
    };
    const Case cases[] = {
        {Signal::Drop::Left, false, Gen2Decoder::LeftMissing},
        {Signal::Drop::Right, false, Gen2Decoder::RightMissing},
        // Dropped before the exchange: the other physical channel is gone.
        {Signal::Drop::Left, true, Gen2Decoder::RightMissing},
        {Signal::Drop::Right, true, Gen2Decoder::LeftMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.drop) << (c.swapped ? " swapped" : ""));
        Signal::Options o = mediumSignal(1, 1.0);
        o.exchanged = c.swapped;
        Rig rig(o);
        if (c.swapped) rig.decoder.swapChannels();
        ASSERT_TRUE(calibrate(rig));
        for (int32_t n = rig.blocksIn(0.1); n > 0; --n) rig.block();
        rig.signal.setDrop(c.drop);
        // The decoder's own channel that went: exchanged when swapped.
        const bool decoderLeft = c.drop == Signal::Drop::Left;
        // The level meters must first see the channel gone (10 Hz).
        for (int32_t n = rig.blocksIn(0.3); n > 0; --n) rig.block();
        EXPECT_EQ(rig.decoder.statusBits(), c.status);
        EXPECT_EQ(decoderLeft ? rig.decoder.appliedGainLeft() : rig.decoder.appliedGainRight(), 0.0f);
        for (int32_t n = 0; n < rig.blocksIn(0.3); ++n) EXPECT_NEAR(rig.block().speed, 1.0f, 0.02f);
    }
}

TEST_F(Gen2Decoding, ChannelLostWhileCalibratingTakesTheOthersGain)
{
    // Calibration starts with both channels; the right one goes before it
    // completes. The left alone carries the code, and the right's
    // calibrated gain is the left's.
    Rig rig(mediumSignal(1, 1.0));
    while (rig.decoder.state() != Gen2Decoder::Calibrating) rig.block();
    rig.signal.setDrop(Signal::Drop::Right);
    ASSERT_TRUE(calibrate(rig));
    EXPECT_EQ(rig.decoder.statusBits(), Gen2Decoder::RightMissing);
    EXPECT_EQ(rig.decoder.calibratedGainRight(), rig.decoder.calibratedGainLeft());
    EXPECT_GT(rig.decoder.calibratedGainLeft(), 1.0f);
    // Direction comes from the code on vinyl: played backwards on one
    // channel the speed turns negative.
    rig.signal.setSpeed(-1.0);
    for (int32_t n = rig.blocksIn(0.3); n > 0; --n) rig.block();
    float sum = 0.0f;
    for (int32_t n = 0; n < rig.blocksIn(0.3); ++n) sum += rig.block().speed;
    EXPECT_LT(sum / float(rig.blocksIn(0.3)), -0.5f);
}

TEST_F(Gen2Decoding, AMissingChannelsGainFadesWithinTenMilliseconds)
{
    Rig rig(mediumSignal(1, 1.0));
    ASSERT_TRUE(calibrate(rig));
    // The moment the decoder calls the left channel missing, its gain
    // drops to nothing within 10 ms.
    rig.signal.setDrop(Signal::Drop::Left);
    int32_t frames = 0;
    while (!(rig.decoder.statusBits() & Gen2Decoder::LeftMissing) && frames < 44100) {
        rig.block(16);
        frames += 16;
    }
    ASSERT_LT(frames, 44100);
    const float before = rig.decoder.gainLeft();
    rig.block(int32_t(0.010 * 44100));
    EXPECT_LT(rig.decoder.appliedGainLeft(), 0.001f * before);
}

TEST_F(Gen2Decoding, ScopeShowsThePhysicalInputs)
{
    Rig rig(mediumSignal(1, 1.0));
    rig.decoder.setScopeEnabled(true);
    ASSERT_TRUE(calibrate(rig));
    // A loud left code: full scale in buffer 2 is 127, not a wrapped -128.
    Signal::Options o = mediumSignal(1, 1.0);
    o.carrierLevel = 0.0f;
    o.codeLevel = 1.0f;
    o.drop = Signal::Drop::Right;
    Signal loud(o);
    loud.render(rig.left, rig.right, 512);
    rig.decoder.setScopeIndex(8000);
    double pos;
    float speed;
    rig.decoder.process(rig.left, rig.right, 512, pos, speed);
    // Moved on by the present samples only, wrapping at 8192.
    EXPECT_EQ(rig.decoder.scopeIndex(), (8000 + 512) % 8192);
    int32_t top = 0;
    for (int32_t i = 0; i < 8192; ++i) {
        EXPECT_GE(rig.decoder.scope(2)[i].load(), -128);
        if (rig.decoder.scope(2)[i].load() == 127) ++top;
    }
    EXPECT_GT(top, 0);

    // Exchanged inputs with the channels swapped: the left buffers still
    // show the physical left, here the only channel with a signal.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        Signal::Options one = mediumSignal(1, 1.0);
        one.drop = Signal::Drop::Right;
        Rig r(one);
        r.decoder.setScopeEnabled(true);
        if (swapped) r.decoder.swapChannels();
        for (int32_t n = r.blocksIn(0.3); n > 0; --n) r.block();
        int32_t leftSet = 0, rightSet = 0;
        for (int32_t i = 0; i < 8192; ++i) {
            leftSet += r.decoder.scope(0)[i].load() != 0 ? 1 : 0;
            rightSet += r.decoder.scope(1)[i].load() != 0 ? 1 : 0;
        }
        EXPECT_GT(leftSet, 4000);
        EXPECT_EQ(rightSet, 0);
    }

    // Silence: the block's entries are cleared and the index stays.
    Rig quiet(mediumSignal(1, 1.0));
    quiet.decoder.setScopeEnabled(true);
    for (int32_t n = quiet.blocksIn(0.1); n > 0; --n) quiet.block();
    const int32_t at = quiet.decoder.scopeIndex();
    std::fill(quiet.left, quiet.left + 256, 0.0f);
    std::fill(quiet.right, quiet.right + 256, 0.0f);
    for (int32_t n = quiet.blocksIn(0.2); n > 0; --n) quiet.process(256);
    const int32_t after = quiet.decoder.scopeIndex();
    EXPECT_LE((after - at + 8192) % 8192, 2400); // while the meters fall, about 40 ms
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(quiet.decoder.scope(b)[(after + i) % 8192].load(), 0);
}

TEST_F(Gen2Decoding, AboveTheLimitTheSpeedIsDamped)
{
    // 9 times normal on vinyl is beyond 21000 Hz of carrier: the smoother
    // takes an extra 0 each sample and reads well below, within its limit.
    Rig rig(mediumSignal(1, 9.0, 96000.0));
    float speed = 0.0f;
    for (int32_t n = rig.blocksIn(0.5); n > 0; --n) speed = rig.block().speed;
    EXPECT_LE(std::fabs(speed), rig.decoder.maxSpeed());
    EXPECT_LT(std::fabs(speed), 8.0f);
    EXPECT_GT(std::fabs(speed), 0.0f);
}

TEST_F(Gen2Decoding, ClicksRaiseTheDustLevel)
{
    double level[2] = {};
    for (int32_t clicks = 0; clicks < 2; ++clicks) {
        Signal::Options o = mediumSignal(1, 1.0);
        o.clicksPerSecond = clicks ? 40.0 : 0.0;
        o.clickLevel = 0.5f;
        Rig rig(o);
        rig.decoder.setDustDetectorEnabled(true);
        ASSERT_TRUE(calibrate(rig));
        for (int32_t n = rig.blocksIn(1.0); n > 0; --n) {
            rig.block();
            level[clicks] = std::max(level[clicks], double(rig.decoder.dustLevel()));
        }
        // Still reading through the clicks.
        EXPECT_TRUE(followsFor(rig, 0.3, 1.0, 2.0)) << clicks;
        // Cleared at the start of every block: silence reads 0.
        std::fill(rig.left, rig.left + 128, 0.0f);
        std::fill(rig.right, rig.right + 128, 0.0f);
        for (int32_t n = rig.blocksIn(0.2); n > 0; --n) rig.process(128);
        EXPECT_EQ(rig.decoder.dustLevel(), 0.0f);
    }
    EXPECT_GT(level[1], 20.0 * level[0]);
    EXPECT_GT(level[1], 0.02);
}

TEST_F(Gen2Decoding, NoiseAndHumStillDecode)
{
    Signal::Options o = mediumSignal(2, 1.1);
    o.noise = 0.01f;
    o.humLevel = 0.05f;
    Rig rig(o);
    ASSERT_TRUE(calibrate(rig));
    EXPECT_EQ(rig.decoder.mediumIndex(), 2);
    EXPECT_TRUE(followsFor(rig, 0.5, 1.1, 2.0));
}

TEST_F(Gen2Decoding, SamplesThatAreNoNumberLeaveNoTrace)
{
    // NaN and infinity would stay in every filter state for ever: read as
    // silence, the decoder calibrates on the signal that follows.
    Rig rig(mediumSignal(1, 1.0));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int32_t n = 0; n < rig.blocksIn(0.1); ++n) {
        rig.signal.render(rig.left, rig.right, 128);
        for (int32_t i = 0; i < 128; i += 3) {
            rig.left[i] = nan;
            rig.right[i] = (n & 1) ? inf : -inf;
        }
        const Rig::Block b = rig.process(128);
        EXPECT_TRUE(std::isfinite(b.speed));
    }
    ASSERT_TRUE(calibrate(rig));
    EXPECT_TRUE(followsFor(rig, 0.3, 1.0, 2.0));
}

TEST_F(Gen2Decoding, SettersFollowTheirRules)
{
    Gen2Decoder d(3);
    double pos;
    float speed;
    float buffer[64] = {};
    EXPECT_FALSE(d.process(buffer, buffer, 64, pos, speed)); // before init
    EXPECT_EQ(pos, -1.0);
    d.init(48000.0f);
    EXPECT_EQ(d.state(), Gen2Decoder::Off);
    EXPECT_FLOAT_EQ(d.signalThreshold(), 5e-5f);
    d.enable(true);
    EXPECT_EQ(d.state(), Gen2Decoder::Waiting);
    EXPECT_FLOAT_EQ(d.signalThreshold(), 0.0005f);
    EXPECT_FLOAT_EQ(d.calibratedGainLeft(), 60.0f);
    EXPECT_EQ(d.positionDecoder().streamState(0), PositionCodeDecoder::Searching);

    d.setMedium(3);
    EXPECT_EQ(d.mediumIndex(), 3);
    EXPECT_FLOAT_EQ(d.maxSpeed(), 7.0f);
    d.setMedium(4); // ignored
    EXPECT_EQ(d.mediumIndex(), 3);
    d.setMedium(1);
    EXPECT_FLOAT_EQ(d.maxSpeed(), 8.4f);

    // Forced calibration only while calibrating.
    d.forceCalibrated();
    EXPECT_EQ(d.state(), Gen2Decoder::Waiting);
    EXPECT_EQ(d.statusBits() & Gen2Decoder::CalibrationFailed, 0);

    d.setFortyFive(true);
    EXPECT_FLOAT_EQ(d.speedFactor(), 1.35f);
    d.setFortyFive(false);
    EXPECT_FLOAT_EQ(d.speedFactor(), 1.0f);
    d.setPolarityInverted(true);
    EXPECT_EQ(d.flags() & Gen2Decoder::PolarityInverted, Gen2Decoder::PolarityInverted);
    d.setPolarityInverted(false);
    EXPECT_EQ(d.flags() & Gen2Decoder::PolarityInverted, 0);
    d.swapChannels();
    EXPECT_EQ(d.flags() & Gen2Decoder::ChannelsSwapped, Gen2Decoder::ChannelsSwapped);
    d.swapChannels();
    EXPECT_EQ(d.flags() & Gen2Decoder::ChannelsSwapped, 0);
}

TEST_F(Gen2Decoding, ForcedCalibrationLearnsTheLevelsItHas)
{
    // A carrier without code: calibration never completes by itself.
    for (float level : {0.5f, 0.0002f}) {
        SCOPED_TRACE(level);
        Signal::Options o = mediumSignal(1, 1.0);
        o.noCode = true;
        o.carrierLevel = level;
        Rig rig(o);
        rig.decoder.init(44100.0f);
        rig.decoder.enable(true);
        for (int32_t n = rig.blocksIn(0.5); n > 0; --n) rig.block();
        if (level < 0.001f) {
            // Below the enabled threshold (0.0005) it waits.
            EXPECT_EQ(rig.decoder.state(), Gen2Decoder::Waiting);
            continue;
        }
        ASSERT_EQ(rig.decoder.state(), Gen2Decoder::Calibrating);
        rig.decoder.forceCalibrated();
        EXPECT_EQ(rig.decoder.state(), Gen2Decoder::Calibrated);
        EXPECT_EQ(rig.decoder.statusBits() & Gen2Decoder::CalibrationFailed, Gen2Decoder::CalibrationFailed);
        // rms 0.5 / sqrt 2 behind the 250 Hz high-pass: gains near 2.8,
        // threshold 0.015 / 2.8 clamped to at most 0.001.
        EXPECT_NEAR(rig.decoder.calibratedGainLeft(), 1.0f / (0.5f / std::sqrt(2.0f)), 0.3f);
        EXPECT_FLOAT_EQ(rig.decoder.signalThreshold(), 0.001f);
        // Relative control: speed still, never a position.
        int32_t positions = 0;
        for (int32_t n = 0; n < rig.blocksIn(0.3); ++n) {
            const Rig::Block b = rig.block();
            positions += b.valid ? 1 : 0;
            EXPECT_NEAR(b.speed, 1.0f, 0.01f);
        }
        EXPECT_EQ(positions, 0);
    }
}

TEST_F(Gen2Decoding, PickerSpacingStaysBoundedAtAStandstill)
{
    // 0.4 x rate / (codes per second x 1e-20) is far beyond an int: the
    // spacing at a standstill is the largest, never a wrapped small value.
    const int32_t stopped = Gen2Decoder::pickerSpacing(44100.0f, 1000.0f, 0.0f);
    EXPECT_GE(stopped, Gen2Decoder::pickerSpacing(44100.0f, 1000.0f, 0.001f));
    EXPECT_GT(stopped, 1000);
    EXPECT_EQ(Gen2Decoder::pickerSpacing(44100.0f, 1000.0f, 1.0f), 18);
    EXPECT_EQ(Gen2Decoder::pickerSpacing(44100.0f, 1000.0f, 100.0f), 1);
}

} // namespace
