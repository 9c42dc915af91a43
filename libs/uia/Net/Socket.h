#pragma once
// Stream and datagram sockets that never block their caller.
//
// Host names are looked up on the socket's name resolver, readiness is
// awaited on a worker thread of the socket's own, and everything the socket
// has to tell arrives as events (SocketTypes.h) dispatched through the event
// target of its implementation, on whichever thread caused them: owners add
// themselves as hooks and must be ready to run on any of the socket's
// threads. Add hooks before the socket is created and connected, and destroy
// the socket before its hooks; never destroy a socket from inside one of its
// own hooks (destruction joins its workers).
//
// A client: create (kind 2); optionally setSecure; connect (host, port); on
// EventSocketStateChanged to 4, or EventSocketWritable, send; on each
// EventSocketReadable, receive; close when done. A connect that returns
// true has only started: success and failure come as state changes.
//
// Readiness is edge-like: after EventSocketReadable no further one comes
// until the owner calls receive; EventSocketWritable comes when a send could
// not take everything and the socket can take more again (or after
// requestEvents with write). EventSocketIncoming, likewise, waits for accept.
//
// TLS (OpenSSL, 1.2 or later) is optional per socket. Clients check the
// server's chain against the system's trust store (or the certificates
// given to setTlsTrustedCertificates) and its name against the host given
// to connect; a handshake that fails ends in state 5 with error 5, then 0.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/AsyncNameServices.h"
#include "libs/uia/Net/SocketTypes.h"

namespace Hcy::UIA {

// The certificates (DER) that TLS clients made from now on trust in place of
// the system's trust store; an empty list returns to the system's store.
// False, with the choice unchanged, when a certificate cannot be read.
bool setTlsTrustedCertificates(const std::vector<std::vector<uint8_t>>& derCertificates);

namespace DETAIL {

// The implementation behind a Socket, and the source of its events.
class SocketImpl : public HookableEventTarget, public EventHook {
public:
    explicit SocketImpl(Socket* owner) : m_owner(owner) {}
    ~SocketImpl() override = default;

    virtual void setSecure(bool secure) = 0;
    // The name the server's certificate must be issued for (and the server
    // name sent), in place of the host given to connect: for TLS that starts
    // on a connection to someone else, a proxy's tunnel. Call it before
    // setSecure; connect sets it again.
    virtual void setPeerName(const std::string& host) = 0;
    virtual bool isSecure() = 0;
    // Loads a DER certificate and DER RSA private key into the socket's TLS
    // session (the socket must be secure and created); 1 when both load and
    // belong together, else the first OpenSSL result that was not positive.
    virtual int32_t useCertificate(const uint8_t* key, int32_t keyLength, const uint8_t* certificate,
                                   int32_t certificateLength) = 0;
    // False, with nothing opened, for a kind other than 2 to 5.
    virtual bool create(int32_t kind) = 0;
    // Closing twice is harmless.
    virtual void close() = 0;
    // Which connection the socket holds: it changes with every create,
    // close and accept.
    virtual uint64_t connectionId() = 0;
    // Closes the socket only while it still holds that connection: a
    // worker that ends a connection must not close the one an owner has
    // started meanwhile on its own thread.
    virtual void closeConnection(uint64_t connection) = 0;
    // A time limit for that connection, while the socket still holds it:
    // unless cleared first, the connection ends `afterMs` from now as a
    // failed one (state 5 with SocketAborted, then 0), as if the peer had
    // dropped it; one still looking its host up or connecting ends the same
    // way. For peers that accept and then never say what they must. A new
    // limit replaces the last; each new connection starts without one.
    virtual void setDeadline(uint64_t connection, int64_t afterMs) = 0;
    virtual void clearDeadline(uint64_t connection) = 0;
    // A null address binds the unspecified address; port 0 lets the system
    // choose, and localPort then tells which.
    virtual bool bind(const char* address, uint16_t port) = 0;
    virtual bool connect(const std::string& host, uint16_t port) = 0;
    // Asks for EventSocketReadable (read) and EventSocketWritable (write)
    // when the socket is ready; false leaves a request as it was.
    virtual void requestEvents(bool read, bool write) = 0;
    // Bytes received; 0 when nothing could be read.
    virtual int32_t receive(void* buffer, int32_t size) = 0;
    // As receive, but the bytes stay for the next receive (or peek).
    virtual int32_t peek(void* buffer, int32_t size) = 0;
    // Bytes taken (possibly fewer than size); 0 outside state 4.
    virtual int32_t send(const void* data, int32_t size) = 0;
    virtual int32_t bytesAvailable() = 0;
    // A SocketError.
    virtual int32_t listen() = 0;
    // After EventSocketIncoming: takes the waiting connection into `peer`,
    // the implementation of a socket the caller made and hooked; a
    // SocketError.
    virtual int32_t accept(SocketImpl* peer) = 0;
    virtual uint16_t localPort() = 0;
    // The connected peer's address: without `out`, 4 for IPv4 and 8 for
    // IPv6 kinds; with it, the 4 bytes or the 8 16-bit groups and their
    // count. 0 unless connected or when `capacity` is too small.
    virtual int32_t peerAddress(int32_t* out, int32_t capacity) = 0;

    int32_t state() const { return m_state.load(std::memory_order_acquire); }
    Socket* owner() const { return m_owner; }
    AsyncNameServices& nameServices() { return m_nameServices; }

    // Changes the state and dispatches EventSocketStateChanged, only when
    // the state really changes.
    void setState(int32_t newState, int32_t error);

protected:
    // Called after each real change of state (before the event goes out).
    virtual void stateChanged() {}
    // After a real change made in m_state: stateChanged, then the event.
    void tellStateChange(int32_t oldState, int32_t newState, int32_t error);

    std::atomic<int32_t> m_state{SocketClosed};
    AsyncNameServices m_nameServices;
    Socket* const m_owner;
};

} // namespace DETAIL

class Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool create(int32_t kind) { return m_impl->create(kind); }
    void close() { m_impl->close(); }
    bool connect(const std::string& host, uint16_t port) { return m_impl->connect(host, port); }
    int32_t receive(void* buffer, int32_t size) { return m_impl->receive(buffer, size); }
    int32_t peek(void* buffer, int32_t size) { return m_impl->peek(buffer, size); }
    int32_t send(const void* data, int32_t size) { return m_impl->send(data, size); }
    void setSecure(bool secure) { m_impl->setSecure(secure); }
    // The newest hook sees events first.
    void addHook(EventHook* hook) { m_impl->addHook(hook); }

    int32_t state() const { return m_impl->state(); }
    DETAIL::SocketImpl& impl() { return *m_impl; }

private:
    std::unique_ptr<DETAIL::SocketImpl> m_impl;
};

} // namespace Hcy::UIA
