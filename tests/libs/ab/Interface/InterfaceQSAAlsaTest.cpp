// The bridge on the system audio driver: ALSA's "null" PCM stands in for a
// sound card, so the whole path (the driver, its poll thread, the format
// conversion, the bridge and the engine) runs on every machine.
#include "libs/ab/Interface/InterfaceQSA.h"

#include <gtest/gtest.h>

#include "libs/qsa/AlsaDriver.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace BridgeTest;

// Real driver, real thread: the instrument's callback checks itself on the thread that runs the
// blocks, and the test thread reads the results through atomics.
TEST(InterfaceQSAOnAlsa, TheBridgeRunsOnTheNullPcmWithoutAllocating)
{
    Hcy::GP::initThreadFlagSlot();
    NullInterface bridge(0, 2);
    // Must be set before open. With the card scan off and one named PCM, the ALSA list has exactly
    // one entry on every machine.
    bridge.extraDrivers = [](InterfaceQSA& engine, auto& drivers) {
        Hcy::QSA::AlsaDriver::Options options;
        options.scanCards = false;
        options.namedPcms = {{"null", "Null PCM", false}};
        drivers.push_back(std::make_unique<Hcy::QSA::AlsaDriver>(&engine, options));
    };
    std::atomic<uint64_t> unsafe{0};
    auto instrument = std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{}, [&](TestInstrument& self, uint32_t frames) {
        // Counting works per thread, so the first block on each thread switches it on and later
        // blocks only read it.
        static thread_local bool marked = false;
        if (!marked) {
            TestSupport::AllocationCounter::markThisThread();
            marked = true;
        }
        for (uint32_t k = 0; k < 2; ++k)
            if (float* out = TestInstrument::channel(self.outputBlocks(), k))
                for (uint32_t i = 0; i < frames; ++i) out[i] = 0.25f;
        // Looked at after the samples are written, so the work of this block is included.
        if (!TestSupport::AllocationCounter::currentCounts().none()) ++unsafe;
    });
    bridge.setInstrument(std::move(instrument));
    ASSERT_TRUE(bridge.open());
    std::map<Hcy::QSA::AudioDevice*, String> devices;
    const String alsa = u"ALSA";
    bridge.listAudioDevices(devices, &alsa);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(devices.begin()->second), "Null PCM");
    Hcy::QSA::AudioDevice* pcm = devices.begin()->first;
    // False selects the device without starting it, which leaves time to set rate and block size
    // before the start below.
    ASSERT_TRUE(bridge.selectAudioDevice(pcm, false));
    ASSERT_TRUE(bridge.setSampleRate(44100));
    uint32_t frames = 256;
    ASSERT_TRUE(bridge.currentDevice().setBlockSize(frames));
    ASSERT_TRUE(bridge.currentDevice().start());
    auto* playing = static_cast<TestInstrument*>(bridge.instrument());
    // Many blocks have to pass, so that an allocation that happens only now and then has a chance
    // to show.
    ASSERT_TRUE(TestSupport::eventually([&] { return playing->blocks.load() > 200; }));
    EXPECT_TRUE(playing->audioThread.load());
    EXPECT_EQ(playing->lastFrames.load(), 256u);
    EXPECT_EQ(playing->lastRate.load(), 44100u);
    EXPECT_EQ(unsafe.load(), 0u);
    EXPECT_EQ(static_cast<Hcy::QSA::AlsaAudioDevice*>(pcm)->format(), Hcy::QSA::AlsaAudioDevice::Format::Float32);
    bridge.close();
}

} // namespace
