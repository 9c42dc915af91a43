// The track list in the running program, as a new user meets it: files of
// our own dropped on the main window enter the collection and show as rows
// of the list (the test panel places it while the browser form is not
// built); a click on a column header sorts them, and the header (its sort
// column standing out, the sort arrow) and the rows' "#" and Title cells
// then show as the list drawn in this process from the program's resources
// shows them; a search typed into the field above shows only the matching
// rows. The browser's list shows a collection's row, on the start that
// entered its track and on the next, with its cells and their buttons as
// the skin draws them, never as grey blocks.

#include "tests/app/DeckPictures.h"
#include "tests/app/RowPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "tests/app/TrackListDrawn.h"

#include "Base/App/AppTrackListPanel.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/tkl/PanelItem.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::rgb;

constexpr int kPanelWidth = 900;
constexpr int kPanelHeight = 420;

// The list's rows as they show in a strip of the window one pixel wide:
// the tops of the bands drawn in the row colours, and the picture of each
// row's band across the panel (for telling orders apart).
struct ShownRows {
    std::vector<int> tops;
    std::vector<std::vector<uint32_t>> bands;
};

ShownRows rowsIn(const std::string& display, ::Window window, int x, int top, int width, int height)
{
    ShownRows rows;
    TestSupport::XScreenshot shot(display, window, 0, 0, x + width, top + height);
    if (!shot.valid()) return rows;
    const uint32_t even = rgb(SorvaneListControl::kRowColour);
    const uint32_t odd = rgb(SorvaneListControl::kOddRowColour);
    const uint32_t selected = rgb(SorvaneListControl::kSelectedRowColour);
    uint32_t previous = 0;
    for (int y = top; y < top + height; ++y) {
        const uint32_t p = rgb(shot.pixel(x, y));
        const bool row = p == even || p == odd || p == selected;
        if (row && p != previous) {
            rows.tops.push_back(y);
            std::vector<uint32_t> band;
            for (int dy = 0; dy < 14 && y + dy < top + height; ++dy)
                for (int i = x; i < x + width; ++i) {
                    // The stripe belongs to the row's place, the text to its
                    // track: only the text's bright pixels are kept (its
                    // smoothed edges take some of the stripe's colour).
                    const uint32_t q = rgb(shot.pixel(i, y + dy));
                    band.push_back(((q >> 8) & 255) > 0x90 ? 1u : 0u);
                }
            rows.bands.push_back(std::move(band));
        }
        previous = row ? p : 0;
    }
    return rows;
}

// Two rows show the same texts: their bright pixels agree but for a few
// at the texts' edges.
bool sameText(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) return false;
    size_t differ = 0, bright = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differ += a[i] != b[i];
        bright += a[i];
    }
    return differ <= bright / 6 + 4;
}
bool sameRows(const std::vector<std::vector<uint32_t>>& a, const std::vector<std::vector<uint32_t>>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameText(a[i], b[i])) return false;
    return true;
}

// For looking at a failure: the window as a PPM file where
// SORVANE_TRACKLIST_DUMP names one.
void dumpWindow(const std::string& display, ::Window window, int width, int height)
{
    RowPictures::dumpWindowWhereAsked("SORVANE_TRACKLIST_DUMP", "", display, window, width, height);
}

// Whether the window shows the drawn list's header and the "#" and Title
// cells of its rows with the list's top-left at (0, top); the first pixel
// that differs in `why`.
bool showsDrawnList(const TestSupport::XScreenshot& shot, TrackListDrawn::ListDrawnHere& drawn, int32_t top, size_t rows,
                    std::string& why)
{
    SorvaneListControl& list = *drawn.list;
    const Hcy::UIA::Rect header = list.headerRect();
    const Hcy::UIA::Rect& view = list.viewport();
    const int32_t from = view.left + list.columnLeft(list.positionOfKey(SorvaneListControl::ColNumber));
    const int32_t to = view.left + list.columnLeft(list.positionOfKey(SorvaneListControl::ColTitle)) +
                       list.getColumnWidth(list.positionOfKey(SorvaneListControl::ColTitle));
    const auto same = [&](int32_t x, int32_t y) {
        if (rgb(shot.pixel(x, top + y)) == rgb(drawn.picture.pixel(x, y))) return true;
        char text[160];
        std::snprintf(text, sizeof text, "at (%d, %d) of the list: the window shows %06x, the list drawn here %06x", x,
                      y, rgb(shot.pixel(x, top + y)), rgb(drawn.picture.pixel(x, y)));
        why = text;
        return false;
    };
    for (int32_t y = header.top; y < header.bottom; ++y)
        for (int32_t x = header.left; x < header.right; ++x)
            if (!same(x, y)) return false;
    for (size_t row = 0; row < rows; ++row) {
        const int32_t rowTop = view.top + list.offsetY() + list.rowTop(int32_t(row));
        for (int32_t y = rowTop; y < rowTop + list.getRowHeight(int32_t(row)); ++y)
            for (int32_t x = from; x < to; ++x)
                if (!same(x, y)) return false;
    }
    return true;
}

} // namespace

TEST(SorvaneTrackList, DroppedFilesShowAsRowsThatSortAndFilter)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path music = user.out("music");
    const std::vector<std::string> names = {"charlie.wav", "alpha one.wav", "bravo.wav", "alpha two.wav"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(writeShortTrack(music / names[i], 0.05f * float(i + 1)));
        list += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString((music / names[i]).string())) + "\r\n";
    }
    char panel[96];
    std::snprintf(panel, sizeof panel, "%s=0,0,%d,%d", AppTrackListPanel::kVariable, kPanelWidth, kPanelHeight);
    user.extraEnvironment.push_back(panel);

    Running run;
    run.pid = user.start("tracks", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("tracks.err"));
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height - 40,
                          &left, &top, &child);
    TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
    peer.dragTo(main->id, left, top);
    ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    EXPECT_TRUE(peer.finishedAccepted());

    // The panel's place in the window: below the menu strip, the list
    // below its search field. A column of pixels inside the Icons column
    // shows one band per row.
    const int probeX = 8;
    auto shown = [&] { return rowsIn(server.display(), main->id, probeX, 0, kPanelWidth - 40, main->height); };
    ShownRows rows;
    ASSERT_TRUE(eventually([&] {
        rows = shown();
        return rows.tops.size() == names.size();
    })) << (dumpWindow(server.display(), main->id, main->width, main->height), "") << rows.tops.size() << " rows shown\n"
        << logText(rootOf(user) / "Sorvane.log");
    // Alternating stripes at one pitch.
    const int pitch = rows.tops[1] - rows.tops[0];
    EXPECT_GT(pitch, 10);
    for (size_t r = 1; r < rows.tops.size(); ++r) EXPECT_EQ(rows.tops[r] - rows.tops[r - 1], pitch) << r;
    const int headerY = rows.tops[0] - 6;
    const std::vector<std::vector<uint32_t>> dropOrder = rows.bands;

    // The user clicks the "Title" header: the rows change order, and a
    // second click reverses them.
    TestSupport::XTestHand hand(server.display());
    int rootX = 0, rootY = 0;
    SorvaneListControl layout;
    const int titleLeft = layout.columnLeft(layout.positionOfKey(SorvaneListControl::ColTitle));
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), titleLeft + 20, headerY, &rootX, &rootY,
                          &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    std::vector<std::vector<uint32_t>> ascending;
    ASSERT_TRUE(eventually([&] {
        // Two readings that agree: the repaint is done.
        ShownRows now = shown();
        const bool settled = now.bands == ascending;
        ascending = now.bands;
        return settled && now.tops.size() == names.size() && !sameRows(ascending, dropOrder);
    })) << (dumpWindow(server.display(), main->id, main->width, main->height), "")
        << "the header click left the order as it was";
    // The header and the sorted rows' "#" and Title cells as the list
    // draws them in this process from the program's resources.
    {
        std::vector<fs::path> dropped;
        for (const std::string& name : names) dropped.push_back(music / name);
        TrackListDrawn::ListDrawnHere drawn;
        // The panel's list reads none of the browser's list settings.
        drawn.browserListPage = false;
        ASSERT_TRUE(drawn.draw(dropped, kPanelWidth, kPanelHeight - AppTrackListPanel::kSearchHeight,
                               AppTrackListPanel::kTextFont));
        EXPECT_TRUE(drawn.showsSortArrow()) << "the Title header shows the ascending arrow";
        if (const char* dump = std::getenv("SORVANE_TRACKLIST_DUMP")) {
            std::ofstream out(std::string(dump) + ".drawn", std::ios::binary);
            const Hcy::UIA::Picture& p = drawn.picture;
            out << "P6\n" << p.width() << " " << p.height() << "\n255\n";
            for (int y = 0; y < p.height(); ++y)
                for (int x = 0; x < p.width(); ++x) {
                    const uint32_t c = p.pixel(x, y);
                    out.put(char((c >> 16) & 255)).put(char((c >> 8) & 255)).put(char(c & 255));
                }
        }
        // The list's place: below the menu strip and the search field.
        std::string why = "the list drawn here was not found in the window";
        bool found = false;
        ASSERT_TRUE(eventually([&] {
            TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, kPanelWidth, main->height);
            if (!shot.valid()) return false;
            for (int32_t top = 0; top < rows.tops[0] && !found; ++top)
                found = showsDrawnList(shot, drawn, top, names.size(), why);
            return found;
        })) << why << (dumpWindow(server.display(), main->id, main->width, main->height), "");
    }
    // The sort column's header stands out.
    {
        TestSupport::XScreenshot header(server.display(), main->id, 0, headerY, titleLeft + 80, 1);
        ASSERT_TRUE(header.valid());
        EXPECT_EQ(rgb(header.pixel(titleLeft + 70, 0)), rgb(SorvaneListControl::kSortHeaderColour)) << "past the title";
        EXPECT_EQ(rgb(header.pixel(4, 0)), rgb(SorvaneListControl::kHeaderColour));
    }
    if (const char* dump = std::getenv("SORVANE_TRACKLIST_DUMP")) {
        const std::string first = std::string(dump) + ".ascending";
        setenv("SORVANE_TRACKLIST_DUMP", first.c_str(), 1);
        dumpWindow(server.display(), main->id, main->width, main->height);
        setenv("SORVANE_TRACKLIST_DUMP", dump, 1);
    }
    // A second click, not a double click: the user waits for the first
    // one's rows before clicking again.
    hand.moveTo(rootX + 30, rootY);
    hand.click(1, 600);
    ASSERT_TRUE(eventually([&] {
        ShownRows now = shown();
        return now.tops.size() == names.size() && !sameRows(now.bands, ascending) &&
               sameText(now.bands.front(), ascending.back()) && sameText(now.bands.back(), ascending.front());
    })) << (dumpWindow(server.display(), main->id, main->width, main->height), "")
        << "the second click did not reverse the order";

    // A search typed into the field above the header: only the matching
    // rows stay.
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 100, rows.tops[0] - pitch - 8, &rootX,
                          &rootY, &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    for (const char* key : {"a", "l", "p", "h", "a"}) hand.tap(XStringToKeysym(key));
    hand.tap(XK_Return);
    ASSERT_TRUE(eventually([&] { return shown().tops.size() == 2; }))
        << shown().tops.size() << " rows after the search";
    EXPECT_TRUE(eventually(
        [&] { return logText(rootOf(user) / "Sorvane.log").find("  - 2 entries found") != std::string::npos; }))
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("tracks.err"));
}

namespace {

// The first row of the browser's track list as the window shows it: the
// first band of lines, from the top, that are mostly one row colour (a
// row's own, or the colour of a row whose track a deck holds); its colour,
// its lines and the columns that colour spans.
struct FirstRow {
    uint32_t colour = 0;
    int top = -1, bottom = -1, left = 0, right = 0;
};

FirstRow firstRowIn(const TestSupport::XScreenshot& shot)
{
    FirstRow row;
    const uint32_t colours[] = {SorvaneListControl::kRowColour, SorvaneListControl::kOddRowColour,
                                SorvaneListControl::kSelectedRowColour, SorvaneListControl::kMarkedRowColour};
    const auto count = [&](int y, uint32_t colour, int* first, int* last) {
        int n = 0;
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == shot.pixelOf(colour)) {
                if (n++ == 0 && first) *first = x;
                if (last) *last = x;
            }
        return n;
    };
    for (int y = 0; y < shot.height() && row.top < 0; ++y)
        for (uint32_t colour : colours) {
            int first = 0, last = 0;
            if (count(y, colour, &first, &last) < 200) continue;
            row = FirstRow{colour, y, y + 1, first, last + 1};
            while (row.bottom < shot.height() && count(row.bottom, colour, nullptr, nullptr) >= 100) ++row.bottom;
            break;
        }
    return row;
}

} // namespace

// A collection's rows after a restart, as a DJ meets the list again: a
// track given on the first start's command line enters the collection; on
// that start and on the next one (which reads the list's settings the
// first start stored, and so shows the find-related buttons) the row's
// cells show their texts on the row's colour, and the cell buttons their
// skin pictures: the find-related button (picture 29) wherever the next
// start shows it. No cell shows a grey block (the colour of a panel that no
// picture covers).
TEST(SorvaneTrackList, TheCollectionsRowsShowTheirCellsWithoutGreyBlocksAfterARestart)
{
    REQUIRE_XVFB(server);
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    std::vector<std::pair<uint32_t, DeckScreen::Patch>> findRelated;
    for (uint32_t colour : {SorvaneListControl::kRowColour, SorvaneListControl::kOddRowColour,
                            SorvaneListControl::kSelectedRowColour, SorvaneListControl::kMarkedRowColour}) {
        const std::vector<DeckScreen::Patch> frames = pictures.frames(29, colour);
        ASSERT_FALSE(frames.empty()) << "the skin has the find-related button's picture";
        findRelated.emplace_back(colour, frames.front());
    }
    constexpr uint32_t kGrey = Hcy::TKL::DETAIL::PanelItem::kDefaultColour;

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path track = user.out("music") / "beta.wav";
    ASSERT_TRUE(writeShortTrack(track, 0.2f));

    // What the list's first row shows: its grey pixels and how often the
    // find-related button shows in it.
    struct RowSeen {
        FirstRow row;
        size_t grey = 0, buttons = 0;
    };
    auto look = [&](const Shown& window) {
        RowSeen seen;
        TestSupport::XScreenshot shot(server.display(), window.id, 0, 0, window.width, window.height);
        if (!shot.valid()) return seen;
        seen.row = firstRowIn(shot);
        if (seen.row.top < 0) return seen;
        for (int y = seen.row.top; y < seen.row.bottom; ++y)
            for (int x = seen.row.left; x < seen.row.right; ++x) seen.grey += shot.pixel(x, y) == shot.pixelOf(kGrey);
        for (const auto& [colour, patch] : findRelated) {
            if (colour != seen.row.colour) continue;
            for (int y = seen.row.top; y + patch.height <= seen.row.bottom; ++y)
                for (int x = seen.row.left; x + patch.width <= seen.row.right; ++x)
                    seen.buttons += DeckScreen::matchesAt(shot, patch, x, y);
        }
        return seen;
    };
    auto describe = [](const RowSeen& seen) {
        return "row lines " + std::to_string(seen.row.top) + ".." + std::to_string(seen.row.bottom) + ", columns " +
               std::to_string(seen.row.left) + ".." + std::to_string(seen.row.right) + ": " +
               std::to_string(seen.grey) + " grey pixels, " + std::to_string(seen.buttons) + " find-related buttons";
    };

    {
        Running first;
        first.pid = user.start("first", server.display(), {track.string()});
        const std::optional<Shown> main = startedMainWindow(screen, user, first.pid);
        ASSERT_TRUE(main) << readAll(user.out("first.err"));
        RowSeen seen;
        EXPECT_TRUE(eventually([&] {
            seen = look(*main);
            return seen.row.top >= 0 && seen.row.bottom - seen.row.top >= 10 && seen.grey == 0;
        })) << "the first start: " << describe(seen) << "; "
            << DeckScreen::keep(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height),
                                main->width, main->height, user.out("first.ppm"));
        // SIGTERM quits as the close box does, without asking about the
        // deck playing the track.
        ::kill(first.pid, SIGTERM);
        ASSERT_EQ(waitForExit(first.pid), 0) << readAll(user.out("first.err"));
        first.pid = -1;
    }
    Running second;
    second.pid = user.start("second", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, second.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("second.err"));
    RowSeen seen;
    EXPECT_TRUE(eventually([&] {
        seen = look(*main);
        return seen.row.top >= 0 && seen.row.bottom - seen.row.top >= 10 && seen.grey == 0 && seen.buttons > 0;
    })) << "the next start: " << describe(seen) << "; "
        << DeckScreen::keep(TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height),
                            main->width, main->height, user.out("second.ppm"));
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(waitForExit(second.pid), 0) << readAll(user.out("second.err"));
    second.pid = -1;
}
