/*
 * Turns slider and button widgets into labelled, styled controls bound to engine controls,
 * building on the binding phrases of the panel form base. Binding and styling are separate steps:
 * knobs styles only the rows that were bound, while fader styles its slider even when the control
 * is missing.
 */
#include "Base/GUI/Panels/PanelKnobs.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlHandlerTKL.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "libs/tkl/SliderControl.h"

// A null widget gives null, so callers need only one check for both a missing widget and one of
// another kind.
Hcy::TKL::SliderControl* asSlider(Hcy::TKL::Control* widget)
{
    return dynamic_cast<Hcy::TKL::SliderControl*>(widget);
}

bool styleKnob(Hcy::TKL::Control* widget, uint32_t style, const Hcy::GP::String& caption, bool fillFromDefault)
{
    Hcy::TKL::SliderControl* slider = asSlider(widget);
    if (!slider) return false;
    // The preset goes first, so the font, caption and fill chosen here stand over whatever it
    // sets.
    applySliderPreset(slider, style);
    slider->setLabelFont(kPanelKnobFont);
    slider->setLabelText(caption);
    slider->setFillFromDefault(fillFromDefault);
    return true;
}

void setValueText(::Control* control, const PanelValueText& text)
{
    if (!control) return;
    // The range and format go to the engine control without a channel, so they are not particular
    // to one widget.
    control->setDisplayRange(text.low, text.high, text.resolution, Hcy::GP::String(text.format));
}

void KnobPanelForm::knobs(std::initializer_list<KnobRow> rows, int32_t channel, bool fillFromDefault)
{
    for (const KnobRow& row : rows) {
        // A row that cannot be bound is passed over, and the rows after it are still handled.
        if (!knob(row.key, row.control, channel)) continue;
        styleKnob(widget(row.key), row.style, row.caption, fillFromDefault);
        if (row.text) setValueText(engineControl(row.control), *row.text);
    }
}

bool KnobPanelForm::fader(int32_t key, int32_t controlId, int32_t channel, uint32_t style, const char16_t* caption)
{
    Hcy::TKL::SliderControl* slider = asSlider(widget(key));
    if (!slider) return false;
    applySliderPreset(slider, style);
    ::Control* control = engineControl(controlId);
    // The sign is tested before the cast to unsigned. A control with 4 channels takes 0 to 3; for
    // -1 no accessor is added, and shows below decides for itself.
    if (control && channel >= 0 && uint32_t(channel) < control->channelCount()) {
        gui().addAccessor(control, GuiSlider, int32_t(InteractionDirect), channel, slider);
        gui().addAccessor(control, GuiSliderPress, int32_t(InteractionReset), channel, slider);
        gui().addAccessor(control, GuiSliderWheel, int32_t(InteractionInc), channel, slider);
        gui().addAccessor(control, GuiSliderWheel, int32_t(InteractionDec), channel, slider);
    }
    const bool shown = shows(key, controlId, channel);
    slider->setLabelText(caption);
    return shown;
}

bool KnobPanelForm::toggle(int32_t key, int32_t controlId, int32_t channel)
{
    // When click is skipped, shows is not tried, so a missing widget or control counts as one
    // skipped phrase, not two.
    return click(key, controlId, InteractionToggle, channel) && shows(key, controlId, channel);
}

bool KnobPanelForm::trigger(int32_t key, int32_t controlId, int32_t channel)
{
    return click(key, controlId, InteractionTrigger, channel) && shows(key, controlId, channel);
}

// The opposite of enabledWhen: with value 0 the widget is disabled at 0 and enabled at 1 or 2. The
// binding lives in the accessor manager passed in, while the control comes from this form's table.
bool KnobPanelForm::enabledUnless(ControlAccessorManagerGUI& gui, Hcy::TKL::Control* w, int32_t controlId,
                                  const ControlValue& value, int32_t channel)
{
    ::Control* control = engineControl(controlId);
    if (!w || !control || channel < 0 || uint32_t(channel) >= control->channelCount()) return false;
    gui.bindEnabler(control, channel, w, value, int32_t(ControlCompare::NotEqual));
    return true;
}
