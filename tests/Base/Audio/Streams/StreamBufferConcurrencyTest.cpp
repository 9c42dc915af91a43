// The stream buffer between its two threads: the refresh thread filling a
// full ring, which gives up the window's oldest block before each block it
// writes, and the audio thread reading exactly there (a jump into the
// oldest part of the window). Every frame read from the window must be the
// frame decoded for that place, never part of the block replacing it. Also
// run under ThreadSanitizer.
#include "Base/Audio/Streams/StreamBuffer.h"
#include "tests/support/TurnWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace StreamBufferConcurrencyTest {

constexpr uint32_t kBlock = 256;
constexpr uint32_t kRing = 4096; // sixteen blocks

TEST(StreamBufferConcurrency, ReadsOfTheOldestBlocksNeverSeeTheBlockThatReplacesThem)
{
    StreamBuffer buffer;
    ASSERT_TRUE(buffer.setCapacity(kRing));
    ASSERT_TRUE(buffer.init(44100, kBlock, 1u << 22, 1.0f));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocksWritten{0};
    // The reads' moves of the play position. With nothing to fill the
    // refresh thread sleeps until the next one, and the audio thread waits
    // out a fill in progress, rather than both spinning: beside busy loops
    // a spinner held its core for a whole time slice while the thread it
    // waited for had none, a slice every four blocks.
    std::atomic<uint32_t> moves{0};
    std::thread refresh([&] {
        // Every sample of block b holds b: a frame shows which block it came
        // from.
        std::vector<float> left(kBlock), right(kBlock);
        // Woken by a move, the fill runs at once, not behind a busy loop's
        // time slice; it never spins, so it keeps no thread from a core.
        TestSupport::takeAudioPriority();
        while (!stop.load()) {
            const uint32_t seen = moves.load(std::memory_order_acquire);
            uint32_t first = 0, count = 0;
            buffer.planFill(first, count, 1, 4);
            for (uint32_t i = 0; i < count; ++i) {
                std::fill(left.begin(), left.end(), float(first + i));
                std::fill(right.begin(), right.end(), -float(first + i));
                buffer.writeBlock(first + i, left.data(), right.data());
            }
            if (count) {
                buffer.commitFill(count);
                blocksWritten.fetch_add(count, std::memory_order_release);
                blocksWritten.notify_all();
            } else {
                buffer.clearPlan();
                TestSupport::waitWhileEquals(moves, seen);
            }
        }
    });

    // The audio thread: the play position in the middle of the window, so
    // that the fill always has blocks to write, and a read of the window's
    // first block each time.
    // Until the fill has given up the window's first block under these reads
    // many times over, however slowly a busy machine lets both threads run
    // (for at most two minutes: a sanitizer build beside busy cores needed more
    // than one).
    std::vector<float> left(kBlock), right(kBlock);
    uint64_t reads = 0, framesChecked = 0, wrong = 0;
    constexpr uint64_t kBlocksWanted = 20000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((blocksWritten.load() < kBlocksWanted || reads < kBlocksWanted) && std::chrono::steady_clock::now() < end &&
           buffer.windowEndBlock() < (1u << 22) - 64) {
        const uint64_t written = blocksWritten.load(std::memory_order_acquire);
        const auto window = buffer.getWindow();
        if (window.second - window.first < kRing) {
            // A fill is under way: its commit comes next.
            TestSupport::waitWhileEquals(blocksWritten, written);
            continue;
        }
        buffer.setPosition(uint32_t(window.first + kRing / 2));
        // A refresh thread still spinning sees the move at once and races
        // the read below; one asleep is woken only after it, or the wake
        // (at its priority) would give up the block before every read.
        moves.fetch_add(1, std::memory_order_release);
        const int32_t offset = int32_t(int64_t(window.first) - int64_t(buffer.position()));
        uint32_t count = 0;
        buffer.readAt(offset, kBlock, left.data(), right.data(), count);
        ++reads;
        const uint64_t from = uint64_t(int64_t(buffer.position()) + offset);
        for (uint32_t k = 0; k < count; ++k) {
            const float block = float((from + k) / kBlock);
            if (left[k] != block || right[k] != -block) ++wrong;
        }
        framesChecked += count;
        moves.notify_all();
    }
    stop = true;
    moves.fetch_add(1, std::memory_order_release);
    moves.notify_all();
    refresh.join();
    EXPECT_EQ(wrong, 0u) << "of " << framesChecked << " frames in " << reads << " reads";
    EXPECT_GE(reads, kBlocksWanted);
    EXPECT_GE(blocksWritten.load(), kBlocksWanted);
    EXPECT_GT(framesChecked, 10000u);
}

// A range decoded again inside the window (the loop recorder changed it)
// is rewritten block by block while the audio thread plays across it: each
// block a read returns must be wholly the old or wholly the new content,
// left and right alike, and never silence (no gap in play).
TEST(StreamBufferConcurrency, RewritesInsideTheWindowReadWhollyOldOrWhollyNew)
{
    constexpr uint32_t kBlocks = kRing / kBlock;
    StreamBuffer buffer;
    ASSERT_TRUE(buffer.setCapacity(kRing));
    ASSERT_TRUE(buffer.init(44100, kBlock, kBlocks, 1.0f));
    // The whole stream fits the ring: one fill makes the window, which no
    // later fill moves.
    std::vector<float> left(kBlock), right(kBlock);
    uint32_t first = 0, count = 0;
    buffer.planFill(first, count, 1, kBlocks);
    ASSERT_EQ(first, 0u);
    ASSERT_EQ(count, kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        std::fill(left.begin(), left.end(), 1.0f);
        std::fill(right.begin(), right.end(), -1.0f);
        buffer.writeBlock(b, left.data(), right.data());
    }
    buffer.commitFill(kBlocks);
    ASSERT_EQ(buffer.windowEndBlock(), kBlocks);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rewrites{0};
    std::thread refresh([&] {
        // Rewrite n of every block holds n + 1 everywhere (negated on the right).
        std::vector<float> l(kBlock), r(kBlock);
        for (uint32_t n = 1; !stop.load(); ++n) {
            for (uint32_t b = 0; b < kBlocks; ++b) {
                std::fill(l.begin(), l.end(), float(n + 1));
                std::fill(r.begin(), r.end(), -float(n + 1));
                buffer.writeBlock(b, l.data(), r.data());
            }
            rewrites.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // Reads of two blocks starting half way into one, forward and in reverse,
    // at every block of the window in turn.
    constexpr uint32_t kRead = 2 * kBlock;
    std::vector<float> readLeft(kRead), readRight(kRead);
    uint64_t reads = 0, wrong = 0, missing = 0;
    constexpr uint64_t kWanted = 2000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((rewrites.load() < kWanted || reads < 20 * kWanted) && std::chrono::steady_clock::now() < end) {
        const bool reverse = (reads & 1) != 0;
        buffer.setReverse(reverse);
        const uint32_t block = uint32_t((reads / 2) % (kBlocks - 4)) + 2;
        const uint32_t from = block * kBlock + kBlock / 2;
        buffer.setPosition(from);
        uint32_t got = 0;
        buffer.readAt(0, kRead, readLeft.data(), readRight.data(), got);
        ++reads;
        if (got != kRead) ++missing;
        // Frame k of the read is stream frame from + k (from - k in reverse);
        // all frames of one stream block must agree.
        uint32_t runStart = 0;
        for (uint32_t k = 1; k <= got; ++k) {
            const uint32_t previous = reverse ? from - (k - 1) : from + (k - 1);
            const bool newBlock = k == got || (reverse ? from - k : from + k) / kBlock != previous / kBlock;
            if (!newBlock) continue;
            const float value = readLeft[runStart];
            bool ok = value >= 1.0f;
            for (uint32_t j = runStart; j < k && ok; ++j) ok = readLeft[j] == value && readRight[j] == -value;
            if (!ok) ++wrong;
            runStart = k;
        }
    }
    stop = true;
    refresh.join();
    EXPECT_EQ(wrong, 0u) << "blocks torn in " << reads << " reads";
    EXPECT_EQ(missing, 0u) << "reads short of the window";
    EXPECT_GE(reads, 20 * kWanted);
    EXPECT_GE(rewrites.load(), kWanted);
}

} // namespace StreamBufferConcurrencyTest
