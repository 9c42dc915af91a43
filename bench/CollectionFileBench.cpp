// Reading and writing a collection file of 100,000 tracks, against a bare
// parse of the same file in the same run.
//
// The benchmark generates 100,000 tracks (about 15,000 artists, three cues a
// track, the values a tagged and analysed collection holds), stores them in a
// collection manager and writes them as a collection file (some 150 MB)
// through the collection's writer. Timed, each on this thread as the owner of
// its manager, as the file operation runs:
//   - the read of the file into an empty manager (every track built,
//     committed, stored and indexed in the attribute tables), target at most
//     3 times the bare parse;
//   - the write of the manager back to a file, target at most 1.5 times the
//     bare parse;
//   - the baseline: the bare parse of the file with the project's SAX layer
//     and nodes that do nothing.
// Once, outside the timings: the peak resident memory of a read over the
// resident memory after it, target under 16 MB (the read streams: only the
// open elements and the collection being built are held).
//
// The repetitions of the three cases are interleaved, and a thread at normal
// priority frees released objects as the program's deferred-deletion thread
// does.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/KxlSax.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BareSaxParse.h"
#include "bench/BenchSupport.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr double kReadTarget = 3.0;
constexpr double kWriteTarget = 1.5;
constexpr double kPeakOverAfterTargetMb = 16.0;

FileName g_file;
FileName g_writeFile;
uint64_t g_fileBytes = 0;
SmartPtr<ContentCollectionMgr> g_source;

// The generated track with what analysis, tags and play add to it.
SmartPtr<ContentEntryTrack> fullTrack(uint32_t n)
{
    const TrackValues v = valuesOf(n);
    SmartPtr<ContentEntryTrack> t = makeTrack(v);
    t->setModifiedDate(Hcy::GP::DateTime::dateKey(2020 + int32_t(n % 5), 1 + int32_t(n % 12), 1 + int32_t(n % 28)));
    t->setModifiedTime(int32_t(n % 86400));
    t->setImportDate(1 + int32_t(n % 28), 1 + int32_t(n % 12), 2015 + int32_t(n % 9));
    if (n % 2) t->setLastPlayed(1 + int32_t(n % 28), 1 + int32_t(n % 12), 2024);
    t->setReleaseDate(1, 1 + int32_t(n % 12), 1990 + int32_t(n % 30));
    t->setPlayCount(int32_t(n % 40));
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    t->setFileSize(int64_t(6000000 + (n % 9000000)));
    // One picture per release, as the cover-art store keeps them.
    t->setCoverArtId(W("0" + std::to_string((n / 10) % 90 + 10) + "\\" + std::to_string(mix32(n / 10) % 100000000)));
    t->setBpmTransientCoherence(v.bpm - 0.01f);
    t->setUnitFloat(0.01f * float(n % 100));
    t->setPeakDb(-0.1f * float(n % 30));
    t->setPerceivedDb(-7.0f - 0.01f * float(n % 300));
    t->setAnalyzedDb(-7.0f - 0.01f * float(n % 300));
    t->clearChangedAttributes();
    return t;
}

uint64_t rssKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

// Resets the peak ("VmHWM") to the current resident size.
bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The read as the file operation runs it: this thread owns the manager, and
// new tracks get no import date meanwhile.
size_t readInto(const SmartPtr<ContentCollectionMgr>& manager)
{
    manager->setFileOperationActive(true);
    KxlSax::KxlRootNode root(manager, g_file, KxlSax::kCurrentVersion, false);
    SaxSerializationHelper::readNodeTreeAbortable(g_file, &root, nullptr);
    manager->setFileOperationActive(false);
    return manager->getCollection()->size();
}

bool writeFrom(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file)
{
    KxlSax::KxlRootNode root(manager, file, KxlSax::kCurrentVersion, false);
    return SaxSerializationHelper::writeNodeTree(file, &root);
}

void BM_ReadCollectionFile(benchmark::State& state)
{
    size_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
        state.ResumeTiming();
        tracks = readInto(manager);
        state.PauseTiming();
        manager->clear(false);
        manager.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["tracks"] = double(tracks);
    state.SetBytesProcessed(int64_t(state.iterations() * g_fileBytes));
}

void BM_WriteCollectionFile(benchmark::State& state)
{
    bool written = true;
    for (auto _ : state) written = writeFrom(g_source, g_writeFile) && written;
    if (!written) state.SkipWithError("the collection file could not be written");
    state.SetBytesProcessed(int64_t(state.iterations() * g_fileBytes));
}

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the three cases are interleaved, so that a machine
    // busy with other work weighs on each case alike and the ratios hold.
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    CollectionFileBenchSupport::DeletionThread deleter;

    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-filebench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_file = FileName(W((dir / "collection.kxl").string()));
    g_writeFile = FileName(W((dir / "collectionNew.kxl").string()));

    g_source = ContentCollectionMgr::create(nullptr, false);
    g_source->setFileOperationActive(true);
    for (uint32_t n = 0; n < kTracks; ++n) g_source->commitChange(fullTrack(n), 0);
    g_source->setFileOperationActive(false);
    if (!writeFrom(g_source, g_file)) {
        std::fprintf(stderr, "could not write the collection file\n");
        return 1;
    }
    g_fileBytes = std::filesystem::file_size(dir / "collection.kxl");

    // The read must give back what was written before it is timed.
    double peakOverAfterMb = 0.0;
    {
        SmartPtr<ContentCollectionMgr> check = ContentCollectionMgr::create(nullptr, false);
        const bool peakReset = resetPeakRss();
        const uint64_t before = rssKb("VmRSS:");
        const size_t read = readInto(check);
        // What the read released is freed by now at the latest.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t after = rssKb("VmRSS:");
        const uint64_t peak = rssKb("VmHWM:");
        peakOverAfterMb = peak > after ? double(peak - after) / 1024.0 : 0.0;
        std::printf("Read check: %zu tracks; resident %.1f MB before, %.1f MB after, peak %.1f MB%s\n", read,
                    double(before) / 1024.0, double(after) / 1024.0, double(peak) / 1024.0,
                    peakReset ? "" : " (the peak could not be reset: it is the process's)");
        const FileName again(W((dir / "again.kxl").string()));
        const bool same = read == kTracks && writeFrom(check, again) &&
                          std::filesystem::file_size(dir / "again.kxl") == g_fileBytes;
        check->clear(false);
        if (!same) {
            std::fprintf(stderr, "the file read back does not write the same file again\n");
            return 1;
        }
    }

    BareSaxParse::registerBaseline(g_file, g_fileBytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReadCollectionFile", BM_ReadCollectionFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WriteCollectionFile", BM_WriteCollectionFile)->Unit(benchmark::kMillisecond);

    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection file: %u tracks, 3 cues a track, %.1f MB\n", kTracks, double(g_fileBytes) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_BareSaxParse_Baseline");
    const double base = reporter.seconds("BM_BareSaxParse_Baseline");
    const double readTime = reporter.seconds("BM_ReadCollectionFile");
    const double writeTime = reporter.seconds("BM_WriteCollectionFile");
    std::printf("  bare SAX parse of the file (baseline): %.0f ms\n", base * 1e3);
    bool met = base > 0;
    met = CollectionFileBenchSupport::printRatioToBareParse("read into a manager: ", readTime, base, kReadTarget) && met;
    met = CollectionFileBenchSupport::printRatioToBareParse("write from a manager:", writeTime, base, kWriteTarget) && met;
    std::printf("  peak resident memory of a read over the resident memory after it: %.1f MB (target < %.0f MB: %s)\n",
                peakOverAfterMb, kPeakOverAfterTargetMb,
                peakOverAfterMb < kPeakOverAfterTargetMb ? "met" : "MISSED");
    met = met && peakOverAfterMb < kPeakOverAfterTargetMb;

    g_source->clear(false);
    g_source.reset();
    deleter.stop();
    LocationRegistry::destroyInstance();
    std::filesystem::remove_all(dir);
    return met ? 0 : 2;
}
