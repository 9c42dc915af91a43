/*
 * Chooses, from a widget's type name and a check of its real class, which handler or accessor ties
 * that widget to an engine control. Handlers carry changes from the control to the widget and are
 * kept in a list; accessors carry widget events to the control and are kept in a map under the
 * widget's key. An event is looked up by that key and handed to the accessors found there. The
 * list and the map share one lock, and clear takes both apart, so the pointers given out here are
 * valid only until then.
 */
#include "Base/Controls/ControlAccessorManagerGUI.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlHandlerTKL.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/ValueEditControl.h"

#include <array>
#include <string_view>

namespace {

// The type names the control factory gives each kind of widget.
constexpr std::array<std::string_view, 3> kSwitchNames{"Switch", "switch.dll", "SwitchControlEx"};
constexpr std::array<std::string_view, 2> kSelectorNames{"Selector", "selector.dll"};
constexpr std::array<std::string_view, 2> kSliderNames{"Slider", "Sorvane.PhaseTempo"};

template <size_t N>
bool named(const Hcy::TKL::Control* widget, const std::array<std::string_view, N>& names)
{
    for (std::string_view name : names) {
        if (widget->typeName() == name) return true;
    }
    return false;
}

bool named(const Hcy::TKL::Control* widget, std::string_view name) { return widget->typeName() == name; }

// A widget whose type name says one class and whose object is another (a
// form resource naming a type the factory made otherwise) is treated as a
// widget of unknown type.
template <class Widget>
Widget* as(Hcy::TKL::Control* widget)
{
    // Gives null on a mismatch, so the callers test the result before they create anything.
    return dynamic_cast<Widget*>(widget);
}

} // namespace

// With false, clear skips removeListener, the one call it makes on a widget itself.
ControlAccessorManagerGUI::~ControlAccessorManagerGUI() { clear(false); }

void ControlAccessorManagerGUI::registerHandler(Control* control, ControlSink* handler, int32_t channel)
{
    {
        // The lock covers only the insertion and is released before registerSink, so the control's
        // own work on registration does not run under it. The handler is in the list first, so
        // clear can find it.
        CriticalSectionGuard hold(m_lock);
        m_handlers.emplace_back(control, handler);
    }
    // kAllChannels is turned into kFocusedDeck here; other channels pass unchanged.
    control->registerSink(handler, 2, channel == Control::kAllChannels ? Control::kFocusedDeck : channel);
}

int32_t ControlAccessorManagerGUI::bindControl(Control* control, int32_t channel, Hcy::TKL::Control* widget)
{
    // Null arguments give the same 0 as a successful binding, so the result does not tell a caller
    // whether a handler exists.
    if (!control || !widget) return 0;
    ControlSink* handler = nullptr;
    if (named(widget, kSwitchNames)) {
        if (auto* w = as<Hcy::TKL::SwitchControl>(widget)) handler = new ControlHandlerTKLSwitch(w);
    } else if (named(widget, kSelectorNames)) {
        if (auto* w = as<Hcy::TKL::SelectorControl>(widget)) handler = new ControlHandlerTKLSelector(w);
    } else if (named(widget, "LevelMonitor")) {
        if (auto* w = as<Hcy::TKL::LevelMonitorControl>(widget)) handler = new ControlHandlerTKLLevel(w);
    } else if (named(widget, kSliderNames)) {
        if (auto* w = as<Hcy::TKL::SliderControl>(widget)) handler = new ControlHandlerTKLSlider(w, *control);
    } else if (named(widget, "Sorvane.LevelMeterClip")) {
        if (auto* w = as<Hcy::TKL::LevelMeterClipControl>(widget))
            handler = new ControlHandlerTKLLevelClip(w, *control);
    } else if (named(widget, "ValueEdit")) {
        if (auto* w = as<Hcy::TKL::ValueEditControl>(widget)) handler = new ControlHandlerTKLValueEdit(w, *control);
    } else if (named(widget, "ButtonMenu")) {
        if (auto* w = as<Hcy::TKL::ButtonMenuControl>(widget)) handler = new ControlHandlerTKLButtonMenu(w);
    } else if (named(widget, "Sorvane.ScrollableButtons")) {
        if (auto* w = as<Hcy::TKL::ScrollableButtonsControl>(widget))
            handler = new ControlHandlerTKLScrollableButtons(w);
    } else if (named(widget, "Label")) {
        if (auto* w = as<Hcy::TKL::LabelControl>(widget)) handler = new ControlHandlerTKLLabel(w);
    }
    // Still null when the name is unknown or the cast failed. The name tests form one else-if
    // chain, so a widget named "Slider" of another class is not tried as any later type.
    if (handler) registerHandler(control, handler, channel);
    return 0;
}

int32_t ControlAccessorManagerGUI::bindSwitchWithTargetValue(Control* control, int32_t channel,
                                                             Hcy::TKL::Control* widget, const ControlValue& reference,
                                                             int32_t compareMode)
{
    if (!control || !widget) return -1;
    auto* w = named(widget, kSwitchNames) ? as<Hcy::TKL::SwitchControl>(widget) : nullptr;
    if (!w) {
        // The result of the last name comparison, as callers test it.
        const int32_t result = widget->typeName().compare("SwitchControlEx");
        // The comparison gives 0 when the name is exactly "SwitchControlEx" but the cast failed.
        // That would read as success, so -1 is returned instead. For "Switch" the comparison is
        // already non-zero and is returned as it is.
        return result != 0 ? result : -1;
    }
    registerHandler(control, new ControlHandlerTKLSwitchWithTargetValue(w, reference, compareMode), channel);
    return 0;
}

void ControlAccessorManagerGUI::bindEnabler(Control* control, int32_t channel, Hcy::TKL::Control* widget,
                                            const ControlValue& reference, int32_t compareMode)
{
    // No name or class is tested: the enabler takes the base widget type.
    if (control && widget)
        registerHandler(control, new ControlEnablerTKLControl(widget, reference, compareMode), channel);
}

void ControlAccessorManagerGUI::bindRevealer(Control* control, int32_t channel, Hcy::TKL::Control* widget,
                                             const ControlValue& reference, int32_t compareMode)
{
    if (control && widget)
        registerHandler(control, new ControlRevealerTKLControl(widget, reference, compareMode), channel);
}

ControlAccessorGUI* ControlAccessorManagerGUI::addAccessor(Control* control, int32_t type, int32_t mode,
                                                           int32_t channel, Hcy::TKL::Control* widget)
{
    // The channel count is made signed so that a negative channel compares as below it. With 4
    // channels, -1 and 3 pass and 4 is refused.
    if (!control || !widget || channel >= int32_t(control->channelCount())) return nullptr;
    ControlAccessorGUI* accessor = nullptr;
    // Name and class must both agree. The level widgets and labels, which bindControl does accept,
    // match no branch here and leave the accessor null.
    if ((named(widget, kSwitchNames) && as<Hcy::TKL::SwitchControl>(widget)) ||
        (named(widget, kSelectorNames) && as<Hcy::TKL::SelectorControl>(widget)) ||
        (named(widget, kSliderNames) && as<Hcy::TKL::SliderControl>(widget)) ||
        (named(widget, "Sorvane.ScrollableButtons") && as<Hcy::TKL::ScrollableButtonsControl>(widget)) ||
        (named(widget, "ValueEdit") && as<Hcy::TKL::ValueEditControl>(widget)))
        accessor = new ControlAccessorGUI(control, type, mode, channel, widget);
    else if (named(widget, "ButtonMenu") && as<Hcy::TKL::ButtonMenuControl>(widget))
        accessor = new ControlAccessorGUIButtonMenu(control, type, mode, channel, widget);
    // From here the manager owns the accessor and clear deletes it; the caller must not delete the
    // pointer it gets back.
    if (accessor) addToWidget(accessor);
    return accessor;
}

ControlAccessorGUI* ControlAccessorManagerGUI::addAccessorWithValue(Control* control, int32_t type, int32_t channel,
                                                                    Hcy::TKL::Control* widget,
                                                                    const ControlValue& value)
{
    if (!control || !widget || channel >= int32_t(control->channelCount())) return nullptr;
    // Tested before the accessor is created, so a refusal leaves nothing to free.
    if (!named(widget, kSwitchNames) || !as<Hcy::TKL::SwitchControl>(widget)) return nullptr;
    auto* accessor = new ControlAccessorGUI(control, type, InteractionDirect, channel, widget);
    // The value is set before the accessor joins the map, so no widget event can reach it without
    // its target.
    accessor->setTargetValue(value);
    addToWidget(accessor);
    return accessor;
}

void ControlAccessorManagerGUI::addToWidget(ControlAccessorGUI* accessor)
{
    Hcy::TKL::Control* widget = accessor->widget();
    CriticalSectionGuard hold(m_lock);
    auto it = m_widgets.find(widget->key());
    // Only the first accessor of a key makes the manager a listener. Three accessors on one widget
    // make one addListener call, which matches the single removeListener call in clear.
    if (it == m_widgets.end()) {
        widget->addListener(this);
        it = m_widgets.emplace(widget->key(), std::vector<ControlAccessorGUI*>{}).first;
    }
    it->second.push_back(accessor);
}

bool ControlAccessorManagerGUI::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // Held while the accessors run, so a clear on another thread cannot delete one in the middle
    // of an event. An accessor must not bind another to the same widget from its event, since
    // push_back could invalidate the loop below.
    CriticalSectionGuard hold(m_lock);
    auto it = m_widgets.find(widgetKey);
    if (it == m_widgets.end()) {
        it = m_secondWidgets.find(widgetKey);
        if (it == m_secondWidgets.end()) return false;
    }
    bool consumed = false;
    // The call stands left of the || so that it is made even when an earlier accessor has consumed
    // the event. The other way round, the first true would keep the event from the rest.
    for (ControlAccessorGUI* accessor : it->second) consumed = accessor->onWidgetEvent(eventType, event) || consumed;
    return consumed;
}

std::vector<ControlAccessorGUI*> ControlAccessorManagerGUI::accessorsOf(int32_t widgetKey) const
{
    CriticalSectionGuard hold(m_lock);
    auto it = m_widgets.find(widgetKey);
    // Returns a copy, so the caller can walk the list after the lock is released.
    return it == m_widgets.end() ? std::vector<ControlAccessorGUI*>{} : it->second;
}

void ControlAccessorManagerGUI::clear(bool detachListeners)
{
    CriticalSectionGuard hold(m_lock);
    for (auto& [key, accessors] : m_widgets) {
        // Accessors in one list share the widget, so the first one leads to it. This must come
        // before the deletes, because the widget is reached through an accessor.
        if (detachListeners && !accessors.empty()) accessors.front()->widget()->removeListener(this);
        for (ControlAccessorGUI* accessor : accessors) delete accessor;
    }
    m_widgets.clear();
    for (auto& [control, handler] : m_handlers) {
        // The handler leaves its control before it is deleted, otherwise the control would keep a
        // dangling sink. The controls must therefore still exist when clear runs.
        control->unregisterSink(handler);
        delete handler;
    }
    m_handlers.clear();
}
