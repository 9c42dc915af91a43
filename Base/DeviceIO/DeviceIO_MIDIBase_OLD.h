#pragma once
// The older base of MIDI controller models: each model describes its
// controls in a static table of legacy control descriptors, every one with
// up to four MIDI bindings, one per instance (deck). The base makes the
// descriptors' elements with deck ("DeckA." .. "DeckD.") or global
// ("Global.") name prefixes, decodes incoming MIDI through the bindings
// into values scaled to the descriptor's range, and scales output values
// back into MIDI messages. Models change its behaviour through the hooks
// (prefixes, note-on for zero, custom input and output, an input filter).
//
// Binding ranges (raw values), made with the binding:
//   one message, note or control change   0..127        signed -64..63
//   one message, pitch bend               0..16383      signed -8192..8191
//   two messages, note or control change  0..16383      signed -8192..8191
//   two messages, pitch bends (28 bits)   0..268435455  signed -134217728..134217727
//   anything else                         0..1
// A pair of pitch bends on one channel carries the low 14 bits in its first
// message and the high 14 bits in its second (as they are sent); both have
// the same message id, so the binding takes every second pitch bend of its
// channel since its last value as the pair's second.
//
// Threads: input on the audio thread reads the indexes written during
// registration (no allocation, no lock); output on the GUI thread.

#include "Base/DeviceIO/DeviceIOBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

// One MIDI assignment.
struct MidiBinding {
    enum Kind : int32_t { None = 0, Single = 1, Pair = 2, Custom = 3 };
    enum Type : int32_t { Note = 1, ControlChange = 2, PitchBend = 3 };

    MidiBinding() { computeRange(); }
    // One message; numbers and channels are masked to 7 bits.
    static MidiBinding single(int32_t type, int32_t number, int32_t channel, bool isSigned = false);
    // Two messages carrying one value; lowFirst: the first carries the low bits.
    static MidiBinding pair(int32_t type, int32_t first, int32_t second, int32_t channel, bool isSigned = false,
                            bool lowFirst = false);
    // A binding the model decodes itself (kind 3), on one or two messages.
    static MidiBinding custom(int32_t type, int32_t first, int32_t second, int32_t channel);

    // type << 16 | number << 8 | channel (a pitch bend without the number).
    int32_t messageId(bool secondMessage) const;
    bool isPitchBend() const { return type1 == PitchBend; }

    int32_t kind = None;
    int32_t type1 = 0;
    int32_t type2 = 0;
    bool isSigned = false;
    uint8_t number1 = 0;
    uint8_t number2 = 0;
    uint8_t channel1 = 0;
    uint8_t channel2 = 0;
    // A pair: the first message carries the low 7 (or 14) bits. One
    // message: it is a pitch bend.
    bool order = false;
    int32_t minimum = 0;
    int32_t maximum = 1;
    int32_t span = 1;

private:
    void computeRange();
};

// A static descriptor of a model's control; the base fills its element
// slots.
struct LegacyMidiControl {
    enum Kind : int32_t { Button = 1, Fader = 2, Encoder = 4, Output = 8 };
    // Fader: the ends have dead zones. Encoder: the raw value unscaled.
    static constexpr int32_t kDeadZones = 2;
    static constexpr int32_t kRawEncoder = 1;

    Hcy::GP::String name;
    int32_t kind = Button;
    int32_t subKind = 0;
    std::array<MidiBinding, 4> bindings{};
    uint16_t instances = 1;
    bool global = false;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool hasControls = true;
    bool unbound = false;
    std::array<DeviceIOControl*, 4> controls{};
};

class DeviceIO_MIDIBase_OLD : public DeviceIOBase {
public:
    DeviceIO_MIDIBase_OLD(ControlManager* controls, const Hcy::GP::String& typeName);

    // Elements of every instance of the descriptor (only `instance` when it
    // is 0 or more), named prefix + name + suffix, and the index of their
    // bindings; false when an element could not be made.
    bool registerInputControls(LegacyMidiControl& descriptor, int32_t modelValue, int32_t instance = -1,
                               const Hcy::GP::String& suffix = {});
    bool registerOutputControls(LegacyMidiControl& descriptor, int32_t modelValue, int32_t instance = -1,
                                const Hcy::GP::String& suffix = {});

    // The binding's value as MIDI: notes (note-on, or note-off for 0 when
    // the model sends no note-on for zero), control changes, pitch bends;
    // a pair as two messages of 7-bit groups (pitch bends: 14-bit halves,
    // low first). False when nothing was sent.
    bool sendBindingValue(const MidiBinding& binding, int32_t value);
    bool sendTableValue(const LegacyMidiControl& entry, int32_t binding, int32_t value);
    // The SysEx payload length of a model's parameter: 1, 2, 33, 34 -> 12;
    // 64 -> 25; any other 0.
    static int32_t sysExPayloadLength(int32_t parameter);

    // ---- hooks ----
    // "DeckA" .. "DeckD" for instances 0-3 ("." with withDot); else empty.
    virtual Hcy::GP::String deckPrefix(int32_t instance, bool withDot) const;
    virtual Hcy::GP::String globalPrefix(bool withDot) const;
    virtual bool sendsNoteOnForZero() const { return true; }

    // ---- DeviceIOBase ----
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override;
    void clearLastTouchedControl() override { m_lastTouched.store(nullptr, std::memory_order_release); }
    DeviceIOControl* lastTouchedControl(int32_t) override { return m_lastTouched.load(std::memory_order_acquire); }

protected:
    // The message as the base reads it: type 1 note, 2 control change, 3
    // pitch bend, 0 other; status without the channel.
    struct Message {
        int32_t type = 0;
        uint8_t status = 0;
        uint8_t channel = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        int64_t time = 0;
    };
    struct InputEntry {
        LegacyMidiControl* descriptor = nullptr;
        DeviceIOControl* control = nullptr;
        int32_t modelValue = 0;
        int32_t instance = 0;
        bool second = false;
        // A pitch-bend pair: which half comes next.
        mutable std::atomic<bool> expectSecond{false};
        InputEntry() = default;
        InputEntry(const InputEntry& o)
            : descriptor(o.descriptor), control(o.control), modelValue(o.modelValue), instance(o.instance),
              second(o.second)
        {
        }
    };
    // Bindings of kind 3: the model decodes them.
    virtual bool handleCustomInput(const InputEntry& entry, bool matched, const Message& previous,
                                   const Message& message);
    // True when the model consumed the decoded raw value itself.
    virtual bool filterLegacyInput(const InputEntry& entry, bool matched, int32_t raw, const Message& message);
    // Output of unbound descriptors.
    virtual bool sendCustomOutput(const LegacyMidiControl& entry, const ControlValue& value);

private:
    struct OutputEntry {
        LegacyMidiControl* descriptor = nullptr;
        int32_t modelValue = 0;
        int32_t instance = 0;
    };
    Hcy::GP::String controlName(const LegacyMidiControl& descriptor, int32_t instance,
                                const Hcy::GP::String& suffix) const;
    bool process(const Message& message);
    static Message makeMessage(uint8_t status, uint8_t data1, uint8_t data2, int64_t time);

    std::map<int32_t, InputEntry> m_inputs;
    std::map<const DeviceIOControl*, OutputEntry> m_outputs;
    Message m_previous;
    std::atomic<DeviceIOControl*> m_lastTouched{nullptr};
};
