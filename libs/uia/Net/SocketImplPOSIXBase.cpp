#include "libs/uia/Net/SocketImplPOSIXBase.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "libs/gp/DebugOutput.h"

namespace Hcy::UIA::DETAIL {

namespace {

constexpr const char* kRunChannel = "UIA::Socket.run";
constexpr const char* kSocketChannel = "UIA::Socket";

void writeChannel(const char* channel, std::string_view text)
{
    if (GP::isDebugChannelEnabled(channel)) GP::writeDebugOutputNarrow(channel, text);
}

sockaddr* raw(SocketAddress& address) { return reinterpret_cast<sockaddr*>(address.bytes); }

int32_t kindFor(bool stream, bool ipv6)
{
    if (stream) return ipv6 ? SocketKindTcp6 : SocketKindTcp4;
    return ipv6 ? SocketKindUdp6 : SocketKindUdp4;
}

} // namespace

SocketImplPOSIXBase::SocketImplPOSIXBase(Socket* owner) : SocketImpl(owner)
{
    m_tlsReady = acquireTlsContexts();
    m_nameServices.addHookLocked(this);
}

SocketImplPOSIXBase::~SocketImplPOSIXBase()
{
    // The platform class has run shutDown: the worker has ended.
    m_retired.clear();
    m_session.reset();
    m_socket.reset();
    releaseTlsContexts();
}

void SocketImplPOSIXBase::trace(const char* text) { writeChannel(kRunChannel, text); }

void SocketImplPOSIXBase::startWorker()
{
    m_quit.store(false);
    start("Hcy::UIA::Socket", PriorityNormal);
}

void SocketImplPOSIXBase::shutDown()
{
    // First: no name-resolution result may reach a socket coming apart. The
    // resolver's lock waits for a dispatch in progress.
    m_nameServices.removeHookLocked(this);
    close();
    if (identity().handle) {
        m_quit.store(true);
        m_socketCreated.set();
        wake();
        join();
    }
}

bool SocketImplPOSIXBase::isWorkerThread() const
{
    return m_workerThreadId.load(std::memory_order_relaxed) == GP::currentThreadId();
}

void SocketImplPOSIXBase::wakeFromOtherThread()
{
    // The worker itself looks at what it waits for before each wait.
    if (!isWorkerThread()) wake();
}

void SocketImplPOSIXBase::stateChanged() { wakeFromOtherThread(); }

void SocketImplPOSIXBase::armRead()
{
    if (!m_wantRead.exchange(true)) wakeFromOtherThread();
}

void SocketImplPOSIXBase::armWrite()
{
    if (!m_wantWrite.exchange(true)) wakeFromOtherThread();
}

void SocketImplPOSIXBase::armIncoming()
{
    if (!m_wantIncoming.exchange(true)) wakeFromOtherThread();
}

void SocketImplPOSIXBase::dispatchNotify(int32_t type)
{
    SocketNotifyEvent event{m_owner};
    dispatchEvent(type, &event);
}

// ---- the worker ------------------------------------------------------------------

void SocketImplPOSIXBase::run()
{
    m_workerThreadId.store(GP::currentThreadId(), std::memory_order_relaxed);
    while (!m_quit.load()) {
        trace("Waiting for socket to be created...");
        m_socketCreated.wait();
        if (m_quit.load()) break;
        trace("Processing on new socket...");
        while (pollEvents()) {
        }
        trace("Socket closed...");
    }
    // OpenSSL 3 releases a thread's error state by itself when it ends.
}

bool SocketImplPOSIXBase::beginPoll(PollSnapshot& snapshot)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (m_noSocket.load() || !m_socket.valid()) {
        m_retired.clear();
        return false;
    }
    snapshot.fd = m_socket.get();
    snapshot.generation = m_generation.load();
    snapshot.state = state();
    snapshot.kind = m_kind.load();
    snapshot.connecting = m_connecting;
    snapshot.wantRead = m_wantRead.load();
    snapshot.wantWrite = m_wantWrite.load();
    snapshot.wantIncoming = m_wantIncoming.load();
    snapshot.tlsBuffered = snapshot.wantRead && m_secure.load() && m_session && !m_handshakePending.load() &&
                           tlsPending(m_session.get()) > 0;
    snapshot.timeoutMs = -1;
    snapshot.deadlineUs = m_deadlineUs;
    int64_t wakeUs = 0;
    if (m_serverHandshake && m_handshakePending.load()) wakeUs = m_handshakeDeadlineUs;
    if (m_deadlineUs != 0 && (wakeUs == 0 || m_deadlineUs < wakeUs)) wakeUs = m_deadlineUs;
    if (wakeUs != 0) {
        const int64_t leftUs = wakeUs - GP::queryPerformanceCounter();
        snapshot.timeoutMs = leftUs <= 0 ? 0 : int(std::min<int64_t>((leftUs + 999) / 1000, INT32_MAX));
    }
    m_polling = true;
    return true;
}

bool SocketImplPOSIXBase::endPoll(const PollSnapshot& snapshot)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    m_polling = false;
    m_retired.clear();
    return isCurrent(snapshot);
}

bool SocketImplPOSIXBase::isCurrent(const PollSnapshot& snapshot) const
{
    return !m_noSocket.load() && m_generation.load() == snapshot.generation;
}

int SocketImplPOSIXBase::takeSocketError(const PollSnapshot& snapshot)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (!isCurrent(snapshot) || !m_socket.valid()) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
    return error;
}

void SocketImplPOSIXBase::onConnectCompleted(const PollSnapshot& snapshot, int osError)
{
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (!isCurrent(snapshot)) return;
        m_connecting = false;
    }
    if (osError != 0) {
        connectionFailed(snapshot.generation, translateError(osError));
        return;
    }
    if (!setConnectionState(snapshot.generation, SocketConnected, SocketNoError)) return;
    handshakeStep(snapshot.generation);
    // A connected socket can be written to; a TLS socket says so once its
    // handshake is through.
    if (isCurrent(snapshot) && m_wantWrite.load()) onWritable(snapshot.generation);
}

void SocketImplPOSIXBase::onIncoming()
{
    m_wantIncoming.store(false);
    dispatchNotify(EventSocketIncoming);
}

void SocketImplPOSIXBase::onReadable(uint64_t connection)
{
    if (!handshakeStep(connection)) return;
    // Before the dispatch: the owner's receive inside it asks again.
    m_wantRead.store(false);
    dispatchNotify(EventSocketReadable);
}

void SocketImplPOSIXBase::onWritable(uint64_t connection)
{
    m_wantWrite.store(false);
    // A handshake completed by this very step has said so already: the
    // owner hears of writability once.
    bool completedNow = false;
    if (handshakeStep(connection, &completedNow) && !completedNow) dispatchNotify(EventSocketWritable);
}

void SocketImplPOSIXBase::onPeerClosed(uint64_t connection, int32_t error)
{
    const int32_t current = state();
    if (current == SocketClosed || current == SocketResolving) return;
    connectionFailed(connection, error);
}

void SocketImplPOSIXBase::connectionFailed(uint64_t connection, int32_t error)
{
    // The owner hears of the failure while the socket is still open, so it
    // can read what had arrived; then the socket closes.
    endAttempt(connection, SocketFailed, error);
}

bool SocketImplPOSIXBase::setConnectionState(uint64_t connection, int32_t newState, int32_t error)
{
    int32_t oldState;
    {
        // The owner's close and create change the connection under this
        // lock: between the check and the change it cannot start the next.
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (m_generation.load() != connection) return false;
        oldState = m_state.exchange(newState, std::memory_order_acq_rel);
    }
    if (oldState != newState) tellStateChange(oldState, newState, error);
    return true;
}

void SocketImplPOSIXBase::endAttempt(uint64_t connection, int32_t newState, int32_t error)
{
    // A worker still busy with a connection the owner has closed, and
    // perhaps followed with the next, tells nothing: the state it would set
    // is the new connection's, and the close would end that one.
    if (!setConnectionState(connection, newState, error)) return;
    // An owner that started a new connection, from inside the event (a
    // client following a redirect the peer sent before it closed) or on
    // its own thread once told, keeps it.
    if (state() == newState) closeConnection(connection);
}

void SocketImplPOSIXBase::checkHandshakeLimit(uint64_t connection)
{
    bool expired;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        expired = m_serverHandshake && m_handshakePending.load() && !m_noSocket.load() &&
                  m_generation.load() == connection && GP::queryPerformanceCounter() >= m_handshakeDeadlineUs;
        if (expired) m_handshakePending.store(false);
    }
    if (!expired) return;
    writeChannel(kSocketChannel, "TLS handshake failed: the client did not complete it in time");
    handshakeFailed(connection);
}

void SocketImplPOSIXBase::checkDeadline(const PollSnapshot& snapshot)
{
    if (snapshot.deadlineUs == 0 || GP::queryPerformanceCounter() < snapshot.deadlineUs) return;
    bool expired;
    {
        // Read again: the owner may have cleared it, or closed the
        // connection, since the snapshot.
        GP::CriticalSectionGuard hold(m_tlsLock);
        expired = m_deadlineUs != 0 && !m_noSocket.load() && m_generation.load() == snapshot.generation &&
                  GP::queryPerformanceCounter() >= m_deadlineUs;
        if (expired) m_deadlineUs = 0;
    }
    if (!expired) return;
    const int32_t current = state();
    if (current != SocketResolving && current != SocketConnecting && current != SocketConnected) return;
    writeChannel(kSocketChannel, "connection ended: its time limit has passed");
    // A late name-lookup result or connect completion finds the connection
    // gone (the generation moves on with the close).
    connectionFailed(snapshot.generation, SocketAborted);
}

void SocketImplPOSIXBase::setDeadline(uint64_t connection, int64_t afterMs)
{
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (m_noSocket.load() || m_generation.load() != connection) return;
        // Never 0, which means none.
        m_deadlineUs = std::max<int64_t>(GP::queryPerformanceCounter() + std::max<int64_t>(afterMs, 0) * 1000, 1);
    }
    wakeFromOtherThread();
}

void SocketImplPOSIXBase::clearDeadline(uint64_t connection)
{
    // The worker may still wake once for it, and then finds nothing to do.
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (m_generation.load() == connection) m_deadlineUs = 0;
}

// ---- TLS -------------------------------------------------------------------------

void SocketImplPOSIXBase::createSessionLocked()
{
    if (!m_secure.load() || m_session || !m_socket.valid()) return;
    m_session = newTlsClientSession(m_socket.get());
    if (m_session && !m_peerName.empty()) setTlsPeerName(m_session.get(), m_peerName);
    m_handshakePending.store(true);
    m_serverHandshake = false;
}

void SocketImplPOSIXBase::setSecure(bool secure)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    m_secure.store(secure);
    createSessionLocked();
}

void SocketImplPOSIXBase::setPeerName(const std::string& host)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    m_peerName = host;
    if (m_session && !m_serverHandshake) setTlsPeerName(m_session.get(), host);
}

int32_t SocketImplPOSIXBase::useCertificate(const uint8_t* key, int32_t keyLength, const uint8_t* certificate,
                                            int32_t certificateLength)
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (!m_secure.load() || !m_session) return 0;
    return tlsUseCertificate(m_session.get(), key, keyLength, certificate, certificateLength);
}

bool SocketImplPOSIXBase::handshakeStep(uint64_t connection, bool* completedNow)
{
    if (completedNow) *completedNow = false;
    if (!m_handshakePending.load() || !m_secure.load()) return true;
    TlsStatus status;
    std::string failure;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        // The session now is the next connection's, and perhaps not even
        // connected yet: its handshake is that connection's own business.
        if (m_generation.load() != connection) return false;
        if (!m_handshakePending.load() || !m_secure.load() || !m_socket.valid()) return true;
        if (!m_session) {
            // Secure, yet no session could be made: sending in clear text
            // instead would betray the owner.
            status = TlsStatus::Failed;
            failure = "no TLS session";
        } else {
            status = tlsHandshake(m_session.get(), failure);
        }
        // A failed handshake is reported once, by this caller.
        if (status == TlsStatus::Done || status == TlsStatus::Failed || status == TlsStatus::Closed)
            m_handshakePending.store(false);
    }
    switch (status) {
    case TlsStatus::Done:
        if (completedNow) *completedNow = true;
        // This notice stands for writability: a write interest still armed
        // from before the handshake would repeat it.
        m_wantWrite.store(false);
        dispatchNotify(EventSocketWritable);
        return true;
    case TlsStatus::WantRead: armRead(); return false;
    case TlsStatus::WantWrite: armWrite(); return false;
    case TlsStatus::Closed:
    case TlsStatus::Failed: break;
    }
    writeChannel(kSocketChannel, "TLS handshake failed: " + failure);
    handshakeFailed(connection);
    return false;
}

void SocketImplPOSIXBase::handshakeFailed(uint64_t connection)
{
    // Reads would return 0 for ever on a session that can never carry
    // data: the owner learns of it as a failed connection.
    if (state() != SocketClosed) endAttempt(connection, SocketFailed, SocketOtherError);
    else closeConnection(connection);
}

// ---- operations ------------------------------------------------------------------

int SocketImplPOSIXBase::openSocket(int32_t kind)
{
    const int family = isIPv6SocketKind(kind) ? AF_INET6 : AF_INET;
    const bool stream = isStreamSocketKind(kind);
    return ::socket(family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, stream ? IPPROTO_TCP : IPPROTO_UDP);
}

void SocketImplPOSIXBase::retireSocketLocked()
{
    if (!m_socket.valid()) return;
    // A worker inside poll still watches this number: were it closed now,
    // the system could hand it out again before the worker looks.
    if (m_polling) m_retired.push_back(std::move(m_socket));
    else m_socket.reset();
}

bool SocketImplPOSIXBase::create(int32_t kind)
{
    if (!isValidSocketKind(kind)) return false;
    SocketDescriptor descriptor(openSocket(kind));
    if (!descriptor.valid()) return false;
    if (!attachSocket(descriptor.get(), false)) return false;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        // An earlier socket the caller did not close would otherwise leak.
        retireSocketLocked();
        m_session.reset();
        m_socket = std::move(descriptor);
        m_generation.fetch_add(1);
        m_kind.store(kind);
        m_connecting = false;
        m_serverHandshake = false;
        m_deadlineUs = 0;
        m_handshakePending.store(true);
        m_wantRead.store(true);
        m_wantWrite.store(true);
        m_wantIncoming.store(true);
        m_noSocket.store(false);
        createSessionLocked();
    }
    m_socketCreated.set();
    wakeFromOtherThread();
    return true;
}

void SocketImplPOSIXBase::close() { closeMatching(false, 0); }

void SocketImplPOSIXBase::closeConnection(uint64_t connection) { closeMatching(true, connection); }

void SocketImplPOSIXBase::closeMatching(bool onlyThat, uint64_t connection)
{
    uint64_t closed;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (onlyThat && (m_noSocket.load() || m_generation.load() != connection)) return;
        if (!m_noSocket.load()) {
            m_noSocket.store(true);
            if (m_session) {
                if (m_secure.load()) tlsShutdown(m_session.get());
                m_session.reset();
            }
            if (m_socket.valid()) ::shutdown(m_socket.get(), SHUT_RDWR);
            trace("Waiting for connection to close...");
            retireSocketLocked();
            m_generation.fetch_add(1);
            m_connecting = false;
            m_serverHandshake = false;
            m_deadlineUs = 0;
            m_handshakePending.store(true);
        }
        closed = m_generation.load();
    }
    wakeFromOtherThread();
    // Another thread may be closing this socket at the same time (a worker
    // ending a connection while the owner starts the next one): whichever
    // gets here first tells of it, before the owner's next create, so every
    // new attempt starts from 0. A socket made meanwhile has a state of its
    // own, which this must not overwrite.
    int32_t current = m_state.load(std::memory_order_acquire);
    while (current != SocketClosed && m_generation.load() == closed) {
        if (m_state.compare_exchange_weak(current, SocketClosed, std::memory_order_acq_rel)) {
            tellStateChange(current, SocketClosed, SocketNoError);
            break;
        }
    }
}

bool SocketImplPOSIXBase::bind(const char* address, uint16_t port)
{
    const int32_t kind = m_kind.load();
    SocketAddress local;
    NameServices::familyForKind(kind, local);
    if (address && !NameServices::parseNumericAddress(address, local)) return false;
    NameServices::setAddressPort(kind, local, port);
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (!m_socket.valid()) return false;
    if (::bind(m_socket.get(), raw(local), socklen_t(NameServices::addressLength(local))) != 0) return false;
    if (port == 0) {
        SocketAddress bound;
        socklen_t length = sizeof bound.bytes;
        if (::getsockname(m_socket.get(), raw(bound), &length) != 0) return false;
        port = NameServices::addressPort(kind, bound);
    }
    m_port.store(port);
    return true;
}

bool SocketImplPOSIXBase::connect(const std::string& host, uint16_t port)
{
    m_port.store(port);
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        m_peerName = host;
        if (m_session && !m_serverHandshake) setTlsPeerName(m_session.get(), host);
        // Recorded before the request goes out: a result dispatched from
        // now on already finds which connection and name it must match.
        m_lookup.waiting = true;
        m_lookup.connection = m_generation.load();
        m_lookup.host = host;
        m_lookup.port = port;
    }
    if (state() != SocketResolving) setState(SocketResolving, SocketNoError);
    m_nameServices.resolveAsync(host);
    return true;
}

bool SocketImplPOSIXBase::onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event)
{
    const bool handled = EventHook::onEvent(node, target, type, event);
    if (target == &m_nameServices && type == EventNameResolved)
        nameResolved(*static_cast<const NameResolvedEvent*>(event));
    return handled;
}

bool SocketImplPOSIXBase::matchFamilyLocked(bool ipv6)
{
    const int32_t kind = m_kind.load();
    if (!m_socket.valid() || isIPv6SocketKind(kind) == ipv6) return true;
    // The host has no address of the socket's family: a socket of the
    // other family reaches it.
    const int32_t newKind = kindFor(isStreamSocketKind(kind), ipv6);
    SocketDescriptor replacement(openSocket(newKind));
    if (!replacement.valid() || !attachSocket(replacement.get(), false)) return false;
    if (m_session && !rebindTlsSession(m_session.get(), replacement.get())) return false;
    retireSocketLocked();
    m_socket = std::move(replacement);
    m_generation.fetch_add(1);
    m_kind.store(newKind);
    return true;
}

void SocketImplPOSIXBase::nameResolved(const NameResolvedEvent& event)
{
    const bool found = event.result == HostResolved && event.address;
    SocketAddress remote;
    bool ipv6 = false;
    if (found) {
        remote = *event.address;
        ipv6 = NameServices::isIPv6(remote);
    }
    bool replaced = true;
    uint64_t connection;
    {
        // Under the lock the owner's close and create change the connection
        // under: a result for a connect the owner has closed, replaced, or
        // followed with a connect to another name, changes nothing (neither
        // the family, nor the state, nor a failure of the new connection).
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (!m_lookup.waiting || m_lookup.connection != m_generation.load() || m_lookup.host != event.host) return;
        // One result per connect: the answer of a repeated request for the
        // same name finds nothing left to do.
        m_lookup.waiting = false;
        if (found) {
            NameServices::setAddressPort(kindFor(true, ipv6), remote, m_lookup.port);
            replaced = matchFamilyLocked(ipv6);
        }
        connection = m_generation.load();
    }
    if (!found) {
        endAttempt(connection, SocketClosed, event.result == HostNotFound ? SocketHostNotFound : SocketOtherError);
        return;
    }
    if (!replaced) {
        endAttempt(connection, SocketClosed, SocketOtherError);
        return;
    }
    if (!setConnectionState(connection, SocketConnecting, SocketNoError)) return;
    int result;
    int osError;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        // Closed (and perhaps made again) since "connecting" went out: the
        // owner's close has told of it, and a new socket is not this
        // connect's to use.
        if (m_generation.load() != connection) return;
        if (!m_socket.valid()) {
            result = -1;
            osError = EBADF;
        } else {
            result = ::connect(m_socket.get(), raw(remote), socklen_t(NameServices::addressLength(remote)));
            osError = result == 0 ? 0 : errno;
        }
        // The worker waits for the completion (writability) only from now:
        // asked before the system's connect, a fresh socket reports itself
        // writable and hung up at once.
        m_connecting = result == 0 || osError == EINPROGRESS || osError == EINTR || osError == EAGAIN;
    }
    wakeFromOtherThread();
    if (result == 0 || osError == EINTR) return; // completion comes from the worker
    const int32_t error = translateError(osError);
    if (error == SocketWouldBlock) return;
    if (error == SocketRefused || error == SocketAborted) {
        // The same refusal as one found later: the owner sees one story.
        connectionFailed(connection, error);
        return;
    }
    endAttempt(connection, SocketClosed, SocketOtherError);
}

void SocketImplPOSIXBase::requestEvents(bool read, bool write)
{
    if (read) m_wantRead.store(true);
    if (write) m_wantWrite.store(true);
    wakeFromOtherThread();
}

int32_t SocketImplPOSIXBase::receive(void* buffer, int32_t size) { return read(buffer, size, false); }

int32_t SocketImplPOSIXBase::peek(void* buffer, int32_t size) { return read(buffer, size, true); }

int32_t SocketImplPOSIXBase::read(void* buffer, int32_t size, bool keep)
{
    // Readability is asked for again after the read: asked before, the
    // worker could report the very bytes this call is about to take.
    struct ArmReadAfter {
        SocketImplPOSIXBase* socket;
        ~ArmReadAfter() { socket->armRead(); }
    } armAfter{this};
    if (!handshakeStep(m_generation.load())) return 0;
    if (!buffer || size <= 0) return 0;
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (!m_socket.valid()) return 0;
    if (m_secure.load() && m_session) {
        TlsStatus status;
        int osError = 0;
        const int32_t n = keep ? tlsPeek(m_session.get(), buffer, size, status, osError)
                               : tlsRead(m_session.get(), buffer, size, status, osError);
        if (status == TlsStatus::WantWrite) armWrite();
        if (status == TlsStatus::Failed && osError != 0) translateError(osError);
        return n;
    }
    ssize_t n;
    do n = ::recv(m_socket.get(), buffer, size_t(size), keep ? MSG_PEEK : 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError();
        return 0;
    }
    return int32_t(n);
}

int32_t SocketImplPOSIXBase::send(const void* data, int32_t size)
{
    if (state() != SocketConnected) return 0;
    if (!handshakeStep(m_generation.load())) return 0;
    if (!data || size <= 0) return 0;
    GP::CriticalSectionGuard hold(m_tlsLock);
    if (!m_socket.valid()) return 0;
    if (m_secure.load() && m_session) {
        TlsStatus status;
        int osError = 0;
        const int32_t n = tlsWrite(m_session.get(), data, size, status, osError);
        // Asked again only when the session can go on: a broken one would
        // have the owner send into it for ever.
        if (status == TlsStatus::WantWrite || (n > 0 && n < size)) armWrite();
        if (status == TlsStatus::WantRead) armRead();
        if (status == TlsStatus::Failed && osError != 0) translateError(osError);
        return n;
    }
    ssize_t n;
    do n = ::send(m_socket.get(), data, size_t(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (lastError() == SocketWouldBlock) armWrite();
        return 0;
    }
    // The rest is the caller's to send on the next EventSocketWritable.
    if (n < size) armWrite();
    return int32_t(n);
}

int32_t SocketImplPOSIXBase::bytesAvailable()
{
    GP::CriticalSectionGuard hold(m_tlsLock);
    int available = 0;
    if (!m_socket.valid() || ::ioctl(m_socket.get(), FIONREAD, &available) != 0) return 0;
    return available;
}

int32_t SocketImplPOSIXBase::listen()
{
    int result;
    int osError = 0;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (!m_socket.valid()) {
            result = -1;
            osError = EBADF;
        } else {
            result = ::listen(m_socket.get(), SOMAXCONN);
            if (result != 0) osError = errno;
        }
    }
    if (result != 0) return translateError(osError);
    m_wantIncoming.store(true);
    if (state() != SocketListening) setState(SocketListening, SocketNoError);
    wakeFromOtherThread();
    return SocketNoError;
}

int32_t SocketImplPOSIXBase::accept(SocketImpl* peerImpl)
{
    auto* peer = dynamic_cast<SocketImplPOSIXBase*>(peerImpl);
    if (!peer || peer == this) return SocketOtherError;
    armIncoming();
    SocketDescriptor descriptor;
    TlsSession session;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        if (!m_socket.valid()) return SocketNotASocket;
        int fd;
        do fd = ::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return lastError();
        descriptor.reset(fd);
        if (m_secure.load() && m_session) {
            // The handshake runs on the new socket's worker, so a client
            // that never speaks holds no one but itself.
            std::string failure;
            session = newTlsServerSession(m_session.get(), descriptor.get(), failure);
            if (!session) {
                writeChannel(kSocketChannel, "TLS session for an accepted connection failed: " + failure);
                return SocketOtherError;
            }
        }
    }
    // Whatever the peer held before is closed, never leaked.
    peer->close();
    if (!peer->adoptAccepted(std::move(descriptor), std::move(session), m_port.load(), m_kind.load()))
        return lastError();
    return SocketNoError;
}

bool SocketImplPOSIXBase::adoptAccepted(SocketDescriptor descriptor, TlsSession session, uint16_t port,
                                        int32_t kind)
{
    if (!attachSocket(descriptor.get(), false)) return false;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        m_socket = std::move(descriptor);
        m_generation.fetch_add(1);
        m_kind.store(kind);
        m_port.store(port);
        m_connecting = false;
        m_wantRead.store(true);
        m_wantWrite.store(true);
        m_wantIncoming.store(true);
        m_handshakePending.store(true);
        m_serverHandshake = session != nullptr;
        m_deadlineUs = 0;
        if (session) {
            m_session = std::move(session);
            m_secure.store(true);
            m_handshakeDeadlineUs = GP::queryPerformanceCounter() + kServerHandshakeLimitMs * 1000;
        }
        m_noSocket.store(false);
    }
    setState(SocketConnected, SocketNoError);
    m_socketCreated.set();
    wakeFromOtherThread();
    return true;
}

int32_t SocketImplPOSIXBase::peerAddress(int32_t* out, int32_t capacity)
{
    if (state() != SocketConnected) return 0;
    if (!out) return isIPv6SocketKind(m_kind.load()) ? 8 : 4;
    SocketAddress peer;
    {
        GP::CriticalSectionGuard hold(m_tlsLock);
        socklen_t length = sizeof peer.bytes;
        if (!m_socket.valid() || ::getpeername(m_socket.get(), raw(peer), &length) != 0) return 0;
    }
    const sa_family_t family = raw(peer)->sa_family;
    if (family == AF_INET && capacity >= 4) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(peer.bytes)->sin_addr);
        for (int i = 0; i < 4; ++i) out[i] = bytes[i];
        return 4;
    }
    if (family == AF_INET6 && capacity >= 8) {
        const auto* bytes =
            reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(peer.bytes)->sin6_addr);
        for (int i = 0; i < 8; ++i) out[i] = (int32_t(bytes[2 * i]) << 8) | bytes[2 * i + 1];
        return 8;
    }
    return 0;
}

} // namespace Hcy::UIA::DETAIL
