// The manager's device types, its port tables per transport (ids, "All
// Ports", rescans, vanished ports), the open counts of ports, port
// selection by the devices, the controller indicator and the automatic
// configuration's table.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/PortFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace AccessorTest;
using PortTest::CountingMidi;
using PortTest::PortDevice;

namespace {

std::vector<Hcy::GP::String> names(const std::vector<DeviceIOPort>& ports)
{
    std::vector<Hcy::GP::String> out;
    for (const DeviceIOPort& p : ports) out.push_back(p.name);
    return out;
}

DeviceIOManager::DeviceFactory type(const char16_t* name, int32_t kind, int32_t key1 = 0, int32_t key2 = 0)
{
    const Hcy::GP::String n = name;
    return [n, kind, key1, key2](ControlManager* c) { return std::make_unique<PortDevice>(c, n, kind, key1, key2); };
}

DeviceIOPort hidPort(int32_t product)
{
    DeviceIOPort port;
    port.kind = DeviceIOPort::Hid;
    port.id1 = 7;
    port.id2 = product;
    return port;
}

DeviceIOPort servicePort()
{
    DeviceIOPort port;
    port.kind = DeviceIOPort::HardwareService;
    port.id1 = port.id2 = 1;
    return port;
}

struct Manager : ::testing::Test {
    Table t;
    CountingMidi midi;
    DeviceIOManager manager{&t.manager};

    Manager()
    {
        t.manager.addControl(0, u"Controller LED", DeviceIOManager::kControllerLedControl, 1, 3, I(0), I(2), I(0));
        manager.setMidiPorts(&midi);
        manager.registerFactory(u"Generic MIDI", type(u"Generic MIDI", DeviceIOPort::Midi), true);
        manager.registerFactory(u"Generic Keyboard", type(u"Generic Keyboard", DeviceIOPort::Keyboard), true);
        manager.registerFactory(u"Hid Pad", type(u"Hid Pad", DeviceIOPort::Hid, 7, 8));
    }
    PortDevice* make(const char16_t* name, bool keepPorts = true)
    {
        return static_cast<PortDevice*>(manager.findOrCreateDevice(name, keepPorts));
    }
    std::vector<DeviceIOPort> in() const { return manager.ports(DeviceIOPort::Midi, DeviceIOPort::In); }
    std::vector<DeviceIOPort> out() const { return manager.ports(DeviceIOPort::Midi, DeviceIOPort::Out); }
    int32_t portId(const std::vector<DeviceIOPort>& list, const char16_t* name) const
    {
        for (const DeviceIOPort& p : list)
            if (p.name == name) return p.portId;
        return -1;
    }
    int32_t led() const { return t.manager.control(DeviceIOManager::kControllerLedControl)->currentValue(0).toInt(); }
};

struct Sink : DeviceIOManagerSink {
    void onDeviceAdded(DeviceIOBase*) override { ++added; }
    void onDeviceRemoved(DeviceIOBase*) override { ++removed; }
    void onPortsChanged() override { ++changed; }
    int added = 0, removed = 0, changed = 0;
};

} // namespace

// The table's rows are registered in its order whatever order the classes
// come in, with their generic flags; rows without a class are left out, and
// so are the known-device rows of absent models. A second registration of
// a name is refused and the first factory stays.
TEST(DeviceIOManagerTypes, RegisteredInTableOrderAndASecondNameIsRefused)
{
    Table t;
    DeviceIOManager manager{&t.manager};
    int firstMade = 0, secondMade = 0;
    std::map<Hcy::GP::String, DeviceIOManager::DeviceFactory> available;
    for (const char16_t* name : {u"Sorvane.Plexton Tarn", u"Generic Keyboard", u"Corvid.Plover40", u"Generic MIDI",
                                 u"Tallis.Tessel.FX", u"Not In The Table"})
        available[name] = type(name, DeviceIOPort::Midi);
    available[u"Generic MIDI"] = [&firstMade](ControlManager* c) {
        ++firstMade;
        return std::make_unique<PortDevice>(c, u"Generic MIDI", DeviceIOPort::Midi);
    };
    manager.registerFactories(available);
    std::vector<Hcy::GP::String> order;
    std::vector<bool> generic;
    for (const auto& entry : manager.factories()) {
        order.push_back(entry.typeName);
        generic.push_back(entry.generic);
    }
    EXPECT_EQ(order, (std::vector<Hcy::GP::String>{u"Generic MIDI", u"Generic Keyboard", u"Corvid.Plover40",
                                                   u"Sorvane.Plexton Tarn", u"Tallis.Tessel.FX"}));
    EXPECT_EQ(generic, (std::vector<bool>{true, true, false, false, false}));

    EXPECT_FALSE(manager.registerFactory(u"Generic MIDI", [&secondMade](ControlManager* c) {
        ++secondMade;
        return std::make_unique<PortDevice>(c, u"Generic MIDI", DeviceIOPort::Midi);
    }, true));
    EXPECT_EQ(manager.factories().size(), 5u);
    ASSERT_NE(manager.findOrCreateDevice(u"Generic MIDI"), nullptr);
    EXPECT_EQ(firstMade, 1);
    EXPECT_EQ(secondMade, 0);

    // Only the Tarn and the Plover40 have classes: their rows alone.
    manager.registerKnownDevices();
    DeviceIOAutoConfig& table = manager.autoConfig();
    EXPECT_FALSE(table.registerEntry(DeviceIOPort::HardwareService, 1, 1, u"x", 1)) << "the Tarn's row is there";
    EXPECT_FALSE(table.registerEntry(DeviceIOPort::Hid, DeviceIOManager::kCorvidVendorId, DeviceIOManager::kPlover40, u"x", 1));
    EXPECT_TRUE(table.registerEntry(DeviceIOPort::HardwareService, 1, 2, u"x", 1)) << "no Mesa class, no row";
    EXPECT_TRUE(table.registerEntry(DeviceIOPort::Hid, DeviceIOManager::kCorvidVendorId, DeviceIOManager::kOsprey70, u"x", 1));
}

// No device for an unknown type, a missing factory or one that makes none;
// a device whose attach fails is removed again and no sink hears of it.
TEST_F(Manager, DevicesThatCannotBeMadeLeaveNothing)
{
    Sink sink;
    manager.addSink(&sink);
    manager.registerFactory(u"Null", nullptr);
    manager.registerFactory(u"Empty", [](ControlManager*) { return std::unique_ptr<DeviceIOBase>(); });
    manager.registerFactory(u"Refuses", [](ControlManager* c) {
        return std::make_unique<PortDevice>(c, u"Refuses", DeviceIOPort::Midi, 0, 0, false);
    });
    for (const char16_t* name : {u"Unknown", u"Null", u"Empty", u"Refuses"}) {
        SCOPED_TRACE(Hcy::GP::toUtf8(name));
        EXPECT_EQ(manager.findOrCreateDevice(name), nullptr);
    }
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(sink.added, 0);
    EXPECT_EQ(sink.removed, 0);
    DeviceIOBase* made = make(u"Generic MIDI");
    EXPECT_EQ(sink.added, 1);
    EXPECT_TRUE(manager.removeDevice(made));
    EXPECT_EQ(sink.removed, 1);
    EXPECT_FALSE(manager.removeDevice(made));
    manager.removeSink(&sink);
}

TEST_F(Manager, CountsBySelection)
{
    make(u"Generic Keyboard");
    make(u"Generic MIDI");
    make(u"Hid Pad");
    const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {-1, 0}};
    for (auto [selection, expected] : cases) EXPECT_EQ(manager.countDevices(selection), expected) << selection;
}

// Without MIDI devices each direction holds exactly "All Ports"; every
// rescan makes it again with a new id and its devices find it by name.
// Ids grow and are never given twice.
TEST_F(Manager, AllPortsAloneIsRebuiltByEveryRescanAndFoundAgain)
{
    Sink sink;
    manager.addSink(&sink);
    ASSERT_TRUE(manager.rescanPorts());
    EXPECT_EQ(sink.changed, 1);
    EXPECT_EQ(names(in()), std::vector<Hcy::GP::String>{u"All Ports"});
    EXPECT_EQ(names(out()), std::vector<Hcy::GP::String>{u"All Ports"});
    EXPECT_EQ(names(manager.ports(DeviceIOPort::Keyboard, 0)), std::vector<Hcy::GP::String>{u"Keyboard"});
    PortDevice* device = make(u"Generic MIDI");
    ASSERT_TRUE(device->selectInPortByName(u"All Ports"));
    ASSERT_TRUE(device->selectOutPortByName(u"All Ports"));
    std::vector<int32_t> seen = {in()[0].portId, out()[0].portId, manager.ports(DeviceIOPort::Keyboard, 0)[0].portId};
    for (int round = 0; round < 3; ++round) {
        manager.rescanPorts(DeviceIOPort::Midi);
        ASSERT_EQ(in().size(), 1u);
        ASSERT_EQ(out().size(), 1u);
        for (int32_t id : {in()[0].portId, out()[0].portId}) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << "id " << id << " given twice";
            EXPECT_GT(id, *std::max_element(seen.begin(), seen.end()));
            seen.push_back(id);
        }
        EXPECT_EQ(device->inPortId(), in()[0].portId);
        EXPECT_EQ(device->outPortId(), out()[0].portId);
        EXPECT_EQ(manager.allPortsRecord(DeviceIOPort::Midi, 0).portId, in()[0].portId);
    }
    EXPECT_EQ(manager.allPortsRecord(DeviceIOPort::Hid, 0).portId, -1);
    EXPECT_EQ(manager.ports(DeviceIOPort::Keyboard, 0).size(), 1u) << "the keyboard port is made once";
    manager.removeSink(&sink);
}

// Outputs named like the system's software synthesizer (its 22-character
// prefix, compared exactly) are never offered; inputs are never filtered.
TEST_F(Manager, WavetableOutputsAreNotListed)
{
    const struct {
        const char16_t* name;
        bool listed;
    } cases[] = {{u"Microsoft GS Wavetable Synth", false},
                 {u"Microsoft GS Wavetable", false},
                 {u"microsoft GS Wavetable Synth", true},
                 {u"Microsoft GS Wavetabl", true},
                 {u"Microsoft GS WavetableX", false},
                 {u"Pad Out", true}};
    for (const auto& c : cases) {
        midi.plug(DeviceIOPort::Out, c.name);
        midi.plug(DeviceIOPort::In, c.name);
    }
    manager.rescanPorts(DeviceIOPort::Midi);
    for (const auto& c : cases) {
        SCOPED_TRACE(Hcy::GP::toUtf8(c.name));
        EXPECT_EQ(portId(out(), c.name) >= 0, c.listed);
        EXPECT_GE(portId(in(), c.name), 0);
    }
}

// A port opens for its first user and closes after its last; a release
// more leaves the count at 0. "All Ports" opens every real port of its
// direction (the AND of their opens) and keeps those that opened.
TEST_F(Manager, OpenCountsAndAllPorts)
{
    CountingMidi::Device* a = midi.plug(DeviceIOPort::In, u"A");
    CountingMidi::Device* b = midi.plug(DeviceIOPort::In, u"B");
    CountingMidi::Device* o = midi.plug(DeviceIOPort::Out, u"O");
    manager.rescanPorts();
    const DeviceIOPort portA = in()[0];
    ASSERT_EQ(portA.name, u"A");
    EXPECT_TRUE(manager.acquirePort(portA));
    EXPECT_TRUE(manager.acquirePort(portA));
    EXPECT_EQ(a->opens, 1);
    EXPECT_TRUE(manager.releasePort(portA));
    EXPECT_TRUE(a->open);
    EXPECT_EQ(manager.portUsers(portA.portId), 1);
    EXPECT_TRUE(manager.releasePort(portA));
    EXPECT_FALSE(a->open);
    EXPECT_EQ(a->closes, 1);
    manager.releasePort(portA);
    EXPECT_EQ(manager.portUsers(portA.portId), 0);
    EXPECT_EQ(a->closes, 1);
    DeviceIOPort unknown = portA;
    unknown.portId = 999;
    EXPECT_FALSE(manager.acquirePort(unknown));
    EXPECT_FALSE(manager.releasePort(unknown));

    const DeviceIOPort all = manager.allPortsRecord(DeviceIOPort::Midi, 0);
    b->refuses = true;
    EXPECT_FALSE(manager.acquirePort(all)) << "one real port failed";
    EXPECT_TRUE(a->open) << "the others stay open";
    EXPECT_FALSE(o->open) << "outputs are another direction";
    EXPECT_EQ(manager.portUsers(portA.portId), 1);
    EXPECT_EQ(manager.portUsers(in()[1].portId), 0);
    b->refuses = false;
    const DeviceIOPort portB = in()[1];
    ASSERT_TRUE(manager.acquirePort(portB)) << "b's own user";
    ASSERT_TRUE(manager.acquirePort(portA));
    EXPECT_TRUE(manager.releasePort(all));
    EXPECT_EQ(manager.portUsers(portB.portId), 1) << "All Ports lets go only of what it holds";
    EXPECT_TRUE(b->open);
    EXPECT_TRUE(a->open) << "still held by its own user";
    EXPECT_TRUE(manager.releasePort(portA));
    EXPECT_FALSE(a->open);
}

// A device's input port opens when it is selected and closes when the
// last device lets it go; output ports the same.
TEST_F(Manager, SelectedPortsAreOpenWhileSelected)
{
    CountingMidi::Device* a = midi.plug(DeviceIOPort::In, u"A");
    CountingMidi::Device* o = midi.plug(DeviceIOPort::Out, u"O");
    manager.rescanPorts();
    PortDevice* first = make(u"Generic MIDI");
    PortDevice* second = make(u"Generic MIDI");
    EXPECT_TRUE(first->selectInPortByName(u"A"));
    EXPECT_TRUE(first->selectOutPortByName(u"O"));
    EXPECT_TRUE(second->selectInPortByName(u"A"));
    EXPECT_TRUE(a->open && o->open);
    EXPECT_EQ(first->connects, 1);
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Midi), 2u);
    first->selectInPort(DeviceIOBase::kNoPort);
    EXPECT_EQ(first->disconnects, 1);
    EXPECT_TRUE(a->open);
    manager.removeDevice(second);
    EXPECT_FALSE(a->open);
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Midi), 0u);
    manager.removeDevice(first);
    EXPECT_FALSE(o->open);
}

// Selection by name: a name without a port is kept and its port selected
// when it comes back with a rescan; of two ports of one name the first is
// taken; a single candidate is selected for a new device.
TEST_F(Manager, PortsSelectedByName)
{
    manager.rescanPorts();
    PortDevice* device = make(u"Generic MIDI");
    EXPECT_FALSE(device->selectInPortByName(u"Pad"));
    EXPECT_EQ(device->inPortName(), u"Pad");
    EXPECT_EQ(device->inPort(), nullptr);
    midi.plug(DeviceIOPort::In, u"Pad");
    midi.plug(DeviceIOPort::In, u"Pad");
    manager.rescanPorts();
    ASSERT_NE(device->inPort(), nullptr);
    EXPECT_EQ(device->inPortId(), in()[0].portId);
    EXPECT_NE(in()[0].portId, in()[1].portId);

    // The HID transport's outputs are its inputs.
    manager.addPort(hidPort(8));
    manager.addPort(hidPort(9));
    PortDevice* pad = make(u"Hid Pad", false);
    ASSERT_NE(pad->inPort(), nullptr) << "its one candidate";
    EXPECT_EQ(pad->outPortId(), pad->inPortId());
    EXPECT_FALSE(pad->selectOutPortByName(u"x"));
    pad->selectInPort(DeviceIOBase::kNoPort);
    EXPECT_EQ(pad->outPortId(), DeviceIOBase::kNoPort);

    // Ports without names (HID units of one model) are told apart by id: a
    // rescan leaves a device on its own port, and no name selects one.
    const int32_t second = manager.addPort(hidPort(8));
    ASSERT_TRUE(pad->selectInPort(second));
    manager.rescanPorts();
    EXPECT_EQ(pad->inPortId(), second);
    ASSERT_NE(pad->inPort(), nullptr);
    EXPECT_FALSE(pad->selectInPortByName(u""));
    EXPECT_EQ(pad->inPort(), nullptr);
}

// A vanished OS port is deleted; its devices lose it but keep its name and
// take the port that comes back under that name (a new id) after a rescan.
TEST_F(Manager, VanishedPortsAreDetachedAndFoundAgainByName)
{
    CountingMidi::Device* a = midi.plug(DeviceIOPort::In, u"Deck");
    CountingMidi::Device* o = midi.plug(DeviceIOPort::Out, u"Deck");
    manager.rescanPorts();
    PortDevice* device = make(u"Generic MIDI", false);
    EXPECT_EQ(device->inPort(), nullptr) << "two candidates with All Ports: none is chosen";
    ASSERT_TRUE(device->selectInPortByName(u"Deck") && device->selectOutPortByName(u"Deck"));
    const int32_t oldIn = device->inPortId();
    EXPECT_TRUE(a->open && o->open);
    a->live = o->live = false;
    manager.rescanPorts();
    EXPECT_EQ(portId(in(), u"Deck"), -1);
    EXPECT_EQ(device->inPort(), nullptr);
    EXPECT_EQ(device->inPortId(), DeviceIOBase::kNoPort);
    EXPECT_EQ(device->outPort(), nullptr);
    EXPECT_EQ(device->inPortName(), u"Deck");
    EXPECT_EQ(device->outPortName(), u"Deck");
    EXPECT_EQ(manager.portUsers(oldIn), -1);
    EXPECT_EQ(device->disconnects, 1);
    CountingMidi::Device* back = midi.plug(DeviceIOPort::In, u"Deck");
    manager.rescanPorts();
    ASSERT_NE(device->inPort(), nullptr);
    EXPECT_GT(device->inPortId(), oldIn);
    EXPECT_TRUE(back->open);
}

// "Controller LED": 0 while no controller has its port, 1 while some
// have, 2 when all have; keyboard devices and devices on "All Ports" count
// in neither.
TEST_F(Manager, ControllerLed)
{
    midi.plug(DeviceIOPort::In, u"One");
    midi.plug(DeviceIOPort::In, u"Two");
    manager.rescanPorts();
    make(u"Generic Keyboard", false);
    EXPECT_EQ(led(), 0);
    PortDevice* one = make(u"Generic MIDI");
    PortDevice* two = make(u"Generic MIDI");
    EXPECT_EQ(led(), 0);
    one->selectInPortByName(u"One");
    EXPECT_EQ(led(), 1);
    two->selectInPortByName(u"Two");
    EXPECT_EQ(led(), 2);
    PortDevice* everything = make(u"Generic MIDI");
    everything->selectInPortByName(u"All Ports");
    EXPECT_EQ(led(), 2) << "a device on All Ports changes nothing";
    two->selectInPortByName(u"Gone");
    EXPECT_EQ(led(), 1);
    manager.removeDevice(one);
    manager.removeDevice(two);
    EXPECT_EQ(led(), 0);
    EXPECT_EQ(manager.connectionStatus(), 0);
}

// Three units of a model with at most two devices: two devices are made;
// the third unit goes to a device of the model that has no port, if one
// has none, else stays free.
TEST_F(Manager, KnownDevicesMakeUpToTheirMaximum)
{
    manager.registerFactory(u"Sorvane.Plexton Tarn", type(u"Sorvane.Plexton Tarn", DeviceIOPort::HardwareService, 1, 1));
    manager.registerKnownDevices();
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(manager.addPort(servicePort()));
    manager.autoConfig().rescan();
    ASSERT_EQ(manager.countDevicesNamed(u"Sorvane.Plexton Tarn", false), 2);
    EXPECT_TRUE(manager.isPortInUse(ids[0]));
    EXPECT_TRUE(manager.isPortInUse(ids[1]));
    EXPECT_FALSE(manager.isPortInUse(ids[2]));
    manager.devices()[0]->selectInPort(DeviceIOBase::kNoPort);
    manager.autoConfig().rescan();
    EXPECT_EQ(manager.countDevicesNamed(u"Sorvane.Plexton Tarn", false), 2);
    EXPECT_EQ(manager.devices()[0]->inPortId(), ids[0]) << "the first free port, to the device without one";
    EXPECT_FALSE(manager.isPortInUse(ids[2]));
}
