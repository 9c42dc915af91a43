// The media library's MP3 and Ogg Vorbis decoders against the libraries
// underneath them, on the same files in the same run:
//   - open of a two-hour 320 kbit/s MP3 (a 60 s libmp3lame encoding repeated
//     120 times), our whole-file index scan (MP3DecoderStream::open through
//     its wrapper) against mpg123_open + mpg123_scan; target: within 2x.
//     The same open of a 30-minute file shows the scan's cost per frame
//     staying put as the index grows (its appends are constant time);
//   - decoding the 60 s files (MP3 at 320 kbit/s, Ogg Vorbis at quality
//     0.5, both stereo 44.1 kHz) through readBlock in 1024-frame blocks,
//     against a bare mpg123_read loop with float output and a bare
//     ov_read_float loop; target: at least 0.8x;
//   - open of the 60 s Ogg Vorbis file against ov_fopen + ov_clear (no
//     target: what the checks against damaged files cost);
//   - seeks in a 60 s low-rate VBR MP3 (LAME quality 9, whose bit reservoir
//     reaches several frames back): a seek to a block and the read of that
//     block, at 64 spread positions, through the wrapper (whose pre-roll
//     walks back over the reservoir) against mpg123_seek on an indexed
//     handle and an mpg123_read of the same frames; target: within 2x.
// Times and rates are of the benchmark thread's CPU time, which a busy
// machine disturbs far less than wall time; the files stay in the page
// cache, so this measures the code, not the disk.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "bench/BenchSupport.h"
#include "bench/StreamReadBench.h"
#include "libs/gp/String.h"
#include "libs/media/MP3DecoderStream.h"
#include "libs/media/OggVorbisDecoderStream.h"
#include "tests/support/EncodedAudio.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 60;

using Mp3Reader = WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>;
using OggReader = WrapperAudioStream<Hcy::MEDIA::OggVorbisDecoderStream, 1024>;

struct MediaFiles {
    std::string folder;
    std::string mp3;        // 60 s
    std::string mp3HalfHour; // the 60 s encoding 30 times
    std::string mp3TwoHours; // and 120 times
    std::string ogg;        // 60 s
    std::string mp3Vbr;     // 60 s, LAME VBR quality 9
};

// Tones, clicks every quarter second and a little noise: what a codec
// spends real bits on.
TestSupport::Signal benchSignal()
{
    TestSupport::Signal s = TestSupport::tonesWithClicks(kRate, 2, kRate * kSeconds, kRate / 4);
    TestSupport::addNoise(s, 28);
    return s;
}

void writeRepeated(const std::string& path, const std::string& bytes, int times)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < times; ++i) out.write(bytes.data(), std::streamsize(bytes.size()));
}

const MediaFiles& files()
{
    static MediaFiles f = [] {
        MediaFiles out;
        const std::string tmpl = BenchSupport::makeScratchFolder();
        out.folder = tmpl;
        out.mp3 = tmpl + "/minute.mp3";
        out.mp3HalfHour = tmpl + "/half-hour.mp3";
        out.mp3TwoHours = tmpl + "/two-hours.mp3";
        out.ogg = tmpl + "/minute.ogg";
        out.mp3Vbr = tmpl + "/minute-vbr.mp3";
        const TestSupport::Signal signal = benchSignal();
        const std::string mp3 = TestSupport::encodeMp3(signal, {320, false, 0}).bytes;
        writeRepeated(out.mp3, mp3, 1);
        writeRepeated(out.mp3HalfHour, mp3, 30);
        writeRepeated(out.mp3TwoHours, mp3, 120);
        writeRepeated(out.ogg, TestSupport::encodeVorbis(signal, {0.5f, 0, 0, 0, 1, {}}), 1);
        TestSupport::Mp3Settings vbr{0, true, 0};
        vbr.vbrQuality = 9.0f;
        writeRepeated(out.mp3Vbr, TestSupport::encodeMp3(signal, vbr).bytes, 1);
        return out;
    }();
    return f;
}

mpg123_handle* newMpg123(bool floatOutput)
{
    static const int initialised = mpg123_init();
    (void)initialised;
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle) std::abort();
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (floatOutput) {
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT, 0.0);
        mpg123_format_none(handle);
        mpg123_format(handle, kRate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    return handle;
}

template <class Reader>
void openOurs(benchmark::State& state, const std::string& path)
{
    const Hcy::GP::String wide = Hcy::GP::W(path);
    for (auto _ : state) {
        Reader reader;
        if (!reader.open(wide.c_str())) {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(reader.decoder().format().packetCount);
        reader.close();
    }
    // Opens per CPU second.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Mp3Open2h_Ours(benchmark::State& s) { openOurs<Mp3Reader>(s, files().mp3TwoHours); }
void BM_Mp3OpenHalfHour_Ours(benchmark::State& s) { openOurs<Mp3Reader>(s, files().mp3HalfHour); }

void scanPeer(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        mpg123_handle* handle = newMpg123(false);
        if (mpg123_open(handle, path.c_str()) != MPG123_OK || mpg123_scan(handle) != MPG123_OK) {
            state.SkipWithError("mpg123 could not scan");
            mpg123_delete(handle);
            return;
        }
        benchmark::DoNotOptimize(mpg123_framelength(handle));
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Mp3Open2h_Mpg123Scan(benchmark::State& s) { scanPeer(s, files().mp3TwoHours); }

void BM_Mp3Decode_Ours(benchmark::State& s) { BenchSupport::readWholeStream<Mp3Reader>(s, files().mp3); }
void BM_OggDecode_Ours(benchmark::State& s) { BenchSupport::readWholeStream<OggReader>(s, files().ogg); }

void BM_Mp3Decode_Mpg123(benchmark::State& state)
{
    std::vector<float> interleaved(2048);
    int64_t frames = 0;
    for (auto _ : state) {
        mpg123_handle* handle = newMpg123(true);
        if (mpg123_open(handle, files().mp3.c_str()) != MPG123_OK) {
            state.SkipWithError("mpg123_open failed");
            mpg123_delete(handle);
            return;
        }
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, interleaved.data(), interleaved.size() * sizeof(float), &done);
            frames += int64_t(done / (2 * sizeof(float)));
            benchmark::DoNotOptimize(interleaved.data());
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    state.SetItemsProcessed(frames);
}

void BM_OggDecode_Vorbisfile(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        OggVorbis_File file;
        if (ov_fopen(files().ogg.c_str(), &file) != 0) {
            state.SkipWithError("ov_fopen failed");
            return;
        }
        float** pcm = nullptr;
        int link = 0;
        for (long n; (n = ov_read_float(&file, &pcm, 1024, &link)) != 0;) {
            if (n < 0) continue;
            frames += n;
            benchmark::DoNotOptimize(pcm);
        }
        ov_clear(&file);
    }
    state.SetItemsProcessed(frames);
}

// The open of the 60 s Ogg Vorbis file: ours checks every page's checksum
// and starts each link once before use (refusing files libvorbis would
// crash or hang on) on top of vorbisfile's own open; the peer is ov_fopen
// and ov_clear alone. No target: the figure says what the checks cost.
void BM_OggOpen_Ours(benchmark::State& s) { openOurs<OggReader>(s, files().ogg); }

void BM_OggOpen_Vorbisfile(benchmark::State& state)
{
    for (auto _ : state) {
        OggVorbis_File file;
        if (ov_fopen(files().ogg.c_str(), &file) != 0) {
            state.SkipWithError("ov_fopen failed");
            return;
        }
        benchmark::DoNotOptimize(ov_pcm_total(&file, -1));
        ov_clear(&file);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Mp3Open2h_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3Open2h_Mpg123Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3OpenHalfHour_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3Decode_Mpg123)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggDecode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggDecode_Vorbisfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggOpen_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggOpen_Vorbisfile)->Unit(benchmark::kMillisecond);


// Block positions spread over the minute, the same for both sides.
std::vector<uint32_t> seekBlocks()
{
    std::vector<uint32_t> blocks;
    uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        x = x * 1664525u + 1013904223u;
        blocks.push_back((x >> 8) % (kRate * kSeconds / 1024 - 2));
    }
    return blocks;
}

void BM_Mp3VbrSeek_Ours(benchmark::State& state)
{
    Mp3Reader reader;
    if (!reader.open(Hcy::GP::W(files().mp3Vbr).c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<uint32_t> blocks = seekBlocks();
    std::vector<float> left(1024), right(1024);
    for (auto _ : state)
        for (const uint32_t block : blocks) {
            reader.seekToBlock(block);
            benchmark::DoNotOptimize(reader.readBlock(left.data(), right.data()));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
}

void BM_Mp3VbrSeek_Mpg123(benchmark::State& state)
{
    mpg123_handle* handle = newMpg123(true);
    if (mpg123_open(handle, files().mp3Vbr.c_str()) != MPG123_OK || mpg123_scan(handle) != MPG123_OK) {
        state.SkipWithError("mpg123_open failed");
        mpg123_delete(handle);
        return;
    }
    const std::vector<uint32_t> blocks = seekBlocks();
    std::vector<float> interleaved(2 * 1024);
    for (auto _ : state)
        for (const uint32_t block : blocks) {
            mpg123_seek(handle, off_t(block) * 1024, SEEK_SET);
            size_t done = 0;
            mpg123_read(handle, interleaved.data(), interleaved.size() * sizeof(float), &done);
            benchmark::DoNotOptimize(done);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
    mpg123_close(handle);
    mpg123_delete(handle);
}

BENCHMARK(BM_Mp3VbrSeek_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3VbrSeek_Mpg123)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Mp3Open2h_Ours");
    // CPU seconds of one open: the inverse of the opens per CPU second.
    auto seconds = [&](const char* name) {
        const double rate = reporter.counter(name, "items_per_second");
        return rate > 0 ? 1.0 / rate : 0.0;
    };
    const double ours = seconds("BM_Mp3Open2h_Ours");
    const double peer = seconds("BM_Mp3Open2h_Mpg123Scan");
    reporter.ratio("open of a 2-hour 320 kbit/s MP3 / mpg123_open + mpg123_scan", RatioReporter::quotient(ours, peer),
                   Target::atMost(2.0), Timing::Cpu, "x", RatioReporter::timePair(ours, peer));
    // The two-hour file holds four times the frames of the half-hour one.
    const double halfHour = seconds("BM_Mp3OpenHalfHour_Ours");
    reporter.ratio("scan cost per MPEG frame, 2 hours / 30 minutes (constant-time appends: 1)",
                   RatioReporter::quotient(ours / 4.0, halfHour), Target::reported(), Timing::Cpu);
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
    } rows[] = {
        {"MP3 320 kbit/s decode speed / bare mpg123_read", "BM_Mp3Decode_Ours", "BM_Mp3Decode_Mpg123"},
        {"Ogg Vorbis q0.5 decode speed / bare ov_read_float", "BM_OggDecode_Ours", "BM_OggDecode_Vorbisfile"},
    };
    for (const auto& row : rows) {
        const double a = reporter.counter(row.ours, "items_per_second") / kRate;
        const double b = reporter.counter(row.peer, "items_per_second") / kRate;
        char detail[80];
        std::snprintf(detail, sizeof detail, "ours %.0fx real time, peer %.0fx", a, b);
        reporter.ratio(row.what, RatioReporter::quotient(a, b), Target::atLeast(0.8), Timing::Cpu, "x", detail);
    }
    const double seekOurs = seconds("BM_Mp3VbrSeek_Ours");
    const double seekPeer = seconds("BM_Mp3VbrSeek_Mpg123");
    reporter.ratio("seek and read of one block, low-rate VBR MP3 / mpg123_seek on an indexed handle",
                   RatioReporter::quotient(seekOurs, seekPeer), Target::atMost(2.0), Timing::Cpu, "x",
                   RatioReporter::timePair(seekOurs, seekPeer));
    std::error_code ec;
    std::filesystem::remove_all(files().folder, ec);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
