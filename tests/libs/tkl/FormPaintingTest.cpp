#include "libs/tkl/Form.h"

#include "libs/gp/UpdateRegion.h"
#include "tests/libs/tkl/FormRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace FormRig;
using Hcy::GP::RegionRect;
using Hcy::GP::UpdateRegion;
using Hcy::TKL::Size;

namespace {

constexpr uint32_t kBackground = 0xFF101010;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;

class FormPaintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.setSize(Size{40, 30});
        form.setBackgroundColour(kBackground);
    }
    // What a host does per frame: the repaint region, painted.
    bool repaint(Hcy::UIA::Picture& into)
    {
        if (throughRects) {
            if (!form.takeDirtyRects(rects)) return false;
            form.paintRects(into, rects);
            return true;
        }
        UpdateRegion dirty;
        if (!form.getRepaintRegion(dirty)) return false;
        return form.paintTo(into, dirty);
    }
    // Random changes of 24 controls, each repaint compared with the whole
    // form painted anew.
    void randomChangesMatchWholeRepaints();
    void paintWhole(Hcy::UIA::Picture& into)
    {
        UpdateRegion whole(RegionRect{0, 0, 40, 30});
        form.paintTo(into, whole);
    }

    // The host takes the list of dirty rectangles instead of the region.
    bool throughRects = false;
    Hcy::TKL::DirtyRectList rects;
    RegionPool pool;
    TestForm form;
    std::unique_ptr<Hcy::UIA::Picture> picture = FormRig::picture(40, 30);
};

// An opaque control of a higher layer covering one of a lower layer: in
// mode 2 the lower one is not painted at all; without occlusion (mode 0) or
// with the background-only occlusion of mode 1 both are. The picture is the
// same in every mode.
TEST_F(FormPaintingTest, OpaqueControlsOfHigherLayersHideLowerOnes)
{
    TestControl* low = form.add("low", Rect{0, 0, 20, 20}, 1, true, kRed);
    TestControl* high = form.add("high", Rect{0, 0, 20, 20}, 3, true, kBlue);
    TestControl* partly = form.add("partly", Rect{10, 10, 30, 30}, 2, true, kGreen);
    const struct {
        int32_t mode;
        int lowPaints, partlyPaints;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 0, 1}};
    for (const auto& c : cases) {
        form.setRegionMode(c.mode);
        low->paints = high->paints = partly->paints = 0;
        partly->clipAreas.clear();
        picture->fill(0);
        form.invalidateAll();
        ASSERT_TRUE(repaint(*picture)) << c.mode;
        EXPECT_EQ(low->paints, c.lowPaints) << c.mode;
        EXPECT_EQ(high->paints, 1) << c.mode;
        EXPECT_EQ(partly->paints, c.partlyPaints) << c.mode;
        // Mode 2 clips the partly covered control to what shows of it.
        ASSERT_EQ(partly->clipAreas.size(), 1u);
        EXPECT_EQ(partly->clipAreas[0], c.mode == 2 ? 300 : 400) << c.mode;
        EXPECT_EQ(picture->pixel(5, 5), kBlue) << c.mode;
        EXPECT_EQ(picture->pixel(15, 15), kBlue) << c.mode;
        EXPECT_EQ(picture->pixel(25, 25), kGreen) << c.mode;
        EXPECT_EQ(picture->pixel(35, 5), kBackground) << c.mode;
    }
}

// Controls of one layer never hide each other; a layer-7 control hides
// nothing, so the opaque layer-6 control below it is painted unclipped.
TEST_F(FormPaintingTest, OneLayerAndLayerSevenHideNothing)
{
    TestControl* first = form.add("first", Rect{0, 0, 20, 20}, 3, true, kRed);
    TestControl* second = form.add("second", Rect{5, 5, 25, 25}, 3, true, kBlue);
    TestControl* six = form.add("six", Rect{20, 0, 40, 20}, 6, true, kGreen);
    TestControl* seven = form.add("seven", Rect{22, 2, 38, 18}, 7, true, kRed);
    ASSERT_TRUE(repaint(*picture));
    EXPECT_EQ(first->paints, 1);
    EXPECT_EQ(second->paints, 1);
    EXPECT_EQ(picture->pixel(10, 10), kBlue); // the later one of the layer on top
    EXPECT_EQ(six->paints, 1);
    EXPECT_EQ(seven->paints, 1);
    ASSERT_EQ(six->clips.size(), 1u);
    EXPECT_EQ(six->clips[0], (RegionRect{20, 0, 40, 20}));
    EXPECT_EQ(picture->pixel(30, 10), kRed);
    EXPECT_EQ(picture->pixel(21, 1), kGreen);
    // Only the controls that meet the dirty area are painted, each inside
    // it.
    TestControl* far = form.add("far", Rect{30, 25, 40, 30}, 3, true, kGreen);
    ASSERT_TRUE(repaint(*picture));
    second->invalidate(0);
    first->paints = second->paints = six->paints = seven->paints = far->paints = 0;
    ASSERT_TRUE(repaint(*picture));
    EXPECT_EQ(first->paints, 1);
    EXPECT_EQ(second->paints, 1);
    EXPECT_EQ(six->paints, 1); // meets the dirty rectangle at x 20 to 25
    EXPECT_EQ(six->clips.back(), (RegionRect{20, 5, 25, 20}));
    EXPECT_EQ(seven->paints, 1);
    EXPECT_EQ(far->paints, 0);
    form.validate();
    EXPECT_FALSE(repaint(*picture));
}

// The background is not painted where the opaque controls cover a dirty
// rectangle wholly (modes 1 and 2); a rectangle sticking out by one pixel
// repaints the background over the whole rectangle. Transparent and hidden
// controls cover nothing.
TEST_F(FormPaintingTest, TheBackgroundIsSkippedUnderOpaqueControls)
{
    form.add("left", Rect{0, 0, 20, 20}, 3, true, kRed);
    form.add("right", Rect{20, 0, 40, 20}, 1, true, kBlue);
    form.add("glass", Rect{0, 20, 40, 30}, 3, false, 0x80FFFFFF);
    TestControl* hidden = form.add("hidden", Rect{0, 20, 40, 30}, 3, true, kGreen);
    hidden->setVisible(false);
    const RegionRect inside{5, 5, 35, 20};
    const RegionRect out{5, 5, 35, 21};
    for (int32_t mode : {0, 1, 2}) {
        form.setRegionMode(mode);
        for (const RegionRect& dirty : {inside, out}) {
            form.backgroundClips.clear();
            form.paintTo(*picture, UpdateRegion(dirty));
            const bool painted = mode == 0 || dirty == out;
            std::vector<Rect> expected;
            if (painted) expected.push_back(Rect{dirty.left, dirty.top, dirty.right, dirty.bottom});
            EXPECT_EQ(form.backgroundClips, expected) << mode << " " << dirty.bottom;
        }
    }
    // Each rectangle of the region on its own.
    form.setRegionMode(2);
    form.backgroundClips.clear();
    form.paintTo(*picture, region({RegionRect{1, 1, 3, 3}, RegionRect{1, 25, 3, 27}}));
    EXPECT_EQ(form.backgroundClips, (std::vector<Rect>{Rect{1, 25, 3, 27}}));
    // Background pixels go only where asked, and the panel's colour is used.
    picture->fill(0);
    form.paintTo(*picture, UpdateRegion(RegionRect{30, 25, 32, 27}));
    EXPECT_NE(picture->pixel(30, 25), 0u);
    EXPECT_EQ(picture->pixel(32, 27), 0u);
}

// Region k is the union of the opaque rectangles of the visible controls
// of layers k to 6, checked pixel by pixel against the controls.
TEST_F(FormPaintingTest, LayerRegionsHoldTheOpaqueAreaOfTheLayersAbove)
{
    struct Placed {
        Rect rect;
        uint32_t layer;
        bool opaque, visible;
    };
    const Placed placements[] = {
        {{0, 0, 10, 10}, 0, true, true},     {{5, 5, 15, 12}, 1, true, true},   {{12, 0, 20, 4}, 1, false, true},
        {{0, 20, 40, 25}, 2, true, true},    {{30, 0, 35, 30}, 3, true, false}, {{8, 8, 30, 18}, 4, true, true},
        {{25, 22, 39, 29}, 4, true, true},   {{1, 26, 6, 29}, 6, true, true},   {{10, 0, 40, 30}, 7, true, true},
        {{2, 12, 4, 14}, 5, true, true},     {{33, 1, 36, 5}, 6, false, true},  {{-5, 27, 3, 35}, 2, true, true},
    };
    for (const Placed& s : placements) {
        TestControl* c = form.add("c", s.rect, s.layer, s.opaque);
        c->setVisible(s.visible);
    }
    form.updateLayerRegions();
    EXPECT_FALSE(form.layerRegionsStale());
    for (int32_t k = 0; k < Hcy::TKL::Form::kLayerRegions; ++k) {
        const UpdateRegion& layer = form.layerRegion(k);
        for (int32_t y = -6; y < 36; ++y) {
            for (int32_t x = -6; x < 42; ++x) {
                bool expected = false;
                for (const Placed& s : placements) {
                    if (s.opaque && s.visible && s.layer >= uint32_t(k) && s.layer <= 6 && s.rect.contains(Point{x, y}))
                        expected = true;
                }
                const bool covered = layer.classify(RegionRect{x, y, x + 1, y + 1}) == UpdateRegion::Covered;
                ASSERT_EQ(covered, expected) << "region " << k << " at " << x << "," << y;
            }
        }
    }
    // A change that can alter occlusion marks them stale.
    form.controls().front()->setRect(Rect{0, 0, 11, 10});
    EXPECT_TRUE(form.layerRegionsStale());
}

// The area a form covers for its container: all of it when its background
// is opaque; otherwise what its opaque controls cover, by region mode.
TEST_F(FormPaintingTest, TheOpaqueRegionOfAForm)
{
    form.add("opaque", Rect{0, 0, 10, 10}, 3, true);
    form.add("top", Rect{20, 0, 30, 10}, 7, true);
    form.add("glass", Rect{0, 10, 10, 20}, 3, false);
    UpdateRegion region;
    EXPECT_TRUE(form.getOpaqueRegion(region));
    EXPECT_EQ(region.bounds(), (RegionRect{0, 0, 40, 30}));
    form.setBackgroundColour(0x80FFFFFF);
    ASSERT_TRUE(form.isTransparent());
    form.setRegionMode(0);
    EXPECT_FALSE(form.getOpaqueRegion(region));
    EXPECT_TRUE(region.isEmpty());
    form.setRegionMode(1);
    EXPECT_TRUE(form.getOpaqueRegion(region));
    EXPECT_EQ(region.bounds(), (RegionRect{0, 0, 30, 10})); // layer 7 counts here
    form.setRegionMode(2);
    EXPECT_TRUE(form.getOpaqueRegion(region));
    EXPECT_EQ(region.bounds(), (RegionRect{0, 0, 10, 10}));
    Hcy::TKL::Form bare;
    bare.setBackgroundType(0);
    EXPECT_FALSE(bare.getOpaqueRegion(region));
    EXPECT_FALSE(bare.unionOfOpaqueRects(region));
}

// Whatever changes, the picture kept up by incremental repaints in mode 2
// equals a full repaint without any occlusion: the dirty state covers every
// change and the occlusion hides only what is painted over. Half of the
// controls tint what lies below them, so a missed area shows.
void FormPaintingTest::randomChangesMatchWholeRepaints()
{
    uint32_t seed = 12345;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const auto randomRect = [&] {
        const int32_t x = int32_t(next(36)), y = int32_t(next(26));
        return Rect{x, y, x + 2 + int32_t(next(16)), y + 2 + int32_t(next(12))};
    };
    std::vector<TestControl*> controls;
    for (int i = 0; i < 24; ++i) {
        const bool opaque = i % 2 == 0;
        const uint32_t colour = opaque ? 0xFF000000u | next(0xFFFFFF) : 0x80000000u | next(0xFFFFFF);
        controls.push_back(form.add("c" + std::to_string(i), randomRect(), next(8), opaque, colour));
    }
    auto incremental = FormRig::picture(40, 30, 0);
    auto reference = FormRig::picture(40, 30, 0);
    ASSERT_TRUE(repaint(*incremental));
    for (int step = 0; step < 400; ++step) {
        TestControl* c = controls[next(uint32_t(controls.size()))];
        switch (next(6)) {
        case 0: c->colour ^= 0x00FFFFFF, c->invalidate(0); break;
        case 1: c->setRect(randomRect()); break;
        case 2: c->setVisible(!c->isVisible()); break;
        case 3: c->setLayer(next(8)); break;
        case 4: c->bringToFront(); break;
        case 5: c->setRect(c->getRect().translated(Point{int32_t(next(5)) - 2, int32_t(next(5)) - 2})); break;
        }
        repaint(*incremental);
        reference->fill(0);
        form.setRegionMode(0);
        paintWhole(*reference);
        form.setRegionMode(2);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(incremental->pixel(x, y), reference->pixel(x, y)) << "step " << step << " at " << x << "," << y;
    }
}

TEST_F(FormPaintingTest, IncrementalRepaintsEqualAFullRepaint) { randomChangesMatchWholeRepaints(); }

// The same changes painted through the list of dirty rectangles.
TEST_F(FormPaintingTest, IncrementalRepaintsThroughDirtyRectanglesEqualAFullRepaint)
{
    throughRects = true;
    randomChangesMatchWholeRepaints();
}

// A control that throws from its paint: the paint ends and the exception
// propagates; the picture's clip is as before and the form paints again.
TEST_F(FormPaintingTest, APaintThatThrowsLeavesTheFormUsable)
{
    TestControl* broken = form.add("broken", Rect{0, 0, 10, 10}, 3, true, kRed);
    TestControl* after = form.add("after", Rect{5, 5, 15, 15}, 4, true, kBlue);
    broken->throwOnPaint = true;
    form.invalidateAll();
    EXPECT_THROW(repaint(*picture), std::runtime_error);
    EXPECT_FALSE(picture->isClipping());
    EXPECT_EQ(after->paints, 0);
    broken->throwOnPaint = false;
    form.invalidateAll();
    ASSERT_TRUE(repaint(*picture));
    EXPECT_EQ(after->paints, 1);
    EXPECT_EQ(picture->pixel(2, 2), kRed);
    EXPECT_EQ(picture->pixel(12, 12), kBlue);
}

// Moving a control to another layer repaints it: it is now drawn above (or
// below) controls it was not before.
TEST_F(FormPaintingTest, AControlMovedToAnotherLayerIsRepainted)
{
    TestControl* under = form.add("under", Rect{0, 0, 20, 20}, 1, true, kRed);
    form.add("over", Rect{10, 10, 30, 30}, 3, true, kBlue);
    ASSERT_TRUE(repaint(*picture));
    ASSERT_EQ(picture->pixel(15, 15), kBlue);
    under->setLayer(5);
    ASSERT_TRUE(repaint(*picture));
    EXPECT_EQ(picture->pixel(15, 15), kRed);
}

// The list of dirty rectangles: overlapping rectangles become their
// bounding box (also when a new one bridges two), a rectangle inside
// another and empty ones add nothing, rectangles apart stay apart.
TEST(DirtyRectList, OverlappingRectanglesMergeOthersStayApart)
{
    using List = std::vector<RegionRect>;
    const struct {
        const char* name;
        List added;
        List expected; // in any order
    } cases[] = {
        {"apart", {{0, 0, 2, 2}, {5, 5, 6, 6}}, {{0, 0, 2, 2}, {5, 5, 6, 6}}},
        {"touching edges stay apart", {{0, 0, 2, 2}, {2, 0, 4, 2}}, {{0, 0, 2, 2}, {2, 0, 4, 2}}},
        {"overlap", {{0, 0, 4, 4}, {2, 2, 6, 6}}, {{0, 0, 6, 6}}},
        {"inside", {{0, 0, 10, 10}, {2, 2, 3, 3}}, {{0, 0, 10, 10}}},
        {"around", {{2, 2, 3, 3}, {0, 0, 10, 10}}, {{0, 0, 10, 10}}},
        {"empty", {{0, 0, 0, 5}, {3, 3, 3, 3}, {4, 4, 2, 2}}, {}},
        {"bridge", {{0, 0, 2, 2}, {10, 0, 12, 2}, {1, 1, 11, 3}}, {{0, 0, 12, 3}}},
        // The bounding box of the first merge meets a third rectangle.
        {"cascade", {{0, 0, 3, 3}, {5, 5, 8, 8}, {6, 0, 9, 3}, {2, 2, 6, 6}}, {{0, 0, 9, 8}}},
        {"limits", {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 1, 1}},
         {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}},
    };
    const auto sorted = [](List l) {
        std::sort(l.begin(), l.end(), [](const RegionRect& a, const RegionRect& b) {
            return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
        });
        return l;
    };
    for (const auto& c : cases) {
        Hcy::TKL::DirtyRectList list;
        for (const RegionRect& r : c.added) list.add(r);
        EXPECT_EQ(sorted(List(list.begin(), list.end())), sorted(c.expected)) << c.name;
        RegionRect bounds;
        for (const RegionRect& r : c.expected)
            bounds = bounds.isEmpty() ? r
                                      : RegionRect{std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                                                   std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
        EXPECT_EQ(list.bounds(), bounds) << c.name;
    }
}

// A full list takes a new rectangle by merging it with the rectangle whose
// bounding box grows least; what any rectangle added covered stays covered
// and the rectangles never overlap.
TEST(DirtyRectList, AFullListMergesWhereItGrowsLeast)
{
    using List = Hcy::TKL::DirtyRectList;
    List list;
    // A row of 1 x 1 cells, two pixels apart: the list is full.
    for (uint32_t i = 0; i < List::kCapacity; ++i) list.add(RegionRect{int32_t(3 * i), 0, int32_t(3 * i) + 1, 1});
    ASSERT_EQ(list.size(), List::kCapacity);
    // Right of cell 10 (at 30), two pixels from cell 11: merged with cell
    // 10 into {30, 0, 32, 1}.
    list.add(RegionRect{31, 0, 32, 1});
    EXPECT_EQ(list.size(), List::kCapacity);
    EXPECT_NE(std::find(list.begin(), list.end(), RegionRect{30, 0, 32, 1}), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), RegionRect{30, 0, 31, 1}), list.end());

    uint32_t seed = 7;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 16) % n);
    };
    List random;
    std::vector<RegionRect> added;
    for (int i = 0; i < 2000; ++i) {
        const int32_t x = next(2000), y = next(2000);
        added.push_back(RegionRect{x, y, x + 1 + next(30), y + 1 + next(30)});
        random.add(added.back());
        ASSERT_LE(random.size(), List::kCapacity);
    }
    for (const RegionRect& a : random)
        for (const RegionRect& b : random)
            if (&a != &b) {
                ASSERT_FALSE(a.intersects(b));
            }
    for (const RegionRect& r : added) {
        UpdateRegion rest(r);
        for (const RegionRect& kept : random) rest.subtract(rest, UpdateRegion(kept));
        ASSERT_TRUE(rest.isEmpty());
    }
}

// A fader's handle moving: the control repaints only the rectangle of its
// old and new handle.
class HandleControl : public TestControl {
public:
    static constexpr uint32_t kHandleMoved = 0x10000;
    HandleControl(std::string name, Rect rect) : TestControl(std::move(name), nullptr, rect, 3, true, kRed) {}
    void moveHandle(int32_t top)
    {
        const Rect& r = getRect();
        dirty = Rect{r.left, std::min(top, handleTop), r.right, std::max(top, handleTop) + kHandle};
        handleTop = top;
        invalidate(kHandleMoved);
    }
    bool getRepaintRegion(UpdateRegion& region, uint32_t mask) const override
    {
        if ((mask & kWholeControl) != 0) return Control::getRepaintRegion(region, mask);
        region.set(Hcy::TKL::DETAIL::regionRect(dirty));
        return true;
    }
    void paint(Hcy::UIA::Picture& picture) override
    {
        const Rect& r = getRect();
        picture.fillRect(r.left, r.top, r.width(), r.height(), colour);
        picture.fillRect(r.left, r.top + handleTop, r.width(), kHandle, kBlue);
    }
    static constexpr int32_t kHandle = 12;
    int32_t handleTop = 0;
    Rect dirty;
};

// 64 faders each moving its handle by a different amount: the tick paints
// each of the 64 handle rectangles once (the fader once, clipped to it, the
// background where no fader covers it: nowhere), no pixel beyond them, and
// the picture equals the form painted anew. Through the region the same
// pixels are painted.
TEST_F(FormPaintingTest, SeparateHandleMovesPaintOnlyTheirRectangles)
{
    constexpr int kFaders = 64;
    form.setSize(Size{kFaders * 20, 200});
    std::vector<HandleControl*> faders;
    for (int i = 0; i < kFaders; ++i) {
        auto fader = std::make_unique<HandleControl>("f" + std::to_string(i), Rect{i * 20, 0, i * 20 + 20, 200});
        fader->setId(i + 1);
        faders.push_back(static_cast<HandleControl*>(form.addControl(std::move(fader))));
    }
    auto incremental = FormRig::picture(kFaders * 20, 200, 0);
    for (bool rectsPath : {true, false}) {
        throughRects = rectsPath;
        form.invalidateAll();
        ASSERT_TRUE(repaint(*incremental));
        form.backgroundClips.clear();
        int64_t expectedArea = 0;
        for (int i = 0; i < kFaders; ++i) {
            faders[size_t(i)]->paints = 0;
            faders[size_t(i)]->clipAreas.clear();
            faders[size_t(i)]->clips.clear();
            // Handles at every height, moving 1 to 8 pixels up or down.
            const int32_t from = faders[size_t(i)]->handleTop;
            const int32_t to = (i * 37 + (rectsPath ? 11 : 23)) % (200 - HandleControl::kHandle);
            faders[size_t(i)]->moveHandle(to);
            expectedArea += int64_t(20) * (std::abs(to - from) + HandleControl::kHandle);
            ASSERT_NE(to, from);
        }
        ASSERT_TRUE(repaint(*incremental));
        int64_t painted = 0;
        for (int i = 0; i < kFaders; ++i) {
            const HandleControl& f = *faders[size_t(i)];
            ASSERT_EQ(f.paints, 1) << i;
            // The clip of a fader lies inside its own column: its dirty
            // rectangle, perhaps cut into bands by the others' in the region.
            EXPECT_EQ(f.clips[0], Hcy::TKL::DETAIL::regionRect(f.dirty)) << i;
            painted += f.clipAreas[0];
        }
        EXPECT_EQ(painted, expectedArea) << rectsPath;
        // Opaque faders cover every dirty rectangle: no background.
        EXPECT_TRUE(form.backgroundClips.empty()) << rectsPath;
        if (rectsPath) {
            EXPECT_EQ(rects.size(), uint32_t(kFaders));
        }
        auto whole = FormRig::picture(kFaders * 20, 200, 0);
        UpdateRegion all(RegionRect{0, 0, kFaders * 20, 200});
        form.paintTo(*whole, all);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < kFaders * 20; ++x)
                ASSERT_EQ(incremental->pixel(x, y), whole->pixel(x, y)) << rectsPath << " " << x << "," << y;
    }
}

} // namespace
