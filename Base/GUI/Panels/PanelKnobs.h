#pragma once
// What the mixer, effect and master panels do to their knobs and to the
// engine controls behind them right after binding: the slider look of a
// numbered style, the caption the value label shows while it is not
// showing the value, filling from the default, and the value text the
// engine control gives every widget and mapping that shows it.
//
// The value text belongs to the control, not to one panel: every deck's
// panel sets the same text, and the last one set is the one in force.
//
// GUI thread.

#include "Base/GUI/Panels/PanelFormBase.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <initializer_list>

class Control;
namespace Hcy::TKL {
class Control;
class SliderControl;
}

// The value texts the panels give their controls: the format applied to
// low + (high - low) x the control's normalised value, at the resolution.
struct PanelValueText {
    float low, high, resolution;
    const char16_t* format;
};
inline constexpr PanelValueText kBipolarPercent{-100.0f, 100.0f, 0.1f, u"%+3.0f%%"};
inline constexpr PanelValueText kUnipolarPercent{0.0f, 100.0f, 0.1f, u"%+3.0f%%"};
inline constexpr PanelValueText kSemitones{-12.0f, 12.0f, 0.1f, u"%3.2f"};

// The caption font of the panels' knobs.
inline constexpr uint32_t kPanelKnobFont = 1472;

// The widget as a slider; null for a missing widget or one of another kind.
Hcy::TKL::SliderControl* asSlider(Hcy::TKL::Control* widget);

// Style (applySliderPreset), caption and fill-from-default on a slider; a
// widget that is no slider is left alone (false).
bool styleKnob(Hcy::TKL::Control* widget, uint32_t style, const Hcy::GP::String& caption, bool fillFromDefault);

// The value text of the control; nothing for a null control.
void setValueText(::Control* control, const PanelValueText& text);

// A panel of knobs and switches bound by table.
class KnobPanelForm : public PanelFormBase {
public:
    using PanelFormBase::PanelFormBase;

protected:
    struct KnobRow {
        int32_t key;
        int32_t control;
        uint32_t style;
        const char16_t* caption;
        const PanelValueText* text; // null: the control's own
    };
    // knob C, then the look, caption, fill and value text of each row.
    void knobs(std::initializer_list<KnobRow> rows, int32_t channel, bool fillFromDefault = true);
    // A fader on C: type 9 Direct, 10 Reset, 13 Inc and 13 Dec, then shows
    // C; the slider look of the style and the caption (no caption font, no
    // fill from the default: a fader's handle shows its place).
    bool fader(int32_t key, int32_t controlId, int32_t channel, uint32_t style, const char16_t* caption);
    // click: C Toggle; shows C.
    bool toggle(int32_t key, int32_t controlId, int32_t channel);
    // click: C Trigger; shows C.
    bool trigger(int32_t key, int32_t controlId, int32_t channel);
    // enabled when C != v, on any accessor manager (a page's own).
    bool enabledUnless(ControlAccessorManagerGUI& gui, Hcy::TKL::Control* widget, int32_t controlId,
                       const ControlValue& value, int32_t channel);
};
