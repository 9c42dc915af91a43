// The audio thread's side of the manager (the per-block step, MIDI input)
// while the GUI thread adds and removes devices, lets them select ports
// and rescans the ports of MIDI devices that come and go, a thousand times:
// the audio thread only tries its locks, never waits and never allocates.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "libs/ab/MidiEvent.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/PortFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace AccessorTest;
using PortTest::CountingMidi;
using PortTest::PortDevice;

TEST(DeviceIOPortsConcurrency, AudioThreadAgainstDevicesAndRescans)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    CountingMidi midi;
    DeviceIOManager manager(&t.manager);
    manager.setMidiPorts(&midi);
    manager.registerFactory(u"Generic MIDI", [](ControlManager* c) {
        return std::make_unique<PortDevice>(c, u"Generic MIDI", DeviceIOPort::Midi);
    }, true);
    manager.rescanPorts();
    PortDevice* steady = static_cast<PortDevice*>(manager.findOrCreateDevice(u"Generic MIDI", true));
    steady->selectInPortByName(u"All Ports");

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    TestSupport::AllocationCounts audioCounts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        Hcy::GP::markAudioThread();
        Hcy::AB::MidiEvent event;
        event.message[0] = 0x90;
        event.message[1] = 0x3C;
        event.message[2] = 0x40;
        while (!stop.load(std::memory_order_relaxed)) {
            manager.processEngineBlock();
            event.port = blocks.load(std::memory_order_relaxed) % 8;
            manager.onMidiIn(event);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        Hcy::GP::unmarkAudioThread();
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });

    for (int round = 0; round < 1000; ++round) {
        CountingMidi::Device* plugged = midi.plug(round % 2, u"Pad");
        manager.rescanPorts(DeviceIOPort::Midi);
        DeviceIOBase* device = manager.findOrCreateDevice(u"Generic MIDI", round % 3 == 0);
        ASSERT_NE(device, nullptr);
        if (round % 2 == 0) {
            device->selectInPortByName(u"Pad");
        } else {
            device->selectOutPortByName(u"Pad");
        }
        plugged->live = false;
        manager.rescanPorts();
        // Gone from the manager's tables: the system forgets it too.
        midi.devices.pop_back();
        // A few devices stay, without their port, through the rounds after.
        if (round % 100 != 0) {
            EXPECT_TRUE(manager.removeDevice(device));
        }
    }
    while (blocks.load() < 1000) std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_EQ(audioCounts.blockingWaits, 0u);
    EXPECT_EQ(steady->inPortName(), u"All Ports");
    EXPECT_NE(steady->inPort(), nullptr);
    EXPECT_EQ(midi.openCount(), 0) << "every port went with its device";
    manager.shutDownDevices();
}
