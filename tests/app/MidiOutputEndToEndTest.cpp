// The program's MIDI output on a real JACK server, once with "Sync.MIDI.
// SendClock" on (every message rides the engine's queue, stamped in the
// audio stream) and once off (the MIDI send thread hands it over): a
// generic MIDI device on "All Ports" whose note C4 of channel 1 plays deck
// A and whose LED of that note shows deck A's play state, "Master Tempo
// Clock Send" stored on. A JACK client of the test is the controller: its
// presses stop deck A (playing the track the program was started on) and
// start it again, and the LED's note-off and its note-on 0x90 60 127 come back. With
// the clock let out, the client hears a Start and then 24 Timing Clocks a
// beat of the master tempo (120 BPM: 48 a second); without, neither.

#include "tests/app/ControllerMapping.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {
namespace midi_output_e2e {

using Message = std::vector<uint8_t>;

std::string logOf(const User& user) { return logText(rootOf(user) / "Sorvane.log"); }

void writeSettings(const User& user, const std::string& controllers, bool sendClock)
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Jack\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Jack audio device\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"" << controllers << "\"></Entry>\n"
        << "<Entry Name=\"Sync.MIDI.SendClock\" Type=\"0\" Value=\"" << (sendClock ? 1 : 0) << "\"></Entry>\n"
        << "<Entry Name=\"Status.Master Tempo Clock Send\" Type=\"5\" Value=\"1\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
}

// A quiet tone of 60 seconds: deck A plays it from the start.
void writeTone(const fs::path& file)
{
    constexpr uint32_t rate = 44100, frames = rate * 60;
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i) pcm[i] = int16_t(1000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate));
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

// The index of the first message equal to `wanted` from `from` on; -1 when none.
int32_t find(const std::vector<Message>& heard, size_t from, const Message& wanted)
{
    for (size_t i = from; i < heard.size(); ++i)
        if (heard[i] == wanted) return int32_t(i);
    return -1;
}

// The LED of note C4 going out: a note-off, in either of MIDI's two forms
// (0x80, or a note-on of velocity 0).
int32_t findLedOff(const std::vector<Message>& heard, size_t from)
{
    for (size_t i = from; i < heard.size(); ++i) {
        const Message& m = heard[i];
        if (m.size() == 3 && m[1] == 60 && (m[0] == 0x80 || (m[0] == 0x90 && m[2] == 0))) return int32_t(i);
    }
    return -1;
}

size_t countOf(const std::vector<Message>& heard, uint8_t status)
{
    size_t n = 0;
    for (const Message& m : heard) n += m.size() == 1 && m[0] == status;
    return n;
}

std::string heardText(const std::vector<Message>& heard)
{
    std::string text;
    size_t clocks = 0;
    for (const Message& m : heard) {
        if (m.size() == 1 && m[0] == 0xF8) {
            ++clocks;
            continue;
        }
        for (uint8_t b : m) text += std::to_string(int(b)) + " ";
        text += "| ";
    }
    return text + "(and " + std::to_string(clocks) + " timing clocks)";
}

struct OutputRun {
    pid_t pid = -1;
    ~OutputRun()
    {
        if (pid > 0 && stillRuns(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int quit()
    {
        ::kill(pid, SIGTERM);
        const int code = waitForExit(pid);
        pid = -1;
        return code;
    }
};

void runWithClockSetting(const std::string& display, bool sendClock)
{
    SCOPED_TRACE(sendClock ? "Sync.MIDI.SendClock on" : "Sync.MIDI.SendClock off");
    TestSupport::JackMidiClient pad(sendClock ? "pad-engine" : "pad-thread");
    ASSERT_TRUE(pad.ok());
    ControllerMapping::MappingMaker maker;
    const std::string controllers = maker.blob();
    ASSERT_FALSE(controllers.empty());
    User user;
    writeSettings(user, controllers, sendClock);
    OutputRun run;
    const fs::path track = user.out("tone.wav");
    writeTone(track);
    run.pid = user.start("run", display, {track.string()});
    ASSERT_TRUE(eventually([&] { return occurrences(logOf(user), "Start-up completed.") >= 1 || !stillRuns(run.pid); }))
        << readAll(user.out("run.err"));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    // The settings chose the path (the send thread's is the default).
    EXPECT_EQ(occurrences(logOf(user), "MIDI output goes out with the audio blocks (the MIDI clock is sent)."),
              sendClock ? 1 : 0)
        << logOf(user);
    // "All Ports" opens every port: ours reach the controller both ways.
    ASSERT_TRUE(eventually([&] { return !pad.peers(true).empty() && !pad.peers(false).empty(); })) << logOf(user);

    // Deck A plays the track the program was started on. A press stops it
    // (the LED's note-off comes back), the next plays it again (the note-on
// 0x90 60 127).
    // A press may come before the program takes controller input: pressed
    // again until the answer comes.
    int32_t off = -1, on = -1;
    const auto pressUntil = [&](auto seen) {
        return eventually([&] {
            if (seen()) return true;
            if (pad.sent()) {
                pad.send({0x90, 60, 127});
                pad.send({0x80, 60, 0});
            }
            pad.waitForReceived(pad.received().size() + 1, 400);
            return seen();
        });
    };
    ASSERT_TRUE(pressUntil([&] { return (off = findLedOff(pad.received(), 0)) >= 0; }))
        << "deck A never stopped; heard " << heardText(pad.received()) << "; " << logOf(user);
    ASSERT_TRUE(pressUntil([&] { return (on = find(pad.received(), size_t(off) + 1, {0x90, 60, 127})) >= 0; }))
        << "deck A never played again; heard " << heardText(pad.received());

    // The clock: with it let out, a Start first, then 48 pulses a second.
    if (sendClock) {
        ASSERT_TRUE(eventually([&] { return countOf(pad.received(), 0xF8) >= 10; }))
            << "no timing clock; heard " << heardText(pad.received()) << "; " << logOf(user);
        const auto heard = pad.received();
        const int32_t start = find(heard, 0, {0xFA});
        ASSERT_GE(start, 0) << heardText(heard);
        for (int32_t i = 0; i < start; ++i) EXPECT_NE(heard[size_t(i)], Message({0xF8})) << "a pulse before the Start";
        const size_t before = countOf(heard, 0xF8);
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const double rate = double(countOf(pad.received(), 0xF8) - before) / seconds;
        EXPECT_NEAR(rate, 48.0, 48.0 * 0.15) << "24 a beat at 120 BPM";
    } else {
        // Long enough for several beats: no clock at all.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto heard = pad.received();
        EXPECT_EQ(countOf(heard, 0xF8) + countOf(heard, 0xFA), 0u) << heardText(heard);
    }
    EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
}

} // namespace midi_output_e2e
} // namespace

TEST(SorvaneMidiOutput, OnTheEnginesQueueLedFeedbackAndTheClockReachAJackController)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    midi_output_e2e::runWithClockSetting(server.display(), true);
}

TEST(SorvaneMidiOutput, ThroughTheSendThreadLedFeedbackReachesAJackControllerAndNoClock)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    midi_output_e2e::runWithClockSetting(server.display(), false);
}
