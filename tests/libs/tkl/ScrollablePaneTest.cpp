// The scrollable pane's model: which bars a content needs and where they
// go, the thumb's size and place, the clamped offset, the pictures of bars,
// arrows and buttons (asserted pixel by pixel), the pane record with its
// hostile forms, and taking another pane's look.

#include "libs/tkl/ScrollablePane.h"

#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ScrollablePaneRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ScrollablePaneTests {

using namespace ScrollablePaneRig;
using Hcy::TKL::DETAIL::ScrollablePane;
using ToolkitResources::Bytes;
using ToolkitResources::Writer;
using Thumb = ScrollablePane::Thumb;

struct LayoutCase {
    std::string name;
    Rect host;
    int32_t contentWidth, contentHeight;
    int32_t verticalMode, horizontalMode, cornerMode;
    bool vertical, horizontal;
    Rect viewport;
    Rect verticalTrack;   // checked when shown
    Rect horizontalTrack; // checked when shown
};

class PaneModel : public ::testing::Test {
protected:
    FormRig::RegionPool pool;
};

// Host 200 x 100, bars 12 thick, 3 pixels in from the pane's edges.
TEST_F(PaneModel, LayoutShowsTheBarsTheContentNeeds)
{
    const std::vector<LayoutCase> cases = {
        {"fits", {0, 0, 200, 100}, 100, 50, 1, 1, 1, false, false, {0, 0, 200, 100}, {}, {}},
        {"taller: the viewport loses the bar's width", {0, 0, 200, 100}, 100, 300, 1, 1, 1, true, false,
         {0, 0, 188, 100}, {188, 3, 200, 97}, {}},
        {"wider: the horizontal bar makes the vertical one necessary", {0, 0, 200, 100}, 250, 95, 1, 1, 1, true,
         true, {0, 0, 188, 88}, {188, 3, 200, 85}, {3, 88, 185, 100}},
        {"always shown though it fits", {0, 0, 200, 100}, 50, 50, 2, 1, 1, true, false, {0, 0, 188, 100},
         {188, 3, 200, 97}, {}},
        {"never shown", {0, 0, 200, 100}, 500, 500, 7, 0, 1, false, false, {0, 0, 200, 100}, {}, {}},
        {"corner kept free for a lone vertical bar", {0, 0, 200, 100}, 100, 300, 1, 1, 2, true, false,
         {0, 0, 188, 100}, {188, 3, 200, 85}, {}},
        {"corner kept free for a lone horizontal bar", {10, 20, 210, 120}, 300, 50, 1, 1, 2, false, true,
         {10, 20, 210, 108}, {}, {13, 108, 195, 120}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPane pane(c.host, c.contentWidth, c.contentHeight);
        pane.setVerticalBarMode(c.verticalMode);
        pane.setHorizontalBarMode(c.horizontalMode);
        pane.setCornerMode(c.cornerMode);
        EXPECT_EQ(pane.verticalBarShown(), c.vertical);
        EXPECT_EQ(pane.horizontalBarShown(), c.horizontal);
        EXPECT_EQ(pane.viewport(), c.viewport);
        if (c.vertical) {
            EXPECT_EQ(pane.rectOf(ScrollablePane::VerticalTrack), c.verticalTrack);
        }
        if (c.horizontal) {
            EXPECT_EQ(pane.rectOf(ScrollablePane::HorizontalTrack), c.horizontalTrack);
        }
        EXPECT_EQ(pane.offsetX(), 0);
        EXPECT_EQ(pane.offsetY(), 0);
    }
}

TEST_F(PaneModel, ThePicturesOfTheBars)
{
    // A bar that is always shown over content that fits: the thumb fills the
    // inner track (2 in from the track's ends and sides), the track's rim is
    // drawn in the thumb colour without its corners.
    TestPane fits({0, 0, 200, 100}, 50, 50);
    fits.setVerticalBarMode(2);
    EXPECT_EQ(fits.rectOf(ScrollablePane::VerticalThumb), (Rect{190, 5, 198, 95}));
    auto picture = fits.render();
    EXPECT_EQ(picture->pixel(194, 50), kThumb);
    EXPECT_EQ(picture->pixel(190, 5), kThumb);
    EXPECT_EQ(picture->pixel(189, 4), kBackground); // between rim and thumb
    EXPECT_EQ(picture->pixel(190, 3), kThumb);      // rim, top row
    EXPECT_EQ(picture->pixel(188, 3), kBackground); // rim corner
    EXPECT_EQ(picture->pixel(187, 50), kBackground);
    EXPECT_EQ(picture->pixel(194, 97), kBackground); // below the bar

    // A track too short for the least thumb: no thumb pixels inside the rim.
    TestPane tiny({0, 0, 200, 12}, 100, 300);
    ASSERT_TRUE(tiny.verticalBarShown());
    EXPECT_EQ(tiny.rectOf(ScrollablePane::VerticalTrack), (Rect{188, 3, 200, 9}));
    EXPECT_EQ(tiny.rectOf(ScrollablePane::VerticalThumb).height(), 0);
    auto small = tiny.render();
    for (int32_t y = 4; y < 8; ++y)
        for (int32_t x = 189; x < 199; ++x) EXPECT_EQ(small->pixel(x, y), kBackground) << x << "," << y;

    // Corner mode 2 with only the vertical bar: the bar ends a bar's
    // thickness higher and the corner square is drawn.
    TestPane corner({0, 0, 200, 100}, 100, 300);
    corner.setCornerMode(2);
    auto withCorner = corner.render();
    EXPECT_EQ(withCorner->pixel(194, 90), kTrack);
    EXPECT_EQ(withCorner->pixel(188, 88), kTrack);
    EXPECT_EQ(withCorner->pixel(190, 84), kThumb); // the rim's bottom row
    EXPECT_EQ(withCorner->pixel(190, 86), kBackground);
    // Mode 1 leaves a lone bar without corner.
    TestPane plain({0, 0, 200, 100}, 100, 300);
    EXPECT_EQ(plain.render()->pixel(194, 98), kBackground);
}

TEST_F(PaneModel, ComputeThumb)
{
    struct Case {
        std::string name;
        int32_t s, c, v, t, m;
        Thumb expected;
    };
    const std::vector<Case> cases = {
        {"content fits: whole track", 0, 100, 200, 90, 4, {0, 90}},
        {"no content: whole track", 0, 0, 200, 90, 4, {0, 90}},
        {"track shorter than the minimum: no thumb", 0, 1000, 100, 3, 4, {0, 0}},
        {"no thumb still moves to the end", -900, 1000, 100, 3, 4, {-3, 0}},
        {"ratio below the minimum: minimum", 0, 10000, 100, 90, 4, {0, 4}},
        {"minimum thumb at the end", -9900, 10000, 100, 90, 4, {-86, 4}},
        {"ratio above the track: the track", 0, 50, 100, 90, 4, {0, 90}},
        {"at the start", 0, 1000, 300, 90, 4, {0, 27}},
        {"in between, truncated", -350, 1000, 300, 90, 4, {-31, 27}},
        {"at the end the thumb ends with the track", -700, 1000, 300, 90, 4, {-63, 27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScrollablePane::computeThumb(c.s, c.c, c.v, c.t, c.m), c.expected);
    }
}

TEST_F(PaneModel, TheOffsetStaysWithinTheContent)
{
    // Viewport 300 tall over content 1000 tall.
    TestPane pane({0, 0, 100, 300}, 50, 1000);
    ASSERT_EQ(pane.viewport().height(), 300);
    pane.scrollTo(0, -800);
    EXPECT_EQ(pane.offsetY(), -700);
    pane.scrollTo(0, 40);
    EXPECT_EQ(pane.offsetY(), 0);
    pane.scrollTo(-30, -100); // the width fits: x stays 0
    EXPECT_EQ(pane.offsetX(), 0);
    EXPECT_EQ(pane.offsetY(), -100);
    const int repaints = pane.repaints;
    pane.scrollTo(0, -100);
    EXPECT_EQ(pane.repaints, repaints);

    // The content shrinks: the layout brings the offset back.
    pane.scrollTo(0, -600);
    pane.contentHeight = 500;
    pane.layout();
    EXPECT_EQ(pane.offsetY(), -200);

    // A positive offset stored unclamped is not kept by the next layout:
    // blank space would show above the content.
    pane.scrollTo(0, 40, true);
    EXPECT_EQ(pane.offsetY(), 40);
    pane.layout();
    EXPECT_EQ(pane.offsetY(), 0);
}

TEST_F(PaneModel, DrawOutline)
{
    constexpr uint32_t kLine = 0xFFFF0000;
    auto fresh = [] { return FormRig::picture(10, 10, kBackground); };
    auto p = fresh();
    ScrollablePane::drawOutline(*p, Rect{2, 2, 8, 8}, kLine);
    for (Point corner : {Point{2, 2}, Point{7, 2}, Point{2, 7}, Point{7, 7}})
        EXPECT_EQ(p->pixel(corner.x, corner.y), kBackground) << corner.x << "," << corner.y;
    for (Point rim : {Point{3, 2}, Point{6, 2}, Point{3, 7}, Point{2, 3}, Point{2, 6}, Point{7, 3}, Point{7, 6}})
        EXPECT_EQ(p->pixel(rim.x, rim.y), kLine) << rim.x << "," << rim.y;
    EXPECT_EQ(p->pixel(4, 4), kBackground);

    for (Rect tooSmall : {Rect{2, 2, 3, 8}, Rect{2, 2, 8, 3}, Rect{2, 2, 2, 2}}) {
        auto q = fresh();
        ScrollablePane::drawOutline(*q, tooSmall, kLine);
        auto untouched = fresh();
        EXPECT_EQ(std::vector<uint32_t>(q->pixels(), q->pixels() + 100),
                  std::vector<uint32_t>(untouched->pixels(), untouched->pixels() + 100));
    }
    auto q = fresh();
    ScrollablePane::drawOutline(*q, Rect{2, 2, 8, 8}, 0);
    EXPECT_EQ(q->pixel(3, 2), kBackground);
}

// Style 3 with colour panels on an always shown vertical bar, host
// 100 x 200: the second up arrow at the top, then at the bottom the second
// down arrow, the plus button, the gap and the minus button.
TEST_F(PaneModel, PlusMinusButtonsAndSecondArrows)
{
    TestPane pane({0, 0, 100, 200}, 50, 50);
    pane.setVerticalBarMode(2);
    pane.setArrowStyle(3);
    EXPECT_EQ(pane.rectOf(ScrollablePane::SecondUpArrow), (Rect{88, 3, 100, 15}));
    EXPECT_EQ(pane.rectOf(ScrollablePane::DownArrow), (Rect{88, 185, 100, 197}));
    EXPECT_EQ(pane.rectOf(ScrollablePane::UpArrow), (Rect{88, 170, 100, 182}));
    EXPECT_EQ(pane.rectOf(ScrollablePane::SecondDownArrow), (Rect{88, 158, 100, 170}));
    EXPECT_EQ(pane.rectOf(ScrollablePane::VerticalTrack), (Rect{88, 18, 100, 155}));

    auto idle = pane.render();
    // Plus: filled with the horizontal track's colour, rim and a cross in
    // the arrow colour; minus has no vertical stroke.
    EXPECT_EQ(idle->pixel(90, 172), kTrack);
    EXPECT_EQ(idle->pixel(89, 170), kThumb);
    EXPECT_EQ(idle->pixel(91, 175), kThumb);
    EXPECT_EQ(idle->pixel(93, 173), kThumb);
    EXPECT_EQ(idle->pixel(93, 188), kTrack);
    EXPECT_EQ(idle->pixel(91, 190), kThumb);
    // The second arrows are boxes: rim only, as the track is not a colour.
    EXPECT_EQ(idle->pixel(89, 3), kThumb);
    EXPECT_EQ(idle->pixel(94, 9), kBackground);
    EXPECT_EQ(idle->pixel(94, 164), kBackground);

    // Pressing the second up arrow draws it pressed (fill and line
    // swapped), and not the plus button.
    EXPECT_TRUE(pane.press(Point{94, 9}));
    EXPECT_EQ(pane.scrollPart(), Hcy::TKL::DETAIL::ScrollUpArrow);
    auto pressed = pane.render();
    EXPECT_EQ(pressed->pixel(94, 9), kThumb);
    EXPECT_EQ(pressed->pixel(90, 172), kTrack);
    // The plus button pressed: its fill is the arrow colour.
    pane.release();
    EXPECT_TRUE(pane.press(Point{90, 172}));
    EXPECT_EQ(pane.scrollPart(), Hcy::TKL::DETAIL::ScrollVerticalPlus);
    EXPECT_EQ(pane.render()->pixel(90, 172), kThumb);
}

// The scroll arrows' places along an always shown vertical bar of host
// 100 x 200 (track 3..197 before the arrows take their room).
TEST_F(PaneModel, ArrowPlacements)
{
    struct Case {
        std::string name;
        int32_t style, placement;
        Rect up, down, track;
    };
    const std::vector<Case> cases = {
        {"both at the start", 1, 1, {88, 3, 100, 15}, {88, 18, 100, 30}, {88, 33, 100, 197}},
        {"both at the end", 1, 2, {88, 170, 100, 182}, {88, 185, 100, 197}, {88, 3, 100, 167}},
        {"one at each end", 1, 3, {88, 3, 100, 15}, {88, 185, 100, 197}, {88, 18, 100, 182}},
        {"the toolkit's default: one at each end", 1, 0, {88, 3, 100, 15}, {88, 185, 100, 197}, {88, 18, 100, 182}},
        {"buttons always at the end", 2, 1, {88, 170, 100, 182}, {88, 185, 100, 197}, {88, 3, 100, 167}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPane pane({0, 0, 100, 200}, 50, 50);
        pane.setVerticalBarMode(2);
        pane.setArrowPlacement(c.placement);
        pane.setArrowStyle(c.style);
        EXPECT_EQ(pane.rectOf(ScrollablePane::UpArrow), c.up);
        EXPECT_EQ(pane.rectOf(ScrollablePane::DownArrow), c.down);
        EXPECT_EQ(pane.rectOf(ScrollablePane::VerticalTrack), c.track);
    }
    // An unknown style places no arrows and takes no presses beside the
    // track.
    TestPane odd({0, 0, 100, 200}, 50, 50);
    odd.setVerticalBarMode(2);
    odd.setArrowStyle(99);
    EXPECT_EQ(odd.rectOf(ScrollablePane::VerticalTrack), (Rect{88, 3, 100, 197}));
    EXPECT_FALSE(odd.press(Point{94, 1}));
}

// ---- the pane record --------------------------------------------------------

struct Fields {
    uint32_t version = 1;
    std::vector<std::array<uint32_t, 3>> panels = std::vector<std::array<uint32_t, 3>>(9, {1, 0xFF102030, 0});
    int32_t thickness = 14, gap = 4, along = 1, across = 3;
    std::array<int32_t, 4> barInsets{1, 2, 3, 4}, outer{5, 6, 7, 8}, inner{9, 10, 11, 12};
    int32_t style = 1, verticalMode = 2, horizontalMode = 2, cornerMode = 2;
};

Bytes paneRecord(const Fields& f)
{
    Writer w;
    w.u32(f.version);
    for (const auto& p : f.panels) w.u32(1).u32(p[0]).u32(p[1]).u32(1).u32(p[2]);
    w.u32(uint32_t(f.thickness)).u32(uint32_t(f.gap)).u32(uint32_t(f.along)).u32(uint32_t(f.across));
    for (int32_t v : f.barInsets) w.u32(uint32_t(v));
    for (int32_t v : f.outer) w.u32(uint32_t(v));
    for (int32_t v : f.inner) w.u32(uint32_t(v));
    w.u32(uint32_t(f.style)).u32(uint32_t(f.verticalMode)).u32(uint32_t(f.horizontalMode)).u32(uint32_t(f.cornerMode));
    return w.bytes;
}

Bytes writtenPane(const ScrollablePane& pane)
{
    return ToolkitResources::written([&](Hcy::GP::Stream& s) { return pane.writePane(s); });
}

class PaneRecord : public PaneModel {};

TEST_F(PaneRecord, ReadsEveryFieldAndWritesTheSameBytes)
{
    Fields f;
    f.panels[0] = {3, 0xFF010203, 77};
    f.panels[8] = {2, 0x80FFFFFF, 78};
    const Bytes record = paneRecord(f);
    TestPane pane({0, 0, 300, 200}, 1000, 1000);
    PictureFiles::BytesStream in(record);
    ASSERT_TRUE(pane.readPane(in.stream()));
    EXPECT_EQ(pane.panel(ScrollablePane::HorizontalThumb).type(), 3u);
    EXPECT_EQ(pane.panel(ScrollablePane::HorizontalThumb).pictureId(), 77u);
    EXPECT_EQ(pane.panel(ScrollablePane::Corner).colour(), 0x80FFFFFFu);
    EXPECT_EQ(pane.rectOf(ScrollablePane::VerticalTrack).width(), 14);
    EXPECT_EQ(pane.arrowGap(), 4);
    EXPECT_EQ(pane.thumbInsetAlong(), 1);
    EXPECT_EQ(pane.thumbInsetAcross(), 3);
    EXPECT_EQ(pane.barInsets(), (std::array<int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(pane.outerMargins(), (std::array<int32_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(pane.innerMargins(), (std::array<int32_t, 4>{9, 10, 11, 12}));
    EXPECT_EQ(pane.arrowStyle(), 1);
    EXPECT_EQ(pane.verticalBarMode(), 2);
    EXPECT_EQ(pane.horizontalBarMode(), 2);
    EXPECT_EQ(pane.cornerMode(), 2);
    EXPECT_EQ(writtenPane(pane), record);
}

TEST_F(PaneRecord, OtherVersionsAndCutRecordsChangeNothing)
{
    TestPane pane({0, 0, 300, 200}, 1000, 1000);
    const Bytes before = writtenPane(pane);
    for (uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(version);
        Fields f;
        f.version = version;
        PictureFiles::BytesStream in(paneRecord(f));
        EXPECT_FALSE(pane.readPane(in.stream()));
        EXPECT_EQ(in.storage().position(), 4u); // nothing read after the version
        EXPECT_EQ(writtenPane(pane), before);
    }
    const Bytes whole = paneRecord(Fields{});
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        PictureFiles::BytesStream in(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
        EXPECT_FALSE(pane.readPane(in.stream()));
        EXPECT_LE(in.storage().position(), cut);
        ASSERT_EQ(writtenPane(pane), before);
    }
}

TEST_F(PaneRecord, WritingVersionsWithoutAPaneRecordWriteNothing)
{
    TestPane pane({0, 0, 300, 200});
    for (uint32_t version : {0x3000000u, 0x3000004u, 0x3000005u}) {
        SCOPED_TRACE(version);
        Hcy::TKL::setResourceWritingVersion(version);
        Hcy::GP::MemoryStream stream;
        stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 4096);
        EXPECT_FALSE(pane.writePane(stream));
        EXPECT_EQ(stream.memory().position(), 0u);
    }
    Hcy::TKL::setResourceWritingVersion(0x3000001);
    EXPECT_FALSE(writtenPane(pane).empty());
    Hcy::TKL::setResourceWritingVersion(Hcy::TKL::kResourceWritingVersion);
}

// Absurd values from a record: no crash, nothing drawn outside the host,
// never a negative viewport.
TEST_F(PaneRecord, AbsurdValuesStayInsideTheHost)
{
    struct Case {
        std::string name;
        Fields fields;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, auto change) {
        Fields f;
        change(f);
        cases.push_back({std::move(name), f});
    };
    add("negative thickness", [](Fields& f) { f.thickness = -5; });
    add("huge thickness", [](Fields& f) { f.thickness = 100000; });
    add("largest thickness", [](Fields& f) { f.thickness = INT32_MAX; });
    add("margins larger than the control", [](Fields& f) { f.outer = {500, 500, 500, 500}; });
    add("negative margins", [](Fields& f) {
        f.outer = {-500, -500, -500, -500};
        f.inner = {INT32_MIN, 0, 0, INT32_MIN};
    });
    add("inner margins larger than the control", [](Fields& f) { f.inner = {400, 400, 400, 400}; });
    add("arrow style 99", [](Fields& f) { f.style = 99; });
    add("bar modes 7", [](Fields& f) { f.verticalMode = 7, f.horizontalMode = 7, f.cornerMode = 7; });
    add("huge gap and insets", [](Fields& f) {
        f.gap = INT32_MAX, f.along = INT32_MIN, f.across = INT32_MAX;
        f.style = 3;
    });
    add("extreme bar insets", [](Fields& f) { f.barInsets = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; });
    add("bars reaching past the host", [](Fields& f) { f.barInsets = {-100, -100, -100, -100}; });
    add("margins outside the host", [](Fields& f) { f.outer = {-10, -10, -10, -10}; f.style = 3; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPane pane({20, 20, 120, 100}, 100000, 100000);
        PictureFiles::BytesStream in(paneRecord(c.fields));
        ASSERT_TRUE(pane.readPane(in.stream()));
        pane.layout();
        EXPECT_GE(pane.viewport().width(), 0);
        EXPECT_GE(pane.viewport().height(), 0);
        pane.scrollTo(-5000, -5000);
        pane.press(Point{110, 90});
        pane.ticks(12);
        pane.release();
        pane.wheel(-120);
        auto picture = pane.render(20);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 140; ++x)
                if (!pane.host.contains(Point{x, y})) {
                    ASSERT_EQ(picture->pixel(x, y), kBackground) << x << "," << y;
                }
    }
}

// A record is written back as it was read, whatever the layout made of it
// (the scroll pane of a list, a tree, a text field): the bar thickness is
// the value read, not the width the vertical track was laid out to. With
// extreme insets and margins that width was cut at the coordinate limit,
// and the thickness drifted on every save and load.
TEST_F(PaneRecord, EveryRecordIsWrittenBackAsItWasRead)
{
    std::vector<Fields> cases;
    auto add = [&](auto change) {
        Fields f;
        change(f);
        cases.push_back(f);
    };
    add([](Fields&) {});
    add([](Fields& f) { f.outer = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}; });
    add([](Fields& f) { f.outer = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}; });
    add([](Fields& f) { f.outer = {0, 0, INT32_MIN, 0}; });
    add([](Fields& f) { f.outer = {0, 0, -(1 << 29), 0}, f.thickness = 1 << 28; });
    add([](Fields& f) { f.barInsets = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; });
    add([](Fields& f) { f.thickness = -5; });
    add([](Fields& f) { f.thickness = INT32_MAX; });
    add([](Fields& f) { f.thickness = INT32_MIN, f.outer = {INT32_MAX, 0, INT32_MAX, 0}; });
    for (const Fields& f : cases) {
        SCOPED_TRACE(std::to_string(f.thickness) + " " + std::to_string(f.outer[2]));
        const Bytes record = paneRecord(f);
        TestPane pane({20, 20, 120, 100}, 100000, 100000);
        PictureFiles::BytesStream in(record);
        ASSERT_TRUE(pane.readPane(in.stream()));
        pane.layout();
        const Bytes first = writtenPane(pane);
        EXPECT_EQ(first, record);
        // Loaded and saved again: nothing drifts.
        TestPane again({20, 20, 120, 100}, 100000, 100000);
        PictureFiles::BytesStream second(first);
        ASSERT_TRUE(again.readPane(second.stream()));
        again.layout();
        EXPECT_EQ(writtenPane(again), record);
    }
}

// ---- another pane's look ----------------------------------------------------------

class PaneLook : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        resources.add("PICTURE", 40, ToolkitResources::solidPng(12, 30, 0xFF00FF00));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ASSERT_TRUE(manager.init(1, 1));
    }
    void TearDown() override
    {
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    Hcy::TKL::ResourceManager manager;
};

TEST_F(PaneLook, CopiesTheLookButNotTheAcquiredPicture)
{
    TestPane from({0, 0, 100, 100}, 500, 500);
    from.pictures = manager.getPictureManager();
    from.setArrowStyle(2);
    from.setArrowGap(5);
    from.setVerticalBarMode(2);
    from.setHorizontalBarMode(0);
    from.setCornerMode(2);
    from.setWheelMode(2);
    from.setFineFactors(0.5f, 0.25f);
    from.setBarInsets(1, 2, 3, 4);
    from.setBarThickness(16);
    from.setPanelsColour(0xFF445566);
    from.setThumbInsets(3, 1);
    from.setMargins(2);
    from.setInnerMargins(1, 1, 1, 1);
    from.setPart3Type(Hcy::TKL::TextPanelPictureFitted);
    from.setPart3Picture(40);
    from.attachResources(manager.getPictureManager());
    ASSERT_NE(from.panel(ScrollablePane::VerticalThumb).picture(), nullptr);

    TestPane to({0, 0, 100, 100}, 500, 500);
    to.copyLookFrom(&from);
    EXPECT_EQ(to.arrowStyle(), 2);
    EXPECT_EQ(to.arrowGap(), 5);
    EXPECT_EQ(to.verticalBarMode(), 2);
    EXPECT_EQ(to.horizontalBarMode(), 0);
    EXPECT_EQ(to.cornerMode(), 2);
    EXPECT_EQ(to.wheelMode(), 2);
    EXPECT_EQ(to.fineFactorX(), 0.5f);
    EXPECT_EQ(to.fineFactorY(), 0.25f);
    EXPECT_EQ(to.barInsets(), (std::array<int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(to.rectOf(ScrollablePane::VerticalTrack).width(), 16);
    EXPECT_EQ(to.rectOf(ScrollablePane::UpArrow).height(), 16);
    EXPECT_EQ(to.panel(ScrollablePane::HorizontalThumb).colour(), 0xFF445566u);
    EXPECT_EQ(to.panel(ScrollablePane::SecondDownArrow).colour(), 0xFF445566u);
    EXPECT_EQ(to.thumbInsetAlong(), 3);
    EXPECT_EQ(to.thumbInsetAcross(), 1);
    EXPECT_EQ(to.outerMargins(), (std::array<int32_t, 4>{2, 2, 2, 2}));
    EXPECT_EQ(to.innerMargins(), (std::array<int32_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(to.panel(ScrollablePane::VerticalThumb).type(), uint32_t(Hcy::TKL::TextPanelPictureFitted));
    EXPECT_EQ(to.panel(ScrollablePane::VerticalThumb).pictureId(), 40u);
    EXPECT_EQ(to.panel(ScrollablePane::VerticalThumb).picture(), nullptr);

    // From itself or from nothing: nothing at all happens.
    const Bytes before = writtenPane(to);
    const int repaints = to.repaints;
    to.copyLookFrom(&to);
    to.copyLookFrom(nullptr);
    EXPECT_EQ(writtenPane(to), before);
    EXPECT_EQ(to.repaints, repaints);

    // The toolkit's template has the defaults.
    TestPane plain({0, 0, 100, 100});
    to.copyLookFrom();
    EXPECT_EQ(writtenPane(to), writtenPane(plain));
    from.detachResources(manager.getPictureManager());
    EXPECT_EQ(from.panel(ScrollablePane::VerticalThumb).picture(), nullptr);
    EXPECT_EQ(from.outerMargins(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

} // namespace ScrollablePaneTests
