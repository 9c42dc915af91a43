// "Load Selected" in the running program, as a user reaches it: a keyboard
// mapping of the user's settings puts deck A's "Load Selected" on F5 and
// deck B's "Load Loop Play" on F6. Two tracks dropped on the main window
// show in the browser's list; a click on a row and F5 load that row's
// track, a click on the other row and F5 the other track, and F6 runs the
// load-loop-play sequence through the browser's load without the warning of
// a sequence whose command has no owner.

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

#include <csignal>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace BrowserCommandsEndToEnd {

void writeSettings(const fs::path& root, const std::string& keyboard)
{
    writeNullDeviceSettings(root, settingsEntry("DeviceIO.Config.Keyboard", 3, xmlEscaped(keyboard)));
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
    const std::vector<std::string> titles = {"nightfall", "daybreak"};
    std::string uris;
    for (const std::string& title : titles) {
        const fs::path track = user.out("music") / (title + ".wav");
        fs::create_directories(track.parent_path());
        ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 44100, 0.1f), 44100));
        uris += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    }
    char panel[96];
    std::snprintf(panel, sizeof panel, "%s=0,0,%d,%d", AppTrackListPanel::kVariable, 900, 300);
    user.extraEnvironment.push_back(panel);

    Running run;
    run.pid = user.start("browser", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("browser.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    // The titles the decks loaded, in order.
    const auto loaded = [&] {
        std::vector<std::string> found;
        const std::string text = logText(log);
        const std::string mark = "Execute load Deck: ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const size_t begin = at + mark.size();
            found.push_back(text.substr(begin, text.find_first_of("\r\n", begin) - begin));
        }
        return found;
    };

    int left = 0, top = 0;
    ::Window child = 0;
    // Dropped on the track list.
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 450, 150, &left, &top, &child);
    TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uris}});
    peer.dragTo(main->id, left, top);
    ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    const int probeX = 8;
    int rowTop = -1;
    ASSERT_TRUE(eventually([&] { return (rowTop = firstRowTop(server.display(), main->id, probeX, main->height)) >= 0; }))
        << logText(log);
    // The second row's top: the next change of colour at the probe.
    int secondTop = -1;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, probeX + 1, main->height);
        if (!shot.valid()) return false;
        const uint32_t first = shot.pixel(probeX, rowTop) & 0xFFFFFFu;
        for (int y = rowTop + 1; y < rowTop + 60 && y < main->height; ++y)
            if ((shot.pixel(probeX, y) & 0xFFFFFFu) != first) {
                const uint32_t p = shot.pixel(probeX, y) & 0xFFFFFFu;
                if (p == (SorvaneListControl::kRowColour & 0xFFFFFFu) ||
                    p == (SorvaneListControl::kOddRowColour & 0xFFFFFFu)) {
                    secondTop = y;
                    return true;
                }
            }
        return false;
    })) << "one row shown; the log: " << logText(log);
    ASSERT_TRUE(loaded().empty()) << logText(log);

    TestSupport::XTestHand hand(server.display());
    // A click on a row selects it; F5 loads the selected row, whichever it
    // is. The keys go to the window under the pointer, which stays on the
    // row.
    const auto pickAndLoad = [&](int y) {
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 200, y, &rootX, &rootY, &child);
        hand.moveTo(rootX, rootY);
        hand.click(1);
        EXPECT_TRUE(eventually([&] { return rowSelected(server.display(), main->id, probeX, y); }))
            << "the click did not select the row";
        const size_t before = loaded().size();
        hand.tap(XK_F5);
        EXPECT_TRUE(eventually([&] { return loaded().size() == before + 1; })) << logText(log);
    };
    pickAndLoad(rowTop + 4);
    pickAndLoad(secondTop + 4);
    std::vector<std::string> titlesLoaded = loaded();
    ASSERT_EQ(titlesLoaded.size(), 2u) << logText(log);
    EXPECT_NE(titlesLoaded[0], titlesLoaded[1]) << "the second row's press loaded the first row's track";
    for (const std::string& t : titlesLoaded)
        EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;

    // Load Loop Play on deck B: its first step is the browser's load of
    // the row still selected.
    hand.tap(XK_F6);
    EXPECT_TRUE(eventually([&] { return loaded().size() == 3u; })) << logText(log);
    titlesLoaded = loaded();
    if (titlesLoaded.size() == 3u) {
        EXPECT_EQ(titlesLoaded[2], titlesLoaded[1]);
    }
    EXPECT_EQ(occurrences(logText(log), "which does not exist"), 0u) << logText(log);

    // Load Loop Play's last step plays deck B: closing the window now
    // would ask whether to quit while a deck plays, or not, as the step
    // and the close meet. SIGTERM quits as closing does, without asking.
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("browser.err"));
}
