#pragma once
// "Phaser Flux" (type 6). The engine (libs/fxcore/PhaserHandImpl.h) says what each
// control does.
//
//   knob 0 "PHS-F"  knob 1 "PITCH"  knob 2 "FEEDB"  knob 3 (none)  knob 4 "D/W"
//   button 0 "ON"  button 1 "SPR"  button 2 "8 PL"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/PhaserHandImpl.h"

namespace Hcy::FX4 {

struct PhaserHandTraits : KnobOnePercentText {
    static constexpr int32_t kType = PhaserHandType;
    static constexpr const char* kKnobNames[5] = {"PHS-F", "PITCH", "FEEDB", "", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "SPR", "8 PL", "RST", "ON"};
    static constexpr bool kKnobZeroSetsKnobOne = true;
};

class PhaserHand final : public EnvelopeShell<Hcy::FXCORE::PhaserHandImpl, PhaserHandTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<PhaserHand> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
