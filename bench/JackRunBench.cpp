// A measured run on a real Jack server: the audio interface on the Jack
// device, with an engine doing a fixed amount of work per block, side by side
// in the same server with a bare pass-through Jack client, for 60 seconds at
// 64 frames and 48000 Hz (jackd -d dummy).
//
// Per client it reports the cycles it ran, the cycles whose callback took
// longer than a period (over budget), the longest and the mean time in its
// process callback, and what its process thread
// allocated, freed or waited for (the counting allocator marks the thread
// from its first cycle on). Xruns are counted by the server for the whole
// graph and reported to every client; both figures are shown.
//
// The run passes when the interface's client saw no more xruns than the bare
// client over the same window, and its audio thread neither allocated, freed
// nor waited. Cycles over budget are each client's own view of dropping out;
// on a shared, loaded machine (the thread preempted inside its callback) the
// bare client has them too, so they are reported beside each other rather
// than judged. SORVANE_JACK_RUN_SECONDS shortens the run for a quick
// look.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "libs/ab/Interface/InterfaceQSA.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/JackDriver.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/JackTestServer.h"

namespace {

using namespace Hcy;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 64;
// Biquad sections per channel and sample: the engine's fixed work, about a
// tenth of the period on a current core.
constexpr int kSections = 384;

// What one client measured, written by its process thread only.
struct ClientFigures {
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> overBudget{0};
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> longestMicros{0};
    std::atomic<uint64_t> totalMicros{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<uint64_t> waits{0};

    // Process thread: the counter's figures since the thread was marked.
    void noteCounts()
    {
        static thread_local bool marked = false;
        if (!marked) {
            TestSupport::AllocationCounter::markThisThread();
            marked = true;
        }
        const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::currentCounts();
        allocations.store(counts.allocations, std::memory_order_relaxed);
        releases.store(counts.deallocations, std::memory_order_relaxed);
        waits.store(counts.blockingWaits, std::memory_order_relaxed);
    }
    // Process thread: a callback that began at `start` (the library's
    // clock) ends now; over budget when it took longer than a period, which
    // makes the cycle late whatever else the graph does.
    void noteCycle(jack_time_t start)
    {
        const jack_time_t now = jack_get_time();
        const uint64_t took = now - start;
        if (took > uint64_t(kPeriod) * 1000000u / kRate) overBudget.fetch_add(1, std::memory_order_relaxed);
        if (took > longestMicros.load(std::memory_order_relaxed)) longestMicros.store(took, std::memory_order_relaxed);
        totalMicros.fetch_add(took, std::memory_order_relaxed);
        cycles.fetch_add(1, std::memory_order_relaxed);
    }
};

struct Biquad {
    float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.3f, a2 = 0.1f;
    float z1 = 0, z2 = 0;
    float run(float x)
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The test engine: every output channel is its input through a cascade of
// filters, then a quiet sine so that silence never hides a missing block.
class WorkInstrument : public AB::IInstrument {
public:
    WorkInstrument(AB::InterfaceBase* host, ClientFigures& figures) : IInstrument(host, 1), m_figures(figures) {}

    void process(uint32_t frames) override
    {
        const jack_time_t start = jack_get_time();
        m_figures.noteCounts();
        for (uint32_t b = 0; b < outputBlocks().blockCount(); ++b) {
            AB::AudioBlock& out = outputBlocks().block(b);
            const AB::AudioBlock* in = b < inputBlocks().blockCount() ? &inputBlocks().block(b) : nullptr;
            for (uint32_t c = 0; c < out.channelCount() && c < 2; ++c) {
                float* to = out.channel(c);
                const float* from = in ? in->channel(c) : nullptr;
                if (!to) continue;
                for (uint32_t i = 0; i < frames; ++i) {
                    float x = from ? from[i] : 0.0f;
                    for (Biquad& f : m_filters[c]) x = f.run(x);
                    m_phase += 0.0573f;
                    if (m_phase > 6.2831853f) m_phase -= 6.2831853f;
                    to[i] = 0.5f * x + 0.1f * std::sin(m_phase);
                }
            }
        }
        m_figures.noteCycle(start);
    }
    void activate() override {}
    void channelLayoutChanged() override {}
    void sampleRateChanged(uint32_t) override {}

private:
    ClientFigures& m_figures;
    Biquad m_filters[2][kSections];
    float m_phase = 0;
};

class JackInterface : public AB::InterfaceQSA {
public:
    JackInterface() : InterfaceQSA(2, 2) {}
    ~JackInterface() override
    {
        if (isOpen()) close();
    }
    QSA::JackDriver* driver() const { return m_driver; }

protected:
    void createDrivers() override
    {
        auto driver = std::make_unique<QSA::JackDriver>(this);
        m_driver = driver.get();
        addAudioDriver(std::move(driver));
    }

private:
    QSA::JackDriver* m_driver = nullptr;
};

// The bare client: its input port copied to its output port, nothing else.
struct BareClient {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    ClientFigures figures;

    bool open()
    {
        jack_status_t status{};
        client = jack_client_open("bare", JackNoStartServer, &status);
        if (!client) return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &BareClient::process, this);
        jack_set_xrun_callback(client, &BareClient::xrun, this);
        return in && out && jack_activate(client) == 0;
    }
    ~BareClient()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<BareClient*>(arg);
        const jack_time_t start = jack_get_time();
        self->figures.noteCounts();
        std::memcpy(jack_port_get_buffer(self->out, n), jack_port_get_buffer(self->in, n), n * sizeof(float));
        self->figures.noteCycle(start);
        return 0;
    }
    static int xrun(void* arg)
    {
        static_cast<BareClient*>(arg)->figures.xruns.fetch_add(1);
        return 0;
    }
};

void printClient(const char* name, const ClientFigures& f)
{
    const uint64_t cycles = f.cycles.load();
    std::printf("  %-28s cycles %8llu  over budget %5llu  xruns %4llu  longest %6llu us  mean %7.2f us  "
                "allocations %llu  releases %llu  blocking waits %llu\n",
                name, (unsigned long long)cycles, (unsigned long long)f.overBudget.load(),
                (unsigned long long)f.xruns.load(), (unsigned long long)f.longestMicros.load(),
                cycles ? double(f.totalMicros.load()) / double(cycles) : 0.0, (unsigned long long)f.allocations.load(),
                (unsigned long long)f.releases.load(), (unsigned long long)f.waits.load());
}

} // namespace

int main()
{
    int seconds = 60;
    if (const char* text = std::getenv("SORVANE_JACK_RUN_SECONDS")) seconds = std::max(1, std::atoi(text));
    Hcy::GP::initThreadFlagSlot();

    // The server as the program meets it: a late client loses its cycle.
    TestSupport::JackTestServer server(kRate, kPeriod, TestSupport::JackTestServer::Mode::Asynchronous);
    if (!server.running()) {
        std::printf("Jack run: no server could be started (%s)\n", server.whyNotRunning().c_str());
        return 2;
    }

    ClientFigures bridgeFigures;
    JackInterface bridge;
    auto instrument = std::make_unique<WorkInstrument>(&bridge, bridgeFigures);
    bridge.setInstrument(std::move(instrument));
    std::map<QSA::AudioDevice*, GP::String> devices;
    if (!bridge.open() || (bridge.listAudioDevices(devices), devices.empty()) ||
        !bridge.selectAudioDevice(devices.begin()->first, true) || !bridge.setSampleRate(kRate)) {
        std::printf("Jack run: the interface could not run on the Jack device\n");
        return 2;
    }

    BareClient bare;
    if (!bare.open()) {
        std::printf("Jack run: the bare client could not join the server\n");
        return 2;
    }
    // One chain through both clients: capture -> interface -> bare -> playback.
    const std::string ours = "Hcy" + GP::toUtf8(GP::String(GP::getLibraryCaption()));
    jack_connect(bare.client, "system:capture_1", (ours + ":In 1 L").c_str());
    jack_connect(bare.client, "system:capture_2", (ours + ":In 1 R").c_str());
    jack_connect(bare.client, (ours + ":Out 1 L").c_str(), "bare:in");
    jack_connect(bare.client, "bare:out", "system:playback_1");
    jack_connect(bare.client, (ours + ":Out 1 R").c_str(), "system:playback_2");

    std::printf("Jack run: %d s at %u frames, %u Hz, server %s (%s scheduling)\n", seconds, kPeriod, kRate,
                server.name().c_str(), jack_is_realtime(bare.client) ? "realtime" : "normal");
    std::fflush(stdout);
    // The new connections reorder the graph; the window opens after that.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (ClientFigures* f : {&bridgeFigures, &bare.figures}) {
        f->cycles = 0;
        f->overBudget = 0;
        f->xruns = 0;
        f->longestMicros = 0;
        f->totalMicros = 0;
    }
    const uint64_t xrunsBefore = bridge.driver()->xrunCount();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));

    // Figures taken while both still run, then both stopped.
    bridgeFigures.xruns.store(bridge.driver()->xrunCount() - xrunsBefore);
    const float load = bridge.cpuLoad();
    std::printf("\nResults (%d s):\n", seconds);
    printClient("interface on the Jack device", bridgeFigures);
    printClient("bare pass-through client", bare.figures);
    std::printf("  interface CPU load of the last block: %.1f (110 = a block that takes its own duration)\n", load);
    bridge.close();

    const bool noMoreXruns = bridgeFigures.xruns.load() <= bare.figures.xruns.load();
    const bool noMoreOverBudget = bridgeFigures.overBudget.load() <= bare.figures.overBudget.load();
    TestSupport::AllocationCounts audio;
    audio.allocations = bridgeFigures.allocations.load();
    audio.deallocations = bridgeFigures.releases.load();
    audio.blockingWaits = bridgeFigures.waits.load();
    const bool clean = audio.none();
    std::printf("\n  no more xruns than the bare client: %s\n", noMoreXruns ? "yes" : "NO");
    std::printf("  cycles over budget: interface %llu, bare client %llu%s\n", (unsigned long long)bridgeFigures.overBudget.load(),
                (unsigned long long)bare.figures.overBudget.load(), noMoreOverBudget ? "" : " (more for the interface)");
    std::printf("  no allocation, release or blocking wait on the audio thread: %s (%s)\n", clean ? "yes" : "NO",
                audio.describe().c_str());
    return noMoreXruns && clean ? 0 : 1;
}
