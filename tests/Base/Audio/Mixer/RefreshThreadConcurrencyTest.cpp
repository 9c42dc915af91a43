// The interleaving of the real-time test, shorter, for ThreadSanitizer:
// the audio thread's reads, jumps and beat queries against the refresh
// thread's fills and the load thread's request drain.
#include "tests/Base/Audio/Mixer/DeckThreadsScenario.h"

#include <gtest/gtest.h>

TEST(DeckThreadsConcurrency, ReadsJumpsAndFillsInterleave)
{
    const DeckThreadsTest::Outcome outcome = DeckThreadsTest::playWhileRefreshing(8.0);
    EXPECT_EQ(outcome.wrongFrames, 0u);
    EXPECT_GT(outcome.seeks, 2u);
    EXPECT_GT(outcome.checkedBlocks, outcome.blocks / 4);
}
