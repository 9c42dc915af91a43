#pragma once
// The current state of the modifier keys and mouse buttons, as the input
// events carry it and as handlers ask for it.
//
// The platform layer that knows the keyboard (the display connection) gives
// the state of single keys through a KeyStateSource; this file turns it into
// the library's words. Without a source every key and button is up.

#include <cstdint>

namespace Hcy::UIA {

// Modifier state (bits 24-30 of a key code).
constexpr uint32_t ModifierShift = 0x10000000;
constexpr uint32_t ModifierCtrl = 0x20000000;
constexpr uint32_t ModifierAlt = 0x40000000;
// The Super (Windows) key; it counts only together with Shift, Ctrl or Alt,
// so that it alone never turns a key into a shortcut.
constexpr uint32_t ModifierSuper = 0x01000000;

enum class PlatformKey : int32_t {
    Shift,
    Control,
    Alt,
    SuperLeft,
    SuperRight,
    MouseLeft,
    MouseRight,
    MouseMiddle,
};

class KeyStateSource {
public:
    virtual ~KeyStateSource() = default;
    // Whether the key or button is held now.
    virtual bool isDown(PlatformKey key) const = 0;
};

// The platform layer registers its source (null takes it away); the source
// outlives its registration. Any thread.
void setKeyStateSource(const KeyStateSource* source);

// ModifierShift, ModifierCtrl, ModifierAlt for each held key, plus
// ModifierSuper while either Super key is held together with one of them.
uint32_t getModifierState();
// MouseLeft | MouseRight | MouseMiddle (MouseEvent.h) for each held button.
uint32_t getMouseButtonState();

} // namespace Hcy::UIA
