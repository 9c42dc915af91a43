#pragma once
// Readable names of key codes ("Ctrl+Shift+F5"), as the menus show them
// behind an item's text.
//
// A key code (Events.h) is the modifier bits plus a 17-bit key part: 1-18
// and 32 are the named keys below, 0x10001-0x1000C the function keys F1-F12,
// anything else the upper-case character the key types. Every name is shown
// in its translation from the "keys" table of the base library's
// translations (Hcy::GP::keyNamesTable), or as it is without one.
//
// GUI thread only: the name tables are built on first use and kept for the
// life of the process.

#include <cstdint>

#include "libs/gp/String.h"

namespace Hcy::UIA {

// Key parts of the named keys.
constexpr uint32_t KeyEscape = 1;
constexpr uint32_t KeyBackspace = 2;
constexpr uint32_t KeyTab = 3;
constexpr uint32_t KeyCapsLock = 4;
constexpr uint32_t KeyEnter = 5;
constexpr uint32_t KeyShift = 6;
constexpr uint32_t KeyCtrl = 7;
constexpr uint32_t KeyInsert = 8;
constexpr uint32_t KeyDelete = 9;
constexpr uint32_t KeyHome = 10;
constexpr uint32_t KeyEnd = 11;
constexpr uint32_t KeyPageUp = 12;
constexpr uint32_t KeyPageDown = 13;
constexpr uint32_t KeyUp = 14;
constexpr uint32_t KeyDown = 15;
constexpr uint32_t KeyLeft = 16;
constexpr uint32_t KeyRight = 17;
constexpr uint32_t KeyNumLock = 18;
constexpr uint32_t KeySpace = 32;
// F1 is KeyFunction + 1, F12 KeyFunction + 12.
constexpr uint32_t KeyFunction = 0x10000;

// Appends the name of `keyCode` to `out`: the names of the modifiers whose
// bits are set, always in the order Ctrl+, Alt+, Shift+, Win+, "Num " (the
// keypad bit), then the key's name, or the key part itself as one character
// when it has none. False, with nothing appended, when the key part is 0
// (a code of modifiers alone names no key) or lies above the 16-bit
// characters without being a function key.
bool keyName(Hcy::GP::String& out, uint32_t keyCode);

// The amount of one notch of the mouse wheel; wheel events carry multiples
// of it.
constexpr int32_t wheelDelta() { return 120; }

} // namespace Hcy::UIA
