// Loading and saving whole collection files through the manager's locked
// file operation, at 1,000, 10,000 and 100,000 tracks (the sizes from
// --tracks=a,b,c), against the floors of the same bytes in the same run.
//
// For each size n the benchmark generates n tracks, n / 100 playlists of 100
// rows (in folders of 20) and a history list of n / 2 rows with their play
// records, and saves them. Timed:
//   - Load: loadOrStoreFileLocked reading the file into a new manager
//     (clearFirst, every track built and stored, every list and row
//     rebuilt); its peer, a bare Xerces SAX2 parse of the same file. Target
//     at 100,000 tracks: at most 3 times the bare parse (CPU time of the
//     process: the load's parser and table pass run on helper threads too),
//     and the load's cost per track at the largest size at most 1.15 times
//     that at the next smaller size. The same ratio on wall time is
//     reported: how long a start waits for its collection;
//   - Save: loadOrStoreFileLocked writing the manager to the file (a
//     temporary flushed to disk, renamed over it and the folder flushed);
//     its peer, a bare write + fsync + rename of the same bytes with the
//     folder flushed. Target at 100,000 tracks: at most 3 times the bare
//     write (wall time: the disk's wait is the floor).
// The repetitions of all cases are interleaved, so that a machine busy with
// other work weighs on each alike.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BareFileBaselines.h"
#include "bench/BenchSupport.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr double kLoadTarget = 3.0;
constexpr double kSaveTarget = 3.0;
constexpr double kGrowthTarget = 1.15;
constexpr int32_t kListsPerFolder = 20;
constexpr int32_t kRowsPerList = 100;

// One size: its source manager, its file and the file's bytes.
struct Sized {
    uint32_t tracks = 0;
    int32_t folders = 0, historyRows = 0;
    std::string path, savePath, barePath;
    FileName file, saveFile;
    std::string bytes;
    SmartPtr<ContentCollectionMgr> source;
};

void fillSource(Sized& sized)
{
    sized.folders = int32_t(std::max<uint32_t>(1, sized.tracks / 100 / kListsPerFolder));
    sized.historyRows = int32_t(sized.tracks / 2);
    SmartPtr<ContentCollectionMgr>& source = sized.source;
    source = ContentCollectionMgr::create(nullptr, false);
    source->setFileOperationActive(true);
    for (uint32_t n = 0; n < sized.tracks; ++n) source->commitChange(makeTrack(valuesOf(n)), 0);
    source->setFileOperationActive(false);
    const std::vector<SmartPtr<ContentEntry>> entries = source->getCollection()->entriesInOrder();
    uint32_t pick = 1;
    for (int32_t f = 0; f < sized.folders; ++f) {
        for (int32_t l = 0; l < kListsPerFolder; ++l) {
            const String path = W("Crate " + std::to_string(f) + "\\List " + std::to_string(l));
            SmartPtr<ContentList> list = source->createList(ContentListTypePlain, path, false, String());
            for (int32_t r = 0; r < kRowsPerList; ++r) {
                pick = mix32(pick);
                list->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
            }
        }
    }
    SmartPtr<ContentList> history = source->createList(ContentListTypeHistory, u"HISTORY", false, String());
    auto* records = static_cast<ContentListHistory*>(history.get());
    for (int32_t r = 0; r < sized.historyRows; ++r) {
        pick = mix32(pick);
        history->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
        records->setPlayRecord(r, float(r % 86400), uint32_t(1 + 256 * (1 + r % 12) + 65536 * 2024),
                               float(120 + r % 300), r % 4, uint8_t(r % 2));
    }
}

void BM_Load(benchmark::State& state, const Sized* sized)
{
    int32_t result = -1;
    size_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
        state.ResumeTiming();
        result = manager->loadOrStoreFileLocked(sized->file, false, true, false, nullptr);
        state.PauseTiming();
        tracks = manager->getCollection()->size();
        manager->clear(false);
        manager.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    if (result != 0 || tracks != sized->tracks) state.SkipWithError("the collection file could not be loaded");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_BareXercesParse(benchmark::State& state, const Sized* sized)
{
    uint64_t elements = 0;
    for (auto _ : state) elements = BareFileBaselines::parseXerces(sized->path);
    if (elements == 0) state.SkipWithError("the file did not parse");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_Save(benchmark::State& state, const Sized* sized)
{
    int32_t result = 0;
    for (auto _ : state) {
        const int32_t one = sized->source->loadOrStoreFileLocked(sized->saveFile, true, false, false, nullptr);
        if (one != 0) result = one;
    }
    if (result != 0) state.SkipWithError("the collection file could not be saved");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_BareWriteSyncRename(benchmark::State& state, const Sized* sized)
{
    bool written = true;
    for (auto _ : state) written = BareFileBaselines::writeSyncRename(sized->barePath, sized->bytes) && written;
    if (!written) state.SkipWithError("the bytes could not be written");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    CollectionFileBenchSupport::DeletionThread deleter;

    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-loadsave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        const std::string stem = (dir / ("collection" + std::to_string(tracks))).string();
        sized->path = stem + ".kxl";
        sized->savePath = stem + "New.kxl";
        sized->barePath = stem + "Bare.kxl";
        sized->file = FileName(W(sized->path));
        sized->saveFile = FileName(W(sized->savePath));
        fillSource(*sized);
        if (sized->source->loadOrStoreFileLocked(sized->file, true, false, false, nullptr) != 0) {
            std::fprintf(stderr, "could not write the collection file\n");
            return 1;
        }
        std::ifstream in(sized->path, std::ios::binary);
        sized->bytes.assign(std::istreambuf_iterator<char>(in), {});

        // The load must give back what was saved before it is timed.
        SmartPtr<ContentCollectionMgr> check = ContentCollectionMgr::create(nullptr, false);
        const int32_t result = check->loadOrStoreFileLocked(sized->file, false, true, false, nullptr);
        SmartPtr<ContentList> history = check->getListByPath(u"HISTORY");
        const String lastList = W("Crate " + std::to_string(sized->folders - 1) + "\\List " +
                                  std::to_string(kListsPerFolder - 1));
        SmartPtr<ContentList> list = check->getListByPath(lastList);
        const FileName again(W((dir / "again.kxl").string()));
        const bool same = result == 0 && check->getCollection()->size() == tracks && history &&
                          history->rowCount() == sized->historyRows && list && list->rowCount() == kRowsPerList &&
                          check->loadOrStoreFileLocked(again, true, false, false, nullptr) == 0 &&
                          std::filesystem::file_size(dir / "again.kxl") == sized->bytes.size() &&
                          BareFileBaselines::parseXerces(sized->path) > tracks;
        check->clear(false);
        if (!same) {
            std::fprintf(stderr, "the file loaded back does not save the same file again\n");
            return 1;
        }
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        const std::string n = "/" + std::to_string(sized->tracks);
        const Sized* s = sized.get();
        // The process's CPU time: a large load indexes its tables on helper
        // threads, whose work counts as the load's.
        benchmark::RegisterBenchmark(("BareXercesParse" + n).c_str(), BM_BareXercesParse, s)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(("Load" + n).c_str(), BM_Load, s)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(("Save" + n).c_str(), BM_Save, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BareWriteSyncRename" + n).c_str(), BM_BareWriteSyncRename, s)
            ->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, "Load/" + std::to_string(all.back()->tracks));
    double perTrack[2] = {0, 0};
    for (const auto& sized : all) {
        const std::string n = std::to_string(sized->tracks);
        const double load = reporter.cpuSeconds("Load/" + n), parse = reporter.cpuSeconds("BareXercesParse/" + n);
        const double save = reporter.seconds("Save/" + n), bare = reporter.seconds("BareWriteSyncRename/" + n);
        std::printf(" %s tracks, %d playlists of %d rows, a history of %d rows, %.1f MB: load %.3f s CPU (%.2f us a "
                    "track), bare parse %.3f s CPU; save %.3f s wall, bare write + fsync + rename %.3f s wall\n",
                    n.c_str(), sized->folders * kListsPerFolder, kRowsPerList, sized->historyRows,
                    double(sized->bytes.size()) / 1e6, load, load / sized->tracks * 1e6, parse, save, bare);
        const bool largest = sized == all.back();
        reporter.ratio(n + " tracks: load (loadOrStoreFileLocked) / bare Xerces SAX2 parse of the file",
                       RatioReporter::quotient(load, parse), largest ? Target::atMost(kLoadTarget) : Target::reported(),
                       Timing::Cpu, "x", RatioReporter::timePair(load, parse));
        const double loadWall = reporter.seconds("Load/" + n), parseWall = reporter.seconds("BareXercesParse/" + n);
        reporter.ratio(n + " tracks: load / bare parse, wall time", RatioReporter::quotient(loadWall, parseWall),
                       Target::reported(), Timing::Wall, "x", RatioReporter::timePair(loadWall, parseWall));
        reporter.ratio(n + " tracks: save (flushed and renamed) / bare write + fsync + rename of the same bytes",
                       RatioReporter::quotient(save, bare), largest ? Target::atMost(kSaveTarget) : Target::reported(),
                       Timing::Wall, "x",
                       RatioReporter::timePair(save, bare));
        perTrack[0] = perTrack[1];
        perTrack[1] = load / sized->tracks;
    }
    if (all.size() >= 2)
        reporter.ratio("load cost per track, " + std::to_string(all.back()->tracks) + " / " +
                           std::to_string(all[all.size() - 2]->tracks) + " tracks (linear: 1)",
                       RatioReporter::quotient(perTrack[1], perTrack[0]), Target::atMost(kGrowthTarget), Timing::Cpu);

    for (const auto& sized : all) {
        sized->source->clear(false);
        sized->source.reset();
    }
    deleter.stop();
    LocationRegistry::destroyInstance();
    std::filesystem::remove_all(dir);
    return reporter.allMet() ? 0 : 2;
}
