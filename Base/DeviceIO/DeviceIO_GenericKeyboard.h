#pragma once
// The computer keyboard as a controller: every key combination the user
// maps is an input element named by its readable text ("Ctrl+Shift+F5"),
// set to 1 while the key is down and 0 when it goes up, so that key
// mappings are ordinary bindings of the device. Keys arrive as keyboard
// messages on the "Keyboard" port (DeviceIOManager::onKeyDown / onKeyUp) on
// the GUI thread. The device has no outputs and no standard elements: it
// has those that were learned or are named by its stored data.
//
// Key codes are those of the keyboard messages: printable characters by
// their character code, named keys by small numbers (1 Escape ... 18
// Numlock), F1-F12 0x10001-0x1000C, keypad keys 0x800000 + the code of the
// matching key. Names are looked up with the code masked to 0x81FFFF.

#include "Base/DeviceIO/DeviceIOBase.h"

#include <cstdint>

class DeviceIO_GenericKeyboard : public DeviceIOBase {
public:
    static constexpr uint32_t kNameMask = 0x81FFFF;

    explicit DeviceIO_GenericKeyboard(ControlManager* controls);

    // "Alt", "Ctrl", "Cmd", "Shift" for the flags set (1, 2, 4, 8), in that
    // order, joined by "+"; empty for none.
    static Hcy::GP::String modifierText(int32_t flags);
    // The text of the key alone; false when it has none (0, control and
    // white-space characters not named in the table).
    static bool keyText(int32_t code, Hcy::GP::String& out);
    // Modifier text, "+", key text; false for code -1 or a key without
    // text (out is then left as it was).
    static bool keyName(Hcy::GP::String& out, int32_t code, int32_t flags);
    // The code of a name of the table ("Numpad-Enter" 0x800005, "F12"
    // 0x1000C); -1 for a name not in it.
    static int32_t codeOfName(const Hcy::GP::String& name);

    // The name of the last key combination that arrived: what learning
    // offers.
    const Hcy::GP::String& lastKeyText() const { return m_lastKeyText; }

    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    // No output.
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    void clearLastTouchedControl() override { m_lastKeyText.clear(); }
    // Null when no key arrived since the last clear; else the input element
    // of the last key's name, made (a button 0..1) with create when there
    // is none.
    DeviceIOControl* lastTouchedControl(int32_t create) override;
    // An input element of the name, whatever the direction asked.
    bool addUnknownControl(int32_t direction, const Hcy::GP::String& name, int32_t valueMode) override;

private:
    DeviceIOControl* makeKeyElement(const Hcy::GP::String& name);

    Hcy::GP::String m_lastKeyText;
};
