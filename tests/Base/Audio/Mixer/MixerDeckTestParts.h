#pragma once
// The mixer deck's parts as its tests build them: a channel whose stream
// plays a generated tone (a sine of known frequency and level, or silence)
// on a real transport, a loop recorder that sits idle unless a test moves
// its gains, and the factory that hands both to the mixer deck.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "libs/gp/DateTime.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Settings/AudioSettings.h"
#include "tests/Base/Audio/Mixer/NullHostInterface.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"

namespace MixerDeckTest {

// Mapped commands a channel owns that the mixer deck reads or writes.
constexpr int32_t kCommandMonitorCue = 65;
constexpr int32_t kCommandOnAir = 71;
// The adapter map of the mixer channels.
constexpr int32_t kChannelMap = 1;

// A buffered stream playing a sine of `amplitude` at `frequency` Hz on both
// sides (silence at amplitude 0), or what its source gives; the phase runs
// on from block to block.
class ToneStream : public BufferedMixerStream {
public:
    using BufferedMixerStream::BufferedMixerStream;

    void processBlock() override
    {
        if (onProcess) onProcess();
        AudioWavePair& work = getWorkBuffer();
        if (source) {
            source(work);
            return;
        }
        const float a = amplitude.load(std::memory_order_relaxed);
        const double step = 2.0 * M_PI * frequency / double(sampleRate() ? sampleRate() : 44100);
        for (uint32_t i = 0; i < work.frames(); ++i) {
            const float v = a * float(std::sin(phase));
            work.left()[i] = v;
            work.right()[i] = v;
            phase += step;
        }
        phase = std::fmod(phase, 2.0 * M_PI);
    }

    // Runs first in every block (set before blocks run).
    std::function<void()> onProcess;
    // Where set (before blocks run), fills each block in place of the tone.
    std::function<void(AudioWavePair&)> source;
    std::atomic<float> amplitude{0.0f};
    double frequency = 441.0;
    double phase = 0.0;
};

// A mixer deck channel of the tests: its node plays a tone, its live input
// reaches the node at `liveGain`, and the node is sent to the cue bus by its
// own "Monitor Cue" (as a channel's cue send does).
class ToneChannel : public MixerDeckChannelInterface {
public:
    explicit ToneChannel(const char16_t* name = u"Channel", int32_t mapChannel = -1)
        : node(name, name), owner(name, u"Test", nullptr), mapChannel(mapChannel)
    {
        transportRef.setTransportControl(&control);
        control.setRunning(true);
        transportRef.setSyncEnabled(false);
    }

    // ---- engine view ----
    Transport* transport() override { return &transportRef; }
    bool activeDeckIsTrackDeck() const override { return trackDeck; }
    int32_t activeDeckKind() const override { return trackDeck ? 0 : otherKind; }
    bool activeDeckHasContent() const override { return content; }
    bool isGraphNodeActive() const override { return nodeActive; }
    void reapplyTempo() override { ++reapplied; }

    // ---- element ----
    void update() override
    {
        ++updates;
        transportRef.update();
    }
    void refresh(uint32_t elapsedMs) override { refreshes.push_back(elapsedMs); }
    bool registerControls(ControlManager* controls) override
    {
        ++registrations;
        if (!controls) return false;
        owner.setManager(controls);
        owner.connect(kCommandMonitorCue, 1);
        owner.connect(kCommandOnAir, 1);
        if (mapChannel >= 0) controls->bindChannel(kChannelMap, uint32_t(mapChannel), &owner);
        return true;
    }
    void setSyncMaster(SyncUnit* master) override { transportRef.setMaster(master); syncMaster = master; }
    StereoLevelMeter& elementMeter() override { return meter; }

    // ---- mixer deck view ----
    MixerStream& stream() override { return node; }
    Controllable& controllable() override { return owner; }
    bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodes) override
    {
        attached = nodes;
        if (nodes.liveInput) graph.connect(nodes.liveInput, [this] { return liveGain.load(); }, &node);
        if (nodes.cueBus)
            graph.connect(&node, [this] { return float(owner.controlValue(kCommandMonitorCue).value_or(ControlValue()).toDouble()); },
                          nodes.cueBus);
        return true;
    }
    void installEffectInserts() override { ++insertsInstalled; }
    void setEffectInsert(int32_t unit, bool on) override
    {
        if (unit >= 1 && unit <= 4) inserts[size_t(unit - 1)].store(on);
    }
    void setPhaseSync(bool on) override { phaseSync = on; }
    // The kinds asked for, in order; the deck kind follows them (a channel
    // without live and sample decks is not modelled).
    void setDeckType(int32_t type) override
    {
        deckTypes[size_t(deckTypeCount++ % deckTypes.size())] = type;
        trackDeck = type == 0;
        if (type != 0) otherKind = type;
    }
    void registerSlots(ControlManager* registry, int32_t index) override
    {
        slotRegistry = registry;
        slotIndex = index;
    }
    void attachApplication(IAppBaseEngine* app, int32_t deck) override
    {
        application = app;
        applicationDeck = deck;
    }
    Controllable* trackDeckControls() override { return &trackDeckOwner; }
    int32_t crossfaderSide() const override { return side.load(); }
    void setCrossfaderSide(int32_t s) override
    {
        side.store(s == -1 ? CrossfaderLeft : s == 1 ? CrossfaderRight : CrossfaderNone);
    }
    SmartPtr<ContentEntry> loadedTrackEntry() const override { return entry; }
    std::shared_ptr<TrackPlayer> activeTrackPlayer() const override { return {}; }
    std::shared_ptr<SamplePlayer> findSampleSlot(const Controllable*) const override { return {}; }
    bool hasTrackDeck() const override { return withTrackDeck; }
    bool loadEntry(const SmartPtr<ContentEntry>& e, Controllable* requester) override
    {
        loadRequesters.push_back(requester);
        if (!loadSucceeds) return false;
        entry = e;
        return true;
    }
    void unloadActiveDeck(Controllable* requester) override
    {
        unloadRequesters.push_back(requester);
        entry = nullptr;
    }

    // "On Air" as the channel gain last wrote it (-1: never).
    float onAir() const { return float(owner.controlValue(kCommandOnAir).value_or(ControlValue::fromFloat(-1.0f)).toDouble()); }
    void setMonitorCue(bool on) { owner.setControlValue(kCommandMonitorCue, ControlValue::fromInt(on ? 1 : 0)); }

    // A loaded, playing deck of `bpm` at its phase.
    void play(double bpm, double phase = 0.0, double tempoSpeed = 1.0)
    {
        control.setRunning(true);
        control.setSpeed(tempoSpeed);
        transportRef.setReportedValue(bpm);
        transportRef.setPhase(phase);
        transportRef.setSpeed(tempoSpeed);
        transportRef.setTempoSpeed(tempoSpeed);
    }

    ToneStream node;
    Controllable owner;
    int32_t mapChannel;
    Transport transportRef;
    TransportControlInternal control;
    StereoLevelMeter meter;
    std::atomic<float> liveGain{0.0f};
    std::atomic<int32_t> side{CrossfaderNone};
    std::array<std::atomic<bool>, 4> inserts{}; // effect units 1..4
    SmartPtr<ContentEntry> entry;
    DeckNodeInfo attached;
    SyncUnit* syncMaster = nullptr;
    std::vector<uint32_t> refreshes;
    bool phaseSync = false;
    bool trackDeck = true;
    bool withTrackDeck = true;
    bool loadSucceeds = true;
    std::vector<Controllable*> loadRequesters;   // load thread
    std::vector<Controllable*> unloadRequesters; // load thread
    bool content = true;
    bool nodeActive = true;
    int reapplied = 0;
    int registrations = 0;
    int insertsInstalled = 0;
    uint64_t updates = 0;
    // setDeckType and registerSlots as asked (fixed storage: asked on the
    // audio thread too).
    std::array<int32_t, 16> deckTypes{};
    int deckTypeCount = 0;
    int32_t otherKind = 1; // the kind shown while not on the track deck
    ControlManager* slotRegistry = nullptr;
    int32_t slotIndex = -1;
    IAppBaseEngine* application = nullptr;
    int32_t applicationDeck = -1;
    Controllable trackDeckOwner{u"Track Deck", u"Test", nullptr};
};

// A loop recorder that records nothing: it passes the signal it sits on
// (passGain 1.0) and plays nothing back, unless a test sets its gains.
class IdleLoopRecorder : public LoopRecorderInterface {
public:
    IdleLoopRecorder() : input(u"Audio Sampler"), output(u"Loop Recorder") {}

    MixerStream& inputStream() override { return input; }
    MixerStream& outputStream() override { return output; }
    // Holds, records and plays nothing.
    bool refreshWanted() const override { return false; }
    float sourceGain(int32_t s) const override { return s == source.load() ? 1.0f : 0.0f; }
    float passGain() const override { return pass.load(); }
    float returnGain() const override { return back.load(); }
    float externalReturnGain() const override { return externalBack.load(); }
    void attachEngine(IAppBaseEngine* e) override { engine = e; }
    void setSampleRate(uint32_t rate) override { sampleRate = rate; }
    void setStateCallback(StateCallback cb, void* u) override
    {
        callback = cb;
        user = u;
    }
    void setMasterClock(float tempo, float phase) override
    {
        masterTempo = tempo;
        masterPhase = phase;
    }
    void processBlock(uint32_t frames) override
    {
        ++steps;
        lastFrames = frames;
    }
    float getBeatPosition() const override { return beatPosition; }
    int32_t getLoopBeats() const override { return loopBeats; }
    int32_t getUndoState() const override { return undoState; }
    int32_t getState() const override { return state; }
    bool isPlaying() const override { return playing; }
    // The controls' operations as asked (fixed fields: asked on the audio
    // thread too).
    void record(bool on) override { recording = on, ++recordCalls; }
    void stop(bool) override { recording = false, ++stops; }
    void setPlay(bool on) override { playOn = on, ++playCalls; }
    void deleteLoop() override { ++clears; }
    void setSizeIndex(int32_t index) override { sizeIndex = index; }
    void setSource(int32_t s) override { source.store(s); }
    void setDryWet(float wet) override { dryWet = wet; }
    bool switchBuffer() override
    {
        ++bufferSwitches;
        return true;
    }
    bool playFlag() const override { return playOn; }
    bool isLoopReady() const override { return recorded.load(); }
    // Counts the copy into the slot; fails when copyFails is set. With a
    // capture set, the slot loads it as the recorder's copy does.
    bool copyToSampleSlot(SamplePlayer& slot) override
    {
        copiedTo.store(&slot);
        copies.fetch_add(1);
        if (copyFails.load()) return false;
        return !capture || slot.loadCapture(*capture, 0, capture->getTotalFrames(), 120.0, captureTime);
    }
    void update() override { ++updates; }
    void refresh(uint32_t elapsedMs) override { refreshes.push_back(elapsedMs); }
    bool registerControls(ControlManager* controls) override { return controls != nullptr; }
    void setSyncMaster(SyncUnit* master) override { syncMaster = master; }
    StereoLevelMeter& elementMeter() override { return meter; }

    // Changes the state and tells the owner, as the recorder does.
    void changeState(int32_t s)
    {
        state = s;
        if (callback) callback(*this, s, user);
    }

    std::atomic<bool> recorded{false};
    std::atomic<bool> copyFails{false};
    std::atomic<SamplePlayer*> copiedTo{nullptr};
    // Set before the recorder is used.
    std::shared_ptr<MemoryAudioStream> capture;
    Hcy::GP::DateTime captureTime;
    std::atomic<int> copies{0};
    ToneStream input;
    ToneStream output;
    StereoLevelMeter meter;
    std::atomic<int32_t> source{0};
    std::atomic<float> pass{1.0f};
    std::atomic<float> back{0.0f};
    std::atomic<float> externalBack{0.0f};
    IAppBaseEngine* engine = nullptr;
    uint32_t sampleRate = 0;
    StateCallback callback = nullptr;
    void* user = nullptr;
    float masterTempo = 0.0f;
    float masterPhase = 0.0f;
    float beatPosition = 0.0f;
    int32_t loopBeats = 0;
    int32_t undoState = 0;
    int32_t state = 0;
    bool playing = false;
    bool recording = false;
    bool playOn = false;
    int recordCalls = 0;
    int playCalls = 0;
    int clears = 0;
    int stops = 0;
    int bufferSwitches = 0;
    int32_t sizeIndex = -1;
    float dryWet = -1.0f;
    uint64_t steps = 0;
    uint32_t lastFrames = 0;
    uint64_t updates = 0;
    std::vector<uint32_t> refreshes;
    SyncUnit* syncMaster = nullptr;
};

// Hands the mixer deck tone channels (bound to the mixer-channel map under
// their index) and an idle recorder, and keeps them for the test.
class TestParts : public MixerDeckParts {
public:
    std::shared_ptr<MixerDeckChannelInterface> createDeckChannel(int32_t index, const char16_t* name) const override
    {
        auto ch = std::make_shared<ToneChannel>(name, index);
        decks.push_back(ch);
        return ch;
    }
    std::shared_ptr<MixerDeckChannelInterface> createPreviewChannel() const override
    {
        preview = std::make_shared<ToneChannel>(u"Preview");
        return preview;
    }
    std::shared_ptr<LoopRecorderInterface> createLoopRecorder() const override
    {
        recorder = std::make_shared<IdleLoopRecorder>();
        return recorder;
    }

    mutable std::vector<std::shared_ptr<ToneChannel>> decks;
    mutable std::shared_ptr<ToneChannel> preview;
    mutable std::shared_ptr<IdleLoopRecorder> recorder;
};

// The engine object as the application embeds it, with the audio host and
// the audio settings the mixer deck reaches through it.
class DeckEngine : public SorvaneEngine {
public:
    explicit DeckEngine(std::unique_ptr<MixerDeck> deck) : SorvaneEngine(std::move(deck)) {}
    SorvaneAudio* getAudio() override { return audio; }
    AudioSettings* getAudioSettings() override { return settings; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return collection; }
    void onDeckLoaded(int32_t deck) override
    {
        if (deck >= 0 && deck < int32_t(deckLoaded.size())) deckLoaded[size_t(deck)].fetch_add(1);
    }
    void syncToMaster() override
    {
        masterSyncs.fetch_add(1);
        SorvaneEngine::syncToMaster();
    }
    MixerDeck& deck() { return *static_cast<MixerDeck*>(mixerDeck()); }

    SorvaneAudio* audio = nullptr;
    AudioSettings* settings = nullptr;
    SmartPtr<ContentCollectionMgr> collection;
    std::array<std::atomic<int>, 5> deckLoaded{}; // onDeckLoaded per channel (load thread)
    std::atomic<int> masterSyncs{0};
};

// The controls other owners register that the mixer deck reads and writes.
inline void registerOtherOwnersControls(ControlManager& c)
{
    using namespace EngineControl;
    const int E = ControlManager::kAudioList;
    const int G = ControlManager::kUIList;
    const auto I = [](int32_t v) { return ControlValue::fromInt(v); };
    const auto F = [](float v) { return ControlValue::fromFloat(v); };
    c.addControl(E, u"Master Tempo Tick", kMasterTempoTick, 1, 2, I(0), I(1), I(0));
    c.addControl(G, u"Microphone Source", kMicrophoneSource, 1, 3, I(-1), I(4), I(4));
    c.addControl(G, u"Input Level Left", kInputLevelLeft, 6, 0, F(0.0f), F(1.0f), F(0.0f));
    c.addControl(G, u"Input Level Right", kInputLevelRight, 6, 0, F(0.0f), F(1.0f), F(0.0f));
    c.addControl(G, u"Loop Recorder Record", kLoopRecorderRecord, 1, 2, I(0), I(1), I(0));
    c.addControl(G, u"BeatPosition", kLoopRecorderBeatPosition, 1, 0, F(0.0f), F(1.0f), F(0.0f));
    c.addControl(G, u"Undo State", kLoopRecorderUndoState, 1, 0, I(0), I(2), I(0));
    c.addControl(G, u"State", kLoopRecorderState, 1, 0, I(0), I(4), I(0));
    c.prepareUpdateLists();
}

// A mixer deck inside its engine, initialised and started by the audio host
// at 44100 Hz (128-frame blocks) without a device: the tests render blocks
// with processBlock and read the host's engine buffers.
struct DeckRig {
    explicit DeckRig(bool startNow = true) : engine(std::make_unique<MixerDeck>(parts))
    {
        engine.settings = &settings;
        registerOtherOwnersControls(*engine.getControls());
        deck().init();
        audio = std::make_unique<SorvaneAudio>(&engine, std::make_unique<HostTest::NullHostInterface>(
                                                            &engine, HostTest::pumpedDevice(128)));
        engine.audio = audio.get();
        if (startNow) audio->sampleRateChanged(44100);
    }
    ~DeckRig()
    {
        deck().shutdown();
        engine.audio = nullptr;
        audio.reset();
    }
    MixerDeck& deck() { return engine.deck(); }
    ToneChannel& channel(int32_t i) { return *parts.decks[size_t(i)]; }
    ToneChannel& preview() { return *parts.preview; }
    IdleLoopRecorder& recorder() { return *parts.recorder; }
    Control& control(int32_t id) { return *engine.getControls()->control(id); }
    void set(int32_t id, int32_t channel, const ControlValue& v) { control(id).setValue(channel, v, true); }
    AudioWavePair& out(int32_t k) { return audio->outputBuffer(uint32_t(k)); }
    AudioWavePair& in(int32_t k) { return audio->inputBuffer(uint32_t(k)); }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) deck().processBlock();
    }

    TestParts parts;
    AudioSettings settings;
    DeckEngine engine;
    std::unique_ptr<SorvaneAudio> audio;
};

// The largest magnitude on the left side of a block (from frame `from`).
inline float peak(const AudioWavePair& b, uint32_t from = 0)
{
    float p = 0.0f;
    for (uint32_t i = from; i < b.frames(); ++i) p = std::max(p, std::fabs(b.left()[i]));
    return p;
}
// Every frame of both sides holds v.
inline void fill(AudioWavePair& b, float left, float right)
{
    for (uint32_t i = 0; i < b.frames(); ++i) {
        b.left()[i] = left;
        b.right()[i] = right;
    }
}

} // namespace MixerDeckTest
