#pragma once
// Device-arrival notification: listeners told of devices and volumes that
// arrive or go away.
//
// A watcher thread follows the mount table and a udev monitor; what it sees
// is handed to the GUI thread through a GuiThreadChannel (the windowing
// layer registers the factory when it creates its queue) and told to the
// listeners there, one notification at a time, under the notification lock.
// The lock is recursive, so a listener may add or remove listeners while it
// is being told.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/String.h"

namespace Hcy::GP {

// A device interface that arrived or went away, as udev reports it.
struct DeviceInterfaceRecord {
    std::string subsystem;    // "hidraw", "usb", "sound", "block", ...
    std::string deviceType;   // udev's device type ("usb_device", "disk", ...); may be empty
    std::string sysPath;      // "/sys/devices/..."
    std::string devNode;      // "/dev/..."; empty for devices without a node
};

class DeviceNotificationListener {
public:
    // removed: 1 for a removal, 0 for an arrival. All run on the GUI thread.
    virtual void onDeviceChange(uint32_t removed);
    virtual void onDeviceInterfaceChange(uint32_t removed, const DeviceInterfaceRecord& record);
    // volume: the mount point, zero-terminated.
    virtual void onVolumeChange(uint32_t removed, const char16_t* volume);

protected:
    ~DeviceNotificationListener() = default;
};

// Forwards volume changes into the volume table (notifyVolumeChange).
class DeviceNotificationHelper : public DeviceNotificationListener {
public:
    void onVolumeChange(uint32_t removed, const char16_t* volume) override;
};
// The library's instance, registered by startVolumes.
DeviceNotificationHelper& libraryDeviceNotificationHelper();

// The library switch (on in this program); while off, adding and removing
// listeners does nothing and startDeviceNotification is not called.
void setDeviceNotificationEnabled(bool enabled);
bool deviceNotificationEnabled();

// A listener may be registered more than once; removal takes its first
// registration.
void addDeviceNotificationListener(DeviceNotificationListener* listener);
void removeDeviceNotificationListener(DeviceNotificationListener* listener);

// "Hcy-XXXX-DeviceNotificationWindow" for the application's four-character
// code, most significant byte first (bytes below 32 as "?"). The watcher
// thread carries this name.
String deviceNotificationWindowTitle(uint32_t code);
// "HcyDeviceNotificationWndClass" followed by the address of a variable of
// this copy of the library.
std::string deviceNotificationClassName();

// Library start-up and exit. Start must run on the GUI thread, after its
// event queue exists and registered its channel factory (GuiThreadChannel.h);
// false when the watcher cannot be set up.
bool startDeviceNotification();
void stopDeviceNotification();
bool deviceNotificationStarted();
// The parts of start and stop that set up and tear down the GUI-thread
// target and the watcher thread.
bool createDeviceNotificationWindow();
void destroyDeviceNotificationWindow();

// How often the watcher rereads a mount table that does not signal changes
// (a plain file in tests); /proc/self/mountinfo signals them itself and is
// reread at the latest after this time as well. Default 1000 ms.
void setDeviceWatchInterval(int milliseconds);

// ---- delivery, on the GUI thread ----------------------------------------------
// Every listener's onVolumeChange for each volume, in order.
void dispatchVolumeBroadcast(uint32_t removed, const std::vector<String>& volumes);
// Every listener's onDeviceChange, then onDeviceInterfaceChange. A listener
// that removes itself is not called again and the one that moves up into its
// place is not skipped.
void dispatchDeviceInterfaceBroadcast(uint32_t removed, const DeviceInterfaceRecord& record);
// Every listener's onDeviceChange.
void dispatchDeviceBroadcast(uint32_t removed);

} // namespace Hcy::GP
