#pragma once
// "Flanger Pulse" (type 2). The engine (libs/fxcore/FlangerEGImpl.h) says what each
// control does.
//
//   knob 0 "FLN-P"  knob 1 "AMNT"  knob 2 "FEEDB"  knob 3 "SHAPE"  knob 4 "D/W"
//   button 0 "ON"  button 1 "SPR"  button 2 "FB-"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/FlangerEGImpl.h"

namespace Hcy::FX4 {

struct FlangerEGTraits : KnobOnePercentText {
    static constexpr int32_t kType = FlangerEGType;
    static constexpr const char* kKnobNames[5] = {"FLN-P", "AMNT", "FEEDB", "SHAPE", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "SPR", "FB-", "RST", "ON"};
};

class FlangerEG final : public EnvelopeShell<Hcy::FXCORE::FlangerEGImpl, FlangerEGTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<FlangerEG> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
