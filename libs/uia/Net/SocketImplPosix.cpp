#include "libs/uia/Net/SocketImplPosix.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "libs/gp/DebugOutput.h"

namespace Hcy::UIA::DETAIL {

SocketImplPosix::SocketImplPosix(Socket* owner)
    : SocketImplPOSIXBase(owner), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    startWorker();
}

SocketImplPosix::~SocketImplPosix() { shutDown(); }

void SocketImplPosix::wake()
{
    if (!m_wakeFd.valid()) return;
    const uint64_t one = 1;
    // A full counter (never reached) already wakes the worker.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.get(), &one, sizeof one);
}

bool SocketImplPosix::attachSocket(int handle, bool)
{
    if (!m_wakeFd.valid()) {
        errno = EMFILE;
        return false;
    }
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int32_t SocketImplPosix::translateError(int osError)
{
    if (osError == 0) return SocketNoError;
    if (osError == EAGAIN || osError == EWOULDBLOCK || osError == EINPROGRESS) return SocketWouldBlock;
    if (osError == ENOTSOCK || osError == EBADF) return SocketNotASocket;
    if (osError == ECONNABORTED || osError == ECONNRESET || osError == ESHUTDOWN || osError == EPIPE)
        return SocketAborted;
    if (osError == ECONNREFUSED) return SocketRefused;
    Hcy::GP::writeDebugOutputNarrow("+UIA::Socket", "Unhandled socket error " + std::to_string(osError));
    return SocketOtherError;
}

int32_t SocketImplPosix::lastError() { return translateError(errno); }

bool SocketImplPosix::pollEvents()
{
    if (m_quit.load()) return false;
    PollSnapshot snapshot;
    if (!beginPoll(snapshot)) return false;

    const bool stream = isStreamSocketKind(snapshot.kind);
    short events = 0;
    switch (snapshot.state) {
    case SocketConnecting:
        if (snapshot.connecting) events = POLLOUT;
        break;
    case SocketListening:
        if (snapshot.wantIncoming) events = POLLIN;
        break;
    case SocketConnected:
        events = short((snapshot.wantRead ? POLLIN : 0) | (snapshot.wantWrite ? POLLOUT : 0) |
                       (stream ? POLLRDHUP : 0));
        break;
    default:
        // An unconnected stream socket reports itself writable and hung up:
        // only datagram sockets have something to wait for here.
        if (!stream) events = short((snapshot.wantRead ? POLLIN : 0) | (snapshot.wantWrite ? POLLOUT : 0));
        break;
    }
    // Without events the socket stays out of the set: poll reports errors
    // and hang-ups even unasked, and the worker would spin on them.
    pollfd fds[2] = {{m_wakeFd.get(), POLLIN, 0}, {events ? snapshot.fd : -1, events, 0}};
    const int ready = ::poll(fds, 2, snapshot.tlsBuffered ? 0 : snapshot.timeoutMs);
    const int pollError = errno;
    const bool current = endPoll(snapshot);

    if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] const ssize_t drained = ::read(m_wakeFd.get(), &count, sizeof count);
    }
    if (m_quit.load()) return false;
    if (ready < 0 && pollError != EINTR) {
        if (state() != SocketFailed) setState(SocketFailed, SocketOtherError);
        return false;
    }
    if (!current) return true; // closed or replaced meanwhile: look again
    if (state() != snapshot.state) return true;

    const short revents = ready > 0 ? fds[1].revents : 0;
    if (snapshot.state == SocketConnecting) {
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            int error = takeSocketError(snapshot);
            if (error == 0 && !(revents & POLLOUT)) error = ECONNABORTED;
            onConnectCompleted(snapshot, error);
        }
        checkDeadline(snapshot);
        return true;
    }
    if (snapshot.state == SocketListening) {
        if (revents & POLLIN) onIncoming();
        return true;
    }
    if (snapshot.state == SocketConnected && stream) {
        // Taken before a read can consume it, so the state change names it.
        const int pending = (revents & POLLERR) ? takeSocketError(snapshot) : 0;
        if (((revents & POLLIN) && snapshot.wantRead) || snapshot.tlsBuffered) onReadable(snapshot.generation);
        if (!isCurrent(snapshot)) return true;
        // The interest as it is now: a handshake completed just above has
        // answered it already.
        if ((revents & POLLOUT) && wantsWrite()) onWritable(snapshot.generation);
        if (!isCurrent(snapshot)) return true;
        if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            const int error = pending ? pending : takeSocketError(snapshot);
            onPeerClosed(snapshot.generation, translateError(error));
        }
        if (!isCurrent(snapshot)) return true;
        checkHandshakeLimit(snapshot.generation);
        if (!isCurrent(snapshot)) return true;
        checkDeadline(snapshot);
        return true;
    }
    // Still looking the host up: nothing to wait for but the deadline.
    if (snapshot.state == SocketResolving) {
        checkDeadline(snapshot);
        if (!isCurrent(snapshot)) return true;
    }
    // Datagram sockets: no connection to lose. An error reported by the
    // system (an unreachable peer) is taken, or poll would report it again.
    if (revents & POLLERR) takeSocketError(snapshot);
    if (((revents & POLLIN) && snapshot.wantRead) || snapshot.tlsBuffered) onReadable(snapshot.generation);
    if (!isCurrent(snapshot)) return true;
    if ((revents & POLLOUT) && wantsWrite()) onWritable(snapshot.generation);
    return true;
}

} // namespace Hcy::UIA::DETAIL
