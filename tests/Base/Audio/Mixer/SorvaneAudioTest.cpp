#include "Base/Audio/Mixer/SorvaneAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Base/Audio/Mixer/SorvaneInstrument.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/gp/Init_GP.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace HostTest;
using Hcy::GP::String;
using Hcy::GP::W;
using Hcy::QSA::NullDeviceConfig;

// Device input c at run frame f: a ramp, distinct per channel and frame,
// within the bridge's output clamp.
float rampSample(uint32_t channel, uint64_t frame) { return float((frame % 4096) + 1) / 8192.0f + float(channel) / 64.0f; }

class SorvaneAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        openTestStores(dir.path(), "Sorvane Host Test");
        app.settings.setDeviceName(u"Null audio device");
        app.settings.setSampleRate(44100);
        // Stereo in on device channels 0/1, the master pair out on 0/1.
        app.settings.setInputChannel(0, 0);
        app.settings.setInputChannel(1, 1);
        app.settings.setDeviceEntry(0, 0);
        app.settings.setDeviceEntry(1, 1);
    }
    void TearDown() override
    {
        audio.reset();
        Hcy::AB::InterfaceBase::setCounterForTest(nullptr);
        closeTestStores();
    }

    void build(NullDeviceConfig config)
    {
        auto interface = std::make_unique<NullHostInterface>(&app, std::move(config));
        nullInterface = interface.get();
        audio = std::make_unique<SorvaneAudio>(&app, std::move(interface));
        app.audio = audio.get();
        ASSERT_TRUE(audio->startInterface());
    }
    // A pumped device of that block size whose inputs carry the ramp, its
    // output kept for `frames` frames, opened and started.
    void buildAndOpen(uint32_t blockSize, uint64_t frames = 0, uint32_t rate = 44100)
    {
        NullDeviceConfig config = pumpedDevice(blockSize, rate);
        config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) out[i] = rampSample(c, first + i);
        };
        config.captureFrames = frames;
        build(std::move(config));
        // Applied after the host was built, as the application does.
        app.settings.setSampleRate(int32_t(rate));
        ASSERT_TRUE(audio->openAudioDevice());
    }
    Hcy::QSA::NullAudioDevice* device() const { return nullInterface->nullDevice(); }
    void pump(uint32_t blocks)
    {
        for (uint32_t b = 0; b < blocks; ++b) ASSERT_TRUE(device()->pumpBlock());
    }

    TestSupport::TempDir dir;
    RecordingApp app;
    NullHostInterface* nullInterface = nullptr;
    std::unique_ptr<SorvaneAudio> audio;
};

// ---- engine block length -------------------------------------------------------------

TEST_F(SorvaneAudioTest, EngineBlockLengthAndWhatARateChangeResets)
{
    const std::pair<uint32_t, uint32_t> table[] = {{22050, 64},  {32000, 93},  {44100, 128},  {48000, 139},
                                                   {88200, 256}, {96000, 279}, {176400, 512}, {192000, 557}};
    for (const auto& [rate, frames] : table) EXPECT_EQ(SorvaneAudio::engineBlockLength(rate), frames) << rate;

    build(pumpedDevice(256));
    app.restarts.clear();
    for (const auto& [rate, frames] : table) {
        // Leftovers that the change must clear.
        audio->inputBuffer(3).left()[0] = 0.5f;
        audio->outputBuffer(5).right()[audio->blockSize() - 1] = 0.5f;
        audio->sampleRateChanged(rate);
        EXPECT_EQ(audio->sampleRate(), rate);
        EXPECT_EQ(audio->blockSize(), frames);
        EXPECT_EQ(audio->inputFill(), frames - 1);
        EXPECT_EQ(audio->outputPending(), 0u);
        EXPECT_DOUBLE_EQ(audio->blockMilliseconds(), double(frames) * 1000.0 / rate);
        EXPECT_NEAR(audio->meterDecay(), std::pow(0.5, 1.0 / (0.25 * 1000.0 / audio->blockMilliseconds())), 1e-7);
        EXPECT_EQ(app.settings.sampleRate(), int32_t(rate));
        for (uint32_t k = 0; k < SorvaneAudio::kEnginePairs; ++k) {
            for (AudioWavePair* pair : {&audio->inputBuffer(k), &audio->outputBuffer(k)}) {
                ASSERT_EQ(pair->frames(), frames);
                EXPECT_EQ(pair->sampleRate(), int32_t(rate));
                for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(pair->left()[i] + pair->right()[i], 0.0f) << rate;
            }
        }
        ASSERT_FALSE(app.restarts.empty());
        const RecordingApp::Restart& restart = app.restarts.back();
        EXPECT_EQ(restart.rate, rate);
        EXPECT_EQ(restart.blockSize, frames);
        EXPECT_EQ(restart.flag, 1);
        EXPECT_GT(restart.suspendCount, 0); // no block runs meanwhile
    }
    EXPECT_EQ(audio->interface().suspendCount(), 0);
    // 44100: the held peak halves in 0.25 s of 128-frame blocks.
    audio->sampleRateChanged(44100);
    EXPECT_NEAR(audio->meterDecay(), 0.99198f, 1e-5);
}

TEST_F(SorvaneAudioTest, TheSameRateActsOnlyWhenForcedAndNotAfterQuit)
{
    buildAndOpen(64);
    pump(3);
    EXPECT_EQ(audio->engineFramesTotal(), 2u * 128u);
    ASSERT_TRUE(audio->openAudioDevice()); // counted from the opening on
    EXPECT_EQ(audio->engineFramesTotal(), 0u);
    pump(3);
    const size_t restarts = app.restarts.size();
    EXPECT_NE(audio->inputFill(), 127u);
    audio->sampleRateChanged(44100); // unchanged, not forced: nothing
    EXPECT_EQ(app.restarts.size(), restarts);

    ASSERT_TRUE(audio->setDeviceSampleRate(44100));
    ASSERT_EQ(app.restarts.size(), restarts + 1);
    EXPECT_EQ(audio->inputFill(), 127u);
    EXPECT_EQ(audio->outputPending(), 0u);

    // The application tells its observers it quits: rate changes are ignored.
    app.sinks.notify([](void* sink) { static_cast<IAppBaseSink*>(sink)->onAppQuit(); });
    EXPECT_TRUE(audio->isQuitting());
    ASSERT_TRUE(audio->setDeviceSampleRate(48000));
    EXPECT_EQ(audio->blockSize(), 128u);
    EXPECT_EQ(audio->sampleRate(), 44100u);
    EXPECT_EQ(app.restarts.size(), restarts + 1);
}

// ---- device blocks into engine blocks ----------------------------------------------------

struct BlockCase {
    uint32_t deviceBlock;
    uint32_t rate;
    std::vector<uint64_t> renders; // per device block, repeating
};

class SorvaneAudioBlocks : public SorvaneAudioTest, public ::testing::WithParamInterface<BlockCase> {};

// Renders per device block as the host counts them, and every output frame
// the input ramp delayed by exactly B - 1 frames: no frame is left unwritten.
TEST_P(SorvaneAudioBlocks, RendersWhenABlockIsCompleteAndDelaysByBMinusOne)
{
    const BlockCase& c = GetParam();
    const uint32_t B = SorvaneAudio::engineBlockLength(c.rate);
    const uint32_t blocks = std::max<uint32_t>(20, 6 * B / c.deviceBlock);
    buildAndOpen(c.deviceBlock, uint64_t(blocks) * c.deviceBlock, c.rate);
    ASSERT_EQ(audio->blockSize(), B);
    std::vector<uint64_t> renders;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t before = app.renderCount();
        ASSERT_TRUE(device()->pumpBlock());
        renders.push_back(app.renderCount() - before);
        // inputFill + outputPending = B - 1 at every boundary.
        ASSERT_EQ(audio->inputFill() + audio->outputPending(), B - 1) << b;
    }
    for (size_t b = 0; b < renders.size(); ++b) EXPECT_EQ(renders[b], c.renders[b % c.renders.size()]) << "block " << b;
    EXPECT_EQ(audio->engineFramesTotal(), app.renderCount() * B);
    EXPECT_EQ(audio->deviceFramesTotal(), uint64_t(blocks) * c.deviceBlock);
    EXPECT_EQ(app.beginBlocks.load(), blocks);

    audio->stopAudioDevice();
    const auto& captured = device()->captured();
    ASSERT_EQ(device()->capturedFrames(), uint64_t(blocks) * c.deviceBlock);
    for (uint32_t ch : {0u, 1u}) {
        for (uint64_t f = 0; f < device()->capturedFrames(); ++f) {
            const float expected = f < B - 1 ? 0.0f : rampSample(ch, f - (B - 1));
            ASSERT_EQ(captured[ch][f], expected) << "channel " << ch << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceBlockSizes, SorvaneAudioBlocks,
                         ::testing::Values(BlockCase{64, 44100, {1, 0}},
                                           BlockCase{128, 44100, {1}},
                                           BlockCase{200, 44100, {2, 2, 1, 2, 1, 2, 1, 2, 2, 1, 2, 1, 2, 1, 2, 1}},
                                           BlockCase{1024, 44100, {8}},
                                           BlockCase{4096, 44100, {32}},
                                           BlockCase{278, 48000, {2}}));

// An impulse in comes out B - 1 frames later (127 at 44100).
TEST_F(SorvaneAudioTest, AnImpulseComesOutBMinusOneFramesLater)
{
    NullDeviceConfig config = pumpedDevice(64);
    config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out[i] = (c == 0 && first + i == 300) ? 1.0f : 0.0f;
    };
    config.captureFrames = 64 * 12;
    build(std::move(config));
    ASSERT_TRUE(audio->openAudioDevice());
    pump(12);
    audio->stopAudioDevice();
    std::vector<uint64_t> hits;
    for (uint64_t f = 0; f < device()->capturedFrames(); ++f)
        if (device()->captured()[0][f] != 0.0f) hits.push_back(f);
    EXPECT_EQ(hits, std::vector<uint64_t>({300 + 127}));
}

// ---- MIDI -----------------------------------------------------------------------------------

TEST_F(SorvaneAudioTest, IncomingMidiReachesTheEngineJustBeforeTheBlockThatHoldsIt)
{
    for (const uint32_t size : {64u, 200u}) {
        SCOPED_TRACE(size);
        app.dispatchCount = 0;
        app.renders = 0;
        buildAndOpen(size);
        const uint32_t B = audio->blockSize();
        struct Sent {
            uint64_t deviceFrame;
            uint32_t word;
        };
        std::vector<Sent> sent;
        for (uint32_t b = 0; b < 12; ++b) {
            // Two short messages at chosen frames, a tempo and a SysEx that
            // the host does not take.
            for (const uint32_t t : {b % size, (b * 37 + 11) % size}) {
                Hcy::AB::MidiEvent event;
                event.frame = int32_t(t);
                event.setMessageWord(0x400090u | (b << 8) | (t << 16 & 0x7F0000));
                nullInterface->postEvent(0, event);
                sent.push_back({uint64_t(b) * size + t, event.messageWord()});
            }
            Hcy::AB::MidiEvent tempo;
            tempo.kind = Hcy::AB::kMidiTempo;
            tempo.frame = 1;
            nullInterface->postEvent(0, tempo);
            Hcy::AB::MidiEvent sysEx;
            sysEx.kind = Hcy::AB::kMidiSysEx;
            nullInterface->postEvent(0, sysEx);
            pump(1);
        }
        pump(4 * B / size + 2); // the last events' blocks render too
        ASSERT_EQ(app.dispatchCount.load(), sent.size());
        std::stable_sort(sent.begin(), sent.end(),
                         [](const Sent& a, const Sent& b) { return a.deviceFrame < b.deviceFrame; });
        // Device frame a lands at engine frame a + B - 1: in render (a + B - 1) / B,
        // at offset (a + B - 1) mod B, which is (inputFill + t) mod B.
        for (size_t i = 0; i < sent.size(); ++i) {
            const uint64_t engineFrame = sent[i].deviceFrame + B - 1;
            EXPECT_EQ(app.dispatched[i].render, engineFrame / B) << i;
            EXPECT_EQ(uint64_t(app.dispatched[i].frame), engineFrame % B) << i;
            EXPECT_EQ(app.dispatched[i].word, sent[i].word) << i;
        }
        EXPECT_EQ(audio->pendingMidiCount(), 0u);
        EXPECT_EQ(audio->droppedMidiTotal(), 0u);
        audio.reset();
    }
}

// The output of the engine block now rendering starts at getFrameTime within
// the device block: outgoing MIDI stamped with it lines up with the audio.
TEST_F(SorvaneAudioTest, FrameTimeIsWhereTheRenderingBlocksOutputStarts)
{
    buildAndOpen(200, 200 * 20);
    app.mode = RecordingApp::Render::FrameMarks;
    app.sendMidi = true;
    std::vector<uint64_t> expected;
    for (uint32_t b = 0; b < 20; ++b) {
        const uint64_t before = app.renderCount();
        pump(1);
        for (uint64_t r = before; r < app.renderCount(); ++r) expected.push_back(uint64_t(b) * 200 + app.frameTimes[r]);
    }
    audio->stopAudioDevice();
    std::vector<uint64_t> marks;
    for (uint64_t f = 0; f < device()->capturedFrames(); ++f)
        if (device()->captured()[0][f] == 1.0f) marks.push_back(f);
    // The last block's mark may lie beyond the captured frames.
    while (!expected.empty() && expected.back() >= device()->capturedFrames()) expected.pop_back();
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(app.frameTimes[0], 0u);
    EXPECT_EQ(app.frameTimes[1], 128u);                          // second pass of the first block
    EXPECT_EQ(app.midiQueued.load(), app.renderCount()); // one per render, none dropped
}

// A controller message raises the activity flag for 5000 device frames.
TEST_F(SorvaneAudioTest, InputActivityHoldsForFiveThousandFrames)
{
    buildAndOpen(64);
    EXPECT_FALSE(audio->inputActivity());
    audio->noteInputActivity();
    pump(78); // 4992 frames: 8 left
    EXPECT_TRUE(audio->inputActivity());
    pump(1);
    EXPECT_FALSE(audio->inputActivity());
    audio->noteInputActivity(); // a new message starts the hold again
    pump(40);
    audio->noteInputActivity();
    pump(78);
    EXPECT_TRUE(audio->inputActivity());
}

TEST_F(SorvaneAudioTest, SystemExclusiveIsStampedLikeShortMessagesAndThePanelHasTheMainWindow)
{
    buildAndOpen(200);
    pump(3);
    auto record = Hcy::AB::SysExRecordShared(Hcy::AB::createEventRecord(8), Hcy::AB::SysExDeleter());
    ASSERT_TRUE(record);
    record->frame = 5;
    const uint32_t frameTime = audio->getFrameTime();
    EXPECT_GT(frameTime, 0u);
    audio->sendMidiSysEx(record);
    EXPECT_EQ(record->frame, int32_t(5 + frameTime));
    audio->sendMidiSysEx(nullptr); // nothing to send
    // The null device has no control panel to show.
    int window = 0;
    app.mainWindow = &window;
    EXPECT_FALSE(audio->showDeviceControlPanel());
}

TEST_F(SorvaneAudioTest, HostTransportDefaultsAndBeatPosition)
{
    buildAndOpen(64);
    EXPECT_FALSE(audio->isHostTransportPlaying());
    EXPECT_DOUBLE_EQ(audio->getHostTempo(), 120.0);
    pump(1);
    EXPECT_DOUBLE_EQ(audio->getHostBeatPosition(), 0.0);

    Hcy::AB::MasterClock& clock = nullInterface->clock();
    clock.setTempo(150.0f);
    clock.locate(Hcy::AB::MusicalPosition(8, 120000)); // 8.5 beats = 2040000 / 240000
    clock.setPlaying(true);
    pump(2);
    EXPECT_TRUE(audio->isHostTransportPlaying());
    EXPECT_DOUBLE_EQ(audio->getHostTempo(), 150.0);
    Hcy::AB::TransportInfo info;
    ASSERT_TRUE(nullInterface->getTransportInfo(info));
    const double start = (double(info.position.beats) * 240000.0 + info.position.subBeat) / 240000.0;
    // Between blocks no pass is rendering: the block's start.
    EXPECT_NEAR(audio->getHostBeatPosition(), start + 150.0 * (double(audio->getFrameTime()) / 44100.0) / 60.0, 1e-9);
    EXPECT_GT(start, 8.5 - 1e-9);
}

// ---- inputs ----------------------------------------------------------------------------------

// An engine block's input is calm (what lets the engine leave it out) only
// while every input sample is +0.0 and no MIDI comes with it: one sample of
// sound, a -0.0 or a note makes its block, and only its block, not calm; a
// NaN or an infinity, zeroed on the way in, leaves it calm.
TEST_F(SorvaneAudioTest, AnEngineBlockIsCalmOnlyWithExactSilenceAndNoMidi)
{
    struct Case {
        const char* what;
        float sample; // at device frame 600 of input 1, or none
        bool midi;    // a note at device frame 600 in place of the sample
        bool calm;    // the block that holds frame 600
    };
    const Case cases[] = {
        {"silence", 0.0f, false, true},
        {"a quiet sample", 1e-7f, false, false},
        {"minus zero", -0.0f, false, false},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), false, true},
        {"infinity", std::numeric_limits<float>::infinity(), false, true},
        {"a note", 0.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.renders = 0;
        app.calm.fill(false);
        NullDeviceConfig config = pumpedDevice(128);
        const float sample = c.midi ? 0.0f : c.sample;
        config.generator = [sample](uint32_t channel, uint64_t first, float* out, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) out[i] = channel == 1 && first + i == 600 ? sample : 0.0f;
        };
        build(std::move(config));
        ASSERT_TRUE(audio->openAudioDevice());
        const uint32_t B = audio->blockSize();
        ASSERT_EQ(B, 128u);
        pump(4);
        if (c.midi) {
            Hcy::AB::MidiEvent note;
            note.frame = int32_t(600 - 4 * 128);
            note.setMessageWord(0x403C90u);
            nullInterface->postEvent(0, note);
        }
        pump(8);
        // Device frame f lands in render (f + B - 1) / B.
        const uint64_t holding = (600 + B - 1) / B;
        ASSERT_GT(app.renderCount(), holding + 2);
        // The first block after the device opened is looked at in full.
        for (uint64_t r = 1; r < app.renderCount() && r < app.calm.size(); ++r)
            EXPECT_EQ(app.calm[r], r == holding ? c.calm : true) << "render " << r;
        audio.reset();
        app.audio = nullptr;
    }
}

TEST_F(SorvaneAudioTest, MonoAndUnassignedInputsAndInputMeters)
{
    app.registerMeterControls();
    NullDeviceConfig config = pumpedDevice(128);
    // Device input c is a constant (c + 1) / 32, and negative on odd frames:
    // the meter reads the absolute peak.
    config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out[i] = float(c + 1) / 32.0f * ((first + i) % 2 ? -1.0f : 1.0f);
    };
    app.settings.setInputChannel(0, 3);  // pair 0: left from 3,
    app.settings.setInputChannel(1, -1); // right unassigned: a copy of the left
    app.settings.setInputChannel(2, -1); // pair 1: both unassigned: silence
    app.settings.setInputChannel(3, -1);
    app.settings.setInputChannel(4, 6); // pair 2: 6 and 7
    app.settings.setInputChannel(5, 7);
    app.meteredPair = 1;
    build(std::move(config));
    ASSERT_TRUE(audio->openAudioDevice());
    pump(3);
    const float four = 4.0f / 32.0f;
    for (uint32_t i = 0; i < 128; ++i) {
        // After the third block the engine holds device frames 257.. and,
        // topped up last, frame 256 at its end.
        const uint64_t frame = i < 127 ? 257 + i : 256;
        const float sign = frame % 2 ? -1.0f : 1.0f;
        ASSERT_EQ(audio->inputBuffer(0).left()[i], sign * four) << i;
        ASSERT_EQ(audio->inputBuffer(0).right()[i], sign * four) << i;
        ASSERT_EQ(audio->inputBuffer(1).left()[i], 0.0f);
        ASSERT_EQ(audio->inputBuffer(1).right()[i], 0.0f);
        ASSERT_EQ(audio->inputBuffer(2).left()[i], sign * 7.0f / 32.0f);
        ASSERT_EQ(audio->inputBuffer(2).right()[i], sign * 8.0f / 32.0f);
    }
    // min(12 ports, 8) / 2 = 4 pairs from pair 1 on: ports 2..9, at index 0..3.
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(app.controlValue(2600, i), float(2 * (1 + i) + 1) / 32.0f) << i;
        EXPECT_FLOAT_EQ(app.controlValue(2601, i), float(2 * (1 + i) + 2) / 32.0f) << i;
    }
}

// A device input that delivers NaN or an infinity reaches the engine as 0
// (a mono input's copy too), so no effect or meter downstream takes it in;
// every finite sample, however large, passes as it came.
TEST_F(SorvaneAudioTest, NonFiniteDeviceSamplesReachTheEngineAsZero)
{
    NullDeviceConfig config = pumpedDevice(128);
    config.generator = [](uint32_t c, uint64_t first, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t frame = first + i;
            out[i] = float(c + 1) / 32.0f;
            if (frame % 16 == 3) out[i] = std::nanf("");
            if (frame % 16 == 7) out[i] = INFINITY;
            if (frame % 16 == 9) out[i] = -INFINITY;
            if (frame % 16 == 11) out[i] = 1e30f;
        }
    };
    app.settings.setInputChannel(0, 3);  // pair 0: left from 3,
    app.settings.setInputChannel(1, -1); // right a copy of the left
    app.settings.setInputChannel(2, 4);  // pair 1: 4 and 5
    app.settings.setInputChannel(3, 5);
    build(std::move(config));
    ASSERT_TRUE(audio->openAudioDevice());
    pump(3);
    for (uint32_t i = 0; i < 128; ++i) {
        // Device frames 257.. and, topped up last, frame 256 at the end.
        const uint64_t frame = i < 127 ? 257 + i : 256;
        const uint64_t k = frame % 16;
        const bool bad = k == 3 || k == 7 || k == 9;
        const float big = k == 11 ? 1e30f : 0.0f;
        const float* lanes[] = {audio->inputBuffer(0).left(), audio->inputBuffer(0).right(),
                                audio->inputBuffer(1).left(), audio->inputBuffer(1).right()};
        const float levels[] = {4.0f / 32.0f, 4.0f / 32.0f, 5.0f / 32.0f, 6.0f / 32.0f};
        for (int lane = 0; lane < 4; ++lane) {
            const float expected = bad ? 0.0f : big != 0.0f ? big : levels[lane];
            ASSERT_EQ(lanes[lane][i], expected) << "lane " << lane << ", frame " << frame;
        }
    }
}

// The levels move with the input, whichever way; another metered pair
// and meters registered late are written too, and a routing change writes
// every level again even when it did not move.
TEST_F(SorvaneAudioTest, InputMetersFollowTheLevelThePairAndLateControls)
{
    NullDeviceConfig config = pumpedDevice(64);
    static std::atomic<float> scale{0.25f};
    scale = 0.25f;
    config.generator = [](uint32_t c, uint64_t, float* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out[i] = scale.load() * float(c + 1) / 16.0f;
    };
    for (int32_t i = 0; i < 8; ++i) app.settings.setInputChannel(i, i);
    build(std::move(config));
    ASSERT_TRUE(audio->openAudioDevice());
    pump(2);
    app.registerMeterControls(); // after blocks ran
    pump(1);
    auto expectLevels = [&](float level, int32_t firstPair, const char* what) {
        for (int32_t i = 0; i < 4 - firstPair; ++i) {
            EXPECT_FLOAT_EQ(app.controlValue(2600, i), level * float(2 * (firstPair + i) + 1) / 16.0f) << what << i;
            EXPECT_FLOAT_EQ(app.controlValue(2601, i), level * float(2 * (firstPair + i) + 2) / 16.0f) << what << i;
        }
    };
    expectLevels(0.25f, 0, "late controls ");
    scale = 0.5f;
    pump(1);
    expectLevels(0.5f, 0, "up ");
    scale = 0.25f;
    pump(1);
    expectLevels(0.25f, 0, "back down ");
    app.meteredPair = 1;
    pump(1);
    expectLevels(0.25f, 1, "next pair ");
    app.controls.control(2600)->setValueClamped(0, ControlValue::fromFloat(0.0f));
    audio->applyChannelRouting();
    pump(1);
    expectLevels(0.25f, 1, "after routing ");
}

// The meters read the ports as they are bound for the block: a port
// switched off is not metered (its level stays), one switched on again is,
// and after the port list is built anew the meters read the new blocks.
TEST_F(SorvaneAudioTest, InputMetersFollowPortsSwitchedOffAndOnAndNewPortBlocks)
{
    app.registerMeterControls();
    buildAndOpen(128);
    pump(1);
    Hcy::AB::AudioBlockList& inputs = nullInterface->instrument()->inputBlocks();
    std::vector<std::vector<float>> in(12);
    std::vector<float*> table;
    for (uint32_t p = 0; p < 12; ++p) {
        in[p].assign(128, float(p + 1) / 32.0f);
        table.push_back(in[p].data());
    }
    KeepFloatMode keep;
    inputs.bindBuffers(12, 128, table.data(), true);
    audio->processBlock(128);
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_FLOAT_EQ(app.controlValue(2600, i), float(2 * i + 1) / 32.0f) << i;
        ASSERT_FLOAT_EQ(app.controlValue(2601, i), float(2 * i + 2) / 32.0f) << i;
    }

    // Port 2 (pair 1, left) off: a new signal on it, as a delivery would
    // leave it, does not reach its meter.
    inputs.block(2).disabledChannels().set(0, true);
    in[2].assign(128, 0.5f);
    inputs.block(2).state(0).peakValid.store(false);
    audio->processBlock(128);
    EXPECT_FLOAT_EQ(app.controlValue(2600, 1), 3.0f / 32.0f);
    inputs.block(2).disabledChannels().set(0, false);
    audio->processBlock(128);
    EXPECT_FLOAT_EQ(app.controlValue(2600, 1), 0.5f);

    // A new list of port blocks: the meters read the new ones.
    inputs.clear();
    for (uint32_t p = 0; p < 12; ++p)
        inputs.addBlock(std::make_unique<Hcy::AB::AudioBlock>(Hcy::AB::arrangementOfChannelCount(1)));
    for (uint32_t p = 0; p < 12; ++p) in[p].assign(128, float(p + 1) / 64.0f);
    inputs.bindBuffers(12, 128, table.data(), true);
    audio->processBlock(128);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(app.controlValue(2600, i), float(2 * i + 1) / 64.0f) << i;
        EXPECT_FLOAT_EQ(app.controlValue(2601, i), float(2 * i + 2) / 64.0f) << i;
    }
}

// The host measures a metered port's peak when none is stored; whatever the
// block length, wherever the loudest sample lies and with NaNs in the input,
// the peak it stores and the meter read what a fresh measurement of the
// port gives.
TEST_F(SorvaneAudioTest, InputMeterPeaksAreTheBridgesMeasurement)
{
    static std::atomic<int> variant{0};
    for (uint32_t frames : {64u, 200u, 37u, 1024u}) {
        for (int v : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, variant " << v);
            variant = v;
            NullDeviceConfig config = pumpedDevice(frames);
            // Small samples, one loud one per channel at a place that moves
            // with the channel (the last frame for channel 0); variant 1
            // puts NaNs in channels 2 and 5, variant 2 makes channel 1 all NaN.
            config.generator = [](uint32_t c, uint64_t, float* out, uint32_t n) {
                for (uint32_t i = 0; i < n; ++i) out[i] = float(i % 7) / 64.0f - 0.05f;
                out[(n - 1) - (c * 5) % n] = -0.75f + float(c) / 32.0f;
                if (variant == 1 && (c == 2 || c == 5)) out[(c * 3) % n] = std::nanf("");
                if (variant == 2 && c == 1)
                    for (uint32_t i = 0; i < n; ++i) out[i] = std::nanf("");
            };
            for (int32_t i = 0; i < 8; ++i) app.settings.setInputChannel(i, i);
            build(std::move(config));
            if (!app.controls.control(2600)) app.registerMeterControls();
            ASSERT_TRUE(audio->openAudioDevice());
            pump(2);
            Hcy::AB::AudioBlockList& ports = nullInterface->instrument()->inputBlocks();
            for (uint32_t port = 0; port < 8; ++port) {
                Hcy::AB::AudioBlock& block = ports.block(port);
                EXPECT_TRUE(block.state(0).peakValid.load()) << port; // stored for the next reader
                const float stored = block.state(0).peak.load();
                block.state(0).peakValid.store(false);
                const float bridge = std::fabs(block.measurePeak(0));
                const float meter = app.controlValue(port % 2 ? 2601 : 2600, int32_t(port / 2));
                if (std::isnan(bridge)) {
                    EXPECT_TRUE(std::isnan(stored)) << port;
                } else {
                    EXPECT_EQ(std::fabs(stored), bridge) << port;
                    EXPECT_EQ(meter, std::min(bridge, 1.0f)) << port;
                }
            }
            audio.reset();
        }
    }
}

// A device change leaves an assigned input without its port: the engine hears
// silence, not the last frames it had looping on.
TEST_F(SorvaneAudioTest, AnAssignedInputWithoutItsPortIsSilent)
{
    buildAndOpen(128);
    pump(2);
    ASSERT_NE(audio->inputBuffer(0).left()[5], 0.0f);
    nullInterface->setChannel(0, -1, false); // the bridge lets the port go
    pump(2);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(audio->inputBuffer(0).left()[i], 0.0f) << i;
        const uint64_t frame = i < 127 ? 3 * 128 + 1 + i : 3 * 128;
        ASSERT_EQ(audio->inputBuffer(0).right()[i], rampSample(1, frame)) << i; // still running
    }
}

// The host keeps what it derived from the settings and the ports between
// blocks: a change of either, or new engine buffers, must reach the very
// next block.
TEST_F(SorvaneAudioTest, ChangedAssignmentsPortsAndEngineBuffersTakeEffectOnTheNextBlock)
{
    app.settings.setInputChannel(2, 2);
    app.settings.setInputChannel(3, 3);
    buildAndOpen(128);
    pump(2);
    // After two blocks the engine holds device frames 129.. and frame 128
    // at its end.
    auto frameAt = [](uint32_t i, uint64_t blocksDone) {
        return i < 127 ? 128 * (blocksDone - 1) + 1 + i : 128 * (blocksDone - 1);
    };
    ASSERT_EQ(audio->inputBuffer(1).left()[0], rampSample(2, frameAt(0, 2)));

    // Swapped inputs and a right side left unassigned: no routing call.
    app.settings.setInputChannel(0, 1);
    app.settings.setInputChannel(1, 0);
    app.settings.setInputChannel(3, -1);
    pump(1);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(audio->inputBuffer(0).left()[i], rampSample(1, frameAt(i, 3))) << i;
        ASSERT_EQ(audio->inputBuffer(0).right()[i], rampSample(0, frameAt(i, 3))) << i;
        ASSERT_EQ(audio->inputBuffer(1).right()[i], rampSample(2, frameAt(i, 3))) << i; // the left's copy
    }

    // The other profile's table, taken up by the mode alone, which tells no
    // listener; and back.
    app.settings.setInputChannel(0, 3, AudioSettings::ProfileTC);
    app.settings.setInputChannel(2, 2, AudioSettings::ProfileTC);
    pump(1);
    app.settings.setMode(1);
    pump(1);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(audio->inputBuffer(0).left()[i], rampSample(3, frameAt(i, 5))) << i;
    app.settings.setMode(0);
    pump(1);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(audio->inputBuffer(0).left()[i], rampSample(1, frameAt(i, 6))) << i;

    // A port the bridge lets go, then takes back.
    nullInterface->setChannel(2, -1, false);
    pump(1);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(audio->inputBuffer(1).left()[i], 0.0f) << i;
    nullInterface->setChannel(2, 2, false);
    pump(1);
    for (uint32_t i = 0; i < 127; ++i) ASSERT_EQ(audio->inputBuffer(1).left()[i], rampSample(2, frameAt(i, 8))) << i;

    // New engine buffers: the blocks after a rate change fill those.
    ASSERT_TRUE(audio->setDeviceSampleRate(48000));
    ASSERT_EQ(audio->blockSize(), 139u);
    const float* fresh = audio->inputBuffer(0).left();
    pump(2);
    ASSERT_EQ(audio->inputBuffer(0).left(), fresh);
    EXPECT_NE(fresh[0], 0.0f);
    EXPECT_NE(fresh[100], 0.0f);
    EXPECT_GT(app.renderCount(), 4u);
}

// The host reads the ports again only when their binding changed: a port
// switched off or on by the bridge, a port bound to another buffer, and
// buffers the ports came to own, each between two blocks, reach the very
// next block.
TEST_F(SorvaneAudioTest, PortsSwitchedOffReboundOrReallocatedBetweenBlocksTakeEffectOnTheNextBlock)
{
    buildAndOpen(128, 128 * 6);
    app.mode = RecordingApp::Render::Constants;
    pump(2);
    // The bridge applies the switch in the next block, before the host runs.
    nullInterface->setOutputChannelEnabled(0, -1, false);
    nullInterface->setInputChannelEnabled(0, -1, false);
    pump(1);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(audio->inputBuffer(0).left()[i], 0.0f) << i;
    nullInterface->setOutputChannelEnabled(0, -1, true);
    nullInterface->setInputChannelEnabled(0, -1, true);
    pump(1);
    EXPECT_EQ(audio->inputBuffer(0).left()[0], rampSample(0, 3 * 128 + 1));
    audio->stopAudioDevice();
    const auto& captured = device()->captured();
    for (uint64_t f = 128; f < 256; ++f) ASSERT_EQ(captured[0][f], 1.0f / 64.0f) << f;
    for (uint64_t f = 256; f < 384; ++f) ASSERT_EQ(captured[0][f], 0.0f) << f;
    for (uint64_t f = 384; f < 512; ++f) ASSERT_EQ(captured[0][f], 1.0f / 64.0f) << f;
    for (uint64_t f = 256; f < 384; ++f) ASSERT_EQ(captured[1][f], 2.0f / 64.0f) << f; // the other side ran on

    // The host alone on ports the test binds, as the bridge does.
    Hcy::AB::IInstrument* instrument = nullInterface->instrument();
    ASSERT_NE(instrument, nullptr);
    Hcy::AB::AudioBlockList& inputs = instrument->inputBlocks();
    Hcy::AB::AudioBlockList& outputs = instrument->outputBlocks();
    std::vector<std::vector<float>> in(13, std::vector<float>(128, 0.25f));
    std::vector<std::vector<float>> out(13, std::vector<float>(128, 0.5f));
    in[12].assign(128, 0.75f);
    std::vector<float*> inTable, outTable;
    for (uint32_t p = 0; p < 12; ++p) {
        inTable.push_back(in[p].data());
        outTable.push_back(out[p].data());
    }
    KeepFloatMode keep;
    inputs.bindBuffers(12, 128, inTable.data(), true);
    outputs.bindBuffers(12, 128, outTable.data(), true);
    audio->processBlock(128);
    audio->processBlock(128);
    ASSERT_EQ(out[0][5], 1.0f / 64.0f);
    ASSERT_EQ(audio->inputBuffer(0).left()[5], 0.25f);

    // Port 0 both ways on other buffers, the table rewritten in place.
    inTable[0] = in[12].data();
    outTable[0] = out[12].data();
    out[0].assign(128, 0.5f);
    inputs.bindBuffers(12, 128, inTable.data(), true);
    outputs.bindBuffers(12, 128, outTable.data(), true);
    audio->processBlock(128);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(out[12][i], 1.0f / 64.0f) << i;
        ASSERT_EQ(out[0][i], 0.5f) << i;
    }
    EXPECT_EQ(audio->inputBuffer(0).left()[5], 0.75f);

    // One switch at a time, so that no other change moves the port lists:
    // an output port switched off is zeroed, not written; an input port
    // whose channel is off is silent.
    outputs.block(1).setAllDisabled(true);
    audio->processBlock(128);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(out[1][i], 0.0f) << i;
    inputs.block(0).disabledChannels().set(0, true);
    audio->processBlock(128);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(audio->inputBuffer(0).left()[i], 0.0f) << i;

    // Buffers of their own, as the bridge gives the ports while resampling.
    out[12].assign(128, 0.5f);
    ASSERT_TRUE(outputs.setCapacityFrames(256, false));
    outputs.setFramesAndOffset(0, 128, true);
    audio->processBlock(128);
    const float* owned = outputs.block(0).channel(0);
    ASSERT_NE(owned, nullptr);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(owned[i], 1.0f / 64.0f) << i;
        ASSERT_EQ(out[12][i], 0.5f) << i;
    }
}

// ---- outputs ------------------------------------------------------------------------------------

TEST_F(SorvaneAudioTest, InternalMixerSendsTheFirstThreePairsThroughTheChannelMap)
{
    const int32_t table[6] = {3, 2, -1, 5, 0, 1};
    for (int32_t i = 0; i < 6; ++i) app.settings.setDeviceEntry(i, table[i]);
    buildAndOpen(128, 128 * 4);
    app.mode = RecordingApp::Render::Constants;
    pump(4);
    audio->stopAudioDevice();
    EXPECT_TRUE(audio->outputRouted());
    // Engine output j carries (j + 1) / 64; outputs 6-11 are not delivered.
    const float expected[12] = {5, 6, 2, 1, 0, 4, 0, 0, 0, 0, 0, 0};
    const auto& captured = device()->captured();
    for (uint32_t ch = 0; ch < 12; ++ch)
        EXPECT_EQ(captured[ch][3 * 128 + 7], expected[ch] / 64.0f) << "device channel " << ch;
    for (uint32_t port = 0; port < 12; ++port)
        EXPECT_EQ(nullInterface->outputRoute(port), port < 6 ? table[port] : -1) << port;
}

TEST_F(SorvaneAudioTest, ExternalMixerSumsEngineOutputsSharingADeviceChannel)
{
    app.settings.setMixerExternal(true);
    for (int32_t j = 0; j < 12; ++j) app.settings.setOutputChannel(j, -1);
    app.settings.setOutputChannel(0, 2);
    app.settings.setOutputChannel(1, 2);
    app.settings.setOutputChannel(5, 7);
    app.settings.setOutputChannel(11, 0);
    buildAndOpen(200, 200 * 4);
    app.mode = RecordingApp::Render::Constants;
    pump(4);
    audio->stopAudioDevice();
    float expected[12] = {};
    expected[2] = 3.0f / 64.0f;  // 1/64 + 2/64
    expected[7] = 6.0f / 64.0f;
    expected[0] = 12.0f / 64.0f;
    const auto& captured = device()->captured();
    for (uint32_t ch = 0; ch < 12; ++ch)
        for (uint64_t f = 200; f < 800; ++f) ASSERT_FLOAT_EQ(captured[ch][f], expected[ch]) << ch << " " << f;
}

// Ports that are off but hold a buffer are zeroed and marked silent; so are
// the switched-off channels of a port that is on.
TEST_F(SorvaneAudioTest, IdleOutputPortsAreZeroedAndMarkedSilent)
{
    build(pumpedDevice(64));
    audio->sampleRateChanged(44100);
    Hcy::AB::IInstrument* instrument = nullInterface->instrument();
    ASSERT_NE(instrument, nullptr);
    Hcy::AB::AudioBlockList& outputs = instrument->outputBlocks();
    ASSERT_EQ(outputs.blockCount(), 12u);
    std::vector<std::vector<float>> buffers(12, std::vector<float>(64, 0.75f));
    std::vector<float*> table;
    for (auto& b : buffers) table.push_back(b.data());
    for (uint32_t port = 0; port < 12; ++port) {
        Hcy::AB::AudioBlock& block = outputs.block(port);
        block.bindBuffers(1, 64, &table[port], false);
        block.setAllDisabled(port >= 2);
        block.disabledChannels().clear();
        block.state(0).peak.store(0.75f);
        block.state(0).peakValid.store(false);
    }
    outputs.block(1).disabledChannels().set(0, true); // on, but its channel off
    {
        KeepFloatMode keep;
        audio->processBlock(64);
    }
    for (uint32_t port = 1; port < 12; ++port) {
        for (float s : buffers[port]) ASSERT_EQ(s, 0.0f) << port;
        EXPECT_TRUE(outputs.block(port).state(0).peakValid.load()) << port;
        EXPECT_EQ(outputs.block(port).state(0).peak.load(), 0.0f) << port;
    }
}

TEST_F(SorvaneAudioTest, ChannelRoutingMapsOnlyWhatTheDeviceHasAndTheCpuMeterFollowsIt)
{
    app.registerMeterControls();
    for (int32_t i = 0; i < 6; ++i) app.settings.setDeviceEntry(i, -1);
    app.settings.setInputChannel(0, 1);
    app.settings.setInputChannel(1, 9); // beyond the device's inputs
    NullDeviceConfig config = pumpedDevice(128, 44100, 2);
    build(std::move(config));
    ASSERT_TRUE(audio->openAudioDevice());
    EXPECT_EQ(audio->inputChannelCount(), 2);
    EXPECT_EQ(audio->outputChannelCount(), 2);
    EXPECT_FALSE(audio->outputRouted());
    EXPECT_EQ(nullInterface->inputRoute(1), 1);
    for (uint32_t port = 0; port < 12; ++port) EXPECT_EQ(nullInterface->outputRoute(port), -1) << port;

    // Nothing routed: the meter reads 0 while the device runs.
    // Every block measures 1300 ticks: a load near 50.
    Hcy::AB::InterfaceBase::setCounterForTest([] {
        static int64_t t = 0;
        return t += 1300;
    });
    pump(4);
    EXPECT_EQ(app.controlValue(2706), 0.0f);

    app.settings.setDeviceEntry(0, 1);
    app.settings.setDeviceEntry(1, 7); // beyond the device: not routed
    audio->applyChannelRouting();
    EXPECT_TRUE(audio->outputRouted());
    EXPECT_EQ(nullInterface->outputRoute(0), 1);
    EXPECT_EQ(nullInterface->outputRoute(1), -1);
    // Ports are mono and named by the bridge's naming.
    String name;
    ASSERT_TRUE(nullInterface->getOutputChannelName(1, name));
    EXPECT_EQ(Hcy::GP::toUtf8(name), "Out 1");
    ASSERT_TRUE(nullInterface->getInputChannelName(1, name));
    EXPECT_EQ(Hcy::GP::toUtf8(name), "In 2");

    // Routed and running: max(held value x decay, load x 0.01).
    float held = app.controlValue(2706);
    for (int b = 0; b < 6; ++b) {
        const float load = nullInterface->cpuLoad();
        pump(1);
        const float expected = std::max(held * audio->meterDecay(), load * 0.01f);
        EXPECT_FLOAT_EQ(app.controlValue(2706), std::min(expected, 1.0f)) << b;
        held = app.controlValue(2706);
        if (b == 2) Hcy::AB::InterfaceBase::setCounterForTest([] {
                static int64_t t = 0;
                return t += 10;
            });
    }
    EXPECT_GT(held, 0.0f);
    // A stopped device reads 0.
    audio->stopAudioDevice();
    EXPECT_TRUE(audio->isStopped());
    {
        KeepFloatMode keep;
        audio->processBlock(128);
    }
    EXPECT_EQ(app.controlValue(2706), 0.0f);
}

// ---- opening the device -----------------------------------------------------------------------

TEST_F(SorvaneAudioTest, OpeningMatchesTheNameIgnoringCaseAndFitsTheRate)
{
    struct Case {
        const char* name;
        int32_t configured;
        std::vector<uint32_t> deviceRates;
        uint32_t deviceRate; // before opening
        uint32_t engineRate;
    };
    const Case cases[] = {
        {"NULL AUDIO device", 0, {44100, 48000}, 48000, 44100},   // 0 means 44100
        {"null audio device", 32000, {96000, 48000}, 48000, 96000}, // not listed: the first listed
        {"Null Audio Device", 48000, {}, 44100, 44100},           // no list: asked for, refused, kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NullDeviceConfig config = pumpedDevice(256, c.deviceRate);
        config.sampleRates = c.deviceRates;
        // The application applies its settings after it built the host
        // (whose interface starts at 44100).
        build(std::move(config));
        app.settings.setDeviceName(W(c.name));
        app.settings.setSampleRate(c.configured);
        app.settings.setLatency(333);
        app.restarts.clear();
        app.inputRefreshes = 0;
        ASSERT_TRUE(audio->openAudioDevice());
        EXPECT_TRUE(audio->isDeviceRunning());
        EXPECT_FALSE(audio->isStopped());
        EXPECT_EQ(audio->sampleRate(), c.engineRate);
        EXPECT_EQ(app.settings.sampleRate(), int32_t(c.engineRate));
        EXPECT_EQ(audio->blockSize(), SorvaneAudio::engineBlockLength(c.engineRate));
        EXPECT_EQ(app.settings.latency(), 333); // the null device lets its buffer size be set
        EXPECT_EQ(audio->inputChannelCount(), 12);
        EXPECT_EQ(audio->outputChannelCount(), 12);
        EXPECT_EQ(app.inputRefreshes, 1);
        ASSERT_FALSE(app.restarts.empty());
        if (c.deviceRates.empty()) {
            EXPECT_EQ(app.restarts.front().rate, uint32_t(c.configured)); // what was asked
        }
        pump(2);
        EXPECT_GT(app.renderCount(), 0u);
        audio.reset();
    }
}

TEST_F(SorvaneAudioTest, OpeningAnUnknownDeviceFailsWithNoDeviceAndNoChannels)
{
    build(pumpedDevice(256));
    ASSERT_TRUE(audio->openAudioDevice());
    EXPECT_EQ(audio->outputChannelCount(), 12);
    app.settings.setDeviceName(u"Missing card");
    EXPECT_FALSE(audio->openAudioDevice());
    EXPECT_EQ(nullInterface->currentDevice().device(), nullptr);
    EXPECT_FALSE(audio->isDeviceRunning());
    EXPECT_EQ(audio->outputChannelCount(), 0);
    EXPECT_EQ(audio->inputChannelCount(), 0);
    EXPECT_EQ(audio->interface().suspendCount(), 0);
    EXPECT_FALSE(device()->isOpen());
}

// A fresh device block runs with flush-to-zero and every exception masked;
// the caller's control word is back afterwards.
TEST_F(SorvaneAudioTest, FloatModeDuringTheBlockAndTheCallersWordAfter)
{
#if defined(__x86_64__) || defined(__i386__)
    buildAndOpen(128);
    const uint32_t saved = readMxcsr();
    const uint32_t callers = 0x1FC0; // denormals-are-zero, no flush-to-zero
    Hcy::GP::setFloatMode(callers);
    const bool pumped = device()->pumpBlock();
    const uint32_t after = readMxcsr();
    Hcy::GP::setFloatMode(saved);
    ASSERT_TRUE(pumped);
    // The low six bits are sticky exception flags that any float operation
    // may raise: only the control bits are compared.
    const uint32_t control = ~0x3Fu;
    EXPECT_EQ(app.mxcsrDuringRender.load() & control, 0x9F80u);
    EXPECT_EQ(after & control, callers);
#else
    GTEST_SKIP() << "no SSE control word on this processor";
#endif
}

// ---- stopping ---------------------------------------------------------------------------------------

class CommandListener : public Hcy::UIA::EventTarget {
public:
    bool handleEvent(int32_t type, void*) override
    {
        commands.push_back(type);
        return true;
    }
    std::vector<int32_t> commands;
};

TEST_F(SorvaneAudioTest, StoppingTheDevicePostsItsCommandOnce)
{
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    buildAndOpen(64);
    CommandListener listener;
    nullInterface->addEventListener(&listener);
    Hcy::UIA::processPendingEvents();
    listener.commands.clear();
    audio->stopAudioDevice();
    audio->stopAudioDevice(); // not running any more: nothing posted
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(listener.commands, std::vector<int32_t>({SorvaneAudio::kCommandDeviceStopped}));
    EXPECT_TRUE(device()->isOpen()); // stopped, still open
    nullInterface->removeEventListener(&listener);
    audio.reset();
    Hcy::UIA::destroyAsyncEventWindow();
}

// ---- the MIDI pool --------------------------------------------------------------------------------

// More incoming events than the pool holds wait for their block: the rest
// are dropped and counted, and the count is read (and logged) off the
// audio thread.
TEST_F(SorvaneAudioTest, MidiBeyondThePoolIsDroppedAndCounted)
{
    buildAndOpen(4096);
    // One device block of 4096 frames holds 32 engine blocks: 1500 events at
    // frame 4000 wait for the 32nd, so 1000 are kept and 500 dropped.
    for (int i = 0; i < 1500; ++i) {
        Hcy::AB::MidiEvent event;
        event.frame = 4000;
        event.setMessageWord(0x10090u | uint32_t(i % 128) << 8);
        nullInterface->postEvent(0, event);
    }
    pump(1);
    EXPECT_EQ(audio->droppedMidiTotal(), 500u);
    EXPECT_EQ(audio->pendingMidiCount() + app.dispatchCount.load(), 1000u);
    pump(1);
    EXPECT_EQ(app.dispatchCount.load(), 1000u);
    EXPECT_EQ(audio->pendingMidiCount(), 0u);
    EXPECT_EQ(audio->reportDroppedMidi(), 500u);
    EXPECT_EQ(audio->reportDroppedMidi(), 0u); // counted once
    // The pool serves again after the drops.
    Hcy::AB::MidiEvent event;
    event.frame = 3;
    nullInterface->postEvent(0, event);
    pump(1);
    EXPECT_EQ(app.dispatchCount.load(), 1001u);
}

// ---- a real Jack server -------------------------------------------------------------------------------

TEST(SorvaneAudioJackTest, OpensTheJackDeviceAtTheServersRate)
{
    REQUIRE_JACK_SERVER(server);
    TestSupport::TempDir dir;
    openTestStores(dir.path(), "Sorvane Host Test");
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        RecordingApp app;
        app.settings.setDeviceName(u"jack AUDIO device");
        app.settings.setSampleRate(44100); // the server runs at 48000 and lists only that
        app.settings.setLatency(1024);
        app.settings.setInputChannel(0, 0);
        app.settings.setDeviceEntry(0, 0);
        app.settings.setDeviceEntry(1, 1);
        SorvaneAudio audio(&app);
        app.audio = &audio;
        ASSERT_TRUE(audio.startInterface());
        ASSERT_TRUE(audio.openAudioDevice());
        EXPECT_EQ(audio.sampleRate(), 48000u);
        EXPECT_EQ(audio.blockSize(), 139u);
        EXPECT_EQ(app.settings.sampleRate(), 48000);
        EXPECT_EQ(app.settings.latency(), 256); // the server's period, written back
        EXPECT_TRUE(TestSupport::eventually([&] { return app.renderCount() > 50; }, std::chrono::seconds(20)));

        CommandListener listener;
        audio.interface().addEventListener(&listener);
        Hcy::UIA::processPendingEvents();
        listener.commands.clear();
        audio.stopAudioDevice();
        Hcy::UIA::processPendingEvents();
        EXPECT_EQ(listener.commands, std::vector<int32_t>({SorvaneAudio::kCommandDeviceStopped}));
        const uint64_t renders = app.renderCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(app.renderCount(), renders); // no block after the stop
        audio.interface().removeEventListener(&listener);
        audio.stopInterface();
    }
    Hcy::UIA::destroyAsyncEventWindow();
    closeTestStores();
}

// The Jack server is stopped under a running engine and started again (at
// another rate and period): the device was listed again but nothing opened
// it, so the engine stayed frozen and nobody was told. Now the loss and the
// return are logged and shown on "Audio LED", the application hears of
// both, and the engine runs on at the server's new rate.
TEST(SorvaneAudioJackTest, AServerThatComesBackIsJoinedAgainAndTheEngineRunsOn)
{
    REQUIRE_JACK_SERVER(server);
    TestSupport::TempDir dir;
    openTestStores(dir.path(), "Sorvane Host Test");
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        TestSupport::LogCapture log;
        RecordingApp app;
        app.mode = RecordingApp::Render::Constants;
        app.controls.addControl(ControlManager::kUIList, u"Audio LED", SorvaneAudio::kAudioLedControl, 1, 0,
                                ControlValue::fromInt(0), ControlValue::fromInt(2), ControlValue::fromInt(1));
        app.settings.setDeviceName(u"Jack audio device");
        app.settings.setDeviceEntry(0, 0);
        app.settings.setDeviceEntry(1, 1);
        SorvaneAudio audio(&app);
        app.audio = &audio;
        audio.interface().setDeviceRetryInterval(100);
        ASSERT_TRUE(audio.startInterface());
        ASSERT_TRUE(audio.openAudioDevice());
        ASSERT_EQ(audio.sampleRate(), 48000u);
        ASSERT_TRUE(TestSupport::eventually([&] { return app.renderCount() > 50; }, std::chrono::seconds(20)));

        server.stop();
        ASSERT_TRUE(TestSupport::eventually([&] { return app.devicesLost.load() == 1; }, std::chrono::seconds(20)));
        EXPECT_TRUE(audio.isDeviceLost());
        EXPECT_EQ(app.controlValue(SorvaneAudio::kAudioLedControl), 0.0f);
        EXPECT_EQ(log.count("the audio device \"Jack audio device\" (Jack) was lost"), 1u);
        // No server for a while: the retries fail quietly, nothing renders.
        const uint64_t frozen = app.renderCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(app.renderCount(), frozen);
        EXPECT_EQ(app.devicesFound.load(), 0);

        // Back at the same rate: the retry opens and starts it at once.
        ASSERT_TRUE(server.restart(48000, 256));
        ASSERT_TRUE(TestSupport::eventually([&] { return app.devicesFound.load() == 1; }, std::chrono::seconds(30)));
        EXPECT_FALSE(audio.isDeviceLost());
        EXPECT_EQ(app.controlValue(SorvaneAudio::kAudioLedControl), 1.0f);
        EXPECT_GE(app.lastLostMs.load(), 600u);
        EXPECT_EQ(log.count("the audio device \"Jack audio device\" (Jack) is back after "), 1u);
        EXPECT_TRUE(TestSupport::eventually([&] { return app.renderCount() > frozen + 50; }, std::chrono::seconds(20)));
        const size_t restartsBefore = app.restarts.size();
        EXPECT_EQ(audio.sampleRate(), 48000u);

        // Gone again, and back at another rate and period: the engine
        // restarts at the new rate on this, the GUI thread, then runs.
        server.stop();
        ASSERT_TRUE(TestSupport::eventually([&] { return app.devicesLost.load() == 2; }, std::chrono::seconds(20)));
        EXPECT_EQ(app.controlValue(SorvaneAudio::kAudioLedControl), 0.0f);
        const uint64_t frozenAgain = app.renderCount();
        ASSERT_TRUE(server.restart(44100, 512));
        ASSERT_TRUE(TestSupport::eventually([&] {
            Hcy::UIA::processPendingEvents();
            return app.devicesFound.load() == 2;
        }, std::chrono::seconds(30)));
        EXPECT_EQ(app.controlValue(SorvaneAudio::kAudioLedControl), 1.0f);
        EXPECT_EQ(log.count("and runs again at 44100 Hz"), 1u);
        EXPECT_TRUE(TestSupport::eventually([&] { return app.renderCount() > frozenAgain + 50; }, std::chrono::seconds(20)));
        EXPECT_GT(app.restarts.size(), restartsBefore);
        EXPECT_EQ(audio.sampleRate(), 44100u);
        EXPECT_EQ(audio.blockSize(), 128u);
        ASSERT_FALSE(app.restarts.empty());
        EXPECT_EQ(app.restarts.back().rate, 44100u);
        // The routed outputs are ports of the server again, and play.
        TestSupport::JackLoopback loop;
        ASSERT_TRUE(loop.start());
        const std::string client = "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption()));
        const char** ports = jack_get_ports(loop.probe.client, ("^" + client + ":").c_str(), nullptr, JackPortIsOutput);
        ASSERT_NE(ports, nullptr);
        ASSERT_NE(ports[0], nullptr);
        EXPECT_TRUE(loop.probe.connect(ports[0], "probe:left"));
        jack_free(ports);
        EXPECT_TRUE(TestSupport::eventually([&] {
            std::lock_guard<std::mutex> hold(loop.mutex);
            return !loop.heardLeft.empty() && loop.heardLeft.back() != 0.0f;
        }, std::chrono::seconds(10)));
        audio.stopInterface();
    }
    Hcy::UIA::destroyAsyncEventWindow();
    closeTestStores();
}

} // namespace
