#pragma once
// The standard mouse cursors and the mouse pointer's position, on the
// process's display connection (DisplayX11.h).
//
// GUI thread only.

#include <cstdint>

namespace Hcy::UIA {

// A cursor of the display; 0 is no cursor.
using CursorHandle = unsigned long;

// The table's order.
enum class Cursor : int32_t {
    Arrow,
    Cross,
    Hand,
    IBeam,
    No,       // a slashed circle where the theme has one
    SizeAll,
    SizeNESW, // north-east / south-west
    SizeNS,
    SizeNWSE, // north-west / south-east
    SizeWE,
    UpArrow,
    Wait,
    Hidden,   // an empty cursor: setting it hides the pointer
};
constexpr int32_t kStandardCursorCount = 13;

// Fills the cursor table once from the display's cursor font (and a blank
// one-pixel cursor for Hidden); later calls do nothing. False while there
// is no display.
bool loadStandardCursors();
// The cursor of the table; 0 before the table is filled.
CursorHandle standardCursor(Cursor cursor);
// Empties the table (the display connection does this when it closes; the
// cursors go with it).
void forgetStandardCursors();

// Moves the mouse pointer to a point of the screen. False without a display.
bool setCursorPosition(int32_t x, int32_t y);
// Where the mouse pointer is, in screen coordinates. False without a display.
bool getCursorPosition(int32_t& x, int32_t& y);

} // namespace Hcy::UIA
