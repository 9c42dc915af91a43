#pragma once
// The "Frostverb" core: a resonant, band-passed mono reverb whose freeze
// holds the tail almost indefinitely. The summed input passes a
// fourth-order band-pass (two equal biquads, 0 dB at the centre), then six
// allpass diffusers (coefficient 0.5) with a loop delay that feeds the
// output of the loop line back in after the second one. The left output is
// taken after the fifth allpass, the right at the loop line: that makes
// the stereo image.
//
// Delays count in units: unit = (0.9 SIZE + 0.1) ms (0.1 ms at size 0,
// 1 ms at 1), truncated to whole samples. Allpasses of 27, 8, 78, 27, 13
// and 29 units; the loop (2 - SIZE) SIZE 98 + 12 units.
// COLOR x: band-pass centre at pitch 77 x + 39 (77.8 Hz .. 6645 Hz).
// ICING x: band-pass width k = 0.9 - 0.8 x (Q 0.56 .. 5) and loop feedback
// (2 - x) x 0.66 + 0.2 (0.2 .. 0.86), 0.99 while frozen or about to be.
// D/W x: wet = compensation x min(1, 2 x), compensation (1.333 + 0.66
// ((ICING^2 - 0.8) 5)^2 above ICING^2 = 0.8) x W(colour pitch), where W
// evens out the band-pass's loudness across the colours; dry min(1, 2
// (1 - x)), 1 while off or in the group form, 0 while frozen.
// FRZ while on: the feedback rises to 0.99 at once and the input closes
// after 125 ms; released, the feedback returns to ICING's and the input
// reopens (25 ms glides). The group form: knob 0 sets COLOR and D/W =
// min(10 k, 0.5), SIZE stays 0.6 and ICING 0.96.
//
// Every value glides over 25 ms (ParamRamp.h); activation puts every value
// on its target, so that selecting the effect does not fade the dry signal
// in from silence.
//
// Threads: setters, setSampleRate, activate, deactivate and reset between
// blocks on the thread that handles the engine controls; process on the
// audio or a render thread, without allocation or lock.

#include <cstdint>

#include "libs/fxcore/ParamRamp.h"
#include "libs/fxcore/ReverbControls.h"
#include "libs/fxcore/ReverbLines.h"

namespace Hcy::FXCORE {

class Frostverb : public ReverbControls<Frostverb> {
public:
    static constexpr uint32_t kLineLength = 16384;
    static constexpr int32_t kLongestDelay = 16382;
    static constexpr int kStages = 6;
    // Each allpass stage's delay in units.
    static constexpr float kStageUnits[kStages] = {27.0f, 8.0f, 78.0f, 27.0f, 13.0f, 29.0f};
    // The summed input's gain while it is open.
    static constexpr float kInputGain = 0.509994864f;
    // The band-pass loudness table, entry i for pitch i.
    static const float kWetTable[127];

    // The ramp's vectors and lanes.
    enum Vector { Levels = 0, Shape = 1 };
    enum LevelsLane { Dry = 0, Wet = 1, Input = 2, Omega = 3 };
    enum ShapeLane { Width = 0, Feedback = 1, LoopUnits = 2, TimeScale = 3 };

    Frostverb();

    // ---- knobs and buttons (each stores its value; applied in its form;
    // ReverbControls.h): knob 0 in the group form drives COLOR and D/W ----
    void setSizeKnob(float x) { setParameterKnob(1, x); }  // knob 1, single form
    void setColorKnob(float x) { setParameterKnob(2, x); } // knob 2, single form
    void setIcingKnob(float x) { setParameterKnob(3, x); } // knob 3, single form

    // Rate-derived values; re-applies the last size and colour.
    void setSampleRate(float rate);
    // Marks the model active and puts every glide on its target.
    void activate();
    // Not active; resets.
    void deactivate();
    // Silent lines, band-pass and taps, a control tick at the next sample,
    // the freeze countdown reloaded.
    void reset();

    // Both channels in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, int32_t frames);

    // ---- observers ----
    const ParamRamp<2>& ramp() const { return m_ramp; }
    float sampleRate() const { return m_rate; }
    float colourPitch() const { return m_colourPitch; }
    float wetCompensation() const { return m_wetCompensation; }
    // The band-pass's centre (its peak) as the coefficients have it, in Hz.
    float bandPassHz() const;
    bool isActive() const { return m_active; }
    // The delays process reads this sample: allpass stage s (0..5) or the
    // loop (stage 6), in samples.
    int32_t readDelay(int stage) const;
    // W at a pitch, read as the compensation reads it.
    static float wetTable(float pitch);

private:
    friend class ReverbControls<Frostverb>;
    void applyParameter(int32_t knob, float x);
    void applyGroupKnob(float k) { applyColor(k); }
    void applyGroupFixed();
    void applySize(float s);
    void applyColor(float x);
    void applyIcing(float x);
    void applyDryWet(float x);
    void updateInputGain();
    void updateFreeze();
    void deriveRateValues(float rate);
    void computeBandPass();

    ParamRamp<2> m_ramp;
    ControlClock m_clock;

    // Six allpass lines and the loop line, kLineLength floats each.
    ReverbLines m_lines;
    uint32_t m_index = 0;

    // The last applied values.
    float m_size = 0.0f, m_color = 0.0f, m_icing = 0.0f, m_dryWet = 0.0f;
    bool m_active = false;
    float m_colourPitch = 39.0f;
    float m_wetCompensation = 0.0f;

    // Rate-derived.
    float m_rate = 1.0f;
    float m_minFrequency = 0.0f, m_maxFrequency = 0.0f;
    float m_twoPiOverRate = 0.0f;

    // Band-pass: y = b0 x + b2 x[-2] + c1 y[-1] + c2 y[-2] (b2 = -b0).
    float m_b0 = 0.0f, m_c1 = 0.0f, m_c2 = 0.0f;
    float m_x1[2] = {}, m_x2[2] = {}, m_y1[2] = {}, m_y2[2] = {};
    bool m_bandGlide = false;

    float m_taps[kStages] = {};
    float m_loopTap = 0.0f;
};

} // namespace Hcy::FXCORE
