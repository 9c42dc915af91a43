#pragma once
// "Flanger" (type 1). The engine (libs/fxcore/FlangerLFOImpl.h) says what each
// control does.
//
//   knob 0 "FLANG"  knob 1 "RATE"  knob 2 "FEEDB"  knob 3 "SPRD"  knob 4 "D/W"
//   button 0 "ON"  button 1 "FR.R"  button 2 "UP"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/LfoShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/FlangerLFOImpl.h"

namespace Hcy::FX4 {

struct FlangerLFOTraits {
    static constexpr int32_t kType = FlangerLFOType;
    static constexpr const char* kKnobNames[5] = {"FLANG", "RATE", "FEEDB", "SPRD", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "FR.R", "UP", "RST", "ON"};
    static constexpr const Hcy::FXCORE::BeatDivision* kRates = LfoRateTables::kSweep;
};

class FlangerLFO final : public LfoShell<Hcy::FXCORE::FlangerLFOImpl, FlangerLFOTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<FlangerLFO> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
