// Reading and writing the ID3v2 tags of MP3 files against TagLib alone, in
// one run, on the same 1,000 files.
//
// The files: one second of a stereo tone through libmp3lame (128 kbit/s),
// copied 1,000 times and tagged by the program with every field it writes
// and the private block (16 cues, no transients file, no cover), so every
// file carries a PRIV frame of about 1.5 KB.
//
// - Read: readTrackTags of every file into its track (the whole tag read
//   protocol: snapshot, staging decode of the block, merge), beside
//   TagLib::FileRef opening the same files with average-accuracy audio
//   properties and reading the generic title, the bare read of TagLib's own
//   tools. Both read the same frames and properties; ours also decodes the
//   block. Target: within 1.5x of the peer (wall time, median of 5
//   interleaved repetitions).
// - Write: writeTrackTags of every file with the block (each pass changes
//   the title), beside TagLib setting the title on the same files and
//   saving them. No target; files per second reported for both. Not the
//   same work: ours saves into a copy of the file that is flushed to disk
//   and renamed over it (a full disk or a crash never cuts the music),
//   TagLib saves in place without a flush; the flush is most of ours.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <stdlib.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/TagCodecs.h"
#include "bench/BenchSupport.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/SystemInfo.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr int kFiles = 1000;

std::filesystem::path g_root;
std::vector<std::filesystem::path> g_files;
std::vector<SmartPtr<ContentEntryTrack>> g_tracks;

FileName nameOf(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }

std::string encodeTone()
{
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 7);
    if (lame_init_params(lame) < 0) return {};
    std::vector<float> left(44100), right(44100);
    for (int i = 0; i < 44100; ++i) {
        left[size_t(i)] = float(0.25 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        right[size_t(i)] = float(0.25 * std::sin(2.0 * M_PI * 660.0 * i / 44100.0));
    }
    std::vector<unsigned char> out(44100 * 5 / 4 + 7200);
    int n = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), 44100, out.data(), int(out.size()));
    if (n < 0) return {};
    const int tail = lame_encode_flush(lame, out.data() + n, int(out.size()) - n);
    lame_close(lame);
    if (tail < 0) return {};
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(n + tail));
}

SmartPtr<ContentEntryTrack> trackFor(const std::filesystem::path& file, int index)
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, nameOf(file)));
    SmartPtr<ContentEntryTrack> t(made.get());
    t->setLocation(nameOf(file), String());
    t->setFileSize(int64_t(std::filesystem::file_size(file)));
    t->setTitle(W("Title " + std::to_string(index)));
    t->setArtist(W("Artist"));
    t->setAlbum(W("Album"));
    t->setGenre(W("Deep House"));
    t->setLabel(W("Label Records"));
    t->setComment(W("Bought in the shop"));
    t->setAttribute18Text(W("Composer"));
    t->setAttribute19Text(W("Group"));
    t->setRemixer(W("Remixer"));
    t->setProducer(W("Producer"));
    t->setMix(W("Extended Mix"));
    t->setKey(W("8A"));
    t->setTrackNumber(index % 12 + 1);
    t->setTrackCount(12);
    t->setReleaseDate(1, 1, 2009);
    t->setRanking(204);
    t->setAttr24Float(124.0f);
    for (int32_t i = 0; i < 16; ++i) {
        ContentEntryTrackCue cue;
        cue.setName(W("Cue " + std::to_string(i)));
        cue.setStart(4000.0 * i + 250.0);
        cue.setType(i % 6);
        t->insertCue(cue, false);
    }
    return t;
}

void BM_ReadTags(benchmark::State& state)
{
    for (auto _ : state) {
        for (const SmartPtr<ContentEntryTrack>& t : g_tracks) {
            if (readTrackTags(*t, false, true) != 0) {
                state.SkipWithError("a read failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_ReadTags)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagLibFileRefRead(benchmark::State& state)
{
    for (auto _ : state) {
        for (const std::filesystem::path& file : g_files) {
            TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.tag() || !ref.audioProperties()) {
                state.SkipWithError("a read failed");
                return;
            }
            benchmark::DoNotOptimize(ref.tag()->title());
            benchmark::DoNotOptimize(ref.audioProperties()->lengthInSeconds());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_TagLibFileRefRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTags(benchmark::State& state)
{
    int pass = 0;
    for (auto _ : state) {
        ++pass;
        for (const SmartPtr<ContentEntryTrack>& t : g_tracks) {
            t->setTitle(W("Written " + std::to_string(pass)));
            if (writeTrackTags(*t, true, false, false) != 0) {
                state.SkipWithError("a write failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_WriteTags)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagLibTitleSave(benchmark::State& state)
{
    int pass = 0;
    for (auto _ : state) {
        ++pass;
        const TagLib::String title(("Saved " + std::to_string(pass)).c_str());
        for (const std::filesystem::path& file : g_files) {
            TagLib::MPEG::File f(file.c_str(), true, TagLib::AudioProperties::Average);
            f.ID3v2Tag(true)->setTitle(title);
            if (!f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                        TagLib::File::DoNotDuplicate)) {
                state.SkipWithError("a save failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_TagLibTitleSave)->Unit(benchmark::kMillisecond)->UseRealTime();

bool setUp()
{
    char folder[] = "/tmp/sorvane-id3-bench-XXXXXX";
    if (!::mkdtemp(folder)) return false;
    g_root = folder;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* mp3 = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
    Hcy::GP::endFileTypeRegistration(batch);
    registerAudioFileTags(mp3, nullptr);
    MetadataCodec::init();
    std::filesystem::create_directories(g_root / "covers");
    if (!CoverArtManager::create(FileName(Hcy::GP::pathFromNative((g_root / "covers").string()) + u"/")) ||
        !initTransientsFolder(FileName(Hcy::GP::pathFromNative(g_root.string()) + u"/")))
        return false;
    const std::string tone = encodeTone();
    if (tone.empty()) return false;
    for (int i = 0; i < kFiles; ++i) {
        const std::filesystem::path file = g_root / ("track" + std::to_string(i) + ".mp3");
        std::ofstream(file, std::ios::binary) << tone;
        g_files.push_back(file);
        g_tracks.push_back(trackFor(file, i));
        if (writeTrackTags(*g_tracks.back(), true, false, false) != 0) return false;
        // The block's checks weigh it against the file's size.
        g_tracks.back()->setFileSize(int64_t(std::filesystem::file_size(file)));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::SystemInfo::init();
    if (!setUp()) {
        std::fprintf(stderr, "the files could not be made\n");
        return 1;
    }
    std::printf("%d MP3 files of %ju bytes\n", kFiles, uintmax_t(std::filesystem::file_size(g_files[0])));
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ReadTags");
    std::printf("  %d MP3 files with the private block (wall time):\n", kFiles);
    const double ours = reporter.seconds("BM_ReadTags"), peer = reporter.seconds("BM_TagLibFileRefRead");
    reporter.ratio("readTrackTags / TagLib FileRef read of the same files", RatioReporter::quotient(ours, peer),
                   Target::atMost(1.5), Timing::Wall, "x", RatioReporter::perItemPair(ours, peer, kFiles, "file"));
    const double write = reporter.seconds("BM_WriteTags"), save = reporter.seconds("BM_TagLibTitleSave");
    reporter.ratio("writeTrackTags with the block / TagLib title set and save", RatioReporter::quotient(write, save),
                   Target::reported(), Timing::Wall, "x", RatioReporter::perItemPair(write, save, kFiles, "file"));
    benchmark::Shutdown();
    g_tracks.clear();
    CoverArtManager::shutdown();
    MetadataCodec::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return reporter.allMet() ? 0 : 2;
}
