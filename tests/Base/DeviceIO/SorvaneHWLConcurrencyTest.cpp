// The hardware service's client with every thread busy at once: the GUI
// thread writes LEDs, meters, digits and display lines while the output thread flushes
// every 10 ms, the service pushes buttons and jog values to the receive
// thread and says the hardware came back (a forced flush from the receive
// thread), and the sinks come and go; then it stops with all of it running
// (under ThreadSanitizer too).
#include "Base/DeviceIO/SorvaneHWL.h"

#include "Base/DeviceIO/DeviceIOMessage.h"
#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/HardwareServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace Hcy::HWL2;
using Peer = TestSupport::HardwareServicePeer;

namespace {

struct CountingSink : SorvaneHWLSink {
    std::atomic<int> values{0};
    void onHwlBool(Controller*, uint32_t, uint8_t, uint64_t) override { values.fetch_add(1); }
    void onHwlTriple(Controller*, uint32_t, uint32_t, uint32_t, uint8_t, uint64_t) override { values.fetch_add(1); }
};

} // namespace

TEST_F(ServiceTest, LedsMetersAndButtonsFromEveryThreadAtOnce)
{
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    auto hwl = std::make_unique<SorvaneHWL>();
    CountingSink sink;
    hwl->addSink(&sink);
    ASSERT_TRUE(hwl->start());
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1) && peer.connectedBack(2); }));
    for (size_t c : {size_t(1), size_t(2)}) {
        peer.pushTo(c, Peer::message(code("DN"), {kTrue}));
        peer.pushTo(c, Peer::message(code("CN"), {kTrue}));
    }
    std::vector<Controller*> units;
    ASSERT_TRUE(eventually([&] {
        hwl->listControllers(units);
        return units.size() == 2;
    }));

    std::atomic<bool> stop{false};
    std::thread service([&] {
        uint32_t n = 0;
        while (!stop.load()) {
            ++n;
            for (size_t c : {size_t(1), size_t(2)}) {
                peer.pushTo(c, Peer::message(code("sN"), {0, n, 1, n % 40, n & 1}));
                peer.pushTo(c, Peer::message(code("jN"), {0, n, 1, 5, n, n * 2, 0x0101}));
                if (n % 50 == 0) peer.pushTo(c, Peer::message(code("CN"), {kTrue}));
            }
        }
    });
    CountingSink second;
    for (int round = 0; round < 3000; ++round) {
        for (Controller* unit : units) {
            DeviceIOMessage m;
            m.kind = DeviceIOPort::HardwareService;
            const float level = float(round % 100) / 100.0f;
            std::memcpy(m.value, &level, 4);
            m.valueType = 5 + round % 3;
            m.propertyId = round % 64;
            m.value[4] = uint8_t(round & 1);
            if (m.valueType == 7) {
                m.value[0] = 1;
                m.value[1] = uint8_t(round & 1);
                m.value[2] = uint8_t(round % 10);
                m.propertyId = round % 4;
            }
            hwl->sendMessage(unit, m);
            // A display line as the devices write one: its bytes, then a
            // flush asked for.
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%d", round);
            if (unit->setDisplayText(uint32_t(round % 2), reinterpret_cast<const uint8_t*>(text), uint32_t(length), false))
                hwl->requestFlush(unit, false);
        }
        if (round % 500 == 0) hwl->addSink(&second);
        if (round % 500 == 250) hwl->removeSink(&second);
    }
    EXPECT_TRUE(eventually([&] { return sink.values.load() > 100; }));
    EXPECT_TRUE(eventually([&] { return peer.count(code("lU")) + peer.count(code("lu")) > 2; }));
    EXPECT_TRUE(eventually([&] { return peer.count(code("tX")) > 2; }));
    // Stopped while the service still pushes.
    hwl->removeSink(&second);
    hwl->stop();
    stop.store(true);
    service.join();
    hwl.reset();
}
