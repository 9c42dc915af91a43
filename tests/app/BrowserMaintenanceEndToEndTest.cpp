// The browser's maintenance in the running program, as a user meets it:
// three tracks of our own dropped on the window fill the collection the
// browser shows; with a row selected, "List Relocate" on a mapped key finds
// nothing missing and says so in the program's message box, which shows
// pixel for pixel as the message dialog drawn in the test's process from
// the program's resources with the same text, and goes with Return.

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

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/UriList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::isDialog;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace BrowserMaintenanceEndToEnd {

using RowPictures::Module;

// F7 is "List Relocate", made as the controller manager makes a mapping.
std::string relocateKeyBlob()
{
    return KeyboardMapping::keysBlob({{u"F7", u"List Relocate", BrowserCommands::kListRelocate, 1, u"Browser", 0}});
}

// F8 is "Tree Import Music Folders".
std::string importKeyBlob()
{
    return KeyboardMapping::keysBlob(
        {{u"F8", u"Tree Import Music Folders", BrowserCommands::kTreeImportMusicFolders, 1, u"Browser", 0}});
}

// The message box as the program draws it, drawn here from the program's
// resources.
struct DrawnMessage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

bool drawMessage(const char* textId, DrawnMessage& out)
{
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    const bool started = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
    StringTable::loadDefaultTables(nullptr);
    bool drawn = false;
    {
        ToolkitDialogs dialogs;
        Hcy::UIA::Picture picture;
        MessageDialog message(StringTable::lookup(textId), MessageDialog::TypeMessage);
        drawn = dialogs.drawMessage(message, picture);
        if (drawn) {
            out.width = picture.width();
            out.height = picture.height();
            for (int32_t y = 0; y < out.height; ++y)
                for (int32_t x = 0; x < out.width; ++x) out.pixels.push_back(picture.pixel(x, y));
        }
    }
    if (started) Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    return drawn;
}

// The first viewable child of a dialog: where its form is drawn.
::Window innerWindow(Display* x, ::Window dialog)
{
    ::Window root = 0, parent = 0, *children = nullptr, inner = 0;
    unsigned count = 0;
    if (XQueryTree(x, dialog, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count && !inner; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) inner = children[i];
        }
    if (children) XFree(children);
    return inner;
}

// The pointer on the dialog's middle (the keys go to the window under
// it), and whether the dialog took the keyboard.
bool keysTo(Display* x, TestSupport::XTestHand& hand, ::Window dialog)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, dialog, &a)) return false;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, dialog, DefaultRootWindow(x), a.width / 2, a.height / 2, &rootX, &rootY, &child);
    hand.moveTo(rootX, rootY);
    // The form's own window, inside the dialog's frame, holds the keys.
    return eventually([&] {
        const ::Window inner = innerWindow(x, dialog);
        return inner && hand.within(hand.focus(), inner);
    });
}

// The tops of the track list's rows in the lower half of the window, read
// down a column through the list.
std::vector<int> rowTops(const TestSupport::XScreenshot& shot, int x, int height)
{
    // By the colour most of the pixels around x show: a row's cell buttons
    // (a find-related button at the right of a cell) may stand at x itself.
    return RowPictures::majorityBandTops(shot, x, height,
                                         {SorvaneListControl::kRowColour & 0xFFFFFFu,
                                          SorvaneListControl::kOddRowColour & 0xFFFFFFu,
                                          SorvaneListControl::kSelectedRowColour & 0xFFFFFFu},
                                         height / 2);
}

} // namespace BrowserMaintenanceEndToEnd

TEST(SorvaneBrowserMaintenance, RelocateWithNothingMissingSaysSoInTheMessageBoxAsDrawn)
{
    using namespace BrowserMaintenanceEndToEnd;
    REQUIRE_XVFB(server);
    DrawnMessage expected;
    ASSERT_TRUE(drawMessage("IDS_NOTHING_TO_RELOCATE", expected)) << "the message box could not be drawn here";
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    const std::string blob = relocateKeyBlob();
    ASSERT_FALSE(blob.empty());
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << xmlEscaped(blob) << "\"></Entry>\n";
    std::string uris;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        const fs::path track = user.out("music") / name;
        fs::create_directories(track.parent_path());
        ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 4410, 0.1f), 44100));
        uris += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
    }

    Running run;
    run.pid = user.start("maintenance", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("maintenance.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height / 2,
                          &left, &top, &child);
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uris}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    // The list's column: three quarters across the window, through the
    // browser's list pane.
    const int probe = main->width * 3 / 4;
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return false;
        tops = rowTops(shot, probe, main->height);
        return tops.size() >= 3;
    })) << tops.size() << " rows shown; " << logText(log);

    TestSupport::XTestHand hand(server.display());
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), probe, tops[0] + 4, &rootX, &rootY,
                          &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    hand.tap(XK_F7);

    // The program's message box.
    ::Window form = 0, box = 0;
    ASSERT_TRUE(eventually([&] {
        for (const Shown& w : screen.of(run.pid))
            if (isDialog(screen.x(), w.id) && (form = innerWindow(screen.x(), w.id)) != 0) {
                box = w.id;
                return true;
            }
        return !stillRuns(run.pid);
    }) && form != 0)
        << logText(log);
    std::string why;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), form, 0, 0, expected.width, expected.height - 1);
        if (!shot.valid()) return false;
        const auto differs = shot.differences(expected.pixels.data(), expected.width, 100000);
        if (!differs.empty()) {
            const auto [x, y] = differs.front();
            why = std::to_string(differs.size()) + " pixels differ, the first at (" + std::to_string(x) + ", " +
                  std::to_string(y) + ")";
        }
        return differs.empty();
    })) << why;
    ASSERT_TRUE(keysTo(screen.x(), hand, box)) << "the message box never took the keys";
    hand.tap(XK_Return);
    EXPECT_TRUE(eventually([&] { return !hand.viewable(form); })) << "Return closes the message box";
    EXPECT_TRUE(stillRuns(run.pid));
}

TEST(SorvaneBrowserMaintenance, TheMusicFoldersImportedOnAMappedKeyFillTheCollectionTheBrowserShows)
{
    using namespace BrowserMaintenanceEndToEnd;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    const std::string blob = importKeyBlob();
    ASSERT_FALSE(blob.empty());
    // Three tracks in a music folder, one of them a level down.
    const fs::path music = user.out("music");
    std::vector<std::string> names = {"one.wav", "two.wav", "deeper/three.wav"};
    for (const std::string& name : names) {
        fs::create_directories((music / name).parent_path());
        ASSERT_TRUE(TestSupport::writeWav16((music / name).string(), TestSupport::StereoSamples(2 * 4410, 0.1f), 44100));
    }
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << xmlEscaped(music.string() + "/") << "\"></Entry>\n"
        << "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"" << xmlEscaped(blob) << "\"></Entry>\n";

    Running run;
    run.pid = user.start("import", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("import.err"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    const int probe = main->width * 3 / 4;
    // The rows are counted down the middle of their Title cells, where no
    // cell button is drawn (a find-related button in the column three
    // quarters across would split each row's band in two): the rows start
    // where a run of the rows' colours starts on the first row's top line.
    const auto rowsShown = [&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return size_t(0);
        const std::vector<int> bands = rowTops(shot, probe, main->height);
        if (bands.empty()) return size_t(0);
        const auto isRowColour = [](uint32_t p) {
            p = RowPictures::rgb(p);
            return p == RowPictures::rgb(SorvaneListControl::kRowColour) ||
                   p == RowPictures::rgb(SorvaneListControl::kOddRowColour) ||
                   p == RowPictures::rgb(SorvaneListControl::kSelectedRowColour);
        };
        int left = -1;
        for (int x = 0; x + 40 < main->width && left < 0; ++x) {
            bool run = true;
            for (int i = 0; i < 40 && run; ++i) run = isRowColour(shot.pixel(x + i, bands[0]));
            if (run) left = x;
        }
        if (left < 0) return size_t(0);
        SorvaneListControl layout;
        const int32_t title = layout.positionOfKey(SorvaneListControl::ColTitle);
        return rowTops(shot, left + layout.columnLeft(title) + layout.getColumnWidth(title) / 2, main->height).size();
    };
    ASSERT_EQ(rowsShown(), 0u) << "a new user's collection is empty";

    TestSupport::XTestHand hand(server.display());
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), probe, main->height * 3 / 4, &rootX,
                          &rootY, &child);
    hand.moveTo(rootX, rootY);
    hand.click(1);
    hand.tap(XK_F8);
    // The progress dialog comes and goes; the browser's list then shows the
    // three tracks, the one below included.
    EXPECT_TRUE(eventually([&] { return rowsShown() == 3u; })) << rowsShown() << " rows; " << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("import.err"));
    const std::string kxl = readAll(rootOf(user) / "collection.kxl");
    for (const char* name : {"one.wav", "two.wav", "three.wav"})
        EXPECT_NE(kxl.find(name), std::string::npos) << name << " is not in the stored collection";
}
