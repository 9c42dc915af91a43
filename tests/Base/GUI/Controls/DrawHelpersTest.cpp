// The small geometry and drawing helpers the panels' controls hit-test and
// draw with: rectangle rules, update regions as iterated, single-pixel
// blending, the clip, offset and origin scopes on a 16 x 16 picture,
// references to shared pictures by id, and the mouse predicates.

#include "Base/GUI/Controls/DrawScopes.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ResourceManagerBase.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using Hcy::UIA::Picture;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;

// Takes away leftovers of an origin or clip before the fill, so each test starts from a plain
// picture. A failed resize is reported but does not stop the test.
void blank(Picture& p, int32_t size, uint32_t colour)
{
    EXPECT_TRUE(p.resize(size, size, true));
    p.resetOrigin();
    p.resetClipRect();
    p.fill(colour);
}

// The pixels of the picture that hold the colour, as one rectangle; empty
// when none or when they do not form one.
Rect paintedArea(const Picture& p, uint32_t colour)
{
    // The box starts inside out, so the first matching pixel sets all four sides: min(INT32_MAX,
    // x) is x and max(INT32_MIN, x + 1) is x + 1.
    Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t count = 0;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) == colour) {
                ++count;
                // Right and bottom are exclusive, hence the + 1: a single pixel at 3, 5 gives 3,
                // 5, 4, 6, one wide and one high.
                box = Rect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                           std::max(box.bottom, y + 1)};
            }
    // A solid rectangle has as many matching pixels as its box has room for: 8, 2, 12, 10 needs 4
    // x 8 = 32. A hole or a stray pixel breaks the equality. The zero count is tested first, so
    // the inside-out box is never measured.
    if (count == 0 || count != box.width() * box.height()) return Rect{};
    return box;
}

} // namespace

TEST(RectRules, ContainsIntersectsAndMoves)
{
    const Rect ten{0, 0, 10, 10};
    struct PointCase {
        Rect rect;
        Point point;
        bool inside;
    };
    // Left and top belong to a rectangle, right and bottom do not: 9, 9 is in the ten by ten one,
    // 10, 5 is out. A rectangle of no size does not even hold its own corner.
    const PointCase points[] = {
        {ten, {0, 0}, true},          {ten, {9, 9}, true},          {ten, {10, 5}, false},
        {ten, {5, 10}, false},        {ten, {-1, 5}, false},        {Rect{5, 5, 5, 5}, {5, 5}, false},
        {Rect{8, 0, 2, 10}, {5, 5}, false}, // right of left: empty, wrong way round
    };
    for (const PointCase& c : points)
        EXPECT_EQ(c.rect.contains(c.point), c.inside) << c.point.x << "," << c.point.y;

    struct RectCase {
        Rect outer, inner;
        bool contained;
    };
    // An empty inner rectangle counts as contained when it lies within the outer one, as at 5, 5,
    // but not at 20, 20. An empty outer one contains nothing, not even its equal.
    const RectCase rects[] = {
        {ten, {2, 2, 10, 10}, true},  {ten, {2, 2, 11, 10}, false}, {ten, {5, 5, 5, 5}, true},
        {ten, {20, 20, 20, 20}, false}, {Rect{3, 3, 3, 3}, {3, 3, 3, 3}, false}, {ten, ten, true},
    };
    for (const RectCase& c : rects)
        EXPECT_EQ(c.outer.containsRect(c.inner), c.contained) << c.inner.left << "," << c.inner.right;

    struct MeetCase {
        Rect a, b;
        bool meet;
        Rect overlap;
    };
    // Rectangles that only share an edge, such as the two at x = 10, do not meet, and where there
    // is no meeting the overlap is the default rectangle.
    const MeetCase meets[] = {
        {ten, {10, 0, 20, 10}, false, {}},
        {ten, {5, 5, 15, 15}, true, {5, 5, 10, 10}},
        {ten, {0, 0, 0, 0}, false, {}},
        {Rect{}, Rect{}, false, {}},
        {Rect{4, 4, 4, 9}, ten, false, {}}, // empty inside the other
        {ten, {-5, 2, 3, 4}, true, {0, 2, 3, 4}},
    };
    for (const MeetCase& c : meets) {
        // Asked both ways round, since the answer must not depend on which rectangle is asked.
        EXPECT_EQ(c.a.intersects(c.b), c.meet);
        EXPECT_EQ(c.b.intersects(c.a), c.meet);
        EXPECT_EQ(c.a.intersected(c.b), c.overlap);
        // The in-place intersect alters its object, so it works on a copy and must agree with
        // intersected().
        Rect changed = c.a;
        changed.intersect(c.b);
        EXPECT_EQ(changed, c.overlap);
    }

    Rect moved{5, 5, 15, 25};
    // The size is kept, 10 x 20, so the corner at 0, 100 puts right and bottom at 10 and 120.
    moved.moveTo(Point{0, 100});
    EXPECT_EQ(moved, (Rect{0, 100, 10, 120}));
    EXPECT_EQ((Rect{1, 2, 3, 4}.translated(Point{10, -2})), (Rect{11, 0, 13, 2}));
}

TEST(UpdateRegionAsIterated, AnEmptySetYieldsNothingAndARectangleItself)
{
    // The pool must run before a region is used. The block below destroys the region before
    // endRegionPool() is called.
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    {
        auto rects = [](const Hcy::GP::UpdateRegion& region) {
            std::vector<Hcy::GP::RegionRect> out;
            for (const Hcy::GP::RegionRect& r : region) out.push_back(r);
            return out;
        };
        Hcy::GP::UpdateRegion region;
        // Left equals right, so the rectangle has height but no width and counts as empty.
        region.set(Hcy::GP::RegionRect{4, 4, 4, 9});
        EXPECT_TRUE(rects(region).empty());
        EXPECT_TRUE(region.isEmpty());
        region.set(Hcy::GP::RegionRect{5, 5, 8, 8});
        EXPECT_EQ(rects(region), (std::vector<Hcy::GP::RegionRect>{{5, 5, 8, 8}}));
        // A banded region set to a rectangle gives its list up.
        region.addRect(Hcy::GP::RegionRect{20, 20, 30, 30});
        region.set(Hcy::GP::RegionRect{1, 1, 2, 2});
        EXPECT_EQ(rects(region), (std::vector<Hcy::GP::RegionRect>{{1, 1, 2, 2}}));
        // The count is of the banded list only: it is 0 here although iterating still yields the
        // single rectangle.
        EXPECT_EQ(region.rectCount(), 0);
    }
    Hcy::GP::endRegionPool();
}

// Alpha 255 stores, 0 leaves the pixel, anything between blends each
// channel by (source a + destination (256 - a)) >> 8.
TEST(BlendPixel, StoresSkipsOrBlendsByAlpha)
{
    struct Case {
        uint32_t destination, colour, expected;
    };
    // A blended pixel ends with a zero top byte even over an opaque destination; only the store
    // and the skip leave a full 0xFF there.
    const Case cases[] = {
        {kBlack, 0x80FF0000, 0x007F0000},  // red 255 * 128 >> 8 = 127
        {kBlack, 0x00FFFFFF, kBlack},      // alpha 0: nothing
        {kBlack, 0xFF00FF00, 0xFF00FF00},  // alpha 255: stored as it is
        {kWhite, 0x40000000, 0x00BFBFBF},  // 255 * 192 >> 8 = 191 per channel
        {0xFF102030, 0x01FFFFFF, 0x00102030}, // (255 + c * 255) >> 8 keeps small channels
    };
    for (const Case& c : cases) {
        Picture p;
        blank(p, 4, c.destination);
        // With the origin at 1, 2 the blend at 1, 1 lands on 2, 3, while pixel() reads without the
        // origin. An ignored origin would change 1, 1 instead.
        p.setOrigin(1, 2);
        p.blendPixel(1, 1, c.colour);
        EXPECT_EQ(p.pixel(2, 3), c.expected) << std::hex << c.colour;
        EXPECT_EQ(p.pixel(1, 1), c.destination) << "only the one pixel, at the origin's offset";
    }
    const uint32_t red = []() {
        Picture p;
    blank(p, 2, kBlack);
        p.blendPixel(0, 0, 0x80FF0000);
        return (p.pixel(0, 0) >> 16) & 0xFF;
    }();
    // The exact half is 127.5, so the tolerance of one accepts rounding either way.
    EXPECT_NEAR(double(red), 127.0, 1.0);
}

// Nested clip scopes clip to the intersection of both and give the outer
// clip back when the inner one ends; the outer one ends unclipped.
TEST(DrawScopes, NestedClipScopesIntersectAndRestore)
{
    Picture p;
    blank(p, 16, kBlack);
    {
        Hcy::UIA::PictureClipScope outer(p, Rect{2, 2, 12, 12});
        {
            Hcy::UIA::PictureClipScope inner(p, Rect{8, 0, 16, 10});
            // The fill covers the whole picture, so the clip alone shapes the result: x from 8 to
            // 12 and y from 2 to 10.
            p.fillRect(0, 0, 16, 16, kRed);
            EXPECT_EQ(paintedArea(p, kRed), (Rect{8, 2, 12, 10}));
        }
        EXPECT_TRUE(p.isClipping());
        EXPECT_EQ(p.clipRect(), (Rect{2, 2, 12, 12}));
        p.fill(kBlack);
        p.fillRect(0, 0, 16, 16, kWhite);
        EXPECT_EQ(paintedArea(p, kWhite), (Rect{2, 2, 12, 12}));

        // setClip narrows within the clip the scope found, not the last one.
        Hcy::UIA::PictureClipScope again(p, Rect{0, 0, 4, 4});
        // The first clip left 2, 2, 4, 4, which shares nothing with the new one. Narrowing the
        // outer 2, 2, 12, 12 instead leaves 10, 10, 12, 12.
        again.setClip(Rect{10, 10, 16, 16});
        p.fill(kBlack);
        p.fillRect(0, 0, 16, 16, kRed);
        EXPECT_EQ(paintedArea(p, kRed), (Rect{10, 10, 12, 12}));
    }
    EXPECT_FALSE(p.isClipping());
    p.fill(kBlack);
    p.fillRectArea(Rect{0, 0, 16, 16}, kWhite);
    EXPECT_EQ(paintedArea(p, kWhite), (Rect{0, 0, 16, 16}));
}

TEST(DrawScopes, OffsetAndOriginScopesPutBackWhatTheyFound)
{
    Picture p;
    blank(p, 16, kBlack);
    // Origin and clip start away from their defaults, so that putting them back can be told from
    // merely resetting them.
    p.setOrigin(1, 1);
    p.setClipRect(Rect{0, 0, 10, 10});
    {
        // The offset adds to the origin found: 1 + 4 = 5 and 1 + 3 = 4.
        PictureOffsetScope shifted(p, Point{4, 3});
        EXPECT_EQ(p.originX(), 5);
        EXPECT_EQ(p.originY(), 4);
        p.fillRectArea(Rect{0, 0, 2, 2}, kRed);
        EXPECT_EQ(paintedArea(p, kRed), (Rect{5, 4, 7, 6}));
        {
            Hcy::UIA::PictureClipScope clip(p, Rect{0, 0, 1, 1});
            // Scopes end in reverse order, this one before the clip and both before the outer
            // offset, so each finds the state it saved against.
            PictureOffsetScope again(p, Point{-5, -4});
        }
    }
    EXPECT_EQ(p.originX(), 1);
    EXPECT_EQ(p.originY(), 1);
    EXPECT_TRUE(p.isClipping());
    EXPECT_EQ(p.clipRect(), (Rect{0, 0, 10, 10}));

    // Without a clip at the start, none at the end.
    Picture q;
    blank(q, 16, kBlack);
    {
        PictureOffsetScope shifted(q, Point{2, 2});
        // Set directly on the picture, not through a clip scope, so it is the offset scope that
        // must take this clip away again.
        q.setClipRect(Rect{0, 0, 1, 1});
    }
    EXPECT_FALSE(q.isClipping());
    EXPECT_EQ(q.originX(), 0);

    Point scroll{7, 9};
    {
        // The scope works on the caller's own point and writes the saved value back over whatever
        // was assigned meanwhile.
        OriginScope saved(scroll);
        scroll = Point{-1, 400};
    }
    EXPECT_EQ(scroll, (Point{7, 9}));
}

namespace {

struct Shared {
    int id;
};

// A manager as the references see it: objects handed out and given back
// by id, counted.
class CountingManager {
public:
    Shared* acquire(uint32_t id)
    {
        ++acquired[id];
        // Id 404 stands for an object the manager cannot give. Other ids create theirs on first
        // use, and map entries stay in place, so the pointers handed out remain valid.
        return id == 404 ? nullptr : &objects[id];
    }
    // Only counts; the object stays in the map, and a stale pointer would not show as a crash.
    void release(uint32_t id) { ++released[id]; }
    std::map<uint32_t, Shared> objects;
    std::map<uint32_t, int> acquired, released;
};

using SharedRef = Hcy::TKL::DETAIL::ResourceRef<Shared, CountingManager>;

} // namespace

TEST(ResourceRefRules, AssignAcquireAndRelease)
{
    // Declared before the references, so it is destroyed after them.
    CountingManager manager;
    SharedRef ref;
    EXPECT_TRUE(ref.assign(7, &manager)) << "a new id is acquired: the look changed";
    ASSERT_NE(ref.get(), nullptr);
    Shared* held = ref.get();
    EXPECT_FALSE(ref.assign(7, &manager)) << "the same id again with the object held";
    EXPECT_EQ(ref.get(), held);
    EXPECT_EQ(manager.acquired[7], 1);
    EXPECT_TRUE(ref.assign(0, &manager)) << "id 0 releases the old object";
    EXPECT_EQ(manager.released[7], 1);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(ref.id(), 0u);
    EXPECT_FALSE(ref.assign(9, nullptr)) << "no manager: nothing acquired";
    // The id is kept although nothing was acquired.
    EXPECT_EQ(ref.id(), 9u);

    // Holds only the id; the object is fetched by the first acquire() that gets a manager, and the
    // failed call before it does no harm.
    SharedRef lazy(5);
    EXPECT_FALSE(lazy.acquire(nullptr)) << "an id and no manager";
    EXPECT_TRUE(lazy.acquire(&manager));
    EXPECT_TRUE(lazy.acquire(&manager));
    EXPECT_EQ(manager.acquired[5], 1) << "held: not acquired twice";
    SharedRef missing(404);
    // True therefore does not promise an object: a caller still has to look at get().
    EXPECT_TRUE(missing.acquire(&manager)) << "a manager that answers null still counts as acquired";
    EXPECT_EQ(missing.get(), nullptr);
    SharedRef none;
    EXPECT_TRUE(none.acquire(nullptr)) << "id 0 needs nothing";
}

TEST(MousePredicates, ButtonAndActionPairs)
{
    struct Case {
        int32_t button, action;
        bool doubleClick, rightDoubleClick, leftRelease;
    };
    // Each predicate needs both its button and its action to match, so the middle double click,
    // the right release and the left press answer no to all three.
    const Case cases[] = {
        {Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick, true, false, false},
        {Hcy::UIA::MouseRight, Hcy::UIA::MouseDoubleClick, false, true, false},
        {Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp, false, false, true},
        {Hcy::UIA::MouseRight, Hcy::UIA::MouseUp, false, false, false},
        {Hcy::UIA::MouseMiddle, Hcy::UIA::MouseDoubleClick, false, false, false},
        {Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown, false, false, false},
    };
    for (const Case& c : cases) {
        Hcy::UIA::MouseEvent event;
        event.button = c.button;
        event.action = c.action;
        EXPECT_EQ(event.isDoubleClick(), c.doubleClick) << c.button << "/" << c.action;
        EXPECT_EQ(event.isRightDoubleClick(), c.rightDoubleClick) << c.button << "/" << c.action;
        EXPECT_EQ(event.isLeftRelease(), c.leftRelease) << c.button << "/" << c.action;
    }
}
