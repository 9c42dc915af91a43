// The shell's small helpers: which mouse events press the left button, and
// how two control values are ordered.

#include <gtest/gtest.h>

#include "Base/App/ShellHelpers.h"
#include "Base/Utils/ControlValue.h"
#include "libs/uia/MouseEvent.h"

// The release is excluded, so one click does not count twice, while a double click counts as a
// press of its own.
TEST(ShellHelpers, OnlyALeftPressOrDoubleClickIsALeftPress)
{
    using namespace Hcy::UIA;
    struct Case {
        int32_t button, action;
        bool leftPress;
    };
    // The last row has the left bit set together with the right one and is still refused. The
    // button value must therefore equal the left button exactly; a test of the bit alone would
    // accept it.
    const Case cases[] = {
        {MouseLeft, MouseDown, true},         {MouseLeft, MouseDoubleClick, true}, {MouseLeft, MouseUp, false},
        {MouseRight, MouseDown, false},       {MouseRight, MouseDoubleClick, false}, {MouseMiddle, MouseDown, false},
        {MouseLeft | MouseRight, MouseDown, false},
    };
    for (const Case& c : cases) {
        MouseEvent event;
        event.button = c.button;
        event.action = c.action;
        event.modifiers = 0x20000000; // Ctrl held changes nothing
        EXPECT_EQ(isLeftPress(event), c.leftPress) << "button " << c.button << " action " << c.action;
    }
}

// A false result does not mean "less or equal". Int 4 against float 3.0 is false, and so is float
// 4.0 against int 3, so callers cannot conclude an order from it when the types differ.
TEST(ShellHelpers, ControlValuesOfDifferentTypesAreNeverGreater)
{
    using V = ControlValue;
    struct Case {
        V a, b;
        bool greater;
    };
    // Mixed types appear in both directions to show that neither side is converted. Within one
    // type the comparison is strict: 3 against 3 is false, -1 is below 3, and true is greater than
    // false. Two default values are not greater either.
    const Case cases[] = {
        {V::fromInt(3), V::fromFloat(3.0f), false},  {V::fromFloat(3.0f), V::fromInt(3), false},
        {V::fromInt(4), V::fromFloat(3.0f), false},  {V::fromFloat(4.0f), V::fromInt(3), false},
        {V::fromBool(true), V::fromInt(0), false},   {V::fromInt(4), V::fromInt(3), true},
        {V::fromInt(-1), V::fromInt(3), false},      {V::fromInt(3), V::fromInt(3), false},
        {V::fromFloat(0.5f), V::fromFloat(0.25f), true}, {V::fromFloat(0.25f), V::fromFloat(0.5f), false},
        {V::fromBool(true), V::fromBool(false), true}, {V::fromBool(false), V::fromBool(true), false},
        {V(), V(), false},
    };
    int row = 0;
    for (const Case& c : cases) EXPECT_EQ(c.a.isGreaterThan(c.b), c.greater) << "row " << row++;
}
