// The level tables, functors, meters and crossfader as the audio thread
// uses them per block, for ten seconds of blocks on a thread of its own,
// with the allocation counter armed: not one allocation or release.
#include "Base/Audio/Mixer/Crossfader.h"
#include "Base/Audio/Mixer/LevelFunctor.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/LevelMeter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(MixerRealTime, TenSecondsOfBlocksAllocateNothing)
{
    constexpr int kBlocks = 44100 * 10 / 128;
    std::atomic<float> fader{0.7f};
    std::atomic<bool> mute{false};
    Crossfader crossfader;
    LevelFunctor edge;
    ASSERT_TRUE(edge.addFactor([&] { return FaderTable::instance().lookup(fader.load(std::memory_order_relaxed)); }));
    ASSERT_TRUE(edge.addFactor([&] { return crossfader.gainA(); }));
    ASSERT_TRUE(edge.addSwitchFactor([&] { return !mute.load(std::memory_order_relaxed); }));
    const LevelFunctor::Factor gain = edge.gainFunction();
    StereoLevelMeter meter;
    LevelMeter slow(LevelMeterKind::Slow);

    TestSupport::AllocationCounts counts;
    double checksum = 0.0;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        const float timeScale = 128.0f / 44100.0f * 50.0f;
        for (int b = 0; b < kBlocks; ++b) {
            const float position = float(b % 200) / 199.0f;
            crossfader.setPosition(position);
            if (b % 1000 == 0) crossfader.setCurve(float(b % 3) / 2.0f);
            fader.store(1.0f - position, std::memory_order_relaxed);
            mute.store(b % 50 == 0, std::memory_order_relaxed);
            const float g = gain();
            const float peak = std::fabs(std::sin(float(b) * 0.01f)) * 1.1f * g;
            meter.update(peak, peak * 0.5f, timeScale);
            slow.update(peak, timeScale);
            const StereoLevelMeter::Values shown = meter.displayValues();
            checksum += shown.left + shown.right + slow.displayValue() + (meter.left().isClipping() ? 1 : 0);
            checksum += VolumeTable::instance().lookup(position) + XFade1Table::instance().lookup(position) +
                        crossfader.gainB();
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_TRUE(std::isfinite(checksum));
}
