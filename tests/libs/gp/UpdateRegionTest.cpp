/*
 * Pins down UpdateRegion, a set of pixels held as one simple rectangle, a list of pool nodes or a
 * flat combination result. Rectangles exclude their right and bottom edges and come in bands: top
 * to bottom, then left to right, with one top and bottom per band. Small cases compare exact
 * rectangles through rectsOf, wellFormed checks the structure behind them, and the randomised
 * tests replay each operation on a bitmap and compare pixels. The fixture starts the node pool
 * before each test and expects no node in use afterwards, so regions must be locals of the test
 * body.
 */
#include "libs/gp/UpdateRegion.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

using Hcy::GP::RegionRect;
using Hcy::GP::UpdateRegion;

namespace {

using Rects = std::vector<RegionRect>;

// Goes through the iterators, which serve all forms: a simple region yields its one rectangle, and
// a flat result is read where it is, without taking nodes.
Rects rectsOf(const UpdateRegion& region)
{
    Rects out;
    for (const RegionRect& r : region) out.push_back(r);
    return out;
}

// Only for failure messages; an empty list gives an empty string.
std::string describe(const Rects& rects)
{
    std::string s;
    for (const RegionRect& r : rects)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ","
           + std::to_string(r.bottom) + ") ";
    return s;
}

// Checks the list's links, count and banded order, and the bounds. With
// `coalesced`, two bands that meet must differ in their spans (what the
// band combination guarantees and addRect need not).
::testing::AssertionResult wellFormed(const UpdateRegion& region, bool coalesced)
{
    // Asking for the first node makes a flat result build its list, so this check can take nodes
    // from the pool even though the region is const.
    const UpdateRegion::Node* first = region.firstNode();
    if (!first) {
        // No list means empty or simple. A simple region keeps its rectangle in the bounds and
        // reports a count of 0.
        if (region.rectCount() != 0) return ::testing::AssertionFailure() << "count without list";
        // Bounds that are not empty are the simple form and pass. Empty ones must be the default
        // rectangle, not some other rectangle without area.
        if (region.bounds().isEmpty() && !(region.bounds() == RegionRect{}))
            return ::testing::AssertionFailure() << "empty bounds not cleared";
        return ::testing::AssertionSuccess();
    }
    int32_t count = 0;
    // Grows over every node. At the end it must equal the stored bounds, so bounds that are merely
    // large enough fail too.
    RegionRect box = first->rect;
    const UpdateRegion::Node* previous = nullptr;
    const UpdateRegion::Node* bandStart = first;
    const UpdateRegion::Node* previousBandStart = nullptr;
    for (const UpdateRegion::Node* n = first; n; previous = n, n = n->next) {
        ++count;
        const RegionRect& r = n->rect;
        if (n->previous != previous) return ::testing::AssertionFailure() << "broken back link at " << count;
        if (r.isEmpty()) return ::testing::AssertionFailure() << "empty rectangle " << describe({r});
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
        // The first node has no neighbour before it, so the order checks start with the second.
        if (!previous) continue;
        const RegionRect& p = previous->rect;
        // The same top means the same band. Spans must leave a gap: 0..10 followed by 10..20 would
        // have to be the single span 0..20.
        if (r.top == p.top) {
            if (r.bottom != p.bottom) return ::testing::AssertionFailure() << "band with two bottoms";
            if (r.left <= p.right) return ::testing::AssertionFailure() << "spans overlap or touch in a band";
            continue;
        }
        // Bands may meet, with one's bottom equal to the next one's top, but may not share a row.
        if (r.top < p.bottom) return ::testing::AssertionFailure() << "bands overlap: " << describe({p, r});
        // A new band starts at n; compare the band that just ended with the
        // one before it.
        previousBandStart = bandStart;
        bandStart = n;
        if (coalesced && p.bottom == r.top) {
            // x walks the band that just ended and y the one that starts at n, side by side while
            // their spans match.
            const UpdateRegion::Node* x = previousBandStart;
            const UpdateRegion::Node* y = bandStart;
            while (x != bandStart && y && y->rect.top == r.top && x->rect.left == y->rect.left
                   && x->rect.right == y->rect.right)
                x = x->next, y = y->next;
            // The bands are equal only if both run out together. With spans 0..10 and 20..30 above
            // a lone 0..10, y leaves its band while x still stands on 20..30, so they rightly stay
            // apart.
            if (x == bandStart && (!y || y->rect.top != r.top))
                return ::testing::AssertionFailure() << "bands left apart: " << describe(rectsOf(region));
        }
    }
    if (count != region.rectCount()) return ::testing::AssertionFailure() << "count " << region.rectCount();
    if (!(box == region.bounds())) return ::testing::AssertionFailure() << "bounds " << describe({region.bounds()});
    return ::testing::AssertionSuccess();
}

class UpdateRegionTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a pool.
    void SetUp() override { ASSERT_TRUE(Hcy::GP::startRegionPool()); }
    void TearDown() override
    {
        // Every test's regions are gone by now: none may keep a node.
        EXPECT_EQ(Hcy::GP::regionNodesInUse(), 0u);
        Hcy::GP::endRegionPool();
    }
};

} // namespace

TEST_F(UpdateRegionTest, SetAddRectAndTheSimpleForm)
{
    UpdateRegion r;
    // Left equals right, so the rectangle has no width and the region stays empty, whatever its
    // height.
    r.set(RegionRect{5, 5, 5, 9});
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(r.begin() == r.end());

    r.addRect({0, 0, 10, 10});
    EXPECT_TRUE(r.isSimple());
    // A count of 0 is no sign of emptiness: the simple form has no list to count, yet iterating
    // gives one rectangle.
    EXPECT_EQ(r.rectCount(), 0);
    EXPECT_EQ(rectsOf(r), (Rects{{0, 0, 10, 10}}));
    // Lies inside the region, so nothing changes. The larger rectangle added next contains the
    // region and replaces it; in both cases the simple form is kept.
    r.addRect({2, 2, 5, 5});
    EXPECT_TRUE(r.isSimple());
    EXPECT_EQ(r.bounds(), (RegionRect{0, 0, 10, 10}));
    r.addRect({-5, -5, 20, 20});
    EXPECT_TRUE(r.isSimple());
    EXPECT_EQ(r.bounds(), (RegionRect{-5, -5, 20, 20}));
    r.addRect({3, 3, 3, 30}); // empty: nothing
    EXPECT_EQ(r.bounds(), (RegionRect{-5, -5, 20, 20}));
    // No step so far needed a list, so the pool was never used.
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), 0u);
}

TEST_F(UpdateRegionTest, AddRectBelowASimpleRegionLeavesTwoBands)
{
    UpdateRegion r({0, 0, 10, 10});
    // Same span, directly below: addRect leaves two bands here, where combine would join them into
    // one. That is why the structure check is told not to expect merged bands.
    r.addRect({0, 10, 10, 20});
    EXPECT_EQ(rectsOf(r), (Rects{{0, 0, 10, 10}, {0, 10, 10, 20}}));
    EXPECT_EQ(r.rectCount(), 2);
    EXPECT_EQ(r.bounds(), (RegionRect{0, 0, 10, 20}));
    EXPECT_TRUE(wellFormed(r, false));
}

TEST_F(UpdateRegionTest, AddRectAboveALoneRectangleWithItsSpanExtendsIt)
{
    UpdateRegion r;
    // Two spans in one band force a list. Cutting the second away leaves a list of one node, with
    // a count of 1, which is not the simple form with its count of 0.
    r.addRect({0, 5, 10, 10});
    r.addRect({20, 5, 30, 10});
    UpdateRegion cut({15, 0, 40, 20});
    r.subtract(r, cut); // a list holding the one rectangle (0,5)-(10,10)
    ASSERT_EQ(r.rectCount(), 1);
    // Ends in row 5, where the existing rectangle begins, and has the same span 0..10, so the node
    // grows upward and no second one appears.
    r.addRect({0, 0, 10, 5});
    EXPECT_EQ(rectsOf(r), (Rects{{0, 0, 10, 10}}));
    EXPECT_EQ(r.rectCount(), 1);
    EXPECT_EQ(r.bounds(), (RegionRect{0, 0, 10, 10}));

    // Growing upward into the rectangle above joins the two.
    UpdateRegion s({0, 0, 10, 4});
    s.addRect({0, 6, 10, 10});
    ASSERT_EQ(s.rectCount(), 2);
    // Fills rows 4 and 5 exactly, so it meets the rectangle above as well as the one below, and
    // all three become one.
    s.addRect({0, 4, 10, 6});
    EXPECT_EQ(rectsOf(s), (Rects{{0, 0, 10, 10}}));
    EXPECT_TRUE(wellFormed(s, true));
}

TEST_F(UpdateRegionTest, AddRectSplitsAndMergesBands)
{
    UpdateRegion r({0, 0, 10, 10});
    r.addRect({20, 0, 30, 10});
    // In rows 4 and 5 the span 5..25 overlaps both 0..10 and 20..30, which gives 0..30. The rows
    // above and below keep their two spans, so one band becomes three.
    r.addRect({5, 4, 25, 6}); // joins both spans in rows 4..5 only
    EXPECT_EQ(rectsOf(r), (Rects{{0, 0, 10, 4}, {20, 0, 30, 4}, {0, 4, 30, 6}, {0, 6, 10, 10}, {20, 6, 30, 10}}));
    EXPECT_TRUE(wellFormed(r, false));
    // A span between two spans without touching them goes between.
    r.addRect({12, 0, 14, 4});
    // Index 1 is the place between 0..10 and 20..30 in the first band, which shows that spans are
    // kept in order and not appended.
    EXPECT_EQ(rectsOf(r)[1], (RegionRect{12, 0, 14, 4}));
    // A span touching one grows it.
    r.addRect({10, 7, 12, 9});
    // The rectangle touched the span 0..10 at x = 10, so rows 7 and 8 now hold 0..12. The band of
    // rows 6 to 9 had to be split around them.
    EXPECT_TRUE(wellFormed(r, false));
    // Rows 7 and 8 still have the gap 12..20, so the full width is only partly covered, while
    // 0..12 is covered.
    EXPECT_EQ(r.classify({0, 7, 30, 9}), UpdateRegion::Partly);
    EXPECT_EQ(r.classify({0, 7, 12, 9}), UpdateRegion::Covered);
}

TEST_F(UpdateRegionTest, TheCombinationsOfTheQuickCasesAndTheBands)
{
    const UpdateRegion a({0, 0, 10, 10});
    const UpdateRegion below({0, 10, 10, 20});
    const UpdateRegion b({5, 5, 15, 15});
    UpdateRegion out;

    out.combine(a, below); // meet with the same span: one rectangle
    EXPECT_EQ(rectsOf(out), (Rects{{0, 0, 10, 20}}));

    out.combine(a, b);
    // Rows 0..5 hold only the first square, rows 5..10 hold 0..10 and 5..15 joined to 0..15, and
    // rows 10..15 hold only the second.
    EXPECT_EQ(rectsOf(out), (Rects{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
    EXPECT_EQ(out.bounds(), (RegionRect{0, 0, 15, 15}));
    EXPECT_TRUE(wellFormed(out, true));

    out.subtract(a, a);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(out.rectCount(), 0);
    // The operands are apart, so nothing is cut and the result stays simple.
    out.subtract(a, UpdateRegion({20, 20, 30, 30}));
    EXPECT_TRUE(out.isSimple());
    EXPECT_EQ(out.bounds(), a.bounds());
    out.subtract(a, b);
    // Only rows 5..10 lose something: 0..10 without 5..15 leaves 0..5.
    EXPECT_EQ(rectsOf(out), (Rects{{0, 0, 10, 5}, {0, 5, 5, 10}}));

    out.intersect(a, b);
    // A single rectangle as the result comes back in simple form, not as a list of one.
    EXPECT_TRUE(out.isSimple());
    EXPECT_EQ(out.bounds(), (RegionRect{5, 5, 10, 10}));
    out.intersect(a, UpdateRegion({20, 20, 30, 30}));
    EXPECT_TRUE(out.isEmpty());

    // A simple region containing the other's bounds: copies, no bands.
    UpdateRegion ring;
    // Two squares that share no rows or columns, so this operand cannot be simple.
    ring.combine(UpdateRegion({0, 0, 4, 4}), UpdateRegion({6, 6, 9, 9}));
    out.combine(UpdateRegion({-1, -1, 20, 20}), ring);
    EXPECT_TRUE(out.isSimple());
    out.intersect(UpdateRegion({-1, -1, 20, 20}), ring);
    // Clipping by a rectangle that contains everything must give the other operand back unchanged.
    EXPECT_EQ(rectsOf(out), rectsOf(ring));
}

TEST_F(UpdateRegionTest, ClassifyAnswersGapsSpansAndCover)
{
    UpdateRegion r({0, 0, 10, 10});
    r.addRect({0, 20, 10, 30});
    // Added last but it belongs to the first band, beside 0..10, so the region has two spans in
    // rows 0..10 and one in rows 20..30.
    r.addRect({20, 0, 30, 10});
    const struct {
        RegionRect rect;
        UpdateRegion::Coverage expected;
    } cases[] = {
        {{0, 12, 10, 18}, UpdateRegion::Outside},  // in the gap between two bands
        {{12, 0, 18, 10}, UpdateRegion::Outside},  // in the gap inside a band
        {{0, 5, 10, 25}, UpdateRegion::Partly},    // a rectangle, the gap and the next
        {{5, 2, 25, 4}, UpdateRegion::Partly},     // across the gap in a band
        {{2, 2, 8, 8}, UpdateRegion::Covered},
        {{0, 20, 10, 30}, UpdateRegion::Covered},
        {{40, 40, 50, 50}, UpdateRegion::Outside}, // beyond the bounds
        {{5, 5, 5, 9}, UpdateRegion::Outside},     // empty
        {{8, 28, 12, 40}, UpdateRegion::Partly},
    };
    for (const auto& c : cases) EXPECT_EQ(r.classify(c.rect), c.expected) << describe({c.rect});

    const UpdateRegion simple({0, 0, 10, 10});
    EXPECT_EQ(simple.classify({2, 2, 5, 5}), UpdateRegion::Covered);
    EXPECT_EQ(simple.classify({5, 5, 15, 15}), UpdateRegion::Partly);
    // Edges are exclusive: the region ends at x = 10, so a rectangle that begins there shares no
    // pixel with it.
    EXPECT_EQ(simple.classify({10, 0, 15, 5}), UpdateRegion::Outside);
}

TEST_F(UpdateRegionTest, CopyMoveOffsetAndIteration)
{
    UpdateRegion r;
    r.combine(UpdateRegion({0, 0, 10, 10}), UpdateRegion({5, 5, 15, 15}));
    UpdateRegion longer;
    // Squares 5 wide every 20 pixels never touch, so each one needs a node of its own.
    for (int i = 0; i < 6; ++i) longer.addRect({i * 20, 0, i * 20 + 5, 5});
    ASSERT_EQ(longer.rectCount(), 6);
    r.copyTo(longer); // reuses three nodes, frees three
    EXPECT_EQ(rectsOf(longer), rectsOf(r));
    EXPECT_EQ(longer.rectCount(), 3);
    EXPECT_TRUE(wellFormed(longer, true));
    // The opposite case: a simple destination has no nodes to reuse.
    UpdateRegion shorter({0, 0, 1, 1});
    longer.copyTo(shorter);
    EXPECT_EQ(rectsOf(shorter), rectsOf(r));
    // Copying a region onto itself must leave its rectangles in place.
    r.copyTo(r);
    EXPECT_EQ(r.rectCount(), 3);

    UpdateRegion taken;
    // The source must end up empty with a count of 0, so that the same rectangles are not held
    // twice.
    taken.moveFrom(longer);
    EXPECT_TRUE(longer.isEmpty());
    EXPECT_EQ(longer.rectCount(), 0);
    EXPECT_EQ(rectsOf(taken), rectsOf(r));
    UpdateRegion fromSimple;
    UpdateRegion simple({1, 2, 3, 4});
    fromSimple.moveFrom(simple);
    EXPECT_TRUE(simple.isEmpty());
    EXPECT_EQ(fromSimple.bounds(), (RegionRect{1, 2, 3, 4}));

    taken.offset(-5, 100);
    EXPECT_EQ(rectsOf(taken), (Rects{{-5, 100, 5, 105}, {-5, 105, 10, 110}, {0, 110, 10, 115}}));
    EXPECT_EQ(taken.bounds(), (RegionRect{-5, 100, 10, 115}));
    UpdateRegion empty;
    // Moving an empty region must leave the default bounds; shifting them would give (3,3)-(3,3),
    // which is empty too but not cleared.
    empty.offset(3, 3);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.bounds(), RegionRect{});

    // The clip trims rows 100..105 to 104..105 and their left edge from -5 to 0. The second band
    // becomes 0..10 in rows 105..110 and the third 0..10 in rows 110..111; with equal spans they
    // join to rows 105..111.
    taken.intersectRect({0, 104, 100, 111});
    EXPECT_EQ(rectsOf(taken), (Rects{{0, 104, 5, 105}, {0, 105, 10, 111}}));
}

TEST_F(UpdateRegionTest, CoordinatesAtTheLimitsDoNotOverflow)
{
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    // Its width does not fit in 32 signed bits, so any step that subtracted one edge from the
    // other in int32_t would overflow.
    const UpdateRegion whole({lo, lo, hi, hi});
    const UpdateRegion middle({-10, -10, 10, 10});
    UpdateRegion out;
    out.subtract(whole, middle);
    // A frame around the hole: a full band above, a left and a right piece beside it, and a full
    // band below.
    EXPECT_EQ(rectsOf(out), (Rects{{lo, lo, hi, -10}, {lo, -10, -10, 10}, {10, -10, hi, 10}, {lo, 10, hi, hi}}));
    EXPECT_TRUE(wellFormed(out, true));
    EXPECT_EQ(out.classify({lo, lo, hi, hi}), UpdateRegion::Partly);
    EXPECT_EQ(out.classify({lo, lo, hi, -10}), UpdateRegion::Covered);
    EXPECT_EQ(out.classify({-1, -1, 1, 1}), UpdateRegion::Outside);
    // The destination is also an operand. Filling the hole must bring the four pieces back to one
    // rectangle.
    out.combine(out, middle);
    EXPECT_EQ(rectsOf(out), (Rects{{lo, lo, hi, hi}}));
    out.addRect({hi - 1, lo, hi, hi});
    EXPECT_EQ(out.bounds(), (RegionRect{lo, lo, hi, hi}));

    // Moving past the limits saturates; what loses every pixel is dropped.
    UpdateRegion edge;
    // Rows 5..10 hold both spans, with the second one ending exactly at the limit.
    edge.combine(UpdateRegion({hi - 10, 0, hi - 5, 10}), UpdateRegion({hi - 3, 5, hi, 20}));
    edge.offset(4, 0);
    // By 4 the first span becomes hi - 6..hi - 1. Both edges of the second saturate at hi, so it
    // vanishes, and rows 10..20 with it. The two bands left now have equal spans, which offset
    // does not merge; hence the looser check below.
    EXPECT_EQ(rectsOf(edge), (Rects{{hi - 6, 0, hi - 1, 5}, {hi - 6, 5, hi - 1, 10}}));
    EXPECT_TRUE(wellFormed(edge, false));
    // Now both edges of the remaining spans reach hi, so nothing is left.
    edge.offset(10, 0);
    EXPECT_TRUE(edge.isEmpty());
    EXPECT_EQ(edge.rectCount(), 0);
    UpdateRegion simple({lo, lo, lo + 2, lo + 2});
    // The simple form follows the same rule at the lower limit: lo and lo + 2 both saturate at lo.
    simple.offset(-5, 0);
    EXPECT_TRUE(simple.isEmpty());
}

TEST_F(UpdateRegionTest, TheNodesComeFromTheCountedPool)
{
    // The fixture holds one start: a second start and end keep the pool.
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    // Starts are counted: this end matches the second start only, and the nodes used below still
    // need the first.
    Hcy::GP::endRegionPool();
    {
        UpdateRegion r;
        // One pixel wide every three, so no two rectangles touch and each one takes a node. The
        // first, held without a node while it was alone, takes one as well once the list exists.
        for (int i = 0; i < 100; ++i) r.addRect({i * 3, 0, i * 3 + 1, 1});
        EXPECT_EQ(r.rectCount(), 100);
        EXPECT_EQ(Hcy::GP::regionNodesInUse(), 100u);
    }
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), 0u);
}

// A plain TEST, not the fixture, so no pool is started when it begins.
TEST(UpdateRegionPoolTest, NodesWithoutAStartedPoolAreRefused)
{
    UpdateRegion simple({0, 0, 4, 4}); // needs no node
    EXPECT_TRUE(simple.isSimple());
    // A second, separate rectangle needs a list, and with no pool that means bad_alloc. The region
    // must come out of the failed call unchanged.
    EXPECT_THROW(simple.addRect({10, 10, 12, 12}), std::bad_alloc);
    EXPECT_EQ(rectsOf(simple), (Rects{{0, 0, 4, 4}}));
    // Ending a pool that is not started does nothing.
    Hcy::GP::endRegionPool();
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    simple.addRect({10, 10, 12, 12});
    EXPECT_EQ(simple.rectCount(), 2);
    // This region outlives the pool, so it has to give its nodes back before the pool ends.
    simple.clear();
    Hcy::GP::endRegionPool();
}

namespace {

// The plane of the randomised test: a bitmap of kSize x kSize pixels at
// (kOrigin, kOrigin); every rectangle lies inside it.
constexpr int32_t kOrigin = -4, kSize = 40;
using Bitmap = std::vector<uint8_t>;

// Counts how often each pixel is covered. Overlapping rectangles leave a 2, which can never equal
// the 1 that paint writes, so comparing the maps also proves that the rectangles are disjoint.
Bitmap bitmapOf(const UpdateRegion& region)
{
    // Pixel (x, y) is at (y + 4) * 40 + x + 4: (-4, -4) is at 0 and (35, 35) at 1599, the last
    // one.
    Bitmap bits(size_t(kSize * kSize), 0);
    for (const RegionRect& r : region)
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) bits[size_t((y - kOrigin) * kSize + x - kOrigin)] += 1;
    return bits;
}

// Writes 1 however often a pixel is painted, which keeps these maps to 0 and 1 as the bitwise
// operations on them expect.
void paint(Bitmap& bits, const RegionRect& r)
{
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) bits[size_t((y - kOrigin) * kSize + x - kOrigin)] = 1;
}

UpdateRegion::Coverage coverageIn(const Bitmap& bits, const RegionRect& r)
{
    // An empty rectangle visits no pixel and leaves both flags false, which gives Outside, the
    // same answer classify must give.
    bool in = false, out = false;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) (bits[size_t((y - kOrigin) * kSize + x - kOrigin)] ? in : out) = true;
    if (!in) return UpdateRegion::Outside;
    return out ? UpdateRegion::Partly : UpdateRegion::Covered;
}

} // namespace

TEST_F(UpdateRegionTest, RandomRegionsAgreeWithABitmap)
{
    // A fixed seed, so a failing round comes up again on the next run with the same library.
    std::mt19937 random(20240611);
    auto randomRect = [&](int32_t maxSize) {
        // Corners lie in -4..35 and the far edges are cut to 36, so painting never leaves the
        // bitmap. A size of 0 is allowed, which mixes empty rectangles into the input.
        std::uniform_int_distribution<int32_t> at(kOrigin, kOrigin + kSize - 1);
        std::uniform_int_distribution<int32_t> size(0, maxSize);
        const int32_t left = at(random), top = at(random);
        return RegionRect{left, top, std::min(left + size(random), kOrigin + kSize),
                          std::min(top + size(random), kOrigin + kSize)};
    };
    // A region of a few rectangles, built by addRect or by unions, and the
    // bitmap it must cover.
    auto randomRegion = [&](UpdateRegion& region, Bitmap& bits, bool& coalesced) {
        region.clear();
        bits.assign(size_t(kSize * kSize), 0);
        // 0 is included, so empty operands take part in the combinations as well.
        const int n = std::uniform_int_distribution<int>(0, 7)(random);
        const bool byAddRect = random() % 2 == 0;
        // Only unions promise merged bands; a region built by addRect may keep equal bands that
        // meet.
        coalesced = !byAddRect;
        for (int i = 0; i < n; ++i) {
            const RegionRect r = randomRect(18);
            if (byAddRect) region.addRect(r);
            else region.combine(region, UpdateRegion(r));
            paint(bits, r);
        }
        ASSERT_TRUE(wellFormed(region, !byAddRect));
        ASSERT_EQ(bitmapOf(region), bits);
    };

    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        UpdateRegion a, b;
        Bitmap aBits, bBits;
        bool aCoalesced = false, bCoalesced = false;
        // An ASSERT inside the lambda returns from the lambda alone; this wrapper makes its
        // failure end the test too.
        ASSERT_NO_FATAL_FAILURE(randomRegion(a, aBits, aCoalesced));
        ASSERT_NO_FATAL_FAILURE(randomRegion(b, bBits, bCoalesced));

        Bitmap unite(aBits.size()), minus(aBits.size()), both(aBits.size());
        for (size_t i = 0; i < aBits.size(); ++i) {
            // The expected maps are worked out pixel by pixel, without using any region code.
            unite[i] = aBits[i] | bBits[i];
            minus[i] = aBits[i] & !bBits[i];
            both[i] = aBits[i] & bBits[i];
        }
        const struct {
            // The three combinations have the same signature, so one loop can run them all through
            // a member pointer.
            void (UpdateRegion::*operation)(const UpdateRegion&, const UpdateRegion&);
            const Bitmap& expected;
            const char* name;
        } operations[] = {
            {&UpdateRegion::combine, unite, "union"},
            {&UpdateRegion::subtract, minus, "subtraction"},
            {&UpdateRegion::intersect, both, "intersection"},
        };
        for (const auto& op : operations) {
            SCOPED_TRACE(op.name);
            UpdateRegion third;
            (third.*op.operation)(a, b);
            // Bands an operand left apart may be copied below the other's
            // last band; everything else is merged.
            ASSERT_TRUE(wellFormed(third, aCoalesced && bCoalesced));
            ASSERT_EQ(bitmapOf(third), op.expected) << "a " << describe(rectsOf(a)) << "b " << describe(rectsOf(b));
            // Into either operand: the same rectangles as into a third region.
            UpdateRegion intoA(a), intoB(b);
            (intoA.*op.operation)(intoA, b);
            (intoB.*op.operation)(a, intoB);
            // The destination may be an operand, so its old rectangles must be read before the
            // result replaces them. The list itself must match here, not just the pixels.
            ASSERT_EQ(rectsOf(intoA), rectsOf(third));
            ASSERT_EQ(rectsOf(intoB), rectsOf(third));
            ASSERT_EQ(intoA.bounds(), third.bounds());
        }

        // addRect onto either form, and classify against the bitmap.
        UpdateRegion grown(a);
        Bitmap grownBits = aBits;
        for (int i = 0; i < 3; ++i) {
            const RegionRect r = randomRect(25);
            grown.addRect(r);
            paint(grownBits, r);
            // Checked after each addition, since every addRect starts from the list the one before
            // it left.
            ASSERT_TRUE(wellFormed(grown, false));
            ASSERT_EQ(bitmapOf(grown), grownBits) << describe(rectsOf(grown));
        }
        // The grown region may hold equal bands left unmerged, so classify has to see cover that
        // runs across two of them.
        for (int i = 0; i < 8; ++i) {
            const RegionRect r = randomRect(20);
            ASSERT_EQ(grown.classify(r), coverageIn(grownBits, r)) << describe({r}) << "in " << describe(rectsOf(grown));
        }
    }
}

namespace {

// The bounding box of a bitmap's pixels ({} for none).
RegionRect boxOf(const Bitmap& bits)
{
    // Starts inside out, so the first pixel sets all four edges. If none is found, left keeps its
    // start value, which is how the empty case is recognised.
    RegionRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
            if (bits[size_t(y * kSize + x)])
                box = {std::min(box.left, x + kOrigin), std::min(box.top, y + kOrigin),
                       std::max(box.right, x + kOrigin + 1), std::max(box.bottom, y + kOrigin + 1)};
    return box.left == INT32_MAX ? RegionRect{} : box;
}

} // namespace

// Combination results are kept flat until something needs the list: long
// chains of operations mixing flat results, lists and simple regions (as
// operands, as destinations, copied, moved, grown, moved about and
// clipped) must cover the same pixels as a bitmap at every step.
TEST_F(UpdateRegionTest, ChainsOfOperationsAgreeWithABitmap)
{
    std::mt19937 random(7031);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto randomRect = [&](int32_t maxSize) {
        std::uniform_int_distribution<int32_t> at(kOrigin, kOrigin + kSize - 1), size(0, maxSize);
        const int32_t left = at(random), top = at(random);
        return RegionRect{left, top, std::min(left + size(random), kOrigin + kSize),
                          std::min(top + size(random), kOrigin + kSize)};
    };
    // With only four regions the three indices often coincide, so the destination is frequently
    // one operand or both.
    constexpr int kRegions = 4;
    UpdateRegion regions[kRegions];
    Bitmap bits[kRegions];
    for (Bitmap& b : bits) b.assign(size_t(kSize * kSize), 0);

    for (int step = 0; step < 20000; ++step) {
        const int i = pick(kRegions), j = pick(kRegions), k = pick(kRegions);
        const int operation = pick(10);
        SCOPED_TRACE("step " + std::to_string(step) + " operation " + std::to_string(operation));
        // Copies of the maps before the step: a move empties the source's map and then has to hand
        // its old content to the destination.
        const Bitmap bj = bits[j], bk = bits[k];
        // Unions and subtractions have two numbers each, so they come up twice as often as the
        // other operations.
        switch (operation) {
        case 0:
        case 1:
            regions[i].combine(regions[j], regions[k]);
            for (size_t p = 0; p < bj.size(); ++p) bits[i][p] = bj[p] | bk[p];
            break;
        case 2:
        case 3:
            regions[i].subtract(regions[j], regions[k]);
            for (size_t p = 0; p < bj.size(); ++p) bits[i][p] = bj[p] & !bk[p];
            break;
        case 4:
            regions[i].intersect(regions[j], regions[k]);
            for (size_t p = 0; p < bj.size(); ++p) bits[i][p] = bj[p] & bk[p];
            break;
        case 5: {
            const RegionRect r = randomRect(14);
            regions[i].addRect(r);
            paint(bits[i], r);
            break;
        }
        case 6: {
            // Copied or moved: the source keeps its rectangles or is empty.
            if (pick(2) == 0) {
                // The indices may be equal here, so assigning a region to itself is covered.
                // Moving one onto itself is left out by the test below.
                regions[i] = regions[j];
            } else if (i != j) {
                regions[i] = std::move(regions[j]);
                EXPECT_TRUE(regions[j].isEmpty());
                bits[j].assign(bits[j].size(), 0);
            }
            bits[i] = bj;
            break;
        }
        case 7: {
            const RegionRect clip = randomRect(30);
            regions[i].intersectRect(clip);
            // The clip is painted into a map of its own; an empty clip leaves it at zero and so
            // clears the region's map.
            Bitmap clipBits(bits[i].size(), 0);
            paint(clipBits, clip);
            for (size_t p = 0; p < clipBits.size(); ++p) bits[i][p] &= clipBits[p];
            break;
        }
        case 8: {
            // There and back: the same pixels.
            const int32_t dx = pick(9) - 4, dy = pick(9) - 4;
            // Each shift is at most 4 pixels, far from the coordinate limits, so nothing is
            // dropped on the way. Going back at once keeps the region inside the bitmap's plane.
            regions[i].offset(dx, dy);
            regions[i].offset(-dx, -dy);
            break;
        }
        case 9: {
            const RegionRect r = randomRect(10);
            // Only asks, so that a flat result may still be flat for the next step.
            ASSERT_EQ(regions[i].classify(r), coverageIn(bits[i], r)) << describe({r}) << "in "
                                                                      << describe(rectsOf(regions[i]));
            break;
        }
        }
        const UpdateRegion& region = regions[i];
        ASSERT_EQ(bitmapOf(region), bits[i]) << describe(rectsOf(region));
        // The bounds must fit tightly after every step, also when a subtraction or a clip has just
        // removed an outer edge.
        ASSERT_EQ(region.bounds(), boxOf(bits[i]));
        ASSERT_EQ(region.isEmpty(), boxOf(bits[i]).isEmpty());
        // The simple form counts 0 although it yields one rectangle, so it is left out. The
        // structure check below builds the list, and doing that only every 16th step lets flat
        // results live on as operands.
        if (!region.isSimple()) { ASSERT_EQ(int32_t(rectsOf(region).size()), region.rectCount()); }
        // Now and then the list itself: links, order and count.
        if (step % 16 == 0) { ASSERT_TRUE(wellFormed(region, false)); }
    }
}

TEST_F(UpdateRegionTest, CombinationResultsHoldNoNodesUntilTheListIsAsked)
{
    UpdateRegion a, b;
    for (int i = 0; i < 20; ++i) {
        // The tops go down by one row per rectangle, so the first region breaks up into many
        // bands, while the second is a row of 20 thin columns.
        a.addRect({i * 4, i, i * 4 + 3, i + 10});
        b.addRect({i * 4 + 1, 0, i * 4 + 2, 40});
    }
    // Measured and not worked out, because the stepped rectangles take more than one node each.
    const uint32_t operandNodes = Hcy::GP::regionNodesInUse();
    UpdateRegion joined;
    joined.combine(a, b);
    // The union takes no node from the pool: the count is still that of the two operands.
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), operandNodes);
    // Asking what it covers reads it in place.
    EXPECT_EQ(joined.classify({0, 0, 3, 10}), UpdateRegion::Covered);
    EXPECT_EQ(joined.classify({0, 0, 3, 11}), UpdateRegion::Partly);
    EXPECT_EQ(joined.classify({3, 0, 4, 1}), UpdateRegion::Outside);
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), operandNodes);
    UpdateRegion copy(joined);
    // Iterating does not build the list either; the node count checked after the next combination
    // would show it.
    const Rects expected = rectsOf(joined);
    // A combination into a list operand gives its nodes back.
    a.combine(a, b);
    // The old list of a is gone and its new content is flat, as are joined and the copy, so only
    // the nodes of b remain.
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), uint32_t(b.rectCount()));
    EXPECT_EQ(rectsOf(a), expected);
    // The list, asked for, holds the same rectangles.
    ASSERT_TRUE(wellFormed(copy, false));
    EXPECT_EQ(rectsOf(copy), expected);
    // The structure check above asked the copy for its first node, so the copy now holds one node
    // per rectangle. The other two results are still flat and add nothing.
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), uint32_t(b.rectCount() + copy.rectCount()));
}
