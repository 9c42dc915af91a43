/*
 * Checks a tagged value that is empty or holds a bool, an int or a float, along with a flag:
 * storing it in a cell, comparing, clamping, scaling, arithmetic and conversion. The operators and
 * the packed comparisons run over one shared table of values, so a difference between the two
 * shows up. Arithmetic that a type does not support is observed through the log, which LogCapture
 * collects. On a thread marked as the audio thread such reports stay back until
 * flushControlValueChecks() runs, so the order of marking, stepping and flushing matters there.
 */
#include "Base/Utils/ControlValue.h"

#include "libs/gp/Thread.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(ControlValue, PackedCellKeepsTypePayloadAndFlag)
{
    // The negative payloads have their top bit set, so a sign extension while packing would spill
    // into the neighbouring fields and show up as a wrong type or flag.
    ControlValue values[] = {ControlValue(),
                             ControlValue::fromBool(true),
                             ControlValue::fromBool(false),
                             ControlValue::fromInt(-7),
                             ControlValue::fromInt(INT32_MIN),
                             ControlValue::fromFloat(-0.5f),
                             ControlValue::fromFloat(std::numeric_limits<float>::max())};
    values[3].flag = 0xA5;
    for (const ControlValue& v : values) {
        ControlValueCell cell(v);
        const ControlValue back = cell.load();
        EXPECT_EQ(back.type, v.type);
        // Needs its own check, because operator== ignores the flag.
        EXPECT_EQ(back.flag, v.flag);
        EXPECT_TRUE(back == v);
    }
    ControlValueCell cell;
    EXPECT_EQ(cell.load().type, ControlValue::None);
    ControlValue expected = ControlValue::fromInt(1); // not what the cell holds
    // replace() is a compare-and-exchange: on a mismatch it stores nothing and writes the cell's
    // content into expected. That is why the same variable makes the second call succeed.
    EXPECT_FALSE(cell.replace(expected, ControlValue::fromInt(2)));
    EXPECT_EQ(expected.type, ControlValue::None); // refreshed to what it held
    EXPECT_TRUE(cell.replace(expected, ControlValue::fromInt(2)));
    EXPECT_TRUE(cell.load().equalsInt(2));
}

TEST(ControlValue, ComparisonsOnlyWithinOneType)
{
    using V = ControlValue;
    // Across types ==, < and > are all false, so a false a < b does not imply a >= b.
    EXPECT_FALSE(V::fromInt(1) == V::fromFloat(1.0f));
    EXPECT_FALSE(V::fromInt(1) < V::fromFloat(2.0f));
    EXPECT_FALSE(V::fromInt(1) > V::fromFloat(0.0f));
    EXPECT_FALSE(V::fromFloat(NAN) == V::fromFloat(NAN));
    EXPECT_TRUE(V::fromBool(false) < V::fromBool(true));
    EXPECT_TRUE(V::fromInt(-3) < V::fromInt(2));
    // A plain cast of NaN or of an out-of-range float to int is undefined in C++. toInt() gives 0
    // for NaN, stops at the nearest int limit, and otherwise cuts toward zero, so -2.7 becomes -2.
    EXPECT_EQ(V::fromFloat(NAN).toInt(), 0);
    EXPECT_EQ(V::fromFloat(1e20f).toInt(), INT32_MAX);
    EXPECT_EQ(V::fromFloat(-1e20f).toInt(), INT32_MIN);
    EXPECT_EQ(V::fromFloat(-2.7f).toInt(), -2);
    // Clamping: another type than the range becomes the maximum.
    EXPECT_TRUE(V::clamp(V::fromFloat(0.5f), V::fromInt(0), V::fromInt(1)).equalsInt(1));
    // -4 is below the maximum 1 and stays; it is not above the minimum 0, so the minimum wins.
    EXPECT_TRUE(V::clamp(V::fromInt(-4), V::fromInt(0), V::fromInt(1)).equalsInt(0));
}

TEST(ControlValue, Normalised)
{
    using V = ControlValue;
    V out;
    // The position runs from minimum to maximum: -100 + 0.5 * 200 = 0.
    ASSERT_TRUE(V::fromNormalised(V::fromFloat(-100.0f), V::fromFloat(100.0f), 0.5f, out));
    EXPECT_FLOAT_EQ(out.payload.f, 0.0f);
    ASSERT_TRUE(V::fromNormalised(V::fromInt(0), V::fromInt(2), 0.5f, out));
    EXPECT_TRUE(out.equalsInt(1));
    ASSERT_TRUE(V::fromNormalised(V::fromInt(0), V::fromInt(3), 0.5f, out));
    EXPECT_TRUE(out.equalsInt(2)); // 1.5: halves to even
    // The span from -1 to INT32_MAX is 2^31, one more than an int32_t can hold, so computing it in
    // 32 bits would overflow.
    ASSERT_TRUE(V::fromNormalised(V::fromInt(-1), V::fromInt(INT32_MAX), 1.0f, out));
    EXPECT_TRUE(out.equalsInt(INT32_MAX)); // no overflow at the top
    // Bool ranges and a NaN position are refused by the return value; out is not looked at after a
    // refusal.
    EXPECT_FALSE(V::fromNormalised(V::fromBool(false), V::fromBool(true), 1.0f, out));
    EXPECT_FALSE(V::fromNormalised(V::fromFloat(0), V::fromFloat(1), NAN, out));
}

// The packed forms used on the audio thread agree with the operators.
TEST(ControlValue, PackedComparisonsAgreeWithTheOperators)
{
    using V = ControlValue;
    // Includes the values that break a comparison of raw bits: 0.0f and -0.0f differ in bits yet
    // are equal, and NaN has equal bits yet does not equal itself. The 14 entries give 2744
    // triples for clamp.
    std::vector<V> values = {V(), V::fromBool(false), V::fromBool(true), V::fromInt(-5), V::fromInt(0),
                             V::fromInt(7), V::fromInt(INT32_MIN), V::fromInt(INT32_MAX), V::fromFloat(-1.5f),
                             V::fromFloat(0.0f), V::fromFloat(-0.0f), V::fromFloat(2.25f), V::fromFloat(NAN),
                             V::fromFloat(std::numeric_limits<float>::infinity())};
    values[5].flag = 3; // flags never take part in comparisons
    for (const V& a : values) {
        for (const V& b : values) {
            EXPECT_EQ(V::lessPacked(a.pack(), b.pack()), a < b);
            EXPECT_EQ(V::equalPacked(a.pack(), b.pack()), a == b);
            for (const V& c : values) {
                // clamp(a, b, c) as the two-step rule: q = a < c ? a : c; b < q ? q : b.
                const V q = a < c ? a : c;
                // If b is NaN or of another type than c, b < q is false and the result is b,
                // whatever a is.
                const V expected = b < q ? q : b;
                const V got = V::clamp(a, b, c);
                EXPECT_EQ(got.type, expected.type);
                // Compares bits instead of using ==, since an expected NaN would never equal
                // itself and 0.0f would pass for -0.0f.
                EXPECT_EQ(got.pack(), expected.pack());
            }
        }
    }
}

// The steps of Inc and Dec: the other value is read in this value's type.
TEST(ControlValue, ArithmeticInTheValuesOwnType)
{
    // Captures from before the first step, so the count at the end covers the whole table.
    TestSupport::LogCapture log;
    const struct {
        ControlValue start;
        // Converted to the type of start before use: 1.75f counts as 1 for an int, so 5 + 1.75f is
        // 6, while the int 2 counts as 2.0f for a float.
        ControlValue step;
        bool add;
        // Int results stop at the limits instead of wrapping: INT32_MAX - 1 plus 5 is INT32_MAX.
        // An empty start stays empty.
        ControlValue expected;
    } cases[] = {
        {ControlValue::fromInt(5), ControlValue::fromInt(3), true, ControlValue::fromInt(8)},
        {ControlValue::fromInt(5), ControlValue::fromInt(3), false, ControlValue::fromInt(2)},
        {ControlValue::fromInt(5), ControlValue::fromFloat(1.75f), true, ControlValue::fromInt(6)},
        {ControlValue::fromFloat(0.5f), ControlValue::fromFloat(0.125f), false, ControlValue::fromFloat(0.375f)},
        {ControlValue::fromFloat(0.5f), ControlValue::fromInt(2), true, ControlValue::fromFloat(2.5f)},
        {ControlValue::fromInt(INT32_MAX - 1), ControlValue::fromInt(5), true, ControlValue::fromInt(INT32_MAX)},
        {ControlValue::fromInt(INT32_MIN + 1), ControlValue::fromInt(5), false, ControlValue::fromInt(INT32_MIN)},
        {ControlValue(), ControlValue::fromInt(1), true, ControlValue()},
    };
    for (const auto& c : cases) {
        ControlValue v = c.start;
        if (c.add)
            v += c.step;
        else
            v -= c.step;
        EXPECT_TRUE(v == c.expected) << c.start.toDouble() << (c.add ? " + " : " - ") << c.step.toDouble();
        EXPECT_EQ(v.type, c.expected.type);
    }
    // These fractions are exact in binary, so the result can be compared without a tolerance.
    const ControlValue difference = ControlValue::fromFloat(1.0f) - ControlValue::fromFloat(0.25f);
    EXPECT_TRUE(difference == ControlValue::fromFloat(0.75f));
    EXPECT_TRUE(ControlValue::fromInt(1) - ControlValue::fromInt(4) == ControlValue::fromInt(-3));
    // Stopping at a limit and stepping an empty value are both silent; neither counts as a failed
    // check.
    EXPECT_EQ(log.count("RTCheck failed"), 0u);
}

// A bool cannot step: each operation reports the check failure with this
// file and its line and leaves the value as it is.
TEST(ControlValue, BoolArithmeticReportsTheCheckFailure)
{
    TestSupport::LogCapture log;
    ControlValue b = ControlValue::fromBool(true);
    b += ControlValue::fromBool(true);
    EXPECT_TRUE(b == ControlValue::fromBool(true));
    b -= ControlValue::fromInt(1);
    EXPECT_TRUE(b == ControlValue::fromBool(true));
    // A failed subtraction yields false, not its left operand: b is still true here.
    const ControlValue d = b - ControlValue::fromBool(false);
    EXPECT_TRUE(d == ControlValue::fromBool(false));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        // rfind() with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(line.rfind("ERROR: RTCheck failed: Base/Utils/ControlValue (", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 3), ") !") << line;
    }
    EXPECT_NE(lines[0], lines[1]); // each operation names its own line
}

// The audio thread never logs: its reports wait for the next flush (the GUI
// tick), one entry per operation however often it failed.
TEST(ControlValue, AudioThreadReportsWaitForTheFlush)
{
    // Comes before markAudioThread(), which needs the slot to keep its mark in.
    ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
    TestSupport::LogCapture log;
    // Flushing and then clearing removes reports that earlier tests in the same process may have
    // left waiting.
    flushControlValueChecks();
    log.clear();
    // Marks the test's own thread, so the audio path runs without a second thread.
    Hcy::GP::markAudioThread();
    ControlValue b = ControlValue::fromBool(false);
    for (int i = 0; i < 100; ++i) b += ControlValue::fromInt(1);
    b -= ControlValue::fromInt(1);
    Hcy::GP::unmarkAudioThread();
    EXPECT_EQ(log.count("RTCheck failed"), 0u);
    flushControlValueChecks();
    // 100 failures of the += above and one of the -= make two entries, not 101.
    EXPECT_EQ(log.count("RTCheck failed: Base/Utils/ControlValue ("), 2u);
    // The first flush used up the waiting reports, so a second one adds nothing.
    flushControlValueChecks();
    EXPECT_EQ(log.count("RTCheck failed"), 2u);
}

TEST(ControlValue, ToDoubleOfEveryType)
{
    struct Case {
        ControlValue value;
        double expected;
    } cases[] = {{ControlValue::fromBool(true), 1.0},  {ControlValue::fromBool(false), 0.0},
                 {ControlValue::fromInt(-7), -7.0},    {ControlValue::fromInt(INT32_MAX), double(INT32_MAX)},
                 {ControlValue::fromFloat(0.25f), 0.25}, {ControlValue(), 0.0}};
    // Exact comparison is right here: a double holds every int32_t exactly, and 0.25 too.
    for (const Case& c : cases) EXPECT_EQ(c.value.toDouble(), c.expected) << c.value.type;
}
