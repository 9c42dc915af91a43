// The rotated picture pixel for pixel: angle 0 at scale 1 copies pictures of
// any size exactly; a half turn flips both axes about the centre and leaves
// what falls off the source as the destination held it; at any angle and
// scale every pixel is the plain fixed-point blend.

#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <cmath>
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

namespace {

// The turn written plainly, one channel at a time in 16.16 fixed point
// with arithmetic shifts: what every pixel must come out as.
void referenceTurn(Picture& d, const Picture& src, float angle, float scale)
{
    const int64_t sw = src.width(), sh = src.height(), dw = d.width(), dh = d.height();
    const float k = 65536.0f / scale;
    const auto c = int64_t(k * std::cos(-angle));
    const auto s = int64_t(k * std::sin(-angle));
    const int64_t hw = dw >> 1, hh = dh >> 1;
    for (int64_t y = 0; y < dh; ++y)
        for (int64_t x = 0; x < dw; ++x) {
            const int64_t u = (65536 - c) * hw + hh * s + (sw - dw) * 32768 + x * c - y * s;
            const int64_t v = hh * 65536 - hw * s - hh * c + (sh - dh) * 32768 + x * s + y * c;
            const int64_t xi = u >> 16, yi = v >> 16, fx = u & 0xffff, fy = v & 0xffff;
            if (xi < -1 || yi < -1 || xi >= sw || yi >= sh) continue;
            const uint32_t current = d.pixel(int32_t(x), int32_t(y));
            const auto at = [&](int64_t px, int64_t py) {
                return px < 0 || py < 0 || px >= sw || py >= sh ? current : src.pixel(int32_t(px), int32_t(py));
            };
            const uint32_t p[4] = {at(xi, yi), at(xi + 1, yi), at(xi, yi + 1), at(xi + 1, yi + 1)};
            uint32_t result = 0;
            for (int shift = 24; shift >= 0; shift -= 8) {
                const int64_t a = (p[0] >> shift) & 0xff, b = (p[1] >> shift) & 0xff;
                const int64_t e = (p[2] >> shift) & 0xff, f = (p[3] >> shift) & 0xff;
                const int64_t top = (a + (((b - a) * fx) >> 16)) & 0xff;
                const int64_t bottom = (e + (((f - e) * fx) >> 16)) & 0xff;
                result = result << 8 | uint32_t((top + (((bottom - top) * fy) >> 16)) & 0xff);
            }
            d.row(int32_t(y))[x] = result;
        }
}

} // namespace

TEST(RotatedPictureExact, EveryPixelIsThePlainFixedPointBlend)
{
    struct Case {
        int32_t sw, sh, dw, dh;
        float angle, scale;
    };
    const Case cases[] = {{40, 30, 40, 30, 0.3f, 1.0f},  {40, 30, 50, 20, -2.1f, 1.3f}, {17, 23, 31, 9, 4.0f, 0.6f},
                          {64, 64, 64, 64, 0.7853982f, 2.0f}, {5, 5, 12, 12, 1.0f, 0.5f}};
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
        referenceTurn(expected, source, c.angle, c.scale);
        int32_t differing = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) differing += target.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.angle << " " << c.scale;
    }
}
