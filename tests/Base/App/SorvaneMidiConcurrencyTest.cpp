// The MIDI object under concurrent use: three producers (one of them
// sending SysEx) while the path switches back and forth, device blocks run
// and the object stops under them. Every SysEx record handed in sees its
// last release, whichever way it went (sent, switched away, stopped).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/App/SorvaneMidi.h"
#include "tests/Base/App/SorvaneMidiRig.h"

namespace {

using namespace SorvaneMidiTest;

TEST(SorvaneMidiConcurrency, ProducersPathSwitchesBlocksAndAStopLeaveNoRecordHeld)
{
    std::atomic<int> made{0}, released{0};
    {
        MidiRig r;
        SorvaneMidi& midi = *r.midi;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) midi.send(note(0x90, uint8_t(t * 64 + i % 64), 1, -1), i % 64);
            });
        threads.emplace_back([&] {
            while (!stop.load()) {
                Hcy::AB::MidiSysExEvent* raw = Hcy::AB::createEventRecord(8);
                ASSERT_NE(raw, nullptr);
                const uint8_t body[] = {0xF0, 0x7D, 1, 2, 3, 0xF7};
                raw->setSysExData(body, sizeof body);
                raw->port = -1;
                ++made;
                Hcy::AB::SysExRecordShared record(raw, [&](Hcy::AB::MidiSysExEvent* p) {
                    ++released;
                    Hcy::AB::freeEventRecord(p);
                });
                midi.sendSysEx(record);
                std::this_thread::yield();
            }
        });
        // The audio side: device blocks carry the engine path's messages.
        threads.emplace_back([&] {
            while (!stop.load()) r.host->nullDevice()->pumpBlock();
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        bool engine = false;
        while (std::chrono::steady_clock::now() < until) {
            midi.setEngineOutput(engine = !engine);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        midi.setEngineOutput(false);
        // Stopped while they still send.
        midi.stop();
        EXPECT_FALSE(midi.isRunning());
        stop = true;
        for (std::thread& t : threads) t.join();
        EXPECT_GT(midi.sentCount(), 0u);
        EXPECT_GT(made.load(), 0);
    }
    // The rig is gone: the interface (and with it whatever an output port
    // still held) as well.
    EXPECT_EQ(released.load(), made.load());
}

} // namespace
