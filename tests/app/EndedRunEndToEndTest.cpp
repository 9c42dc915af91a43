// A test that stops half-way ends the program it started (the rig's
// Running): the program, a client of the test's Jack server, is asked to
// quit, so that the server and the test's own clients are free at once. A
// program killed in the middle of a cycle held the synchronous server for
// minutes, and with it the test's own client closing: a failed check became
// a test program hung to its timeout.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace ProgramRun;

namespace {

const std::string kProgram = "HcySorvane";

// Silence on the test client's output, every cycle (as a test's record
// player plays).
jack_port_t* g_out = nullptr;
int playSilence(jack_nframes_t n, void*)
{
    auto* out = static_cast<float*>(jack_port_get_buffer(g_out, n));
    for (jack_nframes_t i = 0; i < n; ++i) out[i] = 0.0f;
    return 0;
}

} // namespace

TEST(SorvaneEndedRun, AProgramOnJackEndedHalfWayLeavesTheServerAndTheTestsClientsFree)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    User user;
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << settingsEntry("Audio.DriverName", 3, "Jack") << settingsEntry("Audio.DeviceName.Win", 3, "Jack audio device")
        << settingsEntry("Version", 1, "3") << "</SorvaneSettings></HcyXML>\n";

    // The test's own client, made before the program (as a test's player or
    // pad is), feeds the program's first input: the program's cycle follows
    // the client's in the server's graph.
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    ASSERT_NE(g_out = probe.output("out"), nullptr);
    jack_set_process_callback(probe.client, &playSilence, nullptr);
    ASSERT_EQ(jack_activate(probe.client), 0);
    {
        Running run;
        run.pid = user.start("ended", server.display());
        ASSERT_TRUE(eventually([&] {
            return (occurrences(logText(rootOf(user) / "Sorvane.log"), "Start-up completed.") > 0 &&
                    probe.hasPort(kProgram + ":In 1")) ||
                   !stillRuns(run.pid);
        })) << readAll(user.out("ended.err"));
        ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("ended.err"));
        ASSERT_TRUE(eventually([&] { return probe.connect("probe:out", kProgram + ":In 1"); }));
        // The test stops here: the run ends with the scope.
    }

    // The test's client leaves the server, as its destructor would; within
    // a bound (the server's client timeout is 20 s, and a killed client's
    // removal waits it out many times over).
    std::promise<int> left;
    std::future<int> leaving = left.get_future();
    std::thread closing([&] { left.set_value(jack_deactivate(probe.client)); });
    const bool free = leaving.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    if (!free) jack.stop(); // the call returns once the server is gone
    closing.join();
    ASSERT_TRUE(free) << "the test's client could not leave the Jack server within 40 s of the program's end";
    EXPECT_EQ(leaving.get(), 0);
}
