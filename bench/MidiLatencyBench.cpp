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

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/NullDeviceEngine.h"
#include "Base/App/SorvaneMidi.h"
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
    QSA::MidiSystemInProcess* midi = nullptr;
    std::string port;

protected:
    void createDrivers() override
    {
        HostTest::NullHostInterface::createDrivers();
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
            if (client->received().size() <= heard) return false;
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

BENCHMARK(Bare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Bridge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OutputBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OutputSend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackOutputBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JackOutputSend)->Iterations(1)->Unit(benchmark::kMillisecond);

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

    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
    std::filesystem::remove_all(root);
    benchmark::Shutdown();
    return 0;
}
