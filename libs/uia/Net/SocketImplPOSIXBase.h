#pragma once
// The socket implementation over the BSD socket calls, with its worker
// thread ("Hcy::UIA::Socket"). A platform class completes it with the way
// the worker waits for the network (pollEvents, wake), makes descriptors
// non-blocking (attachSocket) and names errors (translateError, lastError).
//
// Threads: the owner's (create, connect, send, receive, close...), the
// worker (network events and the owner's hooks run from them) and the name
// resolver's (the resolved address: the change to "connecting" and the
// system's connect, for the connection the connect was made on only). One lock guards the descriptor and the TLS session, so
// a close never races a read into a descriptor number the system has handed
// out again: close shuts the connection down at once, and the descriptor is
// closed only once the worker has left its wait. Events are never
// dispatched with the lock held.
//
// Readiness is edge-like: the worker stops asking for readability after
// EventSocketReadable until the owner's next receive, for a waiting
// connection after EventSocketIncoming until the next accept, and asks for
// writability only while connecting, after a send that could not take
// everything and after requestEvents with write. An idle socket costs no CPU.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"
#include "libs/uia/Net/Socket.h"
#include "libs/uia/Net/SocketDescriptor.h"
#include "libs/uia/Net/TlsSession.h"

namespace Hcy::UIA::DETAIL {

class SocketImplPOSIXBase : public GP::Thread, public SocketImpl {
public:
    explicit SocketImplPOSIXBase(Socket* owner);
    // The platform class must have called shutDown (which needs its wake).
    ~SocketImplPOSIXBase() override;

    void run() override;
    // One wait for the network and the events it found; false ends the
    // polling of this socket (closed, quitting, or the wait failed).
    virtual bool pollEvents() = 0;
    // Makes a worker waiting in pollEvents return.
    virtual void wake() = 0;
    // Makes the descriptor non-blocking and ready for the worker's wait.
    virtual bool attachSocket(int handle, bool nonBlockingOnly) = 0;
    // A system error number as a SocketError; unknown ones are reported on
    // the always-on channel "+UIA::Socket".
    virtual int32_t translateError(int osError) = 0;
    // translateError of the calling thread's last system error.
    virtual int32_t lastError() = 0;

    void setSecure(bool secure) override;
    void setPeerName(const std::string& host) override;
    bool isSecure() override { return m_secure.load(); }
    int32_t useCertificate(const uint8_t* key, int32_t keyLength, const uint8_t* certificate,
                           int32_t certificateLength) override;
    bool create(int32_t kind) override;
    void close() override;
    uint64_t connectionId() override { return m_generation.load(); }
    void closeConnection(uint64_t connection) override;
    void setDeadline(uint64_t connection, int64_t afterMs) override;
    void clearDeadline(uint64_t connection) override;
    bool bind(const char* address, uint16_t port) override;
    bool connect(const std::string& host, uint16_t port) override;
    void requestEvents(bool read, bool write) override;
    int32_t receive(void* buffer, int32_t size) override;
    int32_t peek(void* buffer, int32_t size) override;
    int32_t send(const void* data, int32_t size) override;
    int32_t bytesAvailable() override;
    int32_t listen() override;
    int32_t accept(SocketImpl* peer) override;
    uint16_t localPort() override { return m_port.load(); }
    int32_t peerAddress(int32_t* out, int32_t capacity) override;

    // Receives the name resolver's results (after passing them on).
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override;

    // How long a server's handshake may take before the connection is
    // dropped: a client that never speaks must not hold it for ever.
    static constexpr int64_t kServerHandshakeLimitMs = 10000;

protected:
    // What the worker waits for, taken under the lock before each wait.
    struct PollSnapshot {
        int fd = -1;
        uint64_t generation = 0;
        int32_t state = SocketClosed;
        int32_t kind = 0;
        bool connecting = false;  // the system's connect is in progress
        bool wantRead = false;
        bool wantWrite = false;
        bool wantIncoming = false;
        bool tlsBuffered = false; // decrypted bytes wait in the session
        int timeoutMs = -1;       // until the nearest limit (server handshake, deadline); -1 none
        int64_t deadlineUs = 0;   // the connection's deadline; 0 none
    };
    // False when there is no socket to wait for (retired descriptors are
    // closed then). Otherwise marks the worker as waiting.
    bool beginPoll(PollSnapshot& snapshot);
    // The wait is over: closes retired descriptors. True when the snapshot's
    // descriptor is still the socket's.
    bool endPoll(const PollSnapshot& snapshot);
    // Still the same socket as when the snapshot was taken.
    bool isCurrent(const PollSnapshot& snapshot) const;
    // The pending error of the snapshot's descriptor (SO_ERROR, which reading
    // clears); 0 when none or when the descriptor has gone.
    int takeSocketError(const PollSnapshot& snapshot);

    // Network events, found by pollEvents, in the order it handles them;
    // `connection` is the one the worker was waiting on (the snapshot's).
    void onConnectCompleted(const PollSnapshot& snapshot, int osError);
    void onIncoming();
    void onReadable(uint64_t connection);
    void onWritable(uint64_t connection);
    void onPeerClosed(uint64_t connection, int32_t error);
    // The server handshake has passed its limit.
    void checkHandshakeLimit(uint64_t connection);
    // The snapshot's connection has passed its deadline (setDeadline).
    void checkDeadline(const PollSnapshot& snapshot);

    // The platform class starts the worker when it is whole, and stops it
    // (with shutDown) before it comes apart.
    void startWorker();
    void shutDown();

    void stateChanged() override;
    bool isWorkerThread() const;
    // Whether EventSocketWritable is asked for now.
    bool wantsWrite() const { return m_wantWrite.load(); }

    std::atomic<bool> m_quit{false};

private:
    void trace(const char* text);
    int openSocket(int32_t kind);
    void nameResolved(const NameResolvedEvent& event);
    bool matchFamilyLocked(bool ipv6);
    void retireSocketLocked();
    void createSessionLocked();
    // True when data can go through (no handshake pending, or it has just
    // completed, which dispatches EventSocketWritable and sets completedNow).
    // False, with nothing done, once the socket holds another connection
    // than the one the caller serves.
    bool handshakeStep(uint64_t connection, bool* completedNow = nullptr);
    void handshakeFailed(uint64_t connection);
    void connectionFailed(uint64_t connection, int32_t error);
    // Changes the state (and dispatches the change, when it is one) only
    // while the socket holds that connection, checked and set under the
    // lock that guards every change of connection; false, with nothing
    // changed, once the owner has closed or replaced it.
    bool setConnectionState(uint64_t connection, int32_t newState, int32_t error);
    // Dispatches the change of that connection to newState, then closes it
    // unless the owner started something new from inside that event. A
    // connection the owner has closed or replaced meanwhile ends without a
    // word: its late failure is no news about the one the socket holds now.
    void endAttempt(uint64_t connection, int32_t newState, int32_t error);
    void closeMatching(bool onlyThat, uint64_t connection);
    void dispatchNotify(int32_t type);
    void armRead();
    void armWrite();
    void armIncoming();
    int32_t read(void* buffer, int32_t size, bool keep);
    void wakeFromOtherThread();
    bool adoptAccepted(SocketDescriptor descriptor, TlsSession session, uint16_t port, int32_t kind);

    std::atomic<uint16_t> m_port{0};
    GP::Event m_socketCreated;
    std::atomic<int32_t> m_kind{0};
    SocketDescriptor m_socket; // guarded by m_tlsLock
    std::atomic<bool> m_noSocket{true};
    TlsSession m_session; // guarded by m_tlsLock
    std::atomic<bool> m_secure{false};
    std::atomic<bool> m_handshakePending{true};
    // Guards the descriptor and the TLS session, and what follows.
    GP::CriticalSection m_tlsLock;

    std::atomic<uint64_t> m_generation{0}; // changes with each descriptor
    std::vector<SocketDescriptor> m_retired; // closed once the worker left its wait
    bool m_polling = false;
    bool m_connecting = false;
    bool m_serverHandshake = false;
    int64_t m_handshakeDeadlineUs = 0;
    // The current connection's deadline (setDeadline); 0 none. Cleared
    // with every change of connection but a change of address family,
    // which goes on with the same attempt.
    int64_t m_deadlineUs = 0;
    std::string m_peerName; // the host given to connect

    // The lookup the last connect started, and the connection it was started
    // for: its result is applied only to that connection, once, and only
    // when it answers the name that connect asked for. The resolver drops a
    // result only when a newer request already waits, so without this a
    // result arriving after the owner closed (and perhaps created, or
    // connected elsewhere) would turn the next connection to the old host.
    // Guarded by m_tlsLock.
    struct PendingLookup {
        bool waiting = false;
        uint64_t connection = 0;
        std::string host;
        uint16_t port = 0;
    };
    PendingLookup m_lookup;

    std::atomic<bool> m_wantRead{false};
    std::atomic<bool> m_wantWrite{false};
    std::atomic<bool> m_wantIncoming{false};
    std::atomic<uint32_t> m_workerThreadId{0};
    bool m_tlsReady = false; // the process's TLS contexts exist
};

} // namespace Hcy::UIA::DETAIL
