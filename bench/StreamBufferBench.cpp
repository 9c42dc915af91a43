// The stream buffers between the refresh thread and the audio thread.
//
//  1. Refresh turn time for 4 track loaders (13 slots, 1048576-frame main
//     buffer) and 16 sample loaders (13 slots, 262144-frame main buffer),
//     each playing a 16-bit stereo WAV file opened through the stream
//     factory: steady turns (every loader's play position moved on by the
//     20 ms of a tick, as playback does) and the turn after all 20 seek
//     (seek-target slot placed, refresh kicked, the jump asked and the
//     follower sent there by one read). Baseline: the bare reader decoding
//     one block (seek + readBlock), times the blocks the turn decoded; the
//     ratio is what the buffers add to decoding. Target: steady turns within
//     10 % of the 20 ms tick.
//  2. The audio thread's 128-frame read, plain and with a jump cross-fade
//     into a pre-filled loop-start slot in every read, beside a plain copy
//     of the same frames out of a ring (two memcpy per channel).
//
// Turn times are wall time of the turn alone (manual timing); the work
// between turns (moving positions, seeking) is not counted.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "bench/BenchSupport.h"
#include "bench/StreamReadBench.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kTickFrames = kRate * 20 / 1000; // 882
constexpr int kTracks = 4;
constexpr int kSamples = 16;

// Forwards to the factory's reader and counts the blocks it decodes.
class CountingStream : public AudioStream {
public:
    explicit CountingStream(std::shared_ptr<AudioStream> inner) : m_inner(std::move(inner)) {}
    uint32_t getSampleRate() const override { return m_inner->getSampleRate(); }
    int32_t getBitrate() const override { return m_inner->getBitrate(); }
    uint32_t getTotalFrames() const override { return m_inner->getTotalFrames(); }
    bool open(const char16_t* path) override { return m_inner->open(path); }
    void close() override { m_inner->close(); }
    uint32_t getBlockFrames() const override { return m_inner->getBlockFrames(); }
    uint32_t getBlockCount() const override { return m_inner->getBlockCount(); }
    void seekToBlock(uint32_t block) override { m_inner->seekToBlock(block); }
    uint32_t getCurrentBlock() const override { return m_inner->getCurrentBlock(); }
    float getBlockDurationMs() const override { return m_inner->getBlockDurationMs(); }
    uint32_t readBlock(float* left, float* right) override
    {
        ++decoded;
        return m_inner->readBlock(left, right);
    }
    uint64_t decoded = 0;

private:
    std::shared_ptr<AudioStream> m_inner;
};

class CountingLoader : public AudioStreamLoader {
public:
    CountingLoader(uint32_t slots, bool large) : AudioStreamLoader(slots, large) {}
    CountingStream* counting = nullptr;

protected:
    std::shared_ptr<AudioStream> makeReader(StreamReaderKind kind) override
    {
        auto stream = std::make_shared<CountingStream>(AudioStreamLoader::makeReader(kind));
        counting = stream.get();
        return stream;
    }
};

const std::string& folder()
{
    static const std::string path = BenchSupport::makeScratchFolder();
    return path;
}

Hcy::GP::FileName nameOf(const std::string& path) { return Hcy::GP::FileName(Hcy::GP::W(path)); }

// A 16-bit stereo WAV of `seconds` of two tones.
std::string writeWav(const std::string& name, uint32_t seconds)
{
    const std::string path = folder() + "/" + name;
    WAVAudioStream out;
    if (!out.beginWrite(nameOf(path), kRate, 16)) return path;
    AudioWavePair pair;
    pair.resize(kRate);
    for (uint32_t s = 0; s < seconds; ++s) {
        for (uint32_t i = 0; i < kRate; ++i) {
            const double t = double(s * kRate + i) / kRate;
            pair.left()[i] = float(0.4 * std::sin(2 * M_PI * 220.0 * t));
            pair.right()[i] = float(0.4 * std::sin(2 * M_PI * 330.0 * t));
        }
        out.writeBlock(pair);
    }
    out.close();
    return path;
}

struct Decks {
    std::vector<std::unique_ptr<CountingLoader>> loaders;
    bool ok = true;

    AudioWavePair out;

    Decks()
    {
        out.resize(kTickFrames);
        Hcy::GP::registerStandardFileTypes();
        for (int i = 0; i < kTracks + kSamples; ++i) {
            const bool track = i < kTracks;
            const std::string path = writeWav((track ? "track" : "sample") + std::to_string(i) + ".wav", track ? 180 : 12);
            auto loader = std::make_unique<CountingLoader>(AudioStreamLoader::kTrackSlots, track);
            ok = ok && loader->openFile(nameOf(path));
            loaders.push_back(std::move(loader));
        }
        // Sample players loop: their loop slots stand at the start.
        for (int i = kTracks; i < kTracks + kSamples; ++i)
            loaders[i]->setBufferPosition(0, AudioStreamLoader::LoopStartSlot);
        settle();
    }

    uint64_t decoded() const
    {
        uint64_t n = 0;
        for (const auto& loader : loaders) n += loader->counting->decoded;
        return n;
    }

    // Turns until nothing more is decoded ahead.
    void settle()
    {
        for (int turn = 0; turn < 2000; ++turn) {
            const uint64_t before = decoded();
            refreshAll();
            if (decoded() == before) return;
        }
    }

    void refreshAll()
    {
        for (const auto& loader : loaders) loader->refresh(20.0f);
    }

    // What playback does between two ticks: 882 frames read per loader.
    void play()
    {
        uint32_t count = 0;
        for (const auto& loader : loaders) {
            loader->read(kTickFrames, out, 0, count);
            if (loader->isPastEnd() || uint32_t(loader->position()) + 10 * kRate > loader->totalFrames())
                loader->setPositionNow(0);
        }
    }

    void seekAll(uint32_t turn)
    {
        uint32_t count = 0;
        for (size_t i = 0; i < loaders.size(); ++i) {
            CountingLoader& loader = *loaders[i];
            const uint32_t span = loader.totalFrames() - 2 * kRate;
            const uint32_t target = uint32_t((uint64_t(turn) * 7919 * kRate + i * 104729) % span);
            loader.setBufferPosition(target, AudioStreamLoader::SeekTargetSlot);
            loader.wakeRefresh();
            loader.setBufferPosition(target, AudioStreamLoader::MainSlot);
            loader.read(128, out, 0, count);
        }
    }
};

Decks& decks()
{
    static Decks d;
    return d;
}

double timeTurn(Decks& d)
{
    const auto start = std::chrono::steady_clock::now();
    d.refreshAll();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RefreshTurn_Steady(benchmark::State& state)
{
    Decks& d = decks();
    if (!d.ok) return state.SkipWithError("a WAV file did not open");
    d.settle();
    uint64_t blocks = 0;
    for (auto _ : state) {
        d.play();
        const uint64_t before = d.decoded();
        state.SetIterationTime(timeTurn(d));
        blocks += d.decoded() - before;
    }
    state.counters["blocks_per_turn"] = double(blocks) / double(state.iterations());
    state.SetItemsProcessed(int64_t(blocks));
}
BENCHMARK(BM_RefreshTurn_Steady)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RefreshTurn_AfterSeek(benchmark::State& state)
{
    Decks& d = decks();
    if (!d.ok) return state.SkipWithError("a WAV file did not open");
    uint64_t blocks = 0;
    uint32_t turn = 0;
    for (auto _ : state) {
        d.seekAll(++turn);
        const uint64_t before = d.decoded();
        state.SetIterationTime(timeTurn(d));
        blocks += d.decoded() - before;
        d.settle(); // back to steady for the next seek
    }
    state.counters["blocks_per_turn"] = double(blocks) / double(state.iterations());
    state.SetItemsProcessed(int64_t(blocks));
}
BENCHMARK(BM_RefreshTurn_AfterSeek)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Baseline: the bare reader, one block at a time at scattered places.
void BM_BareDecodeBlock(benchmark::State& state)
{
    Decks& d = decks();
    if (!d.ok) return state.SkipWithError("a WAV file did not open");
    AudioStream& stream = *d.loaders[0]->counting;
    AudioWavePair scratch;
    scratch.resize(stream.getBlockFrames());
    uint32_t block = 0;
    const uint32_t blocks = stream.getBlockCount();
    for (auto _ : state) {
        block = (block + 37) % blocks;
        stream.seekToBlock(block);
        benchmark::DoNotOptimize(stream.readBlock(scratch.left(), scratch.right()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BareDecodeBlock)->Unit(benchmark::kMicrosecond);

// ---- the audio thread's read ----------------------------------------------

struct Player {
    AudioStreamLoader loader{AudioStreamLoader::kTrackSlots, true};
    AudioWavePair out;
    uint32_t jump = 60 * kRate + 7;

    Player()
    {
        loader.openFile(nameOf(writeWav("player.wav", 120)));
        loader.setBufferPosition(jump, AudioStreamLoader::LoopStartSlot);
        for (int i = 0; i < 200; ++i) loader.refresh(100.0f);
        out.resize(128);
    }
};

Player& player()
{
    static Player p;
    return p;
}

void BM_Read128_Plain(benchmark::State& state)
{
    Player& p = player();
    uint32_t count = 0;
    uint32_t n = 0;
    p.loader.setPositionNow(0);
    for (auto _ : state) {
        p.loader.read(128, p.out, 0, count);
        // Stay inside the filled window (half the ring ahead).
        if (++n == 2048) {
            n = 0;
            p.loader.setPositionNow(0);
        }
    }
    benchmark::DoNotOptimize(p.out.left()[5]);
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_Read128_Plain);

void BM_Read128_Crossfade(benchmark::State& state)
{
    Player& p = player();
    uint32_t count = 0;
    p.loader.setPositionNow(4096);
    for (auto _ : state) {
        // From the main buffer into the loop-start slot, faded, every read.
        p.loader.setPositionNow(4096);
        p.loader.setBufferPosition(p.jump, AudioStreamLoader::MainSlot);
        p.loader.read(128, p.out, 0, count);
    }
    benchmark::DoNotOptimize(p.out.left()[5]);
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_Read128_Crossfade);

// Baseline: the same frames copied out of a ring with nothing else.
void BM_Copy128_Memcpy(benchmark::State& state)
{
    constexpr uint32_t kRing = 1048576;
    std::vector<float> left(kRing, 0.25f), right(kRing, -0.25f);
    AudioWavePair out;
    out.resize(128);
    uint32_t at = 0;
    for (auto _ : state) {
        const uint32_t i = at & (kRing - 1);
        std::memcpy(out.left(), left.data() + i, 128 * sizeof(float));
        std::memcpy(out.right(), right.data() + i, 128 * sizeof(float));
        benchmark::ClobberMemory();
        at = (at + 128) & (2048 * 128 - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_Copy128_Memcpy);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_RefreshTurn_Steady");
    const double steady = reporter.seconds("BM_RefreshTurn_Steady");
    const double seek = reporter.seconds("BM_RefreshTurn_AfterSeek");
    const double bare = reporter.seconds("BM_BareDecodeBlock");
    const double steadyBlocks = reporter.counter("BM_RefreshTurn_Steady", "blocks_per_turn");
    const double seekBlocks = reporter.counter("BM_RefreshTurn_AfterSeek", "blocks_per_turn");
    std::printf("Refresh turn, 4 track + 16 sample loaders, 16-bit WAV (wall time of the turn):\n");
    reporter.ratio("steady refresh turn, share of the 20 ms tick", steady > 0 ? steady / 0.020 * 100 : std::nan(""),
                   Target::atMost(10.0), Timing::Wall, " %",
                   RatioReporter::formatTime(steady) + ", " + RatioReporter::format(steadyBlocks) + " blocks a turn");
    reporter.ratio("steady refresh turn / bare decoding of the blocks it decoded",
                   RatioReporter::quotient(steady, bare * steadyBlocks), Target::reported(), Timing::Wall);
    reporter.ratio("refresh turn after 20 seeks, share of the 20 ms tick", seek > 0 ? seek / 0.020 * 100 : std::nan(""),
                   Target::reported(), Timing::Wall, " %",
                   RatioReporter::formatTime(seek) + ", " + RatioReporter::format(seekBlocks) + " blocks a turn");
    reporter.ratio("refresh turn after seeks / bare decoding of the blocks it decoded",
                   RatioReporter::quotient(seek, bare * seekBlocks), Target::reported(), Timing::Wall);
    std::printf("128-frame read on the audio thread (CPU time):\n");
    reporter.timeRatio("plain read / plain copy of the same frames out of a ring", "BM_Read128_Plain",
                       "BM_Copy128_Memcpy", Target::reported(), Timing::Cpu);
    reporter.timeRatio("read with a jump cross-fade / plain copy of the same frames", "BM_Read128_Crossfade",
                       "BM_Copy128_Memcpy", Target::reported(), Timing::Cpu);
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
