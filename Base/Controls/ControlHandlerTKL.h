#pragma once
// Control handlers: sinks of a control that show one channel's value on one
// widget of a form (a switch lights, a selector turns, a slider moves, a
// label shows a picture frame, a level meter fills), and the enablers and
// revealers that enable, disable, show or hide a widget by comparing the
// value with a reference value. A form's ControlAccessorManagerGUI creates
// them by the widget's type name, registers them for event flag 2 (so the
// GUI tick's delivery calls them, once at registration and then on every
// change of their channel) and deletes them when the form goes.
//
// GUI thread only. A handler runs inside its control's sink delivery, under
// the control's lock: it must not register or unregister sinks of that
// control.

#include "Base/Controls/Control.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::TKL {
class ButtonMenuControl;
class Control;
class LabelControl;
class LevelMeterClipControl;
class LevelMonitorControl;
class ScrollableButtonsControl;
class SelectorControl;
class SliderControl;
class SwitchControl;
class ValueEditControl;
} // namespace Hcy::TKL
namespace Hcy::UIA {
struct TimerNode;
}
namespace Hcy::TKL {
struct SliderValue;
}

// How a compare handler relates the value to its reference. Values of
// different types are neither less, equal nor greater (so NotEqual holds
// for them); any other mode sets nothing.
enum class ControlCompare : int32_t { Less = 0, Equal = 1, Greater = 2, NotEqual = 3 };

// The comparison; false (set) with `known` false for a mode outside 0..3.
bool compareControlValues(const ControlValue& value, const ControlValue& reference, int32_t mode, bool& known);

class ControlHandlerTKL : public ControlSink {
public:
    Hcy::TKL::Control* widget() const { return m_widget; }

protected:
    explicit ControlHandlerTKL(Hcy::TKL::Control* widget) : m_widget(widget) {}

    Hcy::TKL::Control* m_widget;
};

// A switch: the value's integer; a trigger control (kind 1) that fired
// lights it for 40 ms (rounded to the base tick), because the trigger itself
// is back at its default before the GUI sees it.
class ControlHandlerTKLSwitch : public ControlHandlerTKL, public Hcy::UIA::EventTarget {
public:
    static constexpr int32_t kFlashMilliseconds = 40;

    explicit ControlHandlerTKLSwitch(Hcy::TKL::SwitchControl* widget);
    ~ControlHandlerTKLSwitch() override;
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // Event 2: the flash ends.
    bool handleEvent(int32_t type, void* event) override;
    bool flashing() const { return m_timer != nullptr; }

private:
    void stopFlash();

    Hcy::UIA::TimerNode* m_timer = nullptr;
};

// step = trunc(normalised × step count).
class ControlHandlerTKLSelector : public ControlHandlerTKL {
public:
    explicit ControlHandlerTKLSelector(Hcy::TKL::SelectorControl* widget);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// level = N - trunc(normalised × N) of a monitor of N levels.
class ControlHandlerTKLLevel : public ControlHandlerTKL {
public:
    explicit ControlHandlerTKLLevel(Hcy::TKL::LevelMonitorControl* widget);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// Position = normalised value, then the value text. Takes the control's
// range and default at construction.
class ControlHandlerTKLSlider : public ControlHandlerTKL {
public:
    // The positions the slider is set up for.
    static constexpr int32_t kSliderRange = 255;

    ControlHandlerTKLSlider(Hcy::TKL::SliderControl* widget, const Control& control);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // Takes the control's minimum, maximum and default as the slider's
    // typed values (a float as it is, any other type by its integer).
    static void setSliderRange(Hcy::TKL::SliderControl& slider, const Control& control);
};

// The normalised value as the meter's level; its maximum is the control's.
class ControlHandlerTKLLevelClip : public ControlHandlerTKL {
public:
    ControlHandlerTKLLevelClip(Hcy::TKL::LevelMeterClipControl* widget, const Control& control);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// The value as a number in the edit field. The field takes the control's
// range when bound: it clamps what it shows to its own bounds.
class ControlHandlerTKLValueEdit : public ControlHandlerTKL {
public:
    ControlHandlerTKLValueEdit(Hcy::TKL::ValueEditControl* widget, const Control& control);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// Selects the first menu entry whose data is the value's integer.
class ControlHandlerTKLButtonMenu : public ControlHandlerTKL {
public:
    explicit ControlHandlerTKLButtonMenu(Hcy::TKL::ButtonMenuControl* widget);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// Selects the button of the channel's current integer.
class ControlHandlerTKLScrollableButtons : public ControlHandlerTKL {
public:
    explicit ControlHandlerTKLScrollableButtons(Hcy::TKL::ScrollableButtonsControl* widget);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// The picture frame of the value's place in the range.
class ControlHandlerTKLLabel : public ControlHandlerTKL {
public:
    explicit ControlHandlerTKLLabel(Hcy::TKL::LabelControl* widget);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // The frame of a value: fraction of the range (an int range counts one
    // more step, so each integer gets an equal share of the frames).
    static int32_t frameFor(const Control& control, const ControlValue& value, int32_t frames);
};

// The compare handlers keep a reference value and a compare mode.
class ControlCompareHandlerTKL : public ControlHandlerTKL {
public:
    const ControlValue& reference() const { return m_reference; }
    int32_t compareMode() const { return m_mode; }

protected:
    ControlCompareHandlerTKL(Hcy::TKL::Control* widget, const ControlValue& reference, int32_t mode)
        : ControlHandlerTKL(widget), m_reference(reference), m_mode(mode)
    {
    }

    ControlValue m_reference;
    int32_t m_mode;
};

// Switch state = the comparison.
class ControlHandlerTKLSwitchWithTargetValue : public ControlCompareHandlerTKL {
public:
    ControlHandlerTKLSwitchWithTargetValue(Hcy::TKL::SwitchControl* widget, const ControlValue& reference,
                                           int32_t mode);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// Widget enabled = the comparison.
class ControlEnablerTKLControl : public ControlCompareHandlerTKL {
public:
    ControlEnablerTKLControl(Hcy::TKL::Control* widget, const ControlValue& reference, int32_t mode)
        : ControlCompareHandlerTKL(widget, reference, mode)
    {
    }
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};

// Widget enabled and visible = the comparison.
class ControlRevealerTKLControl : public ControlCompareHandlerTKL {
public:
    ControlRevealerTKLControl(Hcy::TKL::Control* widget, const ControlValue& reference, int32_t mode)
        : ControlCompareHandlerTKL(widget, reference, mode)
    {
    }
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
};
