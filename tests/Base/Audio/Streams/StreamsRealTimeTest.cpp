// What the audio thread does with this folder's types, block after block
// for ten seconds of audio on a thread of its own, with the allocation
// counter armed: not one allocation or release.
#include "Base/Audio/Streams/AudioBlockViews.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/PhaseController.h"
#include "Base/Audio/Streams/SampleArray.h"
#include "Base/Audio/Streams/ScaleFreqData.h"
#include "Base/Audio/Streams/TrackCueLookup.h"
#include "Base/Audio/Streams/ValueSmoother.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// Only what the lookup templates ask of a record, getType() and getStart(). It stays an aggregate
// so the cue list can be written in braces.
struct Cue {
    int32_t type;
    double start;
    int32_t getType() const { return type; }
    double getStart() const { return start; }
};

} // namespace

// Set-up runs on the test's thread and only the loop runs on the marked one. Results go into a
// checksum, read after the join.
TEST(StreamsRealTime, TenSecondsOfBlocksAllocateNothing)
{
    constexpr uint32_t kBlock = 128;
    // Rounds down: 441000 / 128 gives 3445 whole blocks.
    constexpr uint32_t kBlocks = 44100 * 10 / kBlock;
    constexpr uint32_t kSteps[] = {65536, 72089, 32768};

    // Everything the render needs is made before it starts.
    std::vector<float> inLeft(44100 * 12), inRight(44100 * 12);
    for (size_t i = 0; i < inLeft.size(); ++i) {
        inLeft[i] = float(0.8 * std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0));
        inRight[i] = -inLeft[i];
    }
    AudioWavePair block;
    ASSERT_TRUE(block.resize(kBlock));
    ScaleFreqData left, right;
    const SampleArray fade(64);
    std::vector<uint8_t> pcm(kBlock * 8);
    std::vector<float> busLeft(kBlock), busRight(kBlock);
    float* table[] = {busLeft.data(), busRight.data()};
    Hcy::AB::AudioBlock bus(2);
    bus.bindBuffers(2, kBlock, table, false);
    ValueSmoother smoother;
    smoother.setModeFollow();
    PhaseController phase;
    const std::vector<Cue> cues = {{0, 100.0}, {4, 2000.0}, {5, 7000.0}};

    TestSupport::AllocationCounts counts;
    double checksum = 0.0;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        ResampleRange range;
        for (uint32_t b = 0; b < kBlocks; ++b) {
            // A new speed now and then, as a tempo fader would set it.
            if (b % 500 == 0) {
                left.setStep(kSteps[(b / 500) % 3]);
                // Both channels must step alike, since the rewind check below asks only the left
                // one how much input it needs.
                right.setStep(left.step());
            }
            // The input position carries over between blocks, so it is rewound before a block that
            // would read past the end of the 12 seconds.
            if (range.inputIndex + left.inputFramesFor(kBlock) > inLeft.size()) range.inputIndex = 0;
            range.outputIndex = 0;
            range.outputCount = kBlock;
            block.resample(range, inLeft.data(), left, inRight.data(), right);

            // The right ramp's 256 is longer than the 128-frame block, the left one's 64 is
            // shorter.
            GainRamp l{0.0f, 1.0f / 64, 64}, r{1.0f, -1.0f / 256, 256};
            block.applyGainRamp(l, r);
            GainRamp both{0.5f, 0.001f, 32};
            block.applyGainRamp(both);
            fade.fadeIn(block, 0, b % 64);
            fade.fadeOut(block, 64, b % 64);
            for (int32_t f = 0; f <= 7; ++f) checksum += block.toPcm(pcm.data(), PcmFormat(f), 0, kBlock);

            uint32_t written = 0;
            pull(
                [&](Hcy::AB::AudioBlock& view) {
                    // At most 50 frames a call, so a block of 128 takes several: 50, 50, then 28.
                    // `written` keeps the place in the source between them.
                    const uint32_t n = std::min(view.frames(), 50u);
                    for (uint32_t i = 0; i < n; ++i) view.channel(0)[i] = block.left()[written + i];
                    written += n;
                    return n;
                },
                bus);

            if (b % 7 == 0) smoother.addDelta(0.01f, true);
            // The phase input climbs from 0 to 0.99 and then drops to 0, a jump beyond the half
            // beat at which the controller limits a change.
            checksum += smoother.process(0.0f) + phase.process(float(b % 100) / 100.0f);
            // The block number serves as the position: blocks 0 to 599 find the cue at 100, 1501
            // to 2499 the one at 2000, the others none.
            if (const Cue* cue = findNearestTrackCue(cues, double(b), 500.0, 6)) checksum += cue->start;
            checksum += findTrackCueIndex(cues, 4, 0);
            block.clear(kBlock / 2);
        }
        // Taken as the thread's last step, so its own teardown is not counted.
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    // A NaN or infinity from any summed result would persist in the sum and show here.
    EXPECT_TRUE(std::isfinite(checksum));
}
