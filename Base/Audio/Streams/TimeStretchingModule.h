#pragma once
// The time-stretch stage of a deck's playback head. Per audio block the
// reader asks for N output frames at a resample ratio and a stretch factor;
// the module pulls the input frames it needs from its source, optionally
// runs them through a time-stretcher, and resamples the result into the
// output buffer.
//
// Modes: 0 only resamples (tempo and pitch move together). With key lock on
// the stretcher changes the duration by the stretch factor s and the
// resampler (ratio = speed x s) restores the tempo, so the stream is
// consumed at `speed` frames per output frame while the pitch moves by the
// ratio alone. Mode 1 stretches with SoundTouch (256-frame chunks in,
// frames pulled out), mode 4 with Rubber Band (the input size it asks for,
// one processing step per call, the next chunk's step begun as the previous
// chunk's output starts to play). The step runs on a helper thread of the
// module while that output plays, and the block that first needs its output
// waits for it: a block's cost no longer holds a whole step, so the engine
// block fits small device periods, and the samples are those of the step
// run in place.
//
// Position: the output accumulator counts the stream frames the audible
// output stands for (each stretched frame is 1 / s input frames), so the
// stretcher's run-ahead is known exactly: getLatency = input frames read -
// |accumulator|.
//
// Threads:
// - audio thread: process, reset, the setters, setEnabled (which only
//   records the request) and the position queries: no allocation, no
//   blocking lock, no system call. The stretchers are used under the module
//   lock, which the audio thread only try-enters: a busy lock (a job making
//   or dropping the stretchers) gives a plain-resampled block.
// - refresh thread: postRequestedJob posts a recorded enable or disable to
//   the generic job thread, where the stretchers are made or destroyed.
// - load thread: setSampleRate re-makes existing stretchers for a new rate.
// - step helper (one per module with a mode 4 stretcher, made and ended
//   with it): runs the step the audio thread handed over, at the audio
//   thread's scheduling; whoever changes the stretchers under the lock
//   first waits for the step.
// Construction and destruction are on the owner's thread (the load thread).

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/ScaleFreqData.h"
#include "Base/Audio/Streams/TimeStretchers.h"

#include <atomic>
#include <cstdint>
#include <memory>

class JobThread;
namespace Hcy::GP {
class CriticalSection;
}

// Where the module's input comes from: the deck stream reader.
class TimeStretchSource {
public:
    virtual ~TimeStretchSource() = default;
    // Audio thread: `frames` frames into buffer frames 0.. (cut to its size).
    virtual void readFrames(AudioWavePair& buffer, uint32_t frames) = 0;
    // Audio thread: the source is read backwards.
    virtual bool isReadingReverse() const = 0;
    // position + delta, wrapped into the active loop as playback would.
    virtual double wrapLoop(double position, double delta) const = 0;
};

class TimeStretchingModule {
public:
    enum Mode : int32_t {
        Plain = 0,
        SoundTouchMode = 1, // the efficient stretcher
        RubberBandMode = 4, // the high-quality stretcher
    };
    // The most input frames one block reads (a block asking more plays the
    // frames it can feed, then silence), and the input buffer of the
    // stretching modes, made with the first stretchers.
    static constexpr uint32_t kInputFrames = 32768;
    // The plain mode's input buffer, made with the module: a block reads
    // its input through it in pieces of at most this many frames.
    static constexpr uint32_t kPlainInputFrames = 4096;
    static constexpr uint32_t kStepBufferFrames = 16384;
    static constexpr double kMinimumFactor = 0.1;
    static constexpr double kMaximumFactor = 10.0;
    // The Rubber Band engine of mode 4 on a live deck: the faster (R2)
    // engine in real-time mode (with mixed transients, see TimeStretchers).
    // A live deck must fit every block into the device period, not only keep
    // up on average: in TimeStretchBench's live case (139-frame blocks at
    // 48 kHz) the finer (R3) engine worked in every block, about 0.63 ms
    // each, 0.68 ms at the 99th percentile, where the faster one copied
    // buffered output in most blocks and took 0.31 ms at the 99th percentile
    // for its steps. With two key-locked decks of four on a Jack server
    // (JackRunBench) the finer engine made the engine block 1.0 ms on
    // average and 2.7 ms at the 99th percentile, more than half a 256-frame
    // period; the faster one 0.35 ms and 1.1 ms. The finer engine stays
    // available per module (setRubberBandEngine) where no period binds.
    static constexpr RubberBandEngine kDefaultEngine = RubberBandEngine::Faster;

    // `jobs`: where enable and disable jobs run; null = the process-wide
    // generic job thread (ASyncJobThread). Allocates the plain mode's input
    // buffer (32 KB); the stretching modes' input and step buffers (512 KB)
    // come with the first stretchers, made by the job thread when key lock
    // is first asked for, so a deck that never locks its key holds none.
    explicit TimeStretchingModule(TimeStretchSource& source, JobThread* jobs = nullptr);
    ~TimeStretchingModule();
    TimeStretchingModule(const TimeStretchingModule&) = delete;
    TimeStretchingModule& operator=(const TimeStretchingModule&) = delete;

    // Any thread, the audio thread included: records key lock on or off.
    // Nothing when it is what was last asked for. Enabling clears the ready
    // flag until the job has run; disabling marks a disable as requested.
    void setEnabled(bool enabled);
    // Not the audio thread (the refresh tick): posts the recorded request,
    // if any, to the job thread. True when one was posted.
    bool postRequestedJob();
    // The last enable or disable job has run.
    bool isReady() const;
    // The stretchers exist.
    bool isEnabled() const;
    bool isDisableRequested() const { return m_disableRequested.load(std::memory_order_relaxed); }
    // Before the first enable: which Rubber Band engine mode 4 makes.
    void setRubberBandEngine(RubberBandEngine engine);
    // Before the first enable: whether mode 4's steps run on the module's
    // helper thread (the default) or on the audio thread, in the block that
    // begins them. The samples are the same either way.
    void setStepsOffAudioThread(bool off);
    // Of the steps handed to the helper thread: those it ran, those the
    // audio thread took back (not begun when their output was due), and
    // how often the audio thread waited for one the helper was running.
    // Counted since the stretchers were last made; not the audio thread
    // (takes the module lock).
    struct StepCounts {
        uint64_t onHelper = 0;
        uint64_t takenBack = 0;
        uint64_t waits = 0;
    };
    StepCounts stepCounts() const;

    // Load thread, under the module lock: a new rate re-makes the existing
    // stretchers for it (and resets the module when enabled).
    void setSampleRate(uint32_t rate);
    uint32_t sampleRate() const { return m_sampleRate; }
    // Audio thread (set by the reader at a restart).
    void setMode(int32_t mode) { m_mode = mode; }
    int32_t mode() const { return m_mode; }

    // Audio thread: resampler states, position bookkeeping and stretch
    // factor back to their start; the stretchers are emptied before their
    // next block (once, however many resets come between).
    void reset();
    // Audio thread: clamped to [0.1, 10]; nothing when unchanged.
    void setStretchFactor(double factor);
    void setResampleRatio(double ratio) { m_resampleRatio = ratio; }
    double stretchFactor() const { return m_stretchFactor; }
    double resampleRatio() const { return m_resampleRatio; }
    // The stretch factor of the output now playing.
    float factorInEffect() const { return m_factorInEffect; }

    // Audio thread: the audible position from now on counts from `position`.
    void setAnchor(double position);
    // The audible stream position (loop-aware).
    double getPosition() const;
    // Input frames read but not yet audible.
    double getLatency() const;

    // Audio thread: fills the buffer's frames with the stream at the set
    // ratio and factor.
    void process(AudioWavePair& out);

    // The module lock: jobs and the load thread hold it while they change
    // the stretchers; the audio thread only try-enters it.
    Hcy::GP::CriticalSection& lock();

    uint32_t inputFrames() const { return m_inputFrames; }
    // Frames of mode 4's step buffers: 0 until the first stretchers were
    // made. Not the audio thread (takes the module lock).
    uint32_t stepBufferFrames() const;
    // Frames of the stretching modes' input buffer: 0 until the first
    // stretchers were made. Not the audio thread (takes the module lock).
    uint32_t keyLockInputFrames() const;
    double outputAccumulator() const { return m_outputAccumulator; }
    // The mode the last process ran in (0 when the lock was busy or the
    // stretcher missing).
    int32_t lastModeRun() const { return m_lastModeRun; }

private:
    struct Stretchers;

    // The accumulator without the mode-4 output not yet played.
    double audibleAccumulator() const;
    uint32_t processPlain(uint32_t frames);
    // The plain mode's block: outputFrames frames into out from frame 0;
    // the frames written (fewer only at a ratio beyond any playing speed).
    uint32_t renderPlain(AudioWavePair& out, uint32_t outputFrames);
    void processSoundTouch(SoundTouchStretcher& stretcher, uint32_t frames, AudioWavePair& input);
    void processRubberBand(RubberBandStepStretcher& stretcher, uint32_t frames, AudioWavePair& input);

    TimeStretchSource& m_source;
    JobThread* m_jobs;
    std::shared_ptr<Stretchers> m_stretchers;

    // Requests (any thread) and the job's answers.
    std::atomic<bool> m_wanted{false};
    std::atomic<bool> m_postPending{false};
    std::atomic<bool> m_disableRequested{false};

    // Audio-thread state.
    bool m_firstChunkPending = true;
    bool m_inputNeeded = false;
    bool m_inputOnNextCopy = false;
    bool m_soundTouchResetDone = false;
    bool m_rubberBandResetDone = false;
    bool m_soundTouchResetPending = false;
    bool m_rubberBandResetPending = false;
    bool m_factorSet = false;
    uint32_t m_sampleRate = 44100;
    int32_t m_mode = Plain;
    int32_t m_lastModeRun = Plain;
    uint32_t m_outputBuffered = 0;
    uint32_t m_readOffset = 0;
    double m_anchorPosition = 0.0;
    double m_anchorAccumulator = 0.0;
    uint32_t m_inputFrames = 0;
    double m_outputAccumulator = 0.0;
    float m_factorInEffect = 1.0f;
    float m_nextFactor = 1.0f;
    double m_stretchFactor = -1.0;
    double m_resampleRatio = 1.0;
    AudioWavePair m_input;
    ScaleFreqData m_left;
    ScaleFreqData m_right;
};
