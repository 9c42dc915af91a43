// The stream buffer between its two threads: the refresh thread filling a
// full ring, which gives up the window's oldest block before each block it
// writes, and the audio thread reading exactly there (a jump into the
// oldest part of the window). Every frame read from the window must be the
// frame decoded for that place, never part of the block replacing it. Also
// run under ThreadSanitizer.
#include "Base/Audio/Streams/StreamBuffer.h"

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
    std::thread refresh([&] {
        // Every sample of block b holds b: a frame shows which block it came
        // from.
        std::vector<float> left(kBlock), right(kBlock);
        while (!stop.load()) {
            uint32_t first = 0, count = 0;
            buffer.planFill(first, count, 1, 4);
            for (uint32_t i = 0; i < count; ++i) {
                std::fill(left.begin(), left.end(), float(first + i));
                std::fill(right.begin(), right.end(), -float(first + i));
                buffer.writeBlock(first + i, left.data(), right.data());
            }
            if (count) buffer.commitFill(count);
            else buffer.clearPlan();
            blocksWritten.fetch_add(count, std::memory_order_relaxed);
        }
    });

    // The audio thread: the play position in the middle of the window, so
    // that the fill always has blocks to write, and a read of the window's
    // first block each time.
    // Until the fill has given up the window's first block under these reads
    // many times over, however slowly a busy machine lets both threads run
    // (for at most a minute).
    std::vector<float> left(kBlock), right(kBlock);
    uint64_t reads = 0, framesChecked = 0, wrong = 0;
    constexpr uint64_t kBlocksWanted = 20000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((blocksWritten.load() < kBlocksWanted || reads < kBlocksWanted) && std::chrono::steady_clock::now() < end &&
           buffer.windowEndBlock() < (1u << 22) - 64) {
        const auto window = buffer.getWindow();
        if (window.second - window.first < kRing) continue;
        buffer.setPosition(uint32_t(window.first + kRing / 2));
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
    }
    stop = true;
    refresh.join();
    EXPECT_EQ(wrong, 0u) << "of " << framesChecked << " frames in " << reads << " reads";
    EXPECT_GE(reads, kBlocksWanted);
    EXPECT_GE(blocksWritten.load(), kBlocksWanted);
    EXPECT_GT(framesChecked, 10000u);
}

} // namespace StreamBufferConcurrencyTest
