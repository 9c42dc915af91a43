#pragma once
// "Flanger Flux" (type 3). The engine (libs/fxcore/FlangerHandImpl.h) says what each
// control does.
//
//   knob 0 "FLN-F"  knob 1 "PITCH"  knob 2 "FEEDB"  knob 3 (none)  knob 4 "D/W"
//   button 0 "ON"  button 1 "SPR"  button 2 "FB-"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/FlangerHandImpl.h"

namespace Hcy::FX4 {

struct FlangerHandTraits : KnobOnePercentText {
    static constexpr int32_t kType = FlangerHandType;
    static constexpr const char* kKnobNames[5] = {"FLN-F", "PITCH", "FEEDB", "", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "SPR", "FB-", "RST", "ON"};
    static constexpr bool kKnobZeroSetsKnobOne = true;
};

class FlangerHand final : public EnvelopeShell<Hcy::FXCORE::FlangerHandImpl, FlangerHandTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<FlangerHand> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
