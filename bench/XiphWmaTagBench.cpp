// Reading and writing the tags of Ogg Vorbis, FLAC and WMA files against
// TagLib alone, in one run, on the same 500 files of each format.
//
// The files: one second of a stereo tone written as WAV and encoded once per
// format by ffmpeg (libvorbis at quality 3, its FLAC encoder, wmav2 at 128
// kbit/s in ASF), copied 500 times and tagged by the program with every
// field it writes and the private block (16 cues, no transients file, no
// cover): about 2 KB of basE91 text in the Xiph comment, 1.5 KB in the WMA
// attribute.
//
// - Read, per format: readTrackTags of each file into its track (the whole
//   tag read protocol: snapshot, staging decode of the block, merge; for
//   FLAC also the metadata chain's walk for pictures), beside
//   TagLib::FileRef opening the same file with average-accuracy audio
//   properties and reading the generic title, the bare read of TagLib's own
//   tools; both in turn over the same files, 50 at a time, each side on a
//   thread of its own held to one processor (PairedSlices.h). Target: within
//   1.5x of the peer (the median ratio of neighbouring slices; CPU time of
//   each side's thread; the median over 9 repetitions). CPU time, not
//   wall time: both sides read the same files from the page cache on their
//   own thread, so their work is the thread's CPU time, kernel time of
//   the file calls included (our read's extra look at the file is
//   counted); wall time adds only the time the thread waited for a core on
//   this shared machine, which neither side's work decides.
// - Write, per format: writeTrackTags of every file with the block (each
//   pass changes the title), beside TagLib setting the title through
//   FileRef and saving. No target; files per CPU second reported for both.
//   Not the same work: ours saves into a copy of the file that is flushed
//   to disk and renamed over it (a full disk or a crash never cuts the
//   music), TagLib saves in place without a flush.
// The figures go to scripts/bench's table through RatioReporter.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/TagCodecs.h"
#include "bench/BenchSupport.h"
#include "bench/PairedSlices.h"
#include "bench/RatioReporter.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/SystemInfo.h"

extern char** environ;

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr int kFiles = 500;

struct Format {
    const char* name;
    const char* extension;
    std::vector<std::string> codec; // ffmpeg's arguments
    std::vector<std::filesystem::path> files;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
};

std::filesystem::path g_root;
Format g_formats[] = {
    {"Ogg Vorbis", "ogg", {"-c:a", "libvorbis", "-q:a", "3"}, {}, {}},
    {"FLAC", "flac", {"-c:a", "flac"}, {}, {}},
    {"WMA", "wma", {"-c:a", "wmav2", "-b:a", "128k"}, {}, {}},
};

FileName nameOf(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }

void put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// One second of 440 and 660 Hz, 16-bit stereo at 44.1 kHz, as a WAV file.
std::string toneWav()
{
    std::string data;
    for (int i = 0; i < 44100; ++i) {
        put(data, uint16_t(int16_t(8000 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0))), 2);
        put(data, uint16_t(int16_t(8000 * std::sin(2.0 * M_PI * 660.0 * i / 44100.0))), 2);
    }
    std::string wav = "RIFF";
    put(wav, uint32_t(36 + data.size()), 4);
    wav += "WAVEfmt ";
    put(wav, 16, 4);
    put(wav, 1, 2);
    put(wav, 2, 2);
    put(wav, 44100, 4);
    put(wav, 44100 * 4, 4);
    put(wav, 4, 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, uint32_t(data.size()), 4);
    return wav + data;
}

// ffmpeg from an argument vector (no shell), its output discarded.
bool ffmpeg(const std::string& source, const std::string& target, const std::vector<std::string>& codec)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(target);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SmartPtr<ContentEntryTrack> trackFor(const std::filesystem::path& file, int index)
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, nameOf(file)));
    SmartPtr<ContentEntryTrack> t(made.get());
    t->setLocation(nameOf(file), String());
    t->setFileSize(int64_t(std::filesystem::file_size(file)));
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(index + i));
    t->setAudioId(id);
    t->setTitle(W("Title " + std::to_string(index)));
    t->setArtist(W("Artist"));
    t->setAlbum(W("Album"));
    t->setGenre(W("Deep House"));
    t->setLabel(W("Label Records"));
    t->setComment(W("Bought in the shop"));
    t->setRemixer(W("Remixer"));
    t->setProducer(W("Producer"));
    t->setMix(W("Extended Mix"));
    t->setKey(W("8A"));
    t->setTrackNumber(index % 12 + 1);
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

// Ours and the peer in turn over the same files, slices of kSliceFiles
// (PairedSlices.h): the ratio of neighbouring slices holds on a machine
// whose speed drifts by a third between separate cases.
constexpr uint32_t kSliceFiles = 50;

void BM_Read(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    size_t oursNext = 0, peerNext = 0;
    bool failed = false;
    BenchSupport::runPairedOnOwnThreads(
        state, kSliceFiles,
        [&] {
            if (readTrackTags(*format.tracks[oursNext], false, true) != 0) failed = true;
            oursNext = (oursNext + 1) % format.tracks.size();
        },
        [&] {
            TagLib::FileRef ref(format.files[peerNext].c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.tag() || !ref.audioProperties()) failed = true;
            else {
                benchmark::DoNotOptimize(ref.tag()->title());
                benchmark::DoNotOptimize(ref.audioProperties()->lengthInSeconds());
            }
            peerNext = (peerNext + 1) % format.files.size();
        });
    if (failed) state.SkipWithError("a read failed");
}
// The case's own thread only hands the turns over: its iterations are
// counted on the wall clock, the figures come from the workers' CPU clocks.
BENCHMARK(BM_Read)->DenseRange(0, 2)->UseRealTime();

void BM_WriteTags(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    int pass = 0;
    for (auto _ : state) {
        ++pass;
        for (const SmartPtr<ContentEntryTrack>& t : format.tracks) {
            t->setTitle(W("Written " + std::to_string(pass)));
            if (writeTrackTags(*t, true, false, false) != 0) {
                state.SkipWithError("a write failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_WriteTags)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_TagLibTitleSave(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    int pass = 0;
    for (auto _ : state) {
        ++pass;
        const TagLib::String title(("Saved " + std::to_string(pass)).c_str());
        for (const std::filesystem::path& file : format.files) {
            TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull()) {
                state.SkipWithError("a save failed");
                return;
            }
            ref.tag()->setTitle(title);
            if (!ref.save()) {
                state.SkipWithError("a save failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_TagLibTitleSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

bool setUp()
{
    char folder[] = "/tmp/sorvane-xiph-wma-bench-XXXXXX";
    if (!::mkdtemp(folder)) return false;
    g_root = folder;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* flac = Hcy::GP::registerFileType(u"FLAC File", u"FLAC Files", u"flac");
    Hcy::GP::FileType* ogg = Hcy::GP::registerFileType(u"Ogg Vorbis File", u"Ogg Vorbis Files", u"ogg");
    Hcy::GP::FileType* wma = Hcy::GP::registerFileType(u"WMA File", u"WMA Files", u"wma");
    Hcy::GP::endFileTypeRegistration(batch);
    registerAudioFileTags(nullptr, nullptr, flac, ogg, wma);
    MetadataCodec::init();
    std::filesystem::create_directories(g_root / "covers");
    if (!CoverArtManager::create(FileName(Hcy::GP::pathFromNative((g_root / "covers").string()) + u"/")) ||
        !initTransientsFolder(FileName(Hcy::GP::pathFromNative(g_root.string()) + u"/")))
        return false;
    const std::filesystem::path wav = g_root / "tone.wav";
    std::ofstream(wav, std::ios::binary) << toneWav();
    for (Format& format : g_formats) {
        const std::filesystem::path encoded = g_root / (std::string("tone.") + format.extension);
        if (!ffmpeg(wav.string(), encoded.string(), format.codec)) {
            std::fprintf(stderr, "ffmpeg could not make the %s file (scripts/setup installs it)\n", format.name);
            return false;
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::filesystem::path file = g_root / ("track" + std::to_string(i) + "." + format.extension);
            std::filesystem::copy_file(encoded, file);
            format.files.push_back(file);
            format.tracks.push_back(trackFor(file, i));
            if (writeTrackTags(*format.tracks.back(), true, false, false) != 0) return false;
            // The block's checks weigh it against the file's size.
            format.tracks.back()->setFileSize(int64_t(std::filesystem::file_size(file)));
        }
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
    for (const Format& format : g_formats)
        std::printf("%d %s files of %ju bytes\n", kFiles, format.name,
                    uintmax_t(std::filesystem::file_size(format.files[0])));
    // Nine repetitions rather than five: the read ratios sit near their
    // target, and their spread over a busy machine is wide.
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved, 9)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_Read/0");
    for (int i = 0; i < 3; ++i) {
        const std::string n = "/" + std::to_string(i);
        const std::string name = g_formats[i].name;
        auto rates = [&](const char* ours, const char* peer) {
            const double a = reporter.counter(ours + n, "items_per_second");
            const double b = reporter.counter(peer + n, "items_per_second");
            return "ours " + RatioReporter::format(a) + " files/s, peer " + RatioReporter::format(b) + " files/s";
        };
        // Ours reads with TagLib too and does more: below 1 is noise.
        const std::string read = "BM_Read" + n;
        const double oursNs = reporter.counter(read, "ours_ns"), peerNs = reporter.counter(read, "peer_ns");
        reporter.ratio(name + " read: readTrackTags / TagLib FileRef read", reporter.counterIfRan(read, "ratio"),
                       Target::atMost(1.5).withNoiseFloor(1.0), Timing::Cpu, "x",
                       oursNs > 0 && peerNs > 0 ? "ours " + RatioReporter::format(1e9 / oursNs) + " files/s, peer " +
                                                      RatioReporter::format(1e9 / peerNs) + " files/s"
                                                : "");
        reporter.ratio(name + " write: writeTrackTags with the block / TagLib title save",
                       RatioReporter::quotient(reporter.cpuSeconds("BM_WriteTags" + n),
                                               reporter.cpuSeconds("BM_TagLibTitleSave" + n)),
                       Target::reported(), Timing::Cpu, "x", rates("BM_WriteTags", "BM_TagLibTitleSave"));
    }
    benchmark::Shutdown();
    for (Format& format : g_formats) format.tracks.clear();
    CoverArtManager::shutdown();
    MetadataCodec::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return reporter.allMet() ? 0 : 2;
}
