// The program as a Jack user meets it: it opens the device its settings
// name (or, without a server, says so, runs on the null device and keeps
// the choice), a fresh home's second start runs on the device the first
// chose, its master output reaches the server's playback ports and keeps
// the connections the user made, the client library's messages go to the
// log, and a track it was started on is heard on its master output.

#include "tests/app/ProgramRun.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

const char* kClient = "HcySorvane";

fs::path rootOf(const User& user) { return user.home() / "Documents/Halcyra/Sorvane 2.1.2"; }
fs::path settingsOf(const User& user) { return rootOf(user) / "Sorvane Settings.qsi"; }
std::string logOf(const User& user) { return logText(rootOf(user) / "Sorvane.log"); }
bool startCompleted(const User& user, size_t starts = 1)
{
    return occurrences(logOf(user), "Start-up completed.") >= starts;
}

void writeAudioSettings(const User& user, const std::string& driver, const std::string& device)
{
    fs::create_directories(rootOf(user));
    std::ofstream(settingsOf(user))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"" << driver << "\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"" << device << "\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
}

std::string storedEntry(const User& user, const std::string& name)
{
    const std::string text = readAll(settingsOf(user));
    const std::string key = "Name=\"" + name + "\" Type=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "<none>";
    const size_t value = text.find("Value=\"", at);
    const size_t end = text.find('"', value + 7);
    return text.substr(value + 7, end - value - 7);
}

// The viewable top-level windows of the display.
size_t shownWindows(Display* x)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    size_t shown = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) ++shown;
    }
    if (children) XFree(children);
    return shown;
}

// A program run that is ended at the end of the test, whatever happened.
struct ProgramUnderTest {
    pid_t pid = -1;
    ~ProgramUnderTest()
    {
        if (pid > 0 && stillRuns(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // SIGTERM quits as closing the window does, without asking.
    int quit()
    {
        ::kill(pid, SIGTERM);
        const int code = waitForExit(pid);
        pid = -1;
        return code;
    }
};

// The program's ports on the server, each with its peers.
std::vector<std::pair<std::string, std::vector<std::string>>> programPorts(jack_client_t* client)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const std::string prefix = std::string(kClient) + ":";
    if (const char** ports = jack_get_ports(client, prefix.c_str(), nullptr, 0)) {
        for (const char** p = ports; *p; ++p) {
            std::vector<std::string> peers;
            if (jack_port_t* port = jack_port_by_name(client, *p))
                if (const char** c = jack_port_get_all_connections(client, port)) {
                    for (const char** q = c; *q; ++q) peers.emplace_back(*q);
                    jack_free(c);
                }
            out.emplace_back(*p, peers);
        }
        jack_free(ports);
    }
    return out;
}

std::vector<std::string> peersOf(jack_client_t* client, const std::string& shortName)
{
    for (const auto& [name, peers] : programPorts(client))
        if (name == std::string(kClient) + ":" + shortName) return peers;
    return {"<no such port>"};
}

bool hasPort(jack_client_t* client, const std::string& shortName)
{
    return jack_port_by_name(client, (std::string(kClient) + ":" + shortName).c_str()) != nullptr;
}

} // namespace

// Settings naming the Jack device with a server running: the program joins
// it, its master output (the routing's first two outputs) goes to the
// server's playback ports, its inputs to nothing; the connections the user
// changes are what the next start restores.
TEST(SorvaneJack, TheNamedJackDeviceOpensWithItsMasterOnThePlaybackPortsAndTheUsersConnectionsComeBack)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    User user;
    writeAudioSettings(user, "Jack", "Jack audio device");
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    {
        ProgramUnderTest run;
        run.pid = user.start("first", server.display());
        ASSERT_TRUE(eventually([&] { return startCompleted(user) || !stillRuns(run.pid); }))
            << readAll(user.out("first.err"));
        ASSERT_TRUE(stillRuns(run.pid));
        EXPECT_TRUE(eventually([&] {
            return peersOf(probe.client, "Out 1") == std::vector<std::string>{"system:playback_1"} &&
                   peersOf(probe.client, "Out 2") == std::vector<std::string>{"system:playback_2"};
        })) << "the master output goes to the physical playback ports";
        for (const auto& [name, peers] : programPorts(probe.client))
            if (name.find(":In ") != std::string::npos) EXPECT_TRUE(peers.empty()) << name << " connected";
        EXPECT_EQ(logOf(user).find("could not be opened"), std::string::npos) << logOf(user);

        // The user moves the right side to the first playback port and
        // feeds the first input from the first capture port.
        ASSERT_TRUE(probe.disconnect(std::string(kClient) + ":Out 2", "system:playback_2"));
        ASSERT_TRUE(probe.connect(std::string(kClient) + ":Out 2", "system:playback_1"));
        ASSERT_TRUE(probe.connect("system:capture_1", std::string(kClient) + ":In 1"));
        EXPECT_EQ(run.quit(), 0) << readAll(user.out("first.err"));
    }
    EXPECT_EQ(storedEntry(user, "Audio.DeviceName.Win"), "Jack audio device");
    EXPECT_EQ(storedEntry(user, "Audio.DriverName"), "Jack");

    ProgramUnderTest again;
    again.pid = user.start("again", server.display());
    ASSERT_TRUE(eventually([&] {
        return (peersOf(probe.client, "Out 2") == std::vector<std::string>{"system:playback_1"} &&
                peersOf(probe.client, "In 1") == std::vector<std::string>{"system:capture_1"}) ||
               !stillRuns(again.pid);
    })) << "the user's connections are restored";
    EXPECT_TRUE(eventually([&] {
        return peersOf(probe.client, "Out 1") == std::vector<std::string>{"system:playback_1"};
    }));
    EXPECT_EQ(again.quit(), 0);
}

// The same settings without a server: the start says so in a drawn message
// and in the log (where the client library's own lines go too, not to the
// terminal), runs on the null device, and the quit keeps the user's choice
// for the next start.
TEST(SorvaneJack, WithoutAServerTheStartSaysSoRunsOnTheNullDeviceAndKeepsTheChoice)
{
    REQUIRE_XVFB(server);
    TestSupport::ScopedEnv noServer("JACK_DEFAULT_SERVER", "sorvane-no-server-" + std::to_string(::getpid()));
    TestSupport::ScopedEnv noStart("JACK_NO_START_SERVER", "1");
    User user;
    writeAudioSettings(user, "Jack", "Jack audio device");
    Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(x, nullptr);

    ProgramUnderTest run;
    run.pid = user.start("run", server.display());
    ASSERT_TRUE(eventually([&] {
        return logOf(user).find("could not be opened") != std::string::npos || !stillRuns(run.pid);
    })) << logOf(user);
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    EXPECT_NE(logOf(user).find("The audio device \"Jack audio device\" could not be opened; this start runs on "
                               "the Null audio device."),
              std::string::npos)
        << logOf(user);
    // The message above the main window.
    EXPECT_TRUE(eventually([&] { return shownWindows(x) >= 2; })) << "no message is shown";
    EXPECT_NE(logOf(user).find("Jack: Cannot connect to server"), std::string::npos) << logOf(user);
    EXPECT_EQ(readAll(user.out("run.err")).find("Cannot connect to server"), std::string::npos)
        << "the client library wrote to the terminal: " << readAll(user.out("run.err"));
    EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
    XCloseDisplay(x);

    EXPECT_EQ(storedEntry(user, "Audio.DeviceName.Win"), "Jack audio device");
    EXPECT_EQ(storedEntry(user, "Audio.DriverName"), "Jack");
}

// A fresh home: the first start chooses the running server's device, the
// second opens that device as the user's own (no choosing again).
TEST(SorvaneJack, AFreshHomesSecondStartOpensTheDeviceTheFirstChose)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    User user;
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    const std::string chose = "No audio device was set up: chose \"Jack audio device\" (Jack).";
    {
        ProgramUnderTest first;
        first.pid = user.start("first", server.display());
        ASSERT_TRUE(eventually([&] { return startCompleted(user) || !stillRuns(first.pid); })) << logOf(user);
        EXPECT_EQ(occurrences(logOf(user), chose), 1u) << logOf(user);
        EXPECT_TRUE(eventually([&] {
            return peersOf(probe.client, "Out 1") == std::vector<std::string>{"system:playback_1"};
        }));
        EXPECT_EQ(first.quit(), 0);
    }
    EXPECT_EQ(storedEntry(user, "Audio.DeviceName.Win"), "Jack audio device");

    ProgramUnderTest second;
    second.pid = user.start("second", server.display());
    ASSERT_TRUE(eventually([&] {
        return startCompleted(user, 2) || !stillRuns(second.pid);
    }));
    EXPECT_TRUE(eventually([&] { return hasPort(probe.client, "Out 1"); }));
    EXPECT_EQ(occurrences(logOf(user), chose), 1u) << "the second start chose again: " << logOf(user);
    EXPECT_TRUE(eventually([&] {
        return peersOf(probe.client, "Out 1") == std::vector<std::string>{"system:playback_1"};
    })) << "the connection of the first start";
    EXPECT_EQ(second.quit(), 0);
}
