// Rewriting the tags of a 200 MB WAV and a 200 MB MP4 file, which copies the
// whole file, against a copy of the same file by the kernel, in one run.
//
// The files: 200 MB of a 16-bit stereo ramp by the program's WAV writer,
// and AAC at 320 kbit/s muxed into an M4A with its index first (the packets
// of one minute repeated up to 200 MB), so every rewrite moves the media
// data and patches every chunk offset. Each is tagged once with the private
// block before the run.
//
// - Ours, per format: writeTrackTags with the block (each pass changes the
//   title): the walk, the copy into a locked temporary, the offsets, the
//   flush to disk and the rename over the file.
// - Peer: copy_file_range of the same file into a temporary beside it, the
//   flush to disk and the rename over a copy: the same bytes to the same
//   disk with the same durability. A plain copy_file_range without the
//   flush is reported beside it.
// Target: within 1.3x of the peer (wall time, median of the interleaved
// repetitions). Memory: every heap byte one rewrite asks for (the tests'
// allocation counter), target at most 1 MiB: the payloads go from file to
// file, never through memory as a whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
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
#include "tests/support/AllocationCounter.h"
#include "tests/support/EncodedAudio.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr int64_t kFileBytes = 200'000'000;

struct Format {
    const char* name;
    std::filesystem::path file, copy;
    SmartPtr<ContentEntryTrack> track;
};

std::filesystem::path g_root;
Format g_formats[] = {{"WAV", {}, {}, nullptr}, {"MP4", {}, {}, nullptr}};

FileName nameOf(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }

SmartPtr<ContentEntryTrack> trackFor(const std::filesystem::path& file)
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, nameOf(file)));
    SmartPtr<ContentEntryTrack> t(made.get());
    t->setLocation(nameOf(file), String());
    t->setFileSize(int64_t(std::filesystem::file_size(file)));
    t->setTitle(W("Title"));
    t->setArtist(W("Artist"));
    t->setAlbum(W("Album"));
    t->setGenre(W("Deep House"));
    t->setLabel(W("Label Records"));
    t->setComment(W("Bought in the shop"));
    t->setKey(W("8A"));
    t->setTrackNumber(3);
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

bool writeWav(const std::filesystem::path& path)
{
    WAVAudioStream out;
    if (!out.beginWrite(nameOf(path), 44100, 16)) return false;
    constexpr uint32_t kFrames = 4096;
    AudioWavePair pair;
    if (!pair.setRateAndResize(kFrames, 44100)) return false;
    uint64_t frame = 0;
    for (int64_t written = 0; written < kFileBytes;) {
        for (uint32_t i = 0; i < kFrames; ++i, ++frame) {
            pair.left()[i] = float(int32_t(frame % 2000) - 1000) / 1100.0f;
            pair.right()[i] = -pair.left()[i];
        }
        const uint32_t n = out.writeBlock(pair);
        if (n == 0) return false;
        written += n;
    }
    return out.finishWrite();
}

bool writeMp4(const std::filesystem::path& path)
{
    TestSupport::EncodedFile m4a;
    m4a.frames = 60 * 44100;
    m4a.bitrate = 320000;
    m4a.indexFirst = true;
    // One minute first, to learn how often its packets go into 200 MB.
    if (!TestSupport::writeEncoded(path.string(), m4a, TestSupport::tone(440.0, 0.5))) return false;
    const uint64_t minute = std::filesystem::file_size(path);
    m4a.repeat = uint32_t((kFileBytes + minute - 1) / minute);
    return TestSupport::writeEncoded(path.string(), m4a, TestSupport::tone(440.0, 0.5));
}

// The kernel's copy of `from` into a temporary beside `to`, flushed when
// asked and renamed over `to`.
bool kernelCopy(const std::filesystem::path& from, const std::filesystem::path& to, bool flush)
{
    const std::string temporary = to.string() + ".tmp";
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) break;
        ok = n > 0;
    }
    if (ok && flush) ok = ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok && ::rename(temporary.c_str(), to.c_str()) == 0;
}

void BM_RewriteTags(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    int pass = 0;
    for (auto _ : state) {
        format.track->setTitle(W("Written " + std::to_string(++pass)));
        if (writeTrackTags(*format.track, true, false, false) != 0) {
            state.SkipWithError("a write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(format.file)));
}
BENCHMARK(BM_RewriteTags)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KernelCopyFlushed(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    for (auto _ : state) {
        if (!kernelCopy(format.file, format.copy, true)) {
            state.SkipWithError("a copy failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(format.file)));
}
BENCHMARK(BM_KernelCopyFlushed)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KernelCopyPlain(benchmark::State& state)
{
    Format& format = g_formats[state.range(0)];
    state.SetLabel(format.name);
    for (auto _ : state) {
        if (!kernelCopy(format.file, format.copy, false)) {
            state.SkipWithError("a copy failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(format.file)));
}
BENCHMARK(BM_KernelCopyPlain)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap bytes one rewrite asks for, in KiB: what it can add to the
// resident size at most (the kernel's copy takes no memory of ours, and
// nothing here maps memory directly).
double rewriteHeapKib(Format& format)
{
    TestSupport::AllocationCounter counter;
    format.track->setTitle(W("Measured"));
    if (writeTrackTags(*format.track, true, false, false) != 0) return std::nan("");
    return double(counter.bytes()) / 1024.0;
}

bool setUp()
{
    char folder[] = "/tmp/sorvane-tag-rewrite-bench-XXXXXX";
    if (!::mkdtemp(folder)) return false;
    g_root = folder;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* mp4 = Hcy::GP::registerFileType(u"MP4 File", u"MP4 Files", u"m4a");
    Hcy::GP::endFileTypeRegistration(batch);
    registerAudioFileTags(nullptr, nullptr, nullptr, nullptr, nullptr,
                          Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav), mp4);
    MetadataCodec::init();
    std::filesystem::create_directories(g_root / "covers");
    if (!CoverArtManager::create(FileName(Hcy::GP::pathFromNative((g_root / "covers").string()) + u"/")) ||
        !initTransientsFolder(FileName(Hcy::GP::pathFromNative(g_root.string()) + u"/")))
        return false;
    g_formats[0].file = g_root / "long.wav";
    g_formats[1].file = g_root / "long.m4a";
    if (!writeWav(g_formats[0].file) || !writeMp4(g_formats[1].file)) return false;
    for (Format& format : g_formats) {
        format.copy = format.file;
        format.copy += ".copy";
        format.track = trackFor(format.file);
        if (writeTrackTags(*format.track, true, false, false) != 0) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::SystemInfo::init();
    if (!setUp()) {
        std::fprintf(stderr, "the files could not be made or tagged\n");
        return 1;
    }
    for (const Format& format : g_formats)
        std::printf("%s file of %ju bytes\n", format.name, uintmax_t(std::filesystem::file_size(format.file)));
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_RewriteTags/0");
    for (int i = 0; i < 2; ++i) {
        const std::string n = "/" + std::to_string(i);
        const std::string name = g_formats[i].name;
        const auto mbps = [&](const std::string& c) { return reporter.counter(c + n, "bytes_per_second") / 1e6; };
        char rates[160];
        std::snprintf(rates, sizeof rates, "ours %.0f MB/s, flushed copy %.0f MB/s, plain copy %.0f MB/s",
                      mbps("BM_RewriteTags"), mbps("BM_KernelCopyFlushed"), mbps("BM_KernelCopyPlain"));
        std::printf("  %s: %s\n", name.c_str(), rates);
        reporter.timeRatio(name + " tag rewrite vs copy_file_range + fsync + rename", "BM_RewriteTags" + n,
                           "BM_KernelCopyFlushed" + n, Target::atMost(1.3), Timing::Wall);
        reporter.timeRatio(name + " tag rewrite vs plain copy_file_range", "BM_RewriteTags" + n,
                           "BM_KernelCopyPlain" + n, Target::reported(), Timing::Wall);
        reporter.timeRatio(name + " tag rewrite vs flushed copy, CPU", "BM_RewriteTags" + n,
                           "BM_KernelCopyFlushed" + n, Target::reported(), Timing::Cpu);
        reporter.ratio(name + " heap asked for by one rewrite", rewriteHeapKib(g_formats[i]), Target::atMost(1024),
                       Timing::None, " KiB");
    }
    benchmark::Shutdown();
    for (Format& format : g_formats) format.track = nullptr;
    CoverArtManager::shutdown();
    MetadataCodec::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return reporter.allMet() ? 0 : 2;
}
