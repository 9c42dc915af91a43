// The browser's context menus in the running program, as a new user meets
// them: two tracks of our own dropped on the window show as rows of the
// collection's list; a click selects a row, a right click on it opens the
// list menu in the browser, and choosing "Load Track in Deck A" (the second
// entry the highlight shows under the pointer) loads that row's track into
// deck A; the other row and "Load Track in Deck B" load deck B. A right
// click on the tree's collection and "Check Consistency" run the check,
// which finds the third track's file gone and shows its report. Closing the window ends
// the program with 0, and the next start shows the same collection.

#include "tests/app/RowPictures.h"
#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/gp/Registry.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::chooseLitEntry;
using ProgramScreen::MenuBox;
using ProgramScreen::menuBox;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::rgb;

// The tops of the list's rows at the probe column.
// The tops of the list's rows along the column x: each screen row is
// classed by the row colour most of the 81 pixels around x show, so that a
// cell's icon or text at x does not hide its row.
std::vector<int> rowTops(const std::string& display, ::Window window, int x, int height)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, x + 41, height);
    if (!shot.valid()) return {};
    return RowPictures::majorityBandTops(shot, x, height,
                                         {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                          rgb(SorvaneListControl::kSelectedRowColour)});
}

std::vector<std::string> loadedTitles(const fs::path& log)
{
    std::vector<std::string> found;
    const std::string text = logText(log);
    const std::string mark = "Execute load Deck: ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t begin = at + mark.size();
        found.push_back(text.substr(begin, text.find_first_of("\r\n", begin) - begin));
    }
    return found;
}

} // namespace

TEST(SorvaneBrowserOperations, TheListMenuLoadsTheRowRightClickedIntoTheDeckChosen)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    // The decks' loads are trace lines: the user's registry asks for them.
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");

    const std::vector<std::string> titles = {"morning", "evening", "gone"};
    std::string uris;
    for (const std::string& title : titles) {
        const fs::path track = user.out("music") / (title + ".wav");
        fs::create_directories(track.parent_path());
        ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 44100, 0.1f), 44100));
        uris += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    }

    Running run;
    run.pid = user.start("ops", server.display());
    std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("ops.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";

    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height * 3 / 4,
                          &left, &top, &child);
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uris}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    // The probe column: inside the list, clear of the tree on the left.
    const int probeX = main->width / 2;
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] { return (tops = rowTops(server.display(), main->id, probeX, main->height)).size() == 3; }))
        << tops.size() << " rows; the log: " << logText(log);

    TestSupport::XTestHand hand(server.display());
    auto toRoot = [&](int x, int y) {
        int rx = 0, ry = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rx, &ry, &child);
        return std::pair<int, int>{rx, ry};
    };
    // Selects the row at (x, y), opens its menu and chooses the entry of
    // the index among the highlightable ones.
    // The screen: the menus open in windows of their own.
    const ::Window screenRoot = DefaultRootWindow(screen.x());
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    auto chooseAt = [&](int px0, int py0, int entry) {
        auto [rx, ry] = toRoot(px0, py0);
        hand.moveTo(rx, ry);
        hand.click(1);
        hand.click(3);
        MenuBox box;
        ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), screenRoot, screenWidth, screenHeight)).found(); }))
            << "no menu opened on the right click";
        const int lit = chooseLitEntry(hand, server.display(), screenRoot, box, entry);
        ASSERT_GT(lit, entry) << "the menu lit " << lit << " entries";
        EXPECT_TRUE(eventually([&] { return !menuBox(server.display(), screenRoot, screenWidth, screenHeight).found(); }))
            << "the menu stayed open";
    };
    auto chooseForRow = [&](int rowTop, int entry) { chooseAt(probeX, rowTop + 4, entry); };
    // "Edit" is the first entry, "Load Track in Deck A" the second and "Load
    // Track in Deck B" the third.
    chooseForRow(tops[0], 1);
    ASSERT_TRUE(eventually([&] { return loadedTitles(log).size() == 1; })) << logText(log);
    chooseForRow(tops[1], 2);
    ASSERT_TRUE(eventually([&] { return loadedTitles(log).size() == 2; })) << logText(log);
    const std::vector<std::string> loaded = loadedTitles(log);
    EXPECT_NE(loaded[0], loaded[1]) << "each row loaded its own track";
    for (const std::string& t : loaded) EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;
    EXPECT_NE(logText(log).find("Execute load Deck: "), std::string::npos);

    // The tree's collection row (the selected one) and its menu's "Check
    // Consistency", the second entry: with a file gone the check has
    // something to report, and its report opens.
    fs::remove(user.out("music") / "gone.wav");
    int treeRow = -1;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, 40, main->height);
        if (!shot.valid()) return false;
        for (int y = main->height / 3; y < main->height; ++y)
            if (rgb(shot.pixel(12, y)) == rgb(BrowserStdTree::kSelectionColour)) {
                treeRow = y + 4;
                return true;
            }
        return false;
    })) << "the tree's selected row is not shown";
    chooseAt(40, treeRow, 1);
    std::optional<Shown> report;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Consistency Check Report") report = w;
        return report.has_value();
    })) << "no report; the log: " << logText(log);
    // Its close box answers the report's OK.
    screen.askToClose(report->id);
    EXPECT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Consistency Check Report") return false;
        return true;
    })) << "the report stayed";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("ops.err"));
    run.pid = -1;

    // The next start shows the same collection.
    Running again;
    again.pid = user.start("ops2", server.display());
    main = startedMainWindow(screen, rootOf(user), again.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("ops2.err"));
    EXPECT_TRUE(eventually([&] { return rowTops(server.display(), main->id, probeX, main->height).size() == 3; }))
        << logText(log);
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(again.pid), 0) << readAll(user.out("ops2.err"));
    again.pid = -1;
}
