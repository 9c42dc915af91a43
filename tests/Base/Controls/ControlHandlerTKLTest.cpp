#include "Base/Controls/ControlHandlerTKL.h"

#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Controls/ControlManager.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/Timer.h"

#include <gtest/gtest.h>

namespace HandlerTest {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// A form's controls and its manager; tick() is the GUI tick's delivery to
// the handlers (event flag 2).
struct HandlerForm : ::testing::Test {
    ControlManager table;
    ControlAccessorManagerGUI manager;
    Control* trigger = table.addControl(0, u"Fire", 300, 4, 1, I(0), I(1), I(0));
    Control* steps = table.addControl(0, u"Steps", 301, 1, 3, I(0), I(4), I(0));
    Control* level = table.addControl(0, u"Level", 302, 4, 0, F(0), F(1), F(0));
    Control* mode = table.addControl(0, u"Mode", 303, 1, 3, I(0), I(5), I(0));
    Control* gain = table.addControl(0, u"Gain", 304, 1, 4, F(-1), F(1), F(0));

    void tick() { table.notifySinks(2, ControlChange::SinkFlag2); }
    void SetUp() override { ASSERT_TRUE(Hcy::UIA::setBaseTick(20)); }
    void TearDown() override
    {
        manager.clear(true);
        EXPECT_EQ(Hcy::UIA::timerCount(), 0u);
    }
};

// A trigger flashes its switch for 40 ms (two 20 ms ticks) although the
// control is back at 0 before the GUI sees it; a new fire restarts the flash.
TEST_F(HandlerForm, SwitchFlashesForATrigger)
{
    Hcy::TKL::SwitchControl sw;
    manager.bindControl(trigger, 2, &sw);
    tick();
    EXPECT_EQ(sw.value(), 0); // the first delivery shows the value
    trigger->setValue(2, I(1), true);
    trigger->setValue(2, I(0), false);
    tick();
    EXPECT_EQ(sw.value(), 1);
    EXPECT_EQ(Hcy::UIA::timerCount(), 1u);
    Hcy::UIA::dispatchTimers();
    EXPECT_EQ(sw.value(), 1);
    Hcy::UIA::dispatchTimers();
    EXPECT_EQ(sw.value(), 0);
    EXPECT_EQ(Hcy::UIA::timerCount(), 0u);
    // Cleared while flashing: the handler's timer goes with it.
    trigger->setValue(2, I(1), true);
    tick();
    EXPECT_EQ(Hcy::UIA::timerCount(), 1u);
}

TEST_F(HandlerForm, SwitchShowsAPlainValue)
{
    Hcy::TKL::SwitchControl sw("SwitchControlEx", 1);
    manager.bindControl(mode, 0, &sw);
    mode->setValue(0, I(3), true);
    tick();
    EXPECT_EQ(sw.value(), 3);
    EXPECT_EQ(Hcy::UIA::timerCount(), 0u);
}

// Frames of a 10-frame picture: an int range gives each integer an equal
// share (0..4 -> 0, 2, 4, 6, 8); a float at its maximum shows the last frame.
TEST_F(HandlerForm, LabelPicksTheFrame)
{
    Hcy::TKL::LabelControl label(10);
    manager.bindControl(steps, 0, &label);
    for (int32_t v = 0; v <= 4; ++v) {
        steps->setValue(0, I(v), true);
        tick();
        EXPECT_EQ(label.mode(), 2 * v) << v;
    }
    Hcy::TKL::LabelControl floatLabel(10, "Label", 2);
    manager.bindControl(level, 1, &floatLabel);
    level->setValue(1, F(1.0f), true);
    tick();
    EXPECT_EQ(floatLabel.mode(), 9);
    level->setValue(1, F(0.55f), true);
    tick();
    EXPECT_EQ(floatLabel.mode(), 5);
}

TEST_F(HandlerForm, LevelSelectorMeterSliderAndEdit)
{
    Hcy::TKL::LevelMonitorControl monitor(20);
    Hcy::TKL::SelectorControl selector("selector.dll");
    selector.setStepCount(8);
    Hcy::TKL::LevelMeterClipControl meter;
    Hcy::TKL::SliderControl slider("Sorvane.PhaseTempo");
    Hcy::TKL::ValueEditControl edit;
    gain->setValueTextFunction([](float v) { return v > 0 ? Hcy::GP::String(u"up") : Hcy::GP::String(u"down"); });
    manager.bindControl(level, 0, &monitor);
    manager.bindControl(level, 0, &selector);
    manager.bindControl(gain, 0, &meter);
    manager.bindControl(gain, 0, &slider);
    manager.bindControl(mode, 0, &edit);
    EXPECT_EQ(meter.maxLevel(), 1.0f);
    EXPECT_EQ(slider.range(), 255.0f);
    EXPECT_EQ(slider.minimum(), Hcy::TKL::SliderValue::fromFloat(-1.0f));
    level->setValue(0, F(0.25f), true);
    gain->setValue(0, F(0.5f), true);
    mode->setValue(0, I(4), true);
    tick();
    EXPECT_EQ(monitor.level(), 15);
    EXPECT_EQ(selector.step(), 2);
    // The meter shows the value itself against the control's maximum (the
    // slider its normalised position): 0.5 of 1.0, not 0.75.
    EXPECT_FLOAT_EQ(meter.level(), 0.5f);
    EXPECT_FLOAT_EQ(slider.position(), 0.75f * 255.0f);
    EXPECT_EQ(slider.valueTextString(), u"up");
    EXPECT_EQ(edit.value(), 4.0f); // the number, not the int's bits read as a float
}

TEST_F(HandlerForm, MenuAndScrollableButtonsSelect)
{
    Hcy::TKL::ButtonMenuControl menu;
    menu.popupMenu().addItem(u"a", u"", 1);
    menu.popupMenu().addItem(u"b", u"", 5);
    Hcy::TKL::ScrollableButtonsControl buttons;
    manager.bindControl(mode, 0, &menu);
    manager.bindControl(mode, 0, &buttons);
    mode->setValue(0, I(5), true);
    tick();
    EXPECT_EQ(menu.selectedIndex(), 1);
    EXPECT_EQ(buttons.selectedIndex(), 5);
    mode->setValue(0, I(2), true); // no entry holds 2: the menu keeps its choice
    tick();
    EXPECT_EQ(menu.selectedIndex(), 1);
    EXPECT_EQ(buttons.selectedIndex(), 2);
}

// Enabler with Equal and int 1: enabled only at int 1 (a float 1.0 is of
// another type, so not equal). Revealer with NotEqual: hidden and disabled
// exactly when equal.
TEST_F(HandlerForm, EnablersAndRevealersCompare)
{
    Control* floaty = table.addControl(0, u"Floaty", 305, 1, 4, F(0), F(2), F(0));
    Hcy::TKL::SliderControl enabled, floatEnabled;
    Hcy::TKL::LabelControl revealed;
    manager.bindEnabler(mode, 0, &enabled, I(1), 1);
    manager.bindEnabler(floaty, 0, &floatEnabled, I(1), 1);
    manager.bindRevealer(mode, 0, &revealed, I(1), 3);
    for (int32_t v : {0, 1, 2}) {
        mode->setValue(0, I(v), true);
        tick();
        EXPECT_EQ(enabled.isEnabled(), v == 1) << v;
        EXPECT_EQ(revealed.isVisible(), v != 1) << v;
        EXPECT_EQ(revealed.isEnabled(), v != 1) << v;
    }
    floaty->setValue(0, F(1.0f), true);
    tick();
    EXPECT_FALSE(floatEnabled.isEnabled());
}

TEST(ControlCompare, ModesAndTypes)
{
    const struct {
        ControlValue value, reference;
        int32_t mode;
        bool known, result;
    } cases[] = {
        {I(1), I(2), 0, true, true},  {I(2), I(2), 0, true, false}, {I(2), I(2), 1, true, true},
        {I(3), I(2), 2, true, true},  {I(2), I(2), 3, true, false}, {F(2), I(2), 3, true, true},
        {F(2), I(2), 1, true, false}, {F(2), I(3), 0, true, false}, {I(2), I(2), 4, false, false},
        {I(2), I(2), -1, false, false},
    };
    for (const auto& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(compareControlValues(c.value, c.reference, c.mode, known), c.result) << c.mode;
        EXPECT_EQ(known, c.known);
    }
}

// A compare mode outside 0..3 sets nothing; a switch with a target value
// lights while the comparison holds.
TEST_F(HandlerForm, SwitchWithTargetValue)
{
    Hcy::TKL::SwitchControl sw, odd;
    odd.setValue(7);
    EXPECT_EQ(manager.bindSwitchWithTargetValue(mode, 0, &sw, I(2), 2), 0);
    EXPECT_EQ(manager.bindSwitchWithTargetValue(mode, 0, &odd, I(2), 9), 0);
    mode->setValue(0, I(3), true);
    tick();
    EXPECT_EQ(sw.value(), 1);
    EXPECT_EQ(odd.value(), 7);
    mode->setValue(0, I(2), true);
    tick();
    EXPECT_EQ(sw.value(), 0);
}

} // namespace HandlerTest
