// Importing a 10,000-entry M3U playlist through the browser ("Tree Import
// Playlist": the file chosen, read into the browser's own collection in
// the progress dialog's worker, copied into a new playlist of the main
// collection) against reading the same file with the M3U reader alone into
// a list of the main collection, in the same run. The playlist's tracks
// are in the collection already, as they are when a user imports a
// playlist of their own music. Target: within 2x, on wall time (the import
// runs on the dialog's worker thread).

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/App/IAppBase.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/uia/FileDialog.h"

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr int32_t kEntries = 10000;
constexpr double kTarget = 2.0;

class Engine : public IAppBase {
public:
    void getProgramDirectory(FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
    SettingsStore* getSettings() override { return &store; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return main; }
    SettingsStore store;
    SmartPtr<ContentCollectionMgr> main;
};

Engine* g_engine = nullptr;
SettingsStore* settingsOf(IAppBase*) { return &g_engine->store; }
SmartPtr<ContentCollectionMgr> mainOf(IAppBase*) { return g_engine->main; }

// The file dialog answers the playlist.
class ChoosePlaylist : public Hcy::UIA::FileDialogPresenter {
public:
    bool present(const Hcy::UIA::FileDialogRequest&, Hcy::UIA::FileDialogAnswer& answer) override
    {
        answer.path = path;
        return true;
    }
    String path;
};

std::string g_playlist;

void BM_ImportPlaylistThroughTheBrowser(benchmark::State& state)
{
    BrowserFormBase form(g_engine);
    ChoosePlaylist chooser;
    chooser.path = W(g_playlist);
    Hcy::UIA::setFileDialogPresenter(&chooser);
    int32_t rows = 0;
    for (auto _ : state) {
        if (!form.runApplicationCommand(BrowserCommands::kAppImportPlaylist)) state.SkipWithError("import failed");
        state.PauseTiming();
        SmartPtr<ContentList> made = g_engine->main->getListByName(u"bench");
        rows = made ? made->rowCount() : 0;
        made.reset();
        g_engine->main->removeNode(u"bench", PlaylistTreeNode::List);
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    Hcy::UIA::setFileDialogPresenter(nullptr);
    state.counters["rows"] = double(rows);
}

void BM_ReadM3uAlone_Baseline(benchmark::State& state)
{
    int32_t rows = 0;
    for (auto _ : state) {
        SmartPtr<ContentList> list = g_engine->main->createList(ContentListTypePlain, u"baseline", false, String());
        // The reader as the browser's import runs it: lines naming no file
        // left out, so both sides look at every file.
        list->importM3u(FileName(W(g_playlist)), nullptr, true);
        state.PauseTiming();
        rows = list->rowCount();
        list.reset();
        g_engine->main->removeNode(u"baseline", PlaylistTreeNode::List);
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    initSettingsRegistry();
    LocationRegistry::instance().init();
    Engine engine;
    g_engine = &engine;
    CollectionEngineHooks hooks;
    hooks.getSettings = &settingsOf;
    hooks.getCollectionMgr = &mainOf;
    setCollectionEngineHooks(hooks);
    engine.main = ContentCollectionMgr::create(&engine, true);
    engine.main->setCollectionListEnabled(true);

    char folderTemplate[] = "/tmp/sorvane-playlist-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path root = folderTemplate;
    g_playlist = (root / "bench.m3u").string();
    {
        std::ofstream m3u(g_playlist);
        m3u << "#EXTM3U\n";
        for (int32_t i = 0; i < kEntries; ++i) {
            const std::string file = (root / ("track " + std::to_string(i) + ".mp3")).string();
            m3u << "#EXTINF:300,Artist - Title " << i << "\n" << file << "\n";
            // The import leaves out lines that name no file.
            std::ofstream{file};
            RefPtr<ContentEntryTrack> track(new ContentEntryTrack(&engine, nullptr, FileName(W(file))));
            track->setLocation(FileName(W(file)), String());
            track->setTitle(W("Title " + std::to_string(i)));
            engine.main->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
        }
    }
    benchmark::RegisterBenchmark("ImportPlaylistThroughTheBrowser", BM_ImportPlaylistThroughTheBrowser)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ReadM3uAlone_Baseline", BM_ReadM3uAlone_Baseline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double browser = reporter.seconds("ImportPlaylistThroughTheBrowser");
    const double alone = reporter.seconds("ReadM3uAlone_Baseline");
    reporter.ratio("10,000-entry M3U: browser import into a playlist, " +
                       std::to_string(int(reporter.counter("ImportPlaylistThroughTheBrowser", "rows"))) + " rows",
                   browser > 0 ? browser * 1e3 : std::nan(""), Target::reported(), Timing::Wall, "ms");
    reporter.ratio("10,000-entry M3U: browser import / the M3U reader alone", RatioReporter::quotient(browser, alone),
                   Target::atMost(kTarget), Timing::Wall, "x", RatioReporter::timePair(browser, alone));

    engine.main->clear(false);
    engine.main.reset();
    setCollectionEngineHooks(CollectionEngineHooks());
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    fs::remove_all(root);
    return reporter.allMet() ? 0 : 2;
}
