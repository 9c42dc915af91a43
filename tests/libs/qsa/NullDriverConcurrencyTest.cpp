// The null device while other threads use it: its own paced thread (or
// threads pumping blocks) keeps running blocks while a control thread stops
// it, changes its rate and block size and starts it again, and query threads
// read its settings. A block must carry the settings and stamps of the run it
// belongs to; the block thread must never allocate or wait for a lock.
#include "libs/qsa/NullDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace QsaTest;

// Runs two stress tests in which the test body is the control thread and restarts one device over
// and over. The engine's process callback compares each block with what the current run should
// give and adds any difference to atomic counters. Helper threads query or pump the device until
// `done` is set. The counters are asserted only after the device has stopped and the helpers have
// joined. The rates below serve both as settings to cycle through and as the answers a query may
// get.
const std::vector<uint32_t> kRates{44100, 48000, 88200, 96000};

// Ends the helper threads also when an assertion leaves early.
struct StopThreads {
    // Both refer to locals of the test, so the guard must be declared after them: it is then
    // destroyed first and joins while the vector still exists. Destroying a std::thread that is
    // still joinable would terminate the process.
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~StopThreads()
    {
        done.store(true, std::memory_order_release);
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};

TEST(NullDeviceConcurrency, PacedBlocksAndQueriesSeeEachRunsSettingsWhileTheControlThreadChangesThem)
{
    NullDeviceConfig config;
    config.clock = NullDeviceConfig::Clock::Paced;
    config.sampleRate = 48000;
    config.blockSize = 32;
    config.generator = [](uint32_t channel, uint64_t first, float* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) samples[i] = float((first + i) % 100) * 0.01f + float(channel);
    };
    NullRig rig(config);
    NullAudioDevice& device = rig.device();
    ASSERT_TRUE(device.open());

    // What the control thread set before the current run.
    std::atomic<uint32_t> runRate{48000}, runFrames{32};
    std::atomic<uint64_t> mismatched{0}, allocations{0}, releases{0}, waits{0};
    rig.engine.onProcess = [&](AudioDevice* d, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        // Each start brings a new block thread: counted from its first block.
        static thread_local bool markedHere = false;
        // Totals at the end of this thread's previous block. The counters run on, so each block
        // adds only the difference, which also takes in what the thread did between two callbacks.
        static thread_local TestSupport::AllocationCounts seen;
        if (!markedHere) {
            TestSupport::AllocationCounter::markThisThread();
            markedHere = true;
            seen = {};
        }
        uint32_t rate = 0;
        if (!d->getSampleRate(rate) || rate != runRate.load() || out.frames() != runFrames.load() ||
            in.frames() != runFrames.load())
            ++mismatched;
        const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::currentCounts();
        allocations += counts.allocations - seen.allocations;
        releases += counts.deallocations - seen.deallocations;
        waits += counts.blockingWaits - seen.blockingWaits;
        seen = counts;
    };

    std::atomic<bool> done{false};
    std::atomic<uint64_t> badAnswers{0}, queries{0};
    std::vector<std::thread> threads;
    StopThreads stopThreads{done, threads};
    for (int q = 0; q < 2; ++q)
        threads.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) {
                uint32_t rate = 0, frames = 0, in = 0, out = 0, channels = 0;
                const bool ok = device.getSampleRate(rate) && device.getBlockSize(frames) &&
                                device.getLatencies(in, out) && device.getOutputChannelCount(channels);
                // A query can fall between the control thread's two setters, so rate and size may
                // belong to different runs. Each is therefore checked on its own: the rate against
                // the whole list, the size against the smallest and largest used.
                if (!ok || std::find(kRates.begin(), kRates.end(), rate) == kRates.end() || frames < 16 ||
                    frames > 128 || in == 0 || out == 0 || channels != 2)
                    ++badAnswers;
                // Either answer can be right at this moment; the call is here only to overlap with
                // start and stop.
                device.isRunning();
                ++queries;
                std::this_thread::yield();
            }
        });

    ASSERT_TRUE(device.start());
    // Three sizes against four rates pair up differently for twelve rounds, so 40 rounds cover
    // every combination. Round 5, for example, runs 48000 Hz with 128 frames.
    const uint32_t sizes[] = {16, 48, 128};
    for (int i = 0; i < 40; ++i) {
        const uint32_t rate = kRates[size_t(i) % kRates.size()];
        uint32_t frames = sizes[i % 3];
        device.stop();
        ASSERT_FALSE(device.isRunning());
        ASSERT_TRUE(device.setSampleRate(rate));
        ASSERT_TRUE(device.setBlockSize(frames));
        // Stored while no run is active: the callback compares from the first block on, and
        // storing after start() could count a good block as mismatched.
        runRate.store(rate);
        runFrames.store(frames);
        ASSERT_TRUE(device.start());
        // A running device keeps its settings.
        uint32_t other = 16;
        // Asks for a rate that is supported but differs from the current one, so the refusal can
        // only come from the device running.
        EXPECT_FALSE(device.setSampleRate(rate == 48000 ? 44100 : 48000));
        EXPECT_FALSE(device.setBlockSize(other));
        ASSERT_TRUE(TestSupport::eventually([&] { return device.blocksDelivered() >= 3; }));
    }
    device.stop();

    done.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatched.load(), 0u);
    EXPECT_EQ(badAnswers.load(), 0u);
    // Without at least one query, zero bad answers would prove nothing.
    EXPECT_GT(queries.load(), 0u);
    TestSupport::AllocationCounts audio;
    audio.allocations = allocations.load();
    audio.deallocations = releases.load();
    audio.blockingWaits = waits.load();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audio)) << "on the block threads";
}

TEST(NullDeviceConcurrency, PumpedBlocksCarryTheStampsOfTheirRunWhileTheControlThreadRestarts)
{
    NullDeviceConfig config;
    config.clock = NullDeviceConfig::Clock::Pumped;
    config.sampleRate = 48000;
    config.blockSize = 64;
    config.startTime = 5000000;
    NullRig rig(config);
    NullAudioDevice& device = rig.device();
    ASSERT_TRUE(device.open());

    // A block's stamps follow from the blocks before it in the same run, at
    // the rate of that run.
    std::atomic<uint64_t> wrongStamps{0}, pumped{0};
    rig.engine.onProcess = [&](AudioDevice* d, Hcy::AB::AudioBlock&, uint64_t inTime, Hcy::AB::AudioBlock& out,
                               uint64_t outTime) {
        auto* null = static_cast<NullAudioDevice*>(d);
        uint32_t rate = 0;
        null->getSampleRate(rate);
        // The block in progress is not counted yet, so this is its first frame within the run. For
        // the third block at 48000 Hz, 2 * 64 = 128 frames give an input stamp of 5002666 and an
        // output stamp of 5004000.
        const uint64_t first = null->blocksDelivered() * out.frames();
        // The rate stays 0 if the query failed; testing it first keeps the divisions from running.
        if (rate == 0 || inTime != 5000000 + first * 1000000u / rate ||
            outTime != 5000000 + (first + out.frames()) * 1000000u / rate)
            ++wrongStamps;
        ++pumped;
    };

    std::atomic<bool> done{false};
    std::atomic<uint64_t> unsafe{0};
    std::vector<std::thread> threads;
    StopThreads stopThreads{done, threads};
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&] {
            TestSupport::AllocationCounter::markThisThread();
            while (!done.load(std::memory_order_acquire)) {
                // The result is ignored because a pump is refused whenever the control thread has
                // the device stopped.
                device.pumpBlock();
                std::this_thread::yield();
            }
            // Covers the thread's whole loop, refused pumps included, and counts threads rather
            // than single events.
            if (!TestSupport::AllocationCounter::unmarkThisThread().none()) ++unsafe;
        });

    for (int i = 0; i < 300; ++i) {
        device.stop();
        ASSERT_TRUE(device.setSampleRate(kRates[size_t(i) % kRates.size()]));
        ASSERT_TRUE(device.start());
        ASSERT_TRUE(TestSupport::eventually([&] { return device.blocksDelivered() >= 4; }));
    }
    device.stop();

    done.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrongStamps.load(), 0u);
    EXPECT_GE(pumped.load(), 300u * 4) << "each run waits for four blocks at least";
    EXPECT_EQ(unsafe.load(), 0u) << "a pumping thread allocated or waited";
}

} // namespace
