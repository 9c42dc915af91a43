// The browser tree over a generated collection of 50,000 tracks, against
// the standard library doing the same work on the same entries in the same
// run (wall time):
//   - selecting "All Tracks" until the list page's track list shows it: the
//     tree's selection, the listener's page work (the query list browsed
//     again from "$COLLECTION", handed to the track list).
//     Peer: std::sort of the same 50,000 entries by their titles.
//     Target: at most three times the peer.
//   - opening the Artists group: every artist a node with its count.
//     Peer: the same artist names with their counts in a std::map, built
//     from the entries alone. Reported.
// Both sides must agree (the list's rows, the artists' count) before
// either is timed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/UpdateRegion.h"

using namespace GeneratedCollection;

namespace {

constexpr uint32_t kBenchTracks = 50000;
constexpr double kRatioTarget = 3.0;

// The browser form's part for this benchmark: the collection, and the page
// work of a selected "All Tracks".
class Owner : public BrowserTreeOwner, public BrowserStdTreeCallbackSink {
public:
    SmartPtr<ContentCollectionMgr> treeCollection() override { return manager; }
    // Only the field under test is rebuilt.
    bool testAndClearGroupingChanged(int32_t field) override { return field == changedField; }
    void onTreeNodeSelected(const String& path, int32_t type) override
    {
        (void)path;
        if (type != BrowserNodeType::AllTracks) return;
        SmartPtr<ContentList> list = manager->getListByName(u"$DYNAMICTRACKS");
        if (!list) return;
        static_cast<ContentListDynamic*>(list.get())->refresh();
        control->setList(list, nullptr, 0);
    }
    SmartPtr<ContentCollectionMgr> manager;
    SorvaneListControl* control = nullptr;
    int32_t changedField = -1;
};

Owner* g_owner = nullptr;
BrowserStdTree* g_tree = nullptr;
std::vector<SmartPtr<ContentEntry>> g_entries;

void BM_SelectAllTracks(benchmark::State& state)
{
    for (auto _ : state) {
        g_tree->selectPath(u"$COLLECTION");
        g_owner->control->setList(nullptr, nullptr, 0);
        g_tree->selectPath(u"$DYNAMICPLAYLISTTRACKS");
        benchmark::DoNotOptimize(g_owner->control->getRowCount());
    }
}

void BM_SortEntriesByTitle_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<ContentEntryTrack*> tracks;
        tracks.reserve(g_entries.size());
        for (const SmartPtr<ContentEntry>& e : g_entries) tracks.push_back(static_cast<ContentEntryTrack*>(e.get()));
        std::sort(tracks.begin(), tracks.end(),
                  [](const ContentEntryTrack* a, const ContentEntryTrack* b) { return a->getTitle() < b->getTitle(); });
        benchmark::DoNotOptimize(tracks.data());
    }
}

void BM_OpenArtists(benchmark::State& state)
{
    for (auto _ : state) {
        g_owner->changedField = 0;
        g_tree->rebuildCategories();
        benchmark::DoNotOptimize(g_tree->registeredCount());
    }
    g_owner->changedField = -1;
}

void BM_ArtistNamesFromEntries_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        std::map<String, int32_t> artists;
        for (const SmartPtr<ContentEntry>& e : g_entries) ++artists[static_cast<ContentEntryTrack*>(e.get())->getArtist()];
        benchmark::DoNotOptimize(artists.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    Hcy::GP::startRegionPool();
    LocationRegistry::instance().init();

    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager = generatedManager(&fillMs, kBenchTracks);
    manager->setCollectionListEnabled(true);
    if (!manager->createList(ContentListTypeDynamic, u"$DYNAMICTRACKS", false, u"$TRACKTYPE == \"TRACK\"")) return 1;
    g_entries = manager->getCollection()->entriesInOrder();

    Owner owner;
    owner.manager = manager;
    SorvaneListControl control;
    owner.control = &control;
    int32_t artists = 0;
    {
        BrowserStdTree tree;
        tree.setSize(Hcy::TKL::Size{220, 600});
        tree.setTreeOwner(&owner);
        tree.addListener(&owner);
        tree.initControls();
        // Track Collection open, so that a rebuild makes the value nodes.
        owner.changedField = 0;
        tree.treeControl()->expandNode(tree.findNode(u"$COLLECTION"));
        g_owner = &owner;
        g_tree = &tree;

        // Both sides agree before either is timed.
        tree.selectPath(u"$DYNAMICPLAYLISTTRACKS");
        std::map<String, int32_t> names;
        for (const SmartPtr<ContentEntry>& e : g_entries) ++names[static_cast<ContentEntryTrack*>(e.get())->getArtist()];
        String artistsPath = u"$COLLECTIONSET";
        artistsPath.push_back(BrowserStdTree::kSeparator);
        artistsPath += u"Artists";
        artists = int32_t(tree.findNode(artistsPath)->children().size());
        if (control.getRowCount() != int32_t(kBenchTracks) || size_t(artists) != names.size()) {
            std::fprintf(stderr, "the tree and the peers disagree: %d rows, %d artists of %zu\n", control.getRowCount(),
                         artists, names.size());
            return 1;
        }

        benchmark::RegisterBenchmark("BM_SelectAllTracks", BM_SelectAllTracks)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SortEntriesByTitle_Peer", BM_SortEntriesByTitle_Peer)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenArtists", BM_OpenArtists)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ArtistNamesFromEntries_Peer", BM_ArtistNamesFromEntries_Peer)
            ->Unit(benchmark::kMillisecond);

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();

        std::printf("\nBrowser tree: %u tracks, %d artists; committing the tracks: %.0f ms (once)\n", kBenchTracks,
                    artists, fillMs);
        BenchSupport::printSummaryHeading(reporter, "BM_SelectAllTracks");
        const double select = reporter.seconds("BM_SelectAllTracks");
        const double sort = reporter.seconds("BM_SortEntriesByTitle_Peer");
        const double open = reporter.seconds("BM_OpenArtists");
        const double names2 = reporter.seconds("BM_ArtistNamesFromEntries_Peer");
        reporter.ratio("selecting All Tracks until the track list shows it / std::sort of the entries by title",
                       RatioReporter::quotient(select, sort), Target::atMost(kRatioTarget), Timing::Wall, "x",
                       RatioReporter::timePair(select, sort));
        reporter.ratio("opening Artists (a node per artist) / the artists' std::map from the entries",
                       RatioReporter::quotient(open, names2), Target::reported(), Timing::Wall, "x",
                       RatioReporter::timePair(open, names2));
        const bool met = reporter.allMet();
        tree.removeListener(&owner);
        tree.teardown();
        g_tree = nullptr;
        g_owner = nullptr;
        control.setList(nullptr, nullptr, 0);
        g_entries.clear();
        manager->clear(false);
        manager.reset();
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
        Hcy::GP::endRegionPool();
        return met ? 0 : 2;
    }
}
