// The scroller draws only a current item that exists, and clearing resets
// its state.

#include "Base/GUI/Controls/ScrollerControl.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

TEST(Scroller, NoItemOrAnIndexOutOfRangeDrawsNothing)
{
    ScrollerControl scroller;
    scroller.setRect(Hcy::UIA::Rect{0, 0, 40, 10});
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(40, 10, true));
    target.fill(0x11223344);
    // The first of three paints, with no items at all. The target is not filled again between
    // them, so the one check at the end catches a pixel drawn by any of the three.
    scroller.paint(target);
    ScrollerControl::Item item;
    item.width = 20;
    item.height = 8;
    item.runs.push_back({0, u"abc", 20, 2});
    scroller.addItem(item);
    // The only item has index 0, so 3 is past the end and -1 below is before the start.
    scroller.setCurrentItem(3);
    scroller.paint(target);
    scroller.setCurrentItem(-1);
    scroller.paint(target);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(target.pixel(x, y), 0x11223344u);

    scroller.setOffset(5);
    scroller.clear();
    EXPECT_EQ(scroller.itemCount(), 0u);
    EXPECT_EQ(scroller.secondIndex(), -1);
}
