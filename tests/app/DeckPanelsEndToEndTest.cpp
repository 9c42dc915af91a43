// The deck panels in the running program: a user whose layout shows four
// full decks starts the program on a track (deck A loads and plays it),
// drops a track on the titles of decks B, C and D from a file manager and
// clicks Play on deck B. Each deck's title then shows its track's title as
// form 635 draws it from the program's resources in this process; the
// remaining times of A and B run while those of C and D stand; the
// pre-fader meters of A and B are lit and those of C and D dark; Play again
// stops them.

#include "tests/app/ControllerMapping.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/App.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using namespace DeckScreen;

namespace {

constexpr double kTrackSeconds = 30.0;
const char* const kTitles[4] = {"alpha", "bravo", "charlie", "delta"};

bool writeTrack(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    TestSupport::StereoSamples samples(size_t(kTrackSeconds * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(double(i / 2) * 0.0627));
    return TestSupport::writeWav16(path.string(), samples, 44100);
}

} // namespace

TEST(SorvaneDeckPanels, FourDecksShowTheirTracksTheTwoPlayingRunAndPlayStartsAndStops)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // Titles: form 635 with field 1 widened over the two empty fields.
    constexpr int32_t kTitleWidth = 240, kWidening = 158;
    const std::optional<Patch> emptyTitle = pictures.form(635, kTitleWidth, 20, {}, kWidening);
    ASSERT_TRUE(emptyTitle);
    std::vector<Patch> titles;
    for (const char* title : kTitles) {
        const std::optional<Patch> p = pictures.form(635, kTitleWidth, 20, {{1, title}}, kWidening);
        ASSERT_TRUE(p);
        titles.push_back(*p);
    }
    // The monitor-cue button of a mixer strip (switch 7 of form 7800, 2
    // pixels in) marks where its volume form stands (40 pixels to its left).
    const std::optional<Patch> cueForm = pictures.form(7800, 30, 30);
    ASSERT_TRUE(cueForm);
    const Patch cueButton = cueForm->crop(2, 2, 26, 26);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user);
    const fs::path music = user.out("music");
    for (const char* title : kTitles) ASSERT_TRUE(writeTrack(music / (std::string(title) + ".wav")));

    Running run;
    run.pid = user.start("decks", server.display(), {(music / "alpha.wav").string()});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("decks.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    auto toRoot = [&](Hcy::UIA::Point p) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), p.x, p.y, &x, &y, &child);
        return Hcy::UIA::Point{x, y};
    };

    // Deck A shows its track; B, C and D their empty titles.
    std::vector<Hcy::UIA::Point> empty;
    std::optional<Hcy::UIA::Point> titleA;
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        if (!shot.valid()) return false;
        empty = inDeckOrder(find(shot, width, height, *emptyTitle));
        const auto a = find(shot, width, height, titles[0]);
        if (a.size() == 1) titleA = a[0];
        return empty.size() == 3 && titleA;
    })) << "empty titles found: " << empty.size() << "\n" << logText(rootOf(user) / "Sorvane.log");
    std::vector<Hcy::UIA::Point> title = {*titleA, empty[0], empty[1], empty[2]};
    ASSERT_LT(title[0].y, title[2].y) << "deck C is below deck A";

    // A file manager drops a track on the titles of B, C and D.
    for (int deck = 1; deck < 4; ++deck) {
        const std::string list =
            Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString((music / (std::string(kTitles[deck]) + ".wav")).string())) +
            "\r\n";
        const Hcy::UIA::Point at = toRoot({title[size_t(deck)].x + 40, title[size_t(deck)].y + 10});
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, at.x, at.y);
        ASSERT_TRUE(eventually([&] { return peer.finished(); })) << "deck " << deck;
        EXPECT_TRUE(peer.finishedAccepted()) << "deck " << deck;
    }
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        for (int deck = 0; deck < 4; ++deck)
            if (!matchesAt(shot, titles[size_t(deck)], title[size_t(deck)].x, title[size_t(deck)].y)) return false;
        return true;
    })) << "every deck's title shows its track\n" << logText(rootOf(user) / "Sorvane.log");

    // Play on deck B: the transport at the deck's foot, its button 302
    // centred 34 pixels in from the transport's left.
    auto remaining = [&](const TestSupport::XScreenshot& shot, int deck) {
        const Hcy::UIA::Point t = title[size_t(deck)];
        return region(shot, t.x + 4, t.y + 40, 228, 20);
    };
    const auto before = shoot();
    // The play form: the first row below the title where form 650's
    // unlit play button begins, searched in the deck's column.
    const std::optional<Patch> playForm = pictures.form(650, 64, 50);
    ASSERT_TRUE(playForm);
    std::optional<Hcy::UIA::Point> playB;
    for (int32_t y = title[1].y; y + playForm->height <= height && !playB; ++y)
        for (int32_t x = title[1].x - 16; x < title[1].x + 16 && !playB; ++x)
            if (x >= 0 && matchesAt(before, *playForm, x, y)) playB = Hcy::UIA::Point{x, y};
    ASSERT_TRUE(playB) << "deck B's transport";
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point play = toRoot({playB->x + 34, playB->y + 25});
    hand.moveTo(play.x, play.y);
    hand.click(1);

    std::vector<std::vector<uint32_t>> first;
    {
        const auto shot = shoot();
        for (int deck = 0; deck < 4; ++deck) first.push_back(remaining(shot, deck));
    }
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        return remaining(shot, 0) != first[0] && remaining(shot, 1) != first[1];
    })) << "the remaining times of A and B run";
    {
        const auto shot = shoot();
        EXPECT_EQ(remaining(shot, 2), first[2]) << "deck C stands";
        EXPECT_EQ(remaining(shot, 3), first[3]) << "deck D stands";
        // The meters of the playing decks are lit, the others dark.
        const auto strips = inDeckOrder(find(shot, width, height, cueButton, false));
        ASSERT_EQ(strips.size(), 4u) << "four mixer strips";
        for (int deck = 0; deck < 4; ++deck) {
            const Hcy::UIA::Point s{strips[size_t(deck)].x - 2, strips[size_t(deck)].y - 2};
            int lit = 0;
            for (int32_t y = s.y + 4; y < s.y + 116; ++y)
                for (int32_t x : {s.x - 40 + 2, s.x - 40 + 32})
                    if (shot.pixel(x + 2, y) != shot.pixelOf(0xFF26292C)) ++lit;
            if (deck < 2)
                EXPECT_GT(lit, 0) << "deck " << deck << "'s meters";
            else
                EXPECT_EQ(lit, 0) << "deck " << deck << "'s meters";
        }
    }

    // Cue on the playing deck A (button 303, centred 93 pixels in): the
    // deck stops at its cue point, the start of a track without cues, so
    // its remaining time reads as that of deck C, whose track of the same
    // length stands at its start, and its play button goes dark; deck B
    // plays on.
    const Hcy::UIA::Point playA = {playB->x - (title[1].x - title[0].x), playB->y - (title[1].y - title[0].y)};
    {
        const Hcy::UIA::Point cue = toRoot({playA.x + 93, playA.y + 25});
        hand.moveTo(cue.x, cue.y);
        hand.click(1);
    }
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return remaining(shot, 0) == remaining(shot, 2) && matchesAt(shot, *playForm, playA.x, playA.y);
    })) << "cue returns the playing deck A to its cue point and stops it; "
        << keep(shoot(), width, height, user.out("cued.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    {
        const auto held = remaining(shoot(), 0);
        const auto playing = remaining(shoot(), 1);
        EXPECT_TRUE(eventually([&] { return remaining(shoot(), 1) != playing; })) << "deck B plays on";
        EXPECT_EQ(remaining(shoot(), 0), held) << "deck A stays at its cue point";
    }

    // Play again on B stops it; A stands: both buttons dark as form 650
    // draws them, and the program quits without asking (it asks while a
    // deck plays).
    for (const Hcy::UIA::Point& at : {*playB}) {
        const Hcy::UIA::Point p = toRoot({at.x + 34, at.y + 25});
        hand.moveTo(p.x, p.y);
        hand.click(1);
    }
    hand.moveTo(toRoot({2, height - 2}).x, toRoot({2, height - 2}).y);
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return matchesAt(shot, *playForm, playB->x, playB->y) && matchesAt(shot, *playForm, playA.x, playA.y);
    })) << "A and B stopped; " << keep(shoot(), width, height, user.out("stopped.ppm"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("decks.err"));
}

namespace {

std::string settingsEntry(const char* name, const std::string& value)
{
    return std::string("<Entry Name=\"") + name + "\" Type=\"3\" Value=\"" + value + "\"></Entry>\n";
}

// One run on alpha.wav (deck A loads and plays it): Ctrl+Shift+K, typed as
// a user types it into the main window, stops deck A, starts it and stops
// it again, its remaining time standing and running; then the window is
// closed (without a question: no deck plays).
void keysPlayDeckA(const User& user, const TestSupport::XvfbTestServer& server, DeckPictures& pictures,
                   const char* runName)
{
    const std::optional<Patch> titleAlpha = pictures.form(635, 240, 20, {{1, "alpha"}}, 158);
    ASSERT_TRUE(titleAlpha);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const fs::path track = user.out("music") / "alpha.wav";
    ASSERT_TRUE(writeTrack(track));
    Running run;
    run.pid = user.start(runName, server.display(), {track.string()});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out(std::string(runName) + ".err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    std::optional<Hcy::UIA::Point> title;
    ASSERT_TRUE(eventually([&] {
        const auto found = find(shoot(), width, height, *titleAlpha);
        if (found.size() == 1) title = found[0];
        return title.has_value();
    })) << "deck A shows alpha; " << logText(rootOf(user) / "Sorvane.log");
    auto remaining = [&] { return region(shoot(), title->x + 4, title->y + 40, 228, 20); };
    // Runs: it changes. Stands: it stays the same for two seconds.
    auto runs = [&] {
        const auto first = remaining();
        return eventually([&] { return remaining() != first; });
    };
    auto stands = [&] {
        return eventually([&] {
            const auto first = remaining();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < until) {
                if (remaining() != first) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return true;
        });
    };
    ASSERT_TRUE(runs()) << "deck A plays the track it was started on";

    // The keys go to the window under the pointer: deck A's title.
    TestSupport::XTestHand hand(server.display());
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), title->x + 40, title->y + 10, &rootX,
                          &rootY, &child);
    hand.moveTo(rootX, rootY);
    auto press = [&] {
        hand.down(XK_Control_L);
        hand.down(XK_Shift_L);
        hand.tap(XK_k);
        hand.up(XK_Shift_L);
        hand.up(XK_Control_L);
    };
    press();
    EXPECT_TRUE(stands()) << "Ctrl+Shift+K stopped deck A; " << keep(shoot(), width, height, user.out("keys.ppm"));
    // Deck A's play button, unlit now: form 650 as the program's resources
    // draw it, found below the title in the deck's column.
    const std::optional<Patch> playForm = pictures.form(650, 64, 50);
    ASSERT_TRUE(playForm);
    std::optional<Hcy::UIA::Point> playA;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        for (int32_t y = title->y; y + playForm->height <= height && !playA; ++y)
            for (int32_t x = title->x - 16; x < title->x + 16 && !playA; ++x)
                if (x >= 0 && matchesAt(shot, *playForm, x, y)) playA = Hcy::UIA::Point{x, y};
        return playA.has_value();
    })) << "deck A's unlit play button; " << keep(shoot(), width, height, user.out("unlit.ppm"));
    press();
    EXPECT_TRUE(runs()) << "Ctrl+Shift+K started deck A again";
    EXPECT_TRUE(eventually([&] { return !matchesAt(shoot(), *playForm, playA->x, playA->y); }))
        << "its play button is lit; " << keep(shoot(), width, height, user.out("lit.ppm"));
    press();
    EXPECT_TRUE(stands()) << "and stopped it";
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), *playForm, playA->x, playA->y); }))
        << "its play button is unlit again; " << keep(shoot(), width, height, user.out("unlit-again.ppm"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out(std::string(runName) + ".err"));
}

} // namespace

// A keyboard mapping made by the mapping writer of this process plays deck
// A in the running program; the quit writes it back byte for byte. Taken
// as it was saved into a new user's settings, it works the same there; a
// controller mapping of a newer version beside it is kept as it was.
TEST(SorvaneKeyboardMapping, AKeyPlaysDeckAAndTheMappingTravelsToAnotherUser)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    ControllerMapping::MappingMaker maker;
    const std::string keyboard = maker.keyboardBlob();
    ASSERT_FALSE(keyboard.empty());

    User first;
    writeDeckSettings(first, settingsEntry("DeviceIO.Config.Keyboard", keyboard));
    keysPlayDeckA(first, server, pictures, "first");
    if (HasFatalFailure()) return;
    const std::string saved = storedSetting(first, "DeviceIO.Config.Keyboard");
    EXPECT_EQ(saved, keyboard) << "the same mapping, byte for byte";
    EXPECT_FALSE(storedSetting(first, "DeviceIO.Config.Controller").empty()) << "an empty controller list is written";

    // A new user whose settings hold the mapping as it was saved.
    User second;
    writeDeckSettings(second, settingsEntry("DeviceIO.Config.Keyboard", saved));
    keysPlayDeckA(second, server, pictures, "second");
    if (HasFatalFailure()) return;
    EXPECT_EQ(storedSetting(second, "DeviceIO.Config.Keyboard"), keyboard);

    // A controller mapping of a newer version ("DIOM" { "DIOI" { version
    // 2 } }): the start says once that it cannot be read, the user closes
    // the message, and the quit leaves the text as it was.
    const std::string newer = "RElPTQAAABhESU9JAAAABAAAAAI=";
    User third;
    writeDeckSettings(third, settingsEntry("DeviceIO.Config.Keyboard", saved) +
                                 settingsEntry("DeviceIO.Config.Controller", newer));
    Screen screen(server.display());
    Running run;
    run.pid = third.start("third", server.display(), {});
    const auto isDialog = [&](::Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool dialog = false;
        if (XGetWindowProperty(screen.x(), window, XInternAtom(screen.x(), "_NET_WM_WINDOW_TYPE", False), 0, 1, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            dialog = *reinterpret_cast<Atom*>(data) == XInternAtom(screen.x(), "_NET_WM_WINDOW_TYPE_DIALOG", False);
        if (data) XFree(data);
        return dialog;
    };
    int messages = 0;
    ::Window message = 0;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (isDialog(w.id) && w.id != message) {
                message = w.id;
                ++messages;
            }
        return message != 0 || !stillRuns(run.pid);
    })) << logText(rootOf(third) / "Sorvane.log");
    ASSERT_NE(message, 0u) << readAll(third.out("third.err"));
    screen.askToClose(message);
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(third), run.pid);
    ASSERT_TRUE(main) << readAll(third.out("third.err"));
    for (const Shown& w : screen.of(run.pid)) EXPECT_FALSE(isDialog(w.id)) << "one message: " << w.title;
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(third.out("third.err"));
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(storedSetting(third, "DeviceIO.Config.Controller"), newer) << "kept as it was read";
    EXPECT_EQ(storedSetting(third, "DeviceIO.Config.Keyboard"), keyboard);
    EXPECT_NE(logText(rootOf(second) / "Sorvane.log").find("Controller device \"Generic Keyboard\" read (0)"),
              std::string::npos);
}

// The user's layout with deck A's tempo fader shown (property 56) in place
// of its border.
std::string layoutWithTempoFaderA()
{
    std::string layout = kLayout;
    const size_t at = layout.find(" 56 0 ");
    if (at != std::string::npos) layout.replace(at, 6, " 56 1 ");
    return layout;
}

// Deck A's tempo fader dragged with the pointer from its middle: the fader
// follows and so does the deck's tempo, whose offset the title's middle
// line shows (kind 16, "+0.0%" before).
TEST(SorvaneDeckPanels, TheTempoFaderFollowsADragAndTheDecksTempoWithIt)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    constexpr int32_t kTitleWidth = 240, kWidening = 158;
    const std::optional<Patch> titleA = pictures.form(635, kTitleWidth, 20, {{1, kTitles[0]}}, kWidening);
    ASSERT_TRUE(titleA);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user, "", layoutWithTempoFaderA());
    const fs::path music = user.out("music");
    ASSERT_TRUE(writeTrack(music / "alpha.wav"));
    Running run;
    run.pid = user.start("tempo", server.display(), {(music / "alpha.wav").string()});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("tempo.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    auto toRoot = [&](Hcy::UIA::Point p) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), p.x, p.y, &x, &y, &child);
        return Hcy::UIA::Point{x, y};
    };
    std::optional<Hcy::UIA::Point> title;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        if (!shot.valid()) return false;
        const auto found = find(shot, width, height, *titleA);
        if (found.size() == 1) title = found[0];
        return title.has_value();
    })) << logText(rootOf(user) / "Sorvane.log");

    // The fader: the slider's panel (0xFF15171A, 48 wide) at the right end
    // of deck A's middle row, which starts below the title's 60 rows and
    // the overview stripe's 32.
    const int32_t rowTop = title->y + 60 + 32;
    std::optional<Hcy::UIA::Rect> fader;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        const uint32_t panel = shot.pixelOf(0xFF15171A);
        const int32_t y = rowTop + 2 + 6;
        for (int32_t x = title->x; x + 48 <= std::min(width, title->x + 520); ++x) {
            if (shot.pixel(x, y) != panel || shot.pixel(x - 1, y) == panel) continue;
            int32_t run = 0;
            while (x + run < width && shot.pixel(x + run, y) == panel) ++run;
            if (run >= 16) {
                fader = Hcy::UIA::Rect{x, rowTop + 2, x + 48, rowTop + 2 + 84};
                return true;
            }
        }
        return false;
    })) << "deck A's tempo fader; " << keep(shoot(), width, height, user.out("tempo.ppm"));

    auto offsetLine = [&](const TestSupport::XScreenshot& shot) { return region(shot, title->x, title->y + 20, 228, 20); };
    auto faderPixels = [&](const TestSupport::XScreenshot& shot) {
        return region(shot, fader->left, fader->top, fader->width(), fader->height());
    };
    const auto before = shoot();
    const std::vector<uint32_t> offsetBefore = offsetLine(before), faderBefore = faderPixels(before);

    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point middle = toRoot({fader->left + 24, fader->top + 42});
    hand.moveTo(middle.x, middle.y);
    hand.moveTo(middle.x, middle.y + 1);
    hand.button(1, true);
    for (int32_t step = 1; step <= 6; ++step) hand.moveTo(middle.x, middle.y - 5 * step);
    hand.button(1, false);
    hand.moveTo(toRoot({2, height - 2}).x, toRoot({2, height - 2}).y);

    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return faderPixels(shot) != faderBefore && offsetLine(shot) != offsetBefore;
    })) << "the fader and the deck's tempo offset follow the drag; "
        << keep(shoot(), width, height, user.out("dragged.ppm"));
    // The deck still plays: the program would ask before quitting, so the
    // run ends it.
}

// A new user's first start: no settings but the audio device, so the
// built-in layout shows its decks micro, A and B (it hides C and D). Each
// shows its one-row panel as form 889 draws it from the program's
// resources; a track dropped on deck A's row shows its title there, Play in
// the row plays it (its remaining time runs, B's stands) and Play again
// stops it.
TEST(SorvaneDeckPanels, AFreshStartShowsMicroDecksAndTheRowLoadsAndPlaysADroppedTrack)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // The row up to the end of its title field: Play, Cue and field 1.
    constexpr int32_t kRowWidth = 150, kRowHeight = 30;
    const std::optional<Patch> emptyRow = pictures.form(889, kRowWidth, kRowHeight);
    const std::optional<Patch> alphaRow = pictures.form(889, kRowWidth, kRowHeight, {{1, "alpha"}});
    ASSERT_TRUE(emptyRow && alphaRow);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path music = user.out("music");
    ASSERT_TRUE(writeTrack(music / "alpha.wav"));

    Running run;
    run.pid = user.start("micro", server.display(), {});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("micro.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    auto toRoot = [&](Hcy::UIA::Point p) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), p.x, p.y, &x, &y, &child);
        return Hcy::UIA::Point{x, y};
    };

    std::vector<Hcy::UIA::Point> rows;
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        if (!shot.valid()) return false;
        rows = inDeckOrder(find(shot, width, height, *emptyRow));
        return rows.size() == 2;
    })) << "micro rows found: " << rows.size() << "; " << keep(shoot(), width, height, user.out("fresh.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].y, rows[1].y) << "A and B side by side";

    // Idle for a while: the engine rests (the quit's log counts the blocks
    // it left out), and the deck below is loaded and started after that.
    std::this_thread::sleep_for(std::chrono::seconds(4));

    // A file manager drops the track on deck A's title field.
    const std::string list =
        Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString((music / "alpha.wav").string())) + "\r\n";
    {
        const Hcy::UIA::Point at = toRoot({rows[0].x + 100, rows[0].y + 15});
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, at.x, at.y);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        EXPECT_TRUE(peer.finishedAccepted());
    }
    ASSERT_TRUE(eventually([&] { return matchesAt(shoot(), *alphaRow, rows[0].x, rows[0].y); }))
        << "deck A's row shows the title; " << keep(shoot(), width, height, user.out("dropped.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");

    // Field 2 (the remaining time by default) of each row.
    auto remaining = [&](const TestSupport::XScreenshot& shot, int deck) {
        const Hcy::UIA::Point r = rows[size_t(deck)];
        return region(shot, r.x + 152, r.y + 5, 80, 20);
    };
    std::vector<std::vector<uint32_t>> first;
    {
        const auto shot = shoot();
        for (int deck = 0; deck < 2; ++deck) first.push_back(remaining(shot, deck));
    }
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point play = toRoot({rows[0].x + 21, rows[0].y + 15});
    const Hcy::UIA::Point away = toRoot({2, height - 2});
    hand.moveTo(play.x, play.y);
    hand.click(1);
    hand.moveTo(away.x, away.y);
    ASSERT_TRUE(eventually([&] { return remaining(shoot(), 0) != first[0]; }))
        << "deck A's remaining time runs; " << keep(shoot(), width, height, user.out("playing.ppm"));
    {
        const auto shot = shoot();
        EXPECT_FALSE(matchesAt(shot, *alphaRow, rows[0].x, rows[0].y)) << "Play is lit";
        EXPECT_EQ(remaining(shot, 1), first[1]) << "deck B stands";
    }

    // Play again stops it: the button goes dark as form 889 draws it, and
    // the program quits without asking (it asks while a deck plays).
    hand.moveTo(play.x, play.y);
    hand.click(1);
    hand.moveTo(away.x, away.y);
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), *alphaRow, rows[0].x, rows[0].y); }))
        << "A stopped; " << keep(shoot(), width, height, user.out("stopped.ppm"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("micro.err"));

    // The idle stretch rested: at least 2 of its 4 seconds of engine blocks
    // (128 frames at 48 kHz: 375 a second) were left out.
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    const std::string said = "Engine blocks: ";
    const size_t at = log.rfind(said);
    ASSERT_NE(at, std::string::npos) << log;
    unsigned long long rested = 0, full = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at + said.size(), "%llu rested, %llu rendered in full", &rested, &full), 2)
        << log.substr(at);
    EXPECT_GE(rested, 750u) << log.substr(at);
    EXPECT_GT(full, 0u) << "the deck played in full blocks";
}
