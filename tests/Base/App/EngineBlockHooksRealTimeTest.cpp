// The application's device block on the real audio host (the pumped null
// device) with four decks playing, the MIDI clock sent, the mix recorded by
// the recorder thread and a track loading meanwhile: the audio thread neither
// allocates, frees nor waits. And the MIDI clock as an output port of the
// in-process MIDI system hears it: a Start, then 24 Timing Clocks a beat.
// MIDI a pad sends into an input port of that system reaches the controller
// device listening to the port, within the engine block that takes it in.
// The MIDI object's options steer that clock; what the GUI side sends goes
// out through its send thread without any device block.
// (Not run under ThreadSanitizer: the decks' load step writes transport
// state the audio thread reads; the application's own shared state is
// atomic.)

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/SettingValue.h"
#include "tests/support/Eventually.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/gp/Registry.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

// The null device with one MIDI output and one input port on the in-process
// MIDI system.
class MidiNullHostInterface : public HostTest::NullHostInterface {
public:
    using HostTest::NullHostInterface::NullHostInterface;
    Hcy::QSA::MidiSystemInProcess* midi = nullptr;
    Hcy::QSA::AlsaMidiDriver* midiDriver = nullptr;
    std::string address;
    std::string inAddress;

protected:
    void createDrivers() override
    {
        HostTest::NullHostInterface::createDrivers();
        auto owned = std::make_unique<Hcy::QSA::MidiSystemInProcess>();
        midi = owned.get();
        address = midi->plug(true, "Clock Out");
        inAddress = midi->plug(false, "Pads In");
        auto driver = std::make_unique<Hcy::QSA::AlsaMidiDriver>(this, std::move(owned));
        midiDriver = driver.get();
        addMidiDriver(std::move(driver));
    }
};

// The rig's application on a running device of its own, whose output port
// is open and started.
struct RunningRig {
    // `realTimeStart`: the device's clock starts at the library clock's now
    // instead of its fixed start, so that input stamped by the MIDI input
    // thread lands in the blocks pumped from then on.
    explicit RunningRig(bool realTimeStart = false)
    {
        rig.app.audio = nullptr;
        rig.audio.reset();
        Hcy::QSA::NullDeviceConfig config = HostTest::pumpedDevice(kBlockFrames, kRate);
        if (realTimeStart) config.startTime = Hcy::QSA::currentTimeMicroseconds();
        auto owned = std::make_unique<MidiNullHostInterface>(&rig.app, std::move(config));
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
        // MIDI output runs as after the program's start, with the clock let
        // out in the preferences.
        rig.app.startMidi();
        rig.app.getMidi()->setSendClock(true);
        rig.app.getMidi()->setEngineOutput(true);
    }
    ~RunningRig()
    {
        rig.app.getMidi()->stop();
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

// A controller device that keeps, on the audio thread, what its port hears.
class ListeningDevice : public DeviceIOBase {
public:
    explicit ListeningDevice(ControlManager* controls) : DeviceIOBase(controls, u"Pads") {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& message) override
    {
        const int n = count.load(std::memory_order_relaxed);
        if (n < int(heard.size())) heard[size_t(n)] = message;
        count.store(n + 1, std::memory_order_release);
        return true;
    }
    std::array<DeviceIOMessage, 16> heard{};
    std::atomic<int> count{0};
};

TEST(EngineBlockHooksMidiInput, APadsMessagesReachTheDeviceListeningToItsPort)
{
    RunningRig r(true);
    ASSERT_TRUE(r.rig.app.createDeviceIOManager());
    DeviceIOManager& devices = *r.rig.app.deviceIOManager();
    devices.registerFactory(u"Pads", [](ControlManager* c) { return std::make_unique<ListeningDevice>(c); });
    devices.registerFactory(u"Other", [](ControlManager* c) { return std::make_unique<ListeningDevice>(c); });
    auto* pads = static_cast<ListeningDevice*>(devices.findOrCreateDevice(u"Pads"));
    auto* other = static_cast<ListeningDevice*>(devices.findOrCreateDevice(u"Other"));
    // The port's id, told to the input as the manager numbers its ports.
    const int32_t portId = 7;
    bool found = false;
    for (Hcy::AB::LockedMidiDevice* e = r.host->firstMidiEntry(); e; e = e->next()) {
        if (Hcy::GP::toUtf8(e->name()) == "Pads In") {
            e->setPortId(portId);
            ASSERT_TRUE(e->open() && e->start());
            found = true;
        }
    }
    ASSERT_TRUE(found);
    DeviceIOPort port;
    port.kind = DeviceIOPort::Midi;
    port.portId = portId;
    devices.subscribeInput(pads, port);
    port.portId = portId + 100;
    devices.subscribeInput(other, port);
    ASSERT_TRUE(r.pump(10));
    EXPECT_FALSE(r.rig.audio->inputActivity());
    // The device's clock catches up with the time the setting up took: a
    // device whose last block lies further back than a pause takes input
    // stamped now for input that came while no block ran, and drops it.
    const auto* device = r.host->nullDevice();
    while (device->config().startTime + device->blocksDelivered() * uint64_t(kBlockFrames) * 1000000u / kRate <
           Hcy::QSA::currentTimeMicroseconds())
        ASSERT_TRUE(r.pump(1));

    // A note pressed and released, then a knob turned.
    const uint8_t bytes[] = {0x92, 0x24, 0x7F, 0x92, 0x24, 0x00, 0xB2, 0x10, 0x40};
    ASSERT_TRUE(r.host->midi->sendFromDevice(r.host->inAddress, bytes, sizeof(bytes)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pumped faster than real time: the device's clock stays ahead of the
    // input's stamps.
    while (pads->count.load(std::memory_order_acquire) < 3 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(r.pump(1));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(pads->count.load(std::memory_order_acquire), 3);
    const DeviceIOMessage* m = pads->heard.data();
    EXPECT_EQ(m[0].kind, DeviceIOPort::Midi);
    EXPECT_EQ(m[0].status, 0x92);
    EXPECT_EQ(m[0].data1, 0x24);
    EXPECT_EQ(m[0].data2, 0x7F);
    EXPECT_EQ(m[1].status, 0x92);
    EXPECT_EQ(m[1].data2, 0x00);
    EXPECT_EQ(m[2].status, 0xB2);
    EXPECT_EQ(m[2].data1, 0x10);
    EXPECT_EQ(m[2].data2, 0x40);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(m[i].time, 0) << i;
        EXPECT_LT(m[i].time, kBlockFrames) << "a frame within the block that took it in";
    }
    EXPECT_EQ(other->count.load(), 0) << "another port's device hears nothing";
    EXPECT_TRUE(r.rig.audio->inputActivity()) << "the MIDI activity indicator lights";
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


// ---- the MIDI object ----

// How many of this process's threads the system shows under the name.
int namedThreads(const std::string& wanted)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == wanted) ++count;
    }
    return count;
}

// The block, counted from when the clock was switched on, whose output
// carries the Start.
int blocksUntilStart(RunningRig& r)
{
    r.sendClock(true);
    for (int block = 1; block <= 1000; ++block) {
        if (!r.pump(1)) return -1;
        const std::vector<uint8_t> bytes = r.sent();
        if (!bytes.empty()) return bytes.front() == 0xFA ? block : -2;
    }
    return -1;
}

TEST(SorvaneMidiOptions, TheyRoundTripThroughTheSettingsAndSteerTheClockOutput)
{
    RunningRig r;
    initSettingsRegistry();
    SorvaneMidi& midi = *r.rig.app.getMidi();

    // Read from the store, written back into another; then the send
    // switched off in the store.
    midi.setSendClock(false);
    SettingsStore in;
    in.setValue(SorvaneMidi::kSendClockKey, SettingValue(true), true);
    in.setValue(SorvaneMidi::kClockOffsetKey, SettingValue(int32_t(125)), true);
    midi.readSettings(in);
    EXPECT_TRUE(midi.sendClock());
    EXPECT_EQ(midi.clockTimeOffsetMs(), 125);
    SettingsStore out;
    midi.writeSettings(out);
    SettingValue v;
    ASSERT_TRUE(out.tryGetValue(SorvaneMidi::kSendClockKey, v));
    EXPECT_TRUE(v.boolValue());
    ASSERT_TRUE(out.tryGetValue(SorvaneMidi::kClockOffsetKey, v));
    EXPECT_EQ(v.intValue(), 125);
    in.setValue(SorvaneMidi::kSendClockKey, SettingValue(false), true);
    midi.readSettings(in);
    EXPECT_FALSE(midi.sendClock());

    // Send clock off: "Master Tempo Clock Send" on sends nothing.
    r.sendClock(true);
    ASSERT_TRUE(r.pump(int(2 * kRate / kBlockFrames)));
    EXPECT_TRUE(r.sent().empty());
    r.sendClock(false);
    ASSERT_TRUE(r.pump(10));
    EXPECT_TRUE(r.sent().empty()) << "no stop for a clock that never ran";

    // On, first without and then with the offset: the Start, always on a
    // beat of the receiver, is sent a quarter beat (125 ms at 120 BPM,
    // about 43 blocks) earlier within the beat.
    midi.setSendClock(true);
    midi.setEngineOutput(true);
    midi.setClockTimeOffsetMs(0);
    const int onTime = blocksUntilStart(r);
    ASSERT_GT(onTime, 0);
    r.sendClock(false);
    ASSERT_TRUE(r.pump(100));
    ASSERT_EQ(r.sent(), std::vector<uint8_t>({0xFC}));
    // Both searches begin at the same point of the beat: 1000 blocks of
    // 128 frames at 120 BPM are not whole beats, so wait until they are.
    const double blocksPerBeat = 0.5 * kRate / kBlockFrames;
    const int elapsed = onTime + 100;
    const int toSamePhase = int(std::lround(std::ceil(elapsed / blocksPerBeat) * blocksPerBeat)) - elapsed;
    ASSERT_TRUE(r.pump(toSamePhase));
    midi.setClockTimeOffsetMs(125);
    const int earlyTime = blocksUntilStart(r);
    ASSERT_GT(earlyTime, 0);
    const double earlier = std::fmod(onTime - earlyTime + blocksPerBeat, blocksPerBeat);
    EXPECT_NEAR(earlier, 0.25 * blocksPerBeat, 3.0) << onTime << " " << earlyTime;
}

TEST(SorvaneMidiSendThread, StartOpensTheStoredOutputsAndAGuiMessageReachesThemWithoutADeviceBlock)
{
    TestSupport::TempDir stores;
    HostTest::openTestStores(stores.path(), "Sorvane MIDI Test");
    RunningRig r;
    r.rig.app.getMidi()->stop();
    Hcy::AB::LockedMidiDevice* clockOut = nullptr;
    for (Hcy::AB::LockedMidiDevice* e = r.host->firstMidiEntry(); e; e = e->next())
        if (Hcy::GP::toUtf8(e->name()) == "Clock Out") clockOut = e;
    ASSERT_NE(clockOut, nullptr);
    // Stored as in use, then closed: the start opens it again.
    clockOut->setPortId(3);
    r.host->saveMidiConfiguration();
    ASSERT_EQ(Hcy::AB::InterfaceQSA::readMidiConfiguration().size(), 1u);
    clockOut->stop();
    clockOut->close();
    ASSERT_FALSE(clockOut->isStarted());

    SorvaneMidi& midi = *r.rig.app.getMidi();
    // Without the clock's engine path: the send thread's.
    midi.setEngineOutput(false);
    Hcy::AB::MidiEvent note;
    note.port = -1;
    note.message[0] = 0x90;
    note.message[1] = 0x3C;
    note.message[2] = 0x64;
    EXPECT_FALSE(midi.send(note)) << "nothing is taken while MIDI output does not run";
    ASSERT_TRUE(midi.start());
    EXPECT_TRUE(midi.isRunning());
    EXPECT_TRUE(clockOut->isStarted());
    const std::string threadName = std::string(SorvaneMidi::kThreadName).substr(0, 15);
    // The thread names itself once it runs, which on a busy machine can come
    // a while after the start returned.
    EXPECT_TRUE(TestSupport::eventually([&] { return namedThreads(threadName) == 1; })) << namedThreads(threadName);

    // Sent from this (the GUI) thread; no device block runs meanwhile.
    const uint64_t blocks = r.rig.audio->deviceFramesTotal();
    ASSERT_TRUE(midi.send(note));
    note.message[0] = 0x80;
    note.message[2] = 0x00;
    note.port = clockOut->portId() + 1;
    ASSERT_TRUE(midi.send(note)) << "queued, though no output has that port";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (midi.sentCount() + midi.unsentCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(midi.sentCount(), 1u);
    EXPECT_EQ(midi.unsentCount(), 1u);
    EXPECT_EQ(r.sent(), std::vector<uint8_t>({0x90, 0x3C, 0x64}));
    EXPECT_EQ(r.rig.audio->deviceFramesTotal(), blocks);

    // Stopped: the thread has ended and nothing more is taken.
    // (A thread the port's writer starts from the send thread inherits its
    // name.)
    const int named = namedThreads(threadName);
    midi.stop();
    EXPECT_FALSE(midi.isRunning());
    // Joined; the system lists a joined thread a moment longer.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (namedThreads(threadName) != named - 1 && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(namedThreads(threadName), named - 1);
    EXPECT_FALSE(midi.send(note));
    // A second start runs again.
    ASSERT_TRUE(midi.start());
    EXPECT_FALSE(midi.start()) << "one thread at a time";
}

} // namespace
