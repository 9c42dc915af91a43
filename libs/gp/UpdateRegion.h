#pragma once
// Update regions: an area of the plane made of axis-aligned integer
// rectangles. Windows and forms collect what needs repainting in one,
// combine regions (union, intersection, subtraction) and repaint only what
// it covers.
//
// A region has one of three forms:
//   empty   no rectangles, empty bounds;
//   simple  no rectangles kept, the region is exactly its bounds (one
//           rectangle costs nothing);
//   banded  rectangles in banded order, the bounds their bounding box.
// A banded region keeps its rectangles either as a list of pool nodes or,
// as a combination leaves them, flat in one array: the next combination
// sweeps the array without a walk of linked nodes and without a node per
// rectangle. addRect, offset and firstNode turn a flat region into
// its list first (same rectangles, same order).
// Banded order: rectangles sorted by top, then left; rectangles with the
// same top form a band and share its bottom; bands do not overlap
// vertically; inside a band rectangles neither overlap nor touch. The
// combinations merge a band into the one above it when they meet and have
// the same left and right edges; addRect may leave such bands apart.
//
// Rectangles are {left, top, right, bottom}, right and bottom exclusive; no
// operation computes a width or height, so coordinates may reach the 32-bit
// limits.
//
// The list nodes come from one process-wide fixed-block pool started and
// ended with the toolkit (startRegionPool / endRegionPool, counted). Adding
// a node without a started pool throws std::bad_alloc. A region must not
// outlive the pool: nodes still out when the last end frees it are gone.
// Flat arrays come from the heap: each thread keeps the buffers its
// combinations sweep into, and a result's array trades places with the
// destination's old one, so repeated combinations stop allocating.
//
// A region is used by one thread at a time; the pool is shared under its
// own lock.

#include <cstdint>
#include <vector>

namespace Hcy::GP {

struct RegionRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool isEmpty() const { return left >= right || top >= bottom; }
    // True when the two share at least one pixel.
    bool intersects(const RegionRect& o) const
    {
        return (left > o.left ? left : o.left) < (right < o.right ? right : o.right)
            && (top > o.top ? top : o.top) < (bottom < o.bottom ? bottom : o.bottom);
    }
    // True when `o` lies inside this rectangle (an empty `o` never does).
    bool contains(const RegionRect& o) const
    {
        return !o.isEmpty() && o.left >= left && o.right <= right && o.top >= top && o.bottom <= bottom;
    }
    friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// Counted start and end of the node pool: the first start creates it (8192
// nodes in its first chunk, more chunks as needed), the last end frees it.
// False when the first chunk cannot be had (nothing counted then).
bool startRegionPool();
void endRegionPool();
// Nodes handed out by the pool (tests).
uint32_t regionNodesInUse();

class UpdateRegion {
public:
    struct Node {
        Node* previous;
        Node* next;
        RegionRect rect;
    };

    // Answers of classify.
    enum Coverage : int32_t { Covered = 0, Outside = 1, Partly = 2 };

    UpdateRegion() = default;
    explicit UpdateRegion(const RegionRect& rect) { set(rect); }
    UpdateRegion(const UpdateRegion& other) { other.copyTo(*this); }
    UpdateRegion& operator=(const UpdateRegion& other)
    {
        other.copyTo(*this);
        return *this;
    }
    UpdateRegion(UpdateRegion&& other) noexcept { moveFrom(other); }
    UpdateRegion& operator=(UpdateRegion&& other) noexcept
    {
        if (this != &other) moveFrom(other);
        return *this;
    }
    ~UpdateRegion() { clear(); }

    // The region becomes the rectangle (simple), or empty for an empty one.
    void set(const RegionRect& rect);
    // Empty; every node back to the pool.
    void clear();
    // `destination` := this region (nothing when it is this region). Its
    // nodes are reused, missing ones allocated and surplus ones freed.
    void copyTo(UpdateRegion& destination) const;
    // Takes over the other region's rectangles and bounds; the other is left
    // empty.
    void moveFrom(UpdateRegion& other) noexcept;
    // Moves every rectangle and the bounds. Coordinates saturate at the
    // 32-bit limits; a rectangle squeezed empty there is dropped.
    void offset(int32_t dx, int32_t dy);

    // Covered when the region covers the rectangle, Outside when they share
    // no pixel, Partly otherwise. A simple region answers Covered when it
    // contains the rectangle, else Partly (after the Outside test).
    Coverage classify(const RegionRect& rect) const;

    // Union with one rectangle, placed into the bands (no band combination).
    void addRect(const RegionRect& rect);
    // This region := a united with b / a minus b / a intersected with b.
    // This region may be a or b.
    void combine(const UpdateRegion& a, const UpdateRegion& b);
    void subtract(const UpdateRegion& a, const UpdateRegion& b);
    void intersect(const UpdateRegion& a, const UpdateRegion& b);
    // This region := this region intersected with the rectangle.
    void intersectRect(const RegionRect& rect);
    // The bounds become the bounding box of the list; a region without list
    // keeps non-empty bounds and clears empty ones.
    void updateBounds();

    bool isEmpty() const { return m_count == 0 && m_bounds.isEmpty(); }
    bool isSimple() const { return m_count == 0 && !m_bounds.isEmpty(); }
    const RegionRect& bounds() const { return m_bounds; }
    // Rectangles kept, in the list or flat (0 for a simple region).
    int32_t rectCount() const { return m_count; }
    // The list (a flat region's is made first: nodes from the pool).
    const Node* firstNode() const
    {
        toList();
        return m_first;
    }

    // The rectangles in banded order; a simple region yields its bounds.
    class Iterator {
    public:
        Iterator() = default;
        const RegionRect& operator*() const { return m_node ? m_node->rect : *m_rect; }
        const RegionRect* operator->() const { return &**this; }
        Iterator& operator++()
        {
            if (m_node) m_node = m_node->next;
            else if (++m_rect == m_rectEnd) m_rect = m_rectEnd = nullptr;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b)
        {
            return a.m_node == b.m_node && a.m_rect == b.m_rect;
        }

    private:
        friend class UpdateRegion;
        const Node* m_node = nullptr;
        // A flat region's rectangles, or a simple region's bounds alone.
        const RegionRect* m_rect = nullptr;
        const RegionRect* m_rectEnd = nullptr;
    };
    Iterator begin() const;
    Iterator end() const { return Iterator(); }

private:
    // The band combination's three band operations.
    enum class Operation { Union, Subtraction, Intersection };

    void combineBands(const UpdateRegion& a, const UpdateRegion& b, Operation operation);
    // A flat region's rectangles become its list (nothing for another
    // form). std::bad_alloc without a started pool, the region unchanged.
    void toList() const;
    bool isFlat() const { return !m_first && m_count > 0; }
    void placeIntoBands(const RegionRect& rect);
    // Appends a node at the end of the list.
    Node* append(const RegionRect& rect);
    Node* insertBefore(Node* position, const RegionRect& rect);
    void unlink(Node* node);
    void freeList();

    // The list, or (m_first null, m_count > 0) the flat rectangles: the
    // first m_count of m_flat (its size may be larger: a buffer kept for
    // reuse). The list is made from the flat form on demand, hence mutable.
    mutable Node* m_first = nullptr;
    mutable Node* m_last = nullptr;
    int32_t m_count = 0;
    RegionRect m_bounds;
    mutable std::vector<RegionRect> m_flat;
};

} // namespace Hcy::GP
