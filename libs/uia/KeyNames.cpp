#include "libs/uia/KeyNames.h"

#include <array>
#include <cstring>

#include "libs/gp/Localisation.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Events.h"

namespace Hcy::UIA {

namespace {

// The "keys" translation table is keyed by the address of these texts.
const char* const kModifierTexts[] = {"Ctrl+", "Alt+", "Shift+", "Win+", "Num "};

struct NamedKey {
    uint32_t keyPart;
    const char* text;
};
const NamedKey kKeyTexts[] = {
    {KeyEscape, "Esc"},      {KeyBackspace, "BkSp"},       {KeyTab, "Tab"},       {KeyCapsLock, "CapsLock"},
    {KeyEnter, "Enter"},     {KeyShift, "Shift"},          {KeyCtrl, "Ctrl"},     {KeyInsert, "Ins"},
    {KeyDelete, "Del"},      {KeyHome, "Home"},            {KeyEnd, "End"},       {KeyPageUp, "PgUp"},
    {KeyPageDown, "PgDn"},   {KeyUp, "Up"},                {KeyDown, "Down"},     {KeyLeft, "Left"},
    {KeyRight, "Right"},     {KeyNumLock, "NumLock"},      {KeySpace, "Space"},   {KeyFunction + 1, "F1"},
    {KeyFunction + 2, "F2"}, {KeyFunction + 3, "F3"},      {KeyFunction + 4, "F4"}, {KeyFunction + 5, "F5"},
    {KeyFunction + 6, "F6"}, {KeyFunction + 7, "F7"},      {KeyFunction + 8, "F8"}, {KeyFunction + 9, "F9"},
    {KeyFunction + 10, "F10"}, {KeyFunction + 11, "F11"}, {KeyFunction + 12, "F12"},
};
static_assert(std::size(kKeyTexts) == 31);

// A display text of bounded length, copied whole: a key event's name is
// made for every key press that looks for a shortcut, and copies of one
// fixed size cost no branch on the text's length.
template <size_t Capacity>
struct FixedText {
    uint32_t length = 0;
    bool fits = true; // else the text is only in `whole`
    char16_t units[Capacity] = {};
    const Hcy::GP::String* whole = nullptr;

    void assign(const Hcy::GP::String& text)
    {
        whole = &text;
        fits = text.size() <= Capacity;
        length = uint32_t(text.size());
        if (fits) std::copy(text.begin(), text.end(), units);
    }
};

// The display texts, translated once and kept: the modifier part of every
// combination of the five modifier bits ready made, and each key's name.
struct DisplayTexts {
    std::array<Hcy::GP::String, 32> prefixTexts;
    std::array<FixedText<32>, 32> prefixes;
    // Indexed by key part 0-32 and, from 33 on, by function key number;
    // slot 0 stands for keys shown by their character.
    std::array<FixedText<16>, 33 + 13> keys;
    std::array<bool, 33 + 13> named{};

    DisplayTexts()
    {
        Hcy::GP::LocalisationTable& table = Hcy::GP::keyNamesTable();
        for (uint32_t combination = 0; combination < prefixes.size(); ++combination) {
            for (size_t i = 0; i < std::size(kModifierTexts); ++i)
                if (combination & (1u << i)) prefixTexts[combination] += table.translate(kModifierTexts[i]);
            prefixes[combination].assign(prefixTexts[combination]);
        }
        keys[0].length = 1;
        for (const NamedKey& key : kKeyTexts) {
            keys[slot(key.keyPart)].assign(table.translate(key.text));
            named[slot(key.keyPart)] = true;
        }
    }
    static size_t slot(uint32_t keyPart)
    {
        if (keyPart <= 32) return keyPart;
        if (keyPart > KeyFunction && keyPart <= KeyFunction + 12) return 33 + (keyPart - KeyFunction);
        return 0;
    }
    const FixedText<32>& prefix(uint32_t keyCode) const
    {
        // The combination's bits in the table's order: Ctrl, Alt, Shift,
        // Win, Num (bits 29, 30, 28, 24, 23 of the code).
        const uint32_t combination = ((keyCode >> 29) & 1) | ((keyCode >> 29) & 2) | ((keyCode >> 26) & 4) |
                                     ((keyCode >> 21) & 8) | ((keyCode >> 19) & 16);
        return prefixes[combination];
    }
};

const DisplayTexts& displayTexts()
{
    static const DisplayTexts texts;
    return texts;
}

} // namespace

bool keyName(Hcy::GP::String& out, uint32_t keyCode)
{
    const uint32_t keyPart = keyCode & KeyCodeKeyMask;
    if (keyPart == 0) return false;
    const DisplayTexts& texts = displayTexts();
    const size_t slot = DisplayTexts::slot(keyPart);
    const bool named = texts.named[slot];
    // A key part above 16 bits that is no function key has no character to
    // show: cut to 16 bits it would name some other key.
    if (!named && keyPart > 0xFFFF) return false;
    const FixedText<32>& prefix = texts.prefix(keyCode);
    const FixedText<16>& key = texts.keys[slot];
    if (!prefix.fits || !key.fits) {
        out += *prefix.whole;
        if (named) out += *key.whole;
        else out.push_back(char16_t(keyPart));
        return true;
    }
    char16_t buffer[32 + 16];
    std::memcpy(buffer, prefix.units, sizeof prefix.units);
    std::memcpy(buffer + prefix.length, key.units, sizeof key.units);
    // Branch-free: whether a key has a name is as random as the keys pressed.
    const char16_t first = buffer[prefix.length];
    buffer[prefix.length] = named ? first : char16_t(keyPart);
    out.append(buffer, prefix.length + key.length);
    return true;
}

} // namespace Hcy::UIA
