/*
 * Drives secure sockets over loopback against a server built from the same Socket class, a plain
 * OpenSSL server and bare TCP peers. Each test makes a fresh certificate authority, installs the
 * roots to trust, starts a server on a system-chosen port and connects a client. The traffic
 * itself runs inside the EventLog hooks: a Writable or Readable event sends or reads the next
 * piece on the thread that dispatched it. The test thread waits on the log and checks what was
 * gathered. Hooks and callbacks must therefore be in place before connect, and what they write is
 * shared under the log's lock.
 */
#include "libs/uia/Net/Socket.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"

#include "SocketTestSupport.h"
#include "TestCertificates.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

// The trust store for the test's lifetime.
class ScopedTrust {
public:
    // An empty list selects the system's store, so a test can pass one on purpose to run without
    // any root of its own.
    explicit ScopedTrust(const std::vector<std::vector<uint8_t>>& certificates)
    {
        EXPECT_TRUE(setTlsTrustedCertificates(certificates));
    }
    ~ScopedTrust() { setTlsTrustedCertificates({}); }
};

// A TLS server of ours on 127.0.0.1: each connection is accepted into a
// socket of its own, whose events go to onPeerEvent (on its worker).
class OurTlsServer {
public:
    // The log is declared before the socket, so the socket is destroyed first and its hook never
    // points at a dead log. The other two fields are written under the log's lock; read them
    // through withLock.
    struct Peer {
        EventLog log;
        Socket socket;
        std::string received;
        bool replied = false;
    };

    // The hook is added before the socket exists and the certificate is loaded before listen, so
    // the first client already finds both. Port 0 lets the system choose; port() reads back the
    // result.
    explicit OurTlsServer(const TestAuthority& authority) : m_listener(std::make_unique<Socket>())
    {
        m_log.react = [this](const Event& e) {
            if (e.type == EventSocketIncoming) acceptOne();
        };
        m_listener->addHook(&m_log);
        m_listener->setSecure(true);
        EXPECT_TRUE(m_listener->create(SocketKindTcp4));
        const std::vector<uint8_t> key = authority.serverKeyDer();
        const std::vector<uint8_t> certificate = authority.serverDer();
        EXPECT_EQ(m_listener->impl().useCertificate(key.data(), int32_t(key.size()), certificate.data(),
                                                    int32_t(certificate.size())),
                  1);
        EXPECT_TRUE(m_listener->impl().bind("127.0.0.1", 0));
        EXPECT_EQ(m_listener->impl().listen(), SocketNoError);
    }
    // The listener goes first because its incoming event calls acceptOne, which uses both the
    // listener and the list of peers.
    ~OurTlsServer()
    {
        m_listener.reset(); // no more accepts
        std::lock_guard<std::mutex> hold(m_mutex);
        m_peers.clear();
    }

    uint16_t port() { return m_listener->impl().localPort(); }
    // The pointer stays good until the server is destroyed: growth of the vector moves the
    // unique_ptrs, not the peers, and nothing is removed earlier. Peers are numbered in the order
    // they were accepted.
    Peer* peer(size_t index)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return index < m_peers.size() ? m_peers[index].get() : nullptr;
    }
    // Takes a count, not an index: waitForPeers(2) polls peer(1). The count must be at least 1,
    // since 0 would wrap to an index that is never reached.
    bool waitForPeers(size_t count)
    {
        return TestSupport::eventually([&] { return peer(count - 1) != nullptr; }, kWait);
    }

    // Set it before a client connects, as it is read without a lock of the server's. It runs under
    // the peer's own log lock.
    std::function<void(Peer&, const Event&)> onPeerEvent;

private:
    // Runs inside the listener's incoming event. The peer is hooked and listed before accept, so
    // its first state change is recorded; a listed peer may therefore still be in its handshake.
    void acceptOne()
    {
        auto peer = std::make_unique<Peer>();
        Peer* p = peer.get();
        p->log.react = [this, p](const Event& e) {
            if (onPeerEvent) onPeerEvent(*p, e);
        };
        p->socket.addHook(&p->log);
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_peers.push_back(std::move(peer));
        }
        EXPECT_EQ(m_listener->impl().accept(&p->socket.impl()), SocketNoError);
    }

    EventLog m_log;
    std::unique_ptr<Socket> m_listener;
    // Guards m_peers, which grows on the thread that dispatches the incoming event while the test
    // thread looks peers up.
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

// Returns what one receive call gave, at most `size` bytes; zero or a negative result becomes an
// empty string, so callers can append it unchecked.
std::string receiveSome(Socket& socket, int32_t size)
{
    std::string buffer(size_t(size), '\0');
    const int32_t n = socket.receive(buffer.data(), size);
    buffer.resize(size_t(n > 0 ? n : 0));
    return buffer;
}

// Steps 7 letters per byte and one more every 251 bytes: index 0 gives 'a', 1 gives 'h', 250 gives
// 'i' and 251 gives 'q'. The extra step breaks the plain 26-byte cycle, so losing one 1000-byte
// read shifts the following letters by 9 or 10 and the comparison fails.
std::string pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

} // namespace

// The client hears EventSocketWritable once, when its handshake is through
// (not before, when only the connection stood), and so does the server's
// side; then data goes both ways.
TEST(SocketTls, ClientAndServerTalk)
{
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    OurTlsServer server(authority);
    server.onPeerEvent = [](OurTlsServer::Peer& p, const Event& e) {
        if (e.type != EventSocketReadable) return;
        // The greeting may arrive in parts, so it is added up over events; `replied` keeps a later
        // Readable event from answering twice.
        p.received += receiveSome(p.socket, 256);
        if (p.received == "hello" && !p.replied) {
            p.replied = true;
            EXPECT_EQ(p.socket.send("hello back", 10), 10);
        }
    };
    EventLog log;
    Socket client;
    std::string reply;
    log.react = [&](const Event& e) {
        if (e.type == EventSocketWritable) {
            EXPECT_EQ(client.state(), SocketConnected);
            EXPECT_EQ(client.send("hello", 5), 5);
        }
        if (e.type == EventSocketReadable) reply += receiveSome(client, 256);
    };
    client.addHook(&log);
    client.setSecure(true);
    EXPECT_TRUE(client.impl().isSecure());
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("localhost", server.port()));
    ASSERT_TRUE(log.waitUntil([&](const std::vector<Event>&) { return reply == "hello back"; }));
    // Leaves time for a wrong second Writable event to show up before the count is taken.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.count(EventSocketWritable), 1);
    ASSERT_NE(server.peer(0), nullptr);
    EXPECT_EQ(server.peer(0)->log.count(EventSocketWritable), 1);
    OurTlsServer::Peer* peer = server.peer(0);
    EXPECT_EQ(peer->log.withLock([&] { return peer->received; }), "hello");
    // The handshake adds no state of its own: state 4 is reached when the connection stands, and
    // only Writable tells that TLS is ready.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 4, 0)}));
}

// Decrypted bytes can wait inside the session while the socket holds none:
// a reader that takes a little per event must still hear of the rest. And a
// writer whose sends fall short must be told when to go on.
TEST(SocketTls, LargeTransferReadInSmallPieces)
{
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    OurTlsServer server(authority);
    // 1048576 bytes read 1000 at a time take at least 1049 Readable events. A full TLS record
    // holds 16384 bytes, so it alone needs 17 reads, 16 of them with nothing new arriving on the
    // socket for that record.
    const std::string data = pattern(1 << 20);
    server.onPeerEvent = [&](OurTlsServer::Peer& p, const Event& e) {
        if (e.type != EventSocketReadable) return;
        p.received += receiveSome(p.socket, 1000);
        if (p.received.size() == data.size() && !p.replied) {
            p.replied = true;
            EXPECT_EQ(p.socket.send("done", 4), 4);
        }
    };
    EventLog log;
    Socket client;
    size_t sent = 0;
    std::string reply;
    log.react = [&](const Event& e) {
        if (e.type == EventSocketWritable) {
            // Offers up to 100000 bytes at a time, the last piece being 48576. A short send ends
            // the loop, and the next Writable event resumes at `sent`; without that event the
            // transfer would stall.
            while (sent < data.size()) {
                const int32_t want = int32_t(std::min<size_t>(data.size() - sent, 100000));
                const int32_t n = client.send(data.data() + sent, want);
                sent += size_t(n);
                if (n < want) break;
            }
        }
        if (e.type == EventSocketReadable) reply += receiveSome(client, 256);
    };
    client.addHook(&log);
    client.setSecure(true);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("localhost", server.port()));
    // Longer than kWait, because the whole megabyte has to pass through the small reads first.
    ASSERT_TRUE(log.waitUntil([&](const std::vector<Event>&) { return reply == "done"; }, 60s));
    OurTlsServer::Peer* peer = server.peer(0);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->log.withLock([&] { return peer->received == data; }));
}

// A peer whose certificate does not hold must not leave the owner reading
// nothing for ever: the connection fails (5 with error 5) and closes.
TEST(SocketTls, AFailedHandshakeEndsTheConnection)
{
    TestAuthority authority;
    TestAuthority stranger;
    // Both names lead to the same server, so the TCP connection succeeds in every case and only
    // the certificate check can fail.
    ScopedLookup names({{"localhost", {0, {numeric("127.0.0.1")}}}, {"wrong.test", {0, {numeric("127.0.0.1")}}}});
    struct Case {
        const char* what;
        const char* host;
        std::vector<std::vector<uint8_t>> trusted; // empty: the system's store
    };
    for (const Case& c : {Case{"certificate for another name", "wrong.test", {authority.caDer()}},
                          Case{"chain to a root we do not trust", "localhost", {stranger.caDer()}},
                          Case{"our own root is not in the system's store", "localhost", {}}}) {
        SCOPED_TRACE(c.what);
        ScopedTrust trust(c.trusted);
        OurTlsServer server(authority);
        EventLog log;
        Socket client;
        client.addHook(&log);
        client.setSecure(true);
        ASSERT_TRUE(client.create(SocketKindTcp4));
        ASSERT_TRUE(client.connect(c.host, server.port()));
        ASSERT_TRUE(log.waitForState(SocketClosed));
        // 3 to 4 shows the connection stood before the handshake failed; the owner then hears the
        // error and the close as two separate changes.
        EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 4, 0),
                                                     change(4, 5, SocketOtherError), change(5, 0, 0)}));
        EXPECT_EQ(log.count(EventSocketWritable), 0);
        char buffer[16];
        EXPECT_EQ(client.receive(buffer, sizeof buffer), 0);
    }
}

// Against a plain OpenSSL server: a name is sent as the server name and the
// protocol is TLS 1.2 or later; an address is checked against the
// certificate's IP entry and never sent as a name.
TEST(SocketTls, ServerNameAndProtocolSeenByAPlainOpenSslServer)
{
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        PlainListener listener;
        // Stays "(none)" if the handshake fails, which differs from the empty string stored when
        // it succeeds without a server name.
        std::string serverName = "(none)";
        int version = 0;
        std::string fromClient;
        std::thread peer([&] {
            const int fd = listener.acceptOne();
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(context, authority.server.get());
            SSL_CTX_use_PrivateKey(context, authority.serverKey.get());
            SSL* session = SSL_new(context);
            SSL_set_fd(session, fd);
            if (SSL_accept(session) == 1) {
                const char* name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
                serverName = name ? name : "";
                version = SSL_version(session);
                SSL_write(session, "hi", 2);
                char buffer[16];
                // Blocks until the client answers, which it does only once it has read all of
                // "hi"; so both directions are proved before the session ends.
                const int n = SSL_read(session, buffer, sizeof buffer);
                if (n > 0) fromClient.assign(buffer, size_t(n));
                SSL_shutdown(session);
            }
            SSL_free(session);
            SSL_CTX_free(context);
            ::close(fd);
        });
        EventLog log;
        Socket client;
        std::string received;
        bool answered = false;
        log.react = [&](const Event& e) {
            if (e.type != EventSocketReadable) return;
            received += receiveSome(client, 16);
            if (received == "hi" && !answered) {
                answered = true;
                EXPECT_EQ(client.send("ok", 2), 2);
            }
        };
        client.addHook(&log);
        client.setSecure(true);
        ASSERT_TRUE(client.create(SocketKindTcp4));
        ASSERT_TRUE(client.connect(host, listener.port()));
        // The thread writes its results without a lock, so they may be read only after the join.
        peer.join();
        EXPECT_EQ(log.withLock([&] { return received; }), "hi");
        EXPECT_EQ(fromClient, "ok");
        EXPECT_EQ(serverName, std::string(host) == "localhost" ? "localhost" : "");
        EXPECT_GE(version, TLS1_2_VERSION);
    }
}

// The server's handshake runs on the accepted socket's worker: a client
// that connects and never speaks holds up neither the listening socket nor
// other clients, and is dropped when its time is up.
TEST(SocketTls, ASilentClientHoldsNoOneButItself)
{
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    OurTlsServer server(authority);
    const int silent = plainConnect(server.port());
    ASSERT_GE(silent, 0);
    // Waiting here makes the silent connection peer 0 and the real client peer 1.
    ASSERT_TRUE(server.waitForPeers(1));
    const auto start = std::chrono::steady_clock::now();

    EventLog log;
    Socket client;
    client.addHook(&log);
    client.setSecure(true);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("localhost", server.port()));
    ASSERT_TRUE(log.waitForCount(EventSocketWritable, 1));
    // Well under the 9 seconds the silent peer is held below, so the client cannot have been
    // waiting for that one to be dropped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(server.waitForPeers(2));
    EXPECT_TRUE(server.peer(1)->log.waitForCount(EventSocketWritable, 1));

    OurTlsServer::Peer* held = server.peer(0);
    EXPECT_FALSE(held->log.sawState(SocketFailed));
    ASSERT_TRUE(held->log.waitForState(SocketClosed, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    // An accepted socket goes straight from 0 to 4, without the 1 and 3 of a connecting one.
    EXPECT_EQ(held->log.changes(), (std::vector<Event>{change(0, 4, 0), change(4, 5, SocketOtherError),
                                                       change(5, 0, 0)}));
    ::close(silent);
}

// Only a result of 1 means success: a socket that is not secure gives 0, a key that does not
// belong to the certificate anything but 1, and unreadable certificate bytes 0 or less.
TEST(SocketTls, UseCertificateNeedsASecureSocketAndAMatchingKey)
{
    TestAuthority authority;
    const std::vector<uint8_t> certificate = authority.serverDer();
    const std::vector<uint8_t> key = authority.serverKeyDer();
    // A well-formed key, but the authority's and not the server's, so only the match with the
    // certificate can fail.
    const std::vector<uint8_t> otherKey = derOf(authority.caKey.get());
    Socket plain;
    ASSERT_TRUE(plain.create(SocketKindTcp4));
    EXPECT_EQ(plain.impl().useCertificate(key.data(), int32_t(key.size()), certificate.data(),
                                          int32_t(certificate.size())),
              0);
    Socket secure;
    secure.setSecure(true);
    ASSERT_TRUE(secure.create(SocketKindTcp4));
    EXPECT_NE(secure.impl().useCertificate(otherKey.data(), int32_t(otherKey.size()), certificate.data(),
                                           int32_t(certificate.size())),
              1);
    const std::vector<uint8_t> garbage(100, 0x30);
    EXPECT_LE(secure.impl().useCertificate(key.data(), int32_t(key.size()), garbage.data(),
                                           int32_t(garbage.size())),
              0);
    // A fresh socket, so the earlier refusals have no part in this result.
    Socket good;
    good.setSecure(true);
    ASSERT_TRUE(good.create(SocketKindTcp4));
    EXPECT_EQ(good.impl().useCertificate(key.data(), int32_t(key.size()), certificate.data(),
                                         int32_t(certificate.size())),
              1);
}

// Writing to a connection the peer has dropped fails; it never raises
// SIGPIPE (which would end the program), plain or over TLS.
TEST(SocketTls, WritingToAClosedPeerRaisesNoSignal)
{
    // With the default action a single SIGPIPE ends the test program; were the signal ignored, the
    // test would pass without proving anything.
    std::signal(SIGPIPE, SIG_DFL);
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure);
        std::unique_ptr<OurTlsServer> tlsServer;
        std::unique_ptr<PlainListener> plainServer;
        uint16_t port;
        if (secure) {
            tlsServer = std::make_unique<OurTlsServer>(authority);
            port = tlsServer->port();
        } else {
            plainServer = std::make_unique<PlainListener>();
            port = plainServer->port();
        }
        EventLog log;
        Socket client;
        client.addHook(&log);
        client.setSecure(secure);
        ASSERT_TRUE(client.create(SocketKindTcp4));
        ASSERT_TRUE(client.connect("127.0.0.1", port));
        // For the secure round this also means the handshake is through, so the close below hits
        // an established session.
        ASSERT_TRUE(log.waitForCount(EventSocketWritable, 1));
        if (secure) {
            ASSERT_TRUE(tlsServer->waitForPeers(1));
            tlsServer->peer(0)->socket.close();
        } else {
            ::close(plainServer->acceptOne());
        }
        const std::string block(16384, 'z');
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // The first sends may still succeed, since the system can take bytes before it learns that
        // the peer is gone. The loop goes on until the state changes, with a deadline so that it
        // cannot run for ever.
        while (client.state() == SocketConnected && std::chrono::steady_clock::now() < deadline) {
            client.send(block.data(), int32_t(block.size()));
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(log.waitForState(SocketClosed));
    }
}
