#pragma once
// The base of MIDI controller models that describe their controls as data:
// each control of the hardware is a record listing the MIDI messages that
// make it up (one, two or four, each read and written by a descriptor,
// MIDIMessageDescriptors.h). A model adds its records, then buildControls
// makes the device's elements from them; from then on incoming messages
// are decoded into element values for the mapping and output values are
// encoded into messages. Before buildControls the device neither decodes
// nor sends; afterwards its records are fixed.
//
// Element names: the entry's name, "." and the record's name when both
// exist; else the one that exists. An entry without a name of either kind
// gets no element.
//
// Output scaling (sendOutput): v = minimum + x * (maximum - minimum) / 127,
// computed in double with the product first, so that whole and half steps
// come out exact; clamped to the element's range and rounded to the
// nearest integer, ties to even (x = 0.5 on 0..127 gives 0, 1.5 gives 2).
//
// Threads: input on the audio thread reads only maps fixed by
// buildControls (no allocation, no lock; the mapping is reached through
// DeviceIOBase::dispatchInput). Output and the output state are the GUI
// thread's.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/MIDIMessageDescriptors.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// One message of a control: its descriptor, its own name (may be empty)
// and the element made for it.
struct MidiMessageEntry {
    MidiMessageEntry() = default;
    MidiMessageEntry(MidiDescriptorShared descriptor, const Hcy::GP::String& name = {})
        : descriptor(std::move(descriptor)), name(name)
    {
    }
    MidiDescriptorShared descriptor;
    Hcy::GP::String name;
    DeviceIOControl* control = nullptr;
};

// One control of the hardware.
struct DeviceIOMidiControl {
    DeviceIOMidiControl() = default;
    // A minimum or maximum without a type (ControlValue()) is the first
    // entry's descriptor's, as an integer.
    DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind, MidiMessageEntry entry,
                        bool assignable = true, ControlValue minimum = {}, ControlValue maximum = {});
    DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind, MidiMessageEntry first,
                        MidiMessageEntry second, bool assignable = true, ControlValue minimum = {},
                        ControlValue maximum = {});
    DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind,
                        const std::array<MidiMessageEntry, 4>& entries, bool assignable = true,
                        ControlValue minimum = {}, ControlValue maximum = {});

    // Entry i, or an empty entry beyond the end.
    const MidiMessageEntry& entry(size_t index) const;
    // An entry's descriptor; a missing one reads as an unsigned note 0 on
    // channel 0.
    const MIDIMessageDecriptorBase& descriptor(size_t index) const;

    uintptr_t key = 0;
    Hcy::GP::String name;
    // Element capabilities (DeviceIOControl::SupportedTypes, 0x10 output);
    // an encoder (4) becomes encoder and button (5).
    int32_t kind = 0;
    ControlValue minimum;
    ControlValue maximum;
    std::vector<MidiMessageEntry> entries;
    bool assignable = true;

private:
    void takeRange(ControlValue minimum, ControlValue maximum);
};

class DeviceIO_MIDIBase : public DeviceIOBase {
public:
    DeviceIO_MIDIBase(ControlManager* controls, const Hcy::GP::String& typeName);

    // ---- records (before buildControls) ----
    // Keeps a copy unless built or the key is taken; indexes the message
    // ids of its entries in order, stopping at the first id indexed already.
    void addInControl(const DeviceIOMidiControl& record);
    // Keeps a copy unless built; every entry's output state starts pending
    // with the record's minimum.
    void addOutControl(const DeviceIOMidiControl& record);
    // Makes the elements of the input records, then of the output records,
    // once, when there is a record; 0 done, -1 built already or nothing to
    // build, 1 an element could not be made.
    int32_t buildControls();
    bool isBuilt() const { return m_built.load(std::memory_order_acquire); }
    const DeviceIOMidiControl* findRecord(uintptr_t key, int32_t direction) const;
    // The output record's entry sent through sendIfChanged.
    bool sendControlByKey(uintptr_t key, int32_t entryIndex, int32_t value, bool force);
    // Sends the entry's last value when it changed, is pending or force is
    // set; false otherwise or when there is no such output entry.
    bool sendIfChanged(const DeviceIOMidiControl& record, int32_t entryIndex, int32_t value, bool force);
    // (time1 - time2) in seconds at the engine's sample rate; 0 without one.
    double framesToSeconds(int64_t time1, int64_t time2) const;
    // The output value as sent for x on an element (documented above).
    static int32_t scaleOutput(float x, const ControlValue& minimum, const ControlValue& maximum);

    // ---- DeviceIOBase ----
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override;
    void clearLastTouchedControl() override { m_lastTouched.store(nullptr, std::memory_order_release); }
    DeviceIOControl* lastTouchedControl(int32_t) override { return m_lastTouched.load(std::memory_order_acquire); }

protected:
    // Makes the element the learn element, then DeviceIOBase::dispatchInput.
    virtual bool dispatchControlInput(DeviceIOControl* control, const ControlValue& value);
    // True when the model consumed a decoded input itself.
    virtual bool filterInput(uintptr_t key, int32_t entryIndex, DeviceIOControl* control, int32_t value, int64_t time,
                             const DeviceIOMidiControl& record);
    // True when the model sent an output itself.
    virtual bool filterOutput(uintptr_t key, int32_t entryIndex, DeviceIOControl* control,
                              const DeviceIOMidiControl& record, int32_t value);

private:
    struct Place {
        DeviceIOMidiControl* record = nullptr;
        int32_t entry = 0;
    };
    struct OutputState {
        bool pending = true;
        int32_t last = 0;
    };
    bool buildDirection(std::map<uintptr_t, DeviceIOMidiControl>& records, int32_t direction,
                        std::map<const DeviceIOControl*, Place>& index);

    std::map<uintptr_t, DeviceIOMidiControl> m_inRecords;
    std::map<int32_t, Place> m_inMessages;
    std::map<const DeviceIOControl*, Place> m_inControls;
    std::map<uintptr_t, DeviceIOMidiControl> m_outRecords;
    std::map<const DeviceIOControl*, Place> m_outControls;
    std::map<std::pair<uintptr_t, int32_t>, OutputState> m_outState;
    std::atomic<bool> m_built{false};
    std::atomic<DeviceIOControl*> m_lastTouched{nullptr};
    MidiInputMessage m_previous;
};
