// "Load Next" as the DJ feels it: from the application's loadNextEntry on
// deck A to the first block in which the deck's player renders sound, for a
// five-minute MP3 (128 kbit/s, written here with libmp3lame) on a warm cache,
// on the real engine and mixer deck rendering in real time (one 128-frame
// block every 2.9 ms, as a device asks). The deck is told to play as soon as
// its load has finished. Target: under 50 ms, wall time.
//
// Peer in the same run: bare libmpg123 opening the same file and decoding
// its first 128 frames (no scan of the file, no deck, no thread hand-over).
// The ratio says what the load path adds to the decoder's own first block.

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "bench/BenchSupport.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;
using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 50.0;
constexpr double kTrackSeconds = 300.0;

// The five-minute file, written once for the whole run.
const std::string& trackPath()
{
    static TestSupport::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.str() + "/five-minutes.mp3";
        Rig::writeMp3(p, 440.0, kTrackSeconds);
        return p;
    }();
    return path;
}

bool audible(const AudioWavePair& out)
{
    for (uint32_t k = 0; k < out.frames(); ++k)
        if (std::fabs(out.left()[k]) > 1e-4f) return true;
    return false;
}

void BM_LoadNextToFirstAudibleBlock(benchmark::State& state)
{
    Rig rig;
    const SmartPtr<ContentEntry> track = rig.store(trackPath(), "five minutes");
    const SmartPtr<ContentList> list = rig.collection->createList(ContentListTypePlain, u"Set", false, {});
    list->insertEntry(track, -1, false, false, nullptr, 0);
    rig.pump();
    const RefPtr<ContentListAccessorBase> accessor = rig.app->createListAccessor(list);
    rig.app->setActiveListAccessor(accessor);
    const auto blockTime = std::chrono::microseconds(int64_t(kBlockMs * 1000.0));
    double loadedMs = 0.0;

    for (auto _ : state) {
        // The deck empty and stopped again; the list from its start.
        rig.set(EngineControl::kDeckPlay, 0, I(0));
        rig.blocks(2);
        rig.app->unloadDeck(0, true);
        rig.drain();
        rig.blocks(2);
        accessor->setList(list, nullptr, true);
        accessor->aimAt(0);

        const auto start = Clock::now();
        if (!rig.app->loadNextEntry(0)) {
            state.SkipWithError("Load Next refused");
            return;
        }
        // Posted behind the load job: it runs once the load and the
        // application's after-load step have.
        std::promise<void> loaded;
        std::future<void> loadedNow = loaded.get_future();
        rig.mixer().loadThread().post([&loaded] { loaded.set_value(); });
        bool playing = false, heard = false;
        for (int block = 1; block < 20000 && !heard; ++block) {
            rig.pump();
            if (!playing && loadedNow.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                rig.set(EngineControl::kDeckPlay, 0, I(1));
                playing = true;
                loadedMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            rig.blocks(1);
            heard = playing && audible(rig.player(0).getOutputBuffer());
            if (!heard) std::this_thread::sleep_until(start + blockTime * block);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!heard) {
            state.SkipWithError("the deck never sounded");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // Of that, the load job and the application's after-load step.
    state.counters["loaded_ms"] = loadedMs / double(state.iterations());
    state.SetLabel("5-minute MP3, real engine in real time");
}
BENCHMARK(BM_LoadNextToFirstAudibleBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BareMpg123FirstBlock(benchmark::State& state)
{
    static const int initialised = mpg123_init();
    (void)initialised;
    const std::string& path = trackPath();
    float frames[2 * kBlock];
    for (auto _ : state) {
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
        mpg123_format_none(handle);
        mpg123_format(handle, long(kRate), MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open(handle, path.c_str()) != MPG123_OK) {
            state.SkipWithError("mpg123_open failed");
            mpg123_delete(handle);
            return;
        }
        size_t got = 0;
        while (got < sizeof frames) {
            size_t done = 0;
            const int rc = mpg123_read(handle, reinterpret_cast<unsigned char*>(frames) + got, sizeof frames - got, &done);
            got += done;
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
        }
        benchmark::DoNotOptimize(frames);
        mpg123_close(handle);
        mpg123_delete(handle);
        if (got < sizeof frames) {
            state.SkipWithError("short decode");
            return;
        }
    }
    state.SetLabel("open + first 128 frames");
}
BENCHMARK(BM_BareMpg123FirstBlock)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    // Warm: the file is written (and so in the page cache) before any case.
    trackPath();
    startDeferredDeletion();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stopDeferredDeletion();

    BenchSupport::printSummaryHeading(reporter, "BM_LoadNextToFirstAudibleBlock");
    const double ours = reporter.seconds("BM_LoadNextToFirstAudibleBlock", Timing::Wall);
    const double bare = reporter.seconds("BM_BareMpg123FirstBlock", Timing::Wall);
    reporter.ratio("\"Load Next\" to the first audible block of a 5-minute MP3", ours > 0 ? ours * 1e3 : std::nan(""),
                   Target::below(kTargetMs), Timing::Wall, " ms",
                   "bare libmpg123 open + first block " + RatioReporter::formatTime(bare));
    reporter.timeRatio("\"Load Next\" to first audible block / bare libmpg123 first block",
                       "BM_LoadNextToFirstAudibleBlock", "BM_BareMpg123FirstBlock",
                       Target::reported(), Timing::Wall);
    reporter.ratio("of which the load until the deck may play", reporter.counterIfRan("BM_LoadNextToFirstAudibleBlock", "loaded_ms"),
                   Target::reported(), Timing::Wall, " ms");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
