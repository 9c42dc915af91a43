#pragma once
// The reverse grain effect ("Reverse Grain", type 15): while off it records
// the input; switched on it plays what it recorded as a stream of
// overlapping grains, by default each backwards, stepping back through a
// loop of a power of two of sixteenths at the mixer's tempo. The engine is
// Hcy::FXCORE::ReverseGrainsImpl.
//
//   knob 0 "REVGR"  grain step, group form        button 0 "ON"   on, group form
//   knob 1 "SPEED"  grain step (0.01..1 grain)    button 1 "FWD"  walk the loop forwards
//   knob 2 "GRAIN"  grain and crossfade length    button 2 "INV"  invert each grain
//   knob 3 "PITCH"  grain playback rate 0.1..1    button 3 "RST"  nothing
//   knob 4 "D/W"    dry/wet                       button 4 "ON"   on
//
// For one bar after activate the effect records and stays dry; "ON" acts
// when the bar is over.
//
// Memory: the engine and its two rings (2^18 frames each, 2 MiB) are
// allocated by the constructor, off the render side. Threads as FX4Effect.h
// says: process on the render side (no allocation, no lock).

#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/ReverseGrainsImpl.h"

namespace Hcy::FX4 {

class ReverseGrains final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<ReverseGrains> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    ReverseGrains();
    ~ReverseGrains() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return ReverseGrainsType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isPrepared() const { return m_prepared; }
    const Hcy::FXCORE::ReverseGrainsImpl& engine() const { return *m_engine; }

private:
    std::unique_ptr<Hcy::FXCORE::ReverseGrainsImpl> m_engine;
    bool m_prepared = false;
};

} // namespace Hcy::FX4
