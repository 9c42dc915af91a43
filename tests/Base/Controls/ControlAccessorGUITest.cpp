#include "Base/Controls/ControlAccessorGUI.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/MouseEvent.h"

#include <gtest/gtest.h>

#include <vector>

namespace GuiAccessorTest {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

using Hcy::TKL::EventValueChanged;
using Hcy::UIA::MouseEvent;

// The toolkit's side of an event: the widget tells its listeners.
bool mouse(Hcy::TKL::Control& widget, int32_t button, int32_t action)
{
    MouseEvent m;
    m.button = button;
    m.action = action;
    Hcy::TKL::ValueEvent v{Hcy::UIA::EventMouse, &m};
    return widget.notifyListeners(EventValueChanged, &v);
}

bool valueChanged(Hcy::TKL::Control& widget)
{
    Hcy::TKL::ValueEvent v;
    return widget.notifyListeners(EventValueChanged, &v);
}

bool step(Hcy::TKL::Control& widget, int32_t type, float direction)
{
    Hcy::TKL::SliderStepEvent e{direction};
    return widget.notifyListeners(type, &e);
}

std::vector<uint8_t> g_flags;
void recordFlag(uint8_t flag) { g_flags.push_back(flag); }

struct GuiForm : ::testing::Test {
    ControlManager table;
    ControlAccessorManagerGUI manager;
    Control* button = table.addControl(0, u"Button", 400, 4, 2, I(0), I(1), I(0));
    Control* count = table.addControl(0, u"Count", 401, 1, 3, I(0), I(10), I(5));
    Control* fader = table.addControl(0, u"Fader", 402, 4, 4, F(0), F(1), F(0));
    Control* choice = table.addControl(0, u"Choice", 403, 4, 3, I(0), I(5), I(0));
    Control* amount = table.addControl(0, u"Amount", 404, 1, 4, F(-2), F(2), F(0));

    int32_t v(Control* c, int32_t channel = 0) { return c->currentValue(channel).toInt(); }
};

// Switch types: 5 reacts to the left button, 6 to the right one (down 1, up
// 0, whatever the button), 8 to the right button with any action but up as
// 1. None consumes the event.
TEST_F(GuiForm, SwitchTypesByMouseButton)
{
    Hcy::TKL::SwitchControl left("Switch", 1), right("switch.dll", 2), press("SwitchControlEx", 3);
    ASSERT_NE(manager.addAccessor(button, GuiSwitchLeft, InteractionHold, 0, &left), nullptr);
    ASSERT_NE(manager.addAccessor(button, GuiSwitchRight, InteractionHold, 1, &right), nullptr);
    ASSERT_NE(manager.addAccessor(button, GuiSwitchRightPress, InteractionHold, 2, &press), nullptr);
    using namespace Hcy::UIA;
    EXPECT_FALSE(mouse(left, MouseRight, MouseDown));
    EXPECT_EQ(v(button, 0), 0);
    EXPECT_FALSE(mouse(left, MouseLeft, MouseDown));
    EXPECT_EQ(v(button, 0), 1);
    mouse(left, MouseRight, MouseUp); // up gives 0 from either button
    EXPECT_EQ(v(button, 0), 0);

    mouse(right, MouseLeft, MouseDown);
    EXPECT_EQ(v(button, 1), 0);
    mouse(right, MouseRight, MouseDoubleClick);
    EXPECT_EQ(v(button, 1), 1);
    mouse(right, MouseRight, MouseUp);
    EXPECT_EQ(v(button, 1), 0);

    mouse(press, MouseLeft, MouseDown);
    EXPECT_EQ(v(button, 2), 0);
    mouse(press, MouseRight, MouseDoubleClick);
    EXPECT_EQ(v(button, 2), 1);
    mouse(press, MouseRight, MouseUp);
    EXPECT_EQ(v(button, 2), 0);
    // A value event without a mouse event, or another event: nothing.
    button->setValue(2, I(1), true);
    EXPECT_FALSE(valueChanged(press));
    EXPECT_FALSE(press.notifyListeners(1000, nullptr));
    EXPECT_EQ(v(button, 2), 1);
}

// Selector (7): rounded position over the step count, with its range and
// default taken from the control.
TEST_F(GuiForm, SelectorPosition)
{
    Hcy::TKL::SelectorControl selector;
    selector.setStepCount(5);
    ControlAccessorGUI* a = manager.addAccessor(choice, GuiSelector, InteractionDirect, 3, &selector);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(selector.maximum(), 5.0f);
    selector.setPosition(2.4f);
    EXPECT_FALSE(valueChanged(selector));
    EXPECT_EQ(v(choice, 3), 2);
    selector.setPosition(4.6f);
    valueChanged(selector);
    EXPECT_EQ(v(choice, 3), 5);
}

// Slider (9): Direct takes position / range from value events; Inc and Dec
// take steps in their direction. Its flags and range are set up by type.
TEST_F(GuiForm, SliderDirectAndSteps)
{
    Hcy::TKL::SliderControl direct("Slider", 1), inc("Slider", 2), dec("Sorvane.PhaseTempo", 3);
    direct.setup(200);
    manager.addAccessor(fader, GuiSlider, InteractionDirect, 1, &direct);
    manager.addAccessor(count, GuiSlider, InteractionInc, 0, &inc);
    manager.addAccessor(count, GuiSlider, InteractionDec, 0, &dec);
    EXPECT_EQ(direct.maximum(), Hcy::TKL::SliderValue::fromFloat(1.0f));
    EXPECT_TRUE(inc.sends(Hcy::TKL::SliderControl::SendsStep));
    EXPECT_FALSE(direct.sends(Hcy::TKL::SliderControl::SendsStep));
    direct.setPosition(50.0f);
    EXPECT_FALSE(valueChanged(direct));
    EXPECT_FLOAT_EQ(fader->currentValue(1).payload.f, 0.25f);

    EXPECT_FALSE(step(inc, Hcy::TKL::EventSliderStep, 1.0f));
    EXPECT_EQ(v(count), 6);
    step(inc, Hcy::TKL::EventSliderStep, -1.0f); // Inc ignores the other way
    EXPECT_EQ(v(count), 6);
    valueChanged(inc); // not Direct: a value event does nothing
    EXPECT_EQ(v(count), 6);
    step(dec, Hcy::TKL::EventSliderStep, -1.0f);
    step(dec, Hcy::TKL::EventSliderStep, -0.5f);
    EXPECT_EQ(v(count), 4);
}

// The slider sub-events 10..13: each type reacts to its own event; 11..13
// consume every event (so the slider never moves itself), 10 only its own.
// 11..13 take their step from the slider's resolution first.
TEST_F(GuiForm, SliderSubEvents)
{
    Hcy::TKL::SliderControl press("Slider", 1), forward("Slider", 2), back("Slider", 3), wheel("Slider", 4);
    ControlAccessorGUI* p = manager.addAccessor(count, GuiSliderPress, InteractionInc, 0, &press);
    ControlAccessorGUI* f = manager.addAccessor(count, GuiSliderForward, InteractionInc, 0, &forward);
    ControlAccessorGUI* b = manager.addAccessor(count, GuiSliderBack, InteractionDec, 0, &back);
    ControlAccessorGUI* w = manager.addAccessor(count, GuiSliderWheel, InteractionDec, 0, &wheel);
    ASSERT_TRUE(p && f && b && w);
    using S = Hcy::TKL::SliderControl;
    EXPECT_TRUE(press.sends(S::SendsPress));
    EXPECT_TRUE(forward.sends(S::SendsForward));
    EXPECT_TRUE(back.sends(S::SendsBack));
    EXPECT_TRUE(wheel.sends(S::SendsWheel));

    EXPECT_TRUE(press.notifyListeners(Hcy::TKL::EventSliderPress, nullptr));
    EXPECT_EQ(v(count), 6);
    EXPECT_FALSE(press.notifyListeners(Hcy::TKL::EventSliderForward, nullptr));
    EXPECT_EQ(v(count), 6);

    forward.setResolution(4); // Switch steps
    EXPECT_TRUE(forward.notifyListeners(Hcy::TKL::EventSliderForward, nullptr));
    EXPECT_EQ(f->stepSize(), count->resolutionStep(ResolutionSwitch));
    EXPECT_TRUE(forward.notifyListeners(Hcy::TKL::EventSliderBack, nullptr)); // consumed, no step
    back.setResolution(0);
    EXPECT_TRUE(back.notifyListeners(Hcy::TKL::EventSliderBack, nullptr));
    EXPECT_EQ(b->stepSize(), count->resolutionStep(ResolutionMin));

    count->setValue(0, I(5), true);
    EXPECT_TRUE(step(wheel, Hcy::TKL::EventSliderWheel, 1.0f)); // Dec: only d <= 0
    EXPECT_EQ(v(count), 5);
    step(wheel, Hcy::TKL::EventSliderWheel, 0.0f);
    EXPECT_EQ(v(count), 4);
    EXPECT_TRUE(wheel.notifyListeners(Hcy::TKL::EventSliderPress, nullptr));
}

// Event 100107 on any GUI accessor: the step from the resolution index, not
// consumed.
TEST_F(GuiForm, ResolutionChangeSetsTheStep)
{
    const struct {
        int32_t index;
        int32_t preset;
    } cases[] = {{0, ResolutionMin}, {1, ResolutionFine}, {2, ResolutionDefault}, {3, ResolutionCoarse},
                 {4, ResolutionSwitch}, {9, ResolutionDefault}};
    Hcy::TKL::SliderControl slider;
    ControlAccessorGUI* a = manager.addAccessor(fader, GuiSlider, InteractionDirect, 0, &slider);
    for (const auto& c : cases) {
        EXPECT_EQ(ControlAccessorGUI::resolutionPresetFor(c.index), c.preset);
        slider.setResolution(c.index);
        EXPECT_FALSE(slider.notifyListeners(Hcy::TKL::EventResolutionChanged, nullptr));
        EXPECT_EQ(a->stepSize(), fader->resolutionStep(c.preset)) << c.index;
    }
}

// Button menu (14): the menu lists the allowed values of a kind 3 control
// (2 excluded on the accessor's channel), is rebuilt when the range changes,
// and a choice writes the entry's data.
TEST_F(GuiForm, ButtonMenuListsAllowedValuesAndFollowsTheRange)
{
    choice->excludeValue(2, 1);
    choice->setLabel(3, u"three");
    Hcy::TKL::ButtonMenuControl menu;
    ControlAccessorGUI* a = manager.addAccessor(choice, GuiButtonMenu, InteractionDirect, 1, &menu);
    ASSERT_NE(dynamic_cast<ControlAccessorGUIButtonMenu*>(a), nullptr);
    std::vector<int32_t> ids;
    for (const auto& item : menu.popupMenu().items()) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3, 4, 5}));
    EXPECT_EQ(menu.popupMenu().items()[2].text, u"three");

    choice->setMaxValue(I(3));
    ids.clear();
    for (const auto& item : menu.popupMenu().items()) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3}));

    menu.setSelectedIndex(2);
    EXPECT_TRUE(valueChanged(menu));
    EXPECT_EQ(v(choice, 1), 3);
    EXPECT_FALSE(menu.notifyListeners(1000, nullptr));
}

// Scrollable buttons (15): the index is written directly. On the device
// target (-1) the channel is the focused deck's; a focus that resolves to
// no deck writes nothing.
FocusedDeckSource g_previousFocus = nullptr;
int32_t focusOnDeckC() { return 2; }
int32_t focusNowhere() { return -1; }

TEST_F(GuiForm, ScrollableButtonsWriteTheIndexOnTheResolvedChannel)
{
    Hcy::TKL::ScrollableButtonsControl fixed("Sorvane.ScrollableButtons", 1), target("Sorvane.ScrollableButtons", 2);
    manager.addAccessor(choice, GuiScrollableButtons, InteractionDirect, 3, &fixed);
    manager.addAccessor(choice, GuiScrollableButtons, InteractionDirect, -1, &target);
    fixed.setSelectedIndex(4);
    EXPECT_TRUE(valueChanged(fixed));
    EXPECT_EQ(v(choice, 3), 4);
    EXPECT_FALSE(fixed.notifyListeners(1000, nullptr));

    setFocusedDeckSource(&focusOnDeckC);
    target.setSelectedIndex(5);
    EXPECT_TRUE(valueChanged(target));
    EXPECT_EQ(v(choice, 2), 5);
    setFocusedDeckSource(&focusNowhere);
    target.setSelectedIndex(1);
    EXPECT_TRUE(valueChanged(target));
    for (int32_t ch = 0; ch < 4; ++ch) EXPECT_NE(v(choice, ch), 1) << ch;
    setFocusedDeckSource(nullptr);
}

// Value edit (16): the focus sets the device-I/O flag, entering the value
// writes it (in the control's float range) and clears the flag.
TEST_F(GuiForm, ValueEditWritesAndHoldsTheKeyboard)
{
    g_flags.clear();
    setDeviceIOFlagSink(&recordFlag);
    Hcy::TKL::ValueEditControl edit;
    manager.addAccessor(amount, GuiValueEdit, InteractionDirect, 0, &edit);
    EXPECT_EQ(edit.minimum(), -2.0f);
    EXPECT_EQ(edit.maximum(), 2.0f);
    Hcy::TKL::FocusEvent focus{1};
    EXPECT_TRUE(edit.notifyListeners(Hcy::TKL::EventKeyboardFocus, &focus));
    edit.setValue(1.0f);
    EXPECT_TRUE(valueChanged(edit));
    EXPECT_FLOAT_EQ(amount->currentValue(0).payload.f, 1.0f);
    EXPECT_TRUE(edit.notifyListeners(Hcy::TKL::EventEditingFinished, nullptr));
    EXPECT_FALSE(edit.notifyListeners(1000, nullptr));
    EXPECT_EQ(g_flags, (std::vector<uint8_t>{1, 0, 0}));
    setDeviceIOFlagSink(nullptr);
}

// A target value: Direct writes it on press.
TEST_F(GuiForm, AccessorWithValueWritesItsTarget)
{
    Hcy::TKL::SwitchControl sw;
    ControlAccessorGUI* a = manager.addAccessorWithValue(choice, GuiSwitchLeft, 2, &sw, I(4));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mode(), int32_t(InteractionDirect));
    mouse(sw, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown);
    EXPECT_EQ(v(choice, 2), 4);
    mouse(sw, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp);
    EXPECT_EQ(v(choice, 2), 4);
    Hcy::TKL::SliderControl slider;
    EXPECT_EQ(manager.addAccessorWithValue(choice, GuiSwitchLeft, 2, &slider, I(4)), nullptr);
    EXPECT_EQ(manager.addAccessorWithValue(choice, GuiSwitchLeft, 4, &sw, I(4)), nullptr);
}

// ---- the resolution setting ------------------------------------------------------------

struct GuiSerialize : GuiForm {
    void SetUp() override { initSettingsRegistry(); }
    CallbackSink appSinks{false};
};

// Pairs are saved in ascending id order ("7 2;9 4"); loading skips a pair
// with -1 and ids without accessors. Only slider accessors made while the
// serializer exists are kept.
TEST_F(GuiSerialize, ResolutionsSaveAndLoad)
{
    Control* seven = table.addControl(0, u"Seven", 7, 1, 4, F(0), F(1), F(0));
    Control* nine = table.addControl(0, u"Nine", 9, 1, 4, F(0), F(1), F(0));
    Hcy::TKL::SliderControl early, s9, s7, s7b;
    ControlAccessorGUI* before = manager.addAccessor(seven, GuiSlider, InteractionDirect, 0, &early);
    EXPECT_EQ(before->serializer(), nullptr);
    SettingsStore store;
    {
        ControlAccessorGUISerialize serializer(&appSinks);
        EXPECT_EQ(ControlAccessorGUISerialize::instance(), &serializer);
        appSinks.applyPendingChanges();
        EXPECT_TRUE(appSinks.contains(static_cast<IAppBaseSink*>(&serializer)));
        ControlAccessorGUI* a9 = manager.addAccessor(nine, GuiSliderWheel, InteractionInc, 0, &s9);
        ControlAccessorGUI* a7 = manager.addAccessor(seven, GuiSlider, InteractionDirect, 0, &s7);
        manager.addAccessor(seven, GuiSliderPress, InteractionInc, 0, &s7b);
        Hcy::TKL::SwitchControl sw;
        ControlAccessorGUI* notSlider = manager.addAccessor(seven, GuiSwitchLeft, InteractionHold, 0, &sw);
        EXPECT_EQ(serializer.accessorCount(7), 2u);
        EXPECT_EQ(serializer.accessorCount(9), 1u);
        EXPECT_FALSE(serializer.registerAccessor(a7));
        EXPECT_FALSE(serializer.registerAccessor(notSlider));
        EXPECT_FALSE(serializer.unregisterAccessor(notSlider));
        EXPECT_EQ(a9->serializer(), &serializer);

        s7.setResolution(2);
        s9.setResolution(4);
        static_cast<IAppBaseSink&>(serializer).writeSettings(store);
        SettingValue saved;
        ASSERT_TRUE(store.tryGetValue(ControlAccessorGUISerialize::kSettingKey, saved));
        EXPECT_EQ(saved.text(), u"7 2;9 4");

        store.setValue(ControlAccessorGUISerialize::kSettingKey,
                       SettingValue(std::vector<Hcy::GP::String>{u"7 -1", u"9 1", u"12 3", u"x"}), true);
        s7.setResolution(0);
        static_cast<IAppBaseSink&>(serializer).readSettings(store);
        EXPECT_EQ(s9.resolution(), 1);
        EXPECT_EQ(s7.resolution(), 0);
        EXPECT_FALSE(serializer.restoring());
        manager.clear(true); // accessors leave the serializer as they go
        EXPECT_EQ(serializer.accessorCount(7), 0u);
    }
    EXPECT_EQ(ControlAccessorGUISerialize::instance(), nullptr);
    appSinks.applyPendingChanges();
    EXPECT_EQ(appSinks.sinkCount(), 0u);
}

// A store without the value restores nothing.
TEST_F(GuiSerialize, MissingValueRestoresNothing)
{
    Control* seven = table.addControl(0, u"Seven", 7, 1, 4, F(0), F(1), F(0));
    ControlAccessorGUISerialize serializer(nullptr);
    Hcy::TKL::SliderControl slider;
    manager.addAccessor(seven, GuiSlider, InteractionDirect, 0, &slider);
    slider.setResolution(3);
    SettingsStore store;
    serializer.loadSettings(store);
    EXPECT_EQ(slider.resolution(), 3);
    manager.clear(false);
}

} // namespace GuiAccessorTest
