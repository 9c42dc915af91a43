#include "libs/gp/DeviceNotification.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "libs/gp/DeviceNotificationLinux.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Volumes.h"

namespace Hcy::GP {

namespace {

// The listener list and its lock exist from program load to exit. The lock is
// recursive: listeners add and remove listeners while they are told.
struct NotificationState {
    std::recursive_mutex lock;
    std::vector<DeviceNotificationListener*> listeners;
    bool enabled = true;
    bool started = false;
    DeviceWatcherLinux* watcher = nullptr;
    int watchIntervalMs = 1000;
};

NotificationState& state()
{
    static NotificationState s;
    return s;
}

// Calls `tell` for every listener in list order. When the listener at the
// current position went away during its calls, the same position is visited
// again, so the listener that moved up into it is not skipped.
template <class Tell>
void visitListeners(Tell tell)
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    for (size_t i = 0; i < s.listeners.size();) {
        DeviceNotificationListener* listener = s.listeners[i];
        tell(listener, [&] { return i < s.listeners.size() && s.listeners[i] == listener; });
        if (i < s.listeners.size() && s.listeners[i] == listener) ++i;
    }
}

int libraryAnchor;   // its address names this copy of the library

} // namespace

void DeviceNotificationListener::onDeviceChange(uint32_t) {}
void DeviceNotificationListener::onDeviceInterfaceChange(uint32_t, const DeviceInterfaceRecord&) {}
void DeviceNotificationListener::onVolumeChange(uint32_t, const char16_t*) {}

void DeviceNotificationHelper::onVolumeChange(uint32_t removed, const char16_t* volume)
{
    if (!volume) return;
    VolumeInfo info;
    info.name = volume;
    info.kind = VolumeKindUnknown;
    info.letter = 0;
    notifyVolumeChange(removed, info);
}

DeviceNotificationHelper& libraryDeviceNotificationHelper()
{
    static DeviceNotificationHelper helper;
    return helper;
}

void setDeviceNotificationEnabled(bool enabled)
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    s.enabled = enabled;
}

bool deviceNotificationEnabled()
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    return s.enabled;
}

void addDeviceNotificationListener(DeviceNotificationListener* listener)
{
    if (!listener) return;
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    if (!s.enabled) return;
    s.listeners.push_back(listener);
}

void removeDeviceNotificationListener(DeviceNotificationListener* listener)
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    if (!s.enabled) return;
    auto it = std::find(s.listeners.begin(), s.listeners.end(), listener);
    if (it != s.listeners.end()) s.listeners.erase(it);
}

String deviceNotificationWindowTitle(uint32_t code)
{
    String title = u"Hcy-";
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint8_t byte = uint8_t(code >> shift);
        title.push_back(byte < 32 ? u'?' : char16_t(byte));
    }
    title += u"-DeviceNotificationWindow";
    return title;
}

std::string deviceNotificationClassName()
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "HcyDeviceNotificationWndClass%p",
                  static_cast<void*>(&libraryAnchor));
    return buffer;
}

bool createDeviceNotificationWindow()
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    if (s.watcher) return true;
    auto* watcher = new DeviceWatcherLinux(getVolumeSources(), s.watchIntervalMs);
    if (!watcher->start(toUtf8(deviceNotificationWindowTitle(getApplicationCode())))) {
        delete watcher;
        return false;
    }
    s.watcher = watcher;
    return true;
}

void destroyDeviceNotificationWindow()
{
    DeviceWatcherLinux* watcher = nullptr;
    {
        NotificationState& s = state();
        std::lock_guard lock(s.lock);
        watcher = s.watcher;
        s.watcher = nullptr;
    }
    // Stopped outside the lock: a delivery running on this (GUI) thread
    // never waits for it, but the watcher's own hand-over takes no part in it.
    if (watcher) {
        watcher->stop();
        delete watcher;
    }
}

bool startDeviceNotification()
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    if (s.started) return true;
    if (!createDeviceNotificationWindow()) return false;
    s.started = true;
    return true;
}

void stopDeviceNotification()
{
    {
        NotificationState& s = state();
        std::lock_guard lock(s.lock);
        if (!s.started) return;
        s.started = false;
    }
    destroyDeviceNotificationWindow();
}

bool deviceNotificationStarted()
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    return s.started;
}

void setDeviceWatchInterval(int milliseconds)
{
    NotificationState& s = state();
    std::lock_guard lock(s.lock);
    s.watchIntervalMs = std::max(1, milliseconds);
}

void dispatchVolumeBroadcast(uint32_t removed, const std::vector<String>& volumes)
{
    for (const String& volume : volumes) {
        visitListeners([&](DeviceNotificationListener* l, auto) { l->onVolumeChange(removed, volume.c_str()); });
    }
}

void dispatchDeviceInterfaceBroadcast(uint32_t removed, const DeviceInterfaceRecord& record)
{
    visitListeners([&](DeviceNotificationListener* l, auto stillThere) {
        l->onDeviceChange(removed);
        // A listener that removed itself in onDeviceChange hears no more.
        if (stillThere()) l->onDeviceInterfaceChange(removed, record);
    });
}

void dispatchDeviceBroadcast(uint32_t removed)
{
    visitListeners([&](DeviceNotificationListener* l, auto) { l->onDeviceChange(removed); });
}

} // namespace Hcy::GP
