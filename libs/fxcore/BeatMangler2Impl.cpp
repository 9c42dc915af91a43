/*
 * Records the input into two ring buffers and plays it back through two crossfaded voices that
 * jump between recorded sixteenth boundaries, shaped by a gate and a dry/wet ramp. The setters
 * store raw inputs and run handlers that fill the shared State record. processBlock derives the
 * tempo values once, then calls frame for each sample; frame detects grid boundaries, lets step or
 * step32 choose the next read position, writes the input and then reads the voices. After reset,
 * prepare has to run before processing, because it computes the limits and coefficients that frame
 * reads.
 */
#include "libs/fxcore/BeatMangler2Impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libs/fxcore/RingReads.h"

namespace Hcy::FXCORE {

namespace {

// Thirty-seconds size the gate's pass, sixteenths are the modulus of the step count without wrap.
// "1/32" therefore carries 1 sixteenth, as 0 would divide by zero.
struct LengthRow {
    const char* label;
    int32_t thirtySeconds;
    int32_t sixteenths;
};
constexpr LengthRow kLengthRows[BeatMangler2Impl::kLengths] = {
    {"4/4", 32, 16}, {"3/4", 24, 12}, {"2/4", 16, 8}, {"3/8", 12, 6}, {"1/4", 8, 4},
    {"3/16", 6, 3},  {"2/16", 4, 2},  {"1/16", 2, 1}, {"1/32", 1, 1},
};

// With wrap on: the loop sixteenth that plays on each sixteenth of the bar.
// "3/16" restarts its pattern at the half bar rather than running across it.
constexpr int8_t kPatterns[BeatMangler2Impl::kLengths][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3},
    {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
    {0, 1, 2, 0, 1, 2, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// sixteenthCounter runs from 0 to 31, so each of its values fits as an index.
constexpr int32_t kRecordTable = 32;
constexpr int32_t kStepsPerCapture = 17; // the bar's sixteen and its closing boundary

// Rounded to the nearest integer, ties to even (the audio thread's
// rounding mode); a value beyond int32 or not a number gives 0.
int32_t roundToInt(float x)
{
    const float r = std::nearbyint(x);
    return (r > -2.0e9f && r < 2.0e9f) ? int32_t(r) : 0;
}
int32_t roundToInt(double x)
{
    const double r = std::nearbyint(x);
    return (r > -2.0e9 && r < 2.0e9) ? int32_t(r) : 0;
}

// Ties go to even, so 0.5 reads as off and 0.51 as on; not a number reads as off.
bool isSet(float button) { return roundToInt(button) >= 1; }

float tempoOf(float tempo) { return (std::isfinite(tempo) && tempo > 0.01f) ? tempo : 0.01f; }

} // namespace

// All of the engine's scalars: reset assigns a zeroed record.
struct BeatMangler2Impl::State {
    float sampleRate;
    int32_t ringFrames;
    uint32_t ringMask;

    // Inputs as set.
    float modeInput;
    float knobs[5];
    float buttons[5];
    float tempo; // beats per second, at least 0.01

    // Effective parameters of the mode.
    int32_t group;
    float lengthKnob, rotationKnob, gateKnob, dryWet;
    bool reverse, wrap, on;

    // Run state.
    bool ready, active, playing, frozen;
    int32_t warmUpCounter, warmUpLimit;
    int32_t playingCounter, playingLimit;
    int32_t freezeCounter, freezeLimit;

    // Tempo-derived.
    float lead;         // beats
    // At 44100 Hz and 2 beats per second this is 5512.5; the rounded sixteenth is 5512 and
    // thirtySecond 2756.
    float sixteenth;    // frames, float
    float thirtySecond; // frames: the rounded sixteenth halved
    float rotationStep; // frames per unit of rotation
    int32_t windowLimit;

    // Constants of the rate.
    int32_t tenMilliseconds;
    float gateClosingIncrement, crossfadeIncrement, rampIncrement;
    float rotationCoefficient, gateCoefficient, dryCoefficient;

    // Beat grid.
    double phase;
    int32_t last32, last16, last8;
    int32_t writeIndex;
    // The ring index of the frame on which the latest sixteenth boundary was seen; start and step
    // copy it into recordTable.
    int32_t boundaryPosition;

    // Start window.
    int32_t windowCounter, elapsed;
    bool late;

    // Sequencer.
    bool running, startedOnce, waitingForEighth;
    int32_t sixteenthCounter, freeStep, stepValue, stepsCounted;
    bool isFull;
    int32_t recordProgress, recorded;
    // Ring positions of the captured boundaries: entry 0 is the start of the bar, entry 16 its
    // closing boundary.
    int32_t recordTable[kRecordTable];
    int32_t playStep;
    int32_t startOffset;
    int32_t rotationOffset; // 1/32 without wrap

    // Length.
    int32_t lengthIndex, loop32, loop16;

    // Rotation, in sixteenths.
    int32_t roundedRotation, latchedRounded;
    float rotationTarget, rotationSmoothed, rotationLatched;

    // Voices.
    double positionA, positionB;
    // crossfade is the weight of voice A in the mix; selector is the weight it is heading for, 1
    // for A and 0 for B.
    float selector, crossfade, crossfadeStart, crossfadeProgress;

    // Speed.
    float captureTempo, ratio, speed, direction, increment;

    // Gate.
    float gateShape;
    Gate gate;

    // Mix.
    float rampCurrent, rampStart, rampTarget, rampProgress;
    float wetLaw, dryLaw, dryGain;
};

const char* BeatMangler2Impl::lengthLabel(int32_t index) { return kLengthRows[std::clamp(index, 0, kLengths - 1)].label; }

int32_t BeatMangler2Impl::lengthIndexOf(float knob)
{
    if (!(knob > 0.0f)) return 0;
    // Caught before rounding, because roundToInt gives 0 for a huge value and would pick the
    // longest row instead of the shortest.
    if (knob >= 2.0f) return kLengths - 1;
    // 0.5 gives row 4, "1/4"; 0.3125 gives 2.5, which rounds to the even row 2, "2/4".
    return std::clamp(roundToInt(knob * 8.0f), 0, kLengths - 1);
}

int32_t BeatMangler2Impl::ringFramesFor(float sampleRate)
{
    // Each size is a power of two, since ringMask wraps indices with size - 1.
    if (sampleRate <= 48000.0f) return 1 << 18;
    if (sampleRate <= 96000.0f) return 1 << 19;
    return 1 << 20;
}

BeatMangler2Impl::BeatMangler2Impl() : m(new State())
{
    reset(44100.0f);
}

// Defined here, where State is complete, as unique_ptr needs the full type to delete it.
BeatMangler2Impl::~BeatMangler2Impl() = default;

// The stored knobs, buttons and mode are zeroed as well, so the owner has to set them again. The
// old ring length is compared before the record is overwritten.
void BeatMangler2Impl::reset(float sampleRate)
{
    const int32_t frames = ringFramesFor(sampleRate);
    if (!m_ringLeft || m->ringFrames != frames) {
        m_ringLeft.reset(new float[size_t(frames)]);
        m_ringRight.reset(new float[size_t(frames)]);
    }
    std::memset(m_ringLeft.get(), 0, sizeof(float) * size_t(frames));
    std::memset(m_ringRight.get(), 0, sizeof(float) * size_t(frames));
    *m = State();
    m->sampleRate = sampleRate;
    m->ringFrames = frames;
    m->ringMask = uint32_t(frames - 1);
}

void BeatMangler2Impl::prepare()
{
    State& s = *m;
    const float fs = s.sampleRate > 1.0f ? s.sampleRate : 1.0f;
    // The counters are tested before they are incremented, so a limit of N - 1 fires on the Nth
    // frame: 6879 at 44100 Hz means frame 6880.
    s.warmUpLimit = roundToInt(0.156f * fs) - 1;
    s.tenMilliseconds = roundToInt(0.01f * fs);
    s.gateClosingIncrement = 1.0f / (0.01f * fs);
    s.crossfadeIncrement = 1.0f / (0.008f * fs);
    s.rampIncrement = 1.0f / (0.01f * fs);
    s.rotationCoefficient = halfLifeCoefficient(0.09f * fs);
    s.gateCoefficient = halfLifeCoefficient(0.0005f * fs);
    s.dryCoefficient = halfLifeCoefficient(0.001f * fs);
    // With ready false, the applyOn below ends in stop even if the button is on; frame calls
    // applyOn again when the warm-up ends.
    s.ready = false;
    s.warmUpCounter = 0;
    deriveTempo(1.0f);
    applyAllParameters();
    // Needs thirtySecond from deriveTempo and loop32 and gateShape from the parameter handlers, so
    // it follows both.
    restartGate();
    applyOn();
}

// ---- handlers ----

void BeatMangler2Impl::applyAllParameters()
{
    State& s = *m;
    s.group = roundToInt(s.modeInput) >= 1 ? 1 : 0;
    if (s.group) {
        s.lengthKnob = s.knobs[0];
        s.rotationKnob = 0.0f;
        // The centre lies in the dead band of applyGateShape, which makes the closed level
        // practically equal to the open one.
        s.gateKnob = 0.5f;
        s.dryWet = 1.0f;
        s.reverse = false;
        s.wrap = true;
        s.on = isSet(s.buttons[0]);
    } else {
        s.lengthKnob = s.knobs[1];
        s.rotationKnob = s.knobs[2];
        s.gateKnob = s.knobs[3];
        s.dryWet = std::clamp(s.knobs[4], 0.0f, 1.0f);
        s.reverse = isSet(s.buttons[1]);
        s.wrap = isSet(s.buttons[2]);
        s.on = isSet(s.buttons[4]);
    }
    // The on state is only stored here; prepare and setMode call applyOn afterwards, when the
    // other parameters are in place.
    applyLength();
    applyRotation();
    applyGateShape();
    applyDryWet();
    applyReverse();
}

void BeatMangler2Impl::applyLength()
{
    State& s = *m;
    s.lengthIndex = lengthIndexOf(s.lengthKnob);
    s.loop32 = kLengthRows[s.lengthIndex].thirtySeconds;
    s.loop16 = kLengthRows[s.lengthIndex].sixteenths;
    // Keeps the next free step inside a shortened loop: step 13 of "4/4" becomes step 1 of "1/4".
    if (s.freeStep >= s.loop16) s.freeStep %= s.loop16;
}

void BeatMangler2Impl::applyRotation()
{
    State& s = *m;
    const float knob = std::isfinite(s.rotationKnob) ? s.rotationKnob : 0.0f;
    // Snapped to eighths but counted in sixteenths: 0.3 gives 2.4, rounded to 2 and doubled to 4.
    // rotationTarget keeps the unrounded 4.8 for the gliding 1/32 rotation.
    s.roundedRotation = std::clamp(roundToInt(knob * 8.0f), -1000000, 1000000) * 2;
    s.rotationTarget = std::clamp(knob, -1.0e6f, 1.0e6f) * 16.0f;
}

void BeatMangler2Impl::applyGateShape()
{
    State& s = *m;
    // Beyond 0..1 the table's end rows.
    const float g = std::isfinite(s.gateKnob) ? std::clamp(s.gateKnob, 0.0f, 1.0f) : 0.5f;
    // A dead band of 0.45..0.55 around the centre: no gating there.
    const float d = 0.5f - std::fabs(g - 0.5f);
    // The factor stretches 0..0.45 to 0..0.5: a knob of 0.2 gives a shape of 0.222, and 0.8 gives
    // 0.778. The new shape is heard from the next restartGate on.
    const float e = std::min(d, 0.45f) * 1.11111f;
    s.gateShape = g > 0.5f ? 1.0f - e : e;
}

void BeatMangler2Impl::applyDryWet()
{
    State& s = *m;
    // Before playing begins the target stays 0; frame ramps to the stored dryWet once the playing
    // delay is over.
    restartRamp(s.playing ? s.dryWet : 0.0f);
}

void BeatMangler2Impl::applyReverse()
{
    State& s = *m;
    s.direction = s.reverse ? -1.0f : 1.0f;
    s.increment = s.speed * s.direction;
}

void BeatMangler2Impl::applyOn()
{
    State& s = *m;
    // Each call with on and ready set starts a new capture, so setMode also restarts a running
    // one. start leaves playing alone, so the mix then stays up.
    s.active = s.on && s.ready;
    if (s.active) start();
    else stop();
}

void BeatMangler2Impl::setMode(float group)
{
    m->modeInput = group;
    applyAllParameters();
    applyOn();
}

void BeatMangler2Impl::setKnob(int32_t knob, float value)
{
    State& s = *m;
    if (knob < 0 || knob > 4) return;
    // A value that is not a number reads as 0, so that no state takes it in.
    if (!std::isfinite(value)) value = 0.0f;
    // Stored before the mode is checked, so that applyAllParameters finds the value on a later
    // mode switch.
    s.knobs[knob] = value;
    if (knob == 0) {
        if (s.group) {
            s.lengthKnob = value;
            applyLength();
        }
        return;
    }
    if (s.group) return;
    switch (knob) {
    case 1: s.lengthKnob = value; applyLength(); break;
    case 2: s.rotationKnob = value; applyRotation(); break;
    case 3: s.gateKnob = value; applyGateShape(); break;
    // The mix laws hold their gains only within 0..1.
    case 4: s.dryWet = std::clamp(value, 0.0f, 1.0f); applyDryWet(); break;
    default: break;
    }
}

void BeatMangler2Impl::setButton(int32_t button, float value)
{
    State& s = *m;
    if (button < 0 || button > 4 || button == 3) return;
    s.buttons[button] = value;
    // Only the mode's own buttons act; the others are kept for a mode switch.
    if ((button == 0) != (s.group == 1)) return;
    switch (button) {
    case 1: s.reverse = isSet(value); applyReverse(); break;
    // Needs no handler: step, step32 and frame read the flag directly.
    case 2: s.wrap = isSet(value); break;
    case 0:
    case 4: s.on = isSet(value); applyOn(); break;
    default: break;
    }
}

// ---- start and stop ----

void BeatMangler2Impl::start()
{
    State& s = *m;
    s.playingCounter = 0;
    s.freezeCounter = 0;
    s.frozen = false;
    // The reference for ratio: later tempos are divided by this one to set the playback speed.
    s.captureTempo = std::max(s.tempo, 0.001f);
    s.ratio = 1.0f;
    s.isFull = false;
    s.recordProgress = 0;
    s.recorded = 0;
    s.speed = 1.0f;
    s.increment = s.direction;
    s.startedOnce = true;
    if (!s.late) {
        // Early: the bar starts at the boundary that opened the window, and
        // the first read sits just behind the newest captured frame.
        s.stepsCounted = 1;
        // The boundary that opened the window counts as step 0, already recorded, so the counters
        // start at 1 and the next step is sixteenth 1.
        s.running = true;
        s.waitingForEighth = false;
        // The frames captured since the boundary: the first read is the
        // newest captured frame, a frame behind the input.
        s.startOffset = s.elapsed + 1;
        s.sixteenthCounter = 1;
        s.freeStep = 1 % s.loop16;
        s.stepValue = 0;
        s.recordTable[0] = s.boundaryPosition;
        s.recordProgress = 1;
        s.playStep = 0;
        // The 1/32 length has its jumps made by step32 instead.
        if (s.lengthIndex <= 7) {
            restartGate();
            jump(double(s.recordTable[0]) + double(s.startOffset));
        }
    } else {
        s.stepsCounted = 0;
        s.sixteenthCounter = 0;
        s.freeStep = 0;
        s.running = false;
        s.waitingForEighth = true;
    }
}

void BeatMangler2Impl::stop()
{
    State& s = *m;
    // The voices and the gate keep running, so the loop fades out over the ramp instead of being
    // cut off.
    s.playing = false;
    restartRamp(0.0f);
    s.frozen = false;
    s.running = false;
    s.waitingForEighth = false;
}

void BeatMangler2Impl::restartRamp(float target)
{
    State& s = *m;
    // Starting from the current value keeps the mix continuous when a ramp is interrupted.
    s.rampStart = s.rampCurrent;
    s.rampTarget = target;
    s.rampProgress = 0.0f;
}

// ---- tempo ----

void BeatMangler2Impl::deriveTempo(float tempo)
{
    State& s = *m;
    const float t = tempoOf(tempo);
    const float fs = s.sampleRate;
    s.tempo = t;
    // The 8 ms lead in beats: 0.016 at 2 beats per second.
    s.lead = 0.008f * t;
    s.sixteenth = fs / (4.0f * t);
    const int32_t rounded = std::min(roundToInt(s.sixteenth), 1 << 28);
    s.thirtySecond = float(rounded) * 0.5f;
    // The wet signal comes in a thirty-second after the start: 2756 frames in the example of 5512
    // per sixteenth.
    s.playingLimit = roundToInt(float(rounded) * 0.5f) - 1;
    s.rotationStep = float(rounded) * 0.999f;
    // Half a second plus sixteen sixteenths: 22050 + 88200 - 1 = 110249 at 44100 Hz and 2 beats
    // per second.
    s.freezeLimit = roundToInt(double(roundToInt(fs * 0.5f)) + double(roundToInt(16.0f * s.sixteenth))) - 1;
    // At most a sixteenth, so that during an early start boundaryPosition still belongs to the
    // eighth that opened the window.
    s.windowLimit = roundToInt(std::min(s.sixteenth, 0.156f * fs)) - 1;
    s.ratio = t / std::max(s.captureTempo, 0.001f);
    // While the bar is being captured the speed is held to 1, so that playback does not run past
    // the input. Afterwards it follows the tempo: going from 2 to 2.2 beats per second plays at
    // 1.1.
    s.speed = s.isFull ? s.ratio : std::min(1.0f, s.ratio);
    s.increment = s.speed * s.direction;
}

// ---- steps ----

void BeatMangler2Impl::restartGate()
{
    State& s = *m;
    Gate& g = s.gate;
    const float h = s.gateShape;
    const float a = std::fabs(2.0f * h - 1.0f);
    const bool atOrBelowCentre = 2.0f * h - 1.0f <= 0.0f;
    g.dryFill = atOrBelowCentre ? 1.0f : 0.0f;
    // For a shape of 0.25, a is 0.5 and half the pass stays open, with the input filling the rest.
    // For 0.75 the open part is 1 - 0.875 x 0.5 x 0.8 = 0.65, without fill.
    g.openFraction = atOrBelowCentre ? 1.0f - a : 1.0f - 0.875f * a * (0.6f + 0.4f * a);
    const float loopFrames = float(s.loop32) * s.thirtySecond;
    g.openLength = float(roundToInt(g.openFraction * loopFrames));
    g.limit = s.tenMilliseconds - 1 + roundToInt(loopFrames);
    // The envelope is not reset, so the gate reopens smoothly from its present level.
    g.counter = 0;
    g.floor = (std::max(std::min(1.0f, 1.0f - a), 0.9f) - 0.9f) * 10.0f;
    // The open level is floor + depth, never above 1: the knob's last tenth
    // below the dead band lifts the closed level rather than the open one.
    g.depth = (1.0f - g.floor) * std::clamp(10.0f * h, 0.0f, 1.0f);
}

void BeatMangler2Impl::jump(double target)
{
    State& s = *m;
    // The voices take turns: the target goes to the one being faded in, while the other plays on
    // as it fades out.
    s.selector = s.selector > 0.5f ? 0.0f : 1.0f;
    const double p = wrapIntoRing(target, s.ringFrames);
    if (s.selector > 0.5f) s.positionA = p;
    else s.positionB = p;
    // The blend continues from its present weight, even if the previous crossfade was not
    // finished.
    s.crossfadeStart = s.crossfade;
    s.crossfadeProgress = 0.0f;
}

void BeatMangler2Impl::step()
{
    State& s = *m;
    const int32_t n = s.sixteenthCounter;
    s.sixteenthCounter = (n + 1) % 32;
    if (!s.isFull) {
        // A late start counts from 0, so this holds on the 17th step, when the closing boundary
        // arrives. An early start has already counted one.
        if (s.stepsCounted >= 16) {
            s.isFull = true;
            s.speed = s.ratio;
            s.increment = s.speed * s.direction;
        }
        ++s.stepsCounted;
    }
    if (s.wrap) {
        s.stepValue = kPatterns[s.lengthIndex][n % 16];
    } else {
        s.stepValue = s.freeStep;
        s.freeStep = (s.freeStep + 1) % s.loop16;
    }
    if (s.recordProgress < kStepsPerCapture) {
        s.recorded = std::min(n, kRecordTable - 1);
        s.recordTable[s.recorded] = s.boundaryPosition;
        ++s.recordProgress;
        // The offset matters only until the first boundary after an early start; from there on,
        // jumps land exactly on recorded positions.
        if (s.recorded >= 1) s.startOffset = 0;
        // The 1/32 rotation follows the capture while it is ahead of it.
        if (s.rotationLatched > float(s.recorded))
            s.rotationOffset = roundToInt(s.rotationStep * float(s.recorded));
    }
    // With wrap on, the rotation changes only at eighth boundaries, where frame latches it;
    // otherwise a new knob value counts from the next step.
    const int32_t rotation = s.wrap ? s.latchedRounded : s.roundedRotation;
    // The second modulo brings negative rotations into 0..15: -2 with step value 0 gives 14.
    // During the capture, a step not yet recorded falls back to the newest one.
    const int32_t rotated = ((rotation + s.stepValue) % 16 + 16) % 16;
    s.playStep = std::min(rotated, s.recorded);
    if (s.lengthIndex <= 7) {
        // Step value 0 is the start of a loop pass, including a pass that the pattern cuts short.
        if (s.stepValue == 0) restartGate();
        jump(double(s.recordTable[s.playStep]) + double(s.startOffset));
    }
}

void BeatMangler2Impl::step32()
{
    State& s = *m;
    restartGate();
    if (s.wrap) {
        jump(double(s.recordTable[s.playStep]) + double(s.startOffset));
    } else {
        const float r = s.rotationLatched;
        // A rotation beyond the captured part keeps the offset that step last set.
        if (r <= float(s.recorded)) s.rotationOffset = roundToInt(double(s.rotationStep) * double(r));
        jump(double(s.recordTable[0]) + double(s.rotationOffset));
    }
}

// ---- per frame ----

void BeatMangler2Impl::frame(float& left, float& right)
{
    State& s = *m;
    // 1. Write index and the rotation smoother.
    const int32_t w = s.writeIndex;
    // The index moves on even when frozen; only the writing stops.
    s.writeIndex = int32_t(uint32_t(w + 1) & s.ringMask);
    smoothTowards(s.rotationSmoothed, s.rotationTarget, s.rotationCoefficient);

    // 2. Beat grid, read 8 ms ahead.
    float u = float(s.phase) + s.lead;
    if (u >= 1.0f) u -= 1.0f;
    else if (u < 0.0f) u += 1.0f;
    // A beat holds 8 thirty-seconds: u = 0.63 gives k = 5, sixteenth 2 and eighth 1. An eighth
    // change therefore implies a sixteenth change in the same frame.
    const int32_t k = std::clamp(int32_t(8.0f * u), 0, 7);
    bool new32 = false, new16 = false, new8 = false;
    if (k != s.last32) {
        new32 = true;
        s.last32 = k;
        const int32_t i16 = k / 2, i8 = k / 4;
        if (i16 != s.last16) {
            new16 = true;
            s.last16 = i16;
            // The frame at w is written further down in this same call, before the voices read it.
            s.boundaryPosition = w;
        }
        if (i8 != s.last8) {
            new8 = true;
            s.last8 = i8;
            s.windowCounter = 0;
            // A start before the next frame takes this boundary as it is.
            s.elapsed = -1;
            s.late = false;
        }
        if (s.wrap) {
            if (new8) s.latchedRounded = s.roundedRotation;
        } else {
            s.latchedRounded = s.roundedRotation;
            s.rotationLatched = s.rotationSmoothed;
        }
    }

    // 3. Start window: the count a start would take as its elapsed frames.
    if (!new8) {
        s.elapsed = s.windowCounter;
        if (s.elapsed >= s.windowLimit) s.late = true;
        // The cap keeps the counter from overflowing when no eighth boundary arrives for a long
        // time.
        if (s.windowCounter < (1 << 30)) ++s.windowCounter;
    }

    // 4. Warm-up.
    if (!s.ready) {
        if (s.warmUpCounter >= s.warmUpLimit) {
            s.ready = true;
            // Runs after the start window is updated, so start sees this frame's elapsed and late.
            applyOn();
        } else {
            ++s.warmUpCounter;
        }
    }

    // 5. Playing delay and the dry/wet ramp.
    if (s.active && !s.playing) {
        if (s.playingCounter >= s.playingLimit) {
            s.playing = true;
            restartRamp(s.dryWet);
        } else {
            ++s.playingCounter;
        }
    }
    if (s.rampProgress < 1.0f) {
        s.rampProgress = std::min(1.0f, s.rampProgress + s.rampIncrement);
        s.rampCurrent = (1.0f - s.rampProgress) * s.rampStart + s.rampTarget * s.rampProgress;
        // Both laws give 0.75 at a ramp value of 0.5; at 0 only the input is heard, at 1 only the
        // loop.
        s.wetLaw = s.rampCurrent * (2.0f - std::fabs(s.rampCurrent));
        s.dryLaw = 1.0f - s.rampCurrent * s.rampCurrent;
    }

    // 6. A late start runs from the first eighth boundary after it.
    if (new8 && s.waitingForEighth) {
        // Must come before the steps: the sixteenth boundary of this same frame then records entry
        // 0.
        s.waitingForEighth = false;
        s.running = true;
        s.startOffset = 0;
    }

    // 7. Steps.
    if (new16 && s.running && s.startedOnce) step();
    // Follows step so that, with wrap, the jump uses the playStep just chosen for this sixteenth.
    if (new32 && s.lengthIndex == 8) step32();

    // 8. Gate.
    Gate& g = s.gate;
    int32_t count = g.counter;
    if (g.counter < g.limit) ++g.counter;
    else count = g.limit;
    // Closing takes 10 ms from openLength on: with 441 frames at 44100 Hz, 221 frames past it
    // gives about 0.5.
    const float closing = std::min(1.0f, std::max(0.0f, float(count) - g.openLength) * s.gateClosingIncrement);
    smoothTowards(g.envelope, g.floor + (1.0f - closing) * g.depth, s.gateCoefficient);
    const float fill = (1.0f - g.envelope) * g.dryFill;
    // A closed gate with dryFill lifts the input to full level even when all wet. With dryLaw at 1
    // the target is 1 whatever the gate does, so a stopped engine passes the input through.
    smoothTowards(s.dryGain, (1.0f - fill) * s.dryLaw + fill, s.dryCoefficient);

    // 9. Freeze half a second after the captured bar.
    if (s.active && !s.frozen) {
        if (s.freezeCounter >= s.freezeLimit) s.frozen = true;
        else ++s.freezeCounter;
    }

    // 10. Capture, before the voices read: a step that jumps to the
    // boundary of this very frame reads the frame just written, not the
    // one a ring length older.
    if (!s.frozen) {
        m_ringLeft[size_t(w)] = left;
        m_ringRight[size_t(w)] = right;
    }

    // 11. Voices.
    const float aL = linearRingRead(m_ringLeft.get(), s.ringMask, s.positionA);
    const float aR = linearRingRead(m_ringRight.get(), s.ringMask, s.positionA);
    const float bL = linearRingRead(m_ringLeft.get(), s.ringMask, s.positionB);
    const float bR = linearRingRead(m_ringRight.get(), s.ringMask, s.positionB);
    const double size = double(s.ringFrames);
    s.positionA += double(s.increment);
    s.positionB += double(s.increment);
    // Both ends are checked, as reverse playback runs below 0.
    if (s.positionA >= size || s.positionA < 0.0) s.positionA = wrapIntoRing(s.positionA, s.ringFrames);
    if (s.positionB >= size || s.positionB < 0.0) s.positionB = wrapIntoRing(s.positionB, s.ringFrames);
    if (s.crossfadeProgress < 1.0f) {
        s.crossfadeProgress = std::min(1.0f, s.crossfadeProgress + s.crossfadeIncrement);
        s.crossfade = s.selector * s.crossfadeProgress + (1.0f - s.crossfadeProgress) * s.crossfadeStart;
    }
    const float mixL = bL + (aL - bL) * s.crossfade;
    const float mixR = bR + (aR - bR) * s.crossfade;

    // 12. Output.
    const float wet = s.wetLaw * g.envelope;
    // The right-hand side still reads the input sample, which this assignment then replaces.
    left = mixL * wet + left * s.dryGain;
    right = mixR * wet + right * s.dryGain;
}

void BeatMangler2Impl::processBlock(float* left, float* right, uint32_t frames, double phase, float tempo)
{
    State& s = *m;
    // Comes first because perFrame uses the checked tempo, which is at least 0.01.
    deriveTempo(tempo);
    if (!std::isfinite(phase)) phase = 0.0;
    // Brings any finite phase into 0..1, negative ones too: -0.25 becomes 0.75.
    phase -= std::floor(phase);
    const double perFrame = double(s.tempo) / double(s.sampleRate > 1.0f ? s.sampleRate : 1.0f);
    for (uint32_t i = 0; i < frames; ++i) {
        s.phase = phase;
        frame(left[i], right[i]);
        phase += perFrame;
        if (phase >= 1.0) phase -= 1.0;
    }
}

int32_t BeatMangler2Impl::ringFrames() const { return m->ringFrames; }
bool BeatMangler2Impl::ready() const { return m->ready; }
bool BeatMangler2Impl::active() const { return m->active; }
bool BeatMangler2Impl::playing() const { return m->playing; }
bool BeatMangler2Impl::frozen() const { return m->frozen; }
bool BeatMangler2Impl::full() const { return m->isFull; }
int32_t BeatMangler2Impl::lengthIndex() const { return m->lengthIndex; }
int32_t BeatMangler2Impl::recordedCount() const { return m->recorded; }
float BeatMangler2Impl::speed() const { return m->speed; }
// Refers to the live record, so its values change as frames are processed and are zeroed by reset.
const BeatMangler2Impl::Gate& BeatMangler2Impl::gate() const { return m->gate; }

} // namespace Hcy::FXCORE
