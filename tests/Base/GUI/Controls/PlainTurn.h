#pragma once
// The turned picture written plainly, one pixel and one channel at a time in
// 16.16 fixed point with arithmetic shifts and a bounds test per neighbour:
// what every pixel of rotatePicture must come out as. The tests and the
// platter benchmark measure the fast turn against it.

#include "libs/uia/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace PlainTurn {

inline void turn(Hcy::UIA::Picture& d, const Hcy::UIA::Picture& src, float angle, float scale)
{
    const int64_t sw = src.width(), sh = src.height(), dw = d.width(), dh = d.height();
    if (sw <= 0 || sh <= 0 || !src.hasPixels() || !d.hasPixels() || scale == 0.0f) return;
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

// The largest difference of one channel between two pictures of one size.
inline int32_t maxChannelDifference(const Hcy::UIA::Picture& a, const Hcy::UIA::Picture& b)
{
    int32_t most = 0;
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            for (int shift = 0; shift < 32; shift += 8)
                most = std::max(most, std::abs(int32_t((a.pixel(x, y) >> shift) & 0xff) -
                                               int32_t((b.pixel(x, y) >> shift) & 0xff)));
    return most;
}

} // namespace PlainTurn
