/*
 * Shifts pitch by replaying a stereo ring through two overlapping grain voices, and stretches time
 * by moving the grains' starting point slowly through a frozen loop. Setters store the raw input,
 * the apply methods turn it into targets for the current mode, and the ramps carry those targets
 * to derive, which frame calls on control ticks to refresh the values the audio path reads. The
 * scalars share one record that reset zeroes, so prepare has to follow reset before any block is
 * processed. processBlock works out the tempo-dependent lengths once per block and then runs frame
 * for each sample pair.
 */
#include "libs/fxcore/TransposeImpl.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/RingReads.h"

namespace Hcy::FXCORE {

namespace {

using FastMath::roundEven;

// Semitones by |2 key - 1| x 24.
constexpr float kUpward[25] = {0, 0, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6,
                               6.5f, 7, 7.5f, 8, 8.5f, 9, 9.5f, 10, 10.5f, 11, 11.5f, 12};
// Both tables start with two zeros, which leaves a dead zone around the middle of the knob.
// Upwards the range ends at 12 semitones; downwards it ends at -60, with steps of four below -12.
constexpr float kDownward[25] = {0,   0,   -1,  -2,  -3,  -4,  -5,  -7,  -8,  -9,  -10, -11, -12,
                                 -16, -20, -24, -28, -32, -36, -40, -44, -48, -52, -56, -60};

// Ramps (bits 1, 2, 4 and 8 of the active set).
enum Ramp : int32_t { RatioRamp = 0, GrainRamp = 1, StretchRamp = 2, DryWetRamp = 3 };
// Each bit is 1 shifted left by its Ramp index. derive tests the set returned by advance against
// them, so a new ramp needs an index, a bit and a larger ControlRamps.
constexpr uint32_t kRatioBit = 1, kGrainBit = 2, kStretchBit = 4, kDryWetBit = 8;

constexpr float kControlPerHz = 0.00011337869f; // 5 frames at 44100 Hz
constexpr float kRampSeconds = 0.1f;
// What applyGrainKnob yields with the knob at 0 (328 + 5), above the 146 ms that keyMapping can
// reach. The ring space kept free for a grain is computed from it, so it has to grow if either
// range does.
constexpr float kLongestGrainMs = 333.0f;

// Held to [lo, hi], NaN to lo, by plain comparisons (the library's fmin and
// fmax are calls, and these run per frame).
inline float hold(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }
inline float clamp01(float x) { return hold(x, 0.0f, 1.0f); }
// Rounded to the nearest integer, ties to even (the float unit's rounding in
// the default and the audio mode), for values held within +-2^30.
inline float roundHeld(float x) { return float(_mm_cvtss_si32(_mm_set_ss(hold(x, -1073741824.0f, 1073741824.0f)))); }
// A tie rounds to even, so 0.5 still counts as off and 0.51 as on. NaN is off, because clamp01
// turns it into 0.
inline int32_t buttonValue(float v) { return roundEven(clamp01(v)) > 0.0f ? 1 : 0; }
// A float held to [lo, hi] and made an integer; NaN counts as lo.
inline int32_t toInt(float x, float lo, float hi) { return int32_t(std::fmin(std::fmax(x, lo), hi)); }

} // namespace

struct TransposeImpl::State {
    // A grain keeps the ratio and size it started with, so a ramp that moves meanwhile does not
    // bend it. Only the increment is changed under way, when the grain size shrinks. The counter
    // times invG is the window phase.
    struct Voice {
        float position, ratio, g, invG, m, counter, increment;
    };
    struct Vars {
        float rate;
        // Inputs.
        float modeIn, knob[5], button0, button1, button2, button4, tempoIn, inL, inR;
        int32_t mode;
        ControlRamps<4> ramps;
        // Startup and on state.
        int32_t startupCounter, startupLength, armed, ready, on;
        float effectiveOn;
        // Targets and derived values.
        float ratioTarget, semitones, framesPerMs, defaultGrainMs, knobGrainMs, stretchTarget, dryWet;
        int32_t grainFromKnob, twoBars;
        float excess, m, g, invG, previousG, stretchAdvance, stretchActive, dryGain, wetGain;
        int32_t growing, readDelay;
        // Grains.
        float phase, previousPhase;
        Voice voices[2];
        // Freeze.
        int32_t frozen, recordingDone, postCounter, postLength, hundredMs;
        float anchor, loopOffset, loopNumerator, tempo, loopLength, eightRate;
        // Recording.
        uint32_t writeCounter;
        int32_t writeIndex;
    } v;
    std::unique_ptr<float[]> left, right;
    int32_t frames = 0;
};

int32_t TransposeImpl::ringFramesFor(float sampleRate)
{
    // The lengths must stay powers of two: frame and ringSample wrap their indices with a mask of
    // length - 1.
    if (sampleRate > 96000.0f) return 1 << 21;
    if (sampleRate > 48000.0f) return 1 << 20;
    return 1 << 19;
}

TransposeImpl::KeyMapping TransposeImpl::keyMapping(float key)
{
    const float b = 2.0f * clamp01(key) - 1.0f;
    const float a = std::fabs(b);
    const float y = 24.0f * a;
    // Rounding y - 0.5 stands in for floor. On a tie it may pick the cell below, which does no
    // harm: y = 1 gives i = 0 and a fraction of 1, and the interpolation still lands on t[1].
    const int32_t i = std::min<int32_t>(toInt(roundEven(y - 0.5f), 0.0f, 24.0f), 24);
    const int32_t j = std::min<int32_t>(i + 1, 24);
    const float* t = b > 0.0f ? kUpward : kDownward;
    const float s = t[i] + (t[j] - t[i]) * (y - float(i));
    const float q = roundEven(4.0f * s);
    KeyMapping out;
    // Key 0.75 gives a = 0.5 and y = 12, so 6 semitones, a ratio of about 1.414 and a grain of
    // 62.5 ms. Key 0.25 reads the other table at the same place: -12 semitones, ratio 0.5 and 113
    // ms.
    out.semitones = q * 0.25f;
    out.ratio = FastMath::exp2c(q * 0.25f * 0.0833334f);
    out.grainMs = b > 0.0f ? 80.0f - 35.0f * a : 80.0f + 66.0f * a;
    return out;
}

float TransposeImpl::window(float phase)
{
    // An odd polynomial in x around one half: about 0 at phase 0 and 1, 0.5 at a quarter and about
    // 1 in the middle. Phases half a grain apart give opposite x, so their two weights add up to 1
    // and the overlap keeps a constant level.
    const float x = 0.25f - std::fabs(phase - 0.5f);
    const float x2 = x * x;
    return 0.5f + x * (3.12744f + x2 * (-20.5775f + x2 * 40.6189f));
}

TransposeImpl::TransposeImpl() : m(std::make_unique<State>()) { reset(44100.0f); }

TransposeImpl::~TransposeImpl() = default;

void TransposeImpl::reset(float sampleRate)
{
    const int32_t frames = ringFramesFor(sampleRate);
    if (frames != m->frames) {
        // The length stays 0 until both rings exist, so if an allocation throws, the next reset
        // sees a mismatch and allocates again.
        m->left.reset();
        m->right.reset();
        m->frames = 0;
        m->left.reset(new float[size_t(frames)]);
        m->right.reset(new float[size_t(frames)]);
        m->frames = frames;
    }
    std::fill_n(m->left.get(), frames, 0.0f);
    std::fill_n(m->right.get(), frames, 0.0f);
    // Knobs, buttons, mode and tempo are wiped as well, so the caller has to set them again before
    // prepare.
    m->v = State::Vars{};
    m->v.rate = sampleRate;
}

void TransposeImpl::setTempoInput(float tempo) { m->v.tempoIn = tempo; }

// ---- parameters ----

void TransposeImpl::retargetGrain()
{
    State::Vars& s = m->v;
    // Reads values that applyKey, applyGrainKnob and applyGrainFromKnob leave behind, so it must
    // run after whichever of them has changed something.
    s.ramps.retarget(GrainRamp, s.framesPerMs * (s.grainFromKnob > 0 ? s.knobGrainMs : s.defaultGrainMs));
}

void TransposeImpl::applyKey()
{
    State::Vars& s = m->v;
    const KeyMapping k = keyMapping(s.mode ? s.knob[0] : s.knob[1]);
    s.semitones = k.semitones;
    s.ratioTarget = k.ratio;
    s.defaultGrainMs = k.grainMs;
}

void TransposeImpl::applyGrainKnob()
{
    State::Vars& s = m->v;
    const float g = s.mode ? 0.33f : s.knob[2];
    // The cube gives fine control over short grains: knob 0 is 333 ms, 0.5 is 46 ms and 1 is 5 ms.
    s.knobGrainMs = (1.0f - g) * (1.0f - g) * (1.0f - g) * 328.0f + 5.0f;
}

void TransposeImpl::applyStretch()
{
    State::Vars& s = m->v;
    s.stretchTarget = s.mode ? 0.0f : s.knob[3];
}

void TransposeImpl::applyDryWet()
{
    State::Vars& s = m->v;
    s.dryWet = s.mode ? 1.0f : s.knob[4];
}

// The freeze needs the loop and the post-freeze recording inside the ring,
// with room for the longest grain: held there at slow tempos.
void TransposeImpl::applyTwoBars()
{
    State::Vars& s = m->v;
    s.twoBars = s.mode ? 0 : buttonValue(s.button1);
    // Counted in quarter beats, so a bar is four beats. At 44100 Hz and 2 beats per second the
    // loop is 88200 frames, or 176400 with two bars.
    s.loopNumerator = (s.twoBars > 0 ? 32.0f : 16.0f) * 0.25f * s.rate;
    const float room = float(m->frames) - std::ceil(s.framesPerMs * kLongestGrainMs);
    // In prepare the first call can come while the tempo is still 0; the quotient is then not
    // finite and fmin falls back to the room. The call after deriveTempo settles the length.
    s.loopLength = std::fmin(roundEven(s.loopNumerator / s.tempo), room);
}

void TransposeImpl::applyGrainFromKnob()
{
    State::Vars& s = m->v;
    s.grainFromKnob = s.mode ? 0 : buttonValue(s.button2);
}

void TransposeImpl::applyAll()
{
    applyKey();
    applyGrainKnob();
    applyStretch();
    applyDryWet();
    applyTwoBars();
    applyGrainFromKnob();
}

void TransposeImpl::freezeCheck()
{
    State::Vars& s = m->v;
    // Acts on changes only: calling it again while nothing has changed must not move the anchor or
    // restart the post-freeze count.
    const int32_t f = roundEven(s.stretchActive * s.effectiveOn) > 0.0f ? 1 : 0;
    if (f == s.frozen) return;
    s.frozen = f;
    if (f) {
        s.anchor = float(s.writeIndex);
        s.loopOffset = 0.0f;
        s.postCounter = 0;
    } else {
        // Lets the frame write again. The write index never stopped, so recording resumes at the
        // live position and not where it had ended.
        s.recordingDone = 0;
    }
}

void TransposeImpl::onStep()
{
    State::Vars& s = m->v;
    s.on = buttonValue(s.mode ? s.button0 : s.button4);
    // Until the startup is over ready is 0, so a press is remembered in the on flag but neither
    // opens the wet path nor freezes. frame applies it when the startup ends.
    s.effectiveOn = float(s.on * s.ready);
    s.ramps.retarget(DryWetRamp, s.dryWet * s.effectiveOn);
    freezeCheck();
}

void TransposeImpl::deriveTempo(float tempo)
{
    State::Vars& s = m->v;
    if (std::isfinite(tempo) && tempo > 0.0f) s.tempo = tempo;
    else if (!(std::isfinite(s.tempo) && s.tempo > 0.0f)) s.tempo = 0.01f;
    const float room = float(m->frames) - std::ceil(s.framesPerMs * kLongestGrainMs);
    const float bars = std::fmin(roundEven(s.eightRate / s.tempo), 2e9f);
    // Eight beats plus 100 ms: at 44100 Hz and 2 beats per second 4410 + 176400 - 1 = 180809
    // frames. The room for the smallest ring at that rate is 524288 - 14686 = 509602, which keeps
    // one longest grain before the anchor from being overwritten.
    s.postLength = toInt(std::fmin(float(s.hundredMs) + bars - 1.0f, room), 0.0f, 2e9f);
    s.loopLength = std::fmin(roundEven(s.loopNumerator / s.tempo), room);
}

// The values that follow the ramps whose bits are given.
void TransposeImpl::derive(uint32_t bits)
{
    State::Vars& s = m->v;
    if (bits & kRatioBit) {
        const float r = s.ramps.value(RatioRamp);
        // The window runs at its normal pace up to a ratio of 2, and faster above that.
        s.m = std::max(1.0f, r - 1.0f);
        s.excess = std::max(0.0f, r - 1.0f);
    }
    if (bits & kGrainBit) {
        s.g = std::max(1.0f, s.ramps.value(GrainRamp));
        s.invG = 1.0f / s.g;
        // Compared with the previous size, so frame can tell a shrinking grain, which must hurry
        // the running voices, from a growing one, which leaves them alone.
        s.growing = s.g >= s.previousG ? 1 : 0;
        s.previousG = s.g;
    }
    // A voice at ratio r gains r - 1 frames on the recording per frame. Starting that many frames
    // times the grain size behind, for example 2000 at ratio 2 and size 2000, keeps it from
    // overtaking the write position before its window closes.
    if (bits & (kRatioBit | kGrainBit)) s.readDelay = toInt(roundEven(s.excess * s.g), 0.0f, 1e9f);
    if (bits & kStretchBit) {
        const float st = s.ramps.value(StretchRamp);
        // Frames the loop offset moves per frame: 1 without stretch, 0.25 at a stretch of 0.75,
        // and 0 at 1, where the grains keep starting at one spot.
        s.stretchAdvance = std::min(1.0f, 1.0f - st);
        s.stretchActive = st > 0.0f ? 1.0f : 0.0f;
    }
    if (bits & kDryWetBit) {
        const float d = s.ramps.value(DryWetRamp);
        // The two gains are 1 and 0 at d = 0, 0.75 each at 0.5, and 0 and 1 at d = 1.
        s.dryGain = 1.0f - d * d;
        s.wetGain = (2.0f - d) * d;
    }
}

// ---- the frame ----

void TransposeImpl::frame(float inL, float inR, float& outL, float& outR)
{
    State::Vars& s = m->v;
    const uint32_t mask = uint32_t(m->frames - 1);
    // The counter is stored back already wrapped, so it never grows past the ring length. It
    // advances even while recording is stopped.
    s.writeIndex = int32_t(s.writeCounter & mask);
    s.writeCounter = uint32_t(s.writeIndex) + 1;

    const bool anyRamp = s.ramps.active() != 0;
    const bool tick = s.ramps.tick();

    bool startupEnded = false;
    if (!s.armed) {
        if (s.startupCounter >= s.startupLength) {
            s.armed = 1;
            s.ready = 1;
            s.effectiveOn = float(s.on);
            s.ramps.retarget(DryWetRamp, s.dryWet * s.effectiveOn);
            startupEnded = true;
        }
        ++s.startupCounter;
    }

    uint32_t moved = 0;
    if (tick && anyRamp) {
        moved = s.ramps.advance();
        derive(moved);
    }

    const float dryL = s.dryGain * inL, dryR = s.dryGain * inR;

    // Has to follow derive, which sets stretchActive, and precede the read position, so that a
    // freeze beginning in this frame already uses its new anchor.
    if (startupEnded || (moved & kStretchBit)) freezeCheck();

    if (s.frozen && !s.recordingDone) {
        // The frame that reaches the length is itself no longer written, because the flag is set
        // before the ring write below.
        const bool reached = s.postCounter >= s.postLength;
        ++s.postCounter;
        if (reached) s.recordingDone = 1;
    }

    // One subtraction per frame is enough in steady running; after a tempo jump that shortens the
    // loop a lot, the offset takes several frames to come back inside.
    float o = s.loopOffset;
    if (o >= s.loopLength) o -= s.loopLength;
    s.loopOffset = o + s.stretchAdvance;
    const float base = s.frozen ? s.anchor + roundHeld(o) : float(s.writeIndex);
    const float readBase = roundHeld(base) - float(s.readDelay);

    // A shared phase running from -0.5 to 0.5 in one grain. Voice 0 starts as it rises above 0 and
    // voice 1 as it wraps below, which sets them half a grain apart.
    float phase = s.previousPhase + s.invG;
    if (phase > 0.5f) phase -= 1.0f;
    const int32_t starting = phase > 0.0f && !(s.previousPhase > 0.0f) ? 0 : (!(phase > 0.0f) && s.previousPhase > 0.0f ? 1 : -1);
    s.previousPhase = phase;
    s.phase = phase;
    if (starting >= 0) {
        State::Voice& vo = s.voices[starting];
        vo.ratio = s.ramps.value(RatioRamp);
        vo.g = s.g;
        vo.invG = s.invG;
        vo.m = s.m;
        vo.counter = 0.0f;
        // Fixed once per grain: the voice then reads on in a straight line, so a loop wrap or a
        // freeze never makes it jump while it is audible.
        vo.position = readBase;
        vo.increment = vo.m;
    }
    // Hurries running voices so that they finish within the shorter grain: one started at 4000
    // frames doubles its increment when the size drops to 2000.
    if ((moved & kGrainBit) && !s.growing)
        for (State::Voice& vo : s.voices) vo.increment = (vo.g * s.invG) * vo.m;

    float w[2], p[2];
    for (int32_t k = 0; k < 2; ++k) {
        State::Voice& vo = s.voices[k];
        const float phase = vo.counter * vo.invG;
        // A voice that has run past its end stays at phase 1, where the window is about 0, and so
        // is silent until it is restarted.
        w[k] = phase < 1.0f ? phase : 1.0f;
        vo.counter += vo.increment;
        p[k] = vo.position;
        vo.position += vo.ratio;
    }

    // Written before the reads, so that a voice with no read delay finds the current input and not
    // a frame one ring length old.
    if (!s.recordingDone) {
        m->left[size_t(s.writeIndex)] = inL;
        m->right[size_t(s.writeIndex)] = inR;
    }

    const float wa = window(w[0]), wb = window(w[1]);
    const float aL = catmullRomRingRead(m->left.get(), m->frames, double(p[0]));
    const float bL = catmullRomRingRead(m->left.get(), m->frames, double(p[1]));
    const float aR = catmullRomRingRead(m->right.get(), m->frames, double(p[0]));
    const float bR = catmullRomRingRead(m->right.get(), m->frames, double(p[1]));
    outL = (aL * wa + bL * wb) * s.wetGain + dryL;
    outR = (aR * wa + bR * wb) * s.wetGain + dryR;
}

// ---- the interface ----

void TransposeImpl::prepare()
{
    State::Vars& s = m->v;
    s.mode = roundEven(s.modeIn) > 0.0f ? 1 : 0;
    const float rate = std::isfinite(s.rate) && s.rate > 0.0f ? s.rate : 0.0f;
    // At 44100 Hz this is 6880 - 1 = 6879. The counter is compared before it is raised, so the
    // startup takes 6880 frames, including the one prepare runs itself.
    s.startupLength = toInt(roundEven(rate * 0.001f * 156.0f), 0.0f, 2e9f) - 1;
    s.startupCounter = 0;
    s.armed = 0;
    s.ready = 0;
    s.effectiveOn = 0.0f;
    s.framesPerMs = rate * 0.001f;
    s.ramps.setTiming(rate, kControlPerHz, kRampSeconds);
    s.ramps.tickNext(); // the first frame is a control tick
    s.hundredMs = toInt(roundEven(rate * 0.1f), 0.0f, 2e9f);
    s.eightRate = 8.0f * rate;
    // Needs framesPerMs and the rate for the loop length, and deriveTempo in turn needs the loop
    // numerator set here, which fixes the order of these calls.
    applyAll();
    deriveTempo(s.tempoIn);
    applyTwoBars();
    s.on = buttonValue(s.mode ? s.button0 : s.button4);
    s.ramps.jump(RatioRamp, s.ratioTarget);
    s.ramps.jump(GrainRamp, s.framesPerMs * (s.grainFromKnob > 0 ? s.knobGrainMs : s.defaultGrainMs));
    s.ramps.jump(StretchRamp, s.stretchTarget);
    s.ramps.jump(DryWetRamp, s.dryWet * s.effectiveOn);
    // With 0 as the previous size, the first derive counts as growing and leaves the voices'
    // increments alone.
    s.previousG = 0.0f;
    derive(kRatioBit | kGrainBit | kStretchBit | kDryWetBit);
    s.phase = s.previousPhase = -0.5f;
    s.frozen = 0;
    s.recordingDone = 0;
    float l, r;
    // Runs one frame on the last input and drops its output. The rings and the write position are
    // not cleared here, so repeating prepare keeps the recorded material.
    frame(s.inL, s.inR, l, r);
}

void TransposeImpl::setMode(float group)
{
    State::Vars& s = m->v;
    s.modeIn = group;
    s.mode = roundEven(std::isfinite(group) ? group : 0.0f) > 0.0f ? 1 : 0;
    // Each apply method looks at the mode, so it must be set first. The targets are then
    // approached by ramps, where prepare would jump to them.
    applyAll();
    s.on = buttonValue(s.mode ? s.button0 : s.button4);
    s.effectiveOn = float(s.on * s.ready);
    s.ramps.retarget(RatioRamp, s.ratioTarget);
    retargetGrain();
    s.ramps.retarget(StretchRamp, s.stretchTarget);
    s.ramps.retarget(DryWetRamp, s.dryWet * s.effectiveOn);
    freezeCheck();
}

void TransposeImpl::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4) return;
    State::Vars& s = m->v;
    s.knob[knob] = clamp01(value);
    switch (knob) {
    case 0:
    case 1:
        // applyKey picks the knob that belongs to the mode, so turning the other one leaves the
        // target as it was. The grain is retargeted too, since its default size follows the key.
        applyKey();
        s.ramps.retarget(RatioRamp, s.ratioTarget);
        retargetGrain();
        break;
    case 2:
        applyGrainKnob();
        retargetGrain();
        break;
    case 3:
        applyStretch();
        s.ramps.retarget(StretchRamp, s.stretchTarget);
        break;
    case 4:
        applyDryWet();
        s.ramps.retarget(DryWetRamp, s.dryWet * s.effectiveOn);
        break;
    }
}

void TransposeImpl::setButton(int32_t button, float value)
{
    State::Vars& s = m->v;
    switch (button) {
    case 0: s.button0 = value; onStep(); break;
    case 4: s.button4 = value; onStep(); break;
    case 1: s.button1 = value; applyTwoBars(); break;
    case 2:
        s.button2 = value;
        applyGrainFromKnob();
        retargetGrain();
        break;
    default: break;
    }
}

void TransposeImpl::processBlock(float* left, float* right, uint32_t frames, float tempo)
{
    m->v.tempoIn = tempo;
    // Lengths follow the tempo once per block; inside a block they change only through the
    // setters.
    deriveTempo(tempo);
    for (uint32_t i = 0; i < frames; ++i) {
        m->v.inL = left[i];
        m->v.inR = right[i];
        frame(left[i], right[i], left[i], right[i]);
    }
}

// ---- for the tests ----

int32_t TransposeImpl::ringFrames() const { return m->frames; }
float TransposeImpl::ringSample(int32_t index, int32_t channel) const
{
    const size_t i = size_t(uint32_t(index) & uint32_t(m->frames - 1));
    return channel == 0 ? m->left[i] : m->right[i];
}
int32_t TransposeImpl::controlPeriod() const { return m->v.ramps.period(); }
float TransposeImpl::rampStep() const { return m->v.ramps.step(); }
int32_t TransposeImpl::startupLength() const { return m->v.startupLength; }
bool TransposeImpl::ready() const { return m->v.ready != 0; }
bool TransposeImpl::frozen() const { return m->v.frozen != 0; }
bool TransposeImpl::recordingDone() const { return m->v.recordingDone != 0; }
float TransposeImpl::ratio() const { return m->v.ramps.value(RatioRamp); }
float TransposeImpl::ratioTarget() const { return m->v.ratioTarget; }
float TransposeImpl::grainSize() const { return m->v.g; }
float TransposeImpl::grainSizeTarget() const { return m->v.ramps.target(GrainRamp); }
float TransposeImpl::stretch() const { return m->v.ramps.value(StretchRamp); }
float TransposeImpl::dryWet() const { return m->v.ramps.value(DryWetRamp); }
float TransposeImpl::dryGain() const { return m->v.dryGain; }
float TransposeImpl::wetGain() const { return m->v.wetGain; }
int32_t TransposeImpl::readDelay() const { return m->v.readDelay; }
float TransposeImpl::anchor() const { return m->v.anchor; }
float TransposeImpl::loopOffset() const { return m->v.loopOffset; }
float TransposeImpl::loopLength() const { return m->v.loopLength; }
int32_t TransposeImpl::postFreezeLength() const { return m->v.postLength; }
int32_t TransposeImpl::postFreezeCounter() const { return m->v.postCounter; }
int32_t TransposeImpl::writeIndex() const { return m->v.writeIndex; }
uint32_t TransposeImpl::activeRamps() const { return m->v.ramps.active(); }

} // namespace Hcy::FXCORE
