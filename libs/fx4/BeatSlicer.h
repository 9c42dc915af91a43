#pragma once
// The BeatSlicer (type 30), the slicer of BeatSlicerBase.h without the group
// form (knob 0, button 0 and setGroupMode do nothing) and without a hold
// after activation. From its first switch-on it loops all 32 steps whatever
// 2 BAR says, and its playback ring never freezes: it keeps following the
// input, so once the writer has come round (about 6 s) the slice positions
// play what was recorded there since.

#include "libs/fx4/BeatSlicerBase.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

class BeatSlicer final : public BeatSlicerBase {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<BeatSlicer> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    BeatSlicer();
    int32_t typeIndex() const override { return BeatSlicerType; }
};

} // namespace Hcy::FX4
