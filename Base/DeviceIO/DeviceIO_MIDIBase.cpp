/*
 * Turns tables of MIDI control records into device elements, then translates between messages and
 * element values. Records are copied into one map per direction before the build, and the index
 * maps point into those copies, from a message id or an element to a record and entry.
 * buildControls makes the elements and publishes the finished maps through an atomic flag that
 * handleInput and sendOutput test first. Input runs from message id through decode and filterInput
 * to the dispatch; output runs from element through scaling and filterOutput to sendIfChanged,
 * which remembers the entry's last value.
 */
#include "Base/DeviceIO/DeviceIO_MIDIBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"

#include <algorithm>
#include <cmath>

namespace {

const MIDIMessageNote& defaultDescriptor()
{
    // Static, since descriptor() hands out a reference that must outlive the call.
    static const MIDIMessageNote note(0, 0, false);
    return note;
}

} // namespace

// ---- records ----

DeviceIOMidiControl::DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind,
                                         MidiMessageEntry entry, bool assignable, ControlValue minimum,
                                         ControlValue maximum)
    : key(key), name(name), kind(kind), entries{std::move(entry)}, assignable(assignable)
{
    // takeRange reads descriptor(0), so it can run only once entries is filled.
    takeRange(minimum, maximum);
}

DeviceIOMidiControl::DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind,
                                         MidiMessageEntry first, MidiMessageEntry second, bool assignable,
                                         ControlValue minimum, ControlValue maximum)
    : key(key), name(name), kind(kind), entries{std::move(first), std::move(second)}, assignable(assignable)
{
    takeRange(minimum, maximum);
}

DeviceIOMidiControl::DeviceIOMidiControl(uintptr_t key, const Hcy::GP::String& name, int32_t kind,
                                         const std::array<MidiMessageEntry, 4>& four, bool assignable,
                                         ControlValue minimum, ControlValue maximum)
    : key(key), name(name), kind(kind), entries(four.begin(), four.end()), assignable(assignable)
{
    takeRange(minimum, maximum);
}

void DeviceIOMidiControl::takeRange(ControlValue low, ControlValue high)
{
    // The two bounds fall back separately: a record may give a maximum of 1 and still take its
    // minimum from the first descriptor.
    minimum = low.type == ControlValue::None ? ControlValue::fromInt(descriptor(0).minimum()) : low;
    maximum = high.type == ControlValue::None ? ControlValue::fromInt(descriptor(0).maximum()) : high;
}

const MidiMessageEntry& DeviceIOMidiControl::entry(size_t index) const
{
    static const MidiMessageEntry empty;
    // Callers cast int32_t indexes to size_t, so a negative index becomes a huge one and lands on
    // the empty entry too.
    return index < entries.size() ? entries[index] : empty;
}

const MIDIMessageDecriptorBase& DeviceIOMidiControl::descriptor(size_t index) const
{
    const MidiMessageEntry& e = entry(index);
    return e.descriptor ? *e.descriptor : defaultDescriptor();
}

// ---- the base ----

DeviceIO_MIDIBase::DeviceIO_MIDIBase(ControlManager* controls, const Hcy::GP::String& typeName)
    : DeviceIOBase(controls, typeName, DeviceIOPort::Midi, 0, 0)
{
}

void DeviceIO_MIDIBase::addInControl(const DeviceIOMidiControl& record)
{
    // Once built, the audio thread searches these maps without a lock, so nothing may be inserted
    // any more.
    if (isBuilt()) return;
    auto [it, added] = m_inRecords.emplace(record.key, record);
    if (!added) return;
    // Places must point at the stored copy, not at the caller's record. Nodes of a std::map keep
    // their address, so the pointers stay valid as more records are added.
    DeviceIOMidiControl& kept = it->second;
    for (size_t i = 0; i < kept.entries.size(); ++i) {
        const MIDIMessageDecriptorBase& descriptor = kept.descriptor(i);
        if (!m_inMessages.emplace(descriptor.messageId(), Place{&kept, int32_t(i)}).second) break;
        // The first half of a 14-bit pair must reach its descriptor too.
        if (descriptor.companionId() >= 0) m_inMessages.emplace(descriptor.companionId(), Place{&kept, int32_t(i)});
    }
}

void DeviceIO_MIDIBase::addOutControl(const DeviceIOMidiControl& record)
{
    if (isBuilt()) return;
    auto [it, added] = m_outRecords.emplace(record.key, record);
    if (!added) return;
    // Because the state starts pending, a first sendIfChanged with the minimum itself still goes
    // out without force.
    for (size_t i = 0; i < it->second.entries.size(); ++i)
        m_outState[{record.key, int32_t(i)}] = OutputState{true, record.minimum.toInt()};
}

bool DeviceIO_MIDIBase::buildDirection(std::map<uintptr_t, DeviceIOMidiControl>& records, int32_t direction,
                                       std::map<const DeviceIOControl*, Place>& index)
{
    for (auto& [key, record] : records) {
        for (MidiMessageEntry& entry : record.entries) {
            Hcy::GP::String name = entry.name;
            // An entry named Touch in a record named Fader becomes Touch.Fader.
            if (!record.name.empty()) name = name.empty() ? record.name : name + u"." + record.name;
            if (name.empty()) continue;
            const int32_t types = record.kind == DeviceIOControl::SupportsEncoder
                                      ? DeviceIOControl::SupportsEncoder | DeviceIOControl::SupportsButton
                                      : record.kind;
            auto element = std::make_unique<DeviceIOControl>(direction, name, types, record.minimum, record.maximum,
                                                             record.assignable);
            element->deviceKey = key;
            // The element is handed over to addElement; the entry keeps the plain pointer that
            // comes back. A null ends the build here and leaves the remaining entries without
            // elements.
            entry.control = addElement(std::move(element));
            if (!entry.control) return false;
        }
        for (size_t i = 0; i < record.entries.size() && record.entries[i].control; ++i)
            index.emplace(record.entries[i].control, Place{&record, int32_t(i)});
    }
    return true;
}

int32_t DeviceIO_MIDIBase::buildControls()
{
    if (isBuilt() || (m_inRecords.empty() && m_outRecords.empty())) return -1;
    // The && skips the outputs when an input element could not be made. The built flag is set even
    // then, so a second call returns -1 and does not make elements twice.
    const bool made = buildDirection(m_inRecords, DeviceIOControl::Input, m_inControls) &&
                      buildDirection(m_outRecords, DeviceIOControl::Output, m_outControls);
    // Release pairs with the acquire in isBuilt: a thread that reads true also sees the filled
    // maps and the entries' control pointers. The store must therefore stay after both
    // buildDirection calls.
    m_built.store(true, std::memory_order_release);
    return made ? 0 : 1;
}

const DeviceIOMidiControl* DeviceIO_MIDIBase::findRecord(uintptr_t key, int32_t direction) const
{
    // Any direction other than Output searches the input records.
    const auto& records = direction == DeviceIOControl::Output ? m_outRecords : m_inRecords;
    auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

double DeviceIO_MIDIBase::framesToSeconds(int64_t time1, int64_t time2) const
{
    // At 48000 frames per second a difference of 24000 frames gives 0.5. The result is negative
    // when time1 is the earlier time.
    const double rate = manager() ? manager()->sampleRate() : 0.0;
    return rate > 0.0 ? double(time1 - time2) / rate : 0.0;
}

// Audio thread: only the maps fixed by buildControls; no allocation.
bool DeviceIO_MIDIBase::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    if (!isBuilt() || message.kind != DeviceIOPort::Midi) return false;
    const int64_t time = (manager() ? manager()->frameTime() : 0) + message.time;
    const MidiInputMessage current = MidiInputMessage::make(message.status, message.data1, message.data2, time);
    auto it = m_inMessages.find(current.messageId());
    if (it != m_inMessages.end()) {
        const Place& place = it->second;
        const MidiMessageEntry& entry = place.record->entry(size_t(place.entry));
        ControlValue value;
        // Decoding comes before the control test, so messages of an entry without an element are
        // still decoded but reach neither filterInput nor the dispatch.
        if (place.record->descriptor(size_t(place.entry)).decode(current, m_previous, value) && entry.control) {
            if (!filterInput(place.record->key, place.entry, entry.control, value.toInt(), time, *place.record))
                dispatchControlInput(entry.control, value);
        }
    }
    // Replaced by every MIDI message, indexed or not, so decode sees the one directly before the
    // current message. It must follow decode, which would otherwise get the current message twice.
    m_previous = current;
    return true;
}

// Skipped when filterInput returns true, so a model that consumes an input there has to call this
// itself if the element should still be touched and receive a value.
bool DeviceIO_MIDIBase::dispatchControlInput(DeviceIOControl* control, const ControlValue& value)
{
    m_lastTouched.store(control, std::memory_order_release);
    return dispatchInput(control, value);
}

bool DeviceIO_MIDIBase::filterInput(uintptr_t, int32_t, DeviceIOControl*, int32_t, int64_t, const DeviceIOMidiControl&)
{
    return false;
}

bool DeviceIO_MIDIBase::filterOutput(uintptr_t, int32_t, DeviceIOControl*, const DeviceIOMidiControl&, int32_t)
{
    return false;
}

int32_t DeviceIO_MIDIBase::scaleOutput(float x, const ControlValue& minimum, const ControlValue& maximum)
{
    const double low = minimum.toDouble(), high = maximum.toDouble();
    // On a range of 0..1, x = 63 gives 0.496 and rounds to 0, while x = 64 gives 0.504 and rounds
    // to 1. NaN is sent as the minimum.
    double v = std::isnan(x) ? low : low + double(x) * (high - low) / 127.0;
    // std::clamp needs ordered bounds, and a range may run downwards: on 127..0, x = 32 gives 95.
    v = std::clamp(v, std::min(low, high), std::max(low, high));
    // The default rounding mode: to nearest, ties to even.
    return int32_t(std::nearbyint(v));
}

// GUI thread.
void DeviceIO_MIDIBase::sendOutput(DeviceIOControl& element, const ControlValue& value)
{
    if (!isBuilt()) return;
    auto it = m_outControls.find(&element);
    if (it == m_outControls.end()) return;
    int32_t v = scaleOutput(DeviceIOControl::valueAsFloat(value), element.rangeLow, element.rangeHigh);
    const int32_t low = element.rangeLow.toInt(), high = element.rangeHigh.toInt();
    // scaleOutput clamps before it rounds, so the rounded value is held to the integer bounds once
    // more.
    v = std::clamp(v, std::min(low, high), std::max(low, high));
    const Place& place = it->second;
    // Sent with force, so setting the same value twice sends it twice.
    if (!filterOutput(place.record->key, place.entry, &element, *place.record, v))
        sendIfChanged(*place.record, place.entry, v, true);
}

bool DeviceIO_MIDIBase::sendControlByKey(uintptr_t key, int32_t entryIndex, int32_t value, bool force)
{
    const DeviceIOMidiControl* record = findRecord(key, DeviceIOControl::Output);
    return record && sendIfChanged(*record, entryIndex, value, force);
}

bool DeviceIO_MIDIBase::sendIfChanged(const DeviceIOMidiControl& record, int32_t entryIndex, int32_t value, bool force)
{
    // The state exists only for entries of added output records, so a wrong index ends here,
    // before a descriptor is asked to encode.
    auto it = m_outState.find({record.key, entryIndex});
    if (it == m_outState.end()) return false;
    OutputState& state = it->second;
    // A new value is stored as pending first, so it passes the test below without force; an
    // unchanged value that was already sent needs force.
    if (value != state.last) {
        state.last = value;
        state.pending = true;
    }
    if (!state.pending && !force) return false;
    EncodedMidi encoded;
    record.descriptor(size_t(entryIndex)).encode(encoded, ControlValue::fromInt(state.last));
    for (int32_t i = 0; i < encoded.count; ++i) {
        const EncodedMidi::Message& m = encoded.messages[size_t(i)];
        sendShortMidi(m.status, m.data1, m.data2);
    }
    state.pending = false;
    return true;
}
