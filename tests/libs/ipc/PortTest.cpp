#include "libs/ipc/Port.h"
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

bool waitUntil(const std::function<bool()>& cond, int ms = 2000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

} // namespace

TEST_F(IpcTest, MessagesArriveInOrderAndRepliesComeBack)
{
    EchoServer server("svc");
    ASSERT_TRUE(server.start());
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
    EXPECT_TRUE(waitUntil([&] { return !server.port.isServing(); })); // one connection per serve
    server.port.stop();
    server.port.close();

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
    ASSERT_TRUE(waitUntil([&] { std::lock_guard<std::mutex> lock(m); return got.size() == 1; }));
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
