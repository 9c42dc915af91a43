// The browser's tree in the running program over a restart, and its
// Explorer nodes filling the track list. A user with a collection of three
// playlists opens Playlists and selects the second one, quits and starts
// again: the playlist is selected again, Playlists open, its tracks listed.
// A user with a music folder of WAV files and a playlist file selects the
// folder under Explorer: its three tracks are listed; the playlist file
// below it lists its two entries. Every tree row on the window, with its
// node icon, is the row this process draws from the program's resources.
// A user drags a track from the playlist's rows onto deck A: the deck
// loads it.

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
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserShortCutsForm.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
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

constexpr int kBandWidth = 150;
constexpr int kSeconds = 2;
constexpr int kFrames = 44100 * kSeconds;
const char16_t* const kPlaylists[] = {u"Alpha set", u"Beta set", u"Gamma set"};

class Engine : public BrowserEngine {
public:
    IAppBase* browserAppBase() override { return nullptr; }
    ControlManager* browserControls() override { return nullptr; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return nullptr; }
    ContentListAccessorBase* browserListAccessor() override { return nullptr; }
    SettingsStore* browserSettings() override { return &settings; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }
    SettingsStore settings;
};

Picture band(Hcy::UIA::Picture& picture, int top, int rows, int step, int width = kBandWidth)
{
    return RowPictures::cut(picture, 0, top, width, rows * step - 1);
}

// The tree as the program draws it, built here on the program's resources:
// `build` adds and opens nodes, then the rows from `firstRow` on are taken.
struct TreeRows {
    Picture rows;
    int rowStep = 0, rowMiddle = 0;
    // Where a click lands on each visible row's expander (x from the
    // tree's left), by row.
    std::vector<int> expanders;
};

TreeRows drawTree(const String& musicFolder, int firstRow, int rowCount,
                  const std::function<void(BrowserStdTree&, SorvaneTreeControl&)>& build)
{
    TreeRows drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        constexpr int32_t kWidth = 222, kHeight = 600;
        initSettingsRegistry();
        Engine engine;
        if (!musicFolder.empty())
            engine.settings.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{musicFolder + u"/"}),
                                     true);
        {
            BrowserStdTree tree;
            tree.setContext(&engine, nullptr);
            tree.setResourceManager(&resources);
            tree.setSize(Hcy::TKL::Size{kWidth, kHeight});
            tree.initControls();
            tree.selectPath(u"$COLLECTION");
            SorvaneTreeControl* control = tree.treeControl();
            tree.updateBackground();
            build(tree, *control);
            Hcy::UIA::Picture picture;
            picture.resize(kWidth, kHeight, true);
            picture.fill(0xFF000000);
            tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
            const Hcy::UIA::Rect view = control->viewport();
            drawn.rowStep = control->rowStep();
            drawn.rowMiddle = control->rowHeight() / 2;
            drawn.rows = band(picture, view.top + firstRow * drawn.rowStep, rowCount, drawn.rowStep);
            for (int row = firstRow; row < firstRow + rowCount; ++row) {
                int at = -1;
                const int middle = view.top + row * drawn.rowStep + drawn.rowMiddle;
                for (int x = view.left; x < view.left + 120 && at < 0; ++x) {
                    bool onIcon = false;
                    if (control->hitTest(Hcy::UIA::Point{x, middle}, &onIcon) && onIcon) at = x + 2 - view.left;
                }
                drawn.expanders.push_back(at);
            }
            tree.teardown();
        }
    });
    return drawn;
}

// The favourites bar's first slot holding the playlist `name` (icon 0),
// not lit, as the bar draws it: its icon and the start of its button.
Picture drawFavouriteSlot(const String& name)
{
    Picture out;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        {
            BrowserShortCutsForm bar;
            bar.setResourceManager(&resources);
            if (bar.loadResource(BrowserShortCutsForm::kForm)) {
                bar.initControls();
                auto* button =
                    dynamic_cast<Hcy::TKL::SwitchControl*>(bar.findControl(BrowserShortCutsForm::kButtons[0]));
                auto* icon =
                    dynamic_cast<Hcy::TKL::SwitchControl*>(bar.findControl(BrowserShortCutsForm::kIcons[0]));
                if (button && icon) {
                    button->setTextString(name);
                    button->setValue(0);
                    icon->setValue(0);
                    bar.updateBackground();
                    const Hcy::TKL::Size size = bar.getSize();
                    Hcy::UIA::Picture picture;
                    picture.resize(size.width, size.height, true);
                    picture.fill(0xFF000000);
                    bar.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
                    out.width = 80;
                    out.height = 17;
                    for (int y = 0; y < out.height; ++y)
                        for (int x = 0; x < out.width; ++x) out.pixels.push_back(rgb(picture.pixel(x, y)));
                }
            }
        }
    });
    return out;
}

// The number of track-list rows on the window: the bands of the list's row
// colours counted down each column right of the tree, from the browser's
// top. A column crossing a cell's text sees more bands than rows, one
// through the list's margins sees each row once: the count most columns
// see.
size_t listRowsIn(const TestSupport::XScreenshot& shot, int left, int top, int width, int height)
{
    const uint32_t even = rgb(SorvaneListControl::kRowColour);
    const uint32_t odd = rgb(SorvaneListControl::kOddRowColour);
    const uint32_t selected = rgb(SorvaneListControl::kSelectedRowColour);
    std::map<size_t, int> columns;
    for (int x = left; x < width; x += 3) {
        size_t bands = 0;
        uint32_t previous = 0;
        for (int y = std::max(top, 0); y < height; ++y) {
            const uint32_t p = rgb(shot.pixel(x, y));
            const bool row = p == even || p == odd || p == selected;
            if (row && p != previous) ++bands;
            previous = row ? p : 0;
        }
        if (bands > 0) ++columns[bands];
    }
    size_t most = 0;
    int seen = 0;
    for (const auto& [bands, count] : columns)
        if (count > seen) {
            most = bands;
            seen = count;
        }
    return most;
}

// The tops of the track list's rows in the column right of the tree that
// sees `wanted` of them (a column through the list's margin).
std::vector<int> listRowTops(const TestSupport::XScreenshot& shot, int left, int top, int width, int height,
                             size_t wanted)
{
    RowPictures::RowColumn column = RowPictures::rowColumn(
        shot, left, 3, top, width, height, wanted,
        {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
         rgb(SorvaneListControl::kSelectedRowColour)});
    return column.tops.size() == wanted ? column.tops : std::vector<int>{};
}

void dump(const TestSupport::XScreenshot& shot, int width, int height, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, shot, width, height);
}

std::string dirOf(const fs::path& folder)
{
    std::string dir;
    for (char c : folder.string() + "/") dir += c == '/' ? std::string("//") : std::string(1, c);
    return dir;
}

// A collection-format file of the tracks (no length or size: the program
// reads them) with the playlists, each of the tracks at its indexes.
void writeCollectionFile(const fs::path& file, const fs::path& music, const std::vector<std::string>& tracks,
                         const std::vector<std::pair<std::string, std::vector<size_t>>>& playlists)
{
    const std::string dir = dirOf(music);
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        << "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n"
        << "<MUSICFOLDERS></MUSICFOLDERS>\n<COLLECTION ENTRIES=\"" << tracks.size() << "\">\n";
    for (const std::string& track : tracks)
        out << "<ENTRY TITLE=\"" << track << "\" ARTIST=\"Test\"><LOCATION DIR=\"" << dir << "\" FILE=\"" << track
            << ".wav\" VOLUME=\"\"></LOCATION><INFO PLAYTIME=\"" << kSeconds << "\"></INFO></ENTRY>\n";
    out << "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"" << playlists.size()
        << "\">\n";
    for (const auto& [name, members] : playlists) {
        out << "<NODE TYPE=\"PLAYLIST\" NAME=\"" << name << "\"><PLAYLIST ENTRIES=\"" << members.size()
            << "\" TYPE=\"LIST\">";
        for (size_t track : members)
            out << "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" << dir << tracks[track] << ".wav\"/></ENTRY>";
        out << "</PLAYLIST></NODE>\n";
    }
    out << "</SUBNODES></NODE>\n</PLAYLISTS>\n</KXL>\n";
}

void writeWavs(const fs::path& music, const std::vector<std::string>& names)
{
    fs::create_directories(music);
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(TestSupport::writeWav16((music / (names[i] + ".wav")).string(),
                                            TestSupport::StereoSamples(kFrames, 0.02f * float(i + 1)), 44100));
}

// The running program's window and the hand on it.
struct Window {
    Screen& screen;
    const TestSupport::XvfbTestServer& server;
    Shown main;
    TestSupport::XScreenshot shot() const
    {
        return TestSupport::XScreenshot(server.display(), main.id, 0, 0, main.width, main.height);
    }
    std::pair<int, int> find(const Picture& picture) const
    {
        TestSupport::XScreenshot now = shot();
        return now.valid() ? placeOf(picture, now, main.width, main.height) : std::pair<int, int>{-1, -1};
    }
    void click(int x, int y, int button = 1) const
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(button);
    }
    // Brings the rows into view with the wheel over the tree at (x, y), one
    // notch at a time, the next only once the tree has moved: a busy machine
    // takes a notch late, and notches sent on a timer pile up and scroll past
    // the rows. A notch that moves nothing within the patience is the tree's
    // end. `tree` is the tree's first row as found at the start.
    bool scrollTo(const Picture& picture, std::pair<int, int>& at, int x, int y, std::pair<int, int> tree) const
    {
        const int top = std::max(0, tree.second);
        const auto treeShot = [&] {
            return TestSupport::XScreenshot(server.display(), main.id, tree.first, top,
                                            std::min(200, main.width - tree.first), main.height - top);
        };
        const auto found = [&] { return (at = find(picture)).first >= 0; };
        // The pointer goes over the tree first and the tree settles.
        const auto point = [&] {
            int rootX = 0, rootY = 0;
            ::Window child = 0;
            XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
            TestSupport::XTestHand(server.display()).moveTo(rootX, rootY);
        };
        TreeWheel::pointerRests(point, treeShot, found, kPatience);
        for (int notch = 0; notch < 20; ++notch) {
            if (found()) return true;
            if (!TreeWheel::notchTaken([&] { click(x, y, 5); }, treeShot, found, kPatience)) break;
        }
        return (at = find(picture)).first >= 0;
    }
    // The tree wheeled back to its top, one notch at a time until it stands,
    // and its first row (Track Collection) clicked: true once the tree's
    // first rows show as `top` shows them (the collection selected) at
    // `tree`, where they were at the start.
    bool selectFirstRow(const Picture& top, std::pair<int, int> tree, int x, int y) const
    {
        const int from = std::max(0, tree.second);
        const auto treeShot = [&] {
            return TestSupport::XScreenshot(server.display(), main.id, tree.first, from,
                                            std::min(200, main.width - tree.first), main.height - from);
        };
        const auto never = [] { return false; };
        for (int notch = 0; notch < 30; ++notch)
            if (!TreeWheel::notchTaken([&] { click(x, y, 4); }, treeShot, never, std::chrono::seconds(3))) break;
        click(tree.first + 70, tree.second + 4);
        return eventually([&] { return find(top) == tree; });
    }
    // The list's rows right of the tree whose first row is at (left, top).
    size_t listRows(std::pair<int, int> tree) const
    {
        TestSupport::XScreenshot now = shot();
        return now.valid() ? listRowsIn(now, tree.first + 240, tree.second - 40, main.width, main.height) : 0;
    }
};

// A press at (fromX, fromY) on the root window carried to (toX, toY) a step
// at a time as a hand moves, resting there until the target takes the
// offer, then let go.
void dragWithHand(const TestSupport::XvfbTestServer& server, int fromX, int fromY, int toX, int toY)
{
    TestSupport::XTestHand hand(server.display());
    // The press selects the row and arms the drag.
    hand.moveTo(fromX, fromY);
    hand.button(1, true);
    constexpr int kSteps = 24;
    for (int step = 1; step <= kSteps; ++step) {
        hand.moveTo(fromX + (toX - fromX) * step / kSteps, fromY + (toY - fromY) * step / kSteps);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    for (int wiggle = 0; wiggle < 6; ++wiggle) {
        hand.moveTo(toX + (wiggle & 1), toY);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    hand.button(1, false);
}

} // namespace

TEST(SorvaneBrowserTreeKept, APlaylistSelectedAtQuitIsSelectedWithItsTracksAtTheNextStart)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    writeNullDeviceSettings(user);
    const fs::path music = user.out("music");
    const std::vector<std::string> files = {"a1", "b1", "b2", "b3", "c1", "c2"};
    writeWavs(music, files);
    writeCollectionFile(rootOf(user) / "collection.kxl", music, files,
                        {{"Alpha set", {0}}, {"Beta set", {1, 2, 3}}, {"Gamma set", {4, 5}}});

    // As it starts: the collection selected, its icons; then Playlists
    // open with the second playlist selected.
    const TreeRows collapsed = drawTree({}, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    const TreeRows opened = drawTree({}, 0, 4, [](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$PLAYLISTS"));
        for (const char16_t* name : kPlaylists)
            tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                             BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, name, 0));
        tree.selectPath(BrowserStdTree::treePathOfPlaylist(kPlaylists[1], false));
    });
    // At the next start the tree scrolls the selected row into view: the
    // three playlists' rows, the second selected.
    const TreeRows playlists = drawTree({}, 2, 3, [](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$PLAYLISTS"));
        for (const char16_t* name : kPlaylists)
            tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                             BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, name, 0));
        tree.selectPath(BrowserStdTree::treePathOfPlaylist(kPlaylists[1], false));
    });
    ASSERT_FALSE(playlists.rows.empty());
    ASSERT_FALSE(collapsed.rows.empty());
    ASSERT_FALSE(opened.rows.empty());
    ASSERT_GE(collapsed.expanders[1], 0) << "no expander on the drawn Playlists row";

    std::pair<int, int> place{-1, -1};
    {
        Running run;
        run.pid = user.start("first", server.display());
        const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
        ASSERT_TRUE(main) << readAll(user.out("first.err"));
        const Window window{screen, server, *main};
        ASSERT_TRUE(eventually([&] { return (place = window.find(collapsed.rows)).first >= 0; }))
            << (dump(window.shot(), main->width, main->height, ".kept-start"), "")
            << "the tree's first rows with their icons as drawn here are not on the window\n"
            << logText(rootOf(user) / "Sorvane.log");
        window.click(place.first + collapsed.expanders[1], place.second + collapsed.rowStep + collapsed.rowMiddle);
        ASSERT_TRUE(eventually([&] { return window.find(collapsed.rows) != place; })) << "Playlists did not open";
        window.click(place.first + 70, place.second + 3 * collapsed.rowStep + collapsed.rowMiddle);
        EXPECT_TRUE(eventually([&] { return window.find(opened.rows) == place && window.listRows(place) == 3; }))
            << (dump(window.shot(), main->width, main->height, ".kept-selected"), "") << "the playlist is not shown";
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("first.err"));
    }

    // The next start: the same playlist selected, Playlists open, its three
    // tracks listed.
    Running run;
    run.pid = user.start("second", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("second.err"));
    const Window window{screen, server, *main};
    std::pair<int, int> again{-1, -1};
    size_t rows = 0;
    EXPECT_TRUE(eventually([&] {
        again = window.find(playlists.rows);
        rows = again.first >= 0 ? window.listRows(again) : 0;
        return again.first >= 0 && rows == 3;
    })) << (dump(window.shot(), main->width, main->height, ".kept-again"), "") << "tree at " << again.first << ","
        << again.second << ", " << rows << " rows\n"
        << logText(rootOf(user) / "Sorvane.log");
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("second.err"));
}

TEST(SorvaneBrowserTreeKept, AMusicFolderListsItsWavFilesAndItsPlaylistFileItsEntries)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    // The node shows the folder's whole path: a short one.
    char shortName[] = "/tmp/fXXXXXX";
    ASSERT_NE(::mkdtemp(shortName), nullptr);
    struct Removed {
        fs::path path;
        ~Removed()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } holder{shortName};
    const fs::path music = shortName;
    const std::vector<std::string> files = {"a1", "b2", "c3"};
    writeWavs(music, files);
    std::ofstream(music / "notes.txt") << "not audio";
    writeCollectionFile(music / "Set.kxl", music, {"c3", "a1"}, {{"Set", {0, 1}}});
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n";

    const String folder = Hcy::GP::pathFromNative(music.string());
    const String sep(1, BrowserStdTree::kSeparator);
    const String musicFolders = String(u"$EXPLORER") + sep + u"Music Folders";
    const String musicPath = musicFolders + sep + folder;
    const TreeRows top = drawTree(folder, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    // Explorer open: Demo Content (row 3), Music Folders (row 4).
    const TreeRows musicFoldersRow = drawTree(folder, 4, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
    });
    const TreeRows musicRow = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
    });
    // The folder selected, then open with its playlist file (icons 0/0).
    const TreeRows musicSelected = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
        tree.selectPath(musicPath);
    });
    const TreeRows setRowShown = drawTree(folder, 5, 2, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
        tree.selectPath(musicPath);
        tree.findNode(musicPath)->expanded = true;
        tree.fillNode(musicPath, {{BrowserNodeType::ExplorerPlaylist, u"Set", 0, 0}}, true);
    });
    const TreeRows setRow = drawTree(folder, 5, 2, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
        tree.findNode(musicPath)->expanded = true;
        tree.fillNode(musicPath, {{BrowserNodeType::ExplorerPlaylist, u"Set", 0, 0}}, true);
        tree.selectPath(String(u"$EXPLORERPLAYLIST") + sep + u"Music Folders" + sep + folder + sep + u"Set");
    });
    for (const TreeRows* drawn : {&top, &musicFoldersRow, &musicRow, &musicSelected, &setRowShown, &setRow})
        ASSERT_FALSE(drawn->rows.empty());
    ASSERT_GE(top.expanders[2], 0);
    ASSERT_GE(musicFoldersRow.expanders[0], 0);
    ASSERT_GE(musicRow.expanders[0], 0);

    Running run;
    run.pid = user.start("explorer", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("explorer.err"));
    const Window window{screen, server, *main};
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = window.find(top.rows)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(rootOf(user) / "Sorvane.log");
    const int wheelX = place.first + 70, wheelY = place.second + top.rowStep;

    window.click(place.first + top.expanders[2], place.second + 2 * top.rowStep + top.rowMiddle);
    std::pair<int, int> row{-1, -1};
    ASSERT_TRUE(window.scrollTo(musicFoldersRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".mf"), "") << "no Music Folders row";
    window.click(row.first + musicFoldersRow.expanders[0], row.second + top.rowMiddle);
    ASSERT_TRUE(window.scrollTo(musicRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".music"), "") << "no music folder row";

    // The folder's row clicked (beside its expander): selected, its three
    // WAV files listed.
    window.click(row.first + 100, row.second + top.rowMiddle);
    size_t rows = 0;
    EXPECT_TRUE(eventually([&] { return window.find(musicSelected.rows) == row && (rows = window.listRows(place)) == 3; }))
        << (dump(window.shot(), main->width, main->height, ".folder"), "") << rows << " rows listed\n"
        << logText(rootOf(user) / "Sorvane.log");

    // Opened: the playlist file below it; clicked, its two entries listed.
    window.click(row.first + musicRow.expanders[0], row.second + top.rowMiddle);
    std::pair<int, int> setAt{-1, -1};
    // The layout's tree is a few rows high: the wheel brings the file's row
    // into view.
    ASSERT_TRUE(window.scrollTo(setRowShown.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".setshown"), "") << "no playlist file row";
    window.click(row.first + 100, row.second + top.rowStep + top.rowMiddle);
    EXPECT_TRUE(eventually([&] {
        setAt = window.find(setRow.rows);
        return setAt == row && (rows = window.listRows(place)) == 2;
    })) << (dump(window.shot(), main->width, main->height, ".set"), "") << rows << " rows listed, file row at "
        << setAt.first << "," << setAt.second << "\n"
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("explorer.err"));
}

TEST(SorvaneBrowserListDrag, ATrackDraggedFromTheListOntoDeckALoadsThere)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    writeNullDeviceSettings(user);
    // The deck's load is told in the log at trace level.
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    const fs::path music = user.out("music");
    const std::vector<std::string> files = {"a1", "b1", "b2", "b3", "c1", "c2"};
    writeWavs(music, files);
    writeCollectionFile(rootOf(user) / "collection.kxl", music, files,
                        {{"Alpha set", {0}}, {"Beta set", {1, 2, 3}}, {"Gamma set", {4, 5}}});
    const TreeRows collapsed = drawTree({}, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    ASSERT_FALSE(collapsed.rows.empty());
    ASSERT_GE(collapsed.expanders[1], 0);

    Running run;
    run.pid = user.start("drag", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("drag.err"));
    const Window window{screen, server, *main};
    const fs::path log = rootOf(user) / "Sorvane.log";
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = window.find(collapsed.rows)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(log);
    window.click(place.first + collapsed.expanders[1], place.second + collapsed.rowStep + collapsed.rowMiddle);
    ASSERT_TRUE(eventually([&] { return window.find(collapsed.rows) != place; })) << "Playlists did not open";
    window.click(place.first + 70, place.second + 3 * collapsed.rowStep + collapsed.rowMiddle);
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        tops = listRowTops(now, place.first + 240, place.second - 40, main->width, main->height, 3);
        return tops.size() == 3;
    })) << (dump(window.shot(), main->width, main->height, ".dragrows"), "") << "the playlist's rows are not shown";

    // The second row ("b2") pressed, carried over deck A's waveform, let go
    // there.
    const auto toRoot = [&](int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        return std::pair<int, int>{rootX, rootY};
    };
    const auto [fromX, fromY] = toRoot(place.first + 330, tops[1] + 6);
    const auto [toX, toY] = toRoot(main->width / 6, main->height / 3);
    dragWithHand(server, fromX, fromY, toX, toY);
    EXPECT_TRUE(eventually([&] { return logText(log).find("Execute load Deck: b2") != std::string::npos; }))
        << (dump(window.shot(), main->width, main->height, ".dropped"), "") << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("drag.err"));
}

TEST(SorvaneBrowserListDrag, ATrackDraggedOntoAFavouriteSlotLandsInItsPlaylist)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    fs::create_directories(rootOf(user));
    const fs::path music = user.out("music");
    const std::vector<std::string> files = {"a1", "b1", "b2", "b3", "c1", "c2"};
    writeWavs(music, files);
    writeCollectionFile(rootOf(user) / "collection.kxl", music, files,
                        {{"Alpha set", {0}}, {"Beta set", {1, 2, 3}}, {"Gamma set", {4}}});
    // The first favourite holds "Gamma set" (its key in the stored form).
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Shortcuts\" Type=\"7\" Value=\"$PLAYLIST/tGamma set\"></Entry>\n";
    const TreeRows collapsed = drawTree({}, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    const Picture slot = drawFavouriteSlot(u"Gamma set");
    ASSERT_FALSE(collapsed.rows.empty());
    ASSERT_FALSE(slot.empty());

    Running run;
    run.pid = user.start("favourite", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("favourite.err"));
    const Window window{screen, server, *main};
    const fs::path log = rootOf(user) / "Sorvane.log";
    std::pair<int, int> place{-1, -1}, slotAt{-1, -1};
    ASSERT_TRUE(eventually([&] {
        place = window.find(collapsed.rows);
        slotAt = window.find(slot);
        return place.first >= 0 && slotAt.first >= 0;
    })) << (dump(window.shot(), main->width, main->height, ".favstart"), "")
        << "the tree's rows or the slot of \"Gamma set\" as drawn here are not on the window\n"
        << logText(log);
    // Beta set's rows.
    window.click(place.first + collapsed.expanders[1], place.second + collapsed.rowStep + collapsed.rowMiddle);
    ASSERT_TRUE(eventually([&] { return window.find(collapsed.rows) != place; })) << "Playlists did not open";
    window.click(place.first + 70, place.second + 3 * collapsed.rowStep + collapsed.rowMiddle);
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        tops = listRowTops(now, place.first + 240, place.second - 40, main->width, main->height, 3);
        return tops.size() == 3;
    })) << "the playlist's rows are not shown";

    // Its first row dragged onto the slot: the track lands in Gamma set.
    const auto toRoot = [&](int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        return std::pair<int, int>{rootX, rootY};
    };
    const auto [fromX, fromY] = toRoot(place.first + 330, tops[0] + 6);
    const auto [toX, toY] = toRoot(slotAt.first + 40, slotAt.second + 8);
    dragWithHand(server, fromX, fromY, toX, toY);

    // A click on the slot shows Gamma set: its track and the one dropped
    // (Beta set shows three).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    window.click(slotAt.first + 40, slotAt.second + 8);
    size_t rows = 0;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        rows = listRowTops(now, place.first + 240, place.second - 40, main->width, main->height, 2).size();
        return rows == 2;
    })) << (dump(window.shot(), main->width, main->height, ".favdropped"), "") << rows << " rows\n"
        << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("favourite.err"));
}

namespace {

// A folder of WAV files with sub-folders, offered as the user's music
// folder, and the way to it in the running program's tree: Explorer open,
// Music Folders open, the folder's row clicked, its own files listed.
struct ExplorerFolderRun {
    // The node shows the folder's whole path: a short one.
    ExplorerFolderRun()
    {
        char name[] = "/tmp/fXXXXXX";
        if (::mkdtemp(name)) folder = name;
    }
    ~ExplorerFolderRun()
    {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
    ExplorerFolderRun(const ExplorerFolderRun&) = delete;
    ExplorerFolderRun& operator=(const ExplorerFolderRun&) = delete;
    fs::path folder;
};

// The top-level windows on the screen that are viewable, with their boxes
// (screen coordinates, as MenuBox: inclusive).
std::vector<ProgramScreen::MenuBox> viewableTopLevels(Display* x)
{
    std::vector<ProgramScreen::MenuBox> boxes;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return boxes;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable)
            boxes.push_back({a.x, a.y, a.x + a.width - 1, a.y + a.height - 1});
    }
    if (children) XFree(children);
    return boxes;
}

// The stored collection's track files, by name.
size_t storedTracks(const fs::path& kxl, const std::vector<std::string>& names)
{
    const std::string text = readAll(kxl);
    size_t found = 0;
    for (const std::string& name : names)
        if (text.find("FILE=\"" + name + ".wav\"") != std::string::npos) ++found;
    return found;
}

} // namespace

// A user right-clicks a folder under Explorer > Music Folders and chooses
// "Import to Collection": the folder's WAV files and those of its
// sub-folders, all levels down, are added to the collection (the log says
// so), Track Collection then lists them, and the collection file written at
// quit holds them.
TEST(SorvaneBrowserTreeKept, ImportToCollectionOnAnExplorerFolderAddsItsTracksAllTheWayDown)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExplorerFolderRun temporary;
    ASSERT_FALSE(temporary.folder.empty());
    const fs::path music = temporary.folder;
    writeWavs(music, {"a1", "b2", "c3"});
    writeWavs(music / "sub", {"d4"});
    writeWavs(music / "sub" / "deeper", {"e5", "f6"});
    User user;
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n";

    const String folder = Hcy::GP::pathFromNative(music.string());
    const String sep(1, BrowserStdTree::kSeparator);
    const String musicFolders = String(u"$EXPLORER") + sep + u"Music Folders";
    const String musicPath = musicFolders + sep + folder;
    const TreeRows top = drawTree(folder, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    const TreeRows musicFoldersRow = drawTree(folder, 4, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
    });
    const TreeRows musicRow = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
    });
    const TreeRows musicSelected = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
        tree.selectPath(musicPath);
    });
    for (const TreeRows* drawn : {&top, &musicFoldersRow, &musicRow, &musicSelected})
        ASSERT_FALSE(drawn->rows.empty());
    ASSERT_GE(top.expanders[2], 0);
    ASSERT_GE(musicFoldersRow.expanders[0], 0);

    Running run;
    run.pid = user.start("import", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("import.err"));
    const Window window{screen, server, *main};
    const fs::path log = rootOf(user) / "Sorvane.log";
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = window.find(top.rows)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(log);
    EXPECT_EQ(window.listRows(place), 0u) << "a new user's collection is empty";
    const int wheelX = place.first + 70, wheelY = place.second + top.rowStep;

    window.click(place.first + top.expanders[2], place.second + 2 * top.rowStep + top.rowMiddle);
    std::pair<int, int> row{-1, -1};
    ASSERT_TRUE(window.scrollTo(musicFoldersRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".imf"), "") << "no Music Folders row";
    window.click(row.first + musicFoldersRow.expanders[0], row.second + top.rowMiddle);
    ASSERT_TRUE(window.scrollTo(musicRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".imusic"), "") << "no music folder row";
    window.click(row.first + 100, row.second + top.rowMiddle);
    size_t rows = 0;
    ASSERT_TRUE(eventually([&] { return window.find(musicSelected.rows) == row && (rows = window.listRows(place)) == 3; }))
        << (dump(window.shot(), main->width, main->height, ".ifolder"), "") << rows << " rows listed\n"
        << logText(log);

    // The folder's menu: "Refresh", then "Import to Collection".
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    const ::Window root = DefaultRootWindow(screen.x());
    window.click(row.first + 100, row.second + top.rowMiddle, 3);
    ProgramScreen::MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = ProgramScreen::menuBox(server.display(), root, screenWidth, screenHeight)).found(); }))
        << "no menu on the folder's row";
    {
        TestSupport::XTestHand hand(server.display());
        ASSERT_GT(ProgramScreen::chooseLitEntry(hand, server.display(), root, box, 1), 1)
            << "the folder's menu has no second entry";
    }
    // While the import runs its progress shows; it may be over before a
    // look can catch it: the log tells of it in any case.
    bool progressSeen = false;
    EXPECT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (w.title == "Importing Folder") progressSeen = true;
        return logText(log).find("6 track(s) imported to the collection") != std::string::npos;
    })) << logText(log);
    std::cout << "the import's progress was " << (progressSeen ? "" : "not ") << "caught on the screen\n";

    // Track Collection, the tree's first row, lists the six tracks.
    ASSERT_TRUE(window.selectFirstRow(top.rows, place, wheelX, wheelY))
        << (dump(window.shot(), main->width, main->height, ".itop"), "") << "Track Collection was not selected again";
    EXPECT_TRUE(eventually([&] { return (rows = window.listRows(place)) == 6; }))
        << (dump(window.shot(), main->width, main->height, ".icollection"), "") << rows
        << " rows listed in the collection\n"
        << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("import.err"));
    EXPECT_EQ(storedTracks(rootOf(user) / "collection.kxl", {"a1", "b2", "c3", "d4", "e5", "f6"}), 6u)
        << readAll(rootOf(user) / "collection.kxl");
}

// The same folder's rows selected (a double click on its tree row selects
// them all), then the list's menu "Import to Collection..." > "as Tracks":
// the three files listed are added to the collection, and only they.
TEST(SorvaneBrowserTreeKept, ImportToCollectionAsTracksOnSelectedExplorerRowsAddsThem)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExplorerFolderRun temporary;
    ASSERT_FALSE(temporary.folder.empty());
    const fs::path music = temporary.folder;
    writeWavs(music, {"a1", "b2", "c3"});
    writeWavs(music / "sub", {"d4"});
    User user;
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n";

    const String folder = Hcy::GP::pathFromNative(music.string());
    const String sep(1, BrowserStdTree::kSeparator);
    const String musicFolders = String(u"$EXPLORER") + sep + u"Music Folders";
    const String musicPath = musicFolders + sep + folder;
    const TreeRows top = drawTree(folder, 0, 3, [](BrowserStdTree&, SorvaneTreeControl&) {});
    const TreeRows musicFoldersRow = drawTree(folder, 4, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
    });
    const TreeRows musicRow = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
    });
    const TreeRows musicSelected = drawTree(folder, 5, 1, [&](BrowserStdTree& tree, SorvaneTreeControl& control) {
        control.expandNode(tree.findNode(u"$EXPLORER"));
        control.expandNode(tree.findNode(musicFolders));
        tree.selectPath(musicPath);
    });
    for (const TreeRows* drawn : {&top, &musicFoldersRow, &musicRow, &musicSelected})
        ASSERT_FALSE(drawn->rows.empty());
    ASSERT_GE(top.expanders[2], 0);
    ASSERT_GE(musicFoldersRow.expanders[0], 0);

    Running run;
    run.pid = user.start("rows", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("rows.err"));
    const Window window{screen, server, *main};
    const fs::path log = rootOf(user) / "Sorvane.log";
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = window.find(top.rows)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(log);
    const int wheelX = place.first + 70, wheelY = place.second + top.rowStep;
    window.click(place.first + top.expanders[2], place.second + 2 * top.rowStep + top.rowMiddle);
    std::pair<int, int> row{-1, -1};
    ASSERT_TRUE(window.scrollTo(musicFoldersRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".rmf"), "") << "no Music Folders row";
    window.click(row.first + musicFoldersRow.expanders[0], row.second + top.rowMiddle);
    ASSERT_TRUE(window.scrollTo(musicRow.rows, row, wheelX, wheelY, place))
        << (dump(window.shot(), main->width, main->height, ".rmusic"), "") << "no music folder row";
    window.click(row.first + 100, row.second + top.rowMiddle);
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] {
        if (window.find(musicSelected.rows) != row) return false;
        TestSupport::XScreenshot now = window.shot();
        tops = now.valid() ? listRowTops(now, place.first + 240, place.second - 40, main->width, main->height, 3)
                           : std::vector<int>{};
        return tops.size() == 3;
    })) << (dump(window.shot(), main->width, main->height, ".rfolder"), "") << "the folder's rows are not listed\n"
        << logText(log);

    // All three rows selected: each shows the selected row's colour.
    const auto allSelected = [&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        for (int rowTop : tops)
            if (rgb(now.pixel(place.first + 330, rowTop + 2)) != rgb(SorvaneListControl::kSelectedRowColour))
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 3 && !allSelected(); ++attempt) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), row.first + 100,
                              row.second + top.rowMiddle, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.clicks(1, 2);
        TestSupport::eventually(allSelected, std::chrono::seconds(5));
    }
    ASSERT_TRUE(allSelected()) << (dump(window.shot(), main->width, main->height, ".rselected"), "")
                               << "the double click did not select the folder's rows";

    // The list's menu on the first row; the pointer walks down it until
    // the entry with the submenu opens its submenu beside it.
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    const ::Window root = DefaultRootWindow(screen.x());
    window.click(place.first + 330, tops[0] + 6, 3);
    ProgramScreen::MenuBox box;
    ASSERT_TRUE(eventually([&] { return (box = ProgramScreen::menuBox(server.display(), root, screenWidth, screenHeight)).found(); }))
        << "no menu on the list's row";
    const std::vector<ProgramScreen::MenuBox> before = viewableTopLevels(screen.x());
    const auto submenu = [&] {
        for (const ProgramScreen::MenuBox& b : viewableTopLevels(screen.x())) {
            bool known = false;
            for (const ProgramScreen::MenuBox& o : before)
                known = known || (o.left == b.left && o.top == b.top && o.right == b.right && o.bottom == b.bottom);
            if (!known && (b.left >= box.right - 8 || b.right <= box.left + 8)) return b;
        }
        return ProgramScreen::MenuBox{};
    };
    TestSupport::XTestHand hand(server.display());
    ProgramScreen::MenuBox sub;
    for (int y = box.top + 2; y < box.bottom && !sub.found(); y += 4) {
        hand.moveTo(box.left + 12, y);
        TestSupport::eventually([&] { return (sub = submenu()).found(); }, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(sub.found()) << "no submenu opened from the list's menu";
    // "as Tracks", its first entry.
    ProgramScreen::MenuBox inner{sub.left + 1, sub.top + 1, sub.right - 1, sub.bottom - 1};
    ASSERT_GT(ProgramScreen::chooseLitEntry(hand, server.display(), root, inner, 0), 0) << "no entry lit in the submenu";
    EXPECT_TRUE(eventually([&] {
        return logText(log).find("3 track(s) imported to the collection") != std::string::npos;
    })) << logText(log);

    ASSERT_TRUE(window.selectFirstRow(top.rows, place, wheelX, wheelY))
        << (dump(window.shot(), main->width, main->height, ".rtop"), "") << "Track Collection was not selected again";
    size_t rows = 0;
    EXPECT_TRUE(eventually([&] { return (rows = window.listRows(place)) == 3; }))
        << (dump(window.shot(), main->width, main->height, ".rcollection"), "") << rows
        << " rows listed in the collection\n"
        << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("rows.err"));
    const fs::path kxl = rootOf(user) / "collection.kxl";
    EXPECT_EQ(storedTracks(kxl, {"a1", "b2", "c3"}), 3u) << readAll(kxl);
    EXPECT_EQ(storedTracks(kxl, {"d4"}), 0u) << "a file of a sub-folder, not listed, was added";
}
