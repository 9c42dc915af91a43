#pragma once
// "Canyon Drive" (type 26): an overdrive of two saturation paths inside a
// resonant feedback loop through a short delay. The engine
// (libs/fxcore/CanyonDriveImpl.h) says what each control does.
//
//   knob 0 "CNDRV"  knob 1 "DRIVE"  knob 2 "FEEDB"  knob 3 "TONE"  knob 4 "D/W"
//   button 0 "ON"  button 1 none  button 2 "FB-"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/CanyonDriveImpl.h"

namespace Hcy::FX4 {

struct CanyonDriveTraits : DefaultValueTexts {
    static constexpr int32_t kType = CanyonDriveType;
    static constexpr const char* kKnobNames[5] = {"CNDRV", "DRIVE", "FEEDB", "TONE", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "", "FB-", "RST", "ON"};
};

class CanyonDrive final : public EnvelopeShell<Hcy::FXCORE::CanyonDriveImpl, CanyonDriveTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<CanyonDrive> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
