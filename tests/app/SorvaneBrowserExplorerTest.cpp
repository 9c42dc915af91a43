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
#include "tests/app/TreeWheel.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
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
