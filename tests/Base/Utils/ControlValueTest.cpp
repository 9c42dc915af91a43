#include "Base/Utils/ControlValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(ControlValue, PackedCellKeepsTypePayloadAndFlag)
{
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
        EXPECT_EQ(back.flag, v.flag);
        EXPECT_TRUE(back == v);
    }
    ControlValueCell cell;
    EXPECT_EQ(cell.load().type, ControlValue::None);
    ControlValue expected = ControlValue::fromInt(1); // not what the cell holds
    EXPECT_FALSE(cell.replace(expected, ControlValue::fromInt(2)));
    EXPECT_EQ(expected.type, ControlValue::None); // refreshed to what it held
    EXPECT_TRUE(cell.replace(expected, ControlValue::fromInt(2)));
    EXPECT_TRUE(cell.load().equalsInt(2));
}

TEST(ControlValue, ComparisonsOnlyWithinOneType)
{
    using V = ControlValue;
    EXPECT_FALSE(V::fromInt(1) == V::fromFloat(1.0f));
    EXPECT_FALSE(V::fromInt(1) < V::fromFloat(2.0f));
    EXPECT_FALSE(V::fromInt(1) > V::fromFloat(0.0f));
    EXPECT_FALSE(V::fromFloat(NAN) == V::fromFloat(NAN));
    EXPECT_TRUE(V::fromBool(false) < V::fromBool(true));
    EXPECT_TRUE(V::fromInt(-3) < V::fromInt(2));
    EXPECT_EQ(V::fromFloat(NAN).toInt(), 0);
    EXPECT_EQ(V::fromFloat(1e20f).toInt(), INT32_MAX);
    EXPECT_EQ(V::fromFloat(-1e20f).toInt(), INT32_MIN);
    EXPECT_EQ(V::fromFloat(-2.7f).toInt(), -2);
    // Clamping: another type than the range becomes the maximum.
    EXPECT_TRUE(V::clamp(V::fromFloat(0.5f), V::fromInt(0), V::fromInt(1)).equalsInt(1));
    EXPECT_TRUE(V::clamp(V::fromInt(-4), V::fromInt(0), V::fromInt(1)).equalsInt(0));
}

TEST(ControlValue, Normalised)
{
    using V = ControlValue;
    V out;
    ASSERT_TRUE(V::fromNormalised(V::fromFloat(-100.0f), V::fromFloat(100.0f), 0.5f, out));
    EXPECT_FLOAT_EQ(out.payload.f, 0.0f);
    ASSERT_TRUE(V::fromNormalised(V::fromInt(0), V::fromInt(2), 0.5f, out));
    EXPECT_TRUE(out.equalsInt(1));
    ASSERT_TRUE(V::fromNormalised(V::fromInt(0), V::fromInt(3), 0.5f, out));
    EXPECT_TRUE(out.equalsInt(2)); // 1.5: halves to even
    ASSERT_TRUE(V::fromNormalised(V::fromInt(-1), V::fromInt(INT32_MAX), 1.0f, out));
    EXPECT_TRUE(out.equalsInt(INT32_MAX)); // no overflow at the top
    EXPECT_FALSE(V::fromNormalised(V::fromBool(false), V::fromBool(true), 1.0f, out));
    EXPECT_FALSE(V::fromNormalised(V::fromFloat(0), V::fromFloat(1), NAN, out));
}

// The packed forms used on the audio thread agree with the operators.
TEST(ControlValue, PackedComparisonsAgreeWithTheOperators)
{
    using V = ControlValue;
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
                const V expected = b < q ? q : b;
                const V got = V::clamp(a, b, c);
                EXPECT_EQ(got.type, expected.type);
                EXPECT_EQ(got.pack(), expected.pack());
            }
        }
    }
}
