// The track player's render: four collection-linked players on a 16-bit WAV
// file, 44.1 kHz, 128-frame blocks, each block every player's transport
// update, render and position display.
//
//  1. Ten seconds of blocks with key lock off, on in the efficient mode and
//     on in the high-quality mode: x real time per player and the 99th
//     percentile of the four players' block time.
//  2. The same ten seconds of the four players' deck stream readers
//     rendering in mode 0 alone (the peer): the player's own work beside
//     the reader's, judged on the benchmark thread's CPU time against at
//     most 10 % extra (below 0 % is noise: the players do strictly more).
//     Both time each block the same way. The peer renders as every client
//     of a reader must: inside the loader's open lock, which a load or
//     unload holds while it replaces the stream the reader plays.
//  3. The same work: the ten seconds rendered once each way, outside the
//     timing, from the same seek and with the decoding ahead done on the
//     benchmark thread at the same blocks (so neither side waits for audio
//     the other has), and the largest difference of their samples after
//     the first block (which fades out of whatever each side played
//     before the seek): 0 when the players play exactly what their readers
//     alone do.
// A refresh thread decodes ahead in every case, as the program's does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "bench/BenchSupport.h"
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

struct Players {
    Players()
    {
        Hcy::GP::registerStandardFileTypes();
        const std::string path = dir.path().string() + "/clicks.wav";
        writeWav(path, *makeClickTrack(120.0, 200.0, 0.0));
        for (int i = 0; i < kPlayers; ++i) {
            layers[i] = std::make_unique<UnifiedMacroLayer>(u"Channel A", DeckChannelParts::trackPlayers(&jobs));
            players[i] = static_cast<TrackPlayerWithDB*>(layers[i]->getTrackDeck()->getPlayer().get());
            layers[i]->registerControls(&controls.manager);
        }
        controls.prepare();
        controls.pass();
        for (int i = 0; i < kPlayers; ++i) {
            layers[i]->setFormat(kBlock, 44100);
            players[i]->setFormat(kBlock, 44100);
            players[i]->setSyncEnabled(false);
            players[i]->ownControl().setSpeed(1.02);
            // The decoded WAV file installed as the player's stream (a
            // collection load does the same through the entry).
            players[i]->loadFile(Hcy::GP::FileName(Hcy::GP::W(path)), nullptr);
            players[i]->setStream(players[i]->getAudioStream());
            players[i]->setReportedValue(120.0);
        }
        refresher = std::thread([this] {
            while (!stop.load()) {
                {
                    std::lock_guard<std::mutex> hold(refreshing);
                    for (TrackPlayerWithDB* p : players) p->refresh(20);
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
    // Key lock as the case asks, back to the start, the key-lock jobs done.
    void prepare(int keyLock)
    {
        engine.engine.setKeyLockMode(keyLock == 2 ? 2 : 1);
        for (int i = 0; i < kPlayers; ++i) {
            players[i]->setControlValue(kDeckTimeStretchOn, I(keyLock != 0 ? 1 : 0));
            players[i]->seekSeconds(1.0 + i, false, false);
        }
        controls.pass();
        for (int i = 0; i < 100; ++i) playerBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // The players' own block: the transport update (sync step and beat
    // phase), the render and the position display. The engine's control
    // pass runs in prepare only: it is no player's work.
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

    TestSupport::TempDir dir;
    JobThread jobs;
    Controls controls;
    EngineTest::EngineFixture engine;
    std::unique_ptr<UnifiedMacroLayer> layers[kPlayers];
    TrackPlayerWithDB* players[kPlayers] = {};
    std::atomic<bool> stop{false};
    // Held by the refresh thread's passes; the output comparison holds it
    // to decode ahead itself.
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

// Ten seconds of both sides' output from the same start (see 3. above);
// the refresh thread waits meanwhile.
float largestOutputDifference()
{
    Players& r = rig();
    std::lock_guard<std::mutex> hold(r.refreshing);
    const size_t perBlock = size_t(kPlayers) * kBlock * 2;
    std::vector<float> players(perBlock * kBlocks), readers(perBlock * kBlocks);
    auto run = [&](std::vector<float>& into, bool asPlayers) {
        r.engine.engine.setKeyLockMode(1);
        for (TrackPlayerWithDB* p : r.players) p->setControlValue(kDeckTimeStretchOn, I(0));
        // The pass first: a seek display waiting for its handler would
        // move the players after the seek.
        r.controls.pass();
        for (int i = 0; i < kPlayers; ++i) r.players[i]->seekSeconds(1.0 + i, false, false);
        for (int k = 0; k < 16; ++k)
            for (TrackPlayerWithDB* p : r.players) p->refresh(250);
        for (uint32_t n = 0; n < kBlocks; ++n) {
            if (asPlayers)
                r.playerBlock();
            else
                r.readerBlock();
            float* at = into.data() + perBlock * n;
            for (TrackPlayerWithDB* p : r.players) {
                const AudioWavePair& out = p->getWorkBuffer();
                at = std::copy(out.left(), out.left() + kBlock, at);
                at = std::copy(out.right(), out.right() + kBlock, at);
            }
            if (n % 8 == 7)
                for (TrackPlayerWithDB* p : r.players) p->refresh(40);
        }
    };
    run(players, true);
    run(readers, false);
    float largest = 0.0f;
    for (size_t i = perBlock; i < players.size(); ++i) largest = std::max(largest, std::fabs(players[i] - readers[i]));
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
            r.playerBlock();
            r.times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    g_p99[keyLock] = std::max(g_p99[keyLock], p99(r.times));
    state.SetLabel(keyLock == 0 ? "key lock off" : keyLock == 1 ? "key lock, efficient" : "key lock, high quality");
}
BENCHMARK(BM_Players)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadersOnly(benchmark::State& state)
{
    Players& r = rig();
    r.times.clear();
    for (auto _ : state) {
        state.PauseTiming();
        r.prepare(0);
        state.ResumeTiming();
        // Timed block by block as the players are, so both pay the same clock reads.
        for (uint32_t n = 0; n < kBlocks; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            r.readerBlock();
            r.times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    state.SetLabel("the readers' mode-0 render alone");
}
BENCHMARK(BM_ReadersOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Players/0");
    const double audio = kBlocks * kBlockSeconds;
    const char* names[3] = {"key lock off", "key lock, efficient", "key lock, high quality"};
    for (int k = 0; k < 3; ++k) {
        const double s = reporter.cpuSeconds("BM_Players/" + std::to_string(k));
        std::printf("%s: %.1f x real time per player (CPU), p99 block time of four players %.1f us (wall; budget %.0f "
                    "us)\n",
                    names[k], s > 0 ? audio / (s / kPlayers) : 0.0, g_p99[k] * 1e6, kBlockSeconds * 1e6);
    }
    char sameWork[128];
    std::snprintf(sameWork, sizeof sameWork, "%u blocks of four, rendered outside the timing", kBlocks - 1);
    reporter.ratio("key lock off: largest sample difference, the players' output against their readers' alone",
                   largestOutputDifference(), Target::atMost(0.0), Timing::None, "", sameWork);
    const double player = reporter.cpuSeconds("BM_Players/0");
    const double reader = reporter.cpuSeconds("BM_ReadersOnly");
    char detail[128];
    std::snprintf(detail, sizeof detail, "per block of four: players %.0f ns, readers %.0f ns", player / kBlocks * 1e9,
                  reader / kBlocks * 1e9);
    reporter.ratio("key lock off: four players' blocks / their readers' mode-0 render alone",
                   RatioReporter::quotient(player, reader), Target::atMost(1.0 + kTarget).withNoiseFloor(1.0), Timing::Cpu,
                   "x", detail);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
