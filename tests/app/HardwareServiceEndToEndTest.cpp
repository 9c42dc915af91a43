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

#include <csignal>

using namespace ProgramRun;

namespace {

bool peerHeard(const fs::path& log, const std::string& line) { return readAll(log).find(line + "\n") != std::string::npos; }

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
}
