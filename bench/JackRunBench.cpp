// The engine on a real Jack server (jackd -d dummy, 48000 Hz) beside a bare
// pass-through client, at 64, 128 and 256 frames per period.
//
// The engine is the program's: the mixer deck with its four track decks,
// each playing a generated file of its own format (WAV, MP3, FLAC, Ogg
// Vorbis) at tempo 1.03 to 1.08, key lock on decks A and B, the four effect
// units on (one effect each, inserted on one deck each: delay, reverb,
// flanger, phaser, their knobs at mid settings and half wet), the mix
// recorder writing the record bus, all behind the engine audio host on the
// audio interface's Jack device. The bare client copies its input port to its
// output port and does nothing else. Both are clients of the same server in
// the same process, and take turns: a window of the engine alone, a window
// of the bare client alone, and so on, so that a machine that gets busier
// or quieter during the run weighs on both alike.
//
// Two counts of xruns per window: the server's (its xrun callback, heard by
// a silent watcher client that stays in the graph throughout: what the
// server and a listener meet, a late cycle of any client), and each
// client's own (a cycle whose processing took longer than its period).
// Per period it prints, for each client, the median over its windows of
// both counts, the xruns per 10,000 cycles, the process's CPU (process CPU
// time over wall time), and for the engine the engine block's time (139
// frames at 48 kHz, whatever the period): mean, p99 and max over all its
// windows, in wall time and in the audio thread's CPU time, the CPU time
// split into the engine's update (decks, stretchers, effects, mixer,
// control and sync steps) and the recorder's push, and the ratios to the
// bare client.
//
// Targets, judged on the medians of the server's xruns: at 64, 128 and 256
// frames the engine's xruns within 1.2 times the bare client's (counted as
// (engine + 1) / (bare + 1), so that a window of no xruns on both sides is a
// ratio of 1), and at 256 frames the engine block's p99 under half a
// period. The clients' own counts are reported beside them. The program exits 1
// when a target is missed, 2 when it could not run.
//
// SORVANE_JACK_RUN_SECONDS (default 6) is a window's length,
// SORVANE_JACK_RUN_ROUNDS (default 3) the windows per client and period,
// SORVANE_JACK_RUN_PERIODS (default "64,128,256") the periods,
// SORVANE_JACK_RUN_KEYLOCK the key-lock mode (2, the default: the
// high-quality stretcher; 1: the efficient one), SORVANE_JACK_RUN_RUBBERBAND
// ("faster" or "finer"; default: the program's choice) the Rubber Band engine
// of the high-quality stretcher, and SORVANE_JACK_RUN_WORKERS the render
// worker base count (multi-core processing: physical cores; default 0, off,
// as the program starts), and SORVANE_JACK_RUN_STEPS_IN_BLOCK=1 runs the
// high-quality stretcher's steps in the engine block that begins them
// instead of on each deck's step helper (the samples are the same).

#include <jack/jack.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/App/FileTypeTable.h"
#include "Base/App/MixRecording.h"
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Init_GP.h"
#include "libs/qsa/JackDriver.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int kDecks = 4;
constexpr double kTrackSeconds = 40.0;
// Engine block times kept per window; more are counted but not kept.
constexpr size_t kMaxBlockTimes = 1 << 20;

uint64_t nowMicros()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

uint64_t threadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

uint64_t processCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

int envInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

// What a client's process thread saw: cycles, the ones that took longer
// than their period (its xruns), written by that thread only.
struct CycleCount {
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> periodMicros{0};

    void note(uint64_t took)
    {
        cycles.fetch_add(1, std::memory_order_relaxed);
        if (took > periodMicros.load(std::memory_order_relaxed)) xruns.fetch_add(1, std::memory_order_relaxed);
    }
    void reset()
    {
        cycles = 0;
        xruns = 0;
    }
};

// The program's audio interface with the Jack driver only, timing each
// device cycle from the moment the driver hands it over until it returns.
class TimedJackInterface : public SorvaneInterfaceQSA {
public:
    explicit TimedJackInterface(IAppBaseAudio* app) : SorvaneInterfaceQSA(app) {}
    ~TimedJackInterface() override
    {
        if (isOpen()) close();
    }
    void process(Hcy::QSA::AudioDevice* device, Hcy::AB::AudioBlock& input, uint64_t inputTime,
                 Hcy::AB::AudioBlock& output, uint64_t outputTime) override
    {
        const uint64_t start = nowMicros();
        SorvaneInterfaceQSA::process(device, input, inputTime, output, outputTime);
        cycles.note(nowMicros() - start);
    }

    CycleCount cycles;

protected:
    void createDrivers() override { addAudioDriver(std::make_unique<Hcy::QSA::JackDriver>(this)); }
};

// The engine object as the program embeds it: the mixer deck of the decks'
// parts, the mix recorder fed from the record bus every engine block, and
// each engine block timed.
class BenchEngine : public MixerDeckTest::DeckEngine {
public:
    BenchEngine(std::unique_ptr<MixerDeck> deck, const std::string& folder)
        : DeckEngine(std::move(deck)), recording(nullptr)
    {
        recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(folder + "/")));
        blockTimes.resize(kMaxBlockTimes);
        for (std::vector<uint32_t>* v : {&cpuTimes, &updateCpuTimes, &recorderCpuTimes}) v->resize(kMaxBlockTimes);
    }
    void restartEngine(uint32_t rate, uint32_t blockSize, int32_t flag) override
    {
        recording.prepare(rate);
        DeckEngine::restartEngine(rate, blockSize, flag);
        m_block = int32_t(blockSize);
        m_blockMs = double(blockSize) * 1000.0 / double(rate);
    }
    // Audio thread: the device block's thread is counted from its first
    // block on (a restarted device may run on a new thread).
    void beginAudioBlock() override
    {
        if (!TestSupport::AllocationCounter::isThisThreadMarked()) TestSupport::AllocationCounter::markThisThread();
        const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::currentCounts();
        audioAllocations.store(counts.allocations + counts.deallocations, std::memory_order_relaxed);
        audioWaits.store(counts.blockingWaits, std::memory_order_relaxed);
    }
    // Audio thread.
    void processAudioBlock() override
    {
        const uint64_t start = nowMicros();
        const uint64_t cpu0 = threadCpuNanos();
        updateBlock(m_block, m_blockMs);
        const uint64_t cpu1 = threadCpuNanos();
        recording.push(mixerDeck()->recordBufferOutput());
        const uint64_t cpu2 = threadCpuNanos();
        const uint64_t took = nowMicros() - start;
        const size_t n = timed.fetch_add(1, std::memory_order_relaxed);
        if (n < kMaxBlockTimes) {
            blockTimes[n] = uint32_t(took);
            cpuTimes[n] = uint32_t((cpu2 - cpu0) / 1000u);
            updateCpuTimes[n] = uint32_t((cpu1 - cpu0) / 1000u);
            recorderCpuTimes[n] = uint32_t((cpu2 - cpu1) / 1000u);
        }
    }

    MixRecording recording;
    std::atomic<uint64_t> audioAllocations{0};
    std::atomic<uint64_t> audioWaits{0};
    std::vector<uint32_t> blockTimes;
    // The audio thread's CPU time of each block (us): in all, the engine's
    // update, the recorder's push.
    std::vector<uint32_t> cpuTimes, updateCpuTimes, recorderCpuTimes;
    std::atomic<size_t> timed{0};

private:
    int32_t m_block = 0;
    double m_blockMs = 0.0;
};

// The bare client: its input copied to its output.
struct BareClient {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    bool active = false;
    CycleCount cycles;

    bool open()
    {
        jack_status_t status{};
        client = jack_client_open("bare", JackNoStartServer, &status);
        if (!client) return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &BareClient::process, this);
        return in && out;
    }
    bool activate()
    {
        if (active) return true;
        active = jack_activate(client) == 0;
        if (!active) return false;
        jack_connect(client, "system:capture_1", "bare:in");
        jack_connect(client, "bare:out", "system:playback_1");
        return true;
    }
    void deactivate()
    {
        if (active) jack_deactivate(client);
        active = false;
    }
    ~BareClient()
    {
        if (!client) return;
        deactivate();
        jack_client_close(client);
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<BareClient*>(arg);
        const uint64_t start = nowMicros();
        std::memcpy(jack_port_get_buffer(self->out, n), jack_port_get_buffer(self->in, n), n * sizeof(float));
        self->cycles.note(nowMicros() - start);
        return 0;
    }
};

// A client with no ports that stays in the graph and counts the server's
// xruns (the server tells every client of each).
struct XrunWatcher {
    jack_client_t* client = nullptr;
    std::atomic<uint64_t> xruns{0};

    bool open()
    {
        jack_status_t status{};
        client = jack_client_open("xrun-watcher", JackNoStartServer, &status);
        if (!client) return false;
        jack_set_xrun_callback(client, &XrunWatcher::xrun, this);
        return jack_activate(client) == 0;
    }
    ~XrunWatcher()
    {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }
    static int xrun(void* arg)
    {
        static_cast<XrunWatcher*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

// Four files of one drum-and-chord minute, each in its format.
struct Tracks {
    explicit Tracks(const std::string& folder)
    {
        TestSupport::BeatPattern pattern;
        pattern.kind = TestSupport::PatternKind::NoisyDrums;
        pattern.seconds = kTrackSeconds;
        pattern.bpm = 124.0;
        const TestSupport::StereoSamples samples = TestSupport::renderPattern(pattern);
        TestSupport::Signal signal;
        signal.rate = pattern.rate;
        signal.channels.assign(2, std::vector<float>(samples.size() / 2));
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            signal.channels[0][i] = samples[2 * i];
            signal.channels[1][i] = samples[2 * i + 1];
        }
        paths = {folder + "/deck-a.wav", folder + "/deck-b.mp3", folder + "/deck-c.flac", folder + "/deck-d.ogg"};
        ok = TestSupport::writeWav16(paths[0], samples, pattern.rate);
        ok = ok && write(paths[1], TestSupport::encodeMp3(signal, {}).bytes);
        TestSupport::FlacFile flac;
        flac.frames = signal.frames();
        ok = ok && TestSupport::writeFlac(paths[2], flac, [&](uint64_t i, uint32_t c) {
            return int32_t(TestSupport::pcm16(signal.channels[c][size_t(i)]));
        });
        ok = ok && write(paths[3], TestSupport::encodeVorbis(signal, {}));
    }
    static bool write(const std::string& path, const std::string& bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool done = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && done;
    }
    std::vector<std::string> paths;
    bool ok = false;
};

struct Window {
    uint64_t cycles = 0;
    uint64_t xruns = 0;       // the client's own late cycles
    uint64_t serverXruns = 0; // the server's, during the window
    double cpuPercent = 0.0;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct PeriodResult {
    uint32_t period = 0;
    std::vector<Window> engine, bare;
    double blockMean = 0.0, blockP99 = 0.0, blockMax = 0.0;
    // CPU time: the block, the engine's update, the recorder's push.
    struct Spread {
        double mean = 0.0, p99 = 0.0, max = 0.0;
    };
    Spread cpu, updateCpu, recorderCpu;
    uint64_t blocks = 0;
    bool ran = false;
    std::string why;
    std::string state;
    std::string largest;
    double medianXruns(const std::vector<Window>& w) const
    {
        std::vector<double> x;
        for (const Window& k : w) x.push_back(double(k.xruns));
        return median(x);
    }
    double medianServerXruns(const std::vector<Window>& w) const
    {
        std::vector<double> x;
        for (const Window& k : w) x.push_back(double(k.serverXruns));
        return median(x);
    }
    double medianPer10k(const std::vector<Window>& w) const
    {
        std::vector<double> x;
        for (const Window& k : w) x.push_back(k.cycles ? 10000.0 * double(k.xruns) / double(k.cycles) : 0.0);
        return median(x);
    }
    double medianCpu(const std::vector<Window>& w) const
    {
        std::vector<double> x;
        for (const Window& k : w) x.push_back(k.cpuPercent);
        return median(x);
    }
    std::string spread(const std::vector<Window>& w) const
    {
        std::ostringstream out;
        for (size_t i = 0; i < w.size(); ++i)
            out << (i ? " " : "") << w[i].serverXruns << "," << w[i].xruns << "/" << w[i].cycles;
        return out.str();
    }
};

// Runs the windows of one period on a server of its own.
PeriodResult runPeriod(uint32_t period, const Tracks& tracks, int seconds, int rounds, int keyLockMode)
{
    PeriodResult result;
    result.period = period;
    // The server as the program meets it: a late client loses its cycle.
    TestSupport::JackTestServer server(kRate, period, TestSupport::JackTestServer::Mode::Asynchronous);
    if (!server.running()) {
        result.why = "no server: " + server.whyNotRunning();
        return result;
    }
    TestSupport::TempDir recordings;
    EngineHandlersTest::CollectionWorld world;
    JobThread jobs;
    DeckChannelParts parts(DeckChannelParts::trackPlayers(&jobs),
                           [] { return std::make_shared<MixerDeckTest::IdleLoopRecorder>(); });
    AudioSettings settings;
    BenchEngine engine(std::make_unique<MixerDeck>(parts), recordings.str());
    engine.settings = &settings;
    engine.collection = world.manager;
    ControlManager& controls = *engine.getControls();
    controls.addControl(ControlManager::kAudioList, u"Jog Touch", EngineControl::kJogTouch, 4, 2,
                        ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
    MixerDeckTest::registerOtherOwnersControls(controls);
    MixerDeck& deck = engine.deck();
    deck.init();
    for (int32_t i = 0; i < MixerDeck::kChannelCount; ++i)
        static_cast<MixerDeckChannel&>(*deck.getChannel(i)).registerSlots(&controls, i);
    settings.setDeviceName(u"Jack audio device");
    settings.setDeviceEntry(0, 0);
    settings.setDeviceEntry(1, 1);

    auto interface = std::make_unique<TimedJackInterface>(&engine);
    TimedJackInterface& jack = *interface;
    SorvaneAudio audio(&engine, std::move(interface));
    engine.audio = &audio;
    if (!audio.startInterface() || !audio.openAudioDevice()) {
        result.why = "the engine could not open the Jack device";
        engine.audio = nullptr;
        return result;
    }
    jack.cycles.periodMicros = uint64_t(period) * 1000000u / kRate;

    // The tracks through the collection and the mixer deck's load thread.
    for (int d = 0; d < kDecks; ++d) {
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&world.appBase, tracks.paths[size_t(d)]);
        track->setAttr24Float(124.0f);
        engine.collection->commitChange(track, 0);
        SmartPtr<ContentEntry> live = engine.collection->lookupEntry(track->getLocationId());
        if (!deck.loadIntoDeck(d, live.get())) {
            result.why = "deck " + std::to_string(d) + " refused its track";
            break;
        }
    }
    std::atomic<bool> loaded{false};
    deck.loadThread().post([&loaded] { loaded = true; });
    for (int i = 0; i < 2000 && !loaded.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char* stepsInBlock = std::getenv("SORVANE_JACK_RUN_STEPS_IN_BLOCK");
    if (stepsInBlock && std::atoi(stepsInBlock) == 1) {
        for (int d = 0; d < kDecks; ++d) {
            auto player = static_cast<MixerDeckChannel&>(*deck.getChannel(d)).getTrackDeck()->getPlayer();
            if (auto* withDb = static_cast<TrackPlayerWithDB*>(player.get()); withDb && withDb->reader())
                withDb->reader()->module().setStepsOffAudioThread(false);
        }
    }
    engine.setKeyLockMode(keyLockMode);
    if (const char* rubberBand = std::getenv("SORVANE_JACK_RUN_RUBBERBAND")) {
        const RubberBandEngine chosen =
            std::string(rubberBand) == "finer" ? RubberBandEngine::Finer : RubberBandEngine::Faster;
        for (int d = 0; d < kDecks; ++d) {
            auto player = static_cast<MixerDeckChannel&>(*deck.getChannel(d)).getTrackDeck()->getPlayer();
            if (auto* withDb = static_cast<TrackPlayerWithDB*>(player.get()); withDb && withDb->reader())
                withDb->reader()->module().setRubberBandEngine(chosen);
        }
    }
    const auto set = [&](int32_t id, int32_t channel, const ControlValue& v) {
        if (Control* c = controls.control(id)) c->setValue(channel, v, true);
    };
    set(EngineControl::kXFader, 0, ControlValue::fromFloat(0.5f));
    for (int d = 0; d < kDecks; ++d) {
        set(EngineControl::kVolumeFader, d, ControlValue::fromFloat(0.8f));
        set(EngineControl::kTempo, d, ControlValue::fromFloat(1.03f + 0.05f * float(d) / 3.0f));
        set(EngineControl::kKeyLock, d, ControlValue::fromInt(d < 2 ? 1 : 0));
        set(EngineControl::kDeckPlay, d, ControlValue::fromInt(1));
    }
    // The four effect units, one effect each on one deck each, inserted, at
    // mid settings and half wet, set through their controls as the panels
    // set them (single mode: the effect chosen by its place in the effect
    // list, knobs 1..3, dry/wet and the effect's on button).
    EffectsManager& fx = EffectsManager::instance();
    constexpr int32_t kUnitOn[kDecks] = {321, 322, 338, 339}; // "FX Unit N On", per deck
    constexpr int32_t kUnitRouting = 325;                      // insert (1) or send
    constexpr int32_t kFourUnits = 327;                        // units 3 and 4 in use
    constexpr int32_t kEffectSelect = 329;                     // single mode: the effect's place in the list
    constexpr int32_t kPanelMode = 335;                        // 0: single
    constexpr int32_t kSingleKnobs = 339;                      // + 1..3 the knobs, + 4 dry/wet
    constexpr int32_t kSingleButtons = 343;                    // + 4 the effect's on button
    const std::vector<int32_t> kUnitEffects = {Hcy::FX4::DelayType, Hcy::FX4::HyperverbType,
                                               Hcy::FX4::FlangerLFOType, Hcy::FX4::PhaserLFOType};
    fx.setSelection(kUnitEffects);
    set(kFourUnits, 0, ControlValue::fromInt(1));
    int unitsOn = 0;
    for (int u = 0; u < kDecks; ++u) {
        set(kPanelMode, u, ControlValue::fromInt(0));
        set(kUnitRouting, u, ControlValue::fromInt(1));
        set(kUnitOn[u], u, ControlValue::fromInt(1));
        set(kEffectSelect, u, ControlValue::fromInt(u + 1));
        for (int32_t knob = 1; knob <= 4; ++knob) set(kSingleKnobs + knob, u, ControlValue::fromFloat(0.5f));
        set(kSingleButtons + 4, u, ControlValue::fromInt(1));
        if (fx.firstUnit(uint32_t(u + 1))) ++unitsOn;
    }
    if (unitsOn != kDecks) result.why = "only " + std::to_string(unitsOn) + " effect units exist";
    engine.recording.startThread();
    engine.recording.recorder().startStop(true, false);

    XrunWatcher watcher;
    if (result.why.empty() && !watcher.open()) result.why = "the xrun watcher could not join the server";
    BareClient bare;
    if (result.why.empty() && !bare.open()) result.why = "the bare client could not join the server";
    bare.cycles.periodMicros = uint64_t(period) * 1000000u / kRate;
    Hcy::AB::LockedAudioDevice& device = audio.interface().currentDevice();
    const auto pumpGui = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            controls.updateControls(ControlManager::kUIList);
            world.manager->processCommits();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // The key-lock stretchers are made on the job thread once the decks run.
    pumpGui(1500);
    // The effects are made here, off the audio thread (the bench has no GUI
    // thread to hand a request from the audio thread to).
    for (int u = 0; u < kDecks; ++u) {
        const uint32_t kind = uint32_t(u + 1);
        fx.setUnitMode(kind, 0);
        fx.selectUnitEffect(kind, 0, kUnitEffects[size_t(u)]);
        // Knobs 1..3 and the single form's dry/wet (knob 4); the slot's on
        // button (0) and the single form's "Effect On" (4).
        for (uint32_t knob = 1; knob <= 4; ++knob) fx.setUnitSlotKnob(kind, 0, knob, 0.5f);
        fx.setUnitSlotButton(kind, 0, 0, 1);
        fx.setUnitSlotButton(kind, 0, 4, 1);
        fx.setUnitDryWet(kind, 0.5f);
        fx.setUnitOn(kind, true);
    }
    pumpGui(500);
    for (int u = 0; u < kDecks; ++u) {
        const FXUnit* unit = fx.firstUnit(uint32_t(u + 1));
        if (!unit || !unit->isOn() || unit->slotEffect(0) != kUnitEffects[size_t(u)])
            result.why = "effect unit " + std::to_string(u + 1) + " did not take its effect";
    }

    std::vector<uint32_t> allBlocks, allCpu, allUpdateCpu, allRecorderCpu;
    for (int round = 0; result.why.empty() && round < rounds; ++round) {
        for (bool engineTurn : {true, false}) {
            if (engineTurn) {
                bare.deactivate();
                if (!device.isRunning() && !device.start()) {
                    result.why = "the engine's device did not start again";
                    break;
                }
            } else {
                device.stop();
                if (!bare.activate()) {
                    result.why = "the bare client could not run";
                    break;
                }
            }
            // The graph settles after a client comes or goes.
            pumpGui(500);
            CycleCount& counter = engineTurn ? jack.cycles : bare.cycles;
            counter.reset();
            const uint64_t serverXruns0 = watcher.xruns.load();
            engine.timed = 0;
            const uint64_t cpu0 = processCpuMicros();
            const uint64_t wall0 = nowMicros();
            pumpGui(seconds * 1000);
            const uint64_t cpu = processCpuMicros() - cpu0;
            const uint64_t wall = nowMicros() - wall0;
            Window w{counter.cycles.load(), counter.xruns.load(), watcher.xruns.load() - serverXruns0,
                     wall ? 100.0 * double(cpu) / double(wall) : 0.0};
            (engineTurn ? result.engine : result.bare).push_back(w);
            if (engineTurn) {
                const size_t n = std::min(engine.timed.load(), kMaxBlockTimes);
                allBlocks.insert(allBlocks.end(), engine.blockTimes.begin(), engine.blockTimes.begin() + long(n));
                allCpu.insert(allCpu.end(), engine.cpuTimes.begin(), engine.cpuTimes.begin() + long(n));
                allUpdateCpu.insert(allUpdateCpu.end(), engine.updateCpuTimes.begin(),
                                    engine.updateCpuTimes.begin() + long(n));
                allRecorderCpu.insert(allRecorderCpu.end(), engine.recorderCpuTimes.begin(),
                                      engine.recorderCpuTimes.begin() + long(n));
            }
        }
    }
    device.stop();
    bare.deactivate();
    // What the engine did: each deck's position, its stretcher's mode, and
    // the recording.
    std::ostringstream state;
    for (int d = 0; d < kDecks; ++d) {
        auto player = static_cast<MixerDeckChannel&>(*deck.getChannel(d)).getTrackDeck()->getPlayer();
        auto* withDb = static_cast<TrackPlayerWithDB*>(player.get());
        state << (d ? ", " : "") << char('A' + d) << " at " << std::fixed;
        state.precision(1);
        state << (player ? player->positionSeconds() : -1.0) << " of "
              << (player && player->hasStream() ? player->trackLengthSeconds() : -1.0) << " s";
        if (withDb && withDb->reader())
        {
            const TimeStretchingModule::StepCounts steps = withDb->reader()->module().stepCounts();
            state << " (stretch mode " << withDb->reader()->module().lastModeRun() << "; steps on its helper "
                  << steps.onHelper << ", taken back " << steps.takenBack << ", waited for " << steps.waits << ")";
        }
    }
    state << "; effect units";
    for (int u = 0; u < kDecks; ++u) {
        const FXUnit* unit = fx.firstUnit(uint32_t(u + 1));
        const bool inserted = static_cast<MixerDeckChannel&>(*deck.getChannel(u)).isEffectInserted(u + 1);
        state << " " << (u + 1) << ":" << (unit && unit->isOn() ? "on" : "off") << ",effect "
              << (unit ? unit->slotEffect(0) : -2) << (inserted ? ",inserted on " : ",not on ") << char('A' + u);
    }
    state << "; recorded " << engine.recording.recorder().framesWritten() << " frames; audio thread: "
          << engine.audioAllocations.load() << " allocations and frees, " << engine.audioWaits.load()
          << " blocking waits; " << (jack_is_realtime(bare.client) ? "realtime" : "normal") << " scheduling";
    result.state = state.str();
    engine.recording.exit();
    for (int d = 0; d < kDecks; ++d) {
        if (auto player = static_cast<MixerDeckChannel&>(*deck.getChannel(d)).getTrackDeck()->getPlayer())
            player->unload();
    }
    deck.shutdown();
    audio.stopInterface();
    engine.audio = nullptr;
    if (!allBlocks.empty()) {
        std::sort(allBlocks.begin(), allBlocks.end());
        double sum = 0.0;
        for (uint32_t t : allBlocks) sum += t;
        result.blocks = allBlocks.size();
        result.blockMean = sum / double(allBlocks.size());
        result.blockP99 = allBlocks[std::min(allBlocks.size() - 1, size_t(double(allBlocks.size()) * 0.99))];
        result.blockMax = allBlocks.back();
        std::ostringstream top;
        for (size_t i = 0; i < std::min<size_t>(5, allBlocks.size()); ++i)
            top << (i ? " " : "") << allBlocks[allBlocks.size() - 1 - i];
        result.largest = top.str();
        const auto spread = [](std::vector<uint32_t>& v) {
            PeriodResult::Spread out;
            if (v.empty()) return out;
            std::sort(v.begin(), v.end());
            double sum = 0.0;
            for (uint32_t t : v) sum += t;
            out.mean = sum / double(v.size());
            out.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
            out.max = v.back();
            return out;
        };
        result.cpu = spread(allCpu);
        result.updateCpu = spread(allUpdateCpu);
        result.recorderCpu = spread(allRecorderCpu);
    }
    result.ran = result.why.empty();
    return result;
}

} // namespace

int main()
{
    const int seconds = envInt("SORVANE_JACK_RUN_SECONDS", 6);
    const int rounds = envInt("SORVANE_JACK_RUN_ROUNDS", 3);
    const int keyLockMode = envInt("SORVANE_JACK_RUN_KEYLOCK", 2) == 1 ? 1 : 2;
    std::vector<uint32_t> periods = {64, 128, 256};
    if (const char* text = std::getenv("SORVANE_JACK_RUN_PERIODS")) {
        periods.clear();
        std::stringstream list(text);
        for (std::string item; std::getline(list, item, ',');)
            if (const int p = std::atoi(item.c_str()); p > 0) periods.push_back(uint32_t(p));
    }
    Hcy::GP::initThreadFlagSlot();
    // Multi-core processing: off unless asked for (the program's default).
    const char* workers = std::getenv("SORVANE_JACK_RUN_WORKERS");
    AudioMixer::setRenderWorkerBaseCount(workers ? std::atoi(workers) : 0);
    Hcy::GP::registerStandardFileTypes();
    // The program's audio types: the stream factory chooses the FLAC and
    // Ogg readers by them.
    FileTypeTable::registerTypes();
    startMediaDecoders();
    startDeferredDeletion();

    TestSupport::TempDir folder;
    const Tracks tracks(folder.str());
    if (!tracks.ok) {
        std::printf("Jack run: the tracks could not be written\n");
        return 2;
    }
    const char* rubberBand = std::getenv("SORVANE_JACK_RUN_RUBBERBAND");
    std::printf("Jack run: %u Hz, windows of %d s, %d per client and period, engine and bare client in turn; "
                "four decks (WAV, MP3, FLAC, Ogg) at tempo 1.03-1.08, key lock (%s%s) on two, four effect units, "
                "the recorder on, "
                "render worker base count %d, stretcher steps %s\n",
                kRate, seconds, rounds, keyLockMode == 2 ? "high quality, Rubber Band " : "efficient",
                keyLockMode != 2 ? ""
                : rubberBand ? rubberBand
                : TimeStretchingModule::kDefaultEngine == RubberBandEngine::Faster ? "faster"
                                                                                     : "finer",
                AudioMixer::renderWorkerBaseCount(),
                std::getenv("SORVANE_JACK_RUN_STEPS_IN_BLOCK") && std::atoi(std::getenv("SORVANE_JACK_RUN_STEPS_IN_BLOCK")) == 1
                    ? "in the engine block"
                    : "on each deck's helper");
    std::fflush(stdout);

    RatioReporter reporter;
    bool ranAll = true;
    std::vector<PeriodResult> results;
    for (uint32_t period : periods) {
        PeriodResult r = runPeriod(period, tracks, seconds, rounds, keyLockMode);
        if (!r.ran) {
            std::printf("\n%u frames: not run (%s)\n", period, r.why.c_str());
            ranAll = false;
            continue;
        }
        const double engineXruns = r.medianServerXruns(r.engine);
        const double bareXruns = r.medianServerXruns(r.bare);
        const double ratio = (engineXruns + 1.0) / (bareXruns + 1.0);
        const double ownRatio = (r.medianXruns(r.engine) + 1.0) / (r.medianXruns(r.bare) + 1.0);
        const double budget = 1e6 * double(period) / double(kRate);
        std::printf("\n%u frames (%.0f us per period):\n", period, budget);
        std::printf("  engine       server xruns median %5.1f, own late cycles median %5.1f (%.2f per 10,000 "
                    "cycles)  CPU median %5.1f %%   windows (server,own/cycles) %s\n",
                    engineXruns, r.medianXruns(r.engine), r.medianPer10k(r.engine), r.medianCpu(r.engine),
                    r.spread(r.engine).c_str());
        std::printf("  bare client  server xruns median %5.1f, own late cycles median %5.1f (%.2f per 10,000 "
                    "cycles)  CPU median %5.1f %%   windows (server,own/cycles) %s\n",
                    bareXruns, r.medianXruns(r.bare), r.medianPer10k(r.bare), r.medianCpu(r.bare),
                    r.spread(r.bare).c_str());
        std::printf("  engine block (%llu blocks): mean %.0f us, p99 %.0f us, max %.0f us (largest: %s)\n",
                    (unsigned long long)r.blocks, r.blockMean, r.blockP99, r.blockMax, r.largest.c_str());
        std::printf("  engine block CPU time (audio thread): mean %.0f us, p99 %.0f us, max %.0f us; engine update "
                    "mean %.0f, p99 %.0f, max %.0f; recorder push mean %.1f, p99 %.0f, max %.0f\n",
                    r.cpu.mean, r.cpu.p99, r.cpu.max, r.updateCpu.mean, r.updateCpu.p99, r.updateCpu.max,
                    r.recorderCpu.mean, r.recorderCpu.p99, r.recorderCpu.max);
        std::printf("  engine state at the end: %s\n", r.state.c_str());
        const std::string at = std::to_string(period) + " frames: ";
        const double cpuRatio = RatioReporter::quotient(r.medianCpu(r.engine), r.medianCpu(r.bare));
        reporter.ratio(at + "server xruns, engine / bare client, (engine + 1) / (bare + 1)", ratio, Target::atMost(1.2),
                       Timing::None);
        reporter.ratio(at + "own late cycles, engine / bare client, (engine + 1) / (bare + 1)", ownRatio,
                       Target::reported(), Timing::None);
        reporter.ratio(at + "engine process CPU / bare client's (process CPU time over wall time)", cpuRatio,
                       Target::reported(), Timing::Cpu);
        reporter.ratio(at + "engine block p99 (half a period is the budget)", r.blockP99,
                       period == 256 ? Target::below(budget / 2.0) : Target::reported(), Timing::Wall, " us");
        reporter.ratio(at + "engine block p99, audio thread CPU time", r.cpu.p99, Target::reported(), Timing::Cpu,
                       " us");
        std::fflush(stdout);
    }
    stopDeferredDeletion();
    stopMediaDecoders();
    FileTypeTable::unregisterTypes();
    if (!ranAll) return 2;
    return reporter.allMet() ? 0 : 1;
}
