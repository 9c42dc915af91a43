// Sockets and the resolver entered from several threads at once: the
// owner's, the socket's worker and the resolver's worker. Run under
// ThreadSanitizer as well.

#include "libs/uia/Net/Socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/gp/DebugOutput.h"
#include "libs/uia/Net/AsyncNameServices.h"
#include "tests/support/Eventually.h"
#include "tests/support/HoldPoint.h"

#include "SocketTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

// Holds the thread that writes the first line containing `text` on the
// socket's diagnostic channel until released: the worker that has found a
// failed handshake stops between writing it down and reporting it.
class HoldAtSocketDiagnostic : public TestSupport::HoldPoint {
public:
    explicit HoldAtSocketDiagnostic(std::string text) : m_text(std::move(text))
    {
        Hcy::GP::setDebugChannelEnabled("UIA::Socket", true);
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            if (line.find(m_text) != std::string_view::npos) holdHere();
        });
    }
    ~HoldAtSocketDiagnostic()
    {
        release();
        Hcy::GP::setDebugOutputSink({});
        Hcy::GP::setDebugChannelEnabled("UIA::Socket", false);
    }

private:
    const std::string m_text;
};

std::string receiveSome(Socket& socket, int32_t size)
{
    std::string buffer(size_t(size), '\0');
    const int32_t n = socket.receive(buffer.data(), size);
    buffer.resize(size_t(n > 0 ? n : 0));
    return buffer;
}

// Holds the resolver's worker inside the dispatch of its first result,
// before the socket has seen it.
class HoldFirstResult : public EventHook, public TestSupport::HoldPoint {
public:
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* payload) override
    {
        if (type == EventNameResolved) holdHere();
        return EventHook::onEvent(node, target, type, payload);
    }
};

bool nothingConnects(const PlainListener& listener)
{
    pollfd waiting{listener.fd(), POLLIN, 0};
    return ::poll(&waiting, 1, 300) == 0;
}

} // namespace

// A close from one thread while another reads: the descriptor number the
// close gives back may at once belong to something else, which the reader
// must never read from.
TEST(SocketConcurrency, CloseRacingAReadNeverReachesAReusedDescriptor)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        PlainListener listener;
        std::atomic<bool> stop{false};
        std::thread talker([&] {
            const int fd = listener.acceptOne();
            const std::string chunk(4096, 'n');
            while (!stop.load() && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
                std::this_thread::sleep_for(200us);
            ::close(fd);
        });
        EventLog log;
        Socket socket;
        socket.addHook(&log);
        ASSERT_TRUE(socket.create(SocketKindTcp4));
        ASSERT_TRUE(socket.connect("127.0.0.1", listener.port()));
        ASSERT_TRUE(log.waitForState(SocketConnected));

        std::atomic<bool> foreign{false};
        std::atomic<bool> readerDone{false};
        std::thread reader([&] {
            char buffer[8192];
            while (!readerDone.load()) {
                const int32_t n = socket.receive(buffer, sizeof buffer);
                for (int32_t i = 0; i < n; ++i)
                    if (buffer[i] != 'n') foreign = true;
            }
        });
        std::this_thread::sleep_for(5ms);
        socket.close();
        // Take every free descriptor number we can, each a connected pair
        // whose other end holds bytes a socket reader would happily take.
        std::vector<int> pairs;
        for (int i = 0; i < 16; ++i) {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) break;
            ::send(ends[1], "PPPP", 4, MSG_NOSIGNAL);
            pairs.push_back(ends[0]);
            pairs.push_back(ends[1]);
        }
        std::this_thread::sleep_for(5ms);
        readerDone = true;
        reader.join();
        stop = true;
        talker.join();
        for (int fd : pairs) ::close(fd);
        EXPECT_FALSE(foreign.load());
    }
}

// Owners sending from their own threads while the workers receive in hooks
// and the resolver connects: many sockets at once against one echo peer.
TEST(SocketConcurrency, ManyClientsTalkAtOnce)
{
    ScopedLookup names({{"echo.test", {0, {numeric("127.0.0.1")}}}});
    PlainListener listener;
    constexpr int kClients = 6;
    constexpr int kMessages = 50;
    std::vector<std::thread> echoes;
    std::thread acceptor([&] {
        for (int i = 0; i < kClients; ++i) {
            const int fd = listener.acceptOne();
            echoes.emplace_back([fd] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0 || !sendAll(fd, std::string(buffer, size_t(n)))) break;
                }
                ::close(fd);
            });
        }
    });
    std::vector<std::thread> owners;
    std::atomic<int> completed{0};
    for (int c = 0; c < kClients; ++c) {
        owners.emplace_back([&] {
            EventLog log;
            Socket socket;
            std::mutex mutex;
            std::string echoed;
            log.react = [&](const Event& e) {
                if (e.type != EventSocketReadable) return;
                char buffer[4096];
                const int32_t n = socket.receive(buffer, sizeof buffer);
                std::lock_guard<std::mutex> hold(mutex);
                echoed.append(buffer, size_t(n > 0 ? n : 0));
            };
            socket.addHook(&log);
            ASSERT_TRUE(socket.create(SocketKindTcp4));
            ASSERT_TRUE(socket.connect("echo.test", listener.port()));
            ASSERT_TRUE(log.waitForState(SocketConnected));
            const std::string message = "message!";
            for (int i = 0; i < kMessages; ++i) {
                while (socket.send(message.data(), int32_t(message.size())) != int32_t(message.size()))
                    std::this_thread::sleep_for(1ms);
            }
            const bool all = TestSupport::eventually([&] {
                std::lock_guard<std::mutex> hold(mutex);
                return echoed.size() == message.size() * kMessages;
            }, kWait);
            EXPECT_TRUE(all);
            socket.close();
            if (all) ++completed;
        });
    }
    for (std::thread& t : owners) t.join();
    acceptor.join();
    for (std::thread& t : echoes) t.join();
    EXPECT_EQ(completed.load(), kClients);
}

// Requests from several threads while results are dispatched: every
// thread's last request is answered or replaced, and the resolver settles.
TEST(SocketConcurrency, ResolverTakesRequestsFromManyThreads)
{
    ScopedLookup names([](const std::string& host, std::vector<SocketAddress>& out) {
        std::this_thread::sleep_for(1ms);
        out.push_back(numeric(host == "odd" ? "10.0.0.1" : "10.0.0.2"));
        return 0;
    });
    AsyncNameServices resolver;
    std::atomic<int> results{0};
    class Counter : public EventHook {
    public:
        explicit Counter(std::atomic<int>& n) : m_n(n) {}
        bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
        {
            if (type == EventNameResolved) ++m_n;
            return EventHook::onEvent(node, target, type, event);
        }

    private:
        std::atomic<int>& m_n;
    } counter(results);
    resolver.addHookLocked(&counter);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) resolver.resolveAsync((i + t) % 2 ? "odd" : "even");
        });
    for (std::thread& t : callers) t.join();
    EXPECT_TRUE(TestSupport::eventually([&] { return !resolver.isBusy(); }, kWait));
    EXPECT_GE(results.load(), 1);
    resolver.removeHookLocked(&counter);
}

// The worker may still be busy with an old connection's failure when the
// owner has closed it and started the next: that late failure must neither
// overwrite the new connection's state nor close it.
TEST(SocketConcurrency, ALateFailureOfAClosedConnectionLeavesTheNextOneAlone)
{
    PlainListener notTls;
    PlainListener staying;
    EventLog log;
    Socket client;
    // Released before the client goes, which waits for its worker.
    HoldAtSocketDiagnostic pause("TLS handshake failed");
    client.addHook(&log);
    client.setSecure(true);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("127.0.0.1", notTls.port()));
    const int first = notTls.acceptOne();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, "HTTP/1.0 400 Bad Request\r\n\r\n"));
    ASSERT_TRUE(pause.waitHeld());

    // Meanwhile the owner starts over, in plain text this time.
    client.close();
    client.setSecure(false);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("127.0.0.1", staying.port()));
    ASSERT_TRUE(log.waitForCount(EventSocketStateChanged, 6));
    pause.release();

    const int second = staying.acceptOne();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(log.waitForCount(EventSocketStateChanged, 7));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 4, 0), change(4, 0, 0),
                                                 change(0, 1, 0), change(1, 3, 0), change(3, 4, 0)}));
    ASSERT_EQ(client.state(), SocketConnected);
    ASSERT_TRUE(sendAll(second, "still here"));
    ASSERT_TRUE(TestSupport::eventually([&] { return client.impl().bytesAvailable() == 10; }));
    EXPECT_EQ(receiveSome(client, 64), "still here");
    ::close(second);
    ::close(first);
}

// The lookup of a name the owner asked to connect to may still run when the
// owner closes and makes the socket again: its result belongs to the closed
// connect and must not send the new socket to the old host.
TEST(SocketConcurrency, ALateLookupOfAClosedConnectLeavesTheNewSocketAlone)
{
    PlainListener oldHost;
    PlainListener newHost;
    TestSupport::HoldPoint lookupHeld;
    ScopedLookup lookup([&](const std::string& host, std::vector<SocketAddress>& out) {
        if (host == "old.test") lookupHeld.holdHere();
        out.push_back(numeric("127.0.0.1"));
        return 0;
    });
    EventLog log;
    Socket client;
    client.addHook(&log);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("old.test", oldHost.port()));
    ASSERT_TRUE(lookupHeld.waitHeld());

    client.close();
    ASSERT_TRUE(client.create(SocketKindTcp4));
    const uint64_t connection = client.impl().connectionId();
    lookupHeld.release();
    ASSERT_TRUE(TestSupport::eventually([&] { return !client.impl().nameServices().isBusy(); }, kWait));

    EXPECT_TRUE(nothingConnects(oldHost));
    EXPECT_EQ(client.state(), SocketClosed);
    EXPECT_EQ(client.impl().connectionId(), connection);
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 0, 0)}));

    // The new socket is still the owner's to connect.
    ASSERT_TRUE(client.connect("127.0.0.1", newHost.port()));
    const int accepted = newHost.acceptOne();
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(log.waitForState(SocketConnected));
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 0, 0), change(0, 1, 0),
                                                 change(1, 3, 0), change(3, 4, 0)}));
    ::close(accepted);
}

// The result of the old connect may already be on its way to the socket when
// the owner closes and connects again, to another name: that result answers
// the old name and must change nothing; the new connect gets its own.
TEST(SocketConcurrency, AResultOnItsWayWhenTheOwnerConnectsElsewhereChangesNothing)
{
    PlainListener newHost;
    // The old name's address: nothing listens there on the new host's port,
    // so a connection sent there by mistake is refused.
    ScopedLookup lookup({{"old.test", {0, {numeric("127.0.0.2")}}}, {"new.test", {0, {numeric("127.0.0.1")}}}});
    HoldFirstResult resultHeld;
    EventLog log;
    Socket client;
    client.addHook(&log);
    client.impl().nameServices().addHookLocked(&resultHeld);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("old.test", refusedPort()));
    ASSERT_TRUE(resultHeld.waitHeld());

    client.close();
    ASSERT_TRUE(client.create(SocketKindTcp4));
    // The connect waits for the resolver, busy with the held result.
    std::thread owner([&] { client.connect("new.test", newHost.port()); });
    const bool resolving = log.waitForCount(EventSocketStateChanged, 3);
    resultHeld.release();
    owner.join();
    ASSERT_TRUE(resolving);

    const int accepted = newHost.acceptOne();
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(log.waitForState(SocketConnected));
    ASSERT_TRUE(TestSupport::eventually([&] { return !client.impl().nameServices().isBusy(); }, kWait));
    EXPECT_EQ(client.state(), SocketConnected);
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 0, 0), change(0, 1, 0),
                                                 change(1, 3, 0), change(3, 4, 0)}));
    ::close(accepted);
    client.close();
    client.impl().nameServices().removeHookLocked(&resultHeld);
}
