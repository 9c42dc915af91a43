// The rotated picture: angle 0 at scale 1 copies exactly; a half turn flips
// both axes about the centre and leaves what falls off the source as the
// destination held it; an empty source changes nothing.

#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <numbers>

using Hcy::UIA::Picture;

namespace {

void fillNamed(Picture& picture, int32_t w, int32_t h)
{
    ASSERT_TRUE(picture.resize(w, h, true));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) picture.row(y)[x] = 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
}

} // namespace

TEST(RotatedPicture, AngleZeroAtScaleOneCopiesExactly)
{
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{64, 64}}) {
        Picture source, target;
        fillNamed(source, w, h);
        ASSERT_TRUE(target.resize(w, h, true));
        target.fill(0x12345678);
        rotatePicture(target, source, 0.0f, 1.0f);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(target.pixel(x, y), source.pixel(x, y)) << w << " " << x << "," << y;
    }
}

TEST(RotatedPicture, AHalfTurnFlipsBothAxesAboutTheCentre)
{
    const int32_t w = 8, h = 6;
    Picture source, target;
    fillNamed(source, w, h);
    ASSERT_TRUE(target.resize(w, h, true));
    const uint32_t before = 0x11223344;
    target.fill(before);
    rotatePicture(target, source, float(std::numbers::pi), 1.0f);
    // Destination x maps to source w - x: column and row 0 fall off the
    // source's far edge and keep what they held.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t expected = x == 0 || y == 0 ? before : source.pixel(w - x, h - y);
            EXPECT_EQ(target.pixel(x, y), expected) << x << "," << y;
        }
}

TEST(RotatedPicture, AnEmptySourceLeavesTheDestination)
{
    Picture source, target;
    ASSERT_TRUE(target.resize(4, 4, true));
    target.fill(0xFF00FF00);
    rotatePicture(target, source, 1.0f, 1.0f);
    EXPECT_EQ(target.pixel(2, 2), 0xFF00FF00u);
}
