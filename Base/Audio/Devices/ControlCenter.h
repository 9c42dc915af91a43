#pragma once
// The control centre decides which audio device the program uses as devices
// come and go. It owns the device manager and the settings bridge, refreshes
// the device list when the audio bridge reports a change, and when a facade
// reports an event works out whether to switch: to a device just connected,
// to the operating system's built-in device when the device in use has
// gone, or back to the device used before. Depending on that proposal and
// on what the user chose earlier for the device it switches at once or asks
// first ("Switch audio to %1%." in the dialog "Activate Device", with "Do
// not ask again."). Switching activates the facade, restores the device's
// own audio settings and reopens the audio device.
//
// Everything runs on the GUI thread: start-up, the GUI tick that drives the
// Updater, the device check (application command 13501) and the audio
// bridge's events. Facade events from other threads only set a flag that
// the tick reads.

#include "Base/Audio/Devices/DeviceManager.h"
#include "Base/Audio/Devices/SettingsBridge.h"
#include "libs/uia/AsyncEvent.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class SettingsStore;

namespace Audio::DeviceControlling {

class DeviceControlHost;

struct DeviceProposal {
    enum Mode : int32_t { NoChange = -1, Ask = 0, Switch = 1 };
    std::shared_ptr<Facade> facade;
    int32_t mode = NoChange;
};

class ControlCenter : public DeviceManagerSink, public SettingsBrigdeSink {
public:
    static constexpr int32_t kCommandDeviceCheck = 13501;
    static constexpr int32_t kTicksPerUpdate = 50; // about once a second

    // Collects the audio bridge's device events and runs the periodic work.
    class Updater : public Hcy::UIA::EventTarget {
    public:
        explicit Updater(ControlCenter& center);
        ~Updater() override;
        // 15708 (device list changed) and 15709 (device removed) mark the
        // list for a refresh; every event counts as handled.
        bool handleEvent(int32_t type, void* event) override;
        // Any thread: true when no check was requested yet.
        bool requestCheck();
        // Every GUI tick; acts on every 50th.
        void tick();
        bool devicesChanged() const { return m_devicesChanged.load(); }
        bool checkRequested() const { return m_checkRequested.load(); }

    private:
        ControlCenter& m_center;
        DeviceControlHost* m_host;
        std::atomic<bool> m_devicesChanged{false};
        std::atomic<bool> m_checkRequested{false};
        int32_t m_ticks = 0;
    };

    // Takes the application (deviceControlHost) and joins the audio
    // bridge's event listeners.
    ControlCenter();
    ~ControlCenter() override;
    ControlCenter(const ControlCenter&) = delete;
    ControlCenter& operator=(const ControlCenter&) = delete;

    // Creates the device manager and the settings bridge (on the
    // application's audio settings) and starts the bridge. Once.
    void start();
    // The application has finished starting: switching may happen. Refreshes
    // the device list, follows the device the audio settings name and posts
    // a device check.
    void enable();
    // At exit.
    void stop();
    bool isStarted() const { return m_started; }
    bool isEnabled() const { return m_enabled; }

    std::shared_ptr<DeviceManager> deviceManager() const { return m_manager; }
    std::shared_ptr<SettingsBridge> settingsBridge() const { return m_bridge; }
    void saveSettings(SettingsStore& store);
    Updater& updater() { return m_updater; }
    const std::deque<Hcy::GP::String>& history() const { return m_history; }

    // The current driver's devices into the device manager (when enabled).
    void refreshDevices();
    // Every facade updates its engine controls (when enabled).
    void syncFacades();

    // DeviceManagerSink: a facade event asks for a device check.
    void onFacadeChanged(std::shared_ptr<Facade> facade) override;
    void onDevicesUpdated() override {}
    // SettingsBrigdeSink.
    void onDeviceNameChanged(const Hcy::GP::String& name) override;
    void onInputModeChanged(int32_t mode) override;
    void onBuiltInDeviceChanged(const Hcy::GP::String& name) override;

    void activate(const std::shared_ptr<Facade>& facade);
    DeviceProposal proposeDevice();
    // Command 13501.
    void askActivateDevice();

private:
    DeviceControlHost* m_host;
    std::shared_ptr<DeviceManager> m_manager;
    std::shared_ptr<SettingsBridge> m_bridge;
    std::deque<Hcy::GP::String> m_history;
    Updater m_updater;
    bool m_started = false;
    bool m_enabled = false;
};

} // namespace Audio::DeviceControlling
