#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Controls/EngineHooks.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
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
        manager.registerDeviceType(u"Pad", [](ControlManager* c) { return std::make_unique<TestDevice>(c, false, u"Pad"); });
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
    b->setInputPort(12);
    EXPECT_EQ(manager.countDevicesNamed(u"Pad", false), 2);
    EXPECT_EQ(manager.countDevicesNamed(u"Pad", true), 1);
    EXPECT_TRUE(manager.isPortInUse(12));
    EXPECT_FALSE(manager.isPortInUse(13));
    EXPECT_TRUE(manager.removeDevice(b));
    EXPECT_FALSE(manager.removeDevice(b));
    EXPECT_EQ(manager.devices().size(), 1u);
    EXPECT_FALSE(manager.isPortInUse(12));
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
    manager.tickCountdowns();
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
    manager.tickCountdowns();
    manager.applyModifierChanges();
    manager.applyModifierChanges();
    EXPECT_TRUE(gui.realTimeSafe());
    EXPECT_EQ(device->sent.size(), 200u);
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
    manager.registerDeviceType(u"KeysA", [](ControlManager* c) { return std::make_unique<KeyDevice>(c, 'A'); });
    manager.registerDeviceType(u"KeysB", [](ControlManager* c) { return std::make_unique<KeyDevice>(c, 'B'); });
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
