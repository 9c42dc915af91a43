// The browser's track editor and search field in the running program, as a
// new user meets them: three WAV files of our own dropped on the window
// enter the collection; the second row's Edit opens the editor, a new
// title and artist typed in and OK bring the list back with the row
// changed (its "#" and Title cells as the list draws them in the test's
// process from the program's resources), and the collection file written
// at the quit holds them. In a
// second start a new title typed and cancelled leaves the row as it was,
// the editor opened and left with OK changes nothing (the collection file
// stays byte for byte as it was), and "$ARTIST = Blue"
// typed into the search field leaves the one row of that artist.

#include "tests/app/RowPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "tests/app/KeyboardMapping.h"
#include "tests/app/TrackListDrawn.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserTrackEdit.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::Module;
using RowPictures::rgb;

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
    bool found() const { return count > 0; }
};

// Where the window shows the colour: the box around its pixels.
Box boxOf(const std::string& display, ::Window window, int width, int height, uint32_t colour)
{
    Box box;
    TestSupport::XScreenshot shot(display, window, 0, 0, width, height);
    if (!shot.valid()) return box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rgb(shot.pixel(x, y)) == rgb(colour)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
    return box;
}

// The list's rows: the tops of the row bands in the column that shows the
// most of them, and each row's band of pixels across the list.
struct Rows {
    int x = -1;
    std::vector<int> tops;
    std::vector<std::vector<uint32_t>> bands;
};

Rows rowsIn(const std::string& display, ::Window window, int width, int height, size_t wanted)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, width, height);
    Rows best;
    if (!shot.valid()) return best;
    const RowPictures::RowColumn column = RowPictures::rowColumn(
        shot, 2, 7, 0, width, height, wanted,
        {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
         rgb(SorvaneListControl::kSelectedRowColour)});
    best.x = column.x;
    best.tops = column.tops;
    for (int top : best.tops) {
        std::vector<uint32_t> band;
        for (int dy = 2; dy < 12 && top + dy < height; ++dy)
            for (int x = best.x; x < std::min(width, best.x + 400); ++x) band.push_back(rgb(shot.pixel(x, top + dy)));
        best.bands.push_back(std::move(band));
    }
    return best;
}

// "Preview Load Selected" (3137) on F7, made as the controller manager
// makes a keyboard mapping.
std::string previewKeyBlob()
{
    constexpr int32_t kPreviewLoadSelected = 3137;
    return KeyboardMapping::keysBlob({{u"F7", u"Preview Load Selected", kPreviewLoadSelected, 1, u"Browser", 0}});
}

// The preview player's title label (control 1 of form 27) showing the
// text, drawn in this process from the program's resources: the label's
// rectangle and its pixels (empty when it cannot be drawn).
struct LabelDrawn {
    Hcy::UIA::Rect rect{};
    std::vector<uint32_t> pixels;
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(rect.width()) + size_t(x)]; }
};

LabelDrawn previewTitleDrawn(const Hcy::GP::String& text)
{
    LabelDrawn drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        {
            Hcy::TKL::Form form;
            form.setResourceManager(&resources);
            auto* label = form.loadResource(27) ? dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(1))
                                                : nullptr;
            Hcy::UIA::Picture picture;
            const Hcy::TKL::Size size = form.getSize();
            if (label && picture.resize(size.width, size.height, true)) {
                label->setTextString(text);
                picture.fill(0xFF000000);
                form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
                drawn.rect = label->getRect();
                for (int y = drawn.rect.top; y < drawn.rect.bottom; ++y)
                    for (int x = drawn.rect.left; x < drawn.rect.right; ++x)
                        drawn.pixels.push_back(rgb(picture.pixel(x, y)));
            }
        }
    });
    return drawn;
}

// Whether the window shows the drawn label with its top-left at (x, y).
bool showsLabel(const std::string& display, ::Window window, const LabelDrawn& drawn, int x, int y)
{
    TestSupport::XScreenshot shot(display, window, x, y, drawn.rect.width(), drawn.rect.height());
    if (!shot.valid()) return false;
    for (int py = 0; py < drawn.rect.height(); ++py)
        for (int px = 0; px < drawn.rect.width(); ++px)
            if (rgb(shot.pixel(px, py)) != drawn.pixel(px, py)) return false;
    return true;
}

// For looking at a failure: the window as a PPM file where
// SORVANE_BROWSER_FORMS_DUMP names one.
void dumpWindow(const std::string& display, ::Window window, int width, int height)
{
    RowPictures::dumpWindowWhereAsked("SORVANE_BROWSER_FORMS_DUMP", "", display, window, width, height);
}

// Whether the window shows the "#" and Title cells of the drawn list's
// rows with the list's top-left at (left, top); the first pixel that
// differs in `why`.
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
                if (rgb(shot.pixel(left + x, top + y)) == rgb(drawn.picture.pixel(x, y))) continue;
                char text[200];
                std::snprintf(text, sizeof text,
                              "row %zu at (%d, %d) of the list: the window shows %06x, the list drawn here %06x", row,
                              x, y, rgb(shot.pixel(left + x, top + y)), rgb(drawn.picture.pixel(x, y)));
                why = text;
                return false;
            }
    }
    return true;
}

class Session {
public:
    Session(TestSupport::XvfbTestServer& server, Screen& screen, ::Window window, int width, int height)
        : server(server), screen(screen), window(window), width(width), height(height), hand(server.display())
    {
    }
    void clickAt(int x, int y)
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), window, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        hand.moveTo(rootX, rootY);
        hand.click(1);
    }
    void type(const std::string& text)
    {
        for (char c : text) {
            KeySym sym = 0;
            bool shift = false;
            if (std::isupper(static_cast<unsigned char>(c))) {
                sym = XK_A + (c - 'A');
                shift = true;
            } else if (std::islower(static_cast<unsigned char>(c))) {
                sym = XK_a + (c - 'a');
            } else if (c == ' ') {
                sym = XK_space;
            } else if (c == '=') {
                sym = XK_equal;
            } else if (c == '$') {
                sym = XK_4;
                shift = true;
            }
            if (shift) hand.down(XK_Shift_L);
            hand.tap(sym);
            if (shift) hand.up(XK_Shift_L);
        }
    }
    // Ctrl+A in a text field: what is typed next replaces its text.
    void selectAll()
    {
        hand.down(XK_Control_L);
        hand.tap(XK_a);
        hand.up(XK_Control_L);
    }
    Box column() { return boxOf(server.display(), window, width, height, BrowserForm::kSideBackground); }
    Box editor() { return boxOf(server.display(), window, width, height, BrowserTrackEdit::kBackground); }
    Rows rows(size_t wanted = 3) { return rowsIn(server.display(), window, width, height, wanted); }

    // Selects the row and opens the editor with the list column's Edit.
    bool openEditorOn(size_t row)
    {
        Rows shown;
        if (!eventually([&] { return (shown = rows()).tops.size() == 3; })) return false;
        clickAt(shown.x, shown.tops[row] + 5);
        Box side;
        if (!eventually([&] { return (side = column()).found(); })) return false;
        // Edit is the column's first button.
        clickAt(side.left + 14, side.top + 12);
        return eventually([&] { return editor().count > 5000; });
    }
    // OK (Cancel) in the editor's column: the list comes back.
    bool pressOk() { return pressColumnButton(56); }
    bool pressCancel() { return pressColumnButton(78); }
    bool pressColumnButton(int y)
    {
        const Box side = column();
        clickAt(side.left + 14, side.top + y);
        return eventually([&] { return !editor().found() && rows().tops.size() == 3; });
    }

    TestSupport::XvfbTestServer& server;
    Screen& screen;
    ::Window window;
    int width, height;
    TestSupport::XTestHand hand;
};

// The window shows the list's three rows with these titles in their "#"
// and Title cells, as the list draws them in this process from the
// program's resources with the second row selected.
void showsTitles(Session& session, const std::vector<fs::path>& files, const std::vector<std::string>& titles)
{
    TrackListDrawn::ListDrawnHere drawn;
    ASSERT_TRUE(drawn.draw(files, 760, 200, BrowserPageList::kTextFont, &titles));
    const SmartPtr<ContentList> shownList = drawn.list->list();
    ASSERT_TRUE(shownList && shownList->getManager());
    ASSERT_TRUE(shownList->getManager()->setListSelection(shownList->getPath(), 1, true));
    drawn.repaint();
    const int32_t drawnTop = drawn.list->viewport().top + drawn.list->offsetY() + drawn.list->rowTop(0);
    std::string why = "the rows drawn here were not found in the window";
    bool found = false;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(session.server.display(), session.window, 0, 0, session.width, session.height);
        if (!shot.valid()) return false;
        const Rows shown = session.rows();
        if (shown.tops.size() != 3) return false;
        for (int32_t dy = -2; dy <= 2 && !found; ++dy)
            for (int32_t left = 0; left < session.width / 2 && !found; ++left)
                found = showsDrawnRows(shot, drawn, left, shown.tops[0] - drawnTop + dy, 3, why);
        return found;
    })) << why << (dumpWindow(session.server.display(), session.window, session.width, session.height), "");
}

} // namespace

TEST(SorvaneBrowserForms, TheEditorChangesARowAndOkWithoutEditsAndTheSearchKeepTheCollection)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path music = user.out("music");
    const std::vector<std::string> names = {"first.wav", "second.wav", "third.wav"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(writeShortTrack(music / names[i], 0.05f * float(i + 1)));
        list += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString((music / names[i]).string())) + "\r\n";
    }
    const fs::path collectionFile = rootOf(user) / "collection.kxl";

    {
        Running run;
        run.pid = user.start("edit", server.display());
        const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
        ASSERT_TRUE(main) << readAll(user.out("edit.err"));
        int left = 0, top = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height / 2,
                              &left, &top, &child);
        {
            TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
            peer.dragTo(main->id, left, top);
            ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        }
        Session session(server, screen, main->id, main->width, main->height);
        Rows before;
        ASSERT_TRUE(eventually([&] { return (before = session.rows()).tops.size() == 3; }))
            << logText(rootOf(user) / "Sorvane.log");
        ASSERT_TRUE(session.openEditorOn(1)) << "the editor did not open\n" << logText(rootOf(user) / "Sorvane.log");
        const Box editor = session.editor();
        // Title (its field at 92, 6 of the form), then Artist (92, 28).
        session.clickAt(editor.left + 140, editor.top + 15);
        session.selectAll();
        session.type("Gamma Ray");
        session.hand.tap(XK_Tab);
        session.clickAt(editor.left + 140, editor.top + 37);
        session.selectAll();
        session.type("Blue");
        session.hand.tap(XK_Tab);
        ASSERT_TRUE(session.pressOk()) << logText(rootOf(user) / "Sorvane.log");
        Rows after;
        ASSERT_TRUE(eventually([&] {
            after = session.rows();
            return after.tops.size() == 3 && after.bands.size() == 3 && after.bands[1] != before.bands[1];
        })) << "the edited row looks as before";
        // The rows' "#" and Title cells as the list draws them in this
        // process from the program's resources, the edited one selected.
        std::vector<fs::path> files;
        for (const std::string& name : names) files.push_back(music / name);
        showsTitles(session, files, {"first", "Gamma Ray", "third"});
        screen.askToClose(main->id);
        EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("edit.err"));
    }
    const std::string written = readAll(collectionFile);
    EXPECT_NE(written.find("\"Gamma Ray\""), std::string::npos) << written;
    EXPECT_EQ(written.find("Gamma Ray"), written.rfind("Gamma Ray")) << "only the second track took the title";
    EXPECT_NE(written.find("Blue"), std::string::npos);

    {
        Running run;
        run.pid = user.start("again", server.display());
        const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
        ASSERT_TRUE(main) << readAll(user.out("again.err"));
        Session session(server, screen, main->id, main->width, main->height);
        ASSERT_TRUE(session.openEditorOn(1));
        ASSERT_TRUE(session.pressOk());
        // The rows as OK without edits left them (the second selected),
        // then a new title typed and Cancel: the rows look the same.
        Rows kept;
        ASSERT_TRUE(eventually([&] { return (kept = session.rows()).bands.size() == 3; }));
        ASSERT_TRUE(session.openEditorOn(1));
        const Box editor = session.editor();
        // The Title field (from 92, 6 of the form): keys can come before
        // the field takes them, so the title is typed again until the field
        // shows a change.
        const auto titleField = [&] {
            const TestSupport::XScreenshot shot(server.display(), main->id, editor.left + 92, editor.top + 6, 200, 18);
            std::vector<uint32_t> pixels;
            for (int y = 0; shot.valid() && y < 18; ++y)
                for (int x = 0; x < 200; ++x) pixels.push_back(rgb(shot.pixel(x, y)));
            return pixels;
        };
        const std::vector<uint32_t> oldTitle = titleField();
        ASSERT_FALSE(oldTitle.empty()) << "no picture of the title field";
        // Until a change shows in the field, within a few seconds.
        const auto changes = [&](const std::vector<uint32_t>& from) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < until) {
                if (titleField() != from) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };
        bool typed = false;
        for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
            session.clickAt(editor.left + 140, editor.top + 15);
            session.selectAll();
            // The old title shows selected, then the typed one replaces it.
            if (!changes(oldTitle)) continue;
            const std::vector<uint32_t> selected = titleField();
            session.type("Never Kept");
            typed = changes(selected);
        }
        ASSERT_TRUE(typed) << "the title field never showed the typed title";
        session.hand.tap(XK_Tab);
        ASSERT_TRUE(session.pressCancel()) << logText(rootOf(user) / "Sorvane.log");
        Rows cancelled;
        EXPECT_TRUE(eventually([&] {
            cancelled = session.rows();
            return cancelled.bands.size() == 3 && cancelled.bands == kept.bands;
        })) << "the cancelled title shows in the list"
            << (dumpWindow(server.display(), main->id, main->width, main->height), "");

        // The search field sits above the tree: 44 below the left column's
        // top, whose button column begins 67 below it and 202 to the right.
        const Box side = session.column();
        session.clickAt(side.left - 202 + 60, side.top - 67 + 54);
        session.type("$ARTIST = Blue");
        EXPECT_TRUE(eventually([&] { return session.rows(1).tops.size() == 1; }))
            << session.rows(1).tops.size() << " rows\n"
            << logText(rootOf(user) / "Sorvane.log");
        screen.askToClose(main->id);
        EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("again.err"));
    }
    EXPECT_EQ(readAll(collectionFile), written)
        << "a cancelled edit, OK without edits and a search leave the collection file as it was";

    // "Preview Load Selected" on a key: the preview player above the search
    // field says "Loading..." and then the track's "artist - title", as
    // its label draws them from the program's resources.
    const LabelDrawn loading = previewTitleDrawn(u"Loading...");
    const LabelDrawn title = previewTitleDrawn(u"Blue - Gamma Ray");
    ASSERT_FALSE(title.pixels.empty()) << "the preview's title could not be drawn";
    const std::string blob = previewKeyBlob();
    ASSERT_FALSE(blob.empty());
    {
        NullDeviceSettings(rootOf(user))
            << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << xmlEscaped(blob) << "\"></Entry>\n";
    }
    Running run;
    run.pid = user.start("preview", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("preview.err"));
    Session session(server, screen, main->id, main->width, main->height);
    Rows shown;
    ASSERT_TRUE(eventually([&] { return (shown = session.rows()).tops.size() == 3; }));
    session.clickAt(shown.x, shown.tops[1] + 5);
    Box side;
    ASSERT_TRUE(eventually([&] { return (side = session.column()).found(); }));
    // The left column's top-left: the button column is 202 right of it and
    // 67 below; the preview player is the column's first 40 rows.
    const int columnLeft = side.left - 202, columnTop = side.top - 67;
    const int labelX = columnLeft + title.rect.left, labelY = columnTop + title.rect.top;
    // The preview deck's stripe below the title (widget 9 of the preview
    // form, 32..248 x 22..38): the empty waveform's background before the
    // load, the track's waveform drawn over it after.
    const auto stripePixels = [&] {
        TestSupport::XScreenshot shot(server.display(), main->id, columnLeft + 32, columnTop + 22, 216, 16);
        std::vector<uint32_t> pixels;
        if (!shot.valid()) return pixels;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 216; ++x) pixels.push_back(rgb(shot.pixel(x, y)));
        return pixels;
    };
    const auto count = [](const std::vector<uint32_t>& pixels, uint32_t colour) {
        return std::count(pixels.begin(), pixels.end(), rgb(colour));
    };
    constexpr uint32_t kStripeBackground = 0xFF212222;
    std::vector<uint32_t> before;
    EXPECT_TRUE(eventually([&] { return count(before = stripePixels(), kStripeBackground) > 216 * 16 / 2; }))
        << "the empty stripe shows its background: " << count(before, kStripeBackground) << " pixels of it";
    session.hand.tap(XK_F7);
    bool sawLoading = false;
    EXPECT_TRUE(eventually([&] {
        if (!sawLoading && showsLabel(server.display(), main->id, loading, labelX, labelY)) sawLoading = true;
        return showsLabel(server.display(), main->id, title, labelX, labelY);
    })) << (dumpWindow(server.display(), main->id, main->width, main->height), "")
        << "the preview's title is not shown as drawn here at " << labelX << ", " << labelY << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    // "Loading..." stands only until the engine's report, which may come
    // before the first look: it is not required to have been seen.
    if (!sawLoading) std::printf("(the engine reported before \"Loading...\" was looked for)\n");
    std::vector<uint32_t> after;
    EXPECT_TRUE(eventually([&] {
        after = stripePixels();
        return after.size() == before.size() && after != before &&
               size_t(count(after, kStripeBackground) + count(after, 0xFF26282A)) < after.size();
    })) << (dumpWindow(server.display(), main->id, main->width, main->height), "")
        << "the preview's stripe does not show the loaded track's waveform";
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("preview.err"));
}
