#pragma once
// The pointer position an event record carries, read and moved by type.
//
// Containers hand events on to their forms, and forms to their controls, in
// the receiver's coordinates: the position in the record is moved for the
// delivery and put back afterwards (EventPointShift), so the sender sees its
// record unchanged.
//
// Records with a position: 1000 MouseEvent; 1001, 1002, 1004 and 1005
// MouseMoveEvent; 1003 WheelEvent (MouseEvent.h); 100003 TooltipRequest
// (ControlEvents.h); and the drag-and-drop records 1300 to 1399, which begin
// with the pointer position as a UIA::Point. Every other type has none.
//
// GUI thread only.

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/Events.h"
#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::TKL {

namespace DETAIL {
// The position fields of a record of the type; null for none (or no record).
inline int32_t* eventPointFields(int32_t type, void* event, int32_t*& y)
{
    y = nullptr;
    if (!event) return nullptr;
    switch (type) {
    case UIA::EventMouse: {
        auto* e = static_cast<UIA::MouseEvent*>(event);
        y = &e->y;
        return &e->x;
    }
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove:
    case UIA::EventMouseEnter:
    case UIA::EventMouseLeave: {
        auto* e = static_cast<UIA::MouseMoveEvent*>(event);
        y = &e->y;
        return &e->x;
    }
    case UIA::EventMouseWheel: {
        auto* e = static_cast<UIA::WheelEvent*>(event);
        y = &e->y;
        return &e->x;
    }
    case EventTooltipRequest: {
        auto* e = static_cast<TooltipRequest*>(event);
        y = &e->y;
        return &e->x;
    }
    default:
        if (type >= UIA::EventDragFirst && type <= UIA::EventDragLast) {
            auto* p = static_cast<UIA::Point*>(event);
            y = &p->y;
            return &p->x;
        }
        return nullptr;
    }
}
} // namespace DETAIL

// False when the type carries no position or there is no record.
inline bool eventPoint(int32_t type, const void* event, UIA::Point& point)
{
    int32_t* y = nullptr;
    const int32_t* x = DETAIL::eventPointFields(type, const_cast<void*>(event), y);
    if (!x) return false;
    point = UIA::Point{*x, *y};
    return true;
}

// The modifier state of a pointer record (0 for other records).
inline uint32_t eventModifiers(int32_t type, const void* event)
{
    if (!event) return 0;
    switch (type) {
    case UIA::EventMouse: return static_cast<const UIA::MouseEvent*>(event)->modifiers;
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove:
    case UIA::EventMouseEnter:
    case UIA::EventMouseLeave: return static_cast<const UIA::MouseMoveEvent*>(event)->modifiers;
    case UIA::EventMouseWheel: return static_cast<const UIA::WheelEvent*>(event)->modifiers;
    default: return 0;
    }
}

// Moves the record's position by minus `origin` (into the coordinates of
// something placed at `origin`) for the scope's lifetime, and puts the
// original position back at its end, also when a handler throws.
class EventPointShift {
public:
    EventPointShift(int32_t type, void* event, UIA::Point origin)
    {
        m_x = DETAIL::eventPointFields(type, event, m_y);
        if (!m_x) return;
        m_saved = UIA::Point{*m_x, *m_y};
        *m_x -= origin.x;
        *m_y -= origin.y;
    }
    ~EventPointShift()
    {
        if (!m_x) return;
        *m_x = m_saved.x;
        *m_y = m_saved.y;
    }
    EventPointShift(const EventPointShift&) = delete;
    EventPointShift& operator=(const EventPointShift&) = delete;

private:
    int32_t* m_x = nullptr;
    int32_t* m_y = nullptr;
    UIA::Point m_saved;
};

} // namespace Hcy::TKL
