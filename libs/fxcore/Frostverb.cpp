/*
 * Turns the mono sum of the input into a reverb tail: two band-passes in series, then a chain of
 * allpass stages closed into a loop by one more delay line. Left hears the fifth stage and right
 * the loop's end, each mixed with its own dry input. The apply methods store a control and set
 * ramp targets, which process() follows sample by sample. A freeze first raises the feedback, then
 * takes hold after a countdown that process() runs. Set the sample rate and then activate before
 * processing, so that delays and filter start at their targets.
 */
#include "libs/fxcore/Frostverb.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/EqSections.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

// Wraps an index only because the line length is a power of two.
constexpr uint32_t kMask = Frostverb::kLineLength - 1;
constexpr float kAllpass = 0.5f;
constexpr float kRampSeconds = 0.025f;
// At 48 kHz the countdown is 6000 samples.
constexpr float kFreezeSeconds = 0.125f;
// Well above the 0.86 that full icing reaches without a freeze.
constexpr float kFrozenFeedback = 0.99f;
// Keeps the recursive signals off the denormal range.
constexpr float kTiny = 1e-24f;
constexpr float kRightLoopGain = 1.2f;
// Lowest and highest band-pass centres as fractions of the rate.
constexpr float kLowestFrequency = 4.0690105e-5f;
// Caps omega at about 2.957, or 0.941 pi.
constexpr float kHighestFrequency = 0.47058824f;
// The group form's fixed size and icing.
constexpr float kGroupSize = 0.6f;
constexpr float kGroupIcing = 0.96f;

// delay samples = truncate(scale x units), held to the line.
inline int32_t wholeDelay(float samples)
{
    return int32_t(std::min(std::max(samples, 0.0f), float(Frostverb::kLongestDelay)));
}

} // namespace

const float Frostverb::kWetTable[127] = {
    0.346f, 0.350039f, 0.354079f, 0.358118f, 0.362158f, 0.366197f, 0.370237f, 0.374276f,
    0.378316f, 0.382355f, 0.386395f, 0.390434f, 0.394474f, 0.398513f, 0.402553f, 0.406592f,
    0.410632f, 0.414671f, 0.418711f, 0.42275f, 0.42679f, 0.430829f, 0.434869f, 0.438908f,
    0.442948f, 0.446987f, 0.449489f, 0.452329f, 0.455512f, 0.459043f, 0.462926f, 0.467165f,
    0.471764f, 0.476726f, 0.482054f, 0.487753f, 0.493823f, 0.50027f, 0.507094f, 0.5143f,
    0.521888f, 0.529863f, 0.538225f, 0.546977f, 0.556122f, 0.565661f, 0.575597f, 0.585931f,
    0.596665f, 0.607802f, 0.619342f, 0.631288f, 0.643642f, 0.656404f, 0.669577f, 0.683162f,
    0.697161f, 0.711575f, 0.726406f, 0.741656f, 0.757324f, 0.773414f, 0.789926f, 0.806862f,
    0.824223f, 0.842009f, 0.860224f, 0.878867f, 0.89794f, 0.917445f, 0.937381f, 0.957751f,
    0.978556f, 0.999797f, 0.999743f, 0.999689f, 0.999634f, 0.999578f, 0.99952f, 0.999462f,
    0.999402f, 0.999341f, 0.999279f, 0.999215f, 0.99915f, 0.999084f, 0.999918f, 0.999933f,
    0.999942f, 0.999948f, 0.999953f, 0.999956f, 0.99996f, 0.999963f, 0.999965f, 0.999968f,
    0.99997f, 0.999972f, 0.999974f, 0.999974f, 0.999975f, 0.999976f, 0.999977f, 0.999978f,
    0.999979f, 0.99998f, 0.986776f, 0.974412f, 0.962873f, 0.952142f, 0.942203f, 0.933039f,
    0.924633f, 0.91f, 0.9f, 0.89f, 0.88f, 0.87f, 0.86f, 0.85f,
    0.84f, 0.83f, 0.83f, 0.83f, 0.83f, 0.83f, 0.83f,
};

float Frostverb::wetTable(float pitch)
{
    // Pitch 39 rounds 38.5 to the even 38 with f = 1, which still reads entry 39. The index stops
    // at 125 so that i + 1 stays in the table; f is not held, so callers keep the pitch within
    // 0..126. applyColor() passes 39..116 for x in 0..1.
    const int32_t i = std::clamp(int32_t(std::nearbyint(pitch - 0.5f)), 0, 125);
    const float f = pitch - float(i);
    return kWetTable[i] + f * (kWetTable[i + 1] - kWetTable[i]);
}

// One block holds a line per stage and, after them, the loop line. A placeholder rate of 1 keeps
// the derived values finite until setSampleRate(), and it goes first because reset() reads the
// freeze length.
Frostverb::Frostverb() : m_lines(size_t(kStages + 1) * kLineLength)
{
    deriveRateValues(1.0f);
    m_ramp.setTicks(1);
    computeBandPass();
    reset();
}

void Frostverb::deriveRateValues(float rate)
{
    m_rate = rate;
    m_minFrequency = rate * kLowestFrequency;
    m_maxFrequency = rate * kHighestFrequency;
    m_twoPiOverRate = 6.28319f / rate;
    m_freezeReload = int32_t(rate * kFreezeSeconds);
}

// ---- controls ----

void Frostverb::applySize(float s)
{
    m_size = s;
    // Size acts twice on the loop, through its units and through the time scale. Size 0.6 at 48
    // kHz gives 94.32 units of 30.72 samples, so 2897 whole samples; size 1 gives 110 units of 1
    // ms.
    m_ramp.setTarget(Shape, LoopUnits, (2.0f - s) * s * 98.0f + 12.0f);
    m_ramp.setTarget(Shape, TimeScale, (0.9f * s + 0.1f) * m_rate * 0.001f);
}

void Frostverb::applyColor(float x)
{
    m_color = x;
    m_colourPitch = 77.0f * x + 39.0f;
    const float hz = std::min(std::max(pitchToHz(m_colourPitch), m_minFrequency), m_maxFrequency);
    m_ramp.setTarget(Levels, Omega, m_twoPiOverRate * hz);
    // The wet compensation depends on the colour pitch, so the levels have to follow.
    applyDryWet(m_dryWet);
}

void Frostverb::applyIcing(float x)
{
    m_icing = x;
    m_ramp.setTarget(Shape, Width, 1.0f - (0.8f * x + 0.1f));
    // The higher feedback applies while a freeze is still pending. The icing itself is stored, so
    // the normal feedback can be worked out again afterwards.
    const float feedback = m_frozen || m_freezePending ? kFrozenFeedback : (2.0f - x) * x * 0.66f + 0.2f;
    m_ramp.setTarget(Shape, Feedback, feedback);
    applyDryWet(m_dryWet);
}

void Frostverb::applyDryWet(float x)
{
    m_dryWet = x;
    // A sharper band-pass passes less of a broad input: the compensation
    // rises with the icing, and W evens out the colours. A frozen tail keeps
    // the compensation it froze with.
    if (!m_frozen) {
        const float ci = m_icing * m_icing;
        float va = 0.0f;
        if (ci > 0.8f) {
            // Starts at an icing of about 0.894. The group's 0.96 gives ci = 0.9216, over = 0.608
            // and va = 0.244; full icing gives 0.66.
            const float over = (ci - 0.8f) * 5.0000005f;
            va = 0.66f * over * over;
        }
        m_wetCompensation = (va + 1.333f) * wetTable(m_colourPitch);
    }
    // The wet level is full from the middle of the knob upwards.
    m_ramp.setTarget(Levels, Wet, m_wetCompensation * std::min(1.0f, 2.0f * x));
    m_ramp.setTarget(Levels, Dry, dryLevel(x));
}

void Frostverb::updateInputGain()
{
    m_ramp.setTarget(Levels, Input, inputOpen() ? kInputGain : 0.0f);
}

void Frostverb::updateFreeze()
{
    updateFreezeState();
    updateInputGain();
    // Run last, because the feedback is chosen from the freeze flags.
    applyIcing(m_icing);
}

void Frostverb::applyParameter(int32_t knob, float x)
{
    switch (knob) {
    case 1: applySize(x); break;
    case 2: applyColor(x); break;
    default: applyIcing(x); break;
    }
}

void Frostverb::applyGroupFixed()
{
    // Both calls store their value, so the group settings replace m_size and m_icing; the knob
    // values have to be applied again to return.
    applySize(kGroupSize);
    applyIcing(kGroupIcing);
}

void Frostverb::setSampleRate(float rate)
{
    // Goes first: the time scale and the frequency limits used below come from the new rate.
    deriveRateValues(rate);
    m_ramp.setLength(rate, kRampSeconds);
    m_freezeCountdown = m_freezeReload;
    applySize(m_size);
    applyColor(m_color);
}

void Frostverb::activate()
{
    m_active = true;
    m_ramp.jumpToTargets();
    computeBandPass();
}

void Frostverb::deactivate()
{
    m_active = false;
    reset();
}

// Clears the audio state and restarts the clock and the freeze countdown. Controls, ramp values
// and the freeze flags stay, which lets process() call it after a bad block without losing
// settings.
void Frostverb::reset()
{
    m_lines.clear();
    m_index = 0;
    for (int c = 0; c < 2; ++c) m_x1[c] = m_x2[c] = m_y1[c] = m_y2[c] = 0.0f;
    std::fill(std::begin(m_taps), std::end(m_taps), 0.0f);
    m_loopTap = 0.0f;
    m_clock.tickAtNextSample();
    m_freezeCountdown = m_freezeReload;
}

// The cookbook's constant-peak band-pass with alpha = sin(w) k, sine and
// cosine by polynomials (omega stays below 0.95 pi).
void Frostverb::computeBandPass()
{
    const float w = m_ramp.current(Levels, Omega);
    const float alpha = fastSin(w) * m_ramp.current(Shape, Width);
    // Holds the reciprocal of the cookbook's a0. The feedback terms are stored with their signs
    // turned, so process() adds them.
    const float a0 = 1.0f / (1.0f + alpha);
    m_b0 = alpha * a0;
    m_c1 = 2.0f * fastCos(w) * a0;
    m_c2 = -(1.0f - alpha) * a0;
}

float Frostverb::bandPassHz() const
{
    // c1 = 2 cos(w) a0 and 1 - b0 = a0.
    const double c = std::clamp(double(m_c1) / (2.0 * (1.0 - double(m_b0))), -1.0, 1.0);
    // The clamp keeps rounding errors inside the range of acos. With c1 = 0 the angle is pi / 2
    // and the result a quarter of the rate.
    return float(std::acos(c) * double(m_rate) / (2.0 * 3.14159265358979));
}

// Repeats the delay formulas of process(), so a change to one has to be made in both. A stage
// equal to kStages means the loop line.
int32_t Frostverb::readDelay(int stage) const
{
    const float scale = m_ramp.current(Shape, TimeScale);
    if (stage == kStages) return wholeDelay(m_ramp.current(Shape, LoopUnits) * scale);
    return wholeDelay(scale * kStageUnits[stage]);
}

// ---- the sample loop ----

void Frostverb::process(float* left, float* right, int32_t frames)
{
    float* const loopLine = m_lines.data() + size_t(kStages) * kLineLength;
    for (int32_t n = 0; n < frames; ++n) {
        // Copied first because the outputs overwrite the same buffers.
        const float inLeft = left[n], inRight = right[n];

        bool ticked = false;
        if (m_clock.advance()) {
            m_ramp.tick();
            ticked = true;
            // Held until the next tick, so the coefficients follow the ramp on each sample in
            // between.
            m_bandGlide = m_ramp.isActive() && (m_ramp.isMoving(Levels, Omega) || m_ramp.isMoving(Shape, Width));
        }
        m_ramp.step();

        if (m_freezePending && --m_freezeCountdown <= 0) {
            m_freezePending = false;
            // Set before applyDryWet(), which then leaves the compensation at its last value.
            m_frozen = true;
            applyDryWet(m_dryWet);
            updateInputGain();
        }

        // While the band-pass glides, and once more at every tick: a tick
        // can land it on its target or jump a lane too close to move.
        if (m_bandGlide || ticked) computeBandPass();

        // Two equal band-pass biquads in series.
        float x = (inLeft + inRight) * m_ramp.current(Levels, Input);
        for (int c = 0; c < 2; ++c) {
            // The middle feed-forward coefficient of this band-pass is 0, so x1 serves only to
            // become x2.
            const float y = m_b0 * x - m_b0 * m_x2[c] + m_c1 * m_y1[c] + m_c2 * m_y2[c] + kTiny;
            m_x2[c] = m_x1[c];
            m_x1[c] = x;
            m_y2[c] = m_y1[c];
            m_y1[c] = y;
            x = y;
        }

        // One index serves all lines and moves before the writes, so a delay of 0 reads the sample
        // just written.
        m_index = (m_index + 1) & kMask;
        const float scale = m_ramp.current(Shape, TimeScale);
        float y5 = 0.0f;
        for (int s = 0; s < kStages; ++s) {
            float* line = m_lines.data() + size_t(s) * kLineLength;
            // The loop returns after the second stage.
            if (s == 2) x += m_ramp.current(Shape, Feedback) * m_loopTap;
            // The tap was read on the previous sample, so a stage delays by its whole delay plus
            // one. Storing x - 0.5 y while putting out 0.5 x + tap is what makes it an allpass.
            const float y = kAllpass * x + m_taps[s] + kTiny;
            line[m_index] = x - kAllpass * y;
            // The unsigned difference may wrap below zero; the mask brings it back, for example
            // index 3 minus 10 to the line length minus 7.
            m_taps[s] = line[(m_index - uint32_t(wholeDelay(scale * kStageUnits[s]))) & kMask];
            x = y;
            if (s == 4) y5 = y;
        }
        loopLine[m_index] = x;
        // Enters before the third stage on the next sample, but the right output below already
        // uses it on this one.
        m_loopTap = loopLine[(m_index - uint32_t(wholeDelay(m_ramp.current(Shape, LoopUnits) * scale))) & kMask];

        const float wet = m_ramp.current(Levels, Wet), dry = m_ramp.current(Levels, Dry);
        left[n] = wet * y5 + dry * inLeft;
        right[n] = wet * kRightLoopGain * m_loopTap + dry * inRight;
    }
    // A non-finite sample in the tank spreads through it for good: it shows
    // in the block that reads it, and the tank is cleared after that block.
    recoverState(blockFinite(left, right, size_t(frames)), [this] { reset(); });
}

} // namespace Hcy::FXCORE
