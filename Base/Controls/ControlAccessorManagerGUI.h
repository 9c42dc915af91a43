#pragma once
// The owner of a form's ties to engine controls: one per form (panels,
// browser, dialogs). While the form is built its code binds widgets here:
// control handlers, enablers and revealers (control to widget) and GUI
// accessors (widget to control), each chosen by the widget's type name. The
// manager listens to the widgets that have accessors, hands their events to
// those accessors, and deletes everything when the form goes (clear).
//
// GUI thread only. The lock guards the widget maps and the handler list
// against widget events arriving while the form is built or cleared.

#include "Base/Controls/ControlAccessorGUI.h"
#include "libs/gp/CriticalSection.h"
#include "libs/tkl/Control.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class Control;
class ControlSink;

class ControlAccessorManagerGUI : public Hcy::TKL::ControlListener {
public:
    ControlAccessorManagerGUI() = default;
    // clear(false): the form's widgets are going with it.
    ~ControlAccessorManagerGUI() override;
    ControlAccessorManagerGUI(const ControlAccessorManagerGUI&) = delete;
    ControlAccessorManagerGUI& operator=(const ControlAccessorManagerGUI&) = delete;

    // The handler of the widget's type (Switch, Selector, LevelMonitor,
    // Slider, LevelMeterClip, ValueEdit, ButtonMenu, ScrollableButtons,
    // Label), registered for the channel (-1: the focused deck). A widget of
    // another type gets nothing. Returns 0.
    int32_t bindControl(Control* control, int32_t channel, Hcy::TKL::Control* widget);
    // Switch widgets only: the switch shows compare(value, reference). 0 when
    // bound, else non-zero (nothing created).
    int32_t bindSwitchWithTargetValue(Control* control, int32_t channel, Hcy::TKL::Control* widget,
                                      const ControlValue& reference, int32_t compareMode);
    // Any widget: enabled (enabler), or enabled and visible (revealer), by
    // compare(value, reference).
    void bindEnabler(Control* control, int32_t channel, Hcy::TKL::Control* widget, const ControlValue& reference,
                     int32_t compareMode);
    void bindRevealer(Control* control, int32_t channel, Hcy::TKL::Control* widget, const ControlValue& reference,
                      int32_t compareMode);

    // A GUI accessor of the widget's type, listening to the widget; null for
    // a channel the control lacks or a widget type without accessors.
    ControlAccessorGUI* addAccessor(Control* control, int32_t type, int32_t mode, int32_t channel,
                                    Hcy::TKL::Control* widget);
    // Switch widgets only: a Direct accessor that writes `value` on press.
    ControlAccessorGUI* addAccessorWithValue(Control* control, int32_t type, int32_t channel,
                                             Hcy::TKL::Control* widget, const ControlValue& value);

    // The widgets' listener: every accessor of the widget gets the event;
    // true when any consumed it. False for a widget without accessors.
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // Deletes every accessor and handler (handlers leave their controls
    // first); with detachListeners the manager also stops listening to the
    // widgets.
    void clear(bool detachListeners);

    size_t handlerCount() const { return m_handlers.size(); }
    // The accessors bound to a widget key (empty when none).
    std::vector<ControlAccessorGUI*> accessorsOf(int32_t widgetKey) const;

private:
    using AccessorMap = std::map<int32_t, std::vector<ControlAccessorGUI*>>;

    void registerHandler(Control* control, ControlSink* handler, int32_t channel);
    void addToWidget(ControlAccessorGUI* accessor);

    AccessorMap m_widgets;
    // Consulted when m_widgets has no entry for a key; nothing fills it yet
    // (a form that forwards a child's events under its own key would).
    AccessorMap m_secondWidgets;
    std::vector<std::pair<Control*, ControlSink*>> m_handlers;
    mutable Hcy::GP::CriticalSection m_lock;
};
