#pragma once
// The engine's entry for one MIDI port, as the device library sees it: the
// port's recorded name, unique id, direction and port id, kept while the
// port itself comes and goes. The bridge's entries implement it.

#include <cstdint>

#include "libs/gp/String.h"

namespace Hcy::QSA {

class MidiDevice;

class LockedMidiDevice {
public:
    enum Type : int32_t { Input = 0, Output = 1 };

    virtual ~LockedMidiDevice() = default;
    virtual Hcy::GP::String name() const = 0;
    virtual Hcy::GP::String uniqueId() const = 0;
    virtual int32_t type() const = 0;
    // The stored port id.
    virtual int32_t portId() const = 0;
    // Stores it and hands it to the port when one is attached.
    virtual void setPortId(int32_t port) = 0;
    // Replaces the port (null detaches), then hands it the stored port id.
    virtual void attach(MidiDevice* device) = 0;
};

} // namespace Hcy::QSA
