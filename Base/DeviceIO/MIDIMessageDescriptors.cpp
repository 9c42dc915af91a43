/*
 * Turns raw MIDI messages into integer control values and back. Messages and descriptors compute
 * their ids by the same formula, so a caller can match them by id before it calls decode; most
 * decoders rely on that match and check neither number nor channel. The base constructor fixes
 * each descriptor's range by width and sign, and signed values travel as two's complement in 7 or
 * 14 bits. Only the 14-bit control change keeps state between messages: the half that its first
 * controller sent.
 */
#include "Base/DeviceIO/MIDIMessageDescriptors.h"

namespace {

// A 7-bit data byte as a two's-complement number.
int32_t signed7(uint8_t data) { return (data & 0x40) ? int32_t(data & 0x7F) - 128 : int32_t(data & 0x7F); }

// A 14-bit value as a two's-complement number, as the encoders write a
// signed one (value & 0x3FFF): -8192..8191, the descriptor's own range.
int32_t signed14(int32_t raw) { return (raw & 0x2000) ? (raw & 0x3FFF) - 16384 : (raw & 0x3FFF); }

} // namespace

MidiInputMessage MidiInputMessage::make(uint8_t status, uint8_t data1, uint8_t data2, int64_t time)
{
    MidiInputMessage m;
    m.type = typeOfStatus(status);
    m.status = status;
    m.data1 = data1;
    m.data2 = data2;
    m.time = time;
    return m;
}

// Note on and note off both give 0, so a key's press and release share one id. Pressure and
// program change fall into the same type, which is why MIDIMessageNote::decode looks at the status
// again.
int32_t MidiInputMessage::typeOfStatus(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xB0: return 1;
    case 0xE0: return 2;
    default: return 0;
    }
}

int32_t MidiInputMessage::messageId() const
{
    // The data1 of a pitch bend is part of its value, so including it would change the id with
    // every movement. Controller 7 with status 0xB2 gives 0x10702.
    if (type == 2) return 2 << 16 | channel();
    return type << 16 | int32_t(data1 & 0x7F) << 8 | channel();
}

MIDIMessageDecriptorBase::MIDIMessageDecriptorBase(int32_t type, bool isSigned, uint8_t channel, bool wide)
    : m_type(type), m_signed(isSigned), m_channel(channel & 0x0F)
{
    if (wide) {
        m_minimum = isSigned ? -8192 : 0;
        m_maximum = isSigned ? 8191 : 16383;
    } else {
        m_minimum = isSigned ? -64 : 0;
        m_maximum = isSigned ? 63 : 127;
    }
}

uint8_t MIDIMessageDecriptorBase::statusByte() const
{
    // Indexed by the type without a check, so a subclass must pass one of the three Type values. A
    // control change on channel 3 gives 0xB3.
    static constexpr uint8_t kStatus[] = {0x90, 0xB0, 0xE0};
    return uint8_t(kStatus[m_type] | m_channel);
}

// ---- note ----

MIDIMessageNote::MIDIMessageNote(uint8_t channel, uint8_t note, bool isSigned)
    : MIDIMessageDecriptorBase(Note, isSigned, channel, false), m_number(note & 0x7F)
{
}

bool MIDIMessageNote::decode(const MidiInputMessage& message, const MidiInputMessage&, ControlValue& out) const
{
    switch (message.status & 0xF0) {
    // The release velocity is dropped. For a signed note this gives -64, while a note on with
    // velocity 0 gives 0.
    case 0x80: out = ControlValue::fromInt(minimum()); return true;
    case 0x90: out = ControlValue::fromInt(isSigned() ? signed7(message.data2) : message.data2 & 0x7F); return true;
    default: return false;
    }
}

bool MIDIMessageNote::encode(EncodedMidi& out, const ControlValue& value) const
{
    const int32_t v = value.toInt();
    // A signed note's 0 is not its minimum, so it goes out as a note on with velocity 0; -64 goes
    // out as a note off with data byte 0x40.
    const uint8_t status = v == minimum() ? uint8_t(0x80 | channel()) : statusByte();
    out.add(status, m_number, uint8_t(v & 0x7F));
    return true;
}

int32_t MIDIMessageNote::messageId() const { return Note << 16 | int32_t(m_number) << 8 | channel(); }

// ---- control change ----

MIDIMessageCC::MIDIMessageCC(uint8_t channel, uint8_t controller, bool isSigned)
    : MIDIMessageDecriptorBase(ControlChange, isSigned, channel, false), m_number(controller & 0x7F)
{
}

bool MIDIMessageCC::decode(const MidiInputMessage& message, const MidiInputMessage&, ControlValue& out) const
{
    // Nothing here can refuse a message, so the caller must have matched the id. Data byte 0x7F
    // reads as -1 when signed and as 127 otherwise.
    out = ControlValue::fromInt(isSigned() ? signed7(message.data2) : message.data2 & 0x7F);
    return true;
}

bool MIDIMessageCC::encode(EncodedMidi& out, const ControlValue& value) const
{
    // The value is masked, not clamped, so the caller keeps it within minimum and maximum: 128
    // would go out as 0.
    out.add(statusByte(), m_number, uint8_t(value.toInt() & 0x7F));
    return true;
}

int32_t MIDIMessageCC::messageId() const { return ControlChange << 16 | int32_t(m_number) << 8 | channel(); }

// ---- pitch bend ----

MIDIMessagePitchbend::MIDIMessagePitchbend(uint8_t channel, bool isSigned)
    : MIDIMessageDecriptorBase(PitchBend, isSigned, channel, true)
{
}

bool MIDIMessagePitchbend::decode(const MidiInputMessage& message, const MidiInputMessage&, ControlValue& out) const
{
    const int32_t raw = int32_t(message.data1 & 0x7F) | int32_t(message.data2 & 0x7F) << 7;
    out = ControlValue::fromInt(isSigned() ? signed14(raw) : raw);
    return true;
}

bool MIDIMessagePitchbend::encode(EncodedMidi& out, const ControlValue& value) const
{
    const int32_t v = value.toInt();
    // The low seven bits go first, as decode expects them. -1 becomes 0x7F, 0x7F, which signed14
    // reads back as -1.
    out.add(statusByte(), uint8_t(v & 0x7F), uint8_t((v >> 7) & 0x7F));
    return true;
}

int32_t MIDIMessagePitchbend::messageId() const { return PitchBend << 16 | channel(); }

// ---- 14-bit control change ----

MIDIMessageCCDouble::MIDIMessageCCDouble(uint8_t channel, uint8_t first, uint8_t second, bool isSigned, bool lowFirst)
    : MIDIMessageDecriptorBase(ControlChange, isSigned, channel, true), m_lowFirst(lowFirst), m_first(first & 0x7F),
      m_second(second & 0x7F)
{
}

bool MIDIMessageCCDouble::decode(const MidiInputMessage& message, const MidiInputMessage&, ControlValue& out) const
{
    // This descriptor hears two ids, so it checks status, channel and controller itself.
    if ((message.status & 0xF0) != 0xB0 || message.channel() != channel()) return false;
    const uint8_t controller = message.data1 & 0x7F;
    const int32_t data = message.data2 & 0x7F;
    // The first controller's half waits for the second's. (With first and
    // second equal the message is the second's.)
    if (controller == m_first && controller != m_second) {
        // Relaxed order is enough because the word stands alone and publishes no other data. It is
        // not cleared after use, so several messages of the second controller can follow one of
        // the first.
        m_firstHalf.store(data, std::memory_order_relaxed);
        return false;
    }
    if (controller != m_second) return false;
    const int32_t firstHalf = m_firstHalf.load(std::memory_order_relaxed);
    if (firstHalf < 0) return false;
    // With 3 from the first controller and 5 from the second, the value is 643 when the low half
    // comes first and 389 otherwise.
    const int32_t raw = m_lowFirst ? firstHalf | data << 7 : data | firstHalf << 7;
    out = ControlValue::fromInt(isSigned() ? signed14(raw) : raw);
    return true;
}

bool MIDIMessageCCDouble::encode(EncodedMidi& out, const ControlValue& value) const
{
    const int32_t v = value.toInt();
    const uint8_t low = uint8_t(v & 0x7F), high = uint8_t((v >> 7) & 0x7F);
    // The first controller must go out first, since a reader like decode completes the value on
    // the second one's message.
    out.add(statusByte(), m_first, m_lowFirst ? low : high);
    out.add(statusByte(), m_second, m_lowFirst ? high : low);
    return true;
}

int32_t MIDIMessageCCDouble::messageId() const { return ControlChange << 16 | int32_t(m_second) << 8 | channel(); }

int32_t MIDIMessageCCDouble::companionId() const
{
    return m_first == m_second ? -1 : ControlChange << 16 | int32_t(m_first) << 8 | channel();
}

MidiDescriptorShared createMidiMessageNote(uint8_t channel, uint8_t note, bool isSigned)
{
    return std::make_shared<MIDIMessageNote>(channel, note, isSigned);
}

MidiDescriptorShared createMidiMessageCC(uint8_t channel, uint8_t controller, bool isSigned)
{
    return std::make_shared<MIDIMessageCC>(channel, controller, isSigned);
}

MidiDescriptorShared createMidiMessagePitchbend(uint8_t channel, bool isSigned)
{
    return std::make_shared<MIDIMessagePitchbend>(channel, isSigned);
}

MidiDescriptorShared createMidiMessageCCDouble(uint8_t channel, uint8_t first, uint8_t second, bool isSigned,
                                               bool lowFirst)
{
    // Each call makes its own object, so descriptors from separate calls never share a stored
    // first half.
    return std::make_shared<MIDIMessageCCDouble>(channel, first, second, isSigned, lowFirst);
}
