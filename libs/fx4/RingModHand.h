#pragma once
// "Ringmodulator" (type 25): the input times a carrier of hand-set pitch,
// sine to softened square, amplitude to ring modulation, with tone filters
// that follow the pitch. The engine (libs/fxcore/RingModHandImpl.h) says
// what each control does.
//
//   knob 0 "RINGM"  knob 1 "PITCH"  knob 2 "RAW"  knob 3 "AM-RM"  knob 4 "D/W"
//   button 0 "ON"  buttons 1 and 2 none  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/RingModHandImpl.h"

namespace Hcy::FX4 {

struct RingModHandTraits : DefaultValueTexts {
    static constexpr int32_t kType = RingModHandType;
    static constexpr const char* kKnobNames[5] = {"RINGM", "PITCH", "RAW", "AM-RM", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "", "", "RST", "ON"};
};

class RingModHand final : public EnvelopeShell<Hcy::FXCORE::RingModHandImpl, RingModHandTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<RingModHand> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
