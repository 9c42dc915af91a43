// Ports over AF_UNIX SOCK_SEQPACKET sockets: message boundaries are kept by
// the socket, so one send is one message and one receive gives one message.
//
// Pieces of a pipe that have no counterpart here:
// - security descriptors: the 0700 runtime folder and the peer uid check on both ends keep other users out;
// - switching a connected end to message mode: a seqpacket socket keeps message boundaries from the start;
// - cancelling pending I/O: nothing is left pending; a wait that times out stops polling, and a late reply
//   is discarded before the next exchange.

#include "libs/ipc/Port.h"
#include "libs/ipc/ThreadOverlappedMap.h"

#include "libs/gp/CriticalSection.h"
#include "libs/gp/DebugOutput.h"
#include "libs/gp/Thread.h"

#include <boost/format.hpp>

#include <atomic>
#include <cerrno>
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

std::string defaultRuntimeFolder()
{
    const char* xdg = ::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/sorvane";
    return "/tmp/sorvane-" + std::to_string(::geteuid());
}

// Makes the folder when missing and refuses one that another user could
// reach: it must be a real folder (no symlink), ours, and closed to others.
bool ensurePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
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

int makeSocket(int extraFlags = 0)
{
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | extraFlags, 0);
}

// Connects to the socket path, retrying while the server's backlog is full
// for up to busyMs. Returns the descriptor (blocking) or -1 with errno set.
// The connect itself does not block: a blocking connect to a server whose
// backlog stays full would wait forever instead of for busyMs.
int connectTo(const std::string& path, int32_t busyMs, bool& busyTimedOut)
{
    busyTimedOut = false;
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return -1;
    const int64_t deadline = Hcy::GP::queryPerformanceCounter() + int64_t(busyMs) * 1000;
    for (;;) {
        int fd = makeSocket(SOCK_NONBLOCK);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // A local connect completes at once; the exchanges wait through
            // poll with their own limits.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            if (!peerIsOurs(fd)) {
                ::close(fd);
                errno = EACCES;
                return -1;
            }
            return fd;
        }
        const int err = errno;
        ::close(fd);
        if (err == EINTR)
            continue;
        if (err != EAGAIN) {
            errno = err;
            return -1;
        }
        if (Hcy::GP::queryPerformanceCounter() >= deadline) {
            busyTimedOut = true;
            errno = err;
            return -1;
        }
        Hcy::GP::sleepMs(20);
    }
}

// Waits until fd is ready for `events` or the wake event is set. 1 ready,
// 0 timed out, -1 woken or failed.
int waitReady(int fd, short events, int wakeEvent, int32_t timeoutMs)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeEvent, POLLIN, 0}};
    const nfds_t count = wakeEvent >= 0 ? 2 : 1;
    const int64_t deadline = Hcy::GP::queryPerformanceCounter() + int64_t(timeoutMs) * 1000;
    for (;;) {
        int32_t left = timeoutMs < 0 ? -1 : int32_t((deadline - Hcy::GP::queryPerformanceCounter() + 999) / 1000);
        if (timeoutMs >= 0 && left < 0)
            left = 0;
        const int n = ::poll(fds, count, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (count == 2 && (fds[1].revents & POLLIN))
            return -1;
        return 1;
    }
}

enum class RecvStatus { Message, Empty, Closed, Truncated, Again, Error };

// Receives one message. A message longer than the buffer is dropped whole
// (the socket discards its tail), never handed on as complete.
RecvStatus receiveOne(int fd, void* buffer, uint32_t size, uint32_t& received, bool wait)
{
    for (;;) {
        iovec iov{buffer, size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &msg, wait ? 0 : MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return RecvStatus::Again;
            if (errno == ECONNRESET)
                return RecvStatus::Closed;
            return RecvStatus::Error;
        }
        if (msg.msg_flags & MSG_TRUNC)
            return RecvStatus::Truncated;
        if (n == 0) {
            // An empty message and the end of the stream both read as 0
            // bytes; only the end leaves the socket hung up.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
                return RecvStatus::Closed;
            received = 0;
            return RecvStatus::Empty;
        }
        received = uint32_t(n);
        return RecvStatus::Message;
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
    return g_runtimeFolder.empty() ? defaultRuntimeFolder() : g_runtimeFolder;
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
    explicit OSPortImpl(Port* port) : m_port(port), m_overlapped(ThreadOverlappedMap::kRead | ThreadOverlappedMap::kWrite)
    {
        m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_startedEvent.create();
    }

    ~OSPortImpl() override
    {
        stopReceiveThread();
        closeSocket(true);
        if (m_stopEvent >= 0)
            ::close(m_stopEvent);
    }

    void detach() { m_port.store(nullptr); }

    // ---- send side ----
    bool connect()
    {
        if (m_socket >= 0)
            return false;
        const std::string path = socketPathFor(m_name);
        if (path.empty()) {
            debugLine(kChannel, fmt2("Could not open pipe %1% (GetLastError() == %2%L)", m_name, ENAMETOOLONG));
            return false;
        }
        bool busy = false;
        const int fd = connectTo(path, m_busyTimeoutMs, busy);
        if (fd < 0) {
            if (busy)
                debugLine(kChannel, fmt2("Could not open pipe %1% (busy for more than %2% seconds)", m_name,
                                         (m_busyTimeoutMs + 999) / 1000));
            else
                debugLine(kChannel, fmt2("Could not open pipe %1% (GetLastError() == %2%L)", m_name, errno));
            return false;
        }
        m_socket = fd;
        m_peerClosed.store(false);
        return true;
    }

    // Writes the message and, when asked, reads one reply. Exchanges that
    // expect a reply are serialised, and replies left over from an earlier
    // exchange that timed out are discarded first, so a reply never reaches
    // the wrong caller.
    bool sendMessage(const void* data, uint32_t size, void* reply, uint32_t replySize, uint32_t* replyLength,
                     bool fromReceiveThread)
    {
        if (replyLength)
            *replyLength = 0;
        if (m_socket < 0 || !data || size == 0)
            return false;
        const bool wantReply = reply && replySize != 0;
        OverlappedPair& state = m_overlapped.forCurrentThread(Hcy::GP::currentThreadId());

        std::unique_lock<std::mutex> exchange(m_exchangeMutex, std::defer_lock);
        if (wantReply && !fromReceiveThread) {
            exchange.lock();
            discardStaleMessages();
        }

        ThreadOverlappedMap::resetEvent(state.writeEvent);
        for (;;) {
            const ssize_t n = ::send(m_socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == ssize_t(size))
                break;
            if (n >= 0) {
                errno = EMSGSIZE;
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
                m_peerClosed.store(true);
                return false;
            }
            if (errno != EAGAIN)
                return false;
            // The peer is not reading: wait a bounded time rather than
            // report a message as sent that never left.
            const int ready = waitReady(m_socket, POLLOUT, state.writeEvent, m_ioTimeoutMs);
            if (ready <= 0) {
                if (ready == 0)
                    debugLine(kChannel, fmt2("sendMessage on pipe %1% timed out after %2% ms)", m_name, m_ioTimeoutMs));
                return false;
            }
        }

        if (!wantReply)
            return true;

        ThreadOverlappedMap::resetEvent(state.readEvent);
        for (;;) {
            const int ready = waitReady(m_socket, POLLIN, state.readEvent, m_ioTimeoutMs);
            if (ready == 0) {
                debugLine(kChannel, fmt2("waitForReply on pipe %1% timed out after %2% ms)", m_name, m_ioTimeoutMs));
                m_staleReplies = true;
                return false;
            }
            if (ready < 0)
                return false;
            uint32_t got = 0;
            switch (receiveOne(m_socket, reply, replySize, got, false)) {
            case RecvStatus::Message:
            case RecvStatus::Empty:
                if (replyLength)
                    *replyLength = got;
                return true;
            case RecvStatus::Again:
                continue;
            case RecvStatus::Truncated:
                debugLine(kAlwaysChannel, fmt2("Reply on pipe %1% longer than %2% bytes dropped", m_name, replySize));
                return false;
            case RecvStatus::Closed:
                m_peerClosed.store(true);
                return false;
            case RecvStatus::Error:
                return false;
            }
        }
    }

    bool peerClosed() const { return m_peerClosed.load(); }

    void cancelIo(uint32_t threadId)
    {
        if (OverlappedPair* pair = m_overlapped.find(threadId)) {
            ThreadOverlappedMap::setEvent(pair->readEvent);
            ThreadOverlappedMap::setEvent(pair->writeEvent);
        }
    }

    // ---- receive side ----
    bool create()
    {
        if (m_listenSocket >= 0)
            return false;
        const std::string folder = runtimeFolder();
        const std::string path = socketPathFor(m_name);
        int err = 0;
        if (path.empty())
            err = ENAMETOOLONG;
        else if (!ensurePrivateFolder(folder))
            err = errno;
        int fd = -1;
        if (err == 0) {
            fd = makeSocket();
            if (fd < 0)
                err = errno;
        }
        if (err == 0) {
            sockaddr_un addr;
            fillAddress(path, addr);
            auto bindIt = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0; };
            if (!bindIt()) {
                err = errno;
                if (err == EADDRINUSE && removeStaleSocket(path))
                    err = bindIt() ? 0 : errno;
            }
            if (err == 0 && ::listen(fd, 4) != 0)
                err = errno;
        }
        if (err != 0) {
            if (fd >= 0)
                ::close(fd);
            debugLine(kChannel, fmt2("Could create pipe %1% (GetLastError() == %2%L)", m_name, err));
            return false;
        }
        m_listenSocket = fd;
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
            ThreadOverlappedMap::resetEvent(m_stopEvent);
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
        ThreadOverlappedMap::setEvent(m_stopEvent);
        if (identity().handle)
            join();
    }

    bool serving() const { return m_serveMode.load() != 0 && identity().handle && !hasEnded(); }

    // While a receive thread runs nothing happens.
    void closeSocket(bool force = false)
    {
        if (!force && m_serveMode.load() != 0)
            return;
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
        if (m_listenSocket >= 0) {
            ::close(m_listenSocket);
            m_listenSocket = -1;
            if (!m_socketPath.empty())
                ::unlink(m_socketPath.c_str());
            m_socketPath.clear();
        }
    }

    void setName(const std::string& name) { m_name = name; }
    int32_t m_ioTimeoutMs = kDefaultIoTimeoutMs;
    int32_t m_busyTimeoutMs = kBusyWaitMs;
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
        const int fd = connectTo(path, 0, busy);
        if (fd >= 0) {
            ::close(fd);
            errno = EADDRINUSE;
            return false;
        }
        if (errno != ECONNREFUSED)
            return false;
        errno = 0;
        return ::unlink(path.c_str()) == 0;
    }

    void discardStaleMessages()
    {
        if (!m_staleReplies)
            return;
        char scratch[256];
        uint32_t got = 0;
        for (;;) {
            const RecvStatus st = receiveOne(m_socket, scratch, sizeof scratch, got, false);
            if (st == RecvStatus::Message || st == RecvStatus::Empty || st == RecvStatus::Truncated)
                continue;
            if (st == RecvStatus::Closed)
                m_peerClosed.store(true);
            break;
        }
        m_staleReplies = false;
    }

    ReceivePort* receivePort() { return dynamic_cast<ReceivePort*>(m_port.load()); }

    void serve()
    {
        debugLine(kProgressChannel, fmt1("Waiting for connection on pipe %1%", m_name));
        int conn = -1;
        bool pendingAnnounced = false;
        while (conn < 0) {
            pollfd fds[2] = {{m_listenSocket, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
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
                return;
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                debugLine(kAlwaysChannel, fmt2("ConnectNamedPipe(%1%) failed, giving up (GetLastError() == %2%L)", m_name, EBADF));
                return;
            }
            const int fd = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                debugLine(kAlwaysChannel, fmt2("ConnectNamedPipe(%1%) failed, giving up (GetLastError() == %2%L)", m_name, errno));
                return;
            }
            if (!peerIsOurs(fd)) {
                // Another user's process: refuse it and keep waiting for ours.
                debugLine(kAlwaysChannel, fmt1("Refused a client of another user on pipe %1%", m_name));
                ::close(fd);
                continue;
            }
            conn = fd;
        }
        m_socket = conn;
        debugLine(kProgressChannel, fmt1("Connection established on pipe %1%", m_name));

        for (;;) {
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                break;
            ReceivePort* port = receivePort();
            if (!port) {
                break; // the port detached itself
            }
            uint32_t got = 0;
            const RecvStatus st = receiveOne(m_socket, port->m_buffer, port->m_bufferSize, got, false);
            if (st == RecvStatus::Again || st == RecvStatus::Empty)
                continue; // nothing to hand on: read again
            if (st == RecvStatus::Closed)
                break;
            if (st == RecvStatus::Error) {
                // A receive error that would repeat forever ends the loop.
                debugLine(kAlwaysChannel, fmt2("Receive on pipe %1% failed (GetLastError() == %2%L)", m_name, errno));
                break;
            }
            if (st == RecvStatus::Truncated) {
                m_truncated.fetch_add(1);
                debugLine(kAlwaysChannel, fmt2("Message on pipe %1% longer than %2% bytes dropped", m_name, port->m_bufferSize));
                continue;
            }
            const void* reply = nullptr;
            uint32_t replySize = 0;
            port->handleMessage(got, &reply, &replySize);
            if (reply && replySize != 0)
                sendMessage(reply, replySize, nullptr, 0, nullptr, true);
        }

        debugLine(kProgressChannel, fmt1("Disconnecting pipe %1%", m_name));
        ::close(m_socket);
        m_socket = -1;
    }

    std::atomic<Port*> m_port;
    std::string m_name;
    int m_socket = -1;       // the connection (client end, or the served client)
    int m_listenSocket = -1; // receive side only
    std::string m_socketPath;
    int m_stopEvent = -1;
    Hcy::GP::Event m_startedEvent;
    ThreadOverlappedMap m_overlapped;
    std::atomic<int32_t> m_serveMode{0};
    std::atomic<bool> m_peerClosed{false};
    std::mutex m_exchangeMutex;
    bool m_staleReplies = false;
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

void Port::setIoTimeout(int32_t milliseconds) { m_impl->m_ioTimeoutMs = milliseconds; }
void Port::setBusyTimeout(int32_t milliseconds) { m_impl->m_busyTimeoutMs = milliseconds; }
int32_t Port::ioTimeout() const { return m_impl->m_ioTimeoutMs; }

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
    const bool ok = m_impl->sendMessage(data, size, reply, replySize, replyLength, false);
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
    const int fd = connectTo(path, timeoutMs, busy);
    if (fd < 0)
        return fail(errno);

    CallResult result = CallResult::Failed;
    int err = 0;
    // A server that does not read must not hold the caller past the timeout.
    ssize_t sent = -1;
    for (;;) {
        sent = ::send(fd, request, requestSize, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        if (errno == EAGAIN) {
            const int ready = waitReady(fd, POLLOUT, -1, timeoutMs);
            if (ready <= 0) {
                errno = ready == 0 ? ETIMEDOUT : errno;
                break;
            }
        }
    }
    if (sent != ssize_t(requestSize)) {
        err = sent < 0 ? errno : EMSGSIZE;
    } else {
        const int ready = waitReady(fd, POLLIN, -1, timeoutMs);
        if (ready == 0) {
            err = ETIMEDOUT;
        } else if (ready < 0) {
            err = errno;
        } else {
            char scratch[1];
            uint32_t got = 0;
            void* buf = reply && replySize ? reply : scratch;
            const uint32_t room = reply && replySize ? replySize : 0;
            switch (receiveOne(fd, buf, room, got, true)) {
            case RecvStatus::Message:
            case RecvStatus::Empty:
                // Without room only an empty reply can arrive whole.
                if (replyLength)
                    *replyLength = got;
                result = CallResult::Replied;
                break;
            case RecvStatus::Closed:
                result = CallResult::NoReply;
                break;
            case RecvStatus::Truncated:
                err = EMSGSIZE;
                break;
            default:
                err = errno;
                break;
            }
        }
    }
    ::close(fd);
    if (result == CallResult::Failed)
        return fail(err);
    return result;
}

// ---- ThreadOverlappedMap ------------------------------------------------------------

ThreadOverlappedMap::ThreadOverlappedMap(uint32_t flags) : m_flags(flags) {}

ThreadOverlappedMap::~ThreadOverlappedMap()
{
    for (auto& [id, pair] : m_pairs) {
        if (pair.readEvent >= 0)
            ::close(pair.readEvent);
        if (pair.writeEvent >= 0)
            ::close(pair.writeEvent);
    }
}

OverlappedPair* ThreadOverlappedMap::find(uint32_t threadId)
{
    Hcy::GP::RWLockBase::ReadLockSection read(m_lock);
    auto it = m_pairs.find(threadId);
    return it == m_pairs.end() ? nullptr : &it->second;
}

OverlappedPair& ThreadOverlappedMap::forCurrentThread(uint32_t threadId)
{
    if (OverlappedPair* pair = find(threadId))
        return *pair;
    Hcy::GP::RWLockBase::WriteLockSection write(m_lock);
    auto [it, inserted] = m_pairs.try_emplace(threadId);
    if (inserted) {
        if (m_flags & kRead)
            it->second.readEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_flags & kWrite)
            it->second.writeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return it->second;
}

size_t ThreadOverlappedMap::size()
{
    Hcy::GP::RWLockBase::ReadLockSection read(m_lock);
    return m_pairs.size();
}

void ThreadOverlappedMap::setEvent(int event)
{
    if (event < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(event, &one, sizeof one);
}

void ThreadOverlappedMap::resetEvent(int event)
{
    if (event < 0)
        return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(event, &value, sizeof value);
}

} // namespace Hcy::IPC
