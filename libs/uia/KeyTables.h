#pragma once
// The two process-wide tables that turn what the platform reports for a key
// into the key part of a key code (Events.h, names in KeyNames.h).
//
// The virtual-key table is indexed by our virtual-key numbers (0-255; the
// platform layer derives them from the key's symbol: 8 BackSpace, 13
// Return, 65-90 the letters, 96-105 the keypad digits, 112-123 F1-F12, 144
// Num Lock, ...). Keys without a character hold fixed values; a key that
// types a character holds that character in upper case under the current
// keyboard layout, so a German layout's Z key is "Z" and its Y key "Y".
//
// The scan-code table names the physical key by what it types on a US
// layout, whatever the layout: index = the key's set-1 scan code, plus 128
// for keys of the numeric keypad (which share scan codes 71-83 with the
// edit block). Scan code 40 is stored as the double quote and 41 as the
// tilde (the shifted characters of those keys).
//
// Both hold -1 where there is no key. The layout is read through the
// registered KeymapSource; the platform layer refreshes the layout entries
// when the keyboard mapping changes.
//
// GUI thread only.

#include <cstdint>

namespace Hcy::UIA {

// Key parts of keypad keys: KeyPartKeypad + the character, "," for the
// decimal key.
constexpr int32_t KeyPartKeypad = 0x800000;

// What the platform knows about the current keyboard layout.
class KeymapSource {
public:
    virtual ~KeymapSource() = default;
    // The scan code of the key that carries the virtual key now; 0 when no
    // key does.
    virtual int32_t scanCodeOf(int32_t virtualKey) const = 0;
    // What the key types with no modifier held: up to `capacity` UTF-16
    // units written to `out`, and how many; 0 when it types nothing. A dead
    // key gives the character it shows.
    virtual int32_t charactersOf(int32_t virtualKey, int32_t scanCode, char16_t* out, int32_t capacity) const = 0;
};

// The platform layer registers its source (null takes it away); the source
// outlives its registration. Without a source no key types a character.
void setKeymapSource(const KeymapSource* source);
const KeymapSource* keymapSource();

// Builds both tables the first time (fixed entries, then the layout); later
// calls return true at once.
bool initKeyTables();
// Recomputes the layout entries of the virtual-key table from the fixed
// ones, dropping characters cached by keyForVirtualKey.
void refreshKeyLayout();
// The key part for a virtual key: its table entry when it has one, else
// what the key types (the last unit when there are several) in upper case,
// stored in the table when `cache` is set; 0 when it types nothing.
int32_t keyForVirtualKey(int32_t virtualKey, int32_t scanCode, bool cache);
// The scan-code table's entry at `index` (scan code, + 128 for keypad
// keys); -1 for an index outside 0-255.
int32_t keyForScanCode(int32_t index);

} // namespace Hcy::UIA
