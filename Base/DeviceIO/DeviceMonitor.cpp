#include "Base/DeviceIO/DeviceMonitor.h"

#include "libs/hwl/UsbBus.h"

#include <atomic>

namespace DeviceIO::DeviceMonitoring {

namespace {
std::atomic<DeviceMonitor*> g_instance{nullptr};

DeviceInfo infoOf(const Hcy::HWL2::UsbDeviceEntry& entry)
{
    DeviceInfo info;
    info.properties = usbDeviceProperties(entry.vendorId, entry.productId);
    info.id = Hcy::GP::toWideString(entry.path);
    return info;
}
} // namespace

DeviceProperties usbDeviceProperties(uint16_t vendorId, uint16_t productId)
{
    return {{"s_deviceclass", Hcy::GP::String(u"usb")}, {"u_vendorid", uint32_t(vendorId)},
            {"u_productid", uint32_t(productId)}};
}

struct DeviceMonitor::BusFollower : Hcy::HWL2::UsbBusListener {
    DeviceMonitor* monitor = nullptr;
    void onUsbDeviceArrived(const Hcy::HWL2::UsbDeviceEntry& device) override { monitor->deviceAdded(infoOf(device)); }
    void onUsbDeviceRemoved(const std::string& path) override { monitor->deviceRemoved(Hcy::GP::toWideString(path)); }
};

DeviceMonitor::DeviceMonitor(Hcy::HWL2::UsbBus* bus)
    : m_bus(bus ? bus : &Hcy::HWL2::usbBus()), m_follower(std::make_unique<BusFollower>())
{
    g_instance.store(this, std::memory_order_release);
    m_follower->monitor = this;
    std::vector<Hcy::HWL2::UsbDeviceEntry> present;
    if (m_bus->listDevices(present))
        for (const auto& entry : present) deviceAdded(infoOf(entry));
    m_bus->addListener(m_follower.get());
}

DeviceMonitor::~DeviceMonitor()
{
    m_bus->removeListener(m_follower.get());
    DeviceMonitor* self = this;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

DeviceMonitor* DeviceMonitor::instance() { return g_instance.load(std::memory_order_acquire); }

void DeviceMonitor::addSink(DeviceMonitorSink* sink, const DeviceProperties& filter)
{
    if (!sink) return;
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    m_sinks[filter].insert(sink);
}

void DeviceMonitor::removeSink(DeviceMonitorSink* sink)
{
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    for (auto& entry : m_sinks) entry.second.erase(sink);
}

void DeviceMonitor::announceDevices(DeviceMonitorSink* sink)
{
    std::vector<DeviceInfo> devices;
    listDevices(devices);
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    for (const DeviceInfo& device : devices) {
        auto it = m_sinks.find(device.properties);
        if (it == m_sinks.end() || !it->second.count(sink)) continue;
        sink->onDeviceEvent(device);
        sink->onDeviceAdded(device);
    }
}

void DeviceMonitor::listDevices(std::vector<DeviceInfo>& out) const
{
    std::lock_guard<std::mutex> hold(m_deviceLock);
    for (const auto& entry : m_devices) out.push_back(entry.second);
}

void DeviceMonitor::deviceAdded(const DeviceInfo& device)
{
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        if (!m_devices.emplace(device.id, device).second) return;
    }
    notifySinks(device, true);
}

void DeviceMonitor::deviceRemoved(const Hcy::GP::String& id)
{
    DeviceInfo gone;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        auto it = m_devices.find(id);
        if (it == m_devices.end()) return;
        gone = it->second;
        m_devices.erase(it);
    }
    notifySinks(gone, false);
}

void DeviceMonitor::notifySinks(const DeviceInfo& device, bool added)
{
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    auto it = m_sinks.find(device.properties);
    if (it == m_sinks.end()) return;
    // A copy: a sink told may take itself (or another) out of the set.
    const std::set<DeviceMonitorSink*> sinks = it->second;
    for (DeviceMonitorSink* sink : sinks) {
        if (!it->second.count(sink)) continue;
        sink->onDeviceEvent(device);
        if (added) sink->onDeviceAdded(device);
        else sink->onDeviceRemoved(device);
    }
}

} // namespace DeviceIO::DeviceMonitoring
