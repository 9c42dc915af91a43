#pragma once
// The application's shared audio-device controller: it owns the device
// manager and the settings bridge and hands them out as shared pointers
// (empty while it has none).

#include <memory>

namespace Audio::DeviceControlling {

class DeviceManager;
class SettingsBridge;

class ControlCenter {
public:
    ControlCenter() = default;
    ControlCenter(std::shared_ptr<DeviceManager> manager, std::shared_ptr<SettingsBridge> bridge)
        : m_manager(std::move(manager)), m_bridge(std::move(bridge)) {}

    void setDeviceManager(std::shared_ptr<DeviceManager> manager) { m_manager = std::move(manager); }
    void setSettingsBridge(std::shared_ptr<SettingsBridge> bridge) { m_bridge = std::move(bridge); }

    std::shared_ptr<DeviceManager> deviceManager() const { return m_manager; }
    std::shared_ptr<SettingsBridge> settingsBridge() const { return m_bridge; }
    // The same two under the names the settings code uses.
    std::shared_ptr<SettingsBridge> getDeviceShared() const { return m_bridge; }
    std::shared_ptr<DeviceManager> getFacadeShared() const { return m_manager; }

private:
    std::shared_ptr<DeviceManager> m_manager;
    std::shared_ptr<SettingsBridge> m_bridge;
};

} // namespace Audio::DeviceControlling
