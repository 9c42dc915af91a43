#pragma once
// "Peak Filter" (type 33): a band boost swept by a frequency knob, a deep
// notch while "KILL" is on, and a level normaliser after it ("PUMP"). The
// engine (libs/fxcore/PeakFilterImpl.h) says what each control does.
//
//   knob 0 "PFTR"  knob 1 "FREQ"  knob 2 "EDGE"  knob 3 "PUMP"  knob 4 "D/W"
//   button 0 "ON"  button 1 "KILL"  button 2 none  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/PeakFilterImpl.h"

namespace Hcy::FX4 {

struct PeakFilterTraits : DefaultValueTexts {
    static constexpr int32_t kType = PeakFilterType;
    static constexpr const char* kKnobNames[5] = {"PFTR", "FREQ", "EDGE", "PUMP", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "KILL", "", "RST", "ON"};
};

class PeakFilter final : public EnvelopeShell<Hcy::FXCORE::PeakFilterImpl, PeakFilterTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<PeakFilter> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
