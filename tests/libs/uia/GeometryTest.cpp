/*
 * Pins down the half-open rectangles used for hit testing and clipping: left and top belong to a
 * rectangle, right and bottom do not.
 */
#include "libs/uia/Geometry.h"

#include <gtest/gtest.h>

using namespace Hcy::UIA;

TEST(RectTest, ContainsTakesLeftAndTopInsideAndRightAndBottomOutside)
{
    const Rect r{10, 20, 30, 40};
    struct Case {
        Point p;
        bool inside;
    };
    // For this rectangle the last point inside is 29, 39; each edge is tried on both sides.
    const Case cases[] = {
        {{10, 20}, true},  {{29, 39}, true},  {{30, 20}, false}, {{10, 40}, false},
        {{9, 25}, false},  {{15, 19}, false}, {{29, 40}, false}, {{20, 30}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    // Empty and reversed rectangles contain nothing, not even their corner.
    EXPECT_FALSE((Rect{5, 5, 5, 10}).contains(Point{5, 5}));
    EXPECT_FALSE((Rect{10, 10, 5, 5}).contains(Point{7, 7}));
}

TEST(RectTest, TranslatedMovesBothCornersAndLeavesTheOriginal)
{
    const Rect r{1, 2, 3, 4};
    EXPECT_EQ(r.translated(Point{10, -20}), (Rect{11, -18, 13, -16}));
    EXPECT_EQ(r, (Rect{1, 2, 3, 4}));
}

TEST(RectTest, IntersectKeepsTheOverlapOrBecomesAllZeros)
{
    Rect a{0, 0, 10, 10};
    EXPECT_TRUE(a.intersects(Rect{5, -5, 20, 5}));
    EXPECT_TRUE(a.intersect(Rect{5, -5, 20, 5}));
    // Larger left and top, smaller right and bottom: max(0, 5), max(0, -5), min(10, 20), min(10,
    // 5).
    EXPECT_EQ(a, (Rect{5, 0, 10, 5}));

    Rect b{0, 0, 10, 10};
    // Touching edges share no pixel.
    EXPECT_FALSE(b.intersects(Rect{10, 0, 20, 10}));
    EXPECT_FALSE(b.intersect(Rect{10, 0, 20, 10}));
    EXPECT_EQ(b, Rect{});
    EXPECT_TRUE(b.equals(Rect{0, 0, 0, 0}));
    EXPECT_FALSE(b.equals(Rect{0, 0, 0, 1}));
}
