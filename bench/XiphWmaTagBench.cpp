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
// - Read, per format: readTrackTags of every file into its track (the whole
//   tag read protocol: snapshot, staging decode of the block, merge; for
//   FLAC also the metadata chain's walk for pictures), beside
//   TagLib::FileRef opening the same files with average-accuracy audio
//   properties and reading the generic title, the bare read of TagLib's own
//   tools. Target: within 1.5x of the peer (wall time, median of 5
//   interleaved repetitions).
// - Write, per format: writeTrackTags of every file with the block (each
//   pass changes the title), beside TagLib setting the title through
//   FileRef and saving. No target; files per second reported for both.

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

void BM_ReadTags(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    for (auto _ : state) {
        for (const SmartPtr<ContentEntryTrack>& t : format.tracks) {
            if (readTrackTags(*t, false, true) != 0) {
                state.SkipWithError("a read failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_ReadTags)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagLibFileRefRead(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    for (auto _ : state) {
        for (const std::filesystem::path& file : format.files) {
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
BENCHMARK(BM_TagLibFileRefRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_WriteTags)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_TagLibTitleSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ReadTags/0");
    for (int i = 0; i < 3; ++i) {
        const std::string n = "/" + std::to_string(i);
        const auto rate = [&](const char* name) { return reporter.counter(name + n, "items_per_second"); };
        const double ours = reporter.seconds("BM_ReadTags" + n), peer = reporter.seconds("BM_TagLibFileRefRead" + n);
        if (ours > 0 && peer > 0)
            std::printf("  %-10s read:  %7.0f files/s  vs TagLib FileRef %7.0f files/s  wall-time ratio %.2f  "
                        "(target: 1.5 or less)\n",
                        g_formats[i].name, rate("BM_ReadTags"), rate("BM_TagLibFileRefRead"), ours / peer);
        const double write = reporter.seconds("BM_WriteTags" + n), save = reporter.seconds("BM_TagLibTitleSave" + n);
        if (write > 0 && save > 0)
            std::printf("  %-10s write: %7.0f files/s  vs TagLib title save %6.0f files/s  wall-time ratio %.2f  "
                        "(no target)\n",
                        g_formats[i].name, rate("BM_WriteTags"), rate("BM_TagLibTitleSave"), write / save);
    }
    benchmark::Shutdown();
    for (Format& format : g_formats) format.tracks.clear();
    CoverArtManager::shutdown();
    MetadataCodec::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
