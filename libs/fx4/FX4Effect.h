#pragma once
// The interface of every effect: the effects offered in the effect units,
// the deck filters and the mixer's equalisers and limiter. Hosts never name a
// concrete effect: they ask the factory (FX4EffectFactory.h) for one by its
// type index and drive it only through this interface.
//
// Calling order every effect relies on: setSampleRate, then setGroupMode and
// the knob and button values, then activate; process only between activate
// and deactivate; setKnob and setButton at any time (they take effect from
// the next process); deactivate before destruction or before setSampleRate
// is called again on an active effect.
//
// Knob and button indexes 0..4 follow one convention: knob 0 is the one knob
// of the group form and is labelled with the effect's short label; knobs
// 1..3 are the three parameters of the single form; knob 4 is the dry/wet
// amount ("D/W"). Button 0 switches the group form on, buttons 1 and 2 are
// the effect's function buttons, button 3 resets its parameters where it has
// such a reset ("RST"), button 4 switches the single form on ("ON").
//
// Memory: effects live in 16-byte-aligned heap blocks (their DSP state
// follows this base part aligned), made and freed through the class's own
// operator new and delete.
//
// Threads: one thread processes an effect at a time (the render side); the
// setters run between blocks on the thread that handles the engine controls.
// knobValues are atomic words because the GUI reads them for the value text
// while the control thread writes them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "libs/fx4/FX4EffectTypes.h"
#include "libs/fx4/FX4ProcessBlock.h"

namespace Hcy::FX4 {

class FX4Effect {
public:
    static constexpr int32_t kKnobs = 5;
    static constexpr int32_t kButtons = 5;
    // Bytes a value text needs at most ("100" and the terminator, with room).
    static constexpr size_t kValueTextSize = 16;

    // 16-byte-aligned blocks; the plain form throws std::bad_alloc when the
    // heap refuses, the nothrow form returns null.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* memory) noexcept;
    static void operator delete(void* memory, const std::nothrow_t&) noexcept;

    FX4Effect() = default;
    virtual ~FX4Effect() = default;
    FX4Effect(const FX4Effect&) = delete;
    FX4Effect& operator=(const FX4Effect&) = delete;

    // Ready to process; a second call does nothing.
    virtual void activate() = 0;
    // Leaves the active state and clears the running state (tails,
    // modulation); nothing when not active.
    virtual void deactivate() = 0;
    // The rate in Hz; rate-dependent coefficients follow. May allocate: never
    // on the render side.
    virtual void setSampleRate(float rate) = 0;
    // The index under which the factory lists the effect.
    virtual int32_t typeIndex() const = 0;
    // Processes block.frames frames of both channels in place. Render side:
    // no allocation, no lock.
    virtual void process(FX4ProcessBlock& block) = 0;
    // Whether processing a block of exact silence (+0.0 throughout) now
    // would leave it that silence and leave the effect's state as it is,
    // whatever the block's length and timing: the host may then skip such
    // blocks. False while a tail rings (a delay line, a reverb, a filter's
    // state not yet back at zero) or a setting still glides, and false for
    // every effect that does not tell (the default). Render side.
    virtual bool isAtRest() const { return false; }
    // The host left out a silent block of `frames` frames while isAtRest
    // answered true: what moves with time alone (a control clock) moves on
    // as process would have moved it. Render side.
    virtual void passSilence(uint32_t frames) { (void)frames; }
    // Group form (knob 0 and button 0 drive the effect) or single form
    // (knobs and buttons 1..4).
    virtual void setGroupMode(bool group) = 0;
    // Restarts a tempo-synchronised modulation at its next opportunity.
    virtual void resetLfo() {}
    // Writes the display text of a knob's value into `text` (at most `size`
    // bytes with the terminator): by default knobValues[knob] x 100, rounded
    // to the nearest integer and held to 0..100 ("50" for 0.5). An index
    // outside 0..4 writes an empty text.
    virtual void getValueText(int32_t knob, char* text, size_t size) const;
    // Labels of knobs and buttons 0..4 for small displays; never null, empty
    // by default.
    virtual const char* getKnobName(int32_t knob) const;
    virtual const char* getButtonName(int32_t button) const;
    // Knob 0..4, value 0..1. Whoever calls (a mapping, a preset, a host
    // that does not hold its values) may send anything: a value outside
    // 0..1 is taken as the nearest end of it, a NaN leaves the knob as it
    // was, and an index outside 0..4 is ignored, before the effect sees
    // it. The effects' own parameter mappings are written for 0..1 alone
    // (a delay time of 1e9 beats reads far outside its line, a reverb's
    // feedback above 1 grows without bound), so no effect can be reached
    // with anything else.
    void setKnob(int32_t knob, float value)
    {
        if (knob < 0 || knob >= kKnobs || !(value == value)) return;
        applyKnob(knob, value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value);
    }
    // Button 0..4, value 0 or 1.
    virtual void setButton(int32_t button, int32_t value) = 0;

    // The host writes a knob's value here just before it calls setKnob with
    // it; the value text reads them. The effect itself leaves them alone.
    std::atomic<float> knobValues[kKnobs] = {};

protected:
    // What a knob does: index 0..4 and a value within 0..1 only (setKnob
    // holds them there).
    virtual void applyKnob(int32_t knob, float value) = 0;
};

} // namespace Hcy::FX4
