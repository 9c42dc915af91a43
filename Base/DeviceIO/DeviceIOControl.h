#pragma once
// One element of a controller device: a button, fader, knob, encoder, jog
// wheel (input) or LED (output), with the raw value range the device sends
// or accepts. Accessors are bound to elements; the device hands each input
// value to the accessors of its element together with this range.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <cstdint>


struct DeviceIOControl {
    enum Direction : int32_t { Input = 0, Output = 1 };
    // The accessor types an element can drive.
    enum SupportedTypes : int32_t {
        SupportsButton = 0x01,
        SupportsFaderOrKnob = 0x02,
        SupportsEncoder = 0x04,
        SupportsJogSpeed = 0x10,
    };
    // Elements are created with value mode 3 (no encoder encoding); 0 and 1
    // select the encoder encodings (offset binary, two's complement).
    static constexpr int32_t kInitialValueMode = 3;

    DeviceIOControl(int32_t direction, const Hcy::GP::String& name, int32_t supportedTypes, ControlValue rangeLow,
                    ControlValue rangeHigh, bool storable)
        : direction(direction), name(name), supportedTypes(supportedTypes), rangeLow(rangeLow), rangeHigh(rangeHigh),
          storable(storable)
    {
    }

    // A value as the accessors take it: a float as it is, any other type by
    // its integer (a bool reads 0 or 1).
    static float valueAsFloat(const ControlValue& value);
    // The raw range as floats. False when it has no span (equal ends, as a
    // damaged mapping file may give, or ends that are not numbers): no
    // value can be placed in such a range, and it must not reach an
    // accessor, which divides by the span.
    bool inputRange(float& low, float& high) const;

    int32_t direction;
    Hcy::GP::String name;
    int32_t supportedTypes;
    ControlValue rangeLow;
    ControlValue rangeHigh;
    int32_t valueMode = kInitialValueMode;
    int32_t accessorCount = 0; // kept by the device's accessor set
    // The device's own key of the element (a MIDI device: its message id);
    // opaque to everyone else. The device data stores its low 32 bits only,
    // and nothing reads it back as a key.
    uintptr_t deviceKey = 0;
    bool storable;             // whether bindings to the element are saved
};
