// Clipped drawing with hostile coordinates: positions, sizes, origins, clip
// rectangles, source rectangles and nine-part margins drawn from the ends of
// the 32-bit range, values around them and small ones, on small pictures
// with and without clipping and frames. Layouts come from outside (skins,
// stored window positions), and a coordinate near 2^31 plus a size once
// wrapped round into a write outside the picture.
//
// Every operation must leave each pixel outside the area it may draw in
// (the clip, or the picture) as it was, and never read or write outside a
// buffer (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer, where a wrapped int32 sum stops the test).

#include "libs/uia/Picture.h"

#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Hcy::UIA::Picture;
using Hcy::UIA::PictureClipScope;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kBackground = 0x11223344u;

int32_t extremeCoordinate(std::mt19937& rng)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    static constexpr int32_t kValues[] = {kMin,      kMin + 1,  kMin + 16, -kMax / 2, -65536, -40, -17, -1, 0, 1,
                                          5,         11,        16,        27,        39,     64,  kMax / 2,
                                          kMax - 40, kMax - 16, kMax - 1,  kMax};
    switch (rng() % 3) {
    case 0: return kValues[rng() % std::size(kValues)];
    case 1: return int32_t(rng() % 81) - 20; // near the picture
    default: return int32_t(rng());          // anywhere
    }
}

Rect extremeRect(std::mt19937& rng)
{
    return Rect{extremeCoordinate(rng), extremeCoordinate(rng), extremeCoordinate(rng), extremeCoordinate(rng)};
}

void makeSource(Picture& p, std::mt19937& rng)
{
    const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 40);
    ASSERT_TRUE(p.resize(w, h, true));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.row(y)[x] = 0xFF000000u | uint32_t(rng() & 0xFFFFFF);
    p.setHasAlpha(rng() % 2 == 0);
    if (rng() % 2) {
        p.setFrameCount(rng() % 2 ? rng() % 5 : uint32_t(rng()));
        p.setFramesHorizontal(rng() % 2 == 0);
    }
    if (rng() % 2) {
        p.setHorizontalMargins(rng() % 2 == 0);
        p.setVerticalMargins(rng() % 2 == 0);
        p.setLeftMargin(rng() % 2 ? rng() % 12 : rng());
        p.setRightMargin(rng() % 2 ? rng() % 12 : rng());
        p.setTopMargin(rng() % 2 ? rng() % 12 : rng());
        p.setBottomMargin(rng() % 2 ? rng() % 12 : rng());
    }
}

// The buffer pixels an operation may change: the clip (origin-relative)
// moved to the buffer, or the whole picture.
bool mayChange(const Picture& p, int32_t x, int32_t y)
{
    if (!p.isClipping()) return true;
    const Rect& c = p.clipRect();
    const int64_t rx = int64_t(x) - p.originX(), ry = int64_t(y) - p.originY();
    return rx >= c.left && rx < c.right && ry >= c.top && ry < c.bottom;
}

void drawOne(Picture& p, const Picture& source, std::mt19937& rng)
{
    const int32_t x = extremeCoordinate(rng), y = extremeCoordinate(rng);
    const int32_t w = extremeCoordinate(rng), h = extremeCoordinate(rng);
    switch (rng() % 7) {
    case 0: p.fillRect(x, y, w, h, rng() % 2 ? 0xFF00FF00u : 0x8000FF00u); break;
    case 1: p.invertRect(x, y, w, h); break;
    case 2: p.blit(x, y, w, h, source, extremeCoordinate(rng), extremeCoordinate(rng)); break;
    case 3:
        p.tile(x, y, w, h, source, extremeCoordinate(rng), extremeCoordinate(rng), extremeCoordinate(rng),
               extremeCoordinate(rng));
        break;
    case 4: {
        const Rect part = extremeRect(rng);
        p.drawFrame(x, y, source, extremeCoordinate(rng), rng() % 2 ? &part : nullptr);
        break;
    }
    case 5: {
        const Rect clip = extremeRect(rng);
        p.drawFrameInRect(extremeRect(rng), source, extremeCoordinate(rng), rng() % 2 ? &clip : nullptr);
        break;
    }
    default: {
        PictureClipScope scope(p, extremeRect(rng));
        p.fillRect(x, y, w, h, 0xFF0000FFu);
        break;
    }
    }
}

} // namespace

TEST(PictureMutationTest, ClippedDrawsWithExtremeCoordinatesStayInsideTheirArea)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int32_t rounds = MutationSeries::count(20000);
    int32_t drewSomething = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Picture p;
        ASSERT_TRUE(p.resize(1 + int32_t(rng() % 40), 1 + int32_t(rng() % 40), true));
        p.fill(kBackground);
        Picture source;
        ASSERT_NO_FATAL_FAILURE(makeSource(source, rng));
        if (rng() % 3) p.setClipRect(rng() % 2 ? extremeRect(rng) : Rect{11, 0, 25, 32});
        if (rng() % 3 == 0) p.setOrigin(extremeCoordinate(rng), extremeCoordinate(rng));
        if (rng() % 4 == 0) source.setOrigin(int32_t(rng() % 9) - 4, int32_t(rng() % 9) - 4);
        drawOne(p, source, rng);
        for (int32_t y = 0; y < p.height(); ++y)
            for (int32_t x = 0; x < p.width(); ++x) {
                if (p.row(y)[x] == kBackground) continue;
                ASSERT_TRUE(mayChange(p, x, y)) << "pixel " << x << "," << y << " outside the clip changed";
                ++drewSomething;
            }
    }
    // The series must reach drawing too, or it only checked refusals.
    EXPECT_GT(drewSomething, rounds);
}
