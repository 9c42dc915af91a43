/*
 * Keeps the controller devices and the ports they use, and carries messages both ways between
 * them. Input from MIDI, HID, hardware-service and keyboard sources becomes a DeviceIOMessage and
 * passes through dispatchInput to the devices subscribed to that port; output from a device goes
 * through sendDeviceMessage to the port's OS device. Port lists are rebuilt by rescanPorts, which
 * tick runs when a rescan was asked for, and tick also drives the deck snapshot and the devices'
 * outputs. Three locks share the work: one for the device list, one for the port tables and one
 * for the subscriptions; where the last two are needed together, the port lock is taken first.
 * Input threads just try the input lock, and releases that find it busy are parked and delivered
 * later.
 */
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOMidiPorts.h"
#include "Base/DeviceIO/SorvaneHID.h"
#include "Base/DeviceIO/SorvaneHWL.h"
#include "libs/uia/AsyncEvent.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/Log.h"
#include "libs/ab/MidiEvent.h"

#include <algorithm>
#include <cstring>

namespace {

// The flag sink is a plain function without a context argument, so the manager it should reach is
// kept here. Null means that a flag is discarded.
std::atomic<DeviceIOManager*> g_flagOwner{nullptr};

// The pointer is read once into a local, so the null test and the call use the same manager even
// if another thread changes the owner in between.
void forwardDeviceIOFlag(uint8_t flag)
{
    if (DeviceIOManager* manager = g_flagOwner.load(std::memory_order_acquire)) manager->setDeviceIOFlag(flag);
}

} // namespace

DeviceIOManager::DeviceIOManager(ControlManager* controls, std::function<void()> inputActivity)
    : m_controls(controls), m_inputActivity(std::move(inputActivity)), m_autoConfig(std::make_unique<DeviceIOAutoConfig>(this, false))
{
    // Stored before the sink is installed, so that the first flag forwarded already finds this
    // manager. A manager made later takes the place over.
    g_flagOwner.store(this, std::memory_order_release);
    setDeviceIOFlagSink(&forwardDeviceIOFlag);
    // With growth off, a push that finds no free node fails instead of allocating;
    // noteControlChange counts such failures.
    m_modifierChanges.setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<SModifierChangeNotification>::GrowNever);
    m_modifierChanges.reserve(kModifierChangeNodes);
    // Holds as many entries as the stack has nodes, so that draining a full stack in
    // applyModifierChanges need not reallocate.
    m_changes.reserve(kModifierChangeNodes);
    // Every device gets everything with the first snapshot.
    m_deckState.init(nullptr);
}

// The order matters: the sources that call into this object are cut off first, then the devices
// release their ports, then ports still open are closed, and the HID and hardware-service objects
// go at the end because releasing a port still uses them.
DeviceIOManager::~DeviceIOManager()
{
    // The exchange succeeds only while this manager is the owner, so destroying an older manager
    // leaves a newer one's sink in place. A local copy is needed because a failed exchange writes
    // the current owner into it.
    DeviceIOManager* self = this;
    if (g_flagOwner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) setDeviceIOFlagSink(nullptr);
    for (Control* control : m_watched) control->unregisterSink(this);
    m_autoConfig.reset();
    shutDownDevices();
    // What is still open (a port acquired by no device) is closed.
    {
        CriticalSectionGuard hold(m_portLock);
        for (PortTable& table : m_tables) {
            for (auto& [id, open] : table.open) {
                // The loop has no kind number at hand, so the MIDI table is recognised by its
                // address. A user count above zero means releasePort has not closed the port yet.
                if (open.users > 0 && open.osDevice && m_midi && &table == &m_tables[DeviceIOPort::Midi])
                    m_midi->close(open.osDevice);
            }
            table.open.clear();
        }
    }
    // The HID devices go last: their read threads end when they close.
    if (m_hid) {
        // The listener holds a reference to this manager, so it is taken off before the HID object
        // is torn down.
        m_hid->removeListener(m_hidEvents.get());
        m_hid.reset();
    }
    if (m_hwl) {
        // Listener and sink are both detached before the stop, so values and unit events still
        // under way have no route into a manager that is being destroyed.
        m_hwl->removeListener(m_hidEvents.get());
        m_hwl->removeSink(m_hwlSink.get());
        m_hwl->stop();
        m_hwl.reset();
    }
}

namespace {

// The HID devices' events reach the manager's event handling.
class HidEventTarget : public Hcy::UIA::EventTarget {
public:
    explicit HidEventTarget(DeviceIOManager& manager) : m_manager(manager) {}
    // setHwl registers the same target, so events about hardware-service units arrive here as well
    // as those about HID devices.
    bool handleEvent(int32_t type, void* event) override { return m_manager.handleEvent(type, event); }

private:
    DeviceIOManager& m_manager;
};

} // namespace

namespace {

// The hardware service's element values, as hardware-service input on the
// unit's port (receive threads: no allocation).
class HwlInput : public SorvaneHWLSink {
public:
    // The service is kept beside the manager because each callback names a controller, while the
    // manager's input is addressed by port id; portIdOf translates between them.
    HwlInput(DeviceIOManager& manager, SorvaneHWL& hwl) : m_manager(manager), m_hwl(hwl) {}
    // Value type 0 is one byte long. The address of the parameter is enough, since
    // onHardwareServiceInput copies the value before it dispatches.
    void onHwlBool(Hcy::HWL2::Controller* c, uint32_t id, uint8_t value, uint64_t stamp) override
    {
        m_manager.onHardwareServiceInput(m_hwl.portIdOf(c), 0, int32_t(id), int64_t(stamp), &value);
    }
    // Value type 1: the four bytes of the float are passed as they are, without conversion to an
    // integer.
    void onHwlFloat(Hcy::HWL2::Controller* c, uint32_t id, float value, uint64_t stamp) override
    {
        m_manager.onHardwareServiceInput(m_hwl.portIdOf(c), 1, int32_t(id), int64_t(stamp), &value);
    }
    void onHwlInt(Hcy::HWL2::Controller* c, uint32_t id, int32_t value, uint64_t stamp) override
    {
        m_manager.onHardwareServiceInput(m_hwl.portIdOf(c), 2, int32_t(id), int64_t(stamp), &value);
    }
    void onHwlTriple(Hcy::HWL2::Controller* c, uint32_t id, uint32_t a, uint32_t b, uint8_t d, uint64_t stamp) override
    {
        // Value type 3 is read as 12 bytes, so the 8-bit third part is widened to 32 bits to give
        // three equal elements.
        const int32_t triple[3] = {int32_t(a), int32_t(b), int32_t(d)};
        m_manager.onHardwareServiceInput(m_hwl.portIdOf(c), 3, int32_t(id), int64_t(stamp), triple);
    }

private:
    DeviceIOManager& m_manager;
    SorvaneHWL& m_hwl;
};

} // namespace

// Replaces the hardware service. The old one is detached and stopped before it is destroyed, and a
// null argument leaves the manager without a service.
void DeviceIOManager::setHwl(std::unique_ptr<SorvaneHWL> hwl)
{
    if (m_hwl) {
        m_hwl->removeListener(m_hidEvents.get());
        m_hwl->removeSink(m_hwlSink.get());
        m_hwl->stop();
    }
    m_hwl = std::move(hwl);
    if (!m_hwl) return;
    // Shared with setHid: whichever is called first makes it. It refers to the manager alone, so
    // it outlives a change of service.
    if (!m_hidEvents) m_hidEvents = std::make_unique<HidEventTarget>(*this);
    // Made anew for each service because it holds a reference to that service. The assignment
    // above has destroyed the old service by now, so nothing can still call the sink replaced
    // here.
    m_hwlSink = std::make_unique<HwlInput>(*this, *m_hwl);
    // Sink and listener are in place before the start, so that nothing the service reports while
    // starting is missed.
    m_hwl->addSink(m_hwlSink.get());
    m_hwl->addListener(m_hidEvents.get());
    m_hwl->start();
    std::vector<Hcy::HWL2::Controller*> units;
    m_hwl->listControllers(units);
    // Version 0 stands for no answer. Otherwise the number holds three parts of 8 bits, the first
    // at the top: 0x020A05 gives 0x02, 0x0A and 0x05 and is logged as 2.10.5.
    writeLog(kLogInfo, Hcy::HWL2::Controller::serviceVersion() == 0
                           ? "The hardware service did not answer (looked for " +
                                 std::to_string(m_hwl->serviceLookMs()) + " ms, at most " +
                                 std::to_string(SorvaneHWL::kServiceLookMs) +
                                 "): the maker's controllers are not available in this run."
                           : "Hardware service version " + std::to_string(Hcy::HWL2::Controller::serviceVersion() >> 16) +
                                 "." + std::to_string((Hcy::HWL2::Controller::serviceVersion() >> 8) & 0xFF) + "." +
                                 std::to_string(Hcy::HWL2::Controller::serviceVersion() & 0xFF) + ", " +
                                 std::to_string(units.size()) + " controller units present");
    // The ports for the units are not made here but by syncHwl, when the rescan runs.
    requestRescan();
}

// Replaces the HID object; the old one loses its listener before the assignment destroys it. Null
// leaves the manager without HID.
void DeviceIOManager::setHid(std::unique_ptr<SorvaneHID> hid)
{
    if (m_hid) m_hid->removeListener(m_hidEvents.get());
    m_hid = std::move(hid);
    if (!m_hid) return;
    if (!m_hidEvents) m_hidEvents = std::make_unique<HidEventTarget>(*this);
    // Scanned before the list is read, so that the log line counts the devices present now.
    m_hid->rescan();
    std::vector<Hcy::HWL::HIDDevice*> found;
    m_hid->listDevices(found);
    writeLog(kLogInfo, "HID devices found at start: " + std::to_string(found.size()) + " (" +
                           std::to_string(m_hid->unopenablePaths().size()) + " the user may not open)");
    // It reports every device it knows at once: a rescan follows on the
    // next tick.
    m_hid->addListener(m_hidEvents.get());
}

// registerFactories walks this table from top to bottom, so its order becomes the order of the
// registered types and of their names in the log. The table is built on the first call, and the
// reference returned stays valid afterwards.
const std::vector<DeviceIOManager::TypeRow>& DeviceIOManager::deviceTypeTable()
{
    static const std::vector<TypeRow> table = {
        {kGenericMidi, true},
        {kGenericKeyboard, true},
        {u"Corvid.Plover40", false},
        {u"Corvid.Plover60", false},
        {u"Corvid.Plover80", false},
        {u"Corvid.Osprey70", false},
        {u"Corvid.Egret-QX1", false},
        {u"Veyra.VR-4500", false},
        {u"Sorvane.Plexton Tarn", false},
        {u"Tallis.Brindle.Deck A", false},
        {u"Tallis.Brindle.Deck B", false},
        {u"Tallis.Tessel.Main", false},
        {u"Tallis.Tessel.FX", false},
        {u"Corvid.Kestrel-QX1", false},
        {u"Sorvane.Plexton Mesa.User", false},
        {u"Sorvane.Plexton Mesa.Default", false},
        {u"Sorvane.Plexton Butte.User", false},
        {u"Sorvane.Plexton Butte.Default", false},
    };
    return table;
}

// Adds a type under a name that must be new. An empty factory is accepted here, but
// findOrCreateDevice then returns null for the type.
bool DeviceIOManager::registerFactory(const Hcy::GP::String& typeName, DeviceFactory factory, bool generic)
{
    // A second factory under a name would be used for devices restored
    // later while the devices made so far are of the first: refused.
    for (const FactoryEntry& entry : m_types) {
        if (entry.typeName == typeName) {
            writeLog(kLogWarning, u"Device type \"" + typeName + u"\" is registered already; the second is refused.");
            return false;
        }
    }
    lock();
    m_types.push_back(FactoryEntry{typeName, std::move(factory), generic});
    unlock();
    return true;
}

// Registers what the table and the given map have in common. A name in the map without a table row
// is ignored, and so is a row whose factory is missing or empty.
void DeviceIOManager::registerFactories(const std::map<Hcy::GP::String, DeviceFactory>& available)
{
    for (const TypeRow& row : deviceTypeTable()) {
        auto it = available.find(row.name);
        if (it != available.end() && it->second) registerFactory(row.name, it->second, row.generic);
    }
}

// Has to run after the factories are registered: a row is passed to the automatic configuration
// only if its type is found among them, and a type registered later is not picked up by itself.
void DeviceIOManager::registerKnownDevices()
{
    struct Row {
        // The two keys have the form that the port scans store in a port's id1 and id2: vendor and
        // product id for HID, the record's key1 and model type for the hardware service.
        int32_t kind, key1, key2;
        const char16_t* type;
        int32_t maximum;
    };
    static const Row rows[] = {
        {DeviceIOPort::HardwareService, 1, 1, u"Sorvane.Plexton Tarn", 2},
        {DeviceIOPort::HardwareService, 1, 3, u"Sorvane.Plexton Butte.Default", 1},
        {DeviceIOPort::HardwareService, 1, 2, u"Sorvane.Plexton Mesa.Default", 1},
        {DeviceIOPort::Hid, kCorvidVendorId, kPlover40, u"Corvid.Plover40", 4},
        {DeviceIOPort::Hid, kCorvidVendorId, kPlover60, u"Corvid.Plover60", 4},
        {DeviceIOPort::Hid, kCorvidVendorId, kPlover80, u"Corvid.Plover80", 4},
        {DeviceIOPort::Hid, kCorvidVendorId, kOsprey70, u"Corvid.Osprey70", 1},
        {DeviceIOPort::Hid, kCorvidVendorId, kKestrelQX1, u"Corvid.Kestrel-QX1", 1},
        {DeviceIOPort::Hid, kCorvidVendorId, kEgretQX1, u"Corvid.Egret-QX1", 1},
    };
    for (const Row& row : rows) {
        // A model this program has no class for is not made automatically.
        const bool known = std::any_of(m_types.begin(), m_types.end(),
                                       [&](const FactoryEntry& e) { return e.typeName == row.type; });
        if (known) m_autoConfig->registerEntry(row.kind, row.key1, row.key2, row.type, row.maximum);
    }
}

// Makes a new device on each successful call; what it looks up is the type, not an existing
// device. Null comes back for an unknown type, an empty factory, a factory that makes nothing, or
// a device that cannot attach. The manager keeps ownership, so the pointer is good until
// removeDevice.
DeviceIOBase* DeviceIOManager::findOrCreateDevice(const Hcy::GP::String& typeName, bool keepPorts, int32_t option)
{
    auto type = std::find_if(m_types.begin(), m_types.end(), [&](const FactoryEntry& e) { return e.typeName == typeName; });
    if (type == m_types.end() || !type->factory) return nullptr;
    std::unique_ptr<DeviceIOBase> device = type->factory(m_controls);
    if (!device) return nullptr;
    DeviceIOBase* made = device.get();
    // Done before the device is listed, so that one made while input is off starts blocked like
    // the others.
    if (!isInputActive()) made->setInputBlocked(true);
    // The owning list and the list of plain pointers change together under this lock, which the
    // audio thread's step tries to take before it walks the devices. The device is listed before
    // attach, as removeDevice, used on failure, refuses a device that is not listed.
    lock();
    m_devices.push_back(std::move(device));
    m_deviceList.push_back(made);
    unlock();
    if (!made->attach(this, keepPorts, option)) {
        // Without notification: the sinks have not been told of this device yet, so they must not
        // hear of its removal.
        removeDevice(made, false);
        return nullptr;
    }
    if (!keepPorts) made->selectSinglePorts();
    writeLog(kLogInfo, u"Controller device made: \"" + typeName + u"\", input port \"" + made->inPortName() +
                           u"\", output port \"" + made->outPortName() + u"\"");
    {
        // The sinks hear of the device after it is attached and its ports are chosen, and are
        // called with the sink lock held.
        CriticalSectionGuard hold(m_sinkLock);
        for (DeviceIOManagerSink* sink : m_sinks) sink->onDeviceAdded(made);
    }
    updateConnectionStatus();
    return made;
}

// The flag is stored first, then passed to the devices that exist. Later devices take it from the
// flag in findOrCreateDevice, and the key handlers test it directly.
void DeviceIOManager::setInputActive(bool on)
{
    m_inputActive.store(on, std::memory_order_release);
    for (DeviceIOBase* device : m_deviceList) device->setInputBlocked(!on);
}

void DeviceIOManager::shutDownDevices()
{
    while (!m_deviceList.empty()) removeDevice(m_deviceList.back());
}

// True means that no device of this type is left behind, which includes the case where there was
// none to begin with.
bool DeviceIOManager::removeDevicesNamed(const Hcy::GP::String& typeName)
{
    bool all = true;
    // Walks a copy, because removeDevice erases from the list itself.
    for (DeviceIOBase* device : std::vector<DeviceIOBase*>(m_deviceList))
        if (device->typeName() == typeName && !removeDevice(device)) all = false;
    return all;
}

// Takes a device out in steps: sinks, ports, subscriptions, deck state, list, and then the object.
// The pointer is compared with the list before it is used, so one that is not listed gives false
// without being touched.
bool DeviceIOManager::removeDevice(DeviceIOBase* device, bool notify)
{
    if (std::find(m_deviceList.begin(), m_deviceList.end(), device) == m_deviceList.end()) return false;
    // The sinks are told first, while the device is still whole and still has its ports.
    if (notify) {
        CriticalSectionGuard hold(m_sinkLock);
        for (DeviceIOManagerSink* sink : m_sinks) sink->onDeviceRemoved(device);
    }
    // Its ports are released while it is still listed.
    device->selectInPort(DeviceIOBase::kNoPort);
    device->selectOutPort(DeviceIOBase::kNoPort);
    {
        // No input may reach a device once it is gone.
        CriticalSectionGuard hold(m_inputLock);
        // The subscriptions of every kind are searched, whatever transport the device uses.
        // Holding the input lock also waits for a dispatch that may be inside the device at this
        // moment.
        for (std::vector<Subscription>& list : m_subscriptions)
            std::erase_if(list, [device](const Subscription& s) { return s.device == device; });
    }
    // The deck state is asked about devices by pointer, and a later device may be allocated at the
    // same address, so nothing may stay recorded under it.
    m_deckState.forgetDevice(device);
    // Declared outside the locked part so that ownership can move here under the lock while the
    // destruction happens after it.
    std::unique_ptr<DeviceIOBase> gone;
    lock();
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [device](const auto& d) { return d.get() == device; });
    if (it != m_devices.end()) {
        gone = std::move(*it);
        m_devices.erase(it);
        m_deviceList.erase(std::find(m_deviceList.begin(), m_deviceList.end(), device));
    }
    unlock();
    // Deleted outside the lock: the audio thread's step no longer sees it.
    if (gone) gone->clearControls();
    gone.reset();
    // The device no longer counts, so the light may change: with two devices of which one had no
    // port, removing that one turns the state from 1 to 2.
    updateConnectionStatus();
    return true;
}

// With connectedOnly set, a device counts only if it has an input port; an output port alone is
// not enough.
int32_t DeviceIOManager::countDevicesNamed(const Hcy::GP::String& typeName, bool connectedOnly) const
{
    int32_t n = 0;
    for (const DeviceIOBase* device : m_deviceList) {
        if (device->typeName() == typeName && (!connectedOnly || device->hasInputPort())) ++n;
    }
    return n;
}

// Selection 0 takes the generic keyboard, 1 everything except it, 2 all devices. Another number
// matches nothing, so countDevices gives 0 for it.
bool DeviceIOManager::matchesSelection(const Hcy::GP::String& typeName, int32_t selection)
{
    switch (selection) {
    case 0: return typeName == kGenericKeyboard;
    case 1: return typeName != kGenericKeyboard;
    case 2: return true;
    default: return false;
    }
}

int32_t DeviceIOManager::countDevices(int32_t selection) const
{
    return int32_t(std::count_if(m_deviceList.begin(), m_deviceList.end(),
                                 [selection](const DeviceIOBase* d) { return matchesSelection(d->typeName(), selection); }));
}

// Null and a sink already present are ignored, so a sink added twice is still called once and
// needs one removal.
void DeviceIOManager::addSink(DeviceIOManagerSink* sink)
{
    CriticalSectionGuard hold(m_sinkLock);
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
}

// Waits for the lock that the notification loops hold, so after the return no other thread is
// still calling this sink from one of them.
void DeviceIOManager::removeSink(DeviceIOManagerSink* sink)
{
    CriticalSectionGuard hold(m_sinkLock);
    std::erase(m_sinks, sink);
}

// ---- ports ----

void DeviceIOManager::setMidiPorts(std::unique_ptr<DeviceIOMidiPorts> midi)
{
    // The working pointer moves to the new object before the assignment below destroys the old
    // one. The port table is not touched here; it follows the new object's list at the next MIDI
    // rescan.
    m_midi = midi.get();
    m_ownedMidi = std::move(midi);
}

// Adds a port from outside the scans, as an input whatever direction it came with. Returns the id
// it was given, or -1 for a kind out of range.
int32_t DeviceIOManager::addPort(const DeviceIOPort& given)
{
    if (given.kind < 0 || given.kind >= DeviceIOPort::kKinds) return -1;
    DeviceIOPort port = given;
    {
        CriticalSectionGuard hold(m_portLock);
        PortTable& table = m_tables[size_t(port.kind)];
        // An id given by the caller is kept; ids made here start above it.
        if (port.portId < 0 || table.open.count(port.portId)) port.portId = m_nextPortId;
        // Keeps the next id above every id handed out. With the next id at 5, a port given as 9
        // keeps 9 and the next becomes 10; a second port of the same kind given as 9 finds it
        // taken, gets 10, and the next is 11.
        m_nextPortId = std::max(m_nextPortId, port.portId + 1);
        port.direction = DeviceIOPort::In;
        table.open[port.portId] = OpenPort{DeviceIOPort::In, 0, port.osDevice, {}};
        table.inputs.push_back(port);
    }
    // The caller's record is not what is reported: this copy carries the final id and direction.
    m_autoConfig->onPortAdded(port);
    return port.portId;
}

// Looks for the id in the inputs and outputs of each kind and removes the first match. An unknown
// id does nothing, and the automatic configuration hears nothing of it.
void DeviceIOManager::removePort(int32_t portId)
{
    DeviceIOPort gone;
    bool found = false;
    {
        CriticalSectionGuard hold(m_portLock);
        for (PortTable& table : m_tables) {
            for (std::vector<DeviceIOPort>* list : {&table.inputs, &table.outputs}) {
                auto it = std::find_if(list->begin(), list->end(), [portId](const DeviceIOPort& p) { return p.portId == portId; });
                if (it == list->end()) continue;
                // Copied before the deletion, since deletePort erases the record the iterator
                // points to and the notification below still needs it.
                gone = *it;
                found = true;
                deletePort(table, *list, size_t(it - list->begin()));
                break;
            }
            if (found) break;
        }
    }
    if (found) m_autoConfig->onPortRemoved(gone);
}

// Port lock held. The devices using the port let it go first; its record
// and the port then go.
void DeviceIOManager::deletePort(PortTable& table, std::vector<DeviceIOPort>& list, size_t index)
{
    // A copy, because the erase below ends the life of the list's record. For the same reason a
    // caller may not use its own reference into the list after this call.
    const DeviceIOPort port = list[index];
    // Devices drop the port from their candidates first, so that their
    // reselection by name does not find it again.
    list.erase(list.begin() + std::ptrdiff_t(index));
    // A copy of the device list keeps the loop valid whatever a device does while it reselects its
    // ports.
    for (DeviceIOBase* device : std::vector<DeviceIOBase*>(m_deviceList)) {
        if (device->inPortId() == port.portId || device->outPortId() == port.portId) device->rescanPorts();
    }
    // Looked up after the devices have rescanned: releasePort needs the record to find the port
    // and lowers its user count, so the count seen here is what remains afterwards.
    auto open = table.open.find(port.portId);
    if (open != table.open.end()) {
        // Still open for users that are gone with the port.
        if (open->second.users > 0 && open->second.osDevice && port.kind == DeviceIOPort::Midi && m_midi)
            m_midi->close(open->second.osDevice);
        table.open.erase(open);
    }
}

// Gives the input ports whose two ids both match. The result is cleared first, so after a bad kind
// or no match it is empty and the return is false.
bool DeviceIOManager::collectPorts(int32_t kind, int32_t id1, int32_t id2, std::vector<DeviceIOPort>& out) const
{
    out.clear();
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return false;
    CriticalSectionGuard hold(m_portLock);
    for (const DeviceIOPort& port : m_tables[size_t(kind)].inputs) {
        if (port.id1 == id1 && port.id2 == id2) out.push_back(port);
    }
    return !out.empty();
}

// Also reports how the kind handles output. The return depends on the inputs alone: a match found
// just among the outputs fills the set but still gives false.
bool DeviceIOManager::collectPorts(int32_t kind, int32_t id1, int32_t id2, DeviceIOPortSet& out) const
{
    out.clear();
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return false;
    CriticalSectionGuard hold(m_portLock);
    const PortTable& table = m_tables[size_t(kind)];
    out.outputSupported = table.outputSupported;
    out.separateOutputs = table.separateOutputs;
    for (const DeviceIOPort& port : table.inputs)
        if (port.id1 == id1 && port.id2 == id2) out.inputs.push_back(port);
    // Where outputs are not separate, the output list stays empty and a device sends through its
    // input port.
    if (table.separateOutputs) {
        for (const DeviceIOPort& port : table.outputs)
            if (port.id1 == id1 && port.id2 == id2) out.outputs.push_back(port);
    }
    return !out.inputs.empty();
}

// Looks at the devices' input ports only, so a port used just for output counts as free.
bool DeviceIOManager::isPortInUse(int32_t portId) const
{
    for (const DeviceIOBase* device : m_deviceList) {
        if (device->inPortId() == portId) return true;
    }
    return false;
}

// Returns a copy, so that the caller can walk it without the port lock. A direction other than Out
// gives the inputs.
std::vector<DeviceIOPort> DeviceIOManager::ports(int32_t kind, int32_t direction) const
{
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return {};
    CriticalSectionGuard hold(m_portLock);
    const PortTable& table = m_tables[size_t(kind)];
    return direction == DeviceIOPort::Out ? table.outputs : table.inputs;
}

// Finds the "All Ports" entry of a MIDI direction. For other kinds, and before the first MIDI scan
// has made the entry, a default record comes back.
DeviceIOPort DeviceIOManager::allPortsRecord(int32_t kind, int32_t direction) const
{
    if (kind == DeviceIOPort::Midi) {
        for (const DeviceIOPort& port : ports(kind, direction))
            if (port.allPorts) return port;
    }
    return DeviceIOPort{};
}

// Tells an unknown port, -1, from one that is known but closed, 0.
int32_t DeviceIOManager::portUsers(int32_t portId) const
{
    CriticalSectionGuard hold(m_portLock);
    for (const PortTable& table : m_tables) {
        auto it = table.open.find(portId);
        if (it != table.open.end()) return it->second.users;
    }
    return -1;
}

// The pointer leads into a port list, so it is valid only while the caller holds the port lock and
// the lists are not changed.
const DeviceIOPort* DeviceIOManager::findPortLocked(int32_t portId) const
{
    for (const PortTable& table : m_tables)
        for (const std::vector<DeviceIOPort>* list : {&table.inputs, &table.outputs})
            for (const DeviceIOPort& port : *list)
                if (port.portId == portId) return &port;
    return nullptr;
}

// Brings one kind up to date, or all kinds if the number lies past the last one; a negative kind
// returns false and changes nothing. The tables are settled first, then the devices choose, then
// the sinks are told, and the light is updated last.
bool DeviceIOManager::rescanPorts(int32_t kind)
{
    {
        // Held for the tables only, so that the devices and sinks below are called after it is
        // released.
        CriticalSectionGuard hold(m_portLock);
        if (kind >= 0 && kind < DeviceIOPort::kKinds) {
            rescanKind(kind);
        } else if (kind >= DeviceIOPort::kKinds) {
            for (int32_t k = 0; k < DeviceIOPort::kKinds; ++k) rescanKind(k);
        } else {
            return false;
        }
    }
    // Every device takes what has its ports' names now.
    for (DeviceIOBase* device : std::vector<DeviceIOBase*>(m_deviceList)) device->rescanPorts();
    // A HID controller plugged back in comes at another node, so under
    // another port name: a HID device whose port went takes the one port of
    // its keys that no other device uses.
    if (kind == DeviceIOPort::Hid || kind >= DeviceIOPort::kKinds) {
        for (DeviceIOBase* device : std::vector<DeviceIOBase*>(m_deviceList)) {
            // Passed over are devices of another transport, those that still have a port, and
            // those with no port name, which have no lost port to replace.
            if (device->transportKind() != DeviceIOPort::Hid || device->inPort() || device->inPortName().empty())
                continue;
            const DeviceIOPort* free = nullptr;
            int32_t candidates = 0;
            for (const DeviceIOPort& port : device->portSet().inputs) {
                if (isPortInUse(port.portId)) continue;
                free = &port;
                ++candidates;
            }
            // With one free port of its keys the choice is clear. If two identical controllers are
            // plugged in and both are free, the count is 2 and the device is left without a port
            // rather than given a guess.
            if (candidates == 1) device->selectInPort(free->portId);
        }
    }
    {
        // Told after the devices have reselected, so a sink that asks a device for its port sees
        // the new choice.
        CriticalSectionGuard hold(m_sinkLock);
        for (DeviceIOManagerSink* sink : m_sinks) sink->onPortsChanged();
    }
    updateConnectionStatus();
    return true;
}

// Port lock held.
void DeviceIOManager::rescanKind(int32_t kind)
{
    PortTable& table = m_tables[size_t(kind)];
    // The two flags set here steer output: sendDeviceMessage refuses a kind without output
    // support, and separateOutputs decides whether it uses a device's output port or its input
    // port.
    switch (kind) {
    case DeviceIOPort::Keyboard:
        table.outputSupported = false;
        table.separateOutputs = false;
        // The keyboard has one port, made at the first scan and kept by the later ones, so its id
        // stays the same for the subscriptions and for dispatch.
        if (m_keyboardPortId < 0) {
            DeviceIOPort port;
            port.kind = DeviceIOPort::Keyboard;
            port.portId = m_nextPortId++;
            port.name = kKeyboardPortName;
            table.open[port.portId] = OpenPort{};
            table.inputs.push_back(port);
            m_keyboardPortId = port.portId;
        }
        break;
    case DeviceIOPort::Midi:
        table.outputSupported = true;
        table.separateOutputs = true;
        syncMidi(DeviceIOPort::In);
        syncMidi(DeviceIOPort::Out);
        break;
    case DeviceIOPort::Hid:
        table.outputSupported = true;
        table.separateOutputs = false;
        // Without a HID object the table is left as it is, so ports put in by addPort stay.
        if (m_hid) syncHid();
        break;
    case DeviceIOPort::HardwareService:
        table.outputSupported = true;
        table.separateOutputs = false;
        if (m_hwl) syncHwl();
        break;
    default:
        table.outputSupported = true;
        table.separateOutputs = false;
        break;
    }
}

// Port lock held: the hardware-service ports follow the units the service
// reports present (their presence as last reported: nothing here waits for
// the service).
void DeviceIOManager::syncHwl()
{
    PortTable& table = m_tables[DeviceIOPort::HardwareService];
    std::vector<Hcy::HWL2::Controller*> units;
    m_hwl->listControllers(units);
    // The index advances only past an entry that is kept, because a deletion moves the next entry
    // into the same place.
    for (size_t i = 0; i < table.inputs.size();) {
        const DeviceIOPort& port = table.inputs[i];
        const bool listed = port.osDevice && std::find(units.begin(), units.end(), port.osDevice) != units.end();
        // A port without an OS device did not come from the unit list, so its absence there says
        // nothing, and it stays.
        if (listed || !port.osDevice) {
            ++i;
            continue;
        }
        // The reference above points into the list that deletePort is about to change, so the
        // record is copied for the notification.
        const DeviceIOPort gone = port;
        deletePort(table, table.inputs, i);
        m_autoConfig->onPortRemoved(gone);
    }
    for (Hcy::HWL2::Controller* unit : units) {
        const bool has = std::any_of(table.inputs.begin(), table.inputs.end(),
                                     [&](const DeviceIOPort& p) { return p.osDevice == unit; });
        if (has) continue;
        const HWLDeviceRecord* record = m_hwl->findRecord(unit);
        // A unit without a record has no name or keys to build a port from; a later scan looks at
        // it again.
        if (!record) continue;
        DeviceIOPort port;
        port.kind = DeviceIOPort::HardwareService;
        port.direction = DeviceIOPort::In;
        // A unit that comes back keeps the port id it was given.
        port.portId = record->portId.load() >= 0 && !table.open.count(record->portId.load()) ? record->portId.load()
                                                                                              : m_nextPortId++;
        // A reused id may lie above the counter: with the counter at 9 and a remembered id of 12
        // it moves to 13. After an id freshly taken from the counter, this changes nothing.
        m_nextPortId = std::max(m_nextPortId, port.portId + 1);
        port.name = record->name;
        port.id1 = record->key1;
        port.id2 = record->modelType;
        port.osDevice = unit;
        table.open[port.portId] = OpenPort{DeviceIOPort::In, 0, unit, {}};
        // Input from the unit is addressed by the id stored here, so without it values would not
        // find the port's subscribers.
        m_hwl->setPortId(unit, port.portId);
        table.inputs.push_back(port);
        writeLog(kLogInfo, u"Hardware-service port added: " + port.name + u" (" +
                               Hcy::GP::toWideString(std::to_string(port.portId)) + u")");
        m_autoConfig->onPortAdded(port);
    }
}

// Port lock held: the HID ports follow the HID devices' list. A port whose
// device went (or that lost it to a removal event) goes; a device without
// a port gets one, named by its path, keyed by its vendor and product id.
void DeviceIOManager::syncHid()
{
    PortTable& table = m_tables[DeviceIOPort::Hid];
    std::vector<Hcy::HWL::HIDDevice*> devices;
    m_hid->listDevices(devices);
    for (size_t i = 0; i < table.inputs.size();) {
        const DeviceIOPort& port = table.inputs[i];
        // The id is compared as well as the pointer, since a new device may be allocated at the
        // address of one that went. Such a device does not match the old port and gets its own
        // below.
        const bool listed = port.osDevice &&
                            std::find(devices.begin(), devices.end(), port.osDevice) != devices.end() &&
                            m_hid->portIdOf(static_cast<Hcy::HWL::HIDDevice*>(port.osDevice)) == port.portId;
        if (listed) {
            ++i;
            continue;
        }
        const DeviceIOPort gone = port;
        deletePort(table, table.inputs, i);
        m_autoConfig->onPortRemoved(gone);
    }
    for (Hcy::HWL::HIDDevice* device : devices) {
        const bool has = std::any_of(table.inputs.begin(), table.inputs.end(),
                                     [&](const DeviceIOPort& p) { return p.osDevice == device; });
        if (has) continue;
        const HIDDeviceRecord* record = m_hid->findRecord(device);
        if (!record) continue;
        DeviceIOPort port;
        port.kind = DeviceIOPort::Hid;
        port.direction = DeviceIOPort::In;
        // Unlike hardware-service units, HID devices get a new id each time they appear. The
        // device that used the old port finds the new one through the search in rescanPorts.
        port.portId = m_nextPortId++;
        port.name = record->path;
        port.id1 = record->vendorId;
        port.id2 = record->productId;
        port.osDevice = device;
        table.open[port.portId] = OpenPort{DeviceIOPort::In, 0, device, {}};
        // Stored with the device so that the comparison above holds at the next scan; without it
        // the port would be dropped and made again each time.
        m_hid->setPortId(device, port.portId);
        table.inputs.push_back(port);
        m_autoConfig->onPortAdded(port);
    }
}

// Port lock held: the port table of a MIDI direction follows the MIDI
// system's list.
void DeviceIOManager::syncMidi(int32_t direction)
{
    PortTable& table = m_tables[DeviceIOPort::Midi];
    std::vector<DeviceIOPort>& list = direction == DeviceIOPort::Out ? table.outputs : table.inputs;
    std::vector<DeviceIOMidiPorts::Entry> devices;
    // Without a MIDI object the list stays empty, and the loop below then removes all ports of
    // this direction.
    if (m_midi) m_midi->list(direction, devices);
    if (direction == DeviceIOPort::Out) {
        // Not a controller: the system's software synthesizer.
        const Hcy::GP::String prefix = kWavetablePrefix;
        std::erase_if(devices, [&](const DeviceIOMidiPorts::Entry& e) { return e.name.compare(0, prefix.size(), prefix) == 0; });
    }
    // Ports whose device is no longer listed under the port's id go; "All
    // Ports" has no device and always goes (it is made again below).
    for (size_t i = 0; i < list.size();) {
        const DeviceIOPort& port = list[i];
        // Pointer and id must both agree, so a device that is listed anew under the same pointer
        // but without this id counts as a different one.
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const DeviceIOMidiPorts::Entry& e) {
            return e.device == port.osDevice && e.portId == port.portId;
        });
        if (listed && !port.allPorts) {
            ++i;
            continue;
        }
        // Quiet until logTypesAndPorts has written the full list; from then on just the
        // differences are logged.
        if (!port.allPorts && m_portsLogged)
            writeLog(kLogInfo, u"Controller port removed, MIDI " + Hcy::GP::String(direction == DeviceIOPort::In ? u"in: " : u"out: ") +
                                   port.name + u" (" + Hcy::GP::toWideString(std::to_string(port.portId)) + u")");
        // No step forward here: the next entry has moved to this index.
        deletePort(table, list, i);
    }
    // Devices without a port yet, then "All Ports".
    for (const DeviceIOMidiPorts::Entry& entry : devices) {
        const bool has = std::any_of(list.begin(), list.end(), [&](const DeviceIOPort& p) {
            return p.osDevice == entry.device && p.portId == entry.portId;
        });
        if (has) continue;
        DeviceIOPort port;
        port.kind = DeviceIOPort::Midi;
        port.direction = direction;
        port.portId = m_nextPortId++;
        port.name = entry.name;
        port.osDevice = entry.device;
        table.open[port.portId] = OpenPort{direction, 0, entry.device, {}};
        // Handed back to the MIDI object, whose next list is expected to carry it: that is what
        // lets the match by pointer and id keep the port.
        m_midi->setPortId(entry.device, port.portId);
        list.push_back(port);
        if (m_portsLogged)
            writeLog(kLogInfo, u"Controller port added, MIDI " + Hcy::GP::String(direction == DeviceIOPort::In ? u"in: " : u"out: ") +
                                   port.name + u" (" + Hcy::GP::toWideString(std::to_string(port.portId)) + u")");
    }
    // Made last, so it stands at the end of the list, and under a new id with each scan. While a
    // device's port keeps its id across scans, an id remembered for this entry does not last.
    DeviceIOPort all;
    all.kind = DeviceIOPort::Midi;
    all.direction = direction;
    all.portId = m_nextPortId++;
    all.name = kAllPortsName;
    all.allPorts = true;
    table.open[all.portId] = OpenPort{direction, 0, nullptr, {}};
    list.push_back(all);
}

// Called by acquirePort for the first user, with the port and input locks held. It opens the OS
// side; the caller counts the user.
bool DeviceIOManager::openPort(PortTable& table, const DeviceIOPort& port)
{
    switch (port.kind) {
    case DeviceIOPort::Midi: {
        if (!port.allPorts) return m_midi && port.osDevice && m_midi->open(port.osDevice);
        OpenPort& self = table.open[port.portId];
        // Starts from an empty list, so that the matching close gives back exactly what this
        // opening takes.
        self.held.clear();
        bool all = true;
        // Every real port of the same direction gets one more user. Say A has one user, B none,
        // and C fails to open: A goes to 2 without a second open, B is opened and goes to 1, C
        // stays at 0. The held list is then A and B, and the result is false because of C.
        for (auto& [id, open] : table.open) {
            if (!open.osDevice || open.direction != port.direction) continue;
            if (open.users == 0 && !(m_midi && m_midi->open(open.osDevice))) {
                all = false;
                continue;
            }
            ++open.users;
            self.held.push_back(id);
        }
        return all;
    }
    case DeviceIOPort::Hid: {
        // The table's device, not the caller's copy: a removal event may
        // have taken it away since.
        auto it = table.open.find(port.portId);
        void* device = it == table.open.end() ? nullptr : it->second.osDevice;
        // Without a HID object there is nothing to open and the port counts as open, which lets
        // ports from addPort be used. With one, a port that has lost its device fails.
        if (!m_hid || !device) return !m_hid;
        // The callback keeps a plain pointer to this manager, and reports arrive through it on the
        // HID read threads.
        return m_hid->openDevice(static_cast<Hcy::HWL::HIDDevice*>(device),
                                 [this](int32_t portId, const uint8_t* report, int32_t length) {
                                     onHidInput(portId, report, length);
                                 });
    }
    case DeviceIOPort::Keyboard:
    // Nothing to open: input of these kinds is pushed in by its source, and the user count alone
    // is kept.
    case DeviceIOPort::HardwareService:
        return true;
    default:
        return false;
    }
}

// The counterpart of openPort, called with both locks held once the last user has gone.
bool DeviceIOManager::closePort(PortTable& table, const DeviceIOPort& port)
{
    switch (port.kind) {
    case DeviceIOPort::Midi: {
        if (!port.allPorts) {
            if (m_midi && port.osDevice) m_midi->close(port.osDevice);
            return true;
        }
        // Only what it raised: a port that failed to open for it, or came
        // after it, belongs to its own users.
        std::vector<int32_t> held;
        // Swapped out, so the list is empty afterwards and a second close cannot lower the same
        // counts again.
        held.swap(table.open[port.portId].held);
        for (int32_t id : held) {
            auto it = table.open.find(id);
            // A port may have been removed while it was held; its id then has no record left to
            // lower.
            if (it == table.open.end() || it->second.users <= 0) continue;
            // Closed only when no one else uses it. In the example at the opening, A falls from 2
            // to 1 and stays open, while B falls from 1 to 0 and is closed.
            if (--it->second.users == 0 && m_midi) m_midi->close(it->second.osDevice);
        }
        return true;
    }
    case DeviceIOPort::Hid: {
        auto it = table.open.find(port.portId);
        void* device = it == table.open.end() ? nullptr : it->second.osDevice;
        if (m_hid && device) m_hid->closeDevice(static_cast<Hcy::HWL::HIDDevice*>(device));
        return true;
    }
    case DeviceIOPort::Keyboard:
    case DeviceIOPort::HardwareService:
        return true;
    default:
        return false;
    }
}

// Counts users per port and opens it for the first one; later users just raise the count. An id
// missing from the table gives false. Input that arrives while the input lock is held here is
// dropped by dispatchInput, or parked if it is a release.
bool DeviceIOManager::acquirePort(const DeviceIOPort& port)
{
    if (port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return false;
    CriticalSectionGuard holdPorts(m_portLock);
    CriticalSectionGuard holdInput(m_inputLock);
    PortTable& table = m_tables[size_t(port.kind)];
    auto it = table.open.find(port.portId);
    if (it == table.open.end()) return false;
    if (it->second.users == 0 && !openPort(table, port)) {
        // "All Ports" keeps the ports that opened: its user is counted so
        // that the release gives them back.
        if (port.allPorts && !it->second.held.empty()) ++it->second.users;
        return false;
    }
    ++it->second.users;
    return true;
}

// Lowers the count and closes the port with the last user. A port that is already at zero is
// accepted without effect, which lets a user whose opening failed release it all the same.
bool DeviceIOManager::releasePort(const DeviceIOPort& port)
{
    if (port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return false;
    CriticalSectionGuard holdPorts(m_portLock);
    CriticalSectionGuard holdInput(m_inputLock);
    PortTable& table = m_tables[size_t(port.kind)];
    auto it = table.open.find(port.portId);
    if (it == table.open.end()) return false;
    if (it->second.users == 0) return true;
    if (--it->second.users > 0) return true;
    return closePort(table, port);
}

// Works out one value for the controller light: 0 if no counted device has a port, 2 if all have
// one, 1 if some do. The generic keyboard is left out, as its port does not depend on a controller
// being plugged in.
void DeviceIOManager::updateConnectionStatus()
{
    int32_t total = 0;
    int32_t present = 0;
    for (const DeviceIOBase* device : m_deviceList) {
        if (device->typeName() == kGenericKeyboard) continue;
        const DeviceIOPort* port = device->inPort();
        // A device listening to "All Ports" counts in neither.
        const bool listensToAll = port && port->kind == DeviceIOPort::Midi && !port->osDevice;
        if (!port || !listensToAll) ++total;
        if (port && !listensToAll) ++present;
    }
    // Three devices of which two have a port give total 3 and present 2, so 1. The test for zero
    // comes first: with nothing to count both numbers are 0, which must read as not connected
    // rather than complete.
    const int32_t value = present == 0 ? 0 : present == total ? 2 : 1;
    m_connection.store(value, std::memory_order_relaxed);
    if (!m_controls) return;
    if (Control* led = m_controls->control(kControllerLedControl)) led->setValue(0, ControlValue::fromInt(value), true);
}

void DeviceIOManager::logTypesAndPorts() const
{
    // From now on syncMidi logs each port that comes or goes. Set before the list is written, and
    // possible in a const method only because the field is mutable.
    m_portsLogged = true;
    Hcy::GP::String types;
    for (const FactoryEntry& entry : m_types) types += (types.empty() ? u"" : u", ") + entry.typeName;
    writeLog(kLogInfo, u"Controller device types: " + (types.empty() ? Hcy::GP::String(u"none") : types));
    // Indexed by the port kind, so the order must follow the numbers of the kinds and a new kind
    // needs a name here.
    static const char16_t* const kinds[] = {u"keyboard", u"MIDI", u"HID", u"hardware service"};
    for (int32_t kind = 0; kind < DeviceIOPort::kKinds; ++kind) {
        for (int32_t direction : {int32_t(DeviceIOPort::In), int32_t(DeviceIOPort::Out)}) {
            const std::vector<DeviceIOPort> list = ports(kind, direction);
            if (list.empty()) continue;
            // One line a port: a user looking for a controller finds its
            // name on a line of its own.
            for (const DeviceIOPort& port : list)
                writeLog(kLogInfo, Hcy::GP::String(u"Controller port, ") + kinds[kind] +
                                       (direction == DeviceIOPort::In ? u" in: " : u" out: ") + port.name + u" (" +
                                       Hcy::GP::toWideString(std::to_string(port.portId)) + u")");
        }
    }
}

// Opens the port and lists the device as a listener. The subscription is added even if the opening
// failed, so a false result still calls for unsubscribeInput later.
bool DeviceIOManager::subscribeInput(DeviceIOBase* device, const DeviceIOPort& port)
{
    if (!device || port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return false;
    // The port opens before the input lock is taken (port lock, then input
    // lock, and neither held by the other here).
    const bool opened = acquirePort(port);
    CriticalSectionGuard hold(m_inputLock);
    m_subscriptions[size_t(port.kind)].push_back(Subscription{port, device});
    return opened;
}

// Undoes one subscription and gives up one use of the port. The input lock is let go before
// releasePort, which takes the port lock first; holding it across the call would reverse the lock
// order.
bool DeviceIOManager::unsubscribeInput(DeviceIOBase* device, const DeviceIOPort& port)
{
    if (port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return false;
    {
        CriticalSectionGuard hold(m_inputLock);
        std::vector<Subscription>& list = m_subscriptions[size_t(port.kind)];
        auto it = std::find_if(list.begin(), list.end(), [&](const Subscription& s) {
            return s.device == device && s.port.portId == port.portId;
        });
        // Returns without releasing the port: a device that was not subscribed holds no use of it,
        // and the count belongs to others.
        if (it == list.end()) return false;
        list.erase(it);
    }
    releasePort(port);
    return true;
}

size_t DeviceIOManager::subscriptionCount(int32_t kind) const
{
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return 0;
    CriticalSectionGuard hold(m_inputLock);
    return m_subscriptions[size_t(kind)].size();
}

// Audio thread: no allocation, never waits.
bool DeviceIOManager::onMidiIn(const Hcy::AB::MidiEvent& event)
{
    if (!isEnabled()) return false;
    // Reported for each event that comes in while enabled, before it is known whether a device
    // uses it.
    if (m_inputActivity) m_inputActivity();
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Midi;
    message.time = event.frame;
    message.status = event.message[0];
    message.data1 = event.message[1];
    // The low half of the status is the MIDI channel and is masked off for the test. A note-off
    // such as 0x83 gives 0x80, so its release velocity becomes 0 and it looks like a note-on with
    // velocity 0; the status itself keeps its channel.
    const uint8_t type = message.status & 0xF0;
    message.data2 = type == 0x80 ? 0 : event.message[2];
    return dispatchInput(DeviceIOPort::Midi, event.port, message);
}

// HID read threads: no allocation, never waits.
void DeviceIOManager::onHidInput(int32_t portId, const uint8_t* report, int32_t length)
{
    if (!isEnabled() || portId < 0 || !report || length <= 0) return;
    if (m_inputActivity) m_inputActivity();
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Hid;
    message.reportLength = length;
    // Points into the caller's buffer and is not copied, so a device may read it only during the
    // call.
    message.report = report;
    dispatchInput(DeviceIOPort::Hid, portId, message);
}

// Hardware-service threads: no allocation, never waits.
void DeviceIOManager::onHardwareServiceInput(int32_t portId, int32_t valueType, int32_t propertyId,
                                             int64_t timeStamp, const void* value)
{
    // Bytes per value type, in the numbering HwlInput uses: bool 1, float 4, integer 4, triple 12.
    static constexpr size_t sizes[] = {1, 4, 4, 12};
    if (!isEnabled() || portId < 0 || valueType < 0 || valueType > 3 || !value) return;
    if (m_inputActivity) m_inputActivity();
    DeviceIOMessage message;
    message.kind = DeviceIOPort::HardwareService;
    message.valueType = valueType;
    message.propertyId = propertyId;
    message.timeStamp = timeStamp;
    // Copies just the bytes its type has. For a bool that is the first byte, the one isRelease
    // looks at.
    std::memcpy(message.value, value, sizes[valueType]);
    dispatchInput(DeviceIOPort::HardwareService, portId, message);
}

// Picks the messages worth parking when the input lock is busy: a lost press is one missed action,
// but a lost release leaves a control held down.
bool DeviceIOManager::isRelease(const DeviceIOMessage& message)
{
    switch (message.kind) {
    case DeviceIOPort::Keyboard:
        return message.keyDown == 0;
    case DeviceIOPort::Midi: {
        // 0x95 with velocity 0 masks to 0x90 and is a release, as is a control change, 0xB0, with
        // value 0; a note-on with velocity 64 is not.
        const uint8_t type = message.status & 0xF0;
        return type == 0x80 || ((type == 0x90 || type == 0xB0) && message.data2 == 0);
    }
    case DeviceIOPort::HardwareService:
        // Zero counts for the bool type only. A float or integer at 0 is a position, not a button
        // let go.
        return message.valueType == 0 && message.value[0] == 0;
    // HID reports end here: they hold the state of many elements at once, so none is singled out
    // as a release.
    default:
        return false;
    }
}

// Input threads: no allocation, never waits.
bool DeviceIOManager::dispatchInput(int32_t kind, int32_t portId, const DeviceIOMessage& message)
{
    // The one entrance for input of all kinds. The result tells whether a device used the message;
    // it is also false when the lock was busy, even if the message was parked and is used later.
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return false;
    // A thread that must not wait gives up at once. The drop counter goes up for each message
    // turned away, parked releases included.
    if (!m_inputLock.tryEnter()) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        if (isRelease(message)) keepRelease(kind, portId, message);
        return false;
    }
    // What waited goes first: it happened before this input.
    if (m_waitingReleases.load(std::memory_order_acquire) > 0) deliverReleasesLocked();
    const bool used = dispatchLocked(kind, portId, message);
    m_inputLock.leave();
    return used;
}

bool DeviceIOManager::dispatchLocked(int32_t kind, int32_t portId, const DeviceIOMessage& message)
{
    bool used = false;
    // A device that uses the message does not stop the others; all subscribers of the port hear
    // it.
    for (const Subscription& s : m_subscriptions[size_t(kind)]) {
        const bool hears = s.port.portId == portId || (kind == DeviceIOPort::Midi && s.port.allPorts);
        if (hears && s.device->handleInput(s.port, message)) used = true;
    }
    return used;
}

// Any input thread: a free slot is claimed with one exchange; no slot free,
// the release is lost and counted.
void DeviceIOManager::keepRelease(int32_t kind, int32_t portId, const DeviceIOMessage& message)
{
    // A slot goes through four states: 0 free, 1 being filled, 2 ready, 3 being delivered. Each
    // change out of 0 or 2 is an exchange, so one thread alone gets the slot.
    for (ReleaseSlot& slot : m_releases) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int32_t expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        // Copied field by field, leaving out the pointers to a report or SysEx data: they lead to
        // the caller's memory, which may be gone at delivery.
        slot.kind = kind;
        slot.portId = portId;
        slot.message.kind = message.kind;
        slot.message.keyCode = message.keyCode;
        slot.message.modifiers = message.modifiers;
        slot.message.keyDown = message.keyDown;
        slot.message.time = message.time;
        slot.message.status = message.status;
        slot.message.data1 = message.data1;
        slot.message.data2 = message.data2;
        slot.message.valueType = message.valueType;
        slot.message.propertyId = message.propertyId;
        slot.message.timeStamp = message.timeStamp;
        std::copy(std::begin(message.value), std::end(message.value), slot.message.value);
        // The release order publishes the fields above: a deliverer that sees state 2 also sees
        // the complete message.
        slot.state.store(2, std::memory_order_release);
        // Raised after the slot is ready. A deliverer already walking the slots may take this one
        // before the count goes up, so the count is a hint and the slot's state decides.
        m_waitingReleases.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    m_lostReleases.fetch_add(1, std::memory_order_relaxed);
}

// Input lock held (so one deliverer at a time).
void DeviceIOManager::deliverReleasesLocked()
{
    // Delivery follows the order of the slots, which need not be the order of arrival, since a
    // slot freed early may be filled again before later ones are emptied.
    for (ReleaseSlot& slot : m_releases) {
        int32_t expected = 2;
        if (!slot.state.compare_exchange_strong(expected, 3, std::memory_order_acquire)) continue;
        dispatchLocked(slot.kind, slot.portId, slot.message);
        // Freed after the dispatch: an input thread could otherwise overwrite the message while
        // the devices still read it.
        slot.state.store(0, std::memory_order_release);
        m_waitingReleases.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Called from tick, so that a parked release does not have to wait for the next input. If the lock
// is busy again the slots stay filled for the next input or tick.
void DeviceIOManager::deliverWaitingReleases()
{
    if (m_waitingReleases.load(std::memory_order_acquire) == 0 || !m_inputLock.tryEnter()) return;
    deliverReleasesLocked();
    m_inputLock.leave();
}

void DeviceIOManager::setOutputs(Outputs outputs)
{
    // sendDeviceMessage reads the outputs under the same lock, so none is replaced in the middle
    // of a send.
    CriticalSectionGuard hold(m_portLock);
    m_outputs = std::move(outputs);
}

// Finds the port a device sends through and passes the message to the output for its kind. The
// port lock is held during the whole send, so handleEvent cannot take the OS device away
// meanwhile.
bool DeviceIOManager::sendDeviceMessage(DeviceIOBase* device, const DeviceIOMessage& message)
{
    if (!device) return false;
    CriticalSectionGuard hold(m_portLock);
    const DeviceIOPortSet& set = device->portSet();
    if (!set.outputSupported || device->transportKind() == DeviceIOPort::Keyboard) return false;
    // MIDI has separate outputs and uses the device's output port; HID and the hardware service
    // answer on the port they listen to.
    const DeviceIOPort* port = set.separateOutputs ? device->outPort() : device->inPort();
    if (!port) return false;
    // "All Ports" has no OS device: every open output.
    const int32_t portId = port->osDevice ? port->portId : -1;
    switch (message.kind) {
    case DeviceIOPort::Midi:
        if (message.sysEx) {
            if (!m_outputs.sysEx) return false;
            // Written into the caller's SysEx object, which therefore carries this target
            // afterwards.
            message.sysEx->port = portId;
            return m_outputs.sysEx(message.sysEx);
        } else {
            if (!m_outputs.midi) return false;
            Hcy::AB::MidiEvent event;
            event.frame = 0;
            event.port = portId;
            event.message[0] = message.status;
            event.message[1] = message.data1;
            event.message[2] = message.data2;
            return m_outputs.midi(event);
        }
    case DeviceIOPort::Hid: {
        // The port table's device: the device's copy of its port may name
        // one that a removal event took away.
        const DeviceIOPort* listed = findPortLocked(port->portId);
        void* osDevice = listed ? listed->osDevice : nullptr;
        if (!osDevice) return false;
        // A function given through setOutputs takes precedence; the HID object is used only
        // without one.
        if (m_outputs.hidReport) return m_outputs.hidReport(osDevice, message.reportLength, message.report);
        return m_hid && m_hid->sendReport(static_cast<Hcy::HWL::HIDDevice*>(osDevice), message.reportLength,
                                          message.report);
    }
    case DeviceIOPort::HardwareService: {
        const DeviceIOPort* listed = findPortLocked(port->portId);
        void* osDevice = listed ? listed->osDevice : nullptr;
        if (!osDevice) return false;
        // The same precedence as for HID: the function from setOutputs first, then the service
        // object.
        if (m_outputs.hardwareService) return m_outputs.hardwareService(osDevice, message);
        return m_hwl && m_hwl->sendMessage(static_cast<Hcy::HWL2::Controller*>(osDevice), message);
    }
    default:
        return false;
    }
}

void DeviceIOManager::setEngineClock(std::function<int64_t()> frameTime, std::function<double()> sampleRate)
{
    // Set before the devices hear input; the audio thread only reads them.
    m_frameTime = std::move(frameTime);
    m_sampleRate = std::move(sampleRate);
}

void DeviceIOManager::onTrackLoaded(const void*, int32_t deck, const void* entry)
{
    // Held across the calls, so that the list cannot change under the loop. The first argument is
    // not used.
    lock();
    for (DeviceIOBase* device : m_deviceList) device->onAppEvent(deck, entry);
    unlock();
}

// Audio thread: no allocation, never waits.
void DeviceIOManager::processEngineBlock()
{
    if (!isEnabled()) return;
    // Counts the blocks since the devices last ran. If the lock is missed twice, 1 and then 2 are
    // stored, and the third call passes 3 to the devices and starts again from 0.
    const int32_t blocks = m_blocks.load(std::memory_order_relaxed) + 1;
    if (!m_lock.tryLockOwnHalf()) {
        // Busy with a change of the list: the block is counted for the next.
        m_blocks.store(blocks, std::memory_order_relaxed);
        return;
    }
    for (DeviceIOBase* device : m_deviceList) device->refreshMapping(blocks);
    m_blocks.store(0, std::memory_order_relaxed);
    m_lock.unlockOwnHalf();
}

bool DeviceIOManager::handleKey(bool down, uint32_t keyCode, bool firstPress)
{
    // Typing into a value edit must reach the edit, not the mapping. The
    // release of a key whose press the mapping took still reaches it, also
    // when a value edit took the keyboard meanwhile: a control it holds
    // down is let go.
    if (!isInputActive()) return false;
    // The low 24 bits are the key, without the modifier bits above them, so a press and its
    // release match even if the modifiers changed in between.
    const int32_t code = int32_t(keyCode & 0xFFFFFF);
    // Press a mapped key, then open a value edit: at the release the erase finds the key and
    // returns 1, so the release passes the flag test below. A key whose press was not used is not
    // in the set and stays with the edit.
    const bool taken = !down && m_takenKeys.erase(code) > 0;
    if (deviceIOFlag() != 0 && !taken) return false;
    // releaseKey is called directly because onKeyUp would refuse the release while the flag is
    // set.
    bool used = down ? onKeyDown(keyCode, firstPress) : releaseKey(keyCode);
    for (DeviceIOBase* device : m_deviceList) {
        if (!device->isInputBlocked() && device->handleKey(down, keyCode, firstPress)) used = true;
    }
    // The set is bounded. A press beyond the limit still works, but its release gets no exception
    // from the flag.
    if (used && down && m_takenKeys.size() < kMaxTakenKeys) m_takenKeys.insert(code);
    return used;
}

// Picks the modifiers out of the high bits of the key word. 0x50000041 has bits 30 and 28 set, so
// it gives Alt and Shift, and its low 24 bits are the key 0x41.
int32_t DeviceIOManager::modifiersOf(uint32_t keyWord)
{
    int32_t modifiers = 0;
    if (keyWord & (1u << 30)) modifiers |= DeviceIOMessage::Alt;
    if (keyWord & (1u << 29)) modifiers |= DeviceIOMessage::Ctrl;
    if (keyWord & (1u << 24)) modifiers |= DeviceIOMessage::Super;
    if (keyWord & (1u << 28)) modifiers |= DeviceIOMessage::Shift;
    return modifiers;
}

// Negative until the first keyboard scan has made the port. The lock is needed because that scan
// writes the id.
int32_t DeviceIOManager::keyboardPortId() const
{
    CriticalSectionGuard hold(m_portLock);
    return m_keyboardPortId;
}

// Sends a press to the keyboard's subscribers. Calls without the press flag are refused, so a
// repeated key does not trigger again, and a key already in the held list keeps the modifiers
// stored first.
bool DeviceIOManager::onKeyDown(uint32_t keyWord, bool pressFlag)
{
    if (!isInputActive() || deviceIOFlag() != 0 || !pressFlag) return false;
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Keyboard;
    message.keyCode = int32_t(keyWord & 0xFFFFFF);
    message.modifiers = modifiersOf(keyWord);
    message.keyDown = 1;
    // Its release carries the modifiers it was pressed with, whatever was
    // let go first.
    if (message.modifiers != 0) m_heldKeys.emplace(message.keyCode, message.modifiers);
    return dispatchInput(DeviceIOPort::Keyboard, keyboardPortId(), message);
}

// The release for callers other than handleKey: it is refused while input is off or the flag is
// set.
bool DeviceIOManager::onKeyUp(uint32_t keyWord)
{
    if (!isInputActive() || deviceIOFlag() != 0) return false;
    return releaseKey(keyWord);
}

bool DeviceIOManager::releaseKey(uint32_t keyWord)
{
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Keyboard;
    message.keyCode = int32_t(keyWord & 0xFFFFFF);
    // Press Ctrl with A and let Ctrl go first: the release of A still carries Ctrl, so it matches
    // the mapping that was pressed. The entry is used once; a key pressed without modifiers has
    // none.
    if (auto it = m_heldKeys.find(message.keyCode); it != m_heldKeys.end()) {
        message.modifiers = it->second;
        m_heldKeys.erase(it);
    }
    message.keyDown = 0;
    return dispatchInput(DeviceIOPort::Keyboard, keyboardPortId(), message);
}

// Null asks for all devices at once, which is how tick and applyModifierChanges use it.
void DeviceIOManager::requestDeckStateRefresh(DeviceIOBase* device) { m_deckState.requestRefresh(device); }

void DeviceIOManager::setAppHost(DeviceIOAppHost* host)
{
    m_appHost = host;
    // The constructor started the deck state with no host; this starts it again with the real one.
    m_deckState.init(host);
}

// The regular step, in a fixed order: parked releases, rescan, flush, deck snapshot, then each
// device's outputs. While disabled nothing happens, and requests stay pending until it is enabled
// again.
void DeviceIOManager::tick()
{
    if (!isEnabled()) return;
    ++m_ticks;
    deliverWaitingReleases();
    // The request is cleared before the scan, so one that arrives during it is kept for the next
    // tick. The number 4 lies past the last kind and means all of them.
    if (m_rescanPending.exchange(false, std::memory_order_acq_rel)) rescanPorts(4);
    // Cleared first here too; flushDeviceOutputs sets it again if it is still too early.
    if (m_flushPending.exchange(false, std::memory_order_acq_rel)) flushDeviceOutputs();
    // With the period 2: ticks 1, 3, 5, ...
    const bool deckTick = m_deckCountdown == 0 || m_deckCountdown-- == 1;
    // The snapshot has readers only in devices with an input port and the
    // listener: without them (no controller connected, the idle program)
    // the decks are not read at all. The first snapshot that has readers
    // again is sent whole, as nothing of it was kept current meanwhile.
    const bool read = m_deckStateUpdate ||
                      std::any_of(m_deviceList.begin(), m_deviceList.end(),
                                  [](const DeviceIOBase* device) { return device->inPortId() >= 0; });
    if (deckTick) {
        // With a period of 2, the first tick finds 0 and sets 2; the second finds 2 and leaves 1;
        // the third finds 1, is a deck tick again and sets 2.
        m_deckCountdown = kDeckStatePeriod;
        ++m_deckStateTicks;
        if (read) {
            // Changes during the pause were not collected, so a list of differences would be
            // incomplete; every device is sent the whole state.
            if (m_deckStateSkipped) m_deckState.requestRefresh(nullptr);
            m_deckStateSkipped = false;
            m_deckState.updateAll();
            if (m_deckStateUpdate) m_deckStateUpdate();
        } else {
            m_deckStateSkipped = true;
        }
    }
    for (DeviceIOBase* device : m_deviceList) {
        // Runs on each tick and for devices without a port too, before the test that skips them.
        device->tickCountdowns();
        if (!deckTick || device->inPortId() < 0) continue;
        const bool requested = m_deckState.isRefreshRequested(device);
        // Evaluated into a variable of its own so that the deck is updated even when a refresh was
        // requested anyway. A device that moved to another deck needs everything again, as its
        // outputs still show the old one.
        const bool moved = device->updateEffectiveDeck();
        device->updateOutputs(&m_deckState, requested || moved);
    }
    // Cleared after all devices have read the snapshot; earlier, the later ones in the list would
    // miss the changes.
    if (deckTick && read) m_deckState.clearChanges();
}

// Turns the control changes collected since the last call into output updates. The notifications
// may come from elsewhere, but the devices' bridges are worked on here. While disabled the
// notifications stay on the stack.
void DeviceIOManager::applyModifierChanges(bool fullRefresh, DeviceIOBase* only)
{
    if (!isEnabled()) return;
    m_changes.clear();
    m_modifierChanges.drainInOrder([this](SModifierChangeNotification& n) {
        m_changes.push_back(DeviceIOControlBridge::ConditionSource{n.controlId, n.channel});
    });
    // Collects the controls that the bridges report as sent, over all devices; the bits are
    // cleared together at the end.
    m_sent.clear();
    for (DeviceIOBase* device : m_deviceList) {
        if (!only || device == only) device->bridge().updateOutputs(fullRefresh, m_sent, &m_changes);
    }
    // A control shown by several outputs is cleared once.
    std::sort(m_sent.begin(), m_sent.end());
    // unique removes neighbours only, which is why the list is sorted first.
    m_sent.erase(std::unique(m_sent.begin(), m_sent.end()), m_sent.end());
    // Cleared after the last device, since several may show the same control and the second would
    // find its change gone.
    for (ControlInterface* control : m_sent) control->clearChangeBits(ControlChange::Output);
    if (fullRefresh) requestDeckStateRefresh(only);
}

const std::array<int32_t, 15>& DeviceIOManager::watchedControlIds()
{
    // The deck and focus state the outputs' conditions read, and the eight
    // "Modifier #n".
    static const std::array<int32_t, 15> ids = {100, 203, 2301, 2288, 19, 2391, 247,
                                                2548, 2549, 2550, 2551, 2552, 2553, 2554, 2555};
    return ids;
}

// May be called again: the old registrations go first, so a control is not heard twice. Ids that
// the control manager does not know are skipped. The controls kept in the list must live until the
// next call or the destructor, which both unregister from them.
void DeviceIOManager::watchControls()
{
    for (Control* control : m_watched) control->unregisterSink(this);
    m_watched.clear();
    if (!m_controls) return;
    for (int32_t id : watchedControlIds()) {
        if (Control* control = m_controls->control(id)) {
            control->registerSink(this, 1, Control::kAllChannels);
            m_watched.push_back(control);
        }
    }
}

// Just the id and the channel are noted, not the value, so applyModifierChanges learns which
// condition changed rather than what it changed to.
void DeviceIOManager::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    noteControlChange(control.id(), channel);
}

// Leaves a note and returns without allocating. If all nodes are in use the change is not
// recorded, and the counter shows it.
void DeviceIOManager::noteControlChange(int32_t controlId, int32_t channel)
{
    if (!m_modifierChanges.push(SModifierChangeNotification{controlId, channel}))
        m_droppedChanges.fetch_add(1, std::memory_order_relaxed);
}

void DeviceIOManager::flushDeviceOutputs()
{
    // Without a source for the frame count the value is -1 and the flush ends here, with no new
    // request.
    const int64_t frames = m_processedFrames ? m_processedFrames() : -1;
    if (frames < 0) return;
    // Outputs sent before the audio runs are lost on some hardware: later.
    if (frames <= kFlushAfterFrames) {
        // Sets the request that tick has just cleared, so each following tick tries again until
        // more than kFlushAfterFrames frames have been processed; exactly that many is still too
        // early.
        m_flushPending.store(true, std::memory_order_release);
        return;
    }
    for (DeviceIOBase* device : m_deviceList) device->flushOutputs();
    m_flushPending.store(false, std::memory_order_release);
}

// Turns device events into a request for a rescan; tick does the scan itself, so the thread that
// reports the event does not wait for it. True means the event was one of these.
bool DeviceIOManager::handleEvent(int32_t type, void* data)
{
    switch (type) {
    case HidDeviceRemoved: {
        // The pointer is cleared at once instead of at the next tick, because the device may be
        // gone by then. The port stays listed without a device, which makes sending and opening
        // fail, until syncHid removes it.
        CriticalSectionGuard hold(m_portLock);
        PortTable& table = m_tables[DeviceIOPort::Hid];
        for (auto& [id, open] : table.open)
            if (open.osDevice == data) open.osDevice = nullptr;
        for (DeviceIOPort& port : table.inputs)
            if (port.osDevice == data) port.osDevice = nullptr;
        // The block ends here and the lock with it, so the rescan is requested without holding it.
        [[fallthrough]];
    }
    case MidiInputsChanged:
    case MidiOutputsChanged:
    case DevicesChanged:
    case HidDeviceAdded:
    case DeviceListChanged:
    case ServiceUnitPresent:
    case ServiceUnitAbsent:
        requestRescan();
        return true;
    default:
        return false;
    }
}
