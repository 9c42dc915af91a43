#include "libs/tkl/FormContainer.h"

#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Timer.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/support/LibraryLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace FormRig;
using Hcy::TKL::FormContainer;
using Hcy::TKL::Size;
namespace UIA = Hcy::UIA;
namespace TKL = Hcy::TKL;

namespace {

class FormContainerTest : public ::testing::Test {
protected:
    // A form of the size, owned by the test.
    TestForm* make(const std::string& name, int32_t width, int32_t height)
    {
        forms.push_back(std::make_unique<TestForm>(name, &log));
        forms.back()->setSize(Size{width, height});
        return forms.back().get();
    }

    RegionPool pool;
    Log log;
    std::vector<std::unique_ptr<TestForm>> forms;
    // Declared after the forms: destroyed first, as a window goes before
    // the forms its owner keeps.
    TestHost host;
};

// ---- the table ----------------------------------------------------------------

// Appended forms stack downwards below the visible ones; hidden forms take
// no room; the extent is the largest right and bottom of the visible forms.
TEST_F(FormContainerTest, AppendedFormsStackBelowTheVisibleOnes)
{
    TestForm* hidden = make("hidden", 300, 70);
    EXPECT_EQ(host.appendForm(hidden, false), 1u);
    EXPECT_EQ(host.formRect(hidden), (Rect{0, 0, 300, 70}));
    TestForm* a = make("a", 100, 20);
    TestForm* b = make("b", 120, 30);
    TestForm* c = make("c", 80, 40);
    host.appendForm(a, true);
    host.appendForm(b, true);
    EXPECT_EQ(host.appendForm(c, true), 4u);
    EXPECT_EQ(host.formRect(a), (Rect{0, 0, 100, 20}));
    EXPECT_EQ(host.formRect(b), (Rect{0, 20, 120, 50}));
    EXPECT_EQ(host.formRect(c), (Rect{0, 50, 80, 90}));
    EXPECT_EQ(host.getExtent(), (UIA::Size{120, 90}));
    EXPECT_EQ(host.getForm(0), hidden);
    EXPECT_EQ(host.getForm(3), c);
    EXPECT_EQ(host.getForm(4), nullptr);
    // Each form knows its container, its size and its visibility.
    EXPECT_EQ(c->formContainer(), &host);
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    host.showForm(b, false);
    EXPECT_EQ(host.getExtent(), (UIA::Size{100, 90}));
    EXPECT_EQ(FormContainerTest::host.findFormAt(Point{5, 25}), nullptr);
    EXPECT_EQ(host.findFormAt(Point{5, 5}), a);
    EXPECT_EQ(host.findFormAt(Point{99, 19}), a);
    EXPECT_EQ(host.findFormAt(Point{100, 5}), nullptr); // right edge exclusive
}

// Removing the middle of three keeps the others in order; the capture is
// dropped only when the removed form held it. The removed form gives up its
// marks, is hidden and forgets the container.
TEST_F(FormContainerTest, RemovingAFormKeepsTheOthersInOrder)
{
    TestForm* a = make("a", 50, 10);
    TestForm* b = make("b", 50, 10);
    TestForm* c = make("c", 50, 10);
    for (TestForm* f : {a, b, c}) host.appendForm(f, true);
    TestControl* inC = c->add("inC", Rect{0, 0, 5, 5}, 3, false);
    c->updateBackground();
    inC->captureMouse();
    ASSERT_EQ(host.captureForm(), c);

    host.removeForm(b);
    EXPECT_EQ(host.formCount(), 2u);
    EXPECT_EQ(host.getForm(0), a);
    EXPECT_EQ(host.getForm(1), c);
    EXPECT_EQ(host.captureForm(), c);
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(b->formContainer(), nullptr);
    host.removeForm(b); // no longer there: nothing
    EXPECT_EQ(host.formCount(), 2u);

    host.removeForm(c);
    EXPECT_EQ(host.captureForm(), nullptr);
    EXPECT_EQ(c->captureControl(), nullptr);
    EXPECT_EQ(host.formCount(), 1u);
    EXPECT_EQ(host.getForm(0), a);
}

// A form without a resource manager gets the window's, through the whole
// chain of containers; one with its own keeps it. Loading appends the form
// read from its FRM resource at its resource's size.
class FormContainerResourceTest : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        FormRecords::Header header;
        header.width = 64;
        header.height = 48;
        resources.add("FRM", 70, FormRecords::form(header, {FormRecords::labelEntry(9, FormRecords::Common{}, "x")}));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
    }
    void TearDown() override { Hcy::TKL::exitToolkit(); }
};

TEST_F(FormContainerResourceTest, FormsGetTheWindowsResourceManager)
{
    Hcy::TKL::ResourceManager windowResources, own;
    TestHost host, inner;
    host.resources = &windowResources;
    inner.setOwner(&host);
    {
        TestForm plain, equipped;
        equipped.setResourceManager(&own);
        inner.addForm(&plain, 0, 0, 10, 10, true);
        inner.addForm(&equipped, 0, 10, 10, 20, true);
        EXPECT_EQ(plain.resourceManager(), &windowResources);
        EXPECT_EQ(equipped.resourceManager(), &own);
        inner.removeAllForms();
    }
    TestHost orphan;
    EXPECT_EQ(orphan.getResourceManager(), nullptr);
    EXPECT_EQ(orphan.getWindow(), nullptr);

    TestForm loaded;
    host.appendForm(&loaded, true);
    TestForm second;
    EXPECT_EQ(host.loadAndAppendForm(&second, 70, true), 2u);
    EXPECT_EQ(second.resourceManager(), &windowResources);
    EXPECT_EQ(second.resourceId(), 70);
    ASSERT_EQ(second.controlCount(), 1u);
    EXPECT_EQ(host.formRect(&second), (Rect{0, 200, 64, 248}));
    host.removeAllForms();
}

// showForm, switchForms, resizeForm and updateFormSize end in formsChanged
// with the layout suspension down again, having raised it while the form's
// visibility or size changed. The base layout repaints every form wholly.
TEST_F(FormContainerTest, LayoutChangesEndInFormsChanged)
{
    TestForm* a = make("a", 40, 10);
    TestForm* b = make("b", 40, 10);
    host.appendForm(a, true);
    host.appendForm(b, false);
    const auto changes = [&] { return host.named("formsChanged"); };
    Hcy::GP::UpdateRegion region;
    a->validate();
    b->validate();

    host.calls.clear();
    host.suspensionWhenChanged.clear();
    a->suspensionWhenShown.clear();
    host.showForm(a, false);
    EXPECT_EQ(changes(), (std::vector<const void*>{a}));
    EXPECT_EQ(a->suspensionWhenShown, (std::vector<int32_t>{1}));
    EXPECT_EQ(host.suspensionWhenChanged, (std::vector<int32_t>{0}));
    EXPECT_TRUE(a->wholeFormDirty());
    EXPECT_TRUE(b->wholeFormDirty());

    host.calls.clear();
    host.suspensionWhenChanged.clear();
    b->suspensionWhenShown.clear();
    host.switchForms(b, a);
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(changes(), (std::vector<const void*>{nullptr}));
    EXPECT_EQ(b->suspensionWhenShown, (std::vector<int32_t>{1}));
    EXPECT_EQ(host.suspensionWhenChanged, (std::vector<int32_t>{0}));

    host.calls.clear();
    host.resizeForm(a, 70, 25);
    EXPECT_EQ(a->getSize(), (Size{70, 25}));
    EXPECT_EQ(host.formRect(a), (Rect{0, 0, 70, 25}));
    EXPECT_EQ(changes(), (std::vector<const void*>{a}));

    // A size the form chose itself (a minimum) is taken over by its slot.
    a->setMinimumSize(true, Size{90, 30});
    host.calls.clear();
    host.resizeForm(a, 50, 20);
    EXPECT_EQ(host.formRect(a), (Rect{0, 0, 90, 30}));
    EXPECT_EQ(changes(), (std::vector<const void*>{a, a}));
    host.calls.clear();
    host.updateFormSize(a); // already in step
    EXPECT_TRUE(changes().empty());

    host.moveForm(a, Point{5, 7});
    EXPECT_EQ(host.formRect(a), (Rect{5, 7, 95, 37}));
    EXPECT_EQ(host.toContainerPoint(a, Point{1, 1}), (Point{6, 8}));
    EXPECT_EQ(host.fromContainerPoint(a, Point{6, 8}), (Point{1, 1}));
    EXPECT_EQ(host.toContainerRect(a, Rect{0, 0, 2, 2}), (Rect{5, 7, 7, 9}));
}

// Forms the container does not hold: every operation leaves them and its
// arguments alone.
TEST_F(FormContainerTest, FormsNotInTheTableAreLeftAlone)
{
    TestForm* stranger = make("stranger", 10, 10);
    TestForm* member = make("member", 10, 10);
    host.appendForm(member, true);
    host.calls.clear();
    host.showForm(stranger, true);
    host.resizeForm(stranger, 99, 99);
    host.updateFormSize(stranger);
    host.moveForm(stranger, Point{3, 3});
    host.switchForms(stranger, nullptr);
    host.removeForm(stranger);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(stranger->isVisible());
    EXPECT_EQ(stranger->getSize(), (Size{10, 10}));
    EXPECT_EQ(host.toContainerPoint(stranger, Point{4, 5}), (Point{4, 5}));
    EXPECT_EQ(host.fromContainerPoint(stranger, Point{4, 5}), (Point{4, 5}));
    EXPECT_EQ(host.toContainerRect(stranger, Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(host.formRect(stranger), Rect{});
    EXPECT_EQ(host.formCount(), 1u);
}

// A container holds 128 forms: the 129th is refused with a warning, the
// count stays and the refused form is not touched.
TEST_F(FormContainerTest, TheHundredAndTwentyNinthFormIsRefused)
{
    TestSupport::LibraryLogCapture capture;
    for (uint32_t i = 0; i < FormContainer::kMaxForms; ++i) host.addForm(make("f", 1, 1), 0, int32_t(i), 1, int32_t(i) + 1, true);
    ASSERT_EQ(host.formCount(), 128u);
    TestForm* extra = make("extra", 5, 5);
    host.calls.clear();
    EXPECT_EQ(host.addForm(extra, 0, 0, 5, 5, true), 128u);
    EXPECT_EQ(host.appendForm(extra, true), 128u);
    EXPECT_EQ(host.formCount(), 128u);
    EXPECT_EQ(extra->formContainer(), nullptr);
    EXPECT_FALSE(extra->isVisible());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.getForm(127), forms[127].get());
    EXPECT_TRUE(capture.contains("WARNING: Form container: full")) << capture.text();
    host.removeAllForms();
}

// Only owned forms are deleted; forgotten ones forget the container, also
// when the container goes first.
TEST_F(FormContainerTest, RemovingAllDeletesOnlyOwnedForms)
{
    int deleted = 0;
    {
        TestHost owner;
        owner.setOwnsForms(true);
        for (int i = 0; i < 3; ++i) {
            auto* f = new TestForm("owned");
            f->destroyed = &deleted;
            owner.appendForm(f, true);
        }
        owner.removeForm(owner.getForm(0));
        EXPECT_EQ(deleted, 1);
        owner.removeAllForms();
        EXPECT_EQ(deleted, 3);
        EXPECT_EQ(owner.formCount(), 0u);
        auto* last = new TestForm("last");
        last->destroyed = &deleted;
        owner.appendForm(last, true);
    } // the container deletes what it owns
    EXPECT_EQ(deleted, 4);

    TestForm* borrowed = make("borrowed", 10, 10);
    borrowed->destroyed = &deleted;
    host.appendForm(borrowed, true);
    host.removeAllForms();
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(borrowed->formContainer(), nullptr);
    {
        TestHost shortLived;
        shortLived.appendForm(borrowed, true);
    }
    EXPECT_EQ(borrowed->formContainer(), nullptr);
    EXPECT_EQ(deleted, 4);
}

// ---- routing ------------------------------------------------------------------

class ContainerRoutingTest : public FormContainerTest {
protected:
    void SetUp() override
    {
        a = make("A", 100, 50);
        b = make("B", 100, 50);
        hidden = make("H", 100, 50);
        host.appendForm(a, true);
        host.appendForm(b, true);
        host.addForm(hidden, 0, 0, 100, 100, false);
    }
    TestForm* a = nullptr;
    TestForm* b = nullptr;
    TestForm* hidden = nullptr;
};

// Moving from form A to form B: A hears the pointer leave and B enter, each
// in its own coordinates, then B gets the move. The pointer leaving the
// container leaves B, wherever the record's position lies.
TEST_F(ContainerRoutingTest, MovingBetweenFormsLeavesOneAndEntersTheOther)
{
    UIA::MouseMoveEvent move{10, 20, 0};
    host.handleEvent(UIA::EventMouseMove, &move);
    log.clear();
    move = UIA::MouseMoveEvent{15, 60, 0};
    EXPECT_FALSE(host.handleEvent(UIA::EventMouseMove, &move));
    EXPECT_EQ(log, (Log{seen("A", UIA::EventMouseLeave, Point{15, 60}), seen("B", UIA::EventMouseEnter, Point{15, 10}),
                        seen("B", UIA::EventMouseMove, Point{15, 10})}));
    // The sender's record is as it was.
    EXPECT_EQ(move.x, 15);
    EXPECT_EQ(move.y, 60);
    EXPECT_EQ(host.hoverForm(), b);

    log.clear();
    UIA::MouseMoveEvent left{0, 0, 0};
    host.handleEvent(UIA::EventMouseLeave, &left);
    EXPECT_EQ(log, (Log{seen("B", UIA::EventMouseLeave, Point{0, -50})}));
    EXPECT_EQ(host.hoverForm(), nullptr);

    // Nothing under the point: not handled.
    log.clear();
    UIA::MouseEvent click{5, 150};
    EXPECT_FALSE(host.handleEvent(UIA::EventMouse, &click));
    EXPECT_TRUE(log.empty());
}

// A recorded cursor is reset when the hover form changes.
TEST_F(ContainerRoutingTest, TheCursorIsResetWhenTheHoverFormChanges)
{
    UIA::MouseMoveEvent move{10, 20, 0};
    host.handleEvent(UIA::EventMouseMove, &move);
    host.setCursor(a, 3);
    host.calls.clear();
    move.y = 30;
    host.handleEvent(UIA::EventMouseMove, &move); // same form
    EXPECT_TRUE(host.named("resetCursor").empty());
    move.y = 70;
    host.handleEvent(UIA::EventMouseMove, &move);
    EXPECT_EQ(host.named("resetCursor").size(), 1u);
    EXPECT_EQ(host.cursorKind(), 0u);
}

// The capture form gets every pointer event, wherever it happens, and no
// crossing is sent meanwhile.
TEST_F(ContainerRoutingTest, TheCaptureFormGetsEveryPointerEvent)
{
    EXPECT_TRUE(host.setCaptureForm(a));
    EXPECT_FALSE(host.setCaptureForm(a));
    log.clear();
    UIA::MouseEvent release{30, 80, 0, UIA::MouseLeft, UIA::MouseUp};
    UIA::MouseMoveEvent move{40, 90, 0};
    UIA::WheelEvent wheel{1, 300, 0, 120, 1};
    host.handleEvent(UIA::EventMouse, &release);
    host.handleEvent(UIA::EventMouseMove, &move);
    host.handleEvent(UIA::EventMouseWheel, &wheel);
    EXPECT_EQ(log, (Log{seen("A", UIA::EventMouse, Point{30, 80}), seen("A", UIA::EventMouseMove, Point{40, 90}),
                        seen("A", UIA::EventMouseWheel, Point{1, 300})}));
    // Moving the capture to B releases A's.
    EXPECT_TRUE(host.setCaptureForm(b));
    EXPECT_EQ(host.captureForm(), b);
    EXPECT_TRUE(host.releaseCaptureForm());
    EXPECT_FALSE(host.releaseCaptureForm());
}

// Drag over and drop go to the form under the point in its coordinates; a
// drop over an empty area is not handled.
TEST_F(ContainerRoutingTest, DropsGoToTheFormUnderThePoint)
{
    struct Drag {
        Point point;
        int32_t effect = 0;
    };
    b->takes = {TKL::EventDrop};
    Drag drop{Point{20, 70}};
    EXPECT_TRUE(host.handleEvent(TKL::EventDrop, &drop));
    EXPECT_EQ(log, (Log{seen("B", TKL::EventDrop, Point{20, 20})}));
    EXPECT_EQ(drop.point, (Point{20, 70}));
    log.clear();
    Drag outside{Point{20, 170}};
    EXPECT_FALSE(host.handleEvent(TKL::EventDrop, &outside));
    EXPECT_FALSE(host.handleEvent(TKL::EventDragOver, &outside));
    EXPECT_TRUE(log.empty());
}

// A key goes to the visible forms in table order until one takes it.
TEST_F(ContainerRoutingTest, AKeyGoesToTheFirstVisibleFormThatTakesIt)
{
    UIA::KeyEvent key{'A', 30, true};
    EXPECT_FALSE(host.handleEvent(UIA::EventKeyDown, &key));
    EXPECT_EQ(log, (Log{seen("A", UIA::EventKeyDown), seen("B", UIA::EventKeyDown)}));
    a->takes = {UIA::EventKeyDown};
    log.clear();
    EXPECT_TRUE(host.handleEvent(UIA::EventKeyDown, &key));
    EXPECT_EQ(log, (Log{seen("A", UIA::EventKeyDown)}));
    // Commands travel the same way.
    int32_t command = 5;
    b->takes = {UIA::EventCommand};
    log.clear();
    EXPECT_TRUE(host.handleEvent(UIA::EventCommand, &command));
    EXPECT_EQ(log, (Log{seen("A", UIA::EventCommand), seen("B", UIA::EventCommand)}));
}

// A lost capture reaches every visible form, then the capture ends; a
// tooltip request goes to the hover form only, in its coordinates; other
// events reach every visible form.
TEST_F(ContainerRoutingTest, BroadcastsTooltipsAndTheLostCapture)
{
    host.setCaptureForm(b);
    char scratch = 0;
    EXPECT_TRUE(host.handleEvent(Hcy::TKL::EventCaptureEnded, &scratch));
    EXPECT_EQ(log, (Log{seen("A", Hcy::TKL::EventCaptureEnded), seen("B", Hcy::TKL::EventCaptureEnded)}));
    EXPECT_EQ(host.captureForm(), nullptr);

    log.clear();
    auto request = tooltipRequest(10, 60);
    EXPECT_FALSE(host.handleEvent(Hcy::TKL::EventTooltipRequest, &request)); // no hover form yet
    EXPECT_TRUE(log.empty());
    UIA::MouseMoveEvent move{10, 60, 0};
    host.handleEvent(UIA::EventMouseMove, &move);
    log.clear();
    b->setTooltip(u"form B");
    EXPECT_TRUE(host.handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(log, (Log{seen("B", Hcy::TKL::EventTooltipRequest, Point{10, 10})}));
    EXPECT_EQ(request.text, u"form B");
    EXPECT_EQ(request.x, 10);
    EXPECT_EQ(request.y, 60);

    log.clear();
    a->takes = {5000};
    EXPECT_TRUE(host.handleEvent(5000, &scratch));
    EXPECT_EQ(log, (Log{seen("A", 5000), seen("B", 5000)}));
}

// Ticks come from one subscription of the timer service held by the host;
// a tick arriving while one is handed out is dropped.
TEST_F(ContainerRoutingTest, ATickDuringATickIsDropped)
{
    int nested = 0;
    a->onEvent = [&](int32_t type) {
        if (type != UIA::EventTimer) return;
        ++nested;
        EXPECT_EQ(host.tickDepth(), 1);
        host.handleEvent(UIA::EventTimer, nullptr); // dropped
    };
    UIA::TimerNode* node = host.startTimer(UIA::getBaseTick());
    UIA::dispatchTimers();
    UIA::dispatchTimers();
    host.stopTimer(node);
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(log, (Log{seen("A", UIA::EventTimer), seen("B", UIA::EventTimer), seen("A", UIA::EventTimer),
                        seen("B", UIA::EventTimer)}));
    EXPECT_EQ(host.tickDepth(), 0);
    UIA::stopSystemTimer();
}

// A form may remove itself or another form while it handles a broadcast:
// every form still in the table hears the event once.
TEST_F(ContainerRoutingTest, FormsMayLeaveDuringABroadcast)
{
    TestForm* c = make("C", 10, 10);
    host.appendForm(c, true);
    a->onEvent = [&](int32_t type) {
        if (type == 6000) host.removeForm(a);
    };
    char scratch = 0;
    host.handleEvent(6000, &scratch);
    EXPECT_EQ(log, (Log{seen("A", 6000), seen("B", 6000), seen("C", 6000)}));
    log.clear();
    b->onEvent = [&](int32_t type) {
        if (type == 6000) host.removeForm(c);
    };
    host.handleEvent(6000, &scratch);
    EXPECT_EQ(log, (Log{seen("B", 6000)}));
}

// A removed hover form is forgotten: the pointer leaving the container
// afterwards does not reach it.
TEST_F(ContainerRoutingTest, ARemovedHoverFormIsForgotten)
{
    UIA::MouseMoveEvent move{10, 20, 0};
    host.handleEvent(UIA::EventMouseMove, &move);
    ASSERT_EQ(host.hoverForm(), a);
    host.removeForm(a);
    EXPECT_EQ(host.hoverForm(), nullptr);
    log.clear();
    UIA::MouseMoveEvent left{0, 0, 0};
    EXPECT_FALSE(host.handleEvent(UIA::EventMouseLeave, &left));
    EXPECT_TRUE(log.empty());
}

// Finding controls: the form under the point answers in its coordinates;
// by tag, the visible forms in table order.
TEST_F(ContainerRoutingTest, FindsControlsInTheForms)
{
    TestControl* inB = b->add("inB", Rect{10, 10, 20, 20}, 3, false);
    TestControl* tagged = b->add("tagged", Rect{30, 10, 40, 20}, 3, false);
    tagged->setTag(7);
    TestControl* hiddenTagged = hidden->add("hiddenTagged", Rect{0, 0, 5, 5}, 3, false);
    hiddenTagged->setTag(8);
    EXPECT_EQ(host.findControlAt(15, 65, 0), inB);
    EXPECT_EQ(host.findControlAt(15, 15, 0), nullptr);
    inB->setEnabled(false);
    EXPECT_EQ(host.findControlAt(15, 65, 0), inB);
    EXPECT_EQ(host.findControlAt(15, 65, FormContainer::FindEnabledOnly), nullptr);
    int32_t tag = -1;
    EXPECT_EQ(host.findControlAt(35, 65, FormContainer::FindTagged, &tag), tagged);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(host.findControlAt(15, 65, FormContainer::FindTagged, &tag), nullptr);
    EXPECT_EQ(host.findControlByTag(7), tagged);
    EXPECT_EQ(host.findControlByTag(8), nullptr); // its form is hidden
    EXPECT_EQ(host.findControlByTag(-1), nullptr);
}

// A container inside another one that implements only what a host must
// (as a sub-form control's would), so the base's forwarding is seen.
class Nested : public FormContainer {
public:
    void onControlDisabled(Control*) override {}
    void onControlHidden(Control*) override {}
    void setFocusControl(Control*, Form*, bool) override {}
    void setKeyboardControl(Control*, bool) override {}
    void setKeyboardControlDroppingFocus(Control*, bool) override {}
    Rect toWindowRect(const Form* f, const Rect& r) const override { return toContainerRect(f, r); }
    Rect fromWindowRect(const Form* f, const Rect& r) const override { return toContainerRect(f, r); }
    Point toWindowPoint(const Form* f, Point p) const override { return toContainerPoint(f, p); }
    Point fromWindowPoint(const Form* f, Point p) const override { return toContainerPoint(f, p); }
};

// The chain: the keyboard control, the window and its resources are the
// owner's.
TEST(FormContainerChain, KeyboardControlAndWindowComeFromTheOwner)
{
    RegionPool pool;
    TestHost top;
    Nested middle;
    middle.setOwner(&top);
    Control stranger("Generic");
    top.keyboard = &stranger;
    EXPECT_EQ(middle.getKeyboardControl(), &stranger);
    middle.clearKeyboardControl();
    EXPECT_EQ(top.keyboard, nullptr);
    EXPECT_EQ(top.named("clearKeyboard"), (std::vector<const void*>{&stranger}));
    EXPECT_EQ(middle.getWindow(), nullptr);
    Nested alone;
    alone.clearKeyboardControl(); // nothing to forward to
    EXPECT_EQ(alone.getKeyboardControl(), nullptr);
    EXPECT_EQ(alone.getResourceManager(), nullptr);
    // A form in the inner container that hides its keyboard control gives
    // the keyboard back at the top.
    TestForm form;
    form.updateBackground();
    middle.addForm(&form, 0, 0, 10, 10, true);
    Control* editing = form.add("editing", Rect{}, 3, true);
    top.keyboard = editing;
    middle.showForm(&form, false);
    EXPECT_EQ(top.keyboard, nullptr);
    middle.removeAllForms();
}

// A handler's exception through the timer service: logged as the event
// core logs it and propagated; the tick depth is back at 0 and the forms
// tick again.
TEST_F(ContainerRoutingTest, AThrowingTickHandlerLeavesTheContainerUsable)
{
    TestSupport::LibraryLogCapture capture;
    TestControl* ticking = a->add("ticking", Rect{0, 0, 5, 5}, 3, false);
    a->updateBackground();
    ticking->addTick(1, 0);
    bool broken = true;
    ticking->onEvent = [&](int32_t type) {
        if (type == UIA::EventTimer && broken) throw std::runtime_error("tick broke");
    };
    UIA::TimerNode* node = host.startTimer(UIA::getBaseTick());
    EXPECT_THROW(UIA::dispatchTimers(), std::runtime_error);
    EXPECT_TRUE(capture.contains("ERROR: Unhandled exception in timer dispatch: tick broke")) << capture.text();
    EXPECT_EQ(host.tickDepth(), 0);
    // The service's node stays busy after a throw; the host ticks the forms
    // by hand from here.
    UIA::clearTimers();
    UIA::stopSystemTimer();
    (void)node;
    broken = false;
    log.clear();
    host.handleEvent(UIA::EventTimer, nullptr);
    EXPECT_EQ(log, (Log{seen("A", UIA::EventTimer), seen("ticking", UIA::EventTimer), seen("B", UIA::EventTimer)}));
}

} // namespace
