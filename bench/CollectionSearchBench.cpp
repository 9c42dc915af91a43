// Collection search over 1,000, 10,000 and 100,000 tracks (the sizes from
// --tracks=a,b,c), in one run.
//
// For each size n the benchmark generates n tracks (of about 15,000 artists
// at the largest size, three cues a track) and indexes them into a
// collection's table set (CollectionTableSet). Then, per search text, it
// times parsing the text plus evaluating it:
//   - over the tables (the collection's search), target under 10 ms each at
//     100,000 tracks;
//   - track by track with ContentEntry::matches (lists filtered one track at
//     a time), the peer: the same search over the same tracks, giving the
//     same hits (checked before the timing).
// Printed, per size: each median time in milliseconds (CPU time of the
// benchmark thread), the time per track of both and the tables' time over
// the track-by-track scan's. The repetitions of all cases are interleaved.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr double kTargetMs = 10.0;

// One size: its tracks and the tables indexing them.
struct Sized {
    uint32_t count = 0;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    std::unique_ptr<CollectionTableSet> tables;
    size_t artists = 0;
    double fillMs = 0;
};

const char* const kSearches[] = {"love", "$ARTIST = x", "$BPM = 128"};
const char* const kSearchNames[] = {"AnyFieldWord", "ArtistContainsX", "BpmNear128"};

size_t searchTables(const Sized& sized, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    std::set<uint32_t> ids;
    sized.tables->evaluate(first, ids);
    return ids.size();
}

size_t searchTracks(const Sized& sized, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    size_t hits = 0;
    for (const SmartPtr<ContentEntryTrack>& t : sized.tracks) hits += t->matches(&first) ? 1 : 0;
    return hits;
}

void BM_TableSearch(benchmark::State& state, const Sized* sized, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = searchTables(*sized, text));
    state.counters["hits"] = double(hits);
}

void BM_TrackMatch(benchmark::State& state, const Sized* sized, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = searchTracks(*sized, text));
    state.counters["hits"] = double(hits);
}

std::string caseName(const char* function, int search, uint32_t tracks)
{
    return std::string(function) + "/" + kSearchNames[search] + "/" + std::to_string(tracks);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t count : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->count = count;
        sized->tracks.reserve(count);
        std::set<String> artists;
        for (uint32_t n = 0; n < count; ++n) {
            TrackValues v = valuesOf(n);
            artists.insert(v.artist);
            sized->tracks.push_back(makeTrack(v));
        }
        sized->artists = artists.size();
        sized->tables = std::make_unique<CollectionTableSet>(nullptr);
        const auto fillStart = std::chrono::steady_clock::now();
        for (const SmartPtr<ContentEntryTrack>& t : sized->tracks) sized->tables->indexEntry(*t);
        sized->fillMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fillStart).count();

        // The two evaluations must agree before either is timed.
        for (const char* search : kSearches) {
            if (searchTables(*sized, W(search)) != searchTracks(*sized, W(search))) {
                std::fprintf(stderr, "tables and tracks disagree on %s at %u tracks\n", search, count);
                return 1;
            }
        }
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        for (int i = 0; i < int(std::size(kSearches)); ++i) {
            benchmark::RegisterBenchmark(caseName("TableSearch", i, sized->count).c_str(), BM_TableSearch,
                                         sized.get(), i)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(caseName("TrackMatch", i, sized->count).c_str(), BM_TrackMatch, sized.get(),
                                         i)
                ->Unit(benchmark::kMillisecond);
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, caseName("TableSearch", 0, all.back()->count));
    for (const auto& sized : all) {
        const std::string n = std::to_string(sized->count);
        std::printf(" %s tracks, %zu artists, 3 cues a track; indexing them into the table set: %.1f ms (once)\n",
                    n.c_str(), sized->artists, sized->fillMs);
        for (int i = 0; i < int(std::size(kSearches)); ++i) {
            const double table = reporter.cpuSeconds(caseName("TableSearch", i, sized->count));
            const double scan = reporter.cpuSeconds(caseName("TrackMatch", i, sized->count));
            const std::string what =
                n + " tracks, \"" + kSearches[i] + "\" (" +
                RatioReporter::format(reporter.counter(caseName("TableSearch", i, sized->count), "hits")) + " hits)";
            // The target is set for a collection of 100,000 tracks.
            reporter.ratio(what + ": parse + tables", table > 0 ? table * 1e3 : std::nan(""),
                           sized->count == kTracks ? Target::below(kTargetMs) : Target::reported(), Timing::Cpu,
                           " ms", table > 0 ? "a track " + RatioReporter::formatTime(table / sized->count) : "");
            reporter.ratio(what + ": parse + tables / parse + track by track", RatioReporter::quotient(table, scan),
                           Target::reported(), Timing::Cpu, "x",
                           RatioReporter::timePair(table, scan) + "; " +
                               RatioReporter::perItemPair(table, scan, sized->count, "track"));
        }
    }

    all.clear();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
