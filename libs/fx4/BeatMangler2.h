#pragma once
// The beat mangler ("Beatmangler 2", type 14): switched on, it captures one
// bar of the input from the eighth-note grid of the master beat and replays
// a loop cut from it on the sixteenth grid, following the master tempo by
// its playback speed. The engine is Hcy::FXCORE::BeatMangler2Impl.
//
//   knob 0 "BTMNG"  loop length, group form        button 0 "ON"   on, group form
//   knob 1 "LEN"    loop length "4/4" .. "1/32"    button 1 "REV"  each step backwards
//   knob 2 "ROT"    window shift, eighth steps     button 2 "WRP"  pattern restarts every bar
//   knob 3 "GATE"   chops each loop pass           button 3 "RST"  nothing
//   knob 4 "D/W"    dry/wet                        button 4 "ON"   on, single form
//
// The group form plays the bar's loop of knob 0's length with wrap on, no
// rotation, no gate and all wet. About 156 ms after activate the effect
// becomes ready; an "ON" set before that starts it then.
//
// Memory: the engine and its capture rings (2 x 2^18 frames up to 48 kHz,
// more above) are allocated by the constructor and by setSampleRate when the
// rate needs longer rings, both off the render side. Threads as FX4Effect.h
// says: process on the render side (no allocation, no lock).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/BeatMangler2Impl.h"

namespace Hcy::FX4 {

class BeatMangler2 final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<BeatMangler2> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // Allocates the engine (std::bad_alloc when the heap refuses).
    BeatMangler2();
    ~BeatMangler2() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return BeatMangler2Type; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void getValueText(int32_t knob, char* text, size_t size) const override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isPrepared() const { return m_prepared; }
    const Hcy::FXCORE::BeatMangler2Impl& engine() const { return *m_engine; }

private:
    std::unique_ptr<Hcy::FXCORE::BeatMangler2Impl> m_engine;
    bool m_prepared = false;
};

} // namespace Hcy::FX4
