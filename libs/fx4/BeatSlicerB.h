#pragma once
// The BeatSlicerB (type 31), the beat slicer of the effect catalogue
// ("BeatSlicer", short "SLICER"): the slicer of BeatSlicerBase.h with the
// group form, in which knob 0 chooses the pattern of style "S 2", ON is
// button 0, all 32 steps loop, BUZZ and GO are off and D/W is 1; the single
// form's values are kept and come back with it. For 156 ms after activation
// ON is only remembered; then its state is applied.

#include "libs/fx4/BeatSlicerBase.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

class BeatSlicerB final : public BeatSlicerBase {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<BeatSlicerB> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    BeatSlicerB();
    int32_t typeIndex() const override { return BeatSlicerBType; }
};

} // namespace Hcy::FX4
