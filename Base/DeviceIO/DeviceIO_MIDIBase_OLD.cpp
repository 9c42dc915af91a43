/*
 * Drives MIDI devices whose controls are described by bindings of message type, number and
 * channel, one or two messages per value. Registration creates the elements and indexes inputs by
 * message id and outputs by element, with pointers to the caller's descriptors, which must
 * therefore outlive the device. On input, handleInput normalises the message, and process joins it
 * with the previous one where a value spans two, offers the raw number to the model's hooks and
 * scales it to the descriptor's range. On output, sendOutput scales the other way and
 * sendBindingValue splits the number into messages.
 */
#include "Base/DeviceIO/DeviceIO_MIDIBase_OLD.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"

#include <algorithm>
#include <cmath>

namespace {

// The raw value as a two's-complement number of `bits`.
int32_t signedOf(int32_t raw, int32_t bits)
{
    // With 7 bits, 63 stays 63, 64 becomes -64 and 127 becomes -1.
    const int32_t top = 1 << (bits - 1);
    return (raw & top) ? raw - (top << 1) : raw;
}

} // namespace

// ---- bindings ----

void MidiBinding::computeRange()
{
    // bits stays 0 for Custom, whose value is left to the model; such a binding gets the plain
    // range 0..1 below.
    int32_t bits = 0;
    if (kind == Single) bits = type1 == PitchBend ? 14 : 7;
    if (kind == Pair) bits = type1 == PitchBend ? 28 : 14;
    if (bits == 0 || (type1 != Note && type1 != ControlChange && type1 != PitchBend)) {
        minimum = 0;
        maximum = 1;
    } else if (isSigned) {
        // A signed 7-bit binding runs from -64 to 63 and a signed 14-bit one from -8192 to 8191.
        // The span is the same as in the unsigned case, 127 or 16383.
        minimum = -(1 << (bits - 1));
        maximum = (1 << (bits - 1)) - 1;
    } else {
        minimum = 0;
        maximum = (1 << bits) - 1;
    }
    span = maximum - minimum;
}

MidiBinding MidiBinding::single(int32_t type, int32_t number, int32_t channel, bool isSigned)
{
    MidiBinding b;
    b.kind = Single;
    // The second half mirrors the first, so messageId gives the same id for either half.
    b.type1 = b.type2 = type;
    b.isSigned = isSigned;
    b.number1 = b.number2 = uint8_t(number & 0x7F);
    b.channel1 = b.channel2 = uint8_t(channel & 0x7F);
    // Pitch bend carries its low seven bits in the first data byte, hence low first.
    b.order = type == PitchBend;
    b.computeRange();
    return b;
}

// first and second are the numbers in order of arrival: process expects number1 directly before
// number2. lowFirst tells which of the two carries the low seven bits.
MidiBinding MidiBinding::pair(int32_t type, int32_t first, int32_t second, int32_t channel, bool isSigned, bool lowFirst)
{
    MidiBinding b;
    b.kind = Pair;
    b.type1 = b.type2 = type;
    b.isSigned = isSigned;
    b.number1 = uint8_t(first & 0x7F);
    b.number2 = uint8_t(second & 0x7F);
    b.channel1 = b.channel2 = uint8_t(channel & 0x7F);
    b.order = lowFirst;
    b.computeRange();
    return b;
}

MidiBinding MidiBinding::custom(int32_t type, int32_t first, int32_t second, int32_t channel)
{
    MidiBinding b = pair(type, first, second, channel);
    b.kind = Custom;
    // pair has already computed a range for two messages, 0..16383 for an unsigned controller
    // pair. It must be computed again once the kind is Custom, which gives 0..1.
    b.computeRange();
    return b;
}

// The key of the input index; process builds the same layout from a message. Number 7 on channel 2
// fills the low 16 bits with 0x0702. Pitch bend has no number, so both halves of a pitch bend pair
// share one id.
int32_t MidiBinding::messageId(bool secondMessage) const
{
    const int32_t type = secondMessage ? type2 : type1;
    const int32_t number = secondMessage ? number2 : number1;
    const int32_t channel = (secondMessage ? channel2 : channel1) & 0x0F;
    return type == PitchBend ? type << 16 | channel : type << 16 | number << 8 | channel;
}

// ---- the base ----

DeviceIO_MIDIBase_OLD::DeviceIO_MIDIBase_OLD(ControlManager* controls, const Hcy::GP::String& typeName)
    : DeviceIOBase(controls, typeName, DeviceIOPort::Midi, 0, 0)
{
}

Hcy::GP::String DeviceIO_MIDIBase_OLD::deckPrefix(int32_t instance, bool withDot) const
{
    // Instances 0 to 3 give DeckA to DeckD. Outside that range the prefix is empty, and
    // controlName starts with the descriptor's own name.
    if (instance < 0 || instance > 3) return {};
    Hcy::GP::String prefix = u"Deck";
    prefix.push_back(char16_t(u'A' + instance));
    if (withDot) prefix += u".";
    return prefix;
}

Hcy::GP::String DeviceIO_MIDIBase_OLD::globalPrefix(bool withDot) const { return withDot ? u"Global." : u"Global"; }

Hcy::GP::String DeviceIO_MIDIBase_OLD::controlName(const LegacyMidiControl& descriptor, int32_t instance,
                                                    const Hcy::GP::String& suffix) const
{
    // A global descriptor ignores the instance, so its instances differ in name only if the caller
    // passes different suffixes.
    return (descriptor.global ? globalPrefix(true) : deckPrefix(instance, true)) + descriptor.name + suffix;
}

bool DeviceIO_MIDIBase_OLD::registerInputControls(LegacyMidiControl& descriptor, int32_t modelValue, int32_t instance,
                                                  const Hcy::GP::String& suffix)
{
    // An instance of 0 or more registers just that one; a negative instance registers them all.
    // The loop also stops at the end of the bindings, so an instance without a binding gets no
    // element.
    const int32_t first = instance >= 0 ? instance : 0;
    const int32_t last = instance >= 0 ? instance + 1 : int32_t(descriptor.instances);
    for (int32_t i = first; i < last && i < int32_t(descriptor.bindings.size()); ++i) {
        DeviceIOControl* control = nullptr;
        // Without controls the messages are still indexed with a null control, so they reach the
        // model's hooks but dispatch nothing.
        if (descriptor.hasControls) {
            control = addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Input, controlName(descriptor, i, suffix), descriptor.kind,
                ControlValue::fromFloat(descriptor.minimum), ControlValue::fromFloat(descriptor.maximum), true));
            // Instances handled before the failure stay registered.
            if (!control) return false;
            control->deviceKey = 0;
            descriptor.controls[size_t(i)] = control;
        }
        // An unbound descriptor has its element by now but listens to no message.
        if (descriptor.unbound) continue;
        const MidiBinding& binding = descriptor.bindings[size_t(i)];
        InputEntry entry;
        entry.descriptor = &descriptor;
        entry.control = control;
        entry.modelValue = modelValue;
        entry.instance = i;
        m_inputs.emplace(binding.messageId(false), entry);
        if (binding.kind != MidiBinding::Single) {
            // The entry for the first half was stored as a copy, so this marks the second half's
            // entry only. For a pitch bend pair both ids are equal, and process tells the halves
            // apart by expectSecond instead.
            entry.second = true;
            m_inputs.emplace(binding.messageId(true), entry);
        }
    }
    return true;
}

bool DeviceIO_MIDIBase_OLD::registerOutputControls(LegacyMidiControl& descriptor, int32_t modelValue,
                                                   int32_t instance, const Hcy::GP::String& suffix)
{
    if (!descriptor.hasControls) return true;
    const int32_t first = instance >= 0 ? instance : 0;
    const int32_t last = instance >= 0 ? instance + 1 : int32_t(descriptor.instances);
    for (int32_t i = first; i < last && i < int32_t(descriptor.bindings.size()); ++i) {
        DeviceIOControl* control = addElement(std::make_unique<DeviceIOControl>(
            DeviceIOControl::Output, controlName(descriptor, i, suffix), descriptor.kind,
            ControlValue::fromFloat(descriptor.minimum), ControlValue::fromFloat(descriptor.maximum), true));
        if (!control) return false;
        descriptor.controls[size_t(i)] = control;
        // Unbound descriptors are indexed here too, since sendOutput passes their values to
        // sendCustomOutput.
        m_outputs[control] = OutputEntry{&descriptor, modelValue, i};
    }
    return true;
}

DeviceIO_MIDIBase_OLD::Message DeviceIO_MIDIBase_OLD::makeMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                                                  int64_t time)
{
    Message m;
    switch (status & 0xF0) {
    case 0x80:
    case 0x90: m.type = MidiBinding::Note; break;
    case 0xB0: m.type = MidiBinding::ControlChange; break;
    case 0xE0: m.type = MidiBinding::PitchBend; break;
    default: m.type = 0; break;
    }
    // Status and channel are kept apart: 0x85 becomes status 0x80 on channel 5. Note on and note
    // off share one type, so a single binding catches both.
    m.status = status & 0xF0;
    m.channel = status & 0x0F;
    m.data1 = data1 & 0x7F;
    // A note off releases whatever velocity it carries.
    m.data2 = m.status == 0x80 ? 0 : data2 & 0x7F;
    m.time = time;
    return m;
}

// Audio thread: the indexes only; no allocation, no lock.
bool DeviceIO_MIDIBase_OLD::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    if (!manager() || message.kind != DeviceIOPort::Midi) return false;
    const Message current =
        makeMessage(message.status, message.data1, message.data2, manager()->frameTime() + message.time);
    // process reads m_previous as the possible first half, so it must run before the current
    // message replaces it. Unused messages replace it as well, which means that the two halves of
    // a value have to arrive back to back.
    const bool used = process(current);
    m_previous = current;
    return used;
}

bool DeviceIO_MIDIBase_OLD::process(const Message& message)
{
    // Must match the layout of MidiBinding::messageId, or no registered binding is found. Pitch
    // bend leaves out data1, which is part of its value and not a number.
    const int32_t id = message.type == MidiBinding::PitchBend
                           ? message.type << 16 | message.channel
                           : message.type << 16 | int32_t(message.data1) << 8 | message.channel;
    auto it = m_inputs.find(id);
    if (it == m_inputs.end()) return false;
    const InputEntry& entry = it->second;
    const LegacyMidiControl& descriptor = *entry.descriptor;
    const MidiBinding& binding = descriptor.bindings[size_t(entry.instance)];

    bool matched = true;
    const bool bendPair = binding.kind == MidiBinding::Pair && binding.isPitchBend();
    if (bendPair) {
        // Both halves share the id: every second pitch bend of the channel
        // since the last value completes the pair.
        const bool second = entry.expectSecond.load(std::memory_order_relaxed);
        // The flag flips with each bend that arrives: the first is consumed and waits in
        // m_previous, the second goes on to form the value.
        entry.expectSecond.store(!second, std::memory_order_relaxed);
        if (!second) return true;
        matched = m_previous.type == MidiBinding::PitchBend && m_previous.channel == message.channel;
    } else if (binding.kind != MidiBinding::Single) {
        if (!entry.second) return true; // the first half: consumed
        const bool sameStatus = binding.type1 == MidiBinding::Note
                                    ? (m_previous.status == 0x90 || m_previous.status == 0x80)
                                    : m_previous.type == binding.type1;
        // The message before this one must be the binding's first half. For a controller pair 7
        // and 39, controller 39 matches only directly after controller 7 on the same channel.
        matched = sameStatus && m_previous.type == binding.type1 && m_previous.channel == (binding.channel1 & 0x0F) &&
                  m_previous.data1 == binding.number1;
    }
    // A custom binding skips decoding and scaling: the model gets both messages, and its result
    // tells whether the input was used.
    if (binding.kind == MidiBinding::Custom) return handleCustomInput(entry, matched, m_previous, message);

    int32_t raw = 0;
    int32_t bits = 7;
    if (matched) {
        if (binding.kind == MidiBinding::Single) {
            if (message.type == MidiBinding::PitchBend) {
                // Data bytes 0 and 64 give 64 << 7 = 8192, the middle of the 14-bit range.
                raw = int32_t(message.data1) | int32_t(message.data2) << 7;
                bits = 14;
            } else {
                raw = message.data2;
            }
        } else if (bendPair) {
            // The earlier bend holds the low 14 bits and the later one the high 14 bits, the order
            // in which sendBindingValue sends them.
            const int32_t low = int32_t(m_previous.data1) | int32_t(m_previous.data2) << 7;
            const int32_t high = int32_t(message.data1) | int32_t(message.data2) << 7;
            raw = low | high << 14;
            bits = 28;
        } else {
            // With data 1 in the earlier message and 2 in the later, low first gives 1 + 2 * 128 =
            // 257 and high first gives 2 + 1 * 128 = 130.
            raw = binding.order ? int32_t(m_previous.data2) | int32_t(message.data2) << 7
                                : int32_t(message.data2) | int32_t(m_previous.data2) << 7;
            bits = 14;
        }
        // The width must be that of the joined number, because the sign is its top bit. The result
        // then fits the signed range set by computeRange.
        if (binding.isSigned) raw = signedOf(raw, bits);
    }
    // The model sees the raw number before any scaling; returning true ends the handling with no
    // element touched.
    if (filterLegacyInput(entry, matched, raw, message)) return true;

    float value = 0.0f;
    const float low = descriptor.minimum, high = descriptor.maximum;
    switch (descriptor.kind) {
    // Pressed means above the middle of the binding's range. On 0..127 the limit is 63, so 64 and
    // up give the maximum; on -64..63 the limit is -1, so 0 and up do.
    case LegacyMidiControl::Button: value = raw > binding.minimum + binding.span / 2 ? high : low; break;
    case LegacyMidiControl::Fader: {
        const double span = double(binding.span);
        if (span <= 0.0) return false;
        double position = double(raw - binding.minimum) / span;
        if (descriptor.subKind == LegacyMidiControl::kDeadZones) {
            // A raw 0 is consumed here without a dispatch, so the element keeps its value.
            if (raw == 0) return true;
            constexpr double zone = 0.05;
            // The outer 5 percent at either end snap to 0 and 1, and the rest is stretched to fill
            // the gap without a jump: 0.05 gives 0, 0.23 gives 0.18 / 0.9 = 0.2 and 0.5 stays 0.5.
            position = position <= zone ? 0.0 : position >= 1.0 - zone ? 1.0 : (position - zone) / (1.0 - 2 * zone);
        }
        value = float(low + std::clamp(position, 0.0, 1.0) * (high - low));
        break;
    }
    case LegacyMidiControl::Encoder:
        // Other encoder kinds are not decoded here; a model handles them in filterLegacyInput,
        // which runs earlier.
        if (descriptor.subKind != LegacyMidiControl::kRawEncoder) return false;
        // The steps are passed on unscaled: with a signed 7-bit binding, 127 arrives as -1.
        value = float(raw);
        break;
    default: return false;
    }
    if (descriptor.hasControls && entry.control) {
        // Stored before the dispatch, so whoever is reached through it already finds this element
        // as the last touched one.
        m_lastTouched.store(entry.control, std::memory_order_release);
        dispatchInput(entry.control, ControlValue::fromFloat(value));
    }
    return true;
}

// Without an override a custom binding's completed input counts as unused, and handleInput returns
// false for it.
bool DeviceIO_MIDIBase_OLD::handleCustomInput(const InputEntry&, bool, const Message&, const Message&) { return false; }

bool DeviceIO_MIDIBase_OLD::filterLegacyInput(const InputEntry&, bool, int32_t, const Message&) { return false; }

bool DeviceIO_MIDIBase_OLD::sendCustomOutput(const LegacyMidiControl&, const ControlValue&) { return false; }

// GUI thread.
void DeviceIO_MIDIBase_OLD::sendOutput(DeviceIOControl& element, const ControlValue& value)
{
    auto it = m_outputs.find(&element);
    if (it == m_outputs.end()) return;
    const LegacyMidiControl& descriptor = *it->second.descriptor;
    // Tested before a binding is looked up, since the model builds the messages for such a control
    // itself.
    if (descriptor.unbound) {
        sendCustomOutput(descriptor, value);
        return;
    }
    const MidiBinding& binding = descriptor.bindings[size_t(it->second.instance)];
    const double range = double(descriptor.maximum) - double(descriptor.minimum);
    const double x = DeviceIOControl::valueAsFloat(value);
    // Maps the descriptor's range onto the binding's: 0.5 on 0..1 becomes 63.5 on 0..127. An empty
    // range, which would divide by zero, and NaN both give the binding's minimum.
    double v = range != 0.0 && !std::isnan(x)
                   ? binding.minimum + (x - descriptor.minimum) / range * binding.span
                   : binding.minimum;
    v = std::clamp(v, double(binding.minimum), double(binding.maximum));
    // The cast drops the fraction, so 63.5 is sent as 63. Descriptors of another kind send nothing
    // from here.
    if (descriptor.kind == LegacyMidiControl::Output) sendBindingValue(binding, int32_t(v));
}

bool DeviceIO_MIDIBase_OLD::sendBindingValue(const MidiBinding& binding, int32_t value)
{
    uint8_t status = 0;
    switch (binding.type1) {
    // A zero goes out as note off unless the model asks for note on with velocity 0.
    case MidiBinding::Note: status = (sendsNoteOnForZero() || value != 0) ? 0x90 : 0x80; break;
    case MidiBinding::ControlChange: status = 0xB0; break;
    case MidiBinding::PitchBend: status = 0xE0; break;
    default: return false;
    }
    const uint8_t channel = binding.channel1 & 0x0F;
    if (binding.type1 == MidiBinding::PitchBend) {
        uint8_t groups[4];
        // The low group comes first, matching how process joins the data bytes. A single bend uses
        // the first two groups, a pair all four.
        splitSevenBitGroups(value, 4, true, groups);
        bool sent = sendChannelMessage(status, channel, groups[0], groups[1]);
        // The call stands left of && so that the second half is sent even if the first failed; the
        // result is true only when both succeeded.
        if (binding.kind == MidiBinding::Pair) sent = sendChannelMessage(status, channel, groups[2], groups[3]) && sent;
        return sent;
    }
    if (binding.kind == MidiBinding::Pair) {
        uint8_t groups[2];
        splitSevenBitGroups(value, 2, binding.order, groups);
        // number1 has to go first, the order process expects on input.
        const bool first = sendChannelMessage(status, channel, binding.number1, groups[0]);
        return sendChannelMessage(status, channel, binding.number2, groups[1]) && first;
    }
    // The mask turns a negative value into its 7-bit two's complement: -1 is sent as 127, which
    // signedOf reads back as -1.
    return sendChannelMessage(status, channel, binding.number1, uint8_t(value & 0x7F));
}

// Sends the value as it stands, with no scaling or clamping to the binding's range, so the caller
// passes a number the binding can hold.
bool DeviceIO_MIDIBase_OLD::sendTableValue(const LegacyMidiControl& entry, int32_t binding, int32_t value)
{
    if (binding < 0 || binding >= int32_t(entry.bindings.size())) return false;
    return sendBindingValue(entry.bindings[size_t(binding)], value);
}

int32_t DeviceIO_MIDIBase_OLD::sysExPayloadLength(int32_t parameter)
{
    switch (parameter) {
    case 1:
    case 2:
    case 33:
    case 34: return 12;
    case 64: return 25;
    // 0 stands for a parameter that has no length listed here.
    default: return 0;
    }
}
