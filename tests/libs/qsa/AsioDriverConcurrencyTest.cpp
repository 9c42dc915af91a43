// The ASIO device under a driver thread that never pauses: buffer switches
// keep coming while the control thread stops and starts the device (as
// channel enabling does). A callback only tries the device's lock, so it
// either converts a whole block into buffers that exist or only says the
// output is ready; it never allocates, frees or waits.
#include "libs/qsa/AsioDriver.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/libs/qsa/AsioTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace AsioTest;

TEST(AsioDeviceConcurrency, BufferSwitchesDuringRestartsTouchOnlyLiveBuffers)
{
    RunningRig rig;
    rig.enableAll();
    std::atomic<uint64_t> processed{0};
    rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        for (uint32_t c = 0; c < out.channelCount(); ++c)
            if (float* o = out.channel(c))
                for (uint32_t f = 0; f < out.frames(); ++f) o[f] = in.channel(0) ? in.channel(0)[f] : 0.25f;
        processed.fetch_add(1, std::memory_order_relaxed);
    };
    ASSERT_TRUE(rig.dev->start());
    TestDriver& driver = rig.last();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> unsafe{0};
    std::atomic<uint64_t> switches{0};
    std::thread driverThread([&] {
        TestSupport::AllocationCounter::markThisThread();
        int32_t half = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (const AsioCallbacks* cb = driver.callbacks.load(std::memory_order_acquire)) {
                if (half == 0) cb->bufferSwitch(half, true);
                else {
                    AsioTimeInfo info;
                    info.flags = AsioTimeInfo::kSampleRateValid;
                    info.sampleRate = 44100;
                    cb->bufferSwitchTimeInfo(&info, half, true);
                }
                half ^= 1;
                switches.fetch_add(1, std::memory_order_relaxed);
            }
            if (!TestSupport::AllocationCounter::currentCounts().none()) unsafe.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        TestSupport::AllocationCounter::unmarkThisThread();
    });
    // Ends the driver's thread also when an assertion leaves early.
    StopAndJoin join{done, driverThread};

    // Each toggle stops the device (taking the lock the callbacks try),
    // changes the channel and starts it with a new buffer table.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(rig.dev->setOutputChannelEnabled(uint32_t(i % 4), i % 8 >= 4));
        ASSERT_TRUE(rig.dev->isRunning());
        const uint64_t before = processed.load();
        ASSERT_TRUE(TestSupport::eventually([&] { return processed.load() > before; }));
    }
    done.store(true, std::memory_order_release);
    driverThread.join();
    rig.dev->stop();
    EXPECT_EQ(unsafe.load(), 0u);
    EXPECT_GE(processed.load(), 200u);
    EXPECT_GT(driver.readies.load(), 0);
    EXPECT_EQ(driver.creates, 201);
    EXPECT_EQ(driver.disposals, 201);
}

} // namespace
