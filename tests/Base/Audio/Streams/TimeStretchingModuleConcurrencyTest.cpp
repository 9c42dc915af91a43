// The time-stretch module's three threads: the audio thread processes
// blocks and switches key lock, a refresh thread posts the switches, the
// job thread makes and destroys the stretchers under the module lock. Also
// run under ThreadSanitizer.
#include "Base/Audio/Streams/TimeStretchingModule.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Utils/JobThread.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

class ToneSource : public TimeStretchSource {
public:
    void readFrames(AudioWavePair& buffer, uint32_t frames) override
    {
        frames = std::min(frames, buffer.frames());
        for (uint32_t k = 0; k < frames; ++k)
            buffer.left()[k] = buffer.right()[k] = float(0.25 * std::sin(0.0627 * double(m_next++)));
    }
    bool isReadingReverse() const override { return false; }
    double wrapLoop(double position, double delta) const override { return position + delta; }

private:
    uint64_t m_next = 0;
};

} // namespace

TEST(TimeStretchingModuleConcurrency, BlocksRunWhileJobsMakeAndDestroyTheStretchers)
{
    JobThread jobs;
    ToneSource source;
    TimeStretchingModule module(source, &jobs);
    module.setRubberBandEngine(RubberBandEngine::Faster);
    std::atomic<bool> running{true};
    std::thread refresh([&] {
        while (running.load()) {
            module.postRequestedJob();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    uint32_t stretched = 0;
    std::thread audio([&] {
        AudioWavePair out;
        out.setRateAndResize(128, 44100);
        for (int b = 0; b < 4000; ++b) {
            if (b % 1000 == 0) module.setEnabled((b / 1000) % 2 == 0);
            if (b % 100 == 0) {
                module.setMode(b % 200 == 0 ? TimeStretchingModule::SoundTouchMode
                                            : TimeStretchingModule::RubberBandMode);
                module.reset();
            }
            module.setStretchFactor(0.9 + 0.001 * double(b % 100));
            module.setResampleRatio(1.0);
            module.process(out);
            if (module.lastModeRun() != TimeStretchingModule::Plain) ++stretched;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // On a loaded machine the stretchers may not have been made within
        // the windows above: keep key lock on until one block stretches.
        module.setEnabled(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stretched == 0 && std::chrono::steady_clock::now() < deadline) {
            module.process(out);
            if (module.lastModeRun() != TimeStretchingModule::Plain) ++stretched;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    audio.join();
    running = false;
    refresh.join();
    EXPECT_GT(stretched, 0u);
}

TEST(TimeStretchingModuleConcurrency, AJobStillQueuedWhenTheModuleGoesDoesNothing)
{
    JobThread jobs;
    std::atomic<bool> gate{false};
    std::atomic<bool> started{false};
    jobs.post([&] {
        started = true;
        while (!gate.load()) std::this_thread::yield();
    });
    while (!started.load()) std::this_thread::yield();
    {
        ToneSource source;
        TimeStretchingModule module(source, &jobs);
        module.setEnabled(true);
        EXPECT_TRUE(module.postRequestedJob());
    }
    // The job runs after the module is gone: it holds the shared block,
    // sees it destroyed and makes nothing.
    gate = true;
    std::atomic<bool> after{false};
    jobs.post([&] { after = true; });
    EXPECT_TRUE(TestSupport::eventually([&] { return after.load(); }, std::chrono::seconds(20)));
}
