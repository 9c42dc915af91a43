// Loading from the browser's lists in the running program, as a user does
// it with a keyboard mapping that puts deck A's "Load Selected" on F5 and
// its "Load Next" on F9. Three tracks of our own dropped on the window make
// the collection ("amber", "bluebird", "ambergris", in that order). An M3U
// playlist ("ambergris", "bluebird") imported through the Playlists node's
// menu and the file dialog shows in the tree; a click on it shows its two
// rows, whose "#" and Title cells are those of a track list drawn here from
// the program's resources with the same rows; its second row and F5 load
// "bluebird" into deck A, whose micro row then shows the title as the
// resources draw it here. Back in the collection, a search for "amber"
// leaves two rows; the first row and F5 load "amber", and F9 loads the
// search's next row ("ambergris"), never the row the search hides. The
// field's clear button shows the three rows again and empties the field.

#include "tests/app/KeyboardMapping.h"
#include "tests/app/NewUserScreen.h"
#include "tests/app/TrackListDrawn.h"
#include "tests/support/XdndPeer.h"

#include "libs/uia/UriList.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace PlaylistLoad {

constexpr int32_t kLoadSelected = 3076;
constexpr int32_t kLoadNext = 2176;

// F5 is deck A's "Load Selected", F9 deck A's "Load Next", made as the
// controller manager makes a mapping.
std::string loadKeysBlob()
{
    return KeyboardMapping::keysBlob({{u"F5", u"Load Selected", kLoadSelected, 4, u"Browser", 0},
                                      {u"F9", u"Load Next", kLoadNext, 4, u"Decks", 0}});
}

// Whether the window shows the "#" and Title cells of the drawn list's
// first `rows` rows with the list's top-left at (left, top); the first
// pixel that differs in `why`.
bool showsDrawnRows(const TestSupport::XScreenshot& shot, TrackListDrawn::ListDrawnHere& drawn, int32_t left,
                    int32_t top, size_t rows, std::string& why)
{
    SorvaneListControl& list = *drawn.list;
    const Hcy::UIA::Rect& view = list.viewport();
    const int32_t from = view.left + list.columnLeft(list.positionOfKey(SorvaneListControl::ColNumber));
    const int32_t to = view.left + list.columnLeft(list.positionOfKey(SorvaneListControl::ColTitle)) +
                       list.getColumnWidth(list.positionOfKey(SorvaneListControl::ColTitle));
    for (size_t row = 0; row < rows; ++row) {
        const int32_t rowTop = view.top + list.offsetY() + list.rowTop(int32_t(row));
        for (int32_t y = rowTop; y < rowTop + list.getRowHeight(int32_t(row)); ++y)
            for (int32_t x = from; x < to; ++x) {
                if (left + x >= shot.width() || top + y >= shot.height()) return false;
                if (NewUserScreen::rgb(shot.pixel(left + x, top + y)) ==
                    NewUserScreen::rgb(drawn.picture.pixel(x, y)))
                    continue;
                why = "row " + std::to_string(row) + " differs at (" + std::to_string(x) + ", " + std::to_string(y) +
                      ") of the list";
                return false;
            }
    }
    return true;
}

} // namespace PlaylistLoad

TEST(SorvanePlaylistLoad, LoadNextStaysInsideASearchAndAnImportedM3uRowLoadsOnTheMappedKey)
{
    using namespace PlaylistLoad;
    using namespace NewUserScreen;
    using DeckScreen::keep;
    using DeckScreen::matchesAt;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const std::vector<std::string> titles = {"amber", "bluebird", "ambergris"};
    const Drawn drawn = drawFromTheResources(titles, "night");
    ASSERT_TRUE(drawn.why.empty()) << drawn.why;
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;

    User user;
    const std::string blob = loadKeysBlob();
    ASSERT_FALSE(blob.empty());
    {
        const fs::path root = rootOf(user);
        NullDeviceSettings(root)
            << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << xmlEscaped(blob) << "\"></Entry>\n";
    }
    const fs::path music = user.out("music");
    fs::create_directories(music);
    std::string uris;
    for (const std::string& title : titles) {
        const fs::path track = music / (title + ".wav");
        ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 5 * 44100, 0.1f), 44100));
        uris += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    }
    const fs::path playlist = music / "night.m3u";
    std::ofstream(playlist) << "#EXTM3U\n" << (music / "ambergris.wav").string() << "\n"
                            << (music / "bluebird.wav").string() << "\n";
    const fs::path log = rootOf(user) / "Sorvane.log";

    Running run;
    run.pid = user.start("lists", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("lists.err"));
    Desk desk(server.display(), screen.x(), main->id, main->width, main->height);
    const int width = desk.width, height = desk.height;
    const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - expected.stripHeight);
    const auto rowCell = cells.find(kMicroRow);
    ASSERT_NE(rowCell, cells.end()) << "the built-in layout shows no micro row for deck A";
    const Hcy::UIA::Rect deckA = moved(rowCell->second, 0, expected.stripHeight);
    std::vector<Hcy::UIA::Point> treeAt;
    ASSERT_TRUE(eventually([&] { return (treeAt = DeckScreen::find(desk.shoot(), width, height, drawn.treeRows, false)).size() == 1; }))
        << "the tree's rows; " << keep(desk.shoot(), width, height, user.out("start.ppm"));
    const int treeX = treeAt[0].x, treeY = treeAt[0].y;
    const int probeX = (treeX + drawn.treeRows.width + width) / 2;
    // The title deck A's row shows, among the given ones; "" for none.
    const auto titleInA = [&] {
        const TestSupport::XScreenshot shot = desk.shoot();
        for (const std::string& title : titles)
            if (matchesAt(shot, drawn.rowWith.at(title), deckA.left, deckA.top)) return title;
        return std::string();
    };
    const auto rows = [&] { return rowTops(desk.shoot(), probeX, height); };

    {
        const auto [rx, ry] = desk.toRoot(probeX, height * 3 / 4);
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uris}});
        peer.dragTo(main->id, rx, ry);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] { return (tops = rows()).size() == 3; })) << tops.size() << " rows\n" << logText(log);
    // The search field above the tree, empty as it starts.
    const auto searchField = [&] { return DeckScreen::region(desk.shoot(), treeX + 20, treeY - 22, 180, 16); };
    const std::vector<uint32_t> emptyField = searchField();

    // The Playlists node's menu: "Create Playlist", "Create Dynamic
    // Playlist", "Create Folder", then "Import Playlist".
    const int playlistsY = treeY + drawn.treeRowStep + drawn.treeRowMiddle;
    const std::string chosen = desk.chooseAt(treeX + 70, playlistsY, 3);
    ASSERT_TRUE(chosen.empty()) << chosen;
    std::optional<Shown> dialog;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Importing Playlist") dialog = w;
        return dialog.has_value();
    })) << "no file dialog\n" << logText(log);
    {
        TestSupport::XTestHand hand(server.display());
        ProgramScreen::typeIntoDialogUntilClosed(screen, hand, run.pid, dialog->id, 200, 122, playlist.string());
    }
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.id == dialog->id) return false;
        return true;
    })) << "the file dialog stayed open";

    // The playlist in the tree (Playlists opened when it is not), and a
    // click on it shows its two rows.
    std::optional<Hcy::UIA::Point> row;
    const auto playlistShown = [&] {
        const TestSupport::XScreenshot shot = desk.shoot();
        for (const Patch* p : {&drawn.playlistRow, &drawn.playlistRowSelected}) {
            const auto found = DeckScreen::find(shot, std::min(width, treeX + 260), height, *p, false);
            for (const Hcy::UIA::Point& at : found)
                if (at.x == treeX) row = at;
        }
        return row.has_value();
    };
    if (!TestSupport::eventually(playlistShown, std::chrono::seconds(3))) {
        desk.clickAt(treeX + drawn.expanderX, playlistsY);
        ASSERT_TRUE(eventually(playlistShown)) << "no playlist \"night\" in the tree; "
                                               << keep(desk.shoot(), width, height, user.out("tree.ppm")) << "\n"
                                               << logText(log);
    }
    desk.clickAt(row->x + 70, row->y + drawn.treeRowMiddle);
    ASSERT_TRUE(eventually([&] { return (tops = rows()).size() == 2; }))
        << tops.size() << " rows of the playlist; " << keep(desk.shoot(), width, height, user.out("playlist.ppm"));

    // The rows as a track list draws them here with the playlist's tracks.
    {
        TrackListDrawn::ListDrawnHere list;
        ASSERT_TRUE(list.draw({music / "ambergris.wav", music / "bluebird.wav"}, 760, 200, BrowserPageList::kTextFont));
        const int32_t drawnTop = list.list->viewport().top + list.list->offsetY() + list.list->rowTop(0);
        std::string why = "the rows drawn here were not found in the window";
        bool found = false;
        EXPECT_TRUE(eventually([&] {
            const TestSupport::XScreenshot shot = desk.shoot();
            if (!shot.valid()) return false;
            for (int32_t dy = -2; dy <= 2 && !found; ++dy)
                for (int32_t left = treeX; left < width / 2 && !found; ++left)
                    found = showsDrawnRows(shot, list, left, tops[0] - drawnTop + dy, 2, why);
            return found;
        })) << why << "; " << keep(desk.shoot(), width, height, user.out("playlist-rows.ppm"));
    }

    // Its second row and F5: deck A shows "bluebird".
    std::string shown;
    desk.clickAt(probeX, tops[1] + 4);
    desk.hand.tap(XK_F5);
    EXPECT_TRUE(eventually([&] { return (shown = titleInA()) == "bluebird"; }))
        << "deck A shows \"" << shown << "\"; " << keep(desk.shoot(), width, height, user.out("m3u-load.ppm")) << "\n"
        << logText(log);

    // Back in the collection (its tree row), the search field above the
    // tree: "amber" leaves two rows.
    desk.clickAt(treeX + 60, treeY + drawn.treeRowMiddle);
    ASSERT_TRUE(eventually([&] { return (tops = rows()).size() == 3; })) << tops.size() << " rows of the collection";
    desk.clickAt(treeX + 60, treeY - 14);
    typeText(desk.hand, "amber");
    ASSERT_TRUE(eventually([&] { return (tops = rows()).size() == 2; }))
        << tops.size() << " rows after the search; " << keep(desk.shoot(), width, height, user.out("search.ppm"));
    // The search's first row and F5 (the pointer stays on the row: the keys
    // go to the window under it).
    desk.clickAt(probeX, tops[0] + 4);
    desk.hand.tap(XK_F5);
    ASSERT_TRUE(eventually([&] { return !(shown = titleInA()).empty() && shown != "bluebird"; }))
        << "deck A shows no new title; " << keep(desk.shoot(), width, height, user.out("first-load.ppm")) << "\n"
        << logText(log);
    EXPECT_EQ(shown, "amber") << "the search's first row";
    // F9: the search's next row, not "bluebird", which the search hides.
    desk.hand.tap(XK_F9);
    EXPECT_TRUE(eventually([&] { return (shown = titleInA()) == "ambergris"; }))
        << "deck A shows \"" << shown << "\" after Load Next; "
        << keep(desk.shoot(), width, height, user.out("load-next.ppm")) << "\n" << logText(log);

    // The search cleared by the field's clear button (right of the field
    // and its attribute button): the three rows again.
    desk.clickAt(treeX + 238, treeY - 14);
    ASSERT_TRUE(eventually([&] { return rows().size() == 3; }))
        << rows().size() << " rows once the search is cleared; "
        << keep(desk.shoot(), width, height, user.out("cleared.ppm"));
    desk.moveTo(probeX, height - 4);
    EXPECT_TRUE(eventually([&] { return searchField() == emptyField; }))
        << "the search field still shows the cleared search; "
        << keep(desk.shoot(), width, height, user.out("cleared-field.ppm"));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("lists.err"));
    run.pid = -1;
}
