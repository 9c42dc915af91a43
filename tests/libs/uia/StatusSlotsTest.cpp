// The status slots: a state alone, or a state with its text and value; a
// text over the limit is refused whole.

#include <gtest/gtest.h>

#include <string>

#include "libs/uia/StatusSlots.h"

using namespace Hcy::UIA;

TEST(StatusSlots, TheStateAloneKeepsTextAndValueAndALongTextChangesNothing)
{
    clearStatusSlots();
    ASSERT_TRUE(setStatusSlot(0, 2, "Loading \xC3\xA9t\xC3\xA9", 40));
    EXPECT_EQ(statusSlot(0).state, 2);
    EXPECT_EQ(statusSlot(0).text, "Loading \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(statusSlot(0).value, 40);

    ASSERT_TRUE(setStatusSlot(0, 1));
    EXPECT_EQ(statusSlot(0).state, 1);
    EXPECT_EQ(statusSlot(0).text, "Loading \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(statusSlot(0).value, 40);

    // The longest text is kept; one byte more leaves the slot as it was.
    const std::string longest(kStatusTextMax, 'x');
    ASSERT_TRUE(setStatusSlot(0, 2, longest, 7));
    EXPECT_EQ(statusSlot(0).text, longest);
    EXPECT_FALSE(setStatusSlot(0, 3, longest + "y", 8));
    EXPECT_EQ(statusSlot(0).state, 2);
    EXPECT_EQ(statusSlot(0).text, longest);
    EXPECT_EQ(statusSlot(0).value, 7);

    // Slots are separate; an index outside them is refused.
    EXPECT_TRUE(setStatusSlot(kStatusSlotCount - 1, 5));
    EXPECT_EQ(statusSlot(kStatusSlotCount - 1).state, 5);
    EXPECT_EQ(statusSlot(0).state, 2);
    EXPECT_FALSE(setStatusSlot(kStatusSlotCount, 1));
    EXPECT_FALSE(setStatusSlot(-1, 2, "x", 1));
    EXPECT_EQ(statusSlot(kStatusSlotCount).state, 0);
    clearStatusSlots();
    EXPECT_EQ(statusSlot(0).text, "");
}
