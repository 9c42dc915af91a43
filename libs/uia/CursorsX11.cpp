/*
 * Keeps one table of X cursors for the process, and moves or queries the pointer on the root
 * window. The table is filled in one go, after which lookups are plain array reads without X
 * requests. Filling it and the pointer calls first ask for a display that is still connected and
 * give false without one. Once emptied, the table must be loaded again before lookups give
 * cursors.
 */
#include "libs/uia/Cursors.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include <array>

#include "libs/uia/DisplayX11.h"

namespace Hcy::UIA {

namespace {

std::array<CursorHandle, kStandardCursorCount> g_cursors{};
bool g_loaded = false;

// The cursor font has no diagonal double arrows: the corner cursors show
// the direction of a diagonal resize.
constexpr unsigned int kFontShapes[kStandardCursorCount - 1] = {
    XC_left_ptr,            // Arrow
    XC_crosshair,           // Cross
    XC_hand2,               // Hand
    XC_xterm,               // IBeam
    XC_X_cursor,            // No
    XC_fleur,               // SizeAll
    XC_bottom_left_corner,  // SizeNESW
    XC_sb_v_double_arrow,   // SizeNS
    XC_bottom_right_corner, // SizeNWSE
    XC_sb_h_double_arrow,   // SizeWE
    XC_sb_up_arrow,         // UpArrow
    XC_watch,               // Wait
};

// One transparent pixel: a pixmap cursor whose mask hides everything.
::Cursor blankCursor(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const char bits[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(display, root, bits, 1, 1);
    if (!pixmap) return 0;
    XColor black{};
    ::Cursor cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
    // The cursor does not depend on the pixmap once it is created, so the pixmap can go at once.
    XFreePixmap(display, pixmap);
    return cursor;
}

Display* liveDisplay()
{
    Display* display = displayX11();
    return display && !isDisplayLostX11() ? display : nullptr;
}

} // namespace

bool loadStandardCursors()
{
    if (g_loaded) return true;
    Display* display = liveDisplay();
    if (!display) return false;
    // The position in kFontShapes is the Cursor value, so both orders must match; Hidden, the last
    // value, has no font shape and is filled separately.
    for (size_t i = 0; i < std::size(kFontShapes); ++i) g_cursors[i] = XCreateFontCursor(display, kFontShapes[i]);
    g_cursors[size_t(Cursor::Hidden)] = blankCursor(display);
    XFlush(display);
    g_loaded = true;
    return true;
}

CursorHandle standardCursor(Cursor cursor)
{
    // A negative value turns into a huge index, so the single comparison below rejects both ends.
    const auto index = size_t(cursor);
    return index < g_cursors.size() ? g_cursors[index] : 0;
}

void forgetStandardCursors()
{
    g_cursors.fill(0);
    g_loaded = false;
}

bool setCursorPosition(int32_t x, int32_t y)
{
    Display* display = liveDisplay();
    if (!display) return false;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
    return true;
}

bool getCursorPosition(int32_t& x, int32_t& y)
{
    Display* display = liveDisplay();
    if (!display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // The query fails when the pointer is on another screen of the display; x and y then keep
    // their old values.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return false;
    x = rootX;
    y = rootY;
    return true;
}

} // namespace Hcy::UIA
