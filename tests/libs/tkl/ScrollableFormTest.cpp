// The scrollable form: the size it reports, its pane's presses kept from
// the controls, events outside the view, drops, and the regions it hands
// its container moved by the scroll offset.

#include "libs/tkl/ScrollableForm.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/tkl/ResourceManager.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <memory>

using namespace FormRig;
using Hcy::TKL::ScrollableForm;
using Hcy::TKL::Size;
namespace UIA = Hcy::UIA;
namespace TKL = Hcy::TKL;
namespace GP = Hcy::GP;

namespace {

// Puts a scrollable form into a test host and checks how it translates between the visible window
// and the larger content behind it. Input enters at visible points through the fixture's helpers;
// the form either keeps it for its scroll bars or passes it on, shifted by the scroll offset, to
// controls that write what they get into a shared log. Repainting and painting are checked the
// other way round, from content to view. Tests clear the log after their preparations, so that it
// holds just the events in question. The last test has a fixture of its own, with picture
// resources.
constexpr int32_t kPress = UIA::EventMouse;
constexpr int32_t kMove = UIA::EventMouseMove;
constexpr int32_t kLeave = UIA::EventMouseLeave;

// Content 200 x 150 shown in 100 x 100 at (10, 20) of the host; one opaque
// control over the whole content.
class ScrollableFormTest : public ::testing::Test {
protected:
    // Adding and enabling the control may already log events, so the log is cleared at the end and
    // each test starts with an empty one.
    void SetUp() override
    {
        form = std::make_unique<ScrollableForm>();
        form->setContentSize(200, 150);
        form->setSize(Size{100, 100});
        host.addForm(form.get(), 10, 20, 110, 120, true);
        auto made = std::make_unique<TestControl>("c", &log, Rect{0, 0, 200, 150}, 3, true, 0xFF204060);
        control = static_cast<TestControl*>(form->addControl(std::move(made)));
        control->setEnabled(true);
        control->setVisible(true);
        log.clear();
    }
    // The host was given a plain pointer to the form, and the form is destroyed before the host,
    // so it has to be taken out first.
    void TearDown() override { host.removeAllForms(); }
    // The point is relative to the visible window, not to the host or the content; the form adds
    // the scroll offset itself.
    bool press(Point p, int32_t action = UIA::MouseDown)
    {
        UIA::MouseEvent e{p.x, p.y, 0, UIA::MouseLeft, action};
        return form->handleEvent(kPress, &e);
    }
    bool move(Point p)
    {
        UIA::MouseMoveEvent e{p.x, p.y, 0};
        return form->handleEvent(kMove, &e);
    }
    static Point middle(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    std::vector<int32_t> types() const
    {
        std::vector<int32_t> out;
        for (const Seen& s : log) out.push_back(s.type);
        return out;
    }

    // Members are destroyed from the last to the first, so the order counts: the pool and the log
    // outlive the form, whose controls hold a pointer to the log.
    RegionPool pool;
    Log log;
    TestHost host;
    std::unique_ptr<ScrollableForm> form;
    TestControl* control = nullptr;
};

} // namespace

TEST_F(ScrollableFormTest, ItReportsItsContentSizeAndScrollsOverIt)
{
    EXPECT_EQ(form->getSize(), (Size{200, 150}));
    EXPECT_EQ(form->getVisibleSize(), (Size{100, 100}));
    EXPECT_TRUE(form->verticalBarShown());
    EXPECT_TRUE(form->horizontalBarShown());
    EXPECT_EQ(form->panel(ScrollableForm::VerticalTrack).colour(), 0xFFB0B0B0u);
    // The same size again changes nothing; another one keeps the origin.
    form->setContentSize(200, 150);
    form->setContentSize(300, 150);
    EXPECT_EQ(form->contentRect(), (Rect{0, 0, 300, 150}));
}

TEST_F(ScrollableFormTest, AResizableFormShowsNoMoreThanItsContentDownToItsMinimum)
{
    form->setMinimumSize(true, Size{50, 50});
    // The cases build on each other, since the visible size shrinks with the content but does not
    // grow back. After 80 x 200 the width is 80 and stays so for 300 x 300. After 30 x 30 it is at
    // the minimum of 50, and content 60 wide leaves it there.
    const struct {
        Size content;
        Size visible;
    } cases[] = {{{80, 200}, {80, 100}}, {{300, 300}, {80, 100}}, {{30, 30}, {50, 50}}, {{60, 40}, {50, 50}}};
    for (const auto& c : cases) {
        form->setContentSize(c.content.width, c.content.height);
        EXPECT_EQ(form->getVisibleSize(), c.visible) << c.content.width << " x " << c.content.height;
        EXPECT_EQ(form->getSize(), c.content);
    }
    // Not resizable: the visible size stays as set.
    form->setMinimumSize(false, Size{0, 0});
    // The cases above left the visible size at 50 x 50, so it is set again before the check.
    form->setSize(Size{100, 100});
    form->setContentSize(20, 20);
    EXPECT_EQ(form->getVisibleSize(), (Size{100, 100}));
}

TEST_F(ScrollableFormTest, PointsReachTheControlsMovedByTheOffset)
{
    // Offsets are zero or negative, and a content point is the visible point minus the offset: 10
    // + 50 = 60 across and 10 + 20 = 30 down.
    form->scrollTo(-50, -20);
    ASSERT_EQ(form->offsetX(), -50);
    press(Point{10, 10});
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), seen("c", kPress, Point{60, 30}));
    // The event keeps its own point for whoever handles it next.
    UIA::MouseEvent e{10, 10, 0, UIA::MouseLeft, UIA::MouseDown};
    form->handleEvent(kPress, &e);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(form->controlAtVisible(Point{10, 10}, true), control);
    EXPECT_EQ(form->toContent(Point{10, 10}), (Point{60, 30}));
    // A tag lookup from the container is answered at the content's point.
    Point asked{-1, -1};
    control->setTag(1);
    control->tagAtPoint = [&](int32_t x, int32_t y) {
        asked = Point{x, y};
        return 7;
    };
    int32_t tag = -1;
    EXPECT_EQ(form->findTaggedControlAt(10, 10, tag), control);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(asked, (Point{60, 30}));
    // The control does cover x = 150 of the content, but the point is outside the 100 pixels in
    // view, so nothing is found.
    EXPECT_EQ(form->findTaggedControlAt(150, 10, tag), nullptr);
}

TEST_F(ScrollableFormTest, APressOnAScrollBarTellsTheControlOnlyThatThePointerLeft)
{
    // The control must be under the pointer first; otherwise there would be no leaving to report
    // when the bar is pressed.
    move(Point{20, 20});
    ASSERT_EQ(form->hoverControl(), control);
    log.clear();
    // Taken before the drag, because the thumb's rectangle moves with the content; the later
    // points are all relative to this one.
    const Point thumb = middle(form->rectOf(ScrollableForm::VerticalThumb));
    EXPECT_TRUE(press(thumb));
    EXPECT_EQ(types(), std::vector<int32_t>{kLeave});
    EXPECT_TRUE(form->scrolling());
    EXPECT_EQ(host.named("capture"), std::vector<const void*>{form.get()});
    // Dragging the thumb moves the content; the release ends the capture.
    log.clear();
    move(Point{thumb.x, thumb.y + 20});
    EXPECT_LT(form->offsetY(), 0);
    // While the thumb is dragged, the moves belong to the bar and none may reach the control.
    for (const Seen& s : log) EXPECT_NE(s.type, kMove);
    press(Point{thumb.x, thumb.y + 20}, UIA::MouseUp);
    EXPECT_FALSE(form->scrolling());
    EXPECT_EQ(host.named("releaseCapture").size(), 1u);
}

TEST_F(ScrollableFormTest, PressesOutsideTheViewBecomePointerLeftAndDropsAreNotDelivered)
{
    move(Point{20, 20});
    log.clear();
    // Right of the visible 100 x 100: outside the view.
    EXPECT_FALSE(press(Point{150, 50}));
    EXPECT_EQ(types(), std::vector<int32_t>{kLeave});
    log.clear();
    UIA::DragDropEvent drop;
    // This point is in view and over the control, so the refusal is due to the event being a drop,
    // not to its position.
    drop.x = 20, drop.y = 20;
    EXPECT_FALSE(form->handleEvent(UIA::EventDrop, &drop));
    UIA::DragDropEvent over;
    over.x = 150, over.y = 20;
    EXPECT_FALSE(form->handleEvent(UIA::EventDragOver, &over));
    EXPECT_TRUE(log.empty());
    // The same event, moved back into view, does arrive. Nothing has been scrolled, so the control
    // sees the point unchanged.
    over.x = 20;
    form->handleEvent(UIA::EventDragOver, &over);
    EXPECT_EQ(log, (Log{seen("c", UIA::EventDragOver, Point{20, 20})}));
}

TEST_F(ScrollableFormTest, TheDirtyRegionMovesByTheOffsetAndStaysInTheView)
{
    GP::UpdateRegion region;
    // Reading the region and validating, once before and once after the scroll, clears what is
    // already dirty. The bounds checked below then come from the one invalidated rectangle alone.
    form->getRepaintRegion(region);
    form->validate();
    form->scrollTo(-50, -20);
    form->getRepaintRegion(region);
    form->validate();
    // A rectangle of the content at (60, 30) - (90, 200) shows at (10, 10)
    // and is cut at the view's bottom.
    form->invalidateRect(Rect{60, 30, 90, 200});
    ASSERT_TRUE(form->getRepaintRegion(region));
    const GP::RegionRect b = region.bounds();
    const Rect view = form->viewport();
    EXPECT_EQ(b, (GP::RegionRect{10, 10, 40, view.bottom}));
    // Not transparent: the whole content is opaque.
    GP::UpdateRegion opaque;
    // Unlike the dirty region, this one is neither shifted by the offset of (-50, -20) nor cut to
    // the view.
    ASSERT_TRUE(form->getOpaqueRegion(opaque));
    EXPECT_EQ(opaque.bounds(), (GP::RegionRect{0, 0, 200, 150}));
}

TEST_F(ScrollableFormTest, PaintingShowsTheScrolledContentInsideTheViewAndTheBarsOverIt)
{
    // A second control, red, at (60, 30) of the content.
    auto made = std::make_unique<TestControl>("red", &log, Rect{60, 30, 70, 40}, 4, true, 0xFFFF0000);
    TestControl* red = static_cast<TestControl*>(form->addControl(std::move(made)));
    red->setEnabled(true);
    red->setVisible(true);
    // Brings the red control from (60, 30) to (10, 10) of the view, where it covers 10 to 20 both
    // ways: pixel 12 is inside it and pixel 25 shows the large control behind it.
    form->scrollTo(-50, -20);
    UIA::Picture picture;
    ASSERT_TRUE(picture.resize(100, 100, true));
    picture.fill(0xFF000000);
    form->paintTo(picture, GP::UpdateRegion(GP::RegionRect{0, 0, 100, 100}));
    EXPECT_EQ(picture.pixel(12, 12), 0xFFFF0000u);
    EXPECT_EQ(picture.pixel(25, 25), 0xFF204060u);
    const Rect track = form->rectOf(ScrollableForm::VerticalTrack);
    ASSERT_FALSE(track.isEmpty());
    // The large control lies under the track as well, so its colour here would mean the bars were
    // painted first or not at all.
    EXPECT_NE(picture.pixel(track.left + 1, track.top + 1), 0xFF204060u);
    // However the content is shifted while painting, the picture must come back with its origin at
    // 0, or later drawing into it would be displaced.
    EXPECT_EQ(picture.originX(), 0);
}

namespace {

// Kept apart from the fixture above because the test needs its records in place before install()
// and a manager started on them.
class ScrollableFormResources : public ToolkitResources::ModuleFixture {
protected:
    RegionPool pool;
};

} // namespace

TEST_F(ScrollableFormResources, TheBarsPicturesAreHeldWhileTheFormIsInAContainer)
{
    resources.add("PICTURE", 7001, ToolkitResources::solidPng(12, 30, 0xFF00FF00));
    resources.add("PM", 1, ToolkitResources::pmIndex({{7001, ToolkitResources::PictureRecord{}}}));
    resources.add("FM", 1, ToolkitResources::fmIndex({}));
    install();
    TKL::ResourceManager manager;
    ASSERT_TRUE(manager.init(1, 1));
    {
        // The inner scope destroys the form and the host before the manager is released.
        TestHost host;
        ScrollableForm form;
        form.setPartType(3, TKL::TextPanelPictureFitted);
        form.setPartPicture(3, 7001);
        // The manager has to be set before the form joins the host, as joining is what fetches the
        // picture. Until then the part knows only the id, and leaving the host drops the picture
        // again.
        form.setResourceManager(&manager);
        EXPECT_EQ(form.panel(ScrollableForm::VerticalThumb).picture(), nullptr);
        host.addForm(&form, 0, 0, 100, 100, true);
        EXPECT_NE(form.panel(ScrollableForm::VerticalThumb).picture(), nullptr);
        host.removeAllForms();
        EXPECT_EQ(form.panel(ScrollableForm::VerticalThumb).picture(), nullptr);
    }
    manager.release();
}
