#include "libs/uia/KeyTables.h"

#include <unicode/uchar.h>

#include <array>
#include <atomic>

namespace Hcy::UIA {

namespace {

std::atomic<const KeymapSource*> g_keymap{nullptr};

struct Tables {
    std::array<int32_t, 256> virtualKeys;
    std::array<int32_t, 256> virtualKeysBase;
    std::array<int32_t, 256> scanCodes;
    bool built = false;
    // The platform's translation writes here; a key rarely types more than
    // two units (a dead key's accent and the character after it).
    char16_t buffer[10] = {};

    Tables()
    {
        virtualKeys.fill(-1);
        virtualKeysBase.fill(-1);
        scanCodes.fill(-1);
    }
};

// At namespace scope rather than behind a function's first-use guard: every
// key event reads it.
Tables g_tables;

Tables& tables() { return g_tables; }

void enterVirtualKeys(std::array<int32_t, 256>& table)
{
    table.fill(-1);
    table[8] = 2;   // BackSpace
    table[9] = 3;   // Tab
    table[13] = 5;  // Return
    table[27] = 1;  // Escape
    table[33] = 12; // Page Up
    table[34] = 13; // Page Down
    table[35] = 11; // End
    table[36] = 10; // Home
    table[37] = 16; // Left
    table[38] = 14; // Up
    table[39] = 17; // Right
    table[40] = 15; // Down
    table[45] = 8;  // Insert
    table[46] = 9;  // Delete
    for (int32_t digit = 0; digit <= 9; ++digit) table[size_t(96 + digit)] = KeyPartKeypad + '0' + digit;
    table[106] = KeyPartKeypad + '*';
    table[107] = KeyPartKeypad + '+';
    table[109] = KeyPartKeypad + '-';
    table[110] = KeyPartKeypad + ',';
    table[111] = KeyPartKeypad + '/';
    for (int32_t f = 1; f <= 12; ++f) table[size_t(111 + f)] = 0x10000 + f;
    table[144] = 18; // Num Lock
}

void enterScanCodes(std::array<int32_t, 256>& table)
{
    table.fill(-1);
    auto row = [&](int32_t first, const char* keys) {
        for (int32_t i = 0; keys[i]; ++i) table[size_t(first + i)] = uint8_t(keys[i]);
    };
    table[1] = 1; // Escape
    row(2, "1234567890-=");
    table[14] = 2; // Backspace
    table[15] = 3; // Tab
    row(16, "QWERTYUIOP[]");
    table[28] = 5; // Enter
    row(30, "ASDFGHJKL;");
    // The shifted characters of these two keys: the apostrophe and the
    // grave accent are not what a US keyboard prints on them first.
    table[40] = '"';
    table[41] = '~';
    table[43] = '\\';
    row(44, "ZXCVBNM,./");
    table[57] = ' ';
    for (int32_t f = 1; f <= 10; ++f) table[size_t(58 + f)] = 0x10000 + f;
    // The edit block and the arrows (the keypad keys on the same scan codes
    // are entered 128 higher).
    table[71] = 10; // Home
    table[72] = 14; // Up
    table[73] = 12; // Page Up
    table[75] = 16; // Left
    table[77] = 17; // Right
    table[79] = 11; // End
    table[80] = 15; // Down
    table[81] = 13; // Page Down
    table[82] = 8;  // Insert
    table[83] = 9;  // Delete
    table[87] = 0x1000B;
    table[88] = 0x1000C;
    table[53 + 128] = KeyPartKeypad + '/';
    table[55 + 128] = KeyPartKeypad + '*';
    table[69 + 128] = 18; // Num Lock
    const char* keypad = "789-456+1230,";
    for (int32_t i = 0; keypad[i]; ++i) table[size_t(71 + 128 + i)] = KeyPartKeypad + keypad[i];
}

// What the key types, in upper case; 0 when it types nothing.
int32_t translate(Tables& t, int32_t virtualKey, int32_t scanCode)
{
    const KeymapSource* source = g_keymap.load(std::memory_order_acquire);
    if (!source) return 0;
    const int32_t count = source->charactersOf(virtualKey, scanCode, t.buffer, int32_t(std::size(t.buffer)));
    if (count <= 0) return 0;
    const char16_t last = t.buffer[std::min<size_t>(size_t(count), std::size(t.buffer)) - 1];
    if (last == 0) return 0;
    // One unit, mapped alone: a character whose upper case is longer (the
    // sharp s) or lies outside the 16 bits stays as it is.
    const UChar32 upper = u_toupper(UChar32(last));
    return upper <= 0xFFFF ? int32_t(upper) : int32_t(last);
}

} // namespace

void setKeymapSource(const KeymapSource* source) { g_keymap.store(source, std::memory_order_release); }

const KeymapSource* keymapSource() { return g_keymap.load(std::memory_order_acquire); }

bool initKeyTables()
{
    Tables& t = tables();
    if (t.built) return true;
    enterVirtualKeys(t.virtualKeys);
    enterScanCodes(t.scanCodes);
    t.built = true;
    t.virtualKeysBase = t.virtualKeys;
    refreshKeyLayout();
    return true;
}

void refreshKeyLayout()
{
    Tables& t = tables();
    t.virtualKeys = t.virtualKeysBase;
    const KeymapSource* source = g_keymap.load(std::memory_order_acquire);
    if (!source) return;
    for (int32_t virtualKey = 0; virtualKey < 256; ++virtualKey) {
        if (t.virtualKeys[size_t(virtualKey)] != -1) continue;
        const int32_t key = translate(t, virtualKey, source->scanCodeOf(virtualKey));
        if (key != 0) t.virtualKeys[size_t(virtualKey)] = key;
    }
}

int32_t keyForVirtualKey(int32_t virtualKey, int32_t scanCode, bool cache)
{
    Tables& t = tables();
    const bool inTable = virtualKey >= 0 && virtualKey < 256;
    if (inTable && t.virtualKeys[size_t(virtualKey)] != -1) return t.virtualKeys[size_t(virtualKey)];
    const int32_t key = translate(t, virtualKey, scanCode);
    if (key != 0 && inTable && cache) t.virtualKeys[size_t(virtualKey)] = key;
    return key;
}

int32_t keyForScanCode(int32_t index)
{
    if (index < 0 || index > 255) return -1;
    return tables().scanCodes[size_t(index)];
}

} // namespace Hcy::UIA
