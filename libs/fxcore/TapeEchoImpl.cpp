#include "libs/fxcore/TapeEchoImpl.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "libs/dsp/ExpTable.h"
#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kRampSeconds = 0.02f;

enum : int { Record = 0, Tone = 1, Freeze = 2, Output = 3 };
// Record: drive, dry into wet, feedback, playback level.
enum : int { Drive = 0, DryIntoWet = 1, Feedback = 2, PlaybackLevel = 3 };
// Tone: head gains, treble and bass shelf gains - 1.
enum : int { HeadLeft = 0, HeadRight = 1, Treble = 2, Bass = 3 };
// Freeze: (second head), freeze level, output scale.
enum : int { SecondHeadLeft = 0, SecondHeadRight = 1, FreezeLevel = 2, OutputScale = 3 };
// Output: wet, dry, output gains.
enum : int { WetGain = 0, DryGain = 1, OutputLeft = 2, OutputRight = 3 };

// Speed curve: 4.1666665 x 4^x Hz, a transit time of 240 .. 60 ms.
constexpr float kSlowestHz = 4.1666665f;
constexpr float kFastestHz = 16.666666f;
// Seconds of tape between the heads at speed 1.
constexpr float kHeadSeconds = 0.06f;

constexpr float kFeedbackScale = 0.65f;
// The level setting (0 .. 1) the output scale and drive are made from.
constexpr float kLevel = 0.5f;
// Drive multiple of D while the input records.
constexpr float kDriveFactor = 3.0f;
// Wet gain of a frozen loop while on.
constexpr float kFrozenWet = 0.8f;
// The curve's operating point, as a fraction of the table.
constexpr float kCurveBias = 0.581f;

constexpr float kLimiterHoldSeconds = 0.1f;
// The knee below which the limiter releases, as a share of the threshold.
constexpr float kKneeShare = 0.7f;

// Filter corners (Hz) through w = 6.283 / rate.
constexpr float kInputHighPassHz = 20.60f;   // pitch 16
constexpr float kRecordHighPass1Hz = 196.0f; // pitch 55
constexpr float kRecordHighPass2Hz = 98.0f;  // pitch 43
constexpr float kRecordLowPassHz = 9397.0f;  // pitch 122
// The record low-pass coefficient stays where the two-pole loop is still
// well damped at low rates.
constexpr float kRecordLowPassLimit = 1.0275115f;
constexpr float kRecordDamping = 0.92f;
constexpr float kDropoutSmoothingHz = 4.5885f; // pitch -10
constexpr float kDropoutHz = 6271.9f;          // pitch 115
constexpr float kBassHz = 146.83f;             // pitch 50
constexpr float kTrebleHz = 2793.83f;          // pitch 101
// Delay-factor servo per second.
constexpr float kServoPerSecond = 0.5f;
// Delay-factor correction per unit of speed mismatch: 2 / 0.06.
constexpr float kServoCorrection = 2.0f / 0.06f;

} // namespace

TapeEchoImpl::TapeEchoImpl()
{
    m_curve.prepare(true, kCurveBias, 1.0f, 0.0f, true);
    m_curveIndex = m_curve.operatingIndex();
    m_curveFraction = m_curve.operatingFraction();

    m_speedObject.setRanges(kSlowestHz, kFastestHz);
    m_speedObject.setCurve(Hcy::DSP::SyncHelper::CurveExponential, 2.0);
    m_speedObject.setSynced(false);

    m_outputScale = dbToGain(32.0f * kLevel - 8.0f);
    m_driveScale = 256.0f * 0.182f / m_outputScale;
    // 0 dB read from the shared table just short of its unity entry.
    m_threshold = Hcy::DSP::dbToGainTable().valueAt(1199.0 + 0.99201655, 0.0f);
    m_knee = kKneeShare * m_threshold;

    // The real tape comes with the host's sample rate; until then one
    // frame keeps every read in range.
    resizeTape(1);
    setRateConstants(m_sampleRate);
    applyAccel(0.3f);
    applyFeedback(0.0f);
    applyFilter(0.0f);
    applyFixedLevels();
    applyOn(false);
    setSpeed(0.0f);
    clearTape(m_tapeLength);
    reset();
}

TapeEchoImpl::~TapeEchoImpl() = default;

// ---- controls ----

void TapeEchoImpl::setGroupKnob(float k)
{
    m_groupKnob = k;
    if (m_groupForm) setSpeed(k);
}

void TapeEchoImpl::setSpeedKnob(float x)
{
    m_speedKnob = x;
    if (!m_groupForm) setSpeed(x);
}

void TapeEchoImpl::setFeedbackKnob(float x)
{
    m_feedbackKnob = x;
    if (!m_groupForm) applyFeedback(x);
}

void TapeEchoImpl::setFilterKnob(float x)
{
    m_filterKnob = x;
    if (!m_groupForm) applyFilter(x);
}

void TapeEchoImpl::setDryWetKnob(float x)
{
    m_dryWetKnob = x;
    if (!m_groupForm) applyDryWet(x);
}

void TapeEchoImpl::setGroupOn(int32_t b)
{
    m_groupOnButton = b;
    if (m_groupForm) applyInputMute(b <= 0);
}

void TapeEchoImpl::setAccel(int32_t b)
{
    m_accelButton = b;
    applyAccel(b > 0 ? 1.0f : 0.3f);
}

void TapeEchoImpl::setFreeze(int32_t b)
{
    m_freezeButton = b;
    applyFreeze(b > 0);
}

void TapeEchoImpl::setOn(int32_t b)
{
    m_onButton = b;
    if (!m_groupForm) applyOn(b > 0);
}

void TapeEchoImpl::setGroupMode(bool group)
{
    m_groupForm = group;
    if (group) {
        setSpeed(m_groupKnob);
        applyInputMute(m_groupOnButton <= 0);
        applyFeedback(0.5f);
        applyFilter(0.65f);
        applyDryWet(0.5f);
        applyAccel(0.3f);
        return;
    }
    applyAccel(m_accelButton > 0 ? 1.0f : 0.3f);
    applyFreeze(m_freezeButton > 0);
    applyOn(m_onButton > 0);
    setSpeed(m_speedKnob);
    applyFeedback(m_feedbackKnob);
    applyFilter(m_filterKnob);
    applyDryWet(m_dryWetKnob);
}

void TapeEchoImpl::setSpeed(float x)
{
    // A knob beyond its travel (or not a number) would run the tape at any
    // speed, or none.
    m_speed = x >= 0.0f ? std::min(x, 1.0f) : 0.0f;
    m_speedObject.setPosition(m_speed);
    const double hz = m_speedObject.getValue(0);
    const float b = hz != 0.0 ? float(double(kHeadSeconds) * hz) : 1.0f;
    m_speedTarget = b;
    m_delayBase = 1.0f / b;
}

void TapeEchoImpl::applyDryWet(float x)
{
    m_dryWetApplied = x;
    const float a = std::min(1.0f, 2.0f * (1.0f - x));
    const float crossWet = (2.0f - x) * x;
    float dry, dryIntoWet, wet;
    if (m_on && !m_frozen) {
        dry = dryIntoWet = a * a;
        wet = crossWet;
    } else if (m_on) {
        // A frozen loop alone.
        dry = dryIntoWet = 0.0f;
        wet = kFrozenWet;
    } else {
        dry = 1.0f;
        dryIntoWet = 0.0f;
        wet = crossWet;
    }
    m_params.setTarget(Output, DryGain, dry);
    m_params.setTarget(Output, WetGain, wet);
    m_params.setTarget(Record, DryIntoWet, dryIntoWet);
}

void TapeEchoImpl::applyInputMute(bool muted)
{
    m_inputMuted = muted;
    applyDrive();
}

void TapeEchoImpl::applyOn(bool on)
{
    m_on = on;
    m_inputMuted = !on;
    applyDrive();
    applyDryWet(m_dryWetApplied);
}

void TapeEchoImpl::applyFeedback(float x)
{
    // Kept while frozen, so that releasing freeze takes the knob's latest
    // value; the loop itself runs at unity until then.
    m_feedbackApplied = x;
    if (!m_frozen) m_params.setTarget(Record, Feedback, m_driveScale * kFeedbackScale * 1.4f * x);
}

void TapeEchoImpl::applyFilter(float x)
{
    m_filterApplied = x;
    // Bass from -20 dB (FILT 1) to +20 dB (FILT 0), its corner moved so the
    // shelf's midpoint stays at pitch 50.
    const float bass = dbToGain(40.0f * (1.0f - x) - 20.0f);
    m_params.setTarget(Tone, Bass, bass - 1.0f);
    const float bassLimit = bass < 1.0f ? 1.0f : 1.5f;
    m_bassCoefficient = std::min(bassLimit, m_w * kBassHz / ((bass + 1.0f) * 0.5f));
    // Treble from -20 dB (FILT 0) to +8 dB (FILT 1).
    const float treble = dbToGain(40.0f * (0.7f * x) - 20.0f);
    m_params.setTarget(Tone, Treble, treble - 1.0f);
    m_trebleCoefficient = std::min(std::min(2.0f * treble, 1.5f), (treble + 1.0f) * 0.5f * m_w * kTrebleHz);
}

void TapeEchoImpl::applyFreeze(bool frozen)
{
    m_frozen = frozen;
    applyDryWet(m_dryWetApplied);
    if (frozen) {
        // The tape re-records its playback unchanged.
        m_params.setTarget(Freeze, FreezeLevel, 1.0f);
        m_params.setTarget(Record, Feedback, 1.0f);
        return;
    }
    m_params.setTarget(Freeze, FreezeLevel, 0.0f);
    applyDrive();
}

void TapeEchoImpl::applyAccel(float x)
{
    m_accel = x;
    const float e = dbToGain(80.0f * x - 40.0f);
    m_motorRate = 1000.0f * dbToGain(80.0f * x - 100.909f);
    m_riseLimit = 0.34f * e;
    m_fallLimit = 0.18f * e;
}

// The record drive: the input records unless it is muted while off or
// frozen.
void TapeEchoImpl::applyDrive()
{
    const float factor = m_inputMuted && (!m_on || m_frozen) ? 0.0f : kDriveFactor;
    m_params.setTarget(Record, Drive, factor * m_driveScale);
    if (!m_frozen) m_params.setTarget(Record, Feedback, m_driveScale * kFeedbackScale * 1.4f * m_feedbackApplied);
    m_params.setTarget(Freeze, OutputScale, m_outputScale);
}

// The settings no control changes: one head at full gain, unity playback
// and output gains.
void TapeEchoImpl::applyFixedLevels()
{
    m_params.setTarget(Record, PlaybackLevel, 1.0f);
    m_params.setTarget(Tone, HeadLeft, 1.0f);
    m_params.setTarget(Tone, HeadRight, 1.0f);
    m_params.setTarget(Freeze, SecondHeadLeft, 0.0f);
    m_params.setTarget(Freeze, SecondHeadRight, 0.0f);
    m_params.setTarget(Output, OutputLeft, 1.0f);
    m_params.setTarget(Output, OutputRight, 1.0f);
    m_params.setTarget(Freeze, OutputScale, m_outputScale);
}

void TapeEchoImpl::setSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    setRateConstants(rate);
    // Twice the largest power of two within the rate: at least 1.3 s of
    // tape, more than the slowest transit time (240 ms) needs with room
    // for the servo's swings.
    const int32_t log2Rate = std::max(0, std::ilogb(rate));
    resizeTape(1u << std::min(log2Rate + 1, 24));
    m_speedObject.setSampleRate(rate);
    applyAccel(m_accel);
    applyFilter(m_filterApplied);
    applyFixedLevels();
    setSpeed(m_speed);
    clearTape(m_tapeLength);
}

void TapeEchoImpl::setRateConstants(float rate)
{
    m_sampleRate = rate;
    m_w = 6.283f / rate;
    m_headDistance = kHeadSeconds * rate;
    m_inputHighPass = std::min(1.0f, m_w * kInputHighPassHz);
    m_recordHighPass1 = std::min(1.0f, m_w * kRecordHighPass1Hz);
    m_recordHighPass2 = std::min(1.0f, m_w * kRecordHighPass2Hz);
    m_recordLowPass = std::min(kRecordLowPassLimit, m_w * kRecordLowPassHz);
    m_dropoutSmoothing = std::min(1.0f, m_w * kDropoutSmoothingHz);
    m_dropoutLevel = m_w * kDropoutHz;
    m_servoRate = kServoPerSecond / rate;
    m_params.setLength(rate, kRampSeconds);
    m_holdTicks = std::max(1, int32_t(std::lround(double(kLimiterHoldSeconds) * rate / kControlPeriod)));
    m_releaseFactor = 1.0f + 1.0f / rate;
}

void TapeEchoImpl::resizeTape(uint32_t length)
{
    if (length == m_tapeLength) return;
    m_tape.reset(new TapeFrame[length]);
    m_tapeLength = length;
    m_tapeMask = length - 1;
    m_write = 0;
    m_lastHeadOffset = 0;
}

// Silences the span frames up to and including the write index; their
// recording speed is the target, so the servo sees no mismatch there.
void TapeEchoImpl::clearTape(uint32_t span)
{
    const TapeFrame silent{0.0f, 0.0f, m_speedTarget, 0.0f};
    if (span >= m_tapeLength) {
        std::fill(m_tape.get(), m_tape.get() + m_tapeLength, silent);
        return;
    }
    for (uint32_t k = 0; k < span; ++k) m_tape[(m_write - k) & m_tapeMask] = silent;
}

void TapeEchoImpl::reset()
{
    m_limiterGain = 1.0f;
    m_holdCounter = 0;
    m_releaseMultiplier = 1.0f;
    for (int c = 0; c < 2; ++c) {
        m_inputState[c] = m_playback[c] = m_trebleState[c] = m_bassState[c] = 0.0f;
        m_record1[c] = m_record2[c] = m_band[c] = m_low[c] = m_saturated[c] = 0.0f;
    }
    m_dropout = 0.0f;
    m_playbackCoefficient = 0.0f;
    m_phi = m_delayBase;
    m_v = m_speedTarget;
    // Silence what the head read last and what it will read at the new
    // resting speed, whichever reaches further back: a speed set while the
    // effect was off must not bring back old tape.
    const float restingOffset = m_phi * m_headDistance;
    const int64_t resting = restingOffset < float(m_tapeLength) ? int64_t(restingOffset) + 2 : int64_t(m_tapeLength);
    const int64_t last = m_lastHeadOffset < 0 ? int64_t(m_tapeLength) : int64_t(m_lastHeadOffset) + 2;
    clearTape(uint32_t(std::min<int64_t>(std::max(resting, last), m_tapeLength)));
    m_clock.tickAtNextSample();
}

// ---- state ----

TapeEchoImpl::Levels TapeEchoImpl::targets() const
{
    const auto& p = m_params;
    return {p.target(Record, Drive),      p.target(Record, DryIntoWet),  p.target(Record, Feedback),
            p.target(Record, PlaybackLevel), p.target(Tone, HeadLeft),   p.target(Tone, HeadRight),
            p.target(Tone, Treble),       p.target(Tone, Bass),          p.target(Freeze, FreezeLevel),
            p.target(Freeze, OutputScale), p.target(Output, WetGain),    p.target(Output, DryGain),
            p.target(Output, OutputLeft), p.target(Output, OutputRight)};
}

TapeEchoImpl::Levels TapeEchoImpl::currents() const
{
    const auto& p = m_params;
    return {p.current(Record, Drive),      p.current(Record, DryIntoWet),  p.current(Record, Feedback),
            p.current(Record, PlaybackLevel), p.current(Tone, HeadLeft),   p.current(Tone, HeadRight),
            p.current(Tone, Treble),       p.current(Tone, Bass),          p.current(Freeze, FreezeLevel),
            p.current(Freeze, OutputScale), p.current(Output, WetGain),    p.current(Output, DryGain),
            p.current(Output, OutputLeft), p.current(Output, OutputRight)};
}

float TapeEchoImpl::saturate(float record, float outputScale) const
{
    // Table units around the operating point; the curve's ends hold
    // anything beyond them.
    const float lowest = -float(m_curveIndex);
    const float highest = float(TapeEcho::RE201::kEntries - 1 - m_curveIndex);
    const float u = std::max(lowest, std::min(record + m_curveFraction, highest));
    const float position = u + float(m_curveIndex);
    const int32_t j = int32_t(position); // position >= 0: truncation is the floor
    const auto& entry = m_curve.table()[j];
    return ((position - float(j)) * entry.slope + entry.value) * outputScale;
}

// ---- audio ----

void TapeEchoImpl::process(float* left, float* right, uint32_t frames)
{
    TapeFrame* const tape = m_tape.get();
    const uint32_t mask = m_tapeMask;
    const float perSecond = 1.0f / m_sampleRate;
    const float motorStep = m_motorRate * perSecond;
    const float riseStep = m_riseLimit * perSecond;
    const float fallStep = m_fallLimit * perSecond;

    for (uint32_t n = 0; n < frames; ++n) {
        const float in[2] = {left[n], right[n]};

        if (m_clock.advance()) {
            m_params.tick();
            // The limiter holds its gain for 0.1 s after the last loud
            // peak, then releases.
            if (m_holdCounter <= 0) m_releaseMultiplier = m_releaseFactor;
            else --m_holdCounter;
        }
        m_params.step();

        // Playback head: d frames behind the newest, read linearly toward
        // the older frame.
        const float d = m_phi * m_headDistance;
        const int32_t i = _mm_cvtt_ss2si(_mm_set_ss(d));
        const float f = d - float(i);
        const TapeFrame& newer = tape[(m_write - uint32_t(i)) & mask];
        const TapeFrame& older = tape[(m_write - uint32_t(i) - 1u) & mask];
        m_lastHeadOffset = i;
        const float head[2] = {newer.left + (older.left - newer.left) * f,
                               newer.right + (older.right - newer.right) * f};
        const float recordedSpeed = newer.speed + (older.speed - newer.speed) * f;
        const float played[2] = {head[0] * m_params.current(Tone, HeadLeft),
                                 head[1] * m_params.current(Tone, HeadRight)};

        const float freeze = m_params.current(Freeze, FreezeLevel);
        const float trebleGain = m_params.current(Tone, Treble);
        const float bassGain = m_params.current(Tone, Bass);
        const float playbackLevel = m_params.current(Record, PlaybackLevel);
        const float dryIntoWet = m_params.current(Record, DryIntoWet);
        const float feedback = m_params.current(Record, Feedback);
        const float drive = m_params.current(Record, Drive);
        const float scale = m_params.current(Freeze, OutputScale);

        float wetSignal[2], record[2];
        for (int c = 0; c < 2; ++c) {
            const float h = in[c] - m_inputState[c];
            m_inputState[c] += m_inputHighPass * h;

            m_playback[c] += m_playbackCoefficient * (played[c] - m_playback[c]);
            // Frozen, the tone control hears the head unfiltered.
            const float x = (1.0f - freeze) * m_playback[c] + freeze * played[c];

            const float t = x + trebleGain * (x - m_trebleState[c]);
            m_trebleState[c] += m_trebleCoefficient * (x - m_trebleState[c]);
            m_bassState[c] += m_bassCoefficient * (t - m_bassState[c]);
            const float y = t + bassGain * m_bassState[c];

            wetSignal[c] = y * playbackLevel + dryIntoWet * h;
            record[c] = m_playback[c] * feedback + drive * h;

            // Record equalisation of the previous frame's saturated signal:
            // two high-passes and a damped two-pole low-pass.
            const float e1 = m_saturated[c] - m_record1[c];
            m_record1[c] += m_recordHighPass1 * e1;
            const float e2 = e1 - m_record2[c];
            m_record2[c] += m_recordHighPass2 * e2;
            m_band[c] += m_recordLowPass * (e2 - (m_low[c] + kRecordDamping * m_band[c]));
            m_low[c] += m_recordLowPass * m_band[c];
        }

        m_dropout += m_dropoutSmoothing * (m_dropoutLevel - m_dropout);
        m_saturated[0] = saturate(record[0], scale);
        m_saturated[1] = saturate(record[1], scale);
        const float speed = m_v;
        m_playbackCoefficient = std::min(1.0f, speed * m_dropout);

        // Servo: the head distance follows the speed the tape under the
        // head was recorded at, and the motor moves the speed toward its
        // target within its acceleration limits.
        const float phiTarget = m_delayBase + kServoCorrection * (1.0f - speed / std::max(1e-4f, recordedSpeed));
        m_phi += (phiTarget - m_phi) * m_servoRate;
        m_v += std::clamp((m_speedTarget - m_v) * motorStep, -fallStep, riseStep);

        m_write = (m_write + 1u) & mask;
        TapeFrame& written = tape[m_write];
        written.left = (1.0f - freeze) * m_low[0] + freeze * played[0];
        written.right = (1.0f - freeze) * m_low[1] + freeze * played[1];
        written.speed = speed;
        written.unused = 0.0f;

        // Output and its peak limiter.
        const float wet = m_params.current(Output, WetGain);
        const float outLeft = m_params.current(Output, OutputLeft);
        const float outRight = m_params.current(Output, OutputRight);
        float yLeft = m_limiterGain * wet * wetSignal[0] * outLeft;
        float yRight = m_limiterGain * wet * wetSignal[1] * outRight;
        const float peak = std::max(std::fabs(yLeft), std::fabs(yRight));
        if (peak <= m_knee) {
            m_limiterGain = std::min(1.0f, m_limiterGain * m_releaseMultiplier);
        } else {
            if (peak > m_threshold) {
                m_limiterGain = std::max(1e-6f, m_limiterGain * m_threshold / peak);
                yLeft = m_limiterGain * wet * wetSignal[0] * outLeft;
                yRight = m_limiterGain * wet * wetSignal[1] * outRight;
            }
            m_holdCounter = m_holdTicks;
            m_releaseMultiplier = 1.0f;
        }
        const float dry = m_params.current(Output, DryGain);
        left[n] = dry * in[0] + yLeft;
        right[n] = dry * in[1] + yRight;
    }
    // A non-finite sample on the tape is re-recorded for good: it shows in
    // the block that plays it, and after that block the whole tape (a
    // slower speed reads further back) and the filters are cleared.
    recoverState(blockFinite(left, right, frames), [this] {
        reset();
        clearTape(m_tapeLength);
    });
}

} // namespace Hcy::FXCORE
