// Collection search over 100,000 tracks, against a bare parse of the same
// collection in the same run.
//
// The benchmark generates a collection of 100,000 tracks (about 15,000
// artists, three cues a track), writes it as a collection file through the
// SAX writer, and indexes the same tracks into the 15 tables that a search
// of every field visits (13 text tables, bit rate and BPM). Then, per search
// text, it times parsing the text plus evaluating it:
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

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/DatabaseTable.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr uint32_t kTracks = 100000;
constexpr uint32_t kArtists = 15000;
constexpr double kTargetMs = 10.0;

// ---- the generated collection ---------------------------------------------------

const char* const kWords[] = {"Love",  "Night",  "Dance", "Deep",  "Sun",    "Dream", "Fire",  "City",  "Heart",
                              "Light", "Moon",   "Soul",  "Time",  "Water",  "Gold",  "Rain",  "Wild",  "Echo",
                              "Blue",  "Shadow", "Storm", "River", "Silver", "Glass", "Drift", "Pulse", "Motion",
                              "Garden", "Signal", "Tide"};
const char* const kSyllables[] = {"ka", "lo", "mi", "ra", "ven", "tor", "el", "an", "dre", "su", "vi", "no",
                                  "ber", "ix", "qua", "zel", "ta", "mor", "phi", "gen", "ul", "os", "ri", "de"};
const char* const kGenres[] = {"Deep House", "Techno", "Drum & Bass", "Disco", "Electronica", "House",
                               "Minimal", "Trance", "Dubstep", "Hip-Hop", "Funk", "Soul", "Breaks",
                               "Tech House", "Progressive House", "Garage", "Ambient", "Electro", "Jungle", "Pop"};
const char* const kMixes[] = {"Original Mix", "Extended Mix", "Radio Edit", "Dub", "Club Mix", "Instrumental"};
const char* const kKeys[] = {"8A", "11B", "4A", "1B", "6A", "9B", "12A", "3B"};

uint32_t mix32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

std::string artistName(uint32_t a)
{
    std::string name;
    uint32_t h = mix32(a + 1);
    for (int part = 0; part < 2; ++part) {
        std::string word;
        const int syllables = 2 + int(h % 2);
        for (int s = 0; s < syllables; ++s) {
            word += kSyllables[h % std::size(kSyllables)];
            h = mix32(h);
        }
        word[0] = char(word[0] - 'a' + 'A');
        name += (part ? " " : "") + word;
    }
    return name + " " + std::to_string(a % 97); // keeps 15,000 names distinct
}

struct TrackValues {
    FileName location;
    String title, artist, album, genre, label, comment, remixer, mix, catalog, key;
    int32_t bitrate, playTime, trackNumber, ranking;
    float bpm;
    ByteKey256 audioId;
};

TrackValues valuesOf(uint32_t n)
{
    const uint32_t h = mix32(n * 2654435761u);
    // A few artists own many tracks, most a handful.
    const uint32_t artist = (h % 4 == 0) ? (h >> 8) % 300 : (h >> 8) % kArtists;
    const std::string artistText = artistName(artist);
    const std::string album = std::string(kWords[(n / 10) % std::size(kWords)]) + " " +
                              kWords[(n / 300) % std::size(kWords)] + " " + std::to_string(n / 10);
    const std::string title = std::string(kWords[h % std::size(kWords)]) + " " +
                              kWords[(h >> 5) % std::size(kWords)] + " " + std::to_string(n);
    TrackValues v;
    v.location = FileName(W("/home/dj/Music/" + artistText + "/" + album + "/" + std::to_string(n % 10 + 1) + " " +
                            title + ".mp3"));
    v.title = W(title);
    v.artist = W(artistText);
    v.album = W(album);
    v.genre = W(kGenres[(h >> 11) % std::size(kGenres)]);
    v.label = W("Label " + std::to_string((h >> 13) % 800) + " Records");
    if (n % 3 == 0) v.comment = W("Bought in the shop, " + std::to_string(n % 5 == 0 ? 256 : 320) + " kbps");
    if (n % 4 == 0) v.remixer = W(artistName((h >> 3) % kArtists));
    v.mix = W(kMixes[(h >> 17) % std::size(kMixes)]);
    v.catalog = W("CAT" + std::to_string(n / 10));
    v.key = W(kKeys[(h >> 19) % std::size(kKeys)]);
    v.bitrate = (h % 10 == 0) ? 192000 : 320000;
    v.playTime = int32_t(150 + (h >> 4) % 400);
    v.trackNumber = int32_t(n % 10 + 1);
    v.ranking = int32_t((h >> 9) % 6) * 51;
    v.bpm = 90.0f + float((h >> 7) % 900) / 10.0f;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) v.audioId.setByte(i, uint8_t(mix32(n + i)));
    return v;
}

std::vector<ContentEntryTrackCue> cuesOf(const TrackValues& v)
{
    ContentEntryTrackCue grid, drop, loop;
    grid.setName(W("AutoGrid"));
    grid.setType(ContentEntryTrackCue::TypeGrid);
    grid.setStart(31.5);
    drop.setName(W("Drop"));
    drop.setStart(62000.25);
    drop.setHotcue(0);
    loop.setName(W("Break loop"));
    loop.setType(ContentEntryTrackCue::TypeLoop);
    loop.setStart(93500.0);
    loop.setLength(60000.0 / double(v.bpm) * 8.0);
    loop.setHotcue(1);
    return {grid, drop, loop};
}

SmartPtr<ContentEntryTrack> makeTrack(const TrackValues& v)
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, v.location));
    ContentEntryTrack& t = *made;
    t.setLocation(v.location, String());
    t.setTitle(v.title);
    t.setArtist(v.artist);
    t.setAlbum(v.album);
    t.setGenre(v.genre);
    t.setLabel(v.label);
    t.setComment(v.comment);
    t.setRemixer(v.remixer);
    t.setMix(v.mix);
    t.setCatalogNumber(v.catalog);
    t.setKey(v.key);
    t.setBitrate(v.bitrate);
    t.setPlayTime(v.playTime);
    t.setTrackNumber(v.trackNumber);
    t.setRanking(v.ranking);
    t.setAttr24Float(v.bpm);
    t.setAudioId(v.audioId);
    t.setCues(cuesOf(v));
    t.clearChangedAttributes();
    return SmartPtr<ContentEntryTrack>(made.get());
}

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
            entry.cues = cuesOf(entry.values);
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

// The baseline's nodes: every element accepted, nothing read or kept. One
// node per nesting level, renamed for each element it stands for.
class IgnoringNode : public SaxNodeRead {
public:
    const String& nodeName() const override { return m_name; }
    SaxNodeRead* childNode(const char16_t* name) override
    {
        ++*m_elements;
        IgnoringNode& child = m_levels[m_depth + 1];
        child.m_name = name;
        return &child;
    }
    void endElement() override {}

    static uint64_t parse(const FileName& file)
    {
        static IgnoringNode levels[32];
        uint64_t elements = 0;
        for (size_t d = 0; d < std::size(levels); ++d) {
            levels[d].m_levels = levels;
            levels[d].m_depth = d;
            levels[d].m_elements = &elements;
        }
        levels[0].m_name = u"KXL";
        SaxSerializationHelper::readNodeTree(file, &levels[0]);
        return elements;
    }

private:
    String m_name;
    IgnoringNode* m_levels = nullptr;
    size_t m_depth = 0;
    uint64_t* m_elements = nullptr;
};

FileName g_file;
uint64_t g_fileBytes = 0;

uint64_t bareParse() { return IgnoringNode::parse(g_file); }

// ---- the tables and the tracks ---------------------------------------------------

using TextTable = DatabaseTableIndexedMap<String, lesscasecmp>;

struct AnyFieldTables {
    // The 13 text tables a search of every field visits, then bit rate and
    // BPM.
    TextTable artist, title, album, label, genre, comment, comment2, lyrics, remixer, producer, mix, catalog,
        trackType;
    DatabaseTableIndexedMap<int32_t> bitrate;
    DatabaseTableIndexedMap<float> bpm;

    void index(const ContentEntryTrack& t)
    {
        const uint32_t id = t.getLocationId();
        artist.set(id, t.getArtist());
        title.set(id, t.getTitle());
        album.set(id, t.getAlbum());
        label.set(id, t.getLabel());
        genre.set(id, t.getGenre());
        comment.set(id, t.getComment());
        comment2.set(id, t.getRating());
        lyrics.set(id, t.getKeyLyrics());
        remixer.set(id, t.getRemixer());
        producer.set(id, t.getProducer());
        mix.set(id, t.getMix());
        catalog.set(id, t.getCatalogNumber());
        trackType.set(id, String(t.getTrackTypeText()));
        bitrate.set(id, t.getBitrate() / 1000);
        bpm.set(id, t.getBpm());
    }

    // One node, as the collection's table set evaluates it for the fields
    // measured here.
    void searchNode(const SearchExpression& n, std::set<uint32_t>& ids) const
    {
        const SearchExpression::NumericReading reading = n.numericReading();
        switch (n.getField()) {
        case SearchAll:
            if (n.getValueMode() == SearchExpression::ValueText)
                for (const TextTable* t : {&artist, &title, &album, &label, &genre, &comment, &comment2, &lyrics,
                                           &remixer, &producer, &mix, &catalog, &trackType})
                    t->searchText(n.getText(), n.getOperator(), ids);
            if (reading.numeric) {
                bitrate.searchNumber(reading.number, reading.op, ids);
                bpm.searchNumber(reading.number, reading.op, ids);
            }
            break;
        case SearchArtist: artist.searchText(n.getText(), n.getOperator(), ids); break;
        case SearchBpm: bpm.searchNumber(reading.number, reading.op, ids); break;
        default: break;
        }
    }
};

AnyFieldTables* g_tables = nullptr;
std::vector<SmartPtr<ContentEntryTrack>>* g_tracks = nullptr;

const char* const kSearches[] = {"love", "$ARTIST = x", "$BPM = 128"};
const char* const kSearchNames[] = {"AnyFieldWord", "ArtistContainsX", "BpmNear128"};

size_t searchTables(const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    std::set<uint32_t> ids;
    g_tables->searchNode(first, ids);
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

void BM_BareSaxParse_Baseline(benchmark::State& state)
{
    uint64_t elements = 0;
    for (auto _ : state) elements = bareParse();
    state.counters["elements"] = double(elements);
    state.SetBytesProcessed(int64_t(state.iterations() * g_fileBytes));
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
    AnyFieldTables tables;
    const auto fillStart = std::chrono::steady_clock::now();
    for (const SmartPtr<ContentEntryTrack>& t : tracks) tables.index(*t);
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

    benchmark::RegisterBenchmark("BM_BareSaxParse_Baseline", BM_BareSaxParse_Baseline)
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
    std::printf("Filling the 15 any-field tables: %.0f ms (once)\n", fillMs);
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
