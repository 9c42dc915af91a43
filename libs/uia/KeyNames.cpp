#include "libs/uia/KeyNames.h"

#include <array>

#include "libs/gp/Localisation.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Events.h"

namespace Hcy::UIA {

namespace {

// The "keys" translation table is keyed by the address of these texts.
const char* const kModifierTexts[] = {"Ctrl+", "Alt+", "Shift+", "Win+", "Num "};
constexpr uint32_t kModifierBits[] = {ModifierCtrl, ModifierAlt, ModifierShift, ModifierSuper, KeyCodeKeypad};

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

// The display texts, translated once: the tables hold references to the
// translation table's own strings, which live as long as it does.
struct DisplayTexts {
    std::array<const Hcy::GP::String*, std::size(kModifierTexts)> modifiers{};
    // Indexed by key part 0-32 and, from 33 on, by function key number.
    std::array<const Hcy::GP::String*, 33 + 13> keys{};

    DisplayTexts()
    {
        Hcy::GP::LocalisationTable& table = Hcy::GP::keyNamesTable();
        for (size_t i = 0; i < modifiers.size(); ++i) modifiers[i] = &table.translate(kModifierTexts[i]);
        for (const NamedKey& key : kKeyTexts) keys[slot(key.keyPart)] = &table.translate(key.text);
    }
    static size_t slot(uint32_t keyPart) { return keyPart < KeyFunction ? keyPart : 33 + (keyPart - KeyFunction); }
    const Hcy::GP::String* key(uint32_t keyPart) const
    {
        if (keyPart <= 32) return keys[keyPart];
        if (keyPart > KeyFunction && keyPart <= KeyFunction + 12) return keys[slot(keyPart)];
        return nullptr;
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
    const Hcy::GP::String* name = texts.key(keyPart);
    // A key part above 16 bits that is no function key has no character to
    // show: cut to 16 bits it would name some other key.
    if (!name && keyPart > 0xFFFF) return false;
    for (size_t i = 0; i < texts.modifiers.size(); ++i)
        if (keyCode & kModifierBits[i]) out += *texts.modifiers[i];
    if (name) out += *name;
    else out.push_back(char16_t(keyPart));
    return true;
}

} // namespace Hcy::UIA
