#pragma once
// The "Reverb QX3" core: a stereo reverb in which each channel runs three
// allpass diffusers (coefficient 0.8) and two shelving filters and then
// feeds the other channel through a slowly modulated tank delay.
//
// Everything follows SIZE t (0..1) through musical pitches, with
// w = 24 (1 - t):
//   decay time T60   = dbToGain(72 t + 24) / 1000 s (15.8 ms, 1 s, 63 s);
//   tank periods     = 1 / pitchToHz(w + 7.5) left, w + 10.5 right (s);
//   tank gains       = dbToGain(max(-144, -60 period / T60)) per pass;
//   allpass delays   = rate / pitchToHz(w + 16.5, 19.5 | 13.5, 16.5 |
//                      10.5, 13.5) samples (left, right per stage).
// LP x: a shelf from 1 at DC to dbToGain(-12 (1 - x)^2) at Nyquist, corner
// pitch 70 x + 60; HP x: dbToGain(-24 x^2) at DC to 1 at Nyquist, corner
// pitch 32 x + 40. The tank taps move +-1 ms on a 0.5 Hz parabolic sine,
// left and right 120 degrees apart.
//
// D/W x: wet min(1, 2x); dry min(1, 2 (1 - x)), but 1 while off or in the
// group form and 0 while frozen. FRZ while on keeps the input open for
// 125 ms, then mutes input and dry; the tail decays at its own decay time.
// The group form drives size and D/W = min(10 k, 0.5) from knob 0 with LP
// 0.92 and HP 0.2.
//
// Levels glide over 25 ms, delays over 60 ms (ParamRamp.h). Activation puts
// every glide on its target at once, so that selecting the effect does not
// fade the dry signal in from silence.
//
// Threads: the knob, button and mode setters, setSampleRate, activate,
// deactivate and reset between blocks on the thread that handles the engine
// controls; process on the audio or a render thread. Lines are allocated by
// the constructor only; process neither allocates nor locks.

#include <cstdint>

#include "libs/fxcore/ParamRamp.h"
#include "libs/fxcore/ReverbControls.h"
#include "libs/fxcore/ReverbLines.h"

namespace Hcy::FXCORE {

class QX3ReverbImpl : public ReverbControls<QX3ReverbImpl> {
public:
    // Frames of four floats per line, and the longest read delay.
    static constexpr uint32_t kLineFrames = 16384;
    static constexpr float kLongestDelay = 16382.0f;

    // The 25 ms ramp's vectors and lanes.
    enum LevelVector { Gains = 0, Shelves = 1, Inputs = 2 };
    enum GainLane { LeftTankGain = 0, RightTankGain = 1, DryGain = 2, WetGain = 3 };
    enum ShelfLane { LowPassG = 0, LowPassShelfGain = 1, HighPassG = 2, HighPassShelfGain = 3 };
    enum InputLane { LeftInput = 0, RightInput = 1 };
    // The 60 ms ramp: vector 0 (left stage 1, right stage 1, left stage 2,
    // right stage 2), vector 1 (left stage 3, right stage 3 in samples, left
    // tank period, right tank period in seconds).
    enum DelayLane { LeftStage1 = 0, RightStage1 = 1, LeftStage2 = 2, RightStage2 = 3 };
    enum DelayLane1 { LeftStage3 = 0, RightStage3 = 1, LeftTankPeriod = 2, RightTankPeriod = 3 };

    // The input's gain while it is open.
    static constexpr float kInputGain = 0.99999f;

    QX3ReverbImpl();

    // ---- knobs and buttons (each stores its value; applied in its form;
    // ReverbControls.h): knob 0 in the group form drives SIZE and D/W ----
    void setSizeKnob(float x) { setParameterKnob(1, x); }     // knob 1, single form
    void setLowPassKnob(float x) { setParameterKnob(2, x); }  // knob 2, single form
    void setHighPassKnob(float x) { setParameterKnob(3, x); } // knob 3, single form

    // Rate-derived values; re-applies the last LP, HP and size.
    void setSampleRate(float rate);
    // Marks the model active and puts every glide on its target.
    void activate();
    // Not active; resets.
    void deactivate();
    // Silent lines, taps and filters, the LFO at 0, a control tick at the
    // next sample and the freeze countdown reloaded.
    void reset();

    // Both channels in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, int32_t frames);

    // ---- observers ----
    const ParamRamp<3>& levels() const { return m_levels; }
    const ParamRamp<2>& delays() const { return m_delays; }
    float sampleRate() const { return m_rate; }
    bool isActive() const { return m_active; }

private:
    friend class ReverbControls<QX3ReverbImpl>;
    void applyParameter(int32_t knob, float x);
    void applyGroupKnob(float k) { setSize(k); }
    void applyGroupFixed();
    void applyDryWet(float x) { setDryWet(x); }
    // LP shelf: v = s + k1 v', p = r0 v + r1 v'; HP shelf: u = p' + k2 u',
    // q = m0 u + m1 u'.
    struct ShelfCoefficients {
        float k1, r0, r1, k2, m0, m1;
    };

    void setSize(float t);
    void setLowPass(float x);
    void setHighPass(float x);
    void setDryWet(float x);
    void updateFreeze();
    void updateInputGain();
    void deriveRateValues(float rate);
    void computeShelves();
    float cornerG(float pitch) const;

    // Ramps first: their vectors are 16-byte aligned.
    ParamRamp<3> m_levels;
    ParamRamp<2> m_delays;
    ControlClock m_clock;

    // Three lines of four-float frames: A holds the stage 1 (lanes 0, 1)
    // and stage 2 (lanes 2, 3) allpass states, B the stage 3 states (lanes
    // 2, 3), T the tank signal (lane 2 left, lane 3 right).
    ReverbLines m_lines;
    float* m_lineA;
    float* m_lineB;
    float* m_lineT;
    uint32_t m_index = 0;

    // Last applied values.
    float m_size = 0.0f, m_lowPass = 0.0f, m_highPass = 0.0f, m_dryWet = 0.0f;
    bool m_active = false;

    // Rate-derived.
    float m_rate = 1.0f;
    float m_minFrequency = 0.0f, m_maxFrequency = 0.0f;
    float m_twoPiOverRate = 0.0f;
    float m_lfoIncrement = 0.0f;

    // Per-sample memories.
    float m_tapA[4] = {}; // stage 1 L, R, stage 2 L, R
    float m_tapB[2] = {}; // stage 3 L, R
    float m_tankTap[2] = {}; // already weighted by the tank gains
    float m_lowState[2] = {}; // v of the LP shelf
    float m_lowOut[2] = {};   // p, the HP shelf's input one sample later
    float m_highState[2] = {}; // u of the HP shelf
    float m_phase = 0.0f;
    ShelfCoefficients m_shelf = {};
    bool m_shelvesGlide = false;
};

} // namespace Hcy::FXCORE
