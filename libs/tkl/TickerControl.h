#pragma once
// A control that only hears its form's ticks and hands each to a callback:
// for a form whose own work runs on the GUI tick (a browser, a panel).
// Zero-sized, it never paints nor takes the pointer. Its callback reads
// sources of its own (loaders, other threads' results), so a resting window
// still runs it in every tick (a TickRest poller): it hears a rested tick
// when it heard the last full walk.

#include "libs/tkl/Control.h"
#include "libs/tkl/TickRest.h"
#include "libs/uia/Events.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace Hcy::TKL {

class TickerControl : public Control, private TickRest::Poller {
public:
    TickerControl(const char* name, int32_t key, std::function<void()> onTick)
        : Control(name, key), m_onTick(std::move(onTick))
    {
        setRect(UIA::Rect{0, 0, 0, 0});
    }
    void setForm(Form* form) override
    {
        Control::setForm(form);
        if (form) addTick(1, 0);
    }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == UIA::EventClassTimer) {
            if (heardTick() && m_onTick) m_onTick();
            return true;
        }
        return Control::handleEvent(type, event);
    }
    // The callback runs in the rested ticks too.
    bool wantsTicks() const override { return false; }

private:
    void restTick(void*) override
    {
        if (m_onTick) m_onTick();
    }
    std::function<void()> m_onTick;
};

} // namespace Hcy::TKL
