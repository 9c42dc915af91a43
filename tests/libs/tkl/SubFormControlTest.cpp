// The sub-form control hosting a form: made and loaded on attachment, the
// control's and the form's sizes settled by the form's minimum size, events
// and painting passed down at the control's place, requests passed up, the
// record read and written, and the same hosted form across attachments.

#include "libs/tkl/SubFormControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"
#include "tests/support/LibraryLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>

using namespace FormRecords;
using Hcy::TKL::Form;
using Hcy::TKL::SubFormControl;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kFixedForm = 40;     // 50 x 30, no minimum size
constexpr uint32_t kResizableForm = 41; // minimum 60 x 35

// A hosted form that notes the mouse events it gets, in its coordinates.
class ProbeForm : public Form {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        Hcy::UIA::Point p;
        if (Hcy::TKL::eventPoint(type, event, p)) points.push_back(p);
        types.push_back(type);
        return Form::handleEvent(type, event);
    }
    std::vector<Hcy::UIA::Point> points;
    std::vector<int32_t> types;
};

// A control that counts the ticks it gets.
class TickCounter : public Hcy::TKL::Control {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventTimer) ++ticks;
        return Control::handleEvent(type, event);
    }
    int ticks = 0;
};

// A form class whose handling acts on nothing of the tick's.
class QuietForm : public Form {
public:
    bool hearsTicksItself() const override { return false; }
};

Bytes subFormPart(uint32_t version, std::string_view className, uint32_t formId)
{
    Writer w;
    w.u32(version);
    str(w, className);
    w.u32(formId);
    return w.bytes;
}

class SubForm : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        Hcy::TKL::registerFormClass("Probe", [] { return static_cast<Form*>(new ProbeForm); });
        Header fixed;
        fixed.width = 50, fixed.height = 30;
        resources.add("FRM", kFixedForm, form(fixed, 0));
        Header resizable;
        resizable.width = 20, resizable.height = 20;
        resizable.hasMinimum = 1, resizable.minimumWidth = 60, resizable.minimumHeight = 35;
        resources.add("FRM", kResizableForm, form(resizable, 0));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        parent = std::make_unique<Form>();
        parent->setResourceManager(&manager);
        parent->setFormContainer(&container);
        parent->setSize({400, 300});
        parent->updateBackground();
    }
    void TearDown() override
    {
        parent.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    SubFormControl* add(std::string className, uint32_t formId, Rect rect)
    {
        auto made = std::make_unique<SubFormControl>();
        made->setId(9);
        made->setFormClassName(std::move(className));
        made->setFormResourceId(formId);
        made->setRect(rect);
        return static_cast<SubFormControl*>(parent->addControl(std::move(made)));
    }

    Hcy::TKL::ResourceManager manager;
    RecordingContainer container;
    std::unique_ptr<Form> parent;
};

} // namespace

TEST_F(SubForm, AFormWithoutMinimumSizeSizesTheControl)
{
    SubFormControl* sub = add("", kFixedForm, Rect{10, 20, 200, 200});
    ASSERT_NE(sub->hostedForm(), nullptr);
    EXPECT_EQ(sub->hostedForm()->resourceId(), int32_t(kFixedForm));
    EXPECT_EQ(sub->getRect(), (Rect{10, 20, 60, 50}));
    EXPECT_EQ(sub->formCount(), 1u);
    // A plain form without subscribers needs no tick relayed.
    EXPECT_FALSE(sub->isTicking());
}

TEST_F(SubForm, AResizableFormIsStretchedToTheControlButNotBelowItsMinimum)
{
    SubFormControl* sub = add("", kResizableForm, Rect{0, 0, 120, 80});
    EXPECT_EQ(sub->hostedForm()->getSize(), (Hcy::TKL::Size{120, 80}));
    EXPECT_EQ(sub->getRect(), (Rect{0, 0, 120, 80}));
    // Smaller than the minimum: the form stays at it and the control with it.
    sub->setRect(Rect{5, 5, 45, 25});
    EXPECT_EQ(sub->hostedForm()->getSize(), (Hcy::TKL::Size{60, 35}));
    EXPECT_EQ(sub->getRect(), (Rect{5, 5, 65, 40}));
}

TEST_F(SubForm, TheClassNameChoosesTheFormAndAnUnknownOneGivesAPlainForm)
{
    SubFormControl* probe = add("Probe", 0, Rect{0, 0, 30, 30});
    EXPECT_NE(dynamic_cast<ProbeForm*>(probe->hostedForm()), nullptr);
    // Without a form id the form takes the control's size.
    EXPECT_EQ(probe->hostedForm()->getSize(), (Hcy::TKL::Size{30, 30}));
    parent->deleteControl(9);
    SubFormControl* plain = add("Nobody.Registered", 0, Rect{0, 0, 30, 30});
    ASSERT_NE(plain->hostedForm(), nullptr);
    EXPECT_EQ(dynamic_cast<ProbeForm*>(plain->hostedForm()), nullptr);
}

TEST_F(SubForm, EventsReachTheHostedFormAtTheControlsPlace)
{
    SubFormControl* sub = add("Probe", 0, Rect{10, 20, 110, 120});
    auto* hosted = static_cast<ProbeForm*>(sub->hostedForm());
    Hcy::UIA::MouseEvent click{15, 25, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    sub->handleEvent(Hcy::UIA::EventMouse, &click);
    ASSERT_EQ(hosted->points.size(), 1u);
    EXPECT_EQ(hosted->points[0], (Hcy::UIA::Point{5, 5}));
    // The record is the sender's again afterwards.
    EXPECT_EQ(click.x, 15);

    // A drop and a drag leaving are not passed on.
    Hcy::UIA::Point at{15, 25};
    EXPECT_FALSE(sub->handleEvent(Hcy::UIA::EventDrop, &at));
    EXPECT_FALSE(sub->handleEvent(Hcy::UIA::EventDragLeave, &at));
    EXPECT_EQ(hosted->types.size(), 1u);
}

TEST_F(SubForm, TheHostedFormPaintsAtTheControlsPlace)
{
    SubFormControl* sub = add("", kFixedForm, Rect{10, 20, 0, 0});
    // The fixed form's background: a grey colour panel.
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(100, 100, true));
    picture.fill(0);
    Hcy::GP::UpdateRegion region;
    region.addRect(Hcy::GP::RegionRect{0, 0, 100, 100});
    EXPECT_TRUE(sub->paintRegion(picture, region));
    EXPECT_EQ(picture.pixel(10, 20), 0xFFB0B0B0u);
    EXPECT_EQ(picture.pixel(59, 49), 0xFFB0B0B0u);
    EXPECT_EQ(picture.pixel(60, 49), 0u);
    EXPECT_EQ(picture.pixel(9, 20), 0u);
    EXPECT_EQ(picture.originX(), 0);
    EXPECT_FALSE(picture.isClipping());
}

TEST_F(SubForm, RequestsOfTheHostedFormGoUpThroughTheControl)
{
    SubFormControl* sub = add("", kFixedForm, Rect{10, 20, 0, 0});
    Form* hosted = sub->hostedForm();
    // Coordinates: the hosted form's point plus the control's place, then
    // the parent form's way up (the recording container's origin 20, 30).
    EXPECT_EQ(hosted->formToClient(Hcy::UIA::Point{1, 2}), (Hcy::UIA::Point{31, 52}));
    // A capture in the hosted form is the control's capture in its form.
    EXPECT_TRUE(sub->setCaptureForm(hosted));
    EXPECT_EQ(parent->captureControl(), sub);
    EXPECT_TRUE(sub->releaseCaptureForm());
    EXPECT_EQ(parent->captureControl(), nullptr);
    // A cursor: the parent form's cursor control becomes the sub-form.
    sub->setCursor(hosted, 5);
    EXPECT_EQ(parent->cursorControl(), sub);
    EXPECT_EQ(container.cursorKind, 5u);
}

TEST_F(SubForm, DetachingAndAttachingAgainKeepsTheHostedForm)
{
    SubFormControl* sub = add("", kFixedForm, Rect{0, 0, 0, 0});
    Form* hosted = sub->hostedForm();
    std::unique_ptr<Hcy::TKL::Control> taken = parent->removeControl(9);
    EXPECT_FALSE(sub->isTicking());
    EXPECT_EQ(sub->hostedForm(), hosted);
    parent->addControl(std::move(taken));
    EXPECT_EQ(sub->hostedForm(), hosted);
    EXPECT_EQ(sub->formCount(), 1u);
}

TEST_F(SubForm, TheRecordCarriesTheClassAndTheFormIdAndVersionZeroFails)
{
    Common c;
    c.right = 20, c.bottom = 10;
    Bytes record = common(c);
    const Bytes part = subFormPart(1, "Sorvane.BrowserSearch", kFixedForm);
    record.insert(record.end(), part.begin(), part.end());
    SubFormControl read;
    {
        PictureFiles::BytesStream in(record);
        ASSERT_TRUE(read.read(in.stream()));
    }
    EXPECT_EQ(read.formClassName(), "Sorvane.BrowserSearch");
    EXPECT_EQ(read.formResourceId(), kFixedForm);
    const Bytes written = ToolkitResources::written([&](Hcy::GP::Stream& s) { return read.write(s); });
    EXPECT_EQ(written, record);

    Bytes zero = common(c);
    const Bytes zeroPart = subFormPart(0, "X", 1);
    zero.insert(zero.end(), zeroPart.begin(), zeroPart.end());
    SubFormControl failed;
    PictureFiles::BytesStream in(zero);
    EXPECT_FALSE(failed.read(in.stream()));
}

namespace {

// A form resource holding one sub-form control that hosts form `hosts`.
Bytes hostingForm(uint32_t hosts)
{
    Common c;
    c.right = 40, c.bottom = 20;
    Bytes record = common(c);
    const Bytes part = subFormPart(1, "", hosts);
    record.insert(record.end(), part.begin(), part.end());
    Header h;
    h.width = 50, h.height = 30;
    return form(h, {entry(5, "SubForm", "", record)});
}

} // namespace

// A form that hosts itself was loaded inside itself until the stack
// overflowed. The load of a form already being loaded above it is refused
// and logged with the chain; the forms around it keep loading.
TEST_F(SubForm, AFormAlreadyBeingLoadedAboveIsRefusedAndTheChainLogged)
{
    resources.add("FRM", 50, hostingForm(50)); // hosts itself
    resources.add("FRM", 51, hostingForm(52)); // 51 -> 52 -> 53 -> 51
    resources.add("FRM", 52, hostingForm(53));
    resources.add("FRM", 53, hostingForm(51));
    struct Case {
        uint32_t id;
        const char* logged;
        int hostedLoaded; // hosted forms that load before the refused one
    } cases[] = {
        {50, "Form 50 was not loaded: it is already being loaded above it (50 -> 50)", 0},
        {51, "Form 51 was not loaded: it is already being loaded above it (51 -> 52 -> 53 -> 51)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TestSupport::LibraryLogCapture log;
        Form top;
        top.setResourceManager(&manager);
        ASSERT_TRUE(top.loadResource(int32_t(c.id)));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        // Down the chain: each level hosts the next until the refused one.
        const Form* at = &top;
        int loaded = 0;
        while (at->controlCount() == 1) {
            const auto* sub = dynamic_cast<const SubFormControl*>(at->controls().front().get());
            ASSERT_NE(sub, nullptr);
            ASSERT_NE(sub->hostedForm(), nullptr);
            at = sub->hostedForm();
            if (at->resourceId() < 0) break;
            ++loaded;
        }
        EXPECT_EQ(loaded, c.hostedLoaded) << "the forms between load";
    }
}

// Forms nested deeper than any skin nests them are refused at that depth.
TEST_F(SubForm, FormsNestedDeeperThanSixteenAreRefusedAndLogged)
{
    for (uint32_t id = 60; id < 80; ++id) resources.add("FRM", id, hostingForm(id + 1));
    TestSupport::LibraryLogCapture log;
    Form top;
    top.setResourceManager(&manager);
    ASSERT_TRUE(top.loadResource(60));
    EXPECT_TRUE(log.contains("Form 76 was not loaded: forms nest deeper than 16 (60 -> 61 -> 62")) << log.text();
}

TEST_F(SubForm, ANewFormIdMakesAndLoadsANewHostedForm)
{
    SubFormControl* sub = add("", kFixedForm, Rect{0, 0, 0, 0});
    sub->setFormResourceId(kResizableForm);
    ASSERT_NE(sub->hostedForm(), nullptr);
    EXPECT_EQ(sub->hostedForm()->resourceId(), int32_t(kResizableForm));
    EXPECT_EQ(sub->formCount(), 1u);
}

TEST_F(SubForm, TheSameIdKeepsTheHostedFormAndAnUnansweredTooltipIsTheControls)
{
    SubFormControl* sub = add("Probe", kFixedForm, Rect{10, 20, 0, 0});
    Form* hosted = sub->hostedForm();
    sub->setFormResourceId(kFixedForm);
    EXPECT_EQ(sub->hostedForm(), hosted);
    EXPECT_EQ(sub->formCount(), 1u);

    // The hosted form has no control that answers: the control's own text.
    sub->setTooltip(Hcy::GP::String(u"sub tip"));
    Hcy::TKL::TooltipRequest request;
    request.x = 15, request.y = 25;
    EXPECT_TRUE(sub->handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, Hcy::GP::String(u"sub tip"));
    // The hosted form was asked at its own point; the request's point is
    // the sender's again.
    auto* probe = static_cast<ProbeForm*>(hosted);
    ASSERT_FALSE(probe->points.empty());
    EXPECT_EQ(probe->points.back(), (Hcy::UIA::Point{5, 5}));
    EXPECT_EQ(request.x, 15);
}

TEST_F(SubForm, AMissingFrmLeavesTheHostedFormEmptyButAppended)
{
    SubFormControl* sub = add("", 999, Rect{10, 20, 60, 40});
    ASSERT_NE(sub->hostedForm(), nullptr);
    EXPECT_EQ(sub->formCount(), 1u);
    EXPECT_EQ(sub->hostedForm()->controlCount(), 0u);
    EXPECT_TRUE(sub->hostedForm()->isVisible());
}

TEST_F(SubForm, EveryCutOfTheRecordAndAClassNameLongerThanTheRecordFail)
{
    Common c;
    c.right = 20, c.bottom = 10;
    Bytes record = common(c);
    const size_t commonSize = record.size();
    const Bytes part = subFormPart(1, "Probe", kFixedForm);
    record.insert(record.end(), part.begin(), part.end());
    for (size_t cut = commonSize; cut < record.size(); ++cut) {
        SubFormControl read;
        PictureFiles::BytesStream in(Bytes(record.begin(), record.begin() + long(cut)));
        EXPECT_FALSE(read.read(in.stream())) << cut;
        EXPECT_EQ(read.formResourceId(), 0u) << cut;
        EXPECT_TRUE(read.formClassName().empty()) << cut;
    }
    // A byte count of nearly 2 GiB over a few bytes: refused, nothing kept.
    Bytes huge = common(c);
    const Bytes hugePart = Writer().u32(1).u32(0x7FFFFFF0).u32(kFixedForm).bytes;
    huge.insert(huge.end(), hugePart.begin(), hugePart.end());
    SubFormControl read;
    PictureFiles::BytesStream in(huge);
    EXPECT_FALSE(read.read(in.stream()));
    EXPECT_TRUE(read.formClassName().empty());
}

// A hidden sub-form hears no tick, neither its own handling nor its
// subscribers, as a hidden form of a container hears none; shown again, the
// next tick reaches both.
TEST_F(SubForm, AHiddenSubFormHearsNoTickUntilShownAgain)
{
    SubFormControl* sub = add("Probe", kFixedForm, Rect{0, 0, 0, 0});
    auto* probe = dynamic_cast<ProbeForm*>(sub->hostedForm());
    ASSERT_NE(probe, nullptr);
    auto counter = std::make_unique<TickCounter>();
    counter->setId(77);
    auto* ticking = static_cast<TickCounter*>(probe->addControl(std::move(counter)));
    ticking->addTick(0, 0);
    const auto timers = [&] { return std::count(probe->types.begin(), probe->types.end(), Hcy::UIA::EventTimer); };

    parent->dispatchTick(nullptr);
    EXPECT_EQ(timers(), 1);
    EXPECT_EQ(ticking->ticks, 1);
    sub->setVisible(false);
    for (int i = 0; i < 5; ++i) parent->dispatchTick(nullptr);
    EXPECT_EQ(timers(), 1);
    EXPECT_EQ(ticking->ticks, 1);
    EXPECT_TRUE(sub->isTicking());
    sub->setVisible(true);
    parent->dispatchTick(nullptr);
    EXPECT_EQ(timers(), 2);
    EXPECT_EQ(ticking->ticks, 2);
}

// The parent's tick pass relays to a hosted form only what it needs: a
// form of its own class hears every tick from the start (its handling may
// act on it); a plain form, or a class that says it acts on none, only
// once a control of it subscribed, and from then on every tick, with the
// control's own period.
TEST_F(SubForm, TheTickIsRelayedToAHostedFormOnlyWhileItNeedsIt)
{
    Hcy::TKL::registerFormClass("Quiet", [] { return static_cast<Form*>(new QuietForm); });
    struct Case {
        const char* className;
        bool ticksFromTheStart;
    };
    for (const Case& c : {Case{"", false}, Case{"Quiet", false}, Case{"Probe", true}}) {
        SCOPED_TRACE(c.className);
        parent = std::make_unique<Form>();
        parent->setResourceManager(&manager);
        parent->setFormContainer(&container);
        parent->setSize({400, 300});
        parent->updateBackground();
        SubFormControl* sub = add(c.className, kFixedForm, Rect{0, 0, 0, 0});
        ASSERT_NE(sub->hostedForm(), nullptr);
        EXPECT_EQ(sub->isTicking(), c.ticksFromTheStart);
        EXPECT_EQ(parent->tickCount(), c.ticksFromTheStart ? 1u : 0u);
        auto* probe = dynamic_cast<ProbeForm*>(sub->hostedForm());
        parent->dispatchTick(nullptr);
        if (probe) {
            EXPECT_EQ(std::count(probe->types.begin(), probe->types.end(), Hcy::UIA::EventTimer), 1);
        }

        auto counter = std::make_unique<TickCounter>();
        counter->setId(77);
        auto* ticking = static_cast<TickCounter*>(sub->hostedForm()->addControl(std::move(counter)));
        ticking->addTick(0, 1); // every second tick
        EXPECT_TRUE(sub->isTicking());
        EXPECT_EQ(parent->tickCount(), 1u);
        for (int i = 0; i < 6; ++i) parent->dispatchTick(nullptr);
        EXPECT_EQ(ticking->ticks, 3);

        // Leaving the form leaves the pass; attached again, the form's
        // subscriber brings it back at once.
        std::unique_ptr<Hcy::TKL::Control> taken = parent->removeControl(9);
        EXPECT_FALSE(sub->isTicking());
        EXPECT_EQ(parent->tickCount(), 0u);
        parent->addControl(std::move(taken));
        EXPECT_TRUE(sub->isTicking());
        EXPECT_EQ(parent->tickCount(), 1u);
    }
}

namespace {

// A control that counts how often its form asks it for its repaint area.
class AskedControl : public Hcy::TKL::Control {
public:
    bool getRepaintRegion(Hcy::GP::UpdateRegion& region, uint32_t mask) const override
    {
        ++asked;
        return Control::getRepaintRegion(region, mask);
    }
    mutable int asked = 0;
};

} // namespace

// Each kind of repaint request made inside the hosted form reaches the
// parent form's next take, at the control's place; between requests the
// takes find nothing and ask no control of either form for its area.
TEST_F(SubForm, ARepaintAskedForInsideTheHostedFormReachesTheParentAndARestingFormAsksNoControl)
{
    SubFormControl* sub = add("", kFixedForm, Rect{10, 20, 0, 0});
    Form* hosted = sub->hostedForm();
    auto made = std::make_unique<AskedControl>();
    made->setRect(Rect{5, 6, 15, 16});
    AskedControl* inner = static_cast<AskedControl*>(hosted->addControl(std::move(made)));
    auto beside = std::make_unique<AskedControl>();
    beside->setRect(Rect{200, 200, 220, 220});
    AskedControl* outer = static_cast<AskedControl*>(parent->addControl(std::move(beside)));
    Hcy::TKL::DirtyRectList rects;
    const auto take = [&] {
        std::vector<Hcy::GP::RegionRect> taken;
        if (parent->takeDirtyRects(rects)) taken.assign(rects.begin(), rects.end());
        return taken;
    };
    take();
    take();
    const int innerAsked = inner->asked, outerAsked = outer->asked;
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(inner->asked, innerAsked);
    EXPECT_EQ(outer->asked, outerAsked);

    struct Case {
        const char* what;
        std::function<void()> ask;
        Hcy::GP::RegionRect expected;
    };
    const Case cases[] = {
        {"a control of the hosted form", [&] { inner->invalidate(0); }, {15, 26, 25, 36}},
        {"a rectangle of the hosted form", [&] { hosted->invalidateRect(Rect{1, 2, 4, 8}); }, {11, 22, 14, 28}},
        {"the whole hosted form", [&] { hosted->invalidateAll(); }, {10, 20, 60, 50}},
        {"a control shown again", [&] {
             inner->setVisible(false);
             take();
             inner->setVisible(true);
         }, {15, 26, 25, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.ask();
        const std::vector<Hcy::GP::RegionRect> taken = take();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].left, c.expected.left);
        EXPECT_EQ(taken[0].top, c.expected.top);
        EXPECT_EQ(taken[0].right, c.expected.right);
        EXPECT_EQ(taken[0].bottom, c.expected.bottom);
        const int asked = outer->asked;
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(outer->asked, asked);
    }
}
