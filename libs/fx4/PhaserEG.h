#pragma once
// "Phaser Pulse" (type 5). The engine (libs/fxcore/PhaserEGImpl.h) says what each
// control does.
//
//   knob 0 "PHS-P"  knob 1 "AMNT"  knob 2 "FEEDB"  knob 3 "SHAPE"  knob 4 "D/W"
//   button 0 "ON"  button 1 "SPR"  button 2 "8 PL"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/PhaserEGImpl.h"

namespace Hcy::FX4 {

struct PhaserEGTraits : KnobOnePercentText {
    static constexpr int32_t kType = PhaserEGType;
    static constexpr const char* kKnobNames[5] = {"PHS-P", "AMNT", "FEEDB", "SHAPE", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "SPR", "8 PL", "RST", "ON"};
    static constexpr bool kKnobZeroSetsKnobOne = true;
};

class PhaserEG final : public EnvelopeShell<Hcy::FXCORE::PhaserEGImpl, PhaserEGTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<PhaserEG> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
