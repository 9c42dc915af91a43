// The browser's track list and tree in the running program, driven as a
// user drives them: an Explorer folder whose five files were made in a
// shuffled order lists them in name order; a click on the Title header
// sorts the list by title (the header standing out, the sort arrow drawn)
// and a second click reverses it; a row's find-related button on its
// Artist cell shows the collection's tracks of that artist, the artist in
// the search field; and once a click gave the tree the keyboard, Down, Up,
// Right, Left and Enter move its selection and open and close its nodes.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <chrono>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::rgb;

void dump(const std::string& display, ::Window window, int width, int height, const char* suffix)
{
    RowPictures::dumpWindowWhereAsked("SORVANE_BROWSER_DUMP", suffix, display, window, width, height);
}

// The stored form of a tree path: the separator as "/t", a "/" as "//".
std::string storedPath(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == char(BrowserStdTree::kSeparator)) out += "/t";
        else if (c == '/') out += "//";
        else out += c;
    }
    return out;
}

// The main window and the hand of the test on it.
struct Window {
    Screen& screen;
    const std::string& display;
    Shown main;
    TestSupport::XScreenshot shot() const
    {
        return TestSupport::XScreenshot(display, main.id, 0, 0, main.width, main.height);
    }
    std::pair<int, int> toRoot(int x, int y) const
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main.id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        return {rootX, rootY};
    }
    void click(int x, int y, int pauseMs = 0) const
    {
        const auto [rx, ry] = toRoot(x, y);
        TestSupport::XTestHand hand(display);
        hand.moveTo(rx, ry);
        if (pauseMs > 0) hand.click(1, pauseMs);
        else hand.click(1);
    }
    void tap(KeySym key) const { TestSupport::XTestHand(display).tap(key); }
    void dumpTo(const char* suffix) const { dump(display, main.id, main.width, main.height, suffix); }
};

// The browser's track list in the window: where its rows start (the
// first column of a run of the rows' colours right of the tree) and the
// tops of its rows, found down a column inside its "#" cells.
struct ListRows {
    int left = -1;
    std::vector<int> tops;
};

bool isRowColour(uint32_t p)
{
    p = rgb(p);
    return p == rgb(SorvaneListControl::kRowColour) || p == rgb(SorvaneListControl::kOddRowColour) ||
           p == rgb(SorvaneListControl::kSelectedRowColour);
}

ListRows listRows(const TestSupport::XScreenshot& shot, int width, int height, size_t wanted)
{
    ListRows rows;
    RowPictures::RowColumn column = RowPictures::rowColumn(
        shot, width / 4, 3, height / 2, width, height, wanted,
        {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
         rgb(SorvaneListControl::kSelectedRowColour)});
    if (column.tops.size() != wanted) return rows;
    // The band's first line, above the cells' icons and buttons.
    const int y = column.tops[0];
    for (int x = 0; x + 40 < width && rows.left < 0; ++x) {
        bool run = true;
        for (int i = 0; i < 40 && run; ++i) run = isRowColour(shot.pixel(x + i, y));
        if (run) rows.left = x;
    }
    rows.tops = column.tops;
    return rows;
}

// A fresh track list's geometry: the browser's list has its columns.
struct Columns {
    SorvaneListControl layout;
    int left(int id) { return layout.columnLeft(layout.positionOfKey(id)); }
    int width(int id) { return layout.getColumnWidth(layout.positionOfKey(id)); }
};

// How wide the text of a row's Title cell is: the span of its bright
// pixels (the cell's grey button is darker), -1 for none.
int titleWidth(const TestSupport::XScreenshot& shot, const ListRows& rows, size_t row, int pitch)
{
    Columns columns;
    const int from = rows.left + columns.left(SorvaneListControl::ColTitle);
    const int to = from + columns.width(SorvaneListControl::ColTitle) - 24;
    int first = -1, last = -1;
    for (int y = rows.tops[row] + 1; y < rows.tops[row] + pitch - 1; ++y)
        for (int x = from; x < to; ++x)
            if (((shot.pixel(x, y) >> 8) & 255) > 0xC8) {
                if (first < 0 || x < first) first = x;
                last = std::max(last, x);
            }
    return first < 0 ? -1 : last - first;
}

// The bright pixels of a row's Title text, for telling rows apart.
std::vector<uint8_t> titleInk(const TestSupport::XScreenshot& shot, const ListRows& rows, size_t row, int pitch)
{
    Columns columns;
    const int from = rows.left + columns.left(SorvaneListControl::ColTitle);
    const int to = from + columns.width(SorvaneListControl::ColTitle) - 24;
    std::vector<uint8_t> ink;
    for (int y = rows.tops[row] + 1; y < rows.tops[row] + pitch - 1; ++y)
        for (int x = from; x < to; ++x) ink.push_back(((shot.pixel(x, y) >> 8) & 255) > 0xC8 ? 1 : 0);
    return ink;
}

// The widths of the rows' titles, top to bottom.
std::vector<int> titleWidths(const TestSupport::XScreenshot& shot, const ListRows& rows)
{
    std::vector<int> widths;
    const int pitch = rows.tops.size() > 1 ? rows.tops[1] - rows.tops[0] : 16;
    for (size_t row = 0; row < rows.tops.size(); ++row) widths.push_back(titleWidth(shot, rows, row, pitch));
    return widths;
}

bool rising(const std::vector<int>& widths)
{
    for (size_t i = 1; i < widths.size(); ++i)
        if (widths[i - 1] < 0 || widths[i] <= widths[i - 1]) return false;
    return !widths.empty();
}

std::string text(const std::vector<int>& widths)
{
    std::string out;
    for (int w : widths) out += std::to_string(w) + " ";
    return out;
}

} // namespace

TEST(SorvaneBrowserListSort, AnExplorerFolderListsInNameOrderAndItsTitleHeaderSortsBothWays)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    // Names that are longer the later they come in name order: the rows'
    // order shows in the widths of their titles.
    const fs::path music = user.out("music");
    fs::create_directories(music);
    const std::vector<std::string> names = {"333", "55555", "1", "4444", "22"};
    for (const std::string& name : names) ASSERT_TRUE(writeShortTrack(music / (name + ".wav"), 0.05f));
    const std::string folderPath = std::string("$EXPLORER") + char(BrowserStdTree::kSeparator) + "Music Folders" +
                                   char(BrowserStdTree::kSeparator) + music.string();
    // The folder selected at the last quit: selected again at the start.
    NullDeviceSettings(rootOf(user)) << settingsEntry("Browser.Dir.Music", 7, xmlEscaped(music.string() + "/"))
                                     << settingsEntry("Browser.Tree.SelectedPath", 3, xmlEscaped(storedPath(folderPath)));

    Running run;
    run.pid = user.start("sort", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("sort.err"));
    const Window window{screen, server.display(), *main};

    // The folder's rows come in name order, before any sort.
    ListRows rows;
    std::vector<int> widths;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        rows = listRows(now, main->width, main->height, names.size());
        return rows.left >= 0 && std::count(widths.begin(), widths.end(), -1) == 0 &&
               (widths = titleWidths(now, rows)).size() == names.size() && widths[0] > 0;
    })) << (window.dumpTo(".rows"), "") << "the folder's rows are not shown: list at " << rows.left << ", "
        << rows.tops.size() << " rows, titles " << text(widths) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_TRUE(eventually([&] { return rising(widths = titleWidths(window.shot(), rows)); }))
        << (window.dumpTo(".unsorted"), "") << "the titles' widths down the rows: " << text(widths);

    // A click on the Title header: sorted by title, the header standing out
    // with the sort arrow.
    Columns columns;
    const int titleLeft = rows.left + columns.left(SorvaneListControl::ColTitle);
    const int titleRight = titleLeft + columns.width(SorvaneListControl::ColTitle);
    const int headerY = rows.tops[0] - 8;
    const auto header = [&](const TestSupport::XScreenshot& shot) {
        std::vector<uint32_t> cell;
        for (int y = rows.tops[0] - 16; y < rows.tops[0]; ++y)
            for (int x = titleLeft; x < titleRight; ++x) cell.push_back(rgb(shot.pixel(x, y)));
        return cell;
    };
    const std::vector<uint32_t> plainHeader = header(window.shot());
    window.click(titleLeft + 30, headerY);
    TestSupport::XScreenshot ascending = window.shot();
    EXPECT_TRUE(eventually([&] {
        ascending = window.shot();
        return ascending.valid() && rgb(ascending.pixel(titleRight - 40, headerY)) ==
                                        rgb(SorvaneListControl::kSortHeaderColour);
    })) << (window.dumpTo(".ascending"), "") << "the Title header does not stand out after the click";
    EXPECT_TRUE(rising(titleWidths(ascending, rows))) << text(titleWidths(ascending, rows));
    // The arrow: something drawn near the header's right end over its colour.
    int arrow = 0;
    for (int y = rows.tops[0] - 16; y < rows.tops[0]; ++y)
        for (int x = titleRight - 20; x < titleRight; ++x)
            arrow += rgb(ascending.pixel(x, y)) != rgb(SorvaneListControl::kSortHeaderColour) ? 1 : 0;
    EXPECT_GT(arrow, 4) << (window.dumpTo(".arrow"), "") << "no sort arrow";
    const std::vector<uint32_t> ascendingHeader = header(ascending);
    EXPECT_NE(ascendingHeader, plainHeader);

    // A second click, the user waiting for the first one's rows: the order
    // reverses, the arrow turns.
    window.click(titleLeft + 40, headerY, 600);
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        std::vector<int> down = titleWidths(now, rows);
        std::reverse(down.begin(), down.end());
        return rising(down) && header(now) != ascendingHeader &&
               rgb(now.pixel(titleRight - 40, headerY)) == rgb(SorvaneListControl::kSortHeaderColour);
    })) << (window.dumpTo(".descending"), "") << "the second click did not reverse the order: "
        << text(titleWidths(window.shot(), rows));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("sort.err"));
}

TEST(SorvaneBrowserListSort, TheTreesKeysMoveItsSelectionAndOpenAndCloseItsNodesOnceAClickGaveItTheKeyboard)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));

    Running run;
    run.pid = user.start("keys", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("keys.err"));
    const Window window{screen, server.display(), *main};

    // The selected node's row: the band of the selection's colour down the
    // tree's left edge (its middle), and the tree's rows below the top one
    // as a picture (for telling a node opened).
    const auto selectedRow = [&](const TestSupport::XScreenshot& shot) {
        int first = -1, last = -1;
        for (int y = main->height / 2; y < main->height; ++y)
            if (rgb(shot.pixel(12, y)) == rgb(BrowserStdTree::kSelectionColour)) {
                if (first < 0) first = y;
                last = y;
            }
        return first < 0 ? -1 : (first + last) / 2;
    };
    int collection = -1;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        return now.valid() && (collection = selectedRow(now)) >= 0;
    })) << (window.dumpTo(".keystart"), "") << "no tree node is selected";
    const int step = BrowserStdTree::kRowHeight;
    const auto treeRows = [&](const TestSupport::XScreenshot& shot) {
        std::vector<uint32_t> pixels;
        for (int y = collection + 3 * step; y < collection + 6 * step && y < main->height; ++y)
            for (int x = 30; x < 150; ++x) pixels.push_back(rgb(shot.pixel(x, y)));
        return pixels;
    };
    // The node is found at a row when the selection's middle lies in it.
    const auto selectionAt = [&](int row) {
        return eventually([&] {
            TestSupport::XScreenshot now = window.shot();
            const int middle = now.valid() ? selectedRow(now) : -1;
            return middle >= 0 && std::abs(middle - (collection + row * step)) <= 4;
        });
    };

    // A click on the collection's row gives the tree the keyboard.
    window.click(80, collection);
    ASSERT_TRUE(selectionAt(0));
    window.tap(XK_Down);
    EXPECT_TRUE(selectionAt(1)) << (window.dumpTo(".down"), "") << "Down did not move to Playlists";
    window.tap(XK_Down);
    EXPECT_TRUE(selectionAt(2)) << (window.dumpTo(".down2"), "") << "Down did not move to Explorer";
    window.tap(XK_Up);
    EXPECT_TRUE(selectionAt(1)) << (window.dumpTo(".up"), "") << "Up did not move back to Playlists";
    window.tap(XK_Down);
    ASSERT_TRUE(selectionAt(2));

    // Right opens Explorer: its children push the rows below it down; Left
    // closes it again.
    const std::vector<uint32_t> closed = treeRows(window.shot());
    window.tap(XK_Right);
    std::vector<uint32_t> opened;
    EXPECT_TRUE(eventually([&] { return (opened = treeRows(window.shot())) != closed; }))
        << (window.dumpTo(".right"), "") << "Right did not open Explorer";
    EXPECT_TRUE(selectionAt(2));
    // Right on the open node steps into its first child, Left back up to
    // it, and Left again closes it.
    window.tap(XK_Right);
    EXPECT_TRUE(selectionAt(3)) << (window.dumpTo(".child"), "") << "Right did not step into Explorer's first child";
    window.tap(XK_Left);
    EXPECT_TRUE(selectionAt(2)) << (window.dumpTo(".parent"), "") << "Left did not step up to Explorer";
    window.tap(XK_Left);
    EXPECT_TRUE(eventually([&] { return treeRows(window.shot()) == closed; }))
        << (window.dumpTo(".left"), "") << "Left did not close Explorer";
    // Enter opens it and closes it again.
    window.tap(XK_Return);
    EXPECT_TRUE(eventually([&] { return treeRows(window.shot()) == opened; }))
        << (window.dumpTo(".enter"), "") << "Enter did not open Explorer";
    window.tap(XK_Return);
    EXPECT_TRUE(eventually([&] { return treeRows(window.shot()) == closed; }))
        << (window.dumpTo(".enter2"), "") << "Enter did not close Explorer";
    EXPECT_TRUE(selectionAt(2));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("keys.err"));
}

namespace {

// A collection file of tracks of our own with their artists.
void writeCollection(const fs::path& file, const fs::path& music,
                     const std::vector<std::pair<std::string, std::string>>& tracks)
{
    std::string dir;
    for (char c : music.string() + "/") dir += c == '/' ? std::string("//") : std::string(1, c);
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        << "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n"
        << "<MUSICFOLDERS></MUSICFOLDERS>\n<COLLECTION ENTRIES=\"" << tracks.size() << "\">\n";
    for (const auto& [title, artist] : tracks)
        out << "<ENTRY TITLE=\"" << title << "\" ARTIST=\"" << artist << "\"><LOCATION DIR=\"" << dir << "\" FILE=\""
            << title << ".wav\" VOLUME=\"\"></LOCATION><INFO PLAYTIME=\"1\"></INFO></ENTRY>\n";
    out << "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"0\">\n"
        << "</SUBNODES></NODE>\n</PLAYLISTS>\n</KXL>\n";
}

} // namespace

namespace {

// How many pixels of the box are none of the rows' ground colours: a button
// drawn there shows many, an empty end of a cell none.
int inkIn(const TestSupport::XScreenshot& shot, int left, int top, int width, int height)
{
    int ink = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (!isRowColour(shot.pixel(x, y))) ++ink;
    return ink;
}

// Four tracks of three artists in the collection of a user whose settings
// ask for nothing of the search buttons (a new user's), or switch them on
// ("Browser.Search.Hide" off): the find-related button at the end of each
// row's Artist cell is drawn there; with the second row selected, a click
// on its button runs the search, and the list shows the collection's
// tracks of Beta, b1 and b2.
void findRelatedShowsBeta(bool newUser)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    const fs::path music = user.out("music");
    fs::create_directories(music);
    const std::vector<std::pair<std::string, std::string>> tracks = {
        {"a1", "Alpha"}, {"b1", "Beta"}, {"b2", "Beta"}, {"c1", "Gamma"}};
    for (const auto& track : tracks) ASSERT_TRUE(writeShortTrack(music / (track.first + ".wav"), 0.05f));
    if (newUser)
        NullDeviceSettings(rootOf(user));
    else
        NullDeviceSettings(rootOf(user)) << settingsEntry("Browser.Search.Hide", 0, "0");
    writeCollection(rootOf(user) / "collection.kxl", music, tracks);

    Running run;
    run.pid = user.start("related", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("related.err"));
    const Window window{screen, server.display(), *main};
    ListRows rows;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        return now.valid() && (rows = listRows(now, main->width, main->height, tracks.size())).left >= 0;
    })) << (window.dumpTo(".collection"), "") << "the collection's rows are not shown\n"
        << logText(rootOf(user) / "Sorvane.log");
    const TestSupport::XScreenshot all = window.shot();
    ASSERT_TRUE(all.valid());

    // Each row's button, at the end of its Artist cell ("Alpha", "Beta",
    // "Gamma" end well before it, and the cell's ground is bare without
    // the button).
    Columns columns;
    const int pitch = rows.tops[1] - rows.tops[0];
    const int artistRight = rows.left + columns.left(SorvaneListControl::ColArtist) +
                            columns.width(SorvaneListControl::ColArtist);
    const int button = SorvaneListControl::kButtonWidth;
    for (size_t row = 0; row < rows.tops.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_GT(inkIn(all, artistRight - button, rows.tops[row] + 1, button, pitch - 2), button * (pitch - 2) / 4)
            << (window.dumpTo(".buttons"), "") << "no find-related button at the end of the Artist cell";
    }

    // The second row selected (a click in its Title cell, drawn selected),
    // then, once a double click's time has passed, its button.
    window.click(rows.left + columns.left(SorvaneListControl::ColTitle) + columns.width(SorvaneListControl::ColTitle) / 3,
                 rows.tops[1] + pitch / 2);
    // The rows as drawn with the selection: what the search's rows are
    // compared with (the selected track stays selected).
    TestSupport::XScreenshot selected = window.shot();
    EXPECT_TRUE(eventually([&] {
        selected = window.shot();
        return selected.valid() && rgb(selected.pixel(rows.left + 2, rows.tops[1] + pitch / 2)) ==
                                       rgb(SorvaneListControl::kSelectedRowColour);
    })) << (window.dumpTo(".selected"), "") << "the second row is not drawn selected";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    window.click(artistRight - button / 2, rows.tops[1] + pitch / 2);
    ListRows related;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = window.shot();
        if (!now.valid()) return false;
        related = listRows(now, main->width, main->height, 2);
        return related.tops.size() == 2 && related.tops[0] == rows.tops[0] &&
               titleInk(now, related, 0, pitch) == titleInk(selected, rows, 1, pitch) &&
               titleInk(now, related, 1, pitch) == titleInk(selected, rows, 2, pitch);
    })) << (window.dumpTo(".related"), "") << "the list does not show Beta's two tracks\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_NE(logText(rootOf(user) / "Sorvane.log").find("  - 2 entries found"), std::string::npos);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("related.err"));
}

} // namespace

// A new user's settings hold no "Browser.Search.Hide": its default, false,
// shows the buttons.
TEST(SorvaneBrowserListSort, ANewUsersListShowsTheFindRelatedButtonsAndOneRunsItsSearch)
{
    findRelatedShowsBeta(true);
}

TEST(SorvaneBrowserListSort, AFindRelatedButtonOfARowShowsTheCollectionsTracksOfItsArtist)
{
    findRelatedShowsBeta(false);
}
