// The loop recorder's threads at once: the test's thread renders blocks (the
// audio thread: the recorder's step writes the pass and the loop), a GUI
// thread records, stops, overdubs, undoes and deletes, the mixer deck's
// refresh thread reads the loop for the loop player, and a load thread
// copies the loop into a sample slot; now and then the blocks pause, so
// that stop stands in for the step. The first recording makes the loop's
// samples on the GUI thread and hands them to the audio thread while blocks
// run. Under ThreadSanitizer nothing may race; everywhere the pass stays
// consistent (writePos within writeTarget).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "tests/Base/Audio/Mixer/Decks/LoopRecorderScenario.h"

using namespace LoopRecorderTest;

TEST(LoopRecorderConcurrency, RecordStopUndoAndDeleteDuringRendersAndCopies)
{
    RecorderRig rig(300.0f);
    rig.dc.store(0.05f);
    rig.blocks(20);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread loadThread([&] {
        SamplePlayer slot(0, nullptr, nullptr, nullptr);
        while (!stop.load()) {
            if (rig.rec().isLoopReady() && rig.rec().copyToSampleSlot(slot)) copies.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        slot.unload();
    });
    int inconsistent = 0;
    {
        GuiHammer gui(rig, 1078);
        for (int b = 0; b < 6000; ++b) {
            rig.block();
            const LoopRecorder::PassFields p = rig.rec().passFields();
            if (p.writeTarget != 0 && (p.writePos < 0 || p.writePos > p.writeTarget)) ++inconsistent;
            if (b % 8 == 0) std::this_thread::yield();
            // Now and then no block for a while: the GUI thread's stop then
            // carries the pass commands out itself, and the blocks come back
            // while it may still be at it.
            if (b % 1000 == 500) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // A loaded machine may have given the GUI thread few turns: the
        // blocks go on until it acted often enough.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gui.actions() <= 20 && std::chrono::steady_clock::now() < deadline) {
            rig.block();
            const LoopRecorder::PassFields p = rig.rec().passFields();
            if (p.writeTarget != 0 && (p.writePos < 0 || p.writePos > p.writeTarget)) ++inconsistent;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gui.stop();
        EXPECT_GT(gui.actions(), 20);
    }
    stop.store(true);
    loadThread.join();
    EXPECT_EQ(inconsistent, 0);
    // The first recording made the loop's samples while blocks ran and the
    // audio thread took them over.
    EXPECT_TRUE(rig.rec().holdsLoopSamples());
}
