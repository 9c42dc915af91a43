/*
 * Checks pens, brushes and the two process-wide caches that hand them out by colour. A cache has
 * to be initialised before it returns anything, and shutting it down also takes its objects out of
 * the device contexts that have them selected. Since the caches outlive a single test, the fixture
 * shuts them down after each one.
 */
#include "libs/uia/GDIObjects.h"

#include "libs/uia/DeviceContext.h"

#include <gtest/gtest.h>

#include <set>

using namespace Hcy::UIA;

namespace {

// Every test leaves the process-wide caches shut down.
class GDIObjectsTest : public ::testing::Test {
protected:
    void TearDown() override { shutdownGDICaches(); }
};

} // namespace

TEST_F(GDIObjectsTest, PensTakeTheirModeAndPlatformColourOnlyWhenFirstCreated)
{
    // Alpha is dropped and red and blue change places: 11 22 33 becomes 33 22 11.
    EXPECT_EQ(toPlatformColour(0x80112233), 0x00332211u);
    struct Case {
        int32_t mode, raster;
    };
    // Modes 9 and -1 lie outside the known 0 to 2 and fall back to the copy pen.
    for (const Case c : {Case{0, RasterCopyPen}, Case{1, RasterNot}, Case{2, RasterXorPen}, Case{9, RasterCopyPen},
                         Case{-1, RasterCopyPen}}) {
        Pen pen;
        EXPECT_FALSE(pen.hasNative());
        pen.create(PenDescription{0xFFAABBCC, 3, c.mode});
        EXPECT_TRUE(pen.hasNative());
        EXPECT_EQ(pen.rasterMode(), c.raster);
        EXPECT_EQ(pen.platformColour(), 0x00CCBBAAu);
        EXPECT_EQ(pen.width(), 3);
        pen.create(PenDescription{0xFF000000, 1, 1}); // exists: unchanged
        EXPECT_EQ(pen.platformColour(), 0x00CCBBAAu);
    }
    Brush brush;
    brush.create(0xFF010203);
    brush.create(0xFF040506);
    EXPECT_EQ(brush.platformColour(), 0x00030201u);
}

TEST_F(GDIObjectsTest, InitialisingTwiceFailsAndShutsBothCachesDown)
{
    EXPECT_EQ(cachedPen(0xFF000000), nullptr);
    ASSERT_TRUE(initGDICaches());
    EXPECT_TRUE(Hcy::UIA::DETAIL::penCache().isInitialised());
    EXPECT_TRUE(Hcy::UIA::DETAIL::brushCache().isInitialised());
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().count(), 0u);
    EXPECT_NE(cachedBrush(0xFF000000), nullptr);
    // The second call does not just fail, it also undoes the first, so the caches are unusable
    // until the third call below starts them afresh.
    EXPECT_FALSE(initGDICaches());
    EXPECT_FALSE(Hcy::UIA::DETAIL::penCache().isInitialised());
    EXPECT_FALSE(Hcy::UIA::DETAIL::brushCache().isInitialised());
    EXPECT_EQ(cachedBrush(0xFF000000), nullptr);
    EXPECT_TRUE(initGDICaches());
}

TEST_F(GDIObjectsTest, CachesFindColoursRegardlessOfAlphaAndReuseTheLeastRecentlyUsed)
{
    ASSERT_TRUE(initGDICaches());
    Pen* first = cachedPen(0xFF000001);
    EXPECT_EQ(cachedPen(0x00000001), first); // alpha is not part of the key
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().count(), 1u);
    // A set of pointers shows that ten colours give ten separate objects, which the count alone
    // would not.
    std::set<Pen*> pens{first};
    for (uint32_t c = 2; c <= 10; ++c) pens.insert(cachedPen(0xFF000000 | c));
    EXPECT_EQ(pens.size(), 10u);
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().count(), 10u);
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().entry(0).key, 10u); // most recent first
    EXPECT_EQ(cachedPen(0xFF000001), first);          // used again: now first
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().entry(0).key, 1u);

    // An eleventh colour takes the least recently used entry (colour 2),
    // deselecting it from the context that still had it.
    DeviceContext dc;
    // Fetching colour 2 makes it the most recent, so the calls after it touch 3 to 10 and then 1
    // to age it again. The order is then 1, 10, 9 and so on down to 3, with 2 last.
    Pen* two = cachedPen(0xFF000002);
    for (uint32_t c = 3; c <= 10; ++c) cachedPen(0xFF000000 | c);
    cachedPen(0xFF000001);
    // Selecting a pen directly does not count as use in the cache: colour 2 is still the one taken
    // next.
    dc.selectPen(two, 2);
    Pen* eleventh = cachedPen(0xFF00000B);
    EXPECT_EQ(eleventh, two); // the same object, made again for the new colour
    EXPECT_EQ(eleventh->platformColour(), 0x000B0000u);
    EXPECT_EQ(dc.status().pen, nullptr);
    // The key has to go along with the pen; a stale 2 would claim a colour the reused object no
    // longer has.
    EXPECT_EQ(dc.status().penKey, kNoColourKey);
    EXPECT_EQ(Hcy::UIA::DETAIL::penCache().count(), 10u);
    std::set<uint32_t> keys;
    for (size_t i = 0; i < 10; ++i) keys.insert(Hcy::UIA::DETAIL::penCache().entry(i).key);
    EXPECT_EQ(keys.count(2u), 0u);
    EXPECT_EQ(keys.count(11u), 1u);
}

TEST_F(GDIObjectsTest, ShutDownReleasesSelectedPensAndBrushes)
{
    ASSERT_TRUE(initGDICaches());
    DeviceContext dc;
    dc.selectPenColour(0xFF123456);
    dc.selectBrushColour(0xFF654321);
    EXPECT_NE(dc.status().pen, nullptr);
    shutdownGDICaches();
    // The context outlives the caches here, so it must not keep pointers to objects they released.
    EXPECT_EQ(dc.status().pen, nullptr);
    EXPECT_EQ(dc.status().brush, nullptr);
    EXPECT_EQ(dc.status().brushKey, kNoColourKey);
    shutdownGDICaches(); // twice: nothing left to do
}
