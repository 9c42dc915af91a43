// The bulk list operations over 1,000, 10,000 and 100,000 tracks (the sizes
// from --tracks=a,b,c), each against a baseline at the same size in the same
// run.
//
// For each size n the benchmark commits the first n generated tracks into a
// collection manager and enables its "$COLLECTION" list: n rows. Then it
// times:
//   - ContentListDynamic::refresh from that list; target under 150 ms at
//     100,000 tracks. Baseline: the bare work of the result, a vector of the
//     n row records and a hashed index from id to row built from
//     "$COLLECTION"'s ids.
//   - importFolder of n / 10 new files (empty ".mp3" files in a temporary
//     folder; 10,000 at 100,000 tracks) into the middle (row n / 2) of an
//     n-row list; target under 1 s at 100,000 tracks. Baseline: importFolder
//     of the same files appended to the same list, where no row moves.
//     Between repetitions the imported entries leave the collection again,
//     so every import makes n / 10 new entries.
// Printed, per size: each median time, its time per row or file, its ratio
// to its baseline and the targets: the refresh on the benchmark thread's CPU
// time, the import (which reads the folder) on wall time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileType.h"

using namespace GeneratedCollection;
namespace fs = std::filesystem;

namespace {

constexpr double kRefreshTargetMs = 150.0;
constexpr double kImportTargetMs = 1000.0;
// The imports bring a tenth of the collection's size in new files.
constexpr uint32_t kImportEvery = 10;

const Hcy::GP::FileTypeGroup* g_audio = nullptr;

// One size: its manager, "$COLLECTION", the dynamic list over it and the
// folder of files to import.
struct Sized {
    uint32_t tracks = 0;
    int32_t importedFiles = 0, importRow = 0;
    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> collectionList;
    SmartPtr<ContentList> dynamic;
    fs::path folder;
    int32_t lastImported = 0;

    ContentListDynamic& dynamicList() const { return *static_cast<ContentListDynamic*>(dynamic.get()); }
};

void BM_DynamicRefresh(benchmark::State& state, Sized* sized)
{
    ContentListDynamic& dynamic = sized->dynamicList();
    for (auto _ : state) {
        dynamic.refresh();
        benchmark::DoNotOptimize(dynamic.rowCount());
    }
    state.counters["rows"] = double(dynamic.rowCount());
}

void BM_RowsAndIndex_Baseline(benchmark::State& state, Sized* sized)
{
    std::vector<uint32_t> ids;
    size_t rows = 0;
    for (auto _ : state) {
        sized->collectionList->collectRowIds(ids);
        std::vector<ListEntryRecord> records;
        records.reserve(ids.size());
        std::unordered_map<uint32_t, int32_t> index;
        index.reserve(ids.size());
        for (uint32_t id : ids) {
            index.emplace(id, int32_t(records.size()));
            records.push_back({id, 0});
        }
        rows = records.size();
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(index.size());
    }
    state.counters["rows"] = double(rows);
}

// A fresh list of "$COLLECTION"'s rows; the previous import's entries leave
// the collection first.
SmartPtr<ContentList> freshTarget(const Sized& sized, const SmartPtr<ContentList>& previous)
{
    if (previous) {
        std::vector<uint32_t> ids;
        previous->collectRowIds(ids);
        for (uint32_t id : ids)
            if (!sized.collectionList->findRowsOfEntry(id)) sized.manager->removeEntry(id);
    }
    SmartPtr<ContentList> list = createContentList(nullptr, 0, sized.manager, 0, u"");
    sized.collectionList->copyTo(list, false, nullptr);
    return list;
}

void importInto(benchmark::State& state, Sized* sized, int32_t row)
{
    // New entries from here on do not join "$COLLECTION": its rows stay the
    // generated tracks every import target starts from.
    sized->manager->setCollectionListEnabled(false);
    SmartPtr<ContentList> list;
    const FileName folder(W(sized->folder.string() + "/"));
    for (auto _ : state) {
        state.PauseTiming();
        list = freshTarget(*sized, list);
        state.ResumeTiming();
        sized->lastImported = list->importFolder(folder, row, false, g_audio, false, nullptr, nullptr);
        benchmark::DoNotOptimize(list->rowCount());
    }
    // Outside the timed loop: the next case starts from the same collection.
    freshTarget(*sized, list);
    list.reset();
    deleteQueuedObjects(false);
    state.counters["imported"] = double(sized->lastImported);
}

void BM_ImportFolderIntoTheMiddle(benchmark::State& state, Sized* sized)
{
    importInto(state, sized, sized->importRow);
}
void BM_ImportFolderAppended_Baseline(benchmark::State& state, Sized* sized) { importInto(state, sized, -1); }

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Commits the first `tracks` generated tracks, makes the folder of files to
// import and the dynamic list, and checks that the list holds the
// collection's rows.
bool fill(Sized& sized, const fs::path& root)
{
    sized.importedFiles = int32_t(sized.tracks / kImportEvery);
    sized.importRow = int32_t(sized.tracks / 2);
    sized.folder = root / ("import" + std::to_string(sized.tracks));
    fs::create_directories(sized.folder);
    for (int32_t i = 0; i < sized.importedFiles; ++i)
        std::ofstream(sized.folder / ("file " + std::to_string(i) + ".mp3"));

    sized.manager = generatedManager(&sized.fillMs, sized.tracks);
    sized.manager->setCollectionListEnabled(true);
    sized.collectionList = sized.manager->getSharedMember();
    sized.dynamic = createContentList(nullptr, ContentListTypeDynamic, sized.manager, 0, u"$GENRE = House");
    // Rows 0 and 2 selected: a refresh restores them.
    sized.dynamic->setSelected(0, true);
    sized.dynamic->setSelected(2, true);
    sized.dynamicList().refresh();
    return sized.dynamic->rowCount() == sized.collectionList->rowCount() && sized.dynamic->isSelected(2) &&
           !sized.dynamic->isSelected(1);
}

// What the block saves: a hundredth of the collection's size in files (1,000
// at 100,000 tracks) inserted one by one into the middle, each moving the
// rows after it (timed once; the whole import's files cost ten times as
// much).
double oneByOneMs(const Sized& sized)
{
    sized.manager->setCollectionListEnabled(false);
    SmartPtr<ContentList> list = freshTarget(sized, nullptr);
    std::vector<SmartPtr<ContentEntry>> entries;
    for (int32_t i = 0; i < sized.importedFiles / 10; ++i) {
        const FileName file(W((sized.folder / ("file " + std::to_string(i) + ".mp3")).string()));
        RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, file));
        made->setLocation(file, String());
        entries.emplace_back(made.get());
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t row = sized.importRow;
    for (const SmartPtr<ContentEntry>& entry : entries)
        if (list->insertEntry(entry, row, false, false, nullptr, 0) >= 0) ++row;
    const double ms = elapsedMs(start);
    entries.clear();
    freshTarget(sized, list);
    list.reset();
    deleteQueuedObjects(false);
    return ms;
}

std::string caseName(const char* function, uint32_t tracks)
{
    return std::string(function) + "/" + std::to_string(tracks);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* mp3 = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
    Hcy::GP::FileTypeGroup* audio = Hcy::GP::registerFileTypeGroup(u"Track File", u"Track Files");
    Hcy::GP::addFileTypeToGroup(mp3, audio);
    Hcy::GP::endFileTypeRegistration(batch);
    g_audio = audio;

    char folderTemplate[] = "/tmp/sorvane-bulk-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path root = folderTemplate;

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        if (!fill(*sized, root)) {
            std::fprintf(stderr, "the dynamic list does not hold the collection's rows at %u tracks\n", tracks);
            return 1;
        }
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        const uint32_t n = sized->tracks;
        Sized* s = sized.get();
        benchmark::RegisterBenchmark(caseName("DynamicRefresh", n).c_str(), BM_DynamicRefresh, s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("RowsAndIndex_Baseline", n).c_str(), BM_RowsAndIndex_Baseline, s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("ImportFolderIntoTheMiddle", n).c_str(), BM_ImportFolderIntoTheMiddle, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(caseName("ImportFolderAppended_Baseline", n).c_str(),
                                     BM_ImportFolderAppended_Baseline, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, caseName("DynamicRefresh", all.back()->tracks));
    for (const auto& sized : all) {
        const uint32_t tracks = sized->tracks;
        const std::string n = std::to_string(tracks);
        const double singly = oneByOneMs(*sized);
        std::printf(" %s tracks, \"$COLLECTION\" of %d rows; committing and indexing them: %.0f ms (once)\n",
                    n.c_str(), sized->collectionList->rowCount(), sized->fillMs);
        // The targets are set for a collection of 100,000 tracks.
        const bool judged = tracks == kTracks;
        const double rows = double(sized->collectionList->rowCount());
        const double files = double(sized->importedFiles);
        const double refresh = reporter.cpuSeconds(caseName("DynamicRefresh", tracks));
        const double bare = reporter.cpuSeconds(caseName("RowsAndIndex_Baseline", tracks));
        reporter.ratio(n + " tracks: dynamic refresh, " + n + " rows", refresh > 0 ? refresh * 1e3 : std::nan(""),
                       judged ? Target::below(kRefreshTargetMs) : Target::reported(), Timing::Cpu, " ms",
                       refresh > 0 ? "a row " + RatioReporter::formatTime(refresh / rows) : "");
        reporter.ratio(n + " tracks: dynamic refresh / a bare vector of the rows and a hashed index of their ids",
                       RatioReporter::quotient(refresh, bare), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::timePair(refresh, bare) + "; " +
                           RatioReporter::perItemPair(refresh, bare, rows, "row"));
        const double middle = reporter.seconds(caseName("ImportFolderIntoTheMiddle", tracks));
        const double appended = reporter.seconds(caseName("ImportFolderAppended_Baseline", tracks));
        reporter.ratio(n + " tracks: importFolder, " + std::to_string(sized->importedFiles) + " files at row " +
                           std::to_string(sized->importRow) + " of " + n,
                       middle > 0 ? middle * 1e3 : std::nan(""),
                       judged ? Target::below(kImportTargetMs) : Target::reported(), Timing::Wall, " ms",
                       std::to_string(sized->lastImported) + " files imported" +
                           (middle > 0 ? ", a file " + RatioReporter::formatTime(middle / files) : ""));
        reporter.ratio(n + " tracks: importFolder into the middle / the same import appended to the same list",
                       RatioReporter::quotient(middle, appended), Target::reported(), Timing::Wall, "x",
                       RatioReporter::timePair(middle, appended) + "; " +
                           RatioReporter::perItemPair(middle, appended, files, "file"));
        std::printf("    (one by one instead: %d files inserted singly at row %d took %.1f ms, so %d about %.1f s)\n",
                    sized->importedFiles / 10, sized->importRow, singly, sized->importedFiles, singly * 10 / 1000);
        reporter.ratio(n + " tracks: files imported of " + std::to_string(sized->importedFiles),
                       double(sized->lastImported), Target::atLeast(sized->importedFiles), Timing::None, "");
    }

    for (const auto& sized : all) {
        sized->dynamic.reset();
        sized->collectionList.reset();
        sized->manager->clear(false);
        sized->manager.reset();
    }
    deleteQueuedObjects(false);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    Hcy::GP::unregisterFileTypes(batch);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
