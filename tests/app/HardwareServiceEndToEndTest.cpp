// The program and the maker's hardware service: with the service's program
// named to it, the program starts the service when it does not answer,
// connects its controllers, makes a port of the effects controller the
// service announces (the log names it) and says goodbye at the quit; with
// no service it starts as usual and says once that the controllers are not
// available.
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

using namespace ProgramRun;

namespace {

bool peerHeard(const fs::path& log, const std::string& line) { return readAll(log).find(line + "\n") != std::string::npos; }

// What the program printed that a user's terminal would show.
std::string terminalOf(const User& user, const std::string& name)
{
    return readAll(user.out(name + ".out")) + readAll(user.out(name + ".err"));
}

// The milliseconds the program says it looked for the service ("looked
// for N ms"); -1 when it does not say.
long lookedForMs(const std::string& log)
{
    const std::string mark = "looked for ";
    const size_t at = log.find(mark);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + mark.size(), nullptr, 10);
}

// A socket a crashed service left: bound, then its listener closed, so
// that every connect to it is refused.
bool leaveStaleSocket(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 4) == 0;
    if (fd >= 0) ::close(fd);
    return bound && fs::exists(path);
}

} // namespace

TEST(SorvaneHardwareService, TheNamedServiceIsStartedItsControllersConnectAndTheQuitSaysGoodbye)
{
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    User user;
    writeNullDeviceSettings(user);
    const fs::path peerLog = user.out("peer.log");
    user.extraEnvironment = {std::string("SORVANE_HARDWARE_SERVICE=") + SORVANE_TEST_HARDWARE_SERVICE,
                             "SORVANE_PEER_LOG=" + peerLog.string()};
    Running run;
    run.pid = user.start("service", server.display());
    ASSERT_GT(run.pid, 0);
    const fs::path log = rootOf(user) / "Sorvane.log";
    ASSERT_TRUE(eventually([&] { return occurrences(logText(log), "Start-up completed.") > 0; }))
        << readAll(user.out("service.err"));
    EXPECT_TRUE(eventually([&] { return logText(log).find("Hardware-service port added: PTRN: Tarn E2E") != std::string::npos; }))
        << logText(log) << readAll(peerLog);
    EXPECT_TRUE(peerHeard(peerLog, "main SgV")) << readAll(peerLog);
    EXPECT_TRUE(peerHeard(peerLog, "main Du"));
    EXPECT_TRUE(peerHeard(peerLog, "main DC")) << "the four-deck controller";
    EXPECT_TRUE(peerHeard(peerLog, "main DI")) << "the announced effects controller";
    EXPECT_NE(logText(log).find("Hardware service version 1.4.0"), std::string::npos) << logText(log);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0);
    run.pid = -1;
    EXPECT_TRUE(eventually([&] { return peerHeard(peerLog, "send D-"); })) << readAll(peerLog);
}

TEST(SorvaneHardwareService, WithoutAServiceTheProgramStartsAndSaysSoOnce)
{
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("noservice", server.display());
    ASSERT_GT(run.pid, 0);
    const fs::path log = rootOf(user) / "Sorvane.log";
    ASSERT_TRUE(eventually([&] { return occurrences(logText(log), "Start-up completed.") > 0; }))
        << readAll(user.out("noservice.err"));
    EXPECT_EQ(occurrences(logText(log), "The hardware service did not answer"), 1u) << logText(log);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0);
    run.pid = -1;
    // The proxies' lines are the log's, not the terminal's.
    EXPECT_EQ(terminalOf(user, "noservice").find("HWL.Controller"), std::string::npos) << terminalOf(user, "noservice");
}

// A service that is there but does not serve: a socket a crashed service
// left (connects refused) with a service program named that crashes again
// as soon as it is started, or a service program the program starts
// itself that accepts every call and never answers. Either is taken as no
// service within the program's own bound, the start completes and a signal
// to end quits it at once.
TEST(SorvaneHardwareService, AStaleOrSilentServiceHoldsNeitherTheStartNorTheQuit)
{
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    const struct {
        const char* name;
        bool silentProgram;
    } cases[] = {{"stale", false}, {"silent", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User user;
        writeNullDeviceSettings(user);
        const fs::path peerLog = user.out("peer.log");
        const fs::path socket = user.blockPath().parent_path() / "HcyHWMainHandler";
        if (c.silentProgram) {
            user.extraEnvironment = {std::string("SORVANE_HARDWARE_SERVICE=") + SORVANE_TEST_HARDWARE_SERVICE,
                                     "SORVANE_PEER_SILENT=1", "SORVANE_PEER_LOG=" + peerLog.string()};
        } else {
            user.extraEnvironment = {"SORVANE_HARDWARE_SERVICE=/bin/false"};
            ASSERT_TRUE(leaveStaleSocket(socket)) << socket;
        }
        Running run;
        const auto began = std::chrono::steady_clock::now();
        run.pid = user.start(c.name, server.display());
        ASSERT_GT(run.pid, 0);
        const fs::path log = rootOf(user) / "Sorvane.log";
        // A generous wait for a busy machine; the bound is the program's
        // own, which its log states.
        ASSERT_TRUE(eventually([&] {
            return occurrences(logText(log), "Start-up completed.") > 0 || !stillRuns(run.pid);
        })) << logText(log) << terminalOf(user, c.name);
        ASSERT_TRUE(stillRuns(run.pid)) << terminalOf(user, c.name);
        const auto started = std::chrono::steady_clock::now() - began;
        const std::string text = logText(log);
        EXPECT_EQ(occurrences(text, "The hardware service did not answer"), 1u) << text;
        const long looked = lookedForMs(text);
        EXPECT_GE(looked, 0) << text;
        EXPECT_LE(looked, 5000) << "the program's own bound on the look for the service";
        if (c.silentProgram) {
            EXPECT_TRUE(fs::exists(peerLog.string() + ".pid")) << "the silent service was started";
            EXPECT_GE(looked, 1000) << "the silent service was waited for, a bounded while";
        }
        std::fprintf(stderr, "%s: started in %lld ms (the look for the service: %ld ms)\n", c.name,
                     (long long)std::chrono::duration_cast<std::chrono::milliseconds>(started).count(), looked);
        const auto asked = std::chrono::steady_clock::now();
        ::kill(run.pid, SIGTERM);
        EXPECT_EQ(waitForExit(run.pid), 0) << terminalOf(user, c.name);
        run.pid = -1;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15)) << "quits promptly";
        EXPECT_EQ(terminalOf(user, c.name).find("HWL.Controller"), std::string::npos) << terminalOf(user, c.name);
    }
}
