// A minute of deck blocks per key-lock mode on an audio thread of its own,
// with the allocation counter armed: seeks with and without latency, loops
// set and cleared, reversals, stops, key lock switched off and on (the jobs
// make and destroy the stretchers meanwhile), while a refresh thread decodes
// ahead and posts the key-lock jobs. Not one allocation, release or
// blocking wait on the audio thread, Rubber Band's and SoundTouch's C
// allocator calls included.
#include "Base/Audio/Streams/DeckStreamReader.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/DeckReaderRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class DeckReaderRealTime : public testing::TestWithParam<int32_t> {};

} // namespace

TEST_P(DeckReaderRealTime, AMinuteOfBlocksAllocatesNothing)
{
    const int32_t mode = GetParam();
    TestSupport::DeckReaderRig rig(TestSupport::makeSineStream(440.0, 40.0));
    ASSERT_TRUE(rig.enableKeyLock(mode));
    rig.handRefresh = false;

    std::atomic<bool> running{true};
    std::thread refresher([&] {
        while (running.load()) {
            rig.reader.refresh(20.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const uint32_t blocks = 44100 * 60 / 128;
    TestSupport::AllocationCounts counts;
    uint64_t stretchedBlocks = 0;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        double speed = 1.06;
        bool keyLock = true;
        // Paced at 20x real time (where the stretcher keeps up), so that the
        // refresh thread and the job thread see the minute go by. How much of
        // it runs through the stretcher depends on how soon the job thread
        // re-makes it after a switch: on a loaded machine the script goes on
        // past the minute until a fifth of the blocks were stretched, for at
        // most two minutes more.
        const auto period = std::chrono::microseconds(128 * 1000000 / 44100 / 20);
        auto due = std::chrono::steady_clock::now();
        const auto deadline = due + std::chrono::minutes(2);
        for (uint32_t b = 0; b < blocks || (stretchedBlocks <= uint64_t(blocks) / 5 && due < deadline); ++b) {
            due += period;
            std::this_thread::sleep_until(due);
            if (b % 1500 == 100) rig.reader.seek(44100.0 * double(2 + next() % 30), 1);
            if (b % 1500 == 800) rig.reader.seekPlain(44100.0 * double(2 + next() % 30));
            if (b % 700 == 300) rig.reader.setLoop(rig.reader.position(), rig.reader.position() + 30000.0, -1, true);
            if (b % 700 == 550) rig.reader.setLoop(0.0, 0.0, -1, false);
            if (b % 2500 == 1200) {
                keyLock = !keyLock;
                rig.reader.setTimeStretchEnabled(keyLock);
            }
            if (b % 2500 == 1600 && !keyLock) {
                keyLock = true;
                rig.reader.setTimeStretchEnabled(true);
            }
            if (b % 400 == 0) speed = 0.8 + 0.6 * double(next() % 100) / 100.0;
            double now = speed;
            if (b % 1100 >= 900) now = -1.0;           // backwards a while
            if (b % 1700 >= 1650) now = 0.0;           // stopped a while
            rig.reader.tickCountdown(2.9f);
            if (keyLock && now > 0.0 && rig.reader.restartCountdown() == 0 && rig.reader.keyLockHoldOff() <= 0.0f)
                rig.reader.setMode(mode);
            if (!keyLock || now < 0.0) rig.reader.setMode(0);
            rig.reader.setTempoMultiplier(1.0);
            rig.reader.setSpeed(now);
            rig.reader.render(rig.out);
            if (rig.reader.module().lastModeRun() == mode) ++stretchedBlocks;
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    running = false;
    refresher.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    // A good part of the blocks really ran through the stretcher.
    EXPECT_GT(stretchedBlocks, uint64_t(blocks) / 5);
    EXPECT_GT(rig.reader.restartCount(), 20u);
}

INSTANTIATE_TEST_SUITE_P(SoundTouchAndRubberBand, DeckReaderRealTime,
                         testing::Values(TimeStretchingModule::SoundTouchMode, TimeStretchingModule::RubberBandMode),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return info.param == TimeStretchingModule::SoundTouchMode ? std::string("SoundTouch")
                                                                                       : std::string("RubberBand");
                         });
