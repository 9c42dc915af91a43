#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <cmath>
#include <cstdint>

void rotatePicture(Hcy::UIA::Picture& destination, const Hcy::UIA::Picture& source, float angle, float scale)
{
    const int32_t sw = source.width(), sh = source.height();
    const int32_t dw = destination.width(), dh = destination.height();
    if (sw <= 0 || sh <= 0 || !source.hasPixels() || !destination.hasPixels() || scale == 0.0f) return;
    const float k = 65536.0f / scale;
    const auto c = int64_t(k * std::cos(-angle));
    const auto s = int64_t(k * std::sin(-angle));
    const int64_t hw = dw >> 1, hh = dh >> 1;
    // 64-bit products: the 16.16 terms of a large picture overflow 32 bits;
    // the results are the same wherever 32 bits would have sufficed.
    const int64_t u0 = (65536 - c) * hw + hh * s + int64_t(sw - dw) * 32768;
    const int64_t v0 = hh * 65536 - hw * s - hh * c + int64_t(sh - dh) * 32768;
    for (int32_t y = 0; y < dh; ++y) {
        uint32_t* out = destination.row(y);
        for (int32_t x = 0; x < dw; ++x) {
            const int64_t u = u0 + x * c - y * s;
            const int64_t v = v0 + x * s + y * c;
            const int64_t xi = u >> 16, yi = v >> 16;
            if (xi < -1 || yi < -1 || xi >= sw || yi >= sh) continue;
            const int64_t fx = u & 0xffff, fy = v & 0xffff;
            const uint32_t current = out[x];
            const auto at = [&](int64_t px, int64_t py) {
                return px < 0 || py < 0 || px >= sw || py >= sh ? current : source.pixel(int32_t(px), int32_t(py));
            };
            const uint32_t p00 = at(xi, yi), p10 = at(xi + 1, yi), p01 = at(xi, yi + 1), p11 = at(xi + 1, yi + 1);
            uint32_t result = 0;
            for (int shift = 24; shift >= 0; shift -= 8) {
                const int64_t a = (p00 >> shift) & 0xff, b = (p10 >> shift) & 0xff;
                const int64_t cc = (p01 >> shift) & 0xff, d = (p11 >> shift) & 0xff;
                const int64_t top = (a + (((b - a) * fx) >> 16)) & 0xff;
                const int64_t bottom = (cc + (((d - cc) * fx) >> 16)) & 0xff;
                const int64_t channel = top + (((bottom - top) * fy) >> 16);
                result = (result << 8) | uint32_t(channel & 0xff);
            }
            out[x] = result;
        }
    }
}
