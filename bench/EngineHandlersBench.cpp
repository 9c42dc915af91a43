// The engine's control handlers inside the running engine: four
// collection-linked track players on WAV files in the real mixer deck (two
// playing), one engine block in which every engine-list control of the
// engine table that has a handler changes, beside the same block with no
// control changed (the baseline); then, stricter, that block together with
// the next one, which runs the deck commands those handlers wrote (seeks,
// jumps, loops), beside two quiet blocks. The controls are found from the
// table, so every handler bound to a row is measured, whoever binds it.
//
// Target: what the changes and their handlers add to their block, under 2 %
// of a 128-frame block at 44.1 kHz (58 us), on the benchmark thread's CPU
// time.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"

namespace {

using namespace EngineHandlersTest;

constexpr double kBlockUs = 128.0 / 44100.0 * 1e6;
constexpr double kBudgetUs = kBlockUs * 0.02;

struct Bench : EngineRig {
    Bench() : EngineRig(false)
    {
        for (int32_t d = 0; d < 4; ++d) {
            load(d, storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid), cueAt(2000.0),
                                cueAt(4000.0, ContentEntryTrackCue::TypeLoop, 2000.0), cueAt(9000.0)},
                               118.0 + 4.0 * d, false, 120.0));
            seek(d, 5.0 + d);
        }
        set(EngineControl::kDeckPlay, 0, ControlValue::fromInt(1));
        set(EngineControl::kDeckPlay, 2, ControlValue::fromInt(1));
        blocks(100);
        // How many controls each changing block writes (all their channels).
        for (const EngineControlTable::Row& row : EngineControlTable::kRows) {
            Control* c = row.hasHandler ? controls().control(row.id) : nullptr;
            if (c && controls().isAudioListMember(c)) written += c->channelCount();
        }
    }
    size_t written = 0;
};

void BM_EngineBlocks(benchmark::State& state)
{
    const bool change = state.range(0) != 0;
    const bool pair = state.range(1) == 2;
    Bench rig;
    int round = 0;
    for (auto _ : state) {
        if (change) rig.changeEveryEngineHandledControl(round++);
        // The block of the handlers, and the one of the deck commands they
        // wrote (timed only for the pair).
        rig.blocks(1);
        if (!pair) state.PauseTiming();
        rig.blocks(1);
        if (!pair) state.ResumeTiming();
        // The playing decks would run off their tracks: back to the start
        // now and then, in both cases alike.
        if ((++round & 1023) == 0)
            for (int32_t d = 0; d < 4; ++d) rig.seek(d, 5.0 + d);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["controls"] = double(change ? rig.written : 0);
    state.SetLabel(change ? "every engine-handled control changes" : "no control changes");
}
BENCHMARK(BM_EngineBlocks)->ArgsProduct({{0, 1}, {1, 2}})->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_EngineBlocks/1/1");
    const double changing = reporter.cpuSeconds("BM_EngineBlocks/1/1") * 1e6;
    const double quiet = reporter.cpuSeconds("BM_EngineBlocks/0/1") * 1e6;
    reporter.ratio("one engine block, every engine-handled control changed / none changed",
                   RatioReporter::quotient(changing, quiet), Target::reported(), Timing::Cpu, "x",
                   RatioReporter::format(reporter.counter("BM_EngineBlocks/1/1", "controls")) + " channel writes");
    reporter.ratio("what the changes and their handlers add to their block (2 % of a block is the budget)",
                   changing > 0 && quiet > 0 ? changing - quiet : std::nan(""), Target::below(kBudgetUs), Timing::Cpu,
                   " us");
    const double pairChanging = reporter.cpuSeconds("BM_EngineBlocks/1/2"), pairQuiet = reporter.cpuSeconds("BM_EngineBlocks/0/2");
    reporter.ratio("with the next block, which runs the deck commands they wrote: added to two blocks",
                   pairChanging > 0 && pairQuiet > 0 ? (pairChanging - pairQuiet) * 1e6 : std::nan(""),
                   Target::reported(), Timing::Cpu, " us");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
