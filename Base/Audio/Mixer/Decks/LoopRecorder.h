#pragma once
// The loop recorder: records a loop of 4, 8, 16 or 32 beats of the master
// tempo from one of four sources ("Main" the mix before the recorder, "Cue"
// the cue bus, "Ext" the send return, "Aux" the microphone bus), starts it on
// the master clock's beat, plays it back in time through its own sample
// player ("Loop Recorder"), records further passes on top (overdubs, the
// older material fading by "LoopRecorder.OverdubDecay" percent per pass),
// undoes and redoes the last overdub, blends the loop with the live signal
// (dry/wet) and copies the loop into a sample slot.
//
// States: 0 empty, 1 loop held, 2 loop playing, 3 recording the first pass
// (waiting for the beat, then writing), 4 overdubbing. Every change is told
// to the state callback.
//
// Units: frames of the engine rate throughout; the loop player takes
// seconds. The pass fields count frames of the current pass: writeTarget
// (the loop plus a 64-frame tail, 0 while no pass is set up), writePos,
// preRoll (input already captured that belongs at the start: the beat has
// just gone by), skip (input to drop first: the beat is still to come, and
// "Ext" arrives late by "LoopRecorder.Latency" ms), carry (frames of the
// block that belong to the next pass), startCountdown (frames until the loop
// may play) and the frames written since the loader last re-read them.
//
// Threads: the control entry points (record, setPlay, deleteLoop,
// switchBuffer, setSizeIndex, setSource, setDryWet, stop) run on the GUI
// tick; processBlock, writeBlock, setMasterClock, update, the gains and the
// queries the mixer deck publishes on the audio thread (no allocation, no
// lock, no system call); refresh on the refresh thread; copyToSampleSlot on
// the load thread; setSampleRate, attachEngine and registerControls while
// blocks are suspended. The audio thread is the only writer of the pass
// fields: the GUI thread hands it a pass command (start a first pass, start
// an overdub, clear the pass, cancel the countdown) and stop waits for the
// step that carried the clear out. Only when no block runs does the GUI
// thread carry the commands out itself, under a gate the audio step
// try-enters. The loop's samples are shared with the loop player's loader
// (refresh thread) and the copies (GUI and load thread): every access to
// them is a relaxed atomic one.
//
// Memory: the samples of the loop, its undo copy and the overdub scratch
// (42 MB at 44.1 kHz) are made by the first recording at a rate, on the GUI
// thread, and handed to the audio thread, which takes them over before its
// next pass writes; until then the loop reads as silence. The loop player is
// set up with the loop buffer (its full length; its loader's rings, 5 MB) by
// the first recording too, on the GUI thread before the pass is handed over:
// while it loads, the audio and refresh threads' calls into the player
// (update, refresh, the position and playing queries) skip instead of
// racing with it: like the player's own render they try-enter its loader's
// open lock, which the load holds. An engine restart
// at another rate gives a player set up before the new buffer (blocks
// suspended).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Audio/Mixer/Decks/AudioSampler.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Controls/Controllable.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "libs/gp/DateTime.h"

class CallbackSink;
class JobThread;
class MemoryAudioStream;
class SamplePlayer;

class LoopRecorder : public IAppBaseSink, public Controllable, public LoopRecorderInterface {
public:
    static constexpr const char16_t* kName = u"Loop Recorder";
    static constexpr uint32_t kHistorySeconds = 32;
    static constexpr uint32_t kTailFrames = 64;
    static constexpr uint32_t kOverdubScratchFrames = 1048576;
    // The loader re-reads what was written once more than this many frames
    // have come in since it last did.
    static constexpr uint32_t kInvalidateFrames = 44099;
    // The tempo the loop player is set up with before the first loop.
    static constexpr double kPlayerTempo = 120.0;
    static constexpr std::array<int32_t, 4> kSizes{4, 8, 16, 32};
    static constexpr std::array<const char16_t*, 4> kSourceNames{u"Main", u"Cue", u"Ext", u"Aux"};
    static constexpr int32_t kSourceExt = 2;
    static constexpr const char* kLatencyKey = "LoopRecorder.Latency";
    static constexpr const char* kOverdubDecayKey = "LoopRecorder.OverdubDecay";
    static constexpr const char* kInvalidateTrace = "Invalidating stream from %d to %d.\n";

    enum State : int32_t { Empty = 0, Held = 1, Playing = 2, FirstPass = 3, Overdub = 4 };
    enum UndoState : int32_t { NoUndo = 0, UndoPossible = 1, RedoPossible = 2 };

    // The pass fields (see the opening comment).
    struct PassFields {
        int32_t writeTarget = 0;
        int32_t writePos = 0;
        int32_t preRoll = 0;
        int32_t skip = 0;
        int32_t carry = 0;
        int32_t startCountdown = 0;
        int32_t writtenSinceInvalidate = 0;
    };

    // `jobs` runs the loop player's key-lock jobs (null: the process-wide
    // job thread).
    explicit LoopRecorder(JobThread* jobs = nullptr);
    ~LoopRecorder() override;
    LoopRecorder(const LoopRecorder&) = delete;
    LoopRecorder& operator=(const LoopRecorder&) = delete;

    // ---- settings (the thread applying settings) ----
    // "LoopRecorder.Latency" (whole milliseconds) and
    // "LoopRecorder.OverdubDecay" (percent), when the store holds them.
    void readSettings(SettingsStore& store) override;

    // ---- LoopRecorderInterface ----
    MixerStream& inputStream() override;
    MixerStream& outputStream() override;
    float sourceGain(int32_t source) const override;
    float passGain() const override;
    float returnGain() const override;
    float externalReturnGain() const override { return wetGain(); }
    void attachEngine(IAppBaseEngine* engine) override;
    void setSampleRate(uint32_t sampleRate) override;
    void setStateCallback(StateCallback callback, void* user) override;
    void setMasterClock(float tempo, float phase) override;
    void processBlock(uint32_t frames) override;
    float getBeatPosition() const override;
    int32_t getLoopBeats() const override { return m_loopBeats.load(std::memory_order_relaxed); }
    int32_t getUndoState() const override { return m_undoState.load(std::memory_order_relaxed); }
    int32_t getState() const override { return m_state.load(std::memory_order_acquire); }
    bool refreshWanted() const override;
    bool restAllowed() const override;
    bool isPlaying() const override;
    void record(bool on) override;
    void stop(bool wait) override;
    void setPlay(bool on) override;
    void deleteLoop() override;
    void setSizeIndex(int32_t index) override;
    void setSource(int32_t source) override;
    void setDryWet(float x) override;
    bool switchBuffer() override;
    bool playFlag() const override { return m_playRequested.load(std::memory_order_relaxed); }
    bool isLoopReady() const override;
    bool copyToSampleSlot(SamplePlayer& player) override;

    // ---- MixerDeckElementInterface ----
    void update() override;
    void refresh(uint32_t elapsedMs) override;
    bool registerControls(ControlManager* controls) override;
    void setSyncMaster(SyncUnit* master) override;
    StereoLevelMeter& elementMeter() override { return m_meter; }

    // ---- audio thread ----
    // Writes `count` frames of the input history (the newest ones, `carry`
    // frames before the newest) into the loop at `position`, after dropping
    // `skip` frames; an overdub mixes them onto the loop, whose old content
    // keeps (1 - decay). The frames counted (0 while skipping).
    int32_t writeBlock(int32_t count, int32_t position);

    // ---- queries ----
    // frames of `beats` at the master tempo (0 without a usable tempo).
    uint32_t lengthFrames(int32_t beats) const;
    int32_t loopFrames() const { return m_loopFrames.load(std::memory_order_relaxed); }
    int32_t selectedBeats() const { return m_selectedBeats.load(std::memory_order_relaxed); }
    int32_t source() const { return m_source.load(std::memory_order_relaxed); }
    int32_t latencyMs() const { return m_latencyMs.load(std::memory_order_relaxed); }
    float overdubDecay() const { return m_overdubDecay.load(std::memory_order_relaxed); }
    float wetGain() const { return m_wetGain.load(std::memory_order_relaxed); }
    float dryWetPosition() const { return m_dryWetPosition.load(std::memory_order_relaxed); }
    bool isWriting() const { return m_writing.load(std::memory_order_acquire); }
    bool isOverdubMode() const { return m_overdubMode.load(std::memory_order_relaxed); }
    uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    // The pass fields as the last step left them, and as the last pass
    // command set them up. Any thread.
    PassFields passFields() const { return load(m_shownPass); }
    PassFields preparedPass() const { return load(m_shownPrepared); }
    Hcy::GP::DateTime recordStartTime() const;
    // Frame i of the loop (left, right); 0 outside it. Any thread.
    float loopSample(uint32_t frame, bool right) const;
    float undoSample(uint32_t frame, bool right) const;
    AudioSampler& sampler() { return *m_sampler; }
    // The loop's samples exist (the first recording at this rate made them
    // and the audio thread took them over). Any thread.
    bool holdsLoopSamples() const;
    SamplePlayer& loopPlayer() { return *m_loopPlayer; }
    // The refresh thread's part, for threads that write the traces the
    // audio thread left (refresh does it too).
    void flushTraces();

private:
    struct LoopBuffer;
    enum class PassCommand : uint8_t { StartFirstPass, StartOverdub, Clear, CancelCountdown };
    struct Command {
        PassCommand kind = PassCommand::Clear;
        uint32_t sequence = 0;
    };
    struct Trace {
        int32_t from = 0;
        int32_t to = 0;
    };
    // The pass fields for other threads (and for the audio thread's own
    // queries outside the step): whoever works on the pass under the gate
    // shows them here before it leaves.
    using ShownPass = std::array<std::atomic<int32_t>, 7>;
    static void show(ShownPass& shown, const PassFields& p);
    static PassFields load(const ShownPass& shown);

    void setState(int32_t state);
    // onAudioThread: called by the per-block step (the countdown); else the
    // countdown is cancelled through a pass command.
    void setPlaying(bool on, bool onAudioThread);
    void startPass(bool overdub);
    // GUI thread (or blocks suspended): loads the loop buffer into the
    // player when it needs it; whether the player holds the buffer.
    bool connectPlayer();
    // Any thread but the loader: the player's own entry (tried, never
    // waited for); false, and the caller leaves the player alone, while
    // connectPlayer loads it; else leavePlayer follows.
    bool enterPlayer() const;
    void leavePlayer() const;
    // GUI thread, empty state: makes the samples of the loop buffers and
    // the overdub scratch once per rate and hands them to the audio thread;
    // false when the heap refuses them.
    bool makeBuffers();
    // Audio thread, before the pass writes: takes over what makeBuffers
    // handed over (pointers only).
    void takeBuffers();
    // GUI thread: hands a pass command to the audio thread; the command's
    // sequence number.
    uint32_t post(PassCommand kind);
    // Waits until the step carried out the command of that number, or,
    // while no block runs, carries the commands out here.
    void waitServed(uint32_t sequence);
    // The consumer of the pass commands (audio thread, or the GUI thread
    // holding the gate).
    void serveCommands();
    void apply(PassCommand kind);
    void preparePass(bool overdub);
    void clearPass() { m_pass = PassFields(); }
    // Audio thread: the write loop and the countdown of one block.
    void step(int32_t frames);
    // The loader re-reads frames from .. to - 1; the trace is written at once
    // (GUI thread) or left for the refresh thread (audio thread, or whoever
    // holds the gate).
    void invalidate(int32_t from, int32_t to, bool onAudioThread);
    // The whole loop and the frames past its end.
    void invalidateWhole(bool onAudioThread);
    // The loader re-reads the frames past the loop's end that copy its
    // frames from .. to - 1 (no trace).
    void rereadTail(int32_t from, int32_t to);
    // Under the gate: the loader re-reads what the pass wrote since it last
    // did (the part before 0 from the end, wrapAt), trace queued.
    void rereadWritten(int32_t wrapAt);

    // ---- links ----
    IAppBaseEngine* m_engine = nullptr;
    CallbackSink* m_appSinks = nullptr;
    StateCallback m_stateCallback = nullptr;
    void* m_stateUser = nullptr;

    // ---- state (written by the GUI thread and the audio thread) ----
    std::atomic<uint32_t> m_sampleRate{0};
    std::atomic<int32_t> m_latencyMs{0};
    std::atomic<int32_t> m_source{0};
    std::atomic<bool> m_overdubMode{false};
    std::atomic<int32_t> m_state{Empty};
    std::atomic<int32_t> m_undoState{NoUndo};
    std::atomic<bool> m_loopReady{false};
    std::atomic<bool> m_playRequested{false};
    std::atomic<bool> m_playing{false};
    std::atomic<int32_t> m_loopBeats{0};
    std::atomic<int32_t> m_selectedBeats{kSizes[0]};
    std::atomic<int32_t> m_loopFrames{0};
    std::atomic<float> m_dryWetPosition{0.5f};
    std::atomic<float> m_dryGain{1.0f};
    std::atomic<float> m_wetCrossGain{1.0f};
    std::atomic<float> m_wetGain{0.0f};
    std::atomic<float> m_overdubDecay{0.0f};
    std::atomic<float> m_masterTempo{0.0f};
    std::atomic<float> m_masterPhase{0.0f};
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_playerNeedsSetup{true};
    // The first recording asked for the player (from then on every rate's
    // buffer is loaded into it).
    std::atomic<bool> m_playerWanted{false};
    std::atomic<bool> m_controlsAttached{false};

    // ---- the pass (audio thread; see the opening comment) ----
    PassFields m_pass;
    ShownPass m_shownPass{};
    ShownPass m_shownPrepared{};
    Hcy::GP::PreAllocatedAtomicQueue<Command> m_commands;
    std::atomic<uint32_t> m_posted{0};
    std::atomic<uint32_t> m_served{0};
    // Set while a step (or the GUI thread standing in for one) works on the
    // pass fields.
    std::atomic<bool> m_gate{false};
    // Counts steps: stop tells from it whether blocks run.
    std::atomic<uint64_t> m_steps{0};
    Hcy::GP::PreAllocatedAtomicQueue<Trace> m_traces;
    std::mutex m_traceLock; // the writers of the traces (not the audio thread)

    // ---- buffers ----
    std::shared_ptr<AudioSampler> m_sampler;
    std::shared_ptr<SamplePlayer> m_loopPlayer;
    std::shared_ptr<LoopBuffer> m_recordBuffer;
    std::shared_ptr<LoopBuffer> m_undoBuffer;
    // The samples made off the audio thread: left in m_handOver, then
    // m_handOverReady set (release); the audio thread moves them into the
    // buffers and the scratch and clears the flag. Each side touches the
    // slot only while the flag is its own; setSampleRate (blocks
    // suspended) empties it.
    struct Storage {
        std::unique_ptr<float[]> record[2];
        std::unique_ptr<float[]> undo[2];
        std::unique_ptr<float[]> scratch[2];
    };
    Storage m_handOver;
    std::atomic<bool> m_handOverReady{false};
    // makeBuffers has handed this rate's samples over (GUI thread).
    std::atomic<bool> m_buffersMade{false};
    // The overdub scratch (audio thread), kOverdubScratchFrames once taken over.
    std::unique_ptr<float[]> m_scratch[2];
    uint32_t m_scratchFrames = 0;
    // Guards the buffers' replacement against the load thread's copy, and
    // the start time.
    mutable std::mutex m_bufferLock;
    Hcy::GP::DateTime m_recordStartTime;
    StereoLevelMeter m_meter;
};
