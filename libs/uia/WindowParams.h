#pragma once
// The parameters a window is created with (Window.h): which of the fields
// are given, the appearance options, the rectangle, the title, the
// background colour and the parent or owner window.
//
// A value type that owns its title buffer: a copy gets a buffer of its own
// with the same capacity and contents.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Hcy::UIA {

class WindowBase;

// Which fields are given (WindowParams::flags).
constexpr uint32_t WindowParamSize = 0x1;           // right - left, bottom - top
constexpr uint32_t WindowParamPosition = 0x2;       // left, top
constexpr uint32_t WindowParamClientSize = 0x4;     // the size is that of the client area
constexpr uint32_t WindowParamClientPosition = 0x8; // the position is that of the client area
constexpr uint32_t WindowParamTitle = 0x10;
constexpr uint32_t WindowParamBackground = 0x20; // a solid background of backgroundColour
constexpr uint32_t WindowParamParent = 0x40;

// Appearance options (WindowParams::styleFlags) of every kind of window.
constexpr uint32_t WindowOptionDropTarget = 0x400;    // accepts dropped data
constexpr uint32_t WindowOptionZoomCommand = 0x20000;  // offers "&Zoom Window"
constexpr uint32_t WindowOptionToolbarCommand = 0x40000; // offers "Show &Toolbar"

// Options of popup windows, applied in this order.
constexpr uint32_t PopupResizable = 0x2;     // a sizing frame
constexpr uint32_t PopupNoBorder = 0x8;
constexpr uint32_t PopupNoSystemMenu = 0x20;
constexpr uint32_t PopupNoCaption = 0x80;    // no caption, no border, no system menu
constexpr uint32_t PopupTopmost = 0x100;     // above ordinary windows (not with PopupNoActivate)
constexpr uint32_t PopupNoActivate = 0x200;  // never takes the keyboard focus by itself

// Options of standalone (main) windows.
constexpr uint32_t StandaloneFixedSize = 0x1;
constexpr uint32_t StandaloneFrameless = 0x80; // wins over StandaloneFixedSize

// Copies a zero-terminated text into a buffer of `units` UTF-16 units:
// at most units - 1 text units and the terminator, never ending on a high
// surrogate whose low half did not fit. Returns the text units copied
// (without the terminator); nothing is written when `units` is 0.
size_t copyUtf16Bounded(char16_t* destination, const char16_t* source, size_t units);

class WindowParams {
public:
    // Every field 0 or null, the title an empty 16-unit buffer.
    WindowParams();
    WindowParams(const WindowParams& other);
    WindowParams& operator=(const WindowParams& other);
    ~WindowParams();

    // Grows the title buffer to exactly length + 1 units when it is smaller
    // (keeping what fits of the old contents), copies the text and sets
    // WindowParamTitle.
    void setTitle(std::u16string_view text);

    // Conveniences that set a field and its flag.
    void setRect(int32_t x, int32_t y, int32_t width, int32_t height);
    void setSize(int32_t width, int32_t height);
    void setPosition(int32_t x, int32_t y);
    // 0x00BBGGRR; 0 is the system's window colour.
    void setBackgroundColour(uint32_t colour);
    void setParent(WindowBase* window);

    uint32_t flags = 0;
    uint32_t styleFlags = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // Owned; titleCapacity units, zero-terminated.
    char16_t* title = nullptr;
    uint32_t titleCapacity = 0;
    uint32_t backgroundColour = 0;
    WindowBase* parent = nullptr;
};

} // namespace Hcy::UIA
