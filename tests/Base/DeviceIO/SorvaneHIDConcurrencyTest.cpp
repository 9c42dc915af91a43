// A HID controller's reports streaming in through the real hidraw read
// thread while the GUI thread makes and removes the device that listens to
// it (its port opened and closed, the read thread started and stopped, the
// callback connected and let go) and gives the device's port new ids: every
// report reaches a listening device whole, none reaches one that is gone,
// and nothing races (run under ThreadSanitizer too).
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/SorvaneHID.h"
#include "libs/hwl/HIDDeviceLinux.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/libs/hwl/HidrawFake.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alive{0};
std::atomic<int> g_heardByGone{0};

class Listening : public DeviceIOBase {
public:
    explicit Listening(ControlManager* c) : DeviceIOBase(c, u"Listening Pad", DeviceIOPort::Hid, 0x1209, 0x5D01)
    {
        g_alive.fetch_add(1);
    }
    ~Listening() override
    {
        gone.store(true);
        g_alive.fetch_sub(1);
    }
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& message) override
    {
        if (gone.load()) g_heardByGone.fetch_add(1);
        if (message.reportLength == 9 && message.report[0] == 1 && message.report[8] == uint8_t(message.report[1] ^ 0xA5))
            whole.fetch_add(1);
        else
            broken.fetch_add(1);
        return true;
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    std::atomic<bool> gone{false};
    std::atomic<int> whole{0}, broken{0};
};

} // namespace

TEST(SorvaneHIDConcurrency, ReportsStreamWhileTheListeningDeviceComesAndGoes)
{
    AccessorTest::Table t;
    auto node = std::make_shared<HidrawFake::Node>();
    node->descriptor = HidDescriptors::numbered();
    DeviceIOManager manager(&t.manager);
    manager.registerFactory(u"Listening Pad", [](ControlManager* c) { return std::make_unique<Listening>(c); });
    manager.setHid(std::make_unique<SorvaneHID>(
        [](std::vector<SorvaneHID::Interface>& out) {
            out = {{"/dev/hidraw2", "/sys/class/hidraw/hidraw2"}};
            return true;
        },
        [node](const Hcy::GP::String& path) { return std::make_unique<Hcy::HWL::HIDDeviceLinux>(path, node); },
        false));
    manager.rescanPorts();
    manager.setInputActive(true);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread feeder([&] {
        uint8_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            ++n;
            if (node->sendLocked({1, n, 2, 3, 4, 5, 6, 7, uint8_t(n ^ 0xA5)}))
                sent.fetch_add(1, std::memory_order_relaxed);
            else
                std::this_thread::yield();
        }
    });

    int whole = 0, broken = 0;
    for (int round = 0; round < 60; ++round) {
        auto* pad = static_cast<Listening*>(manager.findOrCreateDevice(u"Listening Pad"));
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(pad->inPort(), nullptr);
        ASSERT_TRUE(TestSupport::eventually([&] { return pad->whole.load() > 0; })) << "round " << round;
        if (round % 3 == 0) manager.rescanPorts(DeviceIOPort::Hid);
        whole += pad->whole.load();
        broken += pad->broken.load();
        ASSERT_TRUE(manager.removeDevice(pad));
    }
    stop.store(true, std::memory_order_release);
    feeder.join();
    EXPECT_GT(whole, 60);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(g_heardByGone.load(), 0);
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_GT(sent.load(), 0u);
}
