#pragma once
// The playback head of one player (a track player, a sample player, the
// analysis deck). It owns the player's AudioStreamLoader and
// TimeStretchingModule and turns the player's per-block state (speed and
// direction, key, key-lock mode, loop, hold, seeks) into one block of
// output: it decides when the playback chain restarts and cross-fades every
// restart over 64 frames, splits reads at loop ends, keeps the loader where
// the stretcher's run-ahead puts it, advances the play position and applies
// a speed-dependent gain.
//
// Positions are stream frames (doubles) at the stream's own rate; speeds are
// ratios (1.0 normal, negative backwards).
//
// Key-lock ranges: with the range flag set (the default; the setting
// "TimeStretch.KeyLockRange" = 1) key lock holds from 0.4x to 2x speed,
// stretching fully in 0.7..1.5 and folding back outside it; with it clear
// it holds up to 3x. Outside its range the head falls back to mode 0 with a
// 100 ms hold-off the player honours before switching key lock on again.
//
// A restart (direction change, start or stop, mode change, a loop jump the
// stretcher's run-ahead has already passed, a finished seek) renders 64
// frames of the old chain, resets the module, moves the loader without its
// own fade, cross-fades old into new, and blocks non-zero modes and pending
// loop jumps for 16 blocks.
//
// Threads: everything runs on the audio thread inside the player's render
// (no allocation, no blocking lock, no system call), except construction
// and setSampleRate (load thread, under the loader's locks) and refresh
// (the refresh thread's tick).

#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/SampleArray.h"
#include "Base/Audio/Streams/TimeStretchingModule.h"

#include <atomic>
#include <cstdint>

class JobThread;

// Told which stream ranges a reader played (the analysis deck). Audio thread.
class PlayedRangeSink {
public:
    virtual ~PlayedRangeSink() = default;
    virtual void playedRange(double first, double last) = 0;
};

class DeckStreamReader : public TimeStretchSource {
public:
    static constexpr uint32_t kFadeFrames = 64;
    static constexpr int32_t kRestartBlocks = 16;
    static constexpr uint32_t kMinimumLoopFrames = 32;
    static constexpr double kResyncFrames = 256.0;
    static constexpr double kMaximumCorrection = 0.005;
    static constexpr float kKeyLockHoldOffMs = 100.0f;
    static constexpr int32_t kUnlimitedRepeats = -1;

    // slots: 13 with cue slots, else 5; the main buffer is small on request.
    // `jobs` is where the module's enable and disable jobs run (null: the
    // process-wide generic job thread). Load thread.
    DeckStreamReader(PlayedRangeSink* owner, bool withCueSlots, bool smallMainBuffer, JobThread* jobs = nullptr);
    ~DeckStreamReader() override;
    DeckStreamReader(const DeckStreamReader&) = delete;
    DeckStreamReader& operator=(const DeckStreamReader&) = delete;

    // The key-lock range flag of every reader (set until settings say
    // otherwise).
    static void setKeyLockRangeFlag(bool set);
    static bool keyLockRangeFlag();

    // Load thread, after a stream was opened: its rate; the loop goes off,
    // speed and stretch start from 0, the module resets, and the head seeks
    // to frame 0.
    void setSampleRate(uint32_t rate);
    // The engine's rate (the player's output format).
    void setEngineSampleRate(double rate) { m_engineRate = rate; }
    // Refresh thread: posts a recorded key-lock switch to the job thread,
    // then decodes ahead (the loader's refresh step).
    void refresh(float elapsedMs);

    // Audio thread setters.
    void setSpeed(double speed);
    void setTempoMultiplier(double multiplier) { m_tempoMultiplier = multiplier; }
    void setKey(double key) { m_key = key; }
    // A non-zero mode only while no restart is counting down; 0 always.
    void setMode(int32_t mode);
    // Records key lock on or off; the refresh tick posts the job.
    void setTimeStretchEnabled(bool enabled) { m_module.setEnabled(enabled); }
    // how = 1 with key lock on and the head moving: seekWithLatency; any
    // other non-zero how then does nothing and returns how - 1. Otherwise
    // seekPlain. Returns 0 when it sought.
    int32_t seek(double position, int32_t how);
    void seekPlain(double position);
    // The loader jumps to where the stretcher's run-ahead puts the target;
    // the module is not reset, its anchor moves to the target.
    void seekWithLatency(double position);
    // Keeps the audible position across the change; end <= start turns the
    // loop off. The pass count starts again.
    void setLoop(double start, double end, int32_t repeatLimit, bool activate);
    bool isInLoop() const;
    void setHold(bool hold);
    // Key lock waits this long (ms) before it may switch on again.
    void setKeyLockHoldOff(float milliseconds) { m_keyLockHoldOff = milliseconds; }
    // Counts down the key-lock hold-off.
    void tickCountdown(float milliseconds);

    // Audio thread: one block of output into all of out's frames.
    void render(AudioWavePair& out);

    // TimeStretchSource. Audio thread.
    void readFrames(AudioWavePair& buffer, uint32_t frames) override;
    bool isReadingReverse() const override;
    double wrapLoop(double position, double delta) const override;

    // The speed-dependent output gain of a playback speed.
    static float gainCurve(double speed);

    AudioStreamLoader& loader() { return m_loader; }
    const AudioStreamLoader& loader() const { return m_loader; }
    TimeStretchingModule& module() { return m_module; }
    const TimeStretchingModule& module() const { return m_module; }

    // Any thread without the loader's lock (the engine's block hooks ask a
    // player's position while the load thread's unload seeks to 0).
    double position() const { return m_position.load(std::memory_order_relaxed); }
    double targetPosition() const { return m_target.load(std::memory_order_relaxed); }
    double speed() const { return m_speed; }
    double stretch() const { return m_stretch; }
    double key() const { return m_key; }
    int32_t mode() const { return m_mode; }
    bool isReverse() const { return m_reverse; }
    bool isSeekPending() const { return m_seekPending.load(std::memory_order_relaxed); }
    bool isLatencyJumpPending() const { return m_latencyJump; }
    bool isLoopJumpNeeded() const { return m_loopJumpNeeded; }
    double compensatedPosition() const { return m_compensatedPosition; }
    int32_t restartCountdown() const { return m_restartCountdown; }
    float keyLockHoldOff() const { return m_keyLockHoldOff; }
    float outputGain() const { return m_gain; }
    double previousRatio() const { return m_previousRatio; }
    double previousStretch() const { return m_previousStretch; }
    bool isLoopActive() const { return m_loopActive; }
    double loopStart() const { return m_loopStart; }
    double loopEnd() const { return m_loopEnd; }
    int32_t loopRepeatsDone() const { return m_loopRepeats; }
    bool isHolding() const { return m_hold; }
    double holdWindow() const { return m_holdWindow; }
    // Any thread: the load thread sets it when a file opens, the GUI and
    // audio threads turn positions into seconds with it.
    uint32_t streamSampleRate() const { return m_streamRate.load(std::memory_order_relaxed); }
    // Restarts carried out since construction.
    uint64_t restartCount() const { return m_restarts; }

private:
    struct Jump {
        bool found = false;
        bool loop = false; // a loop's end, not a hold or latency jump
        double distance = 0.0;
        double target = 0.0;
    };

    void computeRatios();
    bool needsRestart() const;
    void restart(int32_t outputRate);
    // The next place reading at `position` must jump from; `countLatency`
    // false for the played-range report.
    // In hold mode the hold position takes the target position.
    Jump nextJump(double position, bool countLatency);
    void reportPlayed(double advance);
    double syncCorrection(double ratio, double stretch, uint32_t frames);
    // Loops shorter than kMinimumLoopFrames play as that long.
    double loopLength() const;
    double playedLoopEnd() const { return m_loopStart + loopLength(); }
    double direction() const { return m_reverse ? -1.0 : 1.0; }
    // The ratio and stretch the module is given in its current mode.
    void foldStretch(double& ratio, double& stretch) const;
    void renderWith(AudioWavePair& out, double ratio, double stretch);

    PlayedRangeSink* m_owner;
    AudioStreamLoader m_loader;
    TimeStretchingModule m_module;
    bool m_restartFade = false;
    double m_engineRate = 44100.0;
    std::atomic<uint32_t> m_streamRate{44100};
    // The play position, the seek target and the seek-pending flag are read
    // outside the render: the load thread writes them under the loader's
    // open lock, the audio thread inside it, readers hold no lock.
    std::atomic<double> m_position{0.0};
    bool m_reverse = false;
    bool m_previousReverse = false;
    bool m_loopJumpNeeded = false;
    std::atomic<bool> m_seekPending{false};
    int32_t m_restartCountdown = 0;
    float m_gain = 1.0f;
    float m_keyLockHoldOff = 0.0f;
    double m_key = 1.0;
    double m_tempoMultiplier = 1.0;
    double m_speedSet = 0.0;
    double m_speed = 0.0;
    double m_stretch = 0.0;
    double m_previousRatio = 0.0;
    double m_previousStretch = 0.0;
    bool m_previousStopped = true;
    int32_t m_mode = 0;
    int32_t m_previousMode = 0;
    double m_loopStart = 0.0;
    // Set only with end > start.
    double m_loopEnd = 0.0;
    int32_t m_loopRepeatLimit = kUnlimitedRepeats;
    bool m_loopActive = false;
    // Passes of a limited loop: jumps the reads took, and wraps of the
    // play position (which trails the reads by the stretcher's run-ahead).
    int32_t m_loopRepeats = 0;
    int32_t m_audibleRepeats = 0;
    bool m_hold = false;
    double m_holdPosition = 0.0;
    std::atomic<double> m_target{0.0};
    double m_holdWindow = 4410.0;
    double m_compensatedPosition = 0.0;
    bool m_latencyJump = false;
    uint64_t m_restarts = 0;
    AudioWavePair m_fade;
    SampleArray m_ramp{kFadeFrames};

    static std::atomic<bool> s_keyLockRange;
};
