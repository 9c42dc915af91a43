/*
 * Runs the send and receive ports end to end over real local sockets and checks the results
 * through return values, captured log lines and the process's descriptor count. A typical test
 * creates and starts a receive port, connects a send port, exchanges messages, then closes the
 * client and stops the server before closing it. Both sides find each other through a name in the
 * fixture's private runtime folder, so a plain seqpacket socket bound or connected at
 * socketPathFor(name) can play either end. Those raw tests speak the wire format themselves: an
 * eight-byte tag, then the payload. The per-thread event map behind the ports is also tested
 * directly.
 */
#include "libs/ipc/Port.h"
#include "libs/ipc/ThreadOverlappedMap.h"

#include "libs/gp/Thread.h"
#include "tests/libs/ipc/IpcTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Hcy::IPC;

using IpcTestSupport::EchoServer;
using IpcTestSupport::IpcTest;
using IpcTestSupport::SilentServer;
using IpcTestSupport::describeDescriptors;
using IpcTestSupport::openDescriptors;

TEST_F(IpcTest, MessagesArriveInOrderAndRepliesComeBack)
{
    EchoServer server("svc");
    ASSERT_TRUE(server.start());
    // The thread waits for its client before one comes.
    ASSERT_TRUE(TestSupport::eventually([&] { return logged("IO pending on pipe svc, waiting..."); }));
    SendPort client("svc");
    ASSERT_TRUE(client.connect({}));
    // The handler records a message before its reply goes out, so once the third reply is back the
    // server's list is complete and needs no waiting.
    for (const char* msg : {"one", "two", "three"}) {
        char reply[32] = {};
        uint32_t length = 0;
        ASSERT_TRUE(client.sendMessage(msg, uint32_t(std::strlen(msg)), reply, sizeof reply, &length)) << msg;
        EXPECT_EQ(std::string(reply, length), std::string("re:") + msg);
    }
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"one", "two", "three"}));

    client.close();
    EXPECT_TRUE(TestSupport::eventually([&] { return !server.port.isServing(); })); // one connection per serve
    server.port.stop();
    server.port.close();

    // The receive thread's progress, in order, ending with the disconnect.
    size_t at = 0;
    // Each search starts just after the previous hit, so the lines must appear in this order, not
    // merely somewhere. A missing line leaves `at` where it was, and the later lines are still
    // looked for.
    for (const char* line : {"Waiting for connection on pipe svc", "IO pending on pipe svc, waiting...",
                             "Connection established on pipe svc", "Disconnecting pipe svc"}) {
        const size_t next = indexOf(line, at);
        EXPECT_NE(next, std::string::npos) << line;
        at = next == std::string::npos ? at : next + 1;
    }

    // The runtime folder is private to us.
    struct stat st {};
    ASSERT_EQ(::stat((m_dir.path() / "run").c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the nine permission bits, which must give
    // the owner everything and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(IpcTest, ConnectWithoutServerFailsWithErrno)
{
    SendPort client("nobody-here");
    EXPECT_FALSE(client.connect({}));
    EXPECT_TRUE(logged("Could not open pipe nobody-here (GetLastError() == 2L)")); // ENOENT
}

TEST_F(IpcTest, PortNamesCannotLeaveTheRuntimeFolder)
{
    // In turn: a name that climbs out, one that points into a subfolder, the parent folder itself,
    // and no name at all. An empty path is how socketPathFor refuses, and create() must then fail
    // as well.
    for (const char* name : {"../escape", "a/b", "..", ""}) {
        EXPECT_TRUE(socketPathFor(name).empty()) << name;
        ReceivePort port(name);
        char buf[8];
        EXPECT_FALSE(port.create(buf, sizeof buf)) << name;
    }
    // Dots as such are allowed, so the rule must not grow into refusing each name that contains
    // one.
    EXPECT_FALSE(socketPathFor("ok.port").empty());
}

TEST_F(IpcTest, CreateRefusesEmptyBuffer)
{
    ReceivePort port("svc");
    char buf[4];
    // A null pointer with a good size and a good pointer with size zero are tried apart, so
    // neither check can hide the absence of the other.
    EXPECT_FALSE(port.create(nullptr, 4));
    EXPECT_FALSE(port.create(buf, 0));
    // A refused create() leaves no socket file behind for a client to find.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "run" / "svc"));
}

TEST_F(IpcTest, SilentServerTimesOutTheReply)
{
    SilentServer server("silent");
    ASSERT_TRUE(server.start());
    SendPort client("silent");
    ASSERT_TRUE(client.connect({}));
    char reply[8];
    const auto t0 = std::chrono::steady_clock::now();
    // No timeout is set here, so the wait is the port's default, which the log line below gives as
    // 2000 ms. The lower bound leaves 100 ms for timer differences, the upper one leaves room for
    // a loaded machine.
    EXPECT_FALSE(client.sendMessage("ping", 4, reply, sizeof reply));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 4000);
    EXPECT_TRUE(logged("waitForReply on pipe silent timed out after 2000 ms)"));
    client.close();
    server.shutDown();
}

// A reply left over from an earlier request, whether its exchange gave up
// before it came or never asked for it, is never taken for a later one's.
TEST_F(IpcTest, RepliesReachOnlyTheExchangeThatAskedForThem)
{
    // The server needs 150 ms for "slow" and the client gives up after 100. In the first case "n0"
    // goes out at once and the late reply arrives during its wait; in the second a further 100 ms
    // pass, so the late reply is already queued. In the third, "quiet" is answered although its
    // sender passed no reply buffer.
    enum class Earlier { TimedOutReplyStillComing, TimedOutReplyQueued, SentWithoutWaiting };
    for (const Earlier earlier : {Earlier::TimedOutReplyStillComing, Earlier::TimedOutReplyQueued, Earlier::SentWithoutWaiting}) {
        SCOPED_TRACE(int(earlier));
        // Each round gets its own socket, late0 to late2, so nothing left from one case can reach
        // the next.
        const std::string name = "late" + std::to_string(int(earlier));
        // The server answers "slow" late, everything else at once.
        ReceivePort server(name.c_str());
        char buffer[16];
        ASSERT_TRUE(server.create(buffer, sizeof buffer));
        // The handler hands out a pointer into this string, so it must live outside the handler
        // and stay unchanged until the port has sent the reply.
        std::string reply;
        server.start([&](uint32_t size, const void** r, uint32_t* rs) {
            const std::string msg(buffer, size);
            if (msg == "slow")
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            reply = "re:" + msg;
            *r = reply.data();
            *rs = uint32_t(reply.size());
            return 0;
        });
        SendPort client(name.c_str());
        ASSERT_TRUE(client.connect({}));
        char buf[16];
        uint32_t length = 0;
        if (earlier == Earlier::SentWithoutWaiting) {
            ASSERT_TRUE(client.sendMessage("quiet", 5));
        } else {
            client.setIoTimeout(100);
            EXPECT_FALSE(client.sendMessage("slow", 4, buf, sizeof buf, &length));
            // The next exchange may have to sit out the rest of the slow handler, so it needs more
            // than the 100 ms used to force the timeout.
            client.setIoTimeout(2000);
            if (earlier == Earlier::TimedOutReplyQueued)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < 5; ++i) {
            const std::string msg = "n" + std::to_string(i);
            // "re:n0" fills five bytes, so buf[5] must still be '#'. Had "re:slow" been read into
            // the buffer first, an 'o' would be left there; "re:quiet" would leave an 'i'.
            std::memset(buf, '#', sizeof buf);
            ASSERT_TRUE(client.sendMessage(msg.data(), uint32_t(msg.size()), buf, sizeof buf, &length)) << msg;
            EXPECT_EQ(std::string(buf, length), "re:" + msg);
            // A dropped reply leaves nothing of itself in the caller's buffer.
            EXPECT_EQ(buf[length], '#');
        }
        client.close();
        server.stop();
        server.close();
    }
}

// Every thread that exchanged on a port gives its wake events back when it
// ends, and a receive port restarted again and again holds no more
// descriptors than after its first run.
TEST_F(IpcTest, DescriptorsOfEndedThreadsAndStoppedPortsAreReleased)
{
    EchoServer server("many");
    ASSERT_TRUE(server.start());
    SendPort client("many");
    ASSERT_TRUE(client.connect({}));
    // The test thread's own wake events; the reply also shows that the
    // server holds its end of the connection.
    char warm[16];
    ASSERT_TRUE(client.sendMessage("warm", 4, warm, sizeof warm));
    // Taken after the warm-up, so this thread's events and both ends of the connection are already
    // in the count and what follows can be compared with it.
    const size_t before = openDescriptors();
    std::atomic<int> failures{0};
    // The threads run one after another, so a correct port never holds more than one extra set of
    // events, while a leak of even one descriptor per thread would add 300.
    for (int i = 0; i < 300; ++i) {
        std::thread([&] {
            char buf[16];
            if (!client.sendMessage("x", 1, buf, sizeof buf))
                ++failures;
        }).join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(openDescriptors(), before) << describeDescriptors();
    client.close();
    server.shutDown();

    ReceivePort restarted("restart");
    char buffer[16];
    std::string reply = "ok";
    // ASSERT macros return from the lambda alone, not from the test. The peer sits in its own
    // block so that it is destroyed before the port is stopped and closed.
    const auto serveOnce = [&] {
        ASSERT_TRUE(restarted.create(buffer, sizeof buffer));
        restarted.start([&](uint32_t, const void** r, uint32_t* rs) {
            *r = reply.data();
            *rs = uint32_t(reply.size());
            return 0;
        });
        {
            SendPort peer("restart");
            ASSERT_TRUE(peer.connect({}));
            char buf[4];
            ASSERT_TRUE(peer.sendMessage("y", 1, buf, sizeof buf));
        }
        restarted.stop();
        restarted.close();
    };
    serveOnce();
    const size_t afterFirst = openDescriptors();
    for (int i = 0; i < 100; ++i)
        serveOnce();
    EXPECT_LE(openDescriptors(), afterFirst) << describeDescriptors();
}

TEST_F(IpcTest, PeerCloseFailsEverySendAndCallsTheHandler)
{
    // Held by pointer so that the whole server can be destroyed while the client lives on.
    auto server = std::make_unique<EchoServer>("gone");
    ASSERT_TRUE(server->start());
    int disconnects = 0;
    SendPort client("gone");
    ASSERT_TRUE(client.connect([&] { ++disconnects; }));
    ASSERT_TRUE(client.sendMessage("hi", 2));
    server->port.stop(); // ends the connection
    server->port.close();
    server.reset();
    // Sends without and with a reply buffer must both notice the lost peer.
    EXPECT_FALSE(client.sendMessage("a", 1));
    EXPECT_FALSE(client.sendMessage("b", 1));
    char buf[4];
    EXPECT_FALSE(client.sendMessage("c", 1, buf, sizeof buf));
    // One call for each of the three failed sends; neither the successful "hi" nor the peer's
    // closing adds one.
    EXPECT_EQ(disconnects, 3);
    EXPECT_TRUE(client.isDisconnected());
}

TEST_F(IpcTest, StopBeforeAnyClientEndsPromptly)
{
    ReceivePort server("idle");
    char buffer[8];
    ASSERT_TRUE(server.create(buffer, sizeof buffer));
    server.start([](uint32_t, const void**, uint32_t*) { return 0; });
    ASSERT_TRUE(server.isServing());
    const auto t0 = std::chrono::steady_clock::now();
    // No client ever came, so no ending connection can wake the receive thread; stop() has to
    // break the wait for a connection itself.
    server.stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 500);
    EXPECT_FALSE(server.isServing());
    server.close();
}

TEST_F(IpcTest, TruncatedMessageIsDroppedNotHandedOn)
{
    ReceivePort server("small");
    // Holds four bytes: "toolong" with its seven does not fit and must be dropped whole, while
    // "ok" fits and shows that the connection survived the drop.
    char buffer[4];
    std::vector<std::string> got;
    std::mutex m;
    ASSERT_TRUE(server.create(buffer, sizeof buffer));
    server.start([&](uint32_t size, const void**, uint32_t*) {
        // The handler runs on the port's thread while the test polls the list, so both take the
        // lock.
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(buffer, size);
        return 0;
    });
    SendPort client("small");
    ASSERT_TRUE(client.connect({}));
    // The send succeeds even though the receiver will drop the message: without a reply buffer,
    // true does not mean the handler saw it.
    ASSERT_TRUE(client.sendMessage("toolong", 7));
    ASSERT_TRUE(client.sendMessage("ok", 2));
    // Messages are taken in order, so once "ok" is in the list the longer one before it has been
    // dealt with and counted.
    ASSERT_TRUE(TestSupport::eventually([&] { std::lock_guard<std::mutex> lock(m); return got.size() == 1; }));
    EXPECT_EQ(got[0], "ok");
    EXPECT_EQ(server.truncatedMessages(), 1u);
    client.close();
    server.stop();
    server.close();
}

TEST_F(IpcTest, CallPortOneShot)
{
    EchoServer server("oneshot");
    ASSERT_TRUE(server.start());
    char reply[16];
    uint32_t length = 0;
    EXPECT_EQ(callPort("oneshot", "x", 1, reply, sizeof reply, &length), CallResult::Replied);
    EXPECT_EQ(std::string(reply, length), "re:x");
    server.port.stop();
    server.port.close();

    // A server that takes the request and closes without replying.
    ReceivePort quiet("quiet");
    char buffer[8];
    ASSERT_TRUE(quiet.create(buffer, sizeof buffer));
    quiet.start([&](uint32_t, const void**, uint32_t*) { return 0; });
    // callPort blocks this thread, so the stop must come from another one. The delay gives the
    // request time to arrive first.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quiet.stop();
    });
    // The request went out but the connection ended without an answer, which callers must be able
    // to tell from Failed, where no server was reached.
    EXPECT_EQ(callPort("quiet", "y", 1, reply, sizeof reply, &length), CallResult::NoReply);
    closer.join();
    quiet.close();

    EXPECT_EQ(callPort("absent", "z", 1, reply, sizeof reply, &length), CallResult::Failed);
    // This message names the full socket path, whereas a failed connect() logs the bare port name.
    EXPECT_TRUE(logged("Error sending message to " + (m_dir.path() / "run" / "absent").string() + " (GetLastError() == 2L)"));
}

TEST_F(IpcTest, DescriptorsAreCloseOnExec)
{
    EchoServer server("cloexec");
    ASSERT_TRUE(server.start());
    SendPort client("cloexec");
    ASSERT_TRUE(client.connect({}));
    // Every socket of ours in this process carries FD_CLOEXEC.
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st {};
        // The listing also holds files, pipes and the descriptor of the directory being read, so
        // anything that is not a socket is passed over.
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
            ++sockets;
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
        }
    }
    // Keeps the test from passing because the loop found nothing to check: the client's end and
    // the server's must at least be there.
    EXPECT_GE(sockets, 2);
    client.close();
    server.port.stop();
    server.port.close();
}

// A thread keeps one pair while it lives; its end closes the pair, a cancel
// aimed at an ended thread finds nothing, and a thread outliving the map
// finds nothing left to close.
TEST(ThreadOverlappedMap, OnePairPerThreadReleasedWhenTheThreadEnds)
{
    auto map = std::make_unique<ThreadOverlappedMap>(ThreadOverlappedMap::kRead | ThreadOverlappedMap::kWrite);
    // The ids are chosen by the test; the map takes the key it is given. This reference is used
    // again near the end, so it must stay valid while other entries come and go.
    OverlappedPair& a = map->forCurrentThread(1);
    EXPECT_GE(a.readEvent, 0);
    EXPECT_GE(a.writeEvent, 0);
    EXPECT_EQ(&map->forCurrentThread(1), &a);
    // Already includes the two events of thread 1, which matters for the last count below.
    const size_t before = openDescriptors();

    std::atomic<int> made{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 2; t < 10; ++t)
        threads.emplace_back([&, t] {
            OverlappedPair& pair = map->forCurrentThread(t);
            EXPECT_EQ(&map->forCurrentThread(t), &pair);
            ++made;
            // Holds the threads alive until size and descriptors have been checked, since a
            // thread's end removes its pair.
            while (!go.load())
                std::this_thread::yield();
        });
    while (made.load() < 8)
        std::this_thread::yield();
    EXPECT_EQ(map->size(), 9u);
    // Eight threads with a read and a write event each: 8 * 2 = 16.
    EXPECT_EQ(openDescriptors(), before + 16);
    go = true;
    for (auto& t : threads)
        t.join();
    // The release must be finished by the time join() returns; only the test thread's own pair
    // remains.
    EXPECT_EQ(map->size(), 1u);
    EXPECT_FALSE(map->contains(2));
    EXPECT_EQ(openDescriptors(), before);
    map->setEvents(2); // ended: nothing to wake
    map->setEvents(1);
    pollfd p{a.readEvent, POLLIN, 0};
    // A zero timeout makes poll report the present state, so the read event must already be
    // readable when setEvents returns.
    EXPECT_EQ(::poll(&p, 1, 0), 1);

    // A map that goes before a thread that used it.
    go = false;
    made = 0;
    std::thread outliving([&] {
        map->forCurrentThread(20);
        ++made;
        while (!go.load())
            std::this_thread::yield();
    });
    while (made.load() < 1)
        std::this_thread::yield();
    // The map closes the pairs still in it, including that of a thread still running. When that
    // thread ends afterwards it must neither touch the map nor close those numbers again.
    map.reset();
    go = true;
    outliving.join();
    // Thread 20's pair was opened and closed after the baseline and cancels out; thread 1's pair
    // was in the baseline and is now gone, hence two fewer.
    EXPECT_EQ(openDescriptors(), before - 2);

    ThreadOverlappedMap readOnly(ThreadOverlappedMap::kRead);
    // An event that was not asked for stays at -1 and costs no descriptor.
    EXPECT_EQ(readOnly.forCurrentThread(1).writeEvent, -1);
}

namespace {

// A raw seqpacket socket of the test itself, bound in the runtime folder.
int rawSocket(bool nonblocking = false)
{
    // Seqpacket keeps message boundaries, so one send is one receive, as the ports expect.
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

sockaddr_un addressOf(const std::string& path)
{
    // The zeroed structure supplies the terminator that memcpy leaves out, so the path must be
    // shorter than sun_path, 108 bytes on Linux.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// A message as it goes over the socket: the tag, then the bytes.
std::string tagged(uint64_t tag, const std::string& bytes)
{
    // The tag goes out in the machine's own byte order, which suffices because both ends run on
    // the same host.
    return std::string(reinterpret_cast<const char*>(&tag), sizeof tag) + bytes;
}

} // namespace

TEST_F(IpcTest, ConnectToAFullBacklogGivesUpAfterTheBusyWaitAndSucceedsWhenASlotFrees)
{
    // No ReceivePort is created in this test, so the test itself sees to it that the folder exists
    // before bind.
    std::filesystem::create_directories(m_dir.path() / "run");
    const std::string path = socketPathFor("full");
    const int listener = rawSocket();
    sockaddr_un addr = addressOf(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the backlog: nobody accepts.
    std::vector<int> pending;
    // Even a backlog of 0 lets Linux queue a connection, so the loop connects until it is refused
    // instead of assuming a number. Nonblocking sockets get EAGAIN from a full queue where a
    // blocking one would hang.
    for (int i = 0; i < 16; ++i) {
        const int fd = rawSocket(true);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        pending.push_back(fd);
    }
    ASSERT_FALSE(pending.empty());

    SendPort busy("full");
    busy.setBusyTimeout(300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(busy.connect({}));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    // The message speaks in whole seconds, and the 300 ms set above must read as 1, not 0.
    EXPECT_TRUE(logged("Could not open pipe full (busy for more than 1 seconds)"));

    // A slot that frees while the client waits lets it in.
    std::thread acceptor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Accepting takes one of the queued connections, not the patient client's; that frees the
        // slot its waiting connect needs.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            pending.push_back(fd);
    });
    SendPort patient("full");
    patient.setBusyTimeout(5000);
    EXPECT_TRUE(patient.connect({}));
    // The acceptor may add to `pending`, so it must have ended before the loop below goes through
    // the vector.
    acceptor.join();
    patient.close();
    for (int fd : pending)
        ::close(fd);
    ::close(listener);
}

// An empty message is skipped, not taken for the end; one too short to hold a
// tag is dropped; the reply carries the request's tag back.
TEST_F(IpcTest, ServerSkipsEmptyAndUntaggedMessagesAndTagsItsReply)
{
    EchoServer server("empty");
    ASSERT_TRUE(server.start());
    const int fd = rawSocket();
    sockaddr_un addr = addressOf(socketPathFor("empty"));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // On a seqpacket socket an empty message makes recv return 0, just as a closed connection
    // does, so the server has to tell the two apart.
    ASSERT_EQ(::send(fd, "", 0, MSG_NOSIGNAL), 0);
    ASSERT_EQ(::send(fd, "abc", 3, MSG_NOSIGNAL), 3);
    // A tag with nothing behind it is eight bytes long: enough for the tag, but still an empty
    // message that must not reach the handler.
    const std::string emptyPayload = tagged(5, "");
    ASSERT_EQ(::send(fd, emptyPayload.data(), emptyPayload.size(), MSG_NOSIGNAL), 8);
    // All eight bytes of the tag differ, so a reply with a shortened or reordered tag cannot match
    // by chance.
    const std::string request = tagged(0x1122334455667788ull, "after");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    pollfd p{fd, POLLIN, 0};
    // Bounds the wait, so a missing reply fails the test here instead of blocking in recv.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char reply[32];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    // recv returns -1 on failure, which as a size_t would be a huge length; the clamp turns it
    // into an empty string that simply fails the comparison.
    EXPECT_EQ(std::string(reply, size_t(std::max<ssize_t>(n, 0))), tagged(0x1122334455667788ull, "re:after"));
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"after"}));
    EXPECT_TRUE(logged("Message on pipe empty shorter than its tag dropped"));
    EXPECT_TRUE(server.port.isServing());
    ::close(fd);
    server.port.stop();
    server.port.close();
}

// A sender drops replies whose tag is not its request's, whatever their
// shape, and takes the one that is.
TEST_F(IpcTest, SenderDropsRepliesNotTaggedWithItsRequest)
{
    std::filesystem::create_directories(m_dir.path() / "run");
    const int listener = rawSocket();
    sockaddr_un addr = addressOf(socketPathFor("raw"));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    SendPort client("raw");
    // The kernel completes the connection into the backlog, so connect() can return before accept4
    // runs on this same thread.
    ASSERT_TRUE(client.connect({}));
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    std::thread server([&] {
        char request[32];
        const ssize_t n = ::recv(conn, request, sizeof request, 0);
        if (n < 8)
            return;
        uint64_t tag = 0;
        std::memcpy(&tag, request, sizeof tag);
        // The next tag, the previous tag with 40 bytes that would overflow the client's 16-byte
        // buffer, two bytes that cannot hold a tag, and an empty message that must not pass for a
        // closed connection.
        for (const std::string& junk : {tagged(tag + 1, "other"), tagged(tag - 1, std::string(40, 'x')),
                                        std::string("ab"), std::string()})
            ::send(conn, junk.data(), junk.size(), MSG_NOSIGNAL);
        const std::string answer = tagged(tag, "mine");
        ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    char reply[16];
    uint32_t length = 0;
    EXPECT_TRUE(client.sendMessage("q", 1, reply, sizeof reply, &length));
    EXPECT_EQ(std::string(reply, length), "mine");
    EXPECT_TRUE(logged("Reply on pipe raw to an earlier request dropped"));
    server.join();
    client.close();
    ::close(conn);
    ::close(listener);
}

// Both ends refuse a peer that runs as another user. Needs root to run a
// peer under another uid.
TEST_F(IpcTest, PeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const uid_t other = 65534;
    // A folder the other user can reach (the test's own folder is opened for it).
    const std::filesystem::path shared = m_dir.path() / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(m_dir.path().c_str(), 0711);
    ::chmod(shared.c_str(), 0777);
    setRuntimeFolder(shared.string());

    // Client side: a server run by another user is not trusted.
    int ready[2];
    // The child writes to `ready` once it is listening, and waits on `done` so that its socket
    // stays up until the client has tried it.
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Path and address are built before the fork, because making strings allocates and the child
    // may not do that.
    const std::string foreignPath = socketPathFor("foreign");
    sockaddr_un foreignAddr = addressOf(foreignPath);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed first, since after setuid has given up root setgid would be refused.
    // The different exit codes tell which step failed.
    if (child == 0) {
        // Only async-signal-safe calls in the child.
        if (::setgid(other) != 0 || ::setuid(other) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&foreignAddr), sizeof foreignAddr) != 0
            || ::listen(fd, 4) != 0)
            ::_exit(3);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(4);
        (void)::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    SendPort client("foreign");
    // This process is root, so file permissions do not stop it; the error 13 comes from the port's
    // own check of who runs the server.
    EXPECT_FALSE(client.connect({}));
    EXPECT_TRUE(logged("Could not open pipe foreign (GetLastError() == 13L)")); // EACCES
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 0 proves that the child really was listening, so the refusal was not just a
    // missing server.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Server side: a client of another user is refused and ours still served.
    setRuntimeFolder((m_dir.path() / "run").string());
    EchoServer server("guarded");
    ASSERT_TRUE(server.start());
    // Open the way to the socket as a careless setup might.
    ::chmod((m_dir.path() / "run").c_str(), 0777);
    ::chmod(socketPathFor("guarded").c_str(), 0777);
    sockaddr_un guardedAddr = addressOf(socketPathFor("guarded"));
    const pid_t intruder = ::fork();
    ASSERT_GE(intruder, 0);
    if (intruder == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&guardedAddr), sizeof guardedAddr) != 0)
            ::_exit(3);
        (void)::send(fd, "evil", 4, MSG_NOSIGNAL);
        char buf[8];
        (void)::recv(fd, buf, sizeof buf, 0); // ends when the server drops us
        ::_exit(0);
    }
    ::waitpid(intruder, &status, 0);
    // Exit code 0 means the intruder's connect succeeded, so the opened permissions did let it in
    // and the refusal came from the server itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(logged("Refused a client of another user on pipe guarded"));
    SendPort ours("guarded");
    // Refusing a client must not use up the server's run: it goes back to waiting and takes the
    // next one.
    ASSERT_TRUE(ours.connect({}));
    char reply[16];
    uint32_t length = 0;
    ASSERT_TRUE(ours.sendMessage("mine", 4, reply, sizeof reply, &length));
    EXPECT_EQ(std::string(reply, length), "re:mine");
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"mine"}));
    ours.close();
    server.port.stop();
    server.port.close();
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}
