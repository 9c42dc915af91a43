#include "libs/qsa/JackDriver.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AudioThreadScope.h"
#include "libs/qsa/JackClientEnd.h"
#include "libs/qsa/JackClientOpen.h"
#include "libs/qsa/JackConnections.h"

namespace Hcy::QSA {

// The client library's functions, resolved by name. The first fourteen are
// the ones the device has always needed; the buffer-size callback keeps the
// blocks in step when the server changes its period.
struct JackFunctions {
    jack_client_t* (*clientOpen)(const char*, jack_options_t, jack_status_t*, ...) = nullptr;
    int (*clientClose)(jack_client_t*) = nullptr;
    int (*setProcessCallback)(jack_client_t*, JackProcessCallback, void*) = nullptr;
    int (*setSampleRateCallback)(jack_client_t*, JackSampleRateCallback, void*) = nullptr;
    void (*onShutdown)(jack_client_t*, JackShutdownCallback, void*) = nullptr;
    int (*activate)(jack_client_t*) = nullptr;
    int (*deactivate)(jack_client_t*) = nullptr;
    jack_port_t* (*portRegister)(jack_client_t*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    int (*portUnregister)(jack_client_t*, jack_port_t*) = nullptr;
    void* (*portGetBuffer)(jack_port_t*, jack_nframes_t) = nullptr;
    const char** (*portGetConnections)(const jack_port_t*) = nullptr;
    jack_nframes_t (*getSampleRate)(jack_client_t*) = nullptr;
    jack_nframes_t (*getBufferSize)(jack_client_t*) = nullptr;
    jack_nframes_t (*portGetTotalLatency)(jack_client_t*, jack_port_t*) = nullptr;
    int (*setBufferSizeCallback)(jack_client_t*, JackBufferSizeCallback, void*) = nullptr;
    // Optional: counts the server's xruns for diagnostics.
    int (*setXRunCallback)(jack_client_t*, JackXRunCallback, void*) = nullptr;
    // Optional: the library's messages go to the program's log, and the
    // ports' connections are made and read back (without these the device
    // runs, its ports unconnected).
    void (*setErrorFunction)(void (*)(const char*)) = nullptr;
    void (*setInfoFunction)(void (*)(const char*)) = nullptr;
    const char* (*portName)(const jack_port_t*) = nullptr;
    int (*connect)(jack_client_t*, const char*, const char*) = nullptr;
    const char** (*getPorts)(jack_client_t*, const char*, const char*, unsigned long) = nullptr;
    jack_port_t* (*portByName)(jack_client_t*, const char*) = nullptr;
    void (*free)(void*) = nullptr;
    // Optional: a thread a failed activation left is found and ended
    // before its client is closed (without them the client is kept).
    jack_native_thread_t (*clientThreadId)(jack_client_t*) = nullptr;
    int (*setThreadInitCallback)(jack_client_t*, JackThreadInitCallback, void*) = nullptr;
};

namespace {

std::atomic<bool> g_failNextActivation{false};

void libraryError(const char* text) { deliverJackMessage(true, text); }
void libraryInfo(const char* text) { deliverJackMessage(false, text); }

// A name list of the client library, handed back to it once read.
std::vector<std::string> takeNames(const JackFunctions& jack, const char** names)
{
    std::vector<std::string> out;
    if (!names) return out;
    for (const char** n = names; *n; ++n) out.emplace_back(*n);
    if (jack.free) jack.free(names);
    else std::free(names);
    return out;
}

} // namespace

class JackAudioDevice;

// The Jack client shared by the driver's device: opened by the first user,
// closed by the last.
class JackClientHolder {
public:
    explicit JackClientHolder(const JackFunctions& functions) : m_functions(functions)
    {
        sem_init(&m_shutdownSignal, 0, 0);
    }
    // Closing the client first guarantees that no shutdown handler runs
    // any more when the semaphore goes.
    ~JackClientHolder()
    {
        if (m_client) m_functions.clientClose(m_client);
        sem_destroy(&m_shutdownSignal);
    }

    const JackFunctions& functions() const { return m_functions; }

    jack_client_t* acquire()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        ++m_users;
        if (!m_client) {
            const std::string name = "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption()));
            jack_status_t status{};
            // Never start a server on the user's behalf: with none running
            // the device simply cannot open.
            JackOpenMessages messages;
            m_client = openJackClient(m_functions.clientOpen, name.c_str(), status);
            messages.finish(!m_client && (status & JackServerFailed) != 0);
            if (m_client) {
                m_serverGone.store(false, std::memory_order_release);
                m_functions.onShutdown(m_client, &JackClientHolder::serverShutdown, this);
            }
        }
        return m_client;
    }

    void release(jack_client_t* client)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        if (m_users <= 0 || client != m_client) return;
        if (--m_users == 0 && m_client) {
            m_functions.clientClose(m_client);
            m_client = nullptr;
        }
    }

    // The activation of the client failed: the last user ends it so that
    // no thread of the library is left on a freed client (a client kept
    // open is forgotten, its callbacks cleared; the next user opens a new
    // one).
    void releaseAfterFailedActivation(jack_client_t* client, std::unique_ptr<JackClientThreads> threads)
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        if (m_users <= 0 || client != m_client) return;
        if (--m_users != 0) return;
        const JackEndCalls calls{m_functions.deactivate, m_functions.clientClose, m_functions.clientThreadId,
                                 m_functions.setThreadInitCallback};
        endAfterFailedActivation(calls, client, std::move(threads), [this](jack_client_t* kept) {
            m_functions.setProcessCallback(kept, nullptr, nullptr);
            m_functions.setBufferSizeCallback(kept, nullptr, nullptr);
            if (m_functions.setXRunCallback) m_functions.setXRunCallback(kept, nullptr, nullptr);
            m_functions.onShutdown(kept, nullptr, nullptr);
        });
        m_client = nullptr;
    }

    int32_t users()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        return m_users;
    }
    jack_client_t* client()
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        return m_client;
    }

    // The device whose cycles stop when the server goes away.
    void setDevice(JackAudioDevice* device) { m_device.store(device, std::memory_order_release); }
    bool serverGone() const { return m_serverGone.load(std::memory_order_acquire); }
    // Xruns the server reported to the client (a server-wide count).
    static int xrun(void* arg)
    {
        if (!arg) return 0;
        static_cast<JackClientHolder*>(arg)->m_xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    uint64_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }

    // Posted by the shutdown handler (and by the driver to end its watcher).
    sem_t& shutdownSignal() { return m_shutdownSignal; }

    // The client library's own threads that were running the client: the
    // one that reported the shutdown and the process thread. Closing the
    // client while they still wind down can leave a lock of the library
    // held by a thread that is gone (seen under load: the close then never
    // returns), so the close waits for them to end.
    // Process thread: one relaxed load per cycle, the system call only once.
    void noteProcessThread()
    {
        if (m_processThread.load(std::memory_order_relaxed) == 0)
            m_processThread.store(int32_t(::gettid()), std::memory_order_relaxed);
    }
    void waitForClientThreads()
    {
        for (int32_t tid : {m_shutdownThread.load(), m_processThread.load()}) {
            if (tid <= 0) continue;
            const std::string task = "/proc/self/task/" + std::to_string(tid);
            for (int i = 0; i < 400 && ::access(task.c_str(), F_OK) == 0; ++i) ::usleep(5000);
        }
        m_shutdownThread.store(0);
        m_processThread.store(0);
    }

private:
    // Called by Jack when the server goes away. Only atomics and sem_post
    // here: Jack asks for no more than a signal handler may do.
    static void serverShutdown(void* arg);

    const JackFunctions& m_functions;
    sem_t m_shutdownSignal;
    Hcy::GP::CriticalSection m_lock;
    int32_t m_users = 0;
    jack_client_t* m_client = nullptr;
    std::atomic<JackAudioDevice*> m_device{nullptr};
    std::atomic<bool> m_serverGone{false};
    std::atomic<int32_t> m_shutdownThread{0};
    std::atomic<uint64_t> m_xruns{0};
    std::atomic<int32_t> m_processThread{0};
};

class JackAudioDevice : public AudioDeviceOS<int> {
public:
    JackAudioDevice(BaseDriver* driver, JackClientHolder& holder) : AudioDeviceOS<int>(driver), m_holder(holder)
    {
        m_holder.setDevice(this);
    }
    ~JackAudioDevice() override
    {
        stop();
        close();
        m_holder.setDevice(nullptr);
    }

    Hcy::GP::String getName() override { return u"Jack audio device"; }

    bool open() override
    {
        if (m_open) return false;
        AudioEngine* engine = getEngine();
        uint32_t outputs = 0, inputs = 0;
        if (!engine || !engine->getOutputChannelCount(outputs) || !engine->getInputChannelCount(inputs)) return false;
        m_outputCount = std::min(outputs, kMaxChannels);
        m_inputCount = std::min(inputs, kMaxChannels);
        m_outputPorts.assign(m_outputCount, nullptr);
        m_inputPorts.assign(m_inputCount, nullptr);
        for (std::atomic<jack_port_t*>& port : m_silentPorts) port.store(nullptr, std::memory_order_relaxed);
        m_silentPortCount.store(m_outputCount, std::memory_order_seq_cst);
        if (!m_lock.init()) return false;
        m_client = m_holder.acquire();
        if (!m_client) {
            m_holder.release(nullptr);
            m_lock.destroy();
            return false;
        }
        const JackFunctions& jack = m_holder.functions();
        m_bufferSize.store(jack.getBufferSize(m_client), std::memory_order_release);
        bool ok = jack.setProcessCallback(m_client, &JackAudioDevice::processCallback, this) == 0 &&
                  jack.setBufferSizeCallback(m_client, &JackAudioDevice::bufferSizeCallback, this) == 0;
        if (ok && jack.setXRunCallback) jack.setXRunCallback(m_client, &JackClientHolder::xrun, &m_holder);
        if (ok && g_failNextActivation.exchange(false)) ok = false;
        bool activated = false;
        if (ok) {
            // A failed activation may leave the library's process thread
            // starting: the client is then ended so that the thread never
            // runs on a freed one (see JackClientEnd.h).
            // Its notes live as long as the client (the library reports
            // each thread of the client to them as it begins).
            m_threads = std::make_unique<JackClientThreads>();
            m_threads->watch(JackEndCalls{jack.deactivate, jack.clientClose, jack.clientThreadId,
                                          jack.setThreadInitCallback},
                             m_client);
            activated = activateJackClient(jack.activate, m_client) == 0;
            if (!activated) m_holder.releaseAfterFailedActivation(m_client, std::move(m_threads));
        } else {
            m_holder.release(m_client);
        }
        if (!activated) {
            m_client = nullptr;
            m_lock.destroy();
            return false;
        }
        m_open = true;
        JackConnectionState::setLiveReader(&JackAudioDevice::readConnections, this);
        return true;
    }

    void close() override
    {
        if (!m_open || isRunning()) return;
        const JackFunctions& jack = m_holder.functions();
        // What the user made of the ports is kept for their next
        // registration, in this run or the next; a server that went away
        // took the connections with it, which is no choice of the user's.
        JackConnectionState::clearLiveReader(this);
        if (!m_holder.serverGone()) {
            JackConnectionPlan::Records seen;
            readConnections(this, seen);
            for (const auto& [port, peers] : seen) JackConnectionState::record(port, peers);
        }
        jack.deactivate(m_client);
        m_silentPortCount.store(0, std::memory_order_seq_cst);
        for (uint32_t c = 0; c < m_outputCount; ++c) withdrawSilentPort(c);
        for (auto* ports : {&m_inputPorts, &m_outputPorts})
            for (jack_port_t*& port : *ports) {
                if (port) jack.portUnregister(m_client, port);
                port = nullptr;
            }
        m_holder.release(m_client);
        m_client = nullptr;
        m_lock.destroy();
        m_open = false;
    }

    bool start() override
    {
        if (!m_open || isRunning() || m_holder.serverGone()) return false;
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        if (!prepareBuffers()) return false;
        m_capacity = m_output.frames();
        m_running.store(true, std::memory_order_release);
        countRunStateChange();
        return true;
    }

    void stop() override
    {
        if (!isRunning()) return;
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        m_running.store(false, std::memory_order_release);
        countRunStateChange();
    }

    // The server went away: no further cycle will come, so no lock is
    // needed (and none may be taken in the shutdown handler).
    void markStoppedByServer()
    {
        m_running.store(false, std::memory_order_release);
        countRunStateChange();
    }

    bool isOpen() override { return m_open; }
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }

    bool getOutputChannelCount(uint32_t& count) override
    {
        count = m_open ? m_outputCount : 0;
        return m_open;
    }
    bool getInputChannelCount(uint32_t& count) override
    {
        count = m_open ? m_inputCount : 0;
        return m_open;
    }

    bool setOutputChannelEnabled(uint32_t channel, bool enabled) override { return enableChannel(channel, enabled, true); }
    bool setInputChannelEnabled(uint32_t channel, bool enabled) override { return enableChannel(channel, enabled, false); }

    bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text) override
    {
        text.clear();
        if (!m_open || channel >= m_outputCount) return false;
        std::string name = "Output " + std::to_string(channel + 1);
        if (jack_port_t* port = m_outputPorts[channel]) {
            if (const char** connections = m_holder.functions().portGetConnections(port)) {
                std::string joined;
                for (const char** c = connections; *c; ++c) {
                    if (!joined.empty()) joined += ", ";
                    joined += *c;
                }
                // The list comes from the client library's heap.
                std::free(connections);
                if (!joined.empty()) name += " (" + joined + ")";
            }
        }
        text = Hcy::GP::toWideString(name);
        return true;
    }
    bool getInputChannelName(uint32_t channel, Hcy::GP::String& text) override
    {
        text.clear();
        if (!m_open || channel >= m_inputCount) return false;
        text = Hcy::GP::toWideString("Port " + std::to_string(channel + 1));
        return true;
    }

    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override
    {
        rates.clear();
        uint32_t rate = 0;
        if (!getSampleRate(rate)) return false;
        rates.push_back(rate);
        return true;
    }
    bool getSampleRate(uint32_t& rate) override
    {
        rate = m_open ? m_holder.functions().getSampleRate(m_client) : 0;
        return m_open;
    }
    bool setSampleRate(uint32_t rate) override
    {
        if (!m_open || isRunning()) return false;
        uint32_t current = 0;
        return getSampleRate(current) && current == rate;
    }
    // The server's period: read at open and followed when the server
    // changes it, so that a restart of the device sizes its buffers anew.
    bool getBlockSize(uint32_t& frames) override
    {
        frames = m_open ? m_bufferSize.load(std::memory_order_acquire) : 0;
        return m_open;
    }
    bool setBlockSize(uint32_t& frames) override
    {
        if (!m_open || isRunning()) return false;
        return frames == m_bufferSize.load(std::memory_order_acquire);
    }
    bool isBlockSizeAdjustable() override { return false; }
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override
    {
        a = b = m_open ? m_bufferSize.load(std::memory_order_acquire) : 0;
        return m_open;
    }
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override
    {
        inputFrames = outputFrames = 0;
        if (!m_open) return false;
        const JackFunctions& jack = m_holder.functions();
        for (jack_port_t* port : m_inputPorts)
            if (port) inputFrames = std::max<uint32_t>(inputFrames, jack.portGetTotalLatency(m_client, port));
        for (jack_port_t* port : m_outputPorts)
            if (port) outputFrames = std::max<uint32_t>(outputFrames, jack.portGetTotalLatency(m_client, port));
        return true;
    }
    bool matches(const int&) const override { return true; }

private:
    bool enableChannel(uint32_t channel, bool enabled, bool output)
    {
        if (!m_open) return false;
        jack_port_t* registered = nullptr;
        std::string name;
        {
            Hcy::GP::CriticalSectionGuard hold(m_lock);
            const bool done = output ? AudioDevice::setOutputChannelEnabled(channel, enabled)
                                     : AudioDevice::setInputChannelEnabled(channel, enabled);
            if (!done) return false;
            std::vector<jack_port_t*>& ports = output ? m_outputPorts : m_inputPorts;
            if (channel >= ports.size()) return false;
            const JackFunctions& jack = m_holder.functions();
            if (ports[channel]) {
                if (output) withdrawSilentPort(channel);
                if (!m_holder.serverGone()) {
                    const std::string leaving = shortName(ports[channel]);
                    if (!leaving.empty()) JackConnectionState::record(leaving, peersOf(ports[channel]));
                }
                jack.portUnregister(m_client, ports[channel]);
                ports[channel] = nullptr;
            }
            if (!enabled) return true;
            Hcy::GP::String engineName;
            AudioEngine* engine = getEngine();
            const bool named = engine && (output ? engine->getOutputChannelName(channel, engineName)
                                                 : engine->getInputChannelName(channel, engineName));
            name = named ? Hcy::GP::toUtf8(engineName) : (output ? "Output " : "Input ") + std::to_string(channel + 1);
            ports[channel] = jack.portRegister(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               output ? JackPortIsOutput : JackPortIsInput, 0);
            if (output) m_silentPorts[channel].store(ports[channel], std::memory_order_seq_cst);
            registered = ports[channel];
        }
        if (!registered) return false;
        // Outside the lock: a connection is a request to the server, which a
        // synchronous server answers only after the next cycle, and that
        // cycle must be able to run.
        connectAsPlanned(registered, name, channel, output);
        return true;
    }

    // The port's peers as the server has them now, and those of its record
    // that are not on the server (a program not running now: its
    // connection is made again when both run). GUI thread.
    std::vector<std::string> peersOf(jack_port_t* port) const
    {
        const JackFunctions& jack = m_holder.functions();
        std::vector<std::string> peers = takeNames(jack, jack.portGetConnections(port));
        if (!jack.portByName) return peers;
        const JackConnectionPlan::Records records = jackConnectionPlan().records;
        const auto record = records.find(shortName(port));
        if (record == records.end()) return peers;
        for (const std::string& peer : record->second)
            if (!jack.portByName(m_client, peer.c_str()) &&
                std::find(peers.begin(), peers.end(), peer) == peers.end())
                peers.push_back(peer);
        return peers;
    }

    // The name the port was registered under, without the client's.
    std::string shortName(jack_port_t* port) const
    {
        const JackFunctions& jack = m_holder.functions();
        const char* full = jack.portName ? jack.portName(port) : nullptr;
        if (!full) return {};
        const std::string text = full;
        const size_t colon = text.find(':');
        return colon == std::string::npos ? text : text.substr(colon + 1);
    }

    // Every registered port's peers into `into`, by short name. GUI thread
    // (the port lists change only there).
    static void readConnections(void* device, JackConnectionPlan::Records& into)
    {
        auto* self = static_cast<JackAudioDevice*>(device);
        if (!self->m_open || self->m_holder.serverGone()) return;
        for (auto* ports : {&self->m_outputPorts, &self->m_inputPorts})
            for (jack_port_t* port : *ports) {
                if (!port) continue;
                const std::string name = self->shortName(port);
                if (!name.empty()) into[name] = self->peersOf(port);
            }
    }

    void connectAsPlanned(jack_port_t* port, const std::string& name, uint32_t channel, bool output)
    {
        const JackFunctions& jack = m_holder.functions();
        if (!jack.connect || !jack.portName) return;
        const char* full = jack.portName(port);
        if (!full) return;
        const JackConnectionPlan plan = jackConnectionPlan();
        const auto connect = [&](const std::string& peer) {
            // A peer that is not there now (its program not running) fails
            // here; its record stays for a later run.
            if (output) jack.connect(m_client, full, peer.c_str());
            else jack.connect(m_client, peer.c_str(), full);
        };
        if (const auto record = plan.records.find(name); record != plan.records.end()) {
            for (const std::string& peer : record->second) connect(peer);
            return;
        }
        const auto physical = plan.physicalPlayback.find(channel);
        if (!output || physical == plan.physicalPlayback.end() || !jack.getPorts) return;
        const std::vector<std::string> playback = takeNames(
            jack, jack.getPorts(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput));
        if (physical->second >= playback.size()) return;
        connect(playback[physical->second]);
        // From now on the port has a record: a user who takes the
        // connection away later is heard, also when the port goes and
        // comes back within this run.
        JackConnectionState::record(name, {playback[physical->second]});
    }

    static int processCallback(jack_nframes_t frames, void* arg)
    {
        // Null once cleared from a client kept open after a failed activation.
        if (!arg) return 0;
        AudioThreadScope audioThread;
        auto* self = static_cast<JackAudioDevice*>(arg);
        self->m_holder.noteProcessThread();
        self->processCycle(frames);
        return 0;
    }

    static int bufferSizeCallback(jack_nframes_t frames, void* arg)
    {
        if (!arg) return 0;
        auto* self = static_cast<JackAudioDevice*>(arg);
        self->m_bufferSize.store(frames, std::memory_order_release);
        if (AudioEngine* engine = self->getEngine()) engine->blockSizeChanged(self, frames);
        return 0;
    }

    // Audio thread: no allocation, no blocking lock. Every way out writes
    // every registered output port: a port left unwritten keeps its last
    // block, and Jack plays it again.
    void processCycle(jack_nframes_t n)
    {
        const JackFunctions& jack = m_holder.functions();
        if (!m_lock.tryEnter()) {
            // A channel is being switched on or off (or the device started or
            // stopped): this cycle is silent.
            silenceOutputsUnlocked(n);
            return;
        }
        if (!isRunning()) {
            // A stopped client stays active: its output ports would keep
            // the last block and play it over and over.
            for (jack_port_t* port : m_outputPorts)
                if (port)
                    if (void* buffer = jack.portGetBuffer(port, n)) std::memset(buffer, 0, n * sizeof(float));
            m_lock.leave();
            return;
        }
        // The buffers hold the period the device started with; after the
        // server changed it, copy what fits and zero the rest.
        const uint32_t frames = std::min<uint32_t>(n, m_capacity);
        m_input.setFrames(frames);
        m_output.setFrames(frames);

        const uint32_t inputs = m_input.channelCount();
        for (uint32_t c = 0; c < inputs; ++c) m_input.state(c).busy.fetch_add(1, std::memory_order_relaxed);
        for (uint32_t c = 0; c < inputs && c < m_inputPorts.size(); ++c) {
            jack_port_t* port = m_inputPorts[c];
            float* into = m_input.channel(c);
            if (!port || !into) continue;
            if (const void* buffer = jack.portGetBuffer(port, n)) std::memcpy(into, buffer, frames * sizeof(float));
        }
        for (uint32_t c = 0; c < inputs; ++c) {
            m_input.state(c).busy.fetch_sub(1, std::memory_order_relaxed);
            m_input.state(c).peakValid.store(false, std::memory_order_relaxed);
        }

        const uint64_t inputTime = currentTimeMicroseconds();
        const uint64_t outputTime = currentTimeMicroseconds();
        deliverBlock(inputTime, outputTime);

        const uint32_t outputs = m_output.channelCount();
        for (uint32_t c = 0; c < outputs && c < m_outputPorts.size(); ++c) {
            jack_port_t* port = m_outputPorts[c];
            if (!port) continue;
            auto* buffer = static_cast<float*>(jack.portGetBuffer(port, n));
            if (!buffer) continue;
            if (const float* from = m_output.channel(c)) std::memcpy(buffer, from, frames * sizeof(float));
            else std::memset(buffer, 0, frames * sizeof(float));
            std::memset(buffer + frames, 0, (n - frames) * sizeof(float));
        }
        m_lock.leave();
    }

    // The cycle's way out while another thread holds the lock: the output
    // ports as published in m_silentPorts. A thread about to unregister a
    // port takes it out of the list first and waits until no cycle is in
    // here, so no cycle asks for the buffer of a port that is gone.
    void silenceOutputsUnlocked(jack_nframes_t n)
    {
        const JackFunctions& jack = m_holder.functions();
        m_silencing.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t count = m_silentPortCount.load(std::memory_order_seq_cst);
        for (uint32_t c = 0; c < count; ++c)
            if (jack_port_t* port = m_silentPorts[c].load(std::memory_order_seq_cst))
                if (void* buffer = jack.portGetBuffer(port, n)) std::memset(buffer, 0, n * sizeof(float));
        m_silencing.fetch_sub(1, std::memory_order_release);
    }
    // With the lock held: the port leaves the silence list, and no cycle
    // that could still have read it is left.
    void withdrawSilentPort(uint32_t channel)
    {
        m_silentPorts[channel].store(nullptr, std::memory_order_seq_cst);
        while (m_silencing.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

    JackClientHolder& m_holder;
    // The library's threads of the open client, as they begin.
    std::unique_ptr<JackClientThreads> m_threads;
    // The output ports for the silence written while the lock is held.
    std::array<std::atomic<jack_port_t*>, kMaxChannels> m_silentPorts{};
    std::atomic<uint32_t> m_silentPortCount{0};
    std::atomic<int32_t> m_silencing{0};
    bool m_open = false;
    std::atomic<bool> m_running{false};
    jack_client_t* m_client = nullptr;
    std::atomic<uint32_t> m_bufferSize{0};
    uint32_t m_capacity = 0;
    uint32_t m_outputCount = 0;
    uint32_t m_inputCount = 0;
    std::vector<jack_port_t*> m_outputPorts;
    std::vector<jack_port_t*> m_inputPorts;
    Hcy::GP::CriticalSection m_lock{false};
};

void JackClientHolder::serverShutdown(void* arg)
{
    if (!arg) return;
    auto* self = static_cast<JackClientHolder*>(arg);
    self->m_shutdownThread.store(int32_t(::gettid()), std::memory_order_relaxed);
    self->m_serverGone.store(true, std::memory_order_release);
    if (JackAudioDevice* device = self->m_device.load(std::memory_order_acquire)) device->markStoppedByServer();
    sem_post(&self->m_shutdownSignal);
}

// The thread that removes the device after the server went away; it waits
// on the holder's semaphore, which outlives it.
struct JackDriver::ShutdownWatcher {
    std::atomic<bool> quit{false};
    std::thread thread;
};

JackDriver::JackDriver(AudioEngine* owner) : JackDriver(owner, Options{}) {}

JackDriver::JackDriver(AudioEngine* owner, Options options) : AudioDriver<int>(owner), m_options(std::move(options)) {}

JackDriver::~JackDriver()
{
    stopWatcher();
    // The devices use the client holder: they go before it, silently (the
    // engine may be half-destroyed when its drivers are).
    discardAllDevices();
    unload();
}

Hcy::GP::String JackDriver::getName() const { return u"Jack"; }

namespace {

template <class F>
bool resolve(void* module, const char* name, const std::string& hidden, F& into)
{
    if (hidden == name) return false;
    void* address = dlsym(module, name);
    if (!address) return false;
    into = reinterpret_cast<F>(address);
    return true;
}

} // namespace

bool JackDriver::initialize()
{
    if (m_module) return true;
    // Never unmapped again: the client library does not survive an unload.
    // Opened a second time in the process, its constructor called through a
    // stale pointer and crashed a program whose audio was closed and opened
    // again.
    void* module = dlopen(m_options.libraryName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return true;
    auto table = std::make_unique<JackFunctions>();
    JackFunctions& f = *table;
    const std::string& hidden = m_options.hiddenFunction;
    const bool complete = resolve(module, "jack_client_open", hidden, f.clientOpen) &&
                          resolve(module, "jack_client_close", hidden, f.clientClose) &&
                          resolve(module, "jack_set_process_callback", hidden, f.setProcessCallback) &&
                          resolve(module, "jack_set_sample_rate_callback", hidden, f.setSampleRateCallback) &&
                          resolve(module, "jack_on_shutdown", hidden, f.onShutdown) &&
                          resolve(module, "jack_activate", hidden, f.activate) &&
                          resolve(module, "jack_deactivate", hidden, f.deactivate) &&
                          resolve(module, "jack_port_register", hidden, f.portRegister) &&
                          resolve(module, "jack_port_unregister", hidden, f.portUnregister) &&
                          resolve(module, "jack_port_get_buffer", hidden, f.portGetBuffer) &&
                          resolve(module, "jack_port_get_connections", hidden, f.portGetConnections) &&
                          resolve(module, "jack_get_sample_rate", hidden, f.getSampleRate) &&
                          resolve(module, "jack_get_buffer_size", hidden, f.getBufferSize) &&
                          resolve(module, "jack_port_get_total_latency", hidden, f.portGetTotalLatency) &&
                          resolve(module, "jack_set_buffer_size_callback", hidden, f.setBufferSizeCallback);
    if (!complete) {
        dlclose(module);
        return true;
    }
    resolve(module, "jack_set_xrun_callback", hidden, f.setXRunCallback);
    resolve(module, "jack_set_error_function", hidden, f.setErrorFunction);
    resolve(module, "jack_set_info_function", hidden, f.setInfoFunction);
    resolve(module, "jack_port_name", hidden, f.portName);
    resolve(module, "jack_connect", hidden, f.connect);
    resolve(module, "jack_get_ports", hidden, f.getPorts);
    resolve(module, "jack_free", hidden, f.free);
    resolve(module, "jack_port_by_name", hidden, f.portByName);
    resolve(module, "jack_client_thread_id", hidden, f.clientThreadId);
    resolve(module, "jack_set_thread_init_callback", hidden, f.setThreadInitCallback);
    // Before any client is opened: a start without a server makes the
    // library report five lines, which belong in the log, not on the
    // user's terminal.
    if (f.setErrorFunction) f.setErrorFunction(&libraryError);
    if (f.setInfoFunction) f.setInfoFunction(&libraryInfo);
    m_module = module;
    m_functions = std::move(table);
    m_holder = std::make_unique<JackClientHolder>(*m_functions);
    m_watcher = std::make_unique<ShutdownWatcher>();
    m_watcher->thread = std::thread([this] {
        for (;;) {
            while (sem_wait(&m_holder->shutdownSignal()) != 0 && errno == EINTR) {
            }
            if (m_watcher->quit.load(std::memory_order_acquire)) return;
            followServerShutdown();
        }
    });
    listDevice();
    return true;
}

void JackDriver::listDevice() { addDevice(new JackAudioDevice(this, *m_holder)); }

void JackDriver::followServerShutdown()
{
    if (!m_holder || !m_holder->serverGone()) return;
    // Said in the log (not from the handler, which may run on the server's
    // own notification thread): a run whose audio stops with the server is
    // otherwise silent about why the decks went quiet.
    deliverJackMessage(true, "The Jack server shut the audio client down (server stopped or client dropped); "
                             "the Jack audio device is listed again and must be reopened.");
    m_holder->waitForClientThreads();
    Hcy::GP::CriticalSectionGuard hold(listLock());
    // Reported removed: the engine stops and closes it, which gives the
    // dead client back; a client still held is closed here.
    removeAllDevices();
    while (jack_client_t* client = m_holder->client()) m_holder->release(client);
    listDevice();
}

void JackDriver::stopWatcher()
{
    if (!m_watcher) return;
    m_watcher->quit.store(true, std::memory_order_release);
    sem_post(&m_holder->shutdownSignal());
    m_watcher->thread.join();
    m_watcher.reset();
}

void JackDriver::unload()
{
    m_holder.reset();
    m_functions.reset();
    if (m_module) dlclose(m_module);
    m_module = nullptr;
}

void JackDriver::shutdown()
{
    // The watcher must not follow a server shutdown while the driver takes
    // itself apart.
    stopWatcher();
    removeAllDevices();
    unload();
}

int32_t JackDriver::clientUserCount() const { return m_holder ? m_holder->users() : 0; }

void* JackDriver::clientHandle() const { return m_holder ? m_holder->client() : nullptr; }

uint64_t JackDriver::xrunCount() const { return m_holder ? m_holder->xruns() : 0; }

void JackDriver::failNextActivationForTest() { g_failNextActivation.store(true); }

} // namespace Hcy::QSA
