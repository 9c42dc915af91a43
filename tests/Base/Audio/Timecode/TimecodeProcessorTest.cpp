/*
 * Drives a timecode processor with synthesised control signals, 128 samples at a time, and checks
 * which decoder it locks on, how calibration advances or starts again, and what its readers return
 * in each state. Option helpers turn a medium's table entry into a signal, the signal renders into
 * the rig's buffers, and the processor decodes them. Time is counted in blocks rather than by a
 * clock, so the deadlines do not depend on the machine's speed. Calibration, swaps and polarity
 * carry over from block to block, so each test builds its own rig.
 */
#include "Base/Audio/Timecode/TimecodeProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace TimecodeTest;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;
using LegacySignal = TestSupport::LegacyTimecodeSignal;
using TimecodeProcessing = AudioModeTest;

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 128;

Gen2Signal::Options gen2Signal(int32_t record, double speed)
{
    const TimecodeMedium& m = gen2Media()[size_t(record)];
    Gen2Signal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    // The code starts 100 seconds' worth past the medium's zeroCode: at 1000 codes per second that
    // would be zeroCode + 100000.
    o.startCode = m.zeroCode + 100.0 * m.codesPerSecond;
    o.speed = speed;
    return o;
}

// With steady set the signal carries no code, which is how the tests reach the polarity and forced
// calibration steps; without it the legacy decoder can calibrate normally.
LegacySignal::Options legacySignal(double speed, bool steady)
{
    const TimecodeMedium& m = legacyMedia()[1];
    LegacySignal::Options o;
    o.sampleRate = kRate;
    o.startCode = m.zeroCode + 100.0 * m.codesPerSecond;
    o.speed = speed;
    o.steady = steady; // no code: neither decoder can calibrate
    return o;
}

// Owns one enabled processor and the buffers a signal is rendered into. The processor is created
// by its member initializer, so it already exists when the constructor body calls init and then
// enable.
struct Rig {
    Rig()
    {
        processor->init(float(kRate));
        processor->enable(true);
    }
    struct Block {
        bool valid = false;
        double positionMs = -1.0;
        float speed = 0.0f;
    };
    // Renders and decodes one block. The signal is taken by reference and keeps its phase and code
    // between calls, so successive blocks join into one continuous signal.
    template <typename Signal>
    Block block(Signal& signal)
    {
        signal.render(left, right, kBlock);
        Block b;
        b.valid = processor->process(left, right, kBlock, b.positionMs, b.speed);
        return b;
    }
    // Blocks until the predicate holds (at most `seconds`); the blocks it took.
    template <typename Signal, typename Until>
    int32_t runUntil(Signal& signal, double seconds, Until until)
    {
        const int32_t limit = blocksIn(seconds);
        for (int32_t n = 0; n < limit; ++n) {
            block(signal);
            // The predicate is tested after a block has been processed, so success returns at
            // least 1 and callers can tell it from the -1 of a timeout with a check for more than
            // 0.
            if (until()) return n + 1;
        }
        return -1;
    }
    // Rounds down to whole blocks: 1.5 s is 516.8 blocks, so 516, which secondsOf turns back into
    // 1.498 s. Tolerances on measured times have to allow for this.
    static int32_t blocksIn(double seconds) { return int32_t(seconds * kRate / kBlock); }
    static double secondsOf(int32_t blocks) { return blocks * double(kBlock) / kRate; }

    std::unique_ptr<TimecodeProcessor> processor = std::make_unique<TimecodeProcessor>(2);
    // Holds the last block rendered, and nothing defined before the first one. Tests may fill it
    // themselves and call process directly, for instance with silence.
    float left[kBlock];
    float right[kBlock];
};

TEST_F(TimecodeProcessing, ASecondGenerationMediumLocksOnThatDecoder)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    Gen2Signal signal(gen2Signal(1, 1.0));
    // Unlocked: the readers say so.
    rig.block(signal);
    EXPECT_EQ(p.position(), -1);
    EXPECT_EQ(p.medium(), nullptr);
    // With no medium known yet the processor answers vinyl, so callers of isVinyl need no separate
    // check for a null medium.
    EXPECT_TRUE(p.isVinyl());
    float gl, gr;
    p.scopeGains(gl, gr);
    EXPECT_EQ(gl, -1.0f);
    EXPECT_EQ(gr, -1.0f);
    EXPECT_EQ(p.leadInSeconds(), 0.0);
    EXPECT_EQ(p.stableSpeed(), 0.0f);

    ASSERT_GT(rig.runUntil(signal, 2.0, [&] { return p.state() == TimecodeProcessor::Locked; }), 0);
    EXPECT_EQ(p.activeDecoder(), TimecodeProcessor::SecondGeneration);
    EXPECT_TRUE(p.gen2Enabled());
    EXPECT_FALSE(p.legacyEnabled());
    // Long enough for the stable-speed window (64 readings 28 ms apart).
    int32_t valid = 0;
    // 2.5 s outlasts the 64 x 28 ms = 1.8 s the stable speed needs to fill its window.
    for (int32_t n = 0; n < Rig::blocksIn(2.5); ++n) {
        const Rig::Block b = rig.block(signal);
        EXPECT_NEAR(b.speed, 1.0f, 0.01f);
        valid += b.valid ? 1 : 0;
    }
    // 861 blocks were run and more than 826 must be valid, so at most 34 may come without a
    // position.
    EXPECT_GT(valid, Rig::blocksIn(2.4));
    ASSERT_NE(p.medium(), nullptr);
    EXPECT_STREQ(p.medium()->name, "Vinyl Gen2 (10m)");
    EXPECT_NEAR(p.leadInSeconds(), 12.67, 1e-9);
    EXPECT_NEAR(p.playSeconds(), 720.33, 1e-9);
    EXPECT_NEAR(double(p.position()), signal.code(), 5.0);
    EXPECT_GT(p.qualityOrProgress(), 0.9f); // the signal quality now
    EXPECT_NEAR(p.stableSpeed(), 1.0f, 0.01f);
    p.scopeGains(gl, gr);
    EXPECT_EQ(gl, p.gen2().gainLeft());
    EXPECT_GT(gl, 0.0f);
    const TimecodeProcessor::ScopeView view = p.scopeView();
    // Once locked, the view offers only the active decoder's buffers; the other decoder's pointers
    // are null, so a reader must test them before use.
    EXPECT_EQ(view.legacy[0], nullptr);
    EXPECT_NE(view.gen2[3], nullptr);
    EXPECT_TRUE(view.gen2Calibrated);
}

TEST_F(TimecodeProcessing, ALegacyOnlyMediumLocksOnTheLegacyDecoder)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    LegacySignal signal(legacySignal(1.0, false));
    ASSERT_GT(rig.runUntil(signal, 3.0, [&] { return p.state() == TimecodeProcessor::Locked; }), 0);
    EXPECT_EQ(p.activeDecoder(), TimecodeProcessor::Legacy);
    EXPECT_FALSE(p.gen2Enabled());
    // The second-generation decoder no longer runs: its scope stays put.
    const int32_t gen2Scope = p.gen2().scopeIndex();
    int32_t valid = 0;
    for (int32_t n = 0; n < Rig::blocksIn(0.5); ++n) valid += rig.block(signal).valid ? 1 : 0;
    EXPECT_EQ(p.gen2().scopeIndex(), gen2Scope);
    EXPECT_GT(valid, Rig::blocksIn(0.4));
    ASSERT_NE(p.medium(), nullptr);
    EXPECT_STREQ(p.medium()->name, "Vinyl 15 min");
    EXPECT_EQ(p.dustLevel(), p.legacy().dustLevel());
    const TimecodeProcessor::ScopeView view = p.scopeView();
    EXPECT_NE(view.legacy[1], nullptr);
    EXPECT_EQ(view.gen2[0], nullptr);
    float gl, gr;
    p.scopeGains(gl, gr);
    EXPECT_EQ(gl, p.legacy().scopeGainLeft());
}

TEST_F(TimecodeProcessing, WithoutACodeItTriesPolarityThenForcesCalibration)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    LegacySignal signal(legacySignal(1.0, true));
    // Progress: a sawtooth over 1.5 s of calibration.
    float lastProgress = 0.0f;
    // Counts drops of more than half the progress range, which tells a restart of the sawtooth
    // from small jitter.
    int32_t wraps = 0;
    double invertedAt = -1.0, lockedAt = -1.0;
    for (int32_t n = 1; n <= Rig::blocksIn(4.0) && lockedAt < 0.0; ++n) {
        rig.block(signal);
        const double t = Rig::secondsOf(n);
        if (invertedAt < 0.0 && (p.gen2().flags() & Gen2Decoder::PolarityInverted)) {
            invertedAt = t;
            EXPECT_NE(p.legacy().flags() & LegacyDecoder::PolarityInverted, 0);
            EXPECT_TRUE(p.polarityTried());
        }
        // Once locked, qualityOrProgress reports signal quality instead of progress, so locked
        // blocks must neither count as a wrap nor update lastProgress.
        if (p.state() == TimecodeProcessor::Locked) lockedAt = t;
        else if (p.qualityOrProgress() < lastProgress - 0.5f) ++wraps;
        if (p.state() != TimecodeProcessor::Locked) lastProgress = p.qualityOrProgress();
    }
    // Both calibrating from the first blocks on, counted from there.
    EXPECT_NEAR(invertedAt, 1.5, 0.1);
    // Two calibration periods of 1.5 s: the first ends by inverting the polarity, the second by
    // forcing the lock. If no lock comes within 4 s, lockedAt is still -1 and this fails.
    EXPECT_NEAR(lockedAt, 3.0, 0.1);
    // At 1.5 s, and at 3 s in the block that forces: it locks in the next.
    EXPECT_EQ(wraps, 2);
    EXPECT_EQ(p.activeDecoder(), TimecodeProcessor::SecondGeneration);
    // A forced lock still reports Locked as its state; this status bit is what sets it apart from
    // a calibration that succeeded.
    EXPECT_EQ(p.statusBits() & Gen2Decoder::CalibrationFailed, Gen2Decoder::CalibrationFailed);
    // Relative control: speed (the pair turning at 2000 Hz reads 0.8 of
    // a 2500 Hz carrier), never a position.
    for (int32_t n = 0; n < Rig::blocksIn(0.3); ++n) {
        const Rig::Block b = rig.block(signal);
        EXPECT_FALSE(b.valid);
        EXPECT_NEAR(std::fabs(b.speed), 0.8f, 0.02f);
    }
}

// Playing backwards for about 0.3 s makes the processor swap left and right on both decoders and
// start its calibration count from zero. The same signal then reads as forwards.
TEST_F(TimecodeProcessing, BackwardsDuringCalibrationSwapsTheChannels)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    LegacySignal signal(legacySignal(-1.0, true));
    const int32_t blocks =
        rig.runUntil(signal, 1.0, [&] { return (p.gen2().flags() & Gen2Decoder::ChannelsSwapped) != 0; });
    ASSERT_GT(blocks, 0);
    EXPECT_NEAR(Rig::secondsOf(blocks), 0.3, 0.05);
    EXPECT_NE(p.legacy().flags() & LegacyDecoder::ChannelsSwapped, 0);
    EXPECT_EQ(p.calibrationSamples(), 0u);
    // Now it reads forwards, and the swap is not undone.
    for (int32_t n = Rig::blocksIn(0.2); n > 0; --n) rig.block(signal);
    for (int32_t n = 0; n < Rig::blocksIn(0.3); ++n) EXPECT_GT(rig.block(signal).speed, 0.5f);
    EXPECT_NE(p.gen2().flags() & Gen2Decoder::ChannelsSwapped, 0);
}

TEST_F(TimecodeProcessing, AnImplausibleSpeedRestartsCalibration)
{
    // Half speed: the legacy decoder reads below 0.64, so every 0.2 s the
    // count starts again; polarity is never tried, calibration never forced.
    // At 45 rpm the limits hold for the medium's own speed: 0.7 reads 0.52
    // in music time, and is plausible.
    for (bool fortyFive : {false, true}) {
        SCOPED_TRACE(fortyFive);
        Rig rig;
        TimecodeProcessor& p = *rig.processor;
        p.setFortyFive(fortyFive);
        LegacySignal signal(legacySignal(fortyFive ? 0.7 : 0.5, true));
        uint32_t most = 0;
        for (int32_t n = Rig::blocksIn(4.0); n > 0; --n) {
            rig.block(signal);
            // The count falls back at each restart, so its peak is kept: a final value alone could
            // be low by chance. At normal speed it may reach 0.2 x 44100 + 128 = 8948 samples, one
            // block past the limit.
            most = std::max(most, p.calibrationSamples());
        }
        if (!fortyFive) {
            EXPECT_EQ(p.state(), TimecodeProcessor::Calibrating);
            EXPECT_FALSE(p.polarityTried());
            EXPECT_LE(most, uint32_t(0.2 * kRate) + kBlock);
        } else {
            EXPECT_EQ(p.state(), TimecodeProcessor::Locked);
            EXPECT_TRUE(p.polarityTried());
        }
    }
}

TEST_F(TimecodeProcessing, LosingTheSignalWhileCalibratingStartsAgain)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    LegacySignal signal(legacySignal(1.0, true));
    // 1.7 s lies between the polarity change at 1.5 s and the forced lock at 3 s, so the signal is
    // lost while still calibrating with inverted polarity.
    for (int32_t n = Rig::blocksIn(1.7); n > 0; --n) rig.block(signal);
    ASSERT_TRUE(p.polarityTried());
    ASSERT_NE(p.gen2().flags() & Gen2Decoder::PolarityInverted, 0);
    std::memset(rig.left, 0, sizeof rig.left);
    std::memset(rig.right, 0, sizeof rig.right);
    double pos;
    float speed;
    // Calls process directly, because rig.block would render the signal over the silence. Losing
    // the signal must also undo the polarity inversion on both decoders.
    for (int32_t n = Rig::blocksIn(0.3); n > 0; --n) p.process(rig.left, rig.right, kBlock, pos, speed);
    EXPECT_EQ(p.state(), TimecodeProcessor::Waiting);
    EXPECT_EQ(p.calibrationSamples(), 0u);
    EXPECT_EQ(p.gen2().flags() & Gen2Decoder::PolarityInverted, 0);
    EXPECT_EQ(p.legacy().flags() & LegacyDecoder::PolarityInverted, 0);
    EXPECT_EQ(p.qualityOrProgress(), 0.0f);
}

TEST_F(TimecodeProcessing, HumReadsOnVinylAndNeverOnACd)
{
    for (int32_t record : {1, 3}) {
        SCOPED_TRACE(record);
        Rig rig;
        TimecodeProcessor& p = *rig.processor;
        Gen2Signal::Options o = gen2Signal(record, 1.0);
        o.humLevel = 0.03f;
        Gen2Signal signal(o);
        for (int32_t n = Rig::blocksIn(3.5); n > 0; --n) rig.block(signal);
        ASSERT_EQ(p.state(), TimecodeProcessor::Locked);
        // The meter itself measures hum on either medium; only the processor's humLevel suppresses
        // it, returning 0 when the locked medium is not vinyl.
        EXPECT_GT(p.humMeter().level(), 0.2f);
        if (record == 3) {
            EXPECT_FALSE(p.isVinyl());
            EXPECT_EQ(p.humLevel(), 0.0f);
        } else {
            EXPECT_EQ(p.humLevel(), p.humMeter().level());
        }
    }
}

TEST_F(TimecodeProcessing, LegacyScopeIsWrittenAheadOfTheSharedIndex)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    LegacySignal signal(legacySignal(1.0, false));
    ASSERT_GT(rig.runUntil(signal, 3.0, [&] { return p.state() == TimecodeProcessor::Locked; }), 0);
    ASSERT_EQ(p.activeDecoder(), TimecodeProcessor::Legacy);
    const TimecodeProcessor::ScopeView view = p.scopeView();
    ASSERT_NE(view.legacy[0], nullptr);
    EXPECT_TRUE(view.legacyCalibrated);
    // Blocks until the shared index is about to wrap, then one more.
    while (p.scopeIndex() < 8192 - kBlock) rig.block(signal);
    const int32_t index = p.scopeIndex();
    // Read before the block is processed, as these are the gains the block's scope samples are
    // expected to be scaled with.
    const float gainL = p.legacy().scopeGainLeft(), gainR = p.legacy().scopeGainRight();
    signal.render(rig.left, rig.right, kBlock);
    double pos;
    float speed;
    p.process(rig.left, rig.right, kBlock, pos, speed);
    EXPECT_EQ(p.scopeIndex(), (index + kBlock) % 8192);
    for (int32_t i = 0; i < kBlock; ++i) {
        // Samples land one place ahead of the index read before the block. From 8064 they fill
        // 8065 to 8191, and the last one, i = 127, wraps to 0.
        const int32_t at = (index + 1 + i) % 8192;
        // Clamping first keeps the conversion to int8_t in range; the cast then truncates towards
        // zero. 0.5 becomes 63, -0.5 becomes -63 and 1.7 becomes 127, while -128 is never
        // produced.
        const auto expected = [](float x) { return int8_t(std::max(-1.0f, std::min(1.0f, x)) * 127.0f); };
        EXPECT_EQ(view.legacy[0][at].load(), expected(rig.left[i] * gainL)) << i;
        EXPECT_EQ(view.legacy[1][at].load(), expected(rig.right[i] * gainR)) << i;
    }
}

TEST_F(TimecodeProcessing, NoAllocationOverAMinuteOfSwapsAndForcedCalibration)
{
    Rig rig;
    TimecodeProcessor& p = *rig.processor;
    p.setDustDetectorEnabled(true);
    Gen2Signal::Options go = gen2Signal(1, 1.0);
    go.noise = 0.005f;
    go.clicksPerSecond = 5.0;
    Gen2Signal gen2(go);
    LegacySignal backwards(legacySignal(-1.0, true));
    LegacySignal steady(legacySignal(1.0, true));
    // Constructed after the rig and the signals, so that their own set-up, such as the processor's
    // make_unique, comes before it.
    TestSupport::AllocationCounter audio;
    int32_t locks = 0;
    for (int32_t round = 0; round < 6; ++round) {
        // Ten seconds each: backwards (a swap), steady (polarity, then
        // forced), then a second-generation medium, and enable again.
        for (int32_t n = Rig::blocksIn(1.0); n > 0; --n) rig.block(backwards);
        for (int32_t n = Rig::blocksIn(4.0); n > 0; --n) rig.block(steady);
        locks += p.state() == TimecodeProcessor::Locked ? 1 : 0;
        // Enabling again drops the forced lock, so the next signal goes through calibration
        // instead of being read by a decoder that is already locked.
        p.enable(true);
        for (int32_t n = Rig::blocksIn(5.0); n > 0; --n) rig.block(gen2);
        locks += p.state() == TimecodeProcessor::Locked ? 1 : 0;
        p.enable(true);
    }
    EXPECT_TRUE(audio.realTimeSafe());
    // Two locks a round, one forced and one on the second-generation medium, over 6 rounds. This
    // shows that the minute really went through the calibration paths.
    EXPECT_EQ(locks, 12);
}

} // namespace
