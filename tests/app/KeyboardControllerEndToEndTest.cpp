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
// keyboard back, it stops deck A again. The same for the master clock's
// tempo field (a value edit): double-clicked, it takes the typed key and
// the deck goes on as it was, a held key's release still reaches the
// mapping, and once the field is left (Escape, or a click beside it) the
// key acts again.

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
#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {
namespace keyboard_e2e {

std::string logOf(const User& user) { return logText(rootOf(user) / "Sorvane.log"); }

void writeSettings(const User& user, const std::string& controllers, const std::string& keyboards,
                   const std::string& more = "")
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Jack\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Jack audio device\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"" << controllers << "\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << keyboards << "\"></Entry>\n"
        << more << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
    // The log at debug level: it names the device that used a key.
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0);
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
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

// The master clock's tempo field: its box of the field's colour, 92 by 24
// pixels (client coordinates of its top left corner); none while the
// window shows no such box.
constexpr uint32_t kTempoFieldColour = 0x141516;
constexpr int kTempoFieldWidth = 92, kTempoFieldHeight = 24;

std::optional<Hcy::UIA::Point> tempoField(const std::string& display, const Shown& window)
{
    TestSupport::XScreenshot shot(display, window.id, 0, 0, window.width, window.height);
    if (!shot.valid()) return std::nullopt;
    const auto field = [&](int x, int y) { return (shot.pixel(x, y) & 0xFFFFFF) == kTempoFieldColour; };
    for (int y = 0; y + kTempoFieldHeight <= shot.height(); ++y)
        for (int x = 0; x + kTempoFieldWidth <= shot.width(); ++x) {
            if (!field(x, y) || (x > 0 && field(x - 1, y))) continue;
            int run = 0;
            while (x + run < shot.width() && field(x + run, y)) ++run;
            if (run != kTempoFieldWidth || (y > 0 && field(x, y - 1))) continue;
            bool box = true;
            for (int j = 0; j < kTempoFieldHeight && box; ++j)
                box = field(x, y + j) && field(x + kTempoFieldWidth - 1, y + j);
            if (box) return Hcy::UIA::Point{x, y};
        }
    return std::nullopt;
}

// The field's pixels.
std::vector<uint32_t> fieldPixels(const std::string& display, const Shown& window, Hcy::UIA::Point at)
{
    TestSupport::XScreenshot shot(display, window.id, at.x, at.y, kTempoFieldWidth, kTempoFieldHeight);
    std::vector<uint32_t> out;
    if (!shot.valid()) return out;
    for (int y = 0; y < kTempoFieldHeight; ++y)
        for (int x = 0; x < kTempoFieldWidth; ++x) out.push_back(shot.pixel(x, y));
    return out;
}

struct KeysRun {
    pid_t pid = -1;
    ~KeysRun() { endProgram(pid); } // asked to quit first: a Jack client killed holds the server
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

// The master clock's tempo field (a value edit) in the left master area:
// double-clicked, it takes the keyboard, and "A" typed there replaces its
// text and leaves deck A playing; Escape gives the keyboard back (the
// field shows its value again) and "A" in the window stops deck A.
TEST(SorvaneKeyboardController, AKeyTypedIntoAValueFieldOnlyTypesAndOnceTheFieldIsLeftItActsAgain)
{
    using namespace keyboard_e2e;
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("keys-value-led");
    ASSERT_TRUE(pad.ok());
    ControllerMapping::MappingMaker maker;
    const std::string controllers = maker.blob();
    const std::string keyboards = maker.keyboardBlob(u"A");
    ASSERT_FALSE(controllers.empty());
    ASSERT_FALSE(keyboards.empty());
    User user;
    // The decks at their full size, the left master area on the clock.
    writeSettings(user, controllers, keyboards,
                  "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"3;3\"></Entry>\n"
                  "<Entry Name=\"Status.Master Panel left\" Type=\"5\" Value=\"1\"></Entry>\n");
    const fs::path track = user.out("tone.wav");
    writeTone(track);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    KeysRun run;
    run.pid = user.start("values", server.display(), {track.string()});
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("values.err"));
    ASSERT_TRUE(eventually([&] { return !pad.peers(false).empty(); })) << logOf(user);
    ASSERT_TRUE(eventually([&] { return led(pad, 0, true) >= 0; })) << "deck A never played; " << logOf(user);
    std::optional<Hcy::UIA::Point> field;
    ASSERT_TRUE(eventually([&] { return bool(field = tempoField(server.display(), *main)); }))
        << "the window shows no tempo field";
    const std::vector<uint32_t> shown = fieldPixels(server.display(), *main, *field);

    TestSupport::XTestHand hand(server.display());
    ASSERT_TRUE(eventually([&] {
        XSetInputFocus(screen.x(), main->id, RevertToParent, CurrentTime);
        XSync(screen.x(), False);
        return hand.focus() == main->id;
    }));
    const auto clickAt = [&](int x, int y, int clicks) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        hand.moveTo(rootX - 1, rootY);
        hand.moveTo(rootX, rootY);
        hand.clicks(1, clicks);
    };
    const std::string used = "Keyboard device Generic Keyboard used A";
    // Typed into the field: "a" three times replaces its selected text.
    // Then the field gives the keyboard back (`leave`), and "A" in the
    // window starts or stops deck A (`on`): the first LED message after the
    // typing is that one; a typed key the mapping took would have sent one
    // of its own before it.
    const auto typeIntoTheField = [&](const char* how, const std::function<void()>& leave, bool on) {
        SCOPED_TRACE(how);
        clickAt(field->x + kTempoFieldWidth / 2, field->y + kTempoFieldHeight / 2, 2);
        std::vector<uint32_t> editing;
        ASSERT_TRUE(eventually([&] {
            editing = fieldPixels(server.display(), *main, *field);
            return !editing.empty() && editing != shown;
        })) << "the double-click did not start editing the field";
        const size_t from = pad.received().size();
        const size_t usedBefore = occurrences(logOf(user), used);
        for (int i = 0; i < 3; ++i) hand.tap(XK_a);
        EXPECT_TRUE(eventually([&] {
            const std::vector<uint32_t> now = fieldPixels(server.display(), *main, *field);
            return !now.empty() && now != editing;
        })) << "the field did not take the typing";
        leave();
        EXPECT_TRUE(eventually([&] { return fieldPixels(server.display(), *main, *field) == shown; }))
            << "the field did not show its value again";
        hand.tap(XK_a);
        int32_t first = -1;
        ASSERT_TRUE(eventually([&] { return (first = std::max(led(pad, from, true), led(pad, from, false))) >= 0; }))
            << "the key in the window did not act; heard " << heardText(pad) << "\n" << logOf(user);
        const int32_t lit = led(pad, from, true), dark = led(pad, from, false);
        EXPECT_EQ(on ? (lit >= 0 && (dark < 0 || lit < dark)) : (dark >= 0 && (lit < 0 || dark < lit)), true)
            << "a key typed into the field acted; heard " << heardText(pad);
        // The press and the release of the key in the window only.
        EXPECT_TRUE(eventually([&] { return occurrences(logOf(user), used) >= usedBefore + 2; }));
        EXPECT_EQ(occurrences(logOf(user), used), usedBefore + 2) << logOf(user);
    };
    // "A" held down in the window stops deck A; the field is double-clicked
    // while it is held, and the release there still reaches the mapping,
    // which took the press (no control is left held). The server repeats
    // no key meanwhile.
    XAutoRepeatOff(screen.x());
    XSync(screen.x(), False);
    size_t from = pad.received().size();
    hand.down(XK_a);
    ASSERT_TRUE(eventually([&] { return led(pad, from, false) >= 0; })) << "deck A did not stop; " << logOf(user);
    ASSERT_TRUE(eventually([&] { return occurrences(logOf(user), used) == 1; })) << logOf(user);
    clickAt(field->x + kTempoFieldWidth / 2, field->y + kTempoFieldHeight / 2, 2);
    ASSERT_TRUE(eventually([&] {
        const std::vector<uint32_t> now = fieldPixels(server.display(), *main, *field);
        return !now.empty() && now != shown;
    })) << "the double-click did not start editing the field";
    hand.up(XK_a);
    EXPECT_TRUE(eventually([&] { return occurrences(logOf(user), used) == 2; }))
        << "the release did not reach the mapping; " << logOf(user);
    XAutoRepeatOn(screen.x());
    XSync(screen.x(), False);
    hand.tap(XK_Escape);
    ASSERT_TRUE(eventually([&] { return fieldPixels(server.display(), *main, *field) == shown; }))
        << "Escape did not end the editing";

    // Escape: the typed text is dropped. Deck A is stopped, and the key
    // plays it.
    typeIntoTheField("Escape", [&] { hand.tap(XK_Escape); }, true);
    // A click on the clock's panel beside its switches, where no control
    // is: the editing ends (the typed text is no tempo, the value stays),
    // and the key stops deck A again.
    typeIntoTheField("a click beside", [&] { clickAt(field->x + 196, field->y - 16, 1); }, false);

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("values.err"));
    run.pid = -1;
}
