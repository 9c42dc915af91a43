/*
 * Treats the input like a record that can be braked to a standstill, wound backwards or rocked
 * around a point, each effect working from its own stereo ring. A frame goes through spin-up,
 * rewind, rock and brake in that order, each stage taking the signal the previous one left, and
 * ends in a dry/wet mix that follows how active the effects are. Buttons pass through applyButton,
 * which keeps at most one effect engaged and none before the warm-up ends, while a released effect
 * runs on until it has faded. The scalars share one record that reset zeroes, so prepare must
 * follow reset.
 */
#include "libs/fxcore/TurntableFXImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libs/fxcore/RingReads.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kRockCycles[TurntableFXImpl::kRateRows] = {0.5f, 0.666667f, 1.0f, 1.33333f, 2.0f, 2.66667f, 4.0f};
constexpr int32_t kResumeFrames = 2000;     // a ring's step back and crossfade when it records again
// Half of the shortest ring, so that at least 150000 frames from before the anchor survive for the
// backward swing.
constexpr int32_t kRockRecordFrames = 150000;
constexpr int32_t kAmountGlideFrames = 2000;
enum Button { Brake = 0, Rewind = 1, Rock = 2 };

// Out-of-range values are caught before the cast, which would be undefined for them: large ones
// become 2000000000, while NaN and large negative ones become 0.
int32_t roundToInt(double x)
{
    const double r = std::nearbyint(x);
    return (r > -2.0e9 && r < 2.0e9) ? int32_t(r) : (r > 0.0 ? 2000000000 : 0);
}

// Ties round to even in the default mode, so 0.5 is not yet set. NaN fails the comparison and is
// not set either.
bool isSet(float button) { return std::nearbyint(button) >= 1.0f; }

float finiteOr(float x, float otherwise) { return std::isfinite(x) ? x : otherwise; }

float tempoOf(float tempo) { return (std::isfinite(tempo) && tempo > 0.01f) ? tempo : 0.01f; }

// The remainder keeps the sign of the dividend, so an index stepped back past the start needs one
// length added: -2000 in a ring of 300000 becomes 298000.
int32_t wrapIndex(int64_t i, int32_t frames)
{
    const int64_t r = i % frames;
    return int32_t(r < 0 ? r + frames : r);
}

} // namespace

// One block of eight rings: four stereo pairs.
struct TurntableFXImpl::Rings {
    // Owns the memory of all eight rings; the pointers below are slices of it and become invalid
    // when allocate replaces it.
    std::unique_ptr<float[]> data;
    int32_t frames = 0;
    float* input[2] = {};
    float* rewind[2] = {};
    float* rock[2] = {};
    float* brake[2] = {};

    void allocate(int32_t length)
    {
        data.reset(new float[size_t(length) * 8]);
        frames = length;
        float* p = data.get();
        for (float** ring : {&input[0], &input[1], &rewind[0], &rewind[1], &rock[0], &rock[1], &brake[0], &brake[1]}) {
            *ring = p;
            p += length;
        }
    }
    void clear() { std::memset(data.get(), 0, sizeof(float) * size_t(frames) * 8); }
};

// All of the engine's scalars: reset assigns a zeroed record.
struct TurntableFXImpl::State {
    float sampleRate;
    double inverseRate;
    int32_t frames; // ring length

    float modeInput;
    float knobs[5];
    float buttons[5];
    float tempo;

    // Effective parameters.
    int32_t group;
    float speedKnob, rockRateKnob, rockAmountKnob, dryWet;
    // Three separate stages: pressed is the button, engaged needs the warm-up to be over and is
    // lost when another effect takes over, and the running flags outlast engaged until the fade is
    // done.
    bool pressed[3]; // brake, rewind, rock
    bool engaged[3];

    bool ready;
    float readyGain;
    int32_t warmUpCounter, warmUpLimit;

    // Derived.
    float c, c3;
    int32_t brakeFrames;          // N
    int32_t barFrames, beatFrames; // M and a beat
    float rockFactor;

    int32_t inputWrite;

    // Spin-up.
    bool spinning;
    double spinSpeed, spinIncrement, spinPosition, spinFade;

    // Brake.
    bool brakeRunning;
    double brakeSpeed, brakeDecrement, brakePosition;
    int32_t brakeWrite;
    float brakeFade;
    float brakeTerm;

    // Rewind.
    bool rewindRunning;
    float rewindSpeed;
    double rewindPosition;
    int32_t rewindWrite;
    bool rewindRecording;
    int32_t rewindResume;
    float rewindTarget, rewindTargetPrevious, rewindFade, rewindGain;
    float lowPassIn, lowPassOut; // coefficients of the 20 Hz bilinear low-pass

    // Rock.
    bool rockRunning;
    double rockPhase, rockIncrement, rockRate;
    double rockPendingRate;
    int32_t rockCycle;
    float amount, amountTarget, amountDelta;
    int32_t amountCounter;
    int64_t rockAnchor;
    int32_t rockRecorded;
    bool rockRecording;
    int32_t rockWrite, rockResume;
    float rockMix;
    double rockLast;

    // Mix.
    float activity, mix, wetLaw, dryLaw;
    float mixCoefficient, dcCoefficient;
    float dc[2];
};

float TurntableFXImpl::rockCyclesPerBeat(float knob)
{
    // Written as a negated comparison so that NaN also takes the first row.
    if (!(knob > 0.0f)) return kRockCycles[0];
    if (knob >= 2.0f) return kRockCycles[kRateRows - 1];
    // Seven rows over the knob's travel: 0.5 gives row 3, 1.33333 cycles per beat, and 1 gives row
    // 6, 4 cycles.
    return kRockCycles[std::clamp(roundToInt(double(knob) * 6.0), 0, kRateRows - 1)];
}

int32_t TurntableFXImpl::ringFramesFor(float sampleRate)
{
    // Not powers of two, so indices here wrap by comparison or remainder and not by a mask. Even
    // the shortest ring is longer than the longest brake of 205000 frames.
    if (sampleRate <= 48000.0f) return 300000;
    if (sampleRate <= 96000.0f) return 600000;
    return 1200000;
}

TurntableFXImpl::TurntableFXImpl() : m(new State()), m_rings(new Rings())
{
    reset(44100.0f);
}

TurntableFXImpl::~TurntableFXImpl() = default;

void TurntableFXImpl::reset(float sampleRate)
{
    const int32_t frames = ringFramesFor(sampleRate);
    if (m_rings->frames != frames) m_rings->allocate(frames);
    // Needed after an allocation as well, since the new array is uninitialised.
    m_rings->clear();
    *m = State();
    m->sampleRate = sampleRate;
    m->frames = frames;
}

void TurntableFXImpl::prepare()
{
    State& s = *m;
    const float fs = s.sampleRate > 1.0f ? s.sampleRate : 1.0f;
    s.inverseRate = 1.0 / double(fs);
    s.mixCoefficient = halfLifeCoefficient(0.001f * fs);
    s.dcCoefficient = std::min(1.0f, float(2.0 * 3.14159265358979 * 5.0 / double(fs)));
    // tan(pi 20 / fs) by its series: exact enough at audio rates.
    const double w = 3.14159265358979 * 20.0 / double(fs);
    const double t = w + w * w * w / 3.0 + 2.0 * w * w * w * w * w / 15.0;
    // The two coefficients give a gain of exactly 1 for a constant input, 2t / (1 + t) over 1 - (1
    // - t) / (1 + t), so the rewind fade settles on its target.
    s.lowPassIn = float(t / (1.0 + t));
    s.lowPassOut = float((1.0 - t) / (1.0 + t));
    // Cleared before applyAll, so that held buttons wait for the warm-up and an effect still
    // engaged from an earlier run is released.
    s.ready = false;
    s.readyGain = 0.0f;
    s.warmUpCounter = 0;
    // Uses the inverse rate, so that must be set by now. The rock rate it derives is provisional
    // until applyAll sets the rock factor.
    deriveTempo(1.0f);
    applyAll();
}

// ---- handlers ----

void TurntableFXImpl::applyAll()
{
    State& s = *m;
    s.group = std::nearbyint(s.modeInput) >= 1.0f ? 1 : 0;
    // Group 1 works with a single knob and fixed rock and dry/wet settings; group 0 reads the
    // other four knobs.
    if (s.group) {
        s.speedKnob = s.knobs[0];
        s.rockRateKnob = 1.0f;
        s.rockAmountKnob = 0.33f;
        s.dryWet = 1.0f;
    } else {
        s.speedKnob = s.knobs[1];
        s.rockRateKnob = s.knobs[2];
        s.rockAmountKnob = s.knobs[3];
        s.dryWet = s.knobs[4];
    }
    applySpeedKnob();
    applyRockRate();
    applyRockAmount();
    for (int32_t b : {Brake, Rewind, Rock}) applyButton(b);
}

void TurntableFXImpl::applySpeedKnob()
{
    State& s = *m;
    const double b = s.speedKnob;
    // c is the speed the rewind loses per frame near standstill, from 0.000001 at knob 0 to
    // 0.000301 at 1. c3 is the threefold rate at which a released rewind comes back.
    s.c = float(b * b * 0.0003 + 0.000001);
    s.c3 = 3.0f * s.c;
    const double one = 1.0 - b;
    // Frames from full speed to standstill, the same number at every sample rate: 205000 at knob
    // 0, 55000 at 0.5 and 5000 at 1.
    s.brakeFrames = std::clamp(roundToInt(one * one * 200000.0 + 5000.0), 1, 1 << 28);
}

void TurntableFXImpl::applyRockRate()
{
    State& s = *m;
    s.rockFactor = rockCyclesPerBeat(s.rockRateKnob);
    s.rockPendingRate = double(s.tempo) * double(s.rockFactor);
    // A running rock keeps its rate until the next cycle boundary, where frame takes over the
    // pending one; otherwise the position would jump in mid-swing.
    if (!s.rockRunning) {
        s.rockRate = s.rockPendingRate;
        s.rockIncrement = s.rockRate * s.inverseRate;
    }
}

void TurntableFXImpl::applyRockAmount()
{
    State& s = *m;
    // From 3000 to 11000 over the knob's range, approached in equal steps. A new knob value
    // restarts the glide from wherever the amount is now.
    s.amountTarget = 3000.0f + 8000.0f * std::clamp(s.rockAmountKnob, -1.0e6f, 1.0e6f);
    s.amountDelta = (s.amountTarget - s.amount) / float(kAmountGlideFrames);
    s.amountCounter = kAmountGlideFrames;
}

void TurntableFXImpl::applyButton(int32_t which)
{
    State& s = *m;
    // Returns when nothing changes, so repeated button values do not restart an effect.
    const bool engaged = s.pressed[which] && s.ready;
    if (engaged == s.engaged[which]) return;
    if (engaged) {
        // The others are released before the new effect engages, and the order matters: releasing
        // the brake starts a spin-up, and a rewind engaged next takes its starting speed from it.
        for (int32_t other : {Brake, Rewind, Rock})
            if (other != which && s.engaged[other]) release(other);
        engage(which);
    } else {
        release(which);
    }
}

void TurntableFXImpl::setMode(float group)
{
    m->modeInput = group;
    State& s = *m;
    const bool g = std::nearbyint(group) >= 1.0f;
    // The brake has a different button in each group; rewind and rock exist only in group 0 and
    // count as not pressed in group 1, so switching over releases them.
    s.pressed[Brake] = isSet(g ? s.buttons[0] : s.buttons[4]);
    s.pressed[Rewind] = !g && isSet(s.buttons[1]);
    s.pressed[Rock] = !g && isSet(s.buttons[2]);
    applyAll();
}

void TurntableFXImpl::setKnob(int32_t knob, float value)
{
    State& s = *m;
    if (knob < 0 || knob > 4) return;
    // Beyond 0..1 a knob acts as at its end: a speed knob far above 1 would
    // wind the rewind to infinity. Not a number reads as 0.
    value = std::clamp(finiteOr(value, 0.0f), 0.0f, 1.0f);
    // Stored even when the current group does not use this knob, so that a later setMode finds it.
    // Only knob 0 acts in group 1, and only the others in group 0.
    s.knobs[knob] = value;
    if ((knob == 0) != (s.group == 1)) return;
    switch (knob) {
    case 0:
    case 1: s.speedKnob = value; applySpeedKnob(); break;
    case 2: s.rockRateKnob = value; applyRockRate(); break;
    case 3: s.rockAmountKnob = value; applyRockAmount(); break;
    case 4: s.dryWet = value; break;
    default: break;
    }
}

void TurntableFXImpl::setButton(int32_t button, float value)
{
    State& s = *m;
    if (button < 0 || button > 4 || button == 3) return;
    // Kept for both groups, as with the knobs, because setMode works out the pressed flags from
    // these values again.
    s.buttons[button] = value;
    if ((button == 0) != (s.group == 1)) return;
    switch (button) {
    case 0:
    case 4: s.pressed[Brake] = isSet(value); applyButton(Brake); break;
    case 1: s.pressed[Rewind] = isSet(value); applyButton(Rewind); break;
    case 2: s.pressed[Rock] = isSet(value); applyButton(Rock); break;
    default: break;
    }
}

// ---- engage and release ----

void TurntableFXImpl::engage(int32_t which)
{
    State& s = *m;
    s.engaged[which] = true;
    switch (which) {
    case Brake:
        s.brakeRunning = true;
        // Each brake records into its ring from the start, with reader and writer together at 0,
        // so the first frame passes through unchanged and the sound then falls behind.
        s.brakeWrite = 0;
        s.brakePosition = 0.0;
        s.brakeSpeed = 1.0;
        // Fixed for the whole brake: turning the speed knob meanwhile changes the length of the
        // following spin-up but not this slope.
        s.brakeDecrement = 1.0 / double(s.brakeFrames);
        s.brakeFade = 1.0f;
        s.brakeTerm = 1.0f;
        break;
    case Rewind: {
        // From the speed the record plays at: a spin-up's, else normal.
        const double speed = s.spinning && s.spinSpeed < 1.0 ? s.spinSpeed : 1.0;
        s.rewindRunning = true;
        // Must start above 0: frame stops the recording only when it sees the speed pass from
        // positive to zero or below.
        s.rewindSpeed = float(std::max(speed, 0.001));
        // The four-point interpolation looks two frames ahead, and from three behind the write
        // index that is the newest recorded frame.
        s.rewindPosition = wrapIntoRing(double(s.rewindWrite) - 3.0, s.frames);
        s.rewindTarget = 1.0f;
        s.rewindRecording = true;
        break;
    }
    case Rock:
        s.rockRunning = true;
        s.rockPhase = 0.0;
        s.rockCycle = 0;
        s.rockRecorded = 0;
        s.rockRecording = true;
        s.rockResume = 0;
        // The phase starts at 0, so nothing would be heard to jump, and the pending rate can be
        // taken at once without waiting for a cycle boundary.
        s.rockRate = double(s.tempo) * double(s.rockFactor);
        s.rockPendingRate = s.rockRate;
        s.rockIncrement = s.rockRate * s.inverseRate;
        s.rockMix = 1.0f;
        s.rockAnchor = s.rockWrite;
        s.rockLast = double(s.rockAnchor) - 2.0;
        break;
    default: break;
    }
}

void TurntableFXImpl::release(int32_t which)
{
    State& s = *m;
    s.engaged[which] = false;
    switch (which) {
    case Brake: startSpinUp(s.brakeSpeed); break;
    case Rewind:
        // Not yet turned backwards, so it only fades out. Otherwise the target stays, and frame
        // first brings the speed back up to zero.
        if (s.rewindSpeed > 0.0f) s.rewindTarget = 0.0f;
        break;
    case Rock:
        // Recording again over the rocked material, joined by a crossfade.
        s.rockWrite = wrapIndex(int64_t(s.rockWrite) - kResumeFrames, s.frames);
        s.rockResume = kResumeFrames;
        s.rockRecording = true;
        break;
    default: break;
    }
}

void TurntableFXImpl::startSpinUp(double speed)
{
    State& s = *m;
    const int32_t n = s.brakeFrames;
    const double from = std::clamp(speed, 0.0, 1.0);
    s.spinning = true;
    s.spinSpeed = from;
    s.spinIncrement = (1.0 - from) / double(std::max(n, 1));
    s.spinFade = 1.0;
    // The spin-up covers k frames of the record in n frames of time. It
    // starts where it ends a whole number of units behind the live input: a
    // bar, or a beat when the lag of a bar would not fit the ring, or no
    // unit at all (starting four frames behind) when neither fits. The read
    // never reaches frames the ring has already overwritten.
    const int64_t k = roundToInt((from * 0.5 + 0.5) * double(n));
    // Offset of the read from the input's write index, with four frames behind as the fallback
    // when neither unit fits.
    int64_t j = -4;
    for (const int64_t unit : {int64_t(s.barFrames), int64_t(s.beatFrames)}) {
        if (unit < 1) continue;
        // Chosen so that c + k - n, the offset at the end, is a multiple of the unit. With from =
        // 0, n = 55000 and a bar of 88200, k is 27500 and c becomes 27500, then -60700 after a bar
        // is taken off; the end is -60700 - 27500 = -88200, one bar behind.
        int64_t c = (k / unit - n / unit) * unit - k + n;
        if (c > 0) c -= unit;
        // Behind the newest frame by more than the interpolation reaches,
        // unless the record already plays at speed 1 from the live frame.
        if (c > -3 && from < 1.0) c -= unit;
        // The lag grows by n - k during the spin-up, so the lag at the end is the largest and the
        // one that has to fit the ring.
        const int64_t largestLag = -c + (n - k);
        if (largestLag + 4 < s.frames) {
            j = c;
            break;
        }
    }
    s.spinPosition = wrapIntoRing(double(s.inputWrite) + double(j), s.frames);
}

// ---- tempo ----

void TurntableFXImpl::deriveTempo(float tempo)
{
    State& s = *m;
    const float t = tempoOf(tempo);
    const double fs = s.sampleRate > 1.0f ? s.sampleRate : 1.0;
    s.tempo = t;
    // A bar is four beats and the warm-up ten: at 44100 Hz and 2 beats per second 88200 and 220500
    // frames. The limits keep a very slow tempo within integer range.
    s.barFrames = std::clamp(roundToInt(4.0 * fs / double(t)), 1, 1 << 30);
    s.beatFrames = std::clamp(roundToInt(fs / double(t)), 1, 1 << 30);
    s.warmUpLimit = std::clamp(roundToInt(10.0 * fs / double(t)), 1, 1 << 30) - 1;
    s.rockPendingRate = double(t) * double(s.rockFactor);
    if (!s.rockRunning) {
        s.rockRate = s.rockPendingRate;
        s.rockIncrement = s.rockRate * s.inverseRate;
    }
}

// ---- per frame ----

void TurntableFXImpl::frame(float& left, float& right)
{
    State& s = *m;
    Rings& r = *m_rings;
    const int32_t frames = s.frames;
    const float in[2] = {left, right};

    if (!s.ready) {
        // When several buttons are held at this moment, applyButton runs for each in turn and
        // every later one displaces the one before, so the last held in the order brake, rewind,
        // rock stays engaged.
        if (s.warmUpCounter >= s.warmUpLimit) {
            s.ready = true;
            s.readyGain = 1.0f;
            for (int32_t b : {Brake, Rewind, Rock}) applyButton(b);
        } else {
            ++s.warmUpCounter;
        }
    }

    // Recorded before the spin-up reads, so that a spin-up starting at the live frame finds the
    // current input.
    r.input[0][s.inputWrite] = in[0];
    r.input[1][s.inputWrite] = in[1];
    if (++s.inputWrite >= frames) s.inputWrite = 0;

    // 1. Spin-up.
    float x[2] = {in[0], in[1]};
    if (s.spinning) {
        // Full while the speed is rising, so only the record is heard; the live input comes in
        // during the fade.
        const float k = float(s.spinFade);
        for (int c = 0; c < 2; ++c) {
            const float read = catmullRomRingRead(r.input[c], frames, s.spinPosition);
            x[c] = in[c] + k * (read - in[c]);
        }
        s.spinPosition += s.spinSpeed;
        if (s.spinPosition >= double(frames)) s.spinPosition -= double(frames);
        // Once at normal speed the delayed read fades to the live input over 200 frames. The small
        // threshold absorbs the rounding of the repeated subtraction.
        if (s.spinSpeed < 1.0) {
            s.spinSpeed = std::min(1.0, s.spinSpeed + s.spinIncrement);
        } else if ((s.spinFade -= 0.005) <= 1e-9) {
            s.spinFade = 0.0;
            s.spinning = false;
        }
    }

    // 2. Rewind.
    if (s.rewindRecording) {
        float* ring[2] = {r.rewind[0], r.rewind[1]};
        const int32_t w = s.rewindWrite;
        if (s.rewindResume > 0) {
            // Rises from 0 to nearly 1 over the resume frames, so the new signal blends into the
            // old material and leaves no step in the ring: with 1000 frames left, half of each.
            const float f = float(kResumeFrames - s.rewindResume) / float(kResumeFrames);
            for (int c = 0; c < 2; ++c) ring[c][w] += (x[c] - ring[c][w]) * f;
            --s.rewindResume;
        } else {
            for (int c = 0; c < 2; ++c) ring[c][w] = x[c];
        }
        if (++s.rewindWrite >= frames) s.rewindWrite = 0;
    }
    float rewindLevel = 0.0f;
    if (s.rewindRunning) {
        float read[2];
        for (int c = 0; c < 2; ++c) read[c] = catmullRomRingRead(r.rewind[c], frames, s.rewindPosition);
        float& v = s.rewindSpeed;
        s.rewindPosition += double(v);
        if (s.rewindPosition >= double(frames) || s.rewindPosition < 0.0)
            s.rewindPosition = wrapIntoRing(s.rewindPosition, frames);
        if (s.engaged[Rewind]) {
            const float before = v;
            // Pulls the speed towards -16 exponentially; near standstill the loss per frame is c,
            // and it shrinks as the limit comes closer.
            v -= (v + 16.0f) * 0.0625f * s.c;
            // Running backwards, the read goes over the recorded past.
            if (before > 0.0f && v <= 0.0f) s.rewindRecording = false;
        } else if (v <= 0.0f) {
            v += s.c3;
            // The fade starts when the speed has come back to -2 and is halfway at -1, so the live
            // signal returns as the record slows to a stop.
            s.rewindTarget = std::min(1.0f, -0.5f * v);
            if (v > 0.0f) {
                s.rewindTarget = 0.0f;
                if (!s.rewindRecording) {
                    // Recording was off while the read ran backwards, so it steps back and
                    // crossfades over the old end to avoid a click at the join.
                    s.rewindWrite = wrapIndex(int64_t(s.rewindWrite) - kResumeFrames, frames);
                    s.rewindResume = kResumeFrames;
                    s.rewindRecording = true;
                }
            }
        }
        const float a = std::fabs(v);
        // Fast winding is turned down: full level up to a speed of 1.6, falling to 0.6 at 8 and
        // beyond.
        const float eighths = std::min(1.0f, a / 8.0f);
        const float loud = eighths > 0.2f ? 1.0f - 0.5f * (eighths - 0.2f) : 1.0f;
        // Silent below a speed of 0.01 and full from 0.11, which hides the near-constant signal
        // around the turning point.
        s.rewindGain = std::clamp(10.0f * a - 0.1f, 0.0f, 1.0f) * loud;
        s.rewindFade = std::clamp(s.lowPassIn * (s.rewindTarget + s.rewindTargetPrevious) +
                                      s.lowPassOut * s.rewindFade + 1e-18f,
                                  0.0f, 1.0f);
        s.rewindTargetPrevious = s.rewindTarget;
        const float X = s.rewindFade;
        for (int c = 0; c < 2; ++c) x[c] = X * s.rewindGain * read[c] + (1.0f - X) * x[c];
        rewindLevel = s.rewindGain * X;
        // Both conditions are needed: the fade lags behind its target, and stopping earlier would
        // cut off the rest of the sound.
        if (!s.engaged[Rewind] && s.rewindTarget == 0.0f && X < 1e-6f) {
            s.rewindRunning = false;
            s.rewindFade = 0.0f;
            s.rewindTargetPrevious = 0.0f;
        }
    }

    // 3. Rock.
    if (s.amountCounter > 0) {
        s.amount += s.amountDelta;
        if (--s.amountCounter == 0) s.amount = s.amountTarget;
    }
    if (s.rockRecording) {
        float* ring[2] = {r.rock[0], r.rock[1]};
        const int32_t w = s.rockWrite;
        if (s.rockResume > 0) {
            const float f = float(kResumeFrames - s.rockResume) / float(kResumeFrames);
            for (int c = 0; c < 2; ++c) ring[c][w] += (x[c] - ring[c][w]) * f;
            --s.rockResume;
        } else {
            for (int c = 0; c < 2; ++c) ring[c][w] = x[c];
        }
        if (++s.rockWrite >= frames) s.rockWrite = 0;
        // Counts only while engaged, so the limit of what the rock may read stays put after the
        // release.
        if (s.engaged[Rock] && ++s.rockRecorded >= kRockRecordFrames) s.rockRecording = false;
    }
    if (s.rockRunning) {
        s.rockPhase += s.rockIncrement;
        // Non-zero once the phase passes 0.5, which then continues from -0.5. The curve below is 0
        // there, so a new rate, which also changes the reach, takes effect while the read is at
        // the anchor.
        const double turn = std::nearbyint(s.rockPhase);
        if (turn != 0.0) {
            // A cycle boundary: a new rate takes over here.
            s.rockPhase -= turn;
            ++s.rockCycle;
            s.rockRate = s.rockPendingRate;
            s.rockIncrement = s.rockRate * s.inverseRate;
        }
        s.rockPhase += 1e-100;
        // Two parabolas close to a sine: 0 at phase 0 and at either half, 1 at 0.25 and -1 at
        // -0.25.
        const double shape = (8.0 - 16.0 * std::fabs(s.rockPhase)) * s.rockPhase;
        // The newest position the read may take. Without it the forward swing just after engaging
        // would run ahead of what has been recorded.
        const double latest = double(s.rockAnchor) - 2.0 + double(s.rockRecorded);
        // Divided by the rate so that quicker rocking covers less of the record: an amount of 3000
        // at 2 cycles per second swings 1500 frames each way.
        const double reach = double(s.amount) / std::max(s.rockRate, 0.001);
        s.rockLast = std::min(latest, double(s.rockAnchor) + reach * shape);
        const float m3 = s.rockMix;
        for (int c = 0; c < 2; ++c) {
            const float read = catmullRomRingRead(r.rock[c], frames, s.rockLast);
            x[c] += m3 * (read - x[c]);
        }
        // Half a step of float rounding left over is the end as well.
        if (!s.engaged[Rock] && (s.rockMix -= 0.001f) <= 0.0005f) {
            s.rockMix = 0.0f;
            s.rockRunning = false;
        }
    }

    // 4. Brake.
    if (s.brakeRunning) {
        for (int c = 0; c < 2; ++c) r.brake[c][s.brakeWrite] = x[c];
        // Stops at the last slot and does not wrap, so a long brake never writes over the spot
        // where the read has come to rest.
        if (s.brakeWrite < frames - 1) ++s.brakeWrite;
        const float z = s.brakeFade;
        for (int c = 0; c < 2; ++c) {
            const float read = catmullRomRingRead(r.brake[c], frames, s.brakePosition);
            x[c] += z * (read - x[c]);
        }
        s.brakePosition = std::min(s.brakePosition + s.brakeSpeed, double(frames - 2));
        // At standstill the read returns one constant value, which the DC blocker in the mix lets
        // fade to silence.
        if (s.brakeSpeed > 0.0) s.brakeSpeed = std::max(0.0, s.brakeSpeed - s.brakeDecrement);
        if (!s.engaged[Brake] && (s.brakeFade -= 0.001f) <= 0.0005f) {
            s.brakeFade = 0.0f;
            s.brakeRunning = false;
        }
    }
    // The brake's share of the activity holds the dry/wet laws while the
    // brake or its spin-up sounds; once both have faded it lets go, or the
    // idle output would stay louder than the input between D/W 0 and 1.
    if (!s.brakeRunning && !s.spinning) s.brakeTerm = 0.0f;

    // Mix through the DC blocker.
    s.activity = std::clamp(float(s.spinFade) + s.brakeTerm + rewindLevel + s.rockMix, 0.0f, 1.0f);
    // With no activity the mix goes to 0, the dry law to 1 and the wet law to 0, so the idle
    // engine hands the input through.
    smoothTowards(s.mix, s.dryWet * s.activity * s.readyGain, s.mixCoefficient);
    const float g = s.mix;
    // At g = 0.5 both laws give 0.75, so the middle of the range does not dip as a linear
    // crossfade of unrelated signals would.
    s.wetLaw = (2.0f - g) * g;
    s.dryLaw = 1.0f - g * g;
    float out[2];
    for (int c = 0; c < 2; ++c) {
        // Tracks the slow average of the wet signal, which is subtracted below; the dry signal
        // keeps its offset.
        smoothTowards(s.dc[c], x[c], s.dcCoefficient);
        out[c] = (x[c] - s.dc[c]) * s.wetLaw + in[c] * s.dryLaw;
    }
    left = out[0];
    right = out[1];
}

void TurntableFXImpl::processBlock(float* left, float* right, uint32_t frames, float tempo)
{
    // Runs before the frames so that releases and cycle boundaries inside the block use current
    // lengths and rates.
    deriveTempo(tempo);
    for (uint32_t i = 0; i < frames; ++i) frame(left[i], right[i]);
}

int32_t TurntableFXImpl::ringFrames() const { return m->frames; }
bool TurntableFXImpl::ready() const { return m->ready; }
bool TurntableFXImpl::braking() const { return m->engaged[Brake]; }
bool TurntableFXImpl::rewinding() const { return m->engaged[Rewind]; }
bool TurntableFXImpl::rocking() const { return m->engaged[Rock]; }
double TurntableFXImpl::brakeSpeed() const { return m->brakeSpeed; }
double TurntableFXImpl::spinUpSpeed() const { return m->spinSpeed; }
double TurntableFXImpl::spinUpFade() const { return m->spinFade; }
float TurntableFXImpl::rewindSpeed() const { return m->rewindSpeed; }
float TurntableFXImpl::rewindLevel() const { return m->rewindGain * m->rewindFade; }
float TurntableFXImpl::rockMix() const { return m->rockMix; }
float TurntableFXImpl::activity() const { return m->activity; }
int32_t TurntableFXImpl::brakeLength() const { return m->brakeFrames; }
int32_t TurntableFXImpl::barLength() const { return m->barFrames; }
double TurntableFXImpl::spinUpLag() const
{
    // The write index may have wrapped while the read has not, which makes the difference
    // negative; one ring length puts it right.
    const double lag = double(m->inputWrite) - m->spinPosition;
    return lag < 0.0 ? lag + double(m->frames) : lag;
}
double TurntableFXImpl::rockPosition() const { return m->rockLast; }
double TurntableFXImpl::rockAnchor() const { return double(m->rockAnchor); }
double TurntableFXImpl::rockLatest() const
{
    // The same bound that frame applies to the rock position. Neither value is wrapped, so the
    // result can exceed the ring length.
    return double(m->rockAnchor) - 2.0 + double(m->rockRecorded);
}
double TurntableFXImpl::rockRate() const { return m->rockRate; }

} // namespace Hcy::FXCORE
