// The engine audio host on a device that runs on its own thread while the
// GUI thread reroutes, switches the mixer mode, changes the rate and opens
// the device again, and a MIDI thread sends: blocks keep running, every
// change waits for the block in progress, and the audio thread neither
// allocates, frees nor waits.

#include "Base/Audio/Mixer/SorvaneAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/gp/Init_GP.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace {

using namespace HostTest;

TEST(SorvaneAudioConcurrency, ReconfiguringWhileBlocksRunOnTheDeviceThread)
{
    TestSupport::TempDir dir;
    openTestStores(dir.path(), "Sorvane Host Test");

    RecordingApp app;
    app.registerMeterControls();
    app.sendMidi = true;
    Hcy::QSA::NullDeviceConfig config = pumpedDevice(64, 48000);
    config.clock = Hcy::QSA::NullDeviceConfig::Clock::Paced;
    config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out[i] = float((first + i + c) % 50) * 0.01f;
    };
    auto interface = std::make_unique<NullHostInterface>(&app, config);
    NullHostInterface* bridge = interface.get();
    auto audio = std::make_unique<SorvaneAudio>(&app, std::move(interface));
    app.audio = audio.get();
    ASSERT_TRUE(audio->startInterface());
    app.settings.setDeviceName(u"Null audio device");
    app.settings.setSampleRate(48000);
    for (int32_t i = 0; i < 12; ++i) app.settings.setInputChannel(i, i);
    for (int32_t i = 0; i < 6; ++i) app.settings.setDeviceEntry(i, i);
    app.countOnAudioThread = true;
    ASSERT_TRUE(audio->openAudioDevice());
    ASSERT_TRUE(TestSupport::eventually([&] { return app.renderCount() > 20; }));

    std::atomic<bool> stop{false};
    std::thread midi([&] {
        uint32_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            Hcy::AB::MidiEvent event;
            event.setMessageWord(0x400090u | (n++ % 128) << 8);
            event.time = Hcy::QSA::currentTimeMicroseconds();
            bridge->queueMidiEvent(nullptr, event);
            audio->noteInputActivity();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        const bool external = round % 2 == 1;
        app.settings.setMixerExternal(external);
        for (int32_t j = 0; j < 12; ++j) app.settings.setOutputChannel(j, (j + round) % 12);
        app.settings.setInputChannel(round % 12, round % 3 == 0 ? -1 : (round + 5) % 12);
        audio->applyChannelRouting();
        // EXPECT, not ASSERT: the MIDI thread must be joined below.
        if (round % 5 == 0) { EXPECT_TRUE(audio->setDeviceSampleRate(round % 10 == 0 ? 44100 : 48000)); }
        if (round % 11 == 0) { EXPECT_TRUE(audio->openAudioDevice()); }
        (void)app.controlValue(SorvaneAudio::kCpuMeterControl);
        (void)app.controlValue(SorvaneAudio::kInputLevelLeftControl, 1);
        (void)audio->inputActivity();
        audio->reportDroppedMidi();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const uint64_t before = app.renderCount();
    EXPECT_TRUE(TestSupport::eventually([&] { return app.renderCount() > before + 20; }));
    // A loaded machine may have left the audio thread too few turns to
    // dispatch any of the MIDI thread's events during the changes above.
    EXPECT_TRUE(TestSupport::eventually([&] { return app.dispatchCount.load() > 0; }));
    stop.store(true, std::memory_order_release);
    midi.join();
    audio->stopAudioDevice();
    app.countOnAudioThread = false;

    EXPECT_EQ(audio->inputFill() + audio->outputPending(), audio->blockSize() - 1);
    EXPECT_EQ(app.audioAllocations.load(), 0u);
    EXPECT_EQ(app.audioFrees.load(), 0u);
    EXPECT_EQ(app.audioWaits.load(), 0u);
    EXPECT_GT(app.dispatchCount.load(), 0u);
    audio.reset();
    closeTestStores();
}

} // namespace
