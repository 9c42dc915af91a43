// The scratch filter between a waveform drag (GUI thread) and the deck's
// "Scratch" speed (one value per engine block): how far a drag moves the
// deck, how the speed rises and decays, that it comes to rest at exactly 0,
// the modes' scales, and the hand-over under a concurrent drag.

#include "Base/Controls/ScratchFilter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Pulls until the filter says 0 (at most `limit` blocks): the speeds seen.
std::vector<float> run(ScratchFilter& filter, int32_t rate, int32_t frames, int32_t limit = 100000)
{
    std::vector<float> speeds;
    for (int32_t i = 0; i < limit; ++i) {
        const float v = filter.pull(rate, frames);
        if (v == 0.0f) break;
        speeds.push_back(v);
    }
    return speeds;
}

// Seconds of audio the speeds move the deck by.
double travelled(const std::vector<float>& speeds, int32_t rate, int32_t frames)
{
    double sum = 0.0;
    for (float v : speeds) sum += v;
    return sum * frames / rate;
}

ScratchFilter& ready(ScratchFilter& filter, int32_t mode, int32_t rate, int32_t frames)
{
    filter.setMode(mode);
    EXPECT_EQ(filter.pull(rate, frames), 0.0f); // takes the mode and the format over
    return filter;
}

} // namespace

// A drag of d seconds of audio (pushed as d x 0.081, as the waveform does)
// moves the deck by d seconds whatever the engine's block format, rises to
// one peak, decays, and then says exactly 0.
TEST(ScratchFilter, AStepMovesTheDeckByTheDragAndDecaysToRest)
{
    struct Case {
        int32_t rate, frames;
        float drag; // seconds of audio
    } cases[] = {{44100, 128, 1.0f}, {44100, 512, 1.0f}, {48000, 256, -0.25f}, {96000, 64, 0.05f}, {44100, 128, 4.0f}};
    for (const Case& c : cases) {
        ScratchFilter filter;
        ready(filter, 2, c.rate, c.frames);
        filter.push(c.drag * 0.081f);
        const std::vector<float> speeds = run(filter, c.rate, c.frames);
        ASSERT_FALSE(speeds.empty()) << c.rate << "/" << c.frames;
        // Summed over the blocks, the speeds are the drag (within 1 %).
        EXPECT_NEAR(travelled(speeds, c.rate, c.frames), c.drag, std::fabs(c.drag) * 0.01) << c.rate << "/" << c.frames;
        // The first block already moves, the right way, and the motion is
        // over within half a second of audio time.
        EXPECT_GT(speeds.front() * c.drag, 0.0f);
        EXPECT_LT(double(speeds.size()) * c.frames / c.rate, 0.5) << c.rate << "/" << c.frames;
        // One rise, one peak, then it falls: the peak lies in the first
        // tenth of a second and the tail is tiny.
        size_t peak = 0;
        for (size_t i = 0; i < speeds.size(); ++i)
            if (std::fabs(speeds[i]) > std::fabs(speeds[peak])) peak = i;
        EXPECT_LT(double(peak) * c.frames / c.rate, 0.1);
        for (size_t i = 1; i <= peak; ++i) EXPECT_GE(std::fabs(speeds[i]), std::fabs(speeds[i - 1])) << i;
        EXPECT_LT(std::fabs(speeds.back()), 0.01f);
        // At rest: the pull that said 0 ended the movement (once), then 0
        // from now on, and the smoother starts from a clean origin.
        EXPECT_TRUE(filter.takeRest());
        EXPECT_FALSE(filter.takeRest());
        for (int32_t i = 0; i < 50; ++i) {
            EXPECT_EQ(filter.pull(c.rate, c.frames), 0.0f);
            EXPECT_FALSE(filter.takeRest());
        }
        EXPECT_FALSE(filter.moving());
        EXPECT_EQ(filter.smoother().position(), 0.0f);
        EXPECT_EQ(filter.smoother().output(), 0.0f);
    }
}

// A drag that stops: nothing pushed gives 0 (nothing is written); a drag
// given in many small moves goes as far as one move of the same length; a
// drag there and back comes to rest where it started.
TEST(ScratchFilter, AStopAndSplitOrReturningDragsLeaveTheDeckWhereTheDragDid)
{
    ScratchFilter quiet;
    ready(quiet, 2, 44100, 128);
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(quiet.pull(44100, 128), 0.0f);
        EXPECT_FALSE(quiet.takeRest()); // nothing moved, nothing to end
    }

    // 200 moves of 25 ms of audio, one per block, then the mouse stops.
    ScratchFilter split;
    ready(split, 2, 44100, 128);
    std::vector<float> speeds;
    for (int32_t i = 0; i < 200; ++i) {
        split.push(0.025f * 0.081f);
        speeds.push_back(split.pull(44100, 128));
    }
    // A steady drag gives a steady speed: 25 ms per 2.9 ms block is about
    // 8.6 times the playing speed, reached within the drag.
    EXPECT_NEAR(speeds.back(), 0.025 / (128.0 / 44100.0), 0.1);
    for (float v : run(split, 44100, 128)) speeds.push_back(v);
    EXPECT_NEAR(travelled(speeds, 44100, 128), 5.0, 0.05);
    EXPECT_EQ(split.pull(44100, 128), 0.0f);

    ScratchFilter back;
    ready(back, 2, 44100, 128);
    back.push(0.5f * 0.081f);
    std::vector<float> there;
    for (int32_t i = 0; i < 10; ++i) there.push_back(back.pull(44100, 128));
    back.push(-0.5f * 0.081f);
    for (float v : run(back, 44100, 128)) there.push_back(v);
    EXPECT_NEAR(travelled(there, 44100, 128), 0.0, 0.005);
    bool wentBack = false;
    for (float v : there) wentBack = wentBack || v < 0.0f;
    EXPECT_TRUE(wentBack);
}

// Mode 0 hands a pushed value over once, as it is (the last push wins);
// mode 1 scales deltas by 0.01; a non-finite delta is dropped; a change
// of mode drops the old mode's motion.
TEST(ScratchFilter, ModesScaleOrPassValuesAndBadDeltasAreDropped)
{
    ScratchFilter direct;
    ready(direct, 0, 44100, 128);
    direct.push(0.3f);
    direct.push(0.7f);
    EXPECT_FLOAT_EQ(direct.pull(44100, 128), 0.7f);
    EXPECT_EQ(direct.pull(44100, 128), 0.0f);

    ScratchFilter hundredth;
    ready(hundredth, 1, 44100, 128);
    hundredth.push(100.0f * 0.081f); // as far as 0.081 in mode 2
    EXPECT_NEAR(travelled(run(hundredth, 44100, 128), 44100, 128), 1.0, 0.01);

    ScratchFilter bad;
    ready(bad, 2, 44100, 128);
    bad.push(std::numeric_limits<float>::quiet_NaN());
    bad.push(std::numeric_limits<float>::infinity());
    EXPECT_EQ(bad.pending(), 0.0f);
    EXPECT_EQ(bad.pull(44100, 128), 0.0f);
    // A rate or block of 0 keeps the format in use.
    bad.push(0.081f);
    std::vector<float> speeds;
    for (int32_t i = 0; i < 100000; ++i) {
        const float v = bad.pull(i % 2 == 0 ? 0 : 44100, i % 3 == 0 ? 0 : 128);
        if (v == 0.0f) break;
        speeds.push_back(v);
        ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_NEAR(travelled(speeds, 44100, 128), 1.0, 0.01);

    ScratchFilter change;
    ready(change, 2, 44100, 128);
    change.push(0.081f);
    for (int32_t i = 0; i < 5; ++i) EXPECT_NE(change.pull(44100, 128), 0.0f);
    change.setMode(0);
    EXPECT_EQ(change.pull(44100, 128), 0.0f);
    EXPECT_EQ(change.pull(44100, 128), 0.0f);
}

// The GUI thread drags while the audio thread pulls a block at a time:
// every delta arrives (the deck travels the whole drag), the pulls neither
// allocate nor wait, and nothing is left pending.
TEST(ScratchFilter, AConcurrentDragArrivesWholeWithoutTheAudioThreadAllocating)
{
    ScratchFilter filter;
    ready(filter, 2, 44100, 128);
    std::atomic<bool> dragging{true};
    std::atomic<bool> safe{false};
    double sum = 0.0;
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        while (dragging.load(std::memory_order_acquire)) sum += filter.pull(44100, 128);
        for (int32_t i = 0; i < 100000 && (filter.pending() != 0.0f || filter.moving()); ++i)
            sum += filter.pull(44100, 128);
        safe.store(counter.realTimeSafe());
    });
    // 20,000 moves of 0.1 ms of audio, forward: 2 s in all.
    for (int32_t i = 0; i < 20000; ++i) filter.push(0.0001f * 0.081f);
    dragging.store(false, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(safe.load());
    EXPECT_EQ(filter.pending(), 0.0f);
    EXPECT_NEAR(sum * 128.0 / 44100.0, 2.0, 0.02);
}
