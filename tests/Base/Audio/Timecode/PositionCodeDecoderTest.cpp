#include "Base/Audio/Timecode/PositionCodeDecoder.h"

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace TimecodeTest;
using PositionCodes = AudioModeTest;

constexpr int32_t kBits = 22; // families 4 and 5

// Pushes the bits of codes from `first` on (step +1 or -1) into one stream
// and returns after how many pushes the stream first had a position, 0 when
// it never did.
int32_t pushUntilPosition(PositionCodeDecoder& d, int32_t family, int64_t first, int32_t count, int32_t step,
                          bool forward, int32_t stream = 0, float speed = 1.0f)
{
    const std::vector<int32_t> bits = codeBits(family, first, count, step);
    for (int32_t i = 0; i < count; ++i) {
        d.push(bits[size_t(i)], forward, stream, speed);
        if (d.streamPosition(stream) != -1) return i + 1;
    }
    return 0;
}

TEST_F(PositionCodes, AcquireAfterRegisterPlusCheckBits)
{
    // d: 3 x checkLength above speed 3, checkLength at speed <= 2 forwards,
    // else 2 x checkLength; at least 1, at most 32.
    struct Case {
        int32_t checkLength;
        float speed;
        bool forward;
        int32_t d;
    } cases[] = {
        {12, 1.0f, true, 12},  {12, 2.0f, true, 12},  {12, 2.5f, true, 24},  {12, 1.0f, false, 24},
        {12, 3.5f, true, 32},  {12, 3.5f, false, 32}, {10, 3.1f, true, 30},  {5, 3.5f, false, 15},
        {32, 1.0f, true, 32},  {32, 1.0f, false, 32}, {0, 1.0f, true, 1},    {40, 1.0f, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checkLength << " " << c.speed << " " << c.forward);
        PositionCodeDecoder d;
        d.setCheckLength(c.checkLength);
        const int64_t first = 300000;
        const int32_t step = c.forward ? 1 : -1;
        const int32_t pushes = pushUntilPosition(d, 4, first, 200, step, c.forward, 0, c.speed);
        EXPECT_EQ(pushes, kBits + c.d);
        // The position is the code of the bit just read, either way.
        EXPECT_EQ(d.position(), first + step * (pushes - 1));
        EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Tracking);
        EXPECT_EQ(d.anyTracking(), 1);
        EXPECT_EQ(d.goodRun(0), kBits + c.d);
        EXPECT_EQ(d.forward(), c.forward);
        EXPECT_EQ(d.run(), 1);
    }
}

TEST_F(PositionCodes, BitsRunningTheOtherWayFlipTheDirection)
{
    for (bool pushedForward : {true, false}) {
        SCOPED_TRACE(pushedForward);
        PositionCodeDecoder d;
        d.setCheckLength(12);
        // Stream 1 holds bits of its own, which the flip must forget.
        pushUntilPosition(d, 4, 90000, 5, 1, pushedForward, 1);
        const int32_t step = pushedForward ? -1 : 1;
        const int32_t pushes = pushUntilPosition(d, 4, 700000, 200, step, pushedForward);
        ASSERT_GT(pushes, 0);
        EXPECT_EQ(d.forward(), !pushedForward);
        EXPECT_EQ(d.position(), 700000 + step * (pushes - 1));
        EXPECT_EQ(d.goodRun(0), kBits + PositionCodeDecoder::kReversedCheckBits);
        EXPECT_EQ(d.streamRegister(1), 0u);
        // The medium keeps running; pushed in the direction found, the bits
        // follow on.
        const int64_t next = 700000 + step * pushes;
        for (int32_t bit : codeBits(4, next, 30, step)) d.push(bit, !pushedForward, 0, 1.0f);
        EXPECT_EQ(d.position(), next + step * 29);
    }
}

TEST_F(PositionCodes, TrackingCorrectsOneWrongBitAndDropsOnASecondWithinTwentyGoodOnes)
{
    struct Case {
        int32_t goodBetween;
        bool keepsTracking;
    } cases[] = {{0, false}, {5, false}, {19, false}, {20, true}, {40, true}};
    for (const Case& c : cases) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.goodBetween << (forward ? " forward" : " backward"));
            PositionCodeDecoder d;
            d.setCheckLength(12);
            const int32_t step = forward ? 1 : -1;
            const int64_t first = 1000000;
            std::vector<int32_t> bits = codeBits(4, first, 200, step);
            const int32_t firstError = 80, secondError = firstError + 1 + c.goodBetween;
            bits[size_t(firstError)] ^= 1;
            bits[size_t(secondError)] ^= 1;
            int32_t lostAt = -1;
            for (size_t i = 0; i < bits.size(); ++i) {
                d.push(bits[i], forward, 0, 1.0f);
                if (int32_t(i) == firstError) {
                    // Corrected: the position goes on as if the bit were right.
                    EXPECT_EQ(d.position(), first + step * firstError);
                    EXPECT_EQ(d.goodRun(0), 0);
                }
                if (int32_t(i) >= firstError && d.position() == -1 && lostAt < 0) lostAt = int32_t(i);
            }
            EXPECT_EQ(lostAt, c.keepsTracking ? -1 : secondError);
            // Lost or not, it reads the code again by the end.
            EXPECT_EQ(d.position(), first + step * 199);
        }
    }
}

TEST_F(PositionCodes, PositionFollowsAStreamWithinTenCodes)
{
    PositionCodeDecoder d;
    d.setCheckLength(12);
    pushUntilPosition(d, 4, 50000, 100, 1, true, 0);
    ASSERT_NE(d.position(), -1);
    // Stream 1 reads the same code three codes behind: its position is near
    // enough to be followed as it advances.
    const int32_t s0 = d.position();
    ASSERT_GT(pushUntilPosition(d, 4, s0 - 3 - 33, 100, 1, true, 1), 0);
    EXPECT_EQ(d.position(), s0) << "a stream starting to track does not take over a tracked position";
    const std::vector<int32_t> bits = codeBits(4, d.streamPosition(1) + 1, 5);
    for (int32_t bit : bits) d.push(bit, true, 1, 1.0f);
    EXPECT_EQ(d.position(), d.streamPosition(1));

    // A stream far from the position does not pull it away.
    PositionCodeDecoder e;
    e.setCheckLength(12);
    pushUntilPosition(e, 4, 50000, 100, 1, true, 0);
    const int32_t held = e.position();
    pushUntilPosition(e, 4, 900000, 100, 1, true, 1);
    for (int32_t bit : codeBits(4, e.streamPosition(1) + 1, 5)) e.push(bit, true, 1, 1.0f);
    EXPECT_EQ(e.position(), held);
    EXPECT_EQ(e.streamPosition(1), 900000 + 34 + 5 - 1);
}

TEST_F(PositionCodes, RunCountsNewPositionsAndADirectionChangeEndsTracking)
{
    PositionCodeDecoder d;
    d.setCheckLength(12);
    ASSERT_GT(pushUntilPosition(d, 4, 123456, 100, 1, true), 0);
    for (int32_t bit : codeBits(4, d.position() + 1, 10)) d.push(bit, true, 0, 1.0f);
    EXPECT_EQ(d.run(), 11);
    // The same bit, now said to run backwards: tracking ends at once.
    EXPECT_FALSE(d.push(1, false, 0, 1.0f));
    EXPECT_EQ(d.position(), -1);
    EXPECT_EQ(d.run(), 0);
    EXPECT_EQ(d.forward(), false);
    EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Acquiring);
    EXPECT_EQ(d.anyTracking(), 0);
}

TEST_F(PositionCodes, SearchKeepsTheFirstFamilyToAgreeOneHundredFiftyTimes)
{
    for (int32_t family : {4, 5}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(testing::Message() << family << (forward ? " forward" : " backward"));
            PositionCodeDecoder d;
            d.setCheckLength(12);
            d.startSearch(true);
            EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Searching);
            const int32_t step = forward ? 1 : -1;
            const int32_t pushes = pushUntilPosition(d, family, 1500000, 400, step, forward);
            // The register fills, then every bit agrees: 150 of them.
            EXPECT_LE(pushes, kBits + PositionCodeDecoder::kSearchThreshold);
            EXPECT_GE(pushes, kBits + PositionCodeDecoder::kSearchThreshold - 10);
            EXPECT_EQ(d.family().id, family);
            EXPECT_EQ(d.position(), 1500000 + step * (pushes - 1));
            EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Tracking);
            EXPECT_EQ(d.streamState(1), PositionCodeDecoder::Acquiring);
            for (int32_t bit : codeBits(family, d.position() + step, 20, step)) d.push(bit, forward, 0, 1.0f);
            EXPECT_EQ(d.position(), 1500000 + step * (pushes + 19));
        }
    }
}

TEST_F(PositionCodes, TheLastFamilyTriedStaysCurrentWhileSearching)
{
    PositionCodeDecoder d;
    d.startSearch(true);
    for (int32_t bit : codeBits(4, 10, 60)) d.push(bit, true, 0, 1.0f);
    EXPECT_EQ(d.family().id, 5);
    EXPECT_EQ(d.position(), -1);
}

TEST_F(PositionCodes, TheAllZeroRegisterNeverAcquiresNorIsSearched)
{
    // A steady code tone reads as a stream of zeros. Zero bits pass every
    // check against the all-zero register, which is no code at all.
    PositionCodeDecoder forwards, backwards, searching;
    forwards.setCheckLength(12);
    backwards.setCheckLength(12);
    searching.startSearch(true);
    for (int32_t i = 0; i < 2000; ++i) {
        forwards.push(0, true, i & 1, 1.0f);
        backwards.push(0, false, i & 1, 1.0f);
        searching.push(0, true, i & 1, 1.0f);
    }
    for (const PositionCodeDecoder* d : {&forwards, &backwards}) {
        EXPECT_EQ(d->position(), -1);
        EXPECT_EQ(d->anyTracking(), 0);
    }
    EXPECT_EQ(searching.position(), -1);
    EXPECT_EQ(searching.streamState(0), PositionCodeDecoder::Searching);
    EXPECT_EQ(searching.streamState(1), PositionCodeDecoder::Searching);
}

TEST_F(PositionCodes, ControlOperationsEndTrackingAsTold)
{
    auto tracking = [] {
        PositionCodeDecoder d;
        d.setCheckLength(12);
        pushUntilPosition(d, 4, 400000, 100, 1, true, 0);
        pushUntilPosition(d, 4, 400000, 100, 1, true, 1);
        return d;
    };
    {
        PositionCodeDecoder d = tracking();
        d.setCheckLength(32);
        EXPECT_EQ(d.position(), -1);
        EXPECT_EQ(d.run(), 0);
        EXPECT_EQ(d.anyTracking(), 0);
        EXPECT_EQ(d.checkLength(), 32);
        // The new length counts at once: 32 bits checked forwards at speed 1.
        EXPECT_EQ(pushUntilPosition(d, 4, 600000, 100, 1, true), kBits + 32);
    }
    {
        PositionCodeDecoder d = tracking();
        d.resetStreams(0);
        EXPECT_EQ(d.streamPosition(0), -1);
        EXPECT_EQ(d.streamRegister(0), 0u);
        EXPECT_EQ(d.streamState(1), PositionCodeDecoder::Tracking);
        EXPECT_NE(d.position(), -1) << "stream 1 still tracks";
        d.resetStreams(2);
        EXPECT_EQ(d.position(), -1);
        EXPECT_EQ(d.run(), 0);
        EXPECT_EQ(d.streamState(1), PositionCodeDecoder::Acquiring);
    }
    {
        PositionCodeDecoder d = tracking();
        d.startSearch(true);
        EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Searching);
        EXPECT_EQ(d.streamState(1), PositionCodeDecoder::Searching);
        EXPECT_EQ(d.position(), -1);
        d.startSearch(false);
        EXPECT_EQ(d.streamState(0), PositionCodeDecoder::Acquiring);
        EXPECT_EQ(d.anyTracking(), 0);
    }
}

TEST_F(PositionCodes, PushNeverAllocatesOrLocks)
{
    // A minute of both code channels at 1000 codes per second: a search,
    // a lock, errors, a lost lock, a reversal.
    PositionCodeDecoder d;
    d.setCheckLength(12);
    const std::vector<int32_t> forward = codeBits(4, 20000, 60000);
    const std::vector<int32_t> backward = codeBits(4, 80000, 1000, -1);
    TestSupport::AllocationCounter audio;
    d.startSearch(true);
    for (size_t i = 0; i < forward.size(); ++i) {
        const int32_t wrong = (i % 997 == 0) ? 1 : 0;
        d.push(forward[i] ^ wrong, true, 0, 1.0f);
        d.push(forward[i], true, 1, 1.0f);
    }
    for (int32_t bit : backward) d.push(bit, false, 0, 1.0f);
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(d.position(), 80000 - 999);
}

} // namespace
