#pragma once
// "Filter LFO" (type 7). The engine (libs/fxcore/LadderFilterLFOImpl.h) says what each
// control does.
//
//   knob 0 "FLT-O"  knob 1 "RATE"  knob 2 "RES"  knob 3 "SHAPE"  knob 4 "D/RNG"
//   button 0 "ON"  button 1 "FR.R"  button 2 "UP"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/LfoShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/LadderFilterLFOImpl.h"

namespace Hcy::FX4 {

struct LadderFilterLFOTraits {
    static constexpr int32_t kType = LadderFilterLFOType;
    static constexpr const char* kKnobNames[5] = {"FLT-O", "RATE", "RES", "SHAPE", "D/RNG"};
    static constexpr const char* kButtonNames[5] = {"ON", "FR.R", "UP", "RST", "ON"};
    static constexpr const Hcy::FXCORE::BeatDivision* kRates = LfoRateTables::kFilter;
};

class LadderFilterLFO final : public LfoShell<Hcy::FXCORE::LadderFilterLFOImpl, LadderFilterLFOTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<LadderFilterLFO> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
