#include "Base/DeviceIO/DeviceIOBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include "Base/Controls/ControllerInputGate.h"

DeviceIOBase::DeviceIOBase(ControlManager* controls, const Hcy::GP::String& typeName)
    : m_typeName(typeName), m_bridge(std::make_unique<DeviceIOControlBridge>(this, controls))
{
}

DeviceIOBase::~DeviceIOBase()
{
    // The bridge unbinds from the elements as it goes: it must go first.
    m_bridge.reset();
}

DeviceIOControl* DeviceIOBase::addElement(std::unique_ptr<DeviceIOControl> element)
{
    if (!element) return nullptr;
    CriticalSectionGuard hold(m_lock);
    m_elements.push_back(std::move(element));
    return m_elements.back().get();
}

DeviceIOControl* DeviceIOBase::findElement(int32_t direction, const Hcy::GP::String& name) const
{
    CriticalSectionGuard hold(m_lock);
    for (const auto& element : m_elements) {
        if (element->direction == direction && element->name == name) return element.get();
    }
    return nullptr;
}

size_t DeviceIOBase::elementCount() const
{
    CriticalSectionGuard hold(m_lock);
    return m_elements.size();
}

bool DeviceIOBase::createElement(int32_t, const Hcy::GP::String&, int32_t) { return false; }

// The device's input thread: no allocation, never waits.
bool DeviceIOBase::dispatchInput(DeviceIOControl* element, const ControlValue& value)
{
    if (isInputBlocked() || !isControllerInputOpen()) return false;
    return m_bridge->handleInput(element, value);
}

bool DeviceIOBase::handleInput(const DeviceIOPort&, const DeviceIOMessage&) { return false; }

bool DeviceIOBase::handleKey(bool, uint32_t, bool) { return false; }

// Audio thread: no allocation, no lock (the bridge only tries its own).
void DeviceIOBase::refreshMapping(int32_t) { m_bridge->processScratch(); }

void DeviceIOBase::tickCountdowns() { m_bridge->processCountdowns(); }
