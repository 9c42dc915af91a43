#pragma once
// What the block streams' mutation tests share beside DecoderMutation's
// series: a checked block read, and the read to the end with seeks after it.

#include "libs/gp/String.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace StreamMutation {

using DecoderMutation::Bytes;

// Writes the damaged file into `dir` as `fileName` (and for a hunt, see
// dumpForHunt) and opens it in `in`: false when refused.
template <class Stream>
bool openDamaged(Stream& in, const Bytes& bytes, TestSupport::TempDir& dir, const char* fileName)
{
    DecoderMutation::dumpForHunt(bytes);
    return in.open(Hcy::GP::W(dir.write(fileName, bytes).string()).c_str());
}

// One block read into buffers filled with a value no stream writes: the
// frames read are at most a block, and each sample is finite within `bound`.
template <class Stream>
uint32_t readChecked(Stream& in, float bound)
{
    const uint32_t blockFrames = in.getBlockFrames();
    std::vector<float> left(blockFrames, 77.0f), right(blockFrames, 77.0f);
    const uint32_t n = in.readBlock(left.data(), right.data());
    EXPECT_LE(n, blockFrames);
    for (uint32_t i = 0; i < std::min(n, blockFrames); ++i) {
        EXPECT_TRUE(std::isfinite(left[i]) && std::fabs(left[i]) <= bound) << "frame " << i << ": " << left[i];
        EXPECT_TRUE(std::isfinite(right[i]) && std::fabs(right[i]) <= bound) << "frame " << i << ": " << right[i];
        if (testing::Test::HasFailure()) break;
    }
    return n;
}

// The blocks a damaged stream is sought to: the first, the middle, the
// last, one and two past it, a random one and the largest index.
inline std::array<uint32_t, 7> seekPositions(uint32_t blocks, std::mt19937& rng)
{
    return {0, blocks / 2, blocks ? blocks - 1 : 0, blocks, blocks + 1, uint32_t(rng() % (uint64_t(blocks) + 2)),
            0xFFFFFFFFu};
}

// Reads to the end (a failure after `maxCalls` blocks), then seeks to each
// of seekPositions and reads `readsAfterSeek` blocks there.
template <class Stream>
void readToEndAndSeek(Stream& in, uint64_t maxCalls, float bound, std::mt19937& rng, int32_t readsAfterSeek = 1)
{
    const uint32_t blocks = in.getBlockCount();
    for (uint64_t call = 0;; ++call) {
        if (call > maxCalls) {
            ADD_FAILURE() << "no end after " << call << " blocks of " << blocks;
            return;
        }
        const uint32_t n = readChecked(in, bound);
        if (testing::Test::HasFailure()) return;
        if (n == 0) break;
    }
    for (uint32_t block : seekPositions(blocks, rng)) {
        in.seekToBlock(block);
        for (int32_t r = 0; r < readsAfterSeek; ++r) readChecked(in, bound);
        if (testing::Test::HasFailure()) return;
    }
}

} // namespace StreamMutation
