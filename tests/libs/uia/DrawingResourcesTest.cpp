#include "libs/uia/DrawingResources.h"

#include "libs/uia/GDIObjects.h"

#include <gtest/gtest.h>

using namespace Hcy::UIA;

TEST(DrawingResourcesTest, StartsOnceStopsHarmlesslyAndStartsAgainAfterAStop)
{
    stopDrawingResources(); // without a start
    EXPECT_FALSE(drawingResourcesStarted());
    EXPECT_FALSE(Hcy::UIA::DETAIL::penCache().isInitialised());

    ASSERT_TRUE(startDrawingResources());
    EXPECT_TRUE(drawingResourcesStarted());
    Pen* pen = cachedPen(0xFF808080);
    ASSERT_NE(pen, nullptr);
    // A second start is refused; the first stays in force.
    EXPECT_FALSE(startDrawingResources());
    EXPECT_TRUE(drawingResourcesStarted());
    EXPECT_EQ(cachedPen(0xFF808080), pen);
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().count(), 1u);

    stopDrawingResources();
    EXPECT_FALSE(drawingResourcesStarted());
    EXPECT_FALSE(Hcy::UIA::DETAIL::brushCache().isInitialised());
    EXPECT_TRUE(startDrawingResources());
    EXPECT_NE(cachedBrush(0xFF808080), nullptr);
    stopDrawingResources();
}

TEST(DrawingResourcesTest, AFailedStartLeavesNothingPrepared)
{
    // The caches already prepared by someone else: preparing fails, and
    // the failed start releases them.
    ASSERT_TRUE(initGDICaches());
    EXPECT_FALSE(startDrawingResources());
    EXPECT_FALSE(drawingResourcesStarted());
    EXPECT_FALSE(Hcy::UIA::DETAIL::penCache().isInitialised());
    EXPECT_FALSE(Hcy::UIA::DETAIL::brushCache().isInitialised());
}
