// The interleaving of the real-time test, shorter, for ThreadSanitizer:
// the audio thread's reads, jumps and beat queries against the refresh
// thread's fills and the load thread's request drain.
#include "tests/Base/Audio/Mixer/DeckThreadsScenario.h"

#include <gtest/gtest.h>

TEST(DeckThreadsConcurrency, ReadsJumpsAndFillsInterleave)
{
    // Eight seconds of blocks, a quarter of them checked: under the sanitizer
    // on a loaded machine the refresh thread may fill too late for that
    // many, and the blocks go on until they were.
    const uint32_t planned = uint32_t(8.0 * 44100 / 128);
    const DeckThreadsTest::Outcome outcome = DeckThreadsTest::playWhileRefreshing(8.0, planned / 4 + 1);
    EXPECT_EQ(outcome.wrongFrames, 0u);
    EXPECT_GT(outcome.seeks, 2u);
    EXPECT_GT(outcome.checkedBlocks, planned / 4);
}
