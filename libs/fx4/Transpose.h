#pragma once
// The transpose and stretch effect ("Transpose Stretch", type 27): a
// granular pitch shifter from 60 semitones down to 12 up, in quarter
// semitones, with a freeze that loops one bar (two with "ST.2") of the
// input slower than real time. The engine is Hcy::FXCORE::TransposeImpl.
//
//   knob 0 "TRANS"  key, group form               button 0 "ON"   on, group form
//   knob 1 "KEY"    key (0.5 no change)           button 1 "ST.2" two-bar freeze loop
//   knob 2 "GRNSZ"  grain size 333..5 ms          button 2 "GRN"  grain size from GRNSZ
//   knob 3 "STRCH"  freeze and stretch amount     button 3 "RST"  nothing
//   knob 4 "D/W"    dry/wet                       button 4 "ON"   on
//
// For 156 ms after activate the effect stays dry; every change glides over
// 100 ms.
//
// Memory: the engine and its two rings (2^19 frames each up to 48 kHz,
// 2^20 up to 96 kHz, 2^21 above) are allocated by the constructor and by
// setSampleRate when the rate needs other rings, both off the render side.
// Threads as FX4Effect.h says: process on the render side (no allocation,
// no lock).

#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/TransposeImpl.h"

namespace Hcy::FX4 {

class Transpose final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<Transpose> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    Transpose();
    ~Transpose() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return TransposeType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isPrepared() const { return m_prepared; }
    const Hcy::FXCORE::TransposeImpl& engine() const { return *m_engine; }

private:
    std::unique_ptr<Hcy::FXCORE::TransposeImpl> m_engine;
    bool m_prepared = false;
};

} // namespace Hcy::FX4
