// The browser's tree in the running program, as a user with a collection of
// three playlists meets it: a click on the Playlists node's expander shows
// the three playlists, a click on the second one selects it, and the tree,
// the playlist's tracks and the status text "3 songs, ..." show as this
// process draws them from the program's resources; a double click on
// "All Tracks" then shows every track of the collection, and a double
// click on it selects them all.

#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/app/TreeWheel.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserStatusText.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/gp/Registry.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::chooseLitEntry;
using ProgramScreen::MenuBox;
using ProgramScreen::menuBox;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using ProgramScreen::typeText;

namespace {

// How far right a text field's picture (`width` pixels a row) holds ink:
// the last column, inside a margin of two pixels, with a pixel unlike the
// field's background (its commonest colour); -1 for none. The blinking
// caret or a selection's highlight moves it by a pixel or two at most, a
// name typed over another by the names' difference in width: a change of
// the picture alone does not show that typed keys came.
int inkExtent(const std::vector<uint32_t>& pixels, int width)
{
    if (pixels.empty() || width < 5) return -1;
    const int height = int(pixels.size()) / width;
    std::vector<uint32_t> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    uint32_t background = sorted[0];
    size_t best = 0;
    for (size_t i = 0, j = 0; i < sorted.size(); i = j) {
        for (j = i; j < sorted.size() && sorted[j] == sorted[i]; ++j) {}
        if (j - i > best) {
            best = j - i;
            background = sorted[i];
        }
    }
    for (int x = width - 3; x >= 2; --x)
        for (int y = 2; y < height - 2; ++y)
            if (pixels[size_t(y) * size_t(width) + size_t(x)] != background) return x;
    return -1;
}

using Hcy::GP::String;
using RowPictures::Module;
using RowPictures::Picture;
using RowPictures::placeOf;
using RowPictures::rgb;
using RowPictures::sameAt;

const char16_t* const kPlaylists[] = {u"Alpha set", u"Beta set", u"Gamma set"};
constexpr int kBandWidth = 150;

// What the test draws from the program's resources: the tree's first rows
// collapsed (the collection selected) and with Playlists open and its
// second playlist selected, where a click expands and where a row's middle
// lies, and the status text of the selected playlist.
struct Drawn {
    Picture collapsed, opened, expanded, status, allTracks;
    // The cover pane under the tree while no track is selected: the skin's
    // empty cover centred on the pane's background.
    Picture emptyCover;
    // Playlists open with the one playlist "night": its row as the tree
    // draws it, not selected and selected.
    Picture named, namedSelected;
    // The first rows with Playlists selected (closed).
    Picture playlistsSelected;
    int expanderX = -1;
    int rowStep = 0, firstRowMiddle = 0;
};

Picture band(Hcy::UIA::Picture& picture, int top, int rows, int step, int width = kBandWidth)
{
    return RowPictures::cut(picture, 0, top, width, rows * step - 1);
}

Drawn drawFromTheResources(const String& statusText)
{
    Drawn drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        {
            constexpr int32_t kWidth = 222, kHeight = 400;
            RowPictures::TreeDrawnHere drawnHere(resources, kWidth, kHeight);
            BrowserStdTree& tree = drawnHere.tree;
            SorvaneTreeControl* control = drawnHere.control;
            Hcy::UIA::Picture& picture = drawnHere.picture;
            const auto paint = [&] { drawnHere.paint(); };
            paint();
            const Hcy::UIA::Rect view = control->viewport();
            drawn.rowStep = control->rowStep();
            drawn.firstRowMiddle = control->rowHeight() / 2;
            drawn.collapsed = band(picture, view.top, 3, drawn.rowStep);
            // Where a click on the Playlists row lands on its expander.
            const int playlistsMiddle = view.top + drawn.rowStep + drawn.firstRowMiddle;
            for (int x = view.left; x < view.left + 80 && drawn.expanderX < 0; ++x) {
                bool onIcon = false;
                if (control->hitTest(Hcy::UIA::Point{x, playlistsMiddle}, &onIcon) && onIcon)
                    drawn.expanderX = x + 2 - view.left;
            }
            // Playlists opened (the tree alone has no collection: its
            // nodes are added as the collection would make them).
            control->expandNode(tree.findNode(u"$PLAYLISTS"));
            for (const char16_t* name : kPlaylists)
                tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                                 BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, name, 0));
            paint();
            drawn.opened = band(picture, view.top, 4, drawn.rowStep);
            tree.selectPath(BrowserStdTree::treePathOfPlaylist(kPlaylists[1], false));
            paint();
            // The rows the layout's tree shows without scrolling.
            drawn.expanded = band(picture, view.top, 4, drawn.rowStep);
            // "All Tracks", the sixth row once Track Collection is open.
            control->collapseAll(tree.findNode(u"$PLAYLISTS"));
            control->expandNode(tree.findNode(u"$COLLECTION"));
            paint();
            drawn.allTracks = band(picture, view.top + 5 * drawn.rowStep, 1, drawn.rowStep, 100);
            tree.teardown();
        }
        {
            constexpr int32_t kWidth = 222, kHeight = 400;
            RowPictures::TreeDrawnHere drawnHere(resources, kWidth, kHeight);
            BrowserStdTree& tree = drawnHere.tree;
            SorvaneTreeControl* control = drawnHere.control;
            Hcy::UIA::Picture& picture = drawnHere.picture;
            const auto paint = [&] { drawnHere.paint(); };
            const int top = control->viewport().top + 2 * control->rowStep();
            tree.selectPath(u"$PLAYLISTS");
            paint();
            drawn.playlistsSelected = band(picture, control->viewport().top, 3, control->rowStep());
            tree.selectPath(u"$COLLECTION");
            control->expandNode(tree.findNode(u"$PLAYLISTS"));
            tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                             BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, u"night", 0));
            paint();
            drawn.named = band(picture, top, 1, control->rowStep());
            tree.selectPath(BrowserStdTree::treePathOfPlaylist(u"night", false));
            paint();
            drawn.namedSelected = band(picture, top, 1, control->rowStep());
            tree.teardown();
        }
        if (Hcy::UIA::Picture* empty = resources.getPictureManager()->acquire(BrowserForm::kEmptyCoverPicture)) {
            Hcy::UIA::Picture cover;
            cover.resize(150, 150, true);
            cover.fill(0xFF121314);
            cover.blit((150 - empty->width()) / 2, (150 - empty->height()) / 2, empty->width(), empty->height(),
                       *empty, 0, 0);
            resources.getPictureManager()->release(BrowserForm::kEmptyCoverPicture);
            drawn.emptyCover = band(cover, 0, 1, 150, 150);
        }
        {
            // The status text in its place, form 26's label.
            Hcy::TKL::Form form;
            form.setResourceManager(&resources);
            if (form.loadResource(26))
                if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(1))) {
                    label->setTextString(statusText);
                    form.updateBackground();
                    const Hcy::TKL::Size size = form.getSize();
                    Hcy::UIA::Picture picture;
                    picture.resize(size.width, size.height, true);
                    picture.fill(0xFF000000);
                    form.paintTo(picture,
                                 Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
                    drawn.status.width = std::min(size.width, 170);
                    drawn.status.height = size.height;
                    for (int y = 0; y < drawn.status.height; ++y)
                        for (int x = 0; x < drawn.status.width; ++x)
                            drawn.status.pixels.push_back(rgb(picture.pixel(x, y)));
                }
        }
    });
    return drawn;
}

// The track list's rows in the window: the tops of the bands of its row
// colours in the column of the window that shows the most, and how many
// pixel rows show the selection colour there.
struct Rows {
    std::vector<int> tops;
    int selectedPixels = 0;
};

Rows rowsIn(const TestSupport::XScreenshot& shot, int left, int top, int width, int height, size_t wanted)
{
    const uint32_t even = rgb(SorvaneListControl::kRowColour);
    const uint32_t odd = rgb(SorvaneListControl::kOddRowColour);
    const uint32_t selected = rgb(SorvaneListControl::kSelectedRowColour);
    Rows best;
    int mostSelected = 0;
    for (int x = left; x < width; x += 3) {
        // A column crossing a cell's text sees more bands than rows: the
        // first one that sees the wanted count is the list's margin.
        Rows rows;
        uint32_t previous = 0;
        for (int y = std::max(top, 0); y < height; ++y) {
            const uint32_t p = rgb(shot.pixel(x, y));
            const bool row = p == even || p == odd || p == selected;
            if (row && p != previous) rows.tops.push_back(y);
            if (p == selected) ++rows.selectedPixels;
            previous = row ? p : 0;
        }
        mostSelected = std::max(mostSelected, rows.selectedPixels);
        if (rows.tops.size() == wanted && best.tops.size() != wanted) best.tops = rows.tops;
        if (best.tops.size() != wanted && rows.tops.size() > best.tops.size()) best.tops = rows.tops;
    }
    best.selectedPixels = mostSelected;
    return best;
}

// With SORVANE_BROWSER_DUMP set, the window and the drawn pictures go to
// files of that name's prefix (for looking at a failure).
void dump(const TestSupport::XScreenshot& shot, int width, int height, const Picture* picture, const char* suffix)
{
    if (picture) RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, *picture);
    else RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, shot, width, height);
}

constexpr int kSeconds = 2;
constexpr int kFrames = 44100 * kSeconds;

// The collection file: six tracks of our own, the three playlists holding
// one, three and two of them.
void writeCollection(const fs::path& root, const fs::path& music, const std::vector<std::string>& files,
                     int64_t fileSize)
{
    auto dirOf = [](const fs::path& folder) {
        std::string dir;
        for (char c : folder.string() + "/") {
            if (c == '/') dir += "//";
            else dir += c;
        }
        return dir;
    };
    const std::string dir = dirOf(music);
    std::ofstream out(root / "collection.kxl");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        << "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n"
        << "<MUSICFOLDERS></MUSICFOLDERS>\n<COLLECTION ENTRIES=\"" << files.size() << "\">\n";
    for (const std::string& file : files)
        out << "<ENTRY TITLE=\"" << file << "\" ARTIST=\"Test\"><LOCATION DIR=\"" << dir << "\" FILE=\"" << file
            << ".wav\" VOLUME=\"\"></LOCATION><INFO PLAYTIME=\"" << kSeconds << "\" FILESIZE=\"" << fileSize
            << "\"></INFO></ENTRY>\n";
    out << "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"3\">\n";
    const std::vector<std::vector<size_t>> members = {{0}, {1, 2, 3}, {4, 5}};
    for (size_t list = 0; list < 3; ++list) {
        out << "<NODE TYPE=\"PLAYLIST\" NAME=\"" << Hcy::GP::toUtf8(kPlaylists[list]) << "\"><PLAYLIST ENTRIES=\""
            << members[list].size() << "\" TYPE=\"LIST\">";
        for (size_t track : members[list])
            out << "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" << dir << files[track] << ".wav\"/></ENTRY>";
        out << "</PLAYLIST></NODE>\n";
    }
    out << "</SUBNODES></NODE>\n</PLAYLISTS>\n</KXL>\n";
}

} // namespace

TEST(SorvaneBrowserTree, PlaylistsOpenAndShowTheSelectedOnesTracksAndStatusText)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    writeNullDeviceSettings(user);
    const fs::path music = user.out("music");
    fs::create_directories(music);
    const std::vector<std::string> files = {"a1", "b1", "b2", "b3", "c1", "c2"};
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(TestSupport::writeWav16((music / (files[i] + ".wav")).string(),
                                            TestSupport::StereoSamples(2 * kFrames, 0.02f * float(i + 1)), 44100));
    const int64_t fileSize = int64_t(fs::file_size(music / "a1.wav"));
    writeCollection(rootOf(user), music, files, fileSize);
    const Hcy::GP::String statusText = browserStatusText(3, 3 * kSeconds, (3 * fileSize + 1023) / 1024, false);
    const Drawn drawn = drawFromTheResources(statusText);
    ASSERT_FALSE(drawn.collapsed.empty());
    ASSERT_FALSE(drawn.expanded.empty());
    ASSERT_FALSE(drawn.status.empty());
    ASSERT_GE(drawn.expanderX, 0) << "no expander found on the drawn Playlists row";

    Running run;
    run.pid = user.start("tree", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("tree.err"));
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    auto clickAt = [&](int x, int y, int clicks) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.clicks(1, clicks);
    };

    // The tree as it starts: the collection selected, Playlists closed.
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        place = placeOf(drawn.collapsed, now, main->width, main->height);
        return place.first >= 0;
    })) << "the tree's first rows as drawn here are not on the window\n"
        << logText(rootOf(user) / "Sorvane.log");

    // Playlists opened by its expander, the second playlist clicked.
    clickAt(place.first + drawn.expanderX, place.second + drawn.rowStep + drawn.firstRowMiddle, 1);
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        return now.valid() && placeOf(drawn.opened, now, main->width, main->height) == place;
    })) << (dump(shot(), main->width, main->height, nullptr, ".opened"), "") << "Playlists did not open";
    clickAt(place.first + 70, place.second + 3 * drawn.rowStep + drawn.firstRowMiddle, 1);
    std::pair<int, int> expanded{-1, -1}, status{-1, -1};
    Rows rows;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        expanded = placeOf(drawn.expanded, now, main->width, main->height);
        status = placeOf(drawn.status, now, main->width, main->height);
        rows = rowsIn(now, place.first + 240, place.second - 40, main->width, main->height, 3);
        return expanded == place && status.first >= 0 && rows.tops.size() == 3;
    })) << (dump(shot(), main->width, main->height, nullptr, ".expanded"),
            dump(shot(), 0, 0, &drawn.expanded, ".drawnexpanded"), "")
        << "tree " << expanded.first << "," << expanded.second << " status " << status.first << " rows "
        << rows.tops.size() << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    // The status text sits below the track list.
    if (status.first >= 0 && !rows.tops.empty()) {
        EXPECT_GT(status.second, rows.tops.back());
    }

    // Track Collection opened, then a double click on its "All Tracks":
    // every track of the collection.
    clickAt(place.first + drawn.expanderX, place.second + drawn.firstRowMiddle, 1);
    // The layout's tree is a few rows high: the wheel brings the row into
    // view, where it shows as drawn here.
    // One notch at a time, the next only once the tree has moved: a busy
    // machine takes a notch late, and one sent before would scroll past
    // the row.
    std::pair<int, int> allTracks{-1, -1};
    const auto allTracksShown = [&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        allTracks = placeOf(drawn.allTracks, now, std::min(main->width, place.first + 260), main->height);
        return allTracks.first >= 0;
    };
    const int treeTop = std::max(0, place.second);
    const auto treePicture = [&] {
        return TestSupport::XScreenshot(server.display(), main->id, place.first, treeTop,
                                        std::min(200, main->width - place.first), main->height - treeTop);
    };
    // The pointer goes over the tree first and the tree settles (a row it
    // lights is no notch taken).
    int wheelX = 0, wheelY = 0;
    {
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), place.first + 70,
                              place.second + drawn.rowStep, &wheelX, &wheelY, &child);
        TreeWheel::pointerRests([&] { TestSupport::XTestHand(server.display()).moveTo(wheelX, wheelY); }, treePicture,
                                [] { return false; }, kPatience);
    }
    for (int notch = 0; notch < 12 && !allTracksShown(); ++notch) {
        const auto turn = [&] {
            TestSupport::XTestHand hand(server.display());
            hand.moveTo(wheelX, wheelY);
            hand.click(5);
        };
        // Unmoved within the patience: the tree's end (the check below says
        // whether the row was passed).
        if (!TreeWheel::notchTaken(turn, treePicture, allTracksShown, kPatience)) break;
    }
    ASSERT_GE(allTracks.first, 0) << (dump(shot(), main->width, main->height, nullptr, ".alltracks"), "")
                                  << "no All Tracks row in view";
    clickAt(allTracks.first + 50, allTracks.second + drawn.firstRowMiddle, 1);
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        rows = rowsIn(now, place.first + 240, place.second - 40, main->width, main->height, files.size());
        return rows.tops.size() == files.size();
    })) << (dump(shot(), main->width, main->height, nullptr, ".alltracksshown"), "") << rows.tops.size()
        << " rows shown\n"
        << logText(rootOf(user) / "Sorvane.log");
    // A double click on the node selects every entry of its list: one band
    // of the selection colour, six rows high. The single click before must
    // not pair with its first click: the pause outlasts the double-click
    // interval (a wait for time passing, not for the program).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    clickAt(allTracks.first + 50, allTracks.second + drawn.firstRowMiddle, 2);
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        rows = rowsIn(now, place.first + 240, place.second - 40, main->width, main->height, 1);
        return rows.selectedPixels >= 6 * (drawn.rowStep - 4);
    })) << (dump(shot(), main->width, main->height, nullptr, ".selectall"), "") << rows.selectedPixels
        << " pixel rows selected\n"
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("tree.err"));
}

// A new user's first start: the tree pane is the tree's rows down to the
// cover pane, and the cover pane shows the empty cover, not a blank hole
// under a tree of a few rows.
TEST(SorvaneBrowserTree, TheTreeFillsItsPaneDownToTheCover)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const Drawn drawn = drawFromTheResources(browserStatusText(0, 0, 0, false));
    ASSERT_FALSE(drawn.collapsed.empty());
    ASSERT_FALSE(drawn.emptyCover.empty()) << "no empty-cover picture in the resources";

    Running run;
    run.pid = user.start("pane", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("pane.err"));
    std::pair<int, int> tree{-1, -1}, cover{-1, -1};
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now(server.display(), main->id, 0, 0, main->width, main->height);
        if (!now.valid()) return false;
        tree = placeOf(drawn.collapsed, now, main->width, main->height);
        if (tree.first < 0) return false;
        cover = placeOf(drawn.emptyCover, now, std::min(main->width, tree.first + 260), main->height);
        return cover.first >= 0;
    })) << (dump(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height), main->width,
                 main->height, nullptr, ".pane"),
            "")
        << "tree at " << tree.first << "," << tree.second << ", cover at " << cover.first << "," << cover.second;
    if (tree.first >= 0 && cover.first >= 0) {
        // The cover label stands 36 pixels into the pane, under the tree.
        EXPECT_EQ(cover.first, tree.first + 36);
        // The tree reaches the cover pane: its last visible row ends within
        // the 5-pixel gap the layout leaves above the cover (at least the
        // three rows drawn here fit above it).
        EXPECT_GE(cover.second - tree.second, 3 * drawn.rowStep);
        TestSupport::XScreenshot now(server.display(), main->id, 0, 0, main->width, main->height);
        const uint32_t background = rgb(BrowserStdTree::kRowColour);
        int treeRowsEnd = tree.second;
        for (int y = tree.second; y < cover.second; ++y)
            if (rgb(now.pixel(tree.first + 100, y)) == background) treeRowsEnd = y;
        EXPECT_GE(treeRowsEnd, cover.second - 5 - drawn.rowStep) << "the tree stops short of the cover";
    }
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("pane.err"));
}

// Naming a playlist in the running program: the Playlists node's context
// menu "Create Playlist" opens the text-entry dialog, the name typed there
// becomes a playlist in the tree, and the next start still has it.
TEST(SorvaneBrowserTree, APlaylistCreatedFromTheMenuIsNamedByTheUserAndKept)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const Drawn drawn = drawFromTheResources(browserStatusText(0, 0, 0, false));
    ASSERT_FALSE(drawn.collapsed.empty());
    ASSERT_FALSE(drawn.named.empty());
    ASSERT_GE(drawn.expanderX, 0);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));

    // Where the tree is, and whether the named playlist's row shows in it
    // (Playlists opened by its expander when it is closed).
    const auto treeOf = [&](const Shown& main) {
        std::pair<int, int> place{-1, -1};
        eventually([&] {
            TestSupport::XScreenshot now(server.display(), main.id, 0, 0, main.width, main.height);
            return now.valid() && (place = placeOf(drawn.collapsed, now, main.width, main.height)).first >= 0;
        });
        return place;
    };
    const auto clickAt = [&](const Shown& main, int x, int y, int button) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(button);
    };
    const auto namedRowShown = [&](const Shown& main, std::pair<int, int> tree) {
        const auto seen = [&] {
            TestSupport::XScreenshot now(server.display(), main.id, 0, 0, main.width, main.height);
            if (!now.valid()) return false;
            const int width = std::min(main.width, tree.first + 260);
            return placeOf(drawn.named, now, width, main.height).first == tree.first ||
                   placeOf(drawn.namedSelected, now, width, main.height).first == tree.first;
        };
        if (TestSupport::eventually(seen, std::chrono::seconds(3))) return true;
        clickAt(main, tree.first + drawn.expanderX, tree.second + drawn.rowStep + drawn.firstRowMiddle, 1);
        return eventually(seen);
    };

    Running run;
    run.pid = user.start("name", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("name.err"));
    const std::pair<int, int> tree = treeOf(*main);
    ASSERT_GE(tree.first, 0) << "the tree is not on the window";

    // A right press on Playlists selects it and opens its menu; the first
    // entry is "Create Playlist".
    const int playlistsY = tree.second + drawn.rowStep + drawn.firstRowMiddle;
    clickAt(*main, tree.first + 70, playlistsY, 1);
    clickAt(*main, tree.first + 70, playlistsY, 3);
    MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), DefaultRootWindow(screen.x()), screenWidth, screenHeight)).left >= 0; }))
        << "no menu opened on the right click";
    {
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(box.left + 12, box.top + 8);
        hand.click(1);
    }
    std::optional<Shown> dialog;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Please enter name of new playlist.") dialog = w;
        return dialog.has_value();
    })) << "no text-entry dialog\n"
        << logText(rootOf(user) / "Sorvane.log");
    {
        // The pointer onto the dialog's field, as a user's hand goes there.
        TestSupport::XTestHand hand(server.display());
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), dialog->id, DefaultRootWindow(screen.x()), 200, 55, &rootX, &rootY, &child);
        hand.moveTo(rootX, rootY);
        hand.click(1);
        // The field takes the keyboard once the dialog's window has it. On
        // a busy machine keys can still come before the field takes them:
        // typed again (over what is there) until the field shows a change.
        eventually([&] { return hand.within(hand.focus(), dialog->id); });
        const auto field = [&] {
            // The name field (12..398 x 44..66 of the dialog's form).
            const TestSupport::XScreenshot shot(server.display(), dialog->id, 12, 44, 386, 22);
            std::vector<uint32_t> pixels;
            for (int y = 0; shot.valid() && y < 22; ++y)
                for (int x = 0; x < 386; ++x) pixels.push_back(shot.pixel(x, y));
            return pixels;
        };
        const std::vector<uint32_t> empty = field();
        ASSERT_FALSE(empty.empty()) << "no picture of the name field";
        // A key lost before the field took the keyboard leaves part of the
        // name, which also widens the field: the name counts as typed once
        // two typings in a row (each over the one before) end at the same
        // place, settled.
        bool typed = false;
        int lastEnd = -1;
        for (int attempt = 0; attempt < 8 && !typed; ++attempt) {
            hand.down(XK_Control_L);
            hand.tap(XK_a);
            hand.up(XK_Control_L);
            for (KeySym key : {XK_n, XK_i, XK_g, XK_h, XK_t}) hand.tap(key);
            // The caret alone at the start; the name's width once typed.
            int end = -1;
            const bool shown = TestSupport::eventually(
                [&] {
                    const int now = inkExtent(field(), 386);
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    const bool settled = now == inkExtent(field(), 386);
                    end = now;
                    return settled && std::abs(now - inkExtent(empty, 386)) > 12;
                },
                std::chrono::seconds(5));
            typed = shown && end == lastEnd;
            lastEnd = shown ? end : -1;
        }
        EXPECT_TRUE(typed) << "the name field never showed the typed name";
        hand.tap(XK_Return);
    }
    EXPECT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Please enter name of new playlist.") return false;
        return true;
    })) << "the dialog stayed open";
    EXPECT_TRUE(namedRowShown(*main, tree))
        << (dump(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height), main->width,
                 main->height, nullptr, ".named"),
            "")
        << "no playlist \"night\" in the tree\n"
        << logText(rootOf(user) / "Sorvane.log");
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("name.err"));
    run.pid = -1;

    // The next start: the playlist is still there.
    Running again;
    again.pid = user.start("name2", server.display());
    main = startedMainWindow(screen, user, again.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("name2.err"));
    // Playlists was selected at quit: it is selected again.
    std::pair<int, int> treeAgain{-1, -1};
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now(server.display(), main->id, 0, 0, main->width, main->height);
        return now.valid() && (treeAgain = placeOf(drawn.playlistsSelected, now, main->width, main->height)).first >= 0;
    })) << (dump(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height), main->width,
                 main->height, nullptr, ".selected2"),
            "")
        << "Playlists, selected at quit, is not selected after the restart";
    EXPECT_TRUE(namedRowShown(*main, treeAgain))
        << (dump(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height), main->width,
                 main->height, nullptr, ".named2"),
            "")
        << "the playlist is gone after a restart";
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(again.pid), 0) << readAll(user.out("name2.err"));
    again.pid = -1;
}

namespace {

// Walks the pointer down the open menu and clicks its entry of the index
// among those that light up.
bool chooseMenuEntry(const std::string& display, ::Window root, const MenuBox& box, int entry)
{
    TestSupport::XTestHand hand(display);
    return chooseLitEntry(hand, display, root, box, entry) > entry;
}

} // namespace

// An M3U playlist imported through the Playlists node's menu and the file
// dialog: the playlist shows in the tree with its two rows (the line naming
// no file left out), and the second row loads into deck A from the list's
// menu.

// Closing the main window while the text-entry dialog is open: the dialog
// ends unanswered, and the quit, asked again once its loop has returned,
// ends the program normally.
TEST(SorvaneBrowserTree, ClosingTheMainWindowUnderTheNamePromptEndsItAndQuits)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const Drawn drawn = drawFromTheResources(browserStatusText(0, 0, 0, false));
    ASSERT_FALSE(drawn.collapsed.empty());
    ASSERT_FALSE(drawn.named.empty());
    ASSERT_GE(drawn.expanderX, 0);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));

    // Where the tree is, and whether the named playlist's row shows in it
    // (Playlists opened by its expander when it is closed).
    const auto treeOf = [&](const Shown& main) {
        std::pair<int, int> place{-1, -1};
        eventually([&] {
            TestSupport::XScreenshot now(server.display(), main.id, 0, 0, main.width, main.height);
            return now.valid() && (place = placeOf(drawn.collapsed, now, main.width, main.height)).first >= 0;
        });
        return place;
    };
    const auto clickAt = [&](const Shown& main, int x, int y, int button) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(button);
    };
    Running run;
    run.pid = user.start("name", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("name.err"));
    const std::pair<int, int> tree = treeOf(*main);
    ASSERT_GE(tree.first, 0) << "the tree is not on the window";

    // A right press on Playlists selects it and opens its menu; the first
    // entry is "Create Playlist".
    const int playlistsY = tree.second + drawn.rowStep + drawn.firstRowMiddle;
    clickAt(*main, tree.first + 70, playlistsY, 1);
    clickAt(*main, tree.first + 70, playlistsY, 3);
    MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), DefaultRootWindow(screen.x()), screenWidth, screenHeight)).left >= 0; }))
        << "no menu opened on the right click";
    {
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(box.left + 12, box.top + 8);
        hand.click(1);
    }
    std::optional<Shown> dialog;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Please enter name of new playlist.") dialog = w;
        return dialog.has_value();
    })) << "no text-entry dialog\n"
        << logText(rootOf(user) / "Sorvane.log");
    screen.askToClose(main->id);
    EXPECT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Please enter name of new playlist.") return false;
        return true;
    })) << "the dialog stayed open";
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("name.err"));
    run.pid = -1;
}

TEST(SorvaneBrowserTree, AnM3uPlaylistImportedThroughTheMenuShowsItsRowsAndLoads)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    const fs::path music = user.out("music");
    fs::create_directories(music);
    for (const char* name : {"first", "second", "third"})
        ASSERT_TRUE(TestSupport::writeWav16((music / (std::string(name) + ".wav")).string(),
                                            TestSupport::StereoSamples(2 * kFrames, 0.05f), 44100));
    const fs::path playlist = music / "night.m3u";
    {
        std::ofstream out(playlist);
        out << "#EXTM3U\n" << (music / "first.wav").string() << "\n" << (music / "gone.wav").string() << "\n"
            << (music / "third.wav").string() << "\n";
    }
    const Drawn drawn = drawFromTheResources(browserStatusText(0, 0, 0, false));
    ASSERT_FALSE(drawn.named.empty());
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    const ::Window root = DefaultRootWindow(screen.x());

    Running run;
    run.pid = user.start("m3u", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("m3u.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    const auto clickAt = [&](int x, int y, int button) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, root, x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(button);
    };
    std::pair<int, int> tree{-1, -1};
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        return now.valid() && (tree = placeOf(drawn.collapsed, now, main->width, main->height)).first >= 0;
    })) << "the tree is not on the window";

    // Playlists' menu: "Create Playlist", "Create Dynamic Playlist",
    // "Create Folder", then "Import Playlist".
    const int playlistsY = tree.second + drawn.rowStep + drawn.firstRowMiddle;
    clickAt(tree.first + 70, playlistsY, 1);
    clickAt(tree.first + 70, playlistsY, 3);
    MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), root, screenWidth, screenHeight)).left >= 0; }));
    ASSERT_TRUE(chooseMenuEntry(server.display(), root, box, 3)) << "the menu has no fourth entry";
    std::optional<Shown> dialog;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Importing Playlist") dialog = w;
        return dialog.has_value();
    })) << "no file dialog\n"
        << logText(log);
    {
        TestSupport::XTestHand hand(server.display());
        ProgramScreen::typeIntoDialogUntilClosed(screen, hand, run.pid, dialog->id, 200, 122, playlist.string());
    }
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.id == dialog->id) return false;
        return true;
    })) << (dump(TestSupport::XScreenshot(server.display(), root, 0, 0, screenWidth, screenHeight), screenWidth,
                 screenHeight, nullptr, ".filedialog"),
            "")
        << "the file dialog stayed open";

    // The playlist in the tree, and a click on it shows its two rows.
    std::pair<int, int> row{-1, -1};
    const auto rowShown = [&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        const int width = std::min(main->width, tree.first + 260);
        row = placeOf(drawn.named, now, width, main->height);
        if (row.first < 0) row = placeOf(drawn.namedSelected, now, width, main->height);
        return row.first == tree.first;
    };
    if (!TestSupport::eventually(rowShown, std::chrono::seconds(3))) {
        clickAt(tree.first + drawn.expanderX, playlistsY, 1);
        ASSERT_TRUE(eventually(rowShown)) << (dump(shot(), main->width, main->height, nullptr, ".m3u"), "")
                                          << "no playlist \"night\" in the tree\n"
                                          << logText(log);
    }
    clickAt(row.first + 70, row.second + drawn.firstRowMiddle, 1);
    Rows rows;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        rows = rowsIn(now, tree.first + 240, tree.second - 40, main->width, main->height, 2);
        return rows.tops.size() == 2;
    })) << (dump(shot(), main->width, main->height, nullptr, ".m3urows"), "") << rows.tops.size() << " rows\n"
        << logText(log);

    // The second row's menu: "Edit", then "Load Track in Deck A".
    clickAt(tree.first + 300, rows.tops[1] + 4, 1);
    clickAt(tree.first + 300, rows.tops[1] + 4, 3);
    ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), root, screenWidth, screenHeight)).left >= 0; }));
    ASSERT_TRUE(chooseMenuEntry(server.display(), root, box, 1));
    EXPECT_TRUE(eventually([&] { return logText(log).find("Execute load Deck: third") != std::string::npos; }))
        << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("m3u.err"));
}

// Printing the collection from its tree menu ("Save as Webpage"): the print
// dialog asks for the page's title and options, and the page is written
// under the title typed there into the documents folder.
TEST(SorvaneBrowserTree, ThePrintDialogNamesThePageWrittenForTheCollection)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const Drawn drawn = drawFromTheResources(browserStatusText(0, 0, 0, false));
    ASSERT_FALSE(drawn.collapsed.empty());
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    const ::Window root = DefaultRootWindow(screen.x());

    Running run;
    run.pid = user.start("print", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("print.err"));
    std::pair<int, int> tree{-1, -1};
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now(server.display(), main->id, 0, 0, main->width, main->height);
        return now.valid() && (tree = placeOf(drawn.collapsed, now, main->width, main->height)).first >= 0;
    }));
    const auto toRoot = [&](::Window window, int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), window, root, x, y, &rootX, &rootY, &child);
        return std::pair<int, int>{rootX, rootY};
    };
    TestSupport::XTestHand hand(server.display());
    // Track Collection's menu: Save Collection, Check Consistency, Import
    // Music Folders, Import another Collection, Export the Collection, then
    // Save as Webpage.
    auto [cx, cy] = toRoot(main->id, tree.first + 70, tree.second + drawn.firstRowMiddle);
    hand.moveTo(cx, cy);
    hand.click(3);
    MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), root, screenWidth, screenHeight)).left >= 0; }));
    ASSERT_TRUE(chooseMenuEntry(server.display(), root, box, 5))
        << (dump(TestSupport::XScreenshot(server.display(), root, 0, 0, screenWidth, screenHeight), screenWidth,
                 screenHeight, nullptr, ".printmenu"),
            "")
        << "the collection's menu has no sixth entry";
    std::optional<Shown> dialog;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Print Track List") dialog = w;
        return dialog.has_value();
    })) << "no print dialog\n"
        << logText(rootOf(user) / "Sorvane.log");
    // The title field edits from the start: a name of the user's own; the
    // page is not to open a web browser here.
    auto [fx, fy] = toRoot(dialog->id, 300, 19);
    hand.moveTo(fx, fy);
    hand.click(1);
    ASSERT_TRUE(eventually([&] { return hand.within(hand.focus(), dialog->id); })) << "the dialog has no keyboard";
    // The whole title typed over the one offered (keys before the field
    // edits would be lost: select all first). On a busy machine the keys
    // can come before the field takes them: typed again until the field
    // shows a change.
    const auto field = [&] {
        // The title field (124..398 x 8..30 of the dialog's form).
        const TestSupport::XScreenshot shot(server.display(), dialog->id, 124, 8, 274, 22);
        std::vector<uint32_t> pixels;
        for (int y = 0; shot.valid() && y < 22; ++y)
            for (int x = 0; x < 274; ++x) pixels.push_back(shot.pixel(x, y));
        return pixels;
    };
    const std::vector<uint32_t> offered = field();
    ASSERT_FALSE(offered.empty()) << "no picture of the title field";
    bool typed = false;
    for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
        hand.down(XK_Control_L);
        hand.tap(XK_a);
        hand.up(XK_Control_L);
        typeText(hand, "night");
        // "night" ends well left of the offered "$COLLECTION".
        typed = TestSupport::eventually(
            [&] { return inkExtent(field(), 274) < inkExtent(offered, 274) - 12; }, std::chrono::seconds(5));
    }
    EXPECT_TRUE(typed) << "the title field never showed the typed name";
    auto [ox, oy] = toRoot(dialog->id, 30, 70);
    hand.moveTo(ox, oy);
    hand.click(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto [okx, oky] = toRoot(dialog->id, 275, 341);
    hand.moveTo(okx, oky);
    hand.click(1);

    std::string written;
    EXPECT_TRUE(eventually([&] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(user.home(), error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".html" && it->path().stem().string().ends_with("night")) {
                written = readAll(it->path());
                return written.find("<table") != std::string::npos;
            }
        return false;
    })) << "no page named by the dialog; pages: " << [&] {
        std::string pages;
        std::error_code error;
        for (fs::recursive_directory_iterator it(user.home(), error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".html") pages += it->path().string() + " ";
        return pages;
    }() << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("print.err"));
}
