/*
 * Turns MIDI messages into values for elements found by message code, and element values back into
 * MIDI messages. attach fills a slot table per direction with the single elements before the base
 * class attaches, so input can read it without a lock; pairs live in a locked map beside it.
 * handleInput shifts each message into a three-word history, which lastTouchedControl later reads
 * to tell what the user moved. createGenericControl files every element it makes in the table or
 * the map, and in m_outputs, where sendOutput looks up what to send; elementRemoved takes those
 * entries out again.
 */
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Set in every stored message, so a word of 0 can stand for an empty entry; codeOf gives -1 for
// it.
constexpr uint32_t kHistoryMidi = 1u << 24;

// Status and both data bytes share one word, so another thread reading the history cannot get
// bytes of two messages. 0xB0, 18, 5 packs to 0x01B01205.
uint32_t packEvent(uint8_t status, uint8_t data1, uint8_t data2)
{
    return kHistoryMidi | uint32_t(status) << 16 | uint32_t(data1) << 8 | data2;
}

uint8_t statusOf(uint32_t event) { return uint8_t(event >> 16); }
uint8_t data1Of(uint32_t event) { return uint8_t(event >> 8); }
uint8_t data2Of(uint32_t event) { return uint8_t(event); }

bool isPitchBendCode(int32_t code) { return code >= 0 && ((code >> 8) & 0xF0) == 0xE0; }

// 0x01B01205 gives 0xB012. A pitch bend's data 1 is part of its value, so it is cleared: otherwise
// two positions of one wheel would count as two different codes.
int32_t codeOf(uint32_t event)
{
    if (!(event & kHistoryMidi)) return -1;
    const int32_t code = int32_t(statusOf(event)) << 8 | data1Of(event);
    return isPitchBendCode(code) ? code & 0xFF00 : code;
}

// The accessor set changes the count on the GUI thread while input reads it.
int32_t boundAccessors(const DeviceIOControl* control)
{
    // Relaxed is enough: the count only chooses between a pair and a single element, and a stale
    // one routes a message by the earlier binding.
    return std::atomic_ref<const int32_t>(control->accessorCount).load(std::memory_order_relaxed);
}

} // namespace

// The two zeros go where a HID device passes its vendor and product ids.
DeviceIO_GenericMIDI::DeviceIO_GenericMIDI(ControlManager* controls)
    : DeviceIOBase(controls, DeviceIOManager::kGenericMidi, DeviceIOPort::Midi, 0, 0)
{
}

// ---- names ----

int32_t DeviceIO_GenericMIDI::classOfStatus(uint8_t status)
{
    // Statuses such as program change (0xC0) also land in ControlChange, but singleSlot has no
    // slot for them, so input finds no single element.
    switch (status & 0xF0) {
    case 0x80:
    case 0x90: return Note;
    case 0xE0: return PitchBend;
    default: return ControlChange;
    }
}

Hcy::GP::String DeviceIO_GenericMIDI::makeControlName(int32_t channel, int32_t messageClass, int32_t number)
{
    switch (messageClass) {
    case ControlChange: return genericMidiElementName(channel, MidiElementKind::ControlChange, number);
    case PitchBend: return genericMidiElementName(channel, MidiElementKind::PitchBend);
    case Note: return genericMidiElementName(channel, MidiElementKind::Note, number);
    default: return {};
    }
}

Hcy::GP::String DeviceIO_GenericMIDI::codeName(int32_t code)
{
    // Codes are 16 bits, so -1 and anything wider have no name. For 0xB012 the channel is 0 and
    // the number 18.
    if (code < 0 || code > 0xFFFF) return {};
    const uint8_t status = uint8_t(code >> 8);
    const int32_t messageClass = classOfStatus(status);
    return makeControlName(status & 0x0F, messageClass, messageClass == PitchBend ? 0 : (code & 0xFF));
}

Hcy::GP::String DeviceIO_GenericMIDI::pairName(int32_t code, int32_t second)
{
    Hcy::GP::String name = codeName(code);
    if (second >= 0 && !name.empty()) {
        const Hcy::GP::String other = codeName(second);
        // One unnameable half empties the whole name, which makes createGenericControl refuse the
        // pair.
        if (other.empty()) return {};
        name += u"+" + other;
    }
    return name;
}

int32_t DeviceIO_GenericMIDI::parseControlName(const Hcy::GP::String& name) { return genericMidiCodeFromName(name); }

bool DeviceIO_GenericMIDI::parsePairName(const Hcy::GP::String& name, int32_t& code, int32_t& second)
{
    return genericMidiPairFromName(name, code, second);
}

// Every pair key goes through here, so that storing, finding and removing agree. (0xE005, 0xE040)
// first becomes (0xE000, 0xE000) and then the single (0xE000, -1).
std::pair<int32_t, int32_t> DeviceIO_GenericMIDI::normalPair(int32_t code, int32_t second)
{
    if (isPitchBendCode(code)) code &= 0xFF00;
    if (isPitchBendCode(second)) second &= 0xFF00;
    if (second == code) second = -1;
    return {code, second};
}

// ---- elements ----

DeviceIOControl* DeviceIO_GenericMIDI::createGenericControl(int32_t direction, int32_t code, int32_t second)
{
    // The direction is also the index into the two-entry tables below: Input 0, Output 1.
    if (direction != DeviceIOControl::Input && direction != DeviceIOControl::Output) return nullptr;
    const auto [first, other] = normalPair(code, second);
    const Hcy::GP::String name = pairName(first, other);
    // The name doubles as the validity check: codes that cannot be named make no element.
    if (name.empty()) return nullptr;
    // Two 7-bit halves give 14 bits, hence the top of 16383 instead of 127.
    const bool wide = other >= 0 || isPitchBendCode(first);
    auto made = std::make_unique<DeviceIOControl>(direction, name,
                                                  direction == DeviceIOControl::Input ? kInputTypes : kOutputTypes,
                                                  ControlValue::fromFloat(0.0f),
                                                  ControlValue::fromFloat(wide ? 16383.0f : 127.0f), true);
    made->deviceKey = uintptr_t(-1);
    made->valueMode = 1;
    DeviceIOControl* element = addElement(std::move(made));
    // Nothing is filed for an element the base class did not take, so the tables never point to
    // it.
    if (!element) return nullptr;
    if (other < 0) {
        std::vector<DeviceIOControl*>& singles = m_singles[size_t(direction)];
        // Sized in full at the first single element: later ones only fill slots and the storage
        // never moves under a reading input thread.
        if (singles.empty()) singles.assign(kSingleSlots, nullptr);
        const int32_t slot = singleSlot(first);
        // The first element of a code keeps the slot; a later one does not replace it.
        if (slot >= 0 && !singles[size_t(slot)]) singles[size_t(slot)] = element;
    } else {
        CriticalSectionGuard hold(m_pairLock);
        // Counted only when the map really took a new key, so the count stays equal to the map's
        // size. lookupPair relies on that to skip the lock.
        if (m_pairs[size_t(direction)].emplace(std::pair{first, other}, element).second)
            m_pairCount[size_t(direction)].fetch_add(1, std::memory_order_release);
    }
    const uint8_t status = uint8_t(first >> 8);
    const int32_t messageClass = other >= 0 ? int32_t(Pair) : classOfStatus(status);
    const int32_t number = (messageClass == Note || messageClass == ControlChange) ? (first & 0x7F) : 0;
    // What sendOutput needs is worked out once here, so sending does not have to parse the name. A
    // pair is filed with class Pair, for which nothing is sent.
    m_outputs[element] = Output{status & 0x0F, messageClass, number};
    return element;
}

void DeviceIO_GenericMIDI::elementRemoved(const DeviceIOControl* element)
{
    m_outputs.erase(element);
    int32_t code = -1, second = -1;
    // The key is rebuilt from the element's name, so the name must still be the one it was made
    // with.
    if (!parsePairName(element->name, code, second)) return;
    const auto key = normalPair(code, second);
    const size_t direction = element->direction == DeviceIOControl::Output ? 1 : 0;
    {
        CriticalSectionGuard hold(m_pairLock);
        auto it = m_pairs[direction].find(key);
        // The entry must be this very element: another one may hold the same key, and then both
        // entry and count stay.
        if (it != m_pairs[direction].end() && it->second == element) {
            m_pairs[direction].erase(it);
            m_pairCount[direction].fetch_sub(1, std::memory_order_release);
        }
    }
    // Input threads read the singles without a lock: elements go when the
    // device is no longer subscribed (its removal), or are pairs (a refused
    // read), never singles.
    std::vector<DeviceIOControl*>& singles = m_singles[direction];
    const int32_t slot = key.second < 0 ? singleSlot(key.first) : -1;
    if (slot >= 0 && size_t(slot) < singles.size() && singles[size_t(slot)] == element) singles[size_t(slot)] = nullptr;
}

// Slots run by kind, then channel, then number: 0xB112 (control change 18, channel index 1) is (1
// * 16 + 1) * 128 + 18 = 2194. A pitch bend takes the first of its channel's 128 slots. Note offs
// get -1 as well, because handleInput has already turned them into note ons.
int32_t DeviceIO_GenericMIDI::singleSlot(int32_t code)
{
    if (code < 0 || code > 0xFFFF) return -1;
    int32_t kind = 0;
    switch ((code >> 8) & 0xF0) {
    case 0x90: kind = 0; break;
    case 0xB0: kind = 1; break;
    case 0xE0: kind = 2; break;
    default: return -1;
    }
    return (kind * 16 + ((code >> 8) & 0x0F)) * 128 + (kind == 2 ? 0 : (code & 0x7F));
}

DeviceIOControl* DeviceIO_GenericMIDI::single(int32_t direction, int32_t code) const
{
    const std::vector<DeviceIOControl*>& singles = m_singles[direction == DeviceIOControl::Output ? 1 : 0];
    const int32_t slot = singleSlot(code);
    // The size check covers a table not yet filled, which is empty.
    return slot >= 0 && size_t(slot) < singles.size() ? singles[size_t(slot)] : nullptr;
}

DeviceIOControl* DeviceIO_GenericMIDI::findPairControl(int32_t direction, int32_t code, int32_t second) const
{
    // With wait true the lock is always obtained, so busy stays false and can be ignored.
    bool busy = false;
    return lookupPair(direction, code, second, true, busy);
}

DeviceIOControl* DeviceIO_GenericMIDI::lookupPair(int32_t direction, int32_t code, int32_t second, bool wait,
                                                  bool& busy) const
{
    busy = false;
    if (direction != DeviceIOControl::Input && direction != DeviceIOControl::Output) return nullptr;
    const auto key = normalPair(code, second);
    // Singles, and pairs of equal codes, leave here without touching the lock.
    if (key.second < 0) return single(direction, key.first);
    // While no pair exists, input never contends for the lock and cannot lose a message to it.
    if (m_pairCount[size_t(direction)].load(std::memory_order_acquire) == 0) return nullptr;
    if (wait) {
        m_pairLock.enter();
    } else if (!m_pairLock.tryEnter()) {
        // busy keeps "could not look" apart from "no such pair"; both return null.
        busy = true;
        return nullptr;
    }
    const auto& pairs = m_pairs[size_t(direction)];
    auto it = pairs.find(key);
    DeviceIOControl* found = it == pairs.end() ? nullptr : it->second;
    m_pairLock.leave();
    return found;
}

bool DeviceIO_GenericMIDI::attach(DeviceIOManager* manager, bool keepPorts, int32_t option)
{
    // Made once only: a second attach finds m_outputs filled and keeps the existing elements.
    if (m_outputs.empty()) {
        for (int32_t direction : {int32_t(DeviceIOControl::Input), int32_t(DeviceIOControl::Output)}) {
            for (int32_t channel = 0; channel < 16; ++channel) {
                for (int32_t cc = 0; cc < 128; ++cc) createGenericControl(direction, (0xB0 | channel) << 8 | cc, -1);
                for (int32_t note = 0; note < 128; ++note) createGenericControl(direction, (0x90 | channel) << 8 | note, -1);
                createGenericControl(direction, (0xE0 | channel) << 8, -1);
            }
        }
    }
    // Comes after the elements are made, so the single table is complete before the device is
    // attached.
    if (!DeviceIOBase::attach(manager, keepPorts, option)) return false;
    if (!keepPorts) selectDefaultPorts();
    return true;
}

void DeviceIO_GenericMIDI::selectDefaultPorts()
{
    if (!manager()) return;
    const DeviceIOPort in = manager()->allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::In);
    const DeviceIOPort out = manager()->allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::Out);
    // A record that is not the all-ports one is passed over, leaving that direction's port as it
    // was.
    if (in.allPorts) selectInPort(in.portId);
    if (out.allPorts) selectOutPort(out.portId);
}

int32_t DeviceIO_GenericMIDI::importLegacyMapping(
    const std::vector<std::map<Hcy::GP::String, Hcy::GP::String>>& entries, int32_t kind)
{
    const int32_t result = DeviceIOBase::importLegacyMapping(entries, kind);
    // A refused import leaves the port choice alone.
    if (result != ReadRefused) selectDefaultPorts();
    return result;
}

// ---- input (audio thread: no allocation, no waiting) ----

bool DeviceIO_GenericMIDI::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    // A first byte below 0x80 is no MIDI status, so it must not enter the history.
    if (message.kind != DeviceIOPort::Midi || message.status < 0x80) return false;
    uint8_t status = message.status;
    uint8_t data2 = message.data2 & 0x7F;
    const uint8_t data1 = message.data1 & 0x7F;
    if ((status & 0xF0) == 0x80) {
        status = uint8_t(0x90 | (status & 0x0F));
        // The release velocity is dropped, so a key going up reads as 0 on the same element that
        // its note on drove.
        data2 = 0;
    }
    const uint32_t newest = packEvent(status, data1, data2);
    const uint32_t middle = m_history[0].load(std::memory_order_relaxed);
    // Shifted from the oldest end, so no entry is overwritten before it is copied. This happens
    // before any lookup: a message that is then dropped still counts as the previous one for the
    // next.
    m_history[2].store(m_history[1].load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_history[1].store(middle, std::memory_order_relaxed);
    m_history[0].store(newest, std::memory_order_release);

    const int32_t code = codeOf(newest);
    int32_t previous = codeOf(middle);
    // The pair table is only tried: while the GUI thread adds a pair the
    // message is dropped.
    bool busy = false;
    // With no previous message, or the same code twice, this lookup already gives the single
    // element.
    DeviceIOControl* control = lookupPair(DeviceIOControl::Input, code, previous, false, busy);
    if (busy) return false;
    // A bound pair in the order (newest, previous) wins. Otherwise the reverse order is tried: if
    // that pair is bound, this message is its high half, and it must not move its own single
    // element too.
    if (previous >= 0 && (!control || boundAccessors(control) < 1)) {
        DeviceIOControl* reversed = lookupPair(DeviceIOControl::Input, previous, code, false, busy);
        if (busy) return false;
        if (!reversed || boundAccessors(reversed) < 1) {
            // previous is cleared so that the value below is read as a single one, not as a pair.
            control = singleInput(code);
            previous = -1;
        }
    }
    if (!control) return false;
    int32_t messageClass = classOfStatus(status);
    // For the pair of controls 18 and 50, a 50 with value 64 followed by an 18 with value 5 gives
    // 5 + 64 * 128 = 8197. A centred pitch bend (data 0, 64) gives 8192.
    if (previous >= 0 && previous != code && messageClass != PitchBend) messageClass = Pair;
    float value = 0.0f;
    if (messageClass == PitchBend)
        value = float(int32_t(data1) | int32_t(data2) << 7);
    else if (messageClass == Pair)
        value = float(int32_t(data2) | int32_t(data2Of(middle) & 0x7F) << 7);
    else
        value = float(data2);
    dispatchInput(control, ControlValue::fromFloat(value));
    return true;
}

int32_t DeviceIO_GenericMIDI::historyCode(int32_t index) const
{
    if (index < 0 || index > 2) return -1;
    return codeOf(m_history[size_t(index)].load(std::memory_order_acquire));
}

// ---- learn and output (GUI thread) ----

void DeviceIO_GenericMIDI::clearLastTouchedControl()
{
    for (auto& entry : m_history) entry.store(0, std::memory_order_release);
}

DeviceIOControl* DeviceIO_GenericMIDI::lastTouchedControl(int32_t create)
{
    const int32_t f = historyCode(0), d = historyCode(1), e = historyCode(2);
    if (f < 0) return nullptr;
    const int32_t fClass = classOfStatus(uint8_t(f >> 8));
    // Moving a 14-bit fader sends its two codes in turn, so 18, 50, 18 offers the pair (18, 50).
    // The newest code comes first, as it carries the low 7 bits in handleInput.
    if (d >= 0 && e >= 0 && f != d && f == e && fClass == classOfStatus(uint8_t(d >> 8)) && fClass != PitchBend) {
        if (DeviceIOControl* pair = findPairControl(DeviceIOControl::Input, f, d)) return pair;
        return create ? createGenericControl(DeviceIOControl::Input, f, d) : nullptr;
    }
    // Single elements are not made here, even with create: attach has made them all.
    return findPairControl(DeviceIOControl::Input, f, -1);
}

bool DeviceIO_GenericMIDI::addUnknownControl(int32_t direction, const Hcy::GP::String& name, int32_t)
{
    int32_t code = -1, second = -1;
    if (!parsePairName(name, code, second)) return false;
    // An element that already exists counts as success, so adding a name twice makes no duplicate.
    if (DeviceIOControl* known = findPairControl(direction, code, second)) return known->direction == direction;
    return createGenericControl(direction, code, second) != nullptr;
}

void DeviceIO_GenericMIDI::sendOutput(DeviceIOControl& element, const ControlValue& value)
{
    auto it = m_outputs.find(&element);
    if (it == m_outputs.end()) return;
    const Output& out = it->second;
    // A fader's value comes as a float made by scaling (a CC of 1 as
    // 0.99999994 after its round trip through 0..1): to the nearest integer
    // (ties to even), or 15 of the 128 values would come back one lower.
    // Held to the element's range: a value past the top wrapped by the
    // 7-bit mask would light the opposite end.
    int32_t v = 0;
    if (value.type == ControlValue::Float) {
        const float f = value.payload.f;
        // Limited while still a double, since converting a float outside the int32 range is
        // undefined; NaN, which clamp would let through, becomes 0.
        v = std::isnan(f) ? 0 : int32_t(std::clamp(std::nearbyint(double(f)), -2147483648.0, 2147483647.0));
    } else {
        v = value.toInt();
    }
    const int32_t high = out.messageClass == PitchBend ? 16383 : 127;
    v = std::clamp(v, 0, high);
    const uint8_t channel = uint8_t(out.channel);
    switch (out.messageClass) {
    case Note: sendChannelMessage(0x90, channel, uint8_t(out.number), uint8_t(v & 0x7F)); break;
    case ControlChange: sendChannelMessage(0xB0, channel, uint8_t(out.number), uint8_t(v & 0x7F)); break;
    // The low 7 bits go first: 8192 is sent as 0, 64.
    case PitchBend: sendChannelMessage(0xE0, channel, uint8_t(v & 0x7F), uint8_t((v >> 7) & 0x7F)); break;
    default: break;
    }
}
