#include "libs/uia/Net/HTTPResponseClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

// "/r..." is sent on to "/done..."; everything else is answered with a
// cookie named after its path.
void serve(PeerConnection& peer)
{
    const std::string header = peer.readHeader();
    const size_t start = header.find(' ') + 1;
    const std::string path = header.substr(start, header.find(' ', start) - start);
    if (path.rfind("/r", 0) == 0) {
        peer.send("HTTP/1.0 302 Found\r\nLocation: /done" + path.substr(2) + "\r\n\r\n");
        return;
    }
    std::string name = path.substr(1);
    for (char& c : name)
        if (c == '/') c = '_';
    peer.send("HTTP/1.1 200 OK\r\nSet-Cookie: " + name + "=1; Path=/\r\nSet-Cookie2: shared=" + name + "; Path=/" +
              "\r\n\r\nbody of " + path);
}

} // namespace

// Clients on threads of their own fetch at once: each client's socket
// worker and resolver run beside the others', redirects start new
// connections from the workers, and every response stores cookies in the
// one jar while other requests read it. Each owner starts its next request
// as soon as it hears the end of the last: once, the worker's close after
// that event could close the new connection, or leave it without the
// change to 0 that starts a new response.
TEST(HTTPClientConcurrency, ClientsFetchAtOnceThroughOneCookieJar)
{
    CleanNetworkSettings clean;
    constexpr int kClients = 6;
    constexpr int kFetches = 8;
    ScriptedServer server({serve}, kClients * kFetches * 2);
    std::vector<std::thread> owners;
    std::atomic<int> good{0};
    for (int c = 0; c < kClients; ++c) {
        owners.emplace_back([&, c] {
            LoggedClient logged;
            HTTPResponseClient& client = logged.client;
            HTTPLog& log = logged.log;
            for (int f = 1; f <= kFetches; ++f) {
                const std::string path = (f % 2 ? "/r" : "/") + std::to_string(c) + "/" + std::to_string(f);
                if (!client.request(HTTPGet, "http://127.0.0.1:" + std::to_string(server.port()) + path)) return;
                if (!log.waitFor(EventHTTPConnectionEnded, f, 60s)) {
                    ADD_FAILURE() << "fetch " << path << " did not end";
                    return;
                }
                // The header read is this fetch's own, not the one before.
                std::string cookie;
                client.findHeader("Set-Cookie", cookie);
                const std::string name = (f % 2 ? "done" : "") + std::to_string(c) + "_" + std::to_string(f);
                if (client.statusCode() == 200 && client.isHeaderGood() && cookie == name + "=1; Path=/") ++good;
                else ADD_FAILURE() << "fetch " << path << ": " << client.statusLine() << ", " << cookie;
            }
            EXPECT_EQ(log.count(EventHTTPRedirecting), kFetches / 2);
        });
    }
    for (std::thread& t : owners) t.join();
    EXPECT_EQ(good.load(), kClients * kFetches);
    // One cookie per fetched path and the shared one (stored by everyone).
    EXPECT_EQ(CookieJar::cookies().size(), size_t(kClients * kFetches + 1));
}

// A client destroyed while its request is under way stops its workers
// before its parts go: no event reaches a half-destroyed client.
TEST(HTTPClientConcurrency, DestroyingAClientInTheMiddleOfARequest)
{
    CleanNetworkSettings clean;
    ScriptedServer server({[](PeerConnection& peer) {
                              peer.readHeader();
                              peer.send("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n");
                          }},
                          200);
    for (int round = 0; round < 20; ++round) {
        auto client = std::make_unique<HTTPResponseClient>();
        HTTPLog log(*client);
        client->addHook(&log);
        ASSERT_TRUE(client->request(HTTPGet, "http://127.0.0.1:" + std::to_string(server.port()) + "/"));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        client.reset();
    }
}

// Clients tunnel through one proxy at once: each proxy answer switches its
// socket to TLS from inside the socket's own event, and the handshake that
// completes in the middle of a send raises the writable event that sends
// the rest, while the owners read the answers on their own threads.
TEST(HTTPClientConcurrency, TunnelsOpenAtOnce)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<TlsHttpServer>> servers;
    for (int c = 0; c < kClients; ++c)
        servers.push_back(std::make_unique<TlsHttpServer>(
            authority, "HTTP/1.1 200 OK\r\nSet-Cookie: s" + std::to_string(c) + "=1; Secure\r\n\r\nbody " +
                           std::to_string(c)));
    TunnelProxy proxy;
    ASSERT_TRUE(setManualProxy(ProtocolHTTPS, "127.0.0.1", proxy.port()));
    std::vector<std::thread> owners;
    std::atomic<int> good{0};
    for (int c = 0; c < kClients; ++c) {
        owners.emplace_back([&, c] {
            LoggedClient logged;
            HTTPResponseClient& client = logged.client;
            HTTPLog& log = logged.log;
            const std::string host = "localhost:" + std::to_string(servers[size_t(c)]->port());
            if (!client.request(HTTPGet, "https://" + host + "/" + std::to_string(c))) return;
            if (!log.waitFor(EventHTTPConnectionEnded, 1, 60s)) {
                ADD_FAILURE() << "client " << c << " did not end";
                return;
            }
            // The cookies of the clients before it may go with the request
            // (the same host); the rest is exact.
            std::string request = servers[size_t(c)]->request();
            for (size_t at; (at = request.find("\r\nCookie: ")) != std::string::npos;)
                request.erase(at + 2, request.find("\r\n", at + 2) - at);
            const bool whole = request == plainGet("/" + std::to_string(c), host);
            if (client.statusCode() == 200 && client.tunnelMode() == TunnelEstablished &&
                log.body() == "body " + std::to_string(c) && whole)
                ++good;
            else ADD_FAILURE() << "client " << c << ": " << client.statusLine() << ", " << log.body();
        });
    }
    for (std::thread& t : owners) t.join();
    EXPECT_EQ(good.load(), kClients);
    EXPECT_EQ(CookieJar::cookies().size(), size_t(kClients));
}

namespace {

// Answers a request for `path` with its path in "X-Path" and in the body.
void answerWithPath(PeerConnection& peer)
{
    const std::string header = peer.readHeader();
    const size_t start = header.find(' ') + 1;
    if (start == 0) return; // closed before it asked
    const std::string path = header.substr(start, header.find(' ', start) - start);
    peer.send("HTTP/1.0 200 OK\r\nX-Path: " + path + "\r\n\r\nbody of " + path);
}

} // namespace

// The owner closes a request and starts the next while the socket's worker
// is still handling the first connection's answer (an owner's hook of that
// answer takes its time): nothing of the first answer may reach the owner
// afterwards or act on the next request, neither a redirect it asked for nor
// the rest of its header's events. The next request gets its own answer,
// from the server it named, and its events only.
TEST(HTTPClientConcurrency, ALateAnswerOfAClosedRequestNeverReachesTheNext)
{
    CleanNetworkSettings clean;
    struct Case {
        const char* name;
        std::string firstAnswer;
        int32_t heldAt;              // the first answer's event the worker is held in
        std::vector<int32_t> events; // the client's events of both requests (2020 aside)
    };
    const std::vector<Case> cases = {
        {"a redirect", "HTTP/1.0 302 Found\r\nLocation: /moved\r\n\r\n", EventHTTPRedirecting,
         {EventHTTPRedirecting, EventHTTPHeaderParsed, EventHTTPHeaderDone, EventHTTPDataReadable,
          EventHTTPConnectionEnded}},
        {"a header", "HTTP/1.0 200 OK\r\nX-Path: /first\r\n\r\nbody of /first", EventHTTPHeaderParsed,
         {EventHTTPHeaderParsed, EventHTTPHeaderParsed, EventHTTPHeaderDone, EventHTTPDataReadable,
          EventHTTPConnectionEnded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({[&](PeerConnection& peer) {
                                   peer.readHeader();
                                   peer.send(c.firstAnswer);
                                   // Open until the client closes it.
                                   peer.readUntilQuiet(std::chrono::milliseconds(30000));
                               },
                               answerWithPath},
                              4);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        // Destroyed after the client, whose workers may be dispatching to it.
        HoldWorker holdWorker(c.heldAt, 2s);
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        client.addHook(&holdWorker);
        ASSERT_TRUE(client.request(HTTPGet, base + "/first"));
        ASSERT_TRUE(holdWorker.waitHeld());
        // The owner hears the close of its own request here, and goes on.
        client.close();
        ASSERT_TRUE(client.request(HTTPGet, base + "/second"));
        holdWorker.release();
        ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded, 1, 60s));
        std::string path;
        EXPECT_TRUE(client.findHeader("X-Path", path));
        EXPECT_EQ(path, "/second");
        EXPECT_EQ(client.statusCode(), 200);
        EXPECT_EQ(client.url().path, "/second");
        EXPECT_EQ(log.body(), "body of /second");
        client.close();
        // The first connection asked for /first; every later one for
        // /second, and nothing went to where the first answer pointed.
        ASSERT_TRUE(server.waitForConnections(2));
        EXPECT_EQ(server.received(0).rfind("GET /first ", 0), 0u);
        for (size_t i = 1; i < server.connections(); ++i)
            EXPECT_EQ(server.received(i).rfind("GET /second ", 0), 0u) << server.received(i);
        EXPECT_EQ(log.clientEvents(), c.events);
    }
}

// The time a server has to answer belongs to the connection it was given
// for. The owner closes requests to a silent server, or starts the next,
// at all moments around that time, while the socket's worker is ending the
// connection whose time is up: nothing of a closed request comes after the
// close, a new request never ends before its own time is up, and one left
// alone ends once, with the events of a dropped connection.
TEST(HTTPClientConcurrency, AnAnswerDeadlineNeverReachesBeyondItsRequest)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kDeadline = 20ms;
    constexpr int kRounds = 36;
    CleanNetworkSettings clean;
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";

    struct Change {
        int32_t oldState;
        int32_t newState;
        int32_t error;
        bool operator==(const Change&) const = default;
    };
    // The start of the request the owner has most recently started (set
    // once request has returned: before, an event may still be the last
    // request's).
    std::atomic<int64_t> currentStart{0};
    std::atomic<bool> idle{false}; // between a close and the next request
    std::atomic<int> afterClose{0};
    std::atomic<int> early{0};
    std::mutex lock;
    std::vector<Change> changes;
    struct Hook : Hcy::UIA::EventHook {
        std::function<void(const HTTPStateEvent&)> onChange;
        bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
        {
            if (type == EventHTTPStateChanged) onChange(*static_cast<const HTTPStateEvent*>(event));
            return EventHook::onEvent(node, target, type, event);
        }
    } hook;
    hook.onChange = [&](const HTTPStateEvent& e) {
        const int64_t now = Clock::now().time_since_epoch().count();
        if (idle.load()) ++afterClose;
        if (e.socket.newState == SocketFailed &&
            now - currentStart.load() < std::chrono::nanoseconds(kDeadline).count())
            ++early;
        std::lock_guard<std::mutex> hold(lock);
        changes.push_back({e.socket.oldState, e.socket.newState, e.socket.error});
    };
    const auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return changes.size();
    };

    HTTPResponseClient client;
    client.addHook(&hook);
    client.setAnswerDeadlineForTest(int32_t(kDeadline.count()));
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> pause(0, int(2 * kDeadline / 1ms * 1000)); // microseconds
    int leftAlone = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const size_t before = count();
        const int64_t start = Clock::now().time_since_epoch().count();
        ASSERT_TRUE(client.request(HTTPGet, url));
        currentStart.store(start);
        switch (round % 3) {
        case 0: {
            // Closed at some moment around its time; then quiet past it.
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            client.close();
            idle.store(true);
            std::this_thread::sleep_until(Clock::time_point(Clock::duration(start)) + kDeadline * 3 / 2);
            idle.store(false);
            break;
        }
        case 1:
            // The next round's request ends it, at some moment around its time.
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            break;
        case 2: {
            // Left alone: it ends by itself, once.
            ++leftAlone;
            const std::vector<Change> ending{{0, 1, 0}, {1, 3, 0}, {3, 4, 0}, {4, 5, SocketAborted}, {5, 0, 0}};
            ASSERT_TRUE(TestSupport::eventually(
                [&] {
                    std::lock_guard<std::mutex> hold(lock);
                    return changes.size() >= before + 2 && changes.back() == Change{5, 0, 0} &&
                           changes[changes.size() - 2] == Change{4, 5, SocketAborted};
                },
                kWait));
            std::lock_guard<std::mutex> hold(lock);
            // From this request's own start on (the last one's close comes first).
            auto first = changes.end();
            for (auto it = changes.begin() + ptrdiff_t(before); it != changes.end(); ++it)
                if (*it == Change{0, 1, 0}) first = it;
            ASSERT_NE(first, changes.end());
            EXPECT_EQ(std::vector<Change>(first, changes.end()), ending);
            break;
        }
        }
    }
    client.close();
    EXPECT_EQ(afterClose.load(), 0) << "a closed request's events came after its close";
    EXPECT_EQ(early.load(), 0) << "a request ended before its own time was up";
    EXPECT_EQ(leftAlone, kRounds / 3);
}
