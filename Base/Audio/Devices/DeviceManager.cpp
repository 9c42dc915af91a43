/*
 * Turns device ids into facades and answers questions about them by walking a copy of the map. An
 * id enters through updateDevices, goes to ensureFacade, and is refreshed if known or handed to
 * the factories if new. Events return through the FacadeSink overrides to onFacadeEvent, which
 * looks the facade up and tells the listeners. Factories must be added before the ids they serve,
 * since an id nobody accepts is dropped and not remembered. One thread must do the adding, because
 * the lookup and the later store take the map lock separately.
 */
#include "Base/Audio/Devices/DeviceManager.h"

#include "Base/Audio/Devices/FacadeFactory.h"
#include "libs/gp/DateTime.h"

#include <algorithm>

namespace Audio::DeviceControlling {

DeviceManager::DeviceManager() = default;

DeviceManager::~DeviceManager()
{
    // Others may still hold a facade after the manager is gone, so the manager unregisters first;
    // events raised by close then no longer reach it.
    for (const auto& entry : facades()) {
        entry.second->removeSink(this);
        entry.second->close();
    }
}

bool DeviceManager::addFactory(const std::shared_ptr<FacadeFactory>& factory)
{
    if (!factory) return false;
    return m_factories.emplace(factory->getName(), factory).second;
}

bool DeviceManager::updateDevices(const std::vector<Hcy::GP::String>& deviceIds)
{
    // A refused id does not stop the rest, and an id listed twice is merely refreshed the second
    // time. Listeners hear once, after the whole list.
    for (const auto& id : deviceIds) ensureFacade(id);
    m_listeners.notify([](void* sink) { static_cast<DeviceManagerSink*>(sink)->onDevicesUpdated(); });
    return true;
}

bool DeviceManager::ensureFacade(const Hcy::GP::String& deviceId)
{
    if (FacadePtr known = facadeByName(deviceId)) {
        known->refresh();
        return true;
    }
    for (const auto& entry : m_factories) {
        // The first acceptance decides, so a factory that accepts every name must sort last.
        if (!entry.second->accepts(deviceId)) continue;
        // Made outside the lock: opening may already report the device.
        FacadePtr facade = entry.second->create(deviceId);
        // An accepting factory that makes nothing ends the search; later factories are not asked.
        if (!facade) return false;
        facade->addSink(this);
        {
            std::lock_guard<std::mutex> hold(m_facadeLock);
            m_facades[deviceId] = facade;
            // Counted under the same lock as the insertion, so whoever holds the lock sees a map
            // and a revision that belong together.
            m_facadesRevision.fetch_add(1, std::memory_order_release);
        }
        facade->refresh();
        return true;
    }
    return false;
}

DeviceManager::FacadePtr DeviceManager::facadeByName(const Hcy::GP::String& deviceId) const
{
    std::lock_guard<std::mutex> hold(m_facadeLock);
    auto it = m_facades.find(deviceId);
    return it == m_facades.end() ? FacadePtr() : it->second;
}

DeviceManager::FacadeMap DeviceManager::facades() const
{
    std::lock_guard<std::mutex> hold(m_facadeLock);
    return m_facades;
}

DeviceManager::FacadePtr DeviceManager::currentFacade() const
{
    for (const auto& entry : facades())
        if (entry.second->isActive().value) return entry.second;
    return {};
}

DeviceManager::FacadePtr DeviceManager::defaultOSFacade() const
{
    for (const auto& entry : facades())
        if (entry.second->isDefaultOSInterface().value) return entry.second;
    return {};
}

void DeviceManager::connectedInactiveFacades(std::vector<FacadePtr>& out) const
{
    out.clear();
    for (const auto& entry : facades())
        if (entry.second->isConnected().value && !entry.second->isActive().value) out.push_back(entry.second);
    auto connectTime = [](const FacadePtr& facade) {
        // No time stamp: the all-zero date, earlier than every valid one.
        Hcy::GP::DateTime time(0, 0, 0, 0, 0, 0);
        // A missing or differently typed stamp leaves the zero date in place.
        facade->getDateTimeProperty("connect_timestamp", time);
        return time;
    };
    // Each stamp is read once before sorting, so a stamp changed meanwhile cannot upset the order.
    // With A stamped 10:00, B unstamped and C stamped 09:00, the result is B, C, A.
    std::vector<std::pair<Hcy::GP::DateTime, FacadePtr>> keyed;
    for (const auto& facade : out) keyed.emplace_back(connectTime(facade), facade);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return Hcy::GP::DateTime::less(a.first, b.first); });
    for (size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
}

void DeviceManager::activateFacade(const Hcy::GP::String& deviceId)
{
    // One copy serves both steps, so they see the same facades. An unknown id leaves every facade
    // inactive.
    const FacadeMap all = facades();
    for (const auto& entry : all)
        if (entry.first != deviceId) entry.second->deactivate();
    auto it = all.find(deviceId);
    if (it != all.end()) it->second->activate();
}

void DeviceManager::setBuiltInDevice(const Hcy::GP::String& osName)
{
    for (const auto& entry : facades())
        entry.second->setProperty("defaultosaudiointerface", PropertyValue(std::any(entry.first == osName)));
}

void DeviceManager::syncFacades()
{
    // The list is made under the lock and walked outside it, as every walk
    // here: a facade's sync may report an event that reads the map.
    if (const uint64_t revision = m_facadesRevision.load(std::memory_order_acquire); revision != m_syncedRevision) {
        std::lock_guard<std::mutex> hold(m_facadeLock);
        m_syncList.clear();
        for (const auto& entry : m_facades) m_syncList.push_back(entry.second);
        // Read again under the lock, as a facade may have been added since the check. If the check
        // saw 3 and an addition made it 4, the list already holds that facade and 4 is stored, so
        // the next call does not rebuild.
        m_syncedRevision = m_facadesRevision.load(std::memory_order_relaxed);
    }
    for (const FacadePtr& facade : m_syncList) facade->syncControls();
}

void DeviceManager::onFacadeEvent(const Hcy::GP::String& deviceId)
{
    // The map lock is released again before the listeners run, so they may query the manager.
    const FacadePtr facade = facadeByName(deviceId);
    m_listeners.notify([&](void* sink) { static_cast<DeviceManagerSink*>(sink)->onFacadeChanged(facade); });
}

} // namespace Audio::DeviceControlling
