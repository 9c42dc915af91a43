// The rotated picture pixel for pixel: angle 0 at scale 1 copies pictures of
// any size exactly; a half turn flips both axes about the centre and leaves
// what falls off the source as the destination held it; at any angle and
// scale every pixel is the plain fixed-point blend.

#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"
#include "tests/Base/GUI/Controls/PlainTurn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

TEST(RotatedPictureExact, AngleZeroAtScaleOneCopiesEverySize)
{
    // A row of width w blends w - 1 pixels in its vector run: 17, 33 and 49
    // fill one, two and three 16-pixel steps exactly, 18 and 34 leave one
    // pixel for the last step.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{64, 64}, std::pair{17, 3}, std::pair{18, 3},
                        std::pair{33, 3}, std::pair{34, 3}, std::pair{49, 3}}) {
        Picture source, target;
        fillNamed(source, w, h);
        ASSERT_TRUE(target.resize(w, h, true));
        target.fill(0x12345678);
        rotatePicture(target, source, 0.0f, 1.0f);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(target.pixel(x, y), source.pixel(x, y)) << w << " " << x << "," << y;
    }
}

TEST(RotatedPictureExact, AHalfTurnFlipsBothAxesAndKeepsWhatFallsOff)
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

TEST(RotatedPictureExact, EveryPixelIsThePlainFixedPointBlend)
{
    struct Case {
        int32_t sw, sh, dw, dh;
        float angle, scale;
    };
    // Rows long and short enough for every width of the vector steps and
    // their remainders; a source of one row (no pixel has all four
    // neighbours inside); scales that step many pixels at once or one 100th
    // of a pixel; the platters' size at the benchmark's angles; a row whose
    // coordinates come near 2^31 (32-bit lanes).
    const Case cases[] = {{40, 30, 40, 30, 0.3f, 1.0f},       {40, 30, 50, 20, -2.1f, 1.3f},
                          {17, 23, 31, 9, 4.0f, 0.6f},        {64, 64, 64, 64, 0.7853982f, 2.0f},
                          {5, 5, 12, 12, 1.0f, 0.5f},         {256, 256, 256, 256, 0.05f, 1.0f},
                          {256, 256, 256, 256, 2.5f, 1.0f},   {256, 256, 256, 256, -1.5707964f, 1.0f},
                          {3, 300, 40, 40, 0.2f, 0.7f},       {300, 1, 64, 64, -0.4f, 1.5f},
                          {1, 1, 9, 9, 0.3f, 0.2f},           {64, 64, 97, 64, 1.0f, 0.01f},
                          {64, 64, 64, 64, 0.5f, 40.0f},      {33, 17, 100, 90, 3.1f, 1.0f},
                          {200, 120, 181, 77, -5.3f, 0.93f},  {2, 2, 35, 35, 0.0f, 0.05f},
                          {30000, 2, 30000, 2, 0.00005f, 1.0f}};
    // Every vector width the processor has, and one pixel at a time; the
    // widest again afterwards, whatever fails.
    struct Widest {
        ~Widest() { setRotatePictureWidestStep(16); }
    } restore;
    for (int32_t widest : {16, 8, 4, 1}) {
        setRotatePictureWidestStep(widest);
        for (const Case& c : cases) {
            Picture source, target, expected;
            ASSERT_TRUE(source.resize(c.sw, c.sh, true));
            for (int32_t y = 0; y < c.sh; ++y)
                for (int32_t x = 0; x < c.sw; ++x)
                    source.row(y)[x] = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u) << 7 ^ uint32_t(x + y);
            ASSERT_TRUE(target.resize(c.dw, c.dh, true));
            ASSERT_TRUE(expected.resize(c.dw, c.dh, true));
            target.fill(0x80402010);
            expected.fill(0x80402010);
            rotatePicture(target, source, c.angle, c.scale);
            PlainTurn::turn(expected, source, c.angle, c.scale);
            int32_t differing = 0;
            for (int32_t y = 0; y < c.dh; ++y)
                for (int32_t x = 0; x < c.dw; ++x) differing += target.pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(differing, 0) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh << " at " << c.angle << " "
                                    << c.scale << ", " << widest << " pixels a step";
        }
    }
}

// Angles and scales a caller may compute badly: nothing to show for a NaN
// or infinite one (the destination stays as it was), and a scale so small
// that one destination pixel steps past the whole source shows at most the
// pixels near the centre; none reads outside the source.
TEST(RotatedPictureExact, NonFiniteOrExtremeTurnsAreSafe)
{
    Picture source, target;
    fillNamed(source, 16, 16);
    ASSERT_TRUE(target.resize(40, 40, true));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (auto [angle, scale] : {std::pair{nan, 1.0f}, std::pair{inf, 1.0f}, std::pair{0.5f, nan}, std::pair{0.5f, inf},
                                std::pair{-inf, -inf}}) {
        target.fill(0x12345678);
        rotatePicture(target, source, angle, scale);
        int32_t changed = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) changed += target.pixel(x, y) != 0x12345678u;
        EXPECT_EQ(changed, 0) << angle << " " << scale;
    }
    // The centre of the destination always shows the source's centre.
    for (float scale : {1e-30f, -1e-30f, 1e-6f}) {
        target.fill(0x12345678);
        rotatePicture(target, source, 0.7f, scale);
        int32_t changed = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) changed += target.pixel(x, y) != 0x12345678u;
        EXPECT_LE(changed, 4) << "steps past the source: " << scale;
        EXPECT_EQ(target.pixel(20, 20), source.pixel(8, 8)) << scale;
    }
    // A scale so large that every pixel shows the same source point.
    target.fill(0x12345678);
    rotatePicture(target, source, 0.7f, 1e30f);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(target.pixel(x, y), source.pixel(8, 8)) << x << "," << y;
}
