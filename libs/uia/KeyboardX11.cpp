#include "libs/uia/KeyboardX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// The legacy key symbols (Latin-2 to Greek, Cyrillic, the currency signs,
// ...) become Unicode through libxkbcommon's public table. Xlib's own
// conversion (KeySymToUcs4) is private to it: a program calling it gets the
// package dependency "libx11-private", which no Debian package provides.
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"

namespace Hcy::UIA {

namespace {

struct KeysymKey {
    uint32_t keysym;
    uint8_t virtualKey;
};

// Keys without a character, and the keypad.
constexpr KeysymKey kFixedKeys[] = {
    {XK_BackSpace, 8},   {XK_Tab, 9},          {XK_ISO_Left_Tab, 9}, {XK_Clear, 12},       {XK_Return, 13},
    {XK_Pause, 19},      {XK_Caps_Lock, 20},   {XK_Escape, 27},      {XK_space, 32},       {XK_Prior, 33},
    {XK_Next, 34},       {XK_End, 35},         {XK_Home, 36},        {XK_Left, 37},        {XK_Up, 38},
    {XK_Right, 39},      {XK_Down, 40},        {XK_Select, 41},      {XK_Execute, 43},     {XK_Print, 44},
    {XK_Insert, 45},     {XK_Delete, 46},      {XK_Help, 47},        {XK_Super_L, 91},     {XK_Super_R, 92},
    {XK_Menu, 93},       {XK_KP_Multiply, 106}, {XK_KP_Add, 107},    {XK_KP_Subtract, 109},
    // Layouts with a decimal comma put the separator on the decimal key.
    {XK_KP_Separator, 110},
    {XK_KP_Decimal, 110}, {XK_KP_Divide, 111}, {XK_Num_Lock, 144},   {XK_Scroll_Lock, 145}, {XK_Shift_L, 160},
    {XK_Shift_R, 161},   {XK_Control_L, 162},  {XK_Control_R, 163},  {XK_Alt_L, 164},      {XK_Alt_R, 165},
    {XK_Meta_L, 164},    {XK_Meta_R, 165},     {XK_ISO_Level3_Shift, 165},
    // The keypad without Num Lock: the keys of the edit block they stand for.
    {XK_KP_Enter, 13},   {XK_KP_Home, 36},     {XK_KP_Up, 38},       {XK_KP_Prior, 33},    {XK_KP_Left, 37},
    {XK_KP_Begin, 12},   {XK_KP_Right, 39},    {XK_KP_End, 35},      {XK_KP_Down, 40},     {XK_KP_Next, 34},
    {XK_KP_Insert, 45},  {XK_KP_Delete, 46},
};

// ASCII punctuation: one number per character, wherever the layout puts it.
constexpr KeysymKey kPunctuation[] = {
    {XK_semicolon, 186}, {XK_equal, 187},     {XK_plus, 187},         {XK_comma, 188},        {XK_minus, 189},
    {XK_period, 190},    {XK_slash, 191},     {XK_grave, 192},        {XK_bracketleft, 219},  {XK_backslash, 220},
    {XK_bracketright, 221}, {XK_apostrophe, 222},
};

// The virtual key of each position on a US layout (index: Linux input code),
// for keys whose symbol has no number of its own.
uint8_t usPositionKey(uint32_t inputCode)
{
    static const std::array<uint8_t, 87> table = [] {
        std::array<uint8_t, 87> t{};
        const char* rows[][2] = {{"\x02", "1234567890"}, {"\x10", "QWERTYUIOP"}, {"\x1e", "ASDFGHJKL"}, {"\x2c", "ZXCVBNM"}};
        for (auto& row : rows)
            for (size_t i = 0; row[1][i]; ++i) t[size_t(uint8_t(row[0][0])) + i] = uint8_t(row[1][i]);
        t[12] = 189;
        t[13] = 187;
        t[26] = 219;
        t[27] = 221;
        t[39] = 186;
        t[40] = 222;
        t[41] = 192;
        t[43] = 220;
        t[51] = 188;
        t[52] = 190;
        t[53] = 191;
        t[86] = 226; // the extra key left of Z on 105-key keyboards
        return t;
    }();
    return inputCode < table.size() ? table[inputCode] : 0;
}

// Numbers no fixed key uses, for the keys a layout adds beyond the US ones.
constexpr uint8_t kSpareKeys[] = {223, 225, 227, 228, 230, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245};

// The spacing forms of the dead keys, the character such a key shows.
constexpr char32_t kDeadKeyCharacters[] = {
    0x0060, // dead_grave
    0x00B4, // dead_acute
    0x005E, // dead_circumflex
    0x007E, // dead_tilde
    0x00AF, // dead_macron
    0x02D8, // dead_breve
    0x02D9, // dead_abovedot
    0x00A8, // dead_diaeresis
    0x02DA, // dead_abovering
    0x02DD, // dead_doubleacute
    0x02C7, // dead_caron
    0x00B8, // dead_cedilla
    0x02DB, // dead_ogonek
    0x037A, // dead_iota
    0x309B, // dead_voiced_sound
    0x309C, // dead_semivoiced_sound
};

} // namespace

int32_t virtualKeyOfKeysym(uint32_t keysym)
{
    if (keysym >= XK_a && keysym <= XK_z) return int32_t(keysym - XK_a + 'A');
    if (keysym >= XK_A && keysym <= XK_Z) return int32_t(keysym);
    if (keysym >= XK_0 && keysym <= XK_9) return int32_t(keysym);
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return int32_t(96 + keysym - XK_KP_0);
    if (keysym >= XK_F1 && keysym <= XK_F24) return int32_t(112 + keysym - XK_F1);
    for (const KeysymKey& key : kFixedKeys)
        if (key.keysym == keysym) return key.virtualKey;
    for (const KeysymKey& key : kPunctuation)
        if (key.keysym == keysym) return key.virtualKey;
    return 0;
}

char32_t characterOfKeysym(uint32_t keysym)
{
    // Latin-1 symbols are their own code points; symbols from 0x01000100
    // on carry one directly.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return char32_t(keysym);
    if (keysym >= 0x01000000) return keysym >= 0x01000100 && keysym <= 0x0110FFFF ? char32_t(keysym - 0x01000000) : 0;
    if (keysym >= XK_dead_grave && keysym < XK_dead_grave + std::size(kDeadKeyCharacters))
        return kDeadKeyCharacters[keysym - XK_dead_grave];
    switch (keysym) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: return 0x09;
    case XK_Return:
    case XK_KP_Enter: return 0x0D;
    case XK_Escape: return 0x1B;
    case XK_Delete: return 0x7F;
    case XK_KP_Space: return ' ';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Separator: return ',';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
    case XK_KP_Equal: return '=';
    default: break;
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return char32_t('0' + keysym - XK_KP_0);
    // Function, modifier and other keys without text stay 0 here: Xlib's
    // table covers only symbols that stand for characters.
    if (keysym >= 0xFE00 && keysym <= 0xFFFF) return 0;
    const uint32_t ucs = xkb_keysym_to_utf32(xkb_keysym_t(keysym));
    return ucs <= 0x10FFFF ? char32_t(ucs) : 0;
}

namespace {

// Set-1 scan codes by Linux input code: the same on the main block (below
// 96); the keys with an E0 prefix carry the code of the key they extend.
struct ScanCodes {
    std::array<uint8_t, 256> codes{};
    std::array<bool, 256> keypad{};
    ScanCodes()
    {
        for (uint32_t input = 0; input < 96; ++input) codes[input] = uint8_t(input);
        const uint8_t extended[][2] = {
            {96, 28}, // keypad Enter
            {97, 29}, // right Control
            {98, 53}, // keypad divide
            {99, 55}, // Print / SysRq
            {100, 56}, // right Alt
            {102, 71}, {103, 72}, {104, 73}, {105, 75}, {106, 77}, // Home, Up, Page Up, Left, Right
            {107, 79}, {108, 80}, {109, 81}, {110, 82}, {111, 83}, // End, Down, Page Down, Insert, Delete
            {125, 91}, {126, 92}, {127, 93},                       // the Super keys, Menu
        };
        for (auto [input, code] : extended) codes[input] = code;
        for (uint32_t input : {55u, 69u, 98u}) keypad[input] = true;
        for (uint32_t input = 71; input <= 83; ++input) keypad[input] = true;
    }
};
const ScanCodes g_scanCodes;

} // namespace

int32_t scanCodeOfKeycode(uint32_t keycode)
{
    return keycode >= 8 && keycode <= 255 ? g_scanCodes.codes[keycode - 8] : 0;
}

bool isKeypadKeycode(uint32_t keycode) { return keycode >= 8 && keycode <= 255 && g_scanCodes.keypad[keycode - 8]; }

// ---- KeyboardLayoutX11 ---------------------------------------------------------

void KeyboardLayoutX11::build()
{
    m_virtualKeys.fill(0);
    m_numLockKeys.fill(0);
    m_keycodes.fill(0);
    std::array<bool, 256> taken{};
    for (uint32_t keycode = 8; keycode < 256; ++keycode) {
        const int32_t key = virtualKeyOfKeysym(m_map.keysyms[keycode]);
        m_virtualKeys[keycode] = uint8_t(key);
        if (key) taken[size_t(key)] = true;
    }
    // Keys that type something no fixed number names: their US position's
    // number, else a spare one.
    size_t spare = 0;
    for (uint32_t keycode = 8; keycode < 256; ++keycode) {
        if (m_virtualKeys[keycode] || !characterOf(keycode)) continue;
        uint8_t key = usPositionKey(keycode - 8);
        if (!key || taken[key]) {
            key = 0;
            while (spare < std::size(kSpareKeys) && !key) {
                if (!taken[kSpareKeys[spare]]) key = kSpareKeys[spare];
                ++spare;
            }
        }
        if (!key) continue;
        m_virtualKeys[keycode] = key;
        taken[key] = true;
    }
    // Which key carries a number: the first off the keypad, else the first
    // on it; the keypad digits through their Num Lock symbol.
    for (bool keypad : {false, true}) {
        for (uint32_t keycode = 8; keycode < 256; ++keycode) {
            if (isKeypadKeycode(keycode) != keypad) continue;
            const uint8_t key = m_virtualKeys[keycode];
            if (key && !m_keycodes[key]) m_keycodes[key] = uint8_t(keycode);
            if (keypad) {
                const int32_t numLockKey = virtualKeyOfKeysym(m_map.secondLevelKeysyms[keycode]);
                if (numLockKey < 96 || numLockKey > 111) continue;
                m_numLockKeys[keycode] = uint8_t(numLockKey);
                if (!m_keycodes[size_t(numLockKey)]) m_keycodes[size_t(numLockKey)] = uint8_t(keycode);
            }
        }
    }
}

int32_t KeyboardLayoutX11::virtualKeyOf(uint32_t keycode, bool numLock) const
{
    if (keycode > 255) return 0;
    if (numLock && m_numLockKeys[keycode]) return m_numLockKeys[keycode];
    return m_virtualKeys[keycode];
}

uint32_t KeyboardLayoutX11::keycodeOf(int32_t virtualKey) const
{
    return virtualKey > 0 && virtualKey < 256 ? m_keycodes[size_t(virtualKey)] : 0;
}

char32_t KeyboardLayoutX11::characterOf(uint32_t keycode) const
{
    return keycode < 256 ? characterOfKeysym(m_map.keysyms[keycode]) : 0;
}

int32_t KeyboardLayoutX11::charactersOf(int32_t virtualKey, int32_t scanCode, char16_t* out, int32_t capacity) const
{
    uint32_t keycode = keycodeOf(virtualKey);
    // A virtual key no key carries: the key at the scan code, on the main
    // block where scan code and keycode correspond directly.
    if (!keycode && scanCode > 0 && scanCode < 96 && !(scanCode >= 71 && scanCode <= 83)) keycode = uint32_t(scanCode) + 8;
    const char32_t c = characterOf(keycode);
    if (c == 0 || capacity <= 0) return 0;
    if (c <= 0xFFFF) {
        out[0] = char16_t(c);
        return 1;
    }
    if (capacity < 2) return 0;
    out[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
    out[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

// ---- key codes of key events --------------------------------------------------

uint32_t translateKey(uint32_t keycode, bool numLock, int32_t& key, bool allowCaching)
{
    const KeymapX11* keymap = keymapX11();
    const int32_t virtualKey = keymap ? keymap->layout().virtualKeyOf(keycode, numLock) : 0;
    const int32_t scanCode = scanCodeOfKeycode(keycode);
    // A key without a virtual key names nothing: asking the table for entry
    // 0 would make every such key share (and cache into) one slot.
    uint32_t code = virtualKey ? uint32_t(keyForVirtualKey(virtualKey, scanCode, allowCaching)) : 0;
    // The keypad's Enter carries the scan code of the main Enter; its Home,
    // arrows, Page keys, Insert and Delete those of the edit block. What
    // tells them apart is the key itself.
    const bool onKeypad = isKeypadKeycode(keycode);
    const bool keypadEnter = keycode >= 8 && keycode - 8 == 96;
    bool keypad = false;
    if (virtualKey == 13) keypad = keypadEnter;
    else if ((virtualKey >= 0x21 && virtualKey <= 0x28) || virtualKey == 0x2D || virtualKey == 0x2E) keypad = onKeypad;
    else if (virtualKey >= 0x60 && virtualKey <= 0x6F) keypad = true;
    if (keypad) code |= KeyCodeKeypad;
    key = scanCode > 0 ? keyForScanCode(scanCode + (keypad ? 128 : 0)) : -1;
    return code | getModifierState();
}

// ---- KeymapX11 -------------------------------------------------------------------

KeymapX11::KeymapX11(_XDisplay* display) : m_display(display)
{
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (m_display && XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &error, &major, &minor)) {
        const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(m_display, XkbUseCoreKbd, changes, changes);
    } else {
        m_xkbEventBase = -1;
    }
    reload();
}

bool KeymapX11::reload()
{
    if (!m_display || m_xkbEventBase < 0 || (m_display == displayX11() && isDisplayLostX11())) return false;
    // A map of our own, fetched now: the one Xlib caches for
    // XkbKeycodeToKeysym is brought up to date only when the change event
    // has passed through the event queue, which may not have happened yet.
    XkbDescPtr desc = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!desc) return false;
    KeyboardMapX11 map;
    if (desc->map) {
        for (uint32_t keycode = desc->min_key_code; keycode <= desc->max_key_code && keycode < 256; ++keycode) {
            if (XkbKeyNumGroups(desc, keycode) == 0) continue;
            const int width = XkbKeyGroupWidth(desc, keycode, 0);
            if (width > 0) map.keysyms[keycode] = uint32_t(XkbKeySymEntry(desc, keycode, 0, 0));
            if (width > 1) map.secondLevelKeysyms[keycode] = uint32_t(XkbKeySymEntry(desc, keycode, 1, 0));
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    if (m_display == displayX11() && isDisplayLostX11()) return false;
    m_layout = KeyboardLayoutX11(map);
    return true;
}

bool KeymapX11::handleEvent(const _XEvent& event)
{
    bool change = false;
    if (event.type == MappingNotify) {
        change = event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier;
        XRefreshKeyboardMapping(const_cast<XMappingEvent*>(&event.xmapping));
    } else if (m_xkbEventBase >= 0 && event.type == m_xkbEventBase) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        change = xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify;
    }
    if (!change) return false;
    if (reload()) refreshKeyLayout();
    return true;
}

} // namespace Hcy::UIA
