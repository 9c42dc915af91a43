#pragma once
// "Digital LoFi" (type 24): a bit crusher with a level-following dither and
// a sample-rate reducer with smoothing, spread and a 2 Hz high-pass. The
// engine (libs/fxcore/LoFiHandImpl.h) says what each control does.
//
//   knob 0 "LOFI"  knob 1 "SRTE"  knob 2 "SMTH"  knob 3 "BIT"  knob 4 "D/W"
//   button 0 "ON"  button 1 "SPR"  button 2 none  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/LoFiHandImpl.h"

namespace Hcy::FX4 {

struct LoFiHandTraits : DefaultValueTexts {
    static constexpr int32_t kType = LoFiHandType;
    static constexpr const char* kKnobNames[5] = {"LOFI", "SRTE", "SMTH", "BIT", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "SPR", "", "RST", "ON"};
};

class LoFiHand final : public EnvelopeShell<Hcy::FXCORE::LoFiHandImpl, LoFiHandTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<LoFiHand> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
