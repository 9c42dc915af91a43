#include "libs/gp/UpdateRegion.h"

#include "libs/gp/RegularAllocator.h"

#include <algorithm>
#include <mutex>
#include <new>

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
    if (!m_first) {
        destination.set(m_bounds);
        return;
    }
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
    other.m_first = other.m_last = nullptr;
    other.m_count = 0;
    other.m_bounds = RegionRect{};
}

void UpdateRegion::offset(int32_t dx, int32_t dy)
{
    if (isEmpty()) return;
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
    if (m_first) it.m_node = m_first;
    else if (!m_bounds.isEmpty()) it.m_single = &m_bounds;
    return it;
}

// ---- classify -------------------------------------------------------------------

UpdateRegion::Coverage UpdateRegion::classify(const RegionRect& rect) const
{
    if (isEmpty() || !m_bounds.intersects(rect)) return Outside;
    if (!m_first) return m_bounds.contains(rect) ? Covered : Partly;
    bool in = false, out = false;
    int32_t y = rect.top; // the rectangle's rows above y are settled
    for (const Node* band = m_first; band; band = bandEnd(band)) {
        const int32_t top = band->rect.top, bottom = band->rect.bottom;
        if (bottom <= y) continue;
        if (top >= rect.bottom) break;
        if (top > y) out = true; // rows between bands
        int32_t x = rect.left;   // the row's columns left of x are settled
        for (const Node* n = band; n && n->rect.top == top; n = n->next) {
            if (n->rect.right <= x) continue;
            if (n->rect.left >= rect.right) break;
            if (n->rect.left > x) out = true;
            in = true;
            x = n->rect.right;
            if (x >= rect.right) break;
        }
        if (x < rect.right) out = true;
        if (in && out) return Partly;
        y = bottom;
        if (y >= rect.bottom) break;
    }
    if (y < rect.bottom) out = true;
    if (!in) return Outside;
    return out ? Partly : Covered;
}

// ---- addRect --------------------------------------------------------------------

void UpdateRegion::addRect(const RegionRect& rect)
{
    if (rect.isEmpty()) return;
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

// The output of a band combination: a list growing at its end, whose bands
// are merged into the band before when they meet with the same spans.
// Nodes come first from a spare chain (the destination's old list, or the
// nodes of an operand band the walk has left behind when the destination is
// that operand), then from the pool: a combination into a region of about
// the same size allocates next to nothing.
struct BandOutput {
    UpdateRegion region;
    Node* spare = nullptr;        // chain by next
    Node* previousBand = nullptr; // start of the last band kept
    RegionRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

    BandOutput() = default;
    BandOutput(const BandOutput&) = delete;
    BandOutput& operator=(const BandOutput&) = delete;
    ~BandOutput() { freeChain(spare); }

    Node* append(const RegionRect& rect)
    {
        Node* node = spare;
        if (node) {
            spare = node->next;
            *node = Node{nullptr, nullptr, rect};
        } else {
            node = newNode(rect);
        }
        node->previous = region.m_last;
        (region.m_last ? region.m_last->next : region.m_first) = node;
        region.m_last = node;
        ++region.m_count;
        box.left = std::min(box.left, rect.left);
        box.right = std::max(box.right, rect.right);
        return node;
    }
    // Puts a chain (first up to end, linked by next) on the spare chain.
    void recycle(Node* first, const Node* end)
    {
        while (first != end) {
            Node* next = first->next;
            first->next = spare;
            spare = first;
            first = next;
        }
    }
    // Appends the spans of a band with another top and bottom; the first
    // node appended, or null.
    Node* copyBand(const Node* band, const Node* end, int32_t top, int32_t bottom)
    {
        Node* first = nullptr;
        for (const Node* n = band; n != end; n = n->next) {
            Node* added = append(RegionRect{n->rect.left, top, n->rect.right, bottom});
            if (!first) first = added;
        }
        return first;
    }
    // Ends a band appended from `start` (null: nothing was appended).
    void finishBand(Node* start)
    {
        if (!start) return;
        if (previousBand && previousBand->rect.bottom == start->rect.top
            && sameSpans(previousBand, start, start, nullptr)) {
            const int32_t bottom = start->rect.bottom;
            for (Node* p = previousBand; p != start; p = p->next) p->rect.bottom = bottom;
            region.m_last = start->previous;
            region.m_last->next = nullptr;
            for (const Node* n = start; n; n = n->next) --region.m_count;
            recycle(start, nullptr);
            return;
        }
        previousBand = start;
    }
    // The bounds: the box of every span appended (a band merged away had the
    // spans of the band it joined), from the first top to the last bottom.
    void finishBounds()
    {
        region.m_bounds = region.m_first ? RegionRect{box.left, region.m_first->rect.top, box.right,
                                                      region.m_last->rect.bottom}
                                         : RegionRect{};
    }
};

// Takes the band that starts the list of `owner` off it (the walk has left
// it behind) and gives its nodes to the output.
void UpdateRegion::recycleLeadingBand(BandOutput& output, const Node* end)
{
    Node* first = m_first;
    for (const Node* n = first; n != end; n = n->next) --m_count;
    m_first = const_cast<Node*>(end);
    if (m_first) m_first->previous = nullptr;
    else m_last = nullptr;
    output.recycle(first, end);
}

void UpdateRegion::combineBands(const UpdateRegion& a, const UpdateRegion& b, Operation operation)
{
    PoolHold hold;
    // A simple operand takes part as a band of one rectangle.
    Node singleA{nullptr, nullptr, a.m_bounds};
    Node singleB{nullptr, nullptr, b.m_bounds};
    const Node* ra = a.m_first ? a.m_first : (a.isEmpty() ? nullptr : &singleA);
    const Node* rb = b.m_first ? b.m_first : (b.isEmpty() ? nullptr : &singleB);
    const bool aAlone = operation != Operation::Intersection;
    const bool bAlone = operation == Operation::Union;

    BandOutput out;
    // Where this region is one operand (and not both), the bands the walk
    // has passed are its to recycle; otherwise its whole old list is.
    const bool recycleA = this == &a && &a != &b && a.m_first;
    const bool recycleB = this == &b && &a != &b && b.m_first;
    if (this != &a && this != &b) {
        // The old list is already a chain by next, in its own order: it
        // becomes the spare chain as it is, without a walk, and its nodes
        // are reused in the order they were last written.
        out.spare = m_first;
        m_first = m_last = nullptr;
        m_count = 0;
    }
    auto emit = [&out](int32_t left, int32_t right, int32_t top, int32_t bottom, Node*& first) {
        Node* added = out.append(RegionRect{left, top, right, bottom});
        if (!first) first = added;
    };

    // y: the bottom of what has been produced so far.
    int32_t y = (ra && rb) ? std::min(ra->rect.top, rb->rect.top) : 0;
    // Each operand band's end, found once: a band usually takes part in
    // several steps (the other operand's edges cut it), and with many small
    // rectangles most of the time went to walking the same bands again.
    const Node* aEnd = ra ? bandEnd(ra) : nullptr;
    const Node* bEnd = rb ? bandEnd(rb) : nullptr;
    while (ra && rb) {
        int32_t overlapTop;
        if (ra->rect.top < rb->rect.top) {
            const int32_t top = std::max(ra->rect.top, y);
            const int32_t bottom = std::min(ra->rect.bottom, rb->rect.top);
            if (top < bottom && aAlone) out.finishBand(out.copyBand(ra, aEnd, top, bottom));
            overlapTop = rb->rect.top;
        } else if (rb->rect.top < ra->rect.top) {
            const int32_t top = std::max(rb->rect.top, y);
            const int32_t bottom = std::min(rb->rect.bottom, ra->rect.top);
            if (top < bottom && bAlone) out.finishBand(out.copyBand(rb, bEnd, top, bottom));
            overlapTop = ra->rect.top;
        } else {
            overlapTop = ra->rect.top;
        }
        y = std::min(ra->rect.bottom, rb->rect.bottom);
        if (overlapTop < y) {
            const int32_t top = overlapTop, bottom = y;
            Node* first = nullptr;
            switch (operation) {
            case Operation::Intersection: {
                const Node* p = ra;
                const Node* q = rb;
                while (p != aEnd && q != bEnd) {
                    const int32_t left = std::max(p->rect.left, q->rect.left);
                    const int32_t right = std::min(p->rect.right, q->rect.right);
                    if (left < right) emit(left, right, top, bottom, first);
                    const int32_t pr = p->rect.right, qr = q->rect.right;
                    if (pr <= qr) p = p->next;
                    if (qr <= pr) q = q->next;
                }
                break;
            }
            case Operation::Union: {
                const Node* p = ra;
                const Node* q = rb;
                // The span of either band with the smaller left edge.
                auto nextSpan = [&]() {
                    const Node* taken;
                    if (q == bEnd || (p != aEnd && p->rect.left <= q->rect.left)) {
                        taken = p;
                        p = p->next;
                    } else {
                        taken = q;
                        q = q->next;
                    }
                    return taken;
                };
                const Node* s = nextSpan();
                int32_t left = s->rect.left, right = s->rect.right;
                while (p != aEnd || q != bEnd) {
                    s = nextSpan();
                    if (s->rect.left <= right) {
                        right = std::max(right, s->rect.right);
                    } else {
                        emit(left, right, top, bottom, first);
                        left = s->rect.left;
                        right = s->rect.right;
                    }
                }
                emit(left, right, top, bottom, first);
                break;
            }
            case Operation::Subtraction: {
                const Node* from = rb; // B's spans that may still cut an A span
                for (const Node* p = ra; p != aEnd; p = p->next) {
                    while (from != bEnd && from->rect.right <= p->rect.left) from = from->next;
                    int32_t x = p->rect.left;
                    for (const Node* q = from; q != bEnd && q->rect.left < p->rect.right; q = q->next) {
                        if (q->rect.right <= x) continue;
                        if (q->rect.left > x) emit(x, q->rect.left, top, bottom, first);
                        x = std::max(x, q->rect.right);
                        if (x >= p->rect.right) break;
                    }
                    if (x < p->rect.right) emit(x, p->rect.right, top, bottom, first);
                }
                break;
            }
            }
            out.finishBand(first);
        }
        if (ra->rect.bottom == y) {
            if (recycleA) recycleLeadingBand(out, aEnd);
            ra = aEnd;
            if (ra) aEnd = bandEnd(ra);
        }
        if (rb->rect.bottom == y) {
            if (recycleB) recycleLeadingBand(out, bEnd);
            rb = bEnd;
            if (rb) bEnd = bandEnd(rb);
        }
    }

    // What one region has below the other's last band.
    const Node* rest = (ra && aAlone) ? ra : (rb && bAlone) ? rb : nullptr;
    if (rest) {
        const Node* end = bandEnd(rest);
        out.finishBand(out.copyBand(rest, end, std::max(rest->rect.top, y), rest->rect.bottom));
        for (const Node* n = end; n; n = n->next) out.append(n->rect);
    }
    out.finishBounds();
    moveFrom(out.region);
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
