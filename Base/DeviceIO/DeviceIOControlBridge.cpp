/*
 * Binds a device's mapping entries (accessors) to its elements and carries values between them.
 * Two maps, accessor to element and element to accessors, hold the bindings and change together
 * under one lock; input looks up the second, while countdowns, outputs and saving walk the first.
 * Edits wait for that lock, but input and the audio thread's step only try it and give up when it
 * is busy. Saving writes the accessors before the bindings, since a binding refers to an accessor
 * by its place among those written, and reading keeps that order.
 */
#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include "Base/Controls/ChunkBounds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorManager.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "libs/gp/BinaryStream.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int32_t kBindingChunkId = Hcy::GP::makeChunkId("DCBM");

// Null means the key is absent, which callers can tell from a field that is present but empty.
const Hcy::GP::String* textField(const LegacyFields& fields, const char16_t* key)
{
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// The element an old keyboard entry names: "CODE", or "MODIFIER+CODE".
// "NONE" is no key (no element), and no modifier.
Hcy::GP::String keyboardElementName(const LegacyFields& fields)
{
    const Hcy::GP::String* code = textField(fields, u"CODE");
    if (!code || code->empty() || *code == u"NONE") return {};
    const Hcy::GP::String* modifier = textField(fields, u"MODIFIER");
    if (modifier && !modifier->empty() && *modifier != u"NONE") return *modifier + u"+" + *code;
    return *code;
}

// The element an old MIDI entry names: by "CONTROLLER" (0..127 a control
// change, 256..383 a note, 512 pitch bend) on "MIDICHANNEL" (0..15).
Hcy::GP::String midiElementName(const LegacyFields& fields)
{
    // Starts at -1, so that a missing field and a negative number are refused by the same test.
    int32_t controller = -1;
    if (!legacyIntField(fields, u"CONTROLLER", controller) || controller < 0) return {};
    int32_t channel = 0;
    // A missing channel leaves 0, and one out of range goes to the nearest end: 20 becomes 15.
    if (legacyIntField(fields, u"MIDICHANNEL", channel)) channel = std::clamp(channel, 0, 15);
    if (controller <= 127) return genericMidiElementName(channel, MidiElementKind::ControlChange, controller);
    if (controller >= 256 && controller <= 383)
        return genericMidiElementName(channel, MidiElementKind::Note, controller - 256);
    // Numbers between the ranges, such as 200 or 400, give the empty name, which the import takes
    // as "no element". A note is offset by 256, so 300 is note 44.
    if (controller == 512) return genericMidiElementName(channel, MidiElementKind::PitchBend);
    return {};
}

} // namespace

DeviceIOControlBridge::DeviceIOControlBridge(DeviceIOBase* device, ControlManager* controls)
    : m_device(device), m_controls(controls), m_accessors(std::make_unique<ControlAccessorManagerScratch>(controls))
{
    // Conditions may read a modifier before any input has set it, so each cell starts as integer
    // 0.
    for (ControlValueCell& modifier : m_modifiers) modifier.store(ControlValue::fromInt(0));
    // The filter captures this bridge and is held by the bridge's own member. While writeChunk
    // saves, it keeps out accessors bound to elements whose bindings are not stored.
    m_accessors->setWriteFilter([this](const ControlAccessorBase* accessor) { return isStorable(accessor); });
}

DeviceIOControlBridge::~DeviceIOControlBridge()
{
    // The device owns the bridge, so it is going away as well. Without a device the notification
    // at the end of clear() calls nothing.
    m_device = nullptr;
    clear();
}

// The editing methods call this with the lock held, so a device's mappingChanged override runs
// inside it. Input that arrives meanwhile is dropped, so an override has to be short.
void DeviceIOControlBridge::notifyChanged()
{
    if (m_device) m_device->mappingChanged();
}

// ---- accessors ---------------------------------------------------------------------------

ControlAccessor* DeviceIOControlBridge::addAccessor(int32_t direction, int32_t controlId)
{
    DualLockBothGuard hold(m_lock);
    ControlAccessor* accessor = m_accessors->addNewAccessor(direction, controlId);
    notifyChanged();
    return accessor;
}

MappedControlAccessor* DeviceIOControlBridge::addMappedAccessor(int32_t direction, int32_t commandId)
{
    DualLockBothGuard hold(m_lock);
    MappedControlAccessor* accessor = m_accessors->addNewMappedAccessor(direction, commandId);
    notifyChanged();
    return accessor;
}

// The copy starts unbound, whatever the source is bound to: no map entry is made here, and the
// caller binds it with bindAccessor.
ControlAccessor* DeviceIOControlBridge::cloneAccessor(const ControlAccessorBase* accessor)
{
    DualLockBothGuard hold(m_lock);
    ControlAccessor* copy = m_accessors->duplicateAccessor(accessor);
    notifyChanged();
    return copy;
}

bool DeviceIOControlBridge::removeAccessor(ControlAccessorBase* accessor)
{
    DualLockBothGuard hold(m_lock);
    // Unbinding comes first because both maps hold the bare pointer; an entry left behind would be
    // followed later by the countdown, output or input step.
    unbindLocked(accessor);
    const bool removed = m_accessors->removeAccessor(accessor);
    notifyChanged();
    return removed;
}

void DeviceIOControlBridge::clear()
{
    DualLockBothGuard hold(m_lock);
    // The counts are reset while the map still leads to the elements. Elements that are not in it
    // have no accessors and need no reset.
    for (auto& [element, list] : m_elementAccessors)
        std::atomic_ref<int32_t>(element->accessorCount).store(0, std::memory_order_relaxed);
    m_elementAccessors.clear();
    m_accessors->clearAccessors();
    m_accessorElement.clear();
    notifyChanged();
}

size_t DeviceIOControlBridge::accessorCount() const { return m_accessors->accessorCount(); }

const std::vector<ControlAccessorBase*>& DeviceIOControlBridge::accessors() const { return m_accessors->accessors(); }

void DeviceIOControlBridge::remapDecks(int32_t from, int32_t to) { m_accessors->remapChannel(from, to); }

// An unbound accessor counts as storable, so entries the user has not assigned yet are saved too.
// The cast only satisfies the map's key type; the accessor is not changed.
bool DeviceIOControlBridge::isStorable(const ControlAccessorBase* accessor) const
{
    auto it = m_accessorElement.find(const_cast<ControlAccessorBase*>(accessor));
    return it == m_accessorElement.end() || it->second->storable;
}

// ---- bindings ----------------------------------------------------------------------------

int32_t DeviceIOControlBridge::typeForElement(int32_t type, int32_t supportedTypes)
{
    // A jog element overrides the requested type altogether. In the other direction, a speed
    // accessor moved to an ordinary element is treated as a button first, so on an element with
    // only 0x02 it ends as a fader.
    if (supportedTypes & DeviceIOControl::SupportsJogSpeed) return AccessorSpeed;
    if (type == AccessorSpeed) type = AccessorButton;
    const bool button = supportedTypes & DeviceIOControl::SupportsButton;
    const bool fader = supportedTypes & DeviceIOControl::SupportsFaderOrKnob;
    const bool encoder = supportedTypes & DeviceIOControl::SupportsEncoder;
    switch (type) {
    // Each case keeps the wanted type if the element supports it and otherwise takes the nearest
    // one. With 0x05 (button and encoder) a fader becomes an encoder; with none of the three flags
    // the type stays as it was.
    case AccessorButton: return button ? AccessorButton : fader ? AccessorFader : encoder ? AccessorEncoder : type;
    case AccessorFader: return fader ? AccessorFader : encoder ? AccessorEncoder : button ? AccessorButton : type;
    // An encoder's relative steps are closer to a fader's positions than to
    // a button's presses: leaving Encoder, Fader is tried before Button.
    case AccessorEncoder: return encoder ? AccessorEncoder : fader ? AccessorFader : button ? AccessorButton : type;
    default: return type; // LEDs and widget types keep theirs
    }
}

// The caller must hold the lock and send the change notification itself. Returns false, with
// nothing altered, when the accessor has no binding.
bool DeviceIOControlBridge::unbindLocked(ControlAccessorBase* accessor)
{
    auto bound = m_accessorElement.find(accessor);
    if (bound == m_accessorElement.end()) return false;
    DeviceIOControl* element = bound->second;
    m_accessorElement.erase(bound);
    auto entry = m_elementAccessors.find(element);
    if (entry != m_elementAccessors.end()) {
        auto& list = entry->second;
        list.erase(std::remove(list.begin(), list.end(), accessor), list.end());
        // No empty list stays in the map, so finding an element there means it has at least one
        // accessor. handleInput and setElementValueMode rely on this when they refuse an element
        // that is not found.
        if (list.empty()) m_elementAccessors.erase(entry);
    }
    // Input threads read the count (the generic MIDI device's pairs).
    std::atomic_ref<int32_t>(element->accessorCount).fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool DeviceIOControlBridge::unbindAccessor(ControlAccessorBase* accessor)
{
    DualLockBothGuard hold(m_lock);
    if (!unbindLocked(accessor)) return false;
    notifyChanged();
    return true;
}

// Moves the accessor to the element, dropping its former binding; a null element just unbinds and
// succeeds.
bool DeviceIOControlBridge::bindAccessor(ControlAccessorBase* accessor, DeviceIOControl* element)
{
    if (!accessor) return false;
    DualLockBothGuard hold(m_lock);
    // Takes the lock a second time on the same thread, so the lock has to be re-entrant. An
    // accessor has one element at most, hence the old binding goes before the new one is made.
    unbindAccessor(accessor);
    if (!element) return true;
    // The accessor's type is adapted to what the element can drive. If it refuses the type, it
    // stays unbound, and as the element's list is only created below, no empty list is left.
    if (!accessor->setType(typeForElement(accessor->type(), element->supportedTypes), false)) return false;
    std::vector<ControlAccessorBase*>& list = m_elementAccessors[element];
    if (std::find(list.begin(), list.end(), accessor) != list.end()) return false;
    list.push_back(accessor);
    m_accessorElement[accessor] = element;
    std::atomic_ref<int32_t>(element->accessorCount).fetch_add(1, std::memory_order_relaxed);
    notifyChanged();
    return true;
}

DeviceIOControl* DeviceIOControlBridge::findElement(const ControlAccessorBase* accessor)
{
    SpinLockGuard hold(m_lock);
    auto it = m_accessorElement.find(const_cast<ControlAccessorBase*>(accessor));
    return it == m_accessorElement.end() ? nullptr : it->second;
}

// The mode belongs to the element, so all accessors bound to it share it; handleInput passes it
// along with each value. An element without accessors is refused, so bind first.
bool DeviceIOControlBridge::setElementValueMode(DeviceIOControl* element, int32_t mode)
{
    SpinLockGuard hold(m_lock);
    if (!element || m_elementAccessors.find(element) == m_elementAccessors.end()) return false;
    element->valueMode = mode;
    return true;
}

// ---- input, time, output -------------------------------------------------------------------

// Any input thread, the audio thread included: one try-lock, one lookup,
// two passes over the element's accessors; no allocation, no waiting.
bool DeviceIOControlBridge::handleInput(DeviceIOControl* element, const ControlValue& value)
{
    DualLockTryGuard hold(m_lock);
    // When the lock is busy the value is dropped, not queued, and the caller sees the same false
    // as for an unbound element.
    if (!hold.acquired() || !element || element->direction != DeviceIOControl::Input) return false;
    auto entry = m_elementAccessors.find(element);
    if (entry == m_elementAccessors.end()) return false;
    const float low = DeviceIOControl::valueAsFloat(element->rangeLow);
    const float high = DeviceIOControl::valueAsFloat(element->rangeHigh);
    const float v = DeviceIOControl::valueAsFloat(value);
    const int32_t deckSetting = m_device ? m_device->deckAssignment() : 0;
    ControlValueCell* modifiers = m_modifiers.data();
    // All are armed before any is applied: an accessor that changes a
    // modifier (a shift button) must not change which accessors of the same
    // element react to this input.
    for (ControlAccessorBase* accessor : entry->second) accessor->prepareInput(modifiers);
    for (ControlAccessorBase* accessor : entry->second)
        accessor->processInput(modifiers, v, low, high, deckSetting, element->valueMode, true, true);
    return true;
}

// Audio thread: no allocation, never waits.
void DeviceIOControlBridge::processScratch()
{
    // If an edit holds the lock, this block's step is skipped and the next call tries again.
    DualLockTryGuard hold(m_lock);
    if (!hold.acquired()) return;
    m_accessors->processScratch(m_modifiers.data());
}

// Counts down one step per call for bound accessors and acts on reaching zero: a countdown of 2
// becomes 1 on the first call, and 0 with its action on the second. Zero or less means idle.
void DeviceIOControlBridge::processCountdowns()
{
    const int32_t deckSetting = m_device ? m_device->deckAssignment() : 0;
    for (auto& [accessor, element] : m_accessorElement) {
        const int32_t left = accessor->countdown();
        if (left <= 0) continue;
        accessor->setCountdown(left - 1);
        if (left - 1 != 0) continue;
        const int32_t mode = accessor->mode();
        // Input accessors let go of their value through releaseValue, while an output accessor on
        // a control of kind 1 sends its low value to the element.
        if (mode == InteractionDirect || mode == InteractionRelative) {
            accessor->releaseValue(deckSetting);
        } else if (mode == InteractionOutput && accessor->control()->kind() == 1 && m_device) {
            m_device->sendOutput(*element, ControlValue::fromInt(accessor->outputLow()));
        }
    }
}

void DeviceIOControlBridge::updateOutputs(bool force, std::vector<ControlInterface*>& sent,
                                          const std::vector<ConditionSource>* changed)
{
    const int32_t focused = focusedDeckIndex();
    // The remembered deck is replaced before the loop, so one focus change forces the accessors
    // that follow the focus in this call only.
    const bool focusChanged = focused != m_lastFocusDeck;
    m_lastFocusDeck = focused;
    const int32_t deckSetting = m_device ? m_device->deckAssignment() : 0;
    ControlValueCell* modifiers = m_modifiers.data();
    for (auto& [accessor, element] : m_accessorElement) {
        if (accessor->isOutput() != 1) continue;
        bool forceThis = force || (accessor->followsFocus() && focusChanged);
        // A change of a condition's source can switch an output although its own control stayed
        // the same, so a match on control id and channel in either condition forces it. With force
        // set the search is needless.
        if (!force && changed) {
            for (const ConditionSource& source : *changed) {
                const AccessorCondition& a = accessor->condition(0);
                const AccessorCondition& b = accessor->condition(1);
                if ((a.controlId == source.controlId && a.channel == source.channel) ||
                    (b.controlId == source.controlId && b.channel == source.channel)) {
                    forceThis = true;
                    break;
                }
            }
        }
        ControlValue out;
        out.type = ControlValue::None;
        // False means there is nothing to send for this accessor. Otherwise its control is
        // appended to the caller's list, which is not cleared here and may hold a control twice.
        if (!accessor->computeOutput(modifiers, deckSetting, forceThis, out)) continue;
        sent.push_back(accessor->control());
        if (m_device) m_device->sendOutput(*element, out);
    }
}

// ---- persistence -----------------------------------------------------------------------------

bool DeviceIOControlBridge::writeChunk(Hcy::GP::Stream& stream)
{
    std::vector<const ControlAccessorBase*> written;
    const bool result = m_accessors->writeAccessors(stream, &written);
    // A binding names its accessor by the accessor's record position in the
    // "CMAS" chunk just written.
    std::vector<std::pair<int32_t, const DeviceIOControl*>> bindings;
    // Positions count only the accessors written. With three records of which the first and last
    // are bound, the bindings carry 0 and 2.
    for (const auto& [accessor, element] : m_accessorElement) {
        if (!element->storable) continue;
        auto at = std::find(written.begin(), written.end(), accessor);
        if (at != written.end()) bindings.emplace_back(int32_t(at - written.begin()), element);
    }
    // In record order, not in the order of the accessors' addresses: the
    // same mapping always gives the same bytes (a mapping read and written
    // again is the file it came from).
    std::sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    const int64_t chunkSize = stream.beginChunk(kBindingChunkId);
    stream.writeInt32(int32_t(bindings.size()));
    for (const auto& [index, element] : bindings) {
        const int64_t entrySize = stream.beginChunk(kBindingChunkId);
        stream.writeInt32(index);
        stream.writeString(element->name);
        stream.endChunk(entrySize);
    }
    stream.endChunk(chunkSize);
    return result;
}

// Returns 0 when everything was read, 1 when some bindings were lost and 2 when the data was
// refused; std::max below keeps the worst result so far.
int32_t DeviceIOControlBridge::readChunk(Hcy::GP::Stream& stream, int64_t parentEnd)
{
    // Held for the whole read, so no input meets a half-built mapping; bindAccessor enters it
    // again for each binding.
    DualLockBothGuard hold(m_lock);
    std::vector<ControlAccessorBase*> read;
    int32_t result = m_accessors->readAccessors(stream, parentEnd, &read);
    // Without the accessor chunk nothing after it can be placed.
    if (result == 2) return 2;
    Hcy::GP::ChunkHeader chunk;
    if (!stream.readChunkHeader(chunk, parentEnd) || chunk.id != kBindingChunkId) {
        // A mapping refused as unreadable adds nothing: the entries its
        // accessor chunk gave go again, or they would sit unbound among the
        // user's own, and a save would make them part of the mapping.
        for (ControlAccessorBase* accessor : read)
            if (accessor) m_accessors->removeAccessor(accessor);
        return 2;
    }
    const int64_t end = chunk.end();
    int32_t count = 0;
    if (end - stream.position() >= 4)
        count = stream.readInt32();
    else
        result = std::max(result, 1);
    for (int32_t n = 0; n < count && stream.position() < end; ++n) {
        Hcy::GP::ChunkHeader entry;
        if (!readBoundedChunkHeader(stream, end, entry)) {
            result = std::max(result, 1);
            break;
        }
        if (entry.id == kBindingChunkId) {
            bool bound = false;
            const int64_t entryEnd = entry.end();
            // Two 32-bit numbers, the record position and the name's length, must fit first. A
            // five-unit name then needs 10 more bytes, 18 in all.
            if (entryEnd - stream.position() >= 8) {
                const int32_t index = stream.readInt32();
                const int32_t units = stream.readInt32();
                // The name's count comes from the file: it must fit in what
                // remains of the entry before anything is read for it.
                if (units >= 0 && 2 * int64_t(units) <= entryEnd - stream.position()) {
                    Hcy::GP::String name;
                    name.reserve(size_t(units));
                    for (int32_t i = 0; i < units; ++i) name.push_back(char16_t(uint16_t(stream.readInt16())));
                    ControlAccessorBase* accessor =
                        index >= 0 && size_t(index) < read.size() ? read[size_t(index)] : nullptr;
                    // The direction comes from the accessor, not from the entry: isOutput() of 0
                    // or 1 matches Input and Output. This tells apart an input and an output of
                    // the same name.
                    DeviceIOControl* element =
                        accessor && m_device ? m_device->findElement(accessor->isOutput(), name) : nullptr;
                    bound = element && element->storable && bindAccessor(accessor, element);
                }
            }
            if (!bound) result = std::max(result, 1);
        }
        stream.leaveChunk(entry);
    }
    stream.leaveChunk(chunk);
    return result;
}

// Returns true when at least one entry failed. Entries without a readable ID or TYPE are passed
// over and do not count as failures.
bool DeviceIOControlBridge::importKeyValueMapping(const std::vector<LegacyFields>& entries, int32_t kind)
{
    bool failed = false;
    for (const LegacyFields& entry : entries) {
        int32_t id = 0;
        int32_t type = 0;
        if (!legacyIntField(entry, u"ID", id) || !legacyIntField(entry, u"TYPE", type)) continue;
        const int32_t direction = type == 128 ? DeviceIOControl::Output : DeviceIOControl::Input;
        // The accessor is added before its element is known, so an entry that names no usable
        // element still stays in the mapping, unbound.
        ControlAccessor* accessor = addAccessor(direction, id);
        if (!accessor) {
            failed = true;
            continue;
        }
        {
            DualLockBothGuard hold(m_lock);
            // A keyboard entry starts as a button; a MIDI entry keeps the
            // type its mode gives. A refused channel does not fail the entry.
            accessor->importLegacyFields(entry, kind == 1);
        }
        Hcy::GP::String name;
        int32_t valueMode = 1;
        if (kind == 0) {
            name = keyboardElementName(entry);
        } else if (kind == 1) {
            name = midiElementName(entry);
            int32_t mode = 0;
            // For MIDI entries modes 3 and 6 select value mode 0 (offset binary); the rest keep 1
            // (two's complement).
            if (legacyIntField(entry, u"MODE", mode) && (mode == 3 || mode == 6)) valueMode = 0;
        }
        if (name.empty() || !m_device) continue;
        DeviceIOControl* element = m_device->findElement(direction, name);
        if (!element) {
            // The device may create the element on demand. It is then looked up again, since
            // addUnknownControl returns only success or failure.
            if (m_device->addUnknownControl(direction, name, valueMode)) element = m_device->findElement(direction, name);
            if (!element) {
                failed = true;
                continue;
            }
        }
        if (!bindAccessor(accessor, element)) failed = true;
        // Has to follow the binding, because an element without accessors is refused. If several
        // entries name one element, the last one decides its mode.
        setElementValueMode(element, valueMode);
    }
    return failed;
}
