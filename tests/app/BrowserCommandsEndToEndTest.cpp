// "Load Selected" in the running program, as a user reaches it: a keyboard
// mapping of the user's settings puts deck A's "Load Selected" on F5 and
// deck B's "Load Loop Play" on F6. A track dropped on the main window shows
// in the browser's list; F5 with no row selected loads nothing, a click on
// the row and F5 load it, and F6 runs the load-loop-play sequence through
// the browser's load without the warning of a sequence whose command has no
// owner.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "tests/app/KeyboardMapping.h"

#include "Base/App/AppTrackListPanel.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/gp/Registry.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace BrowserCommandsEndToEnd {

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void writeSettings(const fs::path& root, const std::string& keyboard)
{
    fs::create_directories(root);
    std::ofstream(root / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Null\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Null audio device\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << xmlEscaped(keyboard) << "\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
}

// The decks' loads are trace lines: the user's registry asks for them.
void askForTraceLines(const User& user)
{
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
}

// The top of the first row of the list: the first line of a probe column
// drawn in a row colour; -1 when none shows.
int firstRowTop(const std::string& display, ::Window window, int x, int height)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, x + 1, height);
    if (!shot.valid()) return -1;
    const uint32_t even = SorvaneListControl::kRowColour & 0xFFFFFFu;
    const uint32_t odd = SorvaneListControl::kOddRowColour & 0xFFFFFFu;
    const uint32_t selected = SorvaneListControl::kSelectedRowColour & 0xFFFFFFu;
    for (int y = 0; y < height; ++y) {
        const uint32_t p = shot.pixel(x, y) & 0xFFFFFFu;
        if (p == even || p == odd || p == selected) return y;
    }
    return -1;
}

bool rowSelected(const std::string& display, ::Window window, int x, int y)
{
    TestSupport::XScreenshot shot(display, window, x, y, 1, 1);
    return shot.valid() && (shot.pixel(0, 0) & 0xFFFFFFu) == (SorvaneListControl::kSelectedRowColour & 0xFFFFFFu);
}

} // namespace BrowserCommandsEndToEnd

TEST(SorvaneBrowserCommands, AMappedKeyLoadsTheSelectedRowAndLoadLoopPlayRunsThroughTheBrowser)
{
    using namespace BrowserCommandsEndToEnd;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    const std::string blob = KeyboardMapping::loadKeysBlob();
    ASSERT_FALSE(blob.empty());
    writeSettings(rootOf(user), blob);
    askForTraceLines(user);
    const fs::path track = user.out("music") / "nightfall.wav";
    fs::create_directories(track.parent_path());
    ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 44100, 0.1f), 44100));
    char panel[96];
    std::snprintf(panel, sizeof panel, "%s=0,0,%d,%d", AppTrackListPanel::kVariable, 900, 300);
    user.extraEnvironment.push_back(panel);

    Running run;
    run.pid = user.start("browser", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("browser.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    const auto loads = [&] { return occurrences(logText(log), "Execute load Deck: nightfall"); };

    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height - 40,
                          &left, &top, &child);
    const std::string uri = Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uri}});
    peer.dragTo(main->id, left, top);
    ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    const int probeX = 8;
    int rowTop = -1;
    ASSERT_TRUE(eventually([&] { return (rowTop = firstRowTop(server.display(), main->id, probeX, main->height)) >= 0; }))
        << logText(log);

    TestSupport::XTestHand hand(server.display());
    int rootX = 0, rootY = 0;
    // The keys go to the main window: the pointer rests on it, beside the
    // list.
    ASSERT_GT(main->width, 900 + 20);
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width - 10, rowTop + 5, &rootX,
                          &rootY, &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    // Nothing selected: nothing loads.
    ASSERT_FALSE(rowSelected(server.display(), main->id, probeX, rowTop + 5)) << "a row is selected before the click";
    hand.tap(XK_F5);
    // The user clicks the row, then F5.
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 200, rowTop + 5, &rootX, &rootY, &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    ASSERT_TRUE(eventually([&] { return rowSelected(server.display(), main->id, probeX, rowTop + 5); }))
        << "the click did not select the row";
    EXPECT_EQ(loads(), 0u) << "F5 with no row selected loaded";
    hand.tap(XK_F5);
    ASSERT_TRUE(eventually([&] { return loads() == 1u; })) << logText(log);

    // Load Loop Play on deck B: the sequence's first step is the browser's
    // load.
    hand.tap(XK_F6);
    EXPECT_TRUE(eventually([&] { return loads() == 2u; })) << logText(log);
    EXPECT_EQ(occurrences(logText(log), "which does not exist"), 0u) << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("browser.err"));
}
