#pragma once
// The "Xone Filter" channel filter: the knobs, buttons, forms and mix of
// HandFilterControls (as LadderFilterHandImpl has them) around two linear
// two-pole state-variable filters that each glide between low-pass and
// high-pass.
//
// Each filter, with g = pi f / rate, damping 2R and h = 1 / ((2R + g) g + 1):
//
//     hp = (x - 2 ((2R + g) z1 + z2)) h
//     z1 = z1 + g hp
//     z2' = z2 + g z1;  lp = z2' + z2;  z2 = z2'
//     out = (lp + (hp - lp) mode) (1 - fade) + fade (1 - mode) x
//
// The low-pass has unity gain at DC. mode is a ramp lane (0 low-pass, 1
// high-pass), so a band-pass/band-reject switch crossfades over the ramp
// instead of clicking. Between 9 and 14.88 kHz a low-pass fades to its
// input (the last term, which follows the mode lane so that it crossfades
// with it).
//
// Laws and constants where they differ from the ladder: split-form pitches
// 30..134 (first) and 30..126 (second), separate-form pitches knob x 109 +
// 20, resonance r = rho (2 - rho) x scale with rho 0 in the single-knob
// form, a dead zone of +-0.03 in q, and damping 2R = 2 (1 - (1.75 r -
// 0.99)) for a low-pass (3.98 at r = 0 .. 0.48 at r = 1) and 2 (1 - (1.75 r
// - 0.9)) for a high-pass (3.8 .. 0.3). The damping follows the filter's
// mode as of the last cutoff or resonance change; a mode change alone
// leaves it. In the single-knob form this model writes the single-knob
// values over the full form's knobs and buttons, so leaving that form keeps
// them until the host sends new ones.
//
// Cutoffs are held to 0.44 x rate: the integrators' loop turns unstable at
// g = sqrt 2 (0.45 x rate), which the top pitch (18.8 kHz) passes at 32 kHz.
//
// Start, threads: as LadderFilterHandImpl.

#include <cstdint>

#include <xmmintrin.h>

#include "libs/fxcore/HandFilterControls.h"
#include "libs/fxcore/ParamRamp.h"

namespace Hcy::FXCORE {

class XoneFilterHandImpl {
public:
    static constexpr double kRampSeconds = 0.02;
    static constexpr float kDefaultRate = 44100.0f;
    static constexpr float kHighestCutoff = 0.44f; // x rate

    // Ramp lanes.
    enum Lane {
        FirstCutoff = 0,
        SecondCutoff,
        Resonance,
        Routing,
        Dry,
        SecondWeight,
        FirstWeight,
        FirstMode,
        SecondMode,
    };

    XoneFilterHandImpl();

    // ---- knobs and buttons (index 0..4 of the effect) ----
    void setCutoffKnob(float x);    // knob 0
    void setMainKnob(float x);      // knob 1
    void setResonanceKnob(float x); // knob 2
    void setSecondKnob(float x);    // knob 3
    void setDryWetKnob(float x);    // knob 4
    void setSingleOn(bool on);      // button 0
    void setSplitSwitch(bool on);   // button 1 ("Egret")
    void setBandRejectSwitch(bool on); // button 2 ("BRJ")
    void setOn(bool on);            // button 4
    void setSingleKnobMode(bool single);

    void activate();
    // Inactive; the filters' memories are cleared, the ramps keep their values.
    void deactivate();
    // Rate in Hz: ramp length, coefficients, cleared memories.
    void setSampleRate(float rate);

    // Filters both buffers in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);
    // Silence would pass as silence and change nothing but the control
    // clock: every section memory is +0.0, no glide runs or waits to start,
    // no snap is pending. Audio thread.
    bool isAtRest() const;
    // Silent frames left out while at rest: the control clock counts them.
    void passSilence(uint32_t frames) { m_clock.skip(frames); }

    // ---- observers ----
    struct Filter {
        HandFilterMode mode = HandFilterMode::LowPass;
        float twoR = 0, g = 0, twoRPlusG = 0, h = 1;
        float fade = 0;
    };
    const Filter& filter(int index) const { return m_filters[index]; }
    const HandFilterControls& controls() const { return m_controls; }
    const ParamRamp<3>& ramp() const { return m_ramp; }
    float current(Lane lane) const { return m_ramp.current(lane / 4, lane % 4); }
    float target(Lane lane) const { return m_ramp.target(lane / 4, lane % 4); }
    float sampleRate() const { return m_rate; }
    bool isActive() const { return m_active; }

private:
    void updateCutoffs();
    void updateResonance();
    void updateRouting();
    void updateMix();
    void updateModes();
    void updateAll();

    // From the current ramp values.
    void updateFades();
    void updateDamping();
    void clearMemories();

    HandFilterControls m_controls;
    ParamRamp<3> m_ramp;
    ControlClock m_clock;
    Filter m_filters[2];
    // z1 and z2 of each filter, lanes 0 and 1 the left and right channel.
    __m128 m_z1[2];
    __m128 m_z2[2];
    float m_rate = kDefaultRate;
    bool m_active = false;
    bool m_snap = true;
    bool m_gliding = false; // a cutoff or the resonance moved in the running ramp
};

} // namespace Hcy::FXCORE
