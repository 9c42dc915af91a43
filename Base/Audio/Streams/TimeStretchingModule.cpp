#include "Base/Audio/Streams/TimeStretchingModule.h"

#include "Base/Utils/JobThread.h"
#include "libs/gp/CriticalSection.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Mode 4's processing step on a thread of its own. The step is one library
// call over a whole hop of input, far longer than the blocks that only copy
// its output; its output is not wanted until the output before it has
// played, several engine blocks later at small blocks. So the audio thread
// feeds the input and hands the call over; the helper runs it at the audio
// thread's scheduling and floating-point mode (the same calls in the same
// order on the same stretcher: the same samples) and the audio thread waits
// for it only when the output is due. A step the helper has not taken yet
// by then the audio thread takes back and runs itself.
//
// Threads: post and finish on the audio thread (or a thread holding the
// module lock, with no block running), no lock or allocation: an atomic
// state word, the read of the calling thread's own scheduling, and the
// semaphore post that wakes the helper (an atomic increment, and a futex
// wake when it sleeps).
class StepHelper {
public:
    StepHelper()
    {
        sem_init(&m_wake, 0, 0);
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            sem_destroy(&m_wake);
            throw;
        }
    }
    ~StepHelper()
    {
        finish(true);
        m_stop.store(true, std::memory_order_release);
        sem_post(&m_wake);
        m_thread.join();
        sem_destroy(&m_wake);
    }
    StepHelper(const StepHelper&) = delete;
    StepHelper& operator=(const StepHelper&) = delete;

    // Audio thread, with no step outstanding: the step over `frames` frames
    // of left and right, which stay untouched until finish.
    void post(RubberBandStepStretcher& stretcher, const float* left, const float* right, uint32_t frames)
    {
        m_job.stretcher = &stretcher;
        m_job.left = left;
        m_job.right = right;
        m_job.frames = frames;
#if defined(__SSE__)
        m_job.floatingPointMode = _mm_getcsr();
#endif
        sched_param param{};
        int policy = SCHED_OTHER;
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
            m_job.policy = policy;
            m_job.priority = param.sched_priority;
        }
        m_state.store(kPosted, std::memory_order_release);
        sem_post(&m_wake);
    }
    // Returns once no step is outstanding; one the helper has not begun is
    // run here. `maySleep`: the caller is not the audio thread and yields
    // while it waits.
    void finish(bool maySleep = false)
    {
        int expected = kPosted;
        if (m_state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
            runJob();
            m_state.store(kIdle, std::memory_order_release);
            m_stepsTakenBack.store(m_stepsTakenBack.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        if (expected == kIdle) return;
        m_waits.store(m_waits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        while (m_state.load(std::memory_order_acquire) != kIdle) {
            if (maySleep)
                std::this_thread::yield();
            else
                pause();
        }
    }
    // Any thread: steps the helper ran, steps taken back (run by the caller
    // of finish), and finishes that waited for the helper.
    TimeStretchingModule::StepCounts counts() const
    {
        return {m_stepsRun.load(std::memory_order_relaxed), m_stepsTakenBack.load(std::memory_order_relaxed),
                m_waits.load(std::memory_order_relaxed)};
    }

private:
    enum : int { kIdle = 0, kPosted = 1, kRunning = 2 };
    struct Job {
        RubberBandStepStretcher* stretcher = nullptr;
        const float* left = nullptr;
        const float* right = nullptr;
        uint32_t frames = 0;
        uint32_t floatingPointMode = 0;
        int policy = SCHED_OTHER;
        int priority = 0;
    };

    static void pause()
    {
#if defined(__SSE__)
        _mm_pause();
#endif
    }
    void runJob() { m_job.stretcher->process(m_job.left, m_job.right, m_job.frames); }
    void run()
    {
        pthread_setname_np(pthread_self(), "StretchStep");
        int appliedPolicy = SCHED_OTHER;
        int appliedPriority = 0;
        for (;;) {
            while (sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            if (m_stop.load(std::memory_order_acquire)) return;
            int expected = kPosted;
            if (!m_state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) continue;
            // The audio thread may spin for this step: at its priority,
            // neither above it nor below.
            if (m_job.policy != appliedPolicy || m_job.priority != appliedPriority) {
                sched_param param{};
                param.sched_priority = m_job.priority;
                pthread_setschedparam(pthread_self(), m_job.policy, &param);
                appliedPolicy = m_job.policy;
                appliedPriority = m_job.priority;
            }
#if defined(__SSE__)
            _mm_setcsr(m_job.floatingPointMode);
#endif
            runJob();
            m_stepsRun.fetch_add(1, std::memory_order_relaxed);
            m_state.store(kIdle, std::memory_order_release);
        }
    }

    Job m_job;
    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_stepsRun{0};
    // Written by the one thread that finishes (the audio thread, or one
    // holding the module lock while no block runs).
    std::atomic<uint64_t> m_stepsTakenBack{0};
    std::atomic<uint64_t> m_waits{0};
    sem_t m_wake{};
    std::thread m_thread;
};

} // namespace

// What the module shares with its queued jobs. A job may still wait in the
// job thread's queue when the module is destroyed: it holds this block, sees
// `destroying` and returns, so it never reaches a module that is gone.
struct TimeStretchingModule::Stretchers {
    Hcy::GP::CriticalSection lock;
    std::atomic<bool> destroying{false};
    std::atomic<bool> enabled{false};
    std::atomic<bool> ready{true};
    // Under the lock.
    uint32_t sampleRate = 44100;
    RubberBandEngine engine = TimeStretchingModule::kDefaultEngine;
    bool stepsOffAudioThread = true;
    std::unique_ptr<SoundTouchStretcher> soundTouch;
    std::unique_ptr<RubberBandStepStretcher> rubberBand;
    // Runs mode 4's steps (null: the audio thread runs them). Made and
    // dropped with the stretcher; dropping it first finishes its step.
    std::unique_ptr<StepHelper> helper;
    // Mode 4's step buffers (256 KB) and the input of both stretching
    // modes (kInputFrames, 256 KB): made with the first stretchers, so a
    // module whose key lock never ran holds none; kept from then on, as the
    // output buffered in them outlives a disable.
    AudioWavePair stepInput;
    AudioWavePair stepOutput;
    AudioWavePair input;

    // Under the lock, not on the audio thread.
    void make()
    {
        // Without their input neither stretching mode can run.
        if (input.frames() < kInputFrames && !input.resize(kInputFrames)) return;
        if (!soundTouch) soundTouch = SoundTouchStretcher::create(sampleRate, kInputFrames);
        if (!rubberBand) rubberBand = RubberBandStepStretcher::create(sampleRate, engine, kStepBufferFrames);
        // Without both buffers mode 4 cannot run: its stretcher goes too.
        if (rubberBand && (!stepInput.resize(kStepBufferFrames) || !stepOutput.resize(kStepBufferFrames)))
            rubberBand.reset();
        // Without a thread for it the audio thread runs the steps itself.
        if (rubberBand && stepsOffAudioThread && !helper) {
            try {
                helper = std::make_unique<StepHelper>();
            } catch (const std::system_error&) {
            }
        }
    }
    void drop()
    {
        soundTouch.reset();
        helper.reset();
        rubberBand.reset();
    }
    // Under the lock: the outstanding step, if any, is done.
    void settleStep()
    {
        if (helper) helper->finish(true);
    }

    // The job thread's half of setEnabled.
    void runJob(bool enable, std::atomic<bool>* disableRequested)
    {
        if (destroying.load(std::memory_order_acquire)) return;
        Hcy::GP::CriticalSectionGuard guard(&lock);
        if (destroying.load(std::memory_order_acquire)) return;
        if (enable)
            make();
        else
            drop();
        enabled.store(enable, std::memory_order_release);
        if (!enable && disableRequested) disableRequested->store(false, std::memory_order_relaxed);
        ready.store(true, std::memory_order_release);
    }
};

TimeStretchingModule::TimeStretchingModule(TimeStretchSource& source, JobThread* jobs)
    : m_source(source), m_jobs(jobs), m_stretchers(std::make_shared<Stretchers>())
{
    m_input.resize(kPlainInputFrames);
    reset();
}

TimeStretchingModule::~TimeStretchingModule()
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    m_stretchers->destroying.store(true, std::memory_order_release);
    m_stretchers->drop();
}

void TimeStretchingModule::setEnabled(bool enabled)
{
    if (m_wanted.load(std::memory_order_relaxed) == enabled) return;
    m_wanted.store(enabled, std::memory_order_relaxed);
    if (enabled)
        m_stretchers->ready.store(false, std::memory_order_release);
    else
        m_disableRequested.store(true, std::memory_order_relaxed);
    m_postPending.store(true, std::memory_order_release);
}

bool TimeStretchingModule::postRequestedJob()
{
    if (!m_postPending.exchange(false, std::memory_order_acq_rel)) return false;
    JobThread* jobs = m_jobs ? m_jobs : ASyncJobThread::instance();
    if (!jobs) {
        // No job thread (yet): try again on the next tick.
        m_postPending.store(true, std::memory_order_release);
        return false;
    }
    const bool enable = m_wanted.load(std::memory_order_relaxed);
    // The job holds the shared block, not the module; the flag it clears
    // lives in the module, so it is only touched while the module exists
    // (the destructor marks the block under the lock the job takes).
    std::shared_ptr<Stretchers> stretchers = m_stretchers;
    std::atomic<bool>* disableRequested = &m_disableRequested;
    jobs->post([stretchers, enable, disableRequested] { stretchers->runJob(enable, disableRequested); });
    return true;
}

bool TimeStretchingModule::isReady() const { return m_stretchers->ready.load(std::memory_order_acquire); }

bool TimeStretchingModule::isEnabled() const { return m_stretchers->enabled.load(std::memory_order_acquire); }

void TimeStretchingModule::setRubberBandEngine(RubberBandEngine engine)
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    m_stretchers->engine = engine;
}

void TimeStretchingModule::setStepsOffAudioThread(bool off)
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    m_stretchers->stepsOffAudioThread = off;
}

TimeStretchingModule::StepCounts TimeStretchingModule::stepCounts() const
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    return m_stretchers->helper ? m_stretchers->helper->counts() : StepCounts{};
}

void TimeStretchingModule::setSampleRate(uint32_t rate)
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    if (rate == m_stretchers->sampleRate) return;
    m_stretchers->settleStep();
    m_stretchers->sampleRate = rate;
    m_sampleRate = rate;
    // Both libraries are bound to the rate they were made for.
    if (m_stretchers->rubberBand)
        m_stretchers->rubberBand = RubberBandStepStretcher::create(rate, m_stretchers->engine, kStepBufferFrames);
    if (m_stretchers->enabled.load(std::memory_order_relaxed)) {
        reset();
        m_stretchers->soundTouch = SoundTouchStretcher::create(rate, kInputFrames);
    }
}

void TimeStretchingModule::reset()
{
    m_left.reset();
    m_right.reset();
    m_anchorPosition = 0.0;
    m_outputAccumulator = 0.0;
    m_factorInEffect = 1.0f;
    m_nextFactor = 1.0f;
    m_stretchFactor = -1.0;
    m_firstChunkPending = true;
    m_inputNeeded = false;
    m_inputOnNextCopy = false;
    m_factorSet = false;
    m_outputBuffered = 0;
    m_anchorAccumulator = 0.0;
    m_readOffset = 0;
    m_inputFrames = 0;
    m_disableRequested.store(false, std::memory_order_relaxed);
    // The stretchers belong to the lock; they are emptied by the next block
    // that takes it. A stretcher untouched since its last reset needs none.
    if (!m_soundTouchResetDone) {
        m_soundTouchResetPending = true;
        m_soundTouchResetDone = true;
    }
    if (!m_rubberBandResetDone) {
        m_rubberBandResetPending = true;
        m_rubberBandResetDone = true;
    }
}

void TimeStretchingModule::setStretchFactor(double factor)
{
    factor = std::clamp(factor, kMinimumFactor, kMaximumFactor);
    if (factor == m_stretchFactor) return;
    m_stretchFactor = factor;
}

double TimeStretchingModule::audibleAccumulator() const
{
    if (m_mode == RubberBandMode && m_factorInEffect > 0.0f)
        return m_outputAccumulator - double(m_outputBuffered) / double(m_factorInEffect);
    return m_outputAccumulator;
}

void TimeStretchingModule::setAnchor(double position)
{
    m_anchorAccumulator = audibleAccumulator();
    m_anchorPosition = position;
}

double TimeStretchingModule::getPosition() const
{
    return m_source.wrapLoop(m_anchorPosition, audibleAccumulator() - m_anchorAccumulator);
}

double TimeStretchingModule::getLatency() const { return double(m_inputFrames) - std::fabs(audibleAccumulator()); }

uint32_t TimeStretchingModule::processPlain(uint32_t frames)
{
    m_source.readFrames(m_input, frames);
    m_inputFrames += frames;
    m_outputAccumulator += m_source.isReadingReverse() ? -double(frames) : double(frames);
    return frames;
}

void TimeStretchingModule::processSoundTouch(SoundTouchStretcher& stretcher, uint32_t frames, AudioWavePair& input)
{
    m_soundTouchResetDone = false;
    const float f = float(m_stretchFactor > 0.0 ? m_stretchFactor : 1.0);
    stretcher.setStretchFactor(f);
    m_factorInEffect = f;
    m_outputAccumulator += double(frames) / double(f);
    // Chunks go in until the stretcher holds the block. The bound only
    // matters when the library stops answering: enough chunks for a block
    // at the smallest factor, then silence.
    const uint32_t chunks = kInputFrames / SoundTouchStretcher::kChunkFrames * 4;
    for (uint32_t c = 0; c < chunks && stretcher.availableFrames() < frames; ++c) {
        m_source.readFrames(input, SoundTouchStretcher::kChunkFrames);
        m_inputFrames += SoundTouchStretcher::kChunkFrames;
        stretcher.put(input.left(), input.right(), SoundTouchStretcher::kChunkFrames);
    }
    const uint32_t got = stretcher.take(input.left(), input.right(), frames);
    if (got < frames) {
        std::memset(input.left() + got, 0, (frames - got) * sizeof(float));
        std::memset(input.right() + got, 0, (frames - got) * sizeof(float));
    }
}

void TimeStretchingModule::processRubberBand(RubberBandStepStretcher& stretcher, uint32_t frames,
                                             AudioWavePair& input)
{
    m_rubberBandResetDone = false;
    // Under the module lock, like the stretcher.
    AudioWavePair& stepInput = m_stretchers->stepInput;
    AudioWavePair& stepOutput = m_stretchers->stepOutput;
    StepHelper* helper = m_stretchers->helper.get();
    const double wanted = m_stretchFactor > 0.0 ? m_stretchFactor : 1.0;
    uint32_t filled = 0;
    // A pass either copies buffered output or feeds and runs the stretcher;
    // a stretcher that keeps answering nothing ends the block in silence.
    for (uint32_t pass = 0; filled < frames && pass < 256; ++pass) {
        // 1. Buffered output first.
        if (m_outputBuffered > 0) {
            const uint32_t k = std::min(frames - filled, m_outputBuffered);
            std::memcpy(input.left() + filled, stepOutput.left() + m_readOffset, k * sizeof(float));
            std::memcpy(input.right() + filled, stepOutput.right() + m_readOffset, k * sizeof(float));
            m_outputBuffered -= k;
            m_readOffset += k;
            filled += k;
            if (m_inputOnNextCopy) {
                m_inputOnNextCopy = false;
                m_inputNeeded = true;
            }
        }
        // 2. The first chunk after a reset: fed and run at once.
        if (m_firstChunkPending && m_outputBuffered == 0) {
            if (helper) helper->finish();
            const float f = float(stretcher.setStretchFactor(wanted));
            m_factorSet = true;
            m_factorInEffect = f;
            m_nextFactor = f;
            const uint32_t n = stretcher.requiredFrames();
            m_source.readFrames(stepOutput, n);
            m_inputFrames += n;
            stretcher.process(stepOutput.left(), stepOutput.right(), n);
            const uint32_t produced = stretcher.retrieve(stepOutput.left(), stepOutput.right(), kStepBufferFrames);
            m_outputBuffered = produced;
            m_readOffset = 0;
            m_outputAccumulator += double(produced) / double(f);
            m_firstChunkPending = false;
            if (produced > 0)
                m_inputOnNextCopy = true;
            else
                m_inputNeeded = true;
            continue;
        }
        // 3. The next chunk goes in while the current output plays: one
        //    library call, the whole processing step.
        if (m_inputNeeded) {
            if (!m_factorSet) m_nextFactor = float(stretcher.setStretchFactor(wanted));
            m_factorSet = false;
            const uint32_t n = stretcher.requiredFrames();
            m_source.readFrames(stepInput, n);
            m_inputFrames += n;
            if (helper)
                helper->post(stretcher, stepInput.left(), stepInput.right(), n);
            else
                stretcher.process(stepInput.left(), stepInput.right(), n);
            m_inputNeeded = false;
        }
        // 4. Dry: fetch what the step produced (once the helper is done
        //    with it).
        if (m_outputBuffered == 0) {
            if (helper) helper->finish();
            const uint32_t produced = stretcher.retrieve(stepOutput.left(), stepOutput.right(), kStepBufferFrames);
            m_outputBuffered = produced;
            m_readOffset = 0;
            m_factorInEffect = m_nextFactor;
            m_inputNeeded = true;
            m_outputAccumulator += double(produced) / double(m_factorInEffect);
        }
    }
    if (filled < frames) {
        std::memset(input.left() + filled, 0, (frames - filled) * sizeof(float));
        std::memset(input.right() + filled, 0, (frames - filled) * sizeof(float));
    }
}

Hcy::GP::CriticalSection& TimeStretchingModule::lock() { return m_stretchers->lock; }

uint32_t TimeStretchingModule::stepBufferFrames() const
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    return m_stretchers->stepInput.frames();
}

uint32_t TimeStretchingModule::keyLockInputFrames() const
{
    Hcy::GP::CriticalSectionGuard guard(&m_stretchers->lock);
    return m_stretchers->input.frames();
}

uint32_t TimeStretchingModule::renderPlain(AudioWavePair& out, uint32_t outputFrames)
{
    // In pieces whose input fits the plain buffer: the resampler carries its
    // phase and history from piece to piece, and the source is read on
    // where the last piece stopped, so the output is the one a single
    // piece over the whole input gives.
    ResampleRange range;
    while (range.outputIndex < outputFrames) {
        uint32_t k = outputFrames - range.outputIndex;
        uint32_t m = m_left.inputFramesFor(k);
        if (m > kPlainInputFrames) {
            // Over kPlainInputFrames input frames for a single output frame
            // (a ratio beyond any playing speed): the rest is silence.
            k = std::min(k, m_left.outputFramesFor(kPlainInputFrames));
            if (k == 0) break;
            m = m_left.inputFramesFor(k);
        }
        if (m > 0) processPlain(m);
        range.inputIndex = 0;
        range.outputCount = k;
        const uint32_t before = range.outputIndex;
        out.resample(range, m_input.left(), m_left, m_input.right(), m_right);
        if (range.outputIndex == before) break;
    }
    return range.outputIndex;
}

void TimeStretchingModule::process(AudioWavePair& out)
{
    const uint32_t n = out.frames();
    if (n == 0) return;
    Stretchers& s = *m_stretchers;
    const bool locked = s.lock.tryEnter();
    int32_t mode = locked && s.enabled.load(std::memory_order_acquire) ? m_mode : Plain;
    if (mode == SoundTouchMode && !s.soundTouch) mode = Plain;
    if (mode == RubberBandMode && !s.rubberBand) mode = Plain;
    if (mode != Plain && s.input.frames() < kInputFrames) mode = Plain;
    if (locked) {
        if (m_soundTouchResetPending && s.soundTouch) s.soundTouch->reset();
        if (m_rubberBandResetPending && s.rubberBand) {
            if (s.helper) s.helper->finish();
            s.rubberBand->reset();
        }
        m_soundTouchResetPending = m_soundTouchResetPending && !s.soundTouch;
        m_rubberBandResetPending = m_rubberBandResetPending && !s.rubberBand;
    }
    // A stretching mode that cannot run this block plays plain at the speed
    // itself (ratio / stretch), so the tempo holds and only the key slips.
    double ratio = m_resampleRatio;
    if (mode == Plain && m_mode != Plain && m_stretchFactor > 0.0) ratio /= m_stretchFactor;

    const double sourceRate = double(m_sampleRate);
    out.setupStep(m_left, sourceRate, ratio, false);
    out.setupStep(m_right, sourceRate, ratio, false);
    uint32_t outputFrames = n;
    uint32_t m = m_left.inputFramesFor(n);
    if (m > kInputFrames) {
        // More than the input buffer holds (an absurd ratio): the frames
        // it can feed, silence after them.
        outputFrames = std::min(n, m_left.outputFramesFor(kInputFrames));
        m = m_left.inputFramesFor(outputFrames);
    }
    m_lastModeRun = mode;
    if (mode != Plain) {
        // A stretching mode runs only under the lock, which keeps its input.
        AudioWavePair& input = s.input;
        if (m > 0) {
            if (mode == SoundTouchMode)
                processSoundTouch(*s.soundTouch, m, input);
            else
                processRubberBand(*s.rubberBand, m, input);
        }
        ResampleRange range;
        range.outputCount = outputFrames;
        out.resample(range, input.left(), m_left, input.right(), m_right);
        s.lock.leave();
    } else {
        if (locked) s.lock.leave();
        outputFrames = renderPlain(out, outputFrames);
    }
    if (outputFrames < n) { // only reached with an absurd ratio
        std::memset(out.left() + outputFrames, 0, (n - outputFrames) * sizeof(float));
        std::memset(out.right() + outputFrames, 0, (n - outputFrames) * sizeof(float));
    }
}
