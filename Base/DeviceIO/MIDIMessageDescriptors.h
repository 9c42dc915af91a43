#pragma once
// How one MIDI message of a controller's control is read and written: a
// note, a control change, a pitch bend, or a 14-bit control change carried
// by two controllers. Models of MIDI controllers describe each control as a
// list of these (DeviceIO_MIDIBase); the message id is also the program's
// MIDI id in mappings:
//   note and control change: type << 16 | number << 8 | channel
//   pitch bend:              2 << 16 | channel
//   14-bit control change:   1 << 16 | second controller << 8 | channel
// with the types 0 note, 1 control change, 2 pitch bend.
//
// Threads: decode runs on the audio thread (no allocation, no lock); a
// 14-bit descriptor keeps the last value of its first controller in an
// atomic word. encode runs on the GUI thread.

#include "Base/Utils/ControlValue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// One incoming message as the MIDI bases read it.
struct MidiInputMessage {
    // 1 control change, 2 pitch bend, 0 anything else (notes, pressure,
    // program change, system messages).
    int32_t type = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    // The audio's frame position of the message.
    int64_t time = 0;

    static MidiInputMessage make(uint8_t status, uint8_t data1, uint8_t data2, int64_t time = 0);
    static int32_t typeOfStatus(uint8_t status);
    uint8_t channel() const { return status & 0x0F; }
    // type << 16 | data1 << 8 | channel; a pitch bend without data1.
    int32_t messageId() const;
};

// Up to four short messages that one output value becomes.
struct EncodedMidi {
    struct Message {
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
    };
    std::array<Message, 4> messages{};
    int32_t count = 0;
    void add(uint8_t status, uint8_t data1, uint8_t data2)
    {
        if (count < int32_t(messages.size())) messages[size_t(count++)] = Message{status, data1, data2};
    }
};

class MIDIMessageDecriptorBase {
public:
    enum Type : int32_t { Note = 0, ControlChange = 1, PitchBend = 2 };

    virtual ~MIDIMessageDecriptorBase() = default;
    // The value of the message (an integer ControlValue); false when the
    // message is not one this descriptor reads.
    virtual bool decode(const MidiInputMessage& message, const MidiInputMessage& previous, ControlValue& out) const = 0;
    // The messages that send the value (its integer).
    virtual bool encode(EncodedMidi& out, const ControlValue& value) const = 0;
    virtual int32_t messageId() const = 0;
    // A second id whose messages the descriptor must hear as well (the
    // first controller of a 14-bit pair); -1 for none.
    virtual int32_t companionId() const { return -1; }

    int32_t type() const { return m_type; }
    bool isSigned() const { return m_signed; }
    uint8_t channel() const { return m_channel; }
    int32_t minimum() const { return m_minimum; }
    int32_t maximum() const { return m_maximum; }

protected:
    // wide: a 14-bit range (pitch bend, 14-bit control change).
    MIDIMessageDecriptorBase(int32_t type, bool isSigned, uint8_t channel, bool wide);
    // The status byte of the descriptor's type and channel.
    uint8_t statusByte() const;

private:
    int32_t m_type;
    bool m_signed;
    uint8_t m_channel;
    int32_t m_minimum;
    int32_t m_maximum;
};

using MidiDescriptorShared = std::shared_ptr<const MIDIMessageDecriptorBase>;

class MIDIMessageNote : public MIDIMessageDecriptorBase {
public:
    MIDIMessageNote(uint8_t channel, uint8_t note, bool isSigned);
    // Note off: the minimum; note on: the velocity (0 stays 0), signed as
    // a 7-bit number when signed; any other status: false.
    bool decode(const MidiInputMessage& message, const MidiInputMessage& previous, ControlValue& out) const override;
    // The minimum as a note off, anything else as a note on.
    bool encode(EncodedMidi& out, const ControlValue& value) const override;
    int32_t messageId() const override;
    uint8_t number() const { return m_number; }

private:
    uint8_t m_number;
};

class MIDIMessageCC : public MIDIMessageDecriptorBase {
public:
    MIDIMessageCC(uint8_t channel, uint8_t controller, bool isSigned);
    bool decode(const MidiInputMessage& message, const MidiInputMessage& previous, ControlValue& out) const override;
    bool encode(EncodedMidi& out, const ControlValue& value) const override;
    int32_t messageId() const override;
    uint8_t number() const { return m_number; }

private:
    uint8_t m_number;
};

class MIDIMessagePitchbend : public MIDIMessageDecriptorBase {
public:
    MIDIMessagePitchbend(uint8_t channel, bool isSigned);
    // data1 | data2 << 7; signed, read as a 14-bit two's-complement number
    // (-8192..8191), as encode writes it (value & 0x3FFF in two groups).
    // (Read as unsigned, a signed bend of -7968 sent came back as 8416,
    // outside the descriptor's own range; the legacy MIDI base reads it as
    // this does.)
    bool decode(const MidiInputMessage& message, const MidiInputMessage& previous, ControlValue& out) const override;
    bool encode(EncodedMidi& out, const ControlValue& value) const override;
    int32_t messageId() const override;
};

// A 14-bit value in two control changes. The value is made on the second
// controller's message from the last value the first controller sent on
// the same channel; until the first has sent one, the second's messages
// give nothing, and a message of any other controller in between changes
// nothing (two pairs moved together each keep their own halves).
class MIDIMessageCCDouble : public MIDIMessageDecriptorBase {
public:
    // lowFirst: the first controller carries bits 0-6, the second bits 7-13;
    // else the first carries bits 7-13.
    MIDIMessageCCDouble(uint8_t channel, uint8_t first, uint8_t second, bool isSigned, bool lowFirst);
    // Signed: the 14 bits as a two's-complement number, as for the pitch
    // bend.
    bool decode(const MidiInputMessage& message, const MidiInputMessage& previous, ControlValue& out) const override;
    // Two control changes: (first, group 0) then (second, group 1).
    bool encode(EncodedMidi& out, const ControlValue& value) const override;
    int32_t messageId() const override;
    int32_t companionId() const override;
    bool lowFirst() const { return m_lowFirst; }
    uint8_t first() const { return m_first; }
    uint8_t second() const { return m_second; }

private:
    bool m_lowFirst;
    uint8_t m_first;
    uint8_t m_second;
    // The first controller's last 7 bits, -1 before it sent any.
    mutable std::atomic<int32_t> m_firstHalf{-1};
};

MidiDescriptorShared createMidiMessageNote(uint8_t channel, uint8_t note, bool isSigned = false);
MidiDescriptorShared createMidiMessageCC(uint8_t channel, uint8_t controller, bool isSigned = false);
MidiDescriptorShared createMidiMessagePitchbend(uint8_t channel, bool isSigned = false);
MidiDescriptorShared createMidiMessageCCDouble(uint8_t channel, uint8_t first, uint8_t second, bool isSigned = false,
                                               bool lowFirst = false);
