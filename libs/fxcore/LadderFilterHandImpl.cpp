/*
 * Runs stereo audio through two resonant ladders whose routing and blend can glide. Setters store
 * a control and turn it into ramp targets; process steps the ramp each frame, rebuilds the
 * coefficients that its moving lanes affect, then filters both channels. The channels share each
 * ladder's coefficients but have their own stage memories. Mode changes bypass the ramp and leave
 * a pending flag for process. Activation or a rate change sets a snap flag instead, so that the
 * next block starts on the targets.
 */
#include "libs/fxcore/LadderFilterHandImpl.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/LadderStep.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kPi = 3.14159265f;

constexpr HandFilterConstants kLadderConstants = {
    103.0f, 30.0f, 103.0f, 25.0f, // split pitches: first 30..133, second 25..128
    125.0f, 5.0f,                 // separate pitches
    0.82f,                        // resonance
    125.0f, 5.0f, 10.0f, 0.066f, 5.0f,
    0.5f,                         // single-knob resonance knob
    0.01f, 100.0001f, 100.0001f,  // dead zone
    false,
};

} // namespace

// Uses the same square root policy as runLadder. For example, x 0.3, kS 0.1, loop 0.5 and linear
// 0.6667 have the solution u = 0.2 / 1.5 = 0.1333: the fed-back sum is 0.1667, inside the linear
// part of the clip, and 0.3 - 0.1667 gives u again.
float solveLadderInput(float x, float kS, float loop, float linear)
{
    return solveLadderInputWith<LibrarySqrt>(x, kS, loop, linear);
}

LadderFilterHandImpl::LadderFilterHandImpl() : m_controls(kLadderConstants)
{
    // The rate comes first: the stage coefficients need m_piOverRate, which is 0 until this call.
    setSampleRate(kDefaultRate);
    updateAll();
}

// ---- setters: each stores its value, then re-runs the laws that use it ----

void LadderFilterHandImpl::setCutoffKnob(float x)
{
    m_controls.setKnob(0, x);
    updateCutoffs();
    updateResonance();
    updateRouting();
}

void LadderFilterHandImpl::setMainKnob(float x)
{
    m_controls.setKnob(1, x);
    updateCutoffs();
    updateResonance();
    updateRouting();
}

void LadderFilterHandImpl::setResonanceKnob(float x)
{
    m_controls.setKnob(2, x);
    updateResonance();
}

void LadderFilterHandImpl::setSecondKnob(float x)
{
    m_controls.setKnob(3, x);
    updateCutoffs();
    updateResonance();
}

void LadderFilterHandImpl::setDryWetKnob(float x)
{
    m_controls.setKnob(4, x);
    updateRouting();
}

void LadderFilterHandImpl::setSingleOn(bool on)
{
    m_controls.setButton(0, on);
    updateRouting();
}

void LadderFilterHandImpl::setSplitSwitch(bool on)
{
    m_controls.setButton(1, on);
    updateCutoffs();
    updateRouting();
    // Modes go before the resonance law, because updateFeedback picks its compensation factor by
    // the ladder's mode.
    updateModes();
    updateResonance();
}

void LadderFilterHandImpl::setBandRejectSwitch(bool on)
{
    m_controls.setButton(2, on);
    updateRouting();
    updateModes();
}

void LadderFilterHandImpl::setOn(bool on)
{
    m_controls.setButton(4, on);
    updateRouting();
}

void LadderFilterHandImpl::setSingleKnobMode(bool single)
{
    m_controls.setSingleKnobMode(single);
    updateAll();
}

void LadderFilterHandImpl::updateAll()
{
    updateCutoffs();
    updateResonance();
    updateRouting();
    updateModes();
}

void LadderFilterHandImpl::activate()
{
    m_active = true;
    m_snap = true;
}

void LadderFilterHandImpl::deactivate()
{
    m_active = false;
    clearMemories();
}

void LadderFilterHandImpl::setSampleRate(float rate)
{
    // round(rate x 0.02 / 128) in double: 7.5 at 48 kHz must round up.
    m_ramp.setTicks(int32_t(std::max(1.0, std::round(double(rate) * kRampSeconds / kControlPeriod))));
    m_rate = rate;
    m_piOverRate = kPi / rate;
    updateCoefficients();
    clearMemories();
    m_snap = true;
}

// ---- laws ----

void LadderFilterHandImpl::updateCutoffs()
{
    const HandFilterControls::Pitches pitches = m_controls.updateCutoffs();
    // The ramp holds hertz rather than pitch, so gliding frames need no pitch conversion.
    m_ramp.setTarget(0, FirstCutoff, pitchToHz(pitches.first));
    m_ramp.setTarget(0, SecondCutoff, pitchToHz(pitches.second));
    updateCoefficients();
}

void LadderFilterHandImpl::updateResonance()
{
    m_ramp.setTarget(0, Resonance, m_controls.resonanceTarget());
    // Works from the ramp's current values, not the target just set, so a knob move is heard only
    // as the ramp advances.
    for (int i = 0; i < 2; ++i) updateFeedback(m_ladders[i], current(Lane(FirstCutoff + i)), current(Resonance));
}

void LadderFilterHandImpl::updateRouting()
{
    m_ramp.setTarget(0, Routing, m_controls.routing());
    updateMix();
}

void LadderFilterHandImpl::updateMix()
{
    const HandFilterControls::MixWeights w = m_controls.mixWeights();
    // Lanes 4 and up live in the ramp's second vector, hence the - 4: FirstWeight is 6 and lands
    // in vector 1, lane 2, where current() looks for it.
    m_ramp.setTarget(1, Dry - 4, w.dry);
    m_ramp.setTarget(1, SecondWeight - 4, w.second);
    m_ramp.setTarget(1, FirstWeight - 4, w.first);
}

void LadderFilterHandImpl::updateModes()
{
    m_ladders[0].mode = m_controls.firstMode();
    m_ladders[1].mode = m_controls.secondMode();
    updateTapRows();
    // The compensation follows the mode from the next frame on.
    m_modePending = true;
}

void LadderFilterHandImpl::updateTapRows()
{
    for (Ladder& ladder : m_ladders) {
        static constexpr float kLowPass[5] = {0, 0, 0, 0, 1};
        static constexpr float kHighPass[5] = {1, -4, 6, -4, 1};
        const float* taps = ladder.mode == HandFilterMode::LowPass ? kLowPass : kHighPass;
        // The high-pass row sums to 1 - 4 + 6 - 4 + 1 = 0, so it blocks DC, where every stage has
        // unity gain.
        std::copy(taps, taps + 5, ladder.taps);
        ladder.dryThrough = ladder.mode == HandFilterMode::LowPass ? ladder.fade : 0.0f;
    }
}

void LadderFilterHandImpl::updateStages(Ladder& ladder, float cutoff)
{
    // A cutoff at or below zero gives g = 0, so G = 0 and beta = -1, and the loop gain vanishes.
    // The polynomial stays finite where tan itself has its pole, at half the sample rate.
    const float a = std::max(cutoff, 0.0f) * m_piOverRate;
    const float g = a + a * a * a * (0.3333333f + 0.1333333f * a * a); // tan a
    ladder.G = g / (1.0f + g);
    ladder.beta = (g - 1.0f) / (g + 1.0f);
    const float g2 = ladder.G * ladder.G;
    ladder.G4 = g2 * g2;
}

void LadderFilterHandImpl::updateFade(Ladder& ladder, float cutoff)
{
    // 0 up to 14 kHz and 1 from 15 kHz; a cutoff of 14500 Hz gives 0.5.
    ladder.fade = (std::clamp(cutoff, 14000.0f, 15000.0f) - 14000.0f) * 0.001f;
    ladder.dryThrough = ladder.mode == HandFilterMode::LowPass ? ladder.fade : 0.0f;
}

void LadderFilterHandImpl::updateFeedback(Ladder& ladder, float cutoff, float resonance)
{
    const float r = resonance;
    // With r = 0.82, k is 3.28 up to 5 kHz, 2.74 at 8.5 kHz and 2.2 from 12 kHz, since 7000 x
    // 4.7142858e-5 = 0.33.
    ladder.k = 4.0f * r * (1.0f - (std::clamp(cutoff, 5000.0f, 12000.0f) - 5000.0f) * 4.7142858e-5f);
    // Needs G4 from updateStages, as tapScale below needs fade from updateFade; updateCoefficients
    // therefore calls this last. A change of resonance or mode alone can reuse both.
    ladder.loop = ladder.k * ladder.G4;
    ladder.loopSquared = ladder.loop * ladder.loop;
    ladder.linear = 1.0f / (1.0f + ladder.loop);
    const float m = ladder.mode == HandFilterMode::LowPass ? 1.84f : 1.0f;
    // The cutoff term runs from 0 at 46 Hz to 34 x 0.014705882 = 0.5 at 80 Hz. With r = 0.82, (2 -
    // r) r is 0.9676, so from 80 Hz up a low-pass gets 1.89 and a high-pass 1.48.
    ladder.compensation = 1.0f + (2.0f - r) * r * m * (std::clamp(cutoff, 46.0f, 80.0f) - 46.0f) * 0.014705882f;
    // The fade scales the taps in both modes, but only a low-pass gets the input back through
    // dryThrough; a high-pass fades to silence by 15 kHz.
    ladder.tapScale = (1.0f - ladder.fade) * ladder.compensation;
}

void LadderFilterHandImpl::updateCoefficients()
{
    for (int i = 0; i < 2; ++i) {
        const float cutoff = current(Lane(FirstCutoff + i));
        updateStages(m_ladders[i], cutoff);
        updateFade(m_ladders[i], cutoff);
        updateFeedback(m_ladders[i], cutoff, current(Resonance));
    }
}

void LadderFilterHandImpl::clearMemories()
{
    for (auto& ladder : m_memory)
        for (auto& channel : ladder)
            for (float& z : channel) z = 0.0f;
}

bool LadderFilterHandImpl::isAtRest() const
{
    // A waiting snap, mode change or glide would alter coefficients in the next block, so zero
    // memories alone are not enough.
    if (m_snap || m_modePending || m_ramp.isChanged() || m_ramp.isActive() || m_ramp.state() != RampState::Idle)
        return false;
    // +0.0 exactly: a ladder fed +0.0 from +0.0 memories keeps them so and
    // gives +0.0.
    uint32_t bits = 0;
    for (const auto& ladder : m_memory)
        for (const auto& channel : ladder)
            for (const float z : channel) bits |= std::bit_cast<uint32_t>(z);
    // Or-ing the raw bits also catches -0.0, whose sign bit is set although it compares equal to
    // zero.
    return bits == 0;
}

// ---- the sample loop ----

namespace {

// One ladder on one channel: the stage memories z advance by one frame.
inline float runLadder(const LadderFilterHandImpl::Ladder& c, float* z, float x)
{
    const LadderOutputs o = ladderStep<LibrarySqrt>(c.G, c.beta, c.k, c.loop, c.linear, z, x);
    const float tapped = c.taps[0] * o.u + c.taps[1] * o.y1 + c.taps[2] * o.y2 + c.taps[3] * o.y3 + c.taps[4] * o.y4;
    // At fade 0.5 a low-pass gives half its compensated taps plus half of x.
    return tapped * c.tapScale + c.dryThrough * x;
}

} // namespace

void LadderFilterHandImpl::process(float* left, float* right, uint32_t frames)
{
    if (m_snap) {
        // A new or re-activated filter starts on its targets: a glide from
        // zero would be 127 frames of silence and a 20 ms fade-in.
        m_snap = false;
        m_ramp.jumpToTargets();
        // updateCoefficients below already computes the compensation for the new mode, so nothing
        // is left pending.
        m_modePending = false;
        updateCoefficients();
        updateTapRows();
    }
    float* channels[2] = {left, right};
    for (uint32_t i = 0; i < frames; ++i) {
        bool all = false, feedback = false;
        // Glides start and end only on control ticks, while step below runs every frame.
        if (m_clock.advance()) {
            m_ramp.tick();
            // A ramp that starts or ends moves lanes in one step.
            all = m_ramp.state() == RampState::Started || m_ramp.state() == RampState::Ended;
        }
        m_ramp.step();
        if (m_ramp.isActive()) {
            // A moving cutoff changes G4 and the fade, so it needs the full rebuild; a moving
            // resonance changes only the feedback terms.
            all = all || m_ramp.isMoving(0, FirstCutoff) || m_ramp.isMoving(0, SecondCutoff);
            feedback = m_ramp.isMoving(0, Resonance);
        }
        if (m_modePending) {
            updateTapRows();
            // The mode selects the compensation factor 1.84 or 1, so tapScale must be computed
            // again even when no ramp is running.
            feedback = true;
            m_modePending = false;
        }
        // The full rebuild includes updateFeedback for both ladders, so the lighter branch runs
        // only when no full rebuild is due.
        if (all) {
            updateCoefficients();
        } else if (feedback) {
            for (int l = 0; l < 2; ++l) updateFeedback(m_ladders[l], current(Lane(FirstCutoff + l)), current(Resonance));
        }

        const float routing = current(Routing), dry = current(Dry);
        const float secondWeight = current(SecondWeight), firstWeight = current(FirstWeight);
        for (int ch = 0; ch < 2; ++ch) {
            // Read before the write below, because the buffers are filtered in place and x is
            // still needed for the dry part.
            const float x = channels[ch][i];
            const float a = runLadder(m_ladders[0], m_memory[0][ch], x);
            // Routing 0 feeds the second ladder from the first (series), 1 feeds it the plain
            // input (parallel), and values between blend the two during a glide.
            const float v = a + (x - a) * routing;
            // Both ladders run whatever their weights are, so a weight that glides up from zero
            // brings in a ladder whose memories have kept up with the signal.
            const float b = runLadder(m_ladders[1], m_memory[1][ch], v);
            channels[ch][i] = dry * x + secondWeight * b + firstWeight * a;
        }
    }
    // A non-finite input stays in the ladders' memories for good.
    recoverState(statesFinite(&m_memory[0][0][0], sizeof m_memory / sizeof(float)), [this] { clearMemories(); });
}

} // namespace Hcy::FXCORE
