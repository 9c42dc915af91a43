#include "Base/Controls/ControlAccessorManagerGUI.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/ValueEditControl.h"

#include <gtest/gtest.h>

namespace GuiManagerTest {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

struct GuiManager : ::testing::Test {
    ControlManager table;
    Control* two = table.addControl(0, u"Two", 500, 2, 3, I(0), I(9), I(0));
    Control* one = table.addControl(0, u"One", 501, 1, 2, I(0), I(1), I(0));
    void tick() { table.notifySinks(2, ControlChange::SinkFlag2); }
};

// Handlers are made only for the known type names; an unknown name, or an
// object that is not the class its name says, gets nothing.
TEST_F(GuiManager, HandlersByTypeName)
{
    ControlAccessorManagerGUI manager;
    Hcy::TKL::LabelControl label(4), oddName(4, "Picture");
    Hcy::TKL::SwitchControl notALabel("Label");
    EXPECT_EQ(manager.bindControl(two, 1, &label), 0);
    EXPECT_EQ(manager.bindControl(two, 1, &oddName), 0);
    EXPECT_EQ(manager.bindControl(two, 1, &notALabel), 0);
    EXPECT_EQ(manager.handlerCount(), 1u);
    Hcy::TKL::SliderControl slider;
    EXPECT_NE(manager.bindSwitchWithTargetValue(two, 0, &slider, I(1), 1), 0);
    EXPECT_NE(manager.bindSwitchWithTargetValue(two, 0, &notALabel, I(1), 1), 0);
    EXPECT_EQ(manager.handlerCount(), 1u);
    manager.bindEnabler(two, 0, &slider, I(0), 1);
    manager.bindRevealer(two, 0, &slider, I(0), 1);
    EXPECT_EQ(manager.handlerCount(), 3u);
    manager.clear(false);
    EXPECT_EQ(manager.handlerCount(), 0u);
    // Gone from the control: a change reaches nothing.
    two->setValue(1, I(3), true);
    tick();
    EXPECT_EQ(label.mode(), 0);
}

// Channel -1 follows the focused deck (deck 0 without an application).
TEST_F(GuiManager, ChannelMinusOneFollowsTheFocus)
{
    ControlAccessorManagerGUI manager;
    Hcy::TKL::SwitchControl sw;
    manager.bindControl(two, -1, &sw);
    two->setValue(1, I(1), true);
    tick();
    EXPECT_EQ(sw.value(), 0);
    two->setValue(0, I(1), true);
    tick();
    EXPECT_EQ(sw.value(), 1);
}

// Accessors: only for channels the control has and widget types that take
// input; the manager listens to each widget once and hands an event to all
// of its accessors, answering whether any consumed it.
TEST_F(GuiManager, AccessorsListenAndClear)
{
    ControlAccessorManagerGUI manager;
    Hcy::TKL::SwitchControl sw("Switch", 7);
    Hcy::TKL::LabelControl label(2);
    Hcy::TKL::ValueEditControl edit("ValueEdit", 8);
    EXPECT_EQ(manager.addAccessor(two, GuiSwitchLeft, InteractionHold, 2, &sw), nullptr);
    EXPECT_EQ(manager.addAccessor(two, GuiSwitchLeft, InteractionHold, 0, &label), nullptr);
    EXPECT_NE(manager.addAccessor(one, GuiSwitchLeft, InteractionHold, 0, &sw), nullptr);
    EXPECT_NE(manager.addAccessor(two, GuiSwitchLeft, InteractionToggle, 1, &sw), nullptr);
    EXPECT_NE(manager.addAccessor(two, GuiValueEdit, InteractionDirect, 0, &edit), nullptr);
    EXPECT_EQ(sw.listenerCount(), 1u);
    EXPECT_EQ(manager.accessorsOf(7).size(), 2u);

    EXPECT_FALSE(manager.onControlEvent(99, Hcy::TKL::EventValueChanged, nullptr));
    Hcy::TKL::ValueEvent plain;
    EXPECT_TRUE(edit.notifyListeners(Hcy::TKL::EventValueChanged, &plain)); // the edit consumes
    EXPECT_FALSE(sw.notifyListeners(Hcy::TKL::EventValueChanged, &plain));

    manager.clear(true);
    EXPECT_EQ(sw.listenerCount(), 0u);
    EXPECT_EQ(edit.listenerCount(), 0u);
    EXPECT_TRUE(manager.accessorsOf(7).empty());
}

} // namespace GuiManagerTest
