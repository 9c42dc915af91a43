// The imported desktop library in the running program, as a user whose
// settings name a library file meets it: a click on the tree's "iTunes" row
// shows "iTunes (loading)" while the file is read, then the node opens on
// the library's playlists and folders and the track list shows the whole
// library; every look is compared pixel for pixel with the tree this process
// draws from the program's resources.
//
// Besides four tracks of our own files the library lists many tracks of
// files that are gone, so that it is read for a good while (at the idle
// priority the program reads it at): long enough for the loading mark to be
// seen, the tracks still listed.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/app/TreeWheel.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using Hcy::GP::String;
using RowPictures::Module;
using RowPictures::Picture;
using RowPictures::placeOf;
using RowPictures::rgb;
using RowPictures::sameAt;

bool shownAt(const Picture& picture, const TestSupport::XScreenshot& shot, std::pair<int, int> at)
{
    if (at.first < 0 || at.second < 0 || at.first + picture.width > shot.width() ||
        at.second + picture.height > shot.height())
        return false;
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px)
            if (rgb(shot.pixel(at.first + px, at.second + py)) != picture.pixel(px, py)) return false;
    return true;
}

constexpr int kBandWidth = 120;

Picture band(Hcy::UIA::Picture& picture, int top, int rows, int step)
{
    return RowPictures::cut(picture, 0, top, kBandWidth, rows * step - 1);
}

// The library's playlists at the top level, in their order, with the
// folder's icons.
struct Shelf {
    const char16_t* name;
    bool folder;
};
const Shelf kShelves[] = {{u"Warm-up", false}, {u"Crates", true}, {u"Peak time", false}};

// What the test draws from the program's resources: the tree's first three
// rows (to find the tree), the "iTunes" row as it starts, selected with its
// loading mark, selected and open, and the playlists' rows below it.
struct Drawn {
    Picture top, iTunes, loading, opened, playlists;
    int rowStep = 0, rowMiddle = 0;
    // The "iTunes" row's place below the first row.
    int iTunesRow = -1;
};

Drawn drawFromTheResources()
{
    Drawn drawn;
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
        drawn.iTunesRow = control->rowOf(tree.findNode(u"$ITUNES"));
        drawn.top = band(picture, view.top, 3, drawn.rowStep);
        const int iTunesTop = view.top + drawn.iTunesRow * drawn.rowStep;
        drawn.iTunes = band(picture, iTunesTop, 1, drawn.rowStep);

        // Selected while the library is read (the tree here has no
        // library: the node is labelled as the program's import does).
        tree.selectPath(u"$ITUNES");
        Hcy::TKL::TreeNode* iTunes = tree.findNode(u"$ITUNES");
        iTunes->setDisplayText(u"iTunes (loading)");
        paint();
        drawn.loading = band(picture, iTunesTop, 1, drawn.rowStep);

        // Read: the playlists below it, the node open and its label plain.
        for (const Shelf& shelf : kShelves)
            tree.addTreeNode(iTunes, nullptr,
                             BrowserStdTree::TreeNodeInfo(BrowserNodeType::ITunesPlaylist, shelf.name,
                                                          shelf.folder ? 2 : 0, shelf.folder ? 3 : 0));
        iTunes->setDisplayText(String());
        control->expandNode(iTunes);
        paint();
        drawn.opened = band(picture, iTunesTop, 1, drawn.rowStep);
        drawn.playlists = band(picture, iTunesTop + drawn.rowStep, int(std::size(kShelves)), drawn.rowStep);
        tree.teardown();
    });
    return drawn;
}

// The track list's rows in the window: the tops of the bands of its row
// colours in the column that shows the most of them.
size_t listRows(const TestSupport::XScreenshot& shot, int left, int width, int height)
{
    return RowPictures::rowColumn(shot, left, 3, 0, width, height, size_t(-1),
                                  {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                   rgb(SorvaneListControl::kSelectedRowColour)})
        .tops.size();
}

// With SORVANE_BROWSER_DUMP set, the window goes to a file of that name's
// prefix (for looking at a failure).
void dump(const TestSupport::XScreenshot& shot, int width, int height, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, shot, width, height);
}

// The library: four tracks of our own files and kGoneTracks of files that
// are not there; "Warm-up" holds two, the folder "Crates" holds "Digging"
// with one, "Peak time" holds three.
constexpr int kGoneTracks = 20000;
std::string libraryText(const fs::path& music, const std::vector<std::string>& files)
{
    std::string tracks;
    const auto add = [&](size_t id, const std::string& name, const fs::path& file) {
        const std::string key = std::to_string(id);
        tracks += "<key>" + key + "</key><dict><key>Track ID</key><integer>" + key +
                  "</integer><key>Name</key><string>" + name + "</string><key>Artist</key><string>Test</string>"
                  "<key>Location</key><string>file://" + xmlEscaped(file.string()) + "</string></dict>\n";
    };
    for (size_t i = 0; i < files.size(); ++i) add(i + 1, files[i], music / (files[i] + ".wav"));
    for (int i = 0; i < kGoneTracks; ++i)
        add(files.size() + 1 + size_t(i), "gone " + std::to_string(i), music / "gone" / (std::to_string(i) + ".wav"));
    const auto items = [](std::initializer_list<int> ids) {
        std::string s = "<key>Playlist Items</key><array>";
        for (int id : ids) s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
        return s + "</array>";
    };
    const auto list = [](const std::string& name, const std::string& id, const std::string& parent,
                         const std::string& body) {
        std::string s = "<dict><key>Name</key><string>" + name + "</string><key>Playlist Persistent ID</key><string>" +
                        id + "</string>";
        if (!parent.empty()) s += "<key>Parent Persistent ID</key><string>" + parent + "</string>";
        return s + body + "</dict>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Major Version</key><integer>1</integer>\n<key>Tracks</key><dict>\n" +
           tracks + "</dict><key>Playlists</key><array>\n" + list("Warm-up", "A1", "", items({1, 2})) +
           list("Crates", "F1", "", "<key>Folder</key><true/>") + list("Digging", "A2", "F1", items({3})) +
           list("Peak time", "A3", "", items({2, 3, 4})) + "</array></dict></plist>\n";
}

} // namespace

TEST(SorvaneBrowserLibrary, TheLibraryNodeShowsItsLoadingMarkThenItsPlaylistsAndTracks)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    const fs::path music = user.out("music");
    fs::create_directories(music);
    const std::vector<std::string> files = {"w1", "w2", "d1", "p1"};
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(TestSupport::writeWav16((music / (files[i] + ".wav")).string(),
                                            TestSupport::StereoSamples(2 * 44100, 0.02f * float(i + 1)), 44100));
    const fs::path library = user.out("library") / "iTunes Music Library.xml";
    fs::create_directories(library.parent_path());
    std::ofstream(library, std::ios::binary) << libraryText(music, files);
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.ITunesMusic\" Type=\"3\" Value=\"" << xmlEscaped(library.string()) << "\"></Entry>\n";

    const Drawn drawn = drawFromTheResources();
    ASSERT_FALSE(drawn.top.empty());
    ASSERT_FALSE(drawn.opened.empty());
    ASSERT_GT(drawn.iTunesRow, 0);

    Running run;
    run.pid = user.start("library", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("library.err"));
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    // A press of the button (1 the left, 5 the wheel down) at a window
    // position.
    const auto pressAt = [&](int x, int y, unsigned int button) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(button);
    };

    // The tree as it starts.
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        place = placeOf(drawn.top, now, main->width, main->height);
        return place.first >= 0;
    })) << "the tree's first rows as drawn here are not on the window\n"
        << logText(rootOf(user) / "Sorvane.log");

    // The "iTunes" row, brought into view by the wheel when the layout's
    // tree is shorter: one notch at a time, the next once the tree has
    // moved (a notch that moves nothing within the patience is its end).
    const int treeTop = std::max(0, place.second);
    const auto treeShot = [&] {
        return TestSupport::XScreenshot(server.display(), main->id, place.first, treeTop,
                                        std::min(200, main->width - place.first), main->height - treeTop);
    };
    const auto wheelUntil = [&](const auto& shown) {
        if (TreeWheel::shownUnturned(shown)) return;
        TreeWheel::pointerRests(
            [&] {
                int rootX = 0, rootY = 0;
                ::Window child = 0;
                XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), place.first + 60,
                                      place.second + drawn.rowStep, &rootX, &rootY, &child);
                TestSupport::XTestHand(server.display()).moveTo(rootX, rootY);
            },
            treeShot, shown, kPatience);
        for (int notch = 0; notch < 12 && !shown(); ++notch)
            if (!TreeWheel::notchTaken([&] { pressAt(place.first + 60, place.second + drawn.rowStep, 5); }, treeShot,
                                       shown, kPatience))
                break;
    };
    std::pair<int, int> row{-1, -1};
    const auto rowShown = [&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        row = placeOf(drawn.iTunes, now, std::min(main->width, place.first + 260), main->height);
        return row.first >= 0;
    };
    wheelUntil(rowShown);
    ASSERT_GE(row.first, 0) << (dump(shot(), main->width, main->height, ".itunes"), "") << "no iTunes row in view";

    // A click selects it and starts the read.
    const auto clicked = std::chrono::steady_clock::now();
    pressAt(row.first + 50, row.second + drawn.rowMiddle, 1);
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        return now.valid() && shownAt(drawn.loading, now, row);
    })) << (dump(shot(), main->width, main->height, ".loading"), "") << "no loading mark\n"
        << logText(rootOf(user) / "Sorvane.log");

    const double markSeen = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();

    // Read: the node open without its mark, and the track list shows the
    // library's tracks.
    size_t rows = 0;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        rows = listRows(now, place.first + 240, main->width, main->height);
        return shownAt(drawn.opened, now, row) && rows >= files.size();
    })) << (dump(shot(), main->width, main->height, ".opened"), "") << rows << " list rows\n"
        << logText(rootOf(user) / "Sorvane.log");
    const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
    std::printf("loading mark seen after %.2f s, the library shown after %.2f s\n", markSeen, read);

    // Its playlists and folder, below it, come into view with the wheel.
    std::pair<int, int> playlists{-1, -1};
    const auto playlistsShown = [&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        playlists = placeOf(drawn.playlists, now, std::min(main->width, place.first + 260), main->height);
        return playlists.first >= 0;
    };
    wheelUntil(playlistsShown);
    EXPECT_EQ(playlists.first, row.first) << (dump(shot(), main->width, main->height, ".playlists"), "")
                                          << "the playlists are not shown below the node";
    EXPECT_EQ(occurrences(logText(rootOf(user) / "Sorvane.log"), "Could not find iTunes library !"), 0u);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("library.err"));
}
