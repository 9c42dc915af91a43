// Four decks' stream buffers played by an audio thread and filled by a
// refresh thread while four deck waveforms and four stripes paint on this
// thread at 50 Hz: the audio thread's 10,000 blocks neither allocate, free
// nor wait (the waveforms read the filled-range list under its own lock and
// never the read lock), and every waveform ends with decoded columns.

#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/uia/Picture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(WaveformControlConcurrency, FourDecksPlayWithoutAllocatingWhileTheirWaveformsAndStripesPaint)
{
    constexpr uint32_t kBlock = 1024, kBlocks = 2000, kFrames = 512, kAudioBlocks = 10000;
    std::array<std::unique_ptr<StreamBuffer>, 4> buffers;
    for (auto& b : buffers) {
        b = std::make_unique<StreamBuffer>();
        ASSERT_TRUE(b->setCapacity(1u << 18));
        ASSERT_TRUE(b->init(44100, kBlock, kBlocks, 0.5f));
    }
    std::atomic<bool> done{false};
    std::thread refresh([&] {
        std::vector<float> l(kBlock), r(kBlock);
        while (!done.load()) {
            for (auto& b : buffers) {
                uint32_t first = 0, count = 0;
                b->planFill(first, count, 1, 8);
                for (uint32_t k = 0; k < count; ++k) {
                    for (uint32_t j = 0; j < kBlock; ++j)
                        l[j] = r[j] = 0.5f * std::sin(float((first + k) * kBlock + j) * 0.01f);
                    b->writeBlock(first + k, l.data(), r.data());
                }
                if (count) b->commitFill(count);
                else b->clearPlan();
            }
            std::this_thread::yield();
        }
    });
    std::atomic<bool> safe{false};
    std::string why;
    std::atomic<uint32_t> played{0};
    std::thread audio([&] {
        std::vector<float> l(kFrames), r(kFrames);
        TestSupport::AllocationCounter counter;
        for (uint32_t i = 0; i < kAudioBlocks; ++i) {
            for (auto& b : buffers) {
                uint32_t count = 0;
                b->read(kFrames, l.data(), r.data(), count);
            }
            played.store(i + 1);
            // A short spin between blocks (a sleep would count as a wait):
            // the run stays short while the painter works beside it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        const ::testing::AssertionResult result = counter.realTimeSafe();
        why = result.message();
        safe.store(bool(result));
    });

    StripeData overview;
    overview.setDimensions(1024, 32, 2000);
    overview.allocate();
    std::vector<std::unique_ptr<WaveformControl>> waves, stripes;
    for (int32_t i = 0; i < 4; ++i) {
        auto w = std::make_unique<WaveformControl>();
        w->setRect(Hcy::UIA::rectOfSize(0, 0, 800, 100));
        w->attachStream(buffers[size_t(i)].get());
        w->setStripe(overview, float(kBlocks * kBlock) / 44100.0f);
        waves.push_back(std::move(w));
        auto s = std::make_unique<WaveformControl>();
        s->setRect(Hcy::UIA::rectOfSize(0, 0, 800, 30));
        s->setStripe(overview, 46.0f);
        stripes.push_back(std::move(s));
    }
    Hcy::UIA::Picture picture;
    picture.resize(800, 100, true);
    while (played.load() < kAudioBlocks) {
        for (size_t i = 0; i < 4; ++i) {
            const double seconds = double(buffers[i]->position()) / 44100.0;
            waves[i]->setPosition(seconds);
            waves[i]->paint(picture);
            stripes[i]->setPosition(seconds);
            stripes[i]->paint(picture);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the GUI tick's pace
    }
    audio.join();
    done.store(true);
    refresh.join();
    EXPECT_TRUE(safe.load()) << why;
    for (auto& w : waves) {
        w->paint(picture);
        EXPECT_GT(w->lastUpdateId(), 0u);
    }
}
