#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::unique_ptr<Control> makeControl(int32_t id, ControlValue min, ControlValue max, ControlValue def,
                                     uint32_t channels = 2)
{
    return std::make_unique<Control>(nullptr, u"Test", id, channels, 3, min, max, def);
}

} // namespace

TEST(ControlNormalised, IntegerRangeRoundsHalvesToEven)
{
    auto c = makeControl(1, ControlValue::fromInt(0), ControlValue::fromInt(127), ControlValue::fromInt(0));
    const struct { float x; int32_t expected; } cases[] = {
        {0.5f, 64},   // 63.5 -> even 64
        {0.25f, 32},  // 31.75
        {0.0f, 0}, {1.0f, 127},
        {2.0f, 127},  // outside 0..1: clamped by the control, not here
        {-1.0f, 0},
        {1e12f, 127}, // far outside: no overflow on the way to the control
        {-1e12f, 0},
        {INFINITY, 127},
    };
    for (const auto& cs : cases) {
        c->setValueNormalised(0, cs.x);
        EXPECT_TRUE(c->currentValue(0).equalsInt(cs.expected)) << cs.x << " gave " << c->currentValue(0).toInt();
    }
    // A value two units apart from an odd half: 0..1 at 0.5 is 0.5 -> even 0.
    auto small = makeControl(2, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(1));
    small->setValueNormalised(0, 0.5f);
    EXPECT_TRUE(small->currentValue(0).equalsInt(0));

    // Not a number: the channel keeps its value.
    c->setValueNormalised(0, 0.5f);
    c->setValueNormalised(0, NAN);
    EXPECT_TRUE(c->currentValue(0).equalsInt(64));
}

TEST(ControlNormalised, FloatRangeAndBoolUntouched)
{
    auto f = makeControl(1, ControlValue::fromFloat(-1.0f), ControlValue::fromFloat(1.0f), ControlValue::fromFloat(0.0f));
    f->setValueNormalised(1, 0.75f);
    EXPECT_EQ(f->currentValue(1).type, ControlValue::Float);
    EXPECT_FLOAT_EQ(f->currentValue(1).payload.f, 0.5f);
    EXPECT_FLOAT_EQ(f->currentValue(0).payload.f, 0.0f); // other channel untouched

    auto b = makeControl(2, ControlValue::fromBool(false), ControlValue::fromBool(true), ControlValue::fromBool(true));
    ASSERT_TRUE(b->testAndClearChanged(0, Control::kAllChangeBits));
    b->setValueNormalised(0, 0.0f);
    EXPECT_TRUE(b->currentValue(0).toBool());
    EXPECT_FALSE(b->testChanged(0, Control::kAllChangeBits));
}

TEST(Control, SetValueClampsKeepsPreviousAndMarks)
{
    auto c = makeControl(7, ControlValue::fromInt(0), ControlValue::fromInt(10), ControlValue::fromInt(5));
    c->testAndClearChanged(0, Control::kAllChangeBits);
    EXPECT_TRUE(c->setValue(0, ControlValue::fromInt(20), true));
    EXPECT_TRUE(c->currentValue(0).equalsInt(10));
    EXPECT_TRUE(c->previousValue(0).equalsInt(5));
    EXPECT_TRUE(c->testChanged(0, 0x7007));
    EXPECT_TRUE(c->testAndClearChanged(0, 0x7007));

    // Equal value: no store, no mark.
    c->setValue(0, ControlValue::fromInt(10), true);
    EXPECT_FALSE(c->testChanged(0, 0x7007));
    EXPECT_TRUE(c->previousValue(0).equalsInt(5));

    c->setValueClamped(0, ControlValue::fromInt(-3));
    EXPECT_TRUE(c->currentValue(0).equalsInt(0));
    c->resetToDefault(0);
    EXPECT_TRUE(c->currentValue(0).equalsInt(5));
    EXPECT_FALSE(c->setValue(5, ControlValue::fromInt(1), true)); // no such channel
}

TEST(ControlManager, FindsControlsById)
{
    ControlManager m;
    ASSERT_TRUE(m.add(makeControl(75, ControlValue::fromBool(false), ControlValue::fromBool(true), ControlValue::fromBool(true))));
    EXPECT_FALSE(m.add(makeControl(75, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0))));
    EXPECT_FALSE(m.add(makeControl(0x3000, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0))));
    ASSERT_NE(m.control(75), nullptr);
    EXPECT_TRUE(m.control(75)->currentValue(0).toBool());
    EXPECT_EQ(m.control(76), nullptr);
    EXPECT_EQ(m.control(-1), nullptr);
    EXPECT_EQ(m.control(0x3000), nullptr);
}
