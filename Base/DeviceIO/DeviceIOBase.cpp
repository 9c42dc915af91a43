/*
 * Carries what controller devices have in common: their elements, deck, selected ports, outgoing
 * messages and stored data. Input passes from dispatchInput to the bridge, which holds the
 * bindings, and output passes through the send methods to the manager, so nothing is sent or
 * subscribed before attach has supplied one. Ports are remembered by id and by name, which lets
 * rescanPorts pick up a port that went away and came back. Stored data is parsed whole first, then
 * missing elements are made, then bindings are read, and the remaining settings are applied last.
 * m_lock guards the element list and its name index, and callbacks about removed elements run
 * after it is released.
 */
#include "Base/DeviceIO/DeviceIOBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"

#include "Base/Controls/ChunkBounds.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/Controls/FocusedDeck.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/Storage.h"

#include <algorithm>

#ifndef SORVANE_VERSION_TEXT
#define SORVANE_VERSION_TEXT "0"
#endif

namespace {

// Layout of the stored form: DDAT holds DDIF, DDIV, DDIC and DDPT, and, for a device without a
// fixed mapping, DDDC and DDCB. DDDC holds the lists DDCI and DDCO, whose entries are DCDT chunks.
constexpr int32_t kDeviceData = Hcy::GP::makeChunkId("DDAT");
constexpr int32_t kDeckChunk = Hcy::GP::makeChunkId("DDIF");
constexpr int32_t kVersionChunk = Hcy::GP::makeChunkId("DDIV");
constexpr int32_t kCommentChunk = Hcy::GP::makeChunkId("DDIC");
constexpr int32_t kPortsChunk = Hcy::GP::makeChunkId("DDPT");
constexpr int32_t kDescriptionsChunk = Hcy::GP::makeChunkId("DDDC");
constexpr int32_t kInputsChunk = Hcy::GP::makeChunkId("DDCI");
constexpr int32_t kOutputsChunk = Hcy::GP::makeChunkId("DDCO");
constexpr int32_t kElementChunk = Hcy::GP::makeChunkId("DCDT");
constexpr int32_t kBindingsChunk = Hcy::GP::makeChunkId("DDCB");

// Brings a range limit of either number type or a switch to the float the stored record uses; a
// value of another type is stored as 0.
float rangeAsFloat(const ControlValue& value)
{
    switch (value.type) {
    case ControlValue::Bool: return value.payload.b ? 1.0f : 0.0f;
    case ControlValue::Int: return float(value.payload.i);
    case ControlValue::Float: return value.payload.f;
    default: return 0.0f;
    }
}

// Reads of outside data, each checked against the end of the chunk it lies
// in before anything is read: a count or size from the data never makes a
// read go past its parent, seek backwards or allocate more than the parent
// holds. The first failure sticks.
class BoundedReader {
public:
    explicit BoundedReader(Hcy::GP::Stream& stream) : m_stream(stream) {}

    bool ok() const { return m_ok && m_stream.storage() && m_stream.storage()->isGood(); }
    int64_t position() const { return m_stream.position(); }
    // Answers false so that a check can fail and return in one statement.
    bool fail() { return m_ok = false; }

    bool int32(int64_t end, int32_t& value)
    {
        if (!ok() || end - position() < 4) return fail();
        value = m_stream.readInt32();
        // The storage may turn bad during the read itself, so it is asked again afterwards and a
        // failure is made to stick.
        return ok() || fail();
    }
    bool float32(int64_t end, float& value)
    {
        if (!ok() || end - position() < 4) return fail();
        value = m_stream.readFloat();
        return ok() || fail();
    }
    bool string(int64_t end, Hcy::GP::String& text)
    {
        int32_t units = 0;
        if (!int32(end, units)) return false;
        // The count is in 16-bit units, so 10 units need 20 bytes and are refused when 16 remain.
        // Multiplying in 64 bits keeps a huge count from wrapping past the test, and the reserve
        // below comes only after it.
        if (units < 0 || 2 * int64_t(units) > end - position()) return fail();
        text.clear();
        text.reserve(size_t(units));
        for (int32_t i = 0; i < units; ++i) text.push_back(char16_t(uint16_t(m_stream.readInt16())));
        return ok() || fail();
    }
    bool chunk(int64_t end, Hcy::GP::ChunkHeader& header)
    {
        if (!ok() || !readBoundedChunkHeader(m_stream, end, header)) return fail();
        return true;
    }
    // Forward only: the end of a chunk read with chunk() is never before
    // the position inside it.
    bool seek(int64_t to)
    {
        if (!ok() || to < position()) return fail();
        m_stream.storage()->seek64(to, Hcy::GP::SeekFromStart);
        return ok() || fail();
    }

private:
    Hcy::GP::Stream& m_stream;
    bool m_ok = true;
};

} // namespace

// What a "DDAT" chunk holds, read whole and checked before any of it is
// applied to the device.
struct DeviceIOBase::StoredData {
    // Just the fields that are applied later; the others of an entry are read for checking and
    // dropped.
    struct Element {
        Hcy::GP::String name;
        int32_t valueMode = DeviceIOControl::kInitialValueMode;
    };
    bool hasDeck = false;
    int32_t deck = 0;
    bool hasVersion = false;
    Hcy::GP::String version;
    int32_t revision = 1;
    bool hasComment = false;
    Hcy::GP::String comment;
    bool hasPorts = false;
    Hcy::GP::String inPortName;
    Hcy::GP::String outPortName;
    // Indexed by direction, which requires Input and Output to be 0 and 1.
    std::vector<Element> elements[2];
    // The "DDCB" chunk's payload, read by the bridge once the rest holds.
    int64_t bindingsStart = -1;
    // Both stay -1 when the data has no bindings chunk, and the bridge is then not asked to read.
    int64_t bindingsEnd = -1;
    // End of the whole chunk, where a successful read leaves the stream however far the bindings
    // were read.
    int64_t end = 0;
};

DeviceIOBase::DeviceIOBase(ControlManager* controls, const Hcy::GP::String& typeName, int32_t transportKind,
                           int32_t key1, int32_t key2)
    : m_typeName(typeName), m_transportKind(transportKind), m_key1(key1), m_key2(key2),
      m_bridge(std::make_unique<DeviceIOControlBridge>(this, controls)), m_version(programVersion())
{
    // A keyboard takes no output. Of the other transports, MIDI alone lists output ports
    // separately; the rest send through the port selected as input.
    m_ports.outputSupported = transportKind != DeviceIOPort::Keyboard;
    m_ports.separateOutputs = transportKind == DeviceIOPort::Midi;
    rebuildVersionText();
}

DeviceIOBase::~DeviceIOBase()
{
    // The bridge unbinds from the elements as it goes: it must go first.
    m_bridge.reset();
}

Hcy::GP::String DeviceIOBase::programVersion() { return Hcy::GP::toWideString(SORVANE_VERSION_TEXT); }

bool DeviceIOBase::attach(DeviceIOManager* manager, bool, int32_t)
{
    m_manager = manager;
    // The port lists are filled here for the first time, so selecting a port by id or name before
    // this finds no match.
    if (m_manager) m_manager->collectPorts(m_transportKind, m_key1, m_key2, m_ports);
    return true;
}

// Removes every element in three steps: accessors are unbound while their elements still exist,
// the list is swapped out under the lock, and elementRemoved is called outside it. The elements
// are freed when the local list goes, after those calls. The accessor loop walks a copy, so it
// does not depend on the bridge's own list staying as it is during unbinding.
void DeviceIOBase::clearControls()
{
    // Accessors bound to an element lose it before it goes.
    for (ControlAccessorBase* accessor : std::vector<ControlAccessorBase*>(m_bridge->accessors()))
        if (m_bridge->findElement(accessor)) m_bridge->unbindAccessor(accessor);
    std::vector<std::unique_ptr<DeviceIOControl>> gone;
    {
        CriticalSectionGuard hold(m_lock);
        gone.swap(m_elements);
        m_names.clear();
    }
    for (const auto& element : gone) elementRemoved(element.get());
}

// ---- deck ----

int32_t DeviceIOBase::effectiveDeck() const
{
    const int32_t deck = deckAssignment();
    if (deck == FocusDeck) return focusedDeckIndex();
    // Assignments lie one above the deck index, so an assignment of 3 gives deck 2. Anything
    // outside the range has no deck and gives -1.
    if (deck >= DeckA && deck <= DeckD) return deck - 1;
    return -1;
}

// Answers true once per change, since the new deck is remembered at once. With the focus
// assignment the deck can change without the assignment changing, which is why the result of
// effectiveDeck is compared.
bool DeviceIOBase::updateEffectiveDeck()
{
    const int32_t deck = effectiveDeck();
    if (deck == m_lastEffectiveDeck) return false;
    m_lastEffectiveDeck = deck;
    return true;
}

// ---- configuration ----

void DeviceIOBase::remapDeck(int32_t from, int32_t to) { m_bridge->remapDecks(from, to); }

// Gives 1 when the bridge answers true and 0 otherwise. The modified mark is cleared either way,
// so the import does not itself count as a change.
int32_t DeviceIOBase::importLegacyMapping(const std::vector<std::map<Hcy::GP::String, Hcy::GP::String>>& entries,
                                          int32_t kind)
{
    const bool failed = m_bridge->importKeyValueMapping(entries, kind);
    clearMappingModified();
    return failed ? 1 : 0;
}

bool DeviceIOBase::setComment(const Hcy::GP::String& text)
{
    m_comment = text;
    return true;
}

// Version "0" at revision 3 becomes "0 / 3". The text is a cached copy, so it has to be rebuilt
// after either part changes.
void DeviceIOBase::rebuildVersionText() { m_versionText = m_version + u" / " + Hcy::GP::toWideString(std::to_string(m_revision)); }

// ---- ports ----

void DeviceIOBase::connectInput(bool connect)
{
    // Works on the record in m_inPort, so callers fill that and set m_hasInPort before connecting,
    // and disconnect before they replace it.
    if (!m_manager || !m_hasInPort) return;
    if (connect)
        m_manager->subscribeInput(this, m_inPort);
    else
        m_manager->unsubscribeInput(this, m_inPort);
}

// Makes the port of that id the input; a negative id selects none. An id that is not listed is
// still kept, without a port record, and rescanPorts connects it should it be listed later. The
// steps after the first block run for an unchanged id too, which rescanPorts uses to refresh name,
// status and outputs.
bool DeviceIOBase::selectInPort(int32_t portId)
{
    if (portId != inPortId()) {
        // Has to come first: unsubscribing needs the old port record and m_hasInPort still set.
        connectInput(false);
        m_hasInPort = false;
        // Stored atomically with release order, so another thread may read the id while the
        // selection changes here.
        m_inPortId.store(portId, std::memory_order_release);
        if (portId >= 0) {
            for (const DeviceIOPort& port : m_ports.inputs) {
                if (port.portId != portId) continue;
                m_inPort = port;
                m_hasInPort = true;
                connectInput(true);
                break;
            }
        }
        markChanged();
    }
    // Without a port the old name stays, so the port can be looked for again.
    if (m_hasInPort) m_inPortName = m_inPort.name;
    // The output is the input port itself where the transport has no
    // output ports of its own.
    if (m_ports.outputSupported && !m_ports.separateOutputs) selectOutPort(portId);
    if (m_manager) m_manager->updateConnectionStatus();
    if (m_hasInPort) flushOutputs();
    // Judged by the id alone and reported on a change only: going from port 3 to port 5 calls
    // neither hook, going from 3 to none calls the disconnect hook once.
    const bool connected = portId >= 0;
    if (connected != m_inConnected) {
        m_inConnected = connected;
        if (connected)
            onInPortConnected();
        else
            onInPortDisconnected();
    }
    return true;
}

// Selects the first listed port of that name. When there is none the input is deselected and false
// is returned, with the name remembered for the next rescan.
bool DeviceIOBase::selectInPortByName(const Hcy::GP::String& name)
{
    m_inPortName = name;
    // No name names no port (nameless ports are told apart by id only).
    for (const DeviceIOPort& port : m_ports.inputs) {
        if (!name.empty() && port.name == name) return selectInPort(port.portId);
    }
    selectInPort(kNoPort);
    // A port of that name may come back: the name stays.
    m_inPortName = name;
    return false;
}

bool DeviceIOBase::selectOutPort(int32_t portId)
{
    if (portId != m_outPortId) {
        if (m_hasOutPort && m_manager) m_manager->releasePort(m_outPort);
        m_hasOutPort = false;
        m_outPortId = portId;
        // A transport without output ports of its own finds its output among the inputs, under the
        // same id.
        const std::vector<DeviceIOPort>& candidates = m_ports.separateOutputs ? m_ports.outputs : m_ports.inputs;
        if (portId >= 0) {
            for (const DeviceIOPort& port : candidates) {
                if (port.portId != portId) continue;
                m_outPort = port;
                m_hasOutPort = true;
                // The input port of a transport without output ports is
                // opened by its subscription already.
                if (m_manager && m_ports.separateOutputs) m_manager->acquirePort(m_outPort);
                break;
            }
        }
        markChanged();
    }
    if (m_hasOutPort) m_outPortName = m_outPort.name;
    return true;
}

bool DeviceIOBase::selectOutPortByName(const Hcy::GP::String& name)
{
    // Elsewhere the output follows the input in selectInPort, so a name given here is neither used
    // nor remembered.
    if (!m_ports.outputSupported || !m_ports.separateOutputs) return false;
    m_outPortName = name;
    for (const DeviceIOPort& port : m_ports.outputs) {
        if (!name.empty() && port.name == name) return selectOutPort(port.portId);
    }
    selectOutPort(kNoPort);
    m_outPortName = name;
    return false;
}

// Chooses a port where there is no choice to make. Each list is judged by itself, and one that is
// empty or has several ports leaves its selection as it was.
void DeviceIOBase::selectSinglePorts()
{
    if (m_ports.inputs.size() == 1) selectInPort(m_ports.inputs.front().portId);
    if (m_ports.outputs.size() == 1) selectOutPort(m_ports.outputs.front().portId);
}

// Lists the ports anew and reconciles the selection with them: a selected id still present is
// refreshed, otherwise the remembered name is tried, which may find the device again under a new
// id or deselect it.
void DeviceIOBase::rescanPorts()
{
    if (m_manager) m_manager->collectPorts(m_transportKind, m_key1, m_key2, m_ports);
    // A port still listed under its id is the same port (ids are never
    // given twice): it stays. One that went is looked for by name.
    const auto listed = [](const std::vector<DeviceIOPort>& list, int32_t id) -> const DeviceIOPort* {
        // The test for a negative id keeps "no port" from matching a record that has no valid id.
        for (const DeviceIOPort& port : list)
            if (id >= 0 && port.portId == id) return &port;
        return nullptr;
    };
    if (const DeviceIOPort* same = listed(m_ports.inputs, inPortId())) {
        m_inPort = *same;
        // The id was selected while no such port was listed. selectInPort would see an unchanged
        // id and skip connecting, so it is done here.
        if (!m_hasInPort) {
            m_hasInPort = true;
            connectInput(true);
        }
        selectInPort(same->portId);
    } else if (!m_inPortName.empty() || hasInputPort()) {
        // A copy is passed because the function takes a reference and writes m_inPortName while it
        // is still using the name.
        selectInPortByName(Hcy::GP::String(m_inPortName));
    }
    if (!m_ports.separateOutputs) return;
    if (const DeviceIOPort* same = listed(m_ports.outputs, m_outPortId)) {
        m_outPort = *same;
        if (!m_hasOutPort) {
            // As with the input: selectOutPort skips an unchanged id, so a port listed only now is
            // acquired here.
            m_hasOutPort = true;
            if (m_manager) m_manager->acquirePort(m_outPort);
        }
        selectOutPort(same->portId);
    } else if (!m_outPortName.empty() || m_outPortId != kNoPort) {
        selectOutPortByName(Hcy::GP::String(m_outPortName));
    }
}

// ---- elements ----

DeviceIOControl* DeviceIOBase::addElement(std::unique_ptr<DeviceIOControl> element)
{
    if (!element) return nullptr;
    CriticalSectionGuard hold(m_lock);
    m_elements.push_back(std::move(element));
    DeviceIOControl* added = m_elements.back().get();
    // A second element of the same direction and name does not replace the first in the index; it
    // stays reachable by position alone. The returned pointer survives growth of the list, since
    // the list holds owning pointers and not the elements themselves.
    m_names.emplace(std::pair{added->direction, added->name}, added);
    return added;
}

DeviceIOControl* DeviceIOBase::findElement(int32_t direction, const Hcy::GP::String& name) const
{
    CriticalSectionGuard hold(m_lock);
    auto it = m_names.find(std::pair{direction, name});
    return it == m_names.end() ? nullptr : it->second;
}

size_t DeviceIOBase::elementCount() const
{
    CriticalSectionGuard hold(m_lock);
    return m_elements.size();
}

size_t DeviceIOBase::elementCount(int32_t direction) const
{
    CriticalSectionGuard hold(m_lock);
    return size_t(std::count_if(m_elements.begin(), m_elements.end(),
                                [direction](const auto& e) { return e->direction == direction; }));
}

// The index counts elements of one direction in the order they were added. With input, output,
// input in the list, input 1 is the third element. Null when there are fewer.
DeviceIOControl* DeviceIOBase::element(int32_t direction, int32_t index) const
{
    if (index < 0) return nullptr;
    CriticalSectionGuard hold(m_lock);
    for (const auto& element : m_elements) {
        if (element->direction != direction) continue;
        if (index-- == 0) return element.get();
    }
    return nullptr;
}

// Same lookup as element, for callers that must not wait. Null can also mean that the lock was
// busy, so it does not prove the element is missing.
DeviceIOControl* DeviceIOBase::tryControl(int32_t direction, int32_t index) const
{
    if (index < 0 || !m_lock.tryEnter()) return nullptr;
    DeviceIOControl* found = nullptr;
    for (const auto& element : m_elements) {
        if (element->direction != direction) continue;
        if (index-- == 0) {
            found = element.get();
            break;
        }
    }
    // Reached from both ends of the loop; a return placed between tryEnter and this line would
    // leave the lock held.
    m_lock.leave();
    return found;
}

// The base makes no elements on demand. readDeviceData then reports a stored element it does not
// know as a partial read.
bool DeviceIOBase::addUnknownControl(int32_t, const Hcy::GP::String&, int32_t) { return false; }

// ---- output messages ----

bool DeviceIOBase::sendMessage(const DeviceIOMessage& message)
{
    // False while no manager is attached.
    return m_manager && m_manager->sendDeviceMessage(this, message);
}

bool DeviceIOBase::sendShortMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Midi;
    message.status = status;
    // Data bytes are 7 bits on the wire: one with bit 7 set would be read
    // as a status byte and take the messages after it with it, whichever
    // device sent it.
    message.data1 = data1 & 0x7F;
    message.data2 = data2 & 0x7F;
    return sendMessage(message);
}

// The channel is or-ed into the low four bits, which the status must leave clear: 0x90 with
// channel 2 gives 0x92. Channel 17 wraps to 1.
bool DeviceIOBase::sendChannelMessage(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2)
{
    return sendShortMidi(uint8_t(status | (channel & 0x0F)), data1, data2);
}

bool DeviceIOBase::sendSysEx(uint32_t manufacturerId, int32_t length, const uint8_t* bytes)
{
    // An empty payload may come with a null pointer; a non-empty one may not.
    if (length < 0 || (length > 0 && !bytes)) return false;
    Hcy::AB::MidiSysExEvent* record = Hcy::AB::createEventRecord(uint32_t(length));
    if (!record) return false;
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Midi;
    // The message takes ownership before the record is filled. The raw pointer stays usable below
    // because the message lives to the end of the function.
    message.sysEx = Hcy::AB::SysExRecordShared(record, Hcy::AB::SysExDeleter{});
    record->message[0] = 0xF0;
    // The id goes out as three bytes, highest first: 0x010203 becomes 01 02 03. Its top eight bits
    // are dropped.
    record->message[1] = uint8_t(manufacturerId >> 16);
    record->message[2] = uint8_t(manufacturerId >> 8);
    record->message[3] = uint8_t(manufacturerId);
    for (int32_t i = 0; i < length; ++i) record->setByte(uint32_t(i), bytes[i] & 0x7F);
    // Counts the payload bytes alone, without the start byte and the id.
    record->length = uint32_t(length);
    return sendMessage(message);
}

// 300 is 2 * 128 + 44, so with a count of 2 the output is 44, 2 when the low group goes first and
// 2, 44 otherwise. The caller provides room for count bytes, and count must not exceed 5, since a
// sixth group would shift a 32-bit value by 35. The unsigned cast makes a negative value split by
// its bit pattern.
void DeviceIOBase::splitSevenBitGroups(int32_t value, int32_t count, bool lowFirst, uint8_t* out)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t group = uint8_t((uint32_t(value) >> (7 * i)) & 0x7F);
        out[lowFirst ? i : count - 1 - i] = group;
    }
}

// ---- device data ----

void DeviceIOBase::writeControlDescriptions(Hcy::GP::Stream& stream, int32_t direction) const
{
    // Pointers are gathered under the lock and written after it is released, so no stream work
    // happens while it is held. The elements must not be removed until the writing ends.
    std::vector<const DeviceIOControl*> list;
    {
        CriticalSectionGuard hold(m_lock);
        for (const auto& element : m_elements)
            if (element->direction == direction) list.push_back(element.get());
    }
    stream.writeInt32(int32_t(list.size()));
    for (const DeviceIOControl* element : list) {
        const int64_t size = stream.beginChunk(kElementChunk);
        stream.writeString(element->name);
        stream.writeInt32(element->supportedTypes);
        stream.writeFloat(rangeAsFloat(element->rangeLow));
        stream.writeFloat(rangeAsFloat(element->rangeHigh));
        stream.writeInt32(element->valueMode);
        // The device's key may be a pointer: its low 32 bits are kept for
        // the record, never read back as a key.
        stream.writeInt32(int32_t(uint32_t(element->deviceKey & 0xFFFFFFFFu)));
        stream.endChunk(size);
    }
}

bool DeviceIOBase::writeDeviceData(Hcy::GP::Stream& stream)
{
    // Reading and clearing the mark in one step means a change made during the write marks the
    // device again. After a change, revision 3 is written as 4; a further write without changes
    // writes 4 again.
    if (m_modified.exchange(false, std::memory_order_acq_rel)) {
        ++m_revision;
        rebuildVersionText();
    }
    bool result = true;
    const int64_t all = stream.beginChunk(kDeviceData);
    int64_t size = stream.beginChunk(kDeckChunk);
    stream.writeInt32(deckAssignment());
    stream.endChunk(size);
    size = stream.beginChunk(kVersionChunk);
    stream.writeString(m_version);
    stream.writeInt32(m_revision);
    stream.endChunk(size);
    size = stream.beginChunk(kCommentChunk);
    stream.writeString(m_comment);
    stream.endChunk(size);
    size = stream.beginChunk(kPortsChunk);
    stream.writeString(m_inPortName);
    stream.writeString(m_outPortName);
    stream.endChunk(size);
    // A fixed mapping has nothing to store beyond deck, version, comment and ports.
    if (hasFixedMapping() != 1) {
        const int64_t descriptions = stream.beginChunk(kDescriptionsChunk);
        size = stream.beginChunk(kInputsChunk);
        writeControlDescriptions(stream, DeviceIOControl::Input);
        stream.endChunk(size);
        size = stream.beginChunk(kOutputsChunk);
        writeControlDescriptions(stream, DeviceIOControl::Output);
        stream.endChunk(size);
        stream.endChunk(descriptions);
        size = stream.beginChunk(kBindingsChunk);
        result = m_bridge->writeChunk(stream);
        stream.endChunk(size);
    }
    // The chunk is closed first and the earlier result joined after, so a failed bindings write
    // still leaves the outer chunk ended.
    result = stream.endChunk(all) && result;
    return result && stream.storage() && stream.storage()->isGood();
}

// Fills `out` without touching the device, so a refusal at any point needs no undoing there.
// Children may come in any order, and a missing one leaves its has-flag false.
int32_t DeviceIOBase::parseDeviceData(Hcy::GP::Stream& stream, int64_t parentEnd, StoredData& out)
{
    BoundedReader in(stream);
    Hcy::GP::ChunkHeader top;
    if (!in.chunk(parentEnd, top) || top.id != kDeviceData) return ReadRefused;
    const int64_t end = top.end();
    out.end = end;
    while (in.position() < end) {
        Hcy::GP::ChunkHeader child;
        if (!in.chunk(end, child)) return ReadRefused;
        const int64_t childEnd = child.end();
        switch (child.id) {
        case kDeckChunk:
            if (!in.int32(childEnd, out.deck)) return ReadRefused;
            out.hasDeck = true;
            break;
        case kVersionChunk:
            if (!in.string(childEnd, out.version) || !in.int32(childEnd, out.revision)) return ReadRefused;
            out.hasVersion = true;
            break;
        case kCommentChunk:
            if (!in.string(childEnd, out.comment)) return ReadRefused;
            out.hasComment = true;
            break;
        case kPortsChunk:
            if (!in.string(childEnd, out.inPortName) || !in.string(childEnd, out.outPortName)) return ReadRefused;
            out.hasPorts = true;
            break;
        case kDescriptionsChunk:
            while (in.position() < childEnd) {
                Hcy::GP::ChunkHeader list;
                if (!in.chunk(childEnd, list)) return ReadRefused;
                const int64_t listEnd = list.end();
                if (list.id == kInputsChunk || list.id == kOutputsChunk) {
                    std::vector<StoredData::Element>& elements =
                        out.elements[list.id == kInputsChunk ? DeviceIOControl::Input : DeviceIOControl::Output];
                    int32_t count = 0;
                    if (!in.int32(listEnd, count)) return ReadRefused;
                    // An entry takes at least 4 bytes, so with 100 bytes left a count above 25 is
                    // refused before the loop starts.
                    if (count < 0 || int64_t(count) > (listEnd - in.position()) / 4) return ReadRefused;
                    for (int32_t n = 0; n < count; ++n) {
                        Hcy::GP::ChunkHeader entry;
                        if (!in.chunk(listEnd, entry) || entry.id != kElementChunk) return ReadRefused;
                        const int64_t entryEnd = entry.end();
                        StoredData::Element element;
                        // Capabilities, range and key are read to check that the entry is complete
                        // and then dropped; the device's own elements define them.
                        int32_t capabilities = 0;
                        float low = 0;
                        float high = 0;
                        int32_t key = 0;
                        if (!in.string(entryEnd, element.name) || !in.int32(entryEnd, capabilities) ||
                            !in.float32(entryEnd, low) || !in.float32(entryEnd, high) ||
                            !in.int32(entryEnd, element.valueMode) || !in.int32(entryEnd, key))
                            return ReadRefused;
                        elements.push_back(std::move(element));
                        // Bytes after the known fields of an entry are skipped, so a longer entry
                        // can still be read.
                        if (!in.seek(entryEnd)) return ReadRefused;
                    }
                }
                if (!in.seek(listEnd)) return ReadRefused;
            }
            break;
        case kBindingsChunk:
            // Only located here. The bridge can read the bindings once the elements they name
            // exist.
            out.bindingsStart = in.position();
            out.bindingsEnd = childEnd;
            break;
        default:
            break;
        }
        // Steps over chunks of unknown id and over unread rest in known ones.
        if (!in.seek(childEnd)) return ReadRefused;
    }
    return in.ok() ? ReadComplete : ReadRefused;
}

int32_t DeviceIOBase::readDeviceData(int32_t, Hcy::GP::Stream& stream, int64_t parentEnd)
{
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage || !storage->isGood()) return ReadRefused;
    const int64_t start = stream.position();
    // A negative end stands for a chunk without a parent, bounded by the storage itself.
    if (parentEnd < 0) parentEnd = Hcy::GP::storageSize64(*storage);
    const auto refuse = [&] {
        // Nothing was taken: the caller finds the stream where it was.
        if (storage->isGood()) storage->seek64(start, Hcy::GP::SeekFromStart);
        return int32_t(ReadRefused);
    };
    StoredData data;
    if (parseDeviceData(stream, parentEnd, data) != ReadComplete) return refuse();

    int32_t result = ReadComplete;
    // Elements the device makes on demand come first: the bindings name
    // them. Should the bindings be refused, they go again.
    std::vector<DeviceIOControl*> made;
    for (int32_t direction : {int32_t(DeviceIOControl::Input), int32_t(DeviceIOControl::Output)}) {
        for (const StoredData::Element& stored : data.elements[direction]) {
            if (findElement(direction, stored.name)) continue;
            if (addUnknownControl(direction, stored.name, stored.valueMode)) {
                if (DeviceIOControl* element = findElement(direction, stored.name)) made.push_back(element);
            } else {
                // Taking the maximum keeps the worse outcome and relies on ReadPartly being
                // greater than ReadComplete.
                result = std::max(result, int32_t(ReadPartly));
            }
        }
    }
    if (data.bindingsStart >= 0) {
        storage->seek64(data.bindingsStart, Hcy::GP::SeekFromStart);
        const int32_t bindings = m_bridge->readChunk(stream, data.bindingsEnd);
        if (bindings == ReadRefused || !storage->isGood()) {
            // Takes back just the elements made above. They are moved out under the lock and kept
            // alive until elementRemoved has been called for each.
            std::vector<std::unique_ptr<DeviceIOControl>> gone;
            {
                CriticalSectionGuard hold(m_lock);
                for (DeviceIOControl* element : made) {
                    auto it = std::find_if(m_elements.begin(), m_elements.end(),
                                           [element](const auto& e) { return e.get() == element; });
                    if (it == m_elements.end()) continue;
                    gone.push_back(std::move(*it));
                    auto named = m_names.find(std::pair{element->direction, element->name});
                    // The name may belong to another element, whose index entry has to stay.
                    if (named != m_names.end() && named->second == element) m_names.erase(named);
                    m_elements.erase(it);
                }
            }
            for (const auto& element : gone) elementRemoved(element.get());
            // Deck, version, comment, ports and value modes have not been touched at this point.
            return refuse();
        }
        result = std::max(result, bindings);
    }

    // Covers elements that were there before as well as those just made; a stored name without an
    // element is passed over.
    for (int32_t direction : {int32_t(DeviceIOControl::Input), int32_t(DeviceIOControl::Output)}) {
        for (const StoredData::Element& stored : data.elements[direction])
            if (DeviceIOControl* element = findElement(direction, stored.name)) element->valueMode = stored.valueMode;
    }
    // A value outside 0..kDecks is replaced by 0.
    if (data.hasDeck) setDeckAssignment(data.deck > kDecks || data.deck < 0 ? 0 : data.deck);
    if (data.hasVersion) {
        m_version = data.version;
        m_revision = data.revision;
        rebuildVersionText();
    }
    if (data.hasComment) m_comment = data.comment;
    if (data.hasPorts) {
        // A stored port that is absent now leaves its name behind, and a later rescanPorts
        // connects it when it appears.
        selectInPortByName(data.inPortName);
        selectOutPortByName(data.outPortName);
    }
    storage->seek64(data.end, Hcy::GP::SeekFromStart);
    // A device as it was stored is unchanged.
    clearMappingModified();
    return result;
}

// ---- input ----

// The device's input thread: no allocation, never waits.
bool DeviceIOBase::dispatchInput(DeviceIOControl* element, const ControlValue& value)
{
    // A value that arrives while the device is blocked or the input gate is closed is dropped, not
    // kept for later.
    if (isInputBlocked() || !isControllerInputOpen()) return false;
    return m_bridge->handleInput(element, value);
}

// The base understands no messages and, below, no keys; false tells the caller that the input was
// not used.
bool DeviceIOBase::handleInput(const DeviceIOPort&, const DeviceIOMessage&) { return false; }

bool DeviceIOBase::handleKey(bool, uint32_t, bool) { return false; }

// Audio thread: no allocation, no lock (the bridge only tries its own).
void DeviceIOBase::refreshMapping(int32_t) { m_bridge->processScratch(); }

void DeviceIOBase::tickCountdowns() { m_bridge->processCountdowns(); }
