/*
 * Keeps a map of simulated ports in one shared State, used by the system object and by the streams
 * it hands out. Bytes from a device go through one pipe per open input, the system holding the
 * write end and the input the read end. Bytes to a device are appended to the port's entry and
 * wake whoever waits for them. Each re-enumeration gives the port a new instance number, by which
 * an output opened earlier knows it is cut off. The state lock is released before the listener is
 * called.
 */
#include "libs/qsa/MidiSystemInProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace Hcy::QSA {

// Held by shared_ptr from the system and each stream, so a stream destroyed after the system still
// finds the lock and its port entry.
struct MidiSystemInProcess::State {
    struct PortState {
        std::string name;
        bool output = false;
        bool plugged = true;
        uint64_t instance = 1;
        // Write ends of the pipes of the open inputs, with the input that
        // reads each (a descriptor closed by an unplug may be another
        // input's by the time its own input closes).
        struct Reader {
            int fd;
            const void* input;
        };
        std::vector<Reader> readers;
        std::vector<uint8_t> written;
        // Outputs not yet destroyed, including those opened on an earlier instance of the port.
        int openOutputs = 0;
    };
    // The instance each open output was opened on: one of an instance gone
    // writes nowhere.
    uint64_t nextInstance = 1;
    std::mutex lock;
    std::condition_variable writtenChanged;
    // Entries stay after an unplug, so written bytes can still be taken and closing streams still
    // find their port.
    std::map<std::string, PortState> ports;
    // Addresses of the plugged ports in plug order. The map cannot give that order: as text,
    // "inproc:10" sorts before "inproc:2".
    std::vector<std::string> order;
    uint32_t nextAddress = 0;
    bool failWrite = false;
};

namespace {

class PipeInput : public MidiByteInput {
public:
    PipeInput(std::shared_ptr<MidiSystemInProcess::State> state, std::string address, int readEnd)
        : m_state(std::move(state)), m_address(std::move(address)), m_readEnd(readEnd)
    {
    }
    ~PipeInput() override
    {
        {
            // The write end is closed and delisted under the lock before the read end closes
            // below, so sendFromDevice cannot write to a pipe that has lost its reader, which
            // would raise SIGPIPE.
            std::lock_guard<std::mutex> hold(m_state->lock);
            auto it = m_state->ports.find(m_address);
            // Unplugging and re-enumerating closed the write end already
            // (and took it out of the list).
            if (it != m_state->ports.end()) {
                auto& readers = it->second.readers;
                auto mine = std::find_if(readers.begin(), readers.end(), [this](const auto& r) { return r.input == this; });
                if (mine != readers.end()) {
                    ::close(mine->fd);
                    readers.erase(mine);
                }
            }
        }
        ::close(m_readEnd);
    }
    int descriptor() const override { return m_readEnd; }
    int read(uint8_t* bytes, uint32_t capacity) override
    {
        // Bytes still in the pipe when the port is unplugged are delivered first; end of stream
        // follows once it is empty.
        const ssize_t n = ::read(m_readEnd, bytes, capacity);
        if (n > 0) return int(n);
        if (n == 0) return -1; // every write end closed: unplugged
        // An empty pipe that still has its write end gives EAGAIN, reported as 0 bytes rather than
        // as the end.
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

private:
    std::shared_ptr<MidiSystemInProcess::State> m_state;
    std::string m_address;
    int m_readEnd;
};

class RecordingOutput : public MidiByteOutput {
public:
    RecordingOutput(std::shared_ptr<MidiSystemInProcess::State> state, std::string address, uint64_t instance)
        : m_state(std::move(state)), m_address(std::move(address)), m_instance(instance)
    {
    }
    ~RecordingOutput() override
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        auto it = m_state->ports.find(m_address);
        if (it != m_state->ports.end()) --it->second.openOutputs;
    }
    bool write(const uint8_t* bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        auto it = m_state->ports.find(m_address);
        if (it == m_state->ports.end() || !it->second.plugged) return false;
        // Written to a port that went: the device that came back at its
        // address is not connected to it.
        if (it->second.instance != m_instance) return true;
        // One flag for all ports, used up by the first write that gets this far; writes to an
        // unplugged port or an older instance leave it set.
        if (m_state->failWrite) {
            m_state->failWrite = false;
            return false;
        }
        it->second.written.insert(it->second.written.end(), bytes, bytes + count);
        m_state->writtenChanged.notify_all();
        return true;
    }

private:
    std::shared_ptr<MidiSystemInProcess::State> m_state;
    std::string m_address;
    uint64_t m_instance;
};

} // namespace

MidiSystemInProcess::MidiSystemInProcess() : m_state(std::make_shared<State>()) {}

// Ends the streams that outlive the system: inputs read end of stream, and writes fail because the
// port is no longer plugged.
MidiSystemInProcess::~MidiSystemInProcess()
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    for (auto& [address, port] : m_state->ports) {
        if (!port.plugged) continue;
        for (const auto& reader : port.readers) ::close(reader.fd);
        port.readers.clear();
        port.plugged = false;
    }
}

std::string MidiSystemInProcess::plug(bool output, const std::string& name)
{
    std::string address;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        address = "inproc:" + std::to_string(m_state->nextAddress++);
        State::PortState port;
        port.name = name;
        port.output = output;
        // The counter is shared by all ports: two plugs give instances 1 and 2, and re-enumerating
        // the first then gives it 3.
        port.instance = m_state->nextInstance++;
        m_state->ports[address] = port;
        m_state->order.push_back(address);
    }
    // Called with the state lock released, so the listener can call listPorts, which takes that
    // lock.
    tellChanged();
    return address;
}

void MidiSystemInProcess::unplug(const std::string& address)
{
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        auto it = m_state->ports.find(address);
        // An unknown or already unplugged address changes nothing, and the listener is not told.
        if (it == m_state->ports.end() || !it->second.plugged) return;
        it->second.plugged = false;
        for (const auto& reader : it->second.readers) ::close(reader.fd);
        it->second.readers.clear();
        m_state->order.erase(std::remove(m_state->order.begin(), m_state->order.end(), address), m_state->order.end());
    }
    tellChanged();
}

void MidiSystemInProcess::reenumerate(const std::string& address)
{
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        auto it = m_state->ports.find(address);
        if (it == m_state->ports.end() || !it->second.plugged) return;
        // The inputs' write ends close: their readers read end of stream,
        // and the streams' own closing leaves them alone (a reader is
        // closed once, by whoever takes it out of the list).
        for (const auto& reader : it->second.readers) ::close(reader.fd);
        it->second.readers.clear();
        // The port stays plugged and keeps its place in the order; only the new number cuts off
        // the outputs already open.
        it->second.instance = m_state->nextInstance++;
    }
    tellChanged();
}

void MidiSystemInProcess::setPortsChanged(PortsChanged changed)
{
    std::lock_guard<std::mutex> hold(m_listenerLock);
    m_changed = std::move(changed);
}

void MidiSystemInProcess::tellChanged()
{
    // Held during the call, so setPortsChanged returns only after a running call has ended. The
    // listener must not plug, unplug or set a listener itself: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(m_listenerLock);
    if (m_changed) m_changed();
}

bool MidiSystemInProcess::sendFromDevice(const std::string& address, const uint8_t* bytes, uint32_t count)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    auto it = m_state->ports.find(address);
    // An output port ends here too, since openInput refuses it and it has no readers.
    if (it == m_state->ports.end() || !it->second.plugged || it->second.readers.empty()) return false;
    for (const auto& reader : it->second.readers) {
        const int fd = reader.fd;
        uint32_t done = 0;
        while (done < count) {
            // A write may take only part of the bytes, so the loop goes on from where it stopped.
            const ssize_t n = ::write(fd, bytes + done, count - done);
            if (n <= 0) break;
            done += uint32_t(n);
        }
    }
    return true;
}

std::vector<uint8_t> MidiSystemInProcess::takeWritten(const std::string& address)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    auto it = m_state->ports.find(address);
    return it == m_state->ports.end() ? std::vector<uint8_t>{} : std::exchange(it->second.written, {});
}

bool MidiSystemInProcess::waitForWritten(const std::string& address, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_state->lock);
    // Counts the bytes since the last takeWritten: after 3 were taken, waiting for 4 needs 4 new
    // ones. An unknown address waits out the whole time.
    return m_state->writtenChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_state->ports.find(address);
        return it != m_state->ports.end() && it->second.written.size() >= count;
    });
}

int MidiSystemInProcess::openStreams(const std::string& address)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    auto it = m_state->ports.find(address);
    // Inputs are counted by their write ends, so they drop out at an unplug or re-enumeration;
    // outputs count until destroyed.
    return it == m_state->ports.end() ? 0 : int(it->second.readers.size()) + it->second.openOutputs;
}

void MidiSystemInProcess::failNextWrite()
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->failWrite = true;
}

bool MidiSystemInProcess::listPorts(bool output, std::vector<Port>& ports)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    ports.clear();
    for (const std::string& address : m_state->order) {
        // Each address in the order has its entry, so the lookup inserts nothing.
        const State::PortState& port = m_state->ports[address];
        if (port.output == output) ports.push_back({port.name, address, port.instance});
    }
    return true;
}

std::unique_ptr<MidiByteInput> MidiSystemInProcess::openInput(const std::string& address)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    auto it = m_state->ports.find(address);
    if (it == m_state->ports.end() || !it->second.plugged || it->second.output) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    auto input = std::make_unique<PipeInput>(m_state, address, fds[0]);
    // The input's address serves only as its identity, by which its destructor finds this entry.
    it->second.readers.push_back({fds[1], input.get()});
    return input;
}

std::unique_ptr<MidiByteOutput> MidiSystemInProcess::openOutput(const std::string& address)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    auto it = m_state->ports.find(address);
    if (it == m_state->ports.end() || !it->second.plugged || !it->second.output) return nullptr;
    ++it->second.openOutputs;
    // The instance is read under the same lock as the plugged check, so no re-enumeration can come
    // between them.
    return std::make_unique<RecordingOutput>(m_state, address, it->second.instance);
}

} // namespace Hcy::QSA
