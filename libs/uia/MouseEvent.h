#pragma once
// The mouse event record the windowing layer hands to widgets (event type
// EventMouse), and on to their listeners inside a value event.

#include <cstdint>

namespace Hcy::UIA {

constexpr int32_t EventMouse = 1000;

enum MouseAction : int32_t { MouseDown = 1, MouseUp = 2, MouseDoubleClick = 3 };
// The button the event belongs to.
enum MouseKind : int32_t { MouseLeft = 1, MouseRight = 2 };

struct MouseEvent {
    int32_t kind = MouseLeft;
    int32_t action = MouseDown;
    int32_t x = 0;
    int32_t y = 0;
};

} // namespace Hcy::UIA
