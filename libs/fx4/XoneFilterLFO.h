#pragma once
// "Filter:92 LFO" (type 10). The engine (libs/fxcore/XoneFilterLFOImpl.h) says what each
// control does.
//
//   knob 0 "F92-O"  knob 1 "RATE"  knob 2 "RES"  knob 3 "SHAPE"  knob 4 "D/RNG"
//   button 0 "ON"  button 1 "FR.R"  button 2 "UP"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/LfoShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/XoneFilterLFOImpl.h"

namespace Hcy::FX4 {

struct XoneFilterLFOTraits {
    static constexpr int32_t kType = XoneFilterLFOType;
    static constexpr const char* kKnobNames[5] = {"F92-O", "RATE", "RES", "SHAPE", "D/RNG"};
    static constexpr const char* kButtonNames[5] = {"ON", "FR.R", "UP", "RST", "ON"};
    static constexpr const Hcy::FXCORE::BeatDivision* kRates = LfoRateTables::kFilter;
};

class XoneFilterLFO final : public LfoShell<Hcy::FXCORE::XoneFilterLFOImpl, XoneFilterLFOTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<XoneFilterLFO> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
