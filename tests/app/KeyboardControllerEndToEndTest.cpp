// The computer keyboard as a controller in the running program, on a real
// JACK server: the settings hold a keyboard device whose key "A" is deck
// A's "Deck Play", and a generic MIDI device on "All Ports" whose LED of
// note C4 shows deck A's play state (the test's JACK client hears it: the
// program's own proof that deck A stopped or plays). With deck A playing
// the track the program was started on, "A" pressed by XTest into the
// main window stops it (the log at debug level names the device that used
// the key); held down it plays deck A again, and its release still reaches
// the mapping when the search field was clicked meanwhile; the same key
// typed into the track list's search field types the letter and leaves the
// deck alone; pressed again in the window once the field has given the
// keyboard back, it stops deck A again.

#include "tests/app/ControllerMapping.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppTrackListPanel.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/gp/Registry.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {
namespace keyboard_e2e {

std::string logOf(const User& user) { return logText(rootOf(user) / "Sorvane.log"); }

void writeSettings(const User& user, const std::string& controllers, const std::string& keyboards)
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Jack\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Jack audio device\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"" << controllers << "\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << keyboards << "\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
    // The log at debug level: it names the device that used a key.
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0);
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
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

// The LED messages of note C4 the controller heard from `from` on: the
// index of the first with the LED on (or off); -1 when none.
int32_t led(const TestSupport::JackMidiClient& pad, size_t from, bool on)
{
    const auto heard = pad.received();
    for (size_t i = from; i < heard.size(); ++i) {
        const auto& m = heard[i];
        if (m.size() == 3 && (m[0] & 0xEF) == 0x80 && m[1] == 60 && ((m[0] == 0x90 && m[2] > 0) == on))
            return int32_t(i);
    }
    return -1;
}

std::string heardText(const TestSupport::JackMidiClient& pad)
{
    std::string text;
    for (const auto& m : pad.received()) {
        for (uint8_t b : m) text += std::to_string(int(b)) + " ";
        text += "| ";
    }
    return text;
}

struct KeysRun {
    pid_t pid = -1;
    ~KeysRun()
    {
        if (pid > 0 && stillRuns(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace keyboard_e2e
} // namespace

TEST(SorvaneKeyboardController, AKeyInTheWindowStopsAndPlaysDeckAButTypedIntoAFieldItOnlyTypes)
{
    using namespace keyboard_e2e;
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("keys-led");
    ASSERT_TRUE(pad.ok());
    ControllerMapping::MappingMaker maker;
    const std::string controllers = maker.blob();
    const std::string keyboards = maker.keyboardBlob(u"A");
    ASSERT_FALSE(controllers.empty());
    ASSERT_FALSE(keyboards.empty());
    User user;
    writeSettings(user, controllers, keyboards);
    const fs::path track = user.out("tone.wav");
    writeTone(track);
    // The track list panel over the panel area: its search field is the
    // text edit the key is typed into.
    char panel[96];
    std::snprintf(panel, sizeof panel, "%s=0,0,600,300", AppTrackListPanel::kVariable);
    user.extraEnvironment.push_back(panel);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    KeysRun run;
    run.pid = user.start("keys", server.display(), {track.string()});
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("keys.err"));
    const std::string started = logOf(user);
    EXPECT_NE(started.find("Controller device made: \"Generic Keyboard\""), std::string::npos) << started;
    ASSERT_TRUE(eventually([&] { return !pad.peers(false).empty(); })) << logOf(user);
    // Deck A plays: its LED is on.
    ASSERT_TRUE(eventually([&] { return led(pad, 0, true) >= 0; })) << "deck A never played; " << logOf(user);

    TestSupport::XTestHand hand(server.display());
    const auto focusMain = [&] {
        return eventually([&] {
            XSetInputFocus(screen.x(), main->id, RevertToParent, CurrentTime);
            XSync(screen.x(), False);
            return hand.focus() == main->id;
        });
    };
    ASSERT_TRUE(focusMain());
    const std::string used = "Keyboard device Generic Keyboard used A";

    // "A" in the main window: deck A stops, the LED goes off, and the log
    // names the keyboard device.
    size_t from = pad.received().size();
    hand.tap(XK_a);
    int32_t off = -1;
    ASSERT_TRUE(eventually([&] { return (off = led(pad, from, false)) >= 0; }))
        << "deck A did not stop; " << logOf(user);
    // Its press and its release.
    ASSERT_TRUE(eventually([&] { return occurrences(logOf(user), used) == 2; })) << logOf(user);

    // The search field: the row above the list's header (found by its
    // colour in the panel's first column).
    int headerTop = -1;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot column(server.display(), main->id, 4, 0, 1, main->height);
        if (!column.valid()) return false;
        for (int y = 0; y < main->height && headerTop < 0; ++y)
            if ((column.pixel(0, y) & 0xFFFFFF) == (SorvaneListControl::kHeaderColour & 0xFFFFFF)) headerTop = y;
        return headerTop > AppTrackListPanel::kSearchHeight;
    })) << "the list's header";
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 100,
                          headerTop - AppTrackListPanel::kSearchHeight / 2, &rootX, &rootY, &child);

    // "A" held down in the window plays deck A again; the search field is
    // clicked while it is held, and its release there still reaches the
    // mapping, which took its press (no control is left held). The server
    // repeats no key meanwhile.
    XAutoRepeatOff(screen.x());
    XSync(screen.x(), False);
    from = pad.received().size();
    hand.down(XK_a);
    ASSERT_TRUE(eventually([&] { return led(pad, from, true) >= 0; })) << "deck A did not play again; " << logOf(user);
    ASSERT_TRUE(eventually([&] { return occurrences(logOf(user), used) == 3; })) << logOf(user);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    hand.up(XK_a);
    EXPECT_TRUE(eventually([&] { return occurrences(logOf(user), used) == 4; }))
        << "the release did not reach the mapping; " << logOf(user);
    XAutoRepeatOn(screen.x());
    XSync(screen.x(), False);

    // Typed into the field: "a", three times, then Return gives the
    // keyboard back.
    from = pad.received().size();
    for (int i = 0; i < 3; ++i) hand.tap(XK_a);
    hand.tap(XK_Return);
    ASSERT_TRUE(focusMain());

    // "A" in the window again stops deck A. X delivers the keys in order:
    // when this press has arrived the typed ones had, and none of them
    // reached the keyboard device (each would have started or stopped the
    // deck).
    hand.tap(XK_a);
    ASSERT_TRUE(eventually([&] { return led(pad, from, false) >= 0; }))
        << "deck A did not stop; heard " << heardText(pad) << "\n" << logOf(user);
    EXPECT_EQ(led(pad, from, true), -1) << "a key typed into the field played deck A; heard " << heardText(pad);
    // The press and the release of the last key only: the typed ones were
    // the field's.
    EXPECT_TRUE(eventually([&] { return occurrences(logOf(user), used) >= 6; }));
    EXPECT_EQ(occurrences(logOf(user), used), 6u) << logOf(user);

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("keys.err"));
    run.pid = -1;
}
