#pragma once
// The Gater (type 17): chops the signal into rhythmic openings on a
// note-value grid locked to the beat of the track. RATE chooses the grid
// (a quarter note down to a thirty-second, or "Off"); SHAPE sets how long
// each opening lasts and how it fades; NOISE adds band-passed white noise,
// brighter and thinner at faster rates and wider on the right (7 ms later),
// gated with the sound; STT switches the grid to three-sixteenth steps; MTE
// leaves only the gated noise in the gated part.
//
//   knob 0 "GATER"  RATE, in the group form        button 0 "ON"   on, group form
//   knob 1 "RATE"   grid (both knobs alike)        button 1 "STT"  3/16 steps
//   knob 2 "SHAPE"  open length and release        button 2 "MTE"  input out of the gated part
//   knob 3 "NOISE"  noise level                    button 3 "RST"  nothing
//   knob 4 "D/W"    dry/wet                        button 4 "ON"   on, single form
//
// SHAPE: up to 0.5 the openings grow from 0.15 to 0.5 of a step with the
// shortest release; from 0.5 to 0.75 the release lengthens until it lasts
// to the next attack; above 0.75 the openings shorten to 0.15 of a step
// with that long release.
//
// The group form runs with D/W 1, MTE off and NOISE 0.5; switching to it
// first puts the single form's controls back to STT off, MTE off, ON on,
// SHAPE 0.5, NOISE 0.75 and D/W 1.
//
// Levels move in ramps of about 5 ms on a control tick of 5 samples at
// 44.1 kHz; "Off", or the effect switched off, leaves the input unchanged.
// The noise starts from the same seed after every setSampleRate.
//
// Memory: the engine (a few kilobytes with the noise's delay ring) is
// allocated by the constructor and zeroed by setSampleRate, both off the
// render side. Threads as FX4Effect.h says: process on the render side (no
// allocation, no lock); the setters between blocks on the control thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/BeatGate.h"

namespace Hcy::FX4 {

struct GaterEngine;

class Gater final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<Gater> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // The rows of RATE: "Off", "1/4", "1/8", "1/16", "1/32".
    static const Hcy::FXCORE::BeatDivisionTable& rateTable();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    Gater();
    ~Gater() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return GaterType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void resetLfo() override;
    void getValueText(int32_t knob, char* text, size_t size) const override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isActive() const { return m_active; }
    const Hcy::FXCORE::BeatGate& gate() const { return m_gate; }
    // The row last chosen by the rate knobs (shown while STT is on as well).
    int32_t rateRow() const { return m_rateRow; }
    bool stutter() const { return m_stutter; }

private:
    std::unique_ptr<GaterEngine> m_engine;
    bool m_active = false;
    Hcy::FXCORE::BeatGate m_gate;
    int32_t m_rateRow;
    bool m_stutter = false;
};

} // namespace Hcy::FX4
