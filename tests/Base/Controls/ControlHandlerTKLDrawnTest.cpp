// The engine's controls drive the toolkit's knob, level monitor and value
// edit through their handlers, and what the widgets draw follows: a GUI
// tick after a change, the form's canvas shows the new frame or text.

#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Controls/ControlManager.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "tests/libs/tkl/ValueControlsRig.h"

#include <gtest/gtest.h>

namespace HandlerDrawnTest {

using Hcy::UIA::Rect;
using namespace ValueControlsRig;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

class HandlerDrawn : public StripForm {
protected:
    void TearDown() override
    {
        manager.clear(true);
        StripForm::TearDown();
    }
    void tick() { table.notifySinks(2, ControlChange::SinkFlag2); }

    ControlManager table;
    ControlAccessorManagerGUI manager;
    Control* level = table.addControl(0, u"Level", 302, 4, 0, F(0), F(1), F(0));
    Control* mode = table.addControl(0, u"Mode", 303, 1, 3, I(0), I(50), I(0));
};

TEST_F(HandlerDrawn, TheKnobFrameFollowsTheControl)
{
    auto made = std::make_unique<Hcy::TKL::SelectorControl>("Selector");
    made->setKnob(true);
    made->setPictureId(kKnob);
    made->setStepCount(10);
    auto* knob = add(std::move(made), Rect{0, 0, 32, 32});
    manager.bindControl(level, 0, knob);
    for (float v : {0.3f, 0.8f, 0.0f}) {
        level->setValue(0, F(v), true);
        tick();
        paint(*knob);
        EXPECT_EQ(frameAt(16, 16, kKnobBase), int32_t(v * 10.0f + 0.5f)) << v;
    }
}

// The handler counts the level down from the monitor's count: a full
// control shows the strip's first frame, an empty one its last.
TEST_F(HandlerDrawn, TheLevelFrameFollowsTheControl)
{
    auto made = std::make_unique<Hcy::TKL::LevelMonitorControl>(100);
    made->setPictureId(kBar);
    auto* monitor = add(std::move(made), Rect{0, 0, 8, 4});
    manager.bindControl(level, 1, monitor);
    const struct {
        float value;
        int32_t frame;
    } cases[] = {{0.3f, 7}, {1.0f, 0}, {0.0f, 10}};
    for (const auto& c : cases) {
        level->setValue(1, F(c.value), true);
        tick();
        paint(*monitor);
        EXPECT_EQ(frameAt(2, 2, kBarBase), c.frame) << c.value;
    }
}

// The edit takes the control's range when bound, so an integer control's
// value shows whole, not clamped to the edit's own 0..1.
TEST_F(HandlerDrawn, TheValueEditTextFollowsTheControl)
{
    auto* edit = add(std::make_unique<Hcy::TKL::ValueEditControl>(), Rect{10, 10, 80, 30});
    edit->setFontId(kFont);
    manager.bindControl(mode, 0, edit);
    for (int32_t v : {42, 7, 50}) {
        mode->setValue(0, I(v), true);
        tick();
        paint(*edit);
        EXPECT_EQ(textAt(15, 10, 80), std::u16string(u"") + (v == 42 ? u"42" : v == 7 ? u"7" : u"50")) << v;
    }
}

} // namespace HandlerDrawnTest
