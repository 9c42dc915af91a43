#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <cmath>
#include <cstdint>

namespace {

// A pixel's red and blue, and its alpha and green, each pair in the two
// 32-bit halves of a 64-bit word: room for the products of the blend below.
inline uint64_t lanesRB(uint32_t p) { return uint64_t(p & 0xFFu) | (uint64_t(p & 0xFF0000u) << 16); }
inline uint64_t lanesAG(uint32_t p) { return uint64_t((p >> 8) & 0xFFu) | (uint64_t((p >> 8) & 0xFF0000u) << 16); }

// a + floor((b - a) x w / 65536) per lane, written as the non-negative
// floor((a x (65536 - w) + b x w) / 65536), which is the same number; no
// lane's sum reaches 2^24, so the lanes never carry into each other.
inline uint64_t blend(uint64_t a, uint64_t b, uint64_t w)
{
    return ((a * (65536 - w) + b * w) >> 16) & 0x000000FF000000FFull;
}

inline uint32_t compose(uint64_t rb, uint64_t ag)
{
    return uint32_t(rb & 0xFF) | uint32_t((rb >> 16) & 0xFF0000) | uint32_t(ag & 0xFF) << 8 |
           uint32_t((ag >> 32) & 0xFF) << 24;
}

inline uint32_t bilinear(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint64_t fx, uint64_t fy)
{
    const uint64_t rb = blend(blend(lanesRB(p00), lanesRB(p10), fx), blend(lanesRB(p01), lanesRB(p11), fx), fy);
    const uint64_t ag = blend(blend(lanesAG(p00), lanesAG(p10), fx), blend(lanesAG(p01), lanesAG(p11), fx), fy);
    return compose(rb, ag);
}

} // namespace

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
    const uint32_t* pixels = source.pixels();
    for (int32_t y = 0; y < dh; ++y) {
        uint32_t* out = destination.row(y);
        int64_t u = u0 - y * s;
        int64_t v = v0 + y * c;
        for (int32_t x = 0; x < dw; ++x, u += c, v += s) {
            const int64_t xi = u >> 16, yi = v >> 16;
            if (xi < -1 || yi < -1 || xi >= sw || yi >= sh) continue;
            const uint64_t fx = uint64_t(u & 0xffff), fy = uint64_t(v & 0xffff);
            if (xi >= 0 && yi >= 0 && xi + 1 < sw && yi + 1 < sh) {
                // Inside: the four neighbours are the source's.
                const uint32_t* r0 = pixels + size_t(yi) * size_t(sw) + size_t(xi);
                const uint32_t* r1 = r0 + sw;
                out[x] = bilinear(r0[0], r0[1], r1[0], r1[1], fx, fy);
                continue;
            }
            // At the border a neighbour outside the source is the pixel the
            // destination holds, so the edges blend into it.
            const uint32_t current = out[x];
            const auto at = [&](int64_t px, int64_t py) {
                return px < 0 || py < 0 || px >= sw || py >= sh ? current : source.pixel(int32_t(px), int32_t(py));
            };
            out[x] = bilinear(at(xi, yi), at(xi + 1, yi), at(xi, yi + 1), at(xi + 1, yi + 1), fx, fy);
        }
    }
}
