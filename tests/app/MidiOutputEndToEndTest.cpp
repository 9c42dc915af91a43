// The program's MIDI output on a real JACK server, once with
// "Sync.MIDI.SendClock" on (every message rides the engine's queue, stamped
// in the audio stream) and once off (the MIDI send thread hands it over): a
// generic MIDI device on "All Ports" whose note C4 of channel 1 plays and
// stops deck A (a press each) and whose LED of that note shows deck A's
// play state, "Master Tempo Clock Send" stored on. A JACK client of the
// test is the controller: deck A plays the track the program was started
// on (the LED comes on), a press stops it (the LED's note-off comes back),
// the next plays it again (0x90 60 127 comes back). With the clock let out,
// the client hears a Start and then 24 Timing Clocks a beat of the master
// tempo (120 BPM: 48 a second); without, neither. On the engine's path the
// window is looked at as well: deck A's play button, found unlit as the
// program's resources draw it once the press has stopped the deck, is lit
// once the next press plays it.
//
// And as a user builds it, once per path: three tracks of our own dropped
// on the window make a collection of three rows; the first row clicked and
// the controller's note D4 ("Load Selected" of deck A) put track 1 in deck
// A, whose title shows it; note C4 toggles "Deck Play": the first press
// plays deck A (its tone is heard on the program's JACK output, the LED's
// 0x90 60 127 comes back, the play button lights), the second stops it
// (silence, the LED's note-off). "Play/Pause" (135) is the mixer's copy of
// the play state and no mappable control: the mapping's entry on it (note
// D5) is refused when the program reads the mapping, the rest is read.

#include "tests/app/RowPictures.h"
#include "tests/app/ControllerMapping.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/uia/UriList.h"

#include "Base/GUI/Browser/SorvaneListControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {
namespace midi_output_e2e {

using Message = std::vector<uint8_t>;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

using DeckScreen::keep;
using DeckScreen::matchesAt;
using DeckScreen::Patch;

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
        << "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"3;3\"></Entry>\n"
        // Deck titles of one field, the track's title, over the times.
        << "<Entry Name=\"Fileinfo.Top.Left\" Type=\"1\" Value=\"0\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Top.Mid\" Type=\"1\" Value=\"25\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Top.Right\" Type=\"1\" Value=\"25\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Mid.Left\" Type=\"1\" Value=\"7\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Mid.Mid\" Type=\"1\" Value=\"16\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Mid.Right\" Type=\"1\" Value=\"25\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Bottom.Left\" Type=\"1\" Value=\"12\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Bottom.Mid\" Type=\"1\" Value=\"25\"></Entry>\n"
        << "<Entry Name=\"Fileinfo.Bottom.Right\" Type=\"1\" Value=\"25\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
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

// The LED messages of note C4 from `from` on.
size_t ledAnswers(const std::vector<Message>& heard, size_t from)
{
    size_t n = 0;
    for (size_t i = from; i < heard.size(); ++i) n += heard[i].size() == 3 && heard[i][1] == 60;
    return n;
}

// What the last LED message of note C4 from `from` on set: 1 lit, 0 out,
// -1 none; `at` its index.
int32_t ledStateFrom(const std::vector<Message>& heard, size_t from, int32_t& at)
{
    for (size_t i = heard.size(); i-- > from;) {
        if (findLedOff(heard, i) == int32_t(i)) return at = int32_t(i), 0;
        if (heard[i] == Message({0x90, 60, 127})) return at = int32_t(i), 1;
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

// Presses note C4 until its LED answers `lit` (from message `from` on; `at`
// the answer's index). A press may come before the program takes controller
// input: pressed again while no answer comes. Each press toggles the deck,
// so a press waits for the LED's answer (the clock's pulses are no answer),
// and the state counts only once no late answer to an earlier press turns it.
bool pressC4Until(TestSupport::JackMidiClient& pad, bool lit, size_t from, int32_t& at)
{
    auto patience = std::chrono::milliseconds(500);
    return eventually([&] {
        const size_t before = ledAnswers(pad.received(), from);
        if (ledStateFrom(pad.received(), from, at) == int32_t(lit)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return ledAnswers(pad.received(), from) == before;
        }
        if (pad.sent()) {
            pad.send({0x90, 60, 127});
            pad.send({0x80, 60, 0});
        }
        const auto until = std::chrono::steady_clock::now() + patience;
        while (ledAnswers(pad.received(), from) == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        patience = std::min(patience * 2, std::chrono::milliseconds(4000));
        return false;
    });
}

// Note C4 of channel 1 plays and stops deck A, a press each (toggle); its
// LED follows deck A's play state.
std::string toggleBlob(ControllerMapping::MappingMaker& maker)
{
    DeviceIOBase* device = maker.manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    if (!device) return "";
    device->setDeckAssignment(DeviceIOBase::DeckA);
    DeviceIOControlBridge& bridge = device->bridge();
    ControlAccessor* play = bridge.addAccessor(DeviceIOControl::Input, ControllerMapping::kDeckPlay);
    ControlAccessor* led = bridge.addAccessor(DeviceIOControl::Output, ControllerMapping::kDeckPlay);
    if (!play || !led || !bridge.bindAccessor(play, device->findElement(DeviceIOControl::Input, u"Ch01.Note.C4")) ||
        !bridge.bindAccessor(led, device->findElement(DeviceIOControl::Output, u"Ch01.Note.C4")))
        return "";
    if (!play->trySetInteractionMode(InteractionToggle)) return "";
    Hcy::GP::String text;
    if (!maker.manager.writeMappingBlob(text, 1)) return "";
    return Hcy::GP::toUtf8(text);
}

struct OutputRun {
    pid_t pid = -1;
    ~OutputRun() { endProgram(pid); } // asked to quit first: a Jack client killed holds the server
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
    const std::string controllers = toggleBlob(maker);
    ASSERT_FALSE(controllers.empty());
    User user;
    writeSettings(user, controllers, sendClock);
    OutputRun run;
    const fs::path track = user.out("tone.wav");
    writeTone(track);
    DeckScreen::DeckPictures forms;
    ASSERT_TRUE(forms.start());
    // Deck A's title showing the track, and its play button unlit.
    const std::optional<Patch> title = forms.form(635, 240, 20, {{1, "tone"}}, 158);
    const std::optional<Patch> playForm = forms.form(650, 64, 50);
    ASSERT_TRUE(title && playForm);
    Screen screen(display);
    ASSERT_NE(screen.x(), nullptr);
    run.pid = user.start("run", display, {track.string()});
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(display, main->id, 0, 0, width, height); };
    // The settings chose the path (the send thread's is the default), and
    // the log says which, either way, once.
    EXPECT_EQ(occurrences(logOf(user), "MIDI output goes out with the audio blocks (the MIDI clock is sent)."),
              sendClock ? 1 : 0)
        << logOf(user);
    EXPECT_EQ(occurrences(logOf(user), "MIDI output goes out through the MIDI send thread."), sendClock ? 0 : 1)
        << logOf(user);
    // "All Ports" opens every port: ours reach the controller both ways.
    ASSERT_TRUE(eventually([&] { return !pad.peers(true).empty() && !pad.peers(false).empty(); })) << logOf(user);

    // Deck A plays the track the program was started on. A press stops it
    // (the LED's note-off comes back), the next plays it again (the note-on
// 0x90 60 127).
    // A press may come before the program takes controller input: pressed
    // again while no answer comes. Each press toggles the deck, so a press
    // waits for the LED's answer (the clock's pulses are no answer), and the
    // state counts only once no late answer to an earlier press turns it.
    int32_t off = -1, on = -1;
    const auto pressUntil = [&](bool lit, size_t from, int32_t& at) { return pressC4Until(pad, lit, from, at); };
    // The deck plays from the start: its LED comes on without a press.
    int32_t playing = -1;
    ASSERT_TRUE(eventually([&] { return (playing = find(pad.received(), 0, {0x90, 60, 127})) >= 0; }))
        << "deck A never played the track; heard " << heardText(pad.received()) << "; " << logOf(user);
    ASSERT_TRUE(pressUntil(false, size_t(playing) + 1, off))
        << "deck A never stopped; heard " << heardText(pad.received()) << "; " << logOf(user);
    std::optional<Hcy::UIA::Point> playA;
    if (sendClock) {
        // Stopped: the button as the resources draw it, below the title in
        // the deck's column.
        std::optional<Hcy::UIA::Point> titleA;
        ASSERT_TRUE(eventually([&] {
            const auto found = DeckScreen::find(shoot(), width, height, *title);
            if (found.size() == 1) titleA = found[0];
            return titleA.has_value();
        })) << "deck A shows the track's title; " << keep(shoot(), width, height, user.out("title.ppm"));
        ASSERT_TRUE(eventually([&] {
            const auto shot = shoot();
            for (int32_t y = titleA->y; y + playForm->height <= height && !playA; ++y)
                for (int32_t x = titleA->x - 16; x < titleA->x + 16 && !playA; ++x)
                    if (x >= 0 && matchesAt(shot, *playForm, x, y)) playA = Hcy::UIA::Point{x, y};
            return playA.has_value();
        })) << "deck A's unlit play button; " << keep(shoot(), width, height, user.out("unlit.ppm"));
    }
    ASSERT_TRUE(pressUntil(true, size_t(off) + 1, on))
        << "deck A never played again; heard " << heardText(pad.received());
    if (playA) {
        EXPECT_TRUE(eventually([&] { return !matchesAt(shoot(), *playForm, playA->x, playA->y); }))
            << "deck A's play button is lit; " << keep(shoot(), width, height, user.out("lit.ppm"));
    }

    // The clock: with it let out, a Start first, then 48 pulses a second.
    if (sendClock) {
        ASSERT_TRUE(eventually([&] { return countOf(pad.received(), 0xF8) >= 10; }))
            << "no timing clock; heard " << heardText(pad.received()) << "; " << logOf(user);
        const auto heard = pad.received();
        const int32_t start = find(heard, 0, {0xFA});
        ASSERT_GE(start, 0) << heardText(heard);
        size_t early = 0;
        for (int32_t i = 0; i < start; ++i) early += heard[size_t(i)] == Message({0xF8});
        EXPECT_EQ(early, 0u) << "pulses before the Start (message " << start << "); heard " << heardText(heard);
        const size_t before = countOf(heard, 0xF8);
        // Pulses for three seconds; their rate in the server's time (frames
        // from the first of them to the last): the synchronous test server
        // runs fewer cycles a wall second on a loaded machine, and the clock
        // keeps to the audio's time, not the wall's.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const uint32_t period = pad.cycleFrames();
        ASSERT_GT(period, 0u);
        const uint32_t serverRate = pad.sampleRate();
        ASSERT_GT(serverRate, 0u);
        std::vector<uint64_t> pulseAt;
        for (const auto& a : pad.arrivals())
            if (a.bytes == Message({0xF8})) pulseAt.push_back(a.cycle * period + a.frame);
        ASSERT_GT(pulseAt.size(), before + 20) << "pulses in three seconds";
        const double framesSpanned = double(pulseAt.back() - pulseAt[before]);
        const double rate = double(pulseAt.size() - 1 - before) * double(serverRate) / framesSpanned;
        EXPECT_NEAR(rate, 48.0, 48.0 * 0.15) << "24 a beat at 120 BPM";
        // Each pulse at its frame of the block: 1,000 frames apart at the
        // server's 48,000 Hz, so from one pulse to the next the frame within
        // the 256-frame cycle moves on by 1,000 mod 256 (whichever cycle
        // took it), where pulses put at a cycle's start would not move.
        size_t steps = 0, onStep = 0;
        int64_t last = -1;
        for (const auto& a : pad.arrivals()) {
            if (a.bytes != Message({0xF8})) continue;
            if (last >= 0) {
                const int64_t moved = (int64_t(a.frame) - last + 2 * period) % period;
                ++steps;
                onStep += std::llabs(moved - int64_t(1000 % period)) <= 2;
            }
            last = a.frame;
        }
        EXPECT_GE(steps, 20u);
        EXPECT_GE(onStep * 10, steps * 9) << onStep << " of " << steps << " pulses 1,000 frames after the one before";
    } else {
        // Long enough for several beats: no clock at all.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto heard = pad.received();
        EXPECT_EQ(countOf(heard, 0xF8) + countOf(heard, 0xFA), 0u) << heardText(heard);
    }
    EXPECT_EQ(run.quit(), 0) << readAll(user.out("run.err"));
}

// "Play/Pause" and "Load Selected" as the program has them.
constexpr int32_t kPlayPause = 135;
constexpr int32_t kLoadSelected = 3076;

// Note C4 of channel 1 plays and stops deck A (toggle), its LED deck A's
// play state; note D4 is deck A's "Load Selected"; note D5 names "Play/Pause",
// which the program's list of mappable controls leaves out.
std::string collectionBlob(ControllerMapping::MappingMaker& maker)
{
    maker.controls.addControl(1, u"Play/Pause", kPlayPause, 4, 2, ControlValue::fromInt(0), ControlValue::fromInt(1),
                              ControlValue::fromInt(0));
    maker.controls.addToCategory(u"Test", kPlayPause);
    maker.controls.addControlByKind(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 1);
    maker.controls.addToCategory(u"Test", kLoadSelected);
    DeviceIOBase* device = maker.manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    if (!device) return "";
    device->setDeckAssignment(DeviceIOBase::DeckA);
    DeviceIOControlBridge& bridge = device->bridge();
    ControlAccessor* play = bridge.addAccessor(DeviceIOControl::Input, ControllerMapping::kDeckPlay);
    ControlAccessor* load = bridge.addAccessor(DeviceIOControl::Input, kLoadSelected);
    ControlAccessor* led = bridge.addAccessor(DeviceIOControl::Output, ControllerMapping::kDeckPlay);
    ControlAccessor* copy = bridge.addAccessor(DeviceIOControl::Input, kPlayPause);
    if (!play || !load || !led || !copy || !load->setAssignment(0) ||
        !bridge.bindAccessor(play, device->findElement(DeviceIOControl::Input, u"Ch01.Note.C4")) ||
        !bridge.bindAccessor(load, device->findElement(DeviceIOControl::Input, u"Ch01.Note.D4")) ||
        !bridge.bindAccessor(led, device->findElement(DeviceIOControl::Output, u"Ch01.Note.C4")) ||
        !bridge.bindAccessor(copy, device->findElement(DeviceIOControl::Input, u"Ch01.Note.D5")))
        return "";
    if (!play->trySetInteractionMode(InteractionToggle) || !copy->trySetInteractionMode(InteractionToggle)) return "";
    Hcy::GP::String text;
    if (!maker.manager.writeMappingBlob(text, 1)) return "";
    return Hcy::GP::toUtf8(text);
}

// A bare JACK client of the test on the program's master output: counts the
// cycles that carry sound and the quiet ones since the last sound.
struct Listener {
    Listener()
    {
        left = probe.input("left");
        right = probe.input("right");
        if (probe.client) jack_set_process_callback(probe.client, &Listener::process, this);
        started = probe.client && left && right && jack_activate(probe.client) == 0;
    }
    ~Listener()
    {
        if (started) jack_deactivate(probe.client);
    }
    static int process(jack_nframes_t n, void* self)
    {
        auto* c = static_cast<Listener*>(self);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(c->left, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(c->right, n));
        double sum = 0.0;
        for (jack_nframes_t i = 0; i < n; ++i) sum += double(l[i]) * l[i] + double(r[i]) * r[i];
        // The tone's RMS is about 0.02 on each side; silence is 0.
        if (std::sqrt(sum / double(2 * n)) > 0.002) {
            c->loud.fetch_add(1, std::memory_order_relaxed);
            c->quietSince.store(0, std::memory_order_relaxed);
        } else {
            c->quietSince.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }
    bool connectTo(const std::string& program)
    {
        return probe.connect(program + ":Out 1", jack_port_name(left)) &&
               probe.connect(program + ":Out 2", jack_port_name(right));
    }
    TestSupport::JackProbe probe;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    bool started = false;
    std::atomic<uint64_t> loud{0};
    std::atomic<uint64_t> quietSince{0};
};

// The tops of the list's rows along the column x: each screen row is
// classed by the row colour most of the 81 pixels around x show.
std::vector<int32_t> listRowTops(const std::string& display, ::Window window, int32_t x, int32_t height)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, x + 41, height);
    if (!shot.valid()) return {};
    return RowPictures::majorityBandTops(shot, x, height,
                                         {SorvaneListControl::kRowColour & 0xFFFFFFu,
                                          SorvaneListControl::kOddRowColour & 0xFFFFFFu,
                                          SorvaneListControl::kSelectedRowColour & 0xFFFFFFu});
}

// Where a click on a row selects it: the middle of its Title cell, which
// holds no cell button (a click on a find-related button runs its search
// instead). The rows start where a run of the rows' colours starts on the
// first row's top line; -1 when none does.
int32_t titleCellX(const std::string& display, ::Window window, int32_t width, int32_t height, int32_t firstTop)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, width, height);
    if (!shot.valid()) return -1;
    const auto isRowColour = [](uint32_t p) {
        p &= 0xFFFFFFu;
        return p == (SorvaneListControl::kRowColour & 0xFFFFFFu) || p == (SorvaneListControl::kOddRowColour & 0xFFFFFFu) ||
               p == (SorvaneListControl::kSelectedRowColour & 0xFFFFFFu);
    };
    for (int32_t x = 0; x + 40 < width; ++x) {
        bool run = true;
        for (int32_t i = 0; i < 40 && run; ++i) run = isRowColour(shot.pixel(x + i, firstTop));
        if (!run) continue;
        SorvaneListControl layout;
        const int32_t title = layout.positionOfKey(SorvaneListControl::ColTitle);
        return x + layout.columnLeft(title) + layout.getColumnWidth(title) / 2;
    }
    return -1;
}

void runCollectionWithClockSetting(const std::string& display, bool sendClock)
{
    SCOPED_TRACE(sendClock ? "Sync.MIDI.SendClock on" : "Sync.MIDI.SendClock off");
    TestSupport::JackMidiClient pad(sendClock ? "pad-engine" : "pad-thread");
    ASSERT_TRUE(pad.ok());
    Listener listener;
    ASSERT_TRUE(listener.started);
    ControllerMapping::MappingMaker maker;
    const std::string controllers = collectionBlob(maker);
    ASSERT_FALSE(controllers.empty());
    User user;
    writeSettings(user, controllers, sendClock);
    // Three tracks, named so that any order of the list puts the first one
    // first.
    const std::vector<std::string> titles = {"alpha", "bravo", "charlie"};
    std::string uris;
    for (const std::string& title : titles) {
        const fs::path track = user.out("music") / (title + ".wav");
        fs::create_directories(track.parent_path());
        writeTone(track);
        uris += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    }
    DeckScreen::DeckPictures forms;
    ASSERT_TRUE(forms.start());
    const std::optional<Patch> title = forms.form(635, 240, 20, {{1, titles[0]}}, 158);
    const std::optional<Patch> playForm = forms.form(650, 64, 50);
    ASSERT_TRUE(title && playForm);
    Screen screen(display);
    ASSERT_NE(screen.x(), nullptr);
    OutputRun run;
    run.pid = user.start("collection", display);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("collection.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(display, main->id, 0, 0, width, height); };
    ASSERT_TRUE(eventually([&] { return !pad.peers(true).empty() && !pad.peers(false).empty(); })) << logOf(user);
    ASSERT_TRUE(eventually([&] { return listener.connectTo("HcySorvane"); })) << logOf(user);
    // The entry on "Play/Pause" refused, the other three bound.
    EXPECT_EQ(occurrences(logOf(user), "Controller device \"Generic MIDI\" read (1): input port \"All Ports\", "
                                       "output port \"All Ports\", 3 bindings"),
              1)
        << logOf(user);

    // The collection: three rows.
    int32_t left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), width / 2, height * 3 / 4, &left, &top,
                          &child);
    {
        TestSupport::XdndDragPeer peer(display, {{"text/uri-list", uris}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    const int32_t probeX = width / 2;
    std::vector<int32_t> tops;
    ASSERT_TRUE(eventually([&] { return (tops = listRowTops(display, main->id, probeX, height)).size() == 3; }))
        << tops.size() << " rows; " << logOf(user);

    // Track 1 into deck A: its row clicked, then "Load Selected" from the
    // controller. Deck A's title shows it; the deck is silent.
    TestSupport::XTestHand hand(display);
    const int32_t rowX = titleCellX(display, main->id, width, height, tops[0]);
    ASSERT_GE(rowX, 0) << "the list's rows have no left edge";
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), rowX, tops[0] + 4, &left, &top, &child);
    hand.moveTo(left, top);
    hand.click(1);
    std::optional<Hcy::UIA::Point> titleA;
    ASSERT_TRUE(eventually([&] {
        if (pad.sent()) {
            pad.send({0x90, 62, 127});
            pad.send({0x80, 62, 0});
        }
        const auto found = DeckScreen::find(shoot(), width, height, *title);
        if (found.size() == 1) titleA = found[0];
        return titleA.has_value();
    })) << "deck A never showed track 1's title; " << keep(shoot(), width, height, user.out("title.ppm")) << "; "
        << logOf(user);
    const uint64_t quietFrom = listener.quietSince.load();
    ASSERT_TRUE(eventually([&] { return listener.quietSince.load() > quietFrom + 200; }))
        << "the loaded deck is not silent";
    const uint64_t loudBefore = listener.loud.load();
    // Its play button unlit, below the title in the deck's column.
    std::optional<Hcy::UIA::Point> playA;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        for (int32_t y = titleA->y; y + playForm->height <= height && !playA; ++y)
            for (int32_t x = titleA->x - 16; x < titleA->x + 16 && !playA; ++x)
                if (x >= 0 && matchesAt(shot, *playForm, x, y)) playA = Hcy::UIA::Point{x, y};
        return playA.has_value();
    })) << "deck A's unlit play button; " << keep(shoot(), width, height, user.out("unlit.ppm"));

    // The first press plays it: heard, the LED on, the button lit.
    int32_t on = -1, off = -1;
    ASSERT_TRUE(pressC4Until(pad, true, 0, on)) << "deck A never played; heard " << heardText(pad.received()) << "; "
                                                << logOf(user);
    EXPECT_EQ(pad.received()[size_t(on)], Message({0x90, 60, 127}));
    ASSERT_TRUE(eventually([&] { return listener.loud.load() > loudBefore + 200; }))
        << "deck A plays but nothing is heard on the master output";
    EXPECT_TRUE(eventually([&] { return !matchesAt(shoot(), *playForm, playA->x, playA->y); }))
        << "deck A's play button is lit; " << keep(shoot(), width, height, user.out("lit.ppm"));

    // The second stops it: silence and the LED's note-off.
    ASSERT_TRUE(pressC4Until(pad, false, size_t(on) + 1, off))
        << "deck A never stopped; heard " << heardText(pad.received());
    const uint64_t quietAgain = listener.quietSince.load();
    EXPECT_TRUE(eventually([&] { return listener.quietSince.load() > 200 && listener.quietSince.load() > quietAgain; }))
        << "deck A still heard after it stopped";
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), *playForm, playA->x, playA->y); }))
        << "deck A's play button is unlit again; " << keep(shoot(), width, height, user.out("unlit2.ppm"));
    EXPECT_EQ(run.quit(), 0) << readAll(user.out("collection.err"));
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

TEST(SorvaneMidiCollection, OnTheEnginesQueueAControllerLoadsTrackOneOfThreeAndANotePlaysAndStopsIt)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    midi_output_e2e::runCollectionWithClockSetting(server.display(), true);
}

TEST(SorvaneMidiCollection, ThroughTheSendThreadAControllerLoadsTrackOneOfThreeAndANotePlaysAndStopsIt)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    midi_output_e2e::runCollectionWithClockSetting(server.display(), false);
}
