/*
 * Runs TLS over non-blocking sockets on top of OpenSSL. A session starts from a shared client or
 * server context, gets a BIO that calls send and recv on its descriptor, and is then driven by
 * repeated handshake, read and write steps. A socket that would block marks the BIO for retry,
 * OpenSSL turns that mark into a want-read or want-write result, and the caller receives it as a
 * TlsStatus to wait on. The contexts must be acquired before a session is made. Contexts and trust
 * store are shared by the process, each behind its own mutex.
 */
#include "libs/uia/Net/TlsSession.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include "libs/uia/Net/NameServices.h"
#include "libs/uia/Net/Socket.h"

namespace Hcy::UIA {

namespace {

std::mutex g_contextMutex;
int g_contextUsers = 0;         // guarded by g_contextMutex
SSL_CTX* g_clientContext = nullptr;
SSL_CTX* g_serverContext = nullptr;

std::mutex g_trustMutex;
// Guarded by g_trustMutex, and replaced as a whole rather than edited in place.
X509_STORE* g_trustStore = nullptr; // null: the system's store

SSL_CTX* makeContext(bool server)
{
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context) return nullptr;
    // SSL 3.0, TLS 1.0 and 1.1 are broken or deprecated; no server worth
    // reaching needs them.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A write may take part of the data, and the rest comes again from
    // wherever the caller keeps it.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The server context sets no verify mode, so a client is not asked for a certificate.
    if (!server) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(context);
    }
    return context;
}

// ---- the descriptor BIO -------------------------------------------------------

int descriptorOf(BIO* bio) { return int(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// The retry mark is what separates "try later" from a failure. With send returning -1 and EAGAIN,
// the mark is set and statusOf sees WantWrite; with EPIPE there is no mark, so it becomes Failed
// with osError EPIPE.
int bioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do n = ::send(descriptorOf(bio), data, size_t(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return int(n);
}

// A result of 0 is the peer's end of stream and gets no retry mark, so it isn't mistaken for a
// socket that merely has no data yet.
int bioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do n = ::recv(descriptorOf(bio), buffer, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return int(n);
}

long bioControl(BIO*, int command, long, void*)
{
    // Nothing is buffered here: a flush has nothing to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    // OpenSSL refuses reads and writes on a BIO that isn't marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO*) { return 1; } // the socket owns the descriptor

BIO_METHOD* descriptorMethod()
{
    // Built once, on first use, and kept for the life of the process. Initialisation of a local
    // static is thread-safe, so sessions made at the same time share one method. A failed creation
    // stays null, and bindDescriptor then keeps returning false.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioControl);
            BIO_meth_set_create(m, bioCreate);
            BIO_meth_set_destroy(m, bioDestroy);
        }
        return m;
    }();
    return method;
}

bool bindDescriptor(SSL* session, int fd)
{
    BIO_METHOD* method = descriptorMethod();
    if (!method) return false;
    BIO* bio = BIO_new(method);
    if (!bio) return false;
    // The descriptor number itself is stored in the data pointer; there is no allocation to free.
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
    // One BIO serves both directions, and the session takes a single reference for the pair. A BIO
    // set earlier is released here, which leaves its descriptor open because bioDestroy does
    // nothing.
    SSL_set_bio(session, bio, bio); // the session owns the BIO now
    return true;
}

// Empties the calling thread's error queue, oldest entry first, joined with "; ". The result is
// empty when nothing was queued.
std::string errorQueueText()
{
    std::string text;
    while (unsigned long error = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(error, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

// Must directly follow the failed call on the same thread: SSL_get_error looks at the thread's
// error queue, and errno is still that of the system call.
DETAIL::TlsStatus statusOf(SSL* session, int result, int& osError)
{
    osError = 0;
    switch (SSL_get_error(session, result)) {
    case SSL_ERROR_WANT_READ: return DETAIL::TlsStatus::WantRead;
    case SSL_ERROR_WANT_WRITE: return DETAIL::TlsStatus::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return DETAIL::TlsStatus::Closed;
    case SSL_ERROR_SYSCALL: osError = errno; return DETAIL::TlsStatus::Failed;
    default: return DETAIL::TlsStatus::Failed;
    }
}

} // namespace

bool setTlsTrustedCertificates(const std::vector<std::vector<uint8_t>>& derCertificates)
{
    X509_STORE* store = nullptr;
    if (!derCertificates.empty()) {
        // The new store is filled completely before it is published, so one bad certificate leaves
        // the trust in force unchanged. An empty list publishes null, which returns new sessions
        // to the system's store.
        store = X509_STORE_new();
        if (!store) return false;
        for (const std::vector<uint8_t>& der : derCertificates) {
            // d2i_X509 advances the pointer it is given, hence the copy.
            const unsigned char* p = der.data();
            X509* certificate = d2i_X509(nullptr, &p, long(der.size()));
            const bool added = certificate && X509_STORE_add_cert(store, certificate) == 1;
            // The store holds its own reference after a successful add, so this one is dropped
            // either way; freeing null is harmless.
            X509_free(certificate);
            if (!added) {
                X509_STORE_free(store);
                ERR_clear_error();
                return false;
            }
        }
    }
    std::lock_guard<std::mutex> hold(g_trustMutex);
    X509_STORE_free(g_trustStore); // sessions made with it hold their own reference
    g_trustStore = store;
    return true;
}

namespace DETAIL {

void TlsSessionFree::operator()(ssl_st* session) const { SSL_free(session); }

bool acquireTlsContexts()
{
    std::lock_guard<std::mutex> hold(g_contextMutex);
    // The count rises even when a context can't be made, so a false result still has to be paired
    // with releaseTlsContexts. Later callers don't try again until the count has returned to 0.
    if (g_contextUsers++ == 0) {
        g_clientContext = makeContext(false);
        g_serverContext = makeContext(true);
    }
    return g_clientContext && g_serverContext;
}

void releaseTlsContexts()
{
    std::lock_guard<std::mutex> hold(g_contextMutex);
    if (--g_contextUsers > 0) return;
    SSL_CTX_free(g_clientContext);
    SSL_CTX_free(g_serverContext);
    // Null makes a later session request fail cleanly instead of using a freed context.
    g_clientContext = g_serverContext = nullptr;
}

TlsSession newTlsClientSession(int fd)
{
    SSL* session;
    {
        std::lock_guard<std::mutex> hold(g_contextMutex);
        // SSL_new takes a reference on the context, so the session may outlive both this lock and
        // the last release.
        session = g_clientContext ? SSL_new(g_clientContext) : nullptr;
    }
    if (!session) return {};
    // From here an early return frees the session.
    TlsSession owned(session);
    {
        // Held across the call so that the store can't be replaced and freed before the session
        // has taken its reference.
        std::lock_guard<std::mutex> hold(g_trustMutex);
        if (g_trustStore && SSL_set1_verify_cert_store(session, g_trustStore) != 1) return {};
    }
    if (!bindDescriptor(session, fd)) return {};
    SSL_set_connect_state(session);
    return owned;
}

void setTlsPeerName(ssl_st* session, const std::string& host)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    SocketAddress numeric;
    if (NameServices::parseNumericAddress(host, numeric)) {
        // An address is checked against the certificate's IP entries; it is
        // never sent as a server name.
        X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(session, host.c_str());
        SSL_set_tlsext_host_name(session, host.c_str());
    }
    ERR_clear_error();
}

TlsSession newTlsServerSession(ssl_st* holder, int fd, std::string& failure)
{
    // These pointers still belong to the holder. The new session takes references of its own
    // below, so it doesn't depend on the holder afterwards.
    X509* certificate = SSL_get_certificate(holder);
    EVP_PKEY* key = SSL_get_privatekey(holder);
    if (!certificate || !key) {
        failure = "no server certificate and key";
        return {};
    }
    SSL* session;
    {
        std::lock_guard<std::mutex> hold(g_contextMutex);
        session = g_serverContext ? SSL_new(g_serverContext) : nullptr;
    }
    if (!session) {
        failure = errorQueueText();
        return {};
    }
    TlsSession owned(session);
    if (SSL_use_certificate(session, certificate) != 1 || SSL_use_PrivateKey(session, key) != 1 ||
        !bindDescriptor(session, fd)) {
        failure = errorQueueText();
        return {};
    }
    SSL_set_accept_state(session);
    return owned;
}

bool rebindTlsSession(ssl_st* session, int fd) { return bindDescriptor(session, fd); }

TlsStatus tlsHandshake(ssl_st* session, std::string& failure)
{
    // An error left by an earlier call on this thread would make SSL_get_error misjudge this one.
    ERR_clear_error();
    const int result = SSL_do_handshake(session);
    if (result == 1) return TlsStatus::Done;
    int osError = 0;
    const TlsStatus status = statusOf(session, result, osError);
    if (status == TlsStatus::WantRead || status == TlsStatus::WantWrite) return status;
    // A certificate problem is named first, as it says more than the general handshake error in
    // the queue. The fixed texts serve when neither source has anything to tell.
    const long verify = SSL_get_verify_result(session);
    failure = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : errorQueueText();
    if (failure.empty()) failure = osError ? "connection lost" : "refused by the peer";
    ERR_clear_error();
    return TlsStatus::Failed;
}

int32_t tlsRead(ssl_st* session, void* buffer, int32_t size, TlsStatus& status, int& osError)
{
    ERR_clear_error();
    const int n = SSL_read(session, buffer, size);
    if (n > 0) {
        status = TlsStatus::Done;
        osError = 0;
        return n;
    }
    status = statusOf(session, n, osError);
    ERR_clear_error();
    return 0;
}

// May take less than it was given, one TLS record of at most 16384 bytes: of 40000 bytes a call
// can return 16384, and the caller sends the other 23616 later. After WantRead or WantWrite the
// same bytes must be offered again, though they may have moved in memory.
int32_t tlsWrite(ssl_st* session, const void* data, int32_t size, TlsStatus& status, int& osError)
{
    ERR_clear_error();
    const int n = SSL_write(session, data, size);
    if (n > 0) {
        status = TlsStatus::Done;
        osError = 0;
        return n;
    }
    status = statusOf(session, n, osError);
    ERR_clear_error();
    return 0;
}

int32_t tlsPeek(ssl_st* session, void* buffer, int32_t size, TlsStatus& status, int& osError)
{
    ERR_clear_error();
    const int n = SSL_peek(session, buffer, size);
    if (n > 0) {
        status = TlsStatus::Done;
        osError = 0;
        return n;
    }
    status = statusOf(session, n, osError);
    ERR_clear_error();
    return 0;
}

// Counts what is already decrypted, without touching the descriptor. Poll can't see these bytes,
// which is why a worker has to ask for them separately.
int32_t tlsPending(ssl_st* session) { return SSL_pending(session); }

void tlsShutdown(ssl_st* session)
{
    // Sends the alert without waiting for the peer's answer. OpenSSL treats a shutdown during the
    // handshake as an error, hence the test.
    if (SSL_is_init_finished(session)) SSL_shutdown(session);
    ERR_clear_error();
}

int32_t tlsUseCertificate(ssl_st* session, const uint8_t* key, int32_t keyLength, const uint8_t* certificate,
                          int32_t certificateLength)
{
    // Missing input gives 0, which callers see as a failure like any other result that isn't
    // positive.
    if (!key || keyLength <= 0 || !certificate || certificateLength <= 0) return 0;
    int32_t result = SSL_use_certificate_ASN1(session, certificate, certificateLength);
    if (result > 0) result = SSL_use_PrivateKey_ASN1(EVP_PKEY_RSA, session, key, long(keyLength));
    if (result > 0) result = SSL_check_private_key(session);
    ERR_clear_error();
    return result;
}

} // namespace DETAIL

} // namespace Hcy::UIA
