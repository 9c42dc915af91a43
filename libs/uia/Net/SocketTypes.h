#pragma once
// The numbers sockets speak in: kinds, states, error codes, and the events a
// socket dispatches with their records.
//
// The records live on the dispatching thread's stack and are valid only
// during the dispatch. A socket dispatches on whichever thread caused the
// event: its own worker (network readiness), the name resolver's worker (the
// change to "connecting") or the owner's thread (close, a completed TLS
// handshake found by a read or write).

#include <cstdint>

namespace Hcy::UIA {

class Socket;

// Address family, type and protocol of a socket. Any other kind is refused.
enum SocketKind : int32_t {
    SocketKindTcp4 = 2, // IPv4 stream, TCP
    SocketKindUdp4 = 3, // IPv4 datagram, UDP
    SocketKindTcp6 = 4, // IPv6 stream, TCP
    SocketKindUdp6 = 5, // IPv6 datagram, UDP
};

inline bool isValidSocketKind(int32_t kind) { return kind >= SocketKindTcp4 && kind <= SocketKindUdp6; }
inline bool isStreamSocketKind(int32_t kind) { return kind == SocketKindTcp4 || kind == SocketKindTcp6; }
inline bool isIPv6SocketKind(int32_t kind) { return kind == SocketKindTcp6 || kind == SocketKindUdp6; }

enum SocketState : int32_t {
    SocketClosed = 0,     // also the initial state
    SocketResolving = 1,  // looking the host name up
    SocketListening = 2,
    SocketConnecting = 3,
    SocketConnected = 4,
    SocketFailed = 5,     // the attempt failed, the peer closed, or waiting for the network failed
};

// Carried by state changes; returned by listen, accept and error translation.
enum SocketError : int32_t {
    SocketNoError = 0,
    SocketRefused = 2,      // connection refused
    SocketAborted = 3,      // connection aborted, reset or shut down
    SocketHostNotFound = 4,
    SocketOtherError = 5,
    SocketNotASocket = 6,   // the handle is not (or no longer) a socket
    SocketWouldBlock = 7,
};

// Event types of a socket's event target.
constexpr int32_t EventSocketStateChanged = 2000; // SocketStateEvent
constexpr int32_t EventSocketReadable = 2001;     // SocketNotifyEvent
constexpr int32_t EventSocketWritable = 2002;     // SocketNotifyEvent; also once when a TLS handshake completes
constexpr int32_t EventSocketIncoming = 2003;     // SocketNotifyEvent: a connection waits on a listening socket

// Dispatched only on a real change, with the socket's state already updated.
struct SocketStateEvent {
    Socket* owner;
    int32_t error;
    int32_t newState;
    int32_t oldState;
};

struct SocketNotifyEvent {
    Socket* owner;
};

} // namespace Hcy::UIA
