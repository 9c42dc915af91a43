/*
 * Builds keyboard maps as plain data and offers a map as the source the key tables ask. us() fills
 * a map key by key through put(), and german() starts from that result and overwrites the keys
 * that differ. LayoutKeymap makes a KeyboardLayoutX11 from such a map and forwards both questions
 * of the tables to it, so a test can query the tables and the layout under them side by side.
 */
#pragma once
// Keyboard maps as an X server reports them (keycode = Linux input code +
// 8), for the key tables' tests without a display: a US layout and a German
// one, written from the layouts' key symbols.

#include <X11/keysym.h>

#include "libs/uia/KeyboardX11.h"

namespace KeyboardMaps {

// Writes both levels of a key. Leaving out secondLevel stores 0 there, also over a symbol that an
// earlier put() left. Input code 30 lands at index 38.
inline void put(Hcy::UIA::KeyboardMapX11& map, uint32_t inputCode, uint32_t keysym, uint32_t secondLevel = 0)
{
    map.keysyms[inputCode + 8] = keysym;
    map.secondLevelKeysyms[inputCode + 8] = secondLevel;
}

inline Hcy::UIA::KeyboardMapX11 us()
{
    Hcy::UIA::KeyboardMapX11 map;
    put(map, 1, XK_Escape);
    // The symbols of digits equal their ASCII codes. The 0 stands last because its key follows the
    // 9: index 9 gives input code 11.
    const char* digits = "1234567890";
    for (uint32_t i = 0; i < 10; ++i) put(map, 2 + i, uint32_t(digits[i]));
    put(map, 12, XK_minus, XK_underscore);
    put(map, 13, XK_equal, XK_plus);
    put(map, 14, XK_BackSpace);
    put(map, 15, XK_Tab, XK_ISO_Left_Tab);
    // The first string of a row is one byte, the input code of its first key: 16 for q, 30 for a,
    // 44 for z. Letter symbols equal ASCII, so subtracting 32 gives the capital: q is 113, Q is
    // 81.
    const char* rows[][2] = {{"\x10", "qwertyuiop"}, {"\x1e", "asdfghjkl"}, {"\x2c", "zxcvbnm"}};
    for (auto& row : rows)
        for (uint32_t i = 0; row[1][i]; ++i) put(map, uint32_t(uint8_t(row[0][0])) + i, uint32_t(row[1][i]), uint32_t(row[1][i]) - 32);
    put(map, 26, XK_bracketleft);
    put(map, 27, XK_bracketright);
    put(map, 28, XK_Return);
    put(map, 29, XK_Control_L);
    put(map, 39, XK_semicolon, XK_colon);
    put(map, 40, XK_apostrophe, XK_quotedbl);
    put(map, 41, XK_grave, XK_asciitilde);
    put(map, 42, XK_Shift_L);
    put(map, 43, XK_backslash, XK_bar);
    put(map, 51, XK_comma);
    put(map, 52, XK_period);
    put(map, 53, XK_slash);
    put(map, 54, XK_Shift_R);
    put(map, 55, XK_KP_Multiply);
    put(map, 56, XK_Alt_L);
    put(map, 57, XK_space);
    put(map, 58, XK_Caps_Lock);
    for (uint32_t f = 0; f < 10; ++f) put(map, 59 + f, XK_F1 + f);
    put(map, 69, XK_Num_Lock);
    // Listed in input code order from 71, because the loop derives the code from the index: entry
    // 5, the keypad's 5, lands on 76. The second level is what the key types with Num Lock on.
    const uint32_t keypad[][2] = {{XK_KP_Home, XK_KP_7},  {XK_KP_Up, XK_KP_8},    {XK_KP_Prior, XK_KP_9},
                                  {XK_KP_Subtract, 0},    {XK_KP_Left, XK_KP_4},  {XK_KP_Begin, XK_KP_5},
                                  {XK_KP_Right, XK_KP_6}, {XK_KP_Add, 0},         {XK_KP_End, XK_KP_1},
                                  {XK_KP_Down, XK_KP_2},  {XK_KP_Next, XK_KP_3},  {XK_KP_Insert, XK_KP_0},
                                  {XK_KP_Delete, XK_KP_Decimal}};
    for (uint32_t i = 0; i < 13; ++i) put(map, 71 + i, keypad[i][0], keypad[i][1]);
    put(map, 87, XK_F11);
    put(map, 88, XK_F12);
    put(map, 96, XK_KP_Enter);
    put(map, 97, XK_Control_R);
    put(map, 98, XK_KP_Divide);
    put(map, 100, XK_Alt_R);
    const uint32_t edit[] = {XK_Home, XK_Up, XK_Prior, XK_Left, XK_Right, XK_End, XK_Down, XK_Next, XK_Insert, XK_Delete};
    for (uint32_t i = 0; i < 10; ++i) put(map, 102 + i, edit[i]);
    put(map, 125, XK_Super_L);
    return map;
}

inline Hcy::UIA::KeyboardMapX11 german()
{
    // Keys not put again below keep their US symbols, such as the digits and most letters.
    Hcy::UIA::KeyboardMapX11 map = us();
    put(map, 12, XK_ssharp, XK_question);
    put(map, 13, XK_dead_acute, XK_dead_grave);
    put(map, 21, XK_z, XK_Z);
    put(map, 26, XK_udiaeresis, XK_Udiaeresis);
    put(map, 27, XK_plus, XK_asterisk);
    put(map, 39, XK_odiaeresis, XK_Odiaeresis);
    put(map, 40, XK_adiaeresis, XK_Adiaeresis);
    put(map, 41, XK_dead_circumflex, XK_degree);
    put(map, 43, XK_numbersign, XK_apostrophe);
    put(map, 44, XK_y, XK_Y);
    put(map, 53, XK_minus, XK_underscore);
    // us() puts nothing on input code 86, so this key exists in the German map alone.
    put(map, 86, XK_less, XK_greater);
    put(map, 83, XK_KP_Delete, XK_KP_Separator);
    return map;
}

// The key tables' view of a map.
class LayoutKeymap : public Hcy::UIA::KeymapSource {
public:
    explicit LayoutKeymap(const Hcy::UIA::KeyboardMapX11& map) : layout(map) {}
    int32_t scanCodeOf(int32_t virtualKey) const override { return layout.scanCodeOf(virtualKey); }
    int32_t charactersOf(int32_t virtualKey, int32_t scanCode, char16_t* out, int32_t capacity) const override
    {
        return layout.charactersOf(virtualKey, scanCode, out, capacity);
    }
    Hcy::UIA::KeyboardLayoutX11 layout;
};

} // namespace KeyboardMaps
