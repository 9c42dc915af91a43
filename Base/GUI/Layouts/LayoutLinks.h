#pragma once
// Links that keep a layout property in step with something the user can
// change: ControlBiLinkLayoutProperty with one channel of an engine control,
// TKLSwitchBiLinkLayoutProperty with an on/off switch widget. A change on
// either side reaches the other once; a property ignores a value it already
// holds, which ends the exchange.
//
// A control link working towards the control adds itself as listener of the
// property and first takes the property's value (notifying); working
// towards the property it registers a sink on the control's channel (event
// flag 1) and writes the control's value into the property. Nothing is
// re-arranged at construction: the owner re-applies the layout when it needs
// to. A later control change writes the property and re-applies the layout
// (rearrange, then applyToForms); a later property change sets the control,
// clamped into the control's range.
//
// A switch link works both ways: the switch shows the property; a user's
// toggle (event 100001) writes the switch's value into the property and
// re-applies the layout; every other widget event is left to others.
//
// The links work on the process-wide layout manager (LayoutManager::
// instance()); without one they do nothing. A link list owns its links and
// deletes them in order.
//
// GUI thread.

#include "Base/Controls/Control.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "libs/tkl/Control.h"

#include <cstdint>
#include <memory>
#include <vector>

class LayoutManager;

namespace Hcy::TKL {
class SwitchControl;
}

class LayoutLink {
public:
    virtual ~LayoutLink() = default;
};

class ControlBiLinkLayoutProperty : public LayoutLink, public LayoutPropertyChangeListener, public ControlSink {
public:
    // Sink delivery of control changes (event flag 1).
    static constexpr uint32_t kEventMask = 1;

    ControlBiLinkLayoutProperty(Control* control, int32_t channel, int32_t property, bool toProperty, bool toControl);
    ~ControlBiLinkLayoutProperty() override;
    ControlBiLinkLayoutProperty(const ControlBiLinkLayoutProperty&) = delete;
    ControlBiLinkLayoutProperty& operator=(const ControlBiLinkLayoutProperty&) = delete;

    void onLayoutPropertyChanged(LayoutProperty& property) override;
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;

    Control* control() const { return m_control; }
    int32_t channel() const { return m_channel; }
    int32_t property() const { return m_property; }
    bool toProperty() const { return m_toProperty; }
    bool toControl() const { return m_toControl; }

private:
    Control* m_control;
    int32_t m_channel;
    int32_t m_property;
    bool m_toProperty;
    bool m_toControl;
    // The manager the listener went to, so it is removed from the same one.
    LayoutManager* m_manager;
};

class TKLSwitchBiLinkLayoutProperty : public LayoutLink,
                                      public LayoutPropertyChangeListener,
                                      public Hcy::TKL::ControlListener {
public:
    // The switch was toggled by the user.
    static constexpr int32_t kToggledEvent = 100001;

    TKLSwitchBiLinkLayoutProperty(Hcy::TKL::SwitchControl* widget, int32_t property);
    ~TKLSwitchBiLinkLayoutProperty() override;
    TKLSwitchBiLinkLayoutProperty(const TKLSwitchBiLinkLayoutProperty&) = delete;
    TKLSwitchBiLinkLayoutProperty& operator=(const TKLSwitchBiLinkLayoutProperty&) = delete;

    void onLayoutPropertyChanged(LayoutProperty& property) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    Hcy::TKL::SwitchControl* widget() const { return m_switch; }
    int32_t property() const { return m_property; }

private:
    Hcy::TKL::SwitchControl* m_switch;
    int32_t m_property;
    LayoutManager* m_manager;
};

// Owned links, deleted in the order they were added.
using LayoutLinkList = std::vector<std::unique_ptr<LayoutLink>>;

// A control link in both directions; the new link.
ControlBiLinkLayoutProperty* addControlLayoutLink(LayoutLinkList& list, Control* control, int32_t channel,
                                                  int32_t property);
// A control link towards the property only.
ControlBiLinkLayoutProperty* addControlToLayoutLink(LayoutLinkList& list, Control* control, int32_t channel,
                                                    int32_t property);
TKLSwitchBiLinkLayoutProperty* addSwitchLayoutLink(LayoutLinkList& list, Hcy::TKL::SwitchControl* widget,
                                                   int32_t property);
// Deletes every link in order and empties the list.
void deleteLayoutLinks(LayoutLinkList& list);
