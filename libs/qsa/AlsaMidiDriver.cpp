#include "libs/qsa/AlsaMidiDriver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "libs/ab/EventList.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/LibraryLog.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/PollWake.h"

namespace Hcy::QSA {

uint32_t midiMessageLength(uint8_t status)
{
    if (status < 0x80) return 0;
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3; // program change, channel pressure: one data byte
    switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF0:
    case 0xF7: return 0;
    default: return 1; // tune request and real-time bytes
    }
}

std::vector<uint8_t> sysExBytes(const Hcy::AB::MidiSysExEvent& event)
{
    const uint32_t length = std::min(event.length, event.capacity());
    const bool longId = event.message[1] == 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(length + (longId ? 5 : 3));
    bytes.push_back(0xF0);
    bytes.push_back(event.message[1]);
    if (longId) {
        bytes.push_back(event.message[2]);
        bytes.push_back(event.message[3]);
    }
    bytes.insert(bytes.end(), event.payload(), event.payload() + length);
    bytes.push_back(0xF7);
    return bytes;
}

// ---- the driver ---------------------------------------------------------------------

AlsaMidiDriver::AlsaMidiDriver(AudioEngine* owner, std::unique_ptr<MidiSystem> system)
    : MidiDriver<std::string>(owner), m_system(std::move(system))
{
}

AlsaMidiDriver::~AlsaMidiDriver()
{
    if (m_system) m_system->setPortsChanged(nullptr);
    stopWatching();
    discardAllDevices();
}

Hcy::GP::String AlsaMidiDriver::getName() const { return u"ALSA MIDI"; }

bool AlsaMidiDriver::initialize()
{
    if (!m_system) m_system = createAlsaMidiSystem();
    // No sequencer (a machine or container without snd-seq): the MIDI ports
    // of a running JACK server.
    if (!m_system) m_system = createJackMidiSystem();
    startWatching();
    // The system's thread only posts to the GUI thread's countdown.
    if (m_system) m_system->setPortsChanged([this] { postChange(); });
    rescan();
    return true;
}

void AlsaMidiDriver::shutdown()
{
    if (m_system) m_system->setPortsChanged(nullptr);
    stopWatching();
    removeAllDevices();
    m_inputs.clear();
    m_outputs.clear();
}


template <class Port>
void AlsaMidiDriver::rescanDirection(bool output, std::vector<Port*>& known)
{
    std::vector<MidiSystem::Port> listed;
    if (m_system) m_system->listPorts(output, listed);
    std::vector<Port*> fresh;
    std::map<std::string, uint32_t> seen;
    for (const MidiSystem::Port& entry : listed) {
        const uint32_t occurrence = seen[entry.name]++;
        const Hcy::GP::String name = Hcy::GP::toWideString(entry.name);
        auto it = std::find_if(known.begin(), known.end(), [&](Port* p) {
            return p->portName() == name && p->occurrence() == occurrence;
        });
        if (it != known.end()) {
            (*it)->relocate(entry.address, entry.instance);
            fresh.push_back(*it);
            known.erase(it);
        } else {
            Port* port = new Port(this, entry.address, name, occurrence, entry.instance);
            fresh.push_back(port);
            addDevice(port);
        }
    }
    // What is still known has gone.
    for (Port* gone : known) removeDeviceByItem(gone);
    known = std::move(fresh);
}

bool AlsaMidiDriver::rescan()
{
    if (m_nesting > 0) return false;
    ++m_nesting;
    ++m_rescans;
    rescanDirection(false, m_inputs);
    rescanDirection(true, m_outputs);
    --m_nesting;
    return true;
}

// ---- ports --------------------------------------------------------------------------

AlsaMidiPort::AlsaMidiPort(AlsaMidiDriver* driver, bool output, std::string address, Hcy::GP::String name,
                           uint32_t occurrence, uint64_t instance)
    : MidiDeviceOS<std::string>(driver, output), m_address(std::move(address)), m_instance(instance),
      m_name(std::move(name)), m_occurrence(occurrence)
{
}

bool AlsaMidiPort::relocate(const std::string& address, uint64_t instance)
{
    if (address == m_address && instance == m_instance) return true;
    m_address = address;
    m_instance = instance;
    // What our stream was connected to is gone: a closed port opens at the
    // new address when it is next opened, an open one goes there now.
    if (!isOpen()) return true;
    ++m_reconnections;
    if (reconnect()) return true;
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning, u"The MIDI port " + getName() + u" came back but could not be opened again");
    return false;
}

Hcy::GP::String AlsaMidiPort::getName()
{
    if (m_occurrence == 0) return m_name;
    return m_name + u" #" + Hcy::GP::toWideString(std::to_string(m_occurrence + 1));
}

Hcy::GP::String AlsaMidiPort::getUid()
{
    return getDriver()->getName() + (isOutput() ? u" Output " : u" Input ") + getName();
}

bool AlsaMidiPort::matches(const std::string& key) const { return key == m_address; }

MidiSystem* AlsaMidiPort::system() const { return static_cast<AlsaMidiDriver*>(getDriver())->system(); }

// ---- input --------------------------------------------------------------------------

// Waits for bytes on the port's stream and feeds them, stamped on arrival,
// through the port's parser into the engine.
class AlsaMidiInputDevice::Reader : public Hcy::GP::Thread {
public:
    explicit Reader(AlsaMidiInputDevice& port) : m_port(port) {}

    void queueAll()
    {
        m_queued.clear();
        for (auto& buffer : m_port.m_buffers)
            if (buffer) m_queued.push_back(buffer.get());
        m_queuedCount.store(uint32_t(m_queued.size()), std::memory_order_release);
    }
    void unqueueAll()
    {
        m_queued.clear();
        m_queuedCount.store(0, std::memory_order_release);
    }
    uint32_t queuedCount() const { return m_queuedCount.load(std::memory_order_acquire); }
    void requestStop() { m_wake.signal(); }

    void run() override
    {
        pollfd fds[2] = {{m_port.m_stream->descriptor(), POLLIN, 0}, {m_wake.fd(), POLLIN, 0}};
        bool streamOpen = true;
        for (;;) {
            fds[0].fd = streamOpen ? m_port.m_stream->descriptor() : -1;
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || m_queued.empty()) continue;
            // The oldest queued buffer takes what arrived and goes to the
            // back of the queue once the parser is through with it.
            uint8_t* buffer = m_queued.front();
            const int n = m_port.m_stream->read(buffer, kBufferSize);
            if (n < 0) {
                streamOpen = false; // the port went: wait for the stop
                continue;
            }
            if (n > 0) m_port.feed(buffer, uint32_t(n), currentTimeMicroseconds());
            std::rotate(m_queued.begin(), m_queued.begin() + 1, m_queued.end());
        }
    }

private:
    AlsaMidiInputDevice& m_port;
    PollWake m_wake;
    std::vector<uint8_t*> m_queued;
    std::atomic<uint32_t> m_queuedCount{0};
};

AlsaMidiInputDevice::AlsaMidiInputDevice(AlsaMidiDriver* driver, std::string address, Hcy::GP::String name,
                                         uint32_t occurrence, uint64_t instance)
    : AlsaMidiPort(driver, false, std::move(address), std::move(name), occurrence, instance)
{
}

AlsaMidiInputDevice::~AlsaMidiInputDevice()
{
    stop();
    close();
}

bool AlsaMidiInputDevice::open()
{
    if (m_stream) return false;
    MidiSystem* midi = system();
    if (!midi) return false;
    m_stream = midi->openInput(address());
    if (!m_stream) return false;
    for (auto& buffer : m_buffers) {
        buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
        if (!buffer) break; // fewer buffers; the port opens anyway
    }
    m_reader = std::make_unique<Reader>(*this);
    return true;
}

void AlsaMidiInputDevice::close()
{
    if (!m_stream || m_started) return;
    m_reader.reset();
    for (auto& buffer : m_buffers) buffer.reset();
    m_stream.reset();
}

bool AlsaMidiInputDevice::start()
{
    if (!m_stream || m_started) return false;
    // Every buffer goes (back) to the reader: a port stopped and started
    // again still receives system-exclusive messages.
    m_reader->queueAll();
    const std::string threadName = "MIDI in " + Hcy::GP::toUtf8(getName());
    if (!m_reader->start(threadName, Hcy::GP::ThreadDefinitions::toOsPriority(
                                         Hcy::GP::ThreadDefinitions::ClassTimeCriticalMidi))) {
        m_reader->unqueueAll();
        return false;
    }
    m_started = true;
    return true;
}

void AlsaMidiInputDevice::stop()
{
    if (!m_started) return;
    m_started = false;
    m_reader->requestStop();
    m_reader->join();
    m_reader = std::make_unique<Reader>(*this);
}

bool AlsaMidiInputDevice::reconnect()
{
    if (!m_stream) return true;
    const bool wasStarted = m_started;
    // The reader ends before its stream goes; the buffers stay.
    stop();
    m_stream.reset();
    MidiSystem* midi = system();
    m_stream = midi ? midi->openInput(address()) : nullptr;
    if (!m_stream) {
        m_reader.reset();
        for (auto& buffer : m_buffers) buffer.reset();
        return false;
    }
    return !wasStarted || start();
}

uint32_t AlsaMidiInputDevice::allocatedBuffers() const
{
    uint32_t n = 0;
    for (const auto& buffer : m_buffers) n += buffer ? 1 : 0;
    return n;
}

uint32_t AlsaMidiInputDevice::queuedBuffers() const { return m_reader ? m_reader->queuedCount() : 0; }

// ---- output -------------------------------------------------------------------------

// The queue of whole messages between senders and the system: a byte ring
// of [length (2 bytes)][frame (2 bytes)][bytes] records with one writer
// thread; the frame is the messages' place in the engine block that sent
// them, for a system that places them in its own cycle. Senders are
// serialised by the producer lock; the audio thread only tries it.
class AlsaMidiOutputDevice::Writer : public Hcy::GP::Thread {
public:
    static constexpr uint32_t kRingSize = 65536;
    static constexpr uint32_t kMaxRecord = 4096;
    static constexpr uint16_t kNoFrame = 0xFFFF;

    explicit Writer(std::unique_ptr<MidiByteOutput> stream) : m_stream(std::move(stream)), m_ring(new uint8_t[kRingSize])
    {
    }

    // Any thread; false when the queue is busy (audio thread) or full.
    // `frame`: MidiByteOutput::kNoFrame or the place in the block.
    bool send(const uint8_t* bytes, uint32_t count, int32_t frame)
    {
        std::unique_lock<std::mutex> hold(m_producers, std::defer_lock);
        if (Hcy::GP::isAudioThread()) {
            if (!hold.try_lock()) return false;
        } else {
            hold.lock();
        }
        // A message of the block now running goes straight to a system that
        // places it by that block: handed on by this thread, which runs
        // late on a busy machine, messages of several blocks would meet in
        // one cycle of the system and lose their spacing. Only while
        // nothing waits here, so that nothing overtakes what came before.
        if (frame >= 0 && Hcy::GP::isAudioThread() &&
            m_written.load(std::memory_order_acquire) == m_queued.load(std::memory_order_acquire) &&
            m_stream->writeFromBlock(bytes, count, frame))
            return true;
        const uint16_t at = frame < 0 ? kNoFrame : uint16_t(std::min<int32_t>(frame, kNoFrame - 1));
        if (!push(bytes, count, at)) return false;
        m_wake.signal();
        return true;
    }

    // Not the audio thread: waits for room, so a long message goes whole.
    bool sendLong(const uint8_t* bytes, size_t count)
    {
        std::lock_guard<std::mutex> hold(m_producers);
        for (size_t done = 0; done < count;) {
            const uint32_t piece = uint32_t(std::min<size_t>(kMaxRecord, count - done));
            while (!push(bytes + done, piece, kNoFrame)) {
                if (m_stop.load(std::memory_order_acquire)) return false;
                m_wake.signal();
                Hcy::GP::sleepMs(1);
            }
            done += piece;
            m_wake.signal();
        }
        return true;
    }

    void flush()
    {
        while (m_written.load(std::memory_order_acquire) != m_queued.load(std::memory_order_acquire) &&
               !hasEnded())
            Hcy::GP::sleepMs(1);
    }
    void requestStop()
    {
        m_stop.store(true, std::memory_order_release);
        m_wake.signal();
    }
    uint32_t failures() const { return m_failures.load(std::memory_order_relaxed); }
    // GUI thread: the stream is replaced while no sender and no write uses
    // it (an audio-thread sender meanwhile finds the queue busy); the old
    // one is closed after.
    void replaceStream(std::unique_ptr<MidiByteOutput> stream)
    {
        {
            std::lock_guard<std::mutex> senders(m_producers);
            Hcy::GP::CriticalSectionGuard writes(m_portLock);
            std::swap(m_stream, stream);
        }
        stream.reset();
    }

    void run() override
    {
        uint8_t record[kMaxRecord];
        pollfd fd{m_wake.fd(), POLLIN, 0};
        for (;;) {
            uint64_t tail = m_tail.load(std::memory_order_relaxed);
            while (tail != m_head.load(std::memory_order_acquire)) {
                const uint32_t length = uint32_t(byteAt(tail)) | uint32_t(byteAt(tail + 1)) << 8;
                const uint16_t frame = uint16_t(byteAt(tail + 2) | byteAt(tail + 3) << 8);
                for (uint32_t i = 0; i < length; ++i) record[i] = byteAt(tail + 4 + i);
                tail += 4 + length;
                m_tail.store(tail, std::memory_order_release);
                bool ok;
                {
                    Hcy::GP::CriticalSectionGuard hold(m_portLock);
                    ok = frame == kNoFrame ? m_stream->write(record, length)
                                           : m_stream->writeAt(record, length, int32_t(frame));
                }
                if (!ok) m_failures.fetch_add(1, std::memory_order_relaxed);
                m_written.fetch_add(length, std::memory_order_acq_rel);
            }
            if (m_stop.load(std::memory_order_acquire)) break;
            ::poll(&fd, 1, -1);
            m_wake.clear();
        }
    }

private:
    uint8_t byteAt(uint64_t position) const { return m_ring[position % kRingSize]; }

    bool push(const uint8_t* bytes, uint32_t count, uint16_t frame)
    {
        if (count == 0 || count > kMaxRecord) return count == 0;
        const uint64_t head = m_head.load(std::memory_order_relaxed);
        if (kRingSize - (head - m_tail.load(std::memory_order_acquire)) < uint64_t(count) + 4) return false;
        m_ring[head % kRingSize] = uint8_t(count);
        m_ring[(head + 1) % kRingSize] = uint8_t(count >> 8);
        m_ring[(head + 2) % kRingSize] = uint8_t(frame);
        m_ring[(head + 3) % kRingSize] = uint8_t(frame >> 8);
        for (uint32_t i = 0; i < count; ++i) m_ring[(head + 4 + i) % kRingSize] = bytes[i];
        m_queued.fetch_add(count, std::memory_order_acq_rel);
        m_head.store(head + 4 + count, std::memory_order_release);
        return true;
    }

    std::unique_ptr<MidiByteOutput> m_stream;
    std::unique_ptr<uint8_t[]> m_ring;
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_tail{0};
    std::atomic<uint64_t> m_queued{0};
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint32_t> m_failures{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_producers;
    Hcy::GP::CriticalSection m_portLock;
    PollWake m_wake;
};

AlsaMidiOutputDevice::AlsaMidiOutputDevice(AlsaMidiDriver* driver, std::string address, Hcy::GP::String name,
                                           uint32_t occurrence, uint64_t instance)
    : AlsaMidiPort(driver, true, std::move(address), std::move(name), occurrence, instance)
{
}

bool AlsaMidiOutputDevice::reconnect()
{
    if (!m_writer) return true;
    MidiSystem* midi = system();
    std::unique_ptr<MidiByteOutput> stream = midi ? midi->openOutput(address()) : nullptr;
    if (!stream) return false;
    m_writer->replaceStream(std::move(stream));
    return true;
}

AlsaMidiOutputDevice::~AlsaMidiOutputDevice()
{
    stop();
    close();
}

bool AlsaMidiOutputDevice::open()
{
    if (m_writer) return false;
    MidiSystem* midi = system();
    if (!midi) return false;
    std::unique_ptr<MidiByteOutput> stream = midi->openOutput(address());
    if (!stream) return false;
    auto writer = std::make_unique<Writer>(std::move(stream));
    if (!writer->start("MIDI out " + Hcy::GP::toUtf8(getName()))) return false;
    m_writer = std::move(writer);
    return true;
}

void AlsaMidiOutputDevice::close()
{
    if (!m_writer || m_started) return;
    m_writer->flush();
    m_writer->requestStop();
    m_writer->join();
    m_writer.reset();
}

bool AlsaMidiOutputDevice::start()
{
    if (!m_writer || m_started) return false;
    m_started = true;
    return true;
}

void AlsaMidiOutputDevice::stop() { m_started = false; }
bool AlsaMidiOutputDevice::isOpen() { return m_writer != nullptr; }
bool AlsaMidiOutputDevice::isRunning() { return m_started; }

bool AlsaMidiOutputDevice::sendEvents(const Hcy::AB::EventList& events)
{
    if (!m_writer) return false;
    bool result = true;
    for (const Hcy::AB::EventNode* node = events.first(); node; node = node->next) {
        const Hcy::AB::MidiEvent& e = node->event;
        const uint32_t length = e.kind == Hcy::AB::kMidiShortMessage ? midiMessageLength(e.message[0]) : 0;
        // The bridge stamps what the engine sent with the block's output
        // time, the frame being its place counted from the device block
        // that sent it; an unstamped message (the MIDI object's own thread,
        // which sends whenever it runs) has no place in one.
        const int32_t frame = e.time != 0 ? std::max(e.frame, 0) : MidiByteOutput::kNoFrame;
        if (length == 0 || !m_writer->send(e.message, length, frame)) result = false;
    }
    return result;
}

bool AlsaMidiOutputDevice::sendSysEx(const Hcy::AB::SysExRecordShared& event)
{
    if (!m_started || !event) return false;
    const std::vector<uint8_t> bytes = sysExBytes(*event);
    return m_writer->sendLong(bytes.data(), bytes.size());
}

void AlsaMidiOutputDevice::flush()
{
    if (m_writer) m_writer->flush();
}

uint32_t AlsaMidiOutputDevice::writeFailures() const { return m_writer ? m_writer->failures() : 0; }

} // namespace Hcy::QSA
