#include "libs/gp/DeviceNotificationLinux.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "libs/gp/DeviceNotification.h"
#include "libs/gp/GuiThreadChannel.h"
#include "libs/gp/VolumesLinux.h"

namespace Hcy::GP {

namespace {

struct PendingEvent {
    enum Type { Volume, DeviceInterface } type = Volume;
    uint32_t removed = 0;
    String volume;
    DeviceInterfaceRecord record;
};

// A mount is the same volume while both its id and its mount point stay.
using MountKey = std::pair<uint32_t, std::string>;

std::set<MountKey> keysOf(const std::vector<VolumesLinux::MountEntry>& mounts)
{
    std::set<MountKey> keys;
    for (const auto& m : mounts) keys.emplace(m.mountId, m.mountPoint);
    return keys;
}

// Mount points are paths: kept byte for byte, valid UTF-8 or not.
String wideFromNative(const std::string& path)
{
    return pathFromNative(path);
}

} // namespace

struct DeviceWatcherLinux::Impl {
    VolumeSources sources;
    int intervalMs = 1000;
    int wakeFd = -1;
    int mountFd = -1;
    struct udev* udev = nullptr;
    struct udev_monitor* monitor = nullptr;
    std::set<MountKey> known;

    std::mutex pendingLock;
    std::deque<PendingEvent> pending;
    std::unique_ptr<GuiThreadChannel> target;

    void closeSources()
    {
        if (monitor) udev_monitor_unref(monitor);
        if (udev) udev_unref(udev);
        monitor = nullptr;
        udev = nullptr;
        if (mountFd >= 0) ::close(mountFd);
        if (wakeFd >= 0) ::close(wakeFd);
        mountFd = wakeFd = -1;
    }

    void handOver(std::vector<PendingEvent>&& events)
    {
        if (events.empty()) return;
        {
            std::lock_guard lock(pendingLock);
            for (auto& e : events) pending.push_back(std::move(e));
        }
        // One command drains everything queued, so a post that fails now
        // is made good by the next one.
        if (target) target->post();
    }

    // Watcher thread: compares the mount table with the last snapshot.
    void rereadMounts()
    {
        std::vector<VolumesLinux::MountEntry> mounts;
        if (!VolumesLinux::readVolumeMounts(sources, mounts)) return;
        std::set<MountKey> now = keysOf(mounts);
        std::vector<PendingEvent> events;
        for (const auto& k : known) {
            if (!now.count(k)) {
                PendingEvent e;
                e.removed = 1;
                e.volume = wideFromNative(k.second);
                events.push_back(std::move(e));
            }
        }
        // Arrivals in table order.
        for (const auto& m : mounts) {
            if (!known.count(MountKey(m.mountId, m.mountPoint))) {
                PendingEvent e;
                e.removed = 0;
                e.volume = wideFromNative(m.mountPoint);
                events.push_back(std::move(e));
            }
        }
        known = std::move(now);
        handOver(std::move(events));
    }

    // Watcher thread: one device from the udev monitor.
    void readDevice()
    {
        struct udev_device* dev = udev_monitor_receive_device(monitor);
        if (!dev) return;
        const char* action = udev_device_get_action(dev);
        std::string act = action ? action : "";
        // A disc inserted into or taken out of an optical drive changes the
        // drive's volume (its entry stays, what it holds does not).
        const char* cdrom = udev_device_get_property_value(dev, "ID_CDROM");
        const char* node = udev_device_get_devnode(dev);
        if (act == "change" && cdrom && std::string(cdrom) == "1" && node) {
            PendingEvent e;
            e.removed = 0;
            e.volume = wideFromNative(node);
            std::vector<PendingEvent> events;
            events.push_back(std::move(e));
            handOver(std::move(events));
        } else if (act == "add" || act == "remove") {
            auto text = [](const char* s) { return std::string(s ? s : ""); };
            PendingEvent e;
            e.type = PendingEvent::DeviceInterface;
            e.removed = act == "remove" ? 1 : 0;
            e.record.subsystem = text(udev_device_get_subsystem(dev));
            e.record.deviceType = text(udev_device_get_devtype(dev));
            e.record.sysPath = text(udev_device_get_syspath(dev));
            e.record.devNode = text(udev_device_get_devnode(dev));
            std::vector<PendingEvent> events;
            events.push_back(std::move(e));
            handOver(std::move(events));
        }
        udev_device_unref(dev);
    }
};

DeviceWatcherLinux::DeviceWatcherLinux(const VolumeSources& sources, int intervalMs)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->sources = sources;
    m_impl->intervalMs = intervalMs;
}

DeviceWatcherLinux::~DeviceWatcherLinux()
{
    stop();
}

bool DeviceWatcherLinux::start(const std::string& name)
{
    Impl& d = *m_impl;
    std::vector<VolumesLinux::MountEntry> mounts;
    if (!VolumesLinux::readVolumeMounts(d.sources, mounts)) return false;
    d.known = keysOf(mounts);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) return false;
    // The kernel's mount table signals changes with POLLPRI; a plain file
    // never does and is reread on the interval.
    d.mountFd = ::open(d.sources.mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.sources.useUdev) {
        // Without a udev daemon (containers) the monitor simply stays quiet;
        // without netlink access it cannot be made and volumes are still
        // followed through the mount table.
        d.udev = udev_new();
        if (d.udev) d.monitor = udev_monitor_new_from_netlink(d.udev, "udev");
        if (d.monitor && udev_monitor_enable_receiving(d.monitor) < 0) {
            udev_monitor_unref(d.monitor);
            d.monitor = nullptr;
        }
    }
    // Deliveries run on the GUI thread; without a GUI queue registered
    // nothing is handed over (the watcher still keeps its snapshot).
    d.target = openGuiThreadChannel([this] { deliverPending(); });
    clearAbort();
    if (!Thread::start(name, PriorityNormal)) {
        d.target.reset();
        d.closeSources();
        return false;
    }
    return true;
}

void DeviceWatcherLinux::stop()
{
    Impl& d = *m_impl;
    if (isRunning() || hasEnded()) {
        requestAbort();
        wake();
        join();
    }
    // After this no delivery reaches us.
    d.target.reset();
    d.closeSources();
    std::lock_guard lock(d.pendingLock);
    d.pending.clear();
}

void DeviceWatcherLinux::wake()
{
    if (m_impl->wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t written = ::write(m_impl->wakeFd, &one, sizeof one);
        (void)written;
    }
}

void DeviceWatcherLinux::run()
{
    Impl& d = *m_impl;
    while (!isAbortRequested()) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{d.wakeFd, POLLIN, 0};
        int mountIndex = -1, udevIndex = -1;
        if (d.mountFd >= 0) {
            mountIndex = int(count);
            fds[count++] = pollfd{d.mountFd, POLLPRI, 0};
        }
        if (d.monitor) {
            udevIndex = int(count);
            fds[count++] = pollfd{udev_monitor_get_fd(d.monitor), POLLIN, 0};
        }
        int ready = ::poll(fds, count, d.intervalMs);
        if (ready < 0 && errno != EINTR) break;
        if (isAbortRequested()) break;
        bool reread = ready == 0;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t value;
            ssize_t got = ::read(d.wakeFd, &value, sizeof value);
            (void)got;
            reread = true;
        }
        if (ready > 0 && mountIndex >= 0 && (fds[mountIndex].revents & (POLLPRI | POLLERR)))
            reread = true;
        if (ready > 0 && udevIndex >= 0 && (fds[udevIndex].revents & POLLIN)) d.readDevice();
        // Reread on a signalled change, on a wake and on every interval.
        if (reread) d.rereadMounts();
    }
    setFinished();
}

void DeviceWatcherLinux::deliverPending()
{
    Impl& d = *m_impl;
    std::deque<PendingEvent> events;
    {
        std::lock_guard lock(d.pendingLock);
        events.swap(d.pending);
    }
    for (const PendingEvent& e : events) {
        if (e.type == PendingEvent::Volume) dispatchVolumeBroadcast(e.removed, {e.volume});
        else dispatchDeviceInterfaceBroadcast(e.removed, e.record);
    }
}

} // namespace Hcy::GP
