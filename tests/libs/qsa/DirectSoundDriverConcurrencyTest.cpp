// A DirectSound device whose notifications never pause while the control
// thread stops and starts it: every stop ends the device thread before the
// buffer goes, every start hands the next halves to a new thread, and the
// device thread neither allocates, frees nor waits while it fills.
#include "libs/qsa/DirectSoundDriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tests/libs/qsa/DirectSoundTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace DirectSoundTest;

TEST(DirectSoundDeviceConcurrency, RestartsUnderContinuousNotifications)
{
    DsRig rig({{guidOf(1), "Speakers", false, kCardRender, false, 2}});
    rig.system->recordLocks = false;
    AudioDevice* device = rig.driver->deviceAt(0);
    auto* ds = static_cast<DirectSoundBaseDevice*>(device);
    std::atomic<uint64_t> unsafe{0};
    rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        static thread_local bool marked = false;
        if (!marked) TestSupport::AllocationCounter::markThisThread();
        else if (!TestSupport::AllocationCounter::currentCounts().none()) unsafe.fetch_add(1);
        marked = true;
        for (uint32_t c = 0; c < out.channelCount(); ++c)
            for (uint32_t f = 0; f < out.frames(); ++f) out.channel(c)[f] = 0.5f;
    };
    ASSERT_TRUE(device->open());
    uint32_t frames = 64;
    ASSERT_TRUE(device->setBlockSize(frames));
    ASSERT_TRUE(device->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device->setOutputChannelEnabled(1, true));
    ASSERT_TRUE(device->start());

    // The events live from open to close: copies of them stay valid for
    // the notifier throughout.
    const int first = ::dup(rig.system->buffers.at("Speakers")->notifications.at(0).descriptor);
    const int second = ::dup(rig.system->buffers.at("Speakers")->notifications.at(1).descriptor);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        const uint64_t one = 1;
        for (int k = 0; !done.load(std::memory_order_acquire); ++k) {
            [[maybe_unused]] const ssize_t n = ::write(k % 2 ? second : first, &one, sizeof one);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    StopAndJoin join{done, notifier};

    for (int i = 0; i < 100; ++i) {
        device->stop();
        ASSERT_FALSE(device->isRunning());
        const uint64_t before = ds->halvesFilled();
        ASSERT_TRUE(device->start());
        ASSERT_TRUE(TestSupport::eventually([&] { return ds->halvesFilled() > before; }));
    }
    done.store(true, std::memory_order_release);
    notifier.join();
    device->stop();
    device->close();
    ::close(first);
    ::close(second);
    EXPECT_EQ(rig.system->buffersDestroyed, 101);
    EXPECT_EQ(unsafe.load(), 0u);
    EXPECT_GE(rig.engine.blocks.load(), 100u);
}

} // namespace
