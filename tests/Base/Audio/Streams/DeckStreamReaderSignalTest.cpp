// The deck stream reader with both stretchers on signals the test makes: a
// 440 Hz sine played with and without key lock, transposed by a key, and a
// minute of loops, seeks and reversals with the audible position checked.
#include "Base/Audio/Streams/DeckStreamReader.h"

#include "tests/support/DeckReaderRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using TestSupport::DeckReaderRig;

namespace {

class StretchedSignal : public testing::TestWithParam<int32_t> {};

// Seconds of output after which the stretcher has settled.
constexpr uint32_t kSettleBlocks = 200;

} // namespace

TEST_P(StretchedSignal, KeyLockKeepsThePitchWhileTheStreamRunsFaster)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 8.0));
    ASSERT_TRUE(rig.enableKeyLock(GetParam()));
    rig.play(1.1, kSettleBlocks);
    ASSERT_EQ(rig.reader.module().mode(), GetParam());
    const int32_t from = rig.reader.loader().position();
    const std::vector<float> out = rig.play(1.1, 1000);
    EXPECT_NEAR(TestSupport::zeroCrossingHz(out, 44100.0), 440.0, 440.0 * 0.005);
    // The stream is read 1.1 frames per output frame.
    const double read = double(rig.reader.loader().position() - from);
    EXPECT_NEAR(read / (1000.0 * 128.0), 1.1, 0.005);
    EXPECT_EQ(rig.reader.restartCount(), 1u); // the start, which took the mode; no resync since
}

TEST_P(StretchedSignal, WithoutKeyLockThePitchFollowsTheSpeed)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 8.0));
    ASSERT_TRUE(rig.enableKeyLock(GetParam()));
    rig.reader.setMode(0);
    rig.play(1.1, kSettleBlocks);
    const std::vector<float> out = rig.play(1.1, 1000);
    EXPECT_NEAR(TestSupport::zeroCrossingHz(out, 44100.0), 484.0, 484.0 * 0.005);
}

TEST_P(StretchedSignal, AKeyTransposesAtTheSameTempo)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 8.0));
    ASSERT_TRUE(rig.enableKeyLock(GetParam()));
    rig.reader.setKey(std::pow(2.0, 1.0 / 12.0));
    rig.play(1.0, kSettleBlocks);
    const int32_t from = rig.reader.loader().position();
    const std::vector<float> out = rig.play(1.0, 1000);
    EXPECT_NEAR(TestSupport::zeroCrossingHz(out, 44100.0), 466.16, 466.16 * 0.005);
    EXPECT_NEAR(double(rig.reader.loader().position() - from) / (1000.0 * 128.0), 1.0, 0.005);
}

TEST_P(StretchedSignal, TheAudiblePositionHoldsThroughAMinuteOfLoopsAndSeeks)
{
    DeckReaderRig rig(TestSupport::makeSineStream(440.0, 30.0));
    ASSERT_TRUE(rig.enableKeyLock(GetParam()));
    std::mt19937 random(31);
    const uint32_t blocks = 44100 * 60 / 128;
    double speed = 1.06;
    double worst = 0.0;
    uint32_t checked = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (b % 700 == 350) rig.reader.setLoop(44100.0 * 5, 44100.0 * 5 + 20000.0, -1, true);
        if (b % 700 == 600) rig.reader.setLoop(0.0, 0.0, -1, false);
        if (b % 900 == 0) {
            rig.reader.seek(44100.0 * (2 + random() % 20), 1);
            rig.fill();
        }
        if (b % 500 == 250) speed = 0.95 + 0.2 * double(random() % 100) / 100.0;
        if (rig.reader.mode() == 0 && rig.reader.restartCountdown() == 0) rig.reader.setMode(GetParam());
        rig.block(speed);
        if (rig.reader.isSeekPending() || rig.reader.isLatencyJumpPending()) continue;
        // Where the module says the listener is, and where the head says it
        // should be, part by less than a block of stream frames.
        double apart = std::fabs(rig.reader.module().getPosition() - rig.reader.position());
        if (rig.reader.isLoopActive()) apart = std::min(apart, std::fabs(apart - 20000.0));
        worst = std::max(worst, apart);
        ++checked;
    }
    EXPECT_GT(checked, blocks * 9 / 10);
    EXPECT_LT(worst, 128.0 * speed + 8.0);
    RecordProperty("worst_frames_apart", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(SoundTouchAndRubberBand, StretchedSignal,
                         testing::Values(TimeStretchingModule::SoundTouchMode, TimeStretchingModule::RubberBandMode),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return info.param == TimeStretchingModule::SoundTouchMode ? std::string("SoundTouch")
                                                                                       : std::string("RubberBand");
                         });
