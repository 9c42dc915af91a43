#pragma once
// A control that only hears its form's ticks and hands each to a callback:
// for a form whose own work runs on the GUI tick (a browser, a panel).
// Zero-sized, it never paints nor takes the pointer.

#include "libs/tkl/Control.h"
#include "libs/uia/Events.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace Hcy::TKL {

class TickerControl : public Control {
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
            if (m_onTick) m_onTick();
            return true;
        }
        return Control::handleEvent(type, event);
    }

private:
    std::function<void()> m_onTick;
};

} // namespace Hcy::TKL
