// A synthesized second-generation record, written to a WAV file, plays
// through the null device and the engine audio host into input pair 0; the
// application's timecode steps run the engine's input around each engine
// block, and a deck's transport on the timecode transport control of pair 0
// follows position, speed, a skip and the end of play. The same record
// played by a client of a real Jack server locks the input while the
// device's thread neither allocates nor waits.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "Base/App/TimecodeSteps.h"
#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/String.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimecodeSignal.h"

namespace {

using namespace EngineControl;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;

constexpr uint32_t kRate = 44100;

// The application's per-block hook with the engine's timecode steps.
class TimecodeApp : public HostTest::RecordingApp {
public:
    void processAudioBlock() override
    {
        const int32_t frames = int32_t(audio->blockSize());
        const float* channels[8];
        for (uint32_t k = 0; k < 4; ++k) {
            channels[2 * k] = audio->inputBuffer(k).left();
            channels[2 * k + 1] = audio->inputBuffer(k).right();
        }
        const float ms = float(frames * 1000.0 / audio->sampleRate());
        TimecodeSteps::beforeEngineBlock(engine.engine, channels, 8, frames, ms, true);
        engine.engine.updateBlock(frames, ms);
        TimecodeSteps::afterEngineBlock(engine.engine);
        if (++blocks % 16 == 0 && traceCount < kTrace) {
            trace[traceCount++] = {deck.getControlPosition(), deck.ownSpeed(), engine.engine.getTimecodeInput(0)->rescue()};
        }
        if (engine.engine.getTimecodeControl(0)->skipping()) ++hugeSkips;
        if (engine.engine.getTimecodeInput(0)->skipping()) sawSkipping = true;
    }
    void restartEngine(uint32_t rate, uint32_t blockSize, int32_t flag) override
    {
        HostTest::RecordingApp::restartEngine(rate, blockSize, flag);
        TimecodeSteps::configure(engine.engine, rate);
        TimecodeSteps::enableInputs(engine.engine, true);
    }

    struct Point {
        double position, speed;
        bool rescue;
    };
    static constexpr size_t kTrace = 4096;
    EngineTest::EngineFixture engine;
    // A deck's transport under pair 0's timecode.
    Transport deck;
    Point trace[kTrace] = {};
    size_t traceCount = 0;
    std::atomic<uint64_t> blocks{0};
    int hugeSkips = 0;
    bool sawSkipping = false;
};

// The timecode options are process-wide and every start applies them (the
// vinyl-load browsing is on by default): the needle moves of these records
// are played with the options off, whatever an earlier test applied.
class TimecodeOptionsOff {
public:
    TimecodeOptionsOff() { setAll(false, false, false, false); }
    ~TimecodeOptionsOff() { setAll(m_fortyFive, m_recordFlip, m_vinylLoad, m_switchAbsolute); }

private:
    static void setAll(bool fortyFive, bool recordFlip, bool vinylLoad, bool switchAbsolute)
    {
        TimecodeSettings& tc = timecodeSettings();
        tc.fortyFive.store(fortyFive);
        tc.recordFlip.store(recordFlip);
        tc.vinylLoad.store(vinylLoad);
        tc.switchAbsolute.store(switchAbsolute);
    }
    const bool m_fortyFive = timecodeSettings().fortyFive.load();
    const bool m_recordFlip = timecodeSettings().recordFlip.load();
    const bool m_vinylLoad = timecodeSettings().vinylLoad.load();
    const bool m_switchAbsolute = timecodeSettings().switchAbsolute.load();
};


namespace {

// The hum warning the decoder reports through, the deck in plain playback
// and deck A's transport taken by timecode input pair 0.
void prepareDeckAOnPairZero(TimecodeApp& app)
{
    ControlManager& c = *app.engine.engine.getControls();
    c.addControl(ControlManager::kAudioList, u"Hum Warning", kHumWarning, 4, 0, EngineTest::F(0.0f),
                 EngineTest::F(1.0f), EngineTest::F(0.0f));
    c.prepareUpdateLists();
    EngineTest::setc(app.engine.engine, kPlaybackMode, 0, EngineTest::I(0));
    app.deck.setTransportControl(app.engine.engine.getTimecodeControl(0));
}

} // namespace

TEST(TimecodeEndToEnd, AVinylOnTheNullDeviceDrivesPairZero)
{
    const TimecodeOptionsOff options;
    TestSupport::TempDir dir;
    HostTest::openTestStores(dir.path(), "Sorvane Timecode Test");
    const TimecodeMedium& m = gen2Media()[1];

    // The record: 3 s from 100 s at speed 1, the needle moved 10 s on, 2 s
    // more, then dropped 1 s before the end of play and played 3 s.
    Gen2Signal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    o.startCode = m.zeroCode + 100000.0;
    Gen2Signal signal(o);
    std::vector<float> left(kRate * 8), right(kRate * 8);
    signal.render(left.data(), right.data(), int32_t(kRate * 3));
    signal.jumpTo(signal.code() + 10000.0);
    signal.render(left.data() + kRate * 3, right.data() + kRate * 3, int32_t(kRate * 2));
    signal.jumpTo(m.endOfPlay - 1000.0);
    signal.render(left.data() + kRate * 5, right.data() + kRate * 5, int32_t(kRate * 3));
    TestSupport::StereoSamples interleaved(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    const std::string wav = (dir.path() / "vinyl.wav").string();
    ASSERT_TRUE(TestSupport::writeWavFloat(wav, interleaved, kRate));

    {
        TimecodeApp app;
        prepareDeckAOnPairZero(app);
        app.settings.setDeviceName(u"Null audio device");
        app.settings.setSampleRate(int32_t(kRate));
        app.settings.setInputChannel(0, 0);
        app.settings.setInputChannel(1, 1);
        Hcy::QSA::NullDeviceConfig config = HostTest::pumpedDevice(256, kRate);
        config.inputWavPath = wav;
        auto interface = std::make_unique<HostTest::NullHostInterface>(&app, std::move(config));
        HostTest::NullHostInterface* null = interface.get();
        auto audio = std::make_unique<SorvaneAudio>(&app, std::move(interface));
        app.audio = audio.get();
        ASSERT_TRUE(audio->startInterface());
        ASSERT_TRUE(audio->openAudioDevice());
        ASSERT_NE(app.engine.engine.getTimecodeInput(0)->processor(), nullptr);
        // Eight seconds of the record.
        for (uint32_t b = 0; b < kRate * 8 / 256; ++b) ASSERT_TRUE(null->nullDevice()->pumpBlock());
        audio.reset();

        ASSERT_GT(app.traceCount, 100u);
        const double blockSeconds = 16.0 * 128 / kRate; // a trace point every 16 engine blocks
        // At 2.5 s: near 102.5 s at speed 1 (the host adds one engine block
        // and the record needs about a second to lock).
        const TimecodeApp::Point at = app.trace[size_t(2.5 / blockSeconds)];
        EXPECT_NEAR(at.speed, 1.0, 0.02);
        EXPECT_NEAR(at.position, 102.5, 0.05);
        // At 4.5 s: 10 s further on, after the skip.
        const TimecodeApp::Point after = app.trace[size_t(4.5 / blockSeconds)];
        EXPECT_NEAR(after.position, 114.5, 0.05);
        EXPECT_TRUE(app.sawSkipping);
        EXPECT_GT(app.hugeSkips, 0);
        // The end of play: rescue, and the absolute deck went relative.
        const TimecodeApp::Point end = app.trace[size_t(7.5 / blockSeconds)];
        EXPECT_TRUE(end.rescue);
        EXPECT_NEAR(end.speed, 1.0, 0.02);
    }
    HostTest::closeTestStores();
}

// A record player on the same Jack server: two outputs playing the vinyl
// from 100 s at speed 1, rendered in its own process callback.
class JackRecordPlayer {
public:
    explicit JackRecordPlayer(const Gen2Signal::Options& options) : m_signal(options) {}
    ~JackRecordPlayer()
    {
        if (m_probe.client) jack_deactivate(m_probe.client);
    }
    bool start()
    {
        m_left = m_probe.output("left");
        m_right = m_probe.output("right");
        jack_set_process_callback(m_probe.client, &JackRecordPlayer::process, this);
        return m_left && m_right && jack_activate(m_probe.client) == 0;
    }
    TestSupport::JackProbe& probe() { return m_probe; }

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackRecordPlayer*>(arg);
        self->m_signal.render(static_cast<float*>(jack_port_get_buffer(self->m_left, n)),
                              static_cast<float*>(jack_port_get_buffer(self->m_right, n)), int32_t(n));
        return 0;
    }
    TestSupport::JackProbe m_probe;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    Gen2Signal m_signal;
};

// The same record through a real Jack server into the host's first two
// inputs: the input locks, the deck on pair 0 follows at speed 1 from
// about 100 s, and while it does the device's thread neither allocates,
// frees nor waits from one block's start to the next (the timecode steps,
// the decoder, the engine block and the host around them).
TEST(TimecodeEndToEnd, AVinylThroughAJackServerDrivesPairZeroWithoutAllocatingOrWaiting)
{
    const TimecodeOptionsOff options;
    REQUIRE_JACK_SERVER(server);
    TestSupport::TempDir dir;
    HostTest::openTestStores(dir.path(), "Sorvane Timecode Test");
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    const TimecodeMedium& m = gen2Media()[1];
    Gen2Signal::Options o;
    o.sampleRate = 48000;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    o.startCode = m.zeroCode + 100000.0;
    JackRecordPlayer player(o);
    ASSERT_TRUE(player.start());
    {
        TimecodeApp app;
        prepareDeckAOnPairZero(app);
        ControlManager& c = *app.engine.engine.getControls();
        app.settings.setDeviceName(u"Jack audio device");
        app.settings.setInputChannel(0, 0);
        app.settings.setInputChannel(1, 1);
        SorvaneAudio audio(&app);
        app.audio = &audio;
        ASSERT_TRUE(audio.startInterface());
        ASSERT_TRUE(audio.openAudioDevice());
        ASSERT_EQ(audio.sampleRate(), 48000u);
        TimecodeInput& input = *app.engine.engine.getTimecodeInput(0);
        ASSERT_NE(input.processor(), nullptr);

        const std::string client = "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption()));
        ASSERT_TRUE(TestSupport::eventually([&] {
            return player.probe().connect("probe:left", client + ":In 1") &&
                   player.probe().connect("probe:right", client + ":In 2");
        }, std::chrono::seconds(20)));
        ASSERT_TRUE(TestSupport::eventually([&] { return input.locked(); }, std::chrono::seconds(30)))
            << "the input locks on the record";

        // Two seconds of locked play, counted on the device's thread.
        const uint64_t from = app.blocks.load();
        app.countOnAudioThread = true;
        ASSERT_TRUE(TestSupport::eventually([&] { return app.blocks.load() > from + 2 * 375; },
                                            std::chrono::seconds(60)));
        app.countOnAudioThread = false;
        EXPECT_TRUE(input.locked());
        EXPECT_NEAR(c.control(kDeckScratchPitchStable)->currentValue(0).toDouble(), 1.0, 0.02)
            << "a steady record has a stable speed";
        EXPECT_EQ(app.audioAllocations.load(), 0u);
        EXPECT_EQ(app.audioFrees.load(), 0u);
        EXPECT_EQ(app.audioWaits.load(), 0u);
        audio.stopInterface();

        ASSERT_GT(app.traceCount, 0u);
        const TimecodeApp::Point last = app.trace[app.traceCount - 1];
        EXPECT_NEAR(last.speed, 1.0, 0.02);
        EXPECT_GT(last.position, 100.5);
        EXPECT_LT(last.position, 100.0 + double(app.blocks.load()) * 128.0 / 44100.0 + 1.0);
    }
    Hcy::UIA::destroyAsyncEventWindow();
    HostTest::closeTestStores();
}

} // namespace
