#pragma once
// The knobs, buttons and control laws shared by the hand-controlled channel
// filters (LadderFilterHandImpl, XoneFilterHandImpl). Each runs two filters
// ("first" and "second") and mixes them with its input; this class turns
// the knob and button values into what the models ramp to: the two cutoff
// pitches, the resonance amount, the routing, the three mix weights and the
// two filter modes. The models differ only in their constants
// (HandFilterConstants) and in what they do with these values.
//
// Knobs and buttons (the effect's indexes):
//   knob 0    single knob: low-pass on the left half, high-pass on the
//             right half, dry in the middle
//   knob 1    main cutoff          button 1  "Egret": split form
//   knob 2    resonance            button 2  "BRJ": band-reject
//   knob 3    second cutoff        button 4  on (full form)
//   knob 4    dry/wet              button 0  on (single-knob form)
//
// Forms:
// - single-knob form: knob 0 and button 0 alone; the split form with the
//   second knob at 1, a fixed resonance knob, wet 1 and band-reject off;
// - full form, split (button 1 on): knob 1 sweeps like knob 0 does;
// - full form, separate (button 1 off): knob 1 sets the upper edge, knob 3
//   the lower one (never above knob 1); band-pass, or band-reject with
//   button 2.
//
// The three mix cases and their weights, with w = (2 - e) e and e = on x wet:
//
//   case            routing  dry              second   first
//   1 band-reject   1        1 - w            w        w
//   2 band-pass     0        1 - w            w        0
//   3 split         1        1 - (l + h) w    h w      l w
//
// where routing 1 feeds the input to both filters and 0 feeds the first
// filter's output to the second, and l and h fade the low-pass and the
// high-pass in as the knob leaves the dry middle (the dead zone).
//
// Threads: plain values, set between blocks by the thread that handles the
// engine controls. Nothing here allocates.

#include <cstdint>

namespace Hcy::FXCORE {

enum class HandFilterMode : int32_t { LowPass = 0, HighPass = 1 };

enum class HandFilterMix : int32_t { BandReject = 1, BandPass = 2, Split = 3 };

struct HandFilterConstants {
    // Split form: first pitch = (min(s, 0) + 1) x firstSpan + firstBase,
    // second pitch = max(s, 0) x secondSpan + secondBase, s = 2q - 1.
    float firstSpan, firstBase, secondSpan, secondBase;
    // Separate form: a knob's pitch = x x separateSpan + separateBase.
    float separateSpan, separateBase;
    // Resonance amount = resonanceMax x rho (2 - rho) x scale.
    float resonanceMax;
    // The scale of the separate form: N1 = cut x scaleSpan + cutBase,
    // N3 = sec x scaleSpan + secondKnobBase; when N1 <= N3,
    // scale = 1 - scaleStep x min(N3 - N1, scaleLimit).
    float scaleSpan, scaleCutBase, scaleSecondBase, scaleStep, scaleLimit;
    // The resonance knob of the single-knob form.
    float singleResonance;
    // Dead zone: h = (clamp(q, 0.5, 0.5 + width) - 0.5) x highFactor,
    // l = (0.5 - clamp(q, 0.5 - width, 0.5)) x lowFactor.
    float deadZoneWidth, highFactor, lowFactor;
    // Entering (and staying in) the single-knob form writes the single-knob
    // values over the stored full-form knobs and buttons.
    bool singleOverwritesFullForm;
};

class HandFilterControls {
public:
    static constexpr int32_t kKnobs = 5;
    static constexpr int32_t kButtons = 5;

    explicit HandFilterControls(const HandFilterConstants& constants);

    // ---- stored values ----
    // Knob index 0..4 (0..1), button index 0, 1, 2 or 4; other indexes do
    // nothing.
    void setKnob(int32_t index, float value);
    void setButton(int32_t index, bool on);
    void setSingleKnobMode(bool single);

    float knob(int32_t index) const { return m_knobs[index]; }
    bool button(int32_t index) const { return m_buttons[index]; }
    bool singleKnobMode() const { return m_single; }

    // ---- effective values ----
    float cutKnob() const { return m_single ? m_knobs[0] : m_knobs[1]; }
    float secondKnob() const { return m_single ? 1.0f : m_knobs[3]; }
    float resonanceKnob() const { return m_single ? m_constants.singleResonance : m_knobs[2]; }
    bool on() const { return m_single ? m_buttons[0] : m_buttons[4]; }
    float wet() const { return m_single ? 1.0f : m_knobs[4]; }
    float amount() const { return on() ? wet() : 0.0f; } // e
    bool bandReject() const { return !m_single && m_buttons[2]; }
    bool separate() const { return !m_single && !m_buttons[1]; }
    // The knob position q (0..1): 0.5 is the dry middle.
    float position() const { return m_position; }

    // ---- laws ----
    struct Pitches {
        float first, second;
    };
    // Moves q in the split form and gives both cutoff pitches.
    Pitches updateCutoffs();
    // The resonance amount r.
    float resonanceTarget() const;
    HandFilterMix mixCase() const;
    // 1: the second filter takes the input; 0: it takes the first's output.
    float routing() const { return mixCase() == HandFilterMix::BandPass ? 0.0f : 1.0f; }
    struct MixWeights {
        float dry, second, first;
    };
    MixWeights mixWeights() const;
    HandFilterMode firstMode() const;
    HandFilterMode secondMode() const;

    const HandFilterConstants& constants() const { return m_constants; }

private:
    void overwriteFullForm();

    HandFilterConstants m_constants;
    float m_knobs[kKnobs] = {0.5f, 0.8f, 1.0f, 0.4f, 1.0f};
    bool m_buttons[kButtons] = {true, false, false, false, true};
    bool m_single = true;
    float m_position = 0.5f;
};

} // namespace Hcy::FXCORE
