// A fader, a knob, a value edit and a level monitor in one window on an X
// server of the test's own, read from a form the resource compiler makes
// from a small source of the test (the knob strip, the handle and the level
// bar drawn by its picture generator, the edit's font DejaVu Sans). Through
// XTest the user drags the fader 40 pixels up (the level monitor follows
// it), turns the knob two notches with the wheel and types a value into the
// edit. The values the controls report are the expected ones, and the
// screen equals the same form painted by the test in those states.

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ValueControlsWindowTests {

using Hcy::UIA::Rect;

constexpr int32_t kForm = 100, kWidth = 180, kHeight = 230;
constexpr int32_t kFaderKey = 1, kKnobKey = 2, kEditKey = 3, kLevelKey = 4;
constexpr int32_t kLeft = 30, kTop = 40; // the window on the screen

constexpr const char* kPictures = R"(<?xml version="1.0" encoding="UTF-8"?>
<PICTURES>
  <PICTURE ID="9101" INDEX="1" FRAMES="33">
    <KNOB SIZE="32" FILL="0xFF4A4E52" FILLBOTTOM="0xFF2E3134" RING="0xFF121314" POINTER="0xFFF2F2F2" TRACK="0xFFF08A24"/>
  </PICTURE>
  <PICTURE ID="9102" INDEX="1">
    <PANEL WIDTH="20" HEIGHT="10" RADIUS="2" FILL="0xFFD8DADC" FILLBOTTOM="0xFF9EA3A8" BORDER="0xFF111213"/>
  </PICTURE>
  <PICTURE ID="9103" INDEX="1" FRAMES="11">
    <BAR WIDTH="60" HEIGHT="8" BACK="0xFF1E2022" FILL="0xFFD0701A" FILLEND="0xFFF0A050" BORDER="0xFF121314"/>
  </PICTURE>
</PICTURES>
)";

constexpr const char* kFonts = R"(<?xml version="1.0" encoding="UTF-8"?>
<FONTS>
  <TRUETYPE ID="4" FILE="DejaVuSans.ttf"/>
  <FONT ID="9110" INDEX="1" KIND="2" TRUETYPE="4" SIZE="12" TEXTCOLOUR="0xFFE6E8EA" SELECTIONBACKGROUND="0xFFF08A24"
        CARETCOLOUR="0xFFE6E8EA"/>
</FONTS>
)";

// The fader is 201 pixels high: 200 pixels of drag cross its range.
constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="100" INDEX="1" WIDTH="180" HEIGHT="230">
  <BACKGROUND TYPE="1" COLOUR="0xFF202326"/>
  <CONTROL KEY="1" TYPE="Selector" RECT="10 10 40 211" TRANSPARENT="0" PICTURE="9102" STEPS="200" INPUTMODE="0"
           SENSITIVITY="1">
    <PANEL TYPE="1" COLOUR="0xFF121314"/>
  </CONTROL>
  <CONTROL KEY="2" TYPE="Selector" RECT="60 10 92 42" KNOB="1" PICTURE="9101" STEPS="100">
    <PANEL TYPE="0"/>
  </CONTROL>
  <CONTROL KEY="3" TYPE="ValueEdit" RECT="60 60 160 80" TRANSPARENT="0" MINIMUM="0" MAXIMUM="100" FORMAT="%.1f"
           EDITABLE="1" DRAGMODE="0">
    <PANEL TYPE="1" COLOUR="0xFF2B2E31"/>
    <TEXT FONT="9110" VALIGN="1" MARGINS="4 4 2 2"></TEXT>
  </CONTROL>
  <CONTROL KEY="4" TYPE="LevelMonitor" RECT="60 100 120 108" TRANSPARENT="0" PICTURE="9103" RANGE="100"/>
</FORM>
)";

class PaintCountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

// Hears the controls: the fader drives the level monitor as a meter's
// handler would; the last value each control reported is kept.
struct Listener : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t key, int32_t type, void* event) override
    {
        if (type == Hcy::TKL::EventTouchEnd) ++touchEnds[key];
        if (type != Hcy::TKL::EventValueChanged || !event) return false;
        if (key == kEditKey) {
            const auto* e = static_cast<const Hcy::TKL::ValueEditEvent*>(event);
            editValue = e->value.toDouble();
            editFinal = e->final;
            ++edits;
            return false;
        }
        const auto* s = static_cast<const Hcy::TKL::SelectorValueEvent*>(event);
        if (key == kFaderKey) {
            faderValue = s->value;
            if (level) level->setLevel(int32_t(s->value * 100.0f + 0.5f));
        }
        if (key == kKnobKey) {
            knobValue = s->value;
            ++knobChanges;
        }
        return false;
    }
    Hcy::TKL::LevelMonitorControl* level = nullptr;
    float faderValue = -1.0f, knobValue = -1.0f;
    double editValue = -1.0;
    uint32_t editFinal = 0;
    int edits = 0, knobChanges = 0;
    std::map<int32_t, int> touchEnds;
};

class ValueControlsOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    void addForms()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", kPictures);
        dir.write("source/fonts.xml", kFonts);
        dir.write("source/forms/controls.xml", kFormSource);
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = "/usr/share/fonts/truetype/dejavu";
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        for (const ResourceCompiler::Output& out : compiled.outputs) resources.add(out.type.c_str(), out.id, out.bytes);
    }
};

TEST_F(ValueControlsOnXvfb, FaderKnobEditAndLevelOnScreen)
{
    ASSERT_NO_FATAL_FAILURE(addForms());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));

    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    ASSERT_EQ(form.controlCount(), 4u);
    auto* fader = dynamic_cast<Hcy::TKL::SelectorControl*>(form.findControl(kFaderKey));
    auto* knob = dynamic_cast<Hcy::TKL::SelectorControl*>(form.findControl(kKnobKey));
    auto* edit = dynamic_cast<Hcy::TKL::ValueEditControl*>(form.findControl(kEditKey));
    auto* level = dynamic_cast<Hcy::TKL::LevelMonitorControl*>(form.findControl(kLevelKey));
    ASSERT_TRUE(fader && knob && edit && level);
    // Fitted to their pictures: the fader to the handle's width, the knob
    // to its frame, the monitor to the bar.
    EXPECT_EQ(fader->getRect(), (Rect{10, 10, 30, 211}));
    EXPECT_EQ(knob->getRect(), (Rect{60, 10, 92, 42}));
    EXPECT_EQ(level->getRect(), (Rect{60, 100, 120, 108}));
    edit->setValue(12.5f);
    EXPECT_EQ(edit->getText(), u"12.5");
    Listener heard;
    heard.level = level;
    for (Hcy::TKL::Control* c : {static_cast<Hcy::TKL::Control*>(fader), static_cast<Hcy::TKL::Control*>(knob),
                                 static_cast<Hcy::TKL::Control*>(edit)})
        c->addListener(&heard);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    TestSupport::XTestHand hand(display());
    // The fader: its handle sits at the bottom (201 - 10 = 191 + 10); up 40.
    hand.moveTo(kLeft + 20, kTop + 205);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return fader->hasMouseCapture(); }));
    for (int step = 1; step <= 4; ++step) {
        hand.moveTo(kLeft + 20, kTop + 205 - 10 * step);
        ASSERT_TRUE(WindowTests::pumpUntil([&] { return fader->position() >= 0.05f * float(step) - 1e-6f; }));
    }
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return heard.touchEnds[kFaderKey] == 1; }));
    EXPECT_FLOAT_EQ(fader->position(), 0.2f);
    EXPECT_FLOAT_EQ(heard.faderValue, 0.2f);
    EXPECT_EQ(level->level(), 20);

    // The knob: two notches up, a tenth each.
    hand.moveTo(kLeft + 76, kTop + 26);
    hand.click(4);
    hand.click(4);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return heard.knobChanges == 2; }));
    EXPECT_NEAR(knob->position(), 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(heard.knobValue, 0.2f);

    // The edit: a click starts typing; everything selected, a new value,
    // Return.
    ::Window native = ::Window(window.getNativeHandle());
    XSetInputFocus(hand.get(), native, RevertToParent, CurrentTime);
    XSync(hand.get(), False);
    hand.moveTo(kLeft + 100, kTop + 70);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return edit->editState() == Hcy::TKL::ValueEditControl::Typing; }));
    hand.tap(XK_End);
    hand.down(XK_Shift_L);
    hand.tap(XK_Home);
    hand.up(XK_Shift_L);
    for (KeySym k : {XK_4, XK_2, XK_period, XK_5}) hand.tap(k);
    hand.tap(XK_Return);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return heard.edits == 1; }));
    EXPECT_DOUBLE_EQ(heard.editValue, 42.5);
    EXPECT_EQ(heard.editFinal, 1u);
    EXPECT_EQ(edit->getText(), u"42.5");
    EXPECT_EQ(edit->editState(), Hcy::TKL::ValueEditControl::Idle);

    // The screen: the same form, painted here in the same states, once
    // every change is in the window's buffer and the window shows it.
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        return fader->dirtyMask() == 0 && knob->dirtyMask() == 0 && edit->dirtyMask() == 0 && level->dirtyMask() == 0;
    }));
    const int paints = window.paints;
    window.invalidateAll();
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > paints; }));
    settle();
    const auto expected = compose({{kForm, Hcy::UIA::Point{0, 0}}}, [](Hcy::TKL::Form& f, size_t) {
        static_cast<Hcy::TKL::SelectorControl*>(f.findControl(kFaderKey))->setNormalizedPosition(0.2f);
        static_cast<Hcy::TKL::SelectorControl*>(f.findControl(kKnobKey))->setNormalizedPosition(0.2f);
        static_cast<Hcy::TKL::ValueEditControl*>(f.findControl(kEditKey))->setValue(42.5f);
        static_cast<Hcy::TKL::LevelMonitorControl*>(f.findControl(kLevelKey))->setLevel(20);
    });
    ASSERT_EQ(expected->width(), kWidth);
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected->pixels(), kWidth), (std::vector<std::pair<int, int>>{}));

    for (Hcy::TKL::Control* c : {static_cast<Hcy::TKL::Control*>(fader), static_cast<Hcy::TKL::Control*>(knob),
                                 static_cast<Hcy::TKL::Control*>(edit)})
        c->removeListener(&heard);
    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ValueControlsWindowTests
