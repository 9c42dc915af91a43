#pragma once
// "Filter Pulse" (type 8). The engine (libs/fxcore/LadderFilterEGImpl.h) says what each
// control does.
//
//   knob 0 "FLT-P"  knob 1 "AMNT"  knob 2 "RES"  knob 3 "SOFT"  knob 4 "D/RNG"
//   button 0 "ON"  button 1 "P.MD"  button 2 "P.SN"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/LadderFilterEGImpl.h"

namespace Hcy::FX4 {

struct LadderFilterEGTraits : KnobOnePercentText {
    static constexpr int32_t kType = LadderFilterEGType;
    static constexpr const char* kKnobNames[5] = {"FLT-P", "AMNT", "RES", "SOFT", "D/RNG"};
    static constexpr const char* kButtonNames[5] = {"ON", "P.MD", "P.SN", "RST", "ON"};
};

class LadderFilterEG final : public EnvelopeShell<Hcy::FXCORE::LadderFilterEGImpl, LadderFilterEGTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<LadderFilterEG> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
