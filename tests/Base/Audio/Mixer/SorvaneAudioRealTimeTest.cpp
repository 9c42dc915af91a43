// The engine audio host under load on its device thread: a minute of
// 64-frame null-device blocks with MIDI at 2000 events per second, bursts
// beyond the host's MIDI pool, meters, outgoing MIDI and a rendering engine,
// with the allocation counter armed on that thread the whole time.

#include "Base/Audio/Mixer/SorvaneAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "libs/gp/Init_GP.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace {

using namespace HostTest;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kDeviceBlock = 64;
constexpr uint64_t kSeconds = 60;
constexpr uint64_t kBlocks = kRate * kSeconds / kDeviceBlock;
// One event every 24 frames: 2000 per second.
constexpr uint64_t kEventSpacing = kRate / 2000;
constexpr uint32_t kBurst = 1500;

// The time stamp the device library gives an event that arrived at device
// frame `frame` of the run: the null device stamps block b at
// start + b x 64 x 10^6 / rate (truncated), and the bridge files an event at
// (time - block time) x rate / 10^6 frames into its block.
uint64_t stampOf(const Hcy::QSA::NullDeviceConfig& config, uint64_t frame)
{
    return config.startTime + (frame * 1000000u + kRate - 1) / kRate;
}

TEST(SorvaneAudioRealTime, AMinuteOfSmallBlocksWithMidiNeverAllocatesAndCountsDrops)
{
    TestSupport::TempDir dir;
    openTestStores(dir.path(), "Sorvane Host Test");

    RecordingApp app;
    app.registerMeterControls();
    app.sendMidi = true;
    Hcy::QSA::NullDeviceConfig config = pumpedDevice(kDeviceBlock, kRate);
    config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out[i] = 0.5f * std::sin(0.01f * float(c + 1) * float(first + i));
    };
    auto interface = std::make_unique<NullHostInterface>(&app, config);
    NullHostInterface* bridge = interface.get();
    auto audio = std::make_unique<SorvaneAudio>(&app, std::move(interface));
    app.audio = audio.get();
    ASSERT_TRUE(audio->startInterface());
    app.settings.setDeviceName(u"Null audio device");
    app.settings.setSampleRate(int32_t(kRate));
    for (int32_t i = 0; i < 12; ++i) app.settings.setInputChannel(i, i);
    for (int32_t i = 0; i < 6; ++i) app.settings.setDeviceEntry(i, i);
    ASSERT_TRUE(audio->openAudioDevice());
    ASSERT_EQ(audio->blockSize(), 139u);
    Hcy::QSA::NullAudioDevice* device = bridge->nullDevice();

    // A controller that floods the bridge from its own thread when asked
    // (the event nodes are taken there): more than the pool holds at once.
    std::atomic<int> floodRequests{0};
    std::atomic<int> floodsDone{0};
    std::atomic<bool> floodQuit{false};
    std::thread flood([&] {
        int served = 0;
        while (!floodQuit.load(std::memory_order_acquire)) {
            if (floodRequests.load(std::memory_order_acquire) == served) {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t i = 0; i < kBurst; ++i) {
                Hcy::AB::MidiEvent event;
                event.frame = int32_t(i % kDeviceBlock);
                event.setMessageWord(0x7F0080u);
                bridge->postEvent(0, event);
            }
            floodsDone.store(++served, std::memory_order_release);
        }
    });

    uint64_t sent = 0;
    uint64_t nextEvent = 0;
    uint64_t pumped = 0;
    TestSupport::AllocationCounts counts;
    {
        TestSupport::AllocationCounter audioThread;
        for (uint64_t b = 0; b < kBlocks; ++b) {
            // The events arriving during this block, as a MIDI input thread
            // queues them.
            const uint64_t end = (b + 1) * kDeviceBlock;
            for (; nextEvent < end; nextEvent += kEventSpacing) {
                Hcy::AB::MidiEvent event;
                event.setMessageWord(0x400090u | uint32_t(nextEvent % 128) << 8);
                event.time = stampOf(config, nextEvent);
                bridge->queueMidiEvent(nullptr, event);
                ++sent;
            }
            if (b == kBlocks / 2 || b == 3 * kBlocks / 4) {
                const int request = floodRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
                while (floodsDone.load(std::memory_order_acquire) != request) {
                }
                sent += kBurst;
            }
            pumped += device->pumpBlock() ? 1 : 0;
        }
        counts = audioThread.counts();
        EXPECT_TRUE(audioThread.realTimeSafe());
    }
    floodQuit.store(true, std::memory_order_release);
    flood.join();
    // The last events still wait for their engine block.
    for (int b = 0; b < 8; ++b) device->pumpBlock();
    audio->stopAudioDevice();

    const uint64_t dropped = audio->droppedMidiTotal();
    const uint64_t dispatched = app.dispatchCount.load();
    std::printf("host run: %llu blocks of %u frames (%llu s at %u Hz), %llu renders, %llu MIDI events sent, "
                "%llu dispatched, %llu dropped; audio thread: %llu allocations, %llu frees, %llu blocking waits\n",
                (unsigned long long)pumped, kDeviceBlock, (unsigned long long)kSeconds, kRate,
                (unsigned long long)app.renderCount(), (unsigned long long)sent, (unsigned long long)dispatched,
                (unsigned long long)dropped, (unsigned long long)counts.allocations,
                (unsigned long long)counts.deallocations, (unsigned long long)counts.blockingWaits);
    EXPECT_EQ(pumped, kBlocks);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    // Every event is either dispatched or counted as dropped by the host.
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(dispatched + dropped, sent);
    EXPECT_EQ(audio->pendingMidiCount(), 0u);
    EXPECT_EQ(audio->reportDroppedMidi(), dropped);
    EXPECT_EQ(app.midiQueued.load(), app.renderCount());
    EXPECT_GE(app.renderCount(), kBlocks * kDeviceBlock / 139);
    EXPECT_GT(app.controlValue(2600, 0), 0.0f);

    audio.reset();
    closeTestStores();
}

} // namespace
