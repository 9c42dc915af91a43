#include "Base/Audio/Timecode/CodeFamily.h"

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using CodeFamilies = AudioModeTest;

TEST_F(CodeFamilies, MatchTheirDefinitions)
{
    struct Case {
        int32_t id, bits;
        uint32_t taps, seed, reverseTaps;
        int32_t indexSize;
        int32_t forwardTaps[4], backwardTaps[4];
    } cases[] = {
        {1, 23, 0x410410, 1, 0x020821, 8192, {4, 10, 16, 22}, {0, 5, 11, 17}},
        {2, 22, 0x204840, 1, 0x009081, 4096, {6, 11, 14, 21}, {0, 7, 12, 15}},
        // Ten taps: no four positions describe it, the masks do.
        {3, 20, 0xAAB2C, 0xD7F87, 0x55659, 1024, {32, 32, 32, 32}, {32, 32, 32, 32}},
        {4, 22, 0x206080, 1, 0x00C101, 4096, {7, 13, 14, 21}, {0, 8, 14, 15}},
        {5, 22, 0x206200, 1, 0x00C401, 4096, {9, 13, 14, 21}, {0, 10, 14, 15}},
    };
    for (const Case& c : cases) {
        const CodeFamily& f = codeFamily(c.id);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.taps, c.taps);
        EXPECT_EQ(f.seed, c.seed);
        EXPECT_EQ(f.reverseTaps, c.reverseTaps);
        EXPECT_EQ(f.indexSize(), c.indexSize);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.forwardTapPositions[i], c.forwardTaps[i]);
            EXPECT_EQ(f.backwardTapPositions[i], c.backwardTaps[i]);
        }
    }
}

TEST_F(CodeFamilies, LegacyListHoldsOneAndTwoSecondGenerationFourAndFive)
{
    const CodeFamilyList legacy = legacyCodeFamilies(), gen2 = gen2CodeFamilies();
    ASSERT_EQ(legacy.size(), 2u);
    ASSERT_EQ(gen2.size(), 2u);
    EXPECT_EQ(legacy[0]->id, 1);
    EXPECT_EQ(legacy[1]->id, 2);
    EXPECT_EQ(gen2[0]->id, 4);
    EXPECT_EQ(gen2[1]->id, 5);
    // Built once: every list and lookup hands out the same family.
    EXPECT_EQ(legacy[0], &codeFamily(1));
    EXPECT_EQ(gen2[1], &codeFamily(5));
}

TEST_F(CodeFamilies, ABackwardStepUndoesAForwardStepForEveryState)
{
    for (int32_t id = 1; id <= 5; ++id) {
        const CodeFamily& f = codeFamily(id);
        uint64_t failures = 0;
        for (uint32_t s = 0; s <= f.mask(); ++s) {
            if (f.stepBackward(f.stepForward(s)) != s) ++failures;
            if (f.stepForward(f.stepBackward(s)) != s) ++failures;
        }
        EXPECT_EQ(failures, 0u) << "family " << id;
    }
}

TEST_F(CodeFamilies, IndexHoldsEveryStateWithLowBitsZeroOnce)
{
    // A maximal sequence passes every non-zero state once: each slot but
    // the all-zero one holds a distinct step count.
    for (int32_t id = 1; id <= 5; ++id) {
        const CodeFamily& f = codeFamily(id);
        std::vector<bool> seen(size_t(f.mask()) + 1, false);
        EXPECT_EQ(f.index[0], 0) << id;
        int32_t empty = 0, repeated = 0;
        for (int32_t i = 1; i < f.indexSize(); ++i) {
            const int32_t k = f.index[i];
            if (k <= 0 || uint32_t(k) > f.mask()) ++empty;
            else if (seen[size_t(k)]) ++repeated;
            else seen[size_t(k)] = true;
        }
        EXPECT_EQ(empty, 0) << id;
        EXPECT_EQ(repeated, 0) << id;
    }
}

TEST_F(CodeFamilies, AStateMapsToItsDistanceFromTheSeed)
{
    for (int32_t id = 1; id <= 5; ++id) {
        const CodeFamily& f = codeFamily(id);
        const TestSupport::TimecodeRegister reg(id);
        const int64_t m = reg.period();
        SCOPED_TRACE(id);
        EXPECT_EQ(f.positionOf(f.seed), 0);
        EXPECT_EQ(f.positionOf(f.stepForward(f.seed)), 1);
        for (int64_t k : {int64_t(2), int64_t(1023), int64_t(1024), int64_t(77777), m / 2, m - 20000, m - 2}) {
            const uint32_t s = reg.stateAt(k);
            EXPECT_EQ(f.positionOf(s), k) << k;
            // Read backwards the newest bit sits at the top: N - 1 codes
            // lower, counted round the period near its start.
            const int64_t lower = k - (f.bits - 1);
            EXPECT_EQ(f.positionOfBackward(s), lower < 0 ? lower + m : lower) << k;
        }
        // The state before the seed steps past it before it meets an indexed
        // state; it is the last code of the period, not "none" (-1).
        EXPECT_EQ(f.positionOf(f.stepBackward(f.seed)), m - 1);
    }
}

TEST_F(CodeFamilies, RegisterFromArrivalsMatchesEachReadingDirection)
{
    const CodeFamily& f = codeFamily(2);
    const TestSupport::TimecodeRegister reg(2);
    // Codes 5000..5030 arriving forwards: the register is the state of the
    // newest code.
    uint64_t arrivals = 0;
    for (int32_t bit : codeBits(2, 5000, 31)) arrivals = (arrivals << 1) | uint64_t(bit);
    EXPECT_EQ(f.registerFromArrivals(arrivals, true), reg.stateAt(5030));
    // Codes 5030 down to 5000 arriving backwards: the state N - 1 codes above
    // the newest.
    arrivals = 0;
    for (int32_t bit : codeBits(2, 5030, 31, -1)) arrivals = (arrivals << 1) | uint64_t(bit);
    EXPECT_EQ(f.registerFromArrivals(arrivals, false), reg.stateAt(5000 + f.bits - 1));
}

} // namespace
