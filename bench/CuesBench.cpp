// The cost of the track player's cue, loop, hotcue, beat-jump and jog
// commands on the audio thread.
//
//  1. A minute of 128-frame blocks of a playing deck (control pass,
//     transports, the player's render through its deck stream reader, the
//     jog step) with the scripted commands, ten a second, against the same
//     minute of plain playback (baseline). A refresh thread decodes ahead
//     in both, as the program's does. At tempo 1.02 both resample all the
//     time (the target, under 5 % extra per block of the benchmark
//     thread's CPU time, is judged there; below 0 % is noise); at
//     tempo 1.0 the baseline plays without resampling and the script's
//     scratches and bends add the resampler's work to its figure.
//  2. snapNearest against a beat grid of 2,000 markers, per call, beside
//     the same snap against a grid of one marker (baseline).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/Decks/CueScript.h"

namespace {

using namespace CuesTest;

constexpr double kTarget = 0.05;

struct PlayingRig {
    PlayingRig() : rig(makeClickTrack(120.0, 150.0, 0.0))
    {
        rig.player->setCues(scriptCues());
        rig.handRefresh = false;
        refresher = std::thread([this] {
            while (!stop.load()) {
                rig.player->refresh(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PlayingRig()
    {
        stop = true;
        refresher.join();
    }
    // Back to the start of the track, playing at the tempo, no loop, jog
    // at rest.
    void rewind(float tempo)
    {
        rig.send(kDeckTempo, F(tempo));
        rig.send(kDeckCueLoopActive, I(0));
        rig.send(kDeckJogTouch, I(0));
        rig.seek(1.0);
        rig.play(true);
        for (int i = 0; i < 50; ++i) rig.block();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    CueRig rig;
    std::atomic<bool> stop{false};
    std::thread refresher;
};

void BM_Minute(benchmark::State& state)
{
    PlayingRig playing;
    const bool commands = state.range(0) != 0;
    const float tempo = state.range(1) == 100 ? 1.0f : float(state.range(1)) * 0.01f;
    const std::vector<CueCommand> script = cueScript();
    size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        playing.rewind(tempo);
        state.ResumeTiming();
        runScript(playing.rig, script, kMinuteBlocks, commands, next);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMinuteBlocks);
    state.SetLabel(std::string(commands ? "scripted commands, 10/s" : "plain playback") +
                   (tempo == 1.0f ? ", tempo 1.0" : ", tempo 1.02"));
}
BENCHMARK(BM_Minute)->ArgsProduct({{0, 1}, {100, 102}})->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SnapNearest(benchmark::State& state)
{
    const int markers = int(state.range(0));
    CueRig rig(makeClickTrack(120.0, 10.0, 0.0));
    std::vector<ContentEntryTrackCue> grid;
    // Markers every 0.5 s (a long track's grid, one per beat).
    for (int i = 0; i < markers; ++i) grid.push_back(cueRecord(4, 500.0 * i));
    rig.player->setCues(grid);
    rig.player->getCues(TrackPlayer::kAudioCues);
    const double span = markers * 0.5;
    double position = 0.123;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.player->snapNearest(position, TrackPlayer::kSnapDistance));
        position += 0.377;
        if (position >= span) position -= span;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(markers > 1 ? "grid of 2000 markers" : "grid of one marker");
}
BENCHMARK(BM_SnapNearest)->Arg(1)->Arg(2000)->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Minute/1/102");
    for (const char* tempo : {"102", "100"}) {
        const double scripted = reporter.cpuSeconds(std::string("BM_Minute/1/") + tempo) / kMinuteBlocks;
        const double plain = reporter.cpuSeconds(std::string("BM_Minute/0/") + tempo) / kMinuteBlocks;
        const bool judged = std::string(tempo) == "102";
        reporter.ratio(std::string("tempo ") + (judged ? "1.02" : "1.0") +
                           ": scripted minute / plain playback, per block" +
                           (judged ? "" : " (the plain playback does not resample)"),
                       RatioReporter::quotient(scripted, plain),
                       judged ? Target::below(1.0 + kTarget).withNoiseFloor(1.0) : Target::reported(), Timing::Cpu, "x",
                       RatioReporter::timePair(scripted, plain));
    }
    reporter.timeRatio("snapNearest per call, 2000 markers / one marker", "BM_SnapNearest/2000", "BM_SnapNearest/1",
                       Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
