// The tree's Explorer branch in the running program, as a new user with one
// music folder meets it: a click on Explorer's expander shows Music
// Folders, a click on its expander shows the music folder, and a click on
// the music folder's expander first shows " (loading SubDir)" behind its
// name and then its sub-folders sorted without regard to case ("alpha",
// then "Beta", where code-unit order would put "Beta" first), each row
// as this process draws it from the program's resources with the same
// nodes and icons. The folder holds enough linked folders for its reading
// to last long enough to be seen.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/app/TrackListDrawn.h"
#include "tests/app/TreeWheel.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserPages.h"
#include "Base/GUI/Browser/BrowserStatusText.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/tkl/LabelControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>

#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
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

constexpr int kBandWidth = 180;

Picture band(Hcy::UIA::Picture& picture, int top, int rows, int step, int height = 0)
{
    return RowPictures::cut(picture, 0, top, kBandWidth, height > 0 ? height : rows * step - 1);
}

// The rows the test looks for, drawn here: the tree's first three rows as
// it starts; the Music Folders row; the music folder's row, plain and with
// the loading mark; and its first two children once read. With each
// row's expander position.
struct Drawn {
    Picture top, musicFolders, music, musicTop, loading, children;
    int explorerExpander = -1, musicFoldersExpander = -1, musicExpander = -1;
    int rowStep = 0, rowMiddle = 0;
};

Drawn drawFromTheResources(const String& musicFolder)
{
    Drawn drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        constexpr int32_t kWidth = 222, kHeight = 600;
        initSettingsRegistry();
        Engine engine;
        engine.settings.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{musicFolder + u"/"}), true);
        BrowserStdTree tree;
        tree.setContext(&engine, nullptr);
        tree.setResourceManager(&resources);
        tree.setSize(Hcy::TKL::Size{kWidth, kHeight});
        tree.initControls();
        tree.selectPath(u"$COLLECTION");
        SorvaneTreeControl* control = tree.treeControl();
        tree.updateBackground();
        Hcy::UIA::Picture picture;
        picture.resize(kWidth, kHeight, true);
        const auto paint = [&] {
            picture.fill(0xFF000000);
            tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
        };
        const Hcy::UIA::Rect view = control->viewport();
        drawn.rowStep = control->rowStep();
        drawn.rowMiddle = control->rowHeight() / 2;
        const auto expanderOf = [&](int row) {
            const int middle = view.top + row * drawn.rowStep + drawn.rowMiddle;
            for (int x = view.left; x < view.left + 120; ++x) {
                bool onIcon = false;
                if (control->hitTest(Hcy::UIA::Point{x, middle}, &onIcon) && onIcon) return x + 2 - view.left;
            }
            return -1;
        };
        const auto rowTop = [&](int row) { return view.top + row * drawn.rowStep; };
        paint();
        drawn.top = band(picture, rowTop(0), 3, drawn.rowStep);
        drawn.explorerExpander = expanderOf(2);
        const String explorer = u"$EXPLORER";
        const String sep(1, BrowserStdTree::kSeparator);
        const String musicFolders = explorer + sep + u"Music Folders";
        const String music = musicFolders + sep + musicFolder;
        // Explorer open: Demo Content, then Music Folders (row 4).
        control->expandNode(tree.findNode(explorer));
        paint();
        drawn.musicFolders = band(picture, rowTop(4), 1, drawn.rowStep);
        drawn.musicFoldersExpander = expanderOf(4);
        control->expandNode(tree.findNode(musicFolders));
        paint();
        drawn.music = band(picture, rowTop(5), 1, drawn.rowStep);
        drawn.musicTop = band(picture, rowTop(5), 1, drawn.rowStep, drawn.rowStep / 2);
        drawn.musicExpander = expanderOf(5);
        // The mark as the program shows it while the folder is read.
        if (!tree.findNode(music)) return; // the test finds the pictures missing
        tree.findNode(music)->setDisplayText(musicFolder + BrowserStdTree::kLoadingMark);
        paint();
        // The upper half of the row: while the long text is shown the
        // tree's horizontal scroll bar may cover the last row's lower
        // part.
        drawn.loading = band(picture, rowTop(5), 1, drawn.rowStep, drawn.rowStep / 2);

        tree.findNode(music)->expanded = true;
        // Its first children as they must come: sorted without regard
        // to case, empty folders with icons 2/3.
        const std::vector<BrowserStdTree::TreeNodeInfo> items = {
            {BrowserNodeType::ExplorerFolder, u"alpha", 2, 3}, {BrowserNodeType::ExplorerFolder, u"Beta", 2, 3}};
        tree.fillNode(music, items, true);
        paint();
        drawn.children = band(picture, rowTop(6), 2, drawn.rowStep);
        tree.teardown();
    });
    return drawn;
}

void dump(const TestSupport::XScreenshot& shot, int width, int height, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_BROWSER_DUMP", suffix, shot, width, height);
}

// A folder of the test's, removed with its content when the test ends.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

TEST(SorvaneBrowserExplorer, MusicFoldersOpenAndAFolderShowsTheLoadingMarkThenItsSortedSubFolders)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    // The node shows the folder's whole path: a short one, so that the
    // mark behind it lies within the tree's width.
    char shortName[] = "/tmp/eXXXXXX";
    ASSERT_NE(::mkdtemp(shortName), nullptr);
    const RemovedAtEnd musicHolder{shortName};
    const fs::path music = shortName;
    for (const char* leaf : {"gamma", "Beta", "alpha"}) fs::create_directories(music / leaf);
    std::ofstream(music / "Warmup.kxl") << "x";
    // Folders whose expandable test reads a large folder each: the reading
    // lasts long enough for the mark to be seen on a screenshot, and no
    // longer than it needs (at idle priority beside busy loops it crawls:
    // 1,000 of them outlasted a minute on two busy cores).
    const fs::path big = user.out("big");
    fs::create_directories(big);
    for (int i = 0; i < 20000; ++i) std::ofstream(big / ("t" + std::to_string(i) + ".wav"));
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "z%04d", i);
        fs::create_directory_symlink(big, music / name);
    }
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << xmlEscaped(music.string() + "/") << "\"></Entry>\n";

    const Drawn drawn = drawFromTheResources(Hcy::GP::pathFromNative(music.string()));
    for (const Picture* p : {&drawn.top, &drawn.musicFolders, &drawn.music, &drawn.loading, &drawn.children})
        ASSERT_FALSE(p->empty());
    ASSERT_GE(drawn.explorerExpander, 0);
    ASSERT_GE(drawn.musicFoldersExpander, 0);
    ASSERT_GE(drawn.musicExpander, 0);

    Running run;
    run.pid = user.start("explorer", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("explorer.err"));
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    const auto toRoot = [&](int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        return std::pair<int, int>{rootX, rootY};
    };
    const auto clickAt = [&](int x, int y) {
        const auto [rx, ry] = toRoot(x, y);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rx, ry);
        hand.click(1);
    };
    const auto find = [&](const Picture& picture) {
        std::pair<int, int> at{-1, -1};
        TestSupport::XScreenshot now = shot();
        if (now.valid()) at = placeOf(picture, now, main->width, main->height);
        return at;
    };
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = find(drawn.top)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(rootOf(user) / "Sorvane.log");
    // Brings a row into view with the wheel over the tree, one notch at a
    // time, the next once the tree has moved. A notch that moves nothing
    // within the patience is the tree's end.
    const auto scrollTo = [&](const Picture& picture, std::pair<int, int>& at) {
        const int top = std::max(0, place.second);
        const auto treeShot = [&] {
            return TestSupport::XScreenshot(server.display(), main->id, place.first, top,
                                            std::min(200, main->width - place.first), main->height - top);
        };
        const auto found = [&] { return (at = find(picture)).first >= 0; };
        if (TreeWheel::shownUnturned(found)) return true;
        const auto [rx, ry] = toRoot(place.first + 70, place.second + drawn.rowStep);
        TreeWheel::pointerRests([&] { TestSupport::XTestHand(server.display()).moveTo(rx, ry); }, treeShot, found,
                                kPatience);
        for (int notch = 0; notch < 20; ++notch) {
            if (found()) return true;
            const auto turn = [&] {
                TestSupport::XTestHand hand(server.display());
                hand.moveTo(rx, ry);
                hand.click(5);
            };
            if (!TreeWheel::notchTaken(turn, treeShot, found, kPatience)) break;
        }
        return found();
    };

    clickAt(place.first + drawn.explorerExpander, place.second + 2 * drawn.rowStep + drawn.rowMiddle);
    std::pair<int, int> row{-1, -1};
    ASSERT_TRUE(scrollTo(drawn.musicFolders, row)) << (dump(shot(), main->width, main->height, ".explorer"), "")
                                                  << "no Music Folders row";
    clickAt(row.first + drawn.musicFoldersExpander, row.second + drawn.rowMiddle);
    ASSERT_TRUE(scrollTo(drawn.music, row)) << (dump(shot(), main->width, main->height, ".music"), "")
                                           << "no music folder row\n"
                                           << logText(rootOf(user) / "Sorvane.log");

    // The music folder opened: the mark while it is read, then its
    // children in order below it.
    clickAt(row.first + drawn.musicExpander, row.second + drawn.rowMiddle);
    EXPECT_TRUE(eventually([&] { return find(drawn.loading) == row; }))
        << (dump(shot(), main->width, main->height, ".loading"), "") << "no loading mark";
    std::pair<int, int> children{-1, -1};
    EXPECT_TRUE(eventually([&] { return find(drawn.musicTop) == row; }))
        << "the mark never went";
    EXPECT_TRUE(scrollTo(drawn.children, children)) << (dump(shot(), main->width, main->height, ".children"), "")
                                                   << "the sorted children are not shown";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("explorer.err"));
}

namespace {

// The scheduling policy (SCHED_*) of each thread of `pid` by its name, as
// the kernel reports it (field 41 of each task's stat line).
std::vector<std::pair<std::string, int>> threadPolicies(pid_t pid)
{
    std::vector<std::pair<std::string, int>> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = readAll(task.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // Fields 3 to 41 follow the name; the policy is the last of them.
        for (int at = 3; at <= 41 && fields >> field; ++at)
            if (at == 41) out.emplace_back(stat.substr(open + 1, close - open - 1), std::stoi(field));
    }
    return out;
}

} // namespace

TEST(SorvaneBrowserExplorer, IdleThreadsRunAtIdlePriorityUnlessTheEnvironmentAsksForNormal)
{
    // The program's background threads at idle priority by default, and
    // SORVANE_IDLE_THREADS=normal (read at start) runs the same threads at
    // normal priority: what the end-to-end suites that must finish on busy
    // processors rely on.
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    std::vector<std::string> idleByDefault;
    for (const bool normal : {false, true}) {
        User user;
        writeNullDeviceSettings(rootOf(user));
        // Unset first (the program's own default), then asked for.
        user.idleThreadsAtNormal = false;
        if (normal) user.extraEnvironment.push_back("SORVANE_IDLE_THREADS=normal");
        Running run;
        run.pid = user.start("idle", server.display());
        const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
        ASSERT_TRUE(main) << readAll(user.out("idle.err"));
        std::vector<std::pair<std::string, int>> threads;
        if (!normal) {
            ASSERT_TRUE(eventually([&] {
                threads = threadPolicies(run.pid);
                for (const auto& [name, policy] : threads)
                    if (policy == SCHED_IDLE) idleByDefault.push_back(name);
                return !idleByDefault.empty();
            })) << "no thread of the program runs at idle priority";
        } else {
            // Every thread that ran idle in the first start is there, none
            // at idle priority.
            EXPECT_TRUE(eventually([&] {
                threads = threadPolicies(run.pid);
                for (const std::string& name : idleByDefault)
                    if (std::none_of(threads.begin(), threads.end(), [&](const auto& t) { return t.first == name; }))
                        return false;
                return true;
            })) << "the idle threads of the first start did not all start";
            for (const auto& [name, policy] : threads) EXPECT_NE(policy, SCHED_IDLE) << name;
        }
        screen.askToClose(main->id);
        EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("idle.err"));
    }
}

namespace {

// The status line as form 26's label shows the text (the left 170 pixels).
Picture drawnStatusLine(const String& text)
{
    Picture drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        Hcy::TKL::Form form;
        form.setResourceManager(&resources);
        if (!form.loadResource(26)) return;
        auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(1));
        if (!label) return;
        label->setTextString(text);
        form.updateBackground();
        const Hcy::TKL::Size size = form.getSize();
        Hcy::UIA::Picture picture;
        picture.resize(size.width, size.height, true);
        picture.fill(0xFF000000);
        form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
        drawn = RowPictures::cut(picture, 0, 0, std::min(size.width, 170), size.height);
    });
    return drawn;
}

// How often the picture stands in the window, at places at least a row
// apart.
int countOf(const Picture& picture, const TestSupport::XScreenshot& shot, int width, int height)
{
    int count = 0;
    for (int y = 0; y + picture.height <= height; ++y)
        for (int x = 0; x + picture.width <= width; ++x)
            if (sameAt(picture, shot, x, y)) {
                ++count;
                y += picture.height - 1;
                break;
            }
    return count;
}

} // namespace

TEST(SorvaneBrowserExplorer, AFolderOfCollectionTracksShowsTheCollectionsTimeBpmAndSize)
{
    // A user whose collection knows three analysed tracks of a music
    // folder (ten seconds each, 128.5 BPM, their sizes in bytes as the
    // collection file keeps them) opens that folder in the Explorer branch:
    // its list shows the collection's length and BPM in every row (the
    // files carry no tempo of their own), and the status line the songs,
    // their length and their size in the status Part's units. The list
    // showed "---" and 0.000, and the status line 0.0 kB, for tracks of
    // megabytes.
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    User user;
    char shortName[] = "/tmp/eXXXXXX";
    ASSERT_NE(::mkdtemp(shortName), nullptr);
    const RemovedAtEnd musicHolder{shortName};
    const fs::path music = shortName;
    const std::vector<std::string> names = {"amber", "basalt", "cobalt"};
    std::vector<fs::path> files;
    int64_t bytes = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        files.push_back(music / (names[i] + ".wav"));
        ASSERT_TRUE(TestSupport::writeWav16(files.back().string(),
                                            TestSupport::StereoSamples(2 * 10 * 44100 + 2000 * i, 0.05f), 44100));
        bytes += int64_t(fs::file_size(files.back()));
    }
    // The files' own length: the collection reads the files' tags at start
    // (its entries have no stamp) and takes the length the WAV header says.
    constexpr int kPlayTime = 10;
    constexpr float kBpm = 128.5f;
    {
        std::string dir;
        for (char c : music.string() + "/") dir += c == '/' ? std::string("//") : std::string(1, c);
        fs::create_directories(rootOf(user));
        std::ofstream out(rootOf(user) / "collection.kxl");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
            << "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n"
            << "<MUSICFOLDERS></MUSICFOLDERS>\n<COLLECTION ENTRIES=\"" << files.size() << "\">\n";
        for (size_t i = 0; i < files.size(); ++i)
            out << "<ENTRY TITLE=\"" << names[i] << "\" ARTIST=\"Test\"><LOCATION DIR=\"" << dir << "\" FILE=\""
                << names[i] << ".wav\" VOLUME=\"\"></LOCATION><INFO PLAYTIME=\"" << kPlayTime << "\" FILESIZE=\""
                << int64_t(fs::file_size(files[i])) << "\"></INFO><TEMPO BPM=\"" << kBpm
                << "\" BPM_QUALITY=\"100\"></TEMPO></ENTRY>\n";
        out << "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"0\">"
            << "</SUBNODES></NODE></PLAYLISTS>\n</KXL>\n";
        ASSERT_TRUE(out.good());
    }
    // Tags never written ("Browser.ID3Mode" 0): the files do not carry the
    // collection's values, which the list must then take from the
    // collection itself.
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << xmlEscaped(music.string() + "/") << "\"></Entry>\n"
        << settingsEntry("Browser.ID3Mode", 1, "0");

    const Drawn drawn = drawFromTheResources(Hcy::GP::pathFromNative(music.string()));
    ASSERT_FALSE(drawn.top.empty());
    ASSERT_GE(drawn.explorerExpander, 0);
    ASSERT_GE(drawn.musicFoldersExpander, 0);
    // The sizes are the collection's bytes, counted in kilobytes: 5.1 MB.
    const String statusText = browserStatusText(3, 3 * kPlayTime, (bytes + 1023) / 1024, false);
    ASSERT_EQ(statusText, String(u"3 songs, 30.0 secs, 5.1 MB"));
    const Picture status = drawnStatusLine(statusText);
    ASSERT_FALSE(status.empty());
    // The Time and BPM cells of a row as a track list draws them here with
    // the collection's values, on the even and the odd rows' colours.
    Picture evenCells, oddCells;
    {
        TrackListDrawn::ListDrawnHere list;
        ASSERT_TRUE(list.draw(files, 760, 200, BrowserPageList::kTextFont, nullptr,
                              [&](size_t, ContentEntryTrack& t) {
                                  t.setPlayTime(kPlayTime);
                                  t.setAttr24Float(kBpm);
                              }));
        SorvaneListControl& control = *list.list;
        const Hcy::UIA::Rect& view = control.viewport();
        const int32_t left = view.left + control.columnLeft(control.positionOfKey(SorvaneListControl::ColTime));
        const int32_t bpm = control.positionOfKey(SorvaneListControl::ColBpm);
        const int32_t right = view.left + control.columnLeft(bpm) + control.getColumnWidth(bpm);
        ASSERT_GT(right, left);
        for (int32_t row : {0, 1}) {
            const int32_t top = view.top + control.offsetY() + control.rowTop(row);
            (row == 0 ? evenCells : oddCells) =
                RowPictures::cut(list.picture, left, top, right - left, control.getRowHeight(row));
        }
    }
    ASSERT_FALSE(evenCells.empty());

    Running run;
    run.pid = user.start("values", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("values.err"));
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    const auto clickAt = [&](int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(1);
    };
    const auto find = [&](const Picture& picture) {
        std::pair<int, int> at{-1, -1};
        TestSupport::XScreenshot now = shot();
        if (now.valid()) at = placeOf(picture, now, main->width, main->height);
        return at;
    };
    std::pair<int, int> place{-1, -1};
    ASSERT_TRUE(eventually([&] { return (place = find(drawn.top)).first >= 0; }))
        << "the tree's first rows as drawn here are not on the window\n"
        << logText(rootOf(user) / "Sorvane.log");
    // Brings a row into view with the wheel over the tree, as the test of
    // the loading mark does.
    const auto scrollTo = [&](const Picture& picture, std::pair<int, int>& at) {
        const int top = std::max(0, place.second);
        const auto treeShot = [&] {
            return TestSupport::XScreenshot(server.display(), main->id, place.first, top,
                                            std::min(200, main->width - place.first), main->height - top);
        };
        const auto found = [&] { return (at = find(picture)).first >= 0; };
        if (TreeWheel::shownUnturned(found)) return true;
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), place.first + 70,
                              place.second + drawn.rowStep, &rx, &ry, &child);
        TreeWheel::pointerRests([&] { TestSupport::XTestHand(server.display()).moveTo(rx, ry); }, treeShot, found,
                                kPatience);
        for (int notch = 0; notch < 20; ++notch) {
            if (found()) return true;
            const auto turn = [&] {
                TestSupport::XTestHand hand(server.display());
                hand.moveTo(rx, ry);
                hand.click(5);
            };
            if (!TreeWheel::notchTaken(turn, treeShot, found, kPatience)) break;
        }
        return found();
    };
    clickAt(place.first + drawn.explorerExpander, place.second + 2 * drawn.rowStep + drawn.rowMiddle);
    std::pair<int, int> row{-1, -1};
    ASSERT_TRUE(scrollTo(drawn.musicFolders, row))
        << (dump(shot(), main->width, main->height, ".values-explorer"), "") << "no Music Folders row";
    clickAt(row.first + drawn.musicFoldersExpander, row.second + drawn.rowMiddle);
    ASSERT_TRUE(scrollTo(drawn.music, row))
        << (dump(shot(), main->width, main->height, ".values-music"), "") << "no music folder row";
    // The folder selected (its name clicked): its list is read and shown.
    clickAt(row.first + drawn.musicExpander + 40, row.second + drawn.rowMiddle);

    int even = 0, odd = 0;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot now = shot();
        if (!now.valid()) return false;
        even = countOf(evenCells, now, main->width, main->height);
        odd = countOf(oddCells, now, main->width, main->height);
        return even + odd == 3;
    })) << (dump(shot(), main->width, main->height, ".values-list"), "") << even << " even and " << odd
        << " odd rows show the collection's time and BPM\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_TRUE(eventually([&] { return find(status).first >= 0; }))
        << (dump(shot(), main->width, main->height, ".values-status"), "") << "the status line does not read \""
        << Hcy::GP::toUtf8(statusText) << "\"";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("values.err"));
}
