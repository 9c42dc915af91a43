#pragma once
// The turntable effect ("Turntable FX", type 16): what a DJ does with a
// record. "BRK" brakes it to a standstill like a turntable whose motor is
// switched off and, released, spins it back up to rejoin the music in phase
// with the bar; "REW" slows it, stops it and winds it backwards with growing
// speed; "RCK" rocks it back and forth around the moment of the press, in
// time with the tempo. The engine is Hcy::FXCORE::TurntableFXImpl.
//
//   knob 0 "TTFX"   brake time, group form         button 0 "ON"   brake, group form
//   knob 1 "B.SPD"  brake, spin-up and rewind pace button 1 "REW"  rewind
//   knob 2 "R.SPD"  rocking cycles per beat        button 2 "RCK"  rock
//   knob 3 "AMNT"   how far the rocking reaches    button 3 "RST"  nothing
//   knob 4 "D/W"    dry/wet                        button 4 "BRK"  brake
//
// Engaging one of brake, rewind and rock releases the other two. For ten
// beats after activate no button acts; the buttons held then act when the
// ten beats are over.
//
// Memory: the engine and its eight rings (four stereo pairs, a little over
// 9 MB up to 48 kHz, more above) are allocated by the constructor and by
// setSampleRate when the rate needs longer rings, both off the render side.
// Threads as FX4Effect.h says: process on the render side (no allocation,
// no lock).

#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/TurntableFXImpl.h"

namespace Hcy::FX4 {

class TurntableFX final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<TurntableFX> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    TurntableFX();
    ~TurntableFX() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return TurntableFXType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isPrepared() const { return m_prepared; }
    const Hcy::FXCORE::TurntableFXImpl& engine() const { return *m_engine; }

private:
    std::unique_ptr<Hcy::FXCORE::TurntableFXImpl> m_engine;
    bool m_prepared = false;
};

} // namespace Hcy::FX4
