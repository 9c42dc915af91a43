/*
 * Weighs three bands of a stereo signal through two filter splits in series per channel. The
 * setters store target gains and start a glide; process moves the current gains towards them and
 * applies them in both splits. The coefficients start at 0, so setSampleRate has to run before the
 * splits divide anything.
 */
#include "libs/fx4/Classic4PolEQ.h"

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

namespace {
constinit const Classic4PolEQ::StaticProperties g_properties;

constexpr float kFirstSplit = 3298.575f;  // 2 pi x 525 Hz
constexpr float kSecondSplit = 6597.15f;  // 2 pi x 1050 Hz
// Keeps each low-pass state out of the denormal range as it decays.
constexpr float kStateOffset = 1e-12f;
} // namespace

const Classic4PolEQ::StaticProperties& Classic4PolEQ::staticProperties() { return g_properties; }

void Classic4PolEQ::setSampleRate(float rate)
{
    // The angle 2 pi f / rate stands in for 2 sin(pi f / rate), close at these low frequencies: at
    // 44100 Hz the coefficients are about 0.0748 and 0.1496.
    m_g1 = kFirstSplit / rate;
    m_g2 = kSecondSplit / rate;
}

int32_t Classic4PolEQ::bandOf(int32_t index)
{
    switch (index) {
    case 1: return Low;
    case 2: return Mid;
    case 4: return High;
    default: return -1;
    }
}

float Classic4PolEQ::knobAmplitude(float value)
{
    // Two straight lines that meet at 0 dB for 0.5: 0.25 gives -6 dB and 0.75 gives +3 dB.
    const float dB = value < 0.5f ? 24.0f * value - 12.0f : 12.0f * value - 6.0f;
    return Hcy::FXCORE::dbToGain(dB);
}

void Classic4PolEQ::applyKnob(int32_t knob, float value)
{
    const int32_t band = bandOf(knob);
    if (band < 0) return;
    const float amplitude = knobAmplitude(value);
    // Stored before the kill test below, so a knob moved during a kill is what setButton finds on
    // release.
    m_knobGain[band] = band == Mid ? 2.0f * amplitude : amplitude;
    // A killed band keeps its knob for the release.
    if (m_target[band] == 0.0f) return;
    m_target[band] = m_knobGain[band];
    startGlide();
}

void Classic4PolEQ::setButton(int32_t button, int32_t value)
{
    const int32_t band = bandOf(button);
    if (band < 0) return;
    // A target of exactly 0 is also the kill flag that applyKnob reads.
    m_target[band] = value != 0 ? 0.0f : m_knobGain[band];
    startGlide();
}

void Classic4PolEQ::startGlide()
{
    // Steps start from the current gains, so a change in mid-glide makes no jump; the other bands
    // restart their 128 samples too. Killing a flat mid steps by -2 / 128 = -0.015625.
    for (int b = 0; b < 3; ++b) m_increment[b] = (m_target[b] - m_current[b]) / float(kGlideFrames);
    m_rampCounter = kGlideFrames;
}

void Classic4PolEQ::process(FX4ProcessBlock& block)
{
    float* channels[2] = {block.left, block.right};
    for (uint32_t i = 0; i < block.frames; ++i) {
        if (m_rampCounter > 0) {
            for (int b = 0; b < 3; ++b) m_current[b] += m_increment[b];
            // The last step lands on the targets, so a kill is exact silence
            // rather than the rounding left of 128 additions.
            if (--m_rampCounter == 0)
                for (int b = 0; b < 3; ++b) m_current[b] = m_target[b];
        }
        const float low = m_current[Low], mid = m_current[Mid], high = m_current[High];
        for (int c = 0; c < 2; ++c) {
            Split& s1 = m_splits[c][0];
            Split& s2 = m_splits[c][1];
            const float x = channels[c][i];
            const float h1 = x - 2.0f * s1.band - s1.low;
            // Taken from the states before they move. With x = 1, band = 0.2 and low = 0.3, h1 is
            // 0.3 and flat weights give 0.3 + 0.4 + 0.3 = 1.
            const float m = low * s1.low + mid * s1.band + high * h1;
            s1.band += m_g1 * h1;
            // Uses the band state just updated; the filter's form depends on this order.
            s1.low += m_g1 * s1.band + kStateOffset;
            const float h2 = m - 2.0f * s2.band - s2.low;
            channels[c][i] = low * s2.low + mid * s2.band + high * h2;
            s2.band += m_g2 * h2;
            s2.low += m_g2 * s2.band + kStateOffset;
        }
    }
    // A non-finite input stays in the splits' states for good.
    Hcy::FXCORE::recoverState(Hcy::FXCORE::statesFinite(&m_splits[0][0].band, sizeof(Split) / sizeof(float) * 4),
                              [this] {
                                  // Clears both channels together; gains and a running glide stay.
                                  for (auto& channel : m_splits)
                                      for (Split& split : channel) split = Split();
                              });
}

} // namespace Hcy::FX4
