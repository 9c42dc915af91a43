#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Controls/EngineHooks.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "libs/ab/MidiEvent.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace AccessorTest;
using DeviceTest::TestDevice;

namespace ManagerTest {

struct Devices : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    Devices()
    {
        manager.registerFactory(u"Pad", [](ControlManager* c) { return std::make_unique<TestDevice>(c, false, u"Pad"); });
    }
};

TEST_F(Devices, TypesAndCounts)
{
    EXPECT_EQ(manager.findOrCreateDevice(u"Unknown"), nullptr);
    DeviceIOBase* a = manager.findOrCreateDevice(u"Pad");
    DeviceIOBase* b = manager.findOrCreateDevice(u"Pad");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->typeName(), u"Pad");
    b->selectInPort(12);
    EXPECT_EQ(manager.countDevicesNamed(u"Pad", false), 2);
    EXPECT_EQ(manager.countDevicesNamed(u"Pad", true), 1);
    EXPECT_TRUE(manager.isPortInUse(12));
    EXPECT_FALSE(manager.isPortInUse(13));
    EXPECT_TRUE(manager.removeDevice(b));
    EXPECT_FALSE(manager.removeDevice(b));
    EXPECT_EQ(manager.devices().size(), 1u);
    EXPECT_FALSE(manager.isPortInUse(12));
}

// Until the program has started, and from the quit on, no device's input
// reaches the program, also not that of a device made meanwhile; the exit
// deletes every device.
TEST_F(Devices, InputSwitchedOffBlocksEveryDeviceAndTheExitDeletesThem)
{
    DeviceIOBase* before = manager.findOrCreateDevice(u"Pad");
    EXPECT_FALSE(manager.isInputActive());
    EXPECT_TRUE(before->isInputBlocked());
    manager.setInputActive(true);
    EXPECT_FALSE(before->isInputBlocked());
    manager.setInputActive(false);
    DeviceIOBase* after = manager.findOrCreateDevice(u"Pad");
    for (DeviceIOBase* device : {before, after}) EXPECT_TRUE(device->isInputBlocked());
    EXPECT_FALSE(before->dispatchInput(nullptr, ControlValue::fromInt(1))) << "blocked input is refused";
    manager.setInputActive(true);
    for (DeviceIOBase* device : {before, after}) EXPECT_FALSE(device->isInputBlocked());

    manager.shutDownDevices();
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(manager.countDevicesNamed(u"Pad", false), 0);
}

// The per-block step runs every device's scratch step when it gets the
// lock; blocks it had to skip are counted for the next one. Disabled, it
// does nothing. The step allocates nothing and never waits.
TEST_F(Devices, EngineBlockStepCountsSkippedBlocks)
{
    Hcy::GP::initThreadFlagSlot();
    manager.findOrCreateDevice(u"Pad");
    std::atomic<int> phase{0};
    std::thread gui([&] {
        manager.lock();
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        manager.unlock();
    });
    while (phase != 1) std::this_thread::yield();
    {
        TestSupport::AllocationCounter audio;
        Hcy::GP::markAudioThread();
        manager.processEngineBlock();
        manager.processEngineBlock();
        EXPECT_EQ(manager.pendingBlocks(), 2);
        phase = 2;
        gui.join();
        manager.processEngineBlock();
        EXPECT_EQ(manager.pendingBlocks(), 0);
        manager.setEnabled(false);
        manager.processEngineBlock();
        EXPECT_EQ(manager.pendingBlocks(), 0);
        Hcy::GP::unmarkAudioThread();
        EXPECT_TRUE(audio.realTimeSafe());
    }
}

// The tick's output step sends through every device and then clears the
// output change bit of what was sent, so the next step sends nothing new.
TEST_F(Devices, OutputStepClearsWhatWasSent)
{
    auto* device = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    DeviceIOControl* lamp = device->element(DeviceIOControl::Output, u"Lamp", DeviceIOControl::SupportsButton);
    t.manager.addToCategory(u"Test", kLamp);
    ControlAccessor* led = device->bridge().addAccessor(1, kLamp);
    device->bridge().bindAccessor(led, lamp);
    manager.applyModifierChanges();
    EXPECT_EQ(device->sent.size(), 1u);
    EXPECT_FALSE(t.control(kLamp)->testChanged(0, ControlChange::Output));
    manager.applyModifierChanges();
    EXPECT_EQ(device->sent.size(), 1u);
    t.set(kLamp, I(1));
    manager.tick();
    manager.applyModifierChanges();
    ASSERT_EQ(device->sent.size(), 2u);
    EXPECT_EQ(device->sent[1].value.toDouble(), 127.0);
}

// With its lists sized by a first tick, the output step over 200 bound
// accessors allocates nothing, whatever changed.
TEST_F(Devices, OutputStepAllocatesNothing)
{
    auto* device = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    std::vector<Control*> shown;
    for (int32_t i = 0; i < 200; ++i) {
        Control* c = t.manager.addControl(1, u"Lamp " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                 std::u16string(1, char16_t(u'a' + i / 26)),
                                          600 + i, 4, 2, I(0), I(1), I(0));
        shown.push_back(c);
        DeviceIOControl* e = device->element(DeviceIOControl::Output, u"L", DeviceIOControl::SupportsButton);
        device->bridge().bindAccessor(device->bridge().addAccessor(1, 600 + i), e);
    }
    manager.applyModifierChanges();
    device->sent.clear();
    for (Control* c : shown) c->setValue(0, I(1), true);
    TestSupport::AllocationCounter gui;
    manager.tick();
    manager.applyModifierChanges();
    manager.applyModifierChanges();
    EXPECT_TRUE(gui.realTimeSafe());
    EXPECT_EQ(device->sent.size(), 200u);
}

Hcy::AB::MidiEvent midiEvent(int32_t port, int32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    Hcy::AB::MidiEvent event;
    event.port = port;
    event.frame = frame;
    event.message[0] = status;
    event.message[1] = data1;
    event.message[2] = data2;
    return event;
}

DeviceIOPort midiPort(int32_t id, bool allPorts = false)
{
    DeviceIOPort port;
    port.kind = DeviceIOPort::Midi;
    port.portId = id;
    port.allPorts = allPorts;
    return port;
}

// MIDI input goes to the devices of its port and to those listening to "All
// Ports", never to another transport's port of the same id; a note-off
// reaches them with data 2 = 0; nothing while the manager is off, after an
// unsubscription or once the device is gone. The audio thread's path
// allocates nothing.
TEST(DeviceIOManagerMidiInput, AMessageReachesTheDevicesOfItsPortAndOfAllPorts)
{
    Table t;
    int activity = 0;
    DeviceIOManager manager(&t.manager, [&activity] { ++activity; });
    manager.registerFactory(u"Pad", [](ControlManager* c) { return std::make_unique<TestDevice>(c, false, u"Pad"); });
    auto* a = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    auto* b = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    auto* all = static_cast<TestDevice*>(manager.findOrCreateDevice(u"Pad"));
    manager.subscribeInput(a, midiPort(5));
    manager.subscribeInput(b, midiPort(6));
    manager.subscribeInput(all, midiPort(9, true));
    DeviceIOPort hid;
    hid.kind = DeviceIOPort::Hid;
    hid.portId = 5;
    manager.subscribeInput(b, hid);
    b->usesInput = false;

    TestSupport::AllocationCounter audio;
    EXPECT_TRUE(manager.onMidiIn(midiEvent(5, 17, 0x91, 0x3C, 0x64)));
    // B does not use it, the device on "All Ports" does.
    EXPECT_TRUE(manager.onMidiIn(midiEvent(6, 3, 0x80, 0x3C, 0x40)));
    EXPECT_TRUE(manager.onMidiIn(midiEvent(6, 4, 0x90, 0x3D, 0x00)));
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(activity, 3);

    ASSERT_EQ(a->heard.size(), 1u);
    EXPECT_EQ(a->heard[0].portId, 5);
    EXPECT_EQ(a->heard[0].message.kind, DeviceIOPort::Midi);
    EXPECT_EQ(a->heard[0].message.time, 17);
    EXPECT_EQ(a->heard[0].message.status, 0x91);
    EXPECT_EQ(a->heard[0].message.data1, 0x3C);
    EXPECT_EQ(a->heard[0].message.data2, 0x64);
    ASSERT_EQ(b->heard.size(), 2u) << "port 6 only, not the HID port 5";
    EXPECT_EQ(b->heard[0].message.status, 0x80);
    EXPECT_EQ(b->heard[0].message.data2, 0) << "a note-off's velocity is dropped";
    EXPECT_EQ(b->heard[1].message.data2, 0);
    ASSERT_EQ(all->heard.size(), 3u);
    EXPECT_EQ(all->heard[0].portId, 9) << "heard through its own port";
    EXPECT_EQ(all->heard[1].message.time, 3);

    // Nothing used it: false. Off: nothing at all, not even the activity.
    all->usesInput = false;
    EXPECT_FALSE(manager.onMidiIn(midiEvent(6, 0, 0xB0, 7, 100)));
    manager.setEnabled(false);
    EXPECT_FALSE(manager.onMidiIn(midiEvent(5, 0, 0xB0, 7, 100)));
    EXPECT_EQ(activity, 4);
    EXPECT_EQ(a->heard.size(), 1u);
    manager.setEnabled(true);

    EXPECT_TRUE(manager.unsubscribeInput(all, midiPort(9, true)));
    EXPECT_FALSE(manager.unsubscribeInput(all, midiPort(9, true)));
    manager.onMidiIn(midiEvent(5, 0, 0xB0, 7, 100));
    EXPECT_EQ(all->heard.size(), 4u);
    EXPECT_EQ(a->heard.size(), 2u);

    // A removed device leaves every list it was in.
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Midi), 2u);
    EXPECT_TRUE(manager.removeDevice(b));
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Midi), 1u);
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Hid), 0u);
    EXPECT_FALSE(manager.onMidiIn(midiEvent(6, 0, 0x90, 1, 1)));
}

// A value edit's keyboard flag reaches the manager through the hook while
// the manager exists.
TEST(DeviceIOManagerFlag, ValueEditFlagReachesTheManager)
{
    {
        DeviceIOManager manager(nullptr);
        setDeviceIOFlag(1);
        EXPECT_EQ(manager.deviceIOFlag(), 1);
        setDeviceIOFlag(0);
        EXPECT_EQ(manager.deviceIOFlag(), 0);
    }
    setDeviceIOFlag(1); // no manager: nowhere to go, and no harm
}

// A keyboard mapping's device: it takes the keys it maps.
class KeyDevice : public TestDevice {
public:
    KeyDevice(ControlManager* controls, uint32_t mapped) : TestDevice(controls, false, u"Keys"), m_mapped(mapped) {}
    bool handleKey(bool down, uint32_t keyCode, bool firstPress) override
    {
        keys.push_back({down, keyCode, firstPress});
        return keyCode == m_mapped;
    }
    struct Key {
        bool down;
        uint32_t keyCode;
        bool firstPress;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;

private:
    uint32_t m_mapped;
};

// Keys reach every device whose input is not blocked, and only while the
// manager's input is active and no value edit holds the keyboard.
TEST_F(Devices, KeysReachTheDevicesOnlyWhileInputIsActive)
{
    manager.registerFactory(u"KeysA", [](ControlManager* c) { return std::make_unique<KeyDevice>(c, 'A'); });
    manager.registerFactory(u"KeysB", [](ControlManager* c) { return std::make_unique<KeyDevice>(c, 'B'); });
    auto* a = static_cast<KeyDevice*>(manager.findOrCreateDevice(u"KeysA"));
    auto* b = static_cast<KeyDevice*>(manager.findOrCreateDevice(u"KeysB"));
    ASSERT_TRUE(a && b);

    EXPECT_FALSE(manager.isInputActive()) << "off until the program has started";
    EXPECT_FALSE(manager.handleKey(true, 'A', true));
    EXPECT_TRUE(a->keys.empty());

    manager.setInputActive(true);
    EXPECT_TRUE(manager.handleKey(true, 'B', true)) << "used by the second device";
    EXPECT_FALSE(manager.handleKey(false, 'C', false)) << "nobody maps it";
    const std::vector<KeyDevice::Key> both{{true, 'B', true}, {false, 'C', false}};
    EXPECT_EQ(a->keys, both);
    EXPECT_EQ(b->keys, both);

    b->setInputBlocked(true);
    EXPECT_FALSE(manager.handleKey(true, 'B', true)) << "only the blocked device maps it";
    EXPECT_EQ(b->keys.size(), 2u);
    EXPECT_EQ(a->keys.size(), 3u);
    b->setInputBlocked(false);

    // A value edit holds the keyboard: typing reaches the edit.
    setDeviceIOFlag(1);
    EXPECT_FALSE(manager.handleKey(true, 'A', true));
    setDeviceIOFlag(0);
    EXPECT_TRUE(manager.handleKey(true, 'A', true));

    manager.setInputActive(false);
    EXPECT_FALSE(manager.handleKey(true, 'A', true));
    EXPECT_EQ(a->keys.size(), 4u) << "the value edit's key and the last one never reached it";
}

} // namespace ManagerTest
