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
    // True when this rectangle is not empty and holds the other one; the
    // other is not tested for emptiness (an empty one inside counts).
    bool containsRect(const Rect& other) const
    {
        return !isEmpty() && other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
    }
    // Left and top become the point's; width and height stay.
    void moveTo(Point p)
    {
        right += p.x - left;
        bottom += p.y - top;
        left = p.x;
        top = p.y;
    }
    // A copy intersected as intersect does.
    Rect intersected(const Rect& other) const
    {
        Rect copy = *this;
        copy.intersect(other);
        return copy;
    }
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

// A block copy cut to both pictures: `w` x `h` from (sourceX, sourceY) of a
// source of `source` size to (x, y) of a target of `target` size. On true,
// `block` is the part of the source that lands on the target and `place`
// where (the same size); false when nothing lands. In 64 bits, so that a
// position near 2^31 plus a size cannot wrap onto either picture.
inline bool cutBlockCopy(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY, Size source,
                         Size target, Rect& place, Rect& block)
{
    auto lo = [](int64_t a, int64_t b) { return a > b ? a : b; };
    auto hi = [](int64_t a, int64_t b) { return a < b ? a : b; };
    // The source block cut to the source; the destination moves with its cut edges.
    const int64_t sl = lo(sourceX, 0), st = lo(sourceY, 0);
    const int64_t sr = hi(int64_t(sourceX) + w, source.width), sb = hi(int64_t(sourceY) + h, source.height);
    if (sl >= sr || st >= sb) return false;
    const int64_t px = int64_t(x) + (sl - sourceX), py = int64_t(y) + (st - sourceY);
    // Then cut to the target; the source moves with those edges.
    const int64_t pl = lo(px, 0), pt = lo(py, 0);
    const int64_t pr = hi(px + (sr - sl), target.width), pb = hi(py + (sb - st), target.height);
    if (pl >= pr || pt >= pb) return false;
    place = Rect{int32_t(pl), int32_t(pt), int32_t(pr), int32_t(pb)};
    const int64_t bl = sl + (pl - px), bt = st + (pt - py);
    block = Rect{int32_t(bl), int32_t(bt), int32_t(bl + (pr - pl)), int32_t(bt + (pb - pt))};
    return true;
}

} // namespace Hcy::UIA
