// The MIDI system on the ALSA sequencer. Every opened port is a sequencer
// client of its own with one port connected to the device's port, so each
// input has its own event queue and descriptor for its reader thread.
// Events are turned into bytes and back with ALSA's MIDI event coder;
// system-exclusive data travels as it is.
//
// A watcher thread of its own, a client subscribed to the system's announce
// port, hears ports start and end: it tells the listener, and it counts the
// starts of each address, so that a port that ended and started again at
// the same address (a USB controller that re-enumerates is given its card's
// client number back) lists another instance.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "libs/qsa/MidiSystem.h"
#include "libs/qsa/PollWake.h"

namespace Hcy::QSA {

namespace {

// Sequencer clients of ours are named so that our own ports are never
// listed as devices.
constexpr const char* kClientName = "Sorvane MIDI";

struct SeqHandle {
    snd_seq_t* seq = nullptr;
    ~SeqHandle()
    {
        if (seq) snd_seq_close(seq);
    }
};

bool parseAddress(const std::string& address, snd_seq_addr_t& out)
{
    return snd_seq_parse_address(nullptr, &out, address.c_str()) == 0;
}

// One client with one port of our own connected to `address`.
bool openConnected(SeqHandle& handle, const std::string& address, bool input, int& ourPort)
{
    snd_seq_addr_t peer;
    if (!parseAddress(address, peer)) return false;
    if (snd_seq_open(&handle.seq, "default", input ? SND_SEQ_OPEN_INPUT : SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) {
        handle.seq = nullptr;
        return false;
    }
    snd_seq_set_client_name(handle.seq, kClientName);
    const unsigned caps = input ? (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)
                                : (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    ourPort = snd_seq_create_simple_port(handle.seq, input ? "in" : "out", caps | SND_SEQ_PORT_CAP_NO_EXPORT,
                                         SND_SEQ_PORT_TYPE_APPLICATION);
    if (ourPort < 0) return false;
    const int connected = input ? snd_seq_connect_from(handle.seq, ourPort, peer.client, peer.port)
                                : snd_seq_connect_to(handle.seq, ourPort, peer.client, peer.port);
    return connected == 0;
}

class AlsaInput : public MidiByteInput {
public:
    bool open(const std::string& address)
    {
        int port = -1;
        if (!openConnected(m_handle, address, true, port)) return false;
        pollfd pfd{};
        if (snd_seq_poll_descriptors(m_handle.seq, &pfd, 1, POLLIN) != 1) return false;
        m_descriptor = pfd.fd;
        return snd_midi_event_new(256, &m_decoder) == 0;
    }
    ~AlsaInput() override
    {
        if (m_decoder) snd_midi_event_free(m_decoder);
    }

    int descriptor() const override { return m_descriptor; }

    int read(uint8_t* bytes, uint32_t capacity) override
    {
        uint32_t count = 0;
        while (count < capacity) {
            // Data of an event that did not fit the last call comes first.
            if (m_pendingLength) {
                const uint32_t n = std::min<uint32_t>(m_pendingLength, capacity - count);
                std::memcpy(bytes + count, m_pending, n);
                std::memmove(m_pending, m_pending + n, m_pendingLength - n);
                m_pendingLength -= n;
                count += n;
                continue;
            }
            snd_seq_event_t* event = nullptr;
            const int got = snd_seq_event_input(m_handle.seq, &event);
            if (got == -EAGAIN || got == -ENOSPC || !event) break;
            if (got < 0) return count ? int(count) : -1;
            if (event->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED || event->type == SND_SEQ_EVENT_PORT_EXIT) {
                m_gone = true;
                break;
            }
            if (event->type == SND_SEQ_EVENT_SYSEX) {
                const auto* data = static_cast<const uint8_t*>(event->data.ext.ptr);
                appendPending(data, event->data.ext.len);
                continue;
            }
            uint8_t encoded[16];
            const long n = snd_midi_event_decode(m_decoder, encoded, sizeof encoded, event);
            if (n > 0) appendPending(encoded, uint32_t(n));
        }
        if (count == 0 && m_gone) return -1;
        return int(count);
    }

private:
    void appendPending(const uint8_t* data, uint32_t length)
    {
        if (length > sizeof m_pending - m_pendingLength) length = uint32_t(sizeof m_pending - m_pendingLength);
        std::memcpy(m_pending + m_pendingLength, data, length);
        m_pendingLength += length;
    }

    SeqHandle m_handle;
    snd_midi_event_t* m_decoder = nullptr;
    int m_descriptor = -1;
    bool m_gone = false;
    uint8_t m_pending[8192];
    uint32_t m_pendingLength = 0;
};

class AlsaOutput : public MidiByteOutput {
public:
    bool open(const std::string& address)
    {
        if (!openConnected(m_handle, address, false, m_port)) return false;
        // The coder emits long system-exclusive messages in pieces of this
        // size; the sequencer joins nothing, the receiver's parser does.
        return snd_midi_event_new(1024, &m_encoder) == 0;
    }
    ~AlsaOutput() override
    {
        if (m_encoder) snd_midi_event_free(m_encoder);
    }

    bool write(const uint8_t* bytes, uint32_t count) override
    {
        bool ok = true;
        for (uint32_t i = 0; i < count; ++i) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            if (snd_midi_event_encode_byte(m_encoder, bytes[i], &event) != 1) continue;
            snd_seq_ev_set_source(&event, m_port);
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            // A full output pool means the receiver is slow: wait for room
            // rather than lose a message (this runs on the port's writer).
            int sent;
            while ((sent = snd_seq_event_output_direct(m_handle.seq, &event)) == -EAGAIN) {
                pollfd pfd{};
                if (snd_seq_poll_descriptors(m_handle.seq, &pfd, 1, POLLOUT) == 1) ::poll(&pfd, 1, 10);
            }
            if (sent < 0) ok = false;
        }
        return ok;
    }

private:
    SeqHandle m_handle;
    snd_midi_event_t* m_encoder = nullptr;
    int m_port = -1;
};

std::string addressText(int client, int port) { return std::to_string(client) + ":" + std::to_string(port); }

class AlsaMidiSystem : public MidiSystem {
public:
    ~AlsaMidiSystem() override
    {
        if (m_watcher.joinable()) {
            m_stop.signal();
            m_watcher.join();
        }
    }

    bool open()
    {
        if (snd_seq_open(&m_handle.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            m_handle.seq = nullptr;
            return false;
        }
        snd_seq_set_client_name(m_handle.seq, kClientName);
        startWatcher();
        return true;
    }

    void setPortsChanged(PortsChanged changed) override
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        m_changed = std::move(changed);
    }

    bool listPorts(bool output, std::vector<Port>& ports) override
    {
        ports.clear();
        if (!m_handle.seq) return false;
        // Our inputs read from ports others can be read from, and our
        // outputs write to ports others can write to.
        const unsigned wanted = output ? (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)
                                       : (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(m_handle.seq, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            // Client 0 is the sequencer's own (timer, announcements).
            if (id == SND_SEQ_CLIENT_SYSTEM) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(m_handle.seq, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
                if (!(snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC)) continue;
                std::string address = addressText(id, snd_seq_port_info_get_port(port));
                const uint64_t instance = startsOf(address);
                ports.push_back({snd_seq_port_info_get_name(port), std::move(address), instance});
            }
        }
        return true;
    }

    std::unique_ptr<MidiByteInput> openInput(const std::string& address) override
    {
        auto input = std::make_unique<AlsaInput>();
        if (!input->open(address)) return nullptr;
        return input;
    }

    std::unique_ptr<MidiByteOutput> openOutput(const std::string& address) override
    {
        auto output = std::make_unique<AlsaOutput>();
        if (!output->open(address)) return nullptr;
        return output;
    }

private:
    // The starts the watcher heard at the address (0: none since the
    // system opened).
    uint64_t startsOf(const std::string& address)
    {
        std::lock_guard<std::mutex> hold(m_startsLock);
        auto it = m_starts.find(address);
        return it == m_starts.end() ? 0 : it->second;
    }

    // A client of its own for the announcements (a sequencer handle is not
    // shared between threads); without it the listener is never told, and
    // the ports are still listed.
    void startWatcher()
    {
        if (snd_seq_open(&m_announce.seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            m_announce.seq = nullptr;
            return;
        }
        snd_seq_set_client_name(m_announce.seq, kClientName);
        const int port = snd_seq_create_simple_port(m_announce.seq, "announce",
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0 ||
            snd_seq_connect_from(m_announce.seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
            snd_seq_close(m_announce.seq);
            m_announce.seq = nullptr;
            return;
        }
        m_watcher = std::thread([this] { watch(); });
    }

    void watch()
    {
        pthread_setname_np(pthread_self(), "MIDI announce");
        pollfd fds[2] = {{-1, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        if (snd_seq_poll_descriptors(m_announce.seq, &fds[0], 1, POLLIN) != 1) return;
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool changed = false;
            for (;;) {
                snd_seq_event_t* event = nullptr;
                const int got = snd_seq_event_input(m_announce.seq, &event);
                if (got == -ENOSPC) continue; // the input overran: what is left still counts
                if (got < 0 || !event) break;
                changed |= heard(*event);
            }
            if (!changed) continue;
            std::lock_guard<std::mutex> hold(m_listenerLock);
            if (m_changed) m_changed();
        }
    }

    // Whether the event may change a list. Ports of our own (no export:
    // the ones we connect with) start and end as we open and close them
    // and change none; a port that ended cannot be asked any more and is
    // told whoever it was.
    bool heard(const snd_seq_event_t& event)
    {
        switch (event.type) {
        case SND_SEQ_EVENT_PORT_START: {
            const snd_seq_addr_t& at = event.data.addr;
            snd_seq_port_info_t* info;
            snd_seq_port_info_alloca(&info);
            if (snd_seq_get_any_port_info(m_announce.seq, at.client, at.port, info) == 0 &&
                (snd_seq_port_info_get_capability(info) & SND_SEQ_PORT_CAP_NO_EXPORT))
                return false;
            std::lock_guard<std::mutex> hold(m_startsLock);
            ++m_starts[addressText(at.client, at.port)];
            return true;
        }
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
        case SND_SEQ_EVENT_CLIENT_EXIT: return true;
        default: return false;
        }
    }

    SeqHandle m_handle;
    SeqHandle m_announce;
    std::thread m_watcher;
    PollWake m_stop;
    std::mutex m_startsLock;
    std::map<std::string, uint64_t> m_starts;
    std::mutex m_listenerLock;
    PortsChanged m_changed;
};

} // namespace

std::unique_ptr<MidiSystem> createAlsaMidiSystem()
{
    auto system = std::make_unique<AlsaMidiSystem>();
    if (!system->open()) return nullptr;
    return system;
}

} // namespace Hcy::QSA
