// Reading and writing PCM files through our streams against libsndfile on
// the same files in the same run: a 16-bit stereo WAV read block by block
// (WAVAudioStream::readBlock and the wave decoder's wrapper, against
// sf_readf_float), a 24-bit stereo WAV under the plain header and under the
// extensible one sox and ffmpeg write (both readers), a 24-bit stereo AIFF
// (AIFFAudioStream::readBlock against sf_readf_float) and a 16-bit stereo WAV written (WAVAudioStream::writeBlock
// against sf_writef_float). One iteration opens, reads or writes the whole
// file (ten seconds at 44.1 kHz) in 1024-frame blocks and closes it; the
// files stay in the page cache, so this measures the code, not the disk.
// Rates are frames per second of the benchmark thread's CPU time (its system
// calls included, the kernel's later write-back not), which a busy machine
// disturbs far less than wall time; the target is at least 0.8x libsndfile.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <iterator>

#include "Base/Audio/Streams/AIFFAudioStream.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "bench/BenchSupport.h"
#include "bench/StreamReadBench.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/media/WaveDecoderStream.h"

namespace {

constexpr uint32_t kFrames = 441000;
constexpr uint32_t kBlock = 1024;

struct Files {
    std::string folder;
    std::string wav;
    std::string aiff;
    std::string wav24;
    std::string wav24Extensible;
    std::string written;
    std::string writtenPeer;
};

void putBe(std::string& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

// A 440 Hz sine at half scale, left, and its negative, right.
float tone(uint32_t i)
{
    return float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
}

const Files& files()
{
    static Files f = [] {
        Files out;
        const std::string tmpl = BenchSupport::makeScratchFolder();
        out.folder = tmpl;
        out.wav = tmpl + "/read16.wav";
        out.aiff = tmpl + "/read24.aiff";
        out.wav24 = tmpl + "/read24.wav";
        out.wav24Extensible = tmpl + "/read24x.wav";
        out.written = tmpl + "/written.wav";
        out.writtenPeer = tmpl + "/written-peer.wav";

        // The WAV comes from our writer.
        WAVAudioStream writer;
        if (!writer.beginWrite(Hcy::GP::FileName(Hcy::GP::W(out.wav)), 44100, 16)) std::abort();
        AudioWavePair pair;
        pair.resize(kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) pair.left()[i] = -(pair.right()[i] = tone(i));
        writer.writeBlock(pair);
        writer.close();
        // The same tone in 24 bits, and that file's samples under the
        // extensible header sox and ffmpeg write for 24-bit files.
        if (!writer.beginWrite(Hcy::GP::FileName(Hcy::GP::W(out.wav24)), 44100, 24)) std::abort();
        writer.writeBlock(pair);
        writer.close();
        {
            std::ifstream in(out.wav24, std::ios::binary);
            const std::string plain((std::istreambuf_iterator<char>(in)), {});
            const std::string samples = plain.substr(44);
            auto le = [](std::string& o, uint64_t v, int bytes) {
                for (int i = 0; i < bytes; ++i) o += char((v >> (8 * i)) & 0xFF);
            };
            std::string fmt;
            le(fmt, 0xFFFE, 2);
            le(fmt, 2, 2);
            le(fmt, 44100, 4);
            le(fmt, 44100 * 6, 4);
            le(fmt, 6, 2);
            le(fmt, 24, 2);
            le(fmt, 22, 2);
            le(fmt, 24, 2);
            le(fmt, 3, 4);
            fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
            std::string body = "WAVEfmt ";
            le(body, fmt.size(), 4);
            body += fmt + "data";
            le(body, samples.size(), 4);
            body += samples;
            std::string riff = "RIFF";
            le(riff, body.size(), 4);
            std::ofstream(out.wav24Extensible, std::ios::binary) << riff << body;
        }

        // The AIFF is built byte by byte: 24-bit big-endian stereo.
        std::string comm, ssnd;
        putBe(comm, 2, 2);
        putBe(comm, kFrames, 4);
        putBe(comm, 24, 2);
        comm += std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit extended
        putBe(ssnd, 0, 4);
        putBe(ssnd, 0, 4);
        for (uint32_t i = 0; i < kFrames; ++i) {
            putBe(ssnd, uint32_t(int32_t(tone(i) * 8388607.0f)) & 0xFFFFFF, 3);
            putBe(ssnd, uint32_t(int32_t(-tone(i) * 8388607.0f)) & 0xFFFFFF, 3);
        }
        std::string body = "AIFFCOMM";
        putBe(body, comm.size(), 4);
        body += comm + "SSND";
        putBe(body, ssnd.size(), 4);
        body += ssnd;
        std::string form = "FORM";
        putBe(form, body.size(), 4);
        std::ofstream(out.aiff, std::ios::binary) << form << body;
        return out;
    }();
    return f;
}

void readPeer(benchmark::State& state, const std::string& path)
{
    std::vector<float> interleaved(kBlock * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        while (sf_count_t n = sf_readf_float(file, interleaved.data(), kBlock)) {
            frames += n;
            benchmark::DoNotOptimize(interleaved.data());
        }
        sf_close(file);
    }
    state.SetItemsProcessed(frames);
}

void BM_Wav16Read_WAVAudioStream(benchmark::State& s) { BenchSupport::readWholeStream<WAVAudioStream>(s, files().wav); }
void BM_Wav16Read_WaveDecoder(benchmark::State& s)
{
    BenchSupport::readWholeStream<WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>>(s, files().wav);
}
void BM_Wav16Read_Sndfile(benchmark::State& s) { readPeer(s, files().wav); }
void BM_Wav24Read_WAVAudioStream(benchmark::State& s) { BenchSupport::readWholeStream<WAVAudioStream>(s, files().wav24); }
void BM_Wav24Read_WaveDecoder(benchmark::State& s)
{
    BenchSupport::readWholeStream<WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>>(s, files().wav24);
}
void BM_Wav24Read_Sndfile(benchmark::State& s) { readPeer(s, files().wav24); }
void BM_Wav24ExtensibleRead_WAVAudioStream(benchmark::State& s)
{
    BenchSupport::readWholeStream<WAVAudioStream>(s, files().wav24Extensible);
}
void BM_Wav24ExtensibleRead_WaveDecoder(benchmark::State& s)
{
    BenchSupport::readWholeStream<WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>>(s, files().wav24Extensible);
}
void BM_Wav24ExtensibleRead_Sndfile(benchmark::State& s) { readPeer(s, files().wav24Extensible); }
void BM_Aiff24Read_AIFFAudioStream(benchmark::State& s) { BenchSupport::readWholeStream<AIFFAudioStream>(s, files().aiff); }
void BM_Aiff24Read_Sndfile(benchmark::State& s) { readPeer(s, files().aiff); }

// The block a recorder hands over, and its interleaved form for the peer.
struct WriteSource {
    AudioWavePair pair;
    std::vector<float> interleaved = std::vector<float>(kBlock * 2);
    WriteSource()
    {
        pair.resize(kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            pair.left()[i] = tone(i);
            pair.right()[i] = -tone(i);
            interleaved[2 * i] = tone(i);
            interleaved[2 * i + 1] = -tone(i);
        }
    }
};

void BM_Wav16Write_WAVAudioStream(benchmark::State& state)
{
    WriteSource source;
    const Hcy::GP::FileName name(Hcy::GP::W(files().written));
    int64_t frames = 0;
    for (auto _ : state) {
        WAVAudioStream out;
        if (!out.beginWrite(name, 44100, 16)) {
            state.SkipWithError("beginWrite failed");
            return;
        }
        for (uint32_t done = 0; done < kFrames; done += kBlock) frames += out.writeBlock(source.pair) / 4;
        out.close();
    }
    state.SetItemsProcessed(frames);
}

void BM_Wav16Write_Sndfile(benchmark::State& state)
{
    WriteSource source;
    int64_t frames = 0;
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(files().writtenPeer.c_str(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        for (uint32_t done = 0; done < kFrames; done += kBlock) frames += sf_writef_float(file, source.interleaved.data(), kBlock);
        sf_close(file);
    }
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_Wav16Read_WAVAudioStream);
BENCHMARK(BM_Wav16Read_WaveDecoder);
BENCHMARK(BM_Wav16Read_Sndfile);
BENCHMARK(BM_Wav24Read_WAVAudioStream);
BENCHMARK(BM_Wav24Read_WaveDecoder);
BENCHMARK(BM_Wav24Read_Sndfile);
BENCHMARK(BM_Wav24ExtensibleRead_WAVAudioStream);
BENCHMARK(BM_Wav24ExtensibleRead_WaveDecoder);
BENCHMARK(BM_Wav24ExtensibleRead_Sndfile);
BENCHMARK(BM_Aiff24Read_AIFFAudioStream);
BENCHMARK(BM_Aiff24Read_Sndfile);
BENCHMARK(BM_Wav16Write_WAVAudioStream);
BENCHMARK(BM_Wav16Write_Sndfile);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Wav16Read_Sndfile");
    std::printf("Frames per CPU second, ours / libsndfile:\n");
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
    } rows[] = {
        {"16-bit WAV read, WAVAudioStream", "BM_Wav16Read_WAVAudioStream", "BM_Wav16Read_Sndfile"},
        {"16-bit WAV read, wave decoder", "BM_Wav16Read_WaveDecoder", "BM_Wav16Read_Sndfile"},
        {"24-bit WAV read, WAVAudioStream", "BM_Wav24Read_WAVAudioStream", "BM_Wav24Read_Sndfile"},
        {"24-bit WAV read, wave decoder", "BM_Wav24Read_WaveDecoder", "BM_Wav24Read_Sndfile"},
        {"24-bit extensible WAV read, WAVAudioStream", "BM_Wav24ExtensibleRead_WAVAudioStream", "BM_Wav24ExtensibleRead_Sndfile"},
        {"24-bit extensible WAV read, wave decoder", "BM_Wav24ExtensibleRead_WaveDecoder", "BM_Wav24ExtensibleRead_Sndfile"},
        {"24-bit AIFF read, AIFFAudioStream", "BM_Aiff24Read_AIFFAudioStream", "BM_Aiff24Read_Sndfile"},
        {"16-bit WAV write, WAVAudioStream", "BM_Wav16Write_WAVAudioStream", "BM_Wav16Write_Sndfile"},
    };
    for (const auto& row : rows) {
        const double ours = reporter.counter(row.ours, "items_per_second");
        const double peer = reporter.counter(row.peer, "items_per_second");
        char detail[96];
        std::snprintf(detail, sizeof detail, "ours %.1f M/s, libsndfile %.1f M/s", ours / 1e6, peer / 1e6);
        reporter.ratio(std::string(row.what) + " speed / libsndfile", RatioReporter::quotient(ours, peer),
                       Target::atLeast(0.8), Timing::Cpu, "x", detail);
    }
    std::error_code ec;
    std::filesystem::remove_all(files().folder, ec);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
