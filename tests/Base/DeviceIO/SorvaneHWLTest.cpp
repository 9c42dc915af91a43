// The hardware service's client against the tests' service peer: what it
// connects at start by the service's version, effects controllers made as
// the service announces them (once per name), element values fanned out to
// the sinks (a jog entry's words in their order), output gathered into one
// flush per 10 ms by the output thread and sent whole when the hardware
// says it is connected again; then the device-I/O manager on it: a present
// unit becomes a port, its buttons reach a device on that port, and the
// device's LEDs reach the unit.
#include "Base/DeviceIO/SorvaneHWL.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HardwareServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace Hcy::HWL2;
using Peer = TestSupport::HardwareServicePeer;
using Bytes = std::vector<uint8_t>;

namespace {

// The voluntary context switches (wake-ups) of this process's threads of
// that name, summed; -1 when there is none.
long wakeupsOfThread(const std::string& name)
{
    long total = -1;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return total;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        std::string comm;
        std::getline(std::ifstream(folder + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(folder + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total = std::max(total, 0L) + std::stol(line.substr(24));
    }
    ::closedir(tasks);
    return total;
}

std::vector<Peer::Heard> of(Peer& peer, uint32_t id)
{
    std::vector<Peer::Heard> out;
    for (const Peer::Heard& h : peer.heard())
        if ((h.id() & kIdMask) == id) out.push_back(h);
    return out;
}

// An LED of the service's unit lit (a float 1 to its property).
DeviceIOMessage litLed(int32_t property)
{
    DeviceIOMessage led;
    led.kind = DeviceIOPort::HardwareService;
    led.valueType = 5;
    const float one = 1.0f;
    std::memcpy(led.value, &one, 4);
    led.propertyId = property;
    return led;
}
Bytes stamped(uint32_t id, uint64_t stamp, std::initializer_list<uint32_t> words)
{
    Bytes b = Peer::message(id, {uint32_t(stamp >> 32), uint32_t(stamp)});
    for (uint32_t w : words) {
        b.resize(b.size() + 4);
        std::memcpy(b.data() + b.size() - 4, &w, 4);
    }
    return b;
}

Bytes announcement(uint32_t id, const std::u16string& name)
{
    Bytes b = Peer::message(id, {0, 0, 0});
    for (char16_t unit : name + u'\0') {
        b.push_back(uint8_t(unit));
        b.push_back(uint8_t(unit >> 8));
    }
    return b;
}

struct Sink : SorvaneHWLSink {
    std::mutex lock;
    std::vector<std::string> heard;
    void onHwlBool(Controller*, uint32_t id, uint8_t v, uint64_t) override { add("bool " + std::to_string(id) + " " + std::to_string(v)); }
    void onHwlTriple(Controller*, uint32_t id, uint32_t a, uint32_t b, uint8_t c, uint64_t stamp) override
    {
        add("triple " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
            " " + std::to_string(stamp));
    }
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back(s);
    }
    size_t count(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock);
        return size_t(std::count(heard.begin(), heard.end(), s));
    }
};

} // namespace

TEST_F(ServiceTest, TheClientConnectsByTheServicesVersionAndMakesEffectsControllersOncePerName)
{
    {
        Peer old(0x103FF);
        ASSERT_TRUE(old.start());
        SorvaneHWL hwl;
        ASSERT_TRUE(hwl.start());
        EXPECT_EQ(hwl.unitCount(), 1u) << "no two-deck controller before 0x10400";
        hwl.stop();
    }
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    SorvaneHWL hwl;
    Sink sink;
    hwl.addSink(&sink);
    ASSERT_TRUE(hwl.start());
    ASSERT_EQ(hwl.unitCount(), 2u);
    ASSERT_TRUE(peer.waitFor(code("Du")));
    EXPECT_TRUE(peer.waitFor(code("DqC")));
    ASSERT_EQ(of(peer, code("DC")).size(), 2u);
    EXPECT_EQ(peer.productOf(1), Sorvane::PlextonMesa::kProductId);
    EXPECT_EQ(peer.productOf(2), Sorvane::PlextonButte::kProductId);
    ASSERT_TRUE(peer.waitFor(code("CC"), 2)) << "'inst' after each";
    EXPECT_EQ(of(peer, code("CC"))[0].word(1), code("inst"));

    ASSERT_TRUE(eventually([&] { return peer.connectedBack(0); }));
    ASSERT_TRUE(peer.pushTo(0, announcement(code("DN+"), u"Tarn One")));
    ASSERT_TRUE(eventually([&] { return hwl.unitCount() == 3u; }));
    ASSERT_TRUE(peer.waitFor(code("DI")));
    ASSERT_TRUE(peer.pushTo(0, announcement(code("DN-"), u"Tarn One")));
    ASSERT_TRUE(peer.pushTo(0, announcement(code("DN+"), u"Tarn One")));
    ASSERT_TRUE(peer.waitFor(code("CC"), 4)) << "'inst' again for the unit that came back";
    EXPECT_EQ(hwl.unitCount(), 3u) << "no second record";
    EXPECT_EQ(of(peer, code("DI")).size(), 1u);

    // The jog entry's words reach the sinks in their order.
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1); }));
    ASSERT_TRUE(peer.pushTo(1, stamped(code("jN"), 99, {1, 5, 100, 200, 0x0101})));
    ASSERT_TRUE(peer.pushTo(1, stamped(code("sN"), 7, {1, 12, 1})));
    ASSERT_TRUE(eventually([&] { return sink.count("bool 12 1") == 1; }));
    EXPECT_EQ(sink.count("triple 5 200 100 1 99"), 1u);
    EXPECT_EQ(hwl.portIdOf(nullptr), -1);
    hwl.removeSink(&sink);
    hwl.stop();
}

TEST_F(ServiceTest, AUnitTheServiceAlreadyHoldsIsPresentWithoutAnnouncingItself)
{
    Peer peer(0x10400);
    peer.unitPresent = true;
    ASSERT_TRUE(peer.start());
    SorvaneHWL hwl;
    ASSERT_TRUE(hwl.start());
    std::vector<Controller*> units;
    hwl.listControllers(units);
    EXPECT_EQ(units.size(), 2u) << "both controllers, asked when they connected";
    EXPECT_EQ(peer.count(code("DgC")), 2u);
    hwl.stop();
}

TEST_F(ServiceTest, OutputGoesInOneFlushPerPeriodAndWholeWhenTheHardwareComesBack)
{
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    SorvaneHWL hwl;
    ASSERT_TRUE(hwl.start());
    std::vector<Controller*> units;
    hwl.listControllers(units);
    EXPECT_TRUE(units.empty()) << "nothing present until the service says so";
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1); }));
    // The hardware is there: every LED of the four-deck controller once.
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {kTrue})));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("CN"), {kTrue})));
    ASSERT_TRUE(peer.waitFor(code("lu")));
    hwl.listControllers(units);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(hwl.findRecord(units[0])->name, u"PlextonMesa");
    EXPECT_EQ(hwl.findRecord(units[0])->modelType, 2);
    peer.clearHeard();

    // Two LEDs in a row: one incremental report with both.
    DeviceIOMessage led = litLed(3);
    EXPECT_TRUE(hwl.sendMessage(units[0], led));
    led.propertyId = 4;
    EXPECT_TRUE(hwl.sendMessage(units[0], led));
    ASSERT_TRUE(peer.waitFor(code("lU")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto flushes = of(peer, code("lU"));
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].word(1), 2u);
    // Meters and displays go where the model has them.
    DeviceIOMessage meter = led;
    meter.valueType = 6;
    EXPECT_TRUE(hwl.sendMessage(units[0], meter));
    DeviceIOMessage digit = led;
    digit.valueType = 7;
    digit.propertyId = 0;
    digit.value[0] = 1;
    digit.value[1] = 0;
    digit.value[2] = 8;
    EXPECT_TRUE(hwl.sendMessage(units[0], digit));
    DeviceIOMessage unknown = led;
    unknown.valueType = 4;
    EXPECT_FALSE(hwl.sendMessage(units[0], unknown));
    EXPECT_FALSE(hwl.sendMessage(nullptr, led));
    // Connected again: everything, though nothing changed.
    peer.clearHeard();
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("CN"), {kTrue})));
    ASSERT_TRUE(peer.waitFor(code("lu")));
    EXPECT_EQ(of(peer, code("lu"))[0].word(1), 192u);
    hwl.stop();
}

namespace {

class UnitDevice : public DeviceIOBase {
public:
    explicit UnitDevice(ControlManager* c) : DeviceIOBase(c, u"Unit Pad", DeviceIOPort::HardwareService, 1, 2) {}
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& m) override
    {
        // From the first button on, the receive thread is watched: what it
        // does between two buttons (the socket's read, the dispatch, the
        // sinks, the manager) must not allocate.
        if (m.propertyId == 100) {
            if (watched == 0) TestSupport::AllocationCounter::markThisThread();
            if (++watched == 200) counts = TestSupport::AllocationCounter::unmarkThisThread();
            return true;
        }
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back(m.propertyId);
        return true;
    }
    std::atomic<int> watched{0};
    TestSupport::AllocationCounts counts;
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool light(int32_t led) { return manager()->sendDeviceMessage(this, litLed(led)); }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heard.size();
    }
    std::mutex lock;
    std::vector<int32_t> heard;
};

void heardReserve(UnitDevice& device) { device.heard.reserve(64); }

} // namespace

// An idle program: with nothing to send the output thread sleeps (a thread
// woken every 10 ms would wake about 30 times in 300 ms), and a change
// still goes out within a period or two.
TEST_F(ServiceTest, TheOutputThreadSleepsWhileThereIsNothingToSendAndWakesForAChange)
{
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    SorvaneHWL hwl;
    ASSERT_TRUE(hwl.start());
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1); }));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {kTrue})));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("CN"), {kTrue})));
    ASSERT_TRUE(peer.waitFor(code("lu")));
    std::vector<Controller*> units;
    hwl.listControllers(units);
    ASSERT_EQ(units.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    const long before = wakeupsOfThread("HWLOutputThread");
    ASSERT_GE(before, 0) << "the output thread runs under its name";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(wakeupsOfThread("HWLOutputThread") - before, 2);

    peer.clearHeard();
    DeviceIOMessage led = litLed(3);
    EXPECT_TRUE(hwl.sendMessage(units[0], led));
    ASSERT_TRUE(peer.waitFor(code("lU")));
    EXPECT_EQ(of(peer, code("lU"))[0].word(1), 1u);
    hwl.stop();
}

TEST_F(ServiceTest, APresentUnitBecomesAPortWhoseDeviceHearsItsButtonsAndLightsItsLeds)
{
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    AccessorTest::Table t;
    DeviceIOManager manager(&t.manager);
    manager.registerFactory(u"Unit Pad", [](ControlManager* c) { return std::make_unique<UnitDevice>(c); });
    manager.setHwl(std::make_unique<SorvaneHWL>());
    manager.setInputActive(true);
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1); }));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {kTrue})));
    ASSERT_TRUE(eventually([&] {
        manager.tick();
        return !manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
    }));
    const DeviceIOPort port = manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In)[0];
    EXPECT_EQ(port.name, u"PlextonMesa");
    EXPECT_EQ(port.id1, 1);
    EXPECT_EQ(port.id2, 2);
    auto* device = static_cast<UnitDevice*>(manager.findOrCreateDevice(u"Unit Pad"));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->inPortId(), port.portId);
    ASSERT_TRUE(peer.pushTo(1, stamped(code("sN"), 7, {1, 33, 1})));
    ASSERT_TRUE(eventually([&] { return device->count() == 1; }));
    EXPECT_EQ(device->heard[0], 33);
    heardReserve(*device);
    for (int n = 0; n < 200; ++n) ASSERT_TRUE(peer.pushTo(1, stamped(code("sN"), 7, {1, 100, uint32_t(n & 1)})));
    ASSERT_TRUE(eventually([&] { return device->watched.load() == 200; }));
    // Nothing allocated or freed; the sink list and the unit's record are
    // entered under their locks (the receive thread is no audio thread).
    EXPECT_EQ(device->counts.allocations, 0u) << device->counts.describe();
    EXPECT_EQ(device->counts.deallocations, 0u) << device->counts.describe();
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("CN"), {kTrue})));
    ASSERT_TRUE(peer.waitFor(code("lu")));
    EXPECT_TRUE(device->light(7));
    ASSERT_TRUE(peer.waitFor(code("lU")));

    // Gone: the port goes with the unit; back: the same port id.
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {0})));
    ASSERT_TRUE(eventually([&] {
        manager.tick();
        return manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
    }));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {kTrue})));
    ASSERT_TRUE(eventually([&] {
        manager.tick();
        return !manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
    }));
    EXPECT_EQ(manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In)[0].portId, port.portId);
}
