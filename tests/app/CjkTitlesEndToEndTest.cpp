// A track whose title is Japanese, in the running program: the skin's font
// (DejaVu) has no glyph for it, so without a system font to take the
// glyphs from every character would be the same empty box. A file manager
// drops the track on deck A; its title then shows the title as form 635
// draws it in this process with the glyphs of the system's CJK font, and
// nowhere shows the row of boxes the same form draws for characters that no
// font has.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using namespace DeckScreen;

namespace {

// "Song of the dawn": five different characters, kanji and kana.
const char* const kTitle = "\u591C\u660E\u3051\u306E\u6B4C";
// Five unassigned code points: no font has a glyph for them, so they draw
// as the skin font's box, as many as the title has characters.
const char* const kBoxes = "\u0378\u0379\u0380\u0381\u0382";

} // namespace

TEST(SorvaneCjkTitles, DeckATitleShowsTheCharactersOfACjkTitleNotBoxes)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // Form 635 with its field 1 widened over the two empty fields, as the
    // deck shows a title of one field.
    constexpr int32_t kTitleWidth = 240, kWidening = 158;
    const std::optional<Patch> title = pictures.form(635, kTitleWidth, 20, {{1, kTitle}}, kWidening);
    const std::optional<Patch> boxes = pictures.form(635, kTitleWidth, 20, {{1, kBoxes}}, kWidening);
    ASSERT_TRUE(title && boxes);
    ASSERT_TRUE(title->pixels != boxes->pixels) << "the title draws as boxes here too: is a CJK font installed "
                                               "(scripts/setup installs fonts-wqy-microhei)?";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user);
    const fs::path track = user.out("music") / (std::string(kTitle) + ".wav");
    fs::create_directories(track.parent_path());
    ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(4 * 44100, 0.1f), 44100));

    Running run;
    run.pid = user.start("cjk", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("cjk.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    // A file manager drops the track on deck A's empty title.
    const std::optional<Patch> emptyTitle = pictures.form(635, kTitleWidth, 20, {}, kWidening);
    ASSERT_TRUE(emptyTitle);
    std::vector<Hcy::UIA::Point> empty;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && (empty = inDeckOrder(find(shot, width, height, *emptyTitle))).size() == 4;
    })) << empty.size() << " empty deck titles";
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), empty[0].x + 40, empty[0].y + 10, &x,
                              &y, &child);
        TestSupport::XdndDragPeer peer(server.display(),
                                       {{"text/uri-list",
                                         Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n"}});
        peer.dragTo(main->id, x, y);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        EXPECT_TRUE(peer.finishedAccepted());
    }

    std::vector<Hcy::UIA::Point> shown, boxed;
    const bool found = eventually([&] {
        const auto shot = shoot();
        if (!shot.valid()) return false;
        shown = find(shot, width, height, *title);
        boxed = find(shot, width, height, *boxes);
        return shown.size() == 1 && shown[0].x == empty[0].x && shown[0].y == empty[0].y;
    });
    if (!found) {
        const auto shot = shoot();
        ADD_FAILURE() << "deck A's title does not show the title's characters (boxes shown in " << boxed.size()
                      << " places); the window: " << keep(shot, width, height, user.out("cjk.ppm"))
                      << "\n" << logText(rootOf(user) / "Sorvane.log");
    }
    EXPECT_TRUE(boxed.empty()) << "a title shows boxes";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("cjk.err"));
    run.pid = -1;
}
