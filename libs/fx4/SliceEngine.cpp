#include "libs/fx4/SliceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace Hcy::FX4::Slicing {

namespace {

// Round to nearest, ties to even: the mode the audio and control threads
// run in. Values beyond +-2^30 are held there (a tempo near 0 makes the
// freeze delay large, never that large at a real rate).
inline int32_t roundToInt(float x)
{
    x = std::clamp(x, -1073741824.0f, 1073741824.0f);
#if defined(__x86_64__) || defined(__i386__)
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return int32_t(std::lrint(x));
#endif
}

// Below this tempo (beats per second) the tempo-dependent values hold, and
// a tempo of 0 plays the current slice on at this speed.
constexpr float kLeastTempo = 0.01f;

inline float heldTempo(float tempo) { return tempo > kLeastTempo ? tempo : kLeastTempo; }

// Knob values outside 0..1 (or NaN) would index past the pattern table or
// put NaN into the mix.
inline float knobValue(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }

} // namespace

int32_t ringFramesFor(float rate)
{
    if (rate <= 48000.0f) return 1 << 18;
    if (rate <= 96000.0f) return 1 << 19;
    return 1 << 20;
}

int32_t controlPeriodFor(float rate) { return std::max(roundToInt(rate * (5.0f / 44100.0f)), 1); }

int32_t ticksPerSecondFor(float rate) { return roundToInt(rate) / controlPeriodFor(rate); }

int32_t knobStep(float x) { return std::clamp(roundToInt(knobValue(x) * 4.0f), 0, 4); }

float buzzRepeatsPerBeat(float x)
{
    x = knobValue(x);
    const float f = x > 0.1454f ? (x - 0.1454f) * 1.1701381f : 0.0f;
    return 4.0f + 56.0f * f * f * f;
}

TempoValues tempoValuesFor(float rate, float tempo)
{
    const float t = heldTempo(tempo);
    const float ticks = float(ticksPerSecondFor(rate));
    TempoValues v;
    v.lookAheadBeats = 0.007f * t;
    v.goLength = roundToInt(float(roundToInt(rate / 8.0f / t)) * 1.333f);
    v.freezeDelay = roundToInt(rate * 8.0f / t) + roundToInt(rate * 0.3f) - 1;
    v.earlyWindowTicks = roundToInt(std::min(ticks / t * 0.25f, ticks * 0.1f)) - 1;
    return v;
}

const char* knobName(int32_t knob)
{
    switch (knob) {
    case 0: return "SLICER";
    case 1: return "PAT";
    case 2: return "STYLE";
    case 3: return "BUZZ";
    case 4: return "D/W";
    default: return "";
    }
}

const char* buttonName(int32_t button)
{
    switch (button) {
    case 0: return "ON";
    case 1: return "2 BAR";
    case 2: return "GO";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

bool valueText(int32_t knob, float value, char* text, size_t size)
{
    switch (knob) {
    case 0:
    case 1: std::snprintf(text, size, "P %d", int(knobStep(value)) + 1); return true;
    case 2: std::snprintf(text, size, "S %d", int(knobStep(value)) + 1); return true;
    case 3:
        // At exactly 0 the knob shows the rate it would have without the
        // curve's offset; BUZZ is off there.
        if (value == 0.0f) std::snprintf(text, size, "1.00");
        else std::snprintf(text, size, "%2.2f", double(buzzRepeatsPerBeat(value)));
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------

struct SliceEngine::State {
    // A value that moves linearly from where it stood at the restart to its
    // target; the step per sample is the caller's.
    struct Ramp {
        float value;
        float start;
        float target;
        float position; // 0 at a restart, 1 when arrived

        void restart(float to)
        {
            start = value;
            target = to;
            position = 0.0f;
        }
        void jumpTo(float to)
        {
            value = start = target = to;
            position = 1.0f;
        }
        float next(float step)
        {
            if (position < 1.0f) {
                position += step;
                if (position >= 1.0f) {
                    position = 1.0f;
                    value = target;
                } else {
                    value = start + (target - start) * position;
                }
            }
            return value;
        }
    };

    // ---- rings (owned by the engine) ----
    float* capture;
    float* playback;
    int32_t ringFrames;
    int32_t ringMask;
    int32_t writePosition;

    // ---- inputs ----
    Variant variant;
    float sampleRate;
    float tempo; // beats per second, as the block gave it
    int32_t groupMode;
    float onGroup;  // button 0
    float onSingle; // button 4
    float knob0;
    float pat;
    float style;
    float buzz;
    float dryWet;
    int32_t twoBars;
    int32_t go;
    int32_t onChanged; // applied at the next frame

    // ---- inputs as the engine uses them ----
    int32_t pattern;
    int32_t styleOffset;
    int32_t steps;        // per pattern loop: 16 or 32
    int32_t buzzAllowed;
    float buzzRate;       // repeats per beat
    float goAmount;       // 0.9 with GO, else 0
    float dryWetTarget;

    // ---- fixed at activation ----
    int32_t controlPeriod;  // N samples per control tick
    int32_t ticksPerSecond;
    float dryWetStep;       // per sample: 10 ms
    float fadeStep;         // 7 ms
    float goStep;           // 1 ms
    float buzzCoefficient;  // one-pole: half-way in about 2 ms
    int32_t switchOnDelay;  // 50 ms
    int32_t holdLength;     // 156 ms

    // ---- tempo-dependent, per block ----
    TempoValues timing;
    double beatIncrement;   // beats per sample
    float buzzIncrement;    // buzz phase per sample
    float buzzFadeStep;     // one buzz period, at most 10 ms
    float referenceTempo;   // at the switch-on
    float ratio;            // tempo / reference tempo
    float speed;            // frames of the recording per sample

    // ---- beat grid ----
    int32_t lastThirtySecond; // -1: the next frame is a boundary of every kind
    int32_t lastSixteenth;
    int32_t lastEighth;
    int32_t lastSixteenthPosition; // frame written at the latest sixteenth boundary
    int32_t stepLimit;
    int32_t rowOffset;
    int32_t tickCounter;
    int32_t windowTicks;  // control ticks since the eighth boundary
    int32_t windowOpen;

    // ---- steps ----
    int32_t sliceTable[kSteps];
    int32_t step;
    int32_t followingStep;
    int32_t lastRecordedStep;
    int32_t recordCount;
    int32_t recordingDone;
    int32_t armed;
    int32_t waitingToArm;  // switched on outside the window: step 0 at the next eighth
    int32_t started;
    int32_t loopsAll;      // Looping, once switched on: mask 31, never frozen

    // ---- read heads ----
    double mainHeads[2];
    int32_t mainSelected;
    Ramp mainFade;
    double buzzHeads[2];
    int32_t buzzSelected;
    Ramp buzzFade;
    double buzzStart;
    float buzzPhase;
    int32_t buzzActive;
    int32_t previousBuzzFlag;
    float buzzAmount;
    float buzzTarget;

    // ---- levels ----
    Ramp goLevel;
    int32_t goCountdown;
    Ramp dryWetRamp;
    Ramp wetGate; // closed between a late switch-on and the boundary that arms it
    int32_t switchOnCountdown;
    int32_t appliedOn;

    // ---- start-up hold and freeze ----
    int32_t holdCountdown;
    int32_t holdDone;
    int32_t freezeCountdown;
    int32_t frozen;

    bool group() const { return variant == Variant::Grouped && groupMode != 0; }

    // ---- control side ----

    void mapInputs()
    {
        const bool g = group();
        pattern = knobStep(g ? knob0 : pat);
        styleOffset = kPatternsPerStyle * (g ? 1 : knobStep(style));
        steps = (g || twoBars) ? 32 : 16;
        buzzAllowed = (!g && buzz > 0.001f) ? 1 : 0;
        buzzRate = buzzRepeatsPerBeat(buzz);
        goAmount = (!g && go) ? 0.9f : 0.0f;
        dryWetTarget = g ? 1.0f : dryWet;
        updateBuzz();
    }

    void updateBuzz()
    {
        const float hz = buzzRate * 0.99f * tempo;
        buzzIncrement = std::clamp(hz / sampleRate, 0.0f, 0.5f);
        buzzFadeStep = std::max(hz, 100.0f) / sampleRate;
    }

    void updateTempo(float bps)
    {
        tempo = std::isfinite(bps) ? bps : 0.0f;
        timing = tempoValuesFor(sampleRate, tempo);
        beatIncrement = double(tempo) / double(sampleRate);
        updateBuzz();
        ratio = referenceTempo > 0.0f ? heldTempo(tempo) / referenceTempo : 1.0f;
        speed = recordingDone ? ratio : std::min(ratio, 1.0f);
    }

    void activate()
    {
        const float sr = sampleRate;
        controlPeriod = controlPeriodFor(sr);
        ticksPerSecond = ticksPerSecondFor(sr);
        dryWetStep = 1.0f / std::max(sr * 0.010f, 1.0f);
        fadeStep = 1.0f / std::max(sr * 0.007f, 1.0f);
        goStep = 1.0f / std::max(sr * 0.001f, 1.0f);
        buzzCoefficient = 0.693147f / std::max(1.0f, 0.002f * sr);
        switchOnDelay = roundToInt(sr * 0.05f);
        holdLength = roundToInt(sr * 0.156f);
        updateTempo(1.0f);
        mapInputs();

        // The grid is unknown: the first frame is a boundary of every kind.
        lastThirtySecond = lastSixteenth = lastEighth = -1;
        windowOpen = 0;
        windowTicks = 0;
        stepLimit = steps - 1;
        rowOffset = kSteps * (styleOffset + pattern);

        // Switched off, every level where it stands when off.
        appliedOn = 0;
        armed = waitingToArm = 0;
        frozen = 0;
        freezeCountdown = 0;
        switchOnCountdown = 0;
        goCountdown = 0;
        dryWetRamp.jumpTo(0.0f);
        wetGate.jumpTo(0.0f);
        goLevel.jumpTo(1.0f);
        mainFade.jumpTo(float(mainSelected));
        buzzFade.jumpTo(float(buzzSelected));
        buzzActive = 0;
        buzzAmount = buzzTarget = 0.0f;

        if (variant == Variant::Grouped) {
            holdCountdown = std::max(holdLength, 1);
            holdDone = 0;
        } else {
            holdCountdown = 0;
            holdDone = 1;
        }
        onChanged = 1;
    }

    // ---- switching ----

    void applyOn()
    {
        onChanged = 0;
        const int32_t on = (holdDone && (group() ? onGroup : onSingle) >= 0.5f) ? 1 : 0;
        if (on == appliedOn) return;
        appliedOn = on;
        if (on) switchOn();
        else switchOff();
    }

    void switchOn()
    {
        switchOnCountdown = switchOnDelay;
        started = 1;
        if (variant == Variant::Looping) loopsAll = 1;
        referenceTempo = heldTempo(tempo);
        ratio = 1.0f;
        speed = 1.0f;
        lastRecordedStep = 0;
        recordCount = 0;
        recordingDone = 0;
        frozen = 0;
        freezeCountdown = timing.freezeDelay;
        if (windowOpen) {
            // Step 0 is the sixteenth that began at the eighth boundary; it
            // is played from where that boundary has got to by now, whole
            // control ticks after it, so the output stays in time.
            step = 0;
            followingStep = 1;
            sliceTable[0] = lastSixteenthPosition;
            recordCount = 1;
            armed = 1;
            waitingToArm = 0;
            wetGate.restart(1.0f);
            selectSlice(windowTicks * controlPeriod);
        } else {
            // Until the next eighth the heads still point at an earlier
            // run's slices (or at 0 after a reset): nothing of them is heard.
            followingStep = 0;
            armed = 0;
            waitingToArm = 1;
            wetGate.restart(0.0f);
        }
    }

    void switchOff()
    {
        switchOnCountdown = 0;
        dryWetRamp.restart(0.0f);
        armed = 0;
        waitingToArm = 0;
        if (frozen) catchUpPlayback();
        frozen = 0;
        freezeCountdown = 0;
    }

    // A switch-on in this early window will take its first slice from the
    // eighth boundary, which may lie before this unfreeze: the frames the
    // frozen playback ring missed since then come from the capture ring
    // (at most the window, about 100 ms).
    void catchUpPlayback()
    {
        if (!windowOpen) return;
        const int32_t newest = (writePosition - 1) & ringMask;
        const int32_t count = ((newest - lastSixteenthPosition) & ringMask) + 1;
        for (int32_t k = 0, n = lastSixteenthPosition; k < count; ++k, n = (n + 1) & ringMask) {
            playback[2 * n] = capture[2 * n];
            playback[2 * n + 1] = capture[2 * n + 1];
        }
    }

    // ---- steps ----

    void eighthBoundary()
    {
        stepLimit = steps - 1;
        rowOffset = kSteps * (styleOffset + pattern);
        windowTicks = 0;
        windowOpen = 1;
        tickCounter = 0;
        if (waitingToArm) {
            waitingToArm = 0;
            armed = 1;
            wetGate.restart(1.0f);
        }
    }

    void nextStep()
    {
        step = followingStep;
        followingStep = (step + 1) & (kSteps - 1);
        if (!recordingDone) {
            if (recordCount < kSteps) {
                sliceTable[step] = lastSixteenthPosition;
                lastRecordedStep = step;
                ++recordCount;
            } else {
                recordingDone = 1;
                speed = ratio;
            }
        }
        selectSlice(0);
    }

    void selectSlice(int32_t offset)
    {
        const int32_t mask = loopsAll ? kSteps - 1 : stepLimit;
        const int32_t code = (&kPatterns[0][0])[rowOffset + (step & mask)];
        int32_t slice = code & (kSteps - 1);
        // During the recording pass a slice not recorded yet is the one
        // being recorded.
        if (!recordingDone) slice = std::min(slice, lastRecordedStep);
        const int32_t flag = kBuzzes[slice];
        const int32_t active = (buzzAllowed && goAmount == 0.0f && flag) ? 1 : 0;
        const double start = double((sliceTable[slice] + offset) & ringMask);

        if (flag && !previousBuzzFlag) buzzPhase = 0.5f; // the next frame retriggers
        previousBuzzFlag = flag;
        if (active != buzzActive) buzzStart = start;
        // A run of buzzing slices keeps buzzing the first: neither the buzz
        // start nor the main heads move while it lasts.
        if (!active) {
            mainSelected ^= 1;
            mainHeads[mainSelected] = start;
            mainFade.restart(float(mainSelected));
        }
        buzzActive = active;
        buzzTarget = float(active);

        goLevel.restart(1.0f);
        goCountdown = kOffBeat[slice] ? timing.goLength - 1 : 0;
    }

    // ---- per frame ----

    void stereoAt(double position, float& left, float& right) const
    {
        const int32_t i = int32_t(position);
        const float fraction = float(position - double(i));
        const float* a = playback + 2 * i;
        const float* b = playback + 2 * ((i + 1) & ringMask);
        left = a[0] + (b[0] - a[0]) * fraction;
        right = a[1] + (b[1] - a[1]) * fraction;
    }

    void advance(double& head) const
    {
        head += double(speed);
        if (head >= double(ringFrames)) {
            head -= double(ringFrames);
            if (head >= double(ringFrames)) head = std::fmod(head, double(ringFrames));
        }
    }

    void frame(float& left, float& right, float beatPhase)
    {
        const float inL = left;
        const float inR = right;

        // Capture; until the freeze the playback ring follows.
        const int32_t current = writePosition;
        capture[2 * current] = inL;
        capture[2 * current + 1] = inR;
        writePosition = (current + 1) & ringMask;
        if (freezeCountdown > 0 && --freezeCountdown == 0 && !loopsAll) frozen = 1;
        if (!frozen) {
            playback[2 * current] = inL;
            playback[2 * current + 1] = inR;
        }

        // Control ticks, counted before the grid so that the ticks since an
        // eighth boundary are whole ticks after it.
        if (++tickCounter >= controlPeriod) {
            tickCounter = 0;
            if (windowOpen && ++windowTicks >= timing.earlyWindowTicks) windowOpen = 0;
        }

        // The grid, 7 ms ahead.
        float m = beatPhase + timing.lookAheadBeats;
        m -= std::floor(m);
        const int32_t q = roundToInt(8.0f * m - 0.5f);
        bool sixteenth = false;
        if (q != lastThirtySecond) {
            lastThirtySecond = q;
            const int32_t s = roundToInt(float(q) * 0.5f - 0.498f);
            const int32_t e = roundToInt(float(q) * 0.25f - 0.498f);
            if (s != lastSixteenth) {
                lastSixteenth = s;
                sixteenth = true;
                lastSixteenthPosition = current;
            }
            if (e != lastEighth) {
                lastEighth = e;
                eighthBoundary();
            }
        }
        if (goCountdown > 0 && --goCountdown == 0) goLevel.restart(1.0f - goAmount);
        if (sixteenth && armed && started) nextStep();

        // Switching comes after the step, so that a switch-on at a boundary
        // frame starts its step 0 here and not one step later.
        if (holdCountdown > 0 && --holdCountdown == 0) {
            holdDone = 1;
            onChanged = 1;
        }
        if (onChanged) applyOn();

        if (appliedOn) {
            if (switchOnCountdown > 0) --switchOnCountdown;
            else if (dryWetRamp.target != dryWetTarget) dryWetRamp.restart(dryWetTarget);
        }
        const float d = dryWetRamp.next(dryWetStep);
        const float dry = 1.0f - d;
        const float wet = d * (1.8f - 0.8f * std::fabs(d)) * wetGate.next(fadeStep) * goLevel.next(goStep);

        // Buzz oscillator.
        buzzPhase += buzzIncrement;
        if (buzzPhase > 0.5f) {
            buzzPhase -= 1.0f;
            if (buzzActive) {
                buzzSelected ^= 1;
                buzzHeads[buzzSelected] = buzzStart;
                buzzFade.restart(float(buzzSelected));
            }
        }
        buzzAmount += (buzzTarget - buzzAmount) * buzzCoefficient + 1e-18f;

        // Read: the main heads crossfaded, the buzz heads crossfaded, the
        // two mixed by the buzz amount.
        const float fade = mainFade.next(fadeStep);
        float aL, aR, bL, bR;
        stereoAt(mainHeads[0], aL, aR);
        stereoAt(mainHeads[1], bL, bR);
        float mainL = aL + (bL - aL) * fade;
        float mainR = aR + (bR - aR) * fade;
        const float buzzFadeValue = buzzFade.next(buzzFadeStep);
        if (buzzAmount > 1e-9f) {
            stereoAt(buzzHeads[0], aL, aR);
            stereoAt(buzzHeads[1], bL, bR);
            const float buzzL = aL + (bL - aL) * buzzFadeValue;
            const float buzzR = aR + (bR - aR) * buzzFadeValue;
            mainL += (buzzL - mainL) * buzzAmount;
            mainR += (buzzR - mainR) * buzzAmount;
        }
        left = mainL * wet + dry * inL;
        right = mainR * wet + dry * inR;

        advance(mainHeads[0]);
        advance(mainHeads[1]);
        advance(buzzHeads[0]);
        advance(buzzHeads[1]);
    }
};

// ---------------------------------------------------------------------------

SliceEngine::SliceEngine(Variant variant) : m_variant(variant), m_state(new State())
{
    allocateRings(ringFramesFor(44100.0f));
    setSampleRate(44100.0f);
}

SliceEngine::~SliceEngine() = default;

void SliceEngine::allocateRings(int32_t frames)
{
    if (frames == m_ringFrames) return;
    const size_t floats = size_t(frames) * 2;
    std::unique_ptr<float[]> capture(new (std::nothrow) float[floats]);
    std::unique_ptr<float[]> playback(new (std::nothrow) float[floats]);
    if (!capture || !playback) {
        // The first rings must exist; later the smaller ones serve on.
        if (!m_capture) throw std::bad_alloc();
        return;
    }
    m_capture = std::move(capture);
    m_playback = std::move(playback);
    m_ringFrames = frames;
}

void SliceEngine::setSampleRate(float rate)
{
    allocateRings(ringFramesFor(rate));
    std::memset(m_capture.get(), 0, size_t(m_ringFrames) * 2 * sizeof(float));
    std::memset(m_playback.get(), 0, size_t(m_ringFrames) * 2 * sizeof(float));
    *m_state = State();
    State& s = *m_state;
    s.capture = m_capture.get();
    s.playback = m_playback.get();
    s.ringFrames = m_ringFrames;
    s.ringMask = m_ringFrames - 1;
    s.variant = m_variant;
    s.sampleRate = rate > 0.0f ? rate : 44100.0f;
    s.tempo = 1.0f;
}

void SliceEngine::activate() { m_state->activate(); }

void SliceEngine::process(float* left, float* right, uint32_t frames, double beatPhase, float tempo)
{
    State& s = *m_state;
    s.updateTempo(tempo);
    double p = beatPhase - std::floor(beatPhase);
    if (!std::isfinite(p)) p = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        s.frame(left[i], right[i], float(p));
        p += s.beatIncrement;
        if (p >= 1.0) p -= 1.0;
        else if (p < 0.0) p += 1.0;
    }
}

void SliceEngine::setGroupMode(bool group)
{
    if (m_variant != Variant::Grouped) return;
    State& s = *m_state;
    s.groupMode = group ? 1 : 0;
    s.mapInputs();
    s.onChanged = 1;
}

void SliceEngine::setKnob(int32_t knob, float value)
{
    State& s = *m_state;
    value = knobValue(value);
    switch (knob) {
    case 0:
        if (m_variant != Variant::Grouped) return;
        s.knob0 = value;
        break;
    case 1: s.pat = value; break;
    case 2: s.style = value; break;
    case 3: s.buzz = value; break;
    case 4: s.dryWet = value; break;
    default: return;
    }
    s.mapInputs();
}

void SliceEngine::setButton(int32_t button, int32_t value)
{
    State& s = *m_state;
    switch (button) {
    case 0:
        if (m_variant != Variant::Grouped) return;
        s.onGroup = float(value);
        s.onChanged = 1;
        break;
    case 1: s.twoBars = value != 0; s.mapInputs(); break;
    case 2: s.go = value != 0; s.mapInputs(); break;
    case 4:
        s.onSingle = float(value);
        s.onChanged = 1;
        break;
    default: break; // RST is the host's
    }
}

} // namespace Hcy::FX4::Slicing
