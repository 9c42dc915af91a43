#pragma once
// What the HTTP client tests share: peers on 127.0.0.1 run by the test (a
// scripted HTTP server, a proxy that opens tunnels for "CONNECT", a TLS
// server with the test's certificate authority), each writing down the
// exact bytes it received; a hook that writes down the client's events; and
// a scope that clears the proxy settings and the environment's proxies.

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "libs/uia/Net/CookieJar.h"
#include "libs/uia/Net/HTTPResponseClient.h"
#include "libs/uia/Net/ProxySettings.h"
#include "tests/support/Eventually.h"
#include "tests/support/HoldPoint.h"

#include "SocketTestSupport.h"
#include "TestCertificates.h"

namespace NetTest {

// ---- the environment --------------------------------------------------------

// Clears the proxy variables (restoring them afterwards), the proxy table
// and the cookie jar, so a test sees only what it sets itself.
class CleanNetworkSettings {
public:
    CleanNetworkSettings()
    {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name)) m_saved[name] = value;
            ::unsetenv(name);
        }
        Hcy::UIA::resetProxySettings();
        Hcy::UIA::CookieJar::clear();
    }
    ~CleanNetworkSettings()
    {
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
        Hcy::UIA::resetProxySettings();
        Hcy::UIA::CookieJar::clear();
    }
    CleanNetworkSettings(const CleanNetworkSettings&) = delete;
    CleanNetworkSettings& operator=(const CleanNetworkSettings&) = delete;

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "ftp_proxy",  "FTP_PROXY",  "ftps_proxy",  "FTPS_PROXY",
                                             "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};
    std::map<std::string, std::string> m_saved;
};

// Every host name but "nowhere.test" is 127.0.0.1, for the test's lifetime.
class LoopbackNames : public ScopedLookup {
public:
    LoopbackNames()
        : ScopedLookup([](const std::string& host, std::vector<SocketAddress>& out) {
              if (host == "nowhere.test") return EAI_NONAME;
              out = {numeric("127.0.0.1")};
              return 0;
          })
    {
    }
};

// ---- plain peers ------------------------------------------------------------

// Waits at most `limit` for the descriptor to become readable.
inline bool waitReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, int(limit.count())) == 1;
}

// One accepted connection of a scripted server.
class PeerConnection {
public:
    explicit PeerConnection(int fd) : m_fd(fd) {}
    ~PeerConnection()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    int fd() const { return m_fd; }
    // Reads until the request's empty line has come (or the client closed,
    // or kWait passed); the header. Bytes after it stay in received().
    std::string readHeader()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        size_t end;
        while ((end = received().find("\r\n\r\n")) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitReadable(m_fd, left)) return received();
            if (!readSome()) return received();
        }
        return received().substr(0, end + 4);
    }
    // Everything the client sends until it has been quiet for `quiet`.
    std::string readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300))
    {
        while (waitReadable(m_fd, quiet) && readSome()) {
        }
        return received();
    }
    bool send(const std::string& data) { return sendAll(m_fd, data); }
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    std::string received() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received;
    }

private:
    bool readSome()
    {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_received.append(buffer, size_t(n));
        return true;
    }

    int m_fd;
    mutable std::mutex m_mutex;
    std::string m_received;
};

// A server on 127.0.0.1 that runs one script per connection, in order
// (connections beyond the scripts run the last one, up to `limit`).
class ScriptedServer {
public:
    using Script = std::function<void(PeerConnection&)>;

    explicit ScriptedServer(std::vector<Script> scripts, size_t limit = 0)
        : m_scripts(std::move(scripts)), m_limit(limit ? limit : m_scripts.size())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        m_stop.store(true);
        m_thread.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return m_listener.port(); }
    size_t connections() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received.size();
    }
    // What the client sent on connection `index`, once its script has ended
    // (waited for, at most kWait: the client may hear the answer first).
    std::string received(size_t index) const
    {
        waitForConnections(index + 1);
        std::lock_guard<std::mutex> hold(m_mutex);
        return index < m_received.size() ? m_received[index] : std::string("(no connection)");
    }
    // Waits until `count` scripts have ended.
    bool waitForConnections(size_t count, std::chrono::milliseconds limit = kWait) const
    {
        return TestSupport::eventually([&] { return finished() >= count; }, limit);
    }
    size_t finished() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_finished;
    }

private:
    void run()
    {
        for (size_t i = 0; i < m_limit && !m_stop.load();) {
            if (!waitReadable(m_listener.fd(), std::chrono::milliseconds(20))) continue;
            const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_received.emplace_back();
            }
            PeerConnection peer(fd);
            m_scripts[std::min(i, m_scripts.size() - 1)](peer);
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_received[i] = peer.received();
                ++m_finished;
            }
            ++i;
        }
    }

    PlainListener m_listener;
    std::vector<Script> m_scripts;
    size_t m_limit;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    size_t m_finished = 0;
    std::thread m_thread;
};

// A script: read the request, answer with `response`, close.
inline ScriptedServer::Script answer(std::string response)
{
    return [response](PeerConnection& peer) {
        peer.readHeader();
        peer.send(response);
    };
}

// A server on 127.0.0.1 that takes every connection and never says a word
// (a stuck server, or a proxy that never answers): what clients send is
// read and dropped, and each connection closes when its client closes it.
// Port 0 lets the system choose; another takes that port (one a server the
// test has stopped listened on).
class SilentServer {
public:
    explicit SilentServer(uint16_t port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 64) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentServer()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        for (const int fd : m_clients) ::close(fd);
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return m_fd >= 0; }
    uint16_t port() const { return m_port; }
    // Taken so far, and of those the ones whose client has not closed.
    size_t connections() const { return m_connections.load(); }
    size_t open() const { return m_open.load(); }

private:
    void run()
    {
        char buffer[4096];
        while (!m_stop.load()) {
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (const int fd : m_clients) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), nfds_t(fds.size()), 20) <= 0) continue;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) continue;
                ::close(fds[i].fd);
                m_clients.erase(std::find(m_clients.begin(), m_clients.end(), fds[i].fd));
                --m_open;
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                m_clients.push_back(fd);
                ++m_connections;
                ++m_open;
            }
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::vector<int> m_clients; // the server's thread's
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_open{0};
    std::thread m_thread;
};

// ---- the proxy --------------------------------------------------------------

// A proxy for "CONNECT host:port": it connects to 127.0.0.1 at that port
// (whatever the host), answers `reply`, and then carries bytes both ways
// until either side closes. One connection at a time.
class TunnelProxy {
public:
    explicit TunnelProxy(std::string reply = "HTTP/1.0 200 Connection established\r\n\r\n")
        : m_reply(std::move(reply))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~TunnelProxy()
    {
        m_stop.store(true);
        m_thread.join();
    }

    uint16_t port() const { return m_listener.port(); }
    // The request the proxy read before it answered.
    std::string connectRequest() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_request;
    }
    // Everything the client sent after that request (TLS records, if all
    // went well).
    std::string tunnelled() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_tunnelled;
    }
    bool sawConnection() const { return m_connections.load() > 0; }

private:
    void run()
    {
        while (!m_stop.load()) {
            if (!waitReadable(m_listener.fd(), std::chrono::milliseconds(20))) continue;
            const int client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++m_connections;
            PeerConnection peer(client);
            const std::string header = peer.readHeader();
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_request = header;
            }
            // "CONNECT host:port HTTP/1.0"
            const size_t colon = header.find(':');
            const size_t space = header.find(' ', colon);
            if (header.rfind("CONNECT ", 0) != 0 || colon == std::string::npos || space == std::string::npos) continue;
            const int server = plainConnect(uint16_t(std::stoi(header.substr(colon + 1, space - colon - 1))));
            if (server < 0) continue;
            peer.send(m_reply);
            if (m_reply.find(" 200 ") == std::string::npos) {
                ::close(server);
                continue;
            }
            relay(client, server);
            ::close(server);
        }
    }

    void relay(int client, int server)
    {
        char buffer[65536];
        while (!m_stop.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (side == 0) {
                    std::lock_guard<std::mutex> hold(m_mutex);
                    m_tunnelled.append(buffer, size_t(n));
                }
                if (!sendAll(side == 0 ? server : client, std::string(buffer, size_t(n)))) return;
            }
        }
    }

    PlainListener m_listener;
    std::string m_reply;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::string m_request;
    std::string m_tunnelled;
    std::thread m_thread;
};

// ---- the TLS server ---------------------------------------------------------

// A TLS server on 127.0.0.1 with the authority's certificate for
// "localhost" and 127.0.0.1: it reads one request, answers `response` and
// closes.
class TlsHttpServer {
public:
    TlsHttpServer(const TestAuthority& authority, std::string response) : m_response(std::move(response))
    {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, authority.server.get());
        SSL_CTX_use_PrivateKey(m_context, authority.serverKey.get());
        m_thread = std::thread([this] { run(); });
    }
    ~TlsHttpServer()
    {
        m_stop.store(true);
        m_thread.join();
        SSL_CTX_free(m_context);
    }

    uint16_t port() const { return m_listener.port(); }
    std::string request() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_request;
    }
    bool handshakeDone() const { return m_handshakeDone.load(); }
    bool sawConnection() const { return m_connected.load(); }

private:
    void run()
    {
        while (!m_stop.load() && !waitReadable(m_listener.fd(), std::chrono::milliseconds(20))) {
        }
        if (m_stop.load()) return;
        const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        m_connected.store(true);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* session = SSL_new(m_context);
        SSL_set_fd(session, fd);
        if (SSL_accept(session) == 1) {
            m_handshakeDone.store(true);
            std::string text;
            char buffer[4096];
            while (text.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(session, buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, size_t(n));
            }
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_request = text;
            }
            SSL_write(session, m_response.data(), int(m_response.size()));
            SSL_shutdown(session);
        }
        SSL_free(session);
        ::close(fd);
    }

    PlainListener m_listener;
    std::string m_response;
    SSL_CTX* m_context = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_handshakeDone{false};
    std::atomic<bool> m_connected{false};
    mutable std::mutex m_mutex;
    std::string m_request;
    std::thread m_thread;
};

// The trust store for the test's lifetime.
class ScopedTrust {
public:
    explicit ScopedTrust(const std::vector<std::vector<uint8_t>>& certificates)
    {
        Hcy::UIA::setTlsTrustedCertificates(certificates);
    }
    ~ScopedTrust() { Hcy::UIA::setTlsTrustedCertificates({}); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;
};

// ---- the client's events ----------------------------------------------------

struct HTTPEvent {
    int32_t type = 0;
    int32_t oldState = -1; // 2020 only
    int32_t newState = -1;
    int32_t error = 0;
    int32_t socketState = -1; // the socket's state when the event came
    bool operator==(const HTTPEvent& other) const = default;
};

// Writes down every event of a client's own target, reads the body on each
// 2023 (everything the socket has), then runs `react` and passes the event
// on; all under one lock, as EventLog does.
class HTTPLog : public Hcy::UIA::EventHook {
public:
    // Add it to the client's target; destroy the client first (it stops the
    // socket's workers, which may be dispatching to this hook): LoggedClient.
    explicit HTTPLog(Hcy::UIA::HTTPResponseClient& client) : m_client(client) {}

    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* payload) override
    {
        HTTPEvent e;
        e.type = type;
        if (type == Hcy::UIA::EventHTTPStateChanged) {
            const auto* s = static_cast<const Hcy::UIA::HTTPStateEvent*>(payload);
            EXPECT_EQ(s->client, &m_client);
            e.oldState = s->socket.oldState;
            e.newState = s->socket.newState;
            e.error = s->socket.error;
        } else {
            EXPECT_EQ(static_cast<const Hcy::UIA::HTTPClientEvent*>(payload)->client, &m_client);
        }
        e.socketState = m_client.socket() ? m_client.socket()->state() : -1;
        {
            std::lock_guard<std::recursive_mutex> hold(m_mutex);
            m_events.push_back(e);
            if (type == Hcy::UIA::EventHTTPDataReadable && readBody) {
                char buffer[65536];
                int32_t n;
                while ((n = m_client.receive(buffer, sizeof buffer)) > 0) m_body.append(buffer, size_t(n));
            }
            if (react) react(e);
            ++m_handled;
        }
        m_changed.notify_all();
        return EventHook::onEvent(node, target, type, payload);
    }

    std::vector<HTTPEvent> events() const
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return m_events;
    }
    // The types of the events other than the relayed state changes, with
    // runs of 2023 folded into one.
    std::vector<int32_t> clientEvents() const
    {
        std::vector<int32_t> types;
        for (const HTTPEvent& e : events()) {
            if (e.type == Hcy::UIA::EventHTTPStateChanged) continue;
            if (e.type == Hcy::UIA::EventHTTPDataReadable && !types.empty() && types.back() == e.type) continue;
            types.push_back(e.type);
        }
        return types;
    }
    // The relayed state changes as (old, new, error).
    std::vector<std::tuple<int32_t, int32_t, int32_t>> changes() const
    {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> result;
        for (const HTTPEvent& e : events())
            if (e.type == Hcy::UIA::EventHTTPStateChanged) result.emplace_back(e.oldState, e.newState, e.error);
        return result;
    }
    std::optional<HTTPEvent> first(int32_t type) const
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        for (const HTTPEvent& e : m_events)
            if (e.type == type) return e;
        return std::nullopt;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const HTTPEvent& e : events()) n += e.type == type;
        return n;
    }
    std::string body() const
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return m_body;
    }
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) const
    {
        std::unique_lock<std::recursive_mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit, [&] { return m_handled == m_events.size() && condition(); });
    }
    bool waitFor(int32_t type, int n = 1, std::chrono::milliseconds limit = kWait) const
    {
        return waitUntil([&] { return count(type) >= n; }, limit);
    }
    // The socket closed after the client was done with it.
    bool waitForClosed(std::chrono::milliseconds limit = kWait) const
    {
        return waitUntil(
            [&] {
                for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
                    if (it->type == Hcy::UIA::EventHTTPStateChanged) return it->newState == Hcy::UIA::SocketClosed;
                return false;
            },
            limit);
    }

    // Forgets the events and the body; only while no request runs.
    void clear()
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        m_events.clear();
        m_body.clear();
        m_handled = 0;
    }

    bool readBody = true;
    std::function<void(const HTTPEvent&)> react;

private:
    Hcy::UIA::HTTPResponseClient& m_client;
    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::vector<HTTPEvent> m_events;
    std::string m_body;
    size_t m_handled = 0;
};

// Holds the thread that dispatches the client's first event of `type`
// inside that dispatch (the socket's worker, in the middle of handling an
// answer) until the owner says it has gone on (release), or until `limit`
// has passed: an owner that waits for that handling to end must not wait
// for ever. Add it to the client's target; destroy the client first.
class HoldWorker : public Hcy::UIA::EventHook, public TestSupport::HoldPoint {
public:
    HoldWorker(int32_t type, std::chrono::milliseconds limit) : HoldPoint(limit), m_type(type) {}

    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* event) override
    {
        if (type == m_type) holdHere();
        return EventHook::onEvent(node, target, type, event);
    }

private:
    const int32_t m_type;
};

// A client and its log, destroyed in that order.
struct LoggedClient {
    HTTPLog log{client};
    Hcy::UIA::HTTPResponseClient client;
    LoggedClient() { client.addHook(&log); }
};

// The request our client sends for a GET of `target` (the request line's
// target) with `host` as the Host header, and any further lines before the
// empty one.
inline std::string plainGet(const std::string& target, const std::string& host, const std::string& more = "")
{
    return "GET " + target + " HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: " + host +
           "\r\nAccept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n" + more + "\r\n";
}

} // namespace NetTest
