#include "Base/Audio/Devices/DeviceManager.h"

#include "Base/Audio/Devices/Facade.h"
#include "libs/gp/CriticalSection.h"

namespace Audio::DeviceControlling {

DeviceManager::DeviceManager() : m_lock(std::make_unique<Hcy::GP::CriticalSection>()) {}

DeviceManager::~DeviceManager() = default;

bool DeviceManager::addFacade(const std::shared_ptr<Facade>& facade)
{
    if (!facade) return false;
    Hcy::GP::CriticalSectionGuard guard(*m_lock);
    for (const auto& known : m_facades)
        if (known->getName() == facade->getName()) return false;
    m_facades.push_back(facade);
    return true;
}

std::shared_ptr<Facade> DeviceManager::facadeByName(const Hcy::GP::String& name) const
{
    Hcy::GP::CriticalSectionGuard guard(*m_lock);
    for (const auto& facade : m_facades)
        if (facade->getName() == name) return facade;
    return {};
}

std::shared_ptr<Facade> DeviceManager::firstActiveFacade() const
{
    Hcy::GP::CriticalSectionGuard guard(*m_lock);
    for (const auto& facade : m_facades)
        if (facade->isActive().value) return facade;
    return {};
}

std::vector<std::shared_ptr<Facade>> DeviceManager::facades() const
{
    Hcy::GP::CriticalSectionGuard guard(*m_lock);
    return m_facades;
}

} // namespace Audio::DeviceControlling
