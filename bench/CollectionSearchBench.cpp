// Collection search over 1,000, 10,000 and 100,000 tracks (the sizes from
// --tracks=a,b,c), in one run.
//
// For each size n the benchmark generates n tracks (of about 15,000 artists
// at the largest size, three cues a track) and indexes them into a
// collection's table set (CollectionTableSet). Then, per search text, it
// times parsing the text plus evaluating it:
//   - over the tables into the ascending list of matching ids, as the
//     collection's query does before it looks the entries up (the
//     collection's search), target under 10 ms each at 100,000 tracks;
//   - over the tables into a std::set of ids, the form the tests use: the
//     same search, with one heap node a hit (reported, not judged: no
//     caller in the program keeps its hits so, and at 100,000 tracks the
//     nodes cost several times the search);
//   - track by track with ContentEntry::matches (lists filtered one track at
//     a time), the peer: the same search over the same tracks.
// All three must give the same ids, in the same ascending order (checked
// before the timing).
// Printed, per size: each median time in milliseconds (CPU time of the
// benchmark thread), the time per track of both and the tables' time over
// the track-by-track scan's; then, per search, how the time per track grows
// from the smallest size to the largest, ours and the peer's. The
// repetitions of all cases are interleaved.
// Also printed, per size: the heap bytes a track costs in a table set
// indexed as a collection file's read indexes it (in bulk, the room given
// back at the end), reported.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>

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
    double tableBytes = 0;
};

const char* const kSearches[] = {"love", "$ARTIST = x", "$BPM = 128"};
const char* const kSearchNames[] = {"AnyFieldWord", "ArtistContainsX", "BpmNear128"};

// The tables' search into the given container of ids: the ascending list
// the collection's query uses, or a std::set.
template <class Ids>
size_t searchTablesInto(const Sized& sized, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    Ids ids;
    sized.tables->evaluate(first, ids);
    return ids.size();
}

size_t searchTables(const Sized& sized, const String& text) { return searchTablesInto<std::vector<uint32_t>>(sized, text); }
size_t searchTablesIntoSet(const Sized& sized, const String& text) { return searchTablesInto<std::set<uint32_t>>(sized, text); }

size_t searchTracks(const Sized& sized, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    size_t hits = 0;
    for (const SmartPtr<ContentEntryTrack>& t : sized.tracks) hits += t->matches(&first) ? 1 : 0;
    return hits;
}

// Whether the three evaluations find the same ids in the same order.
bool evaluationsAgree(const Sized& sized, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    std::vector<uint32_t> listed;
    sized.tables->evaluate(first, listed);
    std::set<uint32_t> asSet;
    sized.tables->evaluate(first, asSet);
    std::vector<uint32_t> byTrack;
    for (const SmartPtr<ContentEntryTrack>& t : sized.tracks)
        if (t->matches(&first)) byTrack.push_back(t->getLocationId());
    std::sort(byTrack.begin(), byTrack.end());
    return listed == byTrack && std::vector<uint32_t>(asSet.begin(), asSet.end()) == byTrack;
}

template <size_t (*Search)(const Sized&, const String&)>
void BM_Search(benchmark::State& state, const Sized* sized, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = Search(*sized, text));
    state.counters["hits"] = double(hits);
}

std::string caseName(const char* function, int search, uint32_t tracks)
{
    return std::string(function) + "/" + kSearchNames[search] + "/" + std::to_string(tracks);
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap a table set takes for the tracks, indexed in bulk on one thread.
double tableHeapBytes(const std::vector<SmartPtr<ContentEntryTrack>>& tracks)
{
    std::vector<const ContentEntryTrack*> order;
    order.reserve(tracks.size());
    for (const SmartPtr<ContentEntryTrack>& t : tracks) order.push_back(t.get());
    const std::vector<CollectionTableSet::Reference> references(tracks.size());
    const size_t start = heapInUse();
    auto tables = std::make_unique<CollectionTableSet>(nullptr);
    tables->beginBulkIndexing();
    tables->indexEntries(order, references, 1, true);
    return double(heapInUse() - start);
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
        sized->tableBytes = tableHeapBytes(sized->tracks);
        sized->tables = std::make_unique<CollectionTableSet>(nullptr);
        const auto fillStart = std::chrono::steady_clock::now();
        for (const SmartPtr<ContentEntryTrack>& t : sized->tracks) sized->tables->indexEntry(*t);
        sized->fillMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fillStart).count();

        // The evaluations must agree before any is timed.
        for (const char* search : kSearches) {
            if (!evaluationsAgree(*sized, W(search))) {
                std::fprintf(stderr, "tables and tracks disagree on %s at %u tracks\n", search, count);
                return 1;
            }
        }
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        for (int i = 0; i < int(std::size(kSearches)); ++i) {
            benchmark::RegisterBenchmark(caseName("TableSearch", i, sized->count).c_str(), BM_Search<searchTables>,
                                         sized.get(), i)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(caseName("TableSearchIntoSet", i, sized->count).c_str(),
                                         BM_Search<searchTablesIntoSet>, sized.get(), i)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(caseName("TrackMatch", i, sized->count).c_str(), BM_Search<searchTracks>,
                                         sized.get(), i)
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
        reporter.ratio(n + " tracks: the table set's heap a track, indexed in bulk", sized->tableBytes / sized->count,
                       Target::reported(), Timing::None, " bytes",
                       RatioReporter::format(sized->tableBytes / 1e6) + " MB in all");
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
            const double intoSet = reporter.cpuSeconds(caseName("TableSearchIntoSet", i, sized->count));
            reporter.ratio(what + ": parse + tables into a std::set", intoSet > 0 ? intoSet * 1e3 : std::nan(""),
                           Target::reported(), Timing::Cpu, " ms",
                           intoSet > 0 ? "a track " + RatioReporter::formatTime(intoSet / sized->count) : "");
        }
    }
    // Linear cost keeps the time per track flat from size to size.
    if (all.size() > 1) {
        const Sized& small = *all.front();
        const Sized& large = *all.back();
        for (int i = 0; i < int(std::size(kSearches)); ++i) {
            const auto growth = [&](const char* function) {
                const double a = reporter.cpuSeconds(caseName(function, i, small.count)) / small.count;
                const double b = reporter.cpuSeconds(caseName(function, i, large.count)) / large.count;
                return RatioReporter::quotient(b, a);
            };
            const double ours = growth("TableSearch"), peer = growth("TrackMatch");
            reporter.ratio("\"" + std::string(kSearches[i]) + "\", time a track at " + std::to_string(large.count) +
                               " tracks / at " + std::to_string(small.count) + ": parse + tables",
                           ours, Target::reported(), Timing::Cpu, "x",
                           "peer " + (std::isfinite(peer) ? RatioReporter::format(peer) + "x" : std::string("not run")) +
                               ", into a std::set " + RatioReporter::format(growth("TableSearchIntoSet")) + "x");
        }
    }

    all.clear();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
