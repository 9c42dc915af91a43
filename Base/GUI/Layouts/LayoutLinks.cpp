/*
 * Ties layout properties to engine controls and switch widgets by registering each link as a
 * listener on the sides it follows. A user's change writes the property through the layout manager
 * and then re-applies the layout; a property change only updates the control or switch. Links
 * remember the manager they were built with and compare it with the current instance before later
 * use. The control or switch must outlive its link, because the destructor unregisters from it.
 */
#include "Base/GUI/Layouts/LayoutLinks.h"

#include "Base/GUI/Layouts/LayoutManager.h"
#include "libs/tkl/SwitchControl.h"

namespace {

// The result of rearrange is ignored on purpose of the walk: it is also false when the size merely
// had to be clamped, and the forms must still be placed then.
void reapply(LayoutManager* manager)
{
    if (!manager) return;
    manager->rearrange();
    manager->applyToForms();
}

} // namespace

ControlBiLinkLayoutProperty::ControlBiLinkLayoutProperty(Control* control, int32_t channel, int32_t property,
                                                         bool toProperty, bool toControl)
    : m_control(control), m_channel(channel), m_property(property), m_toProperty(toProperty), m_toControl(toControl),
      m_manager(LayoutManager::instance())
{
    // With either one null nothing is registered, and the destructor makes the same test, so it
    // undoes nothing that was not done.
    if (!m_control || !m_manager) return;
    // The control takes the property's value first, so a two-way link keeps
    // what the layout holds; only then does the property take the control's.
    if (m_toControl) {
        m_manager->addListener(m_property, this);
        // The sink is not registered yet, so this first value does not come back through
        // onControlChanged and re-apply the layout.
        m_control->setValue(m_channel, ControlValue::fromInt(m_manager->getPropertyValue(m_property)), true);
    }
    if (m_toProperty) {
        m_control->registerSink(this, kEventMask, m_channel);
        m_manager->setPropertyValue(m_property, m_control->currentValue(m_channel).toInt());
    }
}

ControlBiLinkLayoutProperty::~ControlBiLinkLayoutProperty()
{
    if (!m_control || !m_manager) return;
    if (m_toProperty) m_control->unregisterSink(this);
    // The manager may have been replaced since: only the one listened to
    // still holds this listener.
    if (m_toControl && LayoutManager::instance() == m_manager) m_manager->removeListener(m_property, this);
}

void ControlBiLinkLayoutProperty::onLayoutPropertyChanged(LayoutProperty& property)
{
    if (!m_control) return;
    m_control->setValueClamped(m_channel, ControlValue::fromInt(property.value()));
}

void ControlBiLinkLayoutProperty::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    (void)control;
    // The comparison with the current instance comes before any call on m_manager, since create
    // deletes the old manager and the pointer may be stale.
    if (channel != m_channel || !m_manager || LayoutManager::instance() != m_manager) return;
    m_manager->setPropertyValue(m_property, value.toInt());
    reapply(m_manager);
}

TKLSwitchBiLinkLayoutProperty::TKLSwitchBiLinkLayoutProperty(Hcy::TKL::SwitchControl* widget, int32_t property)
    : m_switch(widget), m_property(property), m_manager(LayoutManager::instance())
{
    if (!m_switch) return;
    // Registered even without a manager, which is why the destructor removes it outside the
    // manager test.
    m_switch->addListener(this);
    if (!m_manager) return;
    m_manager->addListener(m_property, this);
    // The property wins at the start: the switch takes its value and nothing is written back here.
    m_switch->setValue(m_manager->getPropertyValue(m_property));
}

TKLSwitchBiLinkLayoutProperty::~TKLSwitchBiLinkLayoutProperty()
{
    if (m_manager && LayoutManager::instance() == m_manager) m_manager->removeListener(m_property, this);
    if (m_switch) m_switch->removeListener(this);
}

void TKLSwitchBiLinkLayoutProperty::onLayoutPropertyChanged(LayoutProperty& property)
{
    if (m_switch) m_switch->setValue(property.value());
}

bool TKLSwitchBiLinkLayoutProperty::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    (void)widgetKey;
    (void)event;
    // False leaves the event to other listeners. A toggle is reported as handled even when no
    // manager is there to take it.
    if (eventType != kToggledEvent || !m_switch) return false;
    if (m_manager && LayoutManager::instance() == m_manager) {
        m_manager->setPropertyValue(m_property, m_switch->value());
        reapply(m_manager);
    }
    return true;
}

ControlBiLinkLayoutProperty* addControlLayoutLink(LayoutLinkList& list, Control* control, int32_t channel,
                                                  int32_t property)
{
    // The list owns the link and the returned pointer is only borrowed. It survives growth of the
    // list, which moves the unique_ptr and not the link, and ends with deleteLayoutLinks.
    auto link = std::make_unique<ControlBiLinkLayoutProperty>(control, channel, property, true, true);
    ControlBiLinkLayoutProperty* made = link.get();
    list.push_back(std::move(link));
    return made;
}

ControlBiLinkLayoutProperty* addControlToLayoutLink(LayoutLinkList& list, Control* control, int32_t channel,
                                                    int32_t property)
{
    // Without the control direction the control's value overwrites the property at once, and later
    // property changes do not reach the control.
    auto link = std::make_unique<ControlBiLinkLayoutProperty>(control, channel, property, true, false);
    ControlBiLinkLayoutProperty* made = link.get();
    list.push_back(std::move(link));
    return made;
}

TKLSwitchBiLinkLayoutProperty* addSwitchLayoutLink(LayoutLinkList& list, Hcy::TKL::SwitchControl* widget,
                                                   int32_t property)
{
    auto link = std::make_unique<TKLSwitchBiLinkLayoutProperty>(widget, property);
    TKLSwitchBiLinkLayoutProperty* made = link.get();
    list.push_back(std::move(link));
    return made;
}

void deleteLayoutLinks(LayoutLinkList& list)
{
    // Reset one by one because the order in which clear destroys the elements is not fixed by the
    // standard.
    for (std::unique_ptr<LayoutLink>& link : list) link.reset();
    list.clear();
}
