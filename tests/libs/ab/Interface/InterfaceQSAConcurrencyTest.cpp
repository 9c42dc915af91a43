// The audio interface under load: a device thread running blocks in real
// time while control threads reroute, suspend, re-rate and query it and a
// MIDI thread feeds events. The audio thread must never allocate, free or
// wait for a lock, and every block must see a whole routing, never half of
// one.
#include "libs/ab/Interface/InterfaceQSA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "libs/ab/HeldNotes.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace BridgeTest;

constexpr uint32_t kPause = uint32_t(InterfaceQSA::kMidiPauseMicroseconds / 1000) + 50;

TEST(InterfaceQSAConcurrencyTest, BlocksRunWithoutAllocatingWhileOtherThreadsReconfigure)
{
    Hcy::GP::initThreadFlagSlot();
    Hcy::QSA::NullDeviceConfig config;
    config.blockSize = 64; // 1.3 ms at 48000 Hz, on the device's own paced thread
    config.sampleRate = 48000;
    config.inputChannels = 2;
    config.outputChannels = 4;
    config.generator = [](uint32_t channel, uint64_t first, float* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) samples[i] = std::sin(0.01f * float(first + i) + float(channel));
    };
    NullInterface bridge(2, 4, config);

    std::atomic<uint64_t> allocations{0}, releases{0}, waits{0}, events{0}, torn{0};
    auto instrument = std::make_unique<TestInstrument>(
        &bridge, std::set<uint32_t>{}, [&](TestInstrument& self, uint32_t frames) {
            // Counted from the first block on each device thread (a restart
            // brings a new one).
            static thread_local bool markedHere = false;
            static thread_local TestSupport::AllocationCounts seen;
            if (!markedHere) {
                TestSupport::AllocationCounter::markThisThread();
                markedHere = true;
                seen = {};
            }
            // A fixed amount of work per frame, as an engine would do.
            for (uint32_t k = 0; k < self.outputBlocks().channelCount(); ++k) {
                float* out = TestInstrument::channel(self.outputBlocks(), k);
                const float* in = TestInstrument::channel(self.inputBlocks(), k % 2);
                if (!out) continue;
                for (uint32_t i = 0; i < frames; ++i) out[i] = (in ? in[i] : 0.0f) * 0.5f + std::tanh(float(i));
            }
            // A routed engine output always has a device buffer: the map and
            // the bound table belong to the same routing.
            for (uint32_t k = 0; k < self.host()->outputCount(); ++k) {
                const auto location = self.outputBlocks().locateChannel(k);
                const bool routed = static_cast<InterfaceQSA*>(self.host())->outputRoute(k) >= 0;
                if (routed && location && !self.outputBlocks().block(location->block).channel(location->channel)) ++torn;
            }
            events += self.host()->eventChannel(0).list.count();
            const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::currentCounts();
            allocations += counts.allocations - seen.allocations;
            releases += counts.deallocations - seen.deallocations;
            waits += counts.blockingWaits - seen.blockingWaits;
            seen = counts;
        });
    bridge.setInstrument(std::move(instrument));
    ASSERT_TRUE(bridge.open());
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    auto* playing = static_cast<TestInstrument*>(bridge.instrument());
    ASSERT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > 20; }));

    std::atomic<bool> stop{false};
    std::thread midi([&] {
        uint64_t n = 0;
        while (!stop) {
            MidiEvent event;
            event.time = Hcy::QSA::currentTimeMicroseconds();
            event.setMessageWord(0x7F0090u | uint32_t((n++ % 100) << 8));
            bridge.queueMidiEvent(nullptr, event);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread queries([&] {
        while (!stop) {
            uint32_t rate = 0, count = 0;
            String name;
            bridge.currentDevice().getSampleRate(rate);
            bridge.currentDevice().getOutputChannelCount(count);
            bridge.getOutputChannelName(0, name);
            bridge.routingText();
            std::this_thread::yield();
        }
    });

    std::mt19937 random(7);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int changes = 0;
    // The changes go on past the time until there were enough of them: a
    // loaded machine may give this thread few turns.
    while (std::chrono::steady_clock::now() < end || changes <= 100) {
        switch (random() % 5) {
        case 0: bridge.setChannel(int32_t(random() % 4), int32_t(random() % 5) - 1, true); break;
        case 1: bridge.setChannel(int32_t(random() % 2), int32_t(random() % 3) - 1, false); break;
        case 2:
            bridge.suspendProcessing(true);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            bridge.suspendProcessing(false);
            break;
        case 3: bridge.setOutputChannelEnabled(int32_t(random() % 2), int32_t(random() % 2), random() % 2 == 0); break;
        case 4: bridge.applyRoutingText(Hcy::GP::W("I0 0,I1 1,O0 0,O1 1,O2 2,O3 3,")); break;
        }
        ++changes;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // A rate change restarts the device with everything rebuilt.
    ASSERT_TRUE(bridge.setSampleRate(44100));
    const uint64_t before = playing->blocks.load();
    ASSERT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > before + 20; }));
    // The device's blocks and the MIDI thread's events, counted while the
    // MIDI and query threads still run.
    EXPECT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > 500 && events.load() > 0; },
                                        std::chrono::seconds(60)));
    stop = true;
    midi.join();
    queries.join();
    bridge.currentDevice().stop();

    EXPECT_GT(changes, 100);
    EXPECT_GT(playing->blocks.load(), 500u);
    EXPECT_GT(events.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);
    TestSupport::AllocationCounts audio;
    audio.allocations = allocations.load();
    audio.deallocations = releases.load();
    audio.blockingWaits = waits.load();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audio)) << "on the audio thread";
    EXPECT_EQ(bridge.suspendCount(), 0);
    bridge.close();
}

// Two controllers played from their own threads, with bursts of control
// changes that fill the stack, while the device stops for longer than a
// pause and starts again and processing is suspended as long: however the
// threads meet, every note the engine heard pressed it hears released once
// the buttons are all let go, and no block allocates or waits.
TEST(InterfaceQSAConcurrencyTest, NoNoteStaysHeldThroughPausesAndFloods)
{
    Hcy::GP::initThreadFlagSlot();
    Hcy::QSA::NullDeviceConfig config;
    config.blockSize = 64;
    config.sampleRate = 48000;
    config.inputChannels = 0;
    config.outputChannels = 2;
    NullInterface bridge(0, 2, config);

    constexpr int kPorts = 2;
    constexpr int kNotes = 8;
    // The engine's view of each button: 1 while it heard it pressed.
    std::atomic<int> held[kPorts][kNotes] = {};
    std::atomic<uint64_t> presses{0}, releases{0}, allocations{0}, waits{0};
    auto instrument = std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{}, [&](TestInstrument& self,
                                                                                          uint32_t) {
        static thread_local bool markedHere = false;
        static thread_local TestSupport::AllocationCounts seen;
        if (!markedHere) {
            TestSupport::AllocationCounter::markThisThread();
            markedHere = true;
            seen = {};
        }
        for (EventNode* n = self.host()->eventChannel(0).list.first(); n; n = n->next) {
            const MidiEvent& e = n->event;
            if (e.port < 0 || e.port >= kPorts || e.message[1] >= kNotes) continue;
            if (HeldNotes::isPress(e)) {
                held[e.port][e.message[1]].store(1);
                ++presses;
            } else if (HeldNotes::isRelease(e)) {
                held[e.port][e.message[1]].store(0);
                ++releases;
            }
        }
        const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::currentCounts();
        allocations += counts.allocations - seen.allocations;
        waits += counts.blockingWaits - seen.blockingWaits;
        seen = counts;
    });
    bridge.setInstrument(std::move(instrument));
    ASSERT_TRUE(bridge.open());
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    auto* playing = static_cast<TestInstrument*>(bridge.instrument());
    ASSERT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > 20; }));

    std::atomic<bool> stop{false};
    std::vector<std::thread> players;
    for (int port = 0; port < kPorts; ++port) {
        players.emplace_back([&, port] {
            std::mt19937 random(uint32_t(11 + port));
            auto send = [&](uint32_t word) {
                MidiEvent event;
                event.port = port;
                event.time = Hcy::QSA::currentTimeMicroseconds();
                event.setMessageWord(word);
                bridge.queueMidiEvent(nullptr, event);
            };
            // Every round ends with its button let go.
            while (!stop.load()) {
                const uint32_t note = random() % kNotes;
                send(0x7F0090u | note << 8);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                if (random() % 4 == 0)
                    for (int i = 0; i < 300; ++i) send(0x000AB0u | uint32_t(i % 128) << 16);
                send(random() % 2 ? 0x000080u | note << 8 : 0x000090u | note << 8);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            }
        });
    }

    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        const auto away = std::chrono::milliseconds(kPause + random() % 200);
        if (round % 2 == 0) {
            bridge.currentDevice().stop();
            std::this_thread::sleep_for(away);
            EXPECT_TRUE(bridge.currentDevice().start());
        } else {
            bridge.suspendProcessing(true);
            std::this_thread::sleep_for(away);
            bridge.suspendProcessing(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    }
    stop.store(true);
    for (std::thread& player : players) player.join();
    // The last releases reach the engine with the next blocks.
    const uint64_t before = playing->blocks.load();
    ASSERT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > before + 50; }));
    bridge.currentDevice().stop();

    EXPECT_GT(presses.load(), 0u);
    EXPECT_GT(releases.load(), 0u);
    for (int port = 0; port < kPorts; ++port)
        for (int note = 0; note < kNotes; ++note) EXPECT_EQ(held[port][note].load(), 0) << port << " " << note;
    EXPECT_GT(bridge.staleMidiEvents(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(waits.load(), 0u);
    bridge.close();
}

} // namespace
