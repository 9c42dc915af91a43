#pragma once
// A control table with the controls the accessor tests bind to, and a
// device's side of an input (its modifiers, deck setting and the element's
// range) as the device's accessor set hands it to an accessor.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"

#include <array>
#include <cstdint>

namespace AccessorTest {

inline ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
inline ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Control ids of the table.
enum : int32_t {
    kFocus = 9,
    kFader = 100,   // kind 4, float 0..1, default 0, four channels (decks A..D)
    kLevel = 101,   // kind 3, int 0..10, default 0
    kSwitch = 102,  // kind 2, int 0..1
    kRing = 103,    // kind 6, int 0..3 (wraps)
    kList = 104,    // kind 3, int 0..3
    kOneShot = 105, // kind 5, float 0..1, default 0.25
    kTrigger = 106, // kind 1, int 0..1
    kHold = 107,    // kind 3, int 0..5, default 0
    kWide = 108,    // kind 3, int 0..100, default 50
    kBend = 109,    // kind 4, float -1..1 (a symmetric range: dead zone 0.04)
    kLamp = 110,    // kind 7, int 0..1
    kMeter = 111,   // kind 0, float 0..1
    kScratchA = 120, // kind 4, float -16..16, four channels
    kScratchB = 121,
};

struct Table {
    ControlManager manager;
    std::array<ControlValueCell, 8> modifiers;

    Table()
    {
        for (ControlValueCell& modifier : modifiers) modifier.store(I(0));
        manager.addControl(0, u"Focus", kFocus, 1, 3, I(0), I(3), I(0));
        manager.addControl(1, u"Fader", kFader, 4, 4, F(0), F(1), F(0));
        manager.addControl(1, u"Level", kLevel, 1, 3, I(0), I(10), I(0));
        manager.addControl(1, u"Switch", kSwitch, 4, 2, I(0), I(1), I(0));
        manager.addControl(1, u"Ring", kRing, 4, 6, I(0), I(3), I(0));
        manager.addControl(1, u"List", kList, 4, 3, I(0), I(3), I(0));
        manager.addControl(1, u"One Shot", kOneShot, 1, 5, F(0), F(1), F(0.25f));
        manager.addControl(1, u"Trigger", kTrigger, 4, 1, I(0), I(1), I(0));
        manager.addControl(1, u"Hold", kHold, 1, 3, I(0), I(5), I(0));
        manager.addControl(1, u"Wide", kWide, 1, 3, I(0), I(100), I(50));
        manager.addControl(1, u"Bend", kBend, 4, 4, F(-1), F(1), F(0));
        manager.addControl(1, u"Lamp", kLamp, 4, 7, I(0), I(1), I(0));
        manager.addControl(1, u"Meter", kMeter, 4, 0, F(0), F(1), F(0));
        manager.addControl(1, u"Scratch A", kScratchA, 4, 4, F(-16), F(16), F(0));
        manager.addControl(1, u"Scratch B", kScratchB, 4, 4, F(-16), F(16), F(0));
        for (int32_t n = 1; n <= 8; ++n) {
            const std::u16string name = u"Modifier #" + std::u16string(1, char16_t(u'0' + n));
            manager.addControl(0, name, ControlAccessorBase::kFirstModifierId + n - 1, 1, 3, I(0), I(7), I(0));
        }
    }

    Control* control(int32_t id) const { return manager.control(id); }
    ControlValue value(int32_t id, int32_t channel = 0) const { return control(id)->currentValue(channel); }
    void set(int32_t id, const ControlValue& v, int32_t channel = 0) { control(id)->setValue(channel, v, true); }
};

// One element value as the device's accessor set delivers it: arm, then
// process (dead zone on, arming required).
struct Element {
    float low = 0.0f;
    float high = 127.0f;
    int32_t valueMode = 3;
    int32_t deckSetting = 1; // deck A

    void send(ControlAccessorBase& accessor, float value, ControlValueCell* modifiers) const
    {
        accessor.prepareInput(modifiers);
        accessor.processInput(modifiers, value, low, high, deckSetting, valueMode, true, true);
    }
};

} // namespace AccessorTest
