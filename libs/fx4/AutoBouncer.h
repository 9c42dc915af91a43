#pragma once
// The AutoBouncer (type 36): the Bouncer's repeats driven by a rhythm
// pattern instead of by hand. A pattern of 32 sixteenth steps (two bars)
// says where a fresh capture starts a new sequence of repeats and how long
// the sequence runs; within a sequence the repeat rate sweeps along an S
// curve from a start rate to an end rate set by BEND (accelerating, steady
// or slowing down) and the pitch glides from unchanged to TRANSP. There is
// no filter. Switching off waits for the next bar line of the step counter
// (step 0 or 16), where the repeats fade out.
//
//   knob 0 "ABOUNCE"  BEND, in the group form     button 0 "ON"  on, group form
//   knob 1 "PATTERN"  pattern 0..4                button 1 "ALT" uneven patterns
//   knob 2 "BEND"     rate sweep and curve        button 2 "x2"  rates doubled
//   knob 3 "TRANSP"   pitch at a sequence's end   button 3 "RST" nothing
//   knob 4 "D/W"      dry/wet                     button 4 "ON"  on, single form
//
// In the group form the pattern is pattern 0 (one sequence per two bars),
// ALT and x2 are off, TRANSP counts as 0.5 and D/W as 1; the single form's
// values are kept. Knob 1's value text is the pattern number.
//
// Clock, start timing, captures and voices are the Bouncer's (Bouncer.h);
// so are the memory and thread rules: the 2 MB engine is allocated by the
// constructor and zeroed by setSampleRate off the render side, process runs
// on the render side without allocation or lock.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

struct AutoBouncerEngine;

class AutoBouncer final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<AutoBouncer> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    AutoBouncer();
    ~AutoBouncer() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return AutoBouncerType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;
    // Knob 1: the pattern number of the value last given ("0".."4"); the
    // others as every effect.
    void getValueText(int32_t knob, char* text, size_t size) const override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;

    bool isActive() const { return m_active; }

private:
    std::unique_ptr<AutoBouncerEngine> m_engine;
    bool m_active = false;
};

} // namespace Hcy::FX4
