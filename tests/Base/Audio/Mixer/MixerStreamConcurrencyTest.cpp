// A stream's gain and balance set from another thread (settings applied on
// the GUI thread) while the render moves the ramps block after block: the
// ramps end exactly where the last write asked, and nothing is shared
// without order.
#include "Base/Audio/Mixer/MixerStream.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace MixerStreamConcurrencyTest {

TEST(MixerStreamConcurrency, GainsSetBesideTheRenderEndWhereTheLastWriteAsked)
{
    MixerTest::Stream stream;
    std::atomic<bool> stop{false};
    std::thread render([&] {
        // What the renderer does with a node each block.
        while (!stop.load(std::memory_order_acquire)) {
            stream.takePendingTargets();
            stream.advanceRamps(37);
        }
    });
    float last = 1.0f;
    for (int i = 0; i < 20000; ++i) {
        last = 0.25f + float(i % 97) * 0.03125f;
        stream.setGain(last);
        stream.setBalance(float(i % 5) * 0.25f - 0.5f);
    }
    stream.setBalance(0.5f);
    stop.store(true, std::memory_order_release);
    render.join();
    for (int i = 0; i < 3; ++i) {
        stream.takePendingTargets();
        stream.advanceRamps(64);
    }
    EXPECT_NEAR(stream.gainRamp().value, last, 1e-5f);
    EXPECT_EQ(stream.gainRamp().steps, 0);
    EXPECT_NEAR(stream.balanceLeft().value, 0.5f, 1e-5f);
    EXPECT_NEAR(stream.balanceRight().value, 1.25f, 1e-5f);
    EXPECT_NEAR(stream.gainTarget(), last, 1e-5f);
}

} // namespace MixerStreamConcurrencyTest
