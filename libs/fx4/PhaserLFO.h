#pragma once
// "Phaser" (type 4). The engine (libs/fxcore/PhaserLFOImpl.h) says what each
// control does.
//
//   knob 0 "PHASR"  knob 1 "RATE"  knob 2 "FEEDB"  knob 3 "SPRD"  knob 4 "D/W"
//   button 0 "ON"  button 1 "FR.R"  button 2 "UP"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/LfoShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/PhaserLFOImpl.h"

namespace Hcy::FX4 {

struct PhaserLFOTraits {
    static constexpr int32_t kType = PhaserLFOType;
    static constexpr const char* kKnobNames[5] = {"PHASR", "RATE", "FEEDB", "SPRD", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "FR.R", "UP", "RST", "ON"};
    static constexpr const Hcy::FXCORE::BeatDivision* kRates = LfoRateTables::kSweep;
};

class PhaserLFO final : public LfoShell<Hcy::FXCORE::PhaserLFOImpl, PhaserLFOTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<PhaserLFO> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
