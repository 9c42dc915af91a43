#pragma once
// "Formant Filter" (type 32): three band-passes per channel tuned to the
// formants of a vowel that "TALK" glides through, with a limiter after
// them. The engine (libs/fxcore/FormantFilterImpl.h) says what each control
// does.
//
//   knob 0 "FFTR"  knob 1 "TALK"  knob 2 "SIZE"  knob 3 "SHARP"  knob 4 "D/W"
//   button 0 "ON"  button 1 "TYP"  button 2 none  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/FormantFilterImpl.h"

namespace Hcy::FX4 {

struct FormantFilterTraits : DefaultValueTexts {
    static constexpr int32_t kType = FormantFilterType;
    static constexpr const char* kKnobNames[5] = {"FFTR", "TALK", "SIZE", "SHARP", "D/W"};
    static constexpr const char* kButtonNames[5] = {"ON", "TYP", "", "RST", "ON"};
};

class FormantFilter final : public EnvelopeShell<Hcy::FXCORE::FormantFilterImpl, FormantFilterTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<FormantFilter> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
