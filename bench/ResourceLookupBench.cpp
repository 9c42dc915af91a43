// Looking resources up by type and id in the program's own table (sorted,
// searched by halving) beside a std::unordered_map of the same keys, in one
// run:
//
// - Lookup: every numeric resource of the program (string tables, forms,
//   pictures, fonts and their indexes, the TrueType files, the icon), looked
//   up by its type name and id in a shuffled order, 64 rounds. The map is
//   keyed by (type, id) with the type as a string view over the same type
//   names and is filled before timing; each lookup takes the length of the
//   type name, as the table's search compares it. Target: at most 2x the
//   map's time. For scale, the same lookups walking the same entries from
//   the start (how a table that is not sorted is searched).
//
// Each case repeats; the ratio printed at the end is of the medians (wall
// time).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/gp/Resources.h"

namespace {

constexpr int kRounds = 64;

struct Key {
    const char* type;
    uint32_t id;
};

// The program's numeric resources in a shuffled order (the same in both
// cases).
const std::vector<Key>& keys()
{
    static const std::vector<Key> list = [] {
        const Hcy::GP::ResourceTable& table = Hcy::GP::programResources();
        std::vector<Key> out;
        for (uint32_t i = 0; i < table.count; ++i)
            if (!table.entries[i].name) out.push_back({table.entries[i].type, table.entries[i].id});
        std::mt19937 random(66);
        std::shuffle(out.begin(), out.end(), random);
        return out;
    }();
    return list;
}

struct MapKey {
    std::string_view type;
    uint32_t id;
    bool operator==(const MapKey&) const = default;
};

struct MapKeyHash {
    size_t operator()(const MapKey& k) const
    {
        return std::hash<std::string_view>()(k.type) ^ (size_t(k.id) * 0x9E3779B97F4A7C15ull);
    }
};

void lookup(benchmark::State& state, const Hcy::GP::ResourceTable* table)
{
    const std::vector<Key>& list = keys();
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int round = 0; round < kRounds; ++round)
            for (const Key& k : list) {
                Hcy::GP::ResourceBytes bytes;
                found += Hcy::GP::findResource(table, k.type, k.id, bytes) ? 1 : 0;
                benchmark::DoNotOptimize(bytes.data);
            }
    }
    if (found != list.size() * kRounds) state.SkipWithError("the table did not find every resource");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()) * kRounds);
    state.counters["resources"] = double(list.size());
}

void lookupTable(benchmark::State& state) { lookup(state, nullptr); }

void lookupWalked(benchmark::State& state)
{
    const Hcy::GP::ResourceTable& table = Hcy::GP::programResources();
    const Hcy::GP::ResourceTable walked{table.entries, table.count, false};
    lookup(state, &walked);
}

void lookupUnorderedMap(benchmark::State& state)
{
    const std::vector<Key>& list = keys();
    const Hcy::GP::ResourceTable& table = Hcy::GP::programResources();
    std::unordered_map<MapKey, Hcy::GP::ResourceBytes, MapKeyHash> map;
    for (uint32_t i = 0; i < table.count; ++i) {
        const Hcy::GP::ResourceEntry& e = table.entries[i];
        if (!e.name) map.emplace(MapKey{e.type, e.id}, Hcy::GP::ResourceBytes{e.data, e.size});
    }
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int round = 0; round < kRounds; ++round)
            for (const Key& k : list) {
                const auto it = map.find(MapKey{k.type, k.id});
                found += it != map.end() ? 1 : 0;
                benchmark::DoNotOptimize(it);
            }
    }
    if (found != list.size() * kRounds) state.SkipWithError("the map did not find every resource");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()) * kRounds);
}

BENCHMARK(lookupTable)->Name("Lookup/ResourceTable")->Unit(benchmark::kMicrosecond);
BENCHMARK(lookupUnorderedMap)->Name("Lookup/std::unordered_map")->Unit(benchmark::kMicrosecond);
BENCHMARK(lookupWalked)->Name("Lookup/ResourceTable walked")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Lookup/ResourceTable");
    const double lookups = double(keys().size() * kRounds);
    std::printf("  %zu resources by type and id, %d rounds (wall time):\n", keys().size(), kRounds);
    const double ours = reporter.seconds("Lookup/ResourceTable");
    const double map = reporter.seconds("Lookup/std::unordered_map");
    const double walked = reporter.seconds("Lookup/ResourceTable walked");
    reporter.ratio("sorted resource table / std::unordered_map of the same keys", RatioReporter::quotient(ours, map),
                   Target::atMost(2.0), Timing::Wall, "x", RatioReporter::perItemPair(ours, map, lookups, "lookup"));
    reporter.ratio("the same entries walked from the start / std::unordered_map", RatioReporter::quotient(walked, map),
                   Target::reported(), Timing::Wall, "x", RatioReporter::perItemPair(walked, map, lookups, "lookup"));
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
