#include "libs/tkl/Control.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <vector>

using Hcy::TKL::ControlListener;

namespace {

class Listener : public ControlListener {
public:
    explicit Listener(bool consume) : m_consume(consume) {}
    bool onControlEvent(int32_t key, int32_t type, void*) override
    {
        seen.push_back({key, type});
        if (onEvent) onEvent();
        return m_consume;
    }
    std::vector<std::pair<int32_t, int32_t>> seen;
    std::function<void()> onEvent;

private:
    bool m_consume;
};

} // namespace

// Every listener hears the event with the widget's key; the result is
// whether any consumed it. A listener added twice hears it twice and is
// removed one entry at a time; one that removes itself while called does
// not make the next one miss the event.
TEST(TklControl, ListenersHearEventsAndReportConsumption)
{
    Hcy::TKL::SwitchControl widget("switch.dll", 42);
    EXPECT_EQ(widget.typeName(), "switch.dll");
    Listener quiet(false), eater(true), third(false);
    widget.addListener(&quiet);
    widget.addListener(&quiet);
    EXPECT_EQ(widget.listenerCount(), 2u);
    EXPECT_FALSE(widget.notifyListeners(100001, nullptr));
    EXPECT_EQ(quiet.seen.size(), 2u);
    widget.removeListener(&quiet);
    EXPECT_EQ(widget.listenerCount(), 1u);
    widget.addListener(&eater);
    widget.addListener(&third);
    eater.onEvent = [&] { widget.removeListener(&eater); };
    EXPECT_TRUE(widget.notifyListeners(1000, nullptr));
    EXPECT_EQ(third.seen.size(), 1u);
    EXPECT_EQ(quiet.seen.back(), (std::pair<int32_t, int32_t>{42, 1000}));
    EXPECT_EQ(widget.listenerCount(), 2u);
    EXPECT_FALSE(widget.notifyListeners(1000, nullptr));
    widget.removeListener(&eater); // not there any more: nothing
    EXPECT_EQ(widget.listenerCount(), 2u);
}

// Enabled, visible and the switch state repaint only when they change; a
// copy is a widget of its own without the original's listeners.
TEST(TklControl, ChangesRepaintAndCopiesStartUnheard)
{
    Hcy::TKL::SwitchControl widget;
    EXPECT_EQ(widget.typeName(), "Switch");
    widget.setEnabled(true);
    widget.setValue(0);
    EXPECT_EQ(widget.repaintRequests(), 0u);
    widget.setEnabled(false);
    widget.setVisible(false);
    widget.setValue(1);
    EXPECT_EQ(widget.takeRepaintRequests(), 3u);
    EXPECT_FALSE(widget.isEnabled());
    Listener l(true);
    widget.addListener(&l);
    Hcy::TKL::SwitchControl copy(widget);
    EXPECT_EQ(copy.listenerCount(), 0u);
    EXPECT_EQ(copy.value(), 1);
    EXPECT_FALSE(copy.isVisible());
}

// ---- the control base in a form -------------------------------------------------

namespace ControlBaseTests {

using Hcy::TKL::Control;
using Hcy::TKL::Form;
using Hcy::UIA::Rect;

// A control that paints its whole picture in one colour, so what it paints
// shows where it was clipped.
class Painter : public Control {
public:
    void paint(Hcy::UIA::Picture& picture) override
    {
        ++paints;
        picture.fillRect(0, 0, picture.width(), picture.height(), 0xFF0000FF);
    }
    void setFocusableForTest(bool on) { setFocusable(on); }
    int paints = 0;
};

class ControlInForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::GP::startRegionPool());
        form = std::make_unique<Form>();
        form->setFormContainer(&container);
        form->updateBackground(); // attaches: controls added now get the form
        control = static_cast<Painter*>(form->addControl(std::make_unique<Painter>()));
        container.calls.clear();
    }
    void TearDown() override
    {
        form.reset();
        Hcy::GP::endRegionPool();
    }
    bool mouse(int32_t button, int32_t action)
    {
        Hcy::UIA::MouseEvent m{5, 5, 0, button, action};
        return control->dispatchEvent(Hcy::UIA::EventMouse, &m);
    }
    std::vector<Hcy::GP::RegionRect> dirtyRects() const
    {
        std::vector<Hcy::GP::RegionRect> out;
        for (const Hcy::GP::RegionRect& r : form->dirtyRegion()) out.push_back(r);
        return out;
    }

    FormRecords::RecordingContainer container;
    std::unique_ptr<Form> form;
    Painter* control = nullptr;
};

TEST(TklControlBase, ANewControlAndAWidgetMadeByHand)
{
    Control fresh;
    EXPECT_EQ(fresh.layer(), 3u);
    EXPECT_TRUE(fresh.isTransparent());
    EXPECT_FALSE(fresh.isEnabled());
    EXPECT_FALSE(fresh.isVisible());
    EXPECT_EQ(fresh.getId(), 0);
    EXPECT_EQ(fresh.getTag(nullptr), -1);
    EXPECT_FALSE(fresh.hasTag());
    EXPECT_TRUE(fresh.typeName().empty());
    EXPECT_EQ(fresh.form(), nullptr);
    Hcy::TKL::SwitchControl widget("Switch", 4);
    EXPECT_TRUE(widget.isEnabled());
    EXPECT_TRUE(widget.isVisible());
    EXPECT_EQ(widget.key(), 4);
}

// Layers above 7 become 6; the same layer again tells the form nothing.
TEST_F(ControlInForm, LayersAreClampedAndOnlyChangesResort)
{
    auto* top = form->addControl(std::make_unique<Control>());
    for (auto [asked, stored] : {std::pair{8u, 6u}, {100u, 6u}, {7u, 7u}, {0u, 0u}}) {
        control->setLayer(asked);
        EXPECT_EQ(control->layer(), stored) << asked;
    }
    EXPECT_EQ(form->controls().front().get(), control);
    form->clearListChanged();
    control->setLayer(0);
    EXPECT_FALSE(form->listChanged());
    control->setLayer(5);
    EXPECT_TRUE(form->listChanged());
    EXPECT_EQ(form->controls().back().get(), control);
    EXPECT_EQ(form->controls().front().get(), top);
}

TEST_F(ControlInForm, DirtyMaskAndRepaintRegion)
{
    control->validate();
    control->invalidate(0);
    EXPECT_EQ(control->dirtyMask(), 0xFFFFu);
    control->validate();
    control->invalidate(0x10);
    control->invalidate(0x3);
    EXPECT_EQ(control->dirtyMask(), 0x13u);
    control->setRect(Rect{2, 3, 12, 13});
    Hcy::GP::UpdateRegion region;
    EXPECT_FALSE(control->getRepaintRegion(region, 0));
    EXPECT_TRUE(region.isEmpty());
    ASSERT_TRUE(control->getRepaintRegion(region, 0x2));
    EXPECT_EQ(region.bounds(), (Hcy::GP::RegionRect{2, 3, 12, 13}));
}

// A left press or double click asks for the focus with the control's
// focusable flag; a right press and a release leave the focus alone. The
// press is never consumed.
TEST_F(ControlInForm, PressesMoveTheFocus)
{
    using Hcy::UIA::MouseDoubleClick;
    using Hcy::UIA::MouseDown;
    using Hcy::UIA::MouseUp;
    const struct {
        bool focusable;
        int32_t button, action;
        bool asks, flag;
    } cases[] = {
        {true, 1, MouseDown, true, true},   {true, 1, MouseDoubleClick, true, true},
        {true, 2, MouseDown, false, false}, {true, 1, MouseUp, false, false},
        {false, 1, MouseDown, true, false}, {false, 4, MouseDown, false, false},
    };
    for (const auto& c : cases) {
        control->setFocusableForTest(c.focusable);
        container.calls.clear();
        EXPECT_FALSE(mouse(c.button, c.action));
        const auto asked = container.named("focus");
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u) << c.button << " " << c.action;
        if (c.asks) {
            EXPECT_EQ(asked[0], (FormRecords::RecordingContainer::Call{"focus", control, c.flag}));
        }
    }
}

// The form manager's focus move: a focusable control takes or drops its
// flag and tells its listeners (0, 0, flag); another control ignores it.
TEST_F(ControlInForm, FocusMovesSetTheFlagOfFocusableControls)
{
    Listener heard(false);
    control->addListener(&heard);
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventFocusMoved, control));
    EXPECT_FALSE(control->hasFocus());
    EXPECT_TRUE(heard.seen.empty());
    control->setFocusableForTest(true);
    control->validate();
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventFocusMoved, control));
    EXPECT_TRUE(control->hasFocus());
    EXPECT_EQ(control->dirtyMask(), 0xFFFFu);
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventFocusMoved, control)); // unchanged: no second note
    Control other;
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventFocusMoved, &other));
    EXPECT_FALSE(control->hasFocus());
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventFocusMoved, nullptr));
    ASSERT_EQ(heard.seen.size(), 2u);
    EXPECT_EQ(heard.seen[0].second, Hcy::TKL::EventKeyboardFocus);
}

TEST_F(ControlInForm, TooltipRequestsAndQuestions)
{
    Hcy::TKL::TooltipRequest request;
    EXPECT_FALSE(control->dispatchEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_FALSE(request.needsResolving);
    control->setTooltip(u"Pitch");
    EXPECT_TRUE(control->dispatchEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_TRUE(request.needsResolving);
    EXPECT_EQ(request.text, u"Pitch");

    // Every listener is asked, even after one answered.
    Listener yes(true), no(false);
    control->addListener(&yes);
    control->addListener(&no);
    int first = 0;
    EXPECT_TRUE(control->queryListenersForTooltip(&first, nullptr));
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].second, Hcy::TKL::EventTooltipQuestion);
    // Stop-at-first ends at the first true.
    EXPECT_TRUE(control->notifyListeners(1, nullptr, true));
    EXPECT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(yes.seen.size(), 2u);
}

TEST_F(ControlInForm, TouchesAreToldAtTheOutermostLevel)
{
    Listener heard(false);
    control->addListener(&heard);
    const auto count = [&](int32_t type) {
        return std::count_if(heard.seen.begin(), heard.seen.end(), [type](auto& e) { return e.second == type; });
    };
    control->beginTouch(1000, nullptr);
    control->beginTouch(1002, nullptr);
    control->endTouch(1000, nullptr);
    control->endTouch(1000, nullptr);
    EXPECT_EQ(count(Hcy::TKL::EventTouchBegin), 1);
    EXPECT_EQ(count(Hcy::TKL::EventTouchEnd), 1);
    heard.seen.clear();
    control->beginTouch(1000, nullptr);
    control->beginTouch(1000, nullptr);
    control->cancelTouch(1000, nullptr);
    EXPECT_EQ(control->touchDepth(), 0);
    EXPECT_EQ(count(Hcy::TKL::EventTouchEnd), 1);
    heard.seen.clear();
    control->endTouch(1000, nullptr);
    control->cancelTouch(1000, nullptr);
    EXPECT_TRUE(heard.seen.empty());
    EXPECT_EQ(control->touchDepth(), 0);
}

// Moving a control repaints the area it left; hiding repaints its area;
// showing only marks the control.
TEST_F(ControlInForm, MovingAndHidingRepaintWhatWasCovered)
{
    control->setRect(Rect{0, 0, 10, 10});
    form->validate();
    control->setRect(Rect{5, 0, 15, 10});
    EXPECT_EQ(dirtyRects(), (std::vector<Hcy::GP::RegionRect>{{0, 0, 5, 10}}));
    EXPECT_EQ(control->dirtyMask(), 0xFFFFu);
    EXPECT_TRUE(form->layerRegionsStale());

    form->validate();
    control->setVisible(false);
    EXPECT_EQ(dirtyRects(), (std::vector<Hcy::GP::RegionRect>{{5, 0, 15, 10}}));
    EXPECT_EQ(control->dirtyMask(), 0u);
    EXPECT_EQ(container.named("hidden").size(), 1u);
    form->validate();
    control->setVisible(true);
    EXPECT_TRUE(form->dirtyRegion().isEmpty());
    EXPECT_EQ(control->dirtyMask(), 0xFFFFu);
}

void overlay(Hcy::UIA::Picture& picture, Control&) { picture.fillRect(0, 0, picture.width(), picture.height(), 0xFF00FF00); }

// paint runs once per rectangle of the region, clipped to it, and the
// picture's clip is back as it was; a tagged control gets the overlay on
// top.
TEST_F(ControlInForm, PaintingIsClippedToEachRectangle)
{
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(8, 4, true));
    picture.fill(0);
    Hcy::GP::UpdateRegion region;
    region.addRect({0, 0, 2, 1});
    region.addRect({5, 2, 7, 4});
    EXPECT_TRUE(control->paintRegion(picture, region));
    EXPECT_EQ(control->paints, 2);
    EXPECT_FALSE(picture.isClipping());
    int32_t painted = 0;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool inside = (y < 1 && x < 2) || (y >= 2 && x >= 5 && x < 7);
            EXPECT_EQ(picture.pixel(x, y), inside ? 0xFF0000FFu : 0u) << x << "," << y;
            painted += inside;
        }
    EXPECT_EQ(painted, 6);

    Control::setOverlayPainter(&overlay);
    control->paintRegion(picture, region);
    EXPECT_EQ(picture.pixel(0, 0), 0xFF0000FFu); // no tag: no overlay
    control->setTag(4);
    EXPECT_TRUE(control->hasTagValue(4));
    control->paintRegion(picture, region);
    EXPECT_EQ(picture.pixel(6, 3), 0xFF00FF00u);
    EXPECT_EQ(picture.pixel(4, 3), 0u);
    Control::setOverlayPainter(nullptr);
    int marker = 0;
    control->setTagMarker(&marker);
    control->setTag(-1);
    EXPECT_EQ(control->getTagMarker(), nullptr);
}

// Requests that go through the form do nothing without one.
TEST_F(ControlInForm, RequestsGoThroughTheForm)
{
    EXPECT_TRUE(control->captureMouse());
    EXPECT_TRUE(control->hasMouseCapture());
    EXPECT_EQ(container.named("setCapture").size(), 1u);
    EXPECT_TRUE(control->releaseMouseCapture());
    EXPECT_FALSE(control->hasMouseCapture());
    control->setCursor(3);
    EXPECT_EQ(container.cursorKind, 3u);
    control->resetCursor();
    EXPECT_EQ(container.named("resetCursor").size(), 1u);
    control->beginEdit();
    EXPECT_EQ(container.keyboard, control);
    EXPECT_EQ(container.named("focus").back(), (FormRecords::RecordingContainer::Call{"focus", control, true}));
    control->endEdit();
    EXPECT_EQ(container.keyboard, nullptr);
    EXPECT_EQ(control->toScreen({1, 2}), (Hcy::UIA::Point{1021, 532}));
    EXPECT_EQ(control->rectToClient(Rect{1, 2, 3, 4}), (Rect{21, 32, 23, 34}));
    EXPECT_EQ(control->clientToForm({21, 32}), (Hcy::UIA::Point{1, 2}));

    Painter alone;
    alone.setFocusableForTest(true);
    Listener heard(false);
    alone.addListener(&heard);
    EXPECT_FALSE(alone.captureMouse());
    EXPECT_FALSE(alone.releaseMouseCapture());
    alone.setHasFocus(true);
    alone.beginTouch(1000, nullptr);
    EXPECT_FALSE(alone.hasFocus());
    EXPECT_TRUE(heard.seen.empty());
    EXPECT_EQ(alone.acquirePicture(1), nullptr);
    EXPECT_EQ(alone.toScreen({1, 2}), (Hcy::UIA::Point{1, 2}));
}

} // namespace ControlBaseTests

// ---- the common control record --------------------------------------------------

namespace ControlRecordTests {

using namespace FormRecords;
using Hcy::TKL::Control;
using Hcy::UIA::Rect;

// Rectangle, flags, layer and tooltip survive a write and a read; the layer
// is stored as the record has it.
TEST(TklControlRecord, WrittenAndReadBack)
{
    Control original;
    original.setRect(Rect{-4, 5, 60, 70});
    original.setTransparent(false);
    original.setAnchor(0x32);
    original.setLayer(5);
    original.setTooltip(u"Gain \u00e9");
    const Bytes bytes = ToolkitResources::written([&](Hcy::GP::Stream& s) { return original.write(s); });
    Common expected{7, -4, 5, 60, 70, 0, 0x32, 5, "Gain \xc3\xa9"};
    EXPECT_EQ(bytes, common(expected));

    Control copy;
    PictureFiles::BytesStream in(common(Common{7, 1, 2, 3, 4, 1, 0x11, 9, "Tip"}));
    ASSERT_TRUE(copy.read(in.stream()));
    EXPECT_EQ(copy.getRect(), (Rect{1, 2, 3, 4}));
    EXPECT_TRUE(copy.isTransparent());
    EXPECT_EQ(copy.anchor(), 0x11u);
    EXPECT_EQ(copy.layer(), 9u);
    EXPECT_EQ(copy.tooltip(), u"Tip");
    PictureFiles::BytesStream six(common(Common{6, 1, 2, 3, 4, 0, 0, 2, ""}));
    ASSERT_TRUE(copy.read(six.stream()));
    EXPECT_FALSE(copy.isTransparent());
    EXPECT_EQ(copy.tooltip(), u"Tip"); // version 6 has none
    EXPECT_EQ(six.stream().position(), 29);
}

// The old layouts: a short string, then words by version; no rectangle and
// no layer.
TEST(TklControlRecord, LegacyLayoutsByVersion)
{
    const struct {
        uint32_t version;
        std::vector<uint32_t> words; // after the short string
        bool before, transparent;    // the flag before and after
        uint32_t anchor;
    } cases[] = {
        {1, {7}, false, false, 0},             // the dropped word of versions 1 to 3; no flag
        {2, {7, 8}, false, false, 0},          // + the dropped word of versions 2 and up
        {3, {7, 0, 8}, true, false, 0},        // + the transparent word, then one more
        {4, {7, 0}, true, false, 0},           // no word after the transparent word
        {4, {7, 5}, false, true, 0},           // any non-zero word is transparent
        {5, {7, 0, 0x21}, true, false, 0x21},  // the anchor word instead
    };
    for (const auto& c : cases) {
        Writer w;
        w.u32(c.version).u8(3).u8('a').u8('b').u8('c');
        for (uint32_t word : c.words) w.u32(word);
        w.u32(0xDEADBEEF); // what follows the record
        PictureFiles::BytesStream in(w.bytes);
        Control control;
        control.setTransparent(c.before);
        control.setAnchor(0x99);
        ASSERT_TRUE(control.read(in.stream())) << c.version;
        EXPECT_EQ(in.stream().position(), int64_t(w.bytes.size()) - 4) << c.version;
        EXPECT_EQ(control.isTransparent(), c.transparent) << c.version;
        EXPECT_EQ(control.anchor(), c.anchor) << c.version;
        EXPECT_EQ(control.getRect(), Rect{}) << c.version;
        EXPECT_EQ(control.layer(), 3u) << c.version;
    }
}

// A record cut short fails and changes nothing.
TEST(TklControlRecord, ACutRecordFails)
{
    Bytes bytes = common(Common{7, 1, 2, 3, 4, 0, 1, 2, "tooltip"});
    for (size_t keep : {size_t(2), size_t(20), bytes.size() - 1}) {
        Bytes cut(bytes.begin(), bytes.begin() + ptrdiff_t(keep));
        PictureFiles::BytesStream in(cut);
        Control control;
        EXPECT_FALSE(control.read(in.stream())) << keep;
        EXPECT_EQ(control.getRect(), Rect{}) << keep;
        EXPECT_EQ(control.layer(), 3u) << keep;
    }
}

TEST(TklControlRecordDeathTest, AVersionAbove7EndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Common newer;
    newer.version = 8;
    const Bytes bytes = common(newer);
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            Control control;
            control.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Error Control_TKL:[0-9]+\n\nInvalid Control resource version!");
}

} // namespace ControlRecordTests
