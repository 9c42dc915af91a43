#include "libs/gp/UpdateRegion.h"

#include "libs/gp/RegularAllocator.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace Hcy::GP {

namespace {

constexpr uint32_t kNodesPerChunk = 8192;

struct RegionPool {
    std::mutex lock;
    RegularAllocator allocator;
    uint32_t starts = 0;
};

// Never destroyed: a region that outlives the process's static objects can
// still give its nodes back (to a pool already ended, which ignores them).
RegionPool& regionPool()
{
    static RegionPool* pool = new RegionPool;
    return *pool;
}

using Node = UpdateRegion::Node;

// Whether this thread holds the pool's lock.
thread_local bool t_poolHeld = false;

// Holds the pool's lock for its life unless this thread holds it already:
// an operation that allocates and frees many nodes takes the lock once
// instead of once per node.
class PoolHold {
public:
    PoolHold()
    {
        if (t_poolHeld) return;
        regionPool().lock.lock();
        t_poolHeld = true;
        m_taken = true;
    }
    ~PoolHold()
    {
        if (!m_taken) return;
        t_poolHeld = false;
        regionPool().lock.unlock();
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

private:
    bool m_taken = false;
};

Node* newNode(const RegionRect& rect)
{
    PoolHold hold;
    // allocate() throws std::bad_alloc for a pool that is not started.
    return new (regionPool().allocator.allocate()) Node{nullptr, nullptr, rect};
}

// Gives a chain of nodes (linked by next) back. Nodes of an ended pool went
// back to the heap with their chunk: nothing is left to do.
void freeChain(Node* first)
{
    if (!first) return;
    RegionPool& pool = regionPool();
    PoolHold hold;
    if (!pool.allocator.isInitialised()) return;
    while (first) {
        Node* next = first->next;
        pool.allocator.release(first);
        first = next;
    }
}

int32_t saturate(int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// The node after the band that starts at `node`.
const Node* bandEnd(const Node* node)
{
    const int32_t top = node->rect.top;
    while (node && node->rect.top == top) node = node->next;
    return node;
}

} // namespace

bool startRegionPool()
{
    RegionPool& pool = regionPool();
    PoolHold hold;
    if (pool.starts == 0 && !pool.allocator.init(sizeof(Node), kNodesPerChunk, 0, 0)) return false;
    ++pool.starts;
    return true;
}

void endRegionPool()
{
    RegionPool& pool = regionPool();
    PoolHold hold;
    if (pool.starts == 0) return;
    if (--pool.starts == 0) pool.allocator.freeAll();
}

uint32_t regionNodesInUse()
{
    RegionPool& pool = regionPool();
    PoolHold hold;
    return pool.allocator.isInitialised() ? pool.allocator.blocksInUse() : 0;
}

// ---- list -----------------------------------------------------------------------

Node* UpdateRegion::append(const RegionRect& rect)
{
    Node* node = newNode(rect);
    node->previous = m_last;
    (m_last ? m_last->next : m_first) = node;
    m_last = node;
    ++m_count;
    return node;
}

Node* UpdateRegion::insertBefore(Node* position, const RegionRect& rect)
{
    if (!position) return append(rect);
    Node* node = newNode(rect);
    node->next = position;
    node->previous = position->previous;
    (position->previous ? position->previous->next : m_first) = node;
    position->previous = node;
    ++m_count;
    return node;
}

void UpdateRegion::unlink(Node* node)
{
    (node->previous ? node->previous->next : m_first) = node->next;
    (node->next ? node->next->previous : m_last) = node->previous;
    node->next = nullptr;
    freeChain(node);
    --m_count;
}

void UpdateRegion::freeList()
{
    freeChain(m_first);
    m_first = m_last = nullptr;
    m_count = 0;
    std::vector<RegionRect>().swap(m_flat);
}

void UpdateRegion::toList() const
{
    if (m_first || m_count == 0) return;
    PoolHold hold;
    Node* first = nullptr;
    Node* last = nullptr;
    try {
        for (int32_t i = 0; i < m_count; ++i) {
            Node* node = newNode(m_flat[size_t(i)]);
            node->previous = last;
            (last ? last->next : first) = node;
            last = node;
        }
    } catch (...) {
        freeChain(first);
        throw;
    }
    m_first = first;
    m_last = last;
    std::vector<RegionRect>().swap(m_flat);
}

// ---- whole regions --------------------------------------------------------------

void UpdateRegion::set(const RegionRect& rect)
{
    freeList();
    m_bounds = rect.isEmpty() ? RegionRect{} : rect;
}

void UpdateRegion::clear()
{
    freeList();
    m_bounds = RegionRect{};
}

void UpdateRegion::copyTo(UpdateRegion& destination) const
{
    if (&destination == this) return;
    if (isFlat()) {
        destination.freeList();
        destination.m_flat.assign(m_flat.begin(), m_flat.begin() + m_count);
        destination.m_count = m_count;
        destination.m_bounds = m_bounds;
        return;
    }
    if (!m_first) {
        destination.set(m_bounds);
        return;
    }
    // A flat destination has no nodes to reuse.
    if (destination.isFlat()) destination.freeList();
    PoolHold hold;
    Node* target = destination.m_first;
    for (const Node* source = m_first; source; source = source->next) {
        if (target) {
            target->rect = source->rect;
            target = target->next;
        } else {
            destination.append(source->rect);
        }
    }
    if (target) {
        // The surplus of a longer destination.
        destination.m_last = target->previous;
        destination.m_last->next = nullptr;
        int32_t surplus = 0;
        for (Node* n = target; n; n = n->next) ++surplus;
        freeChain(target);
        destination.m_count -= surplus;
    }
    destination.m_bounds = m_bounds;
}

void UpdateRegion::moveFrom(UpdateRegion& other) noexcept
{
    if (&other == this) return;
    freeList();
    m_first = other.m_first;
    m_last = other.m_last;
    m_count = other.m_count;
    m_bounds = other.m_bounds;
    m_flat.swap(other.m_flat);
    other.m_first = other.m_last = nullptr;
    other.m_count = 0;
    other.m_bounds = RegionRect{};
}

void UpdateRegion::offset(int32_t dx, int32_t dy)
{
    if (isEmpty()) return;
    toList();
    auto move = [dx, dy](RegionRect& r) {
        r = RegionRect{saturate(int64_t(r.left) + dx), saturate(int64_t(r.top) + dy),
                       saturate(int64_t(r.right) + dx), saturate(int64_t(r.bottom) + dy)};
    };
    move(m_bounds);
    if (!m_first) {
        if (m_bounds.isEmpty()) m_bounds = RegionRect{};
        return;
    }
    bool squeezed = false;
    for (Node* n = m_first; n; n = n->next) {
        move(n->rect);
        squeezed = squeezed || n->rect.isEmpty();
    }
    if (!squeezed) return;
    // Saturation keeps the order of every edge, so dropping the rectangles
    // that lost all their pixels keeps the bands in order.
    for (Node* n = m_first; n;) {
        Node* next = n->next;
        if (n->rect.isEmpty()) unlink(n);
        n = next;
    }
    m_bounds = RegionRect{};
    updateBounds();
}

void UpdateRegion::updateBounds()
{
    if (isFlat()) {
        RegionRect b = m_flat[0];
        b.bottom = m_flat[size_t(m_count) - 1].bottom;
        for (int32_t i = 0; i < m_count; ++i) {
            b.left = std::min(b.left, m_flat[size_t(i)].left);
            b.right = std::max(b.right, m_flat[size_t(i)].right);
        }
        m_bounds = b;
        return;
    }
    if (!m_first) {
        if (m_bounds.isEmpty()) m_bounds = RegionRect{};
        return;
    }
    RegionRect b = m_first->rect;
    b.bottom = m_last->rect.bottom;
    for (const Node* n = m_first; n; n = n->next) {
        b.left = std::min(b.left, n->rect.left);
        b.right = std::max(b.right, n->rect.right);
    }
    m_bounds = b;
}

UpdateRegion::Iterator UpdateRegion::begin() const
{
    Iterator it;
    if (m_first) {
        it.m_node = m_first;
    } else if (isFlat()) {
        it.m_rect = m_flat.data();
        it.m_rectEnd = it.m_rect + m_count;
    } else if (!m_bounds.isEmpty()) {
        it.m_rect = &m_bounds;
        it.m_rectEnd = &m_bounds + 1;
    }
    return it;
}

// ---- classify -------------------------------------------------------------------

namespace {

// The classification over rectangles in banded order from `first` up to
// `end`, stepped by `next` (list nodes or a flat array alike).
template <class Position, class RectOf, class Next>
UpdateRegion::Coverage classifyBands(Position first, Position end, RectOf rectOf, Next next, const RegionRect& rect)
{
    bool in = false, out = false;
    int32_t y = rect.top; // the rectangle's rows above y are settled
    for (Position band = first; band != end;) {
        const int32_t top = rectOf(band).top, bottom = rectOf(band).bottom;
        Position n = band;
        if (bottom > y) {
            if (top >= rect.bottom) break;
            if (top > y) out = true; // rows between bands
            int32_t x = rect.left;   // the row's columns left of x are settled
            for (; n != end && rectOf(n).top == top; n = next(n)) {
                const RegionRect& r = rectOf(n);
                if (r.right <= x) continue;
                if (r.left >= rect.right) break;
                if (r.left > x) out = true;
                in = true;
                x = r.right;
                if (x >= rect.right) break;
            }
            if (x < rect.right) out = true;
            if (in && out) return UpdateRegion::Partly;
            y = bottom;
            if (y >= rect.bottom) break;
        }
        while (n != end && rectOf(n).top == top) n = next(n);
        band = n;
    }
    if (y < rect.bottom) out = true;
    if (!in) return UpdateRegion::Outside;
    return out ? UpdateRegion::Partly : UpdateRegion::Covered;
}

} // namespace

UpdateRegion::Coverage UpdateRegion::classify(const RegionRect& rect) const
{
    if (isEmpty() || !m_bounds.intersects(rect)) return Outside;
    if (isSimple()) return m_bounds.contains(rect) ? Covered : Partly;
    if (isFlat()) {
        // Read in place: a const question leaves the flat form as it is.
        const RegionRect* first = m_flat.data();
        return classifyBands(
            first, first + m_count, [](const RegionRect* r) -> const RegionRect& { return *r; },
            [](const RegionRect* r) { return r + 1; }, rect);
    }
    return classifyBands(
        static_cast<const Node*>(m_first), static_cast<const Node*>(nullptr),
        [](const Node* n) -> const RegionRect& { return n->rect; }, [](const Node* n) { return n->next; }, rect);
}

// ---- addRect --------------------------------------------------------------------

void UpdateRegion::addRect(const RegionRect& rect)
{
    if (rect.isEmpty()) return;
    toList();
    if (isEmpty()) {
        m_bounds = rect;
        return;
    }
    if (!m_first) {
        if (m_bounds.contains(rect)) return;
        if (rect.contains(m_bounds)) {
            m_bounds = rect;
            return;
        }
        append(m_bounds);
    }
    m_bounds = RegionRect{std::min(m_bounds.left, rect.left), std::min(m_bounds.top, rect.top),
                          std::max(m_bounds.right, rect.right), std::max(m_bounds.bottom, rect.bottom)};
    placeIntoBands(rect);
}

namespace {

// Whether the band starting at `a` and the one starting at `b` (each up to
// its end) hold the same spans.
bool sameSpans(const Node* a, const Node* aEnd, const Node* b, const Node* bEnd)
{
    for (; a != aEnd && b != bEnd; a = a->next, b = b->next)
        if (a->rect.left != b->rect.left || a->rect.right != b->rect.right) return false;
    return a == aEnd && b == bEnd;
}

// The start of the band before the band that starts at `band`, or null.
Node* previousBandStart(Node* band)
{
    Node* p = band->previous;
    if (!p) return nullptr;
    while (p->previous && p->previous->rect.top == p->rect.top) p = p->previous;
    return p;
}

} // namespace

void UpdateRegion::placeIntoBands(const RegionRect& rect)
{
    PoolHold hold;
    // Merges the band at `band` into the band above it when they meet and
    // have the same spans; answers the start of the band that remains.
    auto coalesceWithPrevious = [this](Node* band) {
        Node* previous = previousBandStart(band);
        if (!previous || previous->rect.bottom != band->rect.top) return band;
        const Node* end = bandEnd(band);
        if (!sameSpans(previous, band, band, end)) return band;
        for (Node* p = previous; p != band; p = p->next) p->rect.bottom = band->rect.bottom;
        while (band != end) {
            Node* next = band->next;
            unlink(band);
            band = next;
        }
        return previous;
    };

    int32_t y = rect.top; // the top of the part of the rectangle not yet placed
    Node* band = m_first;
    while (band) {
        Node* end = const_cast<Node*>(bandEnd(band));
        const int32_t top = band->rect.top;
        if (band->rect.bottom <= y) {
            band = end;
            continue;
        }
        if (y < top) {
            // The part between y and the band lies in no band yet.
            const int32_t partBottom = std::min(rect.bottom, top);
            if (band->next == end && band->rect.left == rect.left && band->rect.right == rect.right
                && top == partBottom) {
                // The band's one rectangle has exactly this span: it grows
                // upward, and joins the rectangle above when that one has the
                // same span and ends at y.
                band->rect.top = y;
                Node* previous = band->previous;
                if (previous && previous->rect.bottom == y && previousBandStart(band) == previous
                    && previous->rect.left == rect.left && previous->rect.right == rect.right) {
                    previous->rect.bottom = band->rect.bottom;
                    unlink(band);
                    band = previous;
                }
            } else {
                insertBefore(band, RegionRect{rect.left, y, rect.right, partBottom});
            }
            y = top;
            if (y >= rect.bottom) return;
        }
        bool covered = false;
        for (const Node* n = band; n != end; n = n->next) {
            if (n->rect.left <= rect.left && n->rect.right >= rect.right) {
                covered = true;
                break;
            }
        }
        if (!covered) {
            // Split off the parts of the band above y and below the
            // rectangle, each a band with the same spans.
            if (band->rect.top < y) {
                for (Node* n = band; n != end; n = n->next) {
                    insertBefore(band, RegionRect{n->rect.left, n->rect.top, n->rect.right, y});
                    n->rect.top = y;
                }
            }
            if (band->rect.bottom > rect.bottom) {
                const int32_t oldBottom = band->rect.bottom;
                // The lower parts go in front of `end`, after the band's
                // last node: the walk stops at that node, not at `end`.
                Node* last = end ? end->previous : m_last;
                for (Node* n = band;; n = n->next) {
                    insertBefore(end, RegionRect{n->rect.left, rect.bottom, n->rect.right, oldBottom});
                    n->rect.bottom = rect.bottom;
                    if (n == last) break;
                }
                // `end` moved: the band now ends at the first rectangle of
                // the part below it.
                end = const_cast<Node*>(bandEnd(band));
            }
            const int32_t bandTop = band->rect.top, bandBottom = band->rect.bottom;
            // Merge the span into the band.
            Node* n = band;
            for (; n != end; n = n->next) {
                if (n->rect.right < rect.left) continue;
                if (n->rect.left > rect.right) {
                    Node* inserted = insertBefore(n, RegionRect{rect.left, bandTop, rect.right, bandBottom});
                    if (n == band) band = inserted;
                    break;
                }
                n->rect.left = std::min(n->rect.left, rect.left);
                n->rect.right = std::max(n->rect.right, rect.right);
                while (n->next != end && n->next->rect.left <= n->rect.right) {
                    n->rect.right = std::max(n->rect.right, n->next->rect.right);
                    unlink(n->next);
                }
                break;
            }
            if (n == end) insertBefore(end, RegionRect{rect.left, bandTop, rect.right, bandBottom});
            band = coalesceWithPrevious(band);
        }
        y = band->rect.bottom;
        if (y >= rect.bottom) return;
        band = const_cast<Node*>(bandEnd(band));
    }
    append(RegionRect{rect.left, y, rect.right, rect.bottom});
}

// ---- band combination -----------------------------------------------------------

namespace {

// A growable array of rectangles kept by a thread across combinations: after
// the first few, a combination sweeps and writes contiguous rectangles
// without a heap call.
struct RectBuffer {
    std::vector<RegionRect> store;
    size_t size = 0;

    RegionRect* data() { return store.data(); }
    // Room for `more` rectangles after the current size.
    RegionRect* reserveMore(size_t more)
    {
        if (store.size() < size + more) store.resize(std::max(size + more, store.size() * 2));
        return store.data();
    }
};

// The operands and the output of the combinations on this thread.
struct CombinationBuffers {
    RectBuffer a, b, out;
};
CombinationBuffers& combinationBuffers()
{
    thread_local CombinationBuffers buffers;
    return buffers;
}

// The end of the band that starts at `r` (the bands end at `end`).
const RegionRect* bandEnd(const RegionRect* r, const RegionRect* end)
{
    const int32_t top = r->top;
    while (r != end && r->top == top) ++r;
    return r;
}

// The output of a band combination: rectangles growing at the end, whose
// bands are merged into the band before when they meet with the same spans.
class FlatOutput {
public:
    explicit FlatOutput(RectBuffer& buffer) : m_buffer(buffer) { m_buffer.size = 0; }

    // Room for `more` rectangles; an operation asks before it emits.
    void reserve(size_t more) { m_rects = m_buffer.reserveMore(more); }
    size_t size() const { return m_buffer.size; }
    void emit(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        m_rects[m_buffer.size++] = RegionRect{left, top, right, bottom};
    }
    // Where the next rectangle goes (after reserve), and the count of
    // rectangles written there directly.
    RegionRect* end() { return m_rects + m_buffer.size; }
    void grow(size_t count) { m_buffer.size += count; }
    // Appends the spans of a band with another top and bottom.
    void copyBand(const RegionRect* band, const RegionRect* end, int32_t top, int32_t bottom)
    {
        reserve(size_t(end - band));
        for (const RegionRect* r = band; r != end; ++r) emit(r->left, top, r->right, bottom);
    }
    void copyAsTheyAre(const RegionRect* first, const RegionRect* end)
    {
        reserve(size_t(end - first));
        for (const RegionRect* r = first; r != end; ++r) {
            emit(r->left, r->top, r->right, r->bottom);
            m_box.left = std::min(m_box.left, r->left);
            m_box.right = std::max(m_box.right, r->right);
        }
    }
    // Ends a band emitted from `start` on (nothing emitted: nothing to end).
    void finishBand(size_t start)
    {
        const size_t end = m_buffer.size;
        if (start == end) return;
        RegionRect* r = m_rects;
        // The spans of a band are in order: its first has the smallest left
        // edge, its last the largest right edge.
        m_box.left = std::min(m_box.left, r[start].left);
        m_box.right = std::max(m_box.right, r[end - 1].right);
        if (m_previousBand != kNone && r[m_previousBand].bottom == r[start].top
            && end - start == start - m_previousBand) {
            bool same = true;
            for (size_t i = 0; i < end - start && same; ++i)
                same = r[m_previousBand + i].left == r[start + i].left
                    && r[m_previousBand + i].right == r[start + i].right;
            if (same) {
                const int32_t bottom = r[start].bottom;
                for (size_t i = m_previousBand; i < start; ++i) r[i].bottom = bottom;
                m_buffer.size = start;
                return;
            }
        }
        m_previousBand = start;
    }
    // The bounds: the box of every span emitted (a band merged away had the
    // spans of the band it joined), from the first top to the last bottom.
    RegionRect bounds() const
    {
        if (m_buffer.size == 0) return RegionRect{};
        return RegionRect{m_box.left, m_rects[0].top, m_box.right, m_rects[m_buffer.size - 1].bottom};
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    RectBuffer& m_buffer;
    RegionRect* m_rects = nullptr;
    size_t m_previousBand = kNone;
    RegionRect m_box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
};

} // namespace

void UpdateRegion::combineBands(const UpdateRegion& a, const UpdateRegion& b, Operation operation)
{
    // Both operands are read into arrays first: the sweep then walks
    // contiguous rectangles, and this region's own list (which may be an
    // operand's) is free to be rewritten with the result.
    CombinationBuffers& buffers = combinationBuffers();
    // An operand's rectangles in banded order, flat: a flat region's own, a
    // list's or a simple region's bounds copied; null for an empty one.
    auto flatten = [](const UpdateRegion& region, RectBuffer& into, const RegionRect*& last) -> const RegionRect* {
        into.size = 0;
        if (region.isFlat()) {
            last = region.m_flat.data() + region.m_count;
            return region.m_flat.data();
        }
        if (region.isEmpty()) return last = nullptr;
        RegionRect* out = into.reserveMore(size_t(std::max(region.m_count, 1)));
        size_t n = 0;
        if (!region.m_first) out[n++] = region.m_bounds;
        for (const Node* node = region.m_first; node; node = node->next) out[n++] = node->rect;
        into.size = n;
        last = out + n;
        return out;
    };
    const RegionRect* aLast;
    const RegionRect* bLast;
    const RegionRect* ra = flatten(a, buffers.a, aLast);
    const RegionRect* rb = flatten(b, buffers.b, bLast);
    const bool aAlone = operation != Operation::Intersection;
    const bool bAlone = operation == Operation::Union;

    FlatOutput out(buffers.out);
    // y: the bottom of what has been produced so far.
    int32_t y = (ra && rb) ? std::min(ra->top, rb->top) : 0;
    const RegionRect* aEnd = ra ? bandEnd(ra, aLast) : nullptr;
    const RegionRect* bEnd = rb ? bandEnd(rb, bLast) : nullptr;
    while (ra && rb) {
        int32_t overlapTop;
        if (ra->top < rb->top) {
            const int32_t top = std::max(ra->top, y);
            const int32_t bottom = std::min(ra->bottom, rb->top);
            if (top < bottom && aAlone) {
                const size_t start = out.size();
                out.copyBand(ra, aEnd, top, bottom);
                out.finishBand(start);
            }
            overlapTop = rb->top;
        } else if (rb->top < ra->top) {
            const int32_t top = std::max(rb->top, y);
            const int32_t bottom = std::min(rb->bottom, ra->top);
            if (top < bottom && bAlone) {
                const size_t start = out.size();
                out.copyBand(rb, bEnd, top, bottom);
                out.finishBand(start);
            }
            overlapTop = ra->top;
        } else {
            overlapTop = ra->top;
        }
        y = std::min(ra->bottom, rb->bottom);
        if (overlapTop < y) {
            const int32_t top = overlapTop, bottom = y;
            const size_t start = out.size();
            // No operation makes more spans than its two bands hold.
            out.reserve(size_t(aEnd - ra) + size_t(bEnd - rb));
            switch (operation) {
            case Operation::Intersection: {
                // Branch-free: every pair is written, kept when not empty.
                RegionRect* o = out.end();
                size_t k = 0;
                const RegionRect* p = ra;
                const RegionRect* q = rb;
                while (p != aEnd && q != bEnd) {
                    const int32_t left = std::max(p->left, q->left);
                    const int32_t right = std::min(p->right, q->right);
                    o[k] = RegionRect{left, top, right, bottom};
                    k += size_t(left < right);
                    const int32_t pr = p->right, qr = q->right;
                    p += size_t(pr <= qr);
                    q += size_t(qr <= pr);
                }
                out.grow(k);
                break;
            }
            case Operation::Union: {
                // The spans of both bands by left edge, merged where they
                // overlap or touch. Branch-free: the pick of the next span
                // and the end of a run follow the data, which no predictor
                // guesses.
                RegionRect* o = out.end();
                size_t k = 0;
                const RegionRect* p = ra;
                const RegionRect* q = rb;
                auto nextSpan = [&]() {
                    // An operand past its band's end loses the pick.
                    const int32_t pl = p != aEnd ? p->left : INT32_MAX;
                    const int32_t ql = q != bEnd ? q->left : INT32_MAX;
                    const bool takeP = pl <= ql;
                    const RegionRect* s = takeP ? p : q;
                    p += size_t(takeP);
                    q += size_t(!takeP);
                    return s;
                };
                const RegionRect* s = nextSpan();
                int32_t left = s->left, right = s->right;
                for (size_t n = size_t(aEnd - ra) + size_t(bEnd - rb) - 1; n; --n) {
                    s = nextSpan();
                    const int32_t sl = s->left, sr = s->right;
                    const bool gap = sl > right;
                    o[k] = RegionRect{left, top, right, bottom};
                    k += size_t(gap);
                    left = gap ? sl : left;
                    right = gap ? sr : std::max(right, sr);
                }
                o[k++] = RegionRect{left, top, right, bottom};
                out.grow(k);
                break;
            }
            case Operation::Subtraction: {
                const RegionRect* from = rb; // B's spans that may still cut an A span
                for (const RegionRect* p = ra; p != aEnd; ++p) {
                    while (from != bEnd && from->right <= p->left) ++from;
                    int32_t x = p->left;
                    for (const RegionRect* q = from; q != bEnd && q->left < p->right; ++q) {
                        if (q->right <= x) continue;
                        if (q->left > x) out.emit(x, top, q->left, bottom);
                        x = std::max(x, q->right);
                        if (x >= p->right) break;
                    }
                    if (x < p->right) out.emit(x, top, p->right, bottom);
                }
                break;
            }
            }
            out.finishBand(start);
        }
        if (ra->bottom == y) {
            ra = aEnd == aLast ? nullptr : aEnd;
            if (ra) aEnd = bandEnd(ra, aLast);
        }
        if (rb->bottom == y) {
            rb = bEnd == bLast ? nullptr : bEnd;
            if (rb) bEnd = bandEnd(rb, bLast);
        }
    }

    // What one region has below the other's last band.
    const bool restOfA = ra && aAlone;
    const RegionRect* rest = restOfA ? ra : (rb && bAlone) ? rb : nullptr;
    if (rest) {
        const RegionRect* last = restOfA ? aLast : bLast;
        const RegionRect* end = bandEnd(rest, last);
        const size_t start = out.size();
        out.copyBand(rest, end, std::max(rest->top, y), rest->bottom);
        out.finishBand(start);
        out.copyAsTheyAre(end, last);
    }
    // The result becomes this region's flat form; its old array (or list)
    // is given up only now, since it may have been an operand.
    const RegionRect bounds = out.bounds();
    const size_t count = out.size();
    freeChain(m_first);
    m_first = m_last = nullptr;
    // A region holds at most about twice what it needs: a sweep buffer grown
    // by a large result is not handed on to a small one (it stays with the
    // thread), and a large array left from an earlier result is let go.
    std::vector<RegionRect>& result = buffers.out.store;
    const auto fits = [count](size_t size) { return size >= count && size <= 2 * count + 64; };
    if (fits(result.size())) {
        m_flat.swap(result); // the old array becomes the sweep buffer
    } else if (fits(m_flat.capacity())) {
        m_flat.assign(result.begin(), result.begin() + ptrdiff_t(count));
    } else {
        std::vector<RegionRect>(result.begin(), result.begin() + ptrdiff_t(count)).swap(m_flat);
    }
    buffers.out.size = 0;
    m_count = int32_t(count);
    m_bounds = count ? bounds : RegionRect{};
}

// ---- combinations ---------------------------------------------------------------

void UpdateRegion::combine(const UpdateRegion& a, const UpdateRegion& b)
{
    if (&a == &b || b.isEmpty()) return a.copyTo(*this);
    if (a.isEmpty()) return b.copyTo(*this);
    if (a.isSimple() && a.m_bounds.contains(b.m_bounds)) return a.copyTo(*this);
    if (b.isSimple() && b.m_bounds.contains(a.m_bounds)) return b.copyTo(*this);
    combineBands(a, b, Operation::Union);
}

void UpdateRegion::subtract(const UpdateRegion& a, const UpdateRegion& b)
{
    if (a.isEmpty() || b.isEmpty() || !a.m_bounds.intersects(b.m_bounds)) return a.copyTo(*this);
    combineBands(a, b, Operation::Subtraction);
}

void UpdateRegion::intersect(const UpdateRegion& a, const UpdateRegion& b)
{
    if (a.isEmpty() || b.isEmpty() || !a.m_bounds.intersects(b.m_bounds)) return clear();
    if (&a == &b) return a.copyTo(*this);
    if (a.isSimple() && b.isSimple()) {
        const RegionRect& p = a.m_bounds;
        const RegionRect& q = b.m_bounds;
        return set(RegionRect{std::max(p.left, q.left), std::max(p.top, q.top), std::min(p.right, q.right),
                              std::min(p.bottom, q.bottom)});
    }
    if (a.isSimple() && a.m_bounds.contains(b.m_bounds)) return b.copyTo(*this);
    if (b.isSimple() && b.m_bounds.contains(a.m_bounds)) return a.copyTo(*this);
    combineBands(a, b, Operation::Intersection);
}

void UpdateRegion::intersectRect(const RegionRect& rect)
{
    const UpdateRegion other(rect);
    intersect(*this, other);
}

} // namespace Hcy::GP
