#pragma once
// The deck's phase meter, type "Sorvane.PhaseTempo": a slider (value
// model, interaction and record are the slider's) drawn as a bar that runs
// from the default value's position (or, without fill-from-default, from
// the right edge) to the current position, a position line and two white
// markers a quarter of the width either side of the default's position.
// The deck phase panel gives it the range -4096..4096 with default 0,
// horizontal.
//
// Positions are measured from the right edge: a display position p (0..1)
// lies at right - trunc(width x (1 - p)). Behind it the record's background
// panel is drawn with frame 0 (the slider's idle look; the slider has no
// dragging state yet), enabled or not.
//
// GUI thread only.

#include "libs/tkl/PanelItem.h"
#include "libs/tkl/SliderControl.h"

namespace Hcy::TKL {

class PhaseTempoControl : public SliderControl {
public:
    static constexpr uint32_t kBarColour = 0xFF774B24;
    static constexpr uint32_t kPositionColour = 0xFFFA992B;
    static constexpr uint32_t kMarkerColour = 0xFFFFFFFF;

    PhaseTempoControl() : SliderControl(FactoryMade{}, registeredTypeName())
    {
        setVertical(false);
        SliderControl::setFillFromDefault(true);
    }
    PhaseTempoControl(const PhaseTempoControl&) = delete;
    PhaseTempoControl& operator=(const PhaseTempoControl&) = delete;

    static const char* registeredTypeName() { return "Sorvane.PhaseTempo"; }
    static Control* create() { return new PhaseTempoControl; }
    // The name the engine binding compares widgets with.
    static const char* typeName() { return registeredTypeName(); }

    void setFillFromDefault(bool on)
    {
        if (on == fillFromDefault()) return;
        SliderControl::setFillFromDefault(on);
        invalidate();
    }
    // The default value's place within minimum..maximum (0..1).
    float defaultDisplayPosition() const;

    void paint(UIA::Picture& picture) override;
    // It draws no handle: opaque only where its background panel is.
    Rect opaqueArea() const override { return isTransparent() ? Rect{} : getRect(); }
};

} // namespace Hcy::TKL
