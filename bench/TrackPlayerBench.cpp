// The track player's render: four collection-linked players on a 16-bit WAV
// file, 44.1 kHz, 128-frame blocks, each block every player's transport
// update, render and position display.
//
//  1. Ten seconds of blocks with key lock off, on in the efficient mode and
//     on in the high-quality mode: x real time per player and the 99th
//     percentile of the four players' block time.
//  2. The player's own work beside its deck stream reader's with key lock
//     off, judged on the benchmark thread's CPU time against at most 10 %
//     extra (below 0 % is noise: the players do strictly more). Four players
//     and, beside them, four other players' readers rendering in mode 0
//     alone (the peer), on the same file from the same seek, are timed in
//     alternating slices of 8 blocks in one case; the figure is the median
//     ratio of neighbouring slices. As two separate cases of ten-second
//     runs (some 45 ms of CPU time a repetition) the ratio came out from
//     0.90 to 1.31 between runs of the benchmark: the machine's speed
//     drifts between the cases by more than the difference being judged
//     (the same slices took 9.7 us a block in one process, 13.7 us in
//     another).
//     Every slice starts with its own side's decoding ahead, on the
//     benchmark thread and outside the timing (refresh thread held), so
//     both sides find the same audio decoded and the same state of the
//     caches. The peer renders as every client of a reader must: inside
//     the loader's open lock, which a load or unload holds while it
//     replaces the stream the reader plays. The two sets of four swap roles
//     every ten-second lap, so that where one set's buffers happen to lie
//     weighs on both sides alike.
//  3. The same work: the pair's laps rendered once with each set as the
//     players, outside the timing, on the same schedule of slices and
//     decoding ahead, and the largest difference of the two sides' samples
//     after the lap's first block (which fades out of whatever each side
//     played before the seek): 0 when the players play exactly what their
//     readers alone do.
// In the cases of 1. what the players play is decoded before the timing
// starts, and a refresh thread decodes ahead meanwhile, as the program's
// does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "bench/BenchSupport.h"
#include "bench/PairedSlices.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace CuesTest;
using namespace MappedCommand;

constexpr uint32_t kBlock = 128;
constexpr int kPlayers = 4;
constexpr uint32_t kBlocks = 10 * 44100 / kBlock;
constexpr double kBlockSeconds = double(kBlock) / 44100.0;
constexpr double kTarget = 0.10;

// The pair's slices: 8 blocks of four, some 0.1 ms, between two decodings
// ahead of 40 ms of play (the refresh thread's pace would leave a side
// without decoded audio at this speed). A lap: the seek, 12 slices of each
// side untimed (the restart after the seek and the first fills), then ten
// seconds of timed slices.
constexpr uint32_t kSliceBlocks = 8;
constexpr uint32_t kWarmSlices = 12;
constexpr uint32_t kTimedSlices = kBlocks / kSliceBlocks;
constexpr uint32_t kLapSlices = kWarmSlices + kTimedSlices;
constexpr uint32_t kLaps = 4;

// Four players on the file, each in a layer of its own.
struct PlayerSet {
    std::unique_ptr<UnifiedMacroLayer> layers[kPlayers];
    TrackPlayerWithDB* players[kPlayers] = {};

    // The players' own block: the transport update (sync step and beat
    // phase), the render and the position display. The engine's control
    // pass is no player's work.
    void playerBlock()
    {
        for (TrackPlayerWithDB* p : players) {
            p->update();
            p->processBlock();
            p->afterRender();
        }
    }
    void readerBlock()
    {
        for (TrackPlayerWithDB* p : players) {
            DeckStreamReader& reader = *p->reader();
            if (!reader.loader().tryEnterOpenLock()) {
                p->getWorkBuffer().clear(kBlock);
                continue;
            }
            reader.setMode(0);
            reader.setSpeed(1.02);
            reader.render(p->getWorkBuffer());
            reader.loader().leaveOpenLock();
        }
    }
    void decodeAhead(uint32_t elapsedMs)
    {
        for (TrackPlayerWithDB* p : players) p->refresh(elapsedMs);
    }
};

struct Players {
    Players()
    {
        Hcy::GP::registerStandardFileTypes();
        const std::string path = dir.path().string() + "/clicks.wav";
        writeWav(path, *makeClickTrack(120.0, 200.0, 0.0));
        for (PlayerSet& set : sets)
            for (int i = 0; i < kPlayers; ++i) {
                set.layers[i] = std::make_unique<UnifiedMacroLayer>(u"Channel A", DeckChannelParts::trackPlayers(&jobs));
                set.players[i] = static_cast<TrackPlayerWithDB*>(set.layers[i]->getTrackDeck()->getPlayer().get());
                set.layers[i]->registerControls(&controls.manager);
            }
        controls.prepare();
        controls.pass();
        for (PlayerSet& set : sets)
            for (int i = 0; i < kPlayers; ++i) {
                TrackPlayerWithDB* p = set.players[i];
                set.layers[i]->setFormat(kBlock, 44100);
                p->setFormat(kBlock, 44100);
                p->setSyncEnabled(false);
                p->ownControl().setSpeed(1.02);
                // The decoded WAV file installed as the player's stream (a
                // collection load does the same through the entry).
                p->loadFile(Hcy::GP::FileName(Hcy::GP::W(path)), nullptr);
                p->setStream(p->getAudioStream());
                p->setReportedValue(120.0);
            }
        refresher = std::thread([this] {
            while (!stop.load()) {
                {
                    std::lock_guard<std::mutex> hold(refreshing);
                    for (PlayerSet& set : sets) set.decodeAhead(20);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        times.reserve(size_t(kBlocks) * 8);
    }
    ~Players()
    {
        stop = true;
        refresher.join();
    }
    // The first set with key lock as the case asks, back to the start, the
    // key-lock jobs done.
    void prepare(int keyLock)
    {
        engine.engine.setKeyLockMode(keyLock == 2 ? 2 : 1);
        for (int i = 0; i < kPlayers; ++i) {
            sets[0].players[i]->setControlValue(kDeckTimeStretchOn, I(keyLock != 0 ? 1 : 0));
            sets[0].players[i]->seekSeconds(1.0 + i, false, false);
        }
        controls.pass();
        // What the case plays decoded before it starts: at a thousand times
        // real time the refresh thread's pace (20 ms of play a tick) fell
        // behind within the first seconds, and the players read half of the
        // ten seconds or more as silence from blocks not yet decoded.
        {
            std::lock_guard<std::mutex> hold(refreshing);
            for (int k = 0; k < 16; ++k) sets[0].decodeAhead(250);
        }
        for (int i = 0; i < 100; ++i) sets[0].playerBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // The start of a lap of the pair (the caller holds `refreshing`): both
    // sets with key lock off, every player at the same seek, decoded ahead
    // from there, and the key-lock jobs a case of 1. may have left done.
    void startLap()
    {
        engine.engine.setKeyLockMode(1);
        for (PlayerSet& set : sets)
            for (TrackPlayerWithDB* p : set.players) p->setControlValue(kDeckTimeStretchOn, I(0));
        // The pass first: a seek display waiting for its handler would
        // move the players after the seek.
        controls.pass();
        for (PlayerSet& set : sets)
            for (int i = 0; i < kPlayers; ++i) set.players[i]->seekSeconds(1.0 + i, false, false);
        for (int k = 0; k < 16; ++k)
            for (PlayerSet& set : sets) set.decodeAhead(250);
        // Jobs run in order: once this one ran, so did every switch posted
        // before it.
        std::promise<void> done;
        jobs.post([&done] { done.set_value(); });
        done.get_future().wait();
    }
    // One slice of a side of the pair: its set's decoding ahead, then
    // kSliceBlocks blocks as players or as their readers alone, `each` after
    // every block. Returns the blocks' CPU time in nanoseconds, `each`
    // included.
    template <class Each>
    double slice(PlayerSet& set, bool asPlayers, Each each)
    {
        set.decodeAhead(40);
        const int64_t start = BenchSupport::threadCpuNanos();
        if (asPlayers)
            for (uint32_t n = 0; n < kSliceBlocks; ++n) set.playerBlock(), each();
        else
            for (uint32_t n = 0; n < kSliceBlocks; ++n) set.readerBlock(), each();
        return double(BenchSupport::threadCpuNanos() - start);
    }

    TestSupport::TempDir dir;
    JobThread jobs;
    Controls controls;
    EngineTest::EngineFixture engine;
    // The cases of 1. play the first; the pair plays both.
    PlayerSet sets[2];
    std::atomic<bool> stop{false};
    // Held by the refresh thread's passes; the pair and the output
    // comparison hold it to decode ahead themselves.
    std::mutex refreshing;
    std::thread refresher;
    std::vector<double> times;
};

Players& rig()
{
    static Players players;
    return players;
}

double p99(std::vector<double>& times)
{
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
}

double g_p99[3] = {};

// The pair's laps, once with each set as the players, recording every
// block of both sides (see 3. above).
float largestOutputDifference()
{
    Players& r = rig();
    std::lock_guard<std::mutex> hold(r.refreshing);
    constexpr size_t perBlock = size_t(kPlayers) * kBlock * 2;
    const size_t lapBlocks = size_t(kLapSlices) * kSliceBlocks;
    std::vector<float> players(perBlock * lapBlocks), readers(perBlock * lapBlocks);
    float largest = 0.0f;
    for (int oursSet = 0; oursSet < 2; ++oursSet) {
        PlayerSet& ours = r.sets[oursSet];
        PlayerSet& peer = r.sets[1 - oursSet];
        auto recorder = [&](PlayerSet& set, std::vector<float>& into, size_t& block) {
            return [&set, &into, &block] {
                float* at = into.data() + perBlock * block++;
                for (TrackPlayerWithDB* p : set.players) {
                    const AudioWavePair& out = p->getWorkBuffer();
                    at = std::copy(out.left(), out.left() + kBlock, at);
                    at = std::copy(out.right(), out.right() + kBlock, at);
                }
            };
        };
        size_t playerBlocks = 0, readerBlocks = 0;
        r.startLap();
        for (uint32_t s = 0; s < kLapSlices; ++s) {
            if (s % 2 == 0) {
                r.slice(ours, true, recorder(ours, players, playerBlocks));
                r.slice(peer, false, recorder(peer, readers, readerBlocks));
            } else {
                r.slice(peer, false, recorder(peer, readers, readerBlocks));
                r.slice(ours, true, recorder(ours, players, playerBlocks));
            }
        }
        for (size_t i = perBlock; i < players.size(); ++i)
            largest = std::max(largest, std::fabs(players[i] - readers[i]));
    }
    return largest;
}

void BM_Players(benchmark::State& state)
{
    Players& r = rig();
    const int keyLock = int(state.range(0));
    r.times.clear();
    for (auto _ : state) {
        state.PauseTiming();
        r.prepare(keyLock);
        state.ResumeTiming();
        for (uint32_t n = 0; n < kBlocks; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            r.sets[0].playerBlock();
            r.times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    g_p99[keyLock] = std::max(g_p99[keyLock], p99(r.times));
    state.SetLabel(keyLock == 0 ? "key lock off" : keyLock == 1 ? "key lock, efficient" : "key lock, high quality");
}
BENCHMARK(BM_Players)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

// Each iteration one pair of slices, the side that goes first alternating
// (see 2. above). Counters, per block of four: "ratio" the median over the
// timed pairs of the players' slice time / the readers', "ours_ns" and
// "peer_ns" the median slice time of each side.
void BM_PlayersBesideReaders(benchmark::State& state)
{
    Players& r = rig();
    std::lock_guard<std::mutex> hold(r.refreshing);
    std::vector<double> ratios, oursNs, peerNs;
    ratios.reserve(size_t(kLaps) * kTimedSlices);
    oursNs.reserve(size_t(kLaps) * kTimedSlices);
    peerNs.reserve(size_t(kLaps) * kTimedSlices);
    auto nothing = [] {};
    uint64_t pair = 0;
    for (auto _ : state) {
        const uint64_t lap = pair / kLapSlices;
        const uint32_t s = uint32_t(pair % kLapSlices);
        ++pair;
        if (s == 0) r.startLap();
        PlayerSet& ours = r.sets[lap % 2];
        PlayerSet& peer = r.sets[1 - lap % 2];
        double a = 0, b = 0;
        if (s % 2 == 0) a = r.slice(ours, true, nothing), b = r.slice(peer, false, nothing);
        else b = r.slice(peer, false, nothing), a = r.slice(ours, true, nothing);
        if (s < kWarmSlices) continue;
        if (a > 0 && b > 0) ratios.push_back(a / b);
        oursNs.push_back(a / kSliceBlocks);
        peerNs.push_back(b / kSliceBlocks);
    }
    state.counters["ratio"] = BenchSupport::medianOf(ratios);
    state.counters["ours_ns"] = BenchSupport::medianOf(oursNs);
    state.counters["peer_ns"] = BenchSupport::medianOf(peerNs);
    state.SetLabel("key lock off, slices of the players and the readers' mode-0 render alone");
}
BENCHMARK(BM_PlayersBesideReaders)->Iterations(kLaps * kLapSlices)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_PlayersBesideReaders");
    const double audio = kBlocks * kBlockSeconds;
    const char* names[3] = {"key lock off", "key lock, efficient", "key lock, high quality"};
    for (int k = 0; k < 3; ++k) {
        const double s = reporter.cpuSeconds("BM_Players/" + std::to_string(k));
        std::printf("%s: %.1f x real time per player (CPU), p99 block time of four players %.1f us (wall; budget %.0f "
                    "us)\n",
                    names[k], s > 0 ? audio / (s / kPlayers) : 0.0, g_p99[k] * 1e6, kBlockSeconds * 1e6);
    }
    char sameWork[128];
    std::snprintf(sameWork, sizeof sameWork, "2 laps of %u blocks of four, rendered outside the timing",
                  kLapSlices * kSliceBlocks - 1);
    reporter.ratio("key lock off: largest sample difference, the players' output against their readers' alone",
                   largestOutputDifference(), Target::atMost(0.0), Timing::None, "", sameWork);
    const std::string pair = "BM_PlayersBesideReaders";
    const double player = reporter.counter(pair, "ours_ns"), reader = reporter.counter(pair, "peer_ns");
    char detail[160];
    std::snprintf(detail, sizeof detail, "median of neighbouring %u-block slices; per block of four: players %.0f ns, "
                  "readers %.0f ns", kSliceBlocks, player, reader);
    reporter.ratio("key lock off: four players' blocks / their readers' mode-0 render alone",
                   reporter.counterIfRan(pair, "ratio"), Target::atMost(1.0 + kTarget).withNoiseFloor(1.0), Timing::Cpu,
                   "x", detail);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
