#include "libs/fx4/AutoBouncer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "libs/fx4/BounceCore.h"
#include "libs/fx4/BounceMappings.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

using namespace BounceCore;
using namespace BounceMappings;

struct AutoBouncerEngine {
    // Control inputs as last given; the group form reads knob 0 and button 0
    // in place of BEND and the single form's on switch.
    float sampleRate;
    float tempo; // beats per second
    float beatPhase; // of the last block
    float groupMode;
    float onGroup;  // button 0
    float onSingle; // button 4
    float dryWet;
    float pattern;
    float alt;
    float knob0;
    float bendKnob;
    float x2;
    float transp;

    Timing timing;
    Clock clock;

    // Start logic.
    int32_t onValue;
    int32_t enabled;
    int32_t startupCounter;
    int32_t startupDone;
    int32_t pending;
    int32_t run;
    int32_t stepCounter;
    int32_t barStep; // step within the bar
    int32_t barStepPrevious;
    int32_t stepScale;
    int32_t stepTaken; // this sample's sixteenth step was a run start's step 0

    // Pattern.
    int32_t patternIndex;
    int32_t altOffset;
    int32_t lengthBase;
    int32_t triggerBase;
    int32_t length;        // N read at the latest step
    int32_t lengthLatched; // N latched at the latest eighth boundary
    float fourOverLength;
    float progressIncrement;
    float progress;
    float z;

    // Rate and pitch.
    float startFactor;
    float endFactor;
    float shape;
    float multiplier;
    float startRate;
    float rateSpan;
    float halfShape;
    float semitones;
    float ratio;
    float rate;
    float increment;
    BouncePhase phase;

    Captures captures;

    Ramp wet;
    Ramp dry;
    float rampOn;
    float wetLevel;
    float dryReduction;

    bool group() const { return groupMode != 0.0f; }
    int32_t effectiveOn() const { return enabled * onValue; }

    // ---- mappings ----

    void updateTempo()
    {
        clock.setTempo(tempo, timing);
        progressIncrement = tempo * fourOverLength * timing.inverseRate;
    }

    void mapPattern() { patternIndex = group() ? 0 : BounceMappings::patternIndex(pattern); }

    void updateBases() { lengthBase = triggerBase = altOffset + kPatternSteps * patternIndex; }

    void mapAlt()
    {
        altOffset = (!group() && rint(alt) >= 1) ? kAltOffset : 0;
        updateBases();
    }

    void mapBendFactors()
    {
        const Bend b = bend(group() ? knob0 : bendKnob);
        startFactor = b.start;
        endFactor = b.end;
        shape = b.shape;
    }

    void mapX2Multiplier() { multiplier = (!group() && rint(x2) >= 1) ? 0.75f : 0.375f; }

    void updateRate()
    {
        rate = std::clamp(startRate + rateSpan * z, 0.1f, 142.0f);
        increment = std::clamp(rate * timing.inverseRate, -1.0f, 1.0f);
    }

    // After a BEND or x2 change the new rate acts at once: the last phase
    // step is taken again with it.
    void updateRateFactors()
    {
        startRate = startFactor * multiplier;
        rateSpan = endFactor * multiplier - startRate;
        halfShape = shape * 0.5f;
        updateRate();
        if (phase.retake(increment)) bounce();
    }

    void mapTransp()
    {
        semitones = group() ? 0.0f : sequenceSemitones(transp);
        ratio = sequenceRatio(semitones, z);
    }

    void mapDryWet()
    {
        const float v = group() ? 1.0f : dryWet;
        const float e = (2.0f - v) * v;
        wetLevel = 0.92f * (2.0f - e) * e;
        dryReduction = v * v * v * v;
        wet.restart(rampOn * wetLevel);
        dry.restart(1.0f - rampOn * dryReduction);
    }

    void mapAll()
    {
        mapPattern();
        mapAlt();
        mapBendFactors();
        mapX2Multiplier();
        updateRateFactors();
        mapTransp();
        mapDryWet();
    }

    // ---- switching ----

    void evaluateOn()
    {
        onValue = rint(group() ? onGroup : onSingle) >= 1 ? 1 : 0;
        if (effectiveOn()) {
            if (clock.early) {
                if (!clock.startedInWindow) {
                    clock.startedInWindow = 1;
                    if (!run) runStart();
                }
            } else {
                pending = 1;
            }
        } else {
            // Switching off waits for the bar line; a start still waiting for
            // its boundary would restart the step count while off.
            pending = 0;
        }
    }

    void runStart()
    {
        run = 1;
        stepCounter = 0;
        sixteenthStep();
        stepTaken = 1;
    }

    void sixteenthStep()
    {
        int32_t s = stepCounter;
        if (s >= 32) s -= 32;
        stepCounter = s + 1;
        barStep = s >= 16 ? s - 16 : s;
        if (barStep == 0) {
            // On and off act at the bar lines.
            const int32_t on = effectiveOn();
            rampOn = float(on);
            wet.restart(rampOn * wetLevel);
            dry.restart(1.0f - rampOn * dryReduction);
            stepScale = on;
        }
        const int32_t j = stepScale * s;
        length = std::max(rint(kSequenceLength[tableIndex(lengthBase + j)]), 1);
        if (rint(kTrigger[tableIndex(triggerBase + j)]) > 0) capture();
    }

    void capture()
    {
        captures.startCapture();
        // A sequence starts untransposed at its start rate.
        progress = 0.0f;
        z = 0.0f;
        ratio = sequenceRatio(semitones, z);
        updateRate();
        phase.restartAtCapture();
        bounce();
    }

    void bounce() { captures.bounce(ratio); }

    // A control operation stands for the sample of its capture: the progress
    // moves on by one increment and the next sample steps as usual.
    void finishControl()
    {
        if (phase.captured) progress += progressIncrement;
        phase.captured = 0;
        stepTaken = 0;
    }

    // ---- lifecycle ----

    void activate()
    {
        timing.compute(sampleRate);
        tempo = 1.0f;
        updateTempo();
        mapAll();
        // The grid is placed where the last block left it, so the first
        // processed sample is no boundary. Until the first boundary the
        // window counts as closed for good: a switch-on, also the one the
        // end of the startup time acts on, waits for that boundary instead
        // of being lost.
        clock.place(beatPhase);
        clock.early = 0;
        clock.windowClosed = 1;
        clock.startedInWindow = 1;
        run = 0;
        enabled = 0;
        startupCounter = 0;
        startupDone = 0;
        pending = 0;
        onValue = rint(group() ? onGroup : onSingle) >= 1 ? 1 : 0;
        rampOn = 0.0f;
        wet.jumpTo(0.0f);
        dry.restart(1.0f);
        phase.captured = 0;
        stepTaken = 0;
    }

    // ---- per sample ----

    void process(float* left, float* right, uint32_t frames)
    {
        const float rampStep = timing.rampStep;
        for (uint32_t i = 0; i < frames; ++i) {
            const float inL = left[i];
            const float inR = right[i];
            stepTaken = 0;

            bool windowDropped;
            const uint32_t events = clock.advance(beatPhase, timing, windowDropped);
            if (windowDropped) pending = 0;
            if (events & Clock::Eighth) updateBases();

            if (!startupDone && ++startupCounter >= timing.startupLength) {
                startupDone = 1;
                enabled = 1;
                if (rint(group() ? onGroup : onSingle) >= 1) evaluateOn();
            }
            if ((events & Clock::Eighth) && pending) {
                pending = 0;
                if (!run) runStart();
            }
            if ((events & Clock::Sixteenth) && !stepTaken) sixteenthStep();
            if (events & Clock::Eighth) {
                lengthLatched = length;
                fourOverLength = 4.0f / float(lengthLatched);
                progressIncrement = tempo * fourOverLength * timing.inverseRate;
            }

            const float p = std::min(progress, 1.0f);
            progress += progressIncrement;
            z = curve(p, halfShape);
            ratio = sequenceRatio(semitones, z);
            updateRate();
            if (phase.step(increment)) bounce();

            captures.advancePositions();
            captures.record(inL, inR);
            const float gains[4] = {captures.voices[0].level, captures.voices[1].level, captures.voices[2].level,
                                    captures.voices[3].level};
            float wetL, wetR;
            captures.mix(gains, rampStep, wetL, wetR);
            const float wetGain = wet.next(rampStep);
            const float dryGain = dry.next(rampStep);
            left[i] = wetL * wetGain + inL * dryGain;
            right[i] = wetR * wetGain + inR * dryGain;

            if (barStep == 15 && barStepPrevious != 15) run = 0;
            barStepPrevious = barStep;
        }
    }
};

namespace {
constinit const AutoBouncer::StaticProperties g_properties;
}

const AutoBouncer::StaticProperties& AutoBouncer::staticProperties() { return g_properties; }

// Zeroed here as well, so that a setter called before the first
// setSampleRate meets defined state.
AutoBouncer::AutoBouncer() : m_engine(new AutoBouncerEngine()) {}

AutoBouncer::~AutoBouncer() = default;

void AutoBouncer::setSampleRate(float rate)
{
    std::memset(static_cast<void*>(m_engine.get()), 0, sizeof(AutoBouncerEngine));
    m_engine->sampleRate = rate;
}

void AutoBouncer::activate()
{
    if (m_active) return;
    m_engine->activate();
    m_active = true;
}

void AutoBouncer::deactivate() { m_active = false; }

void AutoBouncer::process(FX4ProcessBlock& block)
{
    if (!m_active || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    AutoBouncerEngine& e = *m_engine;
    e.tempo = block.tempo;
    e.beatPhase = float(block.beatPhase);
    e.updateTempo();
    e.process(block.left, block.right, block.frames);
}

void AutoBouncer::setGroupMode(bool group)
{
    AutoBouncerEngine& e = *m_engine;
    e.groupMode = group ? 1.0f : 0.0f;
    e.mapAll();
    e.evaluateOn();
    e.finishControl();
}

void AutoBouncer::applyKnob(int32_t knob, float value)
{
    AutoBouncerEngine& e = *m_engine;
    switch (knob) {
    case 0: e.knob0 = value; e.mapBendFactors(); e.updateRateFactors(); break;
    case 1: e.pattern = value; e.mapPattern(); break;
    case 2: e.bendKnob = value; e.mapBendFactors(); e.updateRateFactors(); break;
    case 3: e.transp = value; e.mapTransp(); break;
    case 4: e.dryWet = value; e.mapDryWet(); break;
    default: return;
    }
    e.finishControl();
}

void AutoBouncer::setButton(int32_t button, int32_t value)
{
    AutoBouncerEngine& e = *m_engine;
    const float v = float(value);
    switch (button) {
    case 0:
        e.onGroup = v;
        if (e.group()) e.evaluateOn();
        break;
    case 1: e.alt = v; e.mapAlt(); break;
    case 2: e.x2 = v; e.mapX2Multiplier(); e.updateRateFactors(); break;
    case 4:
        e.onSingle = v;
        if (!e.group()) e.evaluateOn();
        break;
    default: return; // button 3 ("RST") has nothing to reset
    }
    e.finishControl();
}

void AutoBouncer::getValueText(int32_t knob, char* text, size_t size) const
{
    if (knob != 1) {
        FX4Effect::getValueText(knob, text, size);
        return;
    }
    if (!text || size == 0) return;
    std::snprintf(text, size, "%d", int(BounceMappings::patternIndex(knobValues[1].load(std::memory_order_relaxed))));
}

const char* AutoBouncer::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "ABOUNCE";
    case 1: return "PATTERN";
    case 2: return "BEND";
    case 3: return "TRANSP";
    case 4: return "D/W";
    default: return "";
    }
}

const char* AutoBouncer::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "ALT";
    case 2: return "x2";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

} // namespace Hcy::FX4
