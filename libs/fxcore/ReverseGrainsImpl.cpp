/*
 * Captures stereo input in two rings while the effect is off and replays that recording as
 * overlapping grains while it is on. The setters turn knobs, buttons and mode into values held in
 * one shared State, and the per-frame routine reads them. Each block first renews the tempo, loop
 * and crossfade length, then runs the frames one by one. Two voices take turns: each new grain
 * starts on the voice that is not current, and a crossfade moves over to it. After a reset,
 * prepare has to run before any block, because it derives the divider, coefficient and startup
 * length.
 */
#include "libs/fxcore/ReverseGrainsImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/RingReads.h"

namespace Hcy::FXCORE {

namespace {

// The on/off fade curve, 100 points over 0..1.
constexpr float kFade[100] = {
    0.0f,      0.000305176f, 0.00125122f, 0.00280762f, 0.00500488f, 0.00784302f, 0.0112915f, 0.0153809f, 0.0200806f,
    0.0254211f, 0.0314026f, 0.0379944f,  0.0451965f,  0.0530396f,  0.0615234f,  0.0706177f, 0.0803223f, 0.0906372f,
    0.101593f, 0.113129f,    0.125305f,   0.138062f,   0.151428f,   0.165405f,   0.179932f,  0.195068f,  0.210754f,
    0.22699f,  0.243805f,    0.261108f,   0.278961f,   0.297302f,   0.316132f,   0.335449f,  0.355194f,  0.375366f,
    0.395935f, 0.416901f,    0.438171f,   0.459808f,   0.481689f,   0.503815f,   0.526184f,  0.548706f,  0.57135f,
    0.594086f, 0.616821f,    0.639526f,   0.66217f,    0.684692f,   0.707062f,   0.728668f,  0.749176f,  0.768616f,
    0.787018f, 0.804321f,    0.820587f,   0.835876f,   0.85022f,    0.863647f,   0.87619f,   0.887878f,  0.898743f,
    0.908813f, 0.918152f,    0.926758f,   0.934692f,   0.941986f,   0.948639f,   0.954681f,  0.960175f,  0.96521f,
    0.969757f, 0.973785f,    0.977417f,   0.980743f,   0.983551f,   0.986115f,   0.988373f,  0.990295f,  0.992035f,
    0.993469f, 0.994751f,    0.995758f,   0.996674f,   0.997437f,   0.997986f,   0.998505f,  0.998901f,  0.999146f,
    0.99939f,  0.999634f,    0.999695f,   0.999756f,   0.999817f,   0.999847f,   0.999878f,  0.999908f,  0.999939f,
    0.999939f,
};
// fadeCurve scales by 99 and clamps its indices to 99, so the table size and those constants must
// change together.
static_assert(sizeof(kFade) / sizeof(kFade[0]) == 100);

using FastMath::roundEven;

// A float held to [lo, hi] and made an integer; NaN counts as lo. (Plain
// comparisons: the library's fmin and fmax are calls, and this runs per
// frame.)
inline float hold(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }
// Truncates toward zero, so callers that want the nearest integer round first. The bounds must fit
// int32_t, since converting a float outside that range is undefined.
inline int32_t toIndex(float x, float lo, float hi) { return int32_t(hold(x, lo, hi)); }
// Rounded to the nearest integer, ties to even (the float unit's rounding
// in the default and the audio mode), held to [lo, hi] first.
inline int32_t roundToInt(float x, float lo, float hi) { return _mm_cvtss_si32(_mm_set_ss(hold(x, lo, hi))); }

inline float clamp01(float x) { return hold(x, 0.0f, 1.0f); }

// Knobs are 0..1; anything outside reads the nearest end, NaN reads 0.
inline float knobValue(float v) { return clamp01(v); }
// fmax returns the other operand for a NaN, so a NaN button reads as off.
inline int32_t buttonValue(float v) { return roundEven(std::fmin(std::fmax(v, 0.0f), 1.0f)) > 0.0f ? 1 : 0; }

// In beats per second. Keeps the divisions by tempo and bpm finite when no usable tempo has
// arrived; the startup then lasts 4 / 0.01 = 400 seconds.
constexpr float kNoTempo = 0.01f;

} // namespace

// reset clears this with memset, so members must stay plain data; one with its own constructor or
// ownership would be corrupted.
struct ReverseGrainsImpl::State {
    float rate;
    // Inputs.
    float mode, button0, button4, tempoIn, knob[5], button1, button2, inL, inR;
    float tempo; // the last good tempo
    // Control rate and dry/wet.
    int32_t controlCounter, divider;
    // Share of the remaining distance covered at each control tick, derived in prepare.
    float coefficient;
    float dryWet, dryWetTarget, smoothed, wetGain, dryGain;
    // Startup.
    int32_t startupCounter, startupLength, armed, ready;
    // On state.
    int32_t on, active, pending;
    // 0 or 1: the button state once startup is over and no start is pending. It is also the end
    // point of the on/off fade.
    float effectiveOn;
    // On/off fade.
    float fadePosition, fadeDelta, grainGain, throughGain;
    // Counts from kFadeSteps down to 0, both included; -1 means the fade is idle.
    int32_t fadeRemaining;
    // Recording.
    int32_t writeIndex, highest;
    // Loop.
    int32_t recorded, sixteenth, loop, half, anchor, grainPosition, hold, grainLength;
    float bpm;
    // Grain-length glide.
    float glideTarget, glideCurrent, glideDelta;
    int32_t glideRemaining, fadeFrames; // fadeFrames: the crossfade length n
    // Wanted grain length from the knob, 100 to 20100 frames, before the cap at half the loop.
    int32_t grainTarget;
    // Crossfade between the voices.
    float crossTarget, crossPosition, crossDelta, crossStep, x;
    // crossRemaining is -1 when idle. crossLastR keeps the last count used, so the position can be
    // worked out again when the crossfade length changes.
    int32_t crossRemaining, crossLastR, voiceIndex;
    // Speeds and directions.
    float speed, direction, signedSpeed, pitch;
    int32_t forward, invert, grainDirection;
    // position carries over from frame to frame; index and t are this frame's read point split
    // into a whole frame and a fraction.
    struct V {
        float position, increment, t;
        int32_t index;
    } voices[2];
    int32_t grainsStarted, lastOffset;
};

// Linear interpolation between neighbouring table points. For x = 0.5, y is 49.5, so the result
// lies halfway between points 49 and 50: (0.684692 + 0.707062) / 2 = 0.695877.
float ReverseGrainsImpl::fadeCurve(float x)
{
    const float y = clamp01(x) * 99.0f;
    // Subtracting just under a half before rounding acts as a floor. A whole y may land on either
    // neighbour, but f is then 0 or 1 and the result is the same point.
    const int32_t i = std::min<int32_t>(toIndex(roundEven(y - 0.499999f), 0.0f, 99.0f), 99);
    const int32_t j = std::min<int32_t>(i + 1, 99);
    const float f = y - float(i);
    return kFade[i] + (kFade[j] - kFade[i]) * f;
}

// Counts below 1 are read as 1, which keeps zero and negative numbers out of the logarithm.
float ReverseGrainsImpl::approxLog2(int32_t n) { return FastMath::log2P(float(std::max<int32_t>(n, 1))); }

// Beyond the last frame a voice jumps to the first; at or below 0 it wraps
// round by the ring less one frame (the end frame is never read). A wrapped
// voice stands where it wrapped to for this frame.
float ReverseGrainsImpl::readPosition(float position, float increment, float& next)
{
    if (position > float(kLastIndex)) {
        next = 0.0f;
        return 0.0f;
    }
    // The increment is applied to the next frame's position, so a new voice is first heard exactly
    // at its start offset.
    if (position > 0.0f) {
        next = position + increment;
        return std::min(position, float(kLastIndex - 1));
    }
    // The fraction is dropped on wrapping and the increment is not applied: -300.4 becomes -300 +
    // 262143 = 261843 for both this read and the next position.
    if (position <= 0.0f) {
        next = float(roundToInt(position, -1e9f, 0.0f)) + float(kLastIndex);
        return hold(next, 0.0f, float(kLastIndex - 1));
    }
    next = 0.0f; // NaN
    return 0.0f;
}

// Rounds the exponent, not the count: 12 has a logarithm near 3.58, which rounds to 4 and gives
// 16. The cap at 30 keeps the shift inside int32_t.
int32_t ReverseGrainsImpl::nearestPowerOfTwo(int32_t n)
{
    const int32_t k = toIndex(roundEven(approxLog2(n)), 0.0f, 30.0f);
    return int32_t(1) << k;
}

// The rings come from new float[] without initial values; the reset below fills them.
ReverseGrainsImpl::ReverseGrainsImpl()
    : m(std::make_unique<State>()), m_left(new float[kRingFrames]), m_right(new float[kRingFrames])
{
    reset(44100.0f);
}

// Defined here because unique_ptr needs the complete State type to delete it.
ReverseGrainsImpl::~ReverseGrainsImpl() = default;

// Knobs, buttons and mode return to 0 too, so the caller has to set them again.
void ReverseGrainsImpl::reset(float sampleRate)
{
    std::memset(static_cast<void*>(m.get()), 0, sizeof(State));
    std::fill_n(m_left.get(), kRingFrames, 0.0f);
    std::fill_n(m_right.get(), kRingFrames, 0.0f);
    m->rate = sampleRate;
}

// ---- parameters ----

void ReverseGrainsImpl::applySpeed()
{
    State& s = *m;
    // Mode above 0 leaves a single knob in charge: speed follows knob 0, while the functions below
    // swap the other knobs and buttons for fixed values.
    const float source = s.mode > 0.0f ? s.knob[0] : s.knob[1];
    // Runs from 0.01 to 1 and so never reaches 0, which would leave successive grains with no step
    // between their starts.
    s.speed = 0.01f + 0.99f * source;
    s.signedSpeed = s.direction * s.speed;
}

// The square gives finer control over short grains: g = 0 gives 20100 frames, 0.5 gives 5100 and 1
// gives 100. The caller must restart the glide for a new target to take effect.
void ReverseGrainsImpl::applyGrain()
{
    State& s = *m;
    const float g = s.mode > 0.0f ? 0.5f : s.knob[2];
    s.grainTarget = int32_t(roundEven((1.0f - g) * (1.0f - g) * 20000.0f)) + 100;
}

// Ring frames moved per output frame, 0.1 to 1. startVoice copies it, so a grain already running
// keeps its old rate.
void ReverseGrainsImpl::applyPitch()
{
    State& s = *m;
    s.pitch = 0.1f + 0.9f * (s.mode > 0.0f ? 1.0f : s.knob[3]);
}

void ReverseGrainsImpl::applyDryWet()
{
    State& s = *m;
    s.dryWet = s.mode > 0.0f ? 1.0f : s.knob[4];
    // While off the target is 0, so the mix settles on the dry signal whatever the knob says.
    s.dryWetTarget = s.dryWet * s.effectiveOn;
}

void ReverseGrainsImpl::applyDirections()
{
    State& s = *m;
    const bool group = s.mode > 0.0f;
    s.forward = group ? 0 : buttonValue(s.button1);
    s.invert = group ? 0 : buttonValue(s.button2);
    s.direction = s.forward <= 0 ? 1.0f : -1.0f;
    s.signedSpeed = s.direction * s.speed;
    // The forward button flips the order of grain starts and also the reading inside each grain;
    // invert flips only the latter. With both on, starts move forward while each grain still plays
    // backwards.
    s.grainDirection = s.invert ^ (s.forward > 0 ? 1 : 0);
}

void ReverseGrainsImpl::applyAll()
{
    applySpeed();
    applyGrain();
    applyPitch();
    applyDryWet();
    applyDirections();
}

// The length is later computed as target + delta * remaining, and 2e-4 is 1/5000, so the glide
// leaves from the current value. From 5100 to 100 the delta is 1: count 5000 gives 5100 and count
// 0 gives 100. computeLoop calls this as well, so each block restarts the glide from wherever it
// stands.
void ReverseGrainsImpl::restartGlide()
{
    State& s = *m;
    s.glideTarget = float(std::min(s.half, s.grainTarget));
    s.glideDelta = (s.glideCurrent - s.glideTarget) * 2e-4f;
    s.glideRemaining = 5000;
}

// The crossfade length from the glide, and the crossfade position at the
// count of its last step.
void ReverseGrainsImpl::crossfadeFromBlock()
{
    State& s = *m;
    // At least 1, because the next line divides by it.
    s.fadeFrames = std::max<int32_t>(1, toIndex(roundEven(s.glideCurrent), 0.0f, 1e9f));
    s.crossStep = s.crossDelta / float(s.fadeFrames);
    s.crossPosition = s.crossTarget + s.crossStep * float(s.crossLastR);
    s.x = clamp01(s.crossPosition);
}

// r is the number of steps left. Switching on from a full off has delta -0.002, so r = 500 gives
// position 0 and r = 0 gives 1. The two gains read the curve from opposite ends.
void ReverseGrainsImpl::fadeGains(int32_t r)
{
    State& s = *m;
    s.fadePosition = s.effectiveOn + s.fadeDelta * float(r);
    const float pc = clamp01(s.fadePosition);
    s.grainGain = fadeCurve(pc);
    s.throughGain = fadeCurve(1.0f - pc);
}

// Starts from the present position, so a switch in the middle of a fade turns round without a
// jump. The factor 0.002 is 1 / kFadeSteps and must change with it.
void ReverseGrainsImpl::restartFade()
{
    State& s = *m;
    s.fadeDelta = (s.fadePosition - s.effectiveOn) * 0.002f;
    s.fadeRemaining = kFadeSteps;
    fadeGains(kFadeSteps);
}

void ReverseGrainsImpl::deriveTempo(float tempo)
{
    State& s = *m;
    if (std::isfinite(tempo) && tempo > 0.0f) s.tempo = tempo;
    else if (!(std::isfinite(s.tempo) && s.tempo > 0.0f)) s.tempo = kNoTempo;
    // Four beats in frames: at 2 beats per second and 48000 Hz this is 96000 - 1 = 95999. The
    // counter starts at 0, so the 96000th frame ends the startup, counting the one prepare runs.
    s.startupLength = toIndex(roundEven(4.0f / s.tempo * s.rate), 0.0f, 2e9f) - 1;
    s.bpm = s.tempo * 60.0f;
}

// Needs bpm from deriveTempo. At 48000 Hz and 120 bpm a sixteenth is 48000 / 8 = 6000 frames. A
// recorded length of 80000 holds 13 of them, so n = 12 and the power is 16; 96000 is too long and
// is halved to 48000.
int32_t ReverseGrainsImpl::computeLoop(int32_t recordedLength)
{
    State& s = *m;
    s.sixteenth = std::max<int32_t>(1, toIndex(roundEven(s.rate / (s.bpm * 0.06666667f)), 1.0f, 1e9f));
    const int32_t n = std::max<int32_t>(1, recordedLength / s.sixteenth - 1);
    // 64 bits, because a large power times a long sixteenth can exceed int32_t before the limit
    // below applies.
    int64_t period = int64_t(nearestPowerOfTwo(n)) * s.sixteenth;
    if (period > recordedLength) {
        period = int64_t(std::nearbyint(double(period) * 0.5));
        if (period > recordedLength) period = recordedLength;
    }
    s.loop = int32_t(period);
    s.half = int32_t(roundEven(float(s.loop) * 0.5f));
    // The half period caps the grain length, so a new loop needs a new glide target.
    restartGlide();
    return s.loop;
}

// ---- on and off ----

void ReverseGrainsImpl::stopStep()
{
    // The next recording starts over at the front. The old audio stays in the rings; highest alone
    // says how much is new.
    m->writeIndex = 0;
    m->highest = kNothingRecorded;
}

// Returns how far before the anchor the next grain starts and moves the stored position on. With
// loop 96000 and grain length 5100 the range is 90900: position 91000 wraps to 100, and -200 wraps
// to 90700. A wrapped position is stored without the advance, so stepping resumes from it with the
// next grain.
int32_t ReverseGrainsImpl::grainEvent(int32_t advance)
{
    State& s = *m;
    const int32_t p = s.grainPosition;
    const int32_t range = s.loop - s.grainLength;
    int32_t offset;
    if (p > range) {
        offset = p - range;
        s.grainPosition = offset;
    } else if (p >= 0) {
        offset = p;
        s.grainPosition = p + advance;
    } else {
        offset = p + range;
        s.grainPosition = offset;
    }
    ++s.grainsStarted;
    s.lastOffset = offset;
    return offset;
}

void ReverseGrainsImpl::startVoice(int32_t which, int32_t offset)
{
    State& s = *m;
    // May be negative when the offset exceeds the anchor; readPosition then wraps it to the end of
    // the ring.
    s.voices[which].position = float(s.anchor - offset);
    s.voices[which].increment = s.grainDirection == 1 ? s.pitch : -s.pitch;
}

void ReverseGrainsImpl::startStep()
{
    State& s = *m;
    s.crossPosition = 0.0f;
    s.grainPosition = 0;
    s.hold = 0;
    // The order matters: computeLoop needs the recorded length, grainEvent needs the loop, and
    // startVoice needs both the anchor and the offset.
    s.recorded = s.highest;
    computeLoop(s.recorded);
    s.anchor = s.writeIndex;
    const int32_t advance = toIndex(roundEven(s.signedSpeed * float(s.grainLength)), -1e9f, 1e9f);
    const int32_t offset = grainEvent(advance);
    s.voiceIndex = 0;
    s.crossTarget = 0.0f;
    s.crossDelta = 0.0f;
    // No crossfade runs: with target, delta and x at 0, voice 0 is heard alone from the first
    // frame.
    s.crossRemaining = -1;
    s.crossLastR = 0;
    s.x = 0.0f;
    startVoice(0, offset);
}

void ReverseGrainsImpl::onOffStep()
{
    State& s = *m;
    s.on = buttonValue(s.mode > 0.0f ? s.button0 : s.button4);
    // Before startup ends ready is 0, so a button change then lands in stopStep and restarts the
    // recording.
    s.effectiveOn = float(s.on * s.ready);
    s.active = s.effectiveOn > 0.5f ? 1 : 0;
    // A start with nothing recorded since the last stop would loop over a
    // negative length: it waits, recording, until a sixteenth is there.
    s.pending = 0;
    if (s.active && s.highest < 0) {
        s.pending = 1;
        s.active = 0;
        s.effectiveOn = 0.0f;
    }
    s.dryWetTarget = s.dryWet * s.effectiveOn;
    // Must follow the pending check, since the fade heads for the final effectiveOn.
    restartFade();
    if (s.active) startStep();
    else if (!s.pending) stopStep();
}

// ---- the frame ----

inline float ReverseGrainsImpl::readVoice(int32_t which, const float* ring) const
{
    const State::V& v = m->voices[which];
    const int32_t i = v.index;
    // Neighbours beyond either end repeat the end frame; the interpolation does not wrap round the
    // ring.
    return catmullRom(ring[std::max(0, i - 1)], ring[i], ring[std::min(kLastIndex, i + 1)],
                      ring[std::min(kLastIndex, i + 2)], v.t);
}

// Control state and gains come first, then recording or grain timing, then voices and crossfade,
// and the mix last. A grain starting in this frame is therefore already part of its output.
void ReverseGrainsImpl::frame(float inL, float inR, float& outL, float& outR)
{
    State& s = *m;
    const int32_t L = s.grainLength;
    bool startupEnded = false, startupGrain = false, holdGrain = false;

    if (!s.armed) {
        if (s.startupCounter >= s.startupLength) {
            s.armed = 1;
            s.ready = 1;
            startupEnded = true;
            s.effectiveOn = float(s.on);
            s.active = s.effectiveOn > 0.5f ? 1 : 0;
            s.pending = 0;
            if (s.active && s.highest < 0) {
                s.pending = 1;
                s.active = 0;
                s.effectiveOn = 0.0f;
            }
            restartFade();
            s.dryWetTarget = s.dryWet * s.effectiveOn;
            if (s.active) {
                s.crossPosition = 0.0f;
                s.grainPosition = 0;
                s.hold = 0;
                // The grain only gets flagged here, because its offset depends on the loop and
                // anchor, which are set further down.
                startupGrain = true;
            } else if (!s.pending) {
                stopStep();
            }
        }
        ++s.startupCounter;
    }

    if (s.controlCounter + 1 > s.divider) {
        s.controlCounter = 0;
        smoothTowards(s.smoothed, s.dryWetTarget, s.coefficient);
        // Both gains rise as a * (2 - a) and are full once their share reaches 4/7. At an even mix
        // a is 0.875 and each gain is about 0.984, so the middle loses almost no level.
        const float a = std::min(1.0f, 1.75f * s.smoothed);
        s.wetGain = a * (2.0f - std::fabs(a));
        const float b = std::min(1.0f, 1.75f * (1.0f - s.smoothed));
        s.dryGain = b * (2.0f - std::fabs(b));
    } else {
        ++s.controlCounter;
    }

    const int32_t advance = roundToInt(s.signedSpeed * float(L), -1e9f, 1e9f);
    const float dryL = s.dryGain * inL, dryR = s.dryGain * inR;

    if (s.fadeRemaining >= 0) {
        const int32_t r = s.fadeRemaining--;
        fadeGains(r);
    }

    if (s.active) {
        // Fires on every L-th frame. With L still 0, as after a reset, it fires at once, which
        // lets grainLength take its first value at the end of this frame.
        if (s.hold > L - 2) {
            holdGrain = true;
            s.hold = 0;
        } else {
            ++s.hold;
        }
    } else {
        m_left[size_t(s.writeIndex)] = inL;
        m_right[size_t(s.writeIndex)] = inR;
        // Once the ring has wrapped this stays at kLastIndex, so the whole ring counts as
        // recorded.
        s.highest = std::max(s.highest, s.writeIndex);
        s.writeIndex = s.writeIndex >= kLastIndex ? 0 : s.writeIndex + 1;
        // The minimum matters for slow tempos: a sixteenth longer than the ring could never be
        // reached and the start would wait for ever.
        if (s.pending && s.highest >= std::min(s.sixteenth, kRingFrames) - 1) onOffStep();
    }

    if (startupEnded && s.active) {
        s.recorded = s.highest;
        s.anchor = s.writeIndex;
        computeLoop(s.recorded);
    }

    const float thruL = s.throughGain * inL, thruR = s.throughGain * inR;

    const bool grainStarts = startupGrain || holdGrain;
    int32_t offset = 0, newVoice = 0;
    if (grainStarts) {
        offset = grainEvent(advance);
        newVoice = startupGrain ? 0 : 1 - s.voiceIndex;
    }

    bool glideStepped = false;
    // Runs before the grain start below, which takes fadeFrames as the length of its crossfade.
    if (s.glideRemaining >= 0) {
        s.glideCurrent = s.glideTarget + s.glideDelta * float(s.glideRemaining);
        --s.glideRemaining;
        s.fadeFrames = std::max<int32_t>(1, roundToInt(s.glideCurrent, 0.0f, 1e9f));
        glideStepped = true;
    }

    if (grainStarts) {
        s.voiceIndex = newVoice;
        s.crossTarget = float(newVoice);
        // Measured from the present position, so an unfinished crossfade continues without a jump.
        // Going from voice 0 to 1 over 4 frames, the delta is -1 and the position runs 0, 0.25,
        // 0.5, 0.75, 1.
        s.crossDelta = s.crossPosition - s.crossTarget;
        s.crossRemaining = s.fadeFrames;
        startVoice(newVoice, offset);
    }

    // When off, the voices stand still and the fading grain gain takes them out of the mix.
    if (s.active) {
        for (State::V& v : s.voices) {
            const float read = readPosition(v.position, v.increment, v.position);
            // Rounding read - 0.5 finds the frame at or before the read point: 100.25 gives index
            // 100 and t = 0.25. A whole position may give t = 1 on the frame before, which is the
            // same point.
            const int32_t i = roundToInt(read - 0.5f, 0.0f, float(kLastIndex - 1));
            v.index = i;
            v.t = read - float(i);
        }
    }

    bool moved = grainStarts || glideStepped;
    if (moved) s.crossStep = s.crossDelta / float(s.fadeFrames);
    if (s.crossRemaining >= 0) {
        s.crossLastR = s.crossRemaining--;
        moved = true;
    }
    if (moved) {
        s.crossPosition = s.crossTarget + s.crossStep * float(s.crossLastR);
        s.x = clamp01(s.crossPosition);
    }

    const float aL = readVoice(0, m_left.get()), bL = readVoice(1, m_left.get());
    const float aR = readVoice(0, m_right.get()), bR = readVoice(1, m_right.get());
    const float grainL = aL + (bL - aL) * s.x;
    const float grainR = aR + (bR - aR) * s.x;
    outL = s.wetGain * (s.grainGain * grainL + thruL) + dryL;
    outR = s.wetGain * (s.grainGain * grainR + thruR) + dryR;

    // The length changes only at a grain boundary, so the hold count and the advance agree
    // throughout a grain.
    if (s.active && holdGrain) s.grainLength = roundToInt(s.glideCurrent, 0.0f, 1e9f);
}

// ---- the interface ----

void ReverseGrainsImpl::prepare()
{
    State& s = *m;
    const float rate = std::isfinite(s.rate) ? s.rate : 0.0f;
    // Gives 4 at both 44100 and 48000 Hz, and 8 at 96000 Hz.
    s.divider = std::max<int32_t>(1, toIndex(roundEven(rate), 0.0f, 2e9f) / 11025);
    const float k = std::max(1.0f, rate / float(s.divider) * 0.05f - 1.0f);
    // One-pole steps with this coefficient leave 1 percent of the distance after k steps. At 44100
    // Hz k is 550.25, which gives about 0.0083.
    s.coefficient = float(1.0 - std::pow(0.01, 1.0 / double(k)));
    s.startupCounter = 0;
    s.armed = 0;
    s.ready = 0;
    s.pending = 0;
    deriveTempo(s.tempoIn);
    applyAll();
    s.on = buttonValue(s.mode > 0.0f ? s.button0 : s.button4);
    s.effectiveOn = 0.0f;
    s.active = 0;
    s.dryWetTarget = s.dryWet * s.effectiveOn;
    // The target is 0 here, so the gains below come out as wet 0 and dry 1.
    s.smoothed = s.dryWetTarget;
    // The gains of the smoothed value from the first frame on, not from the
    // first control tick.
    const float a = std::min(1.0f, 1.75f * s.smoothed);
    s.wetGain = a * (2.0f - std::fabs(a));
    const float b = std::min(1.0f, 1.75f * (1.0f - s.smoothed));
    s.dryGain = b * (2.0f - std::fabs(b));
    restartFade();
    computeLoop(s.recorded);
    float l, r;
    frame(s.inL, s.inR, l, r);
    // The frame above wrote one sample pair into the ring; going back to 0 lets the first real
    // frame overwrite it.
    s.writeIndex = 0;
}

void ReverseGrainsImpl::setMode(float group)
{
    m->mode = std::isfinite(group) ? group : 0.0f;
    applyAll();
    // The mode decides which button counts, so the on state is worked out again. If the effect is
    // on, the grains restart over the same recording.
    onOffStep();
    restartGlide();
    crossfadeFromBlock();
}

void ReverseGrainsImpl::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4) return;
    m->knob[knob] = knobValue(value);
    switch (knob) {
    case 0:
    case 1: applySpeed(); break;
    case 2:
        applyGrain();
        restartGlide();
        crossfadeFromBlock();
        break;
    case 3: applyPitch(); break;
    case 4: applyDryWet(); break;
    }
}

// Buttons 0 and 4 run the whole on/off step even when the value has not changed: while on this
// restarts the grains, and while off it discards the recording so far.
void ReverseGrainsImpl::setButton(int32_t button, float value)
{
    State& s = *m;
    switch (button) {
    case 0: s.button0 = value; onOffStep(); break;
    case 4: s.button4 = value; onOffStep(); break;
    case 1: s.button1 = value; applyDirections(); break;
    case 2: s.button2 = value; applyDirections(); break;
    default: break;
    }
}

void ReverseGrainsImpl::processBlock(float* left, float* right, uint32_t frames, float tempo)
{
    m->tempoIn = tempo;
    deriveTempo(tempo);
    // Uses the length stored when the grains started, so a tempo change resizes the loop during
    // playback.
    computeLoop(m->recorded);
    crossfadeFromBlock();
    for (uint32_t i = 0; i < frames; ++i) {
        m->inL = left[i];
        m->inR = right[i];
        frame(left[i], right[i], left[i], right[i]);
    }
}

// Only prepare reads this value, and each block overwrites it with its own tempo.
void ReverseGrainsImpl::setTempoInput(float tempo) { m->tempoIn = tempo; }

// ---- for the tests ----

int32_t ReverseGrainsImpl::sixteenth() const { return m->sixteenth; }
int32_t ReverseGrainsImpl::loopPeriod() const { return m->loop; }
int32_t ReverseGrainsImpl::halfPeriod() const { return m->half; }
int32_t ReverseGrainsImpl::controlDivider() const { return m->divider; }
float ReverseGrainsImpl::smoothingCoefficient() const { return m->coefficient; }
int32_t ReverseGrainsImpl::startupLength() const { return m->startupLength; }
bool ReverseGrainsImpl::ready() const { return m->ready != 0; }
bool ReverseGrainsImpl::active() const { return m->active != 0; }
bool ReverseGrainsImpl::startPending() const { return m->pending != 0; }
int32_t ReverseGrainsImpl::grainLength() const { return m->grainLength; }
int32_t ReverseGrainsImpl::crossfadeLength() const { return m->fadeFrames; }
int32_t ReverseGrainsImpl::writeIndex() const { return m->writeIndex; }
int32_t ReverseGrainsImpl::highestWritten() const { return m->highest; }
int32_t ReverseGrainsImpl::anchor() const { return m->anchor; }
int32_t ReverseGrainsImpl::grainPosition() const { return m->grainPosition; }
int32_t ReverseGrainsImpl::voiceIndex() const { return m->voiceIndex; }
ReverseGrainsImpl::Voice ReverseGrainsImpl::voice(int32_t which) const
{
    // The mask keeps any argument within the two voices.
    const State::V& v = m->voices[which & 1];
    return {v.position, v.increment};
}
float ReverseGrainsImpl::crossfade() const { return m->x; }
float ReverseGrainsImpl::wetGain() const { return m->wetGain; }
float ReverseGrainsImpl::dryGain() const { return m->dryGain; }
float ReverseGrainsImpl::grainGain() const { return m->grainGain; }
float ReverseGrainsImpl::throughGain() const { return m->throughGain; }
float ReverseGrainsImpl::speed() const { return m->speed; }
float ReverseGrainsImpl::pitch() const { return m->pitch; }
int32_t ReverseGrainsImpl::grainTarget() const { return m->grainTarget; }
int32_t ReverseGrainsImpl::grainsStarted() const { return m->grainsStarted; }
int32_t ReverseGrainsImpl::lastOffset() const { return m->lastOffset; }

} // namespace Hcy::FXCORE
