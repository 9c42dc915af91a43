/*
 * Exercises a two-channel float buffer: first where its memory comes from, then what each sample
 * operation does to the frames, then the conversion to interleaved PCM. The storage tests move one
 * buffer between empty, own and borrowed memory and count heap calls in short scopes, so a stray
 * allocation or free shows up at the step that made it. The sample tests mostly use small whole
 * numbers or simple fractions, which floats hold exactly, and so can compare with plain equality.
 * Arrays lent to a buffer must outlive its use of them, because the buffer keeps only pointers.
 */
#include "Base/Audio/Streams/AudioWavePair.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/resource.h>

namespace {

// Gives each channel its own constant, so a swapped or skipped channel shows. It covers only the
// frames in use and writes through the channel pointers, so the buffer needs storage unless its
// count is 0.
void fill(AudioWavePair& b, float left, float right)
{
    for (uint32_t i = 0; i < b.frames(); ++i) {
        b.left()[i] = left;
        b.right()[i] = right;
    }
}

} // namespace

// One allocation holds both channels. The frame count is rounded up to R, a multiple of four, and
// the capacity is 2 * R + 4 floats; the right channel starts R floats after the left.
TEST(AudioWavePairStorage, OneAlignedAllocationRoundedToFourFrames)
{
    AudioWavePair b;
    EXPECT_EQ(b.sampleRate(), 44100);
    EXPECT_FALSE(b.hasStorage());

    ASSERT_TRUE(b.resize(1000));
    EXPECT_EQ(b.frames(), 1000u);
    // 1000 is already a multiple of four, so R = 1000 and the capacity is 2 * 1000 + 4 = 2004
    // floats.
    EXPECT_EQ(b.capacity(), 2004u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.left()) % 16, 0u);
    EXPECT_EQ(b.right(), b.left() + 1000);
    float* const left = b.left();

    {
        // Fewer frames: the count shrinks, nothing is allocated or freed.
        TestSupport::AllocationCounter counter;
        ASSERT_TRUE(b.resize(500));
        ASSERT_TRUE(b.resize(500));
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.deallocations(), 0u);
    }
    EXPECT_EQ(b.frames(), 500u);
    // Shrinking must keep the address: pointers taken before the call stay usable and the larger
    // capacity remains for later.
    EXPECT_EQ(b.left(), left);
    EXPECT_EQ(b.capacity(), 2004u);

    // An odd count rounds up: right starts R = 1004 floats after left.
    ASSERT_TRUE(b.resize(1001));
    EXPECT_EQ(b.capacity(), 2 * 1004u + 4);
    EXPECT_EQ(b.right(), b.left() + 1004);
    // Alignment of the right channel follows from the rounding: 1004 floats are 4016 bytes, a
    // multiple of 16. Starting it 1001 floats after the left would put it 4 bytes off a boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.right()) % 16, 0u);
    // Both channels lie inside the allocation, all frames of them.
    b.left()[1000] = 1.0f;
    b.right()[1000] = 1.0f;

    {
        TestSupport::AllocationCounter counter;
        ASSERT_TRUE(b.resize(0));
        // A single free proves that both channels share one block; resize(0) gives the memory up
        // instead of keeping it as a smaller count does.
        EXPECT_EQ(counter.deallocations(), 1u);
    }
    EXPECT_EQ(b.frames(), 0u);
    EXPECT_FALSE(b.hasStorage());
    EXPECT_EQ(b.left(), nullptr);

    ASSERT_TRUE(b.setRateAndResize(128, 48000));
    EXPECT_EQ(b.sampleRate(), 48000);
    EXPECT_EQ(b.frames(), 128u);
}

TEST(AudioWavePairStorage, SizeBeyondTheCapacityCountFailsLikeARefusedAllocation)
{
    // Each count breaks 32-bit arithmetic at a different place. 0xFFFFFFFF and 0xFFFFFFFD wrap to
    // 0 when rounded up to four; 0x80000000 survives the rounding, but 2 * 0x80000000 + 4 wraps to
    // 4, which would pass for a tiny request.
    for (uint32_t frames : {std::numeric_limits<uint32_t>::max(), 0xFFFFFFFDu, 0x80000000u}) {
        AudioWavePair b;
        // The buffer starts with real storage, so the checks below show that a failed resize drops
        // the old frames too. A caller must not expect the former contents after a false return.
        ASSERT_TRUE(b.resize(64));
        TestSupport::AllocationCounter counter;
        EXPECT_FALSE(b.resize(frames)) << frames;
        EXPECT_EQ(counter.allocations(), 0u) << "no allocation of a wrapped size";
        EXPECT_EQ(b.frames(), 0u);
        EXPECT_FALSE(b.hasStorage());
        EXPECT_EQ(b.left(), nullptr);
        EXPECT_EQ(b.capacity(), 0u);
        // Usable again afterwards.
        EXPECT_TRUE(b.resize(16));
    }
}

// 0x3FFFFFF0 frames pass the 32-bit count: 2 * 0x3FFFFFF0 + 4 = 0x7FFFFFE4 floats, just under 8
// GiB, so it is the allocator that has to refuse. The child process keeps the lowered limit away
// from the other tests. Its exit code tells what went wrong: 2 the small resize, 3 setting the
// limit, 4 the state after the refusal.
TEST(AudioWavePairStorage, RefusedAllocationLeavesAnEmptyBuffer)
{
    // A real refusal: the address space is limited in a child process.
    EXPECT_EXIT(
        {
            AudioWavePair b;
            if (!b.resize(1024)) std::_Exit(2);
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(1) << 32; // 4 GiB: far below the 8 GiB asked next
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            const bool ok = b.resize(0x3FFFFFF0u);
            std::_Exit(!ok && b.frames() == 0 && !b.hasStorage() && b.left() == nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AudioWavePairStorage, CallerStorageIsNeverFreed)
{
    // Declared before the buffer, so they are destroyed after it and the borrowed pointers never
    // outlast the arrays.
    std::vector<float> left(256, 0.5f), right(256, -0.5f);
    AudioWavePair b;
    ASSERT_TRUE(b.resize(64));
    {
        // Attaching frees the own storage, once.
        TestSupport::AllocationCounter counter;
        b.attach(left.data(), right.data(), 256, 48000);
        EXPECT_EQ(counter.deallocations(), 1u);
    }
    EXPECT_TRUE(b.isExternal());
    EXPECT_EQ(b.left(), left.data());
    EXPECT_EQ(b.frames(), 256u);
    EXPECT_EQ(b.sampleRate(), 48000);
    // Capacity counts own storage only, so it is 0 here although 256 frames can be used.
    EXPECT_EQ(b.capacity(), 0u);

    // Counts from here to the check after release(), so neither the shrink nor the release may
    // free the caller's arrays.
    TestSupport::AllocationCounter counter;
    ASSERT_TRUE(b.resize(100)); // fewer: still the caller's storage
    EXPECT_EQ(b.left(), left.data());
    b.release();
    EXPECT_EQ(b.frames(), 0u);
    EXPECT_EQ(b.left(), nullptr);
    EXPECT_FALSE(b.isExternal());
    EXPECT_EQ(counter.deallocations(), 0u);

    // Growing an attached buffer takes own storage and leaves the caller's be.
    b.attach(left.data(), right.data(), 256, 44100);
    // The same counter goes on living, so it is set back to zero to count the growth alone.
    counter.reset();
    ASSERT_TRUE(b.resize(512));
    EXPECT_EQ(counter.allocations(), 1u);
    EXPECT_EQ(counter.deallocations(), 0u);
    EXPECT_FALSE(b.isExternal());
    EXPECT_NE(b.left(), left.data());
    // The buffer owns storage at this point; attaching again gives that up, and resize(0) then
    // merely forgets the arrays. The two value checks read the caller's memory afterwards to show
    // it was left as it was.
    b.attach(left.data(), right.data(), 256, 44100);
    ASSERT_TRUE(b.resize(0));
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(right[255], -0.5f);
}

// The arrays hold 16 floats but only 8 are lent, so a clear that runs too far lands in readable
// memory and is seen. clear(3) zeroes frames 0 to 2; clear(100) is cut to the 8 frames in use.
TEST(AudioWavePairSamples, ClearZeroesOnlyTheFramesInUse)
{
    std::vector<float> left(16, 1.0f), right(16, 1.0f);
    AudioWavePair b;
    b.attach(left.data(), right.data(), 8, 44100);
    b.clear(3);
    EXPECT_EQ(left[2], 0.0f);
    EXPECT_EQ(left[3], 1.0f);
    b.clear(100);
    EXPECT_EQ(right[7], 0.0f);
    EXPECT_EQ(right[8], 1.0f) << "beyond the frames in use";
    EXPECT_EQ(left[8], 1.0f);
}

TEST(AudioWavePairSamples, GainRampAddsTheStepBeforeTheFirstMultiply)
{
    AudioWavePair b;
    ASSERT_TRUE(b.resize(6));
    fill(b, 1.0f, 2.0f);
    GainRamp left{0.0f, 0.25f, 4};
    GainRamp right{1.0f, -0.5f, 2};
    b.applyGainRamp(left, right);
    const float expectLeft[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f};
    const float expectRight[] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(b.left()[i], expectLeft[i]) << i;
        EXPECT_FLOAT_EQ(b.right()[i], expectRight[i]) << i;
    }
    EXPECT_EQ(left.steps, 0);
    EXPECT_FLOAT_EQ(left.value, 1.0f);

    // A ramp longer than the block carries on into the next one; the
    // one-ramp form moves it once per frame for both channels.
    fill(b, 1.0f, 1.0f);
    GainRamp both{0.0f, 0.1f, 10};
    b.applyGainRamp(both);
    // Six of the ten steps are used by six frames, so 4 remain and the value is near 0.6. The
    // caller's ramp object carries this state to the next block, so it must be the same object
    // each time.
    EXPECT_EQ(both.steps, 4);
    EXPECT_NEAR(both.value, 0.6f, 1e-6f);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(b.left()[i], 0.1f * float(i + 1), 1e-6f);
        EXPECT_EQ(b.left()[i], b.right()[i]);
    }
    // The gain is multiplied into the samples in place, so they are set back to 1.0 to read the
    // gain off directly. The four remaining steps give 0.7 to 1.0 and the last two frames hold
    // 1.0.
    fill(b, 1.0f, 1.0f);
    b.applyGainRamp(both);
    EXPECT_NEAR(b.left()[0], 0.7f, 1e-6f);
    EXPECT_NEAR(b.left()[5], 1.0f, 1e-6f);
}

// Channels borrowed from one array, each followed by guard values, so a
// write past the frames in use shows.
struct GuardedPair {
    // Guard floats reserved per channel. With 3 frames the array has 2 * (3 + 5) = 16 floats: a
    // guard at 0, left at 1 to 3, guards at 4 to 8, right at 9 to 11, guards at 12 to 15.
    static constexpr uint32_t kGuard = 5;
    explicit GuardedPair(uint32_t frames) : memory(2 * (frames + kGuard), -9.0f)
    {
        // Starting one float into the array leaves a guard in front of the left channel and moves
        // the channels off the array's own alignment, so the operations have to cope with borrowed
        // memory at such addresses.
        pair.attach(memory.data() + 1, memory.data() + frames + kGuard + 1, frames, 44100);
        for (uint32_t i = 0; i < frames; ++i) {
            pair.left()[i] = float(i + 1);
            pair.right()[i] = -float(i + 1);
        }
    }
    bool guardsHold() const
    {
        // The frame count is read back from the pair, so the check also fails if an operation
        // changed that count: it would then look for guards among the samples.
        const uint32_t frames = pair.frames();
        for (const float* channel : {pair.left(), pair.right()})
            for (uint32_t i = frames; i < frames + kGuard - 1; ++i)
                if (channel[i] != -9.0f) return false;
        return memory[0] == -9.0f;
    }
    // Must stay declared before the pair, which points into it: members are built in this order
    // and destroyed in reverse.
    std::vector<float> memory;
    AudioWavePair pair;
};

TEST(AudioWavePairSamples, AddScaleAndCopyWorkOnTheFramesBothBuffersHold)
{
    // The number added is the least of the count asked, the frames left in the source and the
    // frames left in the destination. In the second row that is min(100, 37 - 5, 37 - 3) = 32. An
    // offset at or past the end adds nothing; 37 - 40 in unsigned arithmetic would instead wrap to
    // a huge count.
    const struct {
        uint32_t to, from, sourceOffset, destinationOffset, count, added;
    } adds[] = {
        {37, 37, 0, 0, 32, 32}, {37, 37, 5, 3, 100, 32}, {10, 37, 0, 0, 32, 10},
        {37, 6, 0, 0, 32, 6},   {37, 37, 37, 0, 4, 0},   {37, 37, 0, 40, 4, 0},
        {3, 3, 1, 0, 9, 2},
    };
    for (const auto& c : adds) {
        GuardedPair to(c.to), from(c.from);
        to.pair.addFrom(from.pair, c.sourceOffset, c.destinationOffset, c.count);
        for (uint32_t i = 0; i < c.to; ++i) {
            const bool added = i >= c.destinationOffset && i < c.destinationOffset + c.added;
            // In the second row, frame 3 holds 4 and receives source frame 5, which holds 6, so 10
            // is expected.
            const float want = float(i + 1) + (added ? float(i - c.destinationOffset + c.sourceOffset + 1) : 0.0f);
            ASSERT_EQ(to.pair.left()[i], want) << c.to << "/" << c.from << " frame " << i;
            ASSERT_EQ(to.pair.right()[i], -want) << c.to << "/" << c.from << " frame " << i;
        }
        EXPECT_TRUE(to.guardsHold()) << c.to << "/" << c.from;
        EXPECT_TRUE(from.guardsHold());
    }

    // The lengths cover less than four frames, whole groups of four and groups with a tail. With 1
    // frame the small pair has none at all, so empty buffers are covered too.
    for (uint32_t frames : {1u, 4u, 7u, 128u, 131u}) {
        GuardedPair a(frames), b(frames + 3), small(frames / 2);
        a.pair.scale(0.5f);
        for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(a.pair.left()[i], 0.5f * float(i + 1)) << frames;
        a.pair.add(b.pair);
        for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(a.pair.right()[i], -1.5f * float(i + 1)) << frames;
        // The shorter buffer sets the limit: with 7 frames, the first 3 of b double and its other
        // 7 stay.
        b.pair.add(small.pair);
        for (uint32_t i = 0; i < frames + 3; ++i)
            ASSERT_EQ(b.pair.left()[i], float(i + 1) * (i < frames / 2 ? 2.0f : 1.0f)) << frames << " frame " << i;
        EXPECT_TRUE(a.guardsHold() && b.guardsHold() && small.guardsHold()) << frames;

        // A copy happens whole or not at all.
        EXPECT_FALSE(small.pair.copyFrom(a.pair, frames)) << frames;
        // At 1 frame the small pair is empty and has no sample to read, hence the substitute 1.0.
        // A partial copy would show as 1.5, the first sample of a.
        EXPECT_EQ(small.pair.frames() ? small.pair.left()[0] : 1.0f, 1.0f);
        EXPECT_TRUE(b.pair.copyFrom(a.pair, frames));
        EXPECT_EQ(std::memcmp(b.pair.left(), a.pair.left(), frames * sizeof(float)), 0);
        EXPECT_EQ(b.pair.right()[frames], -float(frames + 1)) << "beyond the count stays";
        EXPECT_TRUE(b.guardsHold());
    }
}

TEST(AudioWavePairSamples, SampleOperationsAllocateNothing)
{
    AudioWavePair a, b;
    ASSERT_TRUE(a.resize(128));
    ASSERT_TRUE(b.resize(128));
    fill(a, 1.0f, 2.0f);
    fill(b, 0.5f, 0.25f);
    // Created after the resizes and fills, so it sees the sample operations alone.
    TestSupport::AllocationCounter audio;
    a.scale(0.5f);
    a.add(b);
    a.addFrom(b, 3, 7, 32);
    EXPECT_TRUE(b.copyFrom(a, 128));
    EXPECT_TRUE(audio.realTimeSafe());
    // Frame 0 is 1.0 * 0.5 + 0.5 = 1.0; the offset add starts at destination frame 7 and does not
    // reach it.
    EXPECT_EQ(b.left()[0], 1.0f);
}

TEST(AudioWavePairPcm, FormatsClipTruncateAndCountBytes)
{
    // Expected bytes are little-endian. Signed8 and both unsigned formats scale by 127 or 32767,
    // the unsigned ones then adding the midpoint, so -1.0 becomes 1 and not 0. The wider signed
    // formats scale by the full power of two and hold +1.0 at the largest value. NaN becomes 0.
    struct Case {
        PcmFormat format;
        float sample;
        std::vector<uint8_t> bytes; // of one sample
    };
    const Case cases[] = {
        {PcmFormat::Signed8, 1.0f, {0x7F}},
        {PcmFormat::Signed8, -1.5f, {0x81}},
        {PcmFormat::Signed8, 0.999f, {0x7E}}, // 126.87 truncated
        {PcmFormat::Unsigned8, 0.0f, {0x80}},
        {PcmFormat::Unsigned8, -1.0f, {0x01}},
        {PcmFormat::Unsigned8, 2.0f, {0xFF}},
        {PcmFormat::Signed16, 1.5f, {0xFF, 0x7F}},
        {PcmFormat::Signed16, -1.5f, {0x00, 0x80}},
        {PcmFormat::Signed16, -0.5f, {0x00, 0xC0}},
        {PcmFormat::Signed16, -0.49999f, {0x01, 0xC0}}, // -16383.67 toward zero
        {PcmFormat::Unsigned16, 0.0f, {0x00, 0x80}},
        {PcmFormat::Unsigned16, -1.0f, {0x01, 0x00}},
        {PcmFormat::Signed24, 1.0f, {0xFF, 0xFF, 0x7F}},
        {PcmFormat::Signed24, -1.0f, {0x00, 0x00, 0x80}},
        {PcmFormat::Signed24, 0.5f, {0x00, 0x00, 0x40}},
        {PcmFormat::Signed32, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        {PcmFormat::Signed32, 7.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        {PcmFormat::Signed32, -1.0f, {0x00, 0x00, 0x00, 0x80}},
        {PcmFormat::Float32, 2.0f, {0x00, 0x00, 0x80, 0x3F}},
        {PcmFormat::Float32, -0.25f, {0x00, 0x00, 0x80, 0xBE}},
        {PcmFormat::Signed16, std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        AudioWavePair b;
        ASSERT_TRUE(b.resize(3));
        fill(b, c.sample, 0.0f);
        std::vector<uint8_t> out(64, 0xEE);
        // Starts at frame 1 and takes 2 of the 3 frames; output begins at the front of the buffer
        // whatever the start frame.
        const uint32_t bytes = b.toPcm(out.data(), c.format, 1, 2);
        const size_t width = c.bytes.size();
        EXPECT_EQ(bytes, pcmBytesPerFrame(c.format) * 2);
        EXPECT_EQ(pcmBytesPerFrame(c.format), 2 * width);
        for (size_t frame = 0; frame < 2; ++frame) {
            const std::vector<uint8_t> left(out.begin() + long(2 * width * frame), out.begin() + long(2 * width * frame + width));
            EXPECT_EQ(left, c.bytes) << int(c.format) << " " << c.sample;
        }
        EXPECT_EQ(out[4 * width], 0xEE) << "nothing past the frames asked";
    }

    // Left first, then right; the count is cut to the frames in use.
    AudioWavePair b;
    ASSERT_TRUE(b.resize(2));
    b.left()[0] = 0.5f;
    b.right()[0] = -0.5f;
    b.left()[1] = 1.0f;
    b.right()[1] = -1.0f;
    int16_t pcm[8] = {};
    // 100 frames are cut to 2, at 4 bytes each. The later call starts at frame 2, just past the
    // last one, and so writes 0 bytes.
    EXPECT_EQ(b.toPcm(pcm, PcmFormat::Signed16, 0, 100), 8u);
    EXPECT_EQ(pcm[0], 16384);
    EXPECT_EQ(pcm[1], -16384);
    EXPECT_EQ(pcm[2], 32767);
    EXPECT_EQ(pcm[3], -32768);
    EXPECT_EQ(pcm[4], 0);
    EXPECT_EQ(b.toPcm(pcm, PcmFormat::Signed16, 2, 1), 0u);

    // Format 7 writes nothing and still counts 8 bytes a frame.
    uint8_t untouched[16];
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(b.toPcm(untouched, PcmFormat::None, 0, 2), 16u);
    for (uint8_t byte : untouched) EXPECT_EQ(byte, 0xAB);
}

// 1031 frames leave a tail of 3 after groups of four; starting at 1 leaves 2 and starting at 3
// leaves none. The special values come first and run in reverse on the right, so the two channels
// of a frame mostly differ.
TEST(AudioWavePair, SixteenBitOutputOfLongRunsMatchesTheSampleRule)
{
    // Long runs take the four-frames-a-step path; every frame must still be
    // clip, x 32768, truncate, held at 32767, at any start and with any tail.
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.99999f, -0.99999f, 1e-9f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 3.0517578e-05f};
    AudioWavePair b;
    ASSERT_TRUE(b.resize(1031));
    uint32_t seed = 99;
    for (uint32_t i = 0; i < 1031; ++i) {
        // Unsigned overflow wraps by definition, so the sequence is the same on every run.
        // Dividing by 1.5e9 spreads the samples over about -1.43 to 1.43, which makes some of them
        // clip.
        seed = seed * 1664525u + 1013904223u;
        b.left()[i] = i < std::size(specials) ? specials[i] : float(int32_t(seed)) / 1.5e9f;
        b.right()[i] = i < std::size(specials) ? specials[std::size(specials) - 1 - i] : -b.left()[i] * 0.7f;
    }
    auto expected = [](float x) {
        // NaN fails both comparisons and falls through to 0. Converting it to an integer directly
        // would be undefined behaviour.
        const float clipped = x > -1.0f ? (x < 1.0f ? x : 1.0f) : (x <= -1.0f ? -1.0f : 0.0f);
        return int16_t(std::min(int32_t(clipped * 32768.0f), 32767));
    };
    for (uint32_t start : {0u, 1u, 3u}) {
        std::vector<int16_t> pcm(2 * 1031 + 2, 0x5555);
        const uint32_t frames = 1031 - start;
        ASSERT_EQ(b.toPcm(pcm.data(), PcmFormat::Signed16, start, frames), 4 * frames);
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(pcm[2 * i], expected(b.left()[start + i])) << start << " " << i;
            ASSERT_EQ(pcm[2 * i + 1], expected(b.right()[start + i])) << start << " " << i;
        }
        EXPECT_EQ(pcm[2 * frames], 0x5555) << "nothing past the frames asked";
    }
}
