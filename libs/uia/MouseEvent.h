#pragma once
// The mouse event records the windowing layer hands to event targets (event
// types 1000 to 1005, see Events.h), and on to widgets' listeners inside a
// value event. Positions are client coordinates of the window; modifiers are
// the modifier state of KeyState.h at the time of the event.

#include <cstdint>

namespace Hcy::UIA {

constexpr int32_t EventMouse = 1000;      // a button went down or up: MouseEvent
constexpr int32_t EventMouseDrag = 1001;  // moved while the window holds the capture: MouseMoveEvent
constexpr int32_t EventMouseMove = 1002;  // MouseMoveEvent
constexpr int32_t EventMouseWheel = 1003; // WheelEvent
constexpr int32_t EventMouseEnter = 1004; // MouseMoveEvent
constexpr int32_t EventMouseLeave = 1005; // MouseMoveEvent at 0, 0

enum MouseAction : int32_t { MouseDown = 1, MouseUp = 2, MouseDoubleClick = 3 };
// The button an event belongs to; as bits also the mouse button state
// (getMouseButtonState, KeyState.h).
enum MouseButton : int32_t { MouseLeft = 1, MouseRight = 2, MouseMiddle = 4 };

struct MouseEvent {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    int32_t button = MouseLeft; // MouseButton
    int32_t action = MouseDown; // MouseAction

    bool isDoubleClick() const { return button == MouseLeft && action == MouseDoubleClick; }
    bool isRightDoubleClick() const { return button == MouseRight && action == MouseDoubleClick; }
    bool isLeftRelease() const { return button == MouseLeft && action == MouseUp; }
};

struct MouseMoveEvent {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
};

struct WheelEvent {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    int32_t delta = 0;    // 120 per notch, signed
    int32_t vertical = 1; // 1, or 0 while Shift is held
};

} // namespace Hcy::UIA
