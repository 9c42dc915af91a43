// Input threads against the GUI thread's subscriptions and ticks: every
// release sent is either heard once or counted as lost, never heard twice;
// watched-control changes pushed from another thread are either applied or
// counted as dropped. The input threads never wait or allocate.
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

// Counts the releases that reach it and ignores presses. The counter is atomic because two input
// threads can deliver to the same device; relaxed order is enough, since the totals are read after
// both threads are joined.
class ReleaseCounter : public DeviceIOBase {
public:
    explicit ReleaseCounter(ControlManager* controls) : DeviceIOBase(controls, u"Pad") {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& message) override
    {
        if (DeviceIOManager::isRelease(message)) releases.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> releases{0};
};

TEST(DeviceIOInputOutputConcurrency, ReleasesAreHeardOnceOrCountedLost)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    DeviceIOManager manager(&t.manager);
    manager.registerFactory(u"Pad", [](ControlManager* c) { return std::make_unique<ReleaseCounter>(c); });
    DeviceIOPort port;
    port.kind = DeviceIOPort::Midi;
    port.portId = 5;
    DeviceIOPort other = port;
    other.portId = 6;
    // steady stays subscribed for the whole run and must account for every release. coming is
    // subscribed and unsubscribed over and over, to keep the subscriptions busy while input
    // arrives.
    auto* steady = static_cast<ReleaseCounter*>(manager.findOrCreateDevice(u"Pad"));
    auto* coming = static_cast<ReleaseCounter*>(manager.findOrCreateDevice(u"Pad"));
    manager.subscribeInput(steady, port);

    constexpr uint64_t kPerThread = 20000;
    std::atomic<int> running{2};
    TestSupport::AllocationCounts counts[2];
    // The body of both input threads. A third byte of 0 is a release for status 0x90 as well as
    // 0xB0, so each thread sends kPerThread releases and as many control changes.
    auto input = [&](int index, uint8_t status) {
        TestSupport::AllocationCounter::markThisThread();
        Hcy::GP::markAudioThread();
        Hcy::AB::MidiEvent event;
        event.port = 5;
        event.message[0] = status;
        event.message[1] = uint8_t(index);
        for (uint64_t i = 0; i < kPerThread; ++i) {
            event.message[2] = 0; // a release
            manager.onMidiIn(event);
            event.message[2] = 100;
            if (status == 0x90) manager.onMidiIn(event); // a press between them
            manager.noteControlChange(2548 + index, int32_t(i % 4));
        }
        Hcy::GP::unmarkAudioThread();
        // Each thread writes its own element, which the main thread reads after the join.
        counts[index] = TestSupport::AllocationCounter::unmarkThisThread();
        running.fetch_sub(1, std::memory_order_release);
    };
    std::thread audio(input, 0, 0x90);
    std::thread hid(input, 1, 0xB0);

    uint64_t applied = 0;
    while (running.load(std::memory_order_acquire) > 0) {
        manager.subscribeInput(coming, other);
        manager.tick();
        manager.applyModifierChanges();
        // The list holds the changes of the latest step alone, so it is added up after each one.
        applied += manager.lastAppliedChanges().size();
        manager.unsubscribeInput(coming, other);
    }
    audio.join();
    hid.join();
    // Releases still waiting and changes still queued when the threads ended are picked up here;
    // without this last round the sums below could fall short.
    manager.tick();
    manager.applyModifierChanges();
    applied += manager.lastAppliedChanges().size();

    for (const TestSupport::AllocationCounts& c : counts) {
        EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(c));
        EXPECT_EQ(c.blockingWaits, 0u);
    }
    // Two threads with 20000 releases each make 40000. A release delivered twice would push the
    // sum above that, and one dropped without being counted would leave it below.
    EXPECT_EQ(steady->releases.load() + manager.lostReleases(), 2 * kPerThread);
    EXPECT_EQ(coming->releases.load(), 0u) << "another port";
    EXPECT_EQ(applied + manager.droppedControlChanges(), 2 * kPerThread);
}

} // namespace
