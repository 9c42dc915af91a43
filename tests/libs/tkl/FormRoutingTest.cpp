#include "libs/tkl/Form.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/Events.h"
#include "tests/libs/tkl/FormRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace FormRig;
using Hcy::TKL::Size;
namespace UIA = Hcy::UIA;
namespace TKL = Hcy::TKL;

namespace {

constexpr int32_t kPress = UIA::EventMouse;
constexpr int32_t kMove = UIA::EventMouseMove;
constexpr int32_t kEnter = UIA::EventMouseEnter;
constexpr int32_t kLeave = UIA::EventMouseLeave;

// A form of 100 x 60 at (10, 20) of the host, with its controls.
class FormRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TestForm>("form", &log);
        form->logOwnEvents = false;
        form->setSize(Size{100, 60});
        form->updateBackground();
        host.addForm(form.get(), 10, 20, 110, 80, true);
    }
    void TearDown() override { host.removeAllForms(); }

    bool press(int32_t x, int32_t y, int32_t button = UIA::MouseLeft)
    {
        UIA::MouseEvent e{x, y, 0, button, UIA::MouseDown};
        return form->handleEvent(kPress, &e);
    }
    bool move(int32_t x, int32_t y)
    {
        UIA::MouseMoveEvent e{x, y, 0};
        return form->handleEvent(kMove, &e);
    }

    RegionPool pool;
    Log log;
    TestHost host;
    std::unique_ptr<TestForm> form;
};

// A click where two enabled controls overlap goes to the later one, and
// when it does not take it to the one below too; the upper one becomes the
// hover control.
TEST_F(FormRoutingTest, AClickGoesToTheUpperControlThenTheOneBelow)
{
    TestControl* below = form->add("below", Rect{0, 0, 50, 50}, 3, true);
    TestControl* above = form->add("above", Rect{10, 10, 40, 40}, 3, true);
    EXPECT_FALSE(press(20, 20));
    EXPECT_EQ(log, (Log{seen("above", kPress, Point{20, 20}), seen("below", kPress, Point{20, 20}),
                        seen("above", kEnter, Point{20, 20})}));
    EXPECT_EQ(form->hoverControl(), above);
    above->takes = {kPress};
    log.clear();
    EXPECT_TRUE(press(20, 20));
    EXPECT_EQ(log, (Log{seen("above", kPress, Point{20, 20})}));
    // Outside both, nothing hears it and the hover ends.
    log.clear();
    EXPECT_FALSE(press(70, 55));
    EXPECT_EQ(log, (Log{seen("above", kLeave, Point{70, 55})}));
    EXPECT_EQ(form->hoverControl(), nullptr);
    (void)below;
}

// Disabled and hidden controls get no pointer events: a click or a hover
// must not reach a control the user cannot see or use.
TEST_F(FormRoutingTest, DisabledAndHiddenControlsGetNoPointerEvents)
{
    form->add("base", Rect{0, 0, 50, 50}, 3, true);
    TestControl* disabled = form->add("disabled", Rect{0, 0, 50, 50}, 4, true);
    TestControl* hidden = form->add("hidden", Rect{0, 0, 50, 50}, 5, true);
    disabled->setEnabled(false);
    hidden->setVisible(false);
    log.clear();
    move(5, 5);
    press(5, 5);
    EXPECT_EQ(log, (Log{seen("base", kMove, Point{5, 5}), seen("base", kEnter, Point{5, 5}), seen("base", kPress, Point{5, 5})}));
}

// From A to B: A hears it leave, then B enter; leaving the form leaves B.
TEST_F(FormRoutingTest, MovingBetweenControlsLeavesAndEnters)
{
    TestControl* a = form->add("a", Rect{0, 0, 20, 20}, 3, true);
    TestControl* b = form->add("b", Rect{30, 0, 50, 20}, 3, true);
    move(5, 5);
    log.clear();
    move(35, 5);
    EXPECT_EQ(log, (Log{seen("b", kMove, Point{35, 5}), seen("a", kLeave, Point{35, 5}), seen("b", kEnter, Point{35, 5})}));
    // A control's cursor does not outlive the hover.
    b->setCursor(7);
    host.calls.clear();
    log.clear();
    UIA::MouseMoveEvent left{0, 0, 0};
    EXPECT_FALSE(form->handleEvent(kLeave, &left));
    EXPECT_EQ(log, (Log{seen("b", kLeave, Point{0, 0})}));
    EXPECT_EQ(form->hoverControl(), nullptr);
    EXPECT_EQ(host.named("resetCursor").size(), 1u);
    EXPECT_EQ(form->cursorControl(), nullptr);
    (void)a;
}

// With a capture control, a move over another control reaches only the
// capture control, and nobody hears an enter or a leave.
TEST_F(FormRoutingTest, TheCaptureControlGetsEveryPointerEvent)
{
    TestControl* a = form->add("a", Rect{0, 0, 20, 20}, 3, true);
    form->add("b", Rect{30, 0, 50, 20}, 3, true);
    move(5, 5);
    a->captureMouse();
    EXPECT_EQ(host.captureForm(), form.get());
    log.clear();
    a->takes = {kMove};
    EXPECT_TRUE(move(35, 5));
    UIA::WheelEvent wheel{36, 6, 0, -120, 1};
    form->handleEvent(UIA::EventMouseWheel, &wheel);
    EXPECT_EQ(log, (Log{seen("a", kMove, Point{35, 5}), seen("a", UIA::EventMouseWheel, Point{36, 6})}));
    // The window lost the capture: the capture control hears it and the
    // capture ends, here and in the container.
    log.clear();
    char scratch = 0;
    EXPECT_TRUE(form->handleEvent(TKL::EventCaptureEnded, &scratch));
    EXPECT_EQ(log, (Log{seen("a", TKL::EventCaptureEnded)}));
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(host.captureForm(), nullptr);
    EXPECT_TRUE(form->handleEvent(TKL::EventCaptureEnded, &scratch)); // no capture: nothing to tell
    EXPECT_EQ(log.size(), 1u);
}

// The moves of a window holding the capture while a button is down (the
// main window's) reach the capture control as they are, wherever the
// pointer is: a knob turned by dragging hears every step.
TEST_F(FormRoutingTest, TheCaptureControlGetsTheDragsOfAWindowHoldingTheCapture)
{
    TestControl* knob = form->add("knob", Rect{0, 0, 20, 20}, 3, true);
    form->add("other", Rect{30, 0, 50, 20}, 3, true);
    move(5, 5);
    knob->captureMouse();
    log.clear();
    knob->takes = {UIA::EventMouseDrag};
    UIA::MouseMoveEvent drag{35, -40, 0};
    EXPECT_TRUE(form->handleEvent(UIA::EventMouseDrag, &drag));
    EXPECT_EQ(log, (Log{seen("knob", UIA::EventMouseDrag, Point{35, -40})}));
    // Without a capture a drag goes by position, as a move does.
    knob->releaseMouseCapture();
    log.clear();
    UIA::MouseMoveEvent over{10, 10, 0};
    form->handleEvent(UIA::EventMouseDrag, &over);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), seen("knob", UIA::EventMouseDrag, Point{10, 10}));
}

// Tooltip requests reach visible controls under the point, enabled or not;
// drag queries only enabled ones. Without an answer the form's own tooltip
// is given.
TEST_F(FormRoutingTest, TooltipsAndDragQueriesByPosition)
{
    TestControl* disabled = form->add("disabled", Rect{0, 0, 20, 20}, 3, true);
    disabled->setEnabled(false);
    disabled->setTooltip(u"greyed");
    auto request = tooltipRequest(5, 5);
    EXPECT_TRUE(form->handleEvent(TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"greyed");
    EXPECT_TRUE(request.needsResolving);
    struct Drag {
        Point point;
        int32_t effect = 0;
    } drag{Point{5, 5}};
    log.clear();
    EXPECT_FALSE(form->handleEvent(TKL::EventDragOver, &drag));
    EXPECT_TRUE(log.empty());
    disabled->setEnabled(true);
    disabled->takes = {TKL::EventDragOver};
    EXPECT_TRUE(form->handleEvent(TKL::EventDragOver, &drag));
    // Drops and drag leaves are never routed by position.
    EXPECT_FALSE(form->handleEvent(TKL::EventDrop, &drag));
    EXPECT_FALSE(form->handleEvent(TKL::EventDragLeave, &drag));

    auto elsewhere = tooltipRequest(60, 40);
    EXPECT_FALSE(form->handleEvent(TKL::EventTooltipRequest, &elsewhere));
    form->setTooltip(u"the form");
    EXPECT_TRUE(form->handleEvent(TKL::EventTooltipRequest, &elsewhere));
    EXPECT_EQ(elsewhere.text, u"the form");
    EXPECT_TRUE(elsewhere.needsResolving);
}

// A key goes from the top down to the first visible, enabled control that
// takes it; a disabled control never sees it.
TEST_F(FormRoutingTest, KeysGoToTheTopMostControlThatTakesThem)
{
    TestControl* low = form->add("low", Rect{}, 1, true);
    TestControl* mid = form->add("mid", Rect{}, 2, true);
    TestControl* disabled = form->add("disabled", Rect{}, 3, true);
    TestControl* hidden = form->add("hidden", Rect{}, 4, true);
    disabled->setEnabled(false);
    hidden->setVisible(false);
    for (TestControl* c : {low, mid, disabled, hidden}) c->takes = {UIA::EventKeyDown};
    log.clear();
    UIA::KeyEvent key{'A', 30, true};
    EXPECT_TRUE(form->handleEvent(UIA::EventKeyDown, &key));
    EXPECT_EQ(log, (Log{seen("mid", UIA::EventKeyDown)}));
    mid->takes.clear();
    log.clear();
    EXPECT_TRUE(form->handleEvent(UIA::EventKeyDown, &key));
    EXPECT_EQ(log, (Log{seen("mid", UIA::EventKeyDown), seen("low", UIA::EventKeyDown)}));
    // Any other event reaches every visible control, enabled or not, from
    // the top down, and the answers are ORed.
    log.clear();
    low->takes = {7000};
    char scratch = 0;
    EXPECT_TRUE(form->handleEvent(7000, &scratch));
    EXPECT_EQ(log, (Log{seen("disabled", 7000), seen("mid", 7000), seen("low", 7000)}));
    // 100002: the keyboard focus and the keyboard control are dropped.
    host.calls.clear();
    EXPECT_TRUE(form->handleEvent(TKL::EventKeyboardControlLost, &scratch));
    EXPECT_EQ(host.named("keyboardDroppingFocus"), (std::vector<const void*>{nullptr}));
}

// Ticks: a subscription of period 2 fires on the 3rd, 6th and 9th tick,
// delivered by the container's tick from the timer service.
TEST_F(FormRoutingTest, TicksReachTheirSubscribersThroughTheContainer)
{
    TestControl* c = form->add("c", Rect{}, 3, true);
    c->addTick(1, 2);
    UIA::TimerNode* node = host.startTimer(UIA::getBaseTick());
    std::vector<int> fired;
    for (int tick = 1; tick <= 9; ++tick) {
        log.clear();
        UIA::dispatchTimers();
        if (!log.empty() && log.back().who == "c") fired.push_back(tick);
    }
    host.stopTimer(node);
    UIA::stopSystemTimer();
    EXPECT_EQ(fired, (std::vector<int>{3, 6, 9}));
}

// Deleting the hover control tells it nothing; the next move enters the
// control now under the pointer.
TEST_F(FormRoutingTest, DeletingTheHoverControlSendsNoLeave)
{
    form->add("below", Rect{0, 0, 50, 50}, 3, true);
    TestControl* above = form->add("above", Rect{0, 0, 50, 50}, 4, true);
    move(5, 5);
    ASSERT_EQ(form->hoverControl(), above);
    log.clear();
    form->deleteControl(above->getId());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(form->hoverControl(), nullptr);
    move(6, 6);
    EXPECT_EQ(log, (Log{seen("below", kMove, Point{6, 6}), seen("below", kEnter, Point{6, 6})}));
}

// Hiding the form ends its capture, resets its cursor and tells the hover
// control the pointer left, at (0, 0).
TEST_F(FormRoutingTest, HidingTheFormEndsItsPointerState)
{
    TestControl* c = form->add("c", Rect{0, 0, 50, 50}, 3, true);
    move(5, 5);
    c->captureMouse();
    c->setCursor(3);
    host.calls.clear();
    log.clear();
    host.showForm(form.get(), false);
    EXPECT_EQ(log, (Log{seen("c", kLeave, Point{0, 0})}));
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(host.captureForm(), nullptr);
    EXPECT_EQ(form->hoverControl(), nullptr);
    EXPECT_EQ(host.named("releaseCapture").size(), 1u);
    EXPECT_EQ(host.named("resetCursor").size(), 1u);
}

// Through the container: positions arrive in form coordinates.
TEST_F(FormRoutingTest, TheContainerDeliversInFormCoordinates)
{
    form->add("c", Rect{0, 0, 50, 50}, 3, true);
    UIA::MouseEvent click{15, 25, 0, UIA::MouseLeft, UIA::MouseDown};
    host.handleEvent(kPress, &click);
    EXPECT_EQ(log.front(), seen("c", kPress, Point{5, 5}));
    EXPECT_EQ(click.x, 15);
}

// ---- the iteration guard ----------------------------------------------------------

class IterationGuardTest : public FormRoutingTest {
protected:
    void SetUp() override
    {
        FormRoutingTest::SetUp();
        bottom = form->add("bottom", Rect{}, 1, true);
        middle = form->add("middle", Rect{}, 2, true);
        top = form->add("top", Rect{}, 3, true);
        log.clear();
    }
    // An event every visible control hears, from the top down.
    void broadcast()
    {
        char scratch = 0;
        form->handleEvent(7000, &scratch);
    }
    TestControl* bottom = nullptr;
    TestControl* middle = nullptr;
    TestControl* top = nullptr;
};

// The control the walk would visit next is deleted: the walk ends without
// touching it.
TEST_F(IterationGuardTest, DeletingTheNextControlEndsTheWalk)
{
    top->onEvent = [&](int32_t) { form->deleteControl(middle->getId()); };
    broadcast();
    EXPECT_EQ(log, (Log{seen("top", 7000)}));
    EXPECT_EQ(form->controlCount(), 2u);
}

// A control added or re-layered meanwhile: the walk goes on at the control
// it would have visited next, wherever that is now.
TEST_F(IterationGuardTest, TheWalkResumesAtTheRememberedControl)
{
    top->onEvent = [&](int32_t) {
        top->onEvent = nullptr;
        form->add("added", Rect{}, 5, true);
        form->add("addedBelow", Rect{}, 0, true);
    };
    broadcast();
    EXPECT_EQ(log, (Log{seen("top", 7000), seen("middle", 7000), seen("bottom", 7000), seen("addedBelow", 7000)}));

    log.clear();
    TestControl* added = static_cast<TestControl*>(form->controls().back().get());
    added->onEvent = [&](int32_t) {
        added->onEvent = nullptr;
        top->setLayer(0); // the next one moves to the bottom
    };
    broadcast();
    // The walk goes on at "top", now below "bottom" and "middle".
    EXPECT_EQ(log, (Log{seen("added", 7000), seen("top", 7000), seen("addedBelow", 7000)}));
}

// A control may delete itself from its own handler, in any walk.
TEST_F(IterationGuardTest, AControlMayDeleteItselfFromItsHandler)
{
    middle->onEvent = [&](int32_t) { form->deleteControl(middle->getId()); };
    broadcast();
    EXPECT_EQ(log, (Log{seen("top", 7000), seen("middle", 7000), seen("bottom", 7000)}));
    EXPECT_EQ(form->controlCount(), 2u);

    // The hover candidate deleting itself on the press it gets.
    TestControl* victim = form->add("victim", Rect{0, 0, 10, 10}, 4, true);
    victim->onEvent = [&](int32_t type) {
        if (type == kPress) form->deleteControl(victim->getId());
    };
    log.clear();
    EXPECT_FALSE(press(5, 5));
    EXPECT_EQ(log, (Log{seen("victim", kPress, Point{5, 5})}));
    EXPECT_EQ(form->hoverControl(), nullptr);
}

// A handler that throws: the walk ends, the exception propagates, and the
// form's walks work as before afterwards.
TEST_F(IterationGuardTest, AThrowingHandlerEndsTheWalk)
{
    middle->onEvent = [&](int32_t) { throw std::runtime_error("handler broke"); };
    EXPECT_THROW(broadcast(), std::runtime_error);
    EXPECT_EQ(log, (Log{seen("top", 7000), seen("middle", 7000)}));
    middle->onEvent = nullptr;
    // A change of the list after the throw disturbs no walk that ended.
    form->add("later", Rect{}, 0, true);
    log.clear();
    broadcast();
    EXPECT_EQ(log, (Log{seen("top", 7000), seen("middle", 7000), seen("bottom", 7000), seen("later", 7000)}));
    // And the ticks of a tick handler that throws: the pass ends, and the
    // next one reaches every subscriber.
    top->addTick(1, 0);
    bottom->addTick(1, 0);
    top->onEvent = [&](int32_t type) {
        if (type == UIA::EventTimer) throw std::runtime_error("tick broke");
    };
    EXPECT_THROW(form->handleEvent(UIA::EventTimer, nullptr), std::runtime_error);
    top->onEvent = nullptr;
    top->removeTick(1); // erased at once: no pass is running any more
    EXPECT_EQ(form->tickCount(), 1u);
    log.clear();
    form->handleEvent(UIA::EventTimer, nullptr);
    EXPECT_EQ(log, (Log{seen("bottom", UIA::EventTimer)}));
}

// ---- tags -------------------------------------------------------------------------

// Finding by tag descends into the forms a control hosts; -1 finds nothing;
// a tagged control whose tag at the point is negative lets the search go on
// below it.
TEST_F(FormRoutingTest, TagsAreFoundInHostedContainers)
{
    TestControl* plain = form->add("plain", Rect{0, 0, 60, 60}, 1, true);
    plain->setTag(3);
    TestControl* host2 = form->add("subHost", Rect{20, 20, 60, 60}, 2, true);
    TestHost inner;
    inner.setOwner(&host);
    host2->hosted = &inner;
    TestForm innerForm("inner", &log);
    innerForm.setSize(Size{40, 40});
    innerForm.updateBackground();
    inner.addForm(&innerForm, 20, 20, 60, 60, true);
    TestControl* deep = innerForm.add("deep", Rect{5, 5, 15, 15}, 3, true);
    deep->setTag(11);
    TestControl* holey = form->add("holey", Rect{0, 0, 10, 10}, 5, true);
    holey->setTag(4);
    holey->tagAtPoint = [](int32_t x, int32_t) { return x < 5 ? 4 : -1; };

    EXPECT_EQ(form->findControlByTag(11), deep);
    EXPECT_EQ(form->findControlByTag(3), plain);
    EXPECT_EQ(form->findControlByTag(-1), nullptr);
    EXPECT_EQ(form->findControlByTag(99), nullptr);
    int32_t tag = -1;
    EXPECT_EQ(form->findTaggedControlAt(30, 30, tag), deep);
    EXPECT_EQ(tag, 11);
    EXPECT_EQ(form->findTaggedControlAt(2, 2, tag), holey);
    EXPECT_EQ(tag, 4);
    EXPECT_EQ(form->findTaggedControlAt(7, 7, tag), plain); // holey answers -1 there
    EXPECT_EQ(tag, 3);
    tag = -1;
    EXPECT_EQ(form->findTaggedControlAt(50, 50, tag), nullptr); // the hosted form has nothing there
    EXPECT_EQ(tag, -1);
    holey->setEnabled(false);
    EXPECT_EQ(form->findTaggedControlAt(2, 2, tag), plain);
    // Nor is a hidden control found where the user sees another one.
    holey->setEnabled(true);
    holey->setVisible(false);
    EXPECT_EQ(form->findTaggedControlAt(2, 2, tag), plain);
    inner.removeAllForms();
}

} // namespace
