#pragma once
// Automatic controller configuration: when a supported controller is
// plugged in, a device of the right type is created for it (or an existing
// one without a port reused) and the new port becomes its input, without a
// visit to the controller preferences. The table of port keys (transport
// kind, vendor id, product id) is filled by the device manager at start-up.
//
// Threads: ports arrive on any thread; they are only looked up here (under
// the table's lock) and the work is posted to the GUI thread, so devices
// are created and connected only there.

#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

class DeviceIOManager;

class DeviceIOAutoConfig {
public:
    struct Value {
        Hcy::GP::String deviceType; // registered name of the type to create
        int32_t maxDevices = 1;     // how many may be created automatically
    };
    using Key = std::tuple<int32_t, int32_t, int32_t>; // kind, id1, id2

    DeviceIOAutoConfig(DeviceIOManager* manager, bool enabled);
    ~DeviceIOAutoConfig();
    DeviceIOAutoConfig(const DeviceIOAutoConfig&) = delete;
    DeviceIOAutoConfig& operator=(const DeviceIOAutoConfig&) = delete;

    // False (the existing entry kept) when the key is already there.
    bool registerEntry(int32_t kind, int32_t id1, int32_t id2, const Hcy::GP::String& deviceType,
                       int32_t maxDevices);
    // With rescanNow the ports present now are configured at once.
    void setEnabled(bool enabled, bool rescanNow);
    bool isEnabled() const;
    // Configures every known port of every entry (GUI thread); does nothing
    // when a rescan is already running.
    void rescan();

    // Any thread. False while disabled; otherwise true, and for a key in
    // the table the port's configuration is posted to the GUI thread.
    bool onPortAdded(const DeviceIOPort& port);
    bool onPortRemoved(const DeviceIOPort& port);

    // GUI thread: gives an arrived port to a new device of the entry's type
    // (while fewer than maxDevices exist and all of them are connected) or
    // to the first of its devices without a port; otherwise the port stays
    // unassigned. Nothing for a removed port, one already in use, or one no
    // longer listed with this key under its id (gone, or replaced, after
    // the arrival was posted).
    void configurePort(const Value& entry, const DeviceIOPort& port, bool arrived);

private:
    bool post(const DeviceIOPort& port, bool arrived);

    mutable Hcy::GP::CriticalSection m_lock;
    bool m_enabled;
    bool m_rescanning = false;
    DeviceIOManager* m_manager;
    std::map<Key, Value> m_entries;
    // Posted work holds this weakly: once the object is gone it does nothing.
    std::shared_ptr<DeviceIOAutoConfig*> m_self;
};
