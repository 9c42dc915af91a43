#include "libs/ipc/Port.h"
#include "tests/support/Eventually.h"
#include "libs/ipc/ThreadOverlappedMap.h"

#include "libs/gp/DebugOutput.h"
#include "libs/gp/Thread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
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

namespace {

// Each test gets a private runtime folder and captures the IPC channels.
class IpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setRuntimeFolder((m_dir.path() / "run").string());
        Hcy::GP::setDebugChannelEnabled("IPC.Port", true);
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(m_linesMutex);
            m_lines.emplace_back(line);
        });
    }
    void TearDown() override
    {
        Hcy::GP::setDebugOutputSink({});
        Hcy::GP::setDebugChannelEnabled("IPC.Port", false);
        setRuntimeFolder({});
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Index of the first captured line from `from` on that holds the text.
    size_t indexOf(const std::string& text, size_t from)
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        for (size_t i = from; i < m_lines.size(); ++i)
            if (m_lines[i].find(text) != std::string::npos)
                return i;
        return std::string::npos;
    }

    TestSupport::TempDir m_dir;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

// A receive port that records messages and answers "re:" + message.
struct EchoServer {
    explicit EchoServer(const char* name) : port(name) {}
    bool start()
    {
        if (!port.create(buffer, sizeof buffer))
            return false;
        port.start([this](uint32_t size, const void** reply, uint32_t* replySize) {
            std::string msg(buffer, size);
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(msg);
            }
            replyText = "re:" + msg;
            *reply = replyText.data();
            *replySize = uint32_t(replyText.size());
            return 0;
        });
        return true;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    ReceivePort port;
    char buffer[64];
    std::mutex mutex;
    std::vector<std::string> received;
    std::string replyText;
};

} // namespace

TEST_F(IpcTest, MessagesArriveInOrderAndRepliesComeBack)
{
    EchoServer server("svc");
    ASSERT_TRUE(server.start());
    // The thread waits for its client before one comes.
    ASSERT_TRUE(TestSupport::eventually([&] { return logged("IO pending on pipe svc, waiting..."); }));
    SendPort client("svc");
    ASSERT_TRUE(client.connect({}));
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
    for (const char* line : {"Waiting for connection on pipe svc", "IO pending on pipe svc, waiting...",
                             "Connection established on pipe svc", "Disconnecting pipe svc"}) {
        const size_t next = indexOf(line, at);
        EXPECT_NE(next, std::string::npos) << line;
        at = next == std::string::npos ? at : next + 1;
    }

    // The runtime folder is private to us.
    struct stat st {};
    ASSERT_EQ(::stat((m_dir.path() / "run").c_str(), &st), 0);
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
    for (const char* name : {"../escape", "a/b", "..", ""}) {
        EXPECT_TRUE(socketPathFor(name).empty()) << name;
        ReceivePort port(name);
        char buf[8];
        EXPECT_FALSE(port.create(buf, sizeof buf)) << name;
    }
    EXPECT_FALSE(socketPathFor("ok.port").empty());
}

TEST_F(IpcTest, CreateRefusesEmptyBuffer)
{
    ReceivePort port("svc");
    char buf[4];
    EXPECT_FALSE(port.create(nullptr, 4));
    EXPECT_FALSE(port.create(buf, 0));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "run" / "svc"));
}

TEST_F(IpcTest, SilentServerTimesOutTheReply)
{
    ReceivePort server("silent");
    char buffer[16];
    ASSERT_TRUE(server.create(buffer, sizeof buffer));
    server.start([](uint32_t, const void**, uint32_t*) { return 0; }); // never replies
    SendPort client("silent");
    ASSERT_TRUE(client.connect({}));
    char reply[8];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.sendMessage("ping", 4, reply, sizeof reply));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 4000);
    EXPECT_TRUE(logged("waitForReply on pipe silent timed out after 2000 ms)"));
    client.close();
    server.stop();
    server.close();
}

TEST_F(IpcTest, LateReplyNeverReachesTheNextCaller)
{
    // The server answers the first request late, the second at once.
    ReceivePort server("late");
    char buffer[16];
    ASSERT_TRUE(server.create(buffer, sizeof buffer));
    std::string reply;
    server.start([&](uint32_t size, const void** r, uint32_t* rs) {
        const std::string msg(buffer, size);
        if (msg == "first")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reply = "re:" + msg;
        *r = reply.data();
        *rs = uint32_t(reply.size());
        return 0;
    });
    SendPort client("late");
    client.setIoTimeout(100);
    ASSERT_TRUE(client.connect({}));
    char buf[16];
    uint32_t length = 0;
    EXPECT_FALSE(client.sendMessage("first", 5, buf, sizeof buf, &length));
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the late reply is queued now
    client.setIoTimeout(2000);
    ASSERT_TRUE(client.sendMessage("second", 6, buf, sizeof buf, &length));
    EXPECT_EQ(std::string(buf, length), "re:second");
    client.close();
    server.stop();
    server.close();
}

TEST_F(IpcTest, ConcurrentExchangesGetTheirOwnReplies)
{
    EchoServer server("busy");
    ASSERT_TRUE(server.start());
    SendPort client("busy");
    ASSERT_TRUE(client.connect({}));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string msg = std::to_string(t) + ":" + std::to_string(i);
                char buf[32];
                uint32_t length = 0;
                if (!client.sendMessage(msg.data(), uint32_t(msg.size()), buf, sizeof buf, &length)
                    || std::string(buf, length) != "re:" + msg)
                    ++mismatches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    client.close();
    server.port.stop();
    server.port.close();
}

TEST_F(IpcTest, PeerCloseFailsEverySendAndCallsTheHandler)
{
    auto server = std::make_unique<EchoServer>("gone");
    ASSERT_TRUE(server->start());
    int disconnects = 0;
    SendPort client("gone");
    ASSERT_TRUE(client.connect([&] { ++disconnects; }));
    ASSERT_TRUE(client.sendMessage("hi", 2));
    server->port.stop(); // ends the connection
    server->port.close();
    server.reset();
    EXPECT_FALSE(client.sendMessage("a", 1));
    EXPECT_FALSE(client.sendMessage("b", 1));
    char buf[4];
    EXPECT_FALSE(client.sendMessage("c", 1, buf, sizeof buf));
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
    server.stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 500);
    EXPECT_FALSE(server.isServing());
    server.close();
}

TEST_F(IpcTest, TruncatedMessageIsDroppedNotHandedOn)
{
    ReceivePort server("small");
    char buffer[4];
    std::vector<std::string> got;
    std::mutex m;
    ASSERT_TRUE(server.create(buffer, sizeof buffer));
    server.start([&](uint32_t size, const void**, uint32_t*) {
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(buffer, size);
        return 0;
    });
    SendPort client("small");
    ASSERT_TRUE(client.connect({}));
    ASSERT_TRUE(client.sendMessage("toolong", 7));
    ASSERT_TRUE(client.sendMessage("ok", 2));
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
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quiet.stop();
    });
    EXPECT_EQ(callPort("quiet", "y", 1, reply, sizeof reply, &length), CallResult::NoReply);
    closer.join();
    quiet.close();

    EXPECT_EQ(callPort("absent", "z", 1, reply, sizeof reply, &length), CallResult::Failed);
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
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
            ++sockets;
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
        }
    }
    EXPECT_GE(sockets, 2);
    client.close();
    server.port.stop();
    server.port.close();
}

TEST(ThreadOverlappedMap, OnePairPerThreadKeptForTheMapsLife)
{
    ThreadOverlappedMap map(ThreadOverlappedMap::kRead | ThreadOverlappedMap::kWrite);
    OverlappedPair& a = map.forCurrentThread(1);
    EXPECT_GE(a.readEvent, 0);
    EXPECT_GE(a.writeEvent, 0);
    EXPECT_EQ(&map.forCurrentThread(1), &a);
    std::vector<std::thread> threads;
    for (uint32_t t = 2; t < 10; ++t)
        threads.emplace_back([&, t] { map.forCurrentThread(t); map.forCurrentThread(t); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(map.size(), 9u);
    EXPECT_EQ(map.find(42), nullptr);

    ThreadOverlappedMap readOnly(ThreadOverlappedMap::kRead);
    EXPECT_EQ(readOnly.forCurrentThread(1).writeEvent, -1);
}

namespace {

// A raw seqpacket socket of the test itself, bound in the runtime folder.
int rawSocket(bool nonblocking = false)
{
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

} // namespace

TEST_F(IpcTest, ConnectToAFullBacklogGivesUpAfterTheBusyWaitAndSucceedsWhenASlotFrees)
{
    std::filesystem::create_directories(m_dir.path() / "run");
    const std::string path = socketPathFor("full");
    const int listener = rawSocket();
    sockaddr_un addr = addressOf(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the backlog: nobody accepts.
    std::vector<int> pending;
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
    EXPECT_TRUE(logged("Could not open pipe full (busy for more than 1 seconds)"));

    // A slot that frees while the client waits lets it in.
    std::thread acceptor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            pending.push_back(fd);
    });
    SendPort patient("full");
    patient.setBusyTimeout(5000);
    EXPECT_TRUE(patient.connect({}));
    acceptor.join();
    patient.close();
    for (int fd : pending)
        ::close(fd);
    ::close(listener);
}

TEST_F(IpcTest, EmptyMessageIsSkippedNotTakenForTheEnd)
{
    EchoServer server("empty");
    ASSERT_TRUE(server.start());
    const int fd = rawSocket();
    sockaddr_un addr = addressOf(socketPathFor("empty"));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "", 0, MSG_NOSIGNAL), 0);
    ASSERT_EQ(::send(fd, "after", 5, MSG_NOSIGNAL), 5);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char reply[16];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::string(reply, size_t(n)), "re:after");
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"after"}));
    EXPECT_TRUE(server.port.isServing());
    ::close(fd);
    server.port.stop();
    server.port.close();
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
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const std::string foreignPath = socketPathFor("foreign");
    sockaddr_un foreignAddr = addressOf(foreignPath);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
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
    EXPECT_FALSE(client.connect({}));
    EXPECT_TRUE(logged("Could not open pipe foreign (GetLastError() == 13L)")); // EACCES
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(logged("Refused a client of another user on pipe guarded"));
    SendPort ours("guarded");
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
