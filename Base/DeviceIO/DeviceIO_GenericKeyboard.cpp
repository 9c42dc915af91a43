/*
 * Turns key messages into names such as "Ctrl+F5" and finds the input element by that name.
 * handleInput has keyName join the modifier and key texts, remembers the result and dispatches 1
 * for a press or 0 for a release. lastTouchedControl works from the remembered name, so it has
 * nothing to offer until a key with a name has arrived. The name is the element's identity:
 * another spelling or modifier order would no longer find elements made under the old one.
 */
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Utils/Log.h"

#include <cwctype>
#include <map>

namespace {

// Name -> code, walked in name order when a code's name is looked up. Made
// once, on first use, and only read afterwards.
const std::map<Hcy::GP::String, int32_t>& keyNameTable()
{
    static const std::map<Hcy::GP::String, int32_t> table = [] {
        std::map<Hcy::GP::String, int32_t> t = {
            {u"Alt", 0x40000000}, {u"Ctrl", 0x20000000}, {u"Cmd", 0x10000000}, {u"Shift", 0x10000000},
            {u"Escape", 1},       {u"Backspace", 2},     {u"Tab", 3},          {u"CapsLock", 4},
            {u"Enter", 5},        {u"Insert", 8},        {u"Delete", 9},       {u"Home", 10},
            {u"End", 11},         {u"PageUp", 12},       {u"PageDown", 13},    {u"Up", 14},
            {u"Down", 15},        {u"Left", 16},         {u"Right", 17},       {u"Numlock", 18},
            {u"Space", 0x20},     {u"~", 0x7E},          {u"-", 0x2D},         {u"=", 0x3D},
            {u"[", 0x5B},         {u"]", 0x5D},          {u";", 0x3B},         {u"'", 0x27},
            {u"\\", 0x5C},        {u",", 0x2C},          {u".", 0x2E},         {u"/", 0x2F},
        };
        // Added to the plain code to keep keypad keys apart from their twins: "Enter" is 5 and
        // "Numpad-Enter" 0x800005, while "Numpad-7" becomes 0x800037.
        constexpr int32_t keypad = 0x800000;
        const std::pair<const char16_t*, int32_t> pad[] = {
            {u"Numpad-Insert", 8},     {u"Numpad-Delete", 9},   {u"Numpad-Home", 10},    {u"Numpad-End", 11},
            {u"Numpad-PageUp", 12},    {u"Numpad-PageDown", 13}, {u"Numpad-Up", 14},     {u"Numpad-Down", 15},
            {u"Numpad-Left", 16},      {u"Numpad-Right", 17},   {u"Numpad-Enter", 5},    {u"Numpad-Div", 0x2F},
            {u"Numpad-Times", 0x2A},   {u"Numpad-Minus", 0x2D}, {u"Numpad-Plus", 0x2B},  {u"Numpad-Decimal", 0x2C},
            {u"Numpad-Equal", 0x3D},
        };
        for (const auto& [name, code] : pad) t.emplace(name, keypad + code);
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            t.emplace(Hcy::GP::String(u"Numpad-") + digit, keypad + int32_t(digit));
        // Gives 0x10001 for F1 up to 0x1000C for F12.
        for (int32_t n = 1; n <= 12; ++n)
            t.emplace(u"F" + Hcy::GP::toWideString(std::to_string(n)), 0x10000 + n);
        return t;
    }();
    return table;
}

} // namespace

DeviceIO_GenericKeyboard::DeviceIO_GenericKeyboard(ControlManager* controls)
    : DeviceIOBase(controls, DeviceIOManager::kGenericKeyboard, DeviceIOPort::Keyboard, 0, 0)
{
    // Builds the table now, so that the first key press finds it ready.
    keyNameTable();
}

// The order of the names is fixed, whatever order the keys went down in: flags 10 (2 and 8) always
// give "Ctrl+Shift". No known flag gives an empty text.
Hcy::GP::String DeviceIO_GenericKeyboard::modifierText(int32_t flags)
{
    Hcy::GP::String text;
    const std::pair<int32_t, const char16_t*> names[] = {{DeviceIOMessage::Alt, u"Alt"},
                                                         {DeviceIOMessage::Ctrl, u"Ctrl"},
                                                         {DeviceIOMessage::Super, u"Cmd"},
                                                         {DeviceIOMessage::Shift, u"Shift"}};
    for (const auto& [flag, name] : names) {
        if (!(flags & flag)) continue;
        if (!text.empty()) text += u'+';
        text += name;
    }
    return text;
}

// Looks in the table first and otherwise takes the code as a character, so 0x41 becomes "A". The
// table must come first: the space key is named there, while the whitespace test below would
// refuse it.
bool DeviceIO_GenericKeyboard::keyText(int32_t code, Hcy::GP::String& out)
{
    const int32_t masked = int32_t(uint32_t(code) & kNameMask);
    for (const auto& [name, value] : keyNameTable()) {
        if (value == masked) {
            out = name;
            return true;
        }
    }
    if (masked == 0) return false;
    if (masked < 255 && (std::iswcntrl(wint_t(masked)) || std::iswspace(wint_t(masked)))) return false;
    out.assign(1, char16_t(code));
    return true;
}

bool DeviceIO_GenericKeyboard::keyName(Hcy::GP::String& out, int32_t code, int32_t flags)
{
    // -1 is what codeOfName returns for an unknown name, so it is not turned into a character
    // here. On failure out keeps its old text.
    if (code == -1) return false;
    Hcy::GP::String key;
    if (!keyText(code, key)) return false;
    Hcy::GP::String name = modifierText(flags);
    if (!name.empty()) name += u'+';
    out = name + key;
    return true;
}

// Knows just the table's own names: "Up" gives 14, but a plain letter or a combination such as
// "Ctrl+Up" gives -1.
int32_t DeviceIO_GenericKeyboard::codeOfName(const Hcy::GP::String& name)
{
    const auto& table = keyNameTable();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}

// GUI thread.
bool DeviceIO_GenericKeyboard::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    if (message.kind != DeviceIOPort::Keyboard || message.keyCode <= 0 || isInputBlocked()) return false;
    // A key without a name leaves the last key text as it was: learning
    // must not be offered half a name.
    Hcy::GP::String name;
    if (!keyName(name, message.keyCode, message.modifiers)) return false;
    // Set before the element is looked for, so a key that has no element yet can still be learned
    // through lastTouchedControl.
    m_lastKeyText = name;
    DeviceIOControl* element = findElement(DeviceIOControl::Input, name);
    if (!element) return false;
    const bool used = dispatchInput(element, ControlValue::fromInt(message.keyDown ? 1 : 0));
    if (used) writeLog(kLogDebug, u"Keyboard device " + typeName() + u" used " + name);
    return used;
}

DeviceIOControl* DeviceIO_GenericKeyboard::makeKeyElement(const Hcy::GP::String& name)
{
    // The range of 0 to 1 fits the values handleInput dispatches for release and press.
    auto element = std::make_unique<DeviceIOControl>(DeviceIOControl::Input, name, DeviceIOControl::SupportsButton,
                                                      ControlValue::fromFloat(0.0f), ControlValue::fromFloat(1.0f), true);
    element->deviceKey = uintptr_t(-1);
    return addElement(std::move(element));
}

DeviceIOControl* DeviceIO_GenericKeyboard::lastTouchedControl(int32_t create)
{
    if (m_lastKeyText.empty()) return nullptr;
    if (DeviceIOControl* element = findElement(DeviceIOControl::Input, m_lastKeyText)) return element;
    // With create at 0 this is a pure lookup, and a key without an element gives null.
    return create ? makeKeyElement(m_lastKeyText) : nullptr;
}

bool DeviceIO_GenericKeyboard::addUnknownControl(int32_t, const Hcy::GP::String& name, int32_t)
{
    // A name already taken is refused, so this path cannot make a second element that findElement
    // would have to choose between.
    if (name.empty() || findElement(DeviceIOControl::Input, name)) return false;
    return makeKeyElement(name) != nullptr;
}
