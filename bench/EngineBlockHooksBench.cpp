// What the application's hooks add to an engine block: the application
// object with its real mixer deck, four decks playing WAV tracks, the MIDI
// clock sent (the MIDI object running with its clock option on; to the
// interface's outgoing queue), the mix recorded (the recorder thread writing
// the file) and fade cues watched. Each device block is timed on its own,
// wall time.
//
// Peer in the same run, on the same application, decks and control table:
// the engine block without the application's hooks (the engine's updateBlock
// with the engine's own per-block hook, phase step and listeners, no timecode
// step, no record push, no MIDI clock). Both cases alternate block by block,
// so that both see the same decks at the same places.
//
// Target: the hooks' cost within 5 % of a 128-frame block at 44.1 kHz
// (145 us), mean of the blocks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/App/AppControls.h"
#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "bench/BenchSupport.h"
#include "tests/Base/App/AppDecksRig.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

constexpr double kBlockUs = 128.0 * 1000000.0 / 44100.0;

// The application whose hooks the benchmark switches off for the peer.
class SwitchableApp : public App {
public:
    void processAudioBlock() override
    {
        if (hooks) {
            App::processAudioBlock();
            return;
        }
        updateBlock(int32_t(getAudio()->blockSize()), float(getAudio()->blockMilliseconds()));
    }
    void engineBlockHook(float ms) override
    {
        if (hooks) App::engineBlockHook(ms);
    }
    void updatePhase(float ms) override
    {
        if (hooks) App::updatePhase(ms);
        else SorvaneEngine::updatePhase(ms);
    }
    bool hooks = true;
};

// The decks rig's set-up on the switchable application.
struct Session {
    Session()
    {
        Hcy::GP::registerStandardFileTypes();
        app.collection = world.manager;
        mixer().init();
        audio = std::make_unique<SorvaneAudio>(
            &app, std::make_unique<HostTest::NullHostInterface>(&app, HostTest::pumpedDevice(kBlockFrames, kRate)));
        app.audio = audio.get();
        app.audioSettings().setDeviceName(u"Null audio device");
        app.audioSettings().setSampleRate(int32_t(kRate));
        ok = audio->startInterface() && audio->openAudioDevice();
        for (int32_t deck = 0; deck < 4 && ok; ++deck) ok = load(deck, 220.0 * (deck + 1));
        if (!ok) return;
        ControlManager& controls = *app.SorvaneEngine::getControls();
        for (int32_t deck = 0; deck < 4; ++deck) {
            controls.control(kVolumeFader)->setValue(deck, ControlValue::fromFloat(1.0f), true);
            controls.control(MixerControl::kPlayPause)->setValue(deck, ControlValue::fromInt(1), true);
        }
        controls.control(kMasterTempo)->setValue(0, ControlValue::fromFloat(120.0f), true);
        // The clock goes out only while the MIDI object runs with its clock
        // option on, as after the program's start with the option chosen.
        app.startMidi();
        app.getMidi()->setSendClock(true);
        app.getMidi()->setEngineOutput(true);
        controls.control(AppControls::kMasterTempoClockSend)->setValue(0, ControlValue::fromInt(1), true);
        app.appControls().onMidiClockSend(ControlValue::fromInt(1));
        app.blockHooks().setFadeMarkers(true);
        const std::string folder = dir.path().string() + "/recordings/";
        std::filesystem::create_directories(folder);
        app.mixRecording().naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(folder)));
        ok = app.mixRecording().recorder().startStop(true, false) && app.mixRecording().startThread();
        for (int i = 0; i < 200; ++i) app.processAudioBlock();
    }
    ~Session()
    {
        if (SorvaneMidi* midi = app.getMidi()) midi->stop();
        app.mixRecording().exit();
        for (int32_t d = 0; d <= MixerDeck::kPreviewIndex; ++d)
            if (MixerDeckChannel* ch = app.getDeckChannel(d)) ch->getTrackDeck()->getPlayer()->unload();
        gui.run();
        mixer().shutdown();
        audio->stopAudioDevice();
        app.audio = nullptr;
        audio.reset();
        gui.run();
    }
    MixerDeck& mixer() { return *static_cast<MixerDeck*>(app.mixerDeck()); }
    bool load(int32_t deck, double hz)
    {
        const size_t frames = size_t(120.0 * kRate);
        TestSupport::StereoSamples samples(frames * 2);
        for (size_t i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
        const std::string path = dir.path().string() + "/t" + std::to_string(deck) + ".wav";
        if (!TestSupport::writeWavFloat(path, samples, kRate)) return false;
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&world.appBase, path);
        if (!world.manager->commitChange(track, 0)) return false;
        track = world.manager->lookupEntry(track->getLocationId())->asTrack();
        if (!mixer().loadIntoDeck(deck, track.get())) return false;
        for (int i = 0; i < 3000 && mixer().isLoading(deck); ++i) {
            gui.run();
            world.manager->processCommits();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        gui.run();
        world.manager->processCommits();
        return app.getDeckChannel(deck)->queryActiveDeck();
    }
    // Decks near their end start again from the top, so that all four play
    // throughout (outside the timed blocks). False when one stopped.
    bool keepPlaying()
    {
        for (int32_t deck = 0; deck < 4; ++deck) {
            TrackPlayer& player = *app.getDeckChannel(deck)->getTrackDeck()->getPlayer();
            if (!player.isMoving()) {
                std::fprintf(stderr, "deck %d stands still at %.3f s\n", int(deck), player.positionSeconds());
                return false;
            }
            if (player.positionSeconds() > 100.0) player.seekSeconds(1.0, false, false);
        }
        return true;
    }
    // One device block timed, with the hooks or without.
    double block(bool hooks)
    {
        app.hooks = hooks;
        const auto start = std::chrono::steady_clock::now();
        app.processAudioBlock();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

    TestSupport::TempDir dir;
    EngineHandlersTest::CollectionWorld world;
    TestSupport::GuiThreadJobs gui;
    HostTest::KeepFloatMode floatMode;
    SwitchableApp app;
    std::unique_ptr<SorvaneAudio> audio;
    bool ok = false;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Both cases in one loop, alternating; the counters carry each side's mean
// and median per block.
void BM_EngineBlockWithAndWithoutHooks(benchmark::State& state)
{
    Session s;
    if (!s.ok) {
        state.SkipWithError("the decks, the device or the recording did not start");
        return;
    }
    std::vector<double> with, without;
    with.reserve(1 << 20);
    without.reserve(1 << 20);
    const uint64_t pushedBefore = s.app.mixRecording().recorder().framesPushed();
    bool playing = true;
    for (auto _ : state) {
        with.push_back(s.block(true));
        without.push_back(s.block(false));
        if (with.size() % 1024 == 0) playing = playing && s.keepPlaying();
    }
    if (!playing) {
        state.SkipWithError("a deck stopped playing");
        return;
    }
    if (s.app.mixRecording().recorder().framesPushed() == pushedBefore) state.SkipWithError("nothing was recorded");
    if (!s.app.appControls().clockOutputRunning()) state.SkipWithError("the MIDI clock did not start");
    const double meanWith = std::accumulate(with.begin(), with.end(), 0.0) / double(with.size());
    const double meanWithout = std::accumulate(without.begin(), without.end(), 0.0) / double(without.size());
    state.counters["with_mean_us"] = meanWith;
    state.counters["without_mean_us"] = meanWithout;
    state.counters["with_median_us"] = median(with);
    state.counters["without_median_us"] = median(without);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_EngineBlockWithAndWithoutHooks)->UseRealTime()->Iterations(20000)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* name = "BM_EngineBlockWithAndWithoutHooks";
    BenchSupport::printSummaryHeading(reporter, name);
    const double with = reporter.counter(name, "with_mean_us");
    const double without = reporter.counter(name, "without_mean_us");
    std::printf("engine block with the application's hooks: mean %.2f us (median %.2f us)\n", with,
                reporter.counter(name, "with_median_us"));
    std::printf("the same engine block without them (peer): mean %.2f us (median %.2f us)\n", without,
                reporter.counter(name, "without_median_us"));
    // A case that did not run has no figure (not a cost of 0).
    const double cost = with > 0 && without > 0 ? (with - without) / kBlockUs * 100.0 : std::nan("");
    reporter.ratio("hooks' cost / one 128-frame block at 44.1 kHz (means of the blocks)", cost, Target::below(5.0),
                   Timing::Wall, " %");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
