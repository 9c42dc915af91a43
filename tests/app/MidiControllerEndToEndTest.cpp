// A MIDI controller playing the program, on a real JACK server (the
// machine has no ALSA sequencer: the program's MIDI ports are the server's):
// the settings hold a generic MIDI device on "All Ports" whose note C4 of
// channel 1 toggles deck A's "Deck Play" and whose LED of that note shows
// it. A JACK client of the test is the controller: with deck A playing the
// track the program was started on (its LED lit without a press), a press
// stops deck A and the next starts it again, and the LED's note-off and
// note-on come back to its input. The quit writes the device back into the
// settings, and it reads back equal.

#include "tests/app/ControllerMapping.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "libs/gp/Registry.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <vector>
#include <string>

using namespace ProgramRun;

namespace {

std::string logOfRun(const User& user) { return logText(rootOf(user) / "Sorvane.log"); }

void writeSettings(const User& user, const std::string& controllers)
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Jack\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Jack audio device\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"" << controllers << "\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
}

struct ControllerRun {
    pid_t pid = -1;
    // A failed run ends the program with a quit first: killed, its clients
    // stay in the synchronous test server, which then waits out the client
    // timeout on every cycle and holds up the test's own client closing
    // (and the next test waiting for the server) for minutes.
    ~ControllerRun()
    {
        if (pid <= 0 || !stillRuns(pid)) return;
        ::kill(pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until)
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    int quit()
    {
        ::kill(pid, SIGTERM);
        const int code = waitForExit(pid);
        pid = -1;
        return code;
    }
};

// The LED messages of note C4 the controller heard, from `from` on: the
// index of the first with the LED on (or off), -1 when none.
int32_t ledMessage(const TestSupport::JackMidiClient& pad, size_t from, bool on)
{
    const auto heard = pad.received();
    for (size_t i = from; i < heard.size(); ++i) {
        const auto& m = heard[i];
        if (m.size() == 3 && (m[0] & 0xEF) == 0x80 && m[1] == 60 && ((m[0] == 0x90 && m[2] > 0) == on))
            return int32_t(i);
    }
    return -1;
}

// How many LED messages of note C4 came from `from` on.
size_t ledAnswers(const TestSupport::JackMidiClient& pad, size_t from)
{
    const auto heard = pad.received();
    size_t n = 0;
    for (size_t i = from; i < heard.size(); ++i) n += heard[i].size() == 3 && (heard[i][0] & 0xEF) == 0x80 && heard[i][1] == 60;
    return n;
}

// Presses C4 (and lets go) until the LED, from message `from` on, says
// `on`; `at` is that message's index. A press may come before the program
// takes controller input: pressed again while no answer comes, with growing
// patience on a loaded machine. Each press toggles the deck, so the state
// counts only once no late answer to an earlier press has turned it again.
bool pressUntil(TestSupport::JackMidiClient& pad, size_t from, bool on, int32_t& at)
{
    auto patience = std::chrono::milliseconds(500);
    return eventually([&] {
        const size_t before = ledAnswers(pad, from);
        const int32_t last = ledMessage(pad, from, on);
        if (last >= 0 && ledMessage(pad, size_t(last) + 1, !on) < 0) {
            at = last;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return ledAnswers(pad, from) == before;
        }
        if (pad.sent()) {
            pad.send({0x90, 60, 127});
            pad.send({0x80, 60, 0});
        }
        const auto until = std::chrono::steady_clock::now() + patience;
        while (ledAnswers(pad, from) == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        patience = std::min(patience * 2, std::chrono::milliseconds(4000));
        return false;
    });
}

// What the controller heard, for a failure's message.
std::string heardText(const TestSupport::JackMidiClient& pad)
{
    std::string text;
    char byte[4];
    for (const auto& m : pad.received()) {
        for (uint8_t b : m) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            text += byte;
        }
        text += ' ';
    }
    return text;
}

// The program's ports on the server, for a failure's message: an audio
// client missing here is a device the server dropped.
std::string programPorts()
{
    TestSupport::JackProbe probe;
    if (!probe.client) return "(no client of the test could join the server)";
    std::string text;
    if (const char** ports = jack_get_ports(probe.client, "HcySorvane", nullptr, 0)) {
        for (const char** p = ports; *p; ++p) text += std::string(*p) + ' ';
        jack_free(ports);
    }
    return text.empty() ? "(none)" : text;
}

} // namespace

namespace {

TEST(SorvaneMidiController, ANoteFromAJackControllerPlaysDeckAAndItsLedComesBack)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("pad");
    ASSERT_TRUE(pad.ok());
    ControllerMapping::MappingMaker maker;
    const std::string controllers = maker.blob();
    ASSERT_FALSE(controllers.empty());
    User user;
    writeSettings(user, controllers);

    {
        ControllerRun run;
        const fs::path track = user.out("tone.wav");
        writeTone(track);
        run.pid = user.start("run", server.display(), {track.string()});
        ASSERT_TRUE(eventually([&] {
            return occurrences(logOfRun(user), "Start-up completed.") >= 1 || !stillRuns(run.pid);
        })) << readAll(user.out("run.err"));
        ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
        const std::string log = logOfRun(user);
        EXPECT_NE(log.find("Controller device made: \"Generic MIDI\""), std::string::npos) << log;
        EXPECT_NE(log.find("pad:out"), std::string::npos) << "the controller is among the MIDI ports: " << log;
        // Each port on a line of its own: the controller's output is one of
        // the program's MIDI inputs.
        EXPECT_NE(log.find("Controller port, MIDI in: " + pad.outName() + " ("), std::string::npos) << log;
        EXPECT_NE(log.find("Controller device \"Generic MIDI\" read (0): input port \"All Ports\", output port "
                           "\"All Ports\", 2 bindings"),
                  std::string::npos)
            << log;
        // "All Ports" opens every port: ours reach the controller both ways.
        ASSERT_TRUE(eventually([&] { return !pad.peers(true).empty() && !pad.peers(false).empty(); }))
            << logOfRun(user);

        // Deck A plays the track the program was started on: its LED comes
        // on without a press. Only then does the controller press: pressed
        // while the start's play is still to come, a press and the start
        // would both set the deck, and the LED's answers could come from the
        // start rather than from the presses.
        int32_t playing = -1, off = -1, on = -1;
        ASSERT_TRUE(eventually([&] { return (playing = ledMessage(pad, 0, true)) >= 0; }))
            << "deck A never played the track; heard " << heardText(pad) << "; the program's ports: "
            << programPorts() << "; " << logOfRun(user);
        // A press stops deck A, its LED going off; the next plays it again,
        // the LED coming back on.
        ASSERT_TRUE(pressUntil(pad, size_t(playing) + 1, false, off))
            << "deck A never stopped; heard " << heardText(pad) << "; the program's ports: " << programPorts()
            << "; " << logOfRun(user);
        ASSERT_TRUE(pressUntil(pad, size_t(off) + 1, true, on))
            << "deck A never played again; heard " << heardText(pad) << "; the program's ports: " << programPorts()
            << "; " << logOfRun(user);
        EXPECT_GT(on, off);
        EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
    }

    // The quit wrote the device back: read into a manager of the test, it
    // is the generic MIDI device on "All Ports" with its two bindings.
    const std::string stored = storedSetting(user, "DeviceIO.Config.Controller");
    ASSERT_FALSE(stored.empty());
    ControllerMapping::MappingMaker reader;
    EXPECT_EQ(reader.manager.readMappingBlob(Hcy::GP::toWideString(stored), false), 0);
    ASSERT_EQ(reader.manager.devices().size(), 1u);
    DeviceIOBase* back = reader.manager.devices()[0];
    EXPECT_EQ(back->typeName(), u"Generic MIDI");
    EXPECT_EQ(back->inPortName(), u"All Ports");
    EXPECT_EQ(back->outPortName(), u"All Ports");
    EXPECT_EQ(back->deckAssignment(), DeviceIOBase::DeckA);
    EXPECT_EQ(back->bridge().bindingCount(), 2u);
}

} // namespace

namespace {

// The values of control change 7 of channel 1 that the controller heard
// from message `from` on: the fader's feedback.
std::vector<int32_t> faderFeedback(const TestSupport::JackMidiClient& knobs, size_t from)
{
    std::vector<int32_t> values;
    const auto heard = knobs.received();
    for (size_t i = from; i < heard.size(); ++i)
        if (heard[i].size() == 3 && heard[i][0] == 0xB0 && heard[i][1] == 7) values.push_back(heard[i][2]);
    return values;
}

// Moves the fader to `value` until its feedback says so; a move sent
// before the program listens to the controller is sent again, with growing
// patience on a loaded machine.
bool moveFader(TestSupport::JackMidiClient& knobs, uint8_t value)
{
    auto patience = std::chrono::milliseconds(500);
    return eventually([&] {
        const size_t from = knobs.receivedCount();
        knobs.send({0xB0, 7, value});
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            const std::vector<int32_t> back = faderFeedback(knobs, from);
            if (!back.empty() && back.back() == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        patience = std::min(patience * 2, std::chrono::milliseconds(4000));
        return false;
    });
}

// A controller plugged in while the program runs: the stored mapping names
// its ports ("knobs:out" in, "knobs:in" out), which are not there at the
// start. Registered after "Start-up completed.", the program connects to
// it within about a second (a rescan 480 to 640 ms after JACK tells of the
// port) and control change 7 moves deck A's volume fader: the fader's value
// comes back as the same control change, for each value sent. The
// controller then re-enumerates twice: its port goes and comes back after
// the program saw it go (a removal and an arrival), and once more at once,
// before the program's next rescan (the same name, another port): each
// time the program connects to the port that came back and the fader moves
// with its mapping again.
TEST(SorvaneMidiController, AControllerPluggedInAfterTheStartMovesDeckAsFaderAndComesBackWithItsMapping)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    ControllerMapping::MappingMaker maker;
    const std::string controllers = maker.faderBlob("knobs:out", "knobs:in");
    ASSERT_FALSE(controllers.empty());
    User user;
    writeSettings(user, controllers);

    ControllerRun run;
    run.pid = user.start("run", server.display(), {});
    ASSERT_TRUE(eventually([&] {
        return occurrences(logOfRun(user), "Start-up completed.") >= 1 || !stillRuns(run.pid);
    })) << readAll(user.out("run.err"));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    std::string log = logOfRun(user);
    EXPECT_NE(log.find("Controller device \"Generic MIDI\" read (0): input port \"knobs:out\", output port "
                       "\"knobs:in\", 2 bindings"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("knobs:out ("), std::string::npos) << "no such port at the start: " << log;

    // Plugged in.
    const auto plugged = std::chrono::steady_clock::now();
    TestSupport::JackMidiClient knobs("knobs");
    ASSERT_TRUE(knobs.ok());
    ASSERT_EQ(knobs.outName(), "knobs:out") << "another client of that name on the server";
    ASSERT_TRUE(eventually([&] { return !knobs.peers(true).empty() && !knobs.peers(false).empty(); }))
        << "never connected; the program's ports: " << programPorts() << "; " << logOfRun(user);
    const auto connectedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - plugged).count();
    ::testing::Test::RecordProperty("connected_ms", int(connectedMs));
    // About a second by design; a loaded machine's program takes longer.
    EXPECT_LT(connectedMs, 5000) << "connected only after " << connectedMs << " ms";
    ASSERT_TRUE(eventually([&] {
        const std::string now = logOfRun(user);
        return now.find("Controller port added, MIDI in: knobs:out (") != std::string::npos &&
               now.find("Controller port added, MIDI out: knobs:in (") != std::string::npos;
    })) << logOfRun(user);

    // The fader follows the controller, and its value comes back as sent.
    for (uint8_t value : {37, 100, 1, 104}) {
        ASSERT_TRUE(moveFader(knobs, value))
            << "the fader never came to " << int(value) << "; heard " << heardText(knobs) << "; " << logOfRun(user);
    }

    // Gone, seen gone, and back: a removal and an arrival.
    ASSERT_TRUE(knobs.unregisterOut());
    ASSERT_TRUE(eventually([&] {
        return occurrences(logOfRun(user), "Controller port removed, MIDI in: knobs:out (") >= 1;
    })) << logOfRun(user);
    ASSERT_TRUE(knobs.registerOut());
    ASSERT_TRUE(eventually([&] { return !knobs.peers(true).empty(); }))
        << "not connected again; the program's ports: " << programPorts() << "; " << logOfRun(user);
    EXPECT_TRUE(eventually([&] {
        return occurrences(logOfRun(user), "Controller port added, MIDI in: knobs:out (") >= 2;
    })) << logOfRun(user);
    ASSERT_TRUE(moveFader(knobs, 64)) << "heard " << heardText(knobs) << "; " << logOfRun(user);

    // Gone and back at once, between two of the program's rescans: the
    // same name, another port. Our port was connected to the one that went.
    ASSERT_TRUE(knobs.unregisterOut());
    ASSERT_TRUE(knobs.registerOut());
    EXPECT_TRUE(knobs.peers(true).empty());
    ASSERT_TRUE(eventually([&] { return !knobs.peers(true).empty(); }))
        << "not connected again; the program's ports: " << programPorts() << "; " << logOfRun(user);
    ASSERT_TRUE(moveFader(knobs, 20)) << "heard " << heardText(knobs) << "; " << logOfRun(user);

    EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
    // The quit kept the device's port names.
    const std::string stored = storedSetting(user, "DeviceIO.Config.Controller");
    ControllerMapping::MappingMaker reader;
    ASSERT_EQ(reader.manager.readMappingBlob(Hcy::GP::toWideString(stored), false), 0);
    ASSERT_EQ(reader.manager.devices().size(), 1u);
    EXPECT_EQ(reader.manager.devices()[0]->inPortName(), u"knobs:out");
    EXPECT_EQ(reader.manager.devices()[0]->outPortName(), u"knobs:in");
}

} // namespace

namespace {

// The status line's trace lines ("Status line shows: ...") are asked for
// in the user's registry.
void askForStatusTraceLines(const User& user)
{
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
}

// A stored controller mapping that is damaged (cut off half-way, as a
// settings file written over by another program might be) is not read,
// and the program says so: one warning in the log, which the browser's
// status line shows; no message box claims it is of another version. The
// quit keeps the value as it was.
TEST(SorvaneMidiController, ADamagedStoredMappingIsKeptAndTheLogAndTheStatusLineSayItWasNotRead)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    ControllerMapping::MappingMaker maker;
    const std::string good = maker.faderBlob("knobs:out", "knobs:in");
    ASSERT_FALSE(good.empty());
    const std::string damaged = good.substr(0, good.size() / 2);
    User user;
    writeSettings(user, damaged);
    askForStatusTraceLines(user);
    const std::string warning = "WARNING: The stored controller mapping (\"DeviceIO.Config.Controller\") is damaged and "
                                "was not read: it is kept as it was, and its controllers do nothing";

    ProgramScreen::Screen screen(server.display());
    ControllerRun run;
    run.pid = user.start("run", server.display(), {});
    ASSERT_TRUE(eventually([&] {
        return occurrences(logOfRun(user), "Start-up completed.") >= 1 || !stillRuns(run.pid);
    })) << readAll(user.out("run.err"));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    // The warning's own lines, not the status line's trace lines quoting it.
    const auto logged = [&] {
        const std::string log = logOfRun(user);
        return occurrences(log, warning) - occurrences(log, "Status line shows: " + warning);
    };
    EXPECT_EQ(logged(), 1u) << logOfRun(user);
    EXPECT_EQ(logOfRun(user).find("Controller device made"), std::string::npos) << "no device read from it";
    ASSERT_TRUE(eventually([&] { return occurrences(logOfRun(user), "Status line shows: " + warning) >= 1; }))
        << "the status line never showed it: " << logOfRun(user);
    // It keeps the line: no later warning of the start takes its place.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    {
        const std::string log = logOfRun(user);
        const size_t shown = log.rfind("Status line shows: ");
        EXPECT_EQ(log.compare(shown, 19 + warning.size(), "Status line shows: " + warning), 0)
            << "another took its place: " << log;
    }
    EXPECT_FALSE(screen.message(run.pid)) << "a message of an unsupported version: " << screen.message(run.pid)->title;

    EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
    EXPECT_EQ(logged(), 1u) << "once: " << logOfRun(user);
    EXPECT_EQ(storedSetting(user, "DeviceIO.Config.Controller"), damaged) << "kept as it was";
}

} // namespace
