// Reading and writing collection files of 1,000, 10,000 and 100,000 tracks
// (the sizes from --tracks=a,b,c), against the floors of the same bytes in
// the same run.
//
// For each size the benchmark generates the tracks (about 15,000 artists at
// the largest, three cues a track, the values a tagged and analysed
// collection holds), stores them in a collection manager and writes them as
// a collection file through the collection's writer (some 150 MB at 100,000
// tracks). Timed, on this thread as the owner of its manager, as the file
// operation runs:
//   - Read: the file read into an empty manager (every track built,
//     committed, stored and indexed in the attribute tables); its peer, a
//     bare Xerces SAX2 parse of the same file. Target at 100,000 tracks: at
//     most 3 times the bare parse, and linear in tracks: the read's cost per
//     track at the largest size at most 1.15 times that at the next smaller
//     size;
//   - Write: the manager written to a file (the writer alone: it neither
//     flushes to disk nor renames); its peer, a bare write of the same bytes
//     to a file. Reported.
// Both judged on the benchmark thread's CPU time. Once, outside the
// timings, at the largest size: the peak resident memory of a read over the
// resident memory after it, target under 16 MB (the read streams: only the
// open elements and the collection being built are held).
//
// The repetitions of all cases are interleaved, and a thread at normal
// priority frees released objects as the program's deferred-deletion thread
// does.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "bench/BareFileBaselines.h"
#include "bench/BenchSupport.h"
#include "bench/ResidentMemory.h"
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
constexpr double kGrowthTarget = 1.15;
constexpr double kPeakOverAfterTargetMb = 16.0;

// One size: its source manager, its file and the file's bytes.
struct Sized {
    uint32_t tracks = 0;
    std::string path, writePath, barePath;
    FileName file, writeFile;
    std::string bytes;
    SmartPtr<ContentCollectionMgr> source;
};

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

uint64_t rssKb(const char* field) { return ResidentMemory::kilobytes(field); }
bool resetPeakRss() { return ResidentMemory::resetPeak(); }

// The read as the file operation runs it: this thread owns the manager, and
// new tracks get no import date meanwhile.
size_t readInto(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file)
{
    manager->setFileOperationActive(true);
    KxlSax::KxlRootNode root(manager, file, KxlSax::kCurrentVersion, false);
    SaxSerializationHelper::readNodeTreeAbortable(file, &root, nullptr);
    manager->setFileOperationActive(false);
    return manager->getCollection()->size();
}

bool writeFrom(const SmartPtr<ContentCollectionMgr>& manager, const FileName& file)
{
    KxlSax::KxlRootNode root(manager, file, KxlSax::kCurrentVersion, false);
    return SaxSerializationHelper::writeNodeTree(file, &root);
}

void BM_Read(benchmark::State& state, const Sized* sized)
{
    size_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
        state.ResumeTiming();
        tracks = readInto(manager, sized->file);
        state.PauseTiming();
        manager->clear(false);
        manager.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    if (tracks != sized->tracks) state.SkipWithError("the read did not give every track back");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_BareXercesParse(benchmark::State& state, const Sized* sized)
{
    uint64_t elements = 0;
    for (auto _ : state) elements = BareFileBaselines::parseXerces(sized->path);
    if (elements == 0) state.SkipWithError("the file did not parse");
    state.counters["elements"] = double(elements);
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_Write(benchmark::State& state, const Sized* sized)
{
    bool written = true;
    for (auto _ : state) written = writeFrom(sized->source, sized->writeFile) && written;
    if (!written) state.SkipWithError("the collection file could not be written");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

void BM_BareWrite(benchmark::State& state, const Sized* sized)
{
    bool written = true;
    for (auto _ : state) written = BareFileBaselines::writeBare(sized->barePath, sized->bytes) && written;
    if (!written) state.SkipWithError("the bytes could not be written");
    state.SetBytesProcessed(int64_t(state.iterations() * sized->bytes.size()));
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    // The repetitions of all cases are interleaved, so that a machine busy
    // with other work weighs on each case alike and the ratios hold.
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    CollectionFileBenchSupport::DeletionThread deleter;

    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-filebench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // Each size's tracks are the first n of the same generated collection.
    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        const std::string stem = (dir / ("collection" + std::to_string(tracks))).string();
        sized->path = stem + ".kxl";
        sized->writePath = stem + "New.kxl";
        sized->barePath = stem + "Bare.kxl";
        sized->file = FileName(W(sized->path));
        sized->writeFile = FileName(W(sized->writePath));
        sized->source = ContentCollectionMgr::create(nullptr, false);
        sized->source->setFileOperationActive(true);
        for (uint32_t n = 0; n < tracks; ++n) sized->source->commitChange(fullTrack(n), 0);
        sized->source->setFileOperationActive(false);
        if (!writeFrom(sized->source, sized->file)) {
            std::fprintf(stderr, "could not write the collection file\n");
            return 1;
        }
        sized->bytes = readBytes(sized->path);
        all.push_back(std::move(sized));
    }

    // The read must give back what was written before it is timed; the
    // largest read also measures the memory.
    double peakOverAfterMb = 0.0;
    for (const auto& sized : all) {
        SmartPtr<ContentCollectionMgr> check = ContentCollectionMgr::create(nullptr, false);
        const bool peakReset = resetPeakRss();
        const uint64_t before = rssKb("VmRSS:");
        const size_t read = readInto(check, sized->file);
        // What the read released is freed by now at the latest.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t after = rssKb("VmRSS:");
        const uint64_t peak = rssKb("VmHWM:");
        if (sized == all.back()) {
            peakOverAfterMb = peak > after ? double(peak - after) / 1024.0 : 0.0;
            std::printf("Read check at %zu tracks: resident %.1f MB before, %.1f MB after, peak %.1f MB%s\n", read,
                        double(before) / 1024.0, double(after) / 1024.0, double(peak) / 1024.0,
                        peakReset ? "" : " (the peak could not be reset: it is the process's)");
        }
        const FileName again(W((dir / "again.kxl").string()));
        const bool same = read == sized->tracks && writeFrom(check, again) &&
                          std::filesystem::file_size(dir / "again.kxl") == sized->bytes.size() &&
                          BareFileBaselines::parseXerces(sized->path) > sized->tracks;
        check->clear(false);
        if (!same) {
            std::fprintf(stderr, "the file read back does not write the same file again\n");
            return 1;
        }
    }

    for (const auto& sized : all) {
        const std::string n = "/" + std::to_string(sized->tracks);
        const Sized* s = sized.get();
        benchmark::RegisterBenchmark(("BareXercesParse" + n).c_str(), BM_BareXercesParse, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Read" + n).c_str(), BM_Read, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Write" + n).c_str(), BM_Write, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BareWrite" + n).c_str(), BM_BareWrite, s)->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, "Read/" + std::to_string(all.back()->tracks));
    double perTrack[2] = {0, 0};
    for (const auto& sized : all) {
        const std::string n = std::to_string(sized->tracks);
        const double read = reporter.cpuSeconds("Read/" + n), parse = reporter.cpuSeconds("BareXercesParse/" + n);
        const double write = reporter.cpuSeconds("Write/" + n), bare = reporter.cpuSeconds("BareWrite/" + n);
        std::printf(" %s tracks, %.1f MB: read %.3f s (%.2f us a track), bare parse %.3f s; write %.3f s, bare write "
                    "%.3f s\n",
                    n.c_str(), double(sized->bytes.size()) / 1e6, read, read / sized->tracks * 1e6, parse, write, bare);
        const bool largest = sized == all.back();
        reporter.ratio(n + " tracks: read into a manager / bare Xerces SAX2 parse of the file",
                       RatioReporter::quotient(read, parse), largest ? Target::atMost(kReadTarget) : Target::reported(),
                       Timing::Cpu, "x", RatioReporter::timePair(read, parse));
        reporter.ratio(n + " tracks: write from a manager / bare write of the same bytes",
                       RatioReporter::quotient(write, bare), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::timePair(write, bare));
        perTrack[0] = perTrack[1];
        perTrack[1] = read / sized->tracks;
    }
    if (all.size() >= 2)
        reporter.ratio("read cost per track, " + std::to_string(all.back()->tracks) + " / " +
                           std::to_string(all[all.size() - 2]->tracks) + " tracks (linear: 1)",
                       RatioReporter::quotient(perTrack[1], perTrack[0]), Target::atMost(kGrowthTarget), Timing::Cpu);
    reporter.ratio("peak resident memory of a read over the resident memory after it, " +
                       std::to_string(all.back()->tracks) + " tracks",
                   peakOverAfterMb, Target::below(kPeakOverAfterTargetMb), Timing::None, " MB");

    for (const auto& sized : all) {
        sized->source->clear(false);
        sized->source.reset();
    }
    deleter.stop();
    LocationRegistry::destroyInstance();
    std::filesystem::remove_all(dir);
    return reporter.allMet() ? 0 : 2;
}
