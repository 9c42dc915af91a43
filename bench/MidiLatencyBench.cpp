// MIDI input to engine: the time from a message written on a MIDI port to
// the engine block that carries it, on the null device running in real time
// at 64-frame blocks (48000 Hz), in frames.
//
// - Bridge: a note-on is written on an input port of the MIDI driver (on
//   the in-process MIDI system: a pipe read by the port's reader thread,
//   parsed, stamped, queued through the bridge's lock-free stacks and filed
//   into the next block's event list); the instrument notes when its block
//   holds it.
// - Bare: the hardware limit of the same device: the writer stores its
//   time in an atomic word and a bare engine callback picks it up in the
//   next block. Nothing can be faster than this on a 64-frame block.
// One message is in flight at a time, written at a random moment within
// the block period. The summary prints median and 99th percentile in
// frames for both, and the ratio of the medians.
//
// MIDI output, from the send to the bytes on the port (wall time, us), on
// an output port of the in-process MIDI system opened by the audio
// interface:
// - OutputSend: SorvaneMidi::send from this thread, taken by the MIDI send
//   thread at its wake-up and handed to the port in its batch;
// - OutputBare: the peer, a bare client writing the same message to the
//   same port (the port's own send, one message in a list).
// Both then pass the port's writer thread. The summary prints median and
// 99th percentile in microseconds and the ratio of the medians.
// JackOutputSend / JackOutputBare: the same on JACK MIDI (the test's dummy
// server at 48000 Hz, 64-frame periods): the port is a controller client's
// input, and the time runs until that client has read the message in its
// process cycle.
//
// MIDI input to a control's change (wall time, us): a generic MIDI device of
// the device-I/O manager on "All Ports" has note C4 of channel 1 bound to
// deck A's fader; the engine blocks of the paced null device (64 frames)
// hand their MIDI to the manager as the program's block hook does. Each
// note-on (then note-off) is timed from its write on the port until the
// fader shows it; in the same run the same bytes are read raw off the port
// by a bare reader, timed from the same write.
// - InputControl / InputBareRead: on the in-process MIDI system, the bare
//   reader a second stream of the port polled by a thread of its own;
// - JackInputControl / JackInputBareRead: on JACK MIDI, a controller client
//   writes the message in its next cycle; the bare reader is a JACK client
//   whose input is connected to the controller's output, reading it in its
//   process cycle.
//
// MIDI clock on JACK (120 BPM at 48000 Hz: a Timing Clock every 1000
// frames), one run of 10 s with both clocks going at once into two input
// ports of a listening JACK client:
// - JackClockOwn: our clock, the master-clock step's plan block by block on
//   the engine's 64-frame blocks (the paced null device) sent through the
//   audio object's engine queue to a JACK MIDI output;
// - JackClockBare: the peer, a bare JACK client writing F8 at exactly the
//   computed frames (the same 1000-frame grid) in its process cycle.
// The listener stamps each F8 twice: the frame JACK gives the event (cycle
// start + offset), and the time of the cycle in which the client read it.
// The counters are the RMS and the largest deviation of the intervals from
// their mean, in us, for both stamps.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <unistd.h>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/NullDeviceEngine.h"
#include "Base/App/EngineBlockHooks.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMidiPortsQSA.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "libs/ab/EventList.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "libs/ab/Interface/IInstrument.h"
#include "libs/ab/Interface/InterfaceQSA.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/JackDriver.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "libs/qsa/NullDriver.h"

namespace {

using namespace Hcy;

constexpr uint32_t kFrames = 64;
constexpr uint32_t kRate = 48000;
constexpr int kMessages = 1500;

QSA::NullDeviceConfig pacedDevice()
{
    QSA::NullDeviceConfig c;
    c.clock = QSA::NullDeviceConfig::Clock::Paced;
    c.blockSize = kFrames;
    c.minimumBlockSize = 16;
    c.sampleRate = kRate;
    c.inputChannels = 0;
    c.outputChannels = 2;
    return c;
}

double framesOf(uint64_t microseconds) { return double(microseconds) * kRate / 1e6; }

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> v)
{
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void report(benchmark::State& state, const std::vector<double>& latencies)
{
    const Percentiles p = percentiles(latencies);
    state.counters["median_frames"] = p.median;
    state.counters["p99_frames"] = p.p99;
    state.counters["messages"] = double(latencies.size());
}

// Waits a random part of a block period, so that writes fall anywhere in it.
void randomPause(std::mt19937& random)
{
    std::uniform_int_distribution<int> pause(200, 200 + int(kFrames * 1000000 / kRate));
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
}

// Waits up to two seconds for the stamp the block thread writes; 0 when
// none came.
uint64_t awaitStamp(const std::atomic<uint64_t>& stamp)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint64_t arrived = 0;
    while ((arrived = stamp.load(std::memory_order_acquire)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::yield();
    }
    return arrived;
}

// ---- the hardware limit ----------------------------------------------------------------

class BareEngine : public BenchSupport::NullDeviceEngine {
public:
    BareEngine() : NullDeviceEngine(pacedDevice()) {}

    void process(QSA::AudioDevice*, AB::AudioBlock&, uint64_t, AB::AudioBlock&, uint64_t) override
    {
        if (pending.exchange(false, std::memory_order_acq_rel)) seen.store(QSA::currentTimeMicroseconds(), std::memory_order_release);
    }

    std::atomic<bool> pending{false};
    std::atomic<uint64_t> seen{0}; // when the block took it
};

void Bare(benchmark::State& state)
{
    BareEngine engine;
    engine.initializeDrivers();
    QSA::NullAudioDevice& device = *engine.device();
    device.open();
    device.setOutputChannelEnabled(0, true);
    if (!device.start()) state.SkipWithError("the null device did not start");
    std::mt19937 random(7);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            randomPause(random);
            engine.seen.store(0);
            const uint64_t written = QSA::currentTimeMicroseconds();
            engine.pending.store(true, std::memory_order_release);
            const uint64_t arrived = awaitStamp(engine.seen);
            if (!arrived) {
                state.SkipWithError("a block never came");
                return;
            }
            latencies.push_back(framesOf(arrived - written));
        }
    }
    device.stop();
    device.close();
    report(state, latencies);
}

// ---- the bridge ------------------------------------------------------------------------

// Notes in its block's event list when the note it waits for arrives.
class WatchingInstrument : public AB::IInstrument {
public:
    using AB::IInstrument::IInstrument;
    void process(uint32_t) override
    {
        const uint32_t wanted = awaited.load(std::memory_order_acquire);
        if (!wanted) return;
        AB::EventList& list = host()->eventChannel(0).list;
        for (AB::EventNode* n = list.first(); n; n = n->next) {
            if (n->event.kind == AB::kMidiShortMessage && (n->event.messageWord() & 0xFFFF) == wanted) {
                arrived.store(QSA::currentTimeMicroseconds(), std::memory_order_release);
                awaited.store(0, std::memory_order_release);
                return;
            }
        }
    }
    void activate() override {}
    void channelLayoutChanged() override {}
    void sampleRateChanged(uint32_t) override {}

    std::atomic<uint32_t> awaited{0};
    std::atomic<uint64_t> arrived{0};
};

class BenchInterface : public AB::InterfaceQSA {
public:
    BenchInterface() : InterfaceQSA(0, 2) {}
    ~BenchInterface() override
    {
        if (isOpen()) close();
    }
    QSA::NullAudioDevice* device() { return m_null->device(); }
    QSA::MidiSystemInProcess* midi = nullptr;
    std::string port;

protected:
    void createDrivers() override
    {
        auto null = std::make_unique<QSA::NullDriver>(this, pacedDevice());
        m_null = null.get();
        addAudioDriver(std::move(null));
        auto system = std::make_unique<QSA::MidiSystemInProcess>();
        midi = system.get();
        port = midi->plug(false, "Keys");
        addMidiDriver(std::make_unique<QSA::AlsaMidiDriver>(this, std::move(system)));
    }

private:
    QSA::NullDriver* m_null = nullptr;
};

void Bridge(benchmark::State& state)
{
    BenchInterface bridge;
    auto owned = std::make_unique<WatchingInstrument>(&bridge, 1);
    WatchingInstrument* instrument = owned.get();
    bridge.setInstrument(std::move(owned));
    if (!bridge.open() || !bridge.selectAudioDevice(bridge.device(), true) || !bridge.setSampleRate(kRate)) {
        state.SkipWithError("the interface did not open");
        return;
    }
    AB::LockedMidiDevice* keys = bridge.firstMidiEntry();
    if (!keys || !keys->open() || !keys->start()) {
        state.SkipWithError("the MIDI input did not start");
        return;
    }
    std::mt19937 random(7);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            randomPause(random);
            const uint8_t note = uint8_t(1 + i % 126);
            const uint8_t message[3] = {0x90, note, 0x40};
            instrument->arrived.store(0);
            instrument->awaited.store(uint32_t(0x90 | note << 8), std::memory_order_release);
            const uint64_t written = QSA::currentTimeMicroseconds();
            if (!bridge.midi->sendFromDevice(bridge.port, message, 3)) {
                state.SkipWithError("the port took no message");
                return;
            }
            const uint64_t arrived = awaitStamp(instrument->arrived);
            if (!arrived) {
                state.SkipWithError("a message never reached the engine");
                return;
            }
            latencies.push_back(framesOf(arrived - written));
        }
    }
    keys->stop();
    keys->close();
    bridge.close();
    report(state, latencies);
}

// ---- output ----------------------------------------------------------------------------

// The null host with one MIDI output port on the in-process system.
class OutputHost : public HostTest::NullHostInterface {
public:
    using HostTest::NullHostInterface::NullHostInterface;
    bool jack = false;
    bool jackAudio = false; // the JACK audio device beside the null one
    QSA::MidiSystemInProcess* midi = nullptr;
    std::string port;

protected:
    void createDrivers() override
    {
        HostTest::NullHostInterface::createDrivers();
        if (jackAudio) addAudioDriver(std::make_unique<QSA::JackDriver>(this));
        if (jack) {
            addMidiDriver(std::make_unique<QSA::AlsaMidiDriver>(this, QSA::createJackMidiSystem()));
            return;
        }
        auto system = std::make_unique<QSA::MidiSystemInProcess>();
        midi = system.get();
        port = midi->plug(true, "Pad");
        addMidiDriver(std::make_unique<QSA::AlsaMidiDriver>(this, std::move(system)));
    }
};

// What the MIDI object asks of the engine: the audio object.
struct OutputEngine : IAppBaseEngine {
    SorvaneAudio* getAudio() override { return audio; }
    ControlManager* getControls() override { return &controls; }
    SorvaneAudio* audio = nullptr;
    ControlManager controls;
};

struct OutputRig {
    // With a client: its input port, on JACK, is the output used.
    explicit OutputRig(TestSupport::JackMidiClient* client = nullptr) : client(client)
    {
        auto owned = std::make_unique<OutputHost>(&app, HostTest::pumpedDevice(kFrames, kRate));
        host = owned.get();
        host->jack = client != nullptr;
        audio = std::make_unique<SorvaneAudio>(&app, std::move(owned));
        engine.audio = audio.get();
        if (!audio->startInterface()) return;
        for (AB::LockedMidiDevice* e = host->firstMidiEntry(); e && !pad; e = e->next())
            if (e->type() == AB::LockedMidiDevice::Output &&
                (!client || GP::toUtf8(e->name()).find(client->inName()) != std::string::npos))
                pad = e;
        ok = pad && pad->open() && pad->start() && midi.start();
        // The client hears the port once it is connected.
        for (int i = 0; ok && client && client->peers(false).empty() && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ok = ok && (!client || !client->peers(false).empty());
    }
    ~OutputRig()
    {
        midi.stop();
        audio->stopInterface();
    }
    // Microseconds from `written` until the port holds the message; 0 when
    // it never came.
    uint64_t awaitBytes(uint64_t written)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const auto arrived = [&] {
            if (!client) return !host->midi->takeWritten(host->port).empty();
            if (client->receivedCount() <= heard) return false;
            ++heard;
            return true;
        };
        while (!arrived()) {
            if (std::chrono::steady_clock::now() > deadline) return 0;
            std::this_thread::yield();
        }
        return QSA::currentTimeMicroseconds() - written + 1;
    }

    TestSupport::JackMidiClient* client;
    size_t heard = 0;
    HostTest::RecordingApp app;
    OutputEngine engine;
    OutputHost* host = nullptr;
    std::unique_ptr<SorvaneAudio> audio;
    AB::LockedMidiDevice* pad = nullptr;
    SorvaneMidi midi{engine};
    bool ok = false;
};

void reportMicroseconds(benchmark::State& state, const std::vector<double>& latencies)
{
    const Percentiles p = percentiles(latencies);
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;
    state.counters["messages"] = double(latencies.size());
}

void runOutputSend(benchmark::State& state, TestSupport::JackMidiClient* client)
{
    OutputRig rig(client);
    if (!rig.ok) {
        state.SkipWithError("the MIDI output did not start");
        return;
    }
    std::mt19937 random(7);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            randomPause(random);
            AB::MidiEvent note;
            note.port = -1;
            note.message[0] = 0x90;
            note.message[1] = uint8_t(1 + i % 126);
            note.message[2] = 0x40;
            const uint64_t written = QSA::currentTimeMicroseconds();
            if (!rig.midi.send(note)) {
                state.SkipWithError("the MIDI object took no message");
                return;
            }
            const uint64_t took = rig.awaitBytes(written);
            if (!took) {
                state.SkipWithError("a message never reached the port");
                return;
            }
            latencies.push_back(double(took - 1));
        }
    }
    reportMicroseconds(state, latencies);
}

void runOutputBare(benchmark::State& state, TestSupport::JackMidiClient* client)
{
    OutputRig rig(client);
    if (!rig.ok) {
        state.SkipWithError("the MIDI output did not start");
        return;
    }
    GP::Atomic::RegularAllocator nodes;
    nodes.init(sizeof(AB::EventNode), 4, 4, 0);
    std::mt19937 random(7);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kMessages; ++i) {
            randomPause(random);
            AB::EventList list(nodes);
            list.allocateEvent(0, 0x90u | uint32_t(1 + i % 126) << 8 | 0x40u << 16);
            const uint64_t written = QSA::currentTimeMicroseconds();
            if (!rig.pad->sendEvents(list)) {
                state.SkipWithError("the port took no message");
                return;
            }
            const uint64_t took = rig.awaitBytes(written);
            if (!took) {
                state.SkipWithError("a message never reached the port");
                return;
            }
            latencies.push_back(double(took - 1));
        }
    }
    reportMicroseconds(state, latencies);
}

void OutputSend(benchmark::State& state) { runOutputSend(state, nullptr); }
void OutputBare(benchmark::State& state) { runOutputBare(state, nullptr); }

// The test's JACK server and a controller client on it, for the JACK cases.
struct JackPeer {
    TestSupport::JackTestServer server{kRate, kFrames, TestSupport::JackTestServer::Mode::Asynchronous};
    std::unique_ptr<TestSupport::JackMidiClient> pad;
    bool ok() { return server.running() && pad && pad->ok(); }
};

void withJack(benchmark::State& state, void (*run)(benchmark::State&, TestSupport::JackMidiClient*))
{
    JackPeer peer;
    if (peer.server.running()) peer.pad = std::make_unique<TestSupport::JackMidiClient>("pad");
    if (!peer.ok()) {
        state.SkipWithError("no JACK server");
        return;
    }
    run(state, peer.pad.get());
}

void JackOutputSend(benchmark::State& state) { withJack(state, runOutputSend); }
void JackOutputBare(benchmark::State& state) { withJack(state, runOutputBare); }

// ---- input to a control ---------------------------------------------------------------

constexpr int32_t kFader = 100; // deck A's fader of the bench's control table
constexpr int kInputMessages = 600;

// Hands every MIDI event of its block to the device-I/O manager, as the
// program's engine block hook does.
class ForwardingInstrument : public AB::IInstrument {
public:
    using AB::IInstrument::IInstrument;
    void process(uint32_t) override
    {
        DeviceIOManager* manager = target.load(std::memory_order_acquire);
        if (!manager) return;
        AB::EventList& list = host()->eventChannel(0).list;
        for (AB::EventNode* n = list.first(); n; n = n->next)
            if (n->event.kind == AB::kMidiShortMessage) manager->onMidiIn(n->event);
    }
    void activate() override {}
    void channelLayoutChanged() override {}
    void sampleRateChanged(uint32_t) override {}

    std::atomic<DeviceIOManager*> target{nullptr};
};

class InputHost : public AB::InterfaceQSA {
public:
    explicit InputHost(bool jack) : InterfaceQSA(0, 2), jack(jack) {}
    ~InputHost() override
    {
        if (isOpen()) close();
    }
    QSA::NullAudioDevice* device() { return m_null->device(); }
    const bool jack;
    QSA::MidiSystemInProcess* midi = nullptr;
    std::string port;

protected:
    void createDrivers() override
    {
        auto null = std::make_unique<QSA::NullDriver>(this, pacedDevice());
        m_null = null.get();
        addAudioDriver(std::move(null));
        if (jack) {
            addMidiDriver(std::make_unique<QSA::AlsaMidiDriver>(this, QSA::createJackMidiSystem()));
            return;
        }
        auto system = std::make_unique<QSA::MidiSystemInProcess>();
        midi = system.get();
        port = midi->plug(false, "Keys");
        addMidiDriver(std::make_unique<QSA::AlsaMidiDriver>(this, std::move(system)));
    }

private:
    QSA::NullDriver* m_null = nullptr;
};

// The device-I/O manager on the host's MIDI ports, its generic device's
// note C4 bound to deck A's fader.
struct InputRig {
    explicit InputRig(bool jack) : host(jack)
    {
        controls.addControl(1, u"Fader", kFader, 4, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1),
                            ControlValue::fromFloat(0));
        controls.addToCategory(u"Bench", kFader);
        auto owned = std::make_unique<ForwardingInstrument>(&host, 1);
        instrument = owned.get();
        host.setInstrument(std::move(owned));
        if (!host.open() || !host.selectAudioDevice(host.device(), true) || !host.setSampleRate(kRate)) return;
        manager = std::make_unique<DeviceIOManager>(&controls);
        auto ports = std::make_unique<DeviceIOMidiPortsQSA>([this] { return &host; }, *manager);
        listener = ports.get();
        host.addEventListener(listener);
        manager->setMidiPorts(std::move(ports));
        manager->registerFactory(DeviceIOManager::kGenericMidi,
                                 [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }, true);
        manager->setInputActive(true);
        if (!manager->rescanPorts()) return;
        DeviceIOBase* generic = manager->findOrCreateDevice(DeviceIOManager::kGenericMidi);
        if (!generic) return;
        generic->setDeckAssignment(DeviceIOBase::DeckA);
        ControlAccessor* fader = generic->bridge().addAccessor(DeviceIOControl::Input, kFader);
        ok = fader && generic->bridge().bindAccessor(fader, generic->findElement(DeviceIOControl::Input, u"Ch01.Note.C4"));
        instrument->target.store(manager.get(), std::memory_order_release);
    }
    ~InputRig()
    {
        instrument->target.store(nullptr, std::memory_order_release);
        if (listener) host.removeEventListener(listener);
        // The manager closes its ports on the host before the host goes.
        manager.reset();
        host.close();
    }
    float fader() const { return controls.control(kFader)->currentValue(0).payload.f; }

    ControlManager controls;
    InputHost host;
    ForwardingInstrument* instrument = nullptr;
    std::unique_ptr<DeviceIOManager> manager;
    DeviceIOMidiPortsQSA* listener = nullptr;
    bool ok = false;
};

// A bare reader of the in-process port: its own stream, polled by a thread
// that stamps the moment each whole three-byte message has been read.
class BareReader {
public:
    explicit BareReader(std::unique_ptr<QSA::MidiByteInput> input) : m_input(std::move(input))
    {
        if (m_input) m_thread = std::thread([this] { run(); });
    }
    ~BareReader()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    bool ok() const { return m_input != nullptr; }
    uint64_t messages() const { return m_messages.load(std::memory_order_acquire); }
    uint64_t lastRead() const { return m_lastRead.load(std::memory_order_acquire); }

private:
    void run()
    {
        uint32_t bytes = 0;
        while (!m_stop.load()) {
            pollfd fd{m_input->descriptor(), POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            uint8_t buffer[64];
            const int n = m_input->read(buffer, sizeof buffer);
            if (n <= 0) continue;
            bytes += uint32_t(n);
            if (bytes >= 3) {
                m_lastRead.store(QSA::currentTimeMicroseconds(), std::memory_order_release);
                m_messages.fetch_add(bytes / 3, std::memory_order_acq_rel);
                bytes %= 3;
            }
        }
    }
    std::unique_ptr<QSA::MidiByteInput> m_input;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_messages{0};
    std::atomic<uint64_t> m_lastRead{0};
};

// Writes one message, then waits until both the fader shows it and the bare
// reader has read it; the two times from the write in us (0: never).
struct InputTimes {
    double control = 0, bare = 0;
};

template <class Write, class BareCount>
InputTimes timeInput(const InputRig& rig, Write write, BareCount bareCount, bool on)
{
    const uint64_t bareBefore = bareCount();
    const float wanted = on ? 1.0f : 0.0f;
    const uint64_t written = QSA::currentTimeMicroseconds();
    if (!write(on)) return {};
    InputTimes t;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (t.control == 0 || t.bare == 0) {
        const uint64_t now = QSA::currentTimeMicroseconds();
        if (t.control == 0 && rig.fader() == wanted) t.control = double(now - written) + 1e-3;
        if (t.bare == 0 && bareCount() > bareBefore) t.bare = double(now - written) + 1e-3;
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::yield();
    }
    return t;
}

struct InputSeries {
    std::string why = "a message never reached the control";
    std::vector<double> control{}, bare{};
    bool ok = false;
};

template <class Write, class BareCount>
InputSeries runInputSeries(const InputRig& rig, Write write, BareCount bareCount)
{
    InputSeries series;
    std::mt19937 random(11);
    for (int i = 0; i < kInputMessages; ++i) {
        randomPause(random);
        const InputTimes t = timeInput(rig, write, bareCount, i % 2 == 0);
        if (t.control == 0) return series;
        series.control.push_back(t.control);
        series.bare.push_back(t.bare);
    }
    series.ok = true;
    return series;
}

// Both sides of one run are measured together; the two benchmark entries of
// a system read the one series (the first of them runs it).
InputSeries& inProcessInput()
{
    static InputSeries series = [] {
        InputRig rig(false);
        if (!rig.ok || !rig.host.midi) return InputSeries{"the MIDI input did not open"};
        BareReader bare(rig.host.midi->openInput(rig.host.port));
        if (!bare.ok()) return InputSeries{"the bare reader could not open the port"};
        // The manager's stream and the bare one are both open.
        for (int i = 0; i < 2000 && rig.host.midi->openStreams(rig.host.port) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto write = [&](bool on) {
            const uint8_t message[3] = {uint8_t(on ? 0x90 : 0x80), 60, uint8_t(on ? 127 : 0)};
            return rig.host.midi->sendFromDevice(rig.host.port, message, 3);
        };
        return runInputSeries(rig, write, [&] { return bare.messages(); });
    }();
    return series;
}

InputSeries& jackInput()
{
    static InputSeries series = [] {
        TestSupport::JackTestServer server{kRate, kFrames, TestSupport::JackTestServer::Mode::Asynchronous};
        if (!server.running()) return InputSeries{"no JACK server: " + server.whyNotRunning()};
        TestSupport::JackMidiClient pad("pad");
        TestSupport::JackMidiClient bare("bare");
        TestSupport::JackProbe probe;
        if (!pad.ok() || !bare.ok() || !probe.client || !probe.connect(pad.outName(), bare.inName()))
            return InputSeries{"the controller and bare clients did not start"};
        InputRig rig(true);
        if (!rig.ok) return InputSeries{"the MIDI input did not open"};
        // The manager's "All Ports" connects the pad's output to our input.
        for (int i = 0; i < 4000 && pad.peers(true).size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (pad.peers(true).size() < 2) return InputSeries{"the controller's output was not connected to our input"};
        const auto write = [&](bool on) {
            pad.send({uint8_t(on ? 0x90 : 0x80), 60, uint8_t(on ? 127 : 0)});
            return true;
        };
        return runInputSeries(rig, write, [&] { return uint64_t(bare.receivedCount()); });
    }();
    return series;
}

void reportSeries(benchmark::State& state, InputSeries& series, bool control)
{
    for (auto _ : state) benchmark::DoNotOptimize(series.ok);
    if (!series.ok) {
        state.SkipWithError(series.why.c_str());
        return;
    }
    reportMicroseconds(state, control ? series.control : series.bare);
}

void InputBareRead(benchmark::State& state) { reportSeries(state, inProcessInput(), false); }
void InputControl(benchmark::State& state) { reportSeries(state, inProcessInput(), true); }
void JackInputBareRead(benchmark::State& state) { reportSeries(state, jackInput(), false); }
void JackInputControl(benchmark::State& state) { reportSeries(state, jackInput(), true); }

// ---- the MIDI clock on JACK -----------------------------------------------------------

constexpr double kClockBpm = 120.0;
constexpr uint32_t kPulseFrames = 1000; // 48000 * 60 / (120 * 24)
constexpr size_t kMaxPulses = 4096;

// A JACK client with two MIDI inputs, "ours" and "bare", stamping every F8
// it reads on each: the event's frame, and the time of the cycle it read it
// in. Stamps go into arrays made before it starts.
class ClockListener {
public:
    ClockListener()
    {
        jack_status_t status{};
        m_client = jack_client_open("listen", JackNoStartServer, &status);
        if (!m_client) return;
        for (int i = 0; i < 2; ++i) {
            m_ports[i] = jack_port_register(m_client, i == 0 ? "ours" : "bare", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            m_stamps[i].frames.resize(kMaxPulses);
            m_stamps[i].cycles.resize(kMaxPulses);
        }
        jack_set_process_callback(m_client, &ClockListener::process, this);
        if (!m_ports[0] || !m_ports[1] || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~ClockListener()
    {
        if (!m_client) return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    bool ok() const { return m_client != nullptr; }
    std::string portName(int i) const { return jack_port_name(m_ports[i]); }
    void listen(bool on) { m_listening.store(on, std::memory_order_release); }
    size_t count(int i) const { return m_stamps[i].count.load(std::memory_order_acquire); }
    // Frames and cycle times (us) of the F8 heard on port i.
    std::vector<double> frames(int i) const
    {
        return std::vector<double>(m_stamps[i].frames.begin(), m_stamps[i].frames.begin() + long(count(i)));
    }
    std::vector<double> cycles(int i) const
    {
        return std::vector<double>(m_stamps[i].cycles.begin(), m_stamps[i].cycles.begin() + long(count(i)));
    }

private:
    struct Stamps {
        std::vector<double> frames, cycles;
        std::atomic<size_t> count{0};
    };
    static int process(jack_nframes_t n, void* self)
    {
        auto* c = static_cast<ClockListener*>(self);
        const jack_nframes_t start = jack_last_frame_time(c->m_client);
        const double now = double(jack_get_time());
        const bool listening = c->m_listening.load(std::memory_order_acquire);
        for (int i = 0; i < 2; ++i) {
            void* buffer = jack_port_get_buffer(c->m_ports[i], n);
            const uint32_t events = jack_midi_get_event_count(buffer);
            Stamps& s = c->m_stamps[i];
            for (uint32_t k = 0; k < events; ++k) {
                jack_midi_event_t e;
                if (jack_midi_event_get(&e, buffer, k) != 0 || e.size != 1 || e.buffer[0] != 0xF8 || !listening) continue;
                const size_t at = s.count.load(std::memory_order_relaxed);
                if (at >= kMaxPulses) continue;
                s.frames[at] = double(start) + double(e.time);
                s.cycles[at] = now;
                s.count.store(at + 1, std::memory_order_release);
            }
        }
        return 0;
    }
    jack_client_t* m_client = nullptr;
    jack_port_t* m_ports[2] = {nullptr, nullptr};
    std::array<Stamps, 2> m_stamps;
    std::atomic<bool> m_listening{false};
};

// The peer: a bare JACK client writing F8 on exactly every 1000th frame.
class BareClock {
public:
    BareClock()
    {
        jack_status_t status{};
        m_client = jack_client_open("bareclock", JackNoStartServer, &status);
        if (!m_client) return;
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &BareClock::process, this);
        if (!m_out || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~BareClock()
    {
        if (!m_client) return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    bool ok() const { return m_client != nullptr; }
    std::string portName() const { return jack_port_name(m_out); }

private:
    static int process(jack_nframes_t n, void* self)
    {
        auto* c = static_cast<BareClock*>(self);
        void* buffer = jack_port_get_buffer(c->m_out, n);
        jack_midi_clear_buffer(buffer);
        const uint64_t start = jack_last_frame_time(c->m_client);
        if (c->m_next == 0) c->m_next = start + n;
        const uint8_t clock = 0xF8;
        while (c->m_next < start + n) {
            jack_midi_event_write(buffer, jack_nframes_t(c->m_next - start), &clock, 1);
            c->m_next += kPulseFrames;
        }
        return 0;
    }
    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    uint64_t m_next = 0;
};

// The audio object's engine block: the master-clock step's plan at 120 BPM,
// each pulse sent on the engine queue at its frame (as the program's block
// hook sends it).
class ClockApp : public HostTest::RecordingApp {
public:
    void processAudioBlock() override
    {
        HostTest::RecordingApp::processAudioBlock();
        if (!audio || !clockOn.load(std::memory_order_acquire)) return;
        const int32_t frames = int32_t(audio->blockSize());
        const float blockMs = float(frames) * 1000.0f / float(kRate);
        const MidiClockBlock plan =
            planMidiClock(m_phase, kClockBpm, kRate, frames, blockMs, 0, true, true, m_pending, m_running);
        m_pending = plan.startPending;
        m_running = plan.running;
        if (plan.startFrame >= 0) audio->sendMidiRealTime(0xFA, plan.startFrame);
        if (plan.clockFrame >= 0) audio->sendMidiRealTime(0xF8, plan.clockFrame);
        m_phase += kClockBpm * double(blockMs) / 60000.0;
    }
    std::atomic<bool> clockOn{false};

private:
    double m_phase = 0.0;
    bool m_pending = true, m_running = false;
};

// Deviations of the intervals from their mean, in us: RMS and largest.
struct Jitter {
    double rms = 0, largest = 0, meanInterval = 0;
};

Jitter intervalJitter(const std::vector<double>& stamps, double usPerUnit)
{
    Jitter j;
    if (stamps.size() < 3) return j;
    std::vector<double> d;
    for (size_t i = 1; i < stamps.size(); ++i) d.push_back((stamps[i] - stamps[i - 1]) * usPerUnit);
    double mean = 0;
    for (double x : d) mean += x;
    mean /= double(d.size());
    double sq = 0;
    for (double x : d) {
        sq += (x - mean) * (x - mean);
        j.largest = std::max(j.largest, std::fabs(x - mean));
    }
    j.rms = std::sqrt(sq / double(d.size()));
    j.meanInterval = mean;
    return j;
}

struct ClockSeries {
    std::string why = "no pulses heard";
    Jitter frames[2]{}, cycles[2]{};
    size_t pulses[2] = {0, 0};
    bool ok = false;
};

// Both clocks in one run; the engine's blocks on the paced null device, or
// on the JACK server's own cycle (the program's way on JACK).
ClockSeries measureJackClock(bool engineOnJack)
{
    {
        TestSupport::JackTestServer server{kRate, kFrames, TestSupport::JackTestServer::Mode::Asynchronous};
        if (!server.running()) return ClockSeries{"no JACK server: " + server.whyNotRunning()};
        ClockListener listener;
        BareClock bare;
        TestSupport::JackProbe probe;
        if (!listener.ok() || !bare.ok() || !probe.client || !probe.connect(bare.portName(), listener.portName(1)))
            return ClockSeries{"the listening and bare clients did not start"};
        ClockApp app;
        auto device = HostTest::pumpedDevice(kFrames, kRate, 2);
        device.clock = QSA::NullDeviceConfig::Clock::Paced;
        auto owned = std::make_unique<OutputHost>(&app, device);
        OutputHost* host = owned.get();
        host->jack = true;
        host->jackAudio = engineOnJack;
        app.mode = HostTest::RecordingApp::Render::Silence;
        auto audio = std::make_unique<SorvaneAudio>(&app, std::move(owned));
        app.audio = audio.get();
        if (!audio->startInterface()) return ClockSeries{"the audio interface did not start"};
        if (engineOnJack) app.settings.setDriverName(u"Jack");
        app.settings.setDeviceName(engineOnJack ? u"Jack audio device" : u"Null audio device");
        app.settings.setSampleRate(kRate);
        app.settings.setDeviceEntry(0, 0);
        if (!audio->openAudioDevice()) {
            audio->stopInterface();
            return ClockSeries{"the paced null device did not open"};
        }
        AB::LockedMidiDevice* out = nullptr;
        for (AB::LockedMidiDevice* e = host->firstMidiEntry(); e && !out; e = e->next())
            if (e->type() == AB::LockedMidiDevice::Output &&
                GP::toUtf8(e->name()).find(listener.portName(0)) != std::string::npos)
                out = e;
        if (!out || !out->open() || !out->start()) {
            audio->stopInterface();
            return ClockSeries{"our MIDI output did not open"};
        }
        for (int i = 0; i < 2000 && !jack_port_connected(jack_port_by_name(probe.client, listener.portName(0).c_str())); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.clockOn.store(true, std::memory_order_release);
        // A second to settle, then ten of listening.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        listener.listen(true);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        listener.listen(false);
        app.clockOn.store(false, std::memory_order_release);
        ClockSeries result;
        for (int i = 0; i < 2; ++i) {
            result.pulses[i] = listener.count(i);
            result.frames[i] = intervalJitter(listener.frames(i), 1e6 / kRate);
            result.cycles[i] = intervalJitter(listener.cycles(i), 1.0);
        }
        out->stop();
        out->close();
        audio->stopInterface();
        result.ok = result.pulses[0] > 100 && result.pulses[1] > 100;
        if (!result.ok) result.why = "too few pulses heard: ours " + std::to_string(result.pulses[0]) + ", bare " +
                                     std::to_string(result.pulses[1]);
        return result;
    }
}

ClockSeries& jackClock(bool engineOnJack)
{
    static ClockSeries onNull = measureJackClock(false);
    static ClockSeries onJack = measureJackClock(true);
    return engineOnJack ? onJack : onNull;
}

void reportClock(benchmark::State& state, int side, bool engineOnJack)
{
    ClockSeries& series = jackClock(engineOnJack);
    for (auto _ : state) benchmark::DoNotOptimize(series.ok);
    if (!series.ok) {
        state.SkipWithError(series.why.c_str());
        return;
    }
    state.counters["pulses"] = double(series.pulses[side]);
    state.counters["interval_us"] = series.frames[side].meanInterval;
    state.counters["frame_rms_us"] = series.frames[side].rms;
    state.counters["frame_max_us"] = series.frames[side].largest;
    state.counters["arrival_rms_us"] = series.cycles[side].rms;
    state.counters["arrival_max_us"] = series.cycles[side].largest;
}

void JackClockBare(benchmark::State& state) { reportClock(state, 1, true); }
void JackClockOwn(benchmark::State& state) { reportClock(state, 0, true); }
void JackClockBareBesideNull(benchmark::State& state) { reportClock(state, 1, false); }
void JackClockOwnOnNull(benchmark::State& state) { reportClock(state, 0, false); }

BENCHMARK(Bare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Bridge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OutputBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OutputSend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackOutputBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackOutputSend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InputBareRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InputControl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackInputBareRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackInputControl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackClockBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackClockOwn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackClockBareBesideNull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackClockOwnOnNull)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::initThreadFlagSlot();
    // The bridge keeps its MIDI devices in the settings: a store of its own.
    char pattern[] = "/tmp/sorvane-midibench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return 1;
    const std::filesystem::path root(dir);
    std::filesystem::create_directories(root / "user");
    std::filesystem::create_directories(root / "machine");
    Hcy::GP::setUserStoreFolder((root / "user").string());
    Hcy::GP::setMachineStoreFolder((root / "machine").string(), true);
    Hcy::GP::Registry::open("Sorvane Bench", "Sorvane Bench 2");

    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Bridge");
    const double bareMedian = reporter.counter("Bare", "median_frames");
    const double bridgeMedian = reporter.counter("Bridge", "median_frames");
    std::printf("  MIDI input to engine at %u-frame blocks, %u Hz (frames from the write to the block's callback):\n",
                kFrames, kRate);
    char detail[128];
    std::snprintf(detail, sizeof detail, "bridge median %.1f, p99 %.1f frames; bare median %.1f, p99 %.1f frames",
                  bridgeMedian, reporter.counter("Bridge", "p99_frames"), bareMedian, reporter.counter("Bare", "p99_frames"));
    reporter.ratio("latency, bridge / bare block clock (the hardware limit)", RatioReporter::quotient(bridgeMedian, bareMedian),
                   Target::reported(), Timing::Wall, "x", detail);

    const double sendMedian = reporter.counter("OutputSend", "median_us");
    const double bareOutMedian = reporter.counter("OutputBare", "median_us");
    std::printf("  MIDI output, from the send to the bytes on the port (us, wall time):\n");
    std::snprintf(detail, sizeof detail, "send median %.1f, p99 %.1f us; bare client median %.1f, p99 %.1f us",
                  sendMedian, reporter.counter("OutputSend", "p99_us"), bareOutMedian,
                  reporter.counter("OutputBare", "p99_us"));
    reporter.ratio("output latency, SorvaneMidi::send through the send thread / a bare client on the port",
                   RatioReporter::quotient(sendMedian, bareOutMedian), Target::reported(), Timing::Wall, "x", detail);

    const double jackSend = reporter.counter("JackOutputSend", "median_us");
    const double jackBare = reporter.counter("JackOutputBare", "median_us");
    std::snprintf(detail, sizeof detail, "send median %.1f, p99 %.1f us; bare client median %.1f, p99 %.1f us",
                  jackSend, reporter.counter("JackOutputSend", "p99_us"), jackBare,
                  reporter.counter("JackOutputBare", "p99_us"));
    reporter.ratio("output latency on JACK MIDI (to the client's read), SorvaneMidi::send / a bare client on the port",
                   RatioReporter::quotient(jackSend, jackBare), Target::reported(), Timing::Wall, "x", detail);

    std::printf("  MIDI input to a control's change (us from the write on the port, wall time):\n");
    for (const char* system : {"", "Jack"}) {
        const std::string control = std::string(system) + "InputControl", bare = std::string(system) + "InputBareRead";
        const double controlMedian = reporter.counter(control, "median_us");
        const double bareMedian = reporter.counter(bare, "median_us");
        std::snprintf(detail, sizeof detail, "control median %.1f, p99 %.1f us; bare read median %.1f, p99 %.1f us",
                      controlMedian, reporter.counter(control, "p99_us"), bareMedian, reporter.counter(bare, "p99_us"));
        reporter.ratio(*system ? "input to control on JACK MIDI, the fader's change / a bare client's read"
                               : "input to control, the fader's change / a bare read of the port",
                       RatioReporter::quotient(controlMedian, bareMedian), Target::reported(), Timing::Wall, "x", detail);
    }

    std::printf("  MIDI clock on JACK, 120 BPM at %u Hz (a pulse every %u frames), intervals' deviation from their mean:\n",
                kRate, kPulseFrames);
    for (const char* side : {"JackClockOwn", "JackClockBare", "JackClockOwnOnNull", "JackClockBareBesideNull"})
        std::printf("    %s: %.0f pulses, mean interval %.1f us; by the event's frame RMS %.1f us, largest %.1f us; by the "
                    "cycle that read it RMS %.1f us, largest %.1f us\n",
                    side, reporter.counter(side, "pulses"), reporter.counter(side, "interval_us"),
                    reporter.counter(side, "frame_rms_us"), reporter.counter(side, "frame_max_us"),
                    reporter.counter(side, "arrival_rms_us"), reporter.counter(side, "arrival_max_us"));
    std::snprintf(detail, sizeof detail, "ours RMS %.1f us, bare client RMS %.1f us",
                  reporter.counter("JackClockOwn", "arrival_rms_us"), reporter.counter("JackClockBare", "arrival_rms_us"));
    reporter.ratio("MIDI clock jitter on JACK at the client's read, our F8 / a bare client's F8 at the same frames",
                   RatioReporter::quotient(reporter.counter("JackClockOwn", "arrival_rms_us"),
                                           reporter.counter("JackClockBare", "arrival_rms_us")),
                   Target::atMost(2.0), Timing::Wall, "x", detail);
    std::snprintf(detail, sizeof detail, "ours RMS %.1f us, bare client RMS %.1f us",
                  reporter.counter("JackClockOwnOnNull", "arrival_rms_us"),
                  reporter.counter("JackClockBareBesideNull", "arrival_rms_us"));
    reporter.ratio("the same with our engine on the paced null device (its own clock) beside JACK",
                   RatioReporter::quotient(reporter.counter("JackClockOwnOnNull", "arrival_rms_us"),
                                           reporter.counter("JackClockBareBesideNull", "arrival_rms_us")),
                   Target::reported(), Timing::Wall, "x", detail);
    std::snprintf(detail, sizeof detail, "ours RMS %.1f us, bare client RMS %.1f us",
                  reporter.counter("JackClockOwn", "frame_rms_us"), reporter.counter("JackClockBare", "frame_rms_us"));
    reporter.ratio("MIDI clock jitter on JACK by the events' frames, our F8 (RMS, us)",
                   reporter.counter("JackClockOwn", "frame_rms_us"), Target::reported(), Timing::Wall, " us", detail);

    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
    std::filesystem::remove_all(root);
    benchmark::Shutdown();
    return 0;
}
