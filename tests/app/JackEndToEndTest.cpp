// The program as a Jack user meets it: it opens the device its settings
// name (or, without a server, says so, runs on the null device and keeps
// the choice), a fresh home's second start runs on the device the first
// chose, its master output reaches the server's playback ports and keeps
// the connections the user made, the client library's messages go to the
// log, and a track it was started on is heard on its master output.

#include "libs/qsa/JackConnections.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

const char* kClient = "HcySorvane";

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
    ~ProgramUnderTest() { endProgram(pid); } // asked to quit first: a Jack client killed holds the server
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
            if (name.find(":In ") != std::string::npos) {
                EXPECT_TRUE(peers.empty()) << name << " connected";
            }
        EXPECT_EQ(logOf(user).find("could not be opened"), std::string::npos) << logOf(user);

        // The user moves the right side to the first playback port and
        // feeds the first input from the first capture port.
        // Repeated until it holds: a busy start may still be re-making
        // its ports when the user first reaches them.
        ASSERT_TRUE(eventually([&] {
            probe.disconnect(std::string(kClient) + ":Out 2", "system:playback_2");
            probe.connect(std::string(kClient) + ":Out 2", "system:playback_1");
            probe.connect("system:capture_1", std::string(kClient) + ":In 1");
            return peersOf(probe.client, "Out 2") == std::vector<std::string>{"system:playback_1"} &&
                   peersOf(probe.client, "In 1") == std::vector<std::string>{"system:capture_1"};
        }));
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
// and in the log (one line that no server runs; the client library's own
// error lines reach neither the log nor the terminal), runs on the null device, and the quit keeps the user's choice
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
    // One line says why; the client library's own error lines about the
    // missing server stay out of the log and the terminal.
    EXPECT_NE(logOf(user).find(std::string("Jack: ") + Hcy::QSA::JackOpenMessages::kNoServerText), std::string::npos)
        << logOf(user);
    EXPECT_EQ(logOf(user).find("Cannot connect to server"), std::string::npos) << logOf(user);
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

namespace {

constexpr uint32_t kRate = 48000;

// A stereo 16-bit WAV of our own: noise at about -12 dBFS, different on
// each side, so that a stretch of it is found again by correlation.
std::vector<float> writeNoiseWav(const fs::path& file, uint32_t frames)
{
    std::mt19937 random(121);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    std::vector<float> samples(size_t(frames) * 2);
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = std::clamp(noise(random), -0.95f, 0.95f);
        pcm[i] = int16_t(std::lrint(v * 32767.0f));
        samples[i] = float(pcm[i]) / 32768.0f;
    }
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
    return samples;
}

// A bare client of the test that records two inputs into buffers made
// before it starts, and lists the program's ports the server took away
// after a mark of the test's.
struct Recorder {
    explicit Recorder(size_t frames) : left(frames), right(frames) {}
    ~Recorder()
    {
        if (probe.client) jack_deactivate(probe.client);
    }
    bool start()
    {
        inLeft = probe.input("left");
        inRight = probe.input("right");
        jack_set_process_callback(probe.client, &Recorder::process, this);
        jack_set_port_registration_callback(probe.client, &Recorder::portRegistered, this);
        return inLeft && inRight && jack_activate(probe.client) == 0;
    }
    // A port of the test's own, registered now: once the server has told of
    // it, what it tells from then on happened after this call (a client
    // hears the server's news in order).
    bool mark()
    {
        if (!probe.output("mark")) return false;
        return eventually([&] { return marked.load(); });
    }
    std::vector<std::string> programPortsGoneSinceMark()
    {
        std::lock_guard<std::mutex> hold(goneLock);
        return gone;
    }
    // The client library's notification thread (no process cycle waits
    // on it).
    static void portRegistered(jack_port_id_t id, int registered, void* arg)
    {
        auto* self = static_cast<Recorder*>(arg);
        const jack_port_t* port = jack_port_by_id(self->probe.client, id);
        const std::string name = port ? jack_port_name(port) : "";
        if (registered && name == "probe:mark") self->marked.store(true);
        if (!registered && self->marked.load() && name.rfind(std::string(kClient) + ":", 0) == 0) {
            std::lock_guard<std::mutex> hold(self->goneLock);
            self->gone.push_back(name);
        }
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<Recorder*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->inLeft, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->inRight, n));
        size_t at = self->filled.load(std::memory_order_relaxed);
        if (!self->recording.load(std::memory_order_acquire)) {
            // Waits for the first sound, then keeps every frame from there.
            jack_nframes_t first = n;
            for (jack_nframes_t i = 0; i < n && first == n; ++i)
                if (std::fabs(l[i]) > 1e-4f || std::fabs(r[i]) > 1e-4f) first = i;
            if (first == n) return 0;
            self->recording.store(true, std::memory_order_release);
        }
        for (jack_nframes_t i = 0; i < n && at < self->left.size(); ++i, ++at) {
            self->left[at] = l[i];
            self->right[at] = r[i];
        }
        self->filled.store(at, std::memory_order_release);
        return 0;
    }
    TestSupport::JackProbe probe;
    jack_port_t* inLeft = nullptr;
    jack_port_t* inRight = nullptr;
    std::vector<float> left, right;
    std::atomic<size_t> filled{0};
    std::atomic<bool> recording{false};
    std::atomic<bool> marked{false};
    std::mutex goneLock;
    std::vector<std::string> gone;
};

struct Match {
    size_t offset = 0;
    double correlation = 0.0; // normalised, 1 for the same signal
    double gainDb = 0.0;      // recorded level over the file's
};

// Where in the file's left channel a recorded stretch lies, found by
// cross-correlation over every offset, and how well and how loud it
// matches there (both channels).
Match locate(const std::vector<float>& file, const std::vector<float>& left, const std::vector<float>& right,
             size_t from, size_t length)
{
    const size_t frames = file.size() / 2;
    Match best;
    double bestScore = -1.0;
    for (size_t offset = 0; offset + length <= frames; ++offset) {
        double dot = 0.0;
        for (size_t i = 0; i < length; i += 4) dot += double(left[from + i]) * double(file[2 * (offset + i)]);
        if (dot > bestScore) {
            bestScore = dot;
            best.offset = offset;
        }
    }
    double cross = 0.0, recorded = 0.0, original = 0.0;
    for (size_t i = 0; i < length; ++i)
        for (int side = 0; side < 2; ++side) {
            const double r = side == 0 ? left[from + i] : right[from + i];
            const double f = file[2 * (best.offset + i) + size_t(side)];
            cross += r * f;
            recorded += r * r;
            original += f * f;
        }
    best.correlation = cross / std::sqrt(recorded * original);
    best.gainDb = 10.0 * std::log10(recorded / original);
    return best;
}

} // namespace

// A WAV of our own given on the command line plays in deck A: a bare client
// of the test, connected by the test once the start has completed, hears it
// on the program's master output, the same signal (found in the file by
// cross-correlation) at the file's level. From the completed start on the
// program keeps its ports: the deck focus its first tick sets, the track it
// plays, take none of them away (a port made anew drops what the user
// connected to it while it was gone).
TEST(SorvaneJack, TheTrackItWasStartedOnIsHeardOnTheMasterOutput)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    User user;
    writeAudioSettings(user, "Jack", "Jack audio device");
    const fs::path track = user.out("noise.wav");
    const std::vector<float> file = writeNoiseWav(track, kRate * 6);

    Recorder recorder(kRate * 2);
    ASSERT_TRUE(recorder.start());
    ProgramUnderTest run;
    run.pid = user.start("run", server.display(), {track.string()});
    // The program sets its device up, and may open it more than once,
    // before the start completes: ports it shows before then may still go.
    ASSERT_TRUE(eventually([&] { return startCompleted(user) || !stillRuns(run.pid); })) << logOf(user);
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    ASSERT_TRUE(recorder.mark());
    ASSERT_TRUE(recorder.probe.connect(std::string(kClient) + ":Out 1", "probe:left"));
    ASSERT_TRUE(recorder.probe.connect(std::string(kClient) + ":Out 2", "probe:right"));
    ASSERT_TRUE(eventually([&] { return recorder.filled.load() == recorder.left.size() || !stillRuns(run.pid); }))
        << "nothing heard: " << logOf(user);
    ASSERT_TRUE(stillRuns(run.pid)) << "the program ended: " << readAll(user.out("run.err")) << logOf(user);
    // Read before the quit, which takes them all away.
    const std::vector<std::string> gone = recorder.programPortsGoneSinceMark();
    EXPECT_EQ(run.quit(), 0);
    std::string goneText;
    for (const std::string& name : gone) goneText += name + " ";
    EXPECT_TRUE(gone.empty()) << "ports taken away after the start: " << goneText;

    // A stretch from the middle of the recording: past the deck's start.
    const size_t length = 8192;
    const size_t from = recorder.left.size() / 2;
    const Match match = locate(file, recorder.left, recorder.right, from, length);
    std::printf("heard the file from frame %zu: correlation %.4f, level %+.2f dB\n", match.offset, match.correlation,
                match.gainDb);
    EXPECT_GT(match.correlation, 0.95) << "at file frame " << match.offset;
    EXPECT_NEAR(match.gainDb, 0.0, 1.0) << "at file frame " << match.offset;
    EXPECT_GT(match.offset, 0u);
}
