// A portable player in the running program, as a user who plugs one in
// meets it. The program takes its volume table from files of this test
// (SORVANE_VOLUME_SOURCES): a mount table with a USB stick whose mount point
// is a temporary folder holding a player's layout (its database
// "iPod_Control/iTunes/iTunesDB" and music folder), written here record by
// record. The tree shows "iPod (JOGGER)" after the library node; a click
// reads the player (" (loading)", then its playlists and its tracks); a
// playlist's click shows its tracks; the library node's "Refresh" releases
// the imports and brings the player's node back unread, and its next click
// reads the player again, which now holds one more playlist; the mount table
// rewritten without the stick (as an unplugging rewrites the system's)
// removes the node. Every look is compared pixel for pixel with the tree
// this process draws from the program's resources.

#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/RowPictures.h"
#include "tests/app/TreeWheel.h"
#include "tests/Base/Database/ITunes/ITunesDbWriter.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/gp/Volumes.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ScrollablePane.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace PlayersEndToEnd {

using namespace ProgramRun;
using ProgramScreen::chooseLitEntry;
using ProgramScreen::MenuBox;
using ProgramScreen::menuBox;
using Hcy::GP::String;
using RowPictures::Module;
using RowPictures::Picture;
using RowPictures::placeOf;
using RowPictures::rgb;
using RowPictures::sameAt;

constexpr const char16_t* kPlayerLabel = u"iPod (JOGGER)";
constexpr int kBandWidth = 120;

// The volume sources the program takes from SORVANE_VOLUME_SOURCES.
Hcy::GP::VolumeSources volumeSourcesBelow(const fs::path& folder)
{
    Hcy::GP::VolumeSources sources;
    sources.mountInfoPath = (folder / "mountinfo").string();
    sources.sysfsRoot = (folder / "sys").string();
    sources.useUdev = false;
    sources.diskByUuidPath = (folder / "disk/by-uuid").string();
    return sources;
}

Picture band(Hcy::UIA::Picture& picture, int top, int rows, int step)
{
    return RowPictures::cut(picture, 0, top, kBandWidth, rows * step - 1);
}

bool shownAt(const Picture& picture, const TestSupport::XScreenshot& shot, std::pair<int, int> at)
{
    if (at.first < 0 || at.second < 0 || at.first + picture.width > shot.width() ||
        at.second + picture.height > shot.height())
        return false;
    return sameAt(picture, shot, at.first, at.second);
}

// What the test draws from the program's resources: the tree's first rows
// (to find the tree); the library row alone, and with the row after it
// without a player and with the player's node (and so once the library's
// "Refresh" selected it); the player's row selected with its
// loading mark and selected and open; its playlists below it, before and
// after the refresh.
struct Drawn {
    Picture top, library, withoutPlayer, withPlayer, playerRow, refreshed;
    Picture loading, opened, playlists, refreshedPlaylists;
    int rowStep = 0, rowMiddle = 0;
    // The tree's width (its scroll bar at its right, once it has one).
    int width = 0;
};

void writeMountTable(const fs::path& root, const fs::path& mount, bool stick);

// The player's node and its playlists are the tree's own: this process's
// volume table reads the same files as the program, without the stick and
// then with it.
Drawn drawFromTheResources(const fs::path& machine, const fs::path& mount, const std::vector<std::u16string>& before,
                           const std::vector<std::u16string>& after)
{
    Drawn drawn;
    writeMountTable(machine, mount, false);
    Hcy::GP::setVolumeSources(volumeSourcesBelow(machine));
    Hcy::GP::startVolumes();
    initVolumeList(nullptr);
    rescanVolumeList();
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        constexpr int32_t kWidth = 222, kHeight = 400;
        RowPictures::TreeDrawnHere drawnHere(resources, kWidth, kHeight);
        BrowserStdTree& tree = drawnHere.tree;
        SorvaneTreeControl* control = drawnHere.control;
        Hcy::UIA::Picture& picture = drawnHere.picture;
        const auto paint = [&] { drawnHere.paint(); };
        paint();
        const Hcy::UIA::Rect view = control->viewport();
        drawn.rowStep = control->rowStep();
        drawn.rowMiddle = control->rowHeight() / 2;
        drawn.width = kWidth;
        Hcy::TKL::TreeNode* library = tree.findNode(u"$ITUNES");
        const int libraryTop = view.top + control->rowOf(library) * drawn.rowStep;
        drawn.top = band(picture, view.top, 3, drawn.rowStep);
        drawn.library = band(picture, libraryTop, 1, drawn.rowStep);
        drawn.withoutPlayer = band(picture, libraryTop, 2, drawn.rowStep);

        // The stick arrives.
        writeMountTable(machine, mount, true);
        Hcy::GP::updateVolumes();
        rescanVolumeList();
        tree.onVolumesChanged(0, 0);
        Hcy::TKL::TreeNode* player = tree.findNode(u"$IPOD0");
        if (player) {
            paint();
            drawn.withPlayer = band(picture, libraryTop, 2, drawn.rowStep);
            const int playerTop = libraryTop + drawn.rowStep;
            drawn.playerRow = band(picture, playerTop, 1, drawn.rowStep);
            tree.selectPath(u"$ITUNES");
            paint();
            drawn.refreshed = band(picture, libraryTop, 2, drawn.rowStep);

            tree.selectPath(u"$IPOD0");
            player->setDisplayText(String(kPlayerLabel) + u" (loading)");
            paint();
            drawn.loading = band(picture, playerTop, 1, drawn.rowStep);

            const auto open = [&](const std::vector<std::u16string>& names, Picture& rows) {
                tree.removeChildren(player, 1);
                for (const std::u16string& name : names)
                    tree.addTreeNode(player, nullptr,
                                     BrowserStdTree::TreeNodeInfo(BrowserNodeType::IPodPlaylist, name, 0, 0));
                player->setDisplayText(String());
                control->expandNode(player);
                paint();
                drawn.opened = band(picture, playerTop, 1, drawn.rowStep);
                rows = band(picture, playerTop + drawn.rowStep, int(names.size()), drawn.rowStep);
            };
            open(before, drawn.playlists);
            open(after, drawn.refreshedPlaylists);
        }
        tree.teardown();
    });
    destroyVolumeList();
    Hcy::GP::stopVolumes();
    Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
    writeMountTable(machine, mount, true);
    return drawn;
}

// The track list's rows in the window: the bands of its row colours in the
// column right of `left` that shows the most of them.
size_t listRows(const TestSupport::XScreenshot& shot, int left, int width, int height)
{
    // The list's rows are one run of bands of alternating row colours with
    // no gap between them; other parts of the window that share a colour
    // make runs of their own, so the longest run is the list's.
    const uint32_t even = rgb(SorvaneListControl::kRowColour);
    const uint32_t odd = rgb(SorvaneListControl::kOddRowColour);
    const uint32_t selected = rgb(SorvaneListControl::kSelectedRowColour);
    size_t most = 0;
    for (int x = left; x < width; x += 3) {
        size_t rows = 0;
        uint32_t previous = 0;
        for (int y = 0; y < height; ++y) {
            const uint32_t p = rgb(shot.pixel(x, y));
            const bool row = p == even || p == odd || p == selected;
            if (!row) rows = 0;
            else if (p != previous) ++rows;
            most = std::max(most, rows);
            previous = row ? p : 0;
        }
    }
    return most;
}

// With SORVANE_BROWSER_DUMP set, the window goes to a file of that name's
// prefix (for looking at a failure).
void dump(const TestSupport::XScreenshot& shot, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, shot, shot.width(), shot.height());
}

void dump(const Picture& picture, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, picture);
}

// Clicks the menu's first entry: the pointer goes down from the menu's top
// until the entry under it is lit.
bool chooseFirstEntry(const std::string& display, ::Window root, const MenuBox& box)
{
    TestSupport::XTestHand hand(display);
    return chooseLitEntry(hand, display, root, box, 0) > 0;
}

// The player's files: kTracks tracks, the first three of our own files in
// its music folder (the rest listed by the database only, which keeps the
// read going long enough for its mark to be seen); the playlists each
// with their tracks (ids from 1).
constexpr int kTracks = 60000;
struct Playlist {
    std::string name;
    std::vector<int32_t> ids;
};

std::string playerDatabase(const std::vector<Playlist>& playlists)
{
    using namespace ITunesDbWriter;
    Bytes tracks;
    for (int32_t id = 1; id <= kTracks; ++id) {
        const std::string file = id <= 3 ? "T" + std::to_string(id) + ".wav" : "gone" + std::to_string(id) + ".mp3";
        tracks += mhit({id, 120000, id, 1411},
                       mhod(1, "track " + std::to_string(id)) + mhod(2, ":iPod_Control:Music:F00:" + file) +
                           mhod(4, "Jogger"));
    }
    Bytes lists;
    for (const Playlist& playlist : playlists) {
        Bytes items = mhod(1, playlist.name);
        for (int32_t id : playlist.ids) items += mhip(id);
        lists += mhyp(items);
    }
    return database(trackSection(kTracks, tracks) + playlistSection(int32_t(playlists.size()), lists));
}

// The machine as the program sees it below `root`: the root file system and,
// while `stick` is set, a USB stick (sdb1, removable) mounted at `mount`.
void writeMountTable(const fs::path& root, const fs::path& mount, bool stick)
{
    std::string table = "21 1 0:50 / / rw - overlay overlay rw\n";
    if (stick) table += "24 21 8:17 / " + mount.string() + " rw,nosuid - vfat /dev/sdb1 rw\n";
    // Written aside and renamed, as the system's table changes at once: the
    // program never reads half a table.
    std::ofstream(root / "mountinfo.new") << table;
    fs::rename(root / "mountinfo.new", root / "mountinfo");
}

void makeMachine(const fs::path& root, const fs::path& mount)
{
    const fs::path sys = root / "sys";
    fs::create_directories(sys / "class/block/sdb/sdb1");
    std::ofstream(sys / "class/block/sdb/removable") << "1\n";
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink("../../class/block/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directories(root / "disk/by-uuid");
    writeMountTable(root, mount, true);
}

struct Session {
    ProgramScreen::Screen& screen;
    std::string display;
    ProgramScreen::Shown main;
    std::pair<int, int> tree;
    int rowStep = 0;
    int width = 0;

    TestSupport::XScreenshot shot() const
    {
        return TestSupport::XScreenshot(display, main.id, 0, 0, main.width, main.height);
    }
    // A press of the button (1 the left, 3 the right, 4 and 5 the wheel up
    // and down) at a window position.
    void pressAt(int x, int y, unsigned int button) const
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(display);
        hand.moveTo(rootX, rootY);
        hand.click(button);
        // A row under the pointer is lit: the pointer leaves the tree, which
        // is then drawn as it is here.
        if (button != 3) movePointerAway();
    }
    // The pointer to the window's top right corner, off the tree.
    void movePointerAway() const
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), main.width - 3, 3, &rootX, &rootY,
                              &child);
        TestSupport::XTestHand(display).moveTo(rootX, rootY);
    }
    std::pair<int, int> placeInTree(const Picture& picture) const
    {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return {-1, -1};
        return placeOf(picture, now, std::min(main.width, tree.first + 260), main.height);
    }
    // The tree's scroll bar as it is now (to see a wheel notch take effect:
    // unlike the rows, it does not change with the row under the pointer):
    // the columns at the tree's right that show the bar's colour.
    std::vector<uint32_t> scrollBar() const
    {
        std::vector<uint32_t> pixels;
        TestSupport::XScreenshot now = shot();
        if (!now.valid() || tree.first < 0) return pixels;
        const uint32_t bar = rgb(Hcy::TKL::DETAIL::ScrollablePane::kThumbColour);
        const int bottom = std::min(main.height, tree.second + 12 * rowStep);
        for (int x = std::max(0, tree.first + width - 40); x < std::min(main.width, tree.first + width + 8); ++x) {
            bool ofTheBar = false;
            for (int y = tree.second; y < bottom && !ofTheBar; ++y) ofTheBar = rgb(now.pixel(x, y)) == bar;
            if (ofTheBar)
                for (int y = tree.second; y < bottom; ++y) pixels.push_back(now.pixel(x, y));
        }
        return pixels;
    }
    // Where the picture shows in the tree's column: waits for it, turning
    // the wheel over the tree a notch at a time (`wheel` 4 up, 5 down, first;
    // 0 not at all). Each notch waits until the tree has moved and holds
    // still before the next, so a slow window never gets a notch too many;
    // where the tree moves no more (its end, or a notch the window took
    // late that went past the picture) the wheel turns the other way.
    std::pair<int, int> find(const Picture& picture, unsigned int wheel = 0) const
    {
        std::pair<int, int> at{-1, -1};
        const auto shown = [&] { return (at = placeInTree(picture)).first >= 0; };
        if (wheel == 0) {
            eventually(shown);
            return at;
        }
        unsigned int direction = wheel;
        int turns = 0;
        for (int notch = 0; notch < 48 && turns < 4 && !shown(); ++notch) {
            // No bar: every row is in view, and the wheel moves nothing.
            if (scrollBar().empty()) break;
            // The notch taken before the picture is looked for again: one
            // still on its way would move the picture after it was found.
            const bool moved = TreeWheel::notchTaken([&] { pressAt(tree.first + 60, tree.second + rowStep, direction); },
                                                     [&] { return scrollBar(); }, [] { return false; },
                                                     std::chrono::seconds(15));
            if (!moved) {
                direction = direction == 4 ? 5 : 4;
                ++turns;
            }
        }
        // A loaded machine may still be rebuilding the tree (a refresh), so
        // the picture may yet come.
        if (at.first < 0) eventually(shown);
        return at;
    }
    // Where the picture shows and stays (the tree may still scroll to its
    // selection): the same place on two screenshots in a row, brought into
    // view with the wheel again where it moved out.
    std::pair<int, int> findSettled(const Picture& picture, unsigned int wheel) const
    {
        for (int round = 0; round < 4; ++round) {
            std::pair<int, int> row = find(picture, wheel);
            if (row.first < 0) continue;
            bool settled = false;
            TestSupport::eventually(
                [&] {
                    const std::pair<int, int> now = placeInTree(picture);
                    settled = now.first >= 0 && now == row;
                    row = now;
                    return settled || now.first < 0;
                },
                std::chrono::seconds(10));
            if (settled) return row;
        }
        return {-1, -1};
    }
    size_t listRowsShown() const
    {
        TestSupport::XScreenshot now = shot();
        return now.valid() ? listRows(now, tree.first + 240, main.width, main.height) : 0;
    }
};

void run()
{
    REQUIRE_XVFB(server);
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));

    User user;
    const fs::path machine = user.out("machine");
    const fs::path mount = user.out("media") / "JOGGER";
    const fs::path music = mount / "iPod_Control" / "Music" / "F00";
    fs::create_directories(music);
    fs::create_directories(mount / "iPod_Control" / "iTunes");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(TestSupport::writeWav16((music / ("T" + std::to_string(i) + ".wav")).string(),
                                            TestSupport::StereoSamples(44100, 0.02f * float(i)), 44100));
    std::vector<int32_t> all;
    for (int32_t id = 1; id <= kTracks; ++id) all.push_back(id);
    const std::vector<Playlist> first = {{"Warm-up", {1, 2, 3}}, {"Everything", all}};
    std::vector<Playlist> second = first;
    second.push_back({"Encore", {2}});
    const fs::path databaseFile = mount / "iPod_Control" / "iTunes" / "iTunesDB";
    std::ofstream(databaseFile, std::ios::binary) << playerDatabase(first);
    makeMachine(machine, mount);

    writeNullDeviceSettings(rootOf(user));

    std::vector<std::u16string> before, after;
    for (const Playlist& p : first) before.emplace_back(p.name.begin(), p.name.end());
    for (const Playlist& p : second) after.emplace_back(p.name.begin(), p.name.end());
    const Drawn drawn = drawFromTheResources(machine, mount, before, after);
    ASSERT_FALSE(drawn.top.empty());
    ASSERT_FALSE(drawn.withPlayer.empty());
    ASSERT_FALSE(drawn.refreshedPlaylists.empty());

    user.extraEnvironment.push_back("SORVANE_VOLUME_SOURCES=" + machine.string());
    Running running;
    running.pid = user.start("players", server.display());
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, running.pid);
    ASSERT_TRUE(main) << readAll(user.out("players.err"));
    Session session{screen, server.display(), *main, {-1, -1}, drawn.rowStep, drawn.width};
    const auto log = [&] { return logText(rootOf(user) / "Sorvane.log"); };

    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = session.shot();
        if (!now.valid()) return false;
        session.tree = placeOf(drawn.top, now, main->width, main->height);
        return session.tree.first >= 0;
    })) << "the tree's first rows as drawn here are not on the window\n"
        << log();

    // The stick's player: its node right after the library's.
    std::pair<int, int> library = session.find(drawn.withPlayer, 5);
    ASSERT_GE(library.first, 0) << (dump(session.shot(), ".start"), dump(drawn.withPlayer, ".withPlayer"), "")
                                << "no player node after the library node\n"
                                << log();

    // A click reads it: the loading mark, then the node open on its
    // playlists and the list on its tracks. `playlists` is where the rows
    // below the player's node begin once they are in view.
    const auto readPlayer = [&](const Picture& rows, const char* what) {
        // The unread node where it stays (the tree may still scroll to its
        // selection): the same place on two screenshots in a row.
        const std::pair<int, int> row = session.findSettled(drawn.playerRow, 5);
        if (row.first < 0) {
            ADD_FAILURE() << (dump(session.shot(), ".unread"), "") << what
                          << ": the player's unread node is not in view\n"
                          << log();
            return std::pair<int, int>{-1, -1};
        }
        // A click that came too soon after the one before is a double click,
        // which selects no node: a click after which the node still shows
        // unread where it was is made again. A taken click only shows late
        // on a loaded machine, so the wait for the mark is long, and a click
        // made again on a node being read changes nothing.
        bool markSeen = false, opened = false;
        for (int attempt = 0; attempt < 3 && !markSeen && !opened; ++attempt) {
            session.pressAt(row.first + 50, row.second + drawn.rowMiddle, 1);
            const auto clicked = std::chrono::steady_clock::now();
            TestSupport::eventually(
                [&] {
                    TestSupport::XScreenshot now = session.shot();
                    if (!now.valid()) return false;
                    const int width = std::min(main->width, session.tree.first + 260);
                    markSeen = markSeen || placeOf(drawn.loading, now, width, main->height).first >= 0;
                    opened = placeOf(drawn.opened, now, width, main->height).first >= 0;
                    const bool untaken = std::chrono::steady_clock::now() - clicked > std::chrono::seconds(3) &&
                                         shownAt(drawn.playerRow, now, row);
                    return markSeen || opened || untaken;
                });
        }
        EXPECT_TRUE(markSeen) << (dump(session.shot(), ".loading"), "") << what
                              << ": no loading mark on the player's node\n"
                              << log();
        size_t listed = 0;
        EXPECT_TRUE(eventually([&] {
            listed = session.listRowsShown();
            return session.placeInTree(drawn.opened).first >= 0 && listed >= 3;
        })) << what << ": " << listed << " list rows\n"
            << log();
        const std::pair<int, int> below = session.find(rows, 5);
        EXPECT_GE(below.first, 0) << (dump(session.shot(), ".playlists"), dump(rows, ".drawn"), "") << what
                                  << ": the player's playlists are not shown";
        // The node itself may have scrolled out above them: back into view,
        // and the playlists right below it.
        const std::pair<int, int> root = session.find(drawn.opened, 4);
        const std::pair<int, int> first{root.first, root.second + drawn.rowStep};
        // (The tree is a few rows high: the first playlist row is compared.)
        Picture firstRow = rows;
        firstRow.height = drawn.rowStep - 1;
        firstRow.pixels.resize(size_t(firstRow.width) * size_t(firstRow.height));
        TestSupport::XScreenshot now = session.shot();
        EXPECT_TRUE(root.first >= 0 && now.valid() && shownAt(firstRow, now, first))
            << what << ": the playlists are not below the node";
        return first;
    };
    const std::pair<int, int> playlists =
        readPlayer(drawn.playlists, "first read");
    ASSERT_GE(playlists.first, 0);

    // Its first playlist shows its three tracks, and only them.
    session.pressAt(playlists.first + 60, playlists.second + drawn.rowMiddle, 1);
    size_t listed = 0;
    EXPECT_TRUE(eventually([&] { return (listed = session.listRowsShown()) == 3; }))
        << listed << " list rows for a playlist of three\n"
        << log();

    // The player gets another playlist. The library node's "Refresh" (the
    // first entry of its menu) releases the imports: the player's node comes
    // back unread, and its click reads the player again.
    std::ofstream(databaseFile, std::ios::binary | std::ios::trunc) << playerDatabase(second);
    library = session.find(drawn.library, 4);
    ASSERT_GE(library.first, 0) << "the library node is not in view";
    // (The bar as it is before the menu can lie over it.)
    const std::vector<uint32_t> unrefreshed = session.scrollBar();
    session.pressAt(library.first + 30, library.second + drawn.rowMiddle, 3);
    const ::Window root = DefaultRootWindow(screen.x());
    MenuBox box;
    ASSERT_TRUE(eventually([&] {
        box = menuBox(server.display(), root, screenWidth, screenHeight);
        return box.left >= 0;
    })) << "no menu on the library node";
    // The library row and the player's row below it look the same before
    // the refresh as after it (the player's row shows no mark of its open
    // branch), so the refresh is seen by the tree's scroll bar: without the
    // player's playlists the tree is shorter. A click on the player's row
    // before the refresh was taken would land on whatever row the refresh
    // scrolls under the pointer.
    ASSERT_TRUE(chooseFirstEntry(server.display(), root, box));
    // The menu's first entry lay over the row below the library's: the
    // pointer left there would light the player's row once the menu is gone
    // (on a loaded machine after the check below had seen it unlit).
    session.movePointerAway();
    std::vector<uint32_t> bar = unrefreshed;
    ASSERT_TRUE(eventually([&] {
        if (menuBox(server.display(), root, screenWidth, screenHeight).left >= 0) return false;
        std::vector<uint32_t> now = session.scrollBar();
        const bool changed = now != unrefreshed && now == bar;
        bar = std::move(now);
        return changed;
    })) << (dump(session.shot(), ".unrefreshed"), "") << "the tree did not change with the refresh\n"
        << log();
    const std::pair<int, int> released = session.find(drawn.refreshed, 4);
    ASSERT_GE(released.first, 0) << (dump(session.shot(), ".released"), dump(drawn.refreshed, ".refreshed"), "")
                                 << "after the refresh the player's node is not back, unread, after the library's\n"
                                 << log();
    readPlayer(drawn.refreshedPlaylists, "after the refresh");

    // Unplugged: the mount table without the stick takes the node away; the
    // library node is followed by what follows it without a player.
    writeMountTable(machine, mount, false);
    EXPECT_GE(session.find(drawn.withoutPlayer, 4).first, 0) << "the player's node stayed after its volume left\n"
                                                             << log();
    EXPECT_LT(session.placeInTree(drawn.withPlayer).first, 0);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(running.pid), 0) << readAll(user.out("players.err"));
}

} // namespace PlayersEndToEnd

TEST(SorvanePlayers, APlayerOnAStickShowsItsPlaylistsIsReadAgainOnRefreshAndGoesWithItsVolume)
{
    PlayersEndToEnd::run();
}
