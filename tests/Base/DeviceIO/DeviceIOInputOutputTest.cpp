// The road of controller traffic through the manager: input dropped (and
// counted) while the GUI thread holds the subscriptions, with releases kept
// for later; keyboard messages with the modifiers of their press; output
// routed to the transport of a device's port; the GUI tick's steps (watched
// control changes, deck-state ticks, the postponed flush, rescan events).
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/ab/MidiEvent.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/Base/DeviceIO/PortFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HoldPoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace AccessorTest;
using DeviceTest::TestDevice;

namespace {

Hcy::AB::MidiEvent noteEvent(int32_t port, uint8_t status, uint8_t data1, uint8_t data2)
{
    Hcy::AB::MidiEvent event;
    event.port = port;
    event.message[0] = status;
    event.message[1] = data1;
    event.message[2] = data2;
    return event;
}

// A MIDI system whose opening of a port can be held, so that the GUI thread
// stops while it holds the manager's input lock.
class HoldingMidi : public PortTest::CountingMidi {
public:
    bool open(void* device) override
    {
        if (holdOpen) hold.holdHere();
        return CountingMidi::open(device);
    }
    bool holdOpen = false;
    TestSupport::HoldPoint hold;
};

const DeviceIOPort& portNamed(const std::vector<DeviceIOPort>& list, const char16_t* name)
{
    for (const DeviceIOPort& port : list)
        if (port.name == name) return port;
    static const DeviceIOPort none;
    return none;
}

struct Road : ::testing::Test {
    Table t;
    int activity = 0;
    HoldingMidi midi;
    DeviceIOManager manager{&t.manager, [this] { ++activity; }};
    Road()
    {
        manager.registerFactory(u"Pad", [](ControlManager* c) { return std::make_unique<TestDevice>(c, false, u"Pad"); });
        manager.setMidiPorts(&midi);
    }
};

// While the GUI thread holds the subscriptions (a device opening its port),
// the audio thread's input is dropped at once and counted, and nothing
// waits or allocates; the activity is signalled for every input taken in
// while the manager is enabled, dropped or not. A dropped release waits and
// reaches the device before the next input that gets through, so no note
// stays held; a dropped press is gone.
TEST_F(Road, InputDroppedWhileTheSubscriptionsAreBusyKeepsItsReleases)
{
    Hcy::GP::initThreadFlagSlot();
    midi.plug(DeviceIOPort::In, u"Pads In");
    midi.plug(DeviceIOPort::In, u"Keys In");
    manager.rescanPorts(DeviceIOPort::Midi);
    const std::vector<DeviceIOPort> inputs = manager.ports(DeviceIOPort::Midi, DeviceIOPort::In);
    const DeviceIOPort pads = portNamed(inputs, u"Pads In");
    const DeviceIOPort keys = portNamed(inputs, u"Keys In");
    auto* a = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    auto* b = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    ASSERT_TRUE(manager.subscribeInput(a, pads));

    midi.holdOpen = true;
    std::thread gui([&] { manager.subscribeInput(b, keys); });
    ASSERT_TRUE(midi.hold.waitHeld());
    {
        TestSupport::AllocationCounter audio;
        EXPECT_FALSE(manager.onMidiIn(noteEvent(pads.portId, 0x90, 60, 100))) << "dropped press";
        EXPECT_FALSE(manager.onMidiIn(noteEvent(pads.portId, 0x80, 61, 64))) << "dropped release";
        EXPECT_FALSE(manager.onMidiIn(noteEvent(pads.portId, 0x90, 62, 0))) << "note-on 0: a release";
        EXPECT_FALSE(manager.onMidiIn(noteEvent(pads.portId, 0xB0, 7, 0))) << "a button's 0";
        EXPECT_FALSE(manager.onMidiIn(noteEvent(pads.portId, 0xB0, 7, 90))) << "dropped";
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(manager.droppedInputs(), 5u);
    EXPECT_EQ(activity, 5);
    EXPECT_TRUE(a->heard.empty());
    midi.hold.release();
    gui.join();

    EXPECT_TRUE(manager.onMidiIn(noteEvent(pads.portId, 0x90, 63, 1)));
    ASSERT_EQ(a->heard.size(), 4u);
    const uint8_t expected[][3] = {{0x80, 61, 0}, {0x90, 62, 0}, {0xB0, 7, 0}, {0x90, 63, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a->heard[i].portId, pads.portId) << i;
        EXPECT_EQ(a->heard[i].message.status, expected[i][0]) << i;
        EXPECT_EQ(a->heard[i].message.data1, expected[i][1]) << i;
        EXPECT_EQ(a->heard[i].message.data2, expected[i][2]) << i;
    }
    EXPECT_TRUE(b->heard.empty());
    EXPECT_EQ(manager.lostReleases(), 0u);
}

// Releases wait in fixed slots: the GUI tick delivers them when no input
// comes; more than the slots hold are counted as lost.
TEST_F(Road, WaitingReleasesGoOutOnTheTickAndTheSlotsAreBounded)
{
    midi.plug(DeviceIOPort::In, u"Pads In");
    midi.plug(DeviceIOPort::In, u"Keys In");
    manager.rescanPorts(DeviceIOPort::Midi);
    const std::vector<DeviceIOPort> inputs = manager.ports(DeviceIOPort::Midi, DeviceIOPort::In);
    auto* a = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    auto* b = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    ASSERT_TRUE(manager.subscribeInput(a, portNamed(inputs, u"Pads In")));
    const int32_t port = portNamed(inputs, u"Pads In").portId;

    midi.holdOpen = true;
    std::thread gui([&] { manager.subscribeInput(b, portNamed(inputs, u"Keys In")); });
    ASSERT_TRUE(midi.hold.waitHeld());
    for (int32_t i = 0; i < DeviceIOManager::kReleaseSlots + 3; ++i)
        manager.onMidiIn(noteEvent(port, 0x80, uint8_t(i), 0));
    midi.hold.release();
    gui.join();

    EXPECT_EQ(manager.lostReleases(), 3u);
    manager.tick();
    EXPECT_EQ(a->heard.size(), size_t(DeviceIOManager::kReleaseSlots));
    manager.tick();
    EXPECT_EQ(a->heard.size(), size_t(DeviceIOManager::kReleaseSlots)) << "each delivered once";
}

// HID reports and hardware-service values reach the devices of their port
// as messages of their kind, with the activity signalled; a negative port
// id (a device its layer does not know), a value type out of range or a
// disabled manager: nothing. No allocation.
TEST_F(Road, HidAndHardwareServiceInputReachTheirPortsDevices)
{
    auto* d = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    DeviceIOPort hid;
    hid.kind = DeviceIOPort::Hid;
    hid.portId = 40;
    DeviceIOPort unit;
    unit.kind = DeviceIOPort::HardwareService;
    unit.portId = 41;
    manager.subscribeInput(d, hid);
    manager.subscribeInput(d, unit);
    const uint8_t report[4] = {9, 8, 7, 6};
    const int32_t triple[3] = {1, -2, 3};
    const uint8_t off = 0;
    {
        TestSupport::AllocationCounter input;
        manager.onHidInput(40, report, 4);
        manager.onHidInput(-1, report, 4);
        manager.onHidInput(41, report, 4); // a port of another kind
        manager.onHardwareServiceInput(41, 3, 77, 123456789, triple);
        manager.onHardwareServiceInput(41, 4, 77, 0, triple);
        manager.onHardwareServiceInput(-1, 0, 77, 0, &off);
        manager.onHardwareServiceInput(41, 0, 78, 5, &off);
        EXPECT_TRUE(input.realTimeSafe());
    }
    ASSERT_EQ(d->heard.size(), 3u);
    EXPECT_EQ(d->heard[0].message.kind, DeviceIOPort::Hid);
    EXPECT_EQ(d->heard[0].message.reportLength, 4);
    EXPECT_EQ(d->heard[0].message.report, report);
    const DeviceIOMessage& value = d->heard[1].message;
    EXPECT_EQ(value.kind, DeviceIOPort::HardwareService);
    EXPECT_EQ(value.valueType, 3);
    EXPECT_EQ(value.propertyId, 77);
    EXPECT_EQ(value.timeStamp, 123456789);
    int32_t back[3];
    std::memcpy(back, value.value, sizeof back);
    EXPECT_EQ(back[1], -2);
    EXPECT_TRUE(DeviceIOManager::isRelease(d->heard[2].message)) << "a bool off";
    EXPECT_EQ(activity, 4) << "every input of a known port, used or not";
    manager.setEnabled(false);
    manager.onHidInput(40, report, 4);
    EXPECT_EQ(d->heard.size(), 3u);
}

TEST(DeviceIOMessageRelease, WhatCountsAsARelease)
{
    struct Case {
        int32_t kind;
        uint8_t status, data2, keyDown;
        int32_t valueType;
        uint8_t value;
        bool release;
    };
    const Case cases[] = {
        {DeviceIOPort::Midi, 0x83, 64, 0, 0, 0, true},   {DeviceIOPort::Midi, 0x93, 0, 0, 0, 0, true},
        {DeviceIOPort::Midi, 0x93, 1, 0, 0, 0, false},   {DeviceIOPort::Midi, 0xB5, 0, 0, 0, 0, true},
        {DeviceIOPort::Midi, 0xB5, 1, 0, 0, 0, false},   {DeviceIOPort::Midi, 0xE0, 0, 0, 0, 0, false},
        {DeviceIOPort::Keyboard, 0, 0, 0, 0, 0, true},   {DeviceIOPort::Keyboard, 0, 0, 1, 0, 0, false},
        {DeviceIOPort::HardwareService, 0, 0, 0, 0, 0, true},
        {DeviceIOPort::HardwareService, 0, 0, 0, 0, 1, false},
        {DeviceIOPort::HardwareService, 0, 0, 0, 1, 0, false},
        {DeviceIOPort::Hid, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        DeviceIOMessage m;
        m.kind = c.kind;
        m.status = c.status;
        m.data2 = c.data2;
        m.keyDown = c.keyDown;
        m.valueType = c.valueType;
        m.value[0] = c.value;
        EXPECT_EQ(DeviceIOManager::isRelease(m), c.release) << c.kind << " " << int(c.status) << " " << int(c.data2);
    }
}

// Keys reach the devices listening to the "Keyboard" port as keyboard
// messages: the word's low 24 bits (higher bits never part of the code),
// the modifiers of bits 30, 29, 24 and 28; a release carries the modifiers
// its key was pressed with. Nothing while the input is off, while a value
// edit holds the keyboard, or for an auto-repeat.
TEST_F(Road, KeyMessagesCarryTheModifiersOfTheirPress)
{
    manager.rescanPorts(DeviceIOPort::Keyboard);
    const DeviceIOPort keyboard = manager.ports(DeviceIOPort::Keyboard, DeviceIOPort::In).at(0);
    EXPECT_EQ(manager.keyboardPortId(), keyboard.portId);
    auto* d = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    ASSERT_EQ(d->inPortId(), keyboard.portId) << "its only candidate";
    constexpr uint32_t Alt = 1u << 30, Ctrl = 1u << 29, Shift = 1u << 28, Super = 1u << 24;

    EXPECT_FALSE(manager.handleKey(true, 'K', true)) << "input not active yet";
    EXPECT_TRUE(d->heard.empty());
    manager.setInputActive(true);

    struct Step {
        bool down;
        uint32_t word;
        bool firstPress;
        bool dispatched;
        int32_t keyCode;
        int32_t modifiers;
    };
    const Step steps[] = {
        // Ctrl+Shift+K; Ctrl and Shift go up first, then K: modifiers 10.
        {true, 'K' | Ctrl | Shift, true, true, 'K', 10},
        {false, 'K', false, true, 'K', 10},
        // K alone, then Ctrl goes down, then K up: 0.
        {true, 'K', true, true, 'K', 0},
        {false, 'K' | Ctrl, false, true, 'K', 0},
        // Super is 4; Alt 1.
        {true, 'S' | Super | Ctrl, true, true, 'S', 6},
        {false, 'S', false, true, 'S', 6},
        {true, 0x800005u | Alt, true, true, 0x800005, 1},
        // An auto-repeat is no press.
        {true, 'K', false, false, 0, 0},
        // Bits above the 24 of the code and outside the modifiers are
        // masked off the code.
        {true, 0x0E000041u, true, true, 0x41, 0},
    };
    size_t heard = 0;
    for (const Step& s : steps) {
        manager.handleKey(s.down, s.word, s.firstPress);
        if (!s.dispatched) {
            EXPECT_EQ(d->heard.size(), heard) << std::hex << s.word;
            continue;
        }
        ASSERT_EQ(d->heard.size(), heard + 1) << std::hex << s.word;
        const DeviceIOMessage& m = d->heard[heard++].message;
        EXPECT_EQ(m.kind, DeviceIOPort::Keyboard);
        EXPECT_EQ(m.keyDown, s.down ? 1 : 0);
        EXPECT_EQ(m.keyCode, s.keyCode) << std::hex << s.word;
        EXPECT_EQ(m.modifiers, s.modifiers) << std::hex << s.word;
    }

    manager.setDeviceIOFlag(1);
    EXPECT_FALSE(manager.handleKey(true, 'A', true));
    manager.setDeviceIOFlag(0);
    d->setInputBlocked(true);
    d->usesInput = true;
    manager.setInputActive(false);
    EXPECT_FALSE(manager.handleKey(true, 'A', true));
    EXPECT_EQ(d->heard.size(), heard);
}

// While a value edit holds the keyboard, presses and the releases of keys
// no device took stay away from the devices; the release of a key whose
// press a device used still reaches it, with the press's modifiers, so
// that nothing it holds down stays held. Once it was let go, its next
// release is no longer one of a taken key.
TEST_F(Road, TheReleaseOfATakenKeyPassesTheValueEditsHold)
{
    manager.rescanPorts(DeviceIOPort::Keyboard);
    auto* d = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    manager.setInputActive(true);
    constexpr uint32_t Shift = 1u << 28;
    struct Step {
        bool flag, down;
        uint32_t word;
        bool reaches;
    };
    const Step steps[] = {
        {false, true, 'A' | Shift, true}, // taken
        {true, true, 'B', false},         // pressed while the edit holds the keyboard
        {true, false, 'B', false},        // its release: never taken
        {true, false, 'A', true},         // the taken key's release
        {true, false, 'A', false},        // a second release: no longer taken
    };
    size_t heard = 0;
    for (const Step& s : steps) {
        manager.setDeviceIOFlag(s.flag ? 1 : 0);
        EXPECT_EQ(manager.handleKey(s.down, s.word, s.down), s.reaches) << char(s.word & 0x7F) << " " << s.down;
        ASSERT_EQ(d->heard.size(), heard + (s.reaches ? 1 : 0)) << char(s.word & 0x7F) << " " << s.down;
        if (!s.reaches) continue;
        const DeviceIOMessage& m = d->heard[heard++].message;
        EXPECT_EQ(m.keyCode, int32_t(s.word & 0xFFFFFF));
        EXPECT_EQ(m.keyDown, s.down ? 1 : 0);
        EXPECT_EQ(m.modifiers, 8) << "the release carries its press's Shift";
    }
    // A press no device used leaves its release behind the hold.
    d->usesInput = false;
    manager.setDeviceIOFlag(0);
    manager.handleKey(true, 'C', true);
    manager.setDeviceIOFlag(1);
    d->usesInput = true;
    EXPECT_FALSE(manager.handleKey(false, 'C', false));
    manager.setDeviceIOFlag(0);
}

// A device of a MIDI, HID or hardware-service port, or the keyboard.
class OutDevice : public PortTest::PortDevice {
public:
    using PortDevice::PortDevice;
};

// Output goes through the transport of the device's port: MIDI to its
// output port ("All Ports": -1, every open output), a SysEx record with the
// port's id, HID and the hardware service through the port it listens to.
// The keyboard, no port, an unknown kind, a transport without its sender:
// false, nothing sent.
TEST_F(Road, OutputGoesThroughTheTransportOfTheDevicesPort)
{
    midi.plug(DeviceIOPort::Out, u"Lights Out");
    midi.plug(DeviceIOPort::Out, u"Motor Out");
    manager.rescanPorts(4);
    for (auto [name, kind] : {std::pair{u"MidiOut", int32_t(DeviceIOPort::Midi)}, {u"HidOut", DeviceIOPort::Hid},
                              {u"HwlOut", DeviceIOPort::HardwareService}, {u"KeysOut", DeviceIOPort::Keyboard}})
        manager.registerFactory(name, [name, kind](ControlManager* c) {
            return std::make_unique<OutDevice>(c, name, kind);
        });
    auto* m = manager.findOrCreateDevice(u"MidiOut");
    auto* k = manager.findOrCreateDevice(u"KeysOut");
    ASSERT_TRUE(m && k);

    DeviceIOMessage shortMessage;
    shortMessage.kind = DeviceIOPort::Midi;
    shortMessage.status = 0x91;
    shortMessage.data1 = 0x30;
    shortMessage.data2 = 0x7F;
    EXPECT_FALSE(manager.sendDeviceMessage(m, shortMessage)) << "no output port selected";

    std::vector<Hcy::AB::MidiEvent> sent;
    std::vector<int32_t> sysExPorts;
    std::vector<std::pair<void*, int32_t>> reports;
    std::vector<std::pair<void*, int32_t>> values;
    DeviceIOManager::Outputs outputs;
    outputs.midi = [&](const Hcy::AB::MidiEvent& e) { sent.push_back(e); return true; };
    outputs.sysEx = [&](const Hcy::AB::SysExRecordShared& e) { sysExPorts.push_back(e->port); return true; };
    outputs.hidReport = [&](void* os, int32_t length, const uint8_t*) { reports.emplace_back(os, length); return true; };
    outputs.hardwareService = [&](void* os, const DeviceIOMessage& msg) { values.emplace_back(os, msg.propertyId); return true; };
    manager.setOutputs(outputs);

    const std::vector<DeviceIOPort> outs = manager.ports(DeviceIOPort::Midi, DeviceIOPort::Out);
    const DeviceIOPort motor = portNamed(outs, u"Motor Out");
    const DeviceIOPort all = portNamed(outs, u"All Ports");
    ASSERT_TRUE(m->selectOutPort(motor.portId));
    EXPECT_TRUE(manager.sendDeviceMessage(m, shortMessage));
    ASSERT_TRUE(m->selectOutPort(all.portId));
    EXPECT_TRUE(manager.sendDeviceMessage(m, shortMessage));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].port, motor.portId);
    EXPECT_EQ(sent[1].port, -1) << "All Ports: every open output";
    for (const Hcy::AB::MidiEvent& e : sent) {
        EXPECT_EQ(e.frame, 0);
        EXPECT_EQ(e.message[0], 0x91);
        EXPECT_EQ(e.message[1], 0x30);
        EXPECT_EQ(e.message[2], 0x7F);
    }

    DeviceIOMessage sysEx;
    sysEx.kind = DeviceIOPort::Midi;
    sysEx.sysEx = Hcy::AB::SysExRecordShared(Hcy::AB::createEventRecord(8), Hcy::AB::SysExDeleter{});
    EXPECT_TRUE(manager.sendDeviceMessage(m, sysEx));
    ASSERT_TRUE(m->selectOutPort(motor.portId));
    EXPECT_TRUE(manager.sendDeviceMessage(m, sysEx));
    EXPECT_EQ(sysExPorts, (std::vector<int32_t>{-1, motor.portId}));

    EXPECT_FALSE(manager.sendDeviceMessage(k, shortMessage)) << "the keyboard sends nothing";
    DeviceIOMessage unknown;
    unknown.kind = 7;
    EXPECT_FALSE(manager.sendDeviceMessage(m, unknown));

    // HID and the hardware service: the port they listen to.
    int hidDevice = 0, unit = 0;
    DeviceIOPort hid;
    hid.kind = DeviceIOPort::Hid;
    hid.name = u"Pad HID";
    hid.osDevice = &hidDevice;
    manager.addPort(hid);
    DeviceIOPort hwl;
    hwl.kind = DeviceIOPort::HardwareService;
    hwl.name = u"Unit";
    hwl.osDevice = &unit;
    manager.addPort(hwl);
    auto* h = manager.findOrCreateDevice(u"HidOut");
    auto* w = manager.findOrCreateDevice(u"HwlOut");
    ASSERT_TRUE(h && w);
    ASSERT_TRUE(h->hasInputPort() && w->hasInputPort()) << "single candidates are selected";
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    DeviceIOMessage report;
    report.kind = DeviceIOPort::Hid;
    report.reportLength = 5;
    report.report = bytes;
    EXPECT_TRUE(manager.sendDeviceMessage(h, report));
    DeviceIOMessage value;
    value.kind = DeviceIOPort::HardwareService;
    value.valueType = 5;
    value.propertyId = 42;
    EXPECT_TRUE(manager.sendDeviceMessage(w, value));
    EXPECT_EQ(reports, (std::vector<std::pair<void*, int32_t>>{{&hidDevice, 5}}));
    EXPECT_EQ(values, (std::vector<std::pair<void*, int32_t>>{{&unit, 42}}));

    manager.setOutputs({});
    EXPECT_FALSE(manager.sendDeviceMessage(m, shortMessage)) << "no sender";
    EXPECT_EQ(sent.size(), 2u);
}

// A device that counts the GUI tick's calls.
class TickDevice : public TestDevice {
public:
    using TestDevice::TestDevice;
    void updateOutputs(void*, bool forceAll) override { updates.push_back(forceAll); }
    void flushOutputs() override { ++flushes; }
    std::vector<bool> updates;
    int flushes = 0;
};

// Watched-control changes wait on a stack of 100 nodes: the 101st between
// two ticks is dropped, the others reach the output step in the order they
// came. Deck state on ticks 1, 3, 5, ...; a full refresh forces the next
// deck-state tick's outputs. Nothing while the manager is off.
TEST_F(Road, TickStepsWatchedChangesAndDeckState)
{
    for (int32_t i = 0; i < 101; ++i) manager.noteControlChange(2548 + i % 8, i);
    EXPECT_EQ(manager.droppedControlChanges(), 1u);
    {
        TestSupport::AllocationCounter gui;
        manager.applyModifierChanges();
        EXPECT_TRUE(gui.realTimeSafe()) << "the lists were sized at construction";
    }
    const auto& applied = manager.lastAppliedChanges();
    ASSERT_EQ(applied.size(), 100u);
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(applied[size_t(i)].controlId, 2548 + i % 8);
        EXPECT_EQ(applied[size_t(i)].channel, i);
    }
    manager.applyModifierChanges();
    EXPECT_TRUE(manager.lastAppliedChanges().empty());

    // The sink path names the control and channel that changed.
    Control* focus = t.manager.control(kFocus);
    ASSERT_NE(focus, nullptr);
    manager.onControlChanged(*focus, 2, ControlValue::fromInt(1));
    manager.applyModifierChanges();
    ASSERT_EQ(manager.lastAppliedChanges().size(), 1u);
    EXPECT_EQ(manager.lastAppliedChanges()[0].controlId, kFocus);
    EXPECT_EQ(manager.lastAppliedChanges()[0].channel, 2);

    manager.registerFactory(u"Ticks", [](ControlManager* c) { return std::make_unique<TickDevice>(c, false, u"Ticks"); });
    auto* on = static_cast<TickDevice*>(manager.findOrCreateDevice(u"Ticks"));
    auto* off = static_cast<TickDevice*>(manager.findOrCreateDevice(u"Ticks"));
    on->selectInPort(3);
    on->setDeckAssignment(DeviceIOBase::DeckB);
    int deckUpdates = 0;
    std::vector<int64_t> deckTicks;
    manager.setDeckStateUpdate([&] { deckTicks.push_back(manager.tickCount()); });
    for (int i = 0; i < 6; ++i) manager.tick();
    EXPECT_EQ(deckTicks, (std::vector<int64_t>{1, 3, 5}));
    // The first deck-state tick sees the deck change; then nothing forces.
    EXPECT_EQ(on->updates, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(off->updates.empty()) << "no input port";

    manager.applyModifierChanges(true, on);
    manager.tick();
    manager.tick();
    EXPECT_EQ(on->updates.back(), true) << "a full refresh forces the next deck-state tick";
    manager.tick();
    manager.tick();
    EXPECT_EQ(on->updates.back(), false);
    deckUpdates = int(deckTicks.size());

    manager.setEnabled(false);
    manager.tick();
    manager.tick();
    manager.noteControlChange(100, 0);
    manager.applyModifierChanges();
    EXPECT_EQ(int(deckTicks.size()), deckUpdates);
    manager.setEnabled(true);
    manager.applyModifierChanges();
    EXPECT_EQ(manager.lastAppliedChanges().size(), 1u) << "kept while off";
}

// The manager hears the watched controls as their sink, on every channel:
// a change of "Modifier #1" reaches the next output step; a control it does
// not watch does not.
TEST_F(Road, WatchedControlsReachTheOutputStepThroughTheirSink)
{
    Control* modifier = t.manager.control(2548);
    Control* unwatched = t.manager.control(kSwitch);
    ASSERT_TRUE(modifier && unwatched);
    ASSERT_EQ(modifier->name(), u"Modifier #1");
    manager.watchControls();
    // What the controls held pending since they were made goes first.
    t.manager.notifySinks(1, 0x1000);
    manager.applyModifierChanges();
    modifier->setValue(0, I(5), true);
    unwatched->setValue(1, I(1), true);
    t.manager.notifySinks(1, 0x1000);
    manager.applyModifierChanges();
    ASSERT_EQ(manager.lastAppliedChanges().size(), 1u);
    EXPECT_EQ(manager.lastAppliedChanges()[0].controlId, 2548);
    EXPECT_EQ(manager.lastAppliedChanges()[0].channel, 0);
}

// The devices' outputs are flushed once the audio has run more than 10000
// frames; asked earlier, the flush waits for the first tick after that.
// Without audio there is nothing to flush.
TEST_F(Road, FlushWaitsUntilTheAudioRuns)
{
    manager.registerFactory(u"Ticks", [](ControlManager* c) { return std::make_unique<TickDevice>(c, false, u"Ticks"); });
    auto* d = static_cast<TickDevice*>(manager.findOrCreateDevice(u"Ticks"));
    manager.flushDeviceOutputs();
    EXPECT_FALSE(manager.isFlushPending()) << "no audio object";

    int64_t frames = 0;
    manager.setProcessedFrames([&] { return frames; });
    manager.flushDeviceOutputs();
    EXPECT_TRUE(manager.isFlushPending());
    for (int64_t f : {int64_t(512), int64_t(10000)}) {
        frames = f;
        manager.tick();
        EXPECT_EQ(d->flushes, 0) << f;
        EXPECT_TRUE(manager.isFlushPending()) << f;
    }
    frames = 10001;
    manager.tick();
    EXPECT_EQ(d->flushes, 1);
    EXPECT_FALSE(manager.isFlushPending());
    manager.tick();
    EXPECT_EQ(d->flushes, 1);
}

// The device-list events ask for a rescan on the next tick; a HID device
// that went is first forgotten by its port; any other event is not
// handled.
TEST_F(Road, DeviceListEventsAskForARescan)
{
    for (int32_t type : {15711, 15712, 15713, 15715, 15717, 15815, 15816}) {
        EXPECT_TRUE(manager.handleEvent(type, nullptr)) << type;
        EXPECT_TRUE(manager.isRescanPending()) << type;
        manager.tick();
        EXPECT_FALSE(manager.isRescanPending()) << type;
    }
    for (int32_t type : {0, 15710, 15714, 15718, 15817, 2})
        EXPECT_FALSE(manager.handleEvent(type, nullptr)) << type;
    EXPECT_FALSE(manager.isRescanPending());

    int gone = 0, stays = 0;
    DeviceIOPort a;
    a.kind = DeviceIOPort::Hid;
    a.name = u"A";
    a.osDevice = &gone;
    DeviceIOPort b = a;
    b.name = u"B";
    b.osDevice = &stays;
    const int32_t idA = manager.addPort(a);
    const int32_t idB = manager.addPort(b);
    EXPECT_TRUE(manager.handleEvent(15716, &gone));
    EXPECT_TRUE(manager.isRescanPending());
    for (const DeviceIOPort& port : manager.ports(DeviceIOPort::Hid, DeviceIOPort::In)) {
        if (port.portId == idA) { EXPECT_EQ(port.osDevice, nullptr); }
        if (port.portId == idB) { EXPECT_EQ(port.osDevice, &stays); }
    }
}

} // namespace
