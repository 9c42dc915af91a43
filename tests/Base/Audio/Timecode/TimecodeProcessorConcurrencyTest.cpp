// The GUI reads a timecode processor's state, status, medium, levels and
// scope buffers while the audio thread processes blocks: without locks,
// through relaxed atomics, so ThreadSanitizer must see no race.

#include "Base/Audio/Timecode/TimecodeProcessor.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "libs/gp/FloatMode.h"
#include "tests/support/TimecodeSignal.h"

namespace {

TEST(TimecodeProcessorConcurrency, GuiReadsWhileTheAudioThreadProcesses)
{
    auto processor = std::make_unique<TimecodeProcessor>(0);
    processor->init(44100.0f);
    processor->setDustDetectorEnabled(true);
    processor->enable(true);

    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::atomic<int32_t> blocks{0};
    std::thread audio([&] {
        // The blocks start once the GUI reads, so the two overlap (a loaded
        // machine could otherwise run every block before the reader's first
        // turn).
        while (!reading.load()) std::this_thread::yield();
        Hcy::GP::AudioFloatModeScope mode;
        const TimecodeMedium& m = gen2Media()[1];
        TestSupport::Gen2TimecodeSignal::Options o;
        o.family = m.family;
        o.startCode = m.zeroCode + 50000.0;
        o.humLevel = 0.03f;
        TestSupport::Gen2TimecodeSignal gen2(o);
        TestSupport::LegacyTimecodeSignal::Options lo;
        lo.startCode = 100000.0;
        lo.steady = true;
        lo.speed = -1.0;
        TestSupport::LegacyTimecodeSignal legacy(lo);
        float left[128], right[128];
        double pos;
        float speed;
        // Calibration on a second-generation medium, then a legacy signal
        // played backwards (no code): swaps, polarity, forced calibration.
        for (int32_t n = 0; n < 4000; ++n) {
            if (n == 1500) processor->enable(true);
            if (n < 1500) gen2.render(left, right, 128);
            else legacy.render(left, right, 128);
            processor->process(left, right, 128, pos, speed);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        done.store(true);
    });

    int64_t sum = 0;
    int32_t reads = 0;
    while (!done.load()) {
        const TimecodeProcessor& p = *processor;
        sum += p.state() + p.activeDecoder() + p.position() + p.statusBits() + (p.lowInput() ? 1 : 0);
        sum += p.medium() ? 1 : 0;
        sum += p.isVinyl() ? 1 : 0;
        float l, r;
        p.scopeGains(l, r);
        sum += int64_t(l + r + p.humLevel() + p.qualityOrProgress() + p.dustLevel() + p.stableSpeed() +
                       p.speedFactor() + p.leadInSeconds() + p.playSeconds());
        const TimecodeProcessor::ScopeView view = p.scopeView();
        for (int32_t b = 0; b < 4; ++b)
            if (view.gen2[b])
                for (int32_t i = 0; i < 8192; i += 64) sum += view.gen2[b][i].load(std::memory_order_relaxed);
        for (int32_t b = 0; b < 2; ++b)
            if (view.legacy[b])
                for (int32_t i = 0; i < 8192; i += 64) sum += view.legacy[b][i].load(std::memory_order_relaxed);
        sum += p.scopeIndex();
        ++reads;
        reading.store(true);
    }
    audio.join();
    EXPECT_EQ(blocks.load(), 4000);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(processor->state(), TimecodeProcessor::Locked);
    (void)sum;
}

} // namespace
