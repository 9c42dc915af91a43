// The hardware-service device base with its two threads at once: the
// unit's brightness reports arriving on the receive thread while the GUI
// thread applies brightness settings (which hold the property lock across
// the calls to the unit) and ticks the write-back. Neither waits for the
// other: a report that meets the busy lock is dropped and counted, and the
// path works on afterwards.
#include "Base/DeviceIO/DeviceIO_HWLBase.h"

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/HardwareServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Peer = TestSupport::HardwareServicePeer;
using Hcy::HWL2::code;

namespace {

constexpr const char* kOn = "DeviceIO.PlextonButte.LED.BrightnessOn";
constexpr const char* kOff = "DeviceIO.PlextonButte.LED.BrightnessOff";

struct Registry {
    Registry() { initSettingsRegistry(); }
};

struct Host : DeviceIOAppHost, Registry {
    SettingsStore store;
    CallbackSink sinks;
    SettingsStore* settings() override { return &store; }
    CallbackSink* appSinks() override { return &sinks; }
    void applySettings(SettingsStore& changes, bool) override
    {
        for (const char* key : {kOn, kOff}) {
            SettingValue v;
            if (changes.tryGetValue(key, v)) store.setValue(key, v, true);
        }
        sinks.notify([&](void* s) { static_cast<IAppBaseSink*>(s)->readSettings(changes); });
    }
    bool readDeck(int32_t, DeviceIODeckFacts&) override { return false; }
};

class TwoDeck : public DeviceIO_HWLBase {
public:
    explicit TwoDeck(ControlManager* c) : DeviceIO_HWLBase(c, u"Two Deck", 3, kOn, kOff)
    {
        addOutputSpec(HWLControlSpec(0, u"Lamp", HWLControlSpec::Led, HWLElement{1, u"Left", nullptr},
                                     ControlValue::fromFloat(0), ControlValue::fromFloat(127), true));
        createControls();
    }
};

} // namespace

TEST_F(ServiceTest, BrightnessReportsAndSettingsRoundsRunAtOnce)
{
    Peer peer(0x10400);
    peer.replies[code("Vgu")] = Peer::Bytes{50, 0, 0, 0};
    ASSERT_TRUE(peer.start());
    AccessorTest::Table t;
    Host host;
    host.store.setValue(kOn, SettingValue(int32_t(60)), true);
    host.store.setValue(kOff, SettingValue(int32_t(10)), true);
    DeviceIOManager manager(&t.manager);
    manager.setAppHost(&host);
    manager.registerFactory(u"Two Deck", [](ControlManager* c) { return std::make_unique<TwoDeck>(c); });
    manager.setHwl(std::make_unique<SorvaneHWL>());
    // The two-deck controller's connection is the third.
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(2); }));
    ASSERT_TRUE(peer.pushTo(2, Peer::message(code("DN"), {Peer::kTrue})));
    ASSERT_TRUE(eventually([&] {
        manager.tick();
        return !manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
    }));
    auto* device = static_cast<TwoDeck*>(manager.findOrCreateDevice(u"Two Deck"));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ledOnApplied());

    std::atomic<bool> done{false};
    std::thread unit([&] {
        for (uint32_t n = 0; n < 400; ++n)
            peer.pushTo(2, Peer::message(code("VNf"), {uint32_t(DeviceIO_HWLBase::kLedOnProperty), 1 + n % 100}));
        done = true;
    });
    SettingsStore changes;
    for (int i = 0; !done.load() || i < 50; ++i) {
        changes.setValue(kOn, SettingValue(int32_t(40 + i % 20)), true);
        host.applySettings(changes, true);
        manager.tick();
        const int32_t b = device->ledOnBrightness();
        ASSERT_GE(b, 0);
        ASSERT_LE(b, 100);
    }
    unit.join();
    // Quiet again: a report is adopted, and written back twenty ticks on.
    ASSERT_TRUE(peer.pushTo(2, Peer::message(code("VNf"), {uint32_t(DeviceIO_HWLBase::kLedOnProperty), 77})));
    ASSERT_TRUE(eventually([&] { return device->ledOnBrightness() == 77; }))
        << device->droppedPropertyChanges() << " dropped";
    for (int i = 0; i < DeviceIO_HWLBase::kSaveDelayTicks; ++i) manager.tick();
    SettingValue saved;
    ASSERT_TRUE(host.store.tryGetValue(kOn, saved));
    EXPECT_EQ(saved.intValue(), 77);
}
