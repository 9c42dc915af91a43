// Collection search over 100,000 tracks.
//
// The benchmark generates a collection of 100,000 tracks (about 15,000
// artists, three cues a track) and indexes them into a collection's table
// set (CollectionTableSet). Then, per search text, it times parsing the text
// plus evaluating it:
//   - over the tables (the collection's search), target under 10 ms each;
//   - track by track with ContentEntry::matches (lists filtered one track at
//     a time), the peer: the same search over the same tracks, giving the
//     same hits (checked before the timing).
// Printed: each median time in milliseconds (CPU time of the benchmark
// thread) and the tables' time over the track-by-track scan's.

#include <chrono>
#include <cstdint>
#include <cstdio>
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

// ---- the tables and the tracks ---------------------------------------------------

CollectionTableSet* g_tables = nullptr;
std::vector<SmartPtr<ContentEntryTrack>>* g_tracks = nullptr;

const char* const kSearches[] = {"love", "$ARTIST = x", "$BPM = 128"};
const char* const kSearchNames[] = {"AnyFieldWord", "ArtistContainsX", "BpmNear128"};

size_t searchTables(const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    std::set<uint32_t> ids;
    g_tables->evaluate(first, ids);
    return ids.size();
}

size_t searchTracks(const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    size_t hits = 0;
    for (const SmartPtr<ContentEntryTrack>& t : *g_tracks) hits += t->matches(&first) ? 1 : 0;
    return hits;
}

void BM_TableSearch(benchmark::State& state)
{
    const String text = W(kSearches[state.range(0)]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = searchTables(text));
    state.counters["hits"] = double(hits);
}

void BM_TrackMatch(benchmark::State& state)
{
    const String text = W(kSearches[state.range(0)]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = searchTracks(text));
    state.counters["hits"] = double(hits);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();

    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    tracks.reserve(kTracks);
    std::set<String> artists;
    for (uint32_t n = 0; n < kTracks; ++n) {
        TrackValues v = valuesOf(n);
        artists.insert(v.artist);
        tracks.push_back(makeTrack(v));
    }
    CollectionTableSet tables(nullptr);
    const auto fillStart = std::chrono::steady_clock::now();
    for (const SmartPtr<ContentEntryTrack>& t : tracks) tables.indexEntry(*t);
    const double fillMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fillStart).count();
    g_tables = &tables;
    g_tracks = &tracks;

    // The two evaluations must agree before either is timed.
    for (const char* search : kSearches) {
        if (searchTables(W(search)) != searchTracks(W(search))) {
            std::fprintf(stderr, "tables and tracks disagree on %s\n", search);
            return 1;
        }
    }

    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        benchmark::RegisterBenchmark(("BM_TableSearch/" + std::string(kSearchNames[i])).c_str(), BM_TableSearch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_TrackMatch/" + std::string(kSearchNames[i])).c_str(), BM_TrackMatch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection: %u tracks, %zu artists, 3 cues a track\n", kTracks, artists.size());
    std::printf("Indexing into the collection's table set: %.0f ms (once)\n", fillMs);
    BenchSupport::printSummaryHeading(reporter, "BM_TableSearch/AnyFieldWord/0");
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        const std::string suffix = std::string("/") + kSearchNames[i] + "/" + std::to_string(i);
        const double table = reporter.cpuSeconds("BM_TableSearch" + suffix);
        const double scan = reporter.cpuSeconds("BM_TrackMatch" + suffix);
        const std::string what = std::string("\"") + kSearches[i] + "\" (" +
                                 RatioReporter::format(reporter.counter("BM_TableSearch" + suffix, "hits")) + " hits)";
        reporter.ratio(what + ": parse + tables", table > 0 ? table * 1e3 : std::nan(""), Target::below(kTargetMs),
                       Timing::Cpu, " ms");
        reporter.ratio(what + ": parse + tables / parse + track by track", RatioReporter::quotient(table, scan),
                       Target::reported(), Timing::Cpu, "x", RatioReporter::timePair(table, scan));
    }

    g_tracks = nullptr;
    g_tables = nullptr;
    tracks.clear();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
