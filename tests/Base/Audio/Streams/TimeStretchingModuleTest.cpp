#include "Base/Audio/Streams/TimeStretchingModule.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Utils/JobThread.h"
#include "libs/gp/CriticalSection.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// A source of a 440 Hz sine that counts what the module asked of it.
class SineSource : public TimeStretchSource {
public:
    void readFrames(AudioWavePair& buffer, uint32_t frames) override
    {
        frames = std::min(frames, buffer.frames());
        for (uint32_t k = 0; k < frames; ++k) {
            const float v = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(m_next + k) / 44100.0));
            buffer.left()[k] = buffer.right()[k] = v;
        }
        m_next += frames;
        ++m_calls;
    }
    bool isReadingReverse() const override { return reverse; }
    double wrapLoop(double position, double delta) const override { return position + delta; }

    uint64_t read() const { return m_next; }
    void rewind() { m_next = 0; }
    bool reverse = false;

private:
    uint64_t m_next = 0;
    uint64_t m_calls = 0;
};

// How long a job making or dropping the stretchers may take on a busy machine.
constexpr std::chrono::seconds kJobWait{20};

struct ModuleRig {
    ModuleRig() : module(source, &jobs) { out.setRateAndResize(128, 44100); }
    bool enable()
    {
        module.setEnabled(true);
        module.postRequestedJob();
        return TestSupport::eventually([&] { return module.isReady() && module.isEnabled(); }, kJobWait);
    }
    JobThread jobs;
    SineSource source;
    TimeStretchingModule module;
    AudioWavePair out;
};

} // namespace

TEST(TimeStretchingModule, KeyLockOffReadsRatioTimesTheOutputFrames)
{
    for (const auto& [ratio, frames] : {std::pair{1.0, 128u}, {2.0, 256u}, {0.5, 64u}}) {
        SCOPED_TRACE(ratio);
        ModuleRig rig;
        rig.module.setResampleRatio(ratio);
        rig.module.process(rig.out);
        EXPECT_EQ(rig.module.inputFrames(), frames);
        EXPECT_EQ(rig.source.read(), frames);
        EXPECT_DOUBLE_EQ(rig.module.outputAccumulator(), double(frames));
        EXPECT_DOUBLE_EQ(rig.module.getLatency(), 0.0);
    }
    // Backwards, the audible position runs down.
    ModuleRig rig;
    rig.source.reverse = true;
    rig.module.process(rig.out);
    EXPECT_DOUBLE_EQ(rig.module.outputAccumulator(), -128.0);
    EXPECT_DOUBLE_EQ(rig.module.getLatency(), 0.0);
}

TEST(TimeStretchingModule, KeyLockTakesEffectOnlyAfterItsJobRanOnTheJobThread)
{
    ModuleRig rig;
    rig.module.setMode(TimeStretchingModule::SoundTouchMode);
    rig.module.setStretchFactor(1.0 / 1.1);
    rig.module.setResampleRatio(1.0);
    {
        // What the audio thread may call: only recorded.
        TestSupport::AllocationCounter audio;
        rig.module.setEnabled(true);
        rig.module.setEnabled(true);
        rig.module.process(rig.out);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_FALSE(rig.module.isReady());
    EXPECT_FALSE(rig.module.isEnabled());
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::Plain);
    EXPECT_EQ(rig.module.stepBufferFrames(), 0u) << "no step buffers before key lock first ran";
    EXPECT_EQ(rig.module.keyLockInputFrames(), 0u) << "no stretching input before key lock first ran";
    // The refresh tick posts it, once.
    EXPECT_TRUE(rig.module.postRequestedJob());
    EXPECT_FALSE(rig.module.postRequestedJob());
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.module.isReady() && rig.module.isEnabled(); }, kJobWait));
    rig.module.process(rig.out);
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::SoundTouchMode);
    EXPECT_EQ(rig.module.stepBufferFrames(), TimeStretchingModule::kStepBufferFrames);
    EXPECT_EQ(rig.module.keyLockInputFrames(), TimeStretchingModule::kInputFrames);

    // Off again: the stretchers go, blocks resample only.
    rig.module.setEnabled(false);
    EXPECT_TRUE(rig.module.isDisableRequested());
    EXPECT_TRUE(rig.module.postRequestedJob());
    ASSERT_TRUE(TestSupport::eventually([&] { return !rig.module.isEnabled(); }, kJobWait));
    EXPECT_FALSE(rig.module.isDisableRequested());
    rig.module.process(rig.out);
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::Plain);
    // Kept: what mode 4 buffered in them outlives a disable.
    EXPECT_EQ(rig.module.stepBufferFrames(), TimeStretchingModule::kStepBufferFrames);
    EXPECT_EQ(rig.module.keyLockInputFrames(), TimeStretchingModule::kInputFrames);
}

// Without key lock the module holds only its small plain buffer and reads
// a fast block through it in pieces: the output is, bit for bit, one
// resample over the block's whole input, up to the block that asks more
// than kInputFrames (which plays the frames it can feed, then silence).
TEST(TimeStretchingModule, PlainBlocksOfAnyRatioMatchOneResampleOverTheirWholeInput)
{
    static_assert(TimeStretchingModule::kPlainInputFrames < TimeStretchingModule::kInputFrames);
    for (const double ratio : {1.0, 0.37, 31.9, 32.0, 40.5, 200.0, 255.9, 300.0}) {
        SCOPED_TRACE(ratio);
        ModuleRig rig;
        rig.module.setResampleRatio(ratio);
        // The reference: the same source read whole into one buffer.
        SineSource reference;
        AudioWavePair input;
        ASSERT_TRUE(input.resize(TimeStretchingModule::kInputFrames));
        AudioWavePair expected;
        expected.setRateAndResize(128, 44100);
        ScaleFreqData left, right;
        for (int block = 0; block < 3; ++block) {
            SCOPED_TRACE(block);
            rig.module.process(rig.out);
            expected.setupStep(left, 44100.0, ratio, false);
            expected.setupStep(right, 44100.0, ratio, false);
            uint32_t frames = 128;
            uint32_t m = left.inputFramesFor(frames);
            if (m > TimeStretchingModule::kInputFrames) {
                frames = left.outputFramesFor(TimeStretchingModule::kInputFrames);
                m = left.inputFramesFor(frames);
            }
            if (m > 0) reference.readFrames(input, m);
            expected.clear(128);
            ResampleRange range;
            range.outputCount = frames;
            expected.resample(range, input.left(), left, input.right(), right);
            EXPECT_EQ(rig.source.read(), reference.read());
            EXPECT_EQ(std::memcmp(rig.out.left(), expected.left(), 128 * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(rig.out.right(), expected.right(), 128 * sizeof(float)), 0);
        }
        EXPECT_EQ(rig.module.keyLockInputFrames(), 0u);
    }
}

TEST(TimeStretchingModule, ABusyLockOrAMissingStretcherGivesAPlainBlock)
{
    ModuleRig rig;
    ASSERT_TRUE(rig.enable());
    rig.module.setMode(TimeStretchingModule::RubberBandMode);
    rig.module.setStretchFactor(0.5);
    rig.module.setResampleRatio(1.0);
    rig.module.process(rig.out);
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::RubberBandMode);

    // A job holds the lock: this block is plain, and at the speed itself
    // (ratio / stretch), not at the stretched ratio.
    const uint32_t before = rig.module.inputFrames();
    std::atomic<int> stage{0};
    std::thread holder([&] {
        rig.module.lock().enter();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        rig.module.lock().leave();
    });
    while (stage.load() != 1) std::this_thread::yield();
    rig.module.process(rig.out);
    stage = 2;
    holder.join();
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::Plain);
    EXPECT_EQ(rig.module.inputFrames() - before, 256u);
    rig.module.process(rig.out);
    EXPECT_EQ(rig.module.lastModeRun(), TimeStretchingModule::RubberBandMode);

    // A new rate while enabled re-makes them for it, under the lock.
    rig.module.setSampleRate(48000);
    EXPECT_EQ(rig.module.sampleRate(), 48000u);
    EXPECT_TRUE(rig.module.isEnabled());
    for (int32_t mode : {TimeStretchingModule::SoundTouchMode, TimeStretchingModule::RubberBandMode}) {
        rig.module.setMode(mode);
        rig.module.process(rig.out);
        EXPECT_EQ(rig.module.lastModeRun(), mode);
    }

    // A rate no stretcher can be made for leaves them missing.
    ModuleRig broken;
    broken.module.setSampleRate(0);
    ASSERT_TRUE(broken.enable());
    for (int32_t mode : {TimeStretchingModule::SoundTouchMode, TimeStretchingModule::RubberBandMode}) {
        broken.module.setMode(mode);
        broken.module.process(broken.out);
        EXPECT_EQ(broken.module.lastModeRun(), TimeStretchingModule::Plain);
    }
}

TEST(TimeStretchingModule, TheStretchFactorIsClampedAndResetToUnset)
{
    ModuleRig rig;
    EXPECT_EQ(rig.module.stretchFactor(), -1.0);
    for (const auto& [asked, used] : {std::pair{20.0, 10.0}, {0.05, 0.1}, {0.8, 0.8}, {10.0, 10.0}}) {
        rig.module.setStretchFactor(asked);
        EXPECT_EQ(rig.module.stretchFactor(), used) << asked;
    }
    rig.module.reset();
    EXPECT_EQ(rig.module.stretchFactor(), -1.0);
    EXPECT_EQ(rig.module.factorInEffect(), 1.0f);
}

TEST(TimeStretchingModule, StretchedBlocksAccountForWhatTheStretcherHolds)
{
    for (int32_t mode : {TimeStretchingModule::SoundTouchMode, TimeStretchingModule::RubberBandMode}) {
        SCOPED_TRACE(mode);
        ModuleRig rig;
        ASSERT_TRUE(rig.enable());
        rig.module.setMode(mode);
        // A block that finds the stretchers' lock taken (the job thread still
        // at work on a busy machine) plays plain: the count starts once a
        // block has run the stretcher.
        ASSERT_TRUE(TestSupport::eventually([&] {
            rig.module.process(rig.out);
            return rig.module.lastModeRun() == mode;
        }, kJobWait));
        rig.module.reset();
        rig.module.setAnchor(1000.0);
        // Speed 1.1 with key lock: stretch 1 / 1.1, ratio 1.0.
        rig.module.setStretchFactor(1.0 / 1.1);
        rig.module.setResampleRatio(1.0);
        for (int b = 0; b < 2000; ++b) rig.module.process(rig.out);
        // The stretcher runs ahead of what is heard, by less than a second.
        const double latency = rig.module.getLatency();
        EXPECT_GT(latency, 0.0);
        EXPECT_LT(latency, 44100.0);
        EXPECT_DOUBLE_EQ(rig.module.getPosition() - 1000.0,
                         double(rig.module.inputFrames()) - latency);
        // The audible position moved 1.1 frames per output frame, give or
        // take one block.
        EXPECT_NEAR(rig.module.getPosition() - 1000.0, 1.1 * 2000 * 128, 1.1 * 128 + 2.0);
    }
}

TEST(TimeStretchingModule, TheAllocationCounterSeesBothLibrariesAllocate)
{
    // What the real-time tests rely on: the libraries' own heap calls (the
    // C allocator included) are counted on a marked thread.
    for (int library = 0; library < 2; ++library) {
        TestSupport::AllocationCounter counter;
        if (library == 0)
            EXPECT_NE(SoundTouchStretcher::create(44100, 1024), nullptr);
        else
            EXPECT_NE(RubberBandStepStretcher::create(44100, RubberBandEngine::Faster, 4096), nullptr);
        EXPECT_GT(counter.allocations(), 0u);
        EXPECT_GT(counter.deallocations(), 0u);
        EXPECT_FALSE(counter.realTimeSafe());
    }
}

TEST(TimeStretchingModule, StepsOnTheHelperThreadGiveTheSamplesOfStepsInTheBlock)
{
    // The same blocks through two modules, one running mode 4's steps in the
    // block that begins them, one handing them to its helper thread: every
    // sample, the position and the latency agree, through factor and ratio
    // changes, a reset, a spell in another mode and a lock taken by a job.
    // The helper's module pauses between some blocks, so that its helper
    // runs steps while output plays as well as the audio thread taking back
    // steps not begun.
    struct Rig {
        explicit Rig(bool helper) : module(source, &jobs)
        {
            out.setRateAndResize(139, 48000);
            module.setSampleRate(48000);
            module.setStepsOffAudioThread(helper);
        }
        JobThread jobs;
        SineSource source;
        TimeStretchingModule module;
        AudioWavePair out;
    };
    Rig inBlock(false), helped(true);
    for (Rig* rig : {&inBlock, &helped}) {
        rig->module.setEnabled(true);
        rig->module.postRequestedJob();
        ASSERT_TRUE(TestSupport::eventually([&] { return rig->module.isReady() && rig->module.isEnabled(); }, kJobWait));
        rig->module.setMode(TimeStretchingModule::RubberBandMode);
        ASSERT_TRUE(TestSupport::eventually([&] {
            rig->module.process(rig->out);
            return rig->module.lastModeRun() == TimeStretchingModule::RubberBandMode;
        }, kJobWait));
        rig->module.reset();
        rig->source.rewind();
    }
    struct Step {
        int blocks;
        double factor, ratio;
        int32_t mode;
        bool resetFirst;
    };
    const Step steps[] = {
        {400, 1.0 / 1.06, 1.0, TimeStretchingModule::RubberBandMode, false},
        {300, 0.9, 1.02, TimeStretchingModule::RubberBandMode, false},
        {200, 1.2, 0.97, TimeStretchingModule::RubberBandMode, true},
        {20, 1.2, 0.97, TimeStretchingModule::SoundTouchMode, false},
        {300, 1.0 / 1.03, 1.0, TimeStretchingModule::RubberBandMode, false},
    };
    int block = 0;
    for (const Step& step : steps) {
        for (Rig* rig : {&inBlock, &helped}) {
            if (step.resetFirst) {
                rig->module.reset();
                rig->module.setAnchor(5000.0);
            }
            rig->module.setMode(step.mode);
        }
        for (int b = 0; b < step.blocks; ++b, ++block) {
            for (Rig* rig : {&inBlock, &helped}) {
                rig->module.setStretchFactor(step.factor);
                rig->module.setResampleRatio(step.ratio);
                rig->module.process(rig->out);
            }
            ASSERT_EQ(inBlock.module.lastModeRun(), step.mode) << block;
            ASSERT_EQ(helped.module.lastModeRun(), step.mode) << block;
            ASSERT_EQ(std::memcmp(inBlock.out.left(), helped.out.left(), 139 * sizeof(float)), 0) << block;
            ASSERT_EQ(std::memcmp(inBlock.out.right(), helped.out.right(), 139 * sizeof(float)), 0) << block;
            ASSERT_EQ(inBlock.module.getPosition(), helped.module.getPosition()) << block;
            ASSERT_EQ(inBlock.module.getLatency(), helped.module.getLatency()) << block;
            if (b % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // A job takes the lock for a moment: the helper's step is finished
        // first, and the next blocks go on as before.
        if (step.mode == TimeStretchingModule::RubberBandMode) {
            helped.module.setSampleRate(48000);
            helped.module.lock().enter();
            helped.module.lock().leave();
        }
    }
    EXPECT_EQ(inBlock.source.read(), helped.source.read());
    EXPECT_EQ(inBlock.module.stepCounts().onHelper + inBlock.module.stepCounts().takenBack, 0u);
    EXPECT_GT(helped.module.stepCounts().onHelper, 0u);
}
