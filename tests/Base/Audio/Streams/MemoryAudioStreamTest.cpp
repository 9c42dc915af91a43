/*
 * Checks a stream that keeps its stereo frames in memory: frames are appended from wave pairs,
 * other streams or itself, and then read back in blocks of 1024, through the raw channel pointers
 * or by copying them out. The left channel holds a rising ramp and the right its negative, so a
 * value shows both the frame it came from and its channel. Refused calls must leave the frame
 * count as it was. The last two tests look at how appending uses memory: how often it allocates,
 * and what it answers when there is none.
 */
#include "Base/Audio/Streams/MemoryAudioStream.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// n frames: left = start + i, right = -(start + i).
void memoryRamp(MemoryAudioStream& stream, uint32_t frames, float start = 0.0f)
{
    // An ASSERT that fails here returns from this helper only, so the calling test runs on and
    // fails at its own frame counts.
    AudioWavePair pair;
    ASSERT_TRUE(pair.resize(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        pair.left()[i] = start + float(i);
        pair.right()[i] = -(start + float(i));
    }
    ASSERT_TRUE(stream.append(pair));
}

} // namespace

TEST(MemoryAudioStream, DeliversItsFramesBlockByBlock)
{
    MemoryAudioStream stream(44100);
    EXPECT_EQ(stream.getFormatName(), nullptr);
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(stream.leftData(), nullptr);
    memoryRamp(stream, 2500);
    EXPECT_EQ(stream.getTotalFrames(), 2500u);
    // 2500 frames make two full blocks of 1024 and a last one of 452.
    EXPECT_EQ(stream.getBlockCount(), 3u);
    EXPECT_FLOAT_EQ(stream.getBlockDurationMs(), 1024.0f * 1000.0f / 44100.0f);
    EXPECT_DOUBLE_EQ(stream.lengthMs(), 2500.0 * 1000.0 / 44100.0);
    EXPECT_FALSE(stream.open(u"/any/file.wav"));

    std::vector<float> left(1024, 9.0f), right(1024, 9.0f);
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 1024u);
    stream.seekToBlock(2);
    EXPECT_EQ(stream.getCurrentBlock(), 2u);
    ASSERT_EQ(stream.readBlock(left.data(), right.data()), 452u);
    // Block 2 starts at frame 2 x 1024 = 2048, and its last frame is 2048 + 451 = 2499. The first
    // read left 452.0 in left[452], so the zero found there shows that a short read silences the
    // rest of the block.
    EXPECT_EQ(left[0], 2048.0f);
    EXPECT_EQ(right[451], -2499.0f);
    EXPECT_EQ(left[452], 0.0f);
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
    stream.seekToBlock(0);
    // A null channel delivers nothing and must not move the position on either.
    EXPECT_EQ(stream.readBlock(nullptr, right.data()), 0u);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);

    stream.close();
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
}

TEST(MemoryAudioStream, AppendRangeTakesOnlyFramesThatAreThere)
{
    MemoryAudioStream source(44100), target(44100);
    memoryRamp(source, 1000);
    struct Case {
        uint32_t first, count;
        bool ok;
    };
    // 990 + 11 ends one frame past the 1000. A start of 1001 is refused even for no frames, while
    // 1000, the very end, is accepted. The two large cases would wrap in 32 bits, to 0x100 and to
    // 0, and so pass a plain check of first + count against the length.
    for (const Case c : {Case{990, 11, false}, Case{1001, 0, false}, Case{0xFFFFFF00u, 0x200, false},
                         Case{1, 0xFFFFFFFFu, false}, Case{1000, 0, true}, Case{990, 10, true}}) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
        const uint32_t before = target.getTotalFrames();
        EXPECT_EQ(target.appendRange(&source, c.first, c.count), c.ok);
        EXPECT_EQ(target.getTotalFrames(), before + (c.ok ? c.count : 0));
    }
    // Only the last case added frames, so target holds source frames 990 to 999.
    EXPECT_EQ(target.leftData()[0], 990.0f);
    EXPECT_EQ(target.rightData()[9], -999.0f);
    // From itself: the copy is taken before the vectors grow.
    EXPECT_TRUE(target.appendRange(&target, 0, 10));
    EXPECT_EQ(target.getTotalFrames(), 20u);
    EXPECT_EQ(target.leftData()[19], 999.0f);
    EXPECT_TRUE(target.appendStream(&source));
    EXPECT_EQ(target.getTotalFrames(), 1020u);
    EXPECT_FALSE(target.appendRange(nullptr, 0, 0));
    WAVAudioStream notInMemory;
    EXPECT_FALSE(target.appendStream(&notInMemory));
}

TEST(MemoryAudioStream, CopyFromNeedsTheSameLength)
{
    // The length compared is in milliseconds: 3000 frames last 68.0 ms at 44100 but 62.5 ms at
    // 48000.
    MemoryAudioStream a(44100), b(44100), c(48000);
    memoryRamp(a, 3000, 5.0f);
    memoryRamp(b, 2000);
    EXPECT_FALSE(b.copyFrom(&a));
    EXPECT_EQ(b.getTotalFrames(), 2000u);
    EXPECT_EQ(b.leftData()[1], 1.0f);
    EXPECT_FALSE(b.copyFrom(nullptr));
    // Same frames at another rate: another length in ms.
    memoryRamp(c, 3000);
    EXPECT_FALSE(c.copyFrom(&a));

    MemoryAudioStream d(44100);
    memoryRamp(d, 3000);
    ASSERT_TRUE(d.copyFrom(&a));
    EXPECT_EQ(d.leftData()[0], 5.0f);
    EXPECT_EQ(d.rightData()[2999], -3004.0f);
    // A copy, not shared storage.
    a.leftData()[0] = 1.0f;
    EXPECT_EQ(d.leftData()[0], 5.0f);
}

TEST(MemoryAudioStream, CopyToAndResize)
{
    MemoryAudioStream stream(22050);
    AudioWavePair pair;
    EXPECT_EQ(stream.copyTo(pair), 0u);
    EXPECT_EQ(pair.frames(), 0u);
    EXPECT_TRUE(stream.resize(0));
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    ASSERT_TRUE(stream.resize(10));
    EXPECT_EQ(stream.leftData()[9], 0.0f);
    stream.leftData()[3] = 0.5f;
    stream.rightData()[4] = -0.5f;
    // Growing keeps the frames already there and fills the new ones with silence.
    ASSERT_TRUE(stream.resize(12));
    EXPECT_EQ(stream.leftData()[3], 0.5f);
    EXPECT_EQ(stream.rightData()[11], 0.0f);
    ASSERT_EQ(stream.copyTo(pair), 12u);
    EXPECT_EQ(pair.frames(), 12u);
    EXPECT_EQ(pair.left()[3], 0.5f);
    EXPECT_EQ(pair.right()[4], -0.5f);
}

TEST(MemoryAudioStream, ManySmallAppendsGrowTheVectorsGeometrically)
{
    // A loop recorder appends one block at a time: reserving exactly what
    // each append needs moved the whole stream every time.
    MemoryAudioStream stream(44100);
    AudioWavePair block;
    ASSERT_TRUE(block.resize(512));
    for (uint32_t i = 0; i < 512; ++i) block.left()[i] = block.right()[i] = float(i);
    uint64_t allocations = 0;
    {
        // The counter starts after the block is filled and is read before the checks below, so the
        // figure covers the appends alone.
        TestSupport::AllocationCounter counter;
        for (int n = 0; n < 2000; ++n) ASSERT_TRUE(stream.append(block));
        allocations = counter.allocations();
    }
    EXPECT_EQ(stream.getTotalFrames(), 2000u * 512u);
    EXPECT_EQ(stream.leftData()[1999 * 512 + 7], 7.0f);
    // Two vectors doubling from 512 frames to a million: about 22 moves.
    EXPECT_LT(allocations, 60u);
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// The stream holds 8 Mi frames, 32 MiB of floats per channel, and the cap leaves 16 MiB, too
// little for a copy of even one channel. The limit is set in the child process, so other tests
// keep their memory. Exit codes 3 to 5 mean the setup failed, and 1 a wrong answer or a changed
// length. Sanitizer builds are left out because they reserve huge address ranges of their own,
// which such a cap does not allow for.
TEST(MemoryAudioStream, AppendingFromItselfWithoutMemoryAnswersFalse)
{
    // In a child with its address space capped just above what it holds:
    // the copy of itself cannot be had, and the append must say so rather
    // than throw out of the stream.
    EXPECT_EXIT(
        {
            MemoryAudioStream stream(44100);
            if (!stream.resize(8u << 20)) std::_Exit(3);
            unsigned long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(4);
            std::fclose(statm);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (16u << 20);
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
            const bool appended = stream.appendRange(&stream, 0, 8u << 20);
            std::_Exit(!appended && stream.getTotalFrames() == (8u << 20) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
