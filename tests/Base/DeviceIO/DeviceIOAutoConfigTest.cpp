#include "Base/DeviceIO/DeviceIOAutoConfig.h"

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"

#include <gtest/gtest.h>

using DeviceTest::TestDevice;

namespace AutoConfigTest {

constexpr int32_t kVendor = 0x17CC;

DeviceIOPort hid(int32_t product, int32_t portId)
{
    DeviceIOPort port;
    port.kind = DeviceIOPort::Hid;
    port.id1 = kVendor;
    port.id2 = product;
    port.portId = portId;
    return port;
}

// The GUI thread with its queue, and a manager that knows two models.
struct Plugging : ::testing::Test {
    ControlManager controls;
    std::unique_ptr<DeviceIOManager> manager;
    std::unique_ptr<InvokeInGuiThread> gui;

    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        gui = std::make_unique<InvokeInGuiThread>();
        manager = std::make_unique<DeviceIOManager>(&controls);
        for (const char16_t* name : {u"Single", u"Quad"}) {
            const Hcy::GP::String type = name;
            manager->registerFactory(type, [type](ControlManager* c) {
                return std::make_unique<TestDevice>(c, false, type);
            });
        }
        DeviceIOAutoConfig& auto_ = manager->autoConfig();
        EXPECT_TRUE(auto_.registerEntry(DeviceIOPort::Hid, kVendor, 1, u"Single", 1));
        EXPECT_TRUE(auto_.registerEntry(DeviceIOPort::Hid, kVendor, 4, u"Quad", 4));
        EXPECT_FALSE(auto_.registerEntry(DeviceIOPort::Hid, kVendor, 4, u"Other", 9));
        auto_.setEnabled(true, false);
    }
    void TearDown() override
    {
        manager.reset();
        gui.reset();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    void plug(const DeviceIOPort& port)
    {
        manager->addPort(port);
        Hcy::UIA::processPendingEvents();
    }
    void unplug(int32_t portId)
    {
        for (DeviceIOBase* d : manager->devices())
            if (d->inPortId() == portId) d->selectInPort(DeviceIOBase::kNoPort);
        manager->removePort(portId);
        Hcy::UIA::processPendingEvents();
    }
    int32_t count(const char16_t* type, bool connected) { return manager->countDevicesNamed(type, connected); }
};

// maxDevices 1: the first port gets a new device; a second port stays
// unassigned while that device is connected; once the device has lost its
// port, the next port goes to it.
TEST_F(Plugging, OneDeviceForASingleModel)
{
    plug(hid(1, 10));
    ASSERT_EQ(count(u"Single", false), 1);
    EXPECT_EQ(manager->devices()[0]->inPortId(), 10);
    plug(hid(1, 11));
    EXPECT_EQ(count(u"Single", false), 1);
    EXPECT_FALSE(manager->isPortInUse(11));
    unplug(10);
    EXPECT_EQ(count(u"Single", true), 0);
    plug(hid(1, 12));
    EXPECT_EQ(count(u"Single", false), 1);
    EXPECT_EQ(manager->devices()[0]->inPortId(), 12);
}

// maxDevices 4: a device per port while every existing one is connected,
// up to four; a fifth port stays unassigned. A replug reuses the device
// that lost its port instead of making a fifth.
TEST_F(Plugging, UpToFourAndReplugReuses)
{
    for (int32_t p = 20; p < 25; ++p) plug(hid(4, p));
    EXPECT_EQ(count(u"Quad", false), 4);
    EXPECT_EQ(count(u"Quad", true), 4);
    EXPECT_FALSE(manager->isPortInUse(24));
    unplug(21);
    DeviceIOBase* lost = manager->devices()[1];
    EXPECT_FALSE(lost->hasInputPort());
    plug(hid(4, 30));
    EXPECT_EQ(count(u"Quad", false), 4);
    EXPECT_EQ(lost->inPortId(), 30);
}

// Unknown keys, removals and ports already in use change nothing.
TEST_F(Plugging, NothingForUnknownRemovedOrUsedPorts)
{
    EXPECT_TRUE(manager->autoConfig().onPortAdded(hid(99, 40)));
    Hcy::UIA::processPendingEvents();
    EXPECT_TRUE(manager->devices().empty());
    plug(hid(1, 41));
    DeviceIOAutoConfig::Value single{u"Single", 1};
    manager->autoConfig().configurePort(single, hid(1, 41), true); // in use
    manager->autoConfig().configurePort(single, hid(1, 42), false); // removed
    EXPECT_EQ(manager->devices().size(), 1u);
    EXPECT_EQ(manager->devices()[0]->inPortId(), 41);
}

// While disabled arrivals are ignored; enabling with a rescan connects the
// ports that are present.
TEST_F(Plugging, DisabledThenRescan)
{
    manager->autoConfig().setEnabled(false, false);
    EXPECT_FALSE(manager->autoConfig().isEnabled());
    manager->addPort(hid(1, 50));
    manager->addPort(hid(4, 51));
    manager->addPort(hid(4, 52));
    EXPECT_FALSE(manager->autoConfig().onPortAdded(hid(1, 50)));
    Hcy::UIA::processPendingEvents();
    EXPECT_TRUE(manager->devices().empty());
    manager->autoConfig().setEnabled(true, true);
    EXPECT_EQ(count(u"Single", true), 1);
    EXPECT_EQ(count(u"Quad", true), 2);
    EXPECT_TRUE(manager->isPortInUse(50) && manager->isPortInUse(51) && manager->isPortInUse(52));
}

// Work posted for a configuration that is gone by the time it runs does
// nothing: the arrival's work is queued, the manager goes, and the queued
// work runs without making a device (and without touching what is gone).
TEST_F(Plugging, PostedWorkOutlivedByItsConfigurationDoesNothing)
{
    auto made = std::make_shared<int>(0);
    auto counted = [&](DeviceIOManager& m) {
        m.registerFactory(u"Counted", [made](ControlManager* c) {
            ++*made;
            return std::make_unique<TestDevice>(c, false, u"Counted");
        });
        EXPECT_TRUE(m.autoConfig().registerEntry(DeviceIOPort::Hid, kVendor, 7, u"Counted", 1));
        m.autoConfig().setEnabled(true, false);
    };
    // With the manager kept, the same arrival makes its device once the GUI
    // thread runs the queued work.
    counted(*manager);
    manager->addPort(hid(7, 61));
    EXPECT_EQ(*made, 0);
    EXPECT_GE(Hcy::UIA::processPendingEvents(), 1);
    EXPECT_EQ(*made, 1);
    EXPECT_EQ(count(u"Counted", true), 1);

    auto other = std::make_unique<DeviceIOManager>(&controls);
    counted(*other);
    other->addPort(hid(7, 60));
    EXPECT_EQ(*made, 1); // queued, not run
    other.reset();
    EXPECT_GE(Hcy::UIA::processPendingEvents(), 1);
    EXPECT_EQ(*made, 1);
}

// An arrival whose port went (or was replaced under its id) before the GUI
// thread ran its work configures nothing: a connector that bounces leaves
// no device holding a port that is gone, so the port of the next plug, or
// the other model's port that took the id, is configured for itself.
TEST_F(Plugging, ArrivalOfAPortGoneBeforeItsWorkRanDoesNothing)
{
    struct Case {
        const char* what;
        DeviceIOPort next; // plugged after the bounce
        const char16_t* nextType;
    };
    const Case cases[] = {
        {"the same model again under a new id", hid(1, 71), u"Single"},
        {"another model under the old id", hid(4, 70), u"Quad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager = std::make_unique<DeviceIOManager>(&controls);
        for (const char16_t* name : {u"Single", u"Quad"}) {
            const Hcy::GP::String type = name;
            manager->registerFactory(type, [type](ControlManager* m) {
                return std::make_unique<TestDevice>(m, false, type);
            });
        }
        manager->autoConfig().registerEntry(DeviceIOPort::Hid, kVendor, 1, u"Single", 1);
        manager->autoConfig().registerEntry(DeviceIOPort::Hid, kVendor, 4, u"Quad", 4);
        manager->autoConfig().setEnabled(true, false);

        manager->addPort(hid(1, 70));
        manager->removePort(70); // before the GUI thread ran the arrival
        manager->addPort(c.next);
        Hcy::UIA::processPendingEvents();

        ASSERT_EQ(manager->devices().size(), 1u);
        EXPECT_EQ(manager->devices()[0]->typeName(), Hcy::GP::String(c.nextType));
        EXPECT_EQ(manager->devices()[0]->inPortId(), c.next.portId);
    }
}

} // namespace AutoConfigTest
