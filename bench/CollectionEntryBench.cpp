// Collection tracks against plain structs holding the same values, at
// 1,000, 10,000 and 100,000 tracks (the sizes from --tracks=a,b,c) in one
// run:
//
// - Memory: n generated tracks with typical texts, an audio id, analysis
//   values and three cues, held as the collection holds them, beside a vector
//   of plain structs with the same values. Prints the heap bytes per track:
//   the entry alone, and with its location in the registry. Target at
//   100,000 tracks: at most 3 KB per track.
// - Clone: ContentEntry::clone of such a track (a new entry filled through
//   copyTo's setters, then released and deleted), with a registry of n
//   locations, beside copying the same values into a new plain struct and
//   deleting it. Target at 100,000 tracks: at most 4x.
//
// The ratios printed at the end are of the medians of the repetitions.

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/ByteKey256.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileName.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// The one size at which main judges results against targets; the other sizes are only reported.
constexpr size_t kTracks = 100000;
// Both clone benchmarks cycle through this many different tracks, and cloneTracks also empties the
// deletion queue once per this many clones.
constexpr size_t kCloneSources = 1000;

// ---- generated tracks -----------------------------------------------------------

struct TrackValues {
    FileName location;
    String title, artist, album, genre, label, comment, key, remixer, coverArt;
    ByteKey256 audioId;
    // These numbers, and the floats and flags below, have no initializers, so valuesOf has to set
    // each of them; one left out would be read as an indeterminate value by makeTrack.
    int32_t bitrate, playTime, playCount, ranking, trackNumber, importDate, releaseDate, fileSize;
    float bpm, bpmQuality, peak, perceived, analyzed;
    uint32_t flags;
};

// Depends on n alone, so both sides of a comparison can build the same track independently. The
// title contains n and goes into the path, which keeps the locations distinct; memoryTracks checks
// the registry's size on that basis.
TrackValues valuesOf(size_t n)
{
    static const char* const kGenres[] = {"Deep House", "Techno", "Drum & Bass", "Disco", "Electronica"};
    static const char* const kKeys[] = {"8A", "11B", "4A", "1B", "6A"};
    static const char* const kExtensions[] = {".mp3", ".flac", ".m4a", ".wav", ".ogg"};
    // 120 tracks share an artist and 12 in a row an album. For n = 1234 that gives Artist 10,
    // Album 2 (102 % 10), track number 11 and extension .ogg, so the path ends in "Artist 10/Album
    // 2/11 Title of track 1234.ogg".
    const std::string artist = "Artist " + std::to_string(n / 120);
    const std::string album = "Album " + std::to_string((n / 12) % 10);
    const std::string title = "Title of track " + std::to_string(n);
    TrackValues v;
    v.location = FileName(W("/home/dj/Music/" + artist + "/" + album + "/" + std::to_string(n % 12 + 1) + " " + title +
                            kExtensions[n % 5]));
    v.title = W(title);
    v.artist = W(artist);
    v.album = W(album);
    v.genre = W(kGenres[n % 5]);
    v.label = W("Label " + std::to_string(n % 40) + " Records");
    v.comment = W("Bought in the shop, 320 kbps");
    v.key = W(kKeys[n % 5]);
    if (n % 3 == 0) v.remixer = W("Remixer " + std::to_string(n % 17));
    // 7919 shares no factor with 100000, so the first 100,000 tracks all get different numbers: n
    // = 1234 gives 9772046 % 100000, hence "064/72046".
    v.coverArt = W("064/" + std::to_string(n * 7919 % 100000));
    // Each byte wraps at 256, so the ids repeat: tracks n and n + 256 get the same one. Only the
    // location tells all tracks apart.
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) v.audioId.setByte(i, uint8_t(n * 31 + i * 7));
    v.bitrate = 320000;
    v.playTime = int32_t(180 + n % 300);
    v.playCount = int32_t(n % 9);
    v.ranking = int32_t(n % 6) * 51;
    v.trackNumber = int32_t(n % 12 + 1);
    // Packed by place value: two small fields in the low two bytes and the year from bit 16 up.
    // Here 12 + 1280 + 132579328 = 132580620. The release date below is laid out the same way.
    v.importDate = 12 + 5 * 256 + 2023 * 65536;
    v.releaseDate = 1 + 1 * 256 + int32_t(1990 + n % 30) * 65536;
    v.fileSize = int32_t(4000000 + n % 9000000);
    // Runs from 118.0 to 137.9 in steps of a tenth; n = 1234 gives 118 + 34 / 10 = 121.4.
    v.bpm = 118.0f + float(n % 200) / 10.0f;
    v.bpmQuality = 0.9f;
    v.peak = -0.3f;
    v.perceived = -8.5f + float(n % 40) / 10.0f;
    v.analyzed = -9.0f;
    v.flags = ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients;
    return v;
}

// Fills a new entry through its setters, so the track ends up in whatever state those setters
// leave. The returned SmartPtr is built before `made` goes out of scope, so the entry has a holder
// throughout.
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
    t.setKey(v.key);
    t.setRemixer(v.remixer);
    t.setCoverArtId(v.coverArt);
    t.setAudioId(v.audioId);
    t.setBitrate(v.bitrate);
    t.setPlayTime(v.playTime);
    t.setPlayCount(v.playCount);
    t.setRanking(v.ranking);
    t.setTrackNumber(v.trackNumber);
    t.setImportDatePacked(v.importDate);
    t.setReleaseDatePacked(v.releaseDate);
    t.setFileSize(v.fileSize);
    t.setAttr24Float(v.bpm);
    t.setUnitFloat(v.bpmQuality);
    t.setPeakDb(v.peak);
    t.setPerceivedDb(v.perceived);
    t.setAnalyzedDb(v.analyzed);
    t.setFlags(v.flags);
    t.setPresent(true);
    // The cues are not in TrackValues; they are made here from the tempo.
    t.setCues(GeneratedCollection::cuesOf(v.bpm));
    t.setMetadataVersion(2);
    // Has to stay after the last setter, so that filling the track does not leave its attributes
    // marked as changed.
    t.clearChangedAttributes();
    return SmartPtr<ContentEntryTrack>(made.get());
}

// ---- the baseline: the same values in plain structs -----------------------------

struct PlainCue {
    // plainOf fills this struct by position, so the order of the members must match its brace
    // list.
    String name;
    int32_t displayOrder = 0, type = 0;
    double start = 0, length = 0;
    int32_t repeats = -1, hotcue = -1;
};

// Every value a track holds, as plain members.
struct PlainTrack {
    uint32_t locationId = 0, committedLocationId = 0;
    // changedMask, playStateFlags, the two bools and metadataChunks are not filled by plainOf.
    // They keep their defaults and are here so that the struct takes the room of a whole track.
    uint64_t changedMask = 0;
    uint32_t entryFlags = 0, playStateFlags = 0, flags = 0;
    int32_t numbers[18] = {};
    int64_t fileSize = 0;
    float floats[8] = {};
    bool tagsInSync = false, audioCd = false;
    String texts[21];
    ByteKey256 audioId, originalTrackId;
    FileName hintFileName;
    String volumeId, relativeFolder, statusText;
    std::vector<PlainCue> cues;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> metadataChunks;
};

// Reads the finished track through its getters instead of taking TrackValues, so the plain copy
// also holds what the entry itself set or derived, such as its location ids.
PlainTrack plainOf(const ContentEntryTrack& t)
{
    PlainTrack p;
    p.locationId = t.getLocationId();
    p.committedLocationId = t.getCommittedLocationId();
    p.entryFlags = t.getEntryFlags();
    p.flags = t.getFlags();
    // 17 values and a closing 0 fill the 18 places of PlainTrack::numbers. std::copy checks no
    // bounds, so a getter added here needs a larger array there; the same goes for the eight
    // floats.
    const int32_t numbers[] = {t.getModifiedDate(), t.getModifiedTime(), t.getBitrate(), t.getPlayTime(),
                               t.getPlayCount(), t.getRanking(), t.getTrackCount(), t.getTrackNumber(),
                               t.getImportDatePacked(), t.getLastPlayedPacked(), t.getReleaseDatePacked(),
                               t.getAttribute39(), t.getLastPlayedTime(), t.getColor(),
                               t.getTagReserve(), t.getAttr53State(), t.getMetadataVersion(), 0};
    std::copy(std::begin(numbers), std::end(numbers), p.numbers);
    p.fileSize = t.getFileSize();
    const float floats[] = {t.getBpmTransientCoherence(), t.getBpm(), t.getBpmQuality(), t.getPeakDb(),
                            t.getPerceivedDb(), t.getAnalyzedDb(), t.getAttr49(), t.getAttr50()};
    std::copy(std::begin(floats), std::end(floats), p.floats);
    // Next free place in texts. The run from kAttrTitle to kAttrKey goes in first, then five
    // single attributes; with 21 places the run may be at most 16 long, and nothing here checks
    // that.
    int32_t slot = 0;
    for (int32_t a = 0; a < kTrackAttributeCount; ++a) {
        const String& text = t.getTextAttribute(a);
        if (a >= kAttrTitle && a <= kAttrKey) p.texts[slot++] = text;
    }
    for (int32_t a : {kAttrBeatportId, kAttrSubgenre, kAttrVinylTrack, kAttrIsrc, kAttrOriginalTitle})
        p.texts[slot++] = t.getTextAttribute(a);
    p.audioId = t.getAudioId();
    p.originalTrackId = t.getAttr52Key();
    p.hintFileName = t.getHintFileName();
    p.volumeId = t.getVolumeId();
    p.relativeFolder = t.getRelativeFolder();
    p.statusText = t.analysisStatusText();
    for (const ContentEntryTrackCue& c : t.getCues())
        p.cues.push_back({c.getName(), c.getDisplayOrder(), c.getType(), c.getStart(), c.getLength(), c.getRepeats(),
                          c.getHotcue()});
    return p;
}

// Large blocks (a vector of many structs) are mapped, not taken from the
// heap's arenas: both count.
// Plain copies of `count` generated tracks, every `stride`-th.
std::vector<PlainTrack> plainTracks(size_t count, size_t stride)
{
    // The tracks are built only to be read, and the registry lives just as long as they do. The
    // result holds no entries, so it can be used after the registry is gone.
    LocationRegistry::instance().init();
    std::vector<PlainTrack> plain;
    plain.reserve(count);
    // With a stride of 97 and 1,000 tracks the last one is number 96,903, so the samples spread
    // over a collection of 100,000.
    for (size_t n = 0; n < count; ++n) plain.push_back(plainOf(*makeTrack(valuesOf(n * stride))));
    // Released tracks wait in a queue for deletion; it is emptied while the registry still exists.
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return plain;
}

// A figure for the whole process, so it means something only as a difference between two readings,
// and anything else allocated between them is counted too.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// ---- Memory ---------------------------------------------------------------------

void memoryTracks(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    // Generated before the first reading, so that the memory of the values themselves stays out of
    // the differences.
    std::vector<TrackValues> values;
    values.reserve(count);
    for (size_t n = 0; n < count; ++n) values.push_back(valuesOf(n));
    for (auto _ : state) {
        LocationRegistry::destroyInstance();
        LocationRegistry& registry = LocationRegistry::instance();
        registry.init();
        // Three readings split the cost. If 1,000 tracks read 5,000,000 here, 5,200,000 once
        // registered and 7,700,000 at the end, an entry counts 2,500 bytes, and 2,700 with its
        // location.
        const size_t start = heapInUse();
        // Registering all locations first keeps their cost out of the entry figure, as makeTrack
        // then meets paths that are already known.
        for (const TrackValues& v : values) registry.addLocation(v.location);
        const size_t registered = heapInUse();
        // Allocated after the second reading, so the handle that holds each track is part of the
        // entry's bytes.
        std::vector<SmartPtr<ContentEntryTrack>> tracks;
        tracks.reserve(count);
        for (const TrackValues& v : values) tracks.push_back(makeTrack(v));
        const size_t end = heapInUse();
        state.counters["entry_bytes"] = double(end - registered) / double(count);
        state.counters["with_location_bytes"] = double(end - start) / double(count);
        // One more than the tracks is expected: 1,001 for 1,000. Fewer means that two paths became
        // one location, more that building the tracks added locations.
        if (registry.size() != count + 1) state.SkipWithError("locations lost or merged");
        tracks.clear();
        deleteQueuedObjects(false);
    }
    LocationRegistry::destroyInstance();
}

void memoryPlain(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    const std::vector<PlainTrack> source = plainTracks(count, 1);
    for (auto _ : state) {
        const size_t start = heapInUse();
        // What is measured is a copy, made in one go, so the inner vectors carry no spare capacity
        // from plainOf's push_back calls. The outer array counts as well.
        std::vector<PlainTrack> copies(source);
        const size_t end = heapInUse();
        state.counters["entry_bytes"] = double(end - start) / double(count);
    }
}

// ---- Clone ----------------------------------------------------------------------

void cloneTracks(benchmark::State& state)
{
    LocationRegistry::instance().init();
    // A registry of a whole collection, so that its look-ups cost what they
    // cost in use.
    const size_t registered = size_t(state.range(0));
    // At 100,000 this covers the paths of all the sources below; at 1,000 it covers only the first
    // eleven, up to track 970.
    for (size_t n = 0; n < registered; ++n) LocationRegistry::instance().addLocation(valuesOf(n).location);
    std::vector<SmartPtr<ContentEntryTrack>> sources;
    // The same stride as in clonePlain, so both sides copy the same 1,000 tracks.
    for (size_t n = 0; n < kCloneSources; ++n) sources.push_back(makeTrack(valuesOf(n * 97)));
    size_t i = 0;
    for (auto _ : state) {
        SmartPtr<ContentEntry> copy = sources[i % kCloneSources]->clone();
        benchmark::DoNotOptimize(copy.get());
        copy.reset();
        // The deferred-deletion thread's work, done here so that it is
        // measured as the baseline's delete is.
        if (++i % kCloneSources == 0) deleteQueuedObjects(false);
    }
    state.SetItemsProcessed(state.iterations());
    sources.clear();
    // Also deletes the clones released since the last full batch, outside the timing: after 2,500
    // iterations, 500 of them.
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
}

void clonePlain(benchmark::State& state)
{
    const std::vector<PlainTrack> sources = plainTracks(kCloneSources, 97);
    size_t i = 0;
    for (auto _ : state) {
        // The copy is deleted at the end of each pass, so allocation, copying and deletion are all
        // timed.
        auto copy = std::make_unique<PlainTrack>(sources[i++ % kCloneSources]);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Exits with 0 when all judged targets are met, 2 when one is missed and 1 when the arguments are
// rejected.
int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    for (uint32_t n : sizes) {
        benchmark::RegisterBenchmark("Memory/ContentEntryTrack", memoryTracks)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Memory/PlainStruct", memoryPlain)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Clone/ContentEntryTrack", cloneTracks)->Arg(n);
        // clonePlain does not use the argument; it is registered per size so that each size has a
        // baseline under its own name.
        benchmark::RegisterBenchmark("Clone/PlainStruct", clonePlain)->Arg(n);
    }
    RatioReporter m;
    benchmark::RunSpecifiedBenchmarks(&m);
    // Takes the last size, so the list must not be empty.
    BenchSupport::printSummaryHeading(m, "Clone/PlainStruct/" + std::to_string(sizes.back()));
    for (uint32_t tracks : sizes) {
        // The library appends the argument to a benchmark's name, as in "Clone/PlainStruct/1000";
        // the look-ups below rely on this suffix.
        const std::string n = "/" + std::to_string(tracks);
        // The targets are set for a collection of 100,000 tracks.
        const bool judged = tracks == kTracks;
        const double entry = m.counter("Memory/ContentEntryTrack" + n, "entry_bytes");
        const double plain = m.counter("Memory/PlainStruct" + n, "entry_bytes");
        // A zero would satisfy an at-most target, so a figure that is not above zero is passed on
        // as NaN.
        m.ratio("heap bytes per track at " + std::to_string(tracks) + " tracks, the entry",
                entry > 0 ? entry : std::nan(""), judged ? Target::atMost(3072) : Target::reported(), Timing::None,
                " bytes",
                "with its location " +
                    RatioReporter::format(m.counter("Memory/ContentEntryTrack" + n, "with_location_bytes")) +
                    ", plain struct " + RatioReporter::format(plain));
        m.ratio("heap bytes per track at " + std::to_string(tracks) +
                    " tracks, entry / plain struct of the same values",
                RatioReporter::quotient(entry, plain), Target::reported(), Timing::None);
        m.timeRatio("ContentEntry::clone with " + std::to_string(tracks) +
                        " locations registered / copying the same values into a new plain struct",
                    "Clone/ContentEntryTrack" + n, "Clone/PlainStruct" + n,
                    judged ? Target::atMost(4.0) : Target::reported(), Timing::Cpu,
                    "a clone: " + RatioReporter::timePair(m.cpuSeconds("Clone/ContentEntryTrack" + n),
                                                          m.cpuSeconds("Clone/PlainStruct" + n)));
    }
    benchmark::Shutdown();
    return m.allMet() ? 0 : 2;
}
