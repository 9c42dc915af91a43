// The application's device block on the real audio host (the pumped null
// device) with four decks playing, the MIDI clock sent, the mix recorded by
// the recorder thread and a track loading meanwhile: the audio thread neither
// allocates, frees nor waits. And the MIDI clock as an output port of the
// in-process MIDI system hears it: a Start, then 24 Timing Clocks a beat.
// (Not run under ThreadSanitizer: the decks' load step writes transport
// state the audio thread reads; the application's own shared state is
// atomic.)

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/App/MixRecording.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

// The null device with one MIDI output port on the in-process MIDI system.
class MidiNullHostInterface : public HostTest::NullHostInterface {
public:
    using HostTest::NullHostInterface::NullHostInterface;
    Hcy::QSA::MidiSystemInProcess* midi = nullptr;
    Hcy::QSA::AlsaMidiDriver* midiDriver = nullptr;
    std::string address;

protected:
    void createDrivers() override
    {
        HostTest::NullHostInterface::createDrivers();
        auto owned = std::make_unique<Hcy::QSA::MidiSystemInProcess>();
        midi = owned.get();
        address = midi->plug(true, "Clock Out");
        auto driver = std::make_unique<Hcy::QSA::AlsaMidiDriver>(this, std::move(owned));
        midiDriver = driver.get();
        addMidiDriver(std::move(driver));
    }
};

// The rig's application on a running device of its own, whose output port
// is open and started.
struct RunningRig {
    RunningRig()
    {
        rig.app.audio = nullptr;
        rig.audio.reset();
        auto owned = std::make_unique<MidiNullHostInterface>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
        host = owned.get();
        rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
        rig.app.audio = rig.audio.get();
        rig.app.audioSettings().setDeviceName(u"Null audio device");
        rig.app.audioSettings().setSampleRate(int32_t(kRate));
        EXPECT_TRUE(rig.audio->startInterface());
        EXPECT_TRUE(rig.audio->openAudioDevice());
        for (Hcy::AB::LockedMidiDevice* e = host->firstMidiEntry(); e; e = e->next()) {
            if (Hcy::GP::toUtf8(e->name()) == "Clock Out") {
                EXPECT_TRUE(e->open() && e->start());
            }
        }
        rig.setFloat(kMasterTempo, 0, 120.0f);
    }
    ~RunningRig()
    {
        rig.app.mixRecording().exit();
        rig.audio->stopAudioDevice();
    }
    bool pump(int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            if (!host->nullDevice()->pumpBlock()) return false;
        return true;
    }
    std::vector<uint8_t> sent()
    {
        for (auto* output : host->midiDriver->outputs()) output->flush();
        return host->midi->takeWritten(host->address);
    }
    void sendClock(bool on) { rig.app.appControls().onMidiClockSend(ControlValue::fromInt(on ? 1 : 0)); rig.setInt(AppControls::kMasterTempoClockSend, 0, on ? 1 : 0); }

    Rig rig;
    MidiNullHostInterface* host = nullptr;
};

TEST(EngineBlockHooksMidiClock, TheOutputPortHearsAStartThenTwentyFourClocksABeat)
{
    RunningRig r;
    ASSERT_TRUE(r.pump(10));
    EXPECT_TRUE(r.sent().empty()) << "nothing while the send is off";
    r.sendClock(true);
    // Two seconds at 120 BPM: four beats.
    ASSERT_TRUE(r.pump(int(2 * kRate / kBlockFrames)));
    const std::vector<uint8_t> bytes = r.sent();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.front(), 0xFA);
    size_t clocks = 0;
    for (size_t i = 1; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i], 0xF8) << i;
        ++clocks;
    }
    // The start waits for the next beat (at most one): three to four beats
    // of clocks follow.
    EXPECT_GE(clocks, 3u * 24u - 1u);
    EXPECT_LE(clocks, 4u * 24u + 1u);
    EXPECT_TRUE(r.rig.app.appControls().clockOutputRunning());

    // Switched off: the stop message, then silence.
    r.sendClock(false);
    ASSERT_TRUE(r.pump(400));
    EXPECT_EQ(r.sent(), std::vector<uint8_t>({0xFC}));
}

TEST(EngineBlockHooksRealTime, TenThousandDeviceBlocksWithEverythingRunningNeitherAllocateNorWait)
{
    RunningRig r;
    Rig& rig = r.rig;
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(rig.load(deck, rig.storeSine(220.0 * (deck + 1), 32.0)));
        rig.setFloat(kVolumeFader, deck, 1.0f);
        rig.setInt(MixerControl::kPlayPause, deck, 1);
    }
    const SmartPtr<ContentEntryTrack> next = rig.storeSine(990.0, 32.0);
    const std::string folder = rig.dir.path().string() + "/recordings/";
    std::filesystem::create_directories(folder);
    rig.app.mixRecording().naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(folder)));
    ASSERT_TRUE(rig.app.mixRecording().recorder().startStop(true, false));
    ASSERT_TRUE(rig.app.mixRecording().startThread());
    r.sendClock(true);
    rig.app.blockHooks().setFadeMarkers(true);
    // Every buffer sized, every first block behind.
    ASSERT_TRUE(r.pump(200));
    r.sent();
    for (int32_t deck = 0; deck < 4; ++deck)
        ASSERT_TRUE(rig.app.getDeckChannel(deck)->getTrackDeck()->getPlayer()->isMoving()) << deck;

    std::atomic<int> rendered{0};
    TestSupport::AllocationCounts counts;
    bool pumped = true;
    // Looked up under the driver's lock: before the count.
    Hcy::QSA::NullAudioDevice* device = r.host->nullDevice();
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 10000 && pumped; ++i) {
            pumped = device->pumpBlock();
            rendered.fetch_add(1, std::memory_order_relaxed);
            // About ten times real time: the decoders and the recorder keep up.
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        counts = counter.counts();
    });
    // A load into a playing deck and a load-next request, while it renders.
    while (rendered.load() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(rig.mixer().loadIntoDeck(3, next.get()));
    rig.app.setLoadNextRequest(true);
    while (rendered.load() < 10000) {
        rig.pumpGuiThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    audio.join();
    ASSERT_TRUE(pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.blockingWaits, 0u);

    rig.drainLoadThread();
    EXPECT_EQ(rig.app.getDeckChannel(3)->getTrackDeck()->getLoadedKey(), next->getLocationId());
    EXPECT_GT(r.sent().size(), 100u) << "the clock ran";
    rig.app.mixRecording().exit();
    // Every block reached the recorder, and its thread wrote them.
    EXPECT_GE(rig.app.mixRecording().recorder().framesPushed(), 10000u * kBlockFrames);
    EXPECT_EQ(rig.app.mixRecording().recorder().framesWritten(), rig.app.mixRecording().recorder().framesPushed());
}

} // namespace
