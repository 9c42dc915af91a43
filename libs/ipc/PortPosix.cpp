// Ports over AF_UNIX SOCK_SEQPACKET sockets: message boundaries are kept by
// the socket, so one send is one message and one receive gives one message.
// Every message starts with a tag (see Port.h) that pairs a reply with its
// request.
//
// Pieces of a pipe that have no counterpart here:
// - security descriptors: the 0700 runtime folder and the peer uid check on both ends keep other users out;
// - switching a connected end to message mode: a seqpacket socket keeps message boundaries from the start;
// - cancelling pending I/O: nothing is left pending; a wait that times out stops polling, and the reply that
//   comes later is dropped by its tag when the next exchange reads.

#include "libs/ipc/Port.h"
#include "libs/ipc/FileDescriptor.h"
#include "libs/ipc/ThreadOverlappedMap.h"

#include "libs/gp/CriticalSection.h"
#include "libs/gp/DebugOutput.h"
#include "libs/gp/RuntimeFolder.h"
#include "libs/gp/Thread.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Hcy::IPC {

namespace {

constexpr const char* kChannel = "IPC.Port";
constexpr const char* kProgressChannel = "-IPC.Port";
constexpr const char* kAlwaysChannel = "+IPC.Port";
constexpr int32_t kBusyWaitMs = 10000;

// The tag ahead of every message's bytes.
using Tag = uint64_t;
constexpr size_t kTagSize = sizeof(Tag);

std::mutex g_folderMutex;
std::string g_runtimeFolder;

void debugLine(const char* channel, const std::string& text)
{
    if (Hcy::GP::isDebugChannelEnabled(channel))
        Hcy::GP::writeDebugOutputNarrow(channel, text);
}

std::string fmt1(const char* format, const std::string& a)
{
    return (boost::format(format) % a).str();
}

std::string fmt2(const char* format, const std::string& a, long long b)
{
    return (boost::format(format) % a % b).str();
}

bool peerIsOurs(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool fillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

FileDescriptor makeSocket(int extraFlags = 0)
{
    return FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | extraFlags, 0));
}

// Connects to the socket path, retrying while the server's backlog is full
// for up to busyMs. Returns the descriptor (blocking), or none with errno set.
// The connect itself does not block: a blocking connect to a server whose
// backlog stays full would wait forever instead of for busyMs.
FileDescriptor connectTo(const std::string& path, int32_t busyMs, bool& busyTimedOut)
{
    busyTimedOut = false;
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return {};
    const int64_t deadline = Hcy::GP::queryPerformanceCounter() + int64_t(busyMs) * 1000;
    for (;;) {
        FileDescriptor fd = makeSocket(SOCK_NONBLOCK);
        if (!fd.valid())
            return {};
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // A local connect completes at once; the exchanges wait through
            // poll with their own limits.
            const int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return {};
            if (!peerIsOurs(fd.get())) {
                errno = EACCES;
                return {};
            }
            return fd;
        }
        const int err = errno;
        fd.reset();
        if (err == EINTR)
            continue;
        errno = err;
        if (err != EAGAIN)
            return {};
        if (Hcy::GP::queryPerformanceCounter() >= deadline) {
            busyTimedOut = true;
            return {};
        }
        Hcy::GP::sleepMs(20);
    }
}

// The performance-counter time `timeoutMs` from now; -1 (no limit) for a
// negative timeout.
int64_t deadlineAfter(int32_t timeoutMs)
{
    return timeoutMs < 0 ? -1 : Hcy::GP::queryPerformanceCounter() + int64_t(timeoutMs) * 1000;
}

// Waits until fd is ready for `events`, the wake event is set or the deadline
// passes. 1 ready, 0 timed out (errno ETIMEDOUT), -1 woken (errno ECANCELED)
// or failed.
int waitReady(int fd, short events, int wakeEvent, int64_t deadline)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeEvent, POLLIN, 0}};
    const nfds_t count = wakeEvent >= 0 ? 2 : 1;
    for (;;) {
        int left = -1;
        if (deadline >= 0) {
            const int64_t us = deadline - Hcy::GP::queryPerformanceCounter();
            left = us <= 0 ? 0 : int(std::min<int64_t>((us + 999) / 1000, INT_MAX));
        }
        const int n = ::poll(fds, count, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            errno = ECANCELED;
            return -1;
        }
        return 1;
    }
}

enum class RecvStatus { Message, Empty, Untagged, Closed, Truncated, Again, Error };

// Receives one message without waiting: its tag into `tag` and the bytes
// after it into the buffer (the tag is read for Message and Truncated). A
// message longer than the buffer is dropped whole (the socket discards its
// tail), never handed on as complete. With MSG_PEEK in `flags` the message
// stays queued.
RecvStatus receiveTagged(int fd, Tag& tag, void* buffer, uint32_t size, uint32_t& received, int flags = 0)
{
    for (;;) {
        iovec iov[2] = {{&tag, kTagSize}, {buffer, size}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size != 0 ? 2 : 1;
        const ssize_t n = ::recvmsg(fd, &msg, flags | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return RecvStatus::Again;
            if (errno == ECONNRESET)
                return RecvStatus::Closed;
            return RecvStatus::Error;
        }
        if (n == 0) {
            // An empty message and the end of the stream both read as 0
            // bytes; only the end leaves the socket hung up.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
                return RecvStatus::Closed;
            return RecvStatus::Empty;
        }
        if (size_t(n) < kTagSize)
            return RecvStatus::Untagged;
        if (msg.msg_flags & MSG_TRUNC)
            return RecvStatus::Truncated;
        received = uint32_t(size_t(n) - kTagSize);
        return RecvStatus::Message;
    }
}

enum class SendStatus { Sent, PeerClosed, TimedOut, Failed };

// Writes one message: the tag, then the bytes. A peer that does not read
// holds the writer until the deadline or the wake event at most, rather than
// a message that never left being reported as sent.
SendStatus sendTagged(int fd, Tag tag, const void* data, uint32_t size, int wakeEvent, int32_t timeoutMs)
{
    iovec iov[2] = {{&tag, kTagSize}, {const_cast<void*>(data), size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const int64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(kTagSize + size))
            return SendStatus::Sent;
        if (n >= 0) {
            errno = EMSGSIZE;
            return SendStatus::Failed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            return SendStatus::PeerClosed;
        if (errno != EAGAIN)
            return SendStatus::Failed;
        const int ready = waitReady(fd, POLLOUT, wakeEvent, deadline);
        if (ready <= 0)
            return ready == 0 ? SendStatus::TimedOut : SendStatus::Failed;
    }
}

enum class ReplyStatus { Replied, TimedOut, Truncated, Closed, Failed };

// Reads the reply tagged `tag` into the buffer, dropping every message with
// another tag first: replies to requests whose exchange gave up, or that
// asked for none. The tag is peeked before the message is taken, so a dropped
// reply never touches the caller's buffer.
ReplyStatus awaitReply(int fd, Tag tag, void* reply, uint32_t replySize, uint32_t& received, int wakeEvent,
                       int32_t timeoutMs, const std::string& portName)
{
    const int64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        const int ready = waitReady(fd, POLLIN, wakeEvent, deadline);
        if (ready <= 0)
            return ready == 0 ? ReplyStatus::TimedOut : ReplyStatus::Failed;
        Tag seen = 0;
        uint32_t ignored = 0;
        const RecvStatus peeked = receiveTagged(fd, seen, nullptr, 0, ignored, MSG_PEEK);
        if ((peeked == RecvStatus::Message || peeked == RecvStatus::Truncated) && seen == tag) {
            switch (receiveTagged(fd, seen, reply, replySize, received)) {
            case RecvStatus::Message:
                return ReplyStatus::Replied;
            case RecvStatus::Truncated:
                return ReplyStatus::Truncated;
            case RecvStatus::Closed:
                return ReplyStatus::Closed;
            default:
                return ReplyStatus::Failed;
            }
        }
        switch (peeked) {
        case RecvStatus::Again:
            continue;
        case RecvStatus::Closed:
            return ReplyStatus::Closed;
        case RecvStatus::Error:
            return ReplyStatus::Failed;
        default:
            // Not the reply awaited: take it off the socket unread.
            receiveTagged(fd, seen, nullptr, 0, ignored);
            debugLine(kChannel, fmt1("Reply on pipe %1% to an earlier request dropped", portName));
            continue;
        }
    }
}

} // namespace

void setRuntimeFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_runtimeFolder = folder;
}

std::string runtimeFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_runtimeFolder.empty() ? Hcy::GP::defaultRuntimeFolder() : g_runtimeFolder;
}

std::string socketPathFor(const std::string& portName)
{
    if (portName.empty() || portName == "." || portName == ".." || portName.find('/') != std::string::npos
        || portName.find('\0') != std::string::npos)
        return {};
    std::string path = runtimeFolder() + "/" + portName;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return {};
    return path;
}

// ---- the platform part of a port -------------------------------------------

class Port::OSPortImpl : public Hcy::GP::Thread {
public:
    explicit OSPortImpl(Port* port)
        : m_port(port), m_stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_overlapped(ThreadOverlappedMap::kRead | ThreadOverlappedMap::kWrite)
    {
        m_startedEvent.create();
    }

    ~OSPortImpl() override
    {
        stopReceiveThread();
        closeSocket(true);
    }

    void detach() { m_port.store(nullptr); }

    // ---- send side ----
    bool connect()
    {
        if (m_socket.valid())
            return false;
        const std::string path = socketPathFor(m_name);
        if (path.empty()) {
            debugLine(kChannel, fmt2("Could not open pipe %1% (GetLastError() == %2%L)", m_name, ENAMETOOLONG));
            return false;
        }
        const int32_t busyMs = m_busyTimeoutMs.load(std::memory_order_relaxed);
        bool busy = false;
        FileDescriptor fd = connectTo(path, busyMs, busy);
        if (!fd.valid()) {
            if (busy)
                debugLine(kChannel, fmt2("Could not open pipe %1% (busy for more than %2% seconds)", m_name,
                                         (busyMs + 999) / 1000));
            else
                debugLine(kChannel, fmt2("Could not open pipe %1% (GetLastError() == %2%L)", m_name, errno));
            return false;
        }
        m_socket = std::move(fd);
        m_peerClosed.store(false);
        return true;
    }

    // Writes the message under a tag of its own and, when asked, reads the
    // reply that carries the same tag. Exchanges that expect a reply are
    // serialised: each one reads the socket up to its own reply.
    bool sendMessage(const void* data, uint32_t size, void* reply, uint32_t replySize, uint32_t* replyLength)
    {
        if (replyLength)
            *replyLength = 0;
        if (!m_socket.valid() || !data || size == 0)
            return false;
        const bool wantReply = reply && replySize != 0;
        const int32_t timeoutMs = m_ioTimeoutMs.load(std::memory_order_relaxed);
        const OverlappedPair& wake = m_overlapped.forCurrentThread(Hcy::GP::currentThreadId());

        std::unique_lock<std::mutex> exchange(m_exchangeMutex, std::defer_lock);
        if (wantReply)
            exchange.lock();
        const Tag tag = m_nextTag.fetch_add(1, std::memory_order_relaxed);

        ThreadOverlappedMap::resetEvent(wake.writeEvent);
        if (!writeMessage(m_socket.get(), tag, data, size, wake.writeEvent, timeoutMs))
            return false;
        if (!wantReply)
            return true;

        ThreadOverlappedMap::resetEvent(wake.readEvent);
        uint32_t got = 0;
        switch (awaitReply(m_socket.get(), tag, reply, replySize, got, wake.readEvent, timeoutMs, m_name)) {
        case ReplyStatus::Replied:
            if (replyLength)
                *replyLength = got;
            return true;
        case ReplyStatus::TimedOut:
            debugLine(kChannel, fmt2("waitForReply on pipe %1% timed out after %2% ms)", m_name, timeoutMs));
            return false;
        case ReplyStatus::Truncated:
            debugLine(kAlwaysChannel, fmt2("Reply on pipe %1% longer than %2% bytes dropped", m_name, replySize));
            return false;
        case ReplyStatus::Closed:
            m_peerClosed.store(true);
            return false;
        case ReplyStatus::Failed:
            break;
        }
        return false;
    }

    bool peerClosed() const { return m_peerClosed.load(); }

    void cancelIo(uint32_t threadId) { m_overlapped.setEvents(threadId); }

    // ---- receive side ----
    bool create()
    {
        if (m_listenSocket.valid())
            return false;
        const std::string folder = runtimeFolder();
        const std::string path = socketPathFor(m_name);
        const auto fail = [&](int err) {
            debugLine(kChannel, fmt2("Could create pipe %1% (GetLastError() == %2%L)", m_name, err));
            return false;
        };
        if (path.empty())
            return fail(ENAMETOOLONG);
        if (!Hcy::GP::ensurePrivateFolder(folder))
            return fail(errno);
        FileDescriptor fd = makeSocket();
        if (!fd.valid())
            return fail(errno);
        sockaddr_un addr;
        fillAddress(path, addr);
        const auto bindIt = [&] { return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0; };
        if (!bindIt()) {
            const int err = errno;
            if (err != EADDRINUSE || !removeStaleSocket(path))
                return fail(err);
            if (!bindIt())
                return fail(errno);
        }
        if (::listen(fd.get(), 4) != 0)
            return fail(errno);
        m_listenSocket = std::move(fd);
        m_socketPath = path;
        return true;
    }

    bool startReceiveThread()
    {
        if (m_serveMode.load() != 0)
            return false;
        m_serveMode.store(1);
        if (!identity().handle) {
            // Drain a stop request left from an earlier run.
            ThreadOverlappedMap::resetEvent(m_stopEvent.get());
            if (!start(m_name, Hcy::GP::ThreadDefinitions::toOsPriority(Hcy::GP::ThreadDefinitions::ClassHighest))) {
                m_serveMode.store(0);
                debugLine(kChannel, fmt1("Could not start receive thread for pipe %1%", m_name));
                return false;
            }
            if (!m_startedEvent.waitFor(5000))
                debugLine(kChannel, fmt1("Could not start receive thread for pipe %1%", m_name));
        }
        return true;
    }

    void stopReceiveThread()
    {
        if (m_serveMode.load() == 0)
            return;
        m_serveMode.store(0);
        ThreadOverlappedMap::setEvent(m_stopEvent.get());
        if (identity().handle)
            join();
    }

    bool serving() const { return m_serveMode.load() != 0 && identity().handle && !hasEnded(); }

    // While a receive thread runs nothing happens.
    void closeSocket(bool force = false)
    {
        if (!force && m_serveMode.load() != 0)
            return;
        m_socket.reset();
        if (m_listenSocket.valid()) {
            m_listenSocket.reset();
            if (!m_socketPath.empty())
                ::unlink(m_socketPath.c_str());
            m_socketPath.clear();
        }
    }

    void setName(const std::string& name) { m_name = name; }
    // Set on any thread while senders on others read them.
    std::atomic<int32_t> m_ioTimeoutMs{kDefaultIoTimeoutMs};
    std::atomic<int32_t> m_busyTimeoutMs{kBusyWaitMs};
    std::atomic<uint32_t> m_truncated{0};

    void run() override
    {
        m_startedEvent.set();
        serve();
    }

private:
    // A socket file nobody listens on is left from a run that ended
    // abnormally; a live one belongs to another server and stays.
    static bool removeStaleSocket(const std::string& path)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return false;
        bool busy = false;
        if (connectTo(path, 0, busy).valid()) {
            errno = EADDRINUSE;
            return false;
        }
        if (errno != ECONNREFUSED)
            return false;
        errno = 0;
        return ::unlink(path.c_str()) == 0;
    }

    // Writes one message; a closed peer and a timeout are noted here.
    bool writeMessage(int fd, Tag tag, const void* data, uint32_t size, int wakeEvent, int32_t timeoutMs)
    {
        switch (sendTagged(fd, tag, data, size, wakeEvent, timeoutMs)) {
        case SendStatus::Sent:
            return true;
        case SendStatus::PeerClosed:
            m_peerClosed.store(true);
            return false;
        case SendStatus::TimedOut:
            debugLine(kChannel, fmt2("sendMessage on pipe %1% timed out after %2% ms)", m_name, timeoutMs));
            return false;
        case SendStatus::Failed:
            break;
        }
        return false;
    }

    ReceivePort* receivePort() { return dynamic_cast<ReceivePort*>(m_port.load()); }

    // Waits for a client of our user; none when stopped or when accepting
    // fails for good.
    FileDescriptor acceptClient()
    {
        bool pendingAnnounced = false;
        for (;;) {
            pollfd fds[2] = {{m_listenSocket.get(), POLLIN, 0}, {m_stopEvent.get(), POLLIN, 0}};
            int n = ::poll(fds, 2, 0);
            if (n == 0) {
                // No client has connected yet: wait for one (or for stop).
                if (!pendingAnnounced)
                    debugLine(kProgressChannel, fmt1("IO pending on pipe %1%, waiting...", m_name));
                pendingAnnounced = true;
                n = ::poll(fds, 2, -1);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                return {};
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                debugLine(kAlwaysChannel, fmt2("ConnectNamedPipe(%1%) failed, giving up (GetLastError() == %2%L)", m_name, EBADF));
                return {};
            }
            FileDescriptor fd(::accept4(m_listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd.valid()) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                debugLine(kAlwaysChannel, fmt2("ConnectNamedPipe(%1%) failed, giving up (GetLastError() == %2%L)", m_name, errno));
                return {};
            }
            if (peerIsOurs(fd.get()))
                return fd;
            // Another user's process: refuse it and keep waiting for ours.
            debugLine(kAlwaysChannel, fmt1("Refused a client of another user on pipe %1%", m_name));
        }
    }

    void serve()
    {
        debugLine(kProgressChannel, fmt1("Waiting for connection on pipe %1%", m_name));
        const FileDescriptor conn = acceptClient();
        if (!conn.valid())
            return;
        debugLine(kProgressChannel, fmt1("Connection established on pipe %1%", m_name));

        for (;;) {
            pollfd fds[2] = {{conn.get(), POLLIN, 0}, {m_stopEvent.get(), POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                break;
            ReceivePort* port = receivePort();
            if (!port) {
                break; // the port detached itself
            }
            Tag tag = 0;
            uint32_t got = 0;
            const RecvStatus st = receiveTagged(conn.get(), tag, port->m_buffer, port->m_bufferSize, got);
            if (st == RecvStatus::Again || st == RecvStatus::Empty || (st == RecvStatus::Message && got == 0))
                continue; // nothing to hand on: read again
            if (st == RecvStatus::Closed)
                break;
            if (st == RecvStatus::Error) {
                // A receive error that would repeat forever ends the loop.
                debugLine(kAlwaysChannel, fmt2("Receive on pipe %1% failed (GetLastError() == %2%L)", m_name, errno));
                break;
            }
            if (st == RecvStatus::Untagged) {
                debugLine(kChannel, fmt1("Message on pipe %1% shorter than its tag dropped", m_name));
                continue;
            }
            if (st == RecvStatus::Truncated) {
                m_truncated.fetch_add(1);
                debugLine(kAlwaysChannel, fmt2("Message on pipe %1% longer than %2% bytes dropped", m_name, port->m_bufferSize));
                continue;
            }
            const void* reply = nullptr;
            uint32_t replySize = 0;
            port->handleMessage(got, &reply, &replySize);
            // The reply carries the request's tag back. Its write is bounded
            // by the timeout and ends at once on stop; this thread needs no
            // wake events of its own.
            if (reply && replySize != 0)
                writeMessage(conn.get(), tag, reply, replySize, m_stopEvent.get(),
                             m_ioTimeoutMs.load(std::memory_order_relaxed));
        }

        debugLine(kProgressChannel, fmt1("Disconnecting pipe %1%", m_name));
    }

    std::atomic<Port*> m_port;
    std::string m_name;
    FileDescriptor m_socket;       // send side: the connection
    FileDescriptor m_listenSocket; // receive side
    std::string m_socketPath;
    FileDescriptor m_stopEvent;
    Hcy::GP::Event m_startedEvent;
    ThreadOverlappedMap m_overlapped;
    std::atomic<int32_t> m_serveMode{0};
    std::atomic<bool> m_peerClosed{false};
    std::mutex m_exchangeMutex;
    std::atomic<Tag> m_nextTag{1};
};

// ---- Port ---------------------------------------------------------------------

Port::Port(const char* name) : m_name(name ? name : ""), m_impl(std::make_unique<OSPortImpl>(this))
{
    m_impl->setName(m_name);
}

Port::~Port()
{
    if (m_impl)
        m_impl->detach();
    m_impl.reset();
}

void Port::setIoTimeout(int32_t milliseconds) { m_impl->m_ioTimeoutMs.store(milliseconds, std::memory_order_relaxed); }
void Port::setBusyTimeout(int32_t milliseconds) { m_impl->m_busyTimeoutMs.store(milliseconds, std::memory_order_relaxed); }
int32_t Port::ioTimeout() const { return m_impl->m_ioTimeoutMs.load(std::memory_order_relaxed); }

// ---- SendPort ---------------------------------------------------------------

SendPort::SendPort(const char* name) : Port(name) {}

SendPort::~SendPort()
{
    m_disconnectHandler = nullptr;
}

bool SendPort::connect(DisconnectHandler onDisconnect)
{
    m_disconnectHandler = std::move(onDisconnect);
    return m_impl->connect();
}

bool SendPort::sendMessage(const void* data, uint32_t size, void* reply, uint32_t replySize, uint32_t* replyLength)
{
    if (!m_impl)
        return false;
    const bool ok = m_impl->sendMessage(data, size, reply, replySize, replyLength);
    if (m_impl->peerClosed())
        m_disconnected = true;
    if (m_disconnected) {
        // Nothing of the port is touched after the handler: it may destroy us.
        if (m_disconnectHandler) {
            DisconnectHandler handler = m_disconnectHandler;
            handler();
        }
        return false;
    }
    return ok;
}

void SendPort::close() { m_impl->closeSocket(true); }

bool SendPort::isConnected() const { return !m_disconnected && m_impl && !m_impl->peerClosed(); }

void SendPort::cancelIo(uint32_t threadId) { m_impl->cancelIo(threadId); }

// ---- ReceivePort --------------------------------------------------------------

ReceivePort::ReceivePort(const char* name) : Port(name) {}

ReceivePort::~ReceivePort()
{
    // The thread may be inside the handler: end it before the handler goes.
    if (m_impl)
        m_impl->stopReceiveThread();
    m_messageHandler = nullptr;
}

bool ReceivePort::create(void* buffer, uint32_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return false;
    m_buffer = buffer;
    m_bufferSize = bufferSize;
    return m_impl->create();
}

void ReceivePort::start(MessageHandler handler)
{
    if (!m_buffer)
        return;
    m_messageHandler = std::move(handler);
    m_impl->startReceiveThread();
}

void ReceivePort::stop()
{
    m_impl->stopReceiveThread();
    m_messageHandler = nullptr;
}

void ReceivePort::close()
{
    m_impl->closeSocket(false);
    if (!isServing()) {
        m_buffer = nullptr;
        m_bufferSize = 0;
    }
}

int32_t ReceivePort::handleMessage(uint32_t size, const void** reply, uint32_t* replySize)
{
    if (!m_messageHandler)
        return 0;
    return m_messageHandler(size, reply, replySize);
}

bool ReceivePort::isServing() const { return m_impl->serving(); }

uint32_t ReceivePort::truncatedMessages() const { return m_impl->m_truncated.load(); }

// ---- callPort -------------------------------------------------------------------

CallResult callPort(const char* name, const void* request, uint32_t requestSize, void* reply, uint32_t replySize,
                    uint32_t* replyLength, int32_t timeoutMs)
{
    if (replyLength)
        *replyLength = 0;
    const std::string portName = name ? name : "";
    const std::string path = socketPathFor(portName);
    auto fail = [&](int err) {
        debugLine(kChannel, fmt2("Error sending message to %1% (GetLastError() == %2%L)", path.empty() ? portName : path, err));
        return CallResult::Failed;
    };
    if (path.empty())
        return fail(ENAMETOOLONG);
    if (!request || requestSize == 0)
        return fail(EINVAL);
    bool busy = false;
    const FileDescriptor fd = connectTo(path, timeoutMs, busy);
    if (!fd.valid())
        return fail(errno);

    // A connection of its own holds no earlier replies; the tag is there
    // because the server reads one ahead of every message.
    constexpr Tag kCallTag = 1;
    // A server that does not read must not hold the caller past the timeout.
    if (sendTagged(fd.get(), kCallTag, request, requestSize, -1, timeoutMs) != SendStatus::Sent)
        return fail(errno);
    uint32_t got = 0;
    // Without room only an empty reply can arrive whole.
    const uint32_t room = reply ? replySize : 0;
    switch (awaitReply(fd.get(), kCallTag, room ? reply : nullptr, room, got, -1, timeoutMs, portName)) {
    case ReplyStatus::Replied:
        if (replyLength)
            *replyLength = got;
        return CallResult::Replied;
    case ReplyStatus::Closed:
        return CallResult::NoReply;
    case ReplyStatus::Truncated:
        return fail(EMSGSIZE);
    case ReplyStatus::TimedOut:
    case ReplyStatus::Failed:
        break;
    }
    return fail(errno);
}

} // namespace Hcy::IPC
