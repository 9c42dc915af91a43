// The per-track metadata block against copying the same bytes, in one run.
//
// The block of a track with every field set, 64 cues, a 186 x 125 cover in
// the cover-art cache and 2 x 2000 transients in its transients file (about
// 130 KB):
//
// - Encode: encodeTrackMetadata into a memory stream, reading the transients
//   file and the cover's cache file as a tag write does, beside writing the
//   block's bytes into the same kind of stream.
// - Decode: decodeTrackMetadata of that block into a track, its transients
//   and cover held as a tag read holds them, beside reading the block's
//   bytes out of the same kind of stream. Twice: with the cache already
//   holding the cover (its pixels skipped, the usual case) and with an
//   empty cache (its pixels read into a picture).
//
// Target: encode and decode each under 1 ms (wall time, medians of the
// repetitions); the ratios to the plain copies are reported.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/ContentEntryTrack.h"
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/SystemInfo.h"
#include "libs/uia/Picture.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// Set once in main, before anything builds a path. The cover caches and the transients file live
// below this folder, so removing it at the end takes them all away.
std::filesystem::path g_root;
SmartPtr<ContentEntryTrack> g_track;
// The encoded form of g_track, filled in main before the benchmarks run. The decode and read cases
// work on copies of it, and its size is the byte count behind every throughput figure.
std::vector<uint8_t> g_block;

// The slash is added here because neither the scratch folder's path nor g_root / name ends in one.
FileName folderName(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }

// Each codec benchmark calls this before its loop, since another one may have left the cover
// manager on a different folder. An existing folder is no error, so repeated calls with one name
// are fine.
bool useCache(const char* name)
{
    std::filesystem::create_directories(g_root / name);
    return CoverArtManager::create(folderName(g_root / name));
}

// made still holds the object while the SmartPtr is built from its raw pointer, and lets go only
// on return.
SmartPtr<ContentEntryTrack> newTrack()
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, FileName(W("/music/track.mp3"))));
    made->setFileSize(12'000'000);
    return SmartPtr<ContentEntryTrack>(made.get());
}

// Needs the cover cache and the transients folder set up beforehand, as it writes into both.
// g_track is assigned only after every step has succeeded.
bool makeTrack()
{
    SmartPtr<ContentEntryTrack> t = newTrack();
    // Texts and setters are paired by index, so both arrays must keep the same length and order:
    // the loop is bounded by texts alone. Index 7, for example, passes "Comment two" to setRating.
    const char* texts[] = {"Title of the track", "Artist", "Album", "Deep House", "Label Records", "Bought in the shop",
                           "Lyrics", "Comment two", "Remixer", "Producer", "Extended Mix", "CAT-001", "Composer",
                           "Group", "8A", "1234567", "Subgenre", "A1", "GBXXX0000001"};
    void (ContentEntryTrack::*setters[])(const String&) = {
        &ContentEntryTrack::setTitle,        &ContentEntryTrack::setArtist,   &ContentEntryTrack::setAlbum,
        &ContentEntryTrack::setGenre,        &ContentEntryTrack::setLabel,    &ContentEntryTrack::setComment,
        &ContentEntryTrack::setKeyLyrics,    &ContentEntryTrack::setRating,   &ContentEntryTrack::setRemixer,
        &ContentEntryTrack::setProducer,     &ContentEntryTrack::setMix,      &ContentEntryTrack::setCatalogNumber,
        &ContentEntryTrack::setAttribute18Text, &ContentEntryTrack::setAttribute19Text, &ContentEntryTrack::setKey,
        &ContentEntryTrack::setBeatportId,   &ContentEntryTrack::setSubgenre, &ContentEntryTrack::setVinylTrack,
        &ContentEntryTrack::setIsrc};
    for (size_t i = 0; i < std::size(texts); ++i) ((*t).*setters[i])(W(texts[i]));
    // Two different byte patterns, so the track's own key and the source key cannot be mistaken
    // for each other. The cast keeps the low byte of each product.
    ByteKey256 id, source;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) {
        id.setByte(i, uint8_t(i * 13 + 1));
        source.setByte(i, uint8_t(i * 7 + 3));
    }
    t->setAudioId(id);
    t->setPeakDb(-0.3f);
    t->setPerceivedDb(-8.5f);
    t->setAnalyzedDb(-9.0f);
    t->setBpmTransientCoherence(124.02f);
    t->setAttr24Float(124.0f);
    t->setUnitFloat(0.9f);
    t->setBitrate(320000);
    t->setPlayTime(397);
    t->setRanking(204);
    t->setTrackNumber(3);
    t->setTrackCount(10);
    t->setColor(0x00AA33);
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    // Packed dates: the shifts bind tighter than the ors, so this holds 12 in the low byte, 5 in
    // the next and 2023 from bit 16 up.
    t->setImportDatePacked(12 | 5 << 8 | 2023 << 16);
    t->setReleaseDatePacked(1 | 1 << 8 | 2009 << 16);
    t->setModifiedDate(3 | 3 << 8 | 2024 << 16);
    t->setAttr51Text(W("Source title"));
    t->setAttr49Float(8.0f);
    t->setAttr50Float(12.5f);
    t->setAttr52Key(source);
    t->setAttr53State(0);
    // The cues vary by index: types cycle through 0 to 5, only type 5 has a length, and the first
    // eight get hotcue numbers. Cue 11 starts at 44250.0 with type 5, length 1935.0 and hotcue -1.
    for (int32_t i = 0; i < 64; ++i) {
        ContentEntryTrackCue cue;
        cue.setName(W("Cue " + std::to_string(i)));
        cue.setStart(4000.0 * i + 250.0);
        cue.setType(i % 6);
        cue.setLength(i % 6 == 5 ? 1935.0 : 0.0);
        cue.setHotcue(i < 8 ? i : -1);
        t->insertCue(cue, false);
    }
    TransientList lists[TransientList::kBands];
    for (int32_t band = 0; band < TransientList::kBands; ++band) {
        lists[band].resize(2000);
        // Times rise within a band, and each band is shifted by 60.0 against the one before: band
        // 0 starts at 0 and 120.97, band 1 at 60.0 and 180.97.
        for (int32_t i = 0; i < 2000; ++i) lists[band][i] = 120.97 * i + band * 60.0;
    }
    // Filed under the same id the track got as its audio id, which is what links the two.
    if (!writeTransientsFile(id, lists)) return false;
    Hcy::UIA::Picture cover;
    if (!cover.resize(186, 125, true)) return false;
    // The largest colour value is 185 * 1371 + 124 * 977 = 374783, well below 2^24, so the sum
    // never reaches the alpha byte and each pixel stays opaque.
    for (int32_t y = 0; y < 125; ++y)
        for (int32_t x = 0; x < 186; ++x) cover.row(y)[x] = 0xFF000000u | uint32_t(x * 1371 + y * 977);
    String coverId;
    // The picture goes into the cache that is current now, "covers"; the track is given only the
    // id that comes back.
    if (!CoverArtManager::instance()->storePicture(cover, coverId)) return false;
    t->setCoverArtId(coverId);
    g_track = t;
    return true;
}

// Shared by main, the encoder and its peer, so both sides of the ratio write into memory set up
// the same way. 256 * 1024 is 262144 bytes, about twice the block.
void openStream(Hcy::GP::MemoryStream& stream)
{
    stream.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 256 * 1024, 1.0f);
}

void BM_Encode(benchmark::State& state)
{
    useCache("covers");
    Hcy::GP::MemoryStream stream;
    openStream(stream);
    for (auto _ : state) {
        // Each pass overwrites the previous block. Without the rewind the stream would gain a
        // block per iteration and the loop would time its growth too.
        stream.seek(0, Hcy::GP::SeekFromStart);
        benchmark::DoNotOptimize(encodeTrackMetadata(stream, g_track, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_block.size()));
}
// Wall time, because encoding reads files and waiting for them would not show in CPU time; main
// asks for Timing::Wall to match.
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteSameBytes(benchmark::State& state)
{
    Hcy::GP::MemoryStream stream;
    openStream(stream);
    for (auto _ : state) {
        stream.seek(0, Hcy::GP::SeekFromStart);
        stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
        benchmark::DoNotOptimize(stream.write(g_block.data(), uint32_t(g_block.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_block.size()));
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two decode cases differ only in the cache folder. The track and the held files are created
// once, so from the second pass on the decode runs over what the previous one left.
void decodeCase(benchmark::State& state, const char* cache)
{
    useCache(cache);
    // Declared before the stream and so destroyed after it, which keeps the attached memory valid
    // for the stream's whole life.
    std::vector<uint8_t> copy = g_block;
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    SmartPtr<ContentEntryTrack> target = newTrack();
    HeldMetadataFiles held;
    for (auto _ : state) {
        // The loop does not rewind: every pass relies on decodeTrackMetadata to find the start of
        // the block again. A nonzero result ends the run with an error instead of a misleading
        // time.
        if (decodeTrackMetadata(stream, target, 0, &held) != 0) {
            state.SkipWithError("the block did not decode");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_block.size()));
}

void BM_DecodeCoverCached(benchmark::State& state) { decodeCase(state, "covers"); }
BENCHMARK(BM_DecodeCoverCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Nothing in this benchmark stores a picture under "empty"; the generated cover goes only into
// "covers".
void BM_DecodeCoverNew(benchmark::State& state) { decodeCase(state, "empty"); }
BENCHMARK(BM_DecodeCoverNew)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadSameBytes(benchmark::State& state)
{
    std::vector<uint8_t> copy = g_block;
    std::vector<uint8_t> out(g_block.size());
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    for (auto _ : state) {
        stream.seek(0, Hcy::GP::SeekFromStart);
        stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
        benchmark::DoNotOptimize(stream.read(out.data(), uint32_t(out.size())));
        // The bytes in out are never looked at, so this makes the compiler treat them as used and
        // keep the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_block.size()));
}
BENCHMARK(BM_ReadSameBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::SystemInfo::init();
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/sorvane-metadata-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    g_root = folder;
    MetadataCodec::init();
    // The order matters: makeTrack stores its cover through the manager and writes the transients
    // file, so both folders must be ready first.
    if (!useCache("covers") || !initTransientsFolder(folderName(g_root)) || !makeTrack()) return 1;
    {
        Hcy::GP::MemoryStream stream;
        openStream(stream);
        encodeTrackMetadata(stream, g_track, 0);
        // The stream's position after encoding is the block's length; the buffer itself may be
        // larger. The bytes are copied out before the stream goes away.
        g_block.assign(stream.memory().data(), stream.memory().data() + stream.memory().position());
    }
    std::printf("block: %zu bytes\n", g_block.size());
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_Encode");
    std::printf("  A block of %zu bytes (wall time):\n", g_block.size());
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"BM_Encode", "BM_WriteSameBytes", "encodeTrackMetadata"},
        {"BM_DecodeCoverCached", "BM_ReadSameBytes", "decodeTrackMetadata, cover already cached"},
        {"BM_DecodeCoverNew", "BM_ReadSameBytes", "decodeTrackMetadata, cover new to the cache"}};
    for (const auto& [ours, peer, label] : cases) {
        // Seconds become microseconds, so the limit of 1000 is the 1 ms target: 0.0004 s is
        // reported as 400 us.
        const double time = reporter.secondsIfRan(ours, Timing::Wall);
        reporter.ratio(label, time * 1e6, Target::below(1000.0), Timing::Wall, " us");
        reporter.timeRatio(std::string(label) + " / the same bytes through the same memory stream", ours, peer,
                           Target::reported(), Timing::Wall);
    }
    benchmark::Shutdown();
    // Released by hand because a global would otherwise outlive main, and with it both shutdowns
    // below.
    g_track.reset();
    CoverArtManager::shutdown();
    MetadataCodec::shutdown();
    std::error_code ec;
    // With an error code a failed removal does not throw, and the exit status still tells only the
    // result: 0 for targets met, 2 for missed, while 1 means the setup failed.
    std::filesystem::remove_all(g_root, ec);
    return reporter.allMet() ? 0 : 2;
}
