// Reading the two iTunes-side libraries, each beside a peer doing the same
// work without the part under test:
//  - a 100,000-track iTunes library file (20 keys a track, 1,000 playlists
//    of 100 items) read into the typed tree, beside a bare parse of the same
//    file through the same parser set-up with a handler that does nothing
//    (CPU time, target at most 3x); the tree's peak resident size (target
//    below 1 GiB) and its bytes per track;
//  - a 50,000-track iPod database read into track entries, beside making the
//    same entries with the same setters from values already in memory (CPU
//    time, target at most 2x).
// Released trees and entries are deleted between iterations, outside the
// timing: in the program the deferred-deletion thread does that.

#include "bench/BenchSupport.h"
#include "bench/ITunesLibraryGenerator.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesLibImport.h"
#include "Base/Database/LocationRegistry.h"
#include "libs/xml/SaxParseHandler.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;

constexpr int32_t kDbTracks = 50000;

// The benchmark functions receive nothing but a State, so these paths reach them as globals; main
// fills them before anything reads or times a file.
std::string g_plistPath;
std::string g_dbPath;
std::string g_ipodRoot;

// Packs the low 32 bits, lowest byte first; the cast to unsigned makes a negative value wrap
// instead of shifting a sign. 50000 is 0xC350 and becomes the bytes 50 C3 00 00.
std::string le32(int64_t value)
{
    const auto v = uint32_t(value);
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

// The tag must be four characters: with the two length words it makes the 12 bytes counted here.
// The first length covers the header alone, the second header and body together, so nested records
// must be complete before they are wrapped.
std::string record(const char* tag, const std::string& fields, const std::string& body = {})
{
    const size_t header = 12 + fields.size();
    return std::string(tag) + le32(int64_t(header)) + le32(int64_t(header + body.size())) + fields + body;
}

// Widens byte by byte, which is right for ASCII only; the texts from valuesOf keep to that.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The text is stored as two-byte units, low byte first, and its length is counted in bytes, not
// characters. "House" gives 10 bytes of text, a body of 26, a header of 24 and a record of 50.
std::string mhod(int32_t type, const std::string& ascii)
{
    std::string units;
    for (char c : ascii) units += {c, '\0'};
    return record("mhod", le32(type) + std::string(8, '\0'), std::string(4, '\0') + le32(int64_t(units.size())) +
                                                                  std::string(8, '\0') + units);
}

// The values of track n, as the database holds them and as the peer sets them.
struct TrackValues {
    int32_t milliseconds, number, kbps;
    std::string title, album, artist, genre, location;
};
// Depends on n alone, so the database and the peer get identical values without sharing storage.
// The initialisers follow the member order of TrackValues, so reordering the members means
// reordering these too.
TrackValues valuesOf(int32_t n)
{
    return {180000 + n % 120000,
            1 + n % 20,
            320,
            "Track number " + std::to_string(n),
            "Album " + std::to_string(n % 4999),
            "Artist " + std::to_string(n % 997),
            n % 3 ? "House" : "Techno",
            ":iPod_Control:Music:F" + std::to_string(n % 50) + ":T" + std::to_string(n) + ".mp3"};
}

std::string generateDatabase()
{
    std::string tracks;
    for (int32_t n = 1; n <= kDbTracks; ++n) {
        const TrackValues v = valuesOf(n);
        std::string words;
        // Position decides meaning here: the words start at byte 12 of the record, so the id lands
        // at 16, the play time at 40, the track number at 44 and the bit rate at 56. The zeros
        // hold the places between them.
        for (int64_t w : {0, n, 0, 0, 0, 0, 0, v.milliseconds, v.number, 0, 0, v.kbps}) words += le32(w);
        tracks += record("mhit", words,
                         mhod(1, v.title) + mhod(2, v.location) + mhod(3, v.album) + mhod(4, v.artist) +
                             mhod(5, v.genre));
    }
    // Built by hand because its second word is the track count, where record() would write a total
    // size. The 24 is its own length: tag, two words and 12 zero bytes.
    const std::string list = std::string("mhlt") + le32(24) + le32(kDbTracks) + std::string(12, '\0');
    return record("mhbd", le32(1) + std::string(8, '\0'), record("mhsd", le32(1), list + tracks));
}

// The content callbacks inherited from HandlerBase are empty, which leaves the cost of the parser
// itself.
class NoHandler : public XERCES_CPP_NAMESPACE::HandlerBase {};

void BM_ITunesLibImportTree(benchmark::State& state)
{
    for (auto _ : state) {
        {
            ITunesSAX::ITunesLibImport handler;
            ITunesSAX::parseITunesLibrary(FileName(Hcy::GP::W(g_plistPath)), handler);
            benchmark::DoNotOptimize(handler.tracks()->tracks.size());
            // Pausing before the block closes keeps the handler's destructor out of the timing as
            // well as the deletion that follows it.
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}
void BM_BareParse_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        NoHandler handler;
        SaxSerializationHelper::parseFile(FileName(Hcy::GP::W(g_plistPath)), &handler, XmlLimits::propertyList(),
                                          DoctypeRule::ExternalIdentifierOnly);
    }
}

void BM_ReadITunesDb(benchmark::State& state)
{
    for (auto _ : state) {
        {
            ITunesImportData data;
            benchmark::DoNotOptimize(data.readITunesDb(nullptr, FileName(Hcy::GP::W(g_dbPath))));
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}
void BM_SameSettersWithoutFile_Baseline(benchmark::State& state)
{
    // Made before the loop, so that building these strings is not charged to the setters.
    std::vector<TrackValues> values;
    for (int32_t n = 1; n <= kDbTracks; ++n) values.push_back(valuesOf(n));
    const String volume = Hcy::GP::W(g_ipodRoot);
    for (auto _ : state) {
        {
            ITunesImportData data;
            for (int32_t n = 1; n <= kDbTracks; ++n) {
                const TrackValues& v = values[size_t(n - 1)];
                SmartPtr<ContentEntry> entry;
                createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, nullptr, FileName());
                SmartPtr<ContentEntryTrack> t = entry->asTrack();
                // Rounds to the nearest second: 180499 ms gives 180 and 180500 ms gives 181.
                t->setPlayTime((v.milliseconds + 500) / 1000);
                t->setTrackNumber(v.number);
                t->setBitrate(v.kbps * 1000);
                t->setTitle(u16(v.title));
                FileName file;
                t->setLocation(makeIPodLocation(u16(v.location), file, volume), String());
                t->setAlbum(u16(v.album));
                t->setArtist(u16(v.artist));
                t->setGenre(u16(v.genre));
                // Keyed by the same id the database records carry, from 1 to kDbTracks. The map
                // keeps the entry alive until data is destroyed, after the pause.
                data.tracks[n] = t;
            }
            benchmark::DoNotOptimize(data.tracks.size());
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}

// The summary in main finds results by these function names as strings, so a renamed benchmark
// must be renamed there too.
BENCHMARK(BM_ITunesLibImportTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadITunesDb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameSettersWithoutFile_Baseline)->Unit(benchmark::kMillisecond);

// The field is matched at the start of a line and includes its colon; stoull skips the blanks
// after it and stops before the unit. Gives 0 when the file cannot be read or has no such line.
uint64_t rssKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-itunesbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "IPOD" / "iPod_Control" / "iTunes");
    g_plistPath = (dir / "iTunes Music Library.xml").string();
    g_ipodRoot = (dir / "IPOD").string();
    g_dbPath = (dir / "IPOD" / "iPod_Control" / "iTunes" / "iTunesDB").string();
    const std::string plist = ITunesLibraryGenerator::generate({});
    // The temporary stream closes at the end of the statement, so the file is completely written
    // before the parser opens it.
    std::ofstream(g_plistPath, std::ios::binary) << plist;
    std::ofstream(g_dbPath, std::ios::binary) << generateDatabase();
    LocationRegistry::instance().init();

    // The tree must hold what was generated; its memory is measured once.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Writing 5 to clear_refs makes Linux reset VmHWM to the current resident size, so the peak
    // read below leaves out the higher use while the files were generated.
    const uint64_t before = rssKb("VmRSS:");
    size_t tracks = 0, playlists = 0, items = 0;
    uint64_t held = 0, peak = 0;
    {
        ITunesSAX::ITunesLibImport handler;
        ITunesSAX::parseITunesLibrary(FileName(Hcy::GP::W(g_plistPath)), handler);
        tracks = handler.tracks()->tracks.size();
        playlists = handler.playlists()->items.size();
        items = playlists ? handler.playlists()->items[0]->items->trackIds.size() : 0;
        // Both sizes are read while the handler still owns the tree; after the brace it would
        // already be released.
        held = rssKb("VmRSS:");
        peak = rssKb("VmHWM:");
    }
    deleteQueuedObjects(false);
    ITunesImportData db;
    const bool dbRead = db.readITunesDb(nullptr, FileName(Hcy::GP::W(g_dbPath)));
    // The library counts are the defaults of ITunesLibraryGenerator::Shape, so changing those
    // defaults means changing these numbers.
    if (tracks != 100000 || playlists != 1000 || items != 100 || !dbRead || db.tracks.size() != size_t(kDbTracks)) {
        std::fprintf(stderr, "the generated files did not read back\n");
        return 1;
    }
    // Assigning an empty object lets go of the checked entries, so the next call can delete them
    // before the benchmarks start.
    db = ITunesImportData();
    deleteQueuedObjects(false);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLibrary: %zu tracks, %zu playlists, %.1f MB; iPod database: %d tracks, %.1f MB\n", tracks,
                playlists, double(plist.size()) / 1e6, kDbTracks,
                double(std::filesystem::file_size(g_dbPath)) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_ITunesLibImportTree");
    reporter.timeRatio("library file into the typed tree / bare parse, do-nothing handler", "BM_ITunesLibImportTree",
                       "BM_BareParse_Baseline", Target::atMost(3.0), Timing::Cpu);
    reporter.ratio("peak resident size while reading the library", double(peak) / 1024.0, Target::below(1024.0),
                   Timing::None, "MB");
    // The sizes are unsigned, hence the guard against a negative difference. Growth of 102400 kB
    // over 100000 tracks reports about 1049 bytes each.
    reporter.ratio("tree bytes per track (resident after the read, less before)",
                   double(held > before ? held - before : 0) * 1024.0 / double(tracks), Target::reported(),
                   Timing::None, "B");
    reporter.timeRatio("iPod database into entries / the same setters without the file", "BM_ReadITunesDb",
                       "BM_SameSettersWithoutFile_Baseline", Target::atMost(2.0), Timing::Cpu);
    // Comes last because the summary above still asks for the database's file size.
    std::filesystem::remove_all(dir);
    return 0;
}
