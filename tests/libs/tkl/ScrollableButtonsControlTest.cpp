// The scrollable button bar: as many buttons as fit between the arrows,
// scrolled so the selection is in sight, nothing when too narrow, blinking
// arrows towards a selection out of sight, clicks passed to the control's
// listeners, and a second bar following the first one's scrolling.

#include "libs/tkl/ScrollableButtonsControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::ScrollableButtonsControl;
using Hcy::TKL::ScrollableButtonsForm;
using Hcy::UIA::Rect;

namespace {

// Builds a form record with one template button and two arrows, gives it to the toolkit and a
// resource manager, and checks how a bar lays out its buttons, scrolls them and tracks the
// selection. Every test but the last gets its bars from the fixture, already attached to one
// parent form. A test then drives the control (labels, selection) or the bar behind it (scrolling,
// ticks, clicks) and reads back texts, rectangles and values. The expected positions follow from
// the rectangles in that record, so changing one there changes the results here.
constexpr uint32_t kBarForm = 50;

// The record is the common part, which carries the rectangle, followed directly by the switch
// part. The key it is filed under is the id that findControl() takes later, as with 303 and 304.
Bytes switchEntry(uint32_t key, std::string_view subType, Rect r)
{
    Common c;
    c.left = r.left, c.top = r.top, c.right = r.right, c.bottom = r.bottom;
    Bytes record = common(c);
    const Bytes part = switchPart();
    record.insert(record.end(), part.begin(), part.end());
    return entry(key, "Switch", subType, record);
}

// Keeps the event types in order of arrival, so comparing the whole list shows a repeated event as
// well as a missing one.
struct Clicks : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void*) override
    {
        events.push_back(eventType);
        return false;
    }
    std::vector<int32_t> events;
};

// The digit is made by adding i to the character 0, so n may be at most 10; an eleventh label
// would end in a colon.
std::vector<Hcy::GP::String> labels(int n)
{
    std::vector<Hcy::GP::String> out;
    for (int i = 0; i < n; ++i) out.push_back(Hcy::GP::String(u"L") + char16_t(u'0' + i));
    return out;
}

class Bar : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        Hcy::TKL::registerControlType("SwitchControlEx", &Hcy::TKL::SwitchControlEx::create);
        Hcy::TKL::registerControlType("Switch", &Hcy::TKL::SwitchControl::create);
        // Template 30 wide, arrows 20 wide, 10 between the template and the
        // right arrow: at least 80 wide; 140 holds three buttons.
        // A bar's form takes the control's size: it has a minimum size.
        Header resizable;
        resizable.hasMinimum = 1, resizable.minimumWidth = 10, resizable.minimumHeight = 10;
        // With these rectangles n buttons need 20 + 30n + 10 + 20 pixels: 80 for one, 140 for
        // three, 170 for four. A bar 140 wide is therefore filled exactly.
        resources.add("FRM", kBarForm,
                      form(resizable, {switchEntry(302, "SwitchControlEx", Rect{20, 0, 50, 20}),
                                      switchEntry(303, "", Rect{0, 0, 20, 20}),
                                      switchEntry(304, "", Rect{60, 0, 80, 20})}));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        parent = std::make_unique<Hcy::TKL::Form>();
        parent->setResourceManager(&manager);
        parent->setFormContainer(&container);
        parent->setSize({400, 300});
        parent->updateBackground();
    }
    // Undoes the setup in reverse: the parent form goes first with its bars, while the manager it
    // points to is still there, and the toolkit goes last.
    void TearDown() override
    {
        parent.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // The id also picks the row: id 1 lies at 20 to 40, id 2 at 40 to 60, so two bars don't
    // overlap. The control joins the parent before attach(), which fails for a control that is in
    // no form. The parent owns the control; the returned pointer is good until the parent deletes
    // it.
    ScrollableButtonsControl* add(int32_t id, int32_t width)
    {
        auto made = std::make_unique<ScrollableButtonsControl>();
        made->setId(id);
        made->setFormResourceId(kBarForm);
        made->setRect(Rect{0, 20 * id, width, 20 * id + 20});
        auto* bar = static_cast<ScrollableButtonsControl*>(parent->addControl(std::move(made)));
        EXPECT_TRUE(bar->attach());
        return bar;
    }
    // button(i) counts places in the bar, not labels: once the bar has scrolled to 2, button(0)
    // shows L2.
    static std::vector<std::u16string> shown(const ScrollableButtonsForm& bar)
    {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < bar.visibleCount(); ++i) out.push_back(bar.button(i)->getText());
        return out;
    }
    static bool arrowsShown(const ScrollableButtonsForm& bar)
    {
        return bar.findControl(303)->isVisible() && bar.findControl(304)->isVisible();
    }
    // Sends one timer event straight to the bar, so the tests count ticks themselves and wait for
    // no real time.
    static void tick(ScrollableButtonsForm& bar)
    {
        int32_t event = 0;
        bar.handleEvent(Hcy::UIA::EventTimer, &event);
    }

    Hcy::TKL::ResourceManager manager;
    RecordingContainer container;
    std::unique_ptr<Hcy::TKL::Form> parent;
};

using Texts = std::vector<std::u16string>;

} // namespace

TEST_F(Bar, FiveLabelsInThreeButtonsScrollToTheSelection)
{
    ScrollableButtonsControl* control = add(1, 140);
    ScrollableButtonsForm& bar = *control->bar();
    control->setItems(labels(5));
    EXPECT_EQ(bar.visibleCount(), 3);
    EXPECT_EQ(shown(bar), (Texts{u"L0", u"L1", u"L2"}));
    EXPECT_EQ(bar.button(0)->value(), 1); // label 0 selected
    // Placed from the left: arrow, three buttons, the spacing, the arrow.
    EXPECT_EQ(bar.button(2)->getRect(), (Rect{80, 0, 110, 20}));
    EXPECT_EQ(bar.findControl(304)->getRect(), (Rect{120, 0, 140, 20}));

    // The bar scrolls just far enough to make the selection its last button: with three in sight,
    // label 4 needs 4 - 3 + 1 = 2 as the first.
    control->selectIndex(4);
    EXPECT_EQ(bar.first(), 2);
    EXPECT_EQ(shown(bar), (Texts{u"L2", u"L3", u"L4"}));
    EXPECT_EQ(bar.button(2)->value(), 1);
    EXPECT_EQ(control->getSelectedIndex(), 4);
}

TEST_F(Bar, ABarTooNarrowShowsNothing)
{
    // One pixel less than the 80 that a single button needs, so the arrows are hidden too.
    ScrollableButtonsControl* control = add(1, 79);
    control->setItems(labels(5));
    EXPECT_EQ(control->bar()->visibleCount(), 0);
    EXPECT_FALSE(control->bar()->findControl(303)->isVisible());
    EXPECT_FALSE(control->bar()->findControl(304)->isVisible());
    // Wide enough again: arrows and buttons come back.
    control->setRect(Rect{0, 20, 140, 40});
    EXPECT_TRUE(arrowsShown(*control->bar()));
    EXPECT_EQ(control->bar()->visibleCount(), 3);
}

TEST_F(Bar, FewerLabelsHideTheButtonsLeftOver)
{
    ScrollableButtonsControl* control = add(1, 140);
    control->setItems(labels(5));
    control->setItems(labels(2));
    EXPECT_EQ(control->bar()->visibleCount(), 2);
    // The third button keeps its id and stays in the form; it is only hidden, so findControl()
    // still returns it.
    EXPECT_FALSE(control->bar()->findControl(100002)->isVisible());
}

TEST_F(Bar, TheArrowTowardsAHiddenSelectionBlinks)
{
    ScrollableButtonsControl* control = add(1, 140);
    ScrollableButtonsForm& bar = *control->bar();
    control->setItems(labels(5));
    control->selectIndex(4);
    // Scrolling leaves the selection alone: labels 0 to 2 are in sight and the selected label 4
    // lies to the right, so only the right arrow may light up.
    bar.scrollTo(0);
    auto* left = static_cast<Hcy::TKL::SwitchControl*>(bar.findControl(303));
    auto* right = static_cast<Hcy::TKL::SwitchControl*>(bar.findControl(304));
    std::vector<int32_t> rightValues;
    for (int i = 0; i < 60; ++i) {
        tick(bar);
        // Samples after ticks 10, 20 and so on to 60. The sample at 30 is still 0, because the
        // count has to exceed 30.
        if ((i + 1) % 10 == 0) rightValues.push_back(right->value());
        EXPECT_EQ(left->value(), 0);
    }
    // Checked every 10th tick: lit once the count passes 30, up to 60.
    EXPECT_EQ(rightValues, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
}

TEST_F(Bar, AButtonClickSelectsAndReachesTheControlsListeners)
{
    ScrollableButtonsControl* control = add(1, 140);
    ScrollableButtonsForm& bar = *control->bar();
    control->setItems(labels(5));
    Clicks clicks;
    control->addListener(&clicks);
    // The point is in the bar's own coordinates and lies inside the third button, which runs from
    // 80 to 110.
    Hcy::UIA::MouseEvent press{85, 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    bar.button(2)->handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_EQ(control->getSelectedIndex(), 2);
    EXPECT_EQ(bar.button(2)->value(), 1);
    EXPECT_EQ(bar.button(0)->value(), 0);
    // One click gives exactly one event. The listener was added after setItems(), so nothing from
    // filling the bar is in the list.
    EXPECT_EQ(clicks.events, (std::vector<int32_t>{Hcy::TKL::EventValueChanged}));
    // The right arrow scrolls by one.
    Hcy::UIA::MouseEvent arrow{125, 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    bar.findControl(304)->handleEvent(Hcy::UIA::EventMouse, &arrow);
    EXPECT_EQ(bar.first(), 1);
}

TEST_F(Bar, ALinkedBarFollowsTheFirstOneOnly)
{
    ScrollableButtonsControl* first = add(1, 140);
    ScrollableButtonsControl* second = add(2, 140);
    // Six labels with three in sight can scroll as far as 3, so the later scrollTo(3) is a real
    // move away from 2 and would show up in the first bar if the link worked both ways.
    first->setItems(labels(6));
    second->setItems(labels(6));
    second->listenTo(*first);
    first->bar()->scrollTo(2);
    EXPECT_EQ(second->bar()->first(), 2);
    second->bar()->scrollTo(3);
    EXPECT_EQ(first->bar()->first(), 2);
    // The followed bar goes first: the follower forgets it.
    parent->deleteControl(1);
    // The variable first dangles from here on; only the second bar may be used.
    second->bar()->scrollTo(0);
    EXPECT_EQ(second->bar()->first(), 0);
}

TEST_F(Bar, BeforeItsBarTheControlKeepsTheIndexItself)
{
    // This control never joins a form, so it has no bar to ask and the index has to come from the
    // control.
    ScrollableButtonsControl alone("Sorvane.ScrollableButtons", 7);
    alone.setItems(labels(3));
    alone.setSelectedIndex(2);
    EXPECT_EQ(alone.selectedIndex(), 2);
    EXPECT_EQ(alone.bar(), nullptr);
    EXPECT_FALSE(alone.attach());
}
