#pragma once
// The "Ladder Filter" channel filter: two four-pole ladder filters with a
// saturating resonance loop, driven by the knobs and buttons of
// HandFilterControls (see there for the forms and the mix).
//
// Each ladder is four bilinear one-pole low-pass stages (cutoff prewarped
// with the series of tan, unity gain at DC) in a loop closed without a
// one-sample delay: the ladder input u solves
//
//     u = x - sat(k (G^4 u + S))
//
// exactly (solveLadderInput), where G^4 u + S is the fourth stage's output,
// S the part of it that the stage memories give, k the feedback gain and sat
// a soft clip to +-1 (linear up to 0.5, a parabola to 1.5, then flat). A
// low-pass ladder outputs the fourth stage; a high-pass one the taps
// (1, -4, 6, -4, 1) on (u, stage 1 .. 4), which is (1 - low-pass)^4.
// Between 14 and 15 kHz a low-pass ladder fades to its input, so the fully
// open low-pass is transparent; a gain compensation lifts the output by up
// to (2 - r) r m / 2 (m 1.84 for the low-pass, 1 for the high-pass) as the
// resonance r grows.
//
// Laws: cutoff pitches (split form: 30..133 for the first ladder, 25..128
// for the second; separate form knob x 125 + 5), resonance r = 0.82 rho
// (2 - rho) x scale (single-knob form rho 0.5), feedback k = 4 r, falling by
// a third between 5 and 12 kHz. Cutoffs, resonance, routing and the three
// mix weights glide together over 20 ms (one ParamRamp started at the
// 128-sample control tick); the ladder modes and taps switch at once.
//
// Start: activate and setSampleRate make the next block start on the
// targets without a glide (and the constructor does so for the first
// block), so a new channel filter sounds from its first frame.
//
// Threads: process on the audio thread (no allocation, no lock; relies on
// the audio thread's flush-to-zero mode); every setter, activate,
// deactivate and setSampleRate between blocks on the thread that handles
// the engine controls.

#include <cstdint>

#include "libs/fxcore/HandFilterControls.h"
#include "libs/fxcore/ParamRamp.h"

namespace Hcy::FXCORE {

// The u that solves u = x - sat(k (G^4 u + S)), given kS = k x S,
// loop = k G^4 and linear = 1 / (1 + k G^4). Audio thread.
float solveLadderInput(float x, float kS, float loop, float linear);

class LadderFilterHandImpl {
public:
    static constexpr double kRampSeconds = 0.02;
    static constexpr float kDefaultRate = 44100.0f;

    // Ramp lanes.
    enum Lane { FirstCutoff = 0, SecondCutoff, Resonance, Routing, Dry, SecondWeight, FirstWeight };

    LadderFilterHandImpl();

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
    // Inactive; the ladders' memories are cleared, the ramps keep their values.
    void deactivate();
    // Rate in Hz: ramp length, stage coefficients, cleared memories.
    void setSampleRate(float rate);

    // Filters both buffers in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);
    // Silence would pass as silence and change nothing but the control
    // clock: both ladders' memories are +0.0, no glide runs or waits to
    // start, no snap or mode change is pending. Audio thread.
    bool isAtRest() const;
    // Silent frames left out while at rest: the control clock counts them.
    void passSilence(uint32_t frames) { m_clock.skip(frames); }

    // ---- observers ----
    struct Ladder {
        HandFilterMode mode = HandFilterMode::LowPass;
        float taps[5] = {0, 0, 0, 0, 1};
        float G = 0, beta = 0, G4 = 0;
        float k = 0, loop = 0, loopSquared = 0, linear = 1; // k G^4, its square, 1 / (1 + k G^4)
        float compensation = 1, fade = 0, tapScale = 1, dryThrough = 0;
    };
    const Ladder& ladder(int index) const { return m_ladders[index]; }
    const HandFilterControls& controls() const { return m_controls; }
    const ParamRamp<2>& ramp() const { return m_ramp; }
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
    void updateTapRows();
    void updateAll();

    // From the current ramp values.
    void updateStages(Ladder& ladder, float cutoff);
    void updateFade(Ladder& ladder, float cutoff);
    void updateFeedback(Ladder& ladder, float cutoff, float resonance);
    void updateCoefficients();
    void clearMemories();

    HandFilterControls m_controls;
    ParamRamp<2> m_ramp;
    ControlClock m_clock;
    Ladder m_ladders[2];
    // Stage memories z1..z4 of each ladder, per channel.
    float m_memory[2][2][4] = {};
    float m_rate = kDefaultRate;
    float m_piOverRate = 0.0f;
    bool m_active = false;
    bool m_modePending = false;
    bool m_snap = true;
};

} // namespace Hcy::FXCORE
