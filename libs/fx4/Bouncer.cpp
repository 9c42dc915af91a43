#include "libs/fx4/Bouncer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libs/fx4/BounceCore.h"
#include "libs/fx4/BounceMappings.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

using namespace BounceCore;

// One record of 32-bit fields; most of it is the two captures.
struct BouncerEngine {
    // Control inputs as last given; the group form reads knob 0 and button 0
    // in place of SPEED and the single form's on switch.
    float sampleRate;
    float tempo; // beats per second
    float groupMode;
    float onGroup;  // button 0
    float onSingle; // button 4
    float dryWet;
    float aut;
    float knob0;
    float speed;
    float x2;
    float transp;
    float filter;

    // Fixed at activation.
    Timing timing;
    int32_t ageLimit; // samples a voice plays before it is released
    float release;    // envelope coefficient: halves in about 25 ms
    float filterFactor;
    float damping;

    Clock clock;

    // Start logic.
    int32_t onValue; // the on switch in use, rounded
    int32_t enabled; // 1 once the startup time has passed
    int32_t startupCounter;
    int32_t startupDone;
    int32_t pending;
    int32_t run;
    int32_t stepCounter;
    int32_t stepMinusOne;
    int32_t stepMinusOnePrevious;
    int32_t runEnding;  // the run flag clears at the next sample
    int32_t stepScale;  // the effective on value latched at steps 0 and 1
    int32_t stepTaken;  // this sample's sixteenth step was a run start's step 0
    int32_t autOn;

    // Bounce generator.
    float upAmount;
    float downAmount;
    float speedValue; // signed SPEED position s
    float rateMultiplier;
    float increment;
    BouncePhase phase;
    float transpRatio;

    Captures captures;
    struct VoiceGain {
        int32_t stopped;
        int32_t age;
        float target;
        float envelope;
    } gains[4];

    // Output levels.
    Ramp wet;
    Ramp dry;
    float rampOn; // the on value the level ramps were last started with
    float wetLevel;
    float dryReduction;

    // Low-pass of the repeats.
    Ramp cutoff; // Hz
    float f;
    float q;
    float previousWet[2];
    float band[2];
    float low[2];

    bool group() const { return groupMode != 0.0f; }
    int32_t effectiveOn() const { return enabled * onValue; }

    void fixValues()
    {
        const float sr = sampleRate;
        timing.compute(sr);
        ageLimit = rint(sr * 10.0f);
        release = 0.693147f / std::max(1.0f, std::floor(sr * 0.025f));
        filterFactor = 6.28319f / sr;
        damping = 0.6f;
    }

    // ---- mappings ----

    void updateTempo()
    {
        clock.setTempo(tempo, timing);
        updateIncrement();
    }

    // The bounce rate after a change of tempo, SPEED or x2, acting at once:
    // the last phase step is taken again with it.
    void updateIncrement()
    {
        const float rate = BounceMappings::bounceRate(tempo, rateMultiplier, speedValue, upAmount, downAmount);
        increment = std::clamp(rate * timing.inverseRate, -1.0f, 1.0f);
        if (phase.retake(increment)) bounce();
    }

    void mapSpeedAmount()
    {
        const float s = BounceMappings::speedPosition(group() ? knob0 : speed);
        if (s > 0.0f) upAmount = s * s;
        else downAmount = -s;
        speedValue = s;
    }

    void mapSpeed()
    {
        mapSpeedAmount();
        updateIncrement();
    }

    void mapX2Multiplier() { rateMultiplier = (!group() && rint(x2) >= 1) ? 4.0f : 2.0f; }

    void mapX2()
    {
        mapX2Multiplier();
        updateIncrement();
    }

    void mapAut() { autOn = (!group() && rint(aut) >= 1) ? 1 : 0; }

    void mapTransp() { transpRatio = BounceMappings::transpRatio(group() ? 0.5f : transp); }

    void mapFilter() { cutoff.restart(BounceMappings::cutoff(group() ? 1.0f : filter)); }

    void mapDryWet()
    {
        const float v = group() ? 1.0f : dryWet;
        wetLevel = (2.0f - v) * v;
        dryReduction = v * v;
        wet.restart(rampOn * wetLevel);
        dry.restart(1.0f - rampOn * dryReduction);
    }

    void mapAll()
    {
        mapX2Multiplier();
        mapSpeedAmount();
        updateIncrement();
        mapAut();
        mapTransp();
        mapFilter();
        mapDryWet();
    }

    // ---- switching ----

    void rampIn()
    {
        rampOn = 1.0f;
        wet.restart(wetLevel);
        dry.restart(1.0f - dryReduction);
    }

    void evaluateOn()
    {
        onValue = rint(group() ? onGroup : onSingle) >= 1 ? 1 : 0;
        if (effectiveOn()) switchOn();
        else switchOff();
    }

    void switchOn()
    {
        if (clock.early) {
            if (!clock.startedInWindow) {
                clock.startedInWindow = 1;
                start();
            } else {
                // Started in this window already: no second capture, but a
                // switch-off since then moved the repeats out.
                rampIn();
            }
        } else {
            pending = 1;
        }
    }

    void switchOff()
    {
        rampOn = 0.0f;
        wet.restart(0.0f);
        dry.restart(1.0f);
        // A start still waiting for its boundary would bring the repeats
        // back while the switch is off.
        pending = 0;
    }

    void start()
    {
        // Within a run the step cycle goes on, but the repeats come back:
        // a switch-off moved the levels out, and only a run start moves them
        // in otherwise.
        if (!run) runStart();
        else rampIn();
        if (!autOn) capture();
    }

    void runStart()
    {
        run = 1;
        runEnding = 0;
        rampIn();
        stepCounter = 0;
        sixteenthStep();
        stepTaken = 1;
    }

    void sixteenthStep()
    {
        int32_t s = stepCounter;
        if (s >= 32) s -= 32;
        stepCounter = s + 1;
        stepMinusOne = std::max(s - 1, 0);
        if (stepMinusOne == 0) stepScale = effectiveOn();
        const int32_t j = stepScale * s;
        if (autOn && j % 8 == 0) capture();
    }

    void capture()
    {
        captures.startCapture();
        phase.restartAtCapture();
        bounce();
    }

    void bounce()
    {
        const int32_t index = captures.bounce(transpRatio);
        VoiceGain& g = gains[index];
        g.stopped = 0;
        g.age = 0;
        g.target = 1.0f;
    }

    // A control operation is no sample: a capture it made is followed by
    // the next sample's ordinary phase step.
    void finishControl()
    {
        phase.captured = 0;
        stepTaken = 0;
    }

    // ---- lifecycle ----

    void activate()
    {
        tempo = 1.0f;
        fixValues();
        clock.setTempo(tempo, timing);
        mapAll();
        // The first processed sample is an eighth boundary: it opens the
        // early window.
        clock.forgetGrid();
        run = 0;
        runEnding = 0;
        enabled = 0;
        startupCounter = 0;
        startupDone = 0;
        pending = 0;
        onValue = rint(group() ? onGroup : onSingle) >= 1 ? 1 : 0;
        rampOn = 0.0f;
        wet.jumpTo(0.0f);
        dry.restart(1.0f);
        finishControl();
    }

    // ---- per sample ----

    void process(float* left, float* right, uint32_t frames, float beatPhase)
    {
        const float rampStep = timing.rampStep;
        for (uint32_t i = 0; i < frames; ++i) {
            const float inL = left[i];
            const float inR = right[i];
            stepTaken = 0;

            bool windowDropped;
            const uint32_t events = clock.advance(beatPhase, timing, windowDropped);
            if (windowDropped) pending = 0;

            if (!startupDone && ++startupCounter >= timing.startupLength) {
                startupDone = 1;
                enabled = 1;
                evaluateOn();
            }
            if ((events & Clock::Eighth) && pending) {
                pending = 0;
                start();
            }
            if ((events & Clock::Sixteenth) && !stepTaken) sixteenthStep();

            if (phase.step(increment)) bounce();

            if (runEnding) {
                run = 0;
                runEnding = 0;
            }
            if (stepMinusOnePrevious != 0 && stepMinusOne == 0) runEnding = 1;
            stepMinusOnePrevious = stepMinusOne;

            captures.advancePositions();
            float voiceGains[4];
            for (int32_t v = 0; v < 4; ++v) {
                VoiceGain& g = gains[v];
                if (!g.stopped) {
                    if (g.age >= ageLimit) {
                        g.stopped = 1;
                        g.target = 0.0f;
                    }
                    ++g.age;
                }
                if (g.target > g.envelope) g.envelope = g.target;
                else g.envelope += release * (g.target - g.envelope);
                g.envelope += 1e-18f;
                voiceGains[v] = captures.voices[v].level * g.envelope;
            }
            captures.record(inL, inR);
            float wetSample[2];
            captures.mix(voiceGains, rampStep, wetSample[0], wetSample[1]);

            if (cutoff.moving()) {
                const float hz = cutoff.next(rampStep);
                f = std::min(filterFactor * hz, 1.9f);
                q = (f + 2.0f) * (2.0f - f) * damping / ((damping * f + 2.0f - f) * 2.0f);
            }
            const float wetGain = wet.next(rampStep);
            const float dryGain = dry.next(rampStep);
            const float input[2] = {inL, inR};
            float output[2];
            for (int32_t c = 0; c < 2; ++c) {
                const float w = wetSample[c];
                const float b = band[c] + f * ((w + previousWet[c]) * 0.25f - (q * band[c] + low[c]));
                const float newLow = low[c] + f * b;
                output[c] = (newLow + low[c]) * wetGain + input[c] * dryGain;
                band[c] = b + 1e-18f;
                low[c] = newLow + 1e-18f;
                previousWet[c] = w;
            }
            left[i] = output[0];
            right[i] = output[1];
        }
    }
};

namespace {
constinit const Bouncer::StaticProperties g_properties;
}

const Bouncer::StaticProperties& Bouncer::staticProperties() { return g_properties; }

// Zeroed here as well, so that a setter called before the first
// setSampleRate meets defined state.
Bouncer::Bouncer() : m_engine(new BouncerEngine()) {}

Bouncer::~Bouncer() = default;

void Bouncer::setSampleRate(float rate)
{
    std::memset(static_cast<void*>(m_engine.get()), 0, sizeof(BouncerEngine));
    m_engine->sampleRate = rate;
}

void Bouncer::activate()
{
    if (m_active) return;
    m_engine->activate();
    m_active = true;
}

void Bouncer::deactivate() { m_active = false; }

void Bouncer::process(FX4ProcessBlock& block)
{
    if (!m_active || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    BouncerEngine& e = *m_engine;
    e.tempo = block.tempo;
    e.updateTempo();
    e.process(block.left, block.right, block.frames, float(block.beatPhase));
}

void Bouncer::setGroupMode(bool group)
{
    BouncerEngine& e = *m_engine;
    e.groupMode = group ? 1.0f : 0.0f;
    e.mapAll();
    e.evaluateOn();
    e.finishControl();
}

void Bouncer::applyKnob(int32_t knob, float value)
{
    BouncerEngine& e = *m_engine;
    switch (knob) {
    case 0: e.knob0 = value; e.mapSpeed(); break;
    case 1: e.speed = value; e.mapSpeed(); break;
    case 2: e.filter = value; e.mapFilter(); break;
    case 3: e.transp = value; e.mapTransp(); break;
    case 4: e.dryWet = value; e.mapDryWet(); break;
    default: return;
    }
    e.finishControl();
}

void Bouncer::setButton(int32_t button, int32_t value)
{
    BouncerEngine& e = *m_engine;
    const float v = float(value);
    switch (button) {
    case 0:
        e.onGroup = v;
        if (e.group()) e.evaluateOn();
        break;
    case 1: e.x2 = v; e.mapX2(); break;
    case 2: e.aut = v; e.mapAut(); break;
    case 4:
        e.onSingle = v;
        if (!e.group()) e.evaluateOn();
        break;
    default: return; // button 3 ("RST") has nothing to reset
    }
    e.finishControl();
}

const char* Bouncer::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "BOUNCER";
    case 1: return "SPEED";
    case 2: return "FILTER";
    case 3: return "TRANSP";
    case 4: return "D/W";
    default: return "";
    }
}

const char* Bouncer::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "x2";
    case 2: return "AUT";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

} // namespace Hcy::FX4
