#pragma once
// The keyboard of an X display as the key tables (KeyTables.h) and the
// window layer see it: our virtual-key numbers, set-1 scan codes and the
// characters keys type, derived from the server's keyboard map.
//
// Virtual keys come from the key's symbol in the first group and level:
// keys without a character have fixed numbers (8 BackSpace, 13 Return, 27
// Escape, 33-40 the page and arrow keys, 45 Insert, 46 Delete, 96-105 the
// keypad digits, 106-111 the keypad operators, 112-135 F1-F24, 144 Num
// Lock, 160-165 the left and right Shift, Control and Alt keys, ...);
// letters are their upper-case ASCII code, digits theirs; ASCII punctuation
// has one number per character (186 ";", 187 "=" and "+", 188 ",", 189
// "-", 190 ".", 191 "/", 192 "`", 219 "[", 220 "\", 221 "]", 222 "'").
// Any other key that types something (umlauts, dead keys, letters of other
// scripts) takes the number its position has on a US layout, or, when
// another key already holds that, the next free one of a spare range.
//
// Scan codes: X keycode - 8 is the Linux input code, which equals the set-1
// scan code on the main block; the edit block and the arrows (102-111) get
// the set-1 codes 71-83 they share with the keypad.

#include <array>
#include <cstdint>

#include "libs/uia/KeyTables.h"

struct _XDisplay;
union _XEvent;

namespace Hcy::UIA {

// The map as read from the server: per X keycode the symbol of the first
// group and level, and the second level's (the keypad keys' symbol with Num
// Lock on).
struct KeyboardMapX11 {
    std::array<uint32_t, 256> keysyms{};
    std::array<uint32_t, 256> secondLevelKeysyms{};
};

int32_t scanCodeOfKeycode(uint32_t keycode);

// Virtual keys and characters of one keyboard map.
class KeyboardLayoutX11 {
public:
    KeyboardLayoutX11() { build(); }
    explicit KeyboardLayoutX11(const KeyboardMapX11& map) : m_map(map) { build(); }

    // The key's virtual key; a keypad key with Num Lock on takes its digit
    // or decimal key's number. 0 when it has none.
    int32_t virtualKeyOf(uint32_t keycode, bool numLock = false) const;
    // The key that carries the virtual key (keys off the keypad first); 0
    // for none.
    uint32_t keycodeOf(int32_t virtualKey) const;
    // What the key types in the first group and level (for a dead key the
    // accent it shows); 0 when nothing.
    char32_t characterOf(uint32_t keycode) const;

    // As the key tables ask a KeymapSource (KeyTables.h).
    int32_t scanCodeOf(int32_t virtualKey) const { return scanCodeOfKeycode(keycodeOf(virtualKey)); }
    int32_t charactersOf(int32_t virtualKey, int32_t scanCode, char16_t* out, int32_t capacity) const;

private:
    void build();

    KeyboardMapX11 m_map;
    std::array<uint8_t, 256> m_virtualKeys{};
    // The keypad keys' digit or decimal key (with Num Lock on), else 0.
    std::array<uint8_t, 256> m_numLockKeys{};
    std::array<uint8_t, 256> m_keycodes{};
};

// The fixed virtual key of a key symbol (letters, digits and punctuation
// included); 0 when the symbol has none.
int32_t virtualKeyOfKeysym(uint32_t keysym);
// The Unicode character a key symbol stands for; a dead key's spacing
// accent; 0 for a symbol without one.
char32_t characterOfKeysym(uint32_t keysym);
// The key's set-1 scan code; 0 for keycodes outside the scan-code table.
int32_t scanCodeOfKeycode(uint32_t keycode);
// Keys of the numeric keypad whose scan-code table entries lie 128 higher.
bool isKeypadKeycode(uint32_t keycode);

// The key code of an X key event (Events.h): the key part from the
// virtual-key table for the key's virtual key (with Num Lock on, a keypad
// key's digit or decimal key), the keypad flag for the keys of the numeric
// keypad (its Enter; its Home, arrows, Page keys, Insert and Delete when Num
// Lock is off; its digits and operators), and the modifier state
// (getModifierState, KeyState.h). `key` becomes the scan-code table's entry
// for the key's scan code, 128 higher for keypad keys (-1 when it has
// none). allowCaching lets the table keep a character it had to compute.
// A keycode the connection's map does not know gives the modifiers alone.
// GUI thread.
uint32_t translateKey(uint32_t keycode, bool numLock, int32_t& key, bool allowCaching);

// The keymap source of a display connection (not owned).
class KeymapX11 final : public KeymapSource {
public:
    // Reads the map and asks for the server's keyboard change events.
    explicit KeymapX11(_XDisplay* display);

    // Reads the map again; false, and the last map stays, when the server
    // does not answer.
    bool reload();
    // A keyboard mapping change (the core MappingNotify for the keyboard, or
    // an XKB new-keyboard or map notification): reloads the map and
    // refreshes the layout entries of the key tables; true for those events.
    bool handleEvent(const _XEvent& event);

    const KeyboardLayoutX11& layout() const { return m_layout; }

    int32_t scanCodeOf(int32_t virtualKey) const override { return m_layout.scanCodeOf(virtualKey); }
    int32_t charactersOf(int32_t virtualKey, int32_t scanCode, char16_t* out, int32_t capacity) const override
    {
        return m_layout.charactersOf(virtualKey, scanCode, out, capacity);
    }

private:
    _XDisplay* m_display;
    int m_xkbEventBase = -1;
    KeyboardLayoutX11 m_layout;
};

} // namespace Hcy::UIA
