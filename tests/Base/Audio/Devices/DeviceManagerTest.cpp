/*
 * Checks how DeviceManager creates facades through its factories, chooses among them and passes on
 * their events. updateDevices takes device names, has a factory make the facades not yet present,
 * refreshes those named and then tells the listeners; the queries afterwards read the facades'
 * properties. Stub facades note closes and syncs in a shared journal and a listener notes the
 * notifications, so the tests can compare exact orders of calls.
 */
#include "Base/Audio/Devices/DeviceManager.h"

#include "Base/Audio/Devices/FacadeFactory.h"
#include "libs/gp/DateTime.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DevicesTest;

namespace {

// Static rather than part of a facade, so that closes can still be read after the manager and its
// facades are gone. It is shared by all tests here, which is why SetUp empties it.
std::vector<std::string>& journal()
{
    static std::vector<std::string> entries;
    return entries;
}

class ManagedFacade : public Facade {
public:
    using Facade::Facade;
    bool open() override { return true; }
    void close() override { journal().push_back("close:" + narrow(getName())); }
    void refresh() override { ++refreshes; }
    Answer canReportConnection() const override { return Answer(true); }
    Answer isConnected() const override { return Answer(connected); }
    Answer hasInputMode() const override { return Answer(false); }
    void syncControls() override { journal().push_back("sync:" + narrow(getName())); }
    // Sets the flag and the time stamp together. The date is fixed and only hour varies, so the
    // order by connect time does not depend on the clock.
    void connectAt(int32_t hour)
    {
        connected = true;
        setProperty("connect_timestamp", PropertyValue(std::any(Hcy::GP::DateTime(1, 6, 2024, 0, 0, hour))));
    }
    void raise() { notifyConnected(); }
    bool connected = false;
    int refreshes = 0;
};

// Makes ManagedFacades for the names it was given.
class ManagedFactory : public FacadeFactory {
public:
    // The names go into the base class's m_supported, which decides what the factory accepts;
    // create itself checks nothing.
    ManagedFactory(const char* name, std::initializer_list<const char*> names) : FacadeFactory(W(name), nullptr)
    {
        for (const char* n : names) m_supported.insert(W(n));
    }
    std::shared_ptr<Facade> create(const String& name) override
    {
        ++created;
        return std::make_shared<ManagedFacade>(name);
    }
    int created = 0;
};

class ManagerLog : public DeviceManagerSink {
public:
    void onDevicesUpdated() override { events.push_back("updated"); }
    // An event whose id has no facade arrives with null and is logged as "facade:-".
    void onFacadeChanged(std::shared_ptr<Facade> f) override { events.push_back("facade:" + (f ? narrow(f->getName()) : "-")); }
    std::vector<std::string> events;
};

} // namespace

class DeviceManagerTest : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        journal().clear();
        manager = std::make_unique<DeviceManager>();
        first = std::make_shared<ManagedFactory>("01_First", std::initializer_list<const char*>{"A", "B", "C", "D"});
        ASSERT_TRUE(manager->addFactory(first));
        manager->addListener(&log);
    }
    // The listener is a member of the fixture, so it is taken off before the manager goes. This
    // needs a manager to exist, even after a test has destroyed its own.
    void TearDown() override
    {
        manager->removeListener(&log);
        manager.reset();
        DevicesFixture::TearDown();
    }
    // For ids known to have a facade only, as the result is dereferenced unchecked. The cast holds
    // because the factories in these tests create nothing but ManagedFacades.
    ManagedFacade& facade(const char* id) { return static_cast<ManagedFacade&>(*manager->facadeByName(W(id))); }

    std::unique_ptr<DeviceManager> manager;
    std::shared_ptr<ManagedFactory> first;
    ManagerLog log;
};

TEST_F(DeviceManagerTest, FactoriesAndFacadesByName)
{
    auto again = std::make_shared<ManagedFactory>("01_First", std::initializer_list<const char*>{"E"});
    EXPECT_FALSE(manager->addFactory(again)); // the first of that name stays
    EXPECT_EQ(manager->factoryCount(), 1u);
    auto later = std::make_shared<ManagedFactory>("02_Later", std::initializer_list<const char*>{"A", "E"});
    EXPECT_TRUE(manager->addFactory(later));

    // The result is true although Z was refused.
    EXPECT_TRUE(manager->updateDevices({W("A"), W("E"), W("Z")})); // nobody accepts Z
    // Both factories accept A, but only the first is asked to make it; the later one's single
    // creation is E.
    EXPECT_EQ(first->created, 1);
    EXPECT_EQ(later->created, 1);
    EXPECT_FALSE(manager->facadeByName(W("Z")));
    EXPECT_EQ(facade("A").refreshes, 1);
    // E is not named this time and still keeps its facade, as the count of 2 at the end shows.
    EXPECT_TRUE(manager->updateDevices({W("A")})); // present: refreshed, not made again
    EXPECT_EQ(first->created, 1);
    EXPECT_EQ(facade("A").refreshes, 2);
    // One notification per updateDevices call, not one per device.
    EXPECT_EQ(log.events, (std::vector<std::string>{"updated", "updated"}));
    EXPECT_FALSE(manager->ensureFacade(W("Z")));
    EXPECT_EQ(manager->facades().size(), 2u);
}

TEST_F(DeviceManagerTest, QueriesWalkTheKeyOrder)
{
    DeviceManager empty;
    // Starts with an entry in it, to show that the query empties the list even when the manager
    // has no facades.
    std::vector<DeviceManager::FacadePtr> list{nullptr};
    EXPECT_FALSE(empty.currentFacade());
    EXPECT_FALSE(empty.defaultOSFacade());
    empty.connectedInactiveFacades(list);
    EXPECT_TRUE(list.empty());

    manager->updateDevices({W("C"), W("B"), W("A"), W("D")});
    // Two active facades (activateFacade never makes them): the smaller id.
    facade("C").setProperty("active", PropertyValue(std::any(true)));
    facade("B").setProperty("active", PropertyValue(std::any(true)));
    EXPECT_EQ(manager->currentFacade()->getName(), W("B"));

    manager->setBuiltInDevice(W("D"));
    EXPECT_EQ(manager->defaultOSFacade()->getName(), W("D"));
    // An unknown name also takes the mark from D, so no built-in device is left.
    manager->setBuiltInDevice(W("nobody"));
    EXPECT_FALSE(manager->defaultOSFacade());
    // Starts as true, so the false below must have come from the property.
    bool flag = true;
    EXPECT_TRUE(facade("A").getBoolProperty("defaultosaudiointerface", flag));
    EXPECT_FALSE(flag);

    manager->activateFacade(W("D"));
    EXPECT_EQ(manager->currentFacade()->getName(), W("D"));
    EXPECT_FALSE(facade("B").isActive().value);
    manager->activateFacade(W("unknown")); // everyone deactivated, nobody activated
    EXPECT_FALSE(manager->currentFacade());

    // Syncing covers inactive facades too: by now none is active, and all four appear.
    manager->syncFacades();
    EXPECT_EQ(journal(), (std::vector<std::string>{"sync:A", "sync:B", "sync:C", "sync:D"}));
}

// The GUI tick syncs the facades about once a second: while the devices
// stand a sync copies nothing, and a facade added since the last sync is
// synced by the next one in its place of the key order.
TEST_F(DeviceManagerTest, ASyncWhileTheDevicesStandAllocatesNothingAndANewFacadeIsSyncedNext)
{
    using Journal = std::vector<std::string>;
    manager->syncFacades();
    EXPECT_TRUE(journal().empty()) << "no facade yet";
    manager->updateDevices({W("C"), W("A")});
    manager->syncFacades();
    EXPECT_EQ(journal(), (Journal{"sync:A", "sync:C"}));
    // Growing the journal would itself count as an allocation. clear keeps the reserved capacity,
    // so the four entries written below need no new vector storage.
    journal().reserve(64);
    journal().clear();
    {
        // The counter lives only in this block. The sync after the update ran before it, and the
        // comparison follows it, since building the expected vector allocates.
        TestSupport::AllocationCounter gui;
        manager->syncFacades();
        manager->syncFacades();
        EXPECT_TRUE(gui.realTimeSafe()) << "a sync at rest";
    }
    EXPECT_EQ(journal(), (Journal{"sync:A", "sync:C", "sync:A", "sync:C"}));
    journal().clear();
    // C is left out of this update but stays in the sync order.
    manager->updateDevices({W("B"), W("A")});
    manager->syncFacades();
    EXPECT_EQ(journal(), (Journal{"sync:A", "sync:B", "sync:C"})) << "the new facade in its place";
    journal().clear();
    manager->updateDevices({W("A")}); // known: refreshed, nothing added
    manager->syncFacades();
    EXPECT_EQ(journal(), (Journal{"sync:A", "sync:B", "sync:C"}));
}

TEST_F(DeviceManagerTest, ConnectedInactiveFacadesByConnectTime)
{
    manager->updateDevices({W("A"), W("B"), W("C"), W("D")});
    // The times run B, C, A, against the key order A, B, C, so a list sorted by id would fail. D
    // is not connected and must be absent.
    facade("B").connectAt(8);
    facade("C").connectAt(9);
    facade("A").connectAt(10);
    std::vector<DeviceManager::FacadePtr> list;
    manager->connectedInactiveFacades(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->getName(), W("B"));
    EXPECT_EQ(list[1]->getName(), W("C"));
    EXPECT_EQ(list[2]->getName(), W("A")); // the last is the most recent

    facade("D").connected = true; // no time stamp: first
    // Activating C removes it from the list, which becomes D, B, A and is again 3 long.
    manager->activateFacade(W("C"));
    manager->connectedInactiveFacades(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->getName(), W("D"));
    EXPECT_EQ(list[1]->getName(), W("B"));
}

TEST_F(DeviceManagerTest, FacadeEventsReachTheListenersAndFacadesCloseAtTheEnd)
{
    manager->updateDevices({W("B"), W("A")});
    facade("A").raise(); // onFacadeChanged and onFacadeConnected
    manager->onFacadeEvent(W("ghost"));
    EXPECT_EQ(log.events, (std::vector<std::string>{"updated", "facade:A", "facade:A", "facade:-"}));
    // This shared pointer keeps the facade alive beyond the manager, so that it can raise an event
    // afterwards.
    auto kept = manager->facadeByName(W("A"));
    manager->removeListener(&log);
    manager.reset();
    // Destroying the manager closes the facades in key order, although they were given as B, A.
    EXPECT_EQ(journal(), (std::vector<std::string>{"close:A", "close:B"}));
    static_cast<ManagedFacade&>(*kept).raise(); // the manager is gone and no longer listens
    // TearDown calls removeListener on the manager, so there has to be one again.
    manager = std::make_unique<DeviceManager>();
}
