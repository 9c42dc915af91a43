// The engine's per-block step of the device-I/O manager runs on the audio
// thread while the GUI thread imports and saves a large mapping: the step
// only tries the device list, so during a read or write it skips its turn
// (the skipped blocks are counted and handed to the next turn), never waits
// and never allocates.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "libs/gp/Thread.h"
#include "tests/Base/DeviceIO/MappingFilesRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace MappingFiles;

TEST(DeviceIOMappingTreeConcurrency, TheEngineStepSkipsWhileAMappingIsReadOrWritten)
{
    Hcy::GP::initThreadFlagSlot();
    Rig rig;
    // One generic MIDI device with 1,000 bindings over the table's controls.
    DeviceIOBase* device = rig.manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    ASSERT_NE(device, nullptr);
    const int32_t controls[] = {kFader, kLevel, kSwitch, kRing, kList, kTrigger, kHold, kWide, kBend};
    for (int i = 0; i < 1000; ++i) {
        const Hcy::GP::String name =
            genericMidiElementName(i % 16, i % 2 ? MidiElementKind::ControlChange : MidiElementKind::Note, (i / 16) % 128);
        Rig::bind(device, DeviceIOControl::Input, controls[i % 9], name.c_str());
    }
    ASSERT_EQ(device->bridge().bindingCount(), 1000u);
    Hcy::GP::String text;
    ASSERT_TRUE(rig.manager.writeMappingBlob(text, 1));

    std::atomic<bool> stop{false};
    std::atomic<int32_t> mostSkipped{0};
    std::atomic<int64_t> blocks{0};
    TestSupport::AllocationCounts audioCounts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        Hcy::GP::markAudioThread();
        while (!stop.load(std::memory_order_relaxed)) {
            rig.manager.processEngineBlock();
            const int32_t pending = rig.manager.pendingBlocks();
            if (pending > mostSkipped.load(std::memory_order_relaxed))
                mostSkipped.store(pending, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        Hcy::GP::unmarkAudioThread();
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    // The audio thread runs before the first import.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocks.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();

    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(rig.manager.readMappingBlob(text, true), 0);
        Hcy::GP::String again;
        ASSERT_TRUE(rig.manager.writeMappingBlob(again, 1));
        EXPECT_EQ(again, text);
    }
    // Once the list is free again a turn takes the skipped blocks along.
    const int64_t after = blocks.load();
    while (blocks.load() < after + 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop.store(true);
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_GT(mostSkipped.load(), 0) << "the step met a read or write and skipped";
    EXPECT_EQ(rig.manager.pendingBlocks(), 0) << "the skipped blocks went with the next turn";
    ASSERT_EQ(rig.manager.devices().size(), 1u);
    EXPECT_EQ(rig.manager.devices()[0]->bridge().bindingCount(), 1000u);
}
