#pragma once
// One logical control of a controller served by the hardware service (a
// button, knob, LED, display) as its model declares it: a key unique per
// direction, a name, the hardware element type and one to four hardware
// elements (id and name), each of which becomes a device element
// (DeviceIOControl) named "<element name>.<control name>".
//
// Element types. Inputs: 0 button (a byte, pressed when non-zero), 1 fader
// or knob (a float), 2 and 3 encoder or jog (integers). Outputs: 4 (the
// models' own), 5 LED with a brightness, 6 LED with an on-threshold (meters),
// 7 display segments (written by the models).
//
// An element id of -1 is an empty slot. A control row whose empty slots
// all come last ("trailing empty", (12, -1) say) is kept but neither indexed
// nor sent by the device base: only the model's hooks handle it. One with an
// empty slot in front ((-1, 12)) is indexed and sent like any other.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

struct DeviceIOControl;

struct HWLElement {
    int32_t id = -1;
    Hcy::GP::String name;
    // The device element made for it; null until the controls exist.
    DeviceIOControl* control = nullptr;
};

struct HWLControlSpec {
    enum ElementType : int32_t {
        Button = 0, Fader = 1, Encoder = 2, Jog = 3, ModelOutput = 4, Led = 5, ThresholdLed = 6, Display = 7
    };
    // The accessor types an element of the type can drive (DeviceIOControl::
    // SupportedTypes, 0x08 an LED).
    static int32_t capabilitiesForType(int32_t type);

    HWLControlSpec() = default;
    HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement element, ControlValue minimum,
                   ControlValue maximum, bool assignable);
    HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement first, HWLElement second,
                   ControlValue minimum, ControlValue maximum, bool assignable);
    HWLControlSpec(int32_t key, const Hcy::GP::String& name, int32_t type, HWLElement first, HWLElement second,
                   HWLElement third, HWLElement fourth, ControlValue minimum, ControlValue maximum, bool assignable);

    // Key, name, type, range and assignable byte; the capabilities follow
    // the type.
    void init(int32_t key, const Hcy::GP::String& name, int32_t type, ControlValue minimum, ControlValue maximum,
              bool assignable);
    // Recomputes trailingEmpty from the elements.
    void updateTrailingEmpty();
    // Null for an index outside the elements.
    DeviceIOControl* elementControl(int32_t index) const;
    void setElementControl(int32_t index, DeviceIOControl* control);

    int32_t key = 0;
    Hcy::GP::String name;
    int32_t capabilities = 0x01;
    int32_t type = 0;
    ControlValue minimum;
    ControlValue maximum;
    std::vector<HWLElement> elements;
    bool trailingEmpty = false;
    bool assignable = false;
};
