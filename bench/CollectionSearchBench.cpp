// Collection search over 100,000 tracks, against a bare parse of the same
// collection in the same run.
//
// The benchmark generates a collection of 100,000 tracks (about 15,000
// artists, three cues a track), writes it as a collection file through the
// SAX writer, and indexes the same tracks into a collection's table set
// (CollectionTableSet). Then, per search text, it times parsing the text
// plus evaluating it:
//   - over the tables (the collection's search), target under 10 ms each;
//   - track by track with ContentEntry::matches (lists filtered one track at
//     a time), for comparison.
// The baseline is a bare parse of the collection file with the project's SAX
// layer and nodes that do nothing. Printed: each median time and its ratio
// to the baseline.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/RefCount.h"
#include "bench/BareSaxParse.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr double kTargetMs = 10.0;

// ---- the collection file ---------------------------------------------------------

// Write nodes for the generated file, element by element as the collection
// file holds a track.
class AttributesNode : public SaxNodeWrite {
public:
    explicit AttributesNode(const char16_t* name) : m_name(name) {}
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        for (const auto& [name, value] : values) attributes.setAttribute(name, value);
    }
    std::vector<std::pair<String, String>> values;

private:
    String m_name;
};

class EntryWriteNode : public SaxNodeWrite {
public:
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        XmlValue id;
        id.setBytes(values.audioId.data(), int32_t(ByteKey256::kSize));
        attributes.setAttribute(u"AUDIO_ID", id);
        attributes.setAttribute(u"TITLE", values.title);
        attributes.setAttribute(u"ARTIST", values.artist);
    }
    void writeChildren(SaxWriter& writer) override
    {
        const FileName& f = values.location;
        AttributesNode location(u"LOCATION");
        location.values = {{u"DIR", f.directoryPart()}, {u"FILE", f.namePart() + f.extensionWithDot(true)},
                           {u"VOLUME", String()}, {u"VOLUMEID", String()}};
        writer.writeNode(&location);
        AttributesNode album(u"ALBUM");
        album.values = {{u"TRACK", W(std::to_string(values.trackNumber))}, {u"TITLE", values.album}};
        writer.writeNode(&album);
        AttributesNode info(u"INFO");
        info.values = {{u"BITRATE", W(std::to_string(values.bitrate))},
                       {u"GENRE", values.genre},
                       {u"LABEL", values.label},
                       {u"KEY", values.key},
                       {u"PLAYTIME", W(std::to_string(values.playTime))},
                       {u"RANKING", W(std::to_string(values.ranking))}};
        if (!values.comment.empty()) info.values.emplace_back(u"COMMENT", values.comment);
        if (!values.remixer.empty()) info.values.emplace_back(u"REMIXER", values.remixer);
        info.values.emplace_back(u"MIX", values.mix);
        info.values.emplace_back(u"CATALOG_NO", values.catalog);
        writer.writeNode(&info);
        AttributesNode tempo(u"TEMPO");
        XmlValue bpm;
        bpm.setFloat(values.bpm);
        tempo.values = {{u"BPM", bpm}, {u"BPM_QUALITY", u"100"}};
        writer.writeNode(&tempo);
        for (ContentEntryTrackCue& cue : cues) writer.writeNode(&cue);
    }
    TrackValues values;
    std::vector<ContentEntryTrackCue> cues;

private:
    String m_name{u"ENTRY"};
};

class CollectionWriteNode : public SaxNodeWrite {
public:
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        attributes.setAttribute(u"ENTRIES", W(std::to_string(kTracks)));
    }
    void writeChildren(SaxWriter& writer) override
    {
        EntryWriteNode entry;
        for (uint32_t n = 0; n < kTracks; ++n) {
            entry.values = valuesOf(n);
            entry.cues = cuesOf(entry.values.bpm);
            writer.writeNode(&entry);
        }
    }

private:
    String m_name{u"COLLECTION"};
};

class KxlWriteNode : public SaxNodeWrite {
public:
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override { attributes.setAttribute(u"VERSION", u"14"); }
    void writeChildren(SaxWriter& writer) override
    {
        AttributesNode head(u"HEAD");
        head.values = {{u"COMPANY", u"www.halcyra.com"}, {u"PROGRAM", u"Sorvane"}};
        writer.writeNode(&head);
        CollectionWriteNode collection;
        writer.writeNode(&collection);
    }

private:
    String m_name{u"KXL"};
};

FileName g_file;
uint64_t g_fileBytes = 0;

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
    if (!BenchSupport::initialize(argc, argv)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();

    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-searchbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_file = FileName(W((dir / "collection.kxl").string()));
    {
        KxlWriteNode root;
        if (!SaxSerializationHelper::writeNodeTree(g_file, &root)) {
            std::fprintf(stderr, "could not write the collection file\n");
            return 1;
        }
    }
    g_fileBytes = std::filesystem::file_size(dir / "collection.kxl");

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

    BareSaxParse::registerBaseline(g_file, g_fileBytes)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        benchmark::RegisterBenchmark(("BM_TableSearch/" + std::string(kSearchNames[i])).c_str(), BM_TableSearch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_TrackMatch/" + std::string(kSearchNames[i])).c_str(), BM_TrackMatch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
    }

    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection: %u tracks, %zu artists, 3 cues a track; file %.1f MB\n", kTracks, artists.size(),
                double(g_fileBytes) / 1e6);
    std::printf("Indexing into the collection's table set: %.0f ms (once)\n", fillMs);
    BenchSupport::printSummaryHeading(reporter, "BM_BareSaxParse_Baseline");
    const double base = reporter.seconds("BM_BareSaxParse_Baseline");
    std::printf("  bare SAX parse of the file (baseline): %.1f ms\n", base * 1e3);
    bool met = base > 0;
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        for (const char* kind : {"BM_TableSearch", "BM_TrackMatch"}) {
            const std::string name = std::string(kind) + "/" + kSearchNames[i] + "/" + std::to_string(i);
            const double t = reporter.seconds(name);
            if (t <= 0) continue;
            const bool tables = std::string(kind) == "BM_TableSearch";
            std::printf("  %-28s %-14s %7.2f ms  ratio to bare parse %.4f  hits %.0f%s\n",
                        tables ? "parse + tables" : "parse + track by track", kSearches[i], t * 1e3,
                        base > 0 ? t / base : 0.0, reporter.counter(name, "hits"),
                        tables ? (t * 1e3 < kTargetMs ? "  (target < 10 ms: met)" : "  (target < 10 ms: MISSED)")
                               : "");
            if (tables && t * 1e3 >= kTargetMs) met = false;
        }
    }

    g_tracks = nullptr;
    g_tables = nullptr;
    tracks.clear();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    std::filesystem::remove_all(dir);
    return met ? 0 : 2;
}
