#pragma once
// The sockets' use of OpenSSL, kept out of their headers.
//
// One client and one server context serve the whole process: the first
// socket makes them and the last one frees them. Both speak TLS 1.2 or
// later. Client sessions verify the server's chain (against the system's
// trust store, or the certificates given to setTlsTrustedCertificates) and
// its name (setTlsPeerName). Sessions read and write their descriptor
// through a BIO of our own that sends with MSG_NOSIGNAL, so a write to a
// connection the peer has closed returns EPIPE instead of raising SIGPIPE.
//
// Every call on a session must hold its socket's lock.

#include <cstdint>
#include <memory>
#include <string>

struct ssl_st;

namespace Hcy::UIA::DETAIL {

struct TlsSessionFree {
    void operator()(ssl_st* session) const;
};
using TlsSession = std::unique_ptr<ssl_st, TlsSessionFree>;

// Counted by socket implementations; false when the contexts could not be
// made (sessions then cannot be created).
bool acquireTlsContexts();
void releaseTlsContexts();

// A client session over the descriptor; null on failure.
TlsSession newTlsClientSession(int fd);
// The name (or numeric address) the server's certificate must be issued
// for; a name is also sent as the server name (SNI).
void setTlsPeerName(ssl_st* session, const std::string& host);
// A server session over the descriptor with the certificate and private key
// loaded into `holder`; null (with the reason in `failure`) on failure.
TlsSession newTlsServerSession(ssl_st* holder, int fd, std::string& failure);
// Moves the session to another descriptor (before its handshake).
bool rebindTlsSession(ssl_st* session, int fd);

enum class TlsStatus {
    Done,
    WantRead,
    WantWrite,
    Closed, // the peer ended the session
    Failed,
};

// One step of the handshake.
TlsStatus tlsHandshake(ssl_st* session, std::string& failure);
// Bytes read or written (> 0); otherwise 0, with the status and, for a
// failed system call, its errno.
int32_t tlsRead(ssl_st* session, void* buffer, int32_t size, TlsStatus& status, int& osError);
int32_t tlsWrite(ssl_st* session, const void* data, int32_t size, TlsStatus& status, int& osError);
// As tlsRead, but the bytes stay in the session for the next read.
int32_t tlsPeek(ssl_st* session, void* buffer, int32_t size, TlsStatus& status, int& osError);
// Decrypted bytes waiting in the session (the socket may hold none).
int32_t tlsPending(ssl_st* session);
// Sends the closing alert when the handshake had completed.
void tlsShutdown(ssl_st* session);
// DER certificate, then DER RSA private key, then the check that they
// belong together: the first result that is not positive, else 1.
int32_t tlsUseCertificate(ssl_st* session, const uint8_t* key, int32_t keyLength, const uint8_t* certificate,
                          int32_t certificateLength);

} // namespace Hcy::UIA::DETAIL
