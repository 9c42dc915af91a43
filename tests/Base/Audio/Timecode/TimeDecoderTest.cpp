#include "Base/Audio/Timecode/TimeDecoder.h"

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using Hcy::SCRATCH::LEGACY::TimeDecoder;
using LegacyTimeDecoder = AudioModeTest;

// One cycle at a level: forwards all four amplitudes count, backwards the
// second and fourth. The other two carry a level of their own that only a
// forward read would see.
int32_t pushLevel(TimeDecoder& d, float level, bool forward)
{
    const float u[4] = {100.0f, level / 2.0f, 100.0f, level / 2.0f};
    const float all[4] = {level / 4.0f, level / 4.0f, level / 4.0f, level / 4.0f};
    return d.push(forward ? all : u, forward);
}

// Bits as levels: a 1 is 2 dB above a 0, well beyond the 1 dB step.
constexpr float kLow = 1.0f, kHigh = 1.259f;

// Leaves the slicer at a level with its bit: a 1 by a rise from silence, a
// 0 by a deep fall.
void primeSlicer(TimeDecoder& d, int32_t bit, float level, bool forward)
{
    if (!bit) pushLevel(d, level * 4.0f, forward);
    pushLevel(d, level, forward);
}

// Feeds the codes from `first` on as levels and returns after how many
// cycles the position first became valid (0: never). The slicer is primed
// with the code before, then the registers are cleared.
int32_t feedUntilPosition(TimeDecoder& d, int32_t family, int64_t first, int32_t count, int32_t step,
                          int32_t checkLength)
{
    const bool forward = step > 0;
    const int32_t before = codeBits(family, first - step, 1, step)[0];
    primeSlicer(d, before, before ? kHigh : kLow, forward);
    d.restart(checkLength);
    const std::vector<int32_t> bits = codeBits(family, first, count, step);
    for (int32_t i = 0; i < count; ++i) {
        pushLevel(d, bits[size_t(i)] ? kHigh : kLow, forward);
        if (d.position() != -1) return i + 1;
    }
    return 0;
}

TEST_F(LegacyTimeDecoder, ABitIsALevelStepOfMoreThanOneDecibel)
{
    const float k = TimeDecoder::kLevelStep;
    EXPECT_FLOAT_EQ(k, 1.1220185f);
    struct Case {
        const char* what;
        float previousLevel;
        int32_t previousBit;
        float level;
        int32_t bit;
    } cases[] = {
        {"rise beyond 1 dB", 1.0f, 0, 1.0f * k * 1.001f, 1},
        {"rise below 1 dB", 1.0f, 0, 1.0f * k * 0.999f, 0},
        {"fall beyond 1 dB", 1.0f, 1, 1.0f / k * 0.999f, 0},
        {"fall below 1 dB", 1.0f, 1, 1.0f / k * 1.001f, 1},
        {"steady after a 1", 1.0f, 1, 1.0f, 1},
        {"steady after a 0", 1.0f, 0, 1.0f, 0},
    };
    for (bool forward : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (forward ? " forward" : " backward"));
            TimeDecoder d;
            primeSlicer(d, c.previousBit, c.previousLevel, forward);
            ASSERT_EQ(d.lastBit(), c.previousBit);
            pushLevel(d, c.level, forward);
            EXPECT_EQ(d.lastBit(), c.bit);
        }
    }
}

TEST_F(LegacyTimeDecoder, AcquiresAfterCheckLengthPlusRegisterBits)
{
    struct Case {
        int32_t checkLength, step;
    } cases[] = {{32, 1}, {32, -1}, {12, 1}, {12, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checkLength << " step " << c.step);
        TimeDecoder d;
        const int64_t first = 3000000;
        const int32_t cycles = feedUntilPosition(d, 1, first, 200, c.step, c.checkLength);
        EXPECT_EQ(cycles, c.checkLength + 23);
        EXPECT_EQ(d.position(), first + c.step * (cycles - 1));
        EXPECT_EQ(d.mode(), TimeDecoder::Tracking);
        EXPECT_EQ(d.run(), c.checkLength + 23);
    }
}

TEST_F(LegacyTimeDecoder, SearchFindsTheFamilyAfterTwoHundredAgreeingBits)
{
    for (int32_t family : {1, 2}) {
        for (int32_t step : {1, -1}) {
            SCOPED_TRACE(testing::Message() << family << " step " << step);
            TimeDecoder d;
            d.startSearch(true);
            const int32_t bits = family == 1 ? 23 : 22;
            const int32_t cycles = feedUntilPosition(d, family, 2000000, 600, step, 32);
            EXPECT_LE(cycles, bits + TimeDecoder::kSearchThreshold);
            EXPECT_GE(cycles, bits + TimeDecoder::kSearchThreshold - 10);
            EXPECT_EQ(d.family().id, family);
            EXPECT_EQ(d.mode(), TimeDecoder::Tracking);
            EXPECT_EQ(d.position(), 2000000 + step * (cycles - 1));
            EXPECT_GT(d.run(), 199) << "a found family is a run long enough to detect the medium";
            // And follows on.
            for (int32_t bit : codeBits(family, d.position() + step, 50, step)) pushLevel(d, bit ? kHigh : kLow, step > 0);
            EXPECT_EQ(d.position(), 2000000 + step * (cycles + 49));
        }
    }
}

TEST_F(LegacyTimeDecoder, AStrayBitIsForgivenOnlyAfterAGoodOne)
{
    // Error window 1: a wrong bit is corrected; a second one right after
    // ends tracking, one good bit in between forgives the first.
    struct Case {
        const char* what;
        std::vector<int32_t> wrong; // offsets after the lock
        bool keepsTracking;
    } cases[] = {
        {"one", {10}, true},
        {"two in a row", {10, 11}, false},
        {"two apart", {10, 12}, true},
        {"three, one apart", {10, 12, 14}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeDecoder d;
        d.setErrorWindow(1);
        const int64_t first = 600000;
        const int32_t cycles = feedUntilPosition(d, 1, first, 100, 1, 32);
        ASSERT_GT(cycles, 0);
        std::vector<int32_t> bits = codeBits(1, first + cycles, 40);
        for (int32_t w : c.wrong) bits[size_t(w)] ^= 1;
        // The slicer sees levels: a wrong bit is a level of its own.
        bool lost = false;
        int32_t runAfterFirstError = -1;
        for (size_t i = 0; i < bits.size(); ++i) {
            pushLevel(d, bits[i] ? kHigh : kLow, true);
            if (d.position() == -1) lost = true;
            if (int32_t(i) == c.wrong[0]) runAfterFirstError = d.run();
        }
        EXPECT_EQ(lost, !c.keepsTracking);
        EXPECT_EQ(runAfterFirstError, 0) << "a mismatch clears the run";
        if (c.keepsTracking) {
            EXPECT_EQ(d.position(), first + cycles + 39);
        }
    }
}

TEST_F(LegacyTimeDecoder, ADirectionChangeEndsTracking)
{
    TimeDecoder d;
    ASSERT_GT(feedUntilPosition(d, 1, 100000, 100, 1, 32), 0);
    EXPECT_EQ(pushLevel(d, kHigh, false), -1);
    EXPECT_EQ(d.mode(), TimeDecoder::Acquiring);
    EXPECT_EQ(d.run(), 0);
    EXPECT_FALSE(d.forward());
}

TEST_F(LegacyTimeDecoder, RestartEndsTrackingButNotASearch)
{
    TimeDecoder tracking;
    ASSERT_GT(feedUntilPosition(tracking, 1, 100000, 100, 1, 32), 0);
    tracking.restart(12);
    EXPECT_EQ(tracking.mode(), TimeDecoder::Acquiring);
    EXPECT_EQ(tracking.position(), -1);
    EXPECT_EQ(tracking.checkLength(), 12);
    TimeDecoder searching;
    searching.startSearch(true);
    searching.restart(32);
    EXPECT_EQ(searching.mode(), TimeDecoder::Searching);
}

TEST_F(LegacyTimeDecoder, ASteadyLevelNeverGivesAPosition)
{
    // A carrier with no code in it, whose last level change was a fall:
    // every bit 0, every register all zeros. Both the search and the
    // acquisition would accept that as position 0.
    TimeDecoder searching, forwards, backwards;
    searching.startSearch(true);
    primeSlicer(searching, 0, 0.5f, true);
    primeSlicer(forwards, 0, 0.5f, true);
    primeSlicer(backwards, 0, 0.5f, false);
    for (int32_t i = 0; i < 5000; ++i) {
        EXPECT_EQ(pushLevel(searching, 0.5f, true), -1);
        EXPECT_EQ(pushLevel(forwards, 0.5f, true), -1);
        EXPECT_EQ(pushLevel(backwards, 0.5f, false), -1);
    }
    EXPECT_EQ(searching.lastBit(), 0);
    EXPECT_EQ(searching.mode(), TimeDecoder::Searching);
}

} // namespace
