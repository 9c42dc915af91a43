#pragma once
// The library's event numbers and their records.
//
// An event is a pair (type, event): the type one of the numbers below (the
// program adds numbers of its own, which travel through the same paths), the
// event a pointer to the record the type names. The record lives on the
// sender's stack for the duration of the call; a handler that answers a
// question writes into it. Types whose record is "scratch" carry a pointer to
// a byte that means nothing. Handlers return true when they handled the
// event.
//
// Key, command and menu events (1100-1102, 1200-1202) that a window does not
// handle go on to the application; the other window events stay with the
// window.

#include <cstdint>

#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"

namespace Hcy::UIA {

class HMenu;
class DeviceContext;

// ---- input -------------------------------------------------------------------
// The mouse events 1000-1005 and their records: MouseEvent.h. The timer
// event 2 and TimerEvent: Timer.h.

constexpr int32_t EventKeyDown = 1100; // KeyEvent
constexpr int32_t EventKeyUp = 1101;   // KeyEvent, keyCode and key only
constexpr int32_t EventChar = 1102;    // char16_t[2]: the unit typed, then a zero

// Key code of the key events: bits 0-16 the key part (the upper-case
// character the key types, a small fixed code for keys without one,
// 0x10001-0x1000C for F1-F12, 0 for a key that types nothing); bit 23 the key
// is on the numeric keypad; bits 24-30 the modifier state (KeyState.h).
constexpr uint32_t KeyCodeKeyMask = 0x0001FFFF;
constexpr uint32_t KeyCodeKeypad = 0x00800000;
constexpr uint32_t KeyCodeModifierMask = 0x7F000000;

struct KeyEvent {
    uint32_t keyCode = 0;
    int32_t key = 0;         // the scan-code table's entry for the key
    bool firstPress = false; // not an auto-repeat
};

// ---- commands and menus ----------------------------------------------------
constexpr int32_t EventCommand = 1200;        // int32_t: the command id
constexpr int32_t EventMenuItemUpdate = 1201; // MenuUpdateEvent
constexpr int32_t EventMenuUpdate = 1202;     // MenuUpdateEvent, command id -1

struct MenuUpdateEvent {
    int32_t commandId = -1;
    HMenu* menu = nullptr; // the menu about to be shown

    // Greys (false) or enables the event's command anywhere in the event's
    // menu (HMenu::enableCommand); handlers of 1201 answer with it.
    void setEnabled(bool enabled);
};

// ---- drag and drop: 1300-1399 ----------------------------------------------
constexpr int32_t EventDragFirst = 1300;
constexpr int32_t EventDragLast = 1399;

// ---- the application -------------------------------------------------------
constexpr int32_t EventAppActivated = 10000;   // scratch
constexpr int32_t EventAppDeactivated = 10001; // scratch
constexpr int32_t EventQueryQuit = 10002;      // bool allowed, true on entry

// ---- windows ---------------------------------------------------------------
constexpr int32_t EventWindowCreated = 1000000;       // scratch
constexpr int32_t EventWindowDestroyed = 1000001;     // scratch
constexpr int32_t EventWindowPaint = 1000002;         // DeviceContext*: the window's device context
constexpr int32_t EventWindowSized = 1000003;         // int32_t: WindowSizeState
constexpr int32_t EventWindowToTop = 1000004;         // scratch
constexpr int32_t EventWindowActivated = 1000005;     // scratch
constexpr int32_t EventWindowDeactivated = 1000006;   // scratch
constexpr int32_t EventWindowCaptureLost = 1000007;   // scratch
constexpr int32_t EventWindowFocusLost = 1000008;     // scratch
constexpr int32_t EventQuerySizeLimits = 1000009;     // SizeLimits
constexpr int32_t EventQueryZoomSize = 1000010;       // ZoomSize
constexpr int32_t EventQueryClose = 1000011;          // bool allowed, true on entry
constexpr int32_t EventQueryCancelDialog = 1000012;   // bool allowed, true on entry
// A top-level window's place on the screen changed (the user or the window
// manager moved it, or the program did). News only: the receiver reads the
// new place; moving the window again from here would chase the frame.
constexpr int32_t EventWindowMoved = 1000013; // scratch

enum WindowSizeState : int32_t { WindowRestored = 0, WindowMaximised = 1, WindowMinimised = 2 };

struct SizeLimits {
    enum Flags : uint32_t { MinimumGiven = 1, MaximumGiven = 2 };
    uint32_t flags = 0;
    int32_t minimumWidth = 0;
    int32_t minimumHeight = 0;
    int32_t maximumWidth = 0;
    int32_t maximumHeight = 0;
};

// The client size the window takes when zoomed.
struct ZoomSize {
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
};

// ---- classes ---------------------------------------------------------------
// The class the toolkit routes an event by: 1000 for the mouse (1000-1099),
// 1100 for the keyboard (1100-1199), 1200 for commands and menus
// (1200-1299), 2 for the timer, 0 for everything else (drag and drop and the
// window events included).
constexpr int32_t EventClassOther = 0;
constexpr int32_t EventClassTimer = 2;
constexpr int32_t EventClassMouse = 1000;
constexpr int32_t EventClassKeyboard = 1100;
constexpr int32_t EventClassCommand = 1200;

constexpr int32_t eventClass(int32_t type)
{
    if (type == EventTimer) return EventClassTimer;
    if (type >= 1000 && type < 1300) return type - type % 100;
    return EventClassOther;
}

} // namespace Hcy::UIA
