// A deck played to the end of its track, as a new user meets it: two
// tracks of twelve seconds in the user's music folder (just over the ten
// seconds up to which a new user's settings loop a track whole) are imported through the collection's
// menu; the first row's "Load Track in Deck A" loads deck A, Play in its
// row lights and the deck plays to the end, where Play goes dark again (the
// row's pixels as drawn unlit, and no longer as they were lit); the other
// row's "Load Track in Deck A" then loads deck A (its title drawn in the
// row) and closing the window quits at once, without asking whether to
// quit while decks play.
//
// A load that is refused says why: a second run plays a long track in deck
// A and loads a track into it again; the playing deck refuses it, and the
// reason shows in the browser's status line and the log. So does "Load
// Selected" (on a mapped key) with no row of the list selected: nothing
// loads, and the status line and the log say that no track is selected.

#include "tests/app/KeyboardMapping.h"
#include "tests/app/NewUserScreen.h"

#include "Base/GUI/Browser/BrowserForm.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using namespace NewUserScreen;
using DeckScreen::keep;
using DeckScreen::matchesAt;
using DeckScreen::region;

// Where a click on a micro deck row presses its Play button, and the box
// around it that the button's lamp lights.
constexpr int kPlayX = 21, kPlayY = 15;
constexpr int kPlayBoxLeft = 8, kPlayBoxTop = 4, kPlayBoxWidth = 26, kPlayBoxHeight = 22;

// Menu entries of a track list row: "Edit", then "Load Track in Deck A".
constexpr int kLoadIntoDeckA = 1;

// The ground of the browser's status line (its label's panel colour), read
// from the program's resources; 0 when it cannot be read.
uint32_t statusGroundFromTheResources()
{
    uint32_t ground = 0;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        Hcy::TKL::Form form;
        form.setResourceManager(&resources);
        if (form.loadResource(BrowserForm::kForm))
            if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(BrowserForm::KeyStatus)))
                ground = label->textPanel().colour() & 0xFFFFFFu;
    });
    return ground;
}

// The status line on a screenshot: the box of its ground colour and how
// many pixels of text (red or dark) it holds.
struct StatusLine {
    int left = 0, top = 0, right = -1, bottom = -1;
    int text = 0;
    bool shown() const { return right >= left && bottom >= top && text > 10; }
};

StatusLine statusIn(const TestSupport::XScreenshot& shot, int width, int height, uint32_t ground)
{
    StatusLine line;
    line.left = width;
    line.top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (RowPictures::rgb(shot.pixel(x, y)) == ground) {
                line.left = std::min(line.left, x);
                line.right = std::max(line.right, x);
                line.top = std::min(line.top, y);
                line.bottom = std::max(line.bottom, y);
            }
    if (line.right < line.left) return line;
    for (int y = line.top; y <= line.bottom; ++y)
        for (int x = line.left; x <= line.right; ++x) {
            const uint32_t p = RowPictures::rgb(shot.pixel(x, y));
            const int r = int(p >> 16), g = int((p >> 8) & 255), b = int(p & 255);
            const bool red = r > 0xB0 && g < 0x70 && b < 0x70;
            const bool dark = r < 0x50 && g < 0x50 && b < 0x50;
            if (red || dark) ++line.text;
        }
    return line;
}

// A tone of `seconds` whose level swells, so that its stripe has a shape.
bool writeTrack(const fs::path& path, double seconds)
{
    TestSupport::StereoSamples samples(size_t(seconds * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float((0.2 + 0.3 * std::fabs(std::sin(double(i / 2) / 30000.0))) * std::sin(double(i / 2) * 0.0627));
    return TestSupport::writeWav16(path.string(), samples, 44100);
}

// A new user's first run with the music folder holding the given tracks
// (title -> seconds), imported into the collection: the window, its cells
// and the list's rows.
class DeckSession {
public:
    explicit DeckSession(Screen& screen, const std::string& display, const std::map<std::string, double>& tracks)
        : m_screen(screen), m_display(display)
    {
        for (const auto& [title, seconds] : tracks) titles.push_back(title);
        drawn = drawFromTheResources(titles);
        music = user.out("music");
        fs::create_directories(music);
        for (const auto& [title, seconds] : tracks)
            if (!writeTrack(music / (title + ".wav"), seconds)) why = "a track could not be written";
        NullDeviceSettings(rootOf(user))
            << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n";
        log = rootOf(user) / "Sorvane.log";
    }

    // Starts the program and imports the music folder: why not, or "".
    std::string startAndImport()
    {
        if (!why.empty()) return why;
        if (!drawn.why.empty()) return drawn.why;
        run.pid = user.start("run", m_display);
        main = startedMainWindow(m_screen, user, run.pid);
        if (!main) return "no main window: " + readAll(user.out("run.err"));
        width = main->width;
        height = main->height;
        ExpectedPictures expected;
        if (!expected.render(m_display)) return expected.why;
        const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - expected.stripHeight);
        const auto at = cells.find(kMicroRow);
        if (at == cells.end()) return "the built-in layout shows no deck A";
        deckA = moved(at->second, 0, expected.stripHeight);
        desk.emplace(m_display, m_screen.x(), main->id, width, height);
        std::vector<Hcy::UIA::Point> tree;
        if (!eventually([&] { return (tree = DeckScreen::find(shoot(), width, height, drawn.treeRows, false)).size() == 1; }))
            return "the tree's rows do not show; " + keep(shoot(), width, height, user.out("tree.ppm"));
        probeX = (int(tree[0].x) + drawn.treeRows.width + width) / 2;
        // "Track Collection"'s menu: "Save Collection", "Check
        // Consistency", then "Import Music Folders".
        const std::string failed = desk->chooseAt(tree[0].x + 60, tree[0].y + drawn.treeRowMiddle, 2);
        if (!failed.empty()) return failed;
        if (!eventually([&] { return (tops = rowTops(shoot(), probeX, height)).size() == titles.size(); }))
            return std::to_string(tops.size()) + " rows after the import; " +
                   keep(shoot(), width, height, user.out("imported.ppm")) + "\n" + logText(log);
        return "";
    }

    TestSupport::XScreenshot shoot() const { return TestSupport::XScreenshot(m_display, main->id, 0, 0, width, height); }

    // "Load Track in Deck A" on the row: the title deck A's row then
    // shows, or "" when none shows.
    std::string loadRowIntoDeckA(size_t row, const std::string& notThis = "")
    {
        const std::string failed = desk->chooseAt(probeX, tops[row] + 4, kLoadIntoDeckA);
        if (!failed.empty()) return "";
        std::string shown;
        eventually([&] {
            const auto shot = shoot();
            for (const std::string& title : titles)
                if (title != notThis && matchesAt(shot, drawn.rowWith.at(title), deckA.left, deckA.top)) shown = title;
            return !shown.empty();
        });
        return shown;
    }

    void pressPlay()
    {
        desk->clickAt(deckA.left + kPlayX, deckA.top + kPlayY);
        desk->moveTo(2, height - 2);
    }

    std::vector<uint32_t> playBox(const TestSupport::XScreenshot& shot) const
    {
        return region(shot, deckA.left + kPlayBoxLeft, deckA.top + kPlayBoxTop, kPlayBoxWidth, kPlayBoxHeight);
    }

    // Deck A's row as drawn with the title and Play dark.
    bool rowUnlit(const TestSupport::XScreenshot& shot, const std::string& title) const
    {
        return matchesAt(shot, drawn.rowWith.at(title), deckA.left, deckA.top);
    }

    User user;
    std::vector<std::string> titles;
    Drawn drawn;
    fs::path music, log;
    Running run;
    std::optional<Shown> main;
    int width = 0, height = 0, probeX = 0;
    Hcy::UIA::Rect deckA;
    std::optional<Desk> desk;
    std::vector<int> tops;
    std::string why;

private:
    Screen& m_screen;
    std::string m_display;
};

} // namespace

TEST(SorvaneDeckEnd, ADeckPlayedToItsEndGoesDarkTakesTheNextTrackAndTheQuitAsksNothing)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    DeckSession session(screen, server.display(), {{"daybreak", 12.0}, {"nightfall", 12.0}});
    const std::string started = session.startAndImport();
    ASSERT_TRUE(started.empty()) << started;
    const int width = session.width, height = session.height;

    const std::string first = session.loadRowIntoDeckA(0);
    ASSERT_FALSE(first.empty()) << "deck A's row shows no title; "
                                << keep(session.shoot(), width, height, session.user.out("loaded.ppm")) << "\n"
                                << logText(session.log);
    const std::string second = first == session.titles[0] ? session.titles[1] : session.titles[0];
    const size_t secondRow = 1;

    // Play lights: the row is no longer the unlit one drawn.
    const std::vector<uint32_t> dark = session.playBox(session.shoot());
    session.pressPlay();
    std::vector<uint32_t> lit;
    ASSERT_TRUE(eventually([&] {
        const auto shot = session.shoot();
        if (session.rowUnlit(shot, first)) return false;
        lit = session.playBox(shot);
        return lit != dark;
    })) << "Play did not light; " << keep(session.shoot(), width, height, session.user.out("play.ppm"));

    // The twelve seconds played, Play goes dark by itself: the row is as
    // drawn unlit again, its Play box no longer as it was lit.
    EXPECT_TRUE(eventually([&] {
        const auto shot = session.shoot();
        return session.rowUnlit(shot, first) && session.playBox(shot) != lit;
    })) << "Play stayed lit at the end of the track; "
        << keep(session.shoot(), width, height, session.user.out("end.ppm")) << "\n"
        << logText(session.log);

    // The other track loads into the deck that played to its end.
    EXPECT_EQ(session.loadRowIntoDeckA(secondRow, first), second)
        << "deck A did not take the next track; " << keep(session.shoot(), width, height, session.user.out("next.ppm"))
        << "\n" << logText(session.log);

    // Nothing plays: closing the window quits without a question.
    screen.askToClose(session.main->id);
    EXPECT_EQ(waitForExit(session.run.pid), 0) << readAll(session.user.out("run.err"));
    session.run.pid = -1;
    EXPECT_EQ(logText(session.log).find("refused"), std::string::npos) << logText(session.log);
}

TEST(SorvaneDeckEnd, ALoadIntoAPlayingDeckIsRefusedWithItsReasonInTheStatusLine)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const uint32_t ground = statusGroundFromTheResources();
    ASSERT_NE(ground, 0u) << "the status line's ground could not be read";
    DeckSession session(screen, server.display(), {{"marathon", 120.0}});
    const std::string started = session.startAndImport();
    ASSERT_TRUE(started.empty()) << started;
    const int width = session.width, height = session.height;

    ASSERT_EQ(session.loadRowIntoDeckA(0), "marathon")
        << keep(session.shoot(), width, height, session.user.out("loaded.ppm")) << "\n" << logText(session.log);
    session.pressPlay();
    ASSERT_TRUE(eventually([&] { return !session.rowUnlit(session.shoot(), "marathon"); }))
        << "Play did not light; " << keep(session.shoot(), width, height, session.user.out("play.ppm"));

    // The start's own warnings have had their time.
    const auto status = [&] { return statusIn(session.shoot(), width, height, ground); };
    ASSERT_TRUE(eventually([&] { return !status().shown(); }))
        << "the status line stays; " << keep(session.shoot(), width, height, session.user.out("start.ppm")) << "\n"
        << logText(session.log);

    // The same row into the playing deck: refused, and the status line and
    // the log say why.
    const std::string failed = session.desk->chooseAt(session.probeX, session.tops[0] + 4, kLoadIntoDeckA);
    ASSERT_TRUE(failed.empty()) << failed;
    StatusLine line;
    EXPECT_TRUE(eventually([&] { return (line = status()).shown(); }))
        << "the refused load shows nothing in the status line; "
        << keep(session.shoot(), width, height, session.user.out("refused.ppm")) << "\n"
        << logText(session.log);
    EXPECT_GT(line.top, session.deckA.bottom) << "the status line is not below the decks";
    EXPECT_TRUE(eventually([&] {
        const std::string text = logText(session.log);
        return text.find("Deck A is playing") != std::string::npos && text.find("refused") != std::string::npos;
    })) << logText(session.log);
    // The deck plays on.
    EXPECT_FALSE(session.rowUnlit(session.shoot(), "marathon"));

    // Stopped, the quit asks nothing.
    session.pressPlay();
    EXPECT_TRUE(eventually([&] { return session.rowUnlit(session.shoot(), "marathon"); }))
        << "deck A did not stop; " << keep(session.shoot(), width, height, session.user.out("stopped.ppm"));
    screen.askToClose(session.main->id);
    EXPECT_EQ(waitForExit(session.run.pid), 0) << readAll(session.user.out("run.err"));
    session.run.pid = -1;
}

TEST(SorvaneDeckEnd, LoadSelectedWithNoRowSelectedIsRefusedAndTheStatusLineAndTheLogSayWhy)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const uint32_t ground = statusGroundFromTheResources();
    ASSERT_NE(ground, 0u) << "the status line's ground could not be read";
    // A new user whose F5 is deck A's "Load Selected"; the collection is
    // empty, so no row is selected.
    User user;
    const std::string keys = KeyboardMapping::keysBlob(
        {{u"F5", u"Load Selected", KeyboardMapping::kLoadSelected, 4, u"Browser", 0}});
    ASSERT_FALSE(keys.empty());
    NullDeviceSettings(rootOf(user)) << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\""
                                     << xmlEscaped(keys) << "\"></Entry>\n";
    const fs::path log = rootOf(user) / "Sorvane.log";
    Running run;
    run.pid = user.start("refused", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("refused.err"));
    const int width = main->width, height = main->height;
    Desk desk(server.display(), screen.x(), main->id, width, height);

    // The start's own warnings have had their time.
    const auto status = [&] { return statusIn(desk.shoot(), width, height, ground); };
    ASSERT_TRUE(eventually([&] { return !status().shown(); }))
        << "the status line stays; " << keep(desk.shoot(), width, height, user.out("start.ppm")) << "\n"
        << logText(log);

    // The keys go to the window under the pointer.
    desk.moveTo(width / 2, height / 2);
    desk.hand.tap(XK_F5);
    StatusLine line;
    EXPECT_TRUE(eventually([&] { return (line = status()).shown(); }))
        << "the refused load shows nothing in the status line; "
        << keep(desk.shoot(), width, height, user.out("refused.ppm")) << "\n" << logText(log);
    const std::string reason = "No track is selected in the browser's list: the load into deck A is refused.";
    EXPECT_TRUE(eventually([&] { return logText(log).find("WARNING: " + reason) != std::string::npos; }))
        << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("refused.err"));
    run.pid = -1;
}
