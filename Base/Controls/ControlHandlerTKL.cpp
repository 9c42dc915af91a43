/*
 * Turns a control's changed value into what one widget shows. Delivery enters through
 * onControlChanged, which uses the value it was handed or reads the control again by channel, then
 * scales or compares it and calls a setter of the widget. The slider, clip meter and edit field
 * copy the control's limits once, in their constructors, so a delivery carries only the value. The
 * compare handlers share one comparison and leave their widget alone when it doesn't know the
 * mode. Only the switch has state that changes between deliveries: the timer of its flash.
 */
#include "Base/Controls/ControlHandlerTKL.h"

#include "Base/Controls/SaturatingInt.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/Timer.h"

namespace {

// trunc(x) as an int; a NaN gives 0.
int32_t truncToInt(double x)
{
    int32_t out = 0;
    toIntSaturating(x, out);
    return out;
}

// The value's own type picks the slider's type, so a float keeps its fraction and anything else
// goes through toInt().
Hcy::TKL::SliderValue sliderValueOf(const ControlValue& v)
{
    return v.type == ControlValue::Float ? Hcy::TKL::SliderValue::fromFloat(v.payload.f)
                                         : Hcy::TKL::SliderValue::fromInt(v.toInt());
}

} // namespace

bool compareControlValues(const ControlValue& value, const ControlValue& reference, int32_t mode, bool& known)
{
    known = true;
    // The enum has a fixed int32_t base, so casting any integer to it is defined and an unlisted
    // mode simply falls out of the switch.
    switch (ControlCompare(mode)) {
    case ControlCompare::Less: return value < reference;
    case ControlCompare::Equal: return value == reference;
    case ControlCompare::Greater: return value > reference;
    case ControlCompare::NotEqual: return value != reference;
    }
    // Tells "no answer" apart from a comparison that came out false; callers must test known
    // before they use the result.
    known = false;
    return false;
}

// ---- switch -----------------------------------------------------------------------------

ControlHandlerTKLSwitch::ControlHandlerTKLSwitch(Hcy::TKL::SwitchControl* widget) : ControlHandlerTKL(widget) {}

// A running timer must not outlive the handler it was started for.
ControlHandlerTKLSwitch::~ControlHandlerTKLSwitch() { stopFlash(); }

void ControlHandlerTKLSwitch::stopFlash()
{
    // Null means no flash is running, which makes a second call harmless and is also what
    // flashing() reports.
    if (!m_timer) return;
    stopTimer(m_timer);
    m_timer = nullptr;
}

void ControlHandlerTKLSwitch::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    // The cast is unchecked; it holds because the constructor accepts only a SwitchControl.
    auto* widget = static_cast<Hcy::TKL::SwitchControl*>(m_widget);
    if (control.kind() == 1 && control.testChanged(channel, ControlChange::Widget)) {
        widget->setValue(1);
        // A trigger during a flash starts the time again: fired at 0 and at 30 ms, the switch goes
        // dark at about 70 ms. Without this stop, m_timer would be overwritten and the earlier
        // timer could no longer be stopped from here.
        stopFlash();
        m_timer = startTimer(kFlashMilliseconds);
        return;
    }
    widget->setValue(value.toInt());
}

bool ControlHandlerTKLSwitch::handleEvent(int32_t type, void*)
{
    if (type != Hcy::UIA::EventTimer) return false;
    stopFlash();
    // The flash ends at 0 without asking the control again.
    static_cast<Hcy::TKL::SwitchControl*>(m_widget)->setValue(0);
    return true;
}

// ---- selector, level, slider, meter, edit -------------------------------------------------

ControlHandlerTKLSelector::ControlHandlerTKLSelector(Hcy::TKL::SelectorControl* widget) : ControlHandlerTKL(widget) {}

void ControlHandlerTKLSelector::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    auto* widget = static_cast<Hcy::TKL::SelectorControl*>(m_widget);
    // The fraction is cut, not rounded: 0.3 of 8 steps is 2.4 and gives step 2.
    widget->setStep(truncToInt(double(control.normalizedValue(channel)) * widget->stepCount()));
}

ControlHandlerTKLLevel::ControlHandlerTKLLevel(Hcy::TKL::LevelMonitorControl* widget) : ControlHandlerTKL(widget) {}

void ControlHandlerTKLLevel::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    auto* widget = static_cast<Hcy::TKL::LevelMonitorControl*>(m_widget);
    const int32_t n = widget->levelCount();
    // The scale runs backwards: with 10 levels, 0 gives level 10, 0.25 gives 10 - 2 = 8 and 1
    // gives level 0.
    widget->setLevel(n - truncToInt(double(control.normalizedValue(channel)) * n));
}

ControlHandlerTKLSlider::ControlHandlerTKLSlider(Hcy::TKL::SliderControl* widget, const Control& control)
    : ControlHandlerTKL(widget)
{
    // Taken once: onControlChanged doesn't refresh the range, so a control whose limits change
    // later needs setSliderRange again.
    setSliderRange(*widget, control);
    widget->setup(kSliderRange);
}

void ControlHandlerTKLSlider::setSliderRange(Hcy::TKL::SliderControl& slider, const Control& control)
{
    slider.setMinimum(sliderValueOf(control.minValue()));
    slider.setMaximum(sliderValueOf(control.maxValue()));
    slider.setDefaultValue(sliderValueOf(control.defaultValue()));
}

void ControlHandlerTKLSlider::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    auto* widget = static_cast<Hcy::TKL::SliderControl*>(m_widget);
    widget->setNormalizedPosition(control.normalizedValue(channel));
    widget->setValueTextString(control.valueText(channel));
}

ControlHandlerTKLLevelClip::ControlHandlerTKLLevelClip(Hcy::TKL::LevelMeterClipControl* widget,
                                                       const Control& control)
    : ControlHandlerTKL(widget)
{
    widget->setMaxLevel(float(control.maxValue().toDouble()));
}

void ControlHandlerTKLLevelClip::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    // The meter measures the value against the maximum it was given when
    // bound; a normalised value would shrink every meter whose maximum is
    // not 1.
    static_cast<Hcy::TKL::LevelMeterClipControl*>(m_widget)->setLevel(
        float(control.currentValue(channel).toDouble()));
}

ControlHandlerTKLValueEdit::ControlHandlerTKLValueEdit(Hcy::TKL::ValueEditControl* widget, const Control& control)
    : ControlHandlerTKL(widget)
{
    widget->setMinimum(float(control.minValue().toDouble()));
    widget->setMaximum(float(control.maxValue().toDouble()));
}

void ControlHandlerTKLValueEdit::onControlChanged(Control&, int32_t, const ControlValue& value)
{
    // The number the value stands for: an integer control's payload read
    // as float bits would show nonsense.
    static_cast<Hcy::TKL::ValueEditControl*>(m_widget)->setValue(float(value.toDouble()));
}

// ---- menu, buttons, label ------------------------------------------------------------------

ControlHandlerTKLButtonMenu::ControlHandlerTKLButtonMenu(Hcy::TKL::ButtonMenuControl* widget)
    : ControlHandlerTKL(widget)
{
}

void ControlHandlerTKLButtonMenu::onControlChanged(Control&, int32_t, const ControlValue& value)
{
    auto* widget = static_cast<Hcy::TKL::ButtonMenuControl*>(m_widget);
    const Hcy::TKL::PopupMenu& menu = widget->popupMenu();
    const int32_t wanted = value.toInt();
    // Menu data and position are separate numbers: with data 10, 20, 30, the value 20 selects
    // index 1. When no entry matches, the selection stays as it was.
    for (size_t i = 0; i < menu.itemCount(); ++i) {
        if (menu.getItemData(int32_t(i)) == wanted) {
            widget->setSelectedIndex(int32_t(i));
            return;
        }
    }
}

ControlHandlerTKLScrollableButtons::ControlHandlerTKLScrollableButtons(Hcy::TKL::ScrollableButtonsControl* widget)
    : ControlHandlerTKL(widget)
{
}

void ControlHandlerTKLScrollableButtons::onControlChanged(Control& control, int32_t channel, const ControlValue&)
{
    // Here the integer is itself the button index, with no search as in the menu handler.
    static_cast<Hcy::TKL::ScrollableButtonsControl*>(m_widget)->setSelectedIndex(
        control.currentValue(channel).toInt());
}

ControlHandlerTKLLabel::ControlHandlerTKLLabel(Hcy::TKL::LabelControl* widget) : ControlHandlerTKL(widget) {}

int32_t ControlHandlerTKLLabel::frameFor(const Control& control, const ControlValue& value, int32_t frames)
{
    const double lo = control.minValue().toDouble();
    const double hi = control.maxValue().toDouble();
    const double x = value.toDouble();
    // The type of the value, not of the control, decides the extra step. Integers 0..3 over 8
    // frames have a span of 4 and land on frames 0, 2, 4 and 6.
    const double span = value.type == ControlValue::Float ? hi - lo : hi - lo + 1.0;
    // A float range whose ends are equal has no span; frame 0 is used instead of dividing by zero.
    const double fraction = span != 0.0 ? (x - lo) / span : 0.0;
    const int32_t k = truncToInt(fraction * frames);
    // A float at its maximum has fraction 1 and would land one past the last frame: 1.0 in 0..1
    // with 4 frames gives 4, which becomes 3.
    return k == frames ? frames - 1 : k;
}

void ControlHandlerTKLLabel::onControlChanged(Control& control, int32_t, const ControlValue& value)
{
    auto* widget = static_cast<Hcy::TKL::LabelControl*>(m_widget);
    // The number from getPicture() serves as the frame count, and the range is read from the
    // control on each delivery.
    widget->setMode(frameFor(control, value, widget->getPicture()));
}

// ---- compare handlers -------------------------------------------------------------------------

ControlHandlerTKLSwitchWithTargetValue::ControlHandlerTKLSwitchWithTargetValue(Hcy::TKL::SwitchControl* widget,
                                                                               const ControlValue& reference,
                                                                               int32_t mode)
    : ControlCompareHandlerTKL(widget, reference, mode)
{
}

void ControlHandlerTKLSwitchWithTargetValue::onControlChanged(Control&, int32_t, const ControlValue& value)
{
    bool known = false;
    const bool on = compareControlValues(value, m_reference, m_mode, known);
    // An unknown mode leaves the switch as it was rather than turning it off.
    if (known) static_cast<Hcy::TKL::SwitchControl*>(m_widget)->setValue(on ? 1 : 0);
}

void ControlEnablerTKLControl::onControlChanged(Control&, int32_t, const ControlValue& value)
{
    bool known = false;
    const bool on = compareControlValues(value, m_reference, m_mode, known);
    if (known) m_widget->setEnabled(on);
}

void ControlRevealerTKLControl::onControlChanged(Control&, int32_t, const ControlValue& value)
{
    bool known = false;
    const bool on = compareControlValues(value, m_reference, m_mode, known);
    if (!known) return;
    // Both follow the same answer, so a widget hidden here is disabled as well.
    m_widget->setEnabled(on);
    m_widget->setVisible(on);
}
