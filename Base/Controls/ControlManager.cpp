#include "Base/Controls/ControlManager.h"

#include "Base/Controls/Control.h"

ControlManager::ControlManager() : m_controls(kMaxControlId) {}
ControlManager::~ControlManager() = default;

bool ControlManager::add(std::unique_ptr<Control> control)
{
    if (!control)
        return false;
    const int32_t id = control->id();
    if (id < 0 || id >= kMaxControlId || m_controls[id])
        return false;
    m_controls[id] = std::move(control);
    return true;
}

Control* ControlManager::control(int32_t id) const
{
    if (id < 0 || id >= kMaxControlId)
        return nullptr;
    return m_controls[id].get();
}
