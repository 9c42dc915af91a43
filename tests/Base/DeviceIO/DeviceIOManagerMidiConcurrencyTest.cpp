// MIDI input on the audio thread while the GUI thread makes devices, lets
// them listen to the port, stops them and removes them: the audio thread
// never waits or allocates, and what arrives during a change is dropped.
// (Under ThreadSanitizer a message reaching a device being deleted shows as
// a race.)
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/ab/MidiEvent.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace AccessorTest;

namespace {

class CountingDevice : public DeviceIOBase {
public:
    explicit CountingDevice(ControlManager* controls) : DeviceIOBase(controls, u"Pad") {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& message) override
    {
        heard.fetch_add(message.data1 == 0x3C ? 1 : 0, std::memory_order_relaxed);
        return true;
    }
    std::atomic<int> heard{0};
};

} // namespace

TEST(DeviceIOManagerMidiConcurrency, InputWhileTheGuiSubscribesAndRemovesDevices)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    std::atomic<int> activity{0};
    DeviceIOManager manager(&t.manager, [&activity] { activity.fetch_add(1, std::memory_order_relaxed); });
    manager.registerFactory(u"Pad", [](ControlManager* c) { return std::make_unique<CountingDevice>(c); });
    DeviceIOPort port;
    port.kind = DeviceIOPort::Midi;
    port.portId = 5;
    // One device listens throughout, so input is used whenever it gets in.
    auto* steady = static_cast<CountingDevice*>(manager.findOrCreateDevice(u"Pad"));
    manager.subscribeInput(steady, port);

    std::atomic<bool> stop{false};
    std::atomic<int> used{0};
    std::atomic<int> dropped{0};
    TestSupport::AllocationCounts audioCounts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        Hcy::GP::markAudioThread();
        Hcy::AB::MidiEvent event;
        event.port = 5;
        event.message[0] = 0x90;
        event.message[1] = 0x3C;
        event.message[2] = 0x40;
        while (!stop.load(std::memory_order_relaxed)) {
            (manager.onMidiIn(event) ? used : dropped).fetch_add(1, std::memory_order_relaxed);
        }
        Hcy::GP::unmarkAudioThread();
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });

    DeviceIOPort allPorts = port;
    allPorts.portId = 9;
    allPorts.allPorts = true;
    for (int round = 0; round < 300; ++round) {
        auto* device = static_cast<CountingDevice*>(manager.findOrCreateDevice(u"Pad"));
        manager.subscribeInput(device, round % 2 ? port : allPorts);
        std::this_thread::yield();
        if (round % 3 == 0) {
            EXPECT_TRUE(manager.unsubscribeInput(device, round % 2 ? port : allPorts));
        }
        // Removed while still listening (two rounds in three).
        EXPECT_TRUE(manager.removeDevice(device));
    }
    while (used.load() < 1000) std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_EQ(audioCounts.blockingWaits, 0u);
    EXPECT_EQ(steady->heard.load(), used.load());
    EXPECT_EQ(activity.load(), used.load() + dropped.load());
    EXPECT_EQ(manager.subscriptionCount(DeviceIOPort::Midi), 1u);
}
