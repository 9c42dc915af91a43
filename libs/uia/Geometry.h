#pragma once
// Rectangles and points of the windowing library, in pixels.
//
// A rectangle is {left, top, right, bottom}; right and bottom are exclusive,
// so the width is right - left. It is empty when left >= right or
// top >= bottom. Some operations accept a rectangle given the wrong way
// round (right < left) and keep that orientation; see Picture.

#include <climits>
#include <cstdint>

namespace Hcy::UIA {

struct Point {
    int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool isEmpty() const { return left >= right || top >= bottom; }

    // True when the two overlap in at least one pixel.
    bool intersects(const Rect& other) const
    {
        return (left > other.left ? left : other.left) < (right < other.right ? right : other.right)
            && (top > other.top ? top : other.top) < (bottom < other.bottom ? bottom : other.bottom);
    }
    // Replaces this rectangle by the overlap with `other`, or by all zeros
    // when they do not overlap. Returns whether they overlapped.
    bool intersect(const Rect& other)
    {
        if (!intersects(other)) {
            *this = Rect{};
            return false;
        }
        if (other.left > left) left = other.left;
        if (other.top > top) top = other.top;
        if (other.right < right) right = other.right;
        if (other.bottom < bottom) bottom = other.bottom;
        return true;
    }
    bool equals(const Rect& other) const { return *this == other; }
    // Left and top inclusive, right and bottom exclusive; never true for an
    // empty rectangle.
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // A copy moved by the offset.
    Rect translated(Point offset) const
    {
        return Rect{left + offset.x, top + offset.y, right + offset.x, bottom + offset.y};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The rectangle at (x, y) of w x h, its far edges formed in 64 bits and
// held at the end of the 32-bit range: near 2^31, x + w would wrap round
// to the far left.
inline Rect rectOfSize(int32_t x, int32_t y, int32_t w, int32_t h)
{
    auto held = [](int64_t v) {
        return int32_t(v > INT32_MAX ? int64_t(INT32_MAX) : v < INT32_MIN ? int64_t(INT32_MIN) : v);
    };
    return Rect{x, y, held(int64_t(x) + w), held(int64_t(y) + h)};
}

} // namespace Hcy::UIA
