// The MIDI system over JACK MIDI: the MIDI ports of the other clients of
// the running JACK server, opened through MIDI ports of a client of our
// own ("HcySorvane MIDI") connected to them. The client library is loaded
// at run time, as the audio driver loads it.
//
// Threads: JACK's process thread moves the bytes: it copies each input
// port's events into that port's ring and wakes its reader through an
// eventfd, and drains each output port's ring into the port's buffer. It
// takes no lock and allocates nothing; ports are published to it through
// atomic slots, and a port taken out is freed only after a process cycle
// has passed without it. JACK's notification thread tells the listener of
// other clients' MIDI ports that are registered and of any port that is
// unregistered (a port gone can no longer be asked its type or owner).

#include "libs/qsa/MidiSystem.h"

#include "libs/qsa/JackClientEnd.h"
#include "libs/qsa/JackClientOpen.h"
#include "libs/qsa/JackConnections.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Hcy::QSA {

namespace {

constexpr const char* kClientName = "HcySorvane MIDI";
constexpr size_t kSlots = 64;
constexpr uint32_t kRingSize = 1 << 16; // bytes per port and direction

struct JackMidiFunctions {
    decltype(&jack_client_open) clientOpen = nullptr;
    decltype(&jack_client_close) clientClose = nullptr;
    decltype(&jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&jack_on_shutdown) onShutdown = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_deactivate) deactivate = nullptr;
    // Optional: a thread a failed activation left is ended before the
    // client is closed (without them the client is kept).
    decltype(&jack_client_thread_id) clientThreadId = nullptr;
    decltype(&jack_set_thread_init_callback) setThreadInitCallback = nullptr;
    decltype(&jack_port_register) portRegister = nullptr;
    decltype(&jack_port_unregister) portUnregister = nullptr;
    decltype(&jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&jack_port_name) portName = nullptr;
    decltype(&jack_get_ports) getPorts = nullptr;
    decltype(&jack_free) free = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_midi_get_event_count) eventCount = nullptr;
    decltype(&jack_midi_event_get) eventGet = nullptr;
    decltype(&jack_midi_clear_buffer) clearBuffer = nullptr;
    decltype(&jack_midi_event_write) eventWrite = nullptr;
    // The server's frame time at the start of the cycle now running, the
    // same for every client of the server.
    decltype(&jack_last_frame_time) lastFrameTime = nullptr;
    decltype(&jack_get_buffer_size) getBufferSize = nullptr;
    // Optional: without them the listener is never told, and every port is
    // instance 0.
    decltype(&jack_set_port_registration_callback) setPortRegistrationCallback = nullptr;
    decltype(&jack_port_by_id) portById = nullptr;
    decltype(&jack_port_type) portType = nullptr;
    decltype(&jack_port_is_mine) portIsMine = nullptr;

    static void libraryError(const char* text) { deliverJackMessage(true, text); }
    static void libraryInfo(const char* text) { deliverJackMessage(false, text); }

    bool load()
    {
        void* module = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) return false;
        auto get = [module](const char* name, auto& into) {
            into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(dlsym(module, name));
            return into != nullptr;
        };
        // Before any client is opened: the library's lines (a start without
        // a server gives five) belong in the program's log, not on the
        // user's terminal, as for the audio driver's.
        void (*setErrorFunction)(void (*)(const char*)) = nullptr;
        void (*setInfoFunction)(void (*)(const char*)) = nullptr;
        if (get("jack_set_error_function", setErrorFunction)) setErrorFunction(&libraryError);
        if (get("jack_set_info_function", setInfoFunction)) setInfoFunction(&libraryInfo);
        get("jack_client_thread_id", clientThreadId);
        get("jack_set_thread_init_callback", setThreadInitCallback);
        get("jack_set_port_registration_callback", setPortRegistrationCallback);
        get("jack_port_by_id", portById);
        get("jack_port_type", portType);
        get("jack_port_is_mine", portIsMine);
        return get("jack_client_open", clientOpen) && get("jack_client_close", clientClose) &&
               get("jack_set_process_callback", setProcessCallback) && get("jack_on_shutdown", onShutdown) &&
               get("jack_activate", activate) && get("jack_deactivate", deactivate) && get("jack_port_register", portRegister) &&
               get("jack_port_unregister", portUnregister) && get("jack_port_get_buffer", portGetBuffer) &&
               get("jack_port_name", portName) && get("jack_get_ports", getPorts) && get("jack_free", free) &&
               get("jack_connect", connect) && get("jack_midi_get_event_count", eventCount) &&
               get("jack_midi_event_get", eventGet) && get("jack_midi_clear_buffer", clearBuffer) &&
               get("jack_midi_event_write", eventWrite) && get("jack_last_frame_time", lastFrameTime) &&
               get("jack_get_buffer_size", getBufferSize);
    }
};

// A message's frame in the ring: 2 bytes, this one for none.
constexpr uint16_t kRingNoFrame = 0xFFFF;

// One writer, one reader; whole messages as [length: 2 bytes][frame:
// FrameBytes bytes][bytes] (outputs), raw bytes (inputs).
template <uint32_t FrameBytes>
class ByteRingOf {
public:
    uint32_t freeSpace() const
    {
        return kRingSize - (m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
    }
    uint32_t used() const { return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire); }
    // Where the next message is read and where the writer has come to
    // (positions wrap: compared by their difference).
    uint32_t readPosition() const { return m_read.load(std::memory_order_relaxed); }
    uint32_t writePosition() const { return m_write.load(std::memory_order_acquire); }
    bool push(const uint8_t* bytes, uint32_t count, uint32_t frame)
    {
        if (count > 0xFFFF || count + 2 + FrameBytes > freeSpace()) return false;
        uint32_t w = m_write.load(std::memory_order_relaxed);
        put(w++, uint8_t(count >> 8));
        put(w++, uint8_t(count));
        for (uint32_t b = FrameBytes; b-- > 0;) put(w++, uint8_t(frame >> (8 * b)));
        for (uint32_t i = 0; i < count; ++i) put(w++, bytes[i]);
        m_write.store(w, std::memory_order_release);
        return true;
    }
    // The first message into out (room `capacity`) and its frame, left in
    // the ring until skip(): its length, 0 when none waits, or -1 when it
    // does not fit (skip it: dropped).
    int32_t peek(uint8_t* out, uint32_t capacity, uint32_t& frame) const
    {
        if (used() < 2 + FrameBytes) return 0;
        uint32_t r = m_read.load(std::memory_order_relaxed);
        const uint32_t count = uint32_t(get(r)) << 8 | get(r + 1);
        r += 2;
        frame = 0;
        for (uint32_t b = 0; b < FrameBytes; ++b) frame = frame << 8 | get(r++);
        if (count > capacity) return -1;
        for (uint32_t i = 0; i < count; ++i) out[i] = get(r + i);
        return int32_t(count);
    }
    // Past the first message (one peek saw).
    void skip()
    {
        const uint32_t r = m_read.load(std::memory_order_relaxed);
        const uint32_t count = uint32_t(get(r)) << 8 | get(r + 1);
        m_read.store(r + 2 + FrameBytes + count, std::memory_order_release);
    }
    // Raw bytes for the reader of an input: up to capacity.
    uint32_t takeBytes(uint8_t* out, uint32_t capacity)
    {
        uint32_t r = m_read.load(std::memory_order_relaxed);
        const uint32_t n = std::min(capacity, used());
        for (uint32_t i = 0; i < n; ++i) out[i] = get(r + i);
        m_read.store(r + n, std::memory_order_release);
        return n;
    }
    bool pushBytes(const uint8_t* bytes, uint32_t count)
    {
        if (count > freeSpace()) return false;
        uint32_t w = m_write.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < count; ++i) put(w++, bytes[i]);
        m_write.store(w, std::memory_order_release);
        return true;
    }

private:
    void put(uint32_t at, uint8_t v) { m_data[at % kRingSize] = v; }
    uint8_t get(uint32_t at) const { return m_data[at % kRingSize]; }
    std::array<uint8_t, kRingSize> m_data{};
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
};
// The port's own thread's messages, placed by the cycle that takes them.
using ByteRing = ByteRingOf<2>;
// The audio thread's messages, each with the server frame it is due at.
using StampedRing = ByteRingOf<4>;

// Outputs: a short message due beyond the cycle that took it (the
// engine's output runs ahead of the device block that sent it), or one
// the cycle's buffer had no room for, kept for the cycle it falls in. The
// process thread's alone.
struct DeferredMessage {
    static constexpr uint32_t kBytes = 16;
    jack_nframes_t due = 0; // the server's frame time
    uint8_t length = 0;
    uint8_t bytes[kBytes] = {};
};

struct JackPortSlot {
    jack_port_t* port = nullptr;
    bool output = false;
    ByteRing ring;
    // Outputs only (an input reads `ring` alone): what the audio thread
    // wrote from its block (writeFromBlock).
    std::unique_ptr<StampedRing> stamped;
    // Kept messages, in the order they go.
    std::array<DeferredMessage, 64> deferred{};
    size_t deferredCount = 0;
    // Outputs: `ring` holds messages a cycle could not take (the store
    // above full, or one too long for it): those before ringBacklogEnd are
    // placed by that cycle, which began at ringBase.
    bool ringBacklog = false;
    jack_nframes_t ringBase = 0;
    uint32_t ringBacklogEnd = 0;
    // Outputs: the frame time the message placed last was due at; no
    // message is placed before it (process thread).
    jack_nframes_t lastDue = 0;
    bool anyPlaced = false;
    int wake = -1; // inputs: readable while bytes wait
    std::atomic<bool> gone{false};
    std::atomic<uint64_t> dropped{0};
};

class JackMidiSystem : public MidiSystem {
public:
    JackMidiSystem() = default;
    ~JackMidiSystem() override
    {
        // A client whose server went away is left as it is: once a server
        // of the same name runs again, the library crashes closing it.
        if (m_client && !m_serverGone.load(std::memory_order_acquire)) m_f.clientClose(m_client);
    }

    bool open()
    {
        if (!m_f.load()) return false;
        jack_status_t status{};
        JackOpenMessages messages;
        m_client = openJackClient(m_f.clientOpen, kClientName, status);
        messages.finish(!m_client && (status & JackServerFailed) != 0);
        if (!m_client) return false;
        m_period.store(m_f.getBufferSize(m_client), std::memory_order_relaxed);
        m_f.setProcessCallback(m_client, &JackMidiSystem::process, this);
        m_f.onShutdown(m_client, &JackMidiSystem::shutdown, this);
        // Before activation, as JACK wants its callbacks.
        if (m_f.setPortRegistrationCallback)
            m_f.setPortRegistrationCallback(m_client, &JackMidiSystem::portRegistered, this);
        // A failed activation may leave the library's process thread
        // starting: the client is then ended so that the thread never runs
        // on a freed one (see JackClientEnd.h).
        const JackEndCalls calls{m_f.deactivate, m_f.clientClose, m_f.clientThreadId, m_f.setThreadInitCallback};
        m_threads = std::make_unique<JackClientThreads>();
        m_threads->watch(calls, m_client);
        if (activateJackClient(m_f.activate, m_client) != 0) {
            endAfterFailedActivation(calls, m_client, std::move(m_threads), [this](jack_client_t* kept) {
                m_f.setProcessCallback(kept, nullptr, nullptr);
                m_f.onShutdown(kept, nullptr, nullptr);
                if (m_f.setPortRegistrationCallback) m_f.setPortRegistrationCallback(kept, nullptr, nullptr);
            });
            m_client = nullptr;
            return false;
        }
        return true;
    }

    bool listPorts(bool output, std::vector<Port>& ports) override
    {
        ports.clear();
        if (!m_client || m_serverGone.load(std::memory_order_acquire)) return false;
        // We read from the other clients' outputs and write to their inputs.
        const char** names =
            m_f.getPorts(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, output ? JackPortIsInput : JackPortIsOutput);
        if (!names) return true;
        const size_t ownLength = std::strlen(kClientName);
        for (const char** p = names; *p; ++p) {
            const std::string name = *p;
            if (name.size() > ownLength && name.compare(0, ownLength, kClientName) == 0 && name[ownLength] == ':')
                continue;
            ports.push_back(Port{name, name, registrationOf(name)});
        }
        m_f.free(names);
        return true;
    }

    std::unique_ptr<MidiByteInput> openInput(const std::string& address) override;
    std::unique_ptr<MidiByteOutput> openOutput(const std::string& address) override;

    void setPortsChanged(PortsChanged changed) override
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        m_changed = std::move(changed);
    }

    // Makes a port of ours, connects it, and publishes it to the process
    // thread; null when any step fails.
    std::shared_ptr<JackPortSlot> attach(const std::string& address, bool output)
    {
        if (!m_client || m_serverGone.load(std::memory_order_acquire)) return nullptr;
        std::lock_guard<std::mutex> hold(m_lock);
        size_t index = kSlots;
        for (size_t i = 0; i < kSlots; ++i)
            if (!m_owned[i]) {
                index = i;
                break;
            }
        if (index == kSlots) return nullptr;
        auto slot = std::make_shared<JackPortSlot>();
        slot->output = output;
        if (output) slot->stamped = std::make_unique<StampedRing>();
        std::string own(output ? "out_" : "in_");
        own += std::to_string(++m_made);
        slot->port = m_f.portRegister(m_client, own.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                      output ? JackPortIsOutput : JackPortIsInput, 0);
        if (!slot->port) return nullptr;
        if (!output) slot->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        const std::string ours = m_f.portName(slot->port);
        const int connected = output ? m_f.connect(m_client, ours.c_str(), address.c_str())
                                     : m_f.connect(m_client, address.c_str(), ours.c_str());
        if ((connected != 0 && connected != EEXIST) || (!output && slot->wake < 0)) {
            m_f.portUnregister(m_client, slot->port);
            if (slot->wake >= 0) ::close(slot->wake);
            return nullptr;
        }
        m_owned[index] = slot;
        m_slots[index].store(slot.get(), std::memory_order_release);
        return slot;
    }

    void detach(const std::shared_ptr<JackPortSlot>& slot)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < kSlots; ++i) {
            if (m_owned[i] != slot) continue;
            m_slots[i].store(nullptr, std::memory_order_release);
            waitForCycle();
            if (!m_serverGone.load(std::memory_order_acquire)) m_f.portUnregister(m_client, slot->port);
            if (slot->wake >= 0) ::close(slot->wake);
            m_owned[i].reset();
            return;
        }
    }

    bool serverGone() const { return m_serverGone.load(std::memory_order_acquire); }

    // The audio thread, inside a cycle of the server: the frame time `frame`
    // frames into the next cycle.
    jack_nframes_t dueInNextCycle(int32_t frame) const
    {
        return m_f.lastFrameTime(m_client) + m_period.load(std::memory_order_relaxed) + jack_nframes_t(std::max(frame, 0));
    }

private:
    // A cycle that began after the slot was taken out has ended: the
    // process thread holds it no more. Bounded: a stopped server runs none.
    void waitForCycle()
    {
        const uint64_t seen = m_cycles.load(std::memory_order_acquire);
        for (int i = 0; i < 200 && !m_serverGone.load(std::memory_order_acquire); ++i) {
            if (m_cycles.load(std::memory_order_acquire) >= seen + 2) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Both null once cleared from a client kept open after a failed
    // activation.
    static int process(jack_nframes_t frames, void* self)
    {
        return self ? static_cast<JackMidiSystem*>(self)->run(frames) : 0;
    }
    // The instance of a port: which registration under its name it is (0:
    // one registered before the system opened). JACK's own port ids, and
    // the uuids made of them, are used again for the next port registered.
    uint64_t registrationOf(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_registrationLock);
        auto it = m_registrations.find(name);
        return it == m_registrations.end() ? 0 : it->second;
    }

    // JACK's notification thread (no process thread: it may lock and
    // allocate). A registration of ours (the ports we connect with) or of
    // a port that is no MIDI port changes no list; a removal is told
    // whatever it was (the port is released before JACK tells of it, so its
    // type and owner read as nobody's audio port's).
    static void portRegistered(jack_port_id_t id, int registered, void* self)
    {
        if (!self) return;
        auto* system = static_cast<JackMidiSystem*>(self);
        if (registered && system->m_f.portById) {
            jack_port_t* port = system->m_f.portById(system->m_client, id);
            if (!port) return;
            if (system->m_f.portIsMine && system->m_f.portIsMine(system->m_client, port)) return;
            if (system->m_f.portType) {
                const char* type = system->m_f.portType(port);
                if (!type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return;
            }
            if (const char* name = system->m_f.portName(port)) {
                std::lock_guard<std::mutex> hold(system->m_registrationLock);
                system->m_registrations[name] = ++system->m_registrationCount;
            }
        }
        std::lock_guard<std::mutex> hold(system->m_listenerLock);
        if (system->m_changed) system->m_changed();
    }

    static void shutdown(void* self)
    {
        if (!self) return;
        auto* system = static_cast<JackMidiSystem*>(self);
        system->m_serverGone.store(true, std::memory_order_release);
        for (auto& s : system->m_slots)
            if (JackPortSlot* slot = s.load(std::memory_order_acquire)) {
                slot->gone.store(true, std::memory_order_release);
                if (slot->wake >= 0) {
                    const uint64_t one = 1;
                    [[maybe_unused]] ssize_t n = ::write(slot->wake, &one, sizeof one);
                }
            }
    }

    // JACK's process thread: no lock, no allocation.
    int run(jack_nframes_t frames)
    {
        m_period.store(frames, std::memory_order_relaxed);
        const jack_nframes_t cycleStart = m_f.lastFrameTime(m_client);
        for (auto& s : m_slots) {
            JackPortSlot* slot = s.load(std::memory_order_acquire);
            if (!slot) continue;
            void* buffer = m_f.portGetBuffer(slot->port, frames);
            if (!buffer) continue;
            if (slot->output) {
                writeOutput(*slot, buffer, frames, cycleStart);
            } else {
                const uint32_t count = m_f.eventCount(buffer);
                bool any = false;
                for (uint32_t i = 0; i < count; ++i) {
                    jack_midi_event_t event;
                    if (m_f.eventGet(&event, buffer, i) != 0) continue;
                    if (slot->ring.pushBytes(event.buffer, uint32_t(event.size)))
                        any = true;
                    else
                        slot->dropped.fetch_add(1);
                }
                if (any) {
                    const uint64_t one = 1;
                    [[maybe_unused]] ssize_t n = ::write(slot->wake, &one, sizeof one);
                }
            }
        }
        m_cycles.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    // Each message at its due frame: one the audio thread wrote from its
    // block (the stamped ring) at its frame of the cycle after that block;
    // one of the port's thread at its frame of the cycle that takes it; one
    // with no frame with the message before it. One due before this cycle
    // (late) goes at the cycle's start. Never before a message placed
    // earlier: the port takes events in time order only, and a message due
    // before one sent ahead of it (two blocks' messages meeting in one
    // cycle) would overtake it; it goes with that one instead.
    //
    // Nothing goes early and nothing overtakes: once a message waits (due
    // beyond this cycle, or the cycle's buffer full), every one after it
    // waits too, in the order they go. A waiting message is kept in the
    // slot's store; once that is full (or for one too long for it), the
    // rest stay in their rings, in order, and this cycle takes no more of
    // them; they keep their due frames (the port thread's counted from the
    // cycle that could not take them; those written while a backlog is
    // still waiting from the cycle that reaches them). Only a message that
    // does not fit an empty buffer is dropped (counted). Process thread: no
    // lock, no allocation.
    void writeOutput(JackPortSlot& slot, void* buffer, jack_nframes_t frames, jack_nframes_t cycleStart)
    {
        m_f.clearBuffer(buffer);
        const jack_nframes_t cycleEnd = frames > 0 ? frames - 1 : 0;
        jack_nframes_t last = 0;
        bool written = false;
        // The buffer took no more: the rest waits for the next cycle.
        bool full = false;
        // False when the message must wait (the buffer full).
        const auto write = [&](const uint8_t* bytes, size_t length, jack_nframes_t at) {
            if (full) return false;
            at = std::max(last, std::min(at, cycleEnd));
            if (m_f.eventWrite(buffer, at, bytes, length) == 0) {
                last = at;
                written = true;
                return true;
            }
            if (written) {
                full = true;
                return false;
            }
            // It would not fit any cycle's buffer.
            slot.dropped.fetch_add(1);
            return true;
        };
        // Frame times wrap: compared by their difference.
        const auto offset = [cycleStart](jack_nframes_t due) { return int32_t(due - cycleStart); };
        size_t kept = 0;
        for (size_t i = 0; i < slot.deferredCount; ++i) {
            DeferredMessage& d = slot.deferred[i];
            if (kept == 0 && offset(d.due) < int32_t(frames) &&
                write(d.bytes, d.length, jack_nframes_t(std::max(offset(d.due), 0))))
                continue;
            slot.deferred[kept++] = d;
        }
        slot.deferredCount = kept;
        // Nothing earlier than this cycle's start, nor than the message
        // placed last.
        jack_nframes_t floor = slot.anyPlaced && offset(slot.lastDue) > 0 ? slot.lastDue : cycleStart;
        // Something waits: what comes after it waits too.
        bool waiting = kept > 0 || full;
        // A message taken (placed or kept), or false: it stays in its ring
        // and nothing more is taken this cycle.
        const auto take = [&](const uint8_t* bytes, int32_t n, jack_nframes_t& due) {
            if (int32_t(due - floor) < 0) due = floor;
            const int32_t at = offset(due);
            if (!waiting && at < int32_t(frames) && write(bytes, size_t(n), jack_nframes_t(std::max(at, 0)))) {
                floor = due;
                return true;
            }
            waiting = true;
            if (uint32_t(n) > DeferredMessage::kBytes || slot.deferredCount == slot.deferred.size()) return false;
            DeferredMessage& d = slot.deferred[slot.deferredCount++];
            d.due = due;
            d.length = uint8_t(n);
            std::memcpy(d.bytes, bytes, size_t(n));
            floor = due;
            return true;
        };
        uint8_t message[1024];
        uint32_t frame = kRingNoFrame;
        bool stopped = false;
        for (int32_t n; !stopped && (n = slot.ring.peek(message, sizeof message, frame)) != 0;) {
            if (n < 0) {
                slot.ring.skip();
                slot.dropped.fetch_add(1);
                continue;
            }
            const bool backlog = slot.ringBacklog && int32_t(slot.ringBacklogEnd - slot.ring.readPosition()) > 0;
            slot.ringBacklog = backlog;
            jack_nframes_t due = frame == kRingNoFrame ? floor : (backlog ? slot.ringBase : cycleStart) + frame;
            if (take(message, n, due)) {
                slot.ring.skip();
            } else {
                if (!backlog) {
                    slot.ringBacklog = true;
                    slot.ringBase = cycleStart;
                    slot.ringBacklogEnd = slot.ring.writePosition();
                }
                stopped = true;
            }
        }
        for (int32_t n; !stopped && (n = slot.stamped->peek(message, sizeof message, frame)) != 0;) {
            if (n < 0) {
                slot.stamped->skip();
                slot.dropped.fetch_add(1);
                continue;
            }
            jack_nframes_t due = frame;
            if (take(message, n, due))
                slot.stamped->skip();
            else
                stopped = true;
        }
        slot.lastDue = floor;
        slot.anyPlaced = true;
    }

    JackMidiFunctions m_f;
    jack_client_t* m_client = nullptr;
    // The library's threads of the client, as they begin.
    std::unique_ptr<JackClientThreads> m_threads;
    std::mutex m_lock;
    std::array<std::atomic<JackPortSlot*>, kSlots> m_slots{};
    std::array<std::shared_ptr<JackPortSlot>, kSlots> m_owned;
    uint64_t m_made = 0;
    std::atomic<uint64_t> m_cycles{0};
    // The server's cycle length, as the last cycle had it.
    std::atomic<jack_nframes_t> m_period{0};
    std::atomic<bool> m_serverGone{false};
    // The listener, called on the notification thread under this lock.
    std::mutex m_listenerLock;
    PortsChanged m_changed;
    // The last registration heard under each port name.
    std::mutex m_registrationLock;
    std::map<std::string, uint64_t> m_registrations;
    uint64_t m_registrationCount = 0;
};

class JackMidiInput : public MidiByteInput {
public:
    JackMidiInput(JackMidiSystem& system, std::shared_ptr<JackPortSlot> slot) : m_system(system), m_slot(std::move(slot)) {}
    ~JackMidiInput() override { m_system.detach(m_slot); }
    int descriptor() const override { return m_slot->wake; }
    int read(uint8_t* bytes, uint32_t capacity) override
    {
        uint64_t counter = 0;
        [[maybe_unused]] ssize_t n = ::read(m_slot->wake, &counter, sizeof counter);
        const uint32_t got = m_slot->ring.takeBytes(bytes, capacity);
        // More than fitted: the descriptor stays readable for the rest.
        if (m_slot->ring.used() > 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t w = ::write(m_slot->wake, &one, sizeof one);
        }
        if (got == 0 && (m_slot->gone.load(std::memory_order_acquire) || m_system.serverGone())) return -1;
        return int(got);
    }

private:
    JackMidiSystem& m_system;
    std::shared_ptr<JackPortSlot> m_slot;
};

class JackMidiOutput : public MidiByteOutput {
public:
    JackMidiOutput(JackMidiSystem& system, std::shared_ptr<JackPortSlot> slot) : m_system(system), m_slot(std::move(slot)) {}
    ~JackMidiOutput() override { m_system.detach(m_slot); }
    bool write(const uint8_t* bytes, uint32_t count) override { return writeAt(bytes, count, kNoFrame); }
    bool writeFromBlock(const uint8_t* bytes, uint32_t count, int32_t frame) override
    {
        if (m_system.serverGone() || !bytes || count == 0) return false;
        const jack_nframes_t due = m_system.dueInNextCycle(frame);
        // Whole messages, each at the block's frame: all or none, so that
        // a refusal leaves nothing half sent to the caller's other path.
        uint32_t room = 0;
        for (uint32_t start = 0, i = 1; i <= count; ++i)
            if (i == count || ((bytes[i] & 0x80) && bytes[i] != 0xF7)) room += 6 + (i - start), start = i;
        if (room > m_slot->stamped->freeSpace()) return false;
        for (uint32_t start = 0, i = 1; i <= count; ++i) {
            if (i != count && !((bytes[i] & 0x80) && bytes[i] != 0xF7)) continue;
            m_slot->stamped->push(bytes + start, i - start, due);
            start = i;
        }
        return true;
    }
    bool writeAt(const uint8_t* bytes, uint32_t count, int32_t frame) override
    {
        if (m_system.serverGone() || !bytes || count == 0) return false;
        const uint16_t at = frame < 0 ? kRingNoFrame : uint16_t(std::min<int32_t>(frame, kRingNoFrame - 1));
        // Whole messages: a status byte begins each one.
        uint32_t start = 0;
        for (uint32_t i = 1; i <= count; ++i) {
            const bool ends = i == count || ((bytes[i] & 0x80) && bytes[i] != 0xF7);
            if (!ends) continue;
            if (!m_slot->ring.push(bytes + start, i - start, at)) return false;
            start = i;
        }
        return true;
    }

private:
    JackMidiSystem& m_system;
    std::shared_ptr<JackPortSlot> m_slot;
};

std::unique_ptr<MidiByteInput> JackMidiSystem::openInput(const std::string& address)
{
    auto slot = attach(address, false);
    return slot ? std::make_unique<JackMidiInput>(*this, std::move(slot)) : nullptr;
}

std::unique_ptr<MidiByteOutput> JackMidiSystem::openOutput(const std::string& address)
{
    auto slot = attach(address, true);
    return slot ? std::make_unique<JackMidiOutput>(*this, std::move(slot)) : nullptr;
}

} // namespace

std::unique_ptr<MidiSystem> createJackMidiSystem()
{
    auto system = std::make_unique<JackMidiSystem>();
    if (!system->open()) return nullptr;
    return system;
}

} // namespace Hcy::QSA
