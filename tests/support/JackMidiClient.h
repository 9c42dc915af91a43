#pragma once
// A MIDI controller on the test's JACK server: a client with one MIDI
// output port ("out", what the controller sends) and one MIDI input port
// ("in", what it is sent). send queues whole messages for the next cycle;
// what arrives on "in" is kept, message by message, with the frame and the
// cycle of the client it arrived in (arrivals). unregisterOut and
// registerOut take "out" away and bring it back under its name, as a
// controller that re-enumerates.
//
//     TestSupport::JackMidiClient pad("pad");
//     pad.send({0x90, 60, 127});
//     pad.waitForReceived(1, 5000);

#include <jack/jack.h>
#include <jack/midiport.h>

#include "libs/qsa/JackClientOpen.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class JackMidiClient {
public:
    explicit JackMidiClient(const std::string& name)
    {
        jack_status_t status{};
        // Tried again while the server runs: a busy machine can fail an open.
        m_client = Hcy::QSA::openJackClient(jack_client_open, name.c_str(), status);
        if (!m_client) return;
        m_name = jack_get_client_name(m_client);
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &JackMidiClient::process, this);
        if (!m_out || !m_in || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~JackMidiClient()
    {
        if (!m_client) return;
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    JackMidiClient(const JackMidiClient&) = delete;
    JackMidiClient& operator=(const JackMidiClient&) = delete;

    bool ok() const { return m_client != nullptr; }
    std::string outName() const { return m_client ? m_name + ":out" : ""; }
    std::string inName() const { return m_client ? jack_port_name(m_in) : ""; }
    // "out" goes (false when it is not there): the process callback lets
    // go of it first, two cycles before it is unregistered.
    bool unregisterOut()
    {
        jack_port_t* port = nullptr;
        uint64_t from = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            port = m_out;
            m_out = nullptr;
            from = m_cycle;
        }
        if (!m_client || !port) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cycles() < from + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return jack_port_unregister(m_client, port) == 0;
    }
    // "out" again, under its name; false when it is there or cannot be
    // registered.
    bool registerOut()
    {
        if (!m_client) return false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_out) return false;
        }
        jack_port_t* port = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port) return false;
        std::lock_guard<std::mutex> hold(m_lock);
        m_out = port;
        return true;
    }
    uint64_t cycles() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_cycle;
    }

    // The ports connected to "out" (or "in").
    std::vector<std::string> peers(bool ofOut) const
    {
        std::vector<std::string> out;
        if (!m_client) return out;
        jack_port_t* port = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            port = ofOut ? m_out : m_in;
        }
        if (!port) return out;
        if (const char** c = jack_port_get_connections(port)) {
            for (const char** p = c; *p; ++p) out.emplace_back(*p);
            jack_free(c);
        }
        return out;
    }

    struct Arrival {
        std::vector<uint8_t> bytes;
        uint32_t frame = 0;  // within its cycle
        uint64_t cycle = 0;  // the client's cycles, counted from 0
    };
    std::vector<Arrival> arrivals() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_arrivals;
    }
    uint32_t cycleFrames() const { return m_client ? jack_get_buffer_size(m_client) : 0; }
    uint32_t sampleRate() const { return m_client ? jack_get_sample_rate(m_client) : 0; }

    void send(std::vector<uint8_t> message)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pending.push_back(std::move(message));
    }
    std::vector<std::vector<uint8_t>> received() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received;
    }
    // How many messages arrived, without copying them: a poller that copies
    // the whole list under the lock on every round holds up the client's
    // process callback, which the server then throws out.
    size_t receivedCount() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received.size();
    }
    bool waitForReceived(size_t count, int timeoutMs) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (received().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return received().size() >= count;
    }
    // True once every queued message went out.
    bool sent() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pending.empty();
    }

private:
    // A test client: it may wait briefly for the test's lock.
    static int process(jack_nframes_t frames, void* self)
    {
        auto* c = static_cast<JackMidiClient*>(self);
        void* in = jack_port_get_buffer(c->m_in, frames);
        std::lock_guard<std::mutex> hold(c->m_lock);
        // Without "out" (taken away) what is sent waits for it.
        if (c->m_out) {
            void* out = jack_port_get_buffer(c->m_out, frames);
            jack_midi_clear_buffer(out);
            for (const auto& m : c->m_pending) jack_midi_event_write(out, 0, m.data(), m.size());
            c->m_pending.clear();
        }
        const uint32_t n = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) != 0) continue;
            c->m_received.emplace_back(e.buffer, e.buffer + e.size);
            c->m_arrivals.push_back({c->m_received.back(), e.time, c->m_cycle});
        }
        ++c->m_cycle;
        return 0;
    }

    jack_client_t* m_client = nullptr;
    std::string m_name;
    // Under m_lock once the client runs.
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_pending;
    std::vector<std::vector<uint8_t>> m_received;
    std::vector<Arrival> m_arrivals;
    uint64_t m_cycle = 0;
};

} // namespace TestSupport
