#pragma once
// The Bouncer (type 37): a beat repeater played by hand. Switched on, it
// starts on the eighth-note grid of the master beat: it records the input
// into a capture and plays the capture back from its start, restarting it
// at a steady rate (a "bounce") - every eighth note at the centre of SPEED,
// every sixteenth with x2, down to one bounce per two beats or up to 142 per
// second. TRANSP resamples the repeats by up to three octaves either way,
// FILTER runs them through a resonant low-pass, AUT takes a fresh capture
// every two beats, D/W balances input and repeats.
//
//   knob 0 "BOUNCER"  SPEED, in the group form     button 0 "ON"  on, group form
//   knob 1 "SPEED"    bounce rate                  button 1 "x2"  base rate doubled
//   knob 2 "FILTER"   low-pass cutoff              button 2 "AUT" capture every two beats
//   knob 3 "TRANSP"   resampling                   button 3 "RST" nothing
//   knob 4 "D/W"      dry/wet                      button 4 "ON"  on, single form
//
// In the group form TRANSP counts as 0.5, FILTER and D/W as 1, x2 and AUT as
// off; the single form's values are kept and come back with it.
//
// Timing: a switch-on within the early window after an eighth boundary (a
// sixteenth, at most 100 ms) starts at once; later it starts at the next
// eighth boundary, unless it is switched off before. For 156 ms after
// activation switching on is only remembered. The grid is read 7 ms ahead
// of the block's beat phase, and the clock, recordings and voices run
// whether the effect is on or off; on and off move the wet and dry levels.
//
// Memory: the engine (two stereo captures of 131,072 frames, about 2 MB) is
// allocated by the constructor and zeroed by setSampleRate, both off the
// render side. Threads as FX4Effect.h says: process on the render side (no
// allocation, no lock); the setters between blocks on the control thread.

#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

struct BouncerEngine;

class Bouncer final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<Bouncer> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    Bouncer();
    ~Bouncer() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return BouncerType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;

    bool isActive() const { return m_active; }

private:
    std::unique_ptr<BouncerEngine> m_engine;
    bool m_active = false;
};

} // namespace Hcy::FX4
