/*
 * Tests the sample rate converter from the choice of mode to long runs on an audio thread. Single
 * channels go through plain buffers with processBuffers, whole block lists with their masks, peaks
 * and timed entries through process. In both cases the caller first asks outputFrames how much the
 * next block will yield and hands over exactly that much space, because converting moves the phase
 * and the pending count on which the answer depends. Results are compared with ideal sines, with a
 * second converter, or with exact samples.
 */
#include "libs/ab/SampleRateConverter.h"

#include "libs/ab/AudioBlockList.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

using namespace Hcy::AB;
using Signal = std::vector<float>;

namespace {

// One rate pair with the quality that picks the polynomial kernel: 0 gives the 4-point kernel and
// 2 the 8-point one.
struct Conversion {
    float from;
    float to;
    int32_t quality;
};

// Every mode, and every kernel of the polynomial mode both ways. The last
// two have fraction cycles too long (or rates too odd) for the weights to be
// worked out ahead, so they evaluate the kernel per output.
const Conversion kConversions[] = {
    {44100, 48000, 0}, {48000, 44100, 0}, {44100, 48000, 1}, {48000, 44100, 1}, {44100, 48000, 2},
    {48000, 44100, 2}, {96000, 44100, 2}, {48000, 96000, 2}, {96000, 48000, 2}, {32000, 96000, 2},
    {96000, 32000, 2}, {44100, 44100, 2}, {44100, 47999, 2}, {48000, 44100.5f, 1},
};

// Rates are cut to whole numbers, so the 44100.5 entry prints the same label as the 48000 to 44100
// entry of quality 1.
std::string describe(const Conversion& c)
{
    return std::to_string(int(c.from)) + "->" + std::to_string(int(c.to)) + " q" + std::to_string(c.quality);
}

// Starts at phase zero on frame 0, which sineSnr relies on when it works out the ideal value. The
// sine is computed in double and rounded once, to keep the source's own error small.
Signal sine(double frequency, double rate, size_t frames, double amplitude = 0.5)
{
    Signal s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    return s;
}

// Converts one channel block by block with plain buffers, each block's output
// sized by outputFrames. Returns everything produced.
Signal convert(SampleRateConverter& src, const Signal& input, const std::vector<uint32_t>& blocks,
               int32_t* producedSum = nullptr)
{
    Signal output;
    size_t used = 0;
    int32_t sum = 0;
    size_t b = 0;
    while (used < input.size()) {
        // The block sizes are used in rotation and the last one is cut to what is left. A size of
        // 0 is allowed, but a list of nothing but zeros would never end the loop.
        const uint32_t n = uint32_t(std::min<size_t>(blocks[b++ % blocks.size()], input.size() - used));
        // Has to come before processBuffers, which moves the state that the count is worked out
        // from.
        const int32_t m = src.outputFrames(int32_t(n));
        sum += m;
        // Only the old size is kept across the resize, and the output pointer is taken afterwards,
        // since growing the vector may move its storage.
        const size_t at = output.size();
        output.resize(at + size_t(m));
        const float* in[] = {input.data() + used};
        float* out[] = {output.data() + at};
        src.processBuffers(in, int32_t(n), out, m, 1);
        used += n;
    }
    if (producedSum) *producedSum = sum;
    return output;
}

// Input frames by which the polynomial and sinc modes delay the signal.
double delayInInputFrames(const SampleRateConverter& src)
{
    switch (src.mode()) {
    case SampleRateConverter::ModePolynomial:
        // The delay is half the kernel. Going down, the kernel is stretched by 1 / ratio to cover
        // more input: 48000 to 44100 with 8 points gives 8 / (2 * 0.91875), about 4.35 input
        // frames, against 4 going up.
        return src.ratio() > 1.0f ? src.kernelPoints() / 2.0 : src.kernelPoints() / (2.0 * src.ratio());
    case SampleRateConverter::ModeUp:
    case SampleRateConverter::ModeUp2: return 8.0;
    case SampleRateConverter::ModeDown:
    // Eight output frames expressed in input frames: 24 for 96000 to 32000.
    case SampleRateConverter::ModeDown2: return 8.0 * src.factor();
    default: return 0.0;
    }
}

// Signal-to-noise ratio in dB of a converted sine against the ideal sine at
// the output rate, delayed by the converter's delay; the first and last
// `skip` frames are left out.
double sineSnr(const SampleRateConverter& src, const Signal& out, double frequency, double amplitude, size_t skip)
{
    const double delay = delayInInputFrames(src);
    double signal = 0.0, noise = 0.0;
    // Written as a sum because size() - skip would wrap round for an output shorter than skip. If
    // no frame is left, the result is not a number and a greater-than check on it fails.
    for (size_t m = skip; m + skip < out.size(); ++m) {
        // Maps an output frame back to the input position it stands for. For 44100 to 48000 at
        // quality 2, frame 200 lies at 200 * 0.91875 - 4 = 179.75.
        const double t = double(m) * src.fromRate() / src.toRate() - delay; // in input frames
        const double ideal = amplitude * std::sin(2.0 * M_PI * frequency * t / src.fromRate());
        signal += ideal * ideal;
        noise += (out[m] - ideal) * (out[m] - ideal);
    }
    return 10.0 * std::log10(signal / noise);
}

} // namespace

TEST(SampleRateConverter, ModeFollowsTheRatio)
{
    struct Case {
        float from, to;
        SampleRateConverter::Mode mode;
        uint32_t factor, taps;
    };
    // Whole-number ratios take the integer modes, with separate ones for a factor of 2; other
    // ratios use the polynomial. Its tap count grows on the way down, where 8 * 48000 / 44100 is
    // 8.7 and rounds up to 9. Factor and taps are 0 where a mode has no use for them.
    const Case cases[] = {
        {48000, 96000, SampleRateConverter::ModeUp2, 2, 0},   {96000, 48000, SampleRateConverter::ModeDown2, 2, 0},
        {32000, 96000, SampleRateConverter::ModeUp, 3, 0},    {96000, 32000, SampleRateConverter::ModeDown, 3, 0},
        {44100, 48000, SampleRateConverter::ModePolynomial, 0, 8},
        {48000, 44100, SampleRateConverter::ModePolynomial, 0, 9}, // ceil(8 * 48000 / 44100)
        {44100, 44100, SampleRateConverter::ModeCopy, 0, 0},
    };
    for (const Case& c : cases) {
        SampleRateConverter src;
        EXPECT_EQ(src.mode(), SampleRateConverter::ModeNone);
        src.setup(c.from, c.to, 2, 2);
        EXPECT_EQ(src.mode(), c.mode) << c.from << "->" << c.to;
        EXPECT_EQ(src.factor(), c.factor);
        EXPECT_EQ(src.tapCount(), c.taps);
        EXPECT_EQ(src.pending(), 1);
        EXPECT_EQ(src.phase(), 0.0);
    }

    SampleRateConverter src;
    src.setup(48000, 44100, 2, 2);
    EXPECT_EQ(src.kernelPoints(), 8u);
    EXPECT_EQ(src.kernelDegree(), 5u);
    // Each output moves 48000 / 44100 input frames, kept as a whole step of 1 and a remainder of
    // 3900 over 44100. Holding the fraction as two exact numbers avoids a rounded quotient.
    EXPECT_EQ(src.step(), 1);
    EXPECT_EQ(src.stepNumerator(), 3900.0);
    EXPECT_EQ(src.stepDenominator(), 44100.0);
    EXPECT_FLOAT_EQ(src.ratio(), 44100.0f / 48000.0f);
    // The same converter is set up again, and the new rates and quality must replace the old ones:
    // 441 * 48000 / 44100 is 480.
    src.setup(44100, 48000, 2, 0);
    EXPECT_EQ(src.kernelPoints(), 4u);
    EXPECT_EQ(src.tapCount(), 4u);
    EXPECT_EQ(src.outputFrames(441), 480);
    src.setup(96000, 32000, 1, 2);
    EXPECT_FLOAT_EQ(src.gain(), 1.0f / 3.0f);
    EXPECT_EQ(src.outputFrames(300), 100);
    // The same rates and channels again change nothing, not even the quality.
    src.setup(96000, 32000, 1, 0);
    EXPECT_EQ(src.mode(), SampleRateConverter::ModeDown);
}

TEST(SampleRateConverter, KernelsAreTheSpecifiedCurves)
{
    // The value 1 at the centre and 0 at the other whole distances mean that an output falling on
    // an input sample reproduces it. The kernels end at 2, 3 and 4, half their number of points.
    EXPECT_EQ(SampleRateConverter::polynomialKernel(0, 0.0), 1.0);
    EXPECT_EQ(SampleRateConverter::polynomialKernel(0, 1.0), 0.0);
    // Halfway between two samples the four weights are 0.5625 twice and -0.0625 twice, which add
    // up to 1.
    EXPECT_DOUBLE_EQ(SampleRateConverter::polynomialKernel(0, 0.5), 0.5625); // Catmull-Rom
    EXPECT_DOUBLE_EQ(SampleRateConverter::polynomialKernel(0, -1.5), -0.0625);
    EXPECT_EQ(SampleRateConverter::polynomialKernel(0, 2.0), 0.0);
    EXPECT_NEAR(SampleRateConverter::polynomialKernel(1, 1.0), 0.0, 1e-12);
    EXPECT_NEAR(SampleRateConverter::polynomialKernel(1, 2.0), 0.0, 1e-12);
    EXPECT_EQ(SampleRateConverter::polynomialKernel(1, 3.0), 0.0);
    EXPECT_NEAR(SampleRateConverter::polynomialKernel(2, 0.0), 1.0, 1e-7);
    EXPECT_NEAR(SampleRateConverter::polynomialKernel(2, 1.0), 0.0, 1e-5);
    EXPECT_EQ(SampleRateConverter::polynomialKernel(2, 4.0), 0.0);

    EXPECT_EQ(SampleRateConverter::kaiserSinc(0.0), 1.0);
    for (int i = 1; i <= 8; ++i) {
        // The sinc crosses zero at whole numbers, but a computed sine there is only nearly zero,
        // hence the tolerance.
        EXPECT_NEAR(SampleRateConverter::kaiserSinc(i), 0.0, 1e-15);
        EXPECT_EQ(SampleRateConverter::kaiserSinc(-i + 0.25), SampleRateConverter::kaiserSinc(i - 0.25));
    }
    EXPECT_NEAR(SampleRateConverter::kaiserSinc(0.5), 2.0 / M_PI * 0.9845, 2e-3); // sinc(0.5) under the window
    // Past the window's half width of 8 the result is exactly 0, not merely small.
    EXPECT_EQ(SampleRateConverter::kaiserSinc(8.5), 0.0);
}

TEST(SampleRateConverter, ConstantInputSettlesToUnitGainInEveryMode)
{
    for (const Conversion& c : kConversions) {
        SampleRateConverter src;
        src.setup(c.from, c.to, 1, c.quality);
        // For a constant input the output is the sum of the weights used, so an error in any
        // phase's weights shows up as a ripple around 1.
        const Signal out = convert(src, Signal(8000, 1.0f), {256});
        ASSERT_GT(out.size(), 1000u) << describe(c);
        double worst = 0.0;
        // The first 400 outputs are left out because the kernels start on a silent history and
        // need time to fill with the constant.
        for (size_t i = 400; i < out.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - 1.0));
        EXPECT_LT(worst, 1e-4) << describe(c);
    }
}

TEST(SampleRateConverter, OutputIsTheSameHoweverTheInputIsSplit)
{
    const Signal input = sine(997.0, 48000.0, 30000);
    // Blocks of 1 and 7 frames are shorter than the 8-point kernels, so the history has to last
    // over several calls. The 0 checks that an empty block disturbs nothing.
    const std::vector<uint32_t> splits[] = {{1, 7, 64, 333, 0, 5000}, {9000}, {31}};
    for (const Conversion& c : kConversions) {
        SampleRateConverter whole;
        whole.setup(c.from, c.to, 1, c.quality);
        // Asking for the count does not move the converter: convert asks again below and must get
        // the same number.
        const int32_t expectedFrames = whole.outputFrames(int32_t(input.size()));
        const Signal reference = convert(whole, input, {uint32_t(input.size())});
        ASSERT_EQ(reference.size(), size_t(expectedFrames));
        for (const auto& split : splits) {
            SampleRateConverter src;
            src.setup(c.from, c.to, 1, c.quality);
            int32_t sum = 0;
            const Signal out = convert(src, input, split, &sum);
            EXPECT_EQ(sum, expectedFrames) << describe(c);
            // Compared bit for bit, so block borders may not change even the rounding of a sample.
            EXPECT_EQ(out, reference) << describe(c) << " split of " << split.size();
            // Equal positions at the end mean that further blocks would also come out alike.
            EXPECT_EQ(src.pending(), whole.pending());
            EXPECT_EQ(src.phase(), whole.phase());
        }
    }
}

TEST(SampleRateConverter, SinesComeThroughCleanAndOnTime)
{
    struct Case {
        Conversion c;
        double minimumSnr;
    };
    // 1 kHz at half scale; the delay of each kernel is part of the check.
    const Case cases[] = {
        {{44100, 48000, 2}, 80.0}, {{48000, 44100, 2}, 80.0}, {{44100, 48000, 0}, 60.0},
        {{48000, 96000, 2}, 80.0}, {{96000, 48000, 2}, 80.0}, {{32000, 96000, 2}, 80.0},
        {{96000, 32000, 2}, 80.0}, {{44100, 47999, 2}, 80.0},
    };
    for (const Case& k : cases) {
        SampleRateConverter src;
        src.setup(k.c.from, k.c.to, 1, k.c.quality);
        // One second of input, since the length equals the source rate.
        const Signal out = convert(src, sine(1000.0, k.c.from, size_t(k.c.from)), {512});
        // The limits are strict about timing: a delay wrong by one input frame at 48000 shifts a 1
        // kHz sine by 0.13 radians and leaves only about 18 dB.
        EXPECT_GT(sineSnr(src, out, 1000.0, 0.5, 200), k.minimumSnr) << describe(k.c);
    }
}

TEST(SampleRateConverter, UpSamplingPassesInputSamplesEveryLOutputs)
{
    // Phase 0 of the integer up-sampler is the input itself, 8 frames late.
    SampleRateConverter src;
    src.setup(32000, 96000, 1, 2);
    const Signal input = sine(440.0, 32000.0, 500);
    const Signal out = convert(src, input, {100});
    ASSERT_EQ(out.size(), 1500u);
    // Starts at 8 because earlier outputs still look back at the silence before the signal;
    // out[24] is the first to equal input[0].
    for (size_t n = 8; n < 500; ++n) ASSERT_EQ(out[n * 3], input[n - 8]) << n;

    // An impulse down-sampled by 2 peaks 8 output frames after its position.
    SampleRateConverter down;
    down.setup(96000, 48000, 1, 2);
    Signal impulse(200, 0.0f);
    // Input frame 40 falls on output frame 20 after halving the rate, and the delay of 8 puts the
    // peak at 28.
    impulse[40] = 1.0f;
    const Signal d = convert(down, impulse, {200});
    const size_t peak = size_t(std::max_element(d.begin(), d.end()) - d.begin());
    EXPECT_EQ(peak, 20u + 8u);
    EXPECT_NEAR(d[peak], 0.5f, 1e-6); // weight 1 times the gain
}

namespace {

// One stereo block list of owned buffers.
void makeList(AudioBlockList& list, uint32_t frames)
{
    // Adds a block on each call, so a list that is already filled has to be cleared before it
    // comes here again.
    list.addBlock(std::make_unique<AudioBlock>(2));
    list.setCapacityFrames(frames, true);
}

void setFrames(AudioBlockList& list, uint32_t frames) { list.setFramesAndOffset(0, frames, true); }

} // namespace

TEST(SampleRateConverter, DisabledChannelRestartsFromSilenceAndMissingInputIsSilence)
{
    // Channel 0 runs throughout; channel 1 is disabled for block 1 and its
    // buffer is missing in block 3, which is longer than the shared silence.
    // The reference converts what channel 1 then amounts to: zeros in
    // blocks 1 and 3.
    const uint32_t sizes[] = {700, 500, 900, 20000, 600};
    // The length is the sum of the five block sizes.
    const Signal input = sine(1000.0, 44100.0, 22700);
    Signal expected1 = input;
    size_t at = 0;
    for (int b = 0; b < 5; ++b) {
        if (b == 1 || b == 3) std::fill(expected1.begin() + long(at), expected1.begin() + long(at + sizes[b]), 0.0f);
        at += sizes[b];
    }
    // The reference's history after its silent block 1 (longer than any
    // kernel) is all zeros, as the disabled channel's cleared one.

    SampleRateConverter src, reference;
    src.setup(44100, 48000, 2, 2);
    reference.setup(44100, 48000, 1, 2);
    AudioBlockList in, out;
    makeList(in, 20000);
    // The largest block, 20000 frames, becomes about 21769 at 48000, so 22000 is enough for every
    // block.
    makeList(out, 22000);
    Signal got0, got1, want1;
    at = 0;
    for (int b = 0; b < 5; ++b) {
        const uint32_t n = sizes[b];
        setFrames(in, n);
        AudioBlock& block = in.block(0);
        // Lives until the end of this pass, which covers the process call that reads it through
        // the bound table.
        Signal own0(input.begin() + long(at), input.begin() + long(at + n));
        float* table[2] = {own0.data(), nullptr};
        if (b == 3) {
            // Bound buffers of our own, the second one missing.
            block.bindBuffers(2, n, table, true);
        } else {
            std::copy_n(input.begin() + long(at), n, block.channel(0));
            std::copy_n(input.begin() + long(at), n, block.channel(1));
        }
        // Set on every pass, so the channel is switched back on after block 1.
        block.disabledChannels().set(1, b == 1);
        const int32_t m = src.outputFrames(int32_t(n));
        setFrames(out, uint32_t(m));
        src.process(in, out);
        if (b == 3) {
            // The block still points into own0, so it is dropped and replaced by an owned one
            // before own0 goes out of scope.
            in.clear();
            makeList(in, 20000);
        }
        got0.insert(got0.end(), out.block(0).channel(0), out.block(0).channel(0) + m);
        // Block 1 is left out of the comparison: the reference still rings with the end of block 0
        // there, while the disabled channel does not. The reference converts it all the same, so
        // that its history and phase keep step.
        if (b != 1) got1.insert(got1.end(), out.block(0).channel(1), out.block(0).channel(1) + m);

        Signal w(static_cast<size_t>(m));
        const float* rin[] = {expected1.data() + at};
        float* rout[] = {w.data()};
        reference.processBuffers(rin, int32_t(n), rout, m, 1);
        if (b != 1) want1.insert(want1.end(), w.begin(), w.end());
        at += n;
    }
    ASSERT_EQ(got1.size(), want1.size());
    EXPECT_EQ(got1, want1);
    // Channel 0 is judged over all five blocks joined together, so a gap or jump caused by its
    // neighbour would lower the figure.
    EXPECT_GT(sineSnr(src, got0, 1000.0, 0.5, 200), 80.0); // channel 0 never noticed
}

TEST(SampleRateConverter, CopyModeKeepsSamplesMasksAndPeaks)
{
    SampleRateConverter src;
    src.setup(48000, 48000, 2, 2);
    AudioBlockList in, out;
    makeList(in, 64);
    makeList(out, 64);
    for (uint32_t i = 0; i < 64; ++i) {
        in.block(0).channel(0)[i] = float(i) / 64.0f;
        in.block(0).channel(1)[i] = 0.25f;
    }
    // Measured before the conversion, so the output has a valid peak to take over: 63/64, the last
    // and largest sample.
    in.block(0).measurePeak(0);
    in.block(0).disabledChannels().set(1, true);
    src.process(in, out);
    EXPECT_EQ(out.block(0).channel(0)[63], 63.0f / 64.0f);
    // The input channel holds 0.25, but it is disabled, so zeros are written in its place.
    EXPECT_EQ(out.block(0).channel(1)[0], 0.0f);
    EXPECT_FALSE(out.block(0).isChannelEnabled(1));
    EXPECT_TRUE(out.block(0).state(0).peakValid.load());
    EXPECT_EQ(out.block(0).state(0).peak.load(), 63.0f / 64.0f);
}

TEST(SampleRateConverter, TimedEntriesFollowWithScaledValues)
{
    SampleRateConverter src;
    src.setup(48000, 96000, 2, 2);
    AudioBlockList in, out;
    makeList(in, 256);
    makeList(out, 512);
    setFrames(in, 100);
    setFrames(out, 200);
    TimedEntries& t = in.block(0).timedEntries();
    // Doubling the rate doubles the values: 1.5 becomes 3 and 21 becomes 42. The position 10 stays
    // as it is, and the entry at 101 is dropped because the input block has only 100 frames.
    t.value = 1.5;
    t.add(10, 21);
    t.add(101, 5); // beyond the input block
    src.process(in, out);
    const TimedEntries& o = out.block(0).timedEntries();
    ASSERT_EQ(o.count(), 1u);
    EXPECT_EQ(o.pairs[0].position, 10);
    EXPECT_EQ(o.pairs[0].value, 42);
    EXPECT_EQ(o.value, 3.0);
    // Resampled audio can peak differently from its source, so unlike copy mode no peak is carried
    // over.
    EXPECT_FALSE(out.block(0).state(0).peakValid.load());
    EXPECT_EQ(out.block(0).state(0).busy.load(), 0);
}

TEST(SampleRateConverter, AdvanceMovesThePhaseAsConversionWould)
{
    for (const Conversion& c : kConversions) {
        SampleRateConverter a, b;
        a.setup(c.from, c.to, 1, c.quality);
        b.setup(c.from, c.to, 1, c.quality);
        // The steepest conversion triples the rate, so 4096 inputs need at most about 12288
        // outputs.
        Signal in(4096, 0.25f), out(16384);
        for (int32_t n : {1, 100, 441, 4096, 3}) {
            const int32_t m = a.outputFrames(n);
            const float* ip[] = {in.data()};
            float* op[] = {out.data()};
            a.processBuffers(ip, n, op, m, 1);
            // b sees no audio, only frame counts, and must still land on the same pending count
            // and phase as a. Its outputFrames is evaluated before advance changes the state.
            b.advance(b.outputFrames(n), n);
            EXPECT_EQ(a.pending(), b.pending()) << describe(c);
            EXPECT_EQ(a.phase(), b.phase()) << describe(c);
        }
        // No active channel: the lists only move the phase on.
        AudioBlockList li, lo;
        makeList(li, 512);
        makeList(lo, 1024);
        li.block(0).setAllDisabled(true);
        const int32_t m = b.outputFrames(512);
        setFrames(lo, uint32_t(m));
        a.setup(c.from, c.to, 2, c.quality);
        a.process(li, lo, 512);
        b.advance(m, 512);
    }
}

TEST(SampleRateConverter, ShareOneZeroBufferAcrossConverters)
{
    // Taken as a baseline because converters alive elsewhere in the process share the same buffer
    // and are counted too.
    const uint32_t before = SampleRateConverter::zeroBufferUsers();
    {
        SampleRateConverter a;
        SampleRateConverter b;
        EXPECT_EQ(SampleRateConverter::zeroBufferUsers(), before + 2);
        ASSERT_NE(SampleRateConverter::zeroBuffer(), nullptr);
        for (uint32_t i = 0; i < SampleRateConverter::kZeroBufferFrames; ++i)
            ASSERT_EQ(SampleRateConverter::zeroBuffer()[i], 0.0f);
    }
    EXPECT_EQ(SampleRateConverter::zeroBufferUsers(), before);
    // The buffer goes away with its last user, so a null pointer is certain only if nobody held it
    // at the start.
    if (before == 0) {
        EXPECT_EQ(SampleRateConverter::zeroBuffer(), nullptr);
    }
}

// The bridge's use under load: ten seconds of stereo in irregular device
// blocks, both directions, on a thread of its own; nothing is allocated once
// the converters and lists are set up.
TEST(SampleRateConverter, NoAllocationAfterSetupUnderLoad)
{
    for (const Conversion& c : kConversions) {
        SampleRateConverter toEngine, toDevice;
        toEngine.setup(c.from, c.to, 2, c.quality);
        // Has the rates swapped, so each pair in the table is also run in the opposite direction.
        toDevice.setup(c.to, c.from, 2, c.quality);
        AudioBlockList device, engine, back;
        makeList(device, 4096);
        // Room for four times the device block, while the largest conversion needs three: 4000
        // frames become 12000.
        makeList(engine, 4096 * 4);
        makeList(back, 4096 * 4);
        const Signal tone = sine(1000.0, c.from, 4096);
        std::copy(tone.begin(), tone.end(), device.block(0).channel(0));

        TestSupport::AllocationCounts counts;
        std::thread audio([&] {
            // Counting is tied to this thread and starts after all setup, so only what the
            // conversion loop allocates is recorded.
            TestSupport::AllocationCounter::markThisThread();
            const uint32_t sizes[] = {64, 256, 441, 1024, 128, 4000};
            uint64_t frames = 0;
            // Runs until ten seconds of input have passed, cycling through six sizes so that the
            // phase at the block borders keeps changing.
            for (int block = 0; frames < uint64_t(c.from) * 10; ++block) {
                const uint32_t n = sizes[block % 6];
                device.setFramesAndOffset(0, n, false);
                const int32_t e = toEngine.outputFrames(int32_t(n));
                engine.setFramesAndOffset(0, uint32_t(e), false);
                toEngine.process(device, engine);
                // Based on e, the frames just made, and asked again each time: the count may
                // differ from n by the phase that both converters carry along.
                const int32_t d = toDevice.outputFrames(e);
                back.setFramesAndOffset(0, uint32_t(d), false);
                toDevice.process(engine, back);
                back.clampAll(1.0f);
                frames += n;
            }
            counts = TestSupport::AllocationCounter::unmarkThisThread();
        });
        // The join must come before counts is read, because the thread writes it as its last act.
        audio.join();
        EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts)) << describe(c);
    }
}
