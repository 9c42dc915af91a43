// The XY scope: it plots the samples written since its last paint, once
// each, across the ring's wrap, in each enabled source's colour.

#include "libs/tkl/ScopeXYControl.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Hcy::TKL::ScopeSourceSet;
using Hcy::TKL::ScopeXYControl;
using Hcy::UIA::Picture;

namespace {

constexpr uint32_t kRing = ScopeXYControl::kRingSize;

struct Scope {
    Scope() : x(kRing, 0), y(kRing, 0)
    {
        EXPECT_TRUE(target.resize(256, 256, true));
        scope.setRect(Hcy::UIA::Rect{0, 0, 256, 256});
    }
    ScopeSourceSet set(bool highlighted = false)
    {
        ScopeSourceSet sources;
        sources.sources[0] = {1, uint8_t(highlighted), x.data(), y.data()};
        return sources;
    }
    // Painted pixels of a paint on black.
    int32_t paintCount()
    {
        target.fill(0xFF000000);
        scope.paint(target);
        int32_t n = 0;
        for (int32_t row = 0; row < 256; ++row)
            for (int32_t col = 0; col < 256; ++col) n += target.pixel(col, row) != 0xFF000000u;
        return n;
    }
    std::vector<int8_t> x, y;
    Picture target;
    ScopeXYControl scope;
};

} // namespace

TEST(ScopeXY, EachSampleIsPlottedOnceAtItsPlace)
{
    Scope s;
    // (0, 0) is the centre; y grows upwards.
    s.x[0] = 0, s.y[0] = 0;
    s.x[1] = 64, s.y[1] = 32;
    s.x[2] = -128, s.y[2] = -127;
    s.scope.setSources(s.set(), 3);
    s.target.fill(0xFF000000);
    s.scope.paint(s.target);
    EXPECT_NE(s.target.pixel(128, 128), 0xFF000000u);
    EXPECT_NE(s.target.pixel(192, 96), 0xFF000000u);
    EXPECT_NE(s.target.pixel(0, 255), 0xFF000000u);
    EXPECT_EQ(s.scope.readIndex(), 3u);
    // Nothing new written: nothing drawn.
    EXPECT_EQ(s.paintCount(), 0);
}

TEST(ScopeXY, AWrappedWriteIndexDrawsTheSamplesAcrossTheEndOfTheRing)
{
    Scope s;
    for (uint32_t i = 0; i < kRing; ++i) {
        s.x[i] = int8_t(int32_t(i % 200) - 100);
        s.y[i] = int8_t(int32_t(i / 200 % 200) - 100);
    }
    s.scope.setSources(s.set(), kRing - 10);
    s.paintCount();
    EXPECT_EQ(s.scope.readIndex(), kRing - 10);
    // Written: the last 10 and the first 5 of the ring.
    s.scope.setSources(s.set(), 5);
    EXPECT_EQ(s.paintCount(), 15);
    EXPECT_EQ(s.scope.readIndex(), 5u);
}

TEST(ScopeXY, ColoursFollowTheHighlightAndSourcesWithoutRingsAreSkipped)
{
    Scope s;
    s.scope.setSources(s.set(true), 1);
    s.target.fill(0xFF000000);
    s.scope.paint(s.target);
    const uint32_t highlighted = s.target.pixel(128, 128);

    Scope t;
    t.scope.setSources(t.set(false), 1);
    t.target.fill(0xFF000000);
    t.scope.paint(t.target);
    EXPECT_NE(t.target.pixel(128, 128), highlighted);
    EXPECT_NE(t.target.pixel(128, 128), 0xFF000000u);

    // Enabled but without its y ring: skipped, and the samples still
    // consumed.
    Scope u;
    ScopeSourceSet sources = u.set();
    sources.sources[0].ySamples = nullptr;
    u.scope.setSources(sources, 7);
    EXPECT_EQ(u.paintCount(), 0);
    EXPECT_EQ(u.scope.readIndex(), 7u);
    // A source not enabled is cleared whatever it carries.
    sources = u.set();
    sources.sources[0].enabled = 0;
    u.scope.setSources(sources, 9);
    EXPECT_EQ(u.scope.sources().sources[0].xSamples, nullptr);
}

TEST(ScopeXY, PointsOutsideTheClipAreNotTouched)
{
    Scope s;
    s.x[0] = 100, s.y[0] = 100; // upper right, outside the clip below
    s.x[1] = -100, s.y[1] = -100;
    s.scope.setSources(s.set(), 2);
    s.target.fill(0xFF000000);
    s.target.setClipRect(Hcy::UIA::Rect{0, 128, 128, 256});
    s.scope.paint(s.target);
    s.target.resetClipRect();
    int32_t painted = 0;
    for (int32_t row = 0; row < 256; ++row)
        for (int32_t col = 0; col < 256; ++col) painted += s.target.pixel(col, row) != 0xFF000000u;
    EXPECT_EQ(painted, 1);
}

// The feeder's rings may change or go once setSources returned: the scope
// draws the samples as they were when it took them.
TEST(ScopeXY, TheSamplesAreCopiedWhenTheyAreHandedOver)
{
    Scope s;
    s.x[kRing - 1] = 64, s.y[kRing - 1] = 0;
    s.x[0] = -64, s.y[0] = 0;
    s.scope.setSources(s.set(), kRing - 1);
    s.paintCount();
    s.scope.setSources(s.set(), 1); // wrapped: samples kRing - 1 and 0
    // The feeder writes on into its rings before the paint.
    std::fill(s.x.begin(), s.x.end(), int8_t(100));
    std::fill(s.y.begin(), s.y.end(), int8_t(100));
    EXPECT_NE(s.scope.sources().sources[0].xSamples, nullptr);
    s.target.fill(0xFF000000);
    s.scope.paint(s.target);
    EXPECT_NE(s.target.pixel(192, 128), 0xFF000000u);
    EXPECT_NE(s.target.pixel(64, 128), 0xFF000000u);
    // Across the wrap once: two points, nothing more.
    int32_t n = 0;
    for (int32_t row = 0; row < 256; ++row)
        for (int32_t col = 0; col < 256; ++col) n += s.target.pixel(col, row) != 0xFF000000u;
    EXPECT_EQ(n, 2);
}

TEST(ScopeXY, EachSourceHasItsOwnColours)
{
    struct Case {
        size_t source;
        bool highlighted;
        uint32_t colour;
    };
    const Case cases[] = {{0, true, 0xD2FA8D28}, {0, false, 0x96B4B4B4}, {1, true, 0x823CE6FF},
                          {1, false, 0x96B4B4B4}, {2, true, 0x78FAAA00}, {2, false, 0x64C8C8C8}};
    for (const Case& c : cases) {
        Scope s;
        ScopeSourceSet sources;
        sources.sources[c.source] = {1, uint8_t(c.highlighted), s.x.data(), s.y.data()};
        s.scope.setSources(sources, 1);
        s.target.fill(0xFF000000);
        s.scope.paint(s.target);
        Picture one;
        ASSERT_TRUE(one.resize(1, 1, true));
        one.fill(0xFF000000);
        one.blendPixel(0, 0, c.colour);
        EXPECT_EQ(s.target.pixel(128, 128), one.pixel(0, 0)) << c.source << c.highlighted;
    }
}
