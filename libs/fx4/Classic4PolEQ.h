#pragma once
// The mixer's "Classic" channel equaliser (type 22): three bands with kills,
// made of two cascaded three-way state-variable splits (four poles in all).
// Each split is a Chamberlin state-variable filter with damping 2 (Q = 0.5)
// whose low-pass, twice its band-pass and its high-pass add up to its input;
// the EQ weighs them by the low, mid and high gains in both splits. With
// the weights (1, 2, 1) it passes its input unchanged and without delay, and
// because both splits weigh, the far ends see the square of a band's gain.
// The splits turn at 525 Hz and 1050 Hz.
//
// Knobs 1, 2 and 4 (low, mid, high; 0.5 is flat): -12 dB at 0 through 0 dB
// at 0.5 to +6 dB at 1 per split, so -24 .. +12 dB at the far ends. Buttons
// 1, 2 and 4 kill their band (any value other than 0). Every gain change
// glides linearly over 128 samples, active or not; a killed band stays
// silent while its knob moves and glides to the knob's gain on release.
// Knob and button indexes 0 and 3 change nothing.
//
// Threads: process on the audio or a render thread (scalar code, nothing
// allocated or locked); the setters and setSampleRate between blocks.

#include <cstdint>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

class Classic4PolEQ final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<Classic4PolEQ> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    enum Band { Low = 0, Mid = 1, High = 2 };
    // Samples of every gain glide.
    static constexpr int32_t kGlideFrames = 128;

    void activate() override { m_active = true; }
    void deactivate() override { m_active = false; }
    // The split coefficients only: state and gains are left as they are.
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return Classic4PolEQType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool) override {}
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    // The band a knob or button index drives, or -1.
    static int32_t bandOf(int32_t index);
    // A knob value's linear gain for one split (mid gains are stored twice
    // that: the mid weight is twice the band-pass's amplitude).
    static float knobAmplitude(float value);

    // ---- observers ----
    bool isActive() const { return m_active; }
    float splitCoefficient(int split) const { return split == 0 ? m_g1 : m_g2; }
    float currentGain(int band) const { return m_current[band]; }
    float targetGain(int band) const { return m_target[band]; }
    float knobGain(int band) const { return m_knobGain[band]; }
    int32_t glideFramesLeft() const { return m_rampCounter; }

private:
    void startGlide();

    struct Split {
        float band = 0.0f; // band-pass state
        float low = 0.0f;  // low-pass state
    };
    Split m_splits[2][2]; // [channel][split]
    float m_g1 = 0.0f;
    float m_g2 = 0.0f;
    float m_current[3] = {1.0f, 2.0f, 1.0f};
    float m_target[3] = {1.0f, 2.0f, 1.0f};
    float m_increment[3] = {0.0f, 0.0f, 0.0f};
    int32_t m_rampCounter = 0;
    float m_knobGain[3] = {1.0f, 2.0f, 1.0f};
    bool m_active = false;
};

} // namespace Hcy::FX4
