#pragma once
// Windows for the window tests: each records the events it gets, answers
// the close and zoom questions as told, and paints a picture when asked.

#include <chrono>
#include <cstdint>
#include <vector>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Window.h"

namespace WindowTests {

struct Record {
    int32_t type;
    int32_t value; // the size state of EventWindowSized
};

template <class Base>
class Probe : public Base {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        records.push_back({type, type == Hcy::UIA::EventWindowSized ? *static_cast<int32_t*>(event) : 0});
        switch (type) {
        case Hcy::UIA::EventQueryClose:
            *static_cast<bool*>(event) = mayClose;
            if (onClose) onClose(*this);
            return true;
        case Hcy::UIA::EventQueryZoomSize:
            if (zoom.clientWidth <= 0) return false;
            *static_cast<Hcy::UIA::ZoomSize*>(event) = zoom;
            return true;
        case Hcy::UIA::EventQuerySizeLimits:
            if (!limits.flags) return false;
            *static_cast<Hcy::UIA::SizeLimits*>(event) = limits;
            return true;
        case Hcy::UIA::EventWindowPaint:
            ++paints;
            lastPaint = *static_cast<Hcy::UIA::DeviceContext*>(event)->paintRect();
            if (picture) static_cast<Hcy::UIA::DeviceContext*>(event)->blitPicture(*picture);
            if (onPaint) onPaint(*this);
            return picture != nullptr || onPaint != nullptr;
        default:
            break;
        }
        return Base::handleEvent(type, event);
    }

    int count(int32_t type) const
    {
        int n = 0;
        for (const Record& r : records) n += r.type == type;
        return n;
    }
    // The size states of the EventWindowSized events, in order.
    std::vector<int32_t> sizes() const
    {
        std::vector<int32_t> out;
        for (const Record& r : records)
            if (r.type == Hcy::UIA::EventWindowSized) out.push_back(r.value);
        return out;
    }

    std::vector<Record> records;
    bool mayClose = true;
    void (*onClose)(Probe&) = nullptr;
    void (*onPaint)(Probe&) = nullptr;
    Hcy::UIA::ZoomSize zoom;
    Hcy::UIA::SizeLimits limits;
    Hcy::UIA::Picture* picture = nullptr;
    int paints = 0;
    Hcy::UIA::Rect lastPaint;
};

// Runs the GUI thread's loop until the condition holds; false after the
// time limit (generous: the machine may be busy).
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Hcy::UIA::waitAndProcessEvents(20);
    }
    return true;
}

// Runs the loop for a while (for "nothing more happens").
inline void pumpFor(std::chrono::milliseconds span)
{
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) Hcy::UIA::waitAndProcessEvents(10);
}

} // namespace WindowTests
