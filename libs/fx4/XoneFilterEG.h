#pragma once
// "Filter:92 Pulse" (type 11). The engine (libs/fxcore/XoneFilterEGImpl.h) says what each
// control does.
//
//   knob 0 "F92-P"  knob 1 "AMNT"  knob 2 "RES"  knob 3 "SOFT"  knob 4 "D/RNG"
//   button 0 "ON"  button 1 "P.MD"  button 2 "P.SN"  button 3 "RST"  button 4 "ON"

#include "libs/fx4/EnvelopeShell.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/XoneFilterEGImpl.h"

namespace Hcy::FX4 {

struct XoneFilterEGTraits : KnobOnePercentText {
    static constexpr int32_t kType = XoneFilterEGType;
    static constexpr const char* kKnobNames[5] = {"F92-P", "AMNT", "RES", "SOFT", "D/RNG"};
    static constexpr const char* kButtonNames[5] = {"ON", "P.MD", "P.SN", "RST", "ON"};
};

class XoneFilterEG final : public EnvelopeShell<Hcy::FXCORE::XoneFilterEGImpl, XoneFilterEGTraits> {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<XoneFilterEG> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();
};

} // namespace Hcy::FX4
