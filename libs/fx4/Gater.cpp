#include "libs/fx4/Gater.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Hcy::FX4 {

namespace {

constexpr Hcy::FXCORE::BeatDivision kRates[] = {
    {0, 8, "Off"}, {1, 4, "1/4"}, {1, 8, "1/8"}, {1, 16, "1/16"}, {1, 32, "1/32"},
};
constexpr Hcy::FXCORE::BeatDivisionTable kRateTable(kRates, 5);

constexpr int32_t kRingFrames = 4000;

int32_t roundToInt(float x) { return int32_t(std::nearbyint(x)); }

} // namespace

// One record, zeroed at every setSampleRate.
struct GaterEngine {
    enum Parameter { Cutoff = 0, NoiseMix = 1, NoiseLevel = 2, DryWet = 3, Unmuted = 4, kParameters = 5 };

    // A value that moves linearly to a new target in about 5 ms, a step at
    // every control tick.
    struct Smoothed {
        float value;
        float start;
        float difference;
        float position; // 0 at a new target, 1 when arrived
        float target;
    };

    // Inputs as the effect wrote them.
    float sampleRate;
    int32_t group; // 0 single form, 1 group form
    int32_t mute;
    int32_t onGroup;  // button 0
    int32_t onSingle; // button 4
    float dryWetKnob;
    float rate[2]; // the rate knob's position, per form; both knobs write both
    float noiseKnob;

    Smoothed parameters[kParameters];
    uint32_t ramping; // bit 1 << parameter while it moves

    // Derived at every control tick.
    float dry;
    float wet;
    float g;     // the noise filter's frequency warp
    float gPlus; // g + 0.36: 0.36 is twice its damping
    float h;     // 1 / (g (g + 0.36) + 1)

    // Noise: generator, filter and the right channel's delay.
    uint32_t seed;
    float z1;
    float z2;
    float ring[kRingFrames];
    int32_t writeIndex;
    int32_t delay;

    int32_t controlCounter;
    int32_t controlPeriod;
    float rampIncrement;
    float piOverRate;

    bool muted() const { return !group && mute != 0; }

    void targets(float out[kParameters]) const
    {
        const float r = rate[group ? 1 : 0];
        const float noise = group ? 0.5f : noiseKnob;
        const float on = float(group ? onGroup != 0 : onSingle != 0);
        const float dw = group ? 1.0f : dryWetKnob;
        // A note number from 36 to 128, its octave's power of two by the
        // exponent and a straight line in between.
        const float l = (36.0f + 92.0f * r) * 0.0833292f;
        const float m = std::nearbyint(l);
        out[Cutoff] = ((l - m) * 0.666667f + 1.0f) * std::ldexp(1.0f, int(m)) * 8.17742f;
        out[NoiseMix] = (1.0f - r) * (1.0f - r);
        out[NoiseLevel] = (muted() ? 0.4f : 0.25f) * noise * noise * (1.5f - 0.5f * r);
        out[DryWet] = dw * on;
        out[Unmuted] = muted() ? 0.0f : 1.0f;
    }

    // A new target starts a ramp from where the value stands.
    void retarget()
    {
        float t[kParameters];
        targets(t);
        for (int i = 0; i < kParameters; ++i) {
            Smoothed& p = parameters[i];
            if (t[i] == p.target) continue;
            p.target = t[i];
            p.start = p.value;
            p.difference = t[i] - p.value;
            p.position = 0.0f;
            ramping |= 1u << i;
        }
    }

    void derive()
    {
        const float x = piOverRate * std::max(parameters[Cutoff].value, 0.0f);
        const float x2 = x * x;
        g = x + (0.333333f + 0.133333f * x2) * x2 * x;
        gPlus = g + 0.36f;
        h = 1.0f / (g * gPlus + 1.0f);
        const float t = parameters[DryWet].value;
        if (muted()) {
            // Muted, the dry signal stays whole up to D/W 0.5 while the
            // gated noise comes in, then gives way.
            dry = std::min(1.0f, 2.0f * (1.0f - t));
            wet = std::min(1.0f, 2.0f * t);
        } else {
            wet = t * (2.0f - t);
            dry = 1.0f - wet;
        }
    }

    void controlTick()
    {
        for (int i = 0; ramping && i < kParameters; ++i) {
            if (!(ramping & (1u << i))) continue;
            Smoothed& p = parameters[i];
            p.position += rampIncrement;
            if (p.position >= 1.0f) {
                p.position = 1.0f;
                ramping &= ~(1u << i);
            }
            p.value = p.start + p.difference * p.position;
        }
        derive();
    }

    // Every parameter on its target at once, and the rate's constants.
    void activate()
    {
        controlPeriod = std::max(1, roundToInt(sampleRate * 5.0f / 44100.0f));
        rampIncrement = 1.0f / (float(roundToInt(sampleRate) / controlPeriod) * 0.005f);
        piOverRate = 3.14159f / sampleRate;
        delay = std::clamp(roundToInt(sampleRate * 0.007f), 0, kRingFrames - 1);
        float t[kParameters];
        targets(t);
        for (int i = 0; i < kParameters; ++i) parameters[i] = {t[i], t[i], 0.0f, 1.0f, t[i]};
        ramping = 0;
        controlCounter = 0;
        derive();
    }

    // One frame in place; `gate` is the beat gate's gain for it.
    void frame(float& left, float& right, float gate)
    {
        if (++controlCounter >= controlPeriod) {
            controlCounter = 0;
            controlTick();
        }
        seed = seed * 1103515245u + 12345u;
        const float white = float(int32_t(seed)) * 4.6567e-10f;
        const float bp = (white - 2.0f * (gPlus * z1 + z2)) * h * g + z1;
        const float lp = g * (bp + z1) + z2;
        const float u = 0.6f * (bp + z1);
        const float noise =
            ((lp + z2 - u) * parameters[NoiseMix].value + u) * parameters[NoiseLevel].value;
        z1 = bp + 1e-18f;
        z2 = lp + 1e-18f;

        ring[writeIndex] = noise;
        int32_t read = writeIndex - delay;
        if (read < 0) read += kRingFrames;
        const float delayed = ring[read];
        if (++writeIndex >= kRingFrames) writeIndex = 0;

        const float unmuted = parameters[Unmuted].value;
        const float gatedWet = gate * wet;
        left = (unmuted * left + noise) * gatedWet + dry * left;
        right = (delayed + unmuted * right) * gatedWet + dry * right;
    }
};

namespace {
constinit const Gater::StaticProperties g_properties;
}

const Gater::StaticProperties& Gater::staticProperties() { return g_properties; }

const Hcy::FXCORE::BeatDivisionTable& Gater::rateTable() { return kRateTable; }

// Zeroed here as well, so that a setter called before the first
// setSampleRate meets defined state.
Gater::Gater() : m_engine(new GaterEngine()), m_gate(kRates, 5), m_rateRow(kRateTable.indexAt(0.5f))
{
    m_gate.setDivisionIndex(m_rateRow);
}

Gater::~Gater() = default;

void Gater::setSampleRate(float rate)
{
    m_gate.setSampleRate(rate);
    std::memset(static_cast<void*>(m_engine.get()), 0, sizeof(GaterEngine));
    m_engine->sampleRate = rate;
}

void Gater::activate()
{
    if (m_active) return;
    m_engine->activate();
    m_gate.requestReset();
    m_active = true;
}

void Gater::deactivate() { m_active = false; }

void Gater::process(FX4ProcessBlock& block)
{
    if (!m_active || !block.left || !block.right) return;
    m_gate.setEighthsPerSecond(2.0f * block.tempo);
    m_gate.startBlock(block.beatPhase);
    GaterEngine& e = *m_engine;
    for (uint32_t i = 0; i < block.frames; ++i) {
        e.frame(block.left[i], block.right[i], m_gate.gain());
        m_gate.advance();
    }
}

void Gater::setGroupMode(bool group)
{
    if (group) {
        // The single form's controls as the group form expects to find
        // them when it hands back.
        m_stutter = false;
        m_gate.setReleaseShape(0.0f);
        m_gate.setGateLength(0.5f);
        m_gate.setDivisionIndex(m_rateRow);
        setButton(1, 0);
        setButton(2, 0);
        setButton(4, 1);
        setKnob(2, 0.5f);
        setKnob(3, 0.75f);
        setKnob(4, 1.0f);
    }
    m_engine->group = group ? 1 : 0;
    m_engine->retarget();
}

void Gater::resetLfo() { m_gate.requestResync(); }

void Gater::applyKnob(int32_t knob, float value)
{
    GaterEngine& e = *m_engine;
    switch (knob) {
    case 0:
    case 1:
        m_rateRow = kRateTable.indexAt(value);
        if (!m_stutter) m_gate.setDivisionIndex(m_rateRow);
        e.rate[0] = e.rate[1] = value;
        break;
    case 2:
        if (value <= 0.5f) {
            m_gate.setReleaseShape(0.0f);
            m_gate.setGateLength(0.7f * value + 0.15f);
        } else if (value <= 0.75f) {
            m_gate.setReleaseShape(4.0f * (value - 0.5f));
            m_gate.setGateLength(0.5f);
        } else {
            m_gate.setReleaseShape(1.0f);
            m_gate.setGateLength(0.5f - 1.4f * (value - 0.75f));
        }
        return;
    case 3: e.noiseKnob = value; break;
    case 4: e.dryWetKnob = value; break;
    default: return;
    }
    e.retarget();
}

void Gater::setButton(int32_t button, int32_t value)
{
    GaterEngine& e = *m_engine;
    switch (button) {
    case 0: e.onGroup = value; break;
    case 1:
        // Three sixteenth notes; the rate knobs keep choosing the row that
        // comes back when STT is released.
        m_stutter = value != 0;
        if (m_stutter) m_gate.setDivision(3, 16);
        else m_gate.setDivisionIndex(m_rateRow);
        return;
    case 2: e.mute = value; break;
    case 4: e.onSingle = value; break;
    default: return; // button 3 ("RST") has nothing to reset
    }
    e.retarget();
}

void Gater::getValueText(int32_t knob, char* text, size_t size) const
{
    if (knob == 0 || knob == 1) m_gate.copyLabel(m_rateRow, text, size);
    else FX4Effect::getValueText(knob, text, size);
}

const char* Gater::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "GATER";
    case 1: return "RATE";
    case 2: return "SHAPE";
    case 3: return "NOISE";
    case 4: return "D/W";
    default: return "";
    }
}

const char* Gater::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "STT";
    case 2: return "MTE";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

} // namespace Hcy::FX4
