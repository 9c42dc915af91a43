#include "libs/tkl/Control.h"

#include "libs/tkl/SwitchControl.h"

#include <gtest/gtest.h>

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
// whether any consumed it. A listener is added once; one that removes
// itself while called does not make the next one miss the event.
TEST(TklControl, ListenersHearEventsAndReportConsumption)
{
    Hcy::TKL::SwitchControl widget("switch.dll", 42);
    EXPECT_EQ(widget.typeName(), "switch.dll");
    Listener quiet(false), eater(true), third(false);
    widget.addListener(&quiet);
    widget.addListener(&quiet);
    EXPECT_EQ(widget.listenerCount(), 1u);
    EXPECT_FALSE(widget.notifyListeners(100001, nullptr));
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
