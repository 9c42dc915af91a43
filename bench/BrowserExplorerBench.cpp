// The tree's Explorer branch opening a folder of 5,000 playlist files and
// 200 sub-folders, against a bare std::filesystem listing of the same
// folder in the same run (wall time):
//   - expanding the music folder's node until its 5,200 children are
//     shown: the request queued, the folder thread's reading (each
//     sub-folder's expandable test, the names' collation keys and sorts),
//     the result's hand-over to the GUI thread's call queue and the nodes
//     made there. The node is collapsed between runs, untimed.
//     Peer: std::filesystem::directory_iterator over the folder collecting
//     every entry's name and whether it is a folder.
//     Target: at most three times the peer.
//   - reported beside it: the folder's reading alone, and the nodes alone
//     made from a delivered result (the GUI thread's share).
// Both sides must agree on the count of entries before either is timed.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "bench/BenchSupport.h"
#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/AsyncEvent.h"

namespace fs = std::filesystem;
using Hcy::GP::String;

namespace {

constexpr int kFiles = 5000;
constexpr int kFolders = 200;
constexpr double kRatioTarget = 3.0;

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

BrowserStdTree* g_tree = nullptr;
String g_path;
fs::path g_folder;

size_t expandUntilShown()
{
    Hcy::TKL::TreeNode* node = g_tree->findNode(g_path);
    g_tree->treeControl()->expandNode(node);
    // The GUI thread's loop as the program runs it: it sleeps in the wait
    // for the next delivery until the node shows its content. (Spinning on
    // processPendingEvents instead took the core from the folder thread,
    // which runs at idle priority: on a loaded machine the figure then
    // measured the spin, 2.5x to 7.4x the peer from run to run.)
    while (node->children().size() < size_t(kFiles + kFolders)) Hcy::UIA::waitAndProcessEvents(50);
    return node->children().size();
}

void collapse() { g_tree->treeControl()->collapseAll(g_tree->findNode(g_path)); }

void BM_ExpandFolderUntilShown(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(expandUntilShown());
        // Closing it again (its children go) is not part of opening it.
        state.PauseTiming();
        collapse();
        state.ResumeTiming();
    }
}

void BM_ReadFolderOnly(benchmark::State& state)
{
    const String folder = Hcy::GP::pathFromNative(g_folder.string());
    for (auto _ : state) {
        std::vector<BrowserStdTree::TreeNodeInfo> items;
        BrowserStdTree::enumerateFolder(folder, items, true);
        benchmark::DoNotOptimize(items.size());
    }
}

void BM_ReadAndFillOnThisThread(benchmark::State& state)
{
    for (auto _ : state) {
        g_tree->loadFolderNow(g_path);
        Hcy::TKL::TreeNode* node = g_tree->findNode(g_path);
        benchmark::DoNotOptimize(node->children().size());
        g_tree->removeChildren(node, 1);
    }
}

// The nodes alone, as the GUI thread makes them from a delivered result
// (the result's copy and the removal of the last run's nodes untimed).
void BM_MakeNodesOnly(benchmark::State& state)
{
    std::vector<BrowserStdTree::TreeNodeInfo> items;
    BrowserStdTree::enumerateFolder(Hcy::GP::pathFromNative(g_folder.string()), items, true);
    Hcy::TKL::TreeNode* node = g_tree->findNode(g_path);
    for (auto _ : state) {
        state.PauseTiming();
        g_tree->removeChildren(node, 1);
        std::vector<BrowserStdTree::TreeNodeInfo> result = items;
        state.ResumeTiming();
        g_tree->fillNode(g_path, std::move(result), true);
        benchmark::DoNotOptimize(node->children().size());
    }
    if (node->children().size() != items.size()) state.SkipWithError("the nodes were not all made");
    g_tree->removeChildren(node, 1);
}

size_t listWithFilesystem()
{
    std::vector<std::pair<std::string, bool>> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(g_folder))
        entries.emplace_back(entry.path().filename().string(), entry.is_directory());
    return entries.size();
}

void BM_FilesystemListing_Peer(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(listWithFilesystem());
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    Hcy::GP::startRegionPool();
    initSettingsRegistry();
    Hcy::UIA::createAsyncEventWindow();
    int result = 1;
    {
        InvokeInGuiThread jobs;
        char name[] = "/tmp/sorvane-explorer-bench-XXXXXX";
        if (!::mkdtemp(name)) return 1;
        const fs::path root = name;
        g_folder = root / "music";
        fs::create_directories(g_folder);
        for (int i = 0; i < kFiles; ++i) std::ofstream(g_folder / ("Set " + std::to_string(i) + ".kxl"));
        for (int i = 0; i < kFolders; ++i) fs::create_directories(g_folder / ("Folder " + std::to_string(i)));

        Engine engine;
        const String folder = Hcy::GP::pathFromNative(g_folder.string());
        engine.settings.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{folder}), true);
        {
            BrowserStdTree tree;
            tree.setSize(Hcy::TKL::Size{220, 600});
            tree.setContext(&engine, nullptr);
            tree.initControls();
            const String sep(1, BrowserStdTree::kSeparator);
            g_path = String(u"$EXPLORER") + sep + u"Music Folders" + sep + folder;
            g_tree = &tree;
            if (!tree.findNode(g_path)) {
                std::fprintf(stderr, "no node for the music folder\n");
                return 1;
            }
            // Both sides agree before either is timed.
            const size_t shown = expandUntilShown();
            collapse();
            const size_t listed = listWithFilesystem();
            if (shown != listed || listed != size_t(kFiles + kFolders)) {
                std::fprintf(stderr, "the tree and the peer disagree: %zu nodes, %zu entries\n", shown, listed);
                return 1;
            }

            benchmark::RegisterBenchmark("BM_ExpandFolderUntilShown", BM_ExpandFolderUntilShown)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_ReadFolderOnly", BM_ReadFolderOnly)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_ReadAndFillOnThisThread", BM_ReadAndFillOnThisThread)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_MakeNodesOnly", BM_MakeNodesOnly)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_FilesystemListing_Peer", BM_FilesystemListing_Peer)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();

            std::printf("\nExplorer branch: a folder of %d playlist files and %d sub-folders\n", kFiles, kFolders);
            BenchSupport::printSummaryHeading(reporter, "BM_ExpandFolderUntilShown");
            const double expand = reporter.seconds("BM_ExpandFolderUntilShown");
            const double listing = reporter.seconds("BM_FilesystemListing_Peer");
            reporter.ratio("expanding a folder until its 5,200 children are shown / std::filesystem listing of it",
                           RatioReporter::quotient(expand, listing), Target::atMost(kRatioTarget), Timing::Wall, "x",
                           RatioReporter::timePair(expand, listing));
            const double read = reporter.seconds("BM_ReadFolderOnly");
            reporter.ratio("reading the folder alone (on this thread) / std::filesystem listing of it",
                           RatioReporter::quotient(read, listing), Target::reported(), Timing::Wall, "x",
                           RatioReporter::timePair(read, listing));
            const double make = reporter.seconds("BM_MakeNodesOnly");
            reporter.ratio("making the 5,200 nodes on the GUI thread / std::filesystem listing of the folder",
                           RatioReporter::quotient(make, listing), Target::reported(), Timing::Wall, "x",
                           RatioReporter::timePair(make, listing));
            result = reporter.allMet() ? 0 : 2;
            tree.teardown();
            g_tree = nullptr;
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Hcy::UIA::destroyAsyncEventWindow();
    Hcy::GP::endRegionPool();
    return result;
}
