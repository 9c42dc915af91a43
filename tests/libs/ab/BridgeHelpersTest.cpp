// The bridge's small helpers: arrangement codes and channel counts both
// ways, and the output length the converter promises for a device block.

#include "libs/ab/AudioBlock.h"
#include "libs/ab/SampleRateConverter.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Hcy::AB;

TEST(BridgeHelpers, ArrangementCodesAndChannelCountsBothWays)
{
    struct CodeCase {
        uint32_t code;
        uint32_t channels;
    };
    // Codes come in as unsigned words: everything above 9 is eight channels.
    const CodeCase codes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},   {4, 3},         {5, 4},
                              {6, 5}, {7, 6}, {8, 7}, {9, 8},   {10, 8},        {255, 8},
                              {std::numeric_limits<uint32_t>::max(), 8}};
    for (const CodeCase& c : codes) EXPECT_EQ(channelCountOfArrangement(int32_t(c.code)), c.channels) << c.code;

    struct CountCase {
        uint32_t channels;
        int32_t code;
    };
    // Three channels are code 3, never 4; more than eight have no code.
    const CountCase counts[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5},   {5, 6},   {6, 7},
                                {7, 8}, {8, 9}, {9, 255}, {12, 255}, {std::numeric_limits<uint32_t>::max(), 255}};
    for (const CountCase& c : counts) EXPECT_EQ(arrangementOfChannelCount(c.channels), c.code) << c.channels;

    // Round trips: code 4 comes back as 3, codes above 9 as 9; counts above
    // eight come back as eight.
    for (int32_t code = 0; code <= 12; ++code) {
        const int32_t back = arrangementOfChannelCount(channelCountOfArrangement(code));
        EXPECT_EQ(back, code == 4 ? 3 : code > 9 ? 9 : code) << code;
    }
    for (uint32_t n = 0; n <= 12; ++n)
        EXPECT_EQ(channelCountOfArrangement(arrangementOfChannelCount(n)), n > 8 ? 8u : n) << n;

    // A block resized past eight channels keeps its count and says "no
    // arrangement".
    AudioBlock block(2);
    ASSERT_TRUE(block.resize(12, 16));
    EXPECT_EQ(block.channelCount(), 12u);
    EXPECT_EQ(block.arrangement(), kNoArrangement);
}

namespace {

// A converter set up for the rates, then moved on by `produced` output frames
// from `consumed` input frames (as one converted block would move it).
struct Configured {
    Configured(float from, float to, int32_t produced = 0, int32_t consumed = 0)
    {
        src.setup(from, to, 2, 2);
        if (produced) src.advance(produced, consumed);
    }
    SampleRateConverter src;
};

} // namespace

TEST(BridgeHelpers, OutputFramesOfADeviceBlock)
{
    struct Case {
        float from, to;
        int32_t produced, consumed; // moved on before asking
        int32_t n;
        int32_t frames;
    };
    const Case cases[] = {
        {44100, 48000, 0, 0, 512, 558}, // q = 557.28
        {44100, 48000, 0, 0, 1, 2},
        {44100, 48000, 0, 0, 0, 0},
        // 78 frames from 71 leave the next frame at 1 + 31800 / 48000: q = 556.56.
        {44100, 48000, 78, 71, 512, 557},
        {48000, 44100, 0, 0, 512, 471},  // q = 470.4
        {96000, 48000, 0, 0, 512, 256},  // an exact quotient is not rounded up
        {44100, 88200, 0, 0, 512, 1024},
        {48000, 48000, 0, 0, 512, 512},
        {48000, 48000, 0, 0, 1, 1},
        {48000, 48000, 0, 0, 0, 0},
        {44100, 44100, 0, 0, 4096, 4096},
        // Fewer input frames than the converter still waits for: nothing, never
        // a negative count.
        {44100, 48000, 0, 0, -5, 0},
        {48000, 44100, 0, 0, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const Case& c : cases) {
        Configured k(c.from, c.to, c.produced, c.consumed);
        EXPECT_EQ(k.src.outputFrames(c.n), c.frames) << c.from << "->" << c.to << " n=" << c.n;
    }
    Configured moved(44100, 48000, 78, 71);
    EXPECT_EQ(moved.src.pending(), 1);
    EXPECT_EQ(moved.src.phase(), 31800.0);
}

TEST(BridgeHelpers, OutputFramesNeverAllocates)
{
    Configured k(44100, 48000);
    int32_t sum = 0;
    {
        TestSupport::AllocationCounter audio;
        for (int32_t n = 0; n < 1000; ++n) sum += k.src.outputFrames(n);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_GT(sum, 0);
}
