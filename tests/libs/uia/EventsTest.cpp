#include "libs/uia/Events.h"

#include <gtest/gtest.h>

using namespace Hcy::UIA;

// The toolkit routes events by class: the bounds of each range matter,
// and drag-and-drop and window events belong to no input class.
TEST(EventClass, RangesAndOddNumbers)
{
    const struct {
        int32_t type, expected;
    } cases[] = {
        {999, 0},     {1000, 1000}, {1005, 1000}, {1099, 1000}, {1100, 1100}, {1199, 1100},
        {1200, 1200}, {1202, 1200}, {1299, 1200}, {1300, 0},    {1399, 0},    {2, 2},
        {1, 0},       {3, 0},       {0, 0},       {-1000, 0},   {10002, 0},   {1000002, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(eventClass(c.type), c.expected) << c.type;
    static_assert(eventClass(EventTimer) == EventClassTimer);
    static_assert(eventClass(EventKeyUp) == EventClassKeyboard);
}

// The shortcut lookup clears bits 17-23: the keypad flag must be among them
// and the key part and the modifiers must not.
TEST(EventClass, KeyCodeFieldsDoNotOverlap)
{
    EXPECT_EQ(KeyCodeKeyMask & KeyCodeKeypad, 0u);
    EXPECT_EQ(KeyCodeModifierMask & (KeyCodeKeyMask | KeyCodeKeypad), 0u);
    EXPECT_EQ(KeyCodeKeypad & 0x00FE0000u, KeyCodeKeypad);
    EXPECT_EQ(KeyCodeKeyMask & 0x00FE0000u, 0u);
}
