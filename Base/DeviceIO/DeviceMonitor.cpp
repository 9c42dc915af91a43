/*
 * Turns listings of the USB bus into arrivals and removals and passes them to the sinks registered
 * for them. A word from the bus becomes a scan request; the scan is compared with the known ids,
 * and the resulting batch of changes goes through a queue to the GUI thread, or is delivered
 * directly when there is no channel or no scan thread. Delivery updates the device list first and
 * tells the sinks afterwards. The known ids belong to scanning and the device list to delivery, so
 * the two may differ while a batch is queued.
 */
#include "Base/DeviceIO/DeviceMonitor.h"

#include "Base/Utils/Log.h"
#include "libs/gp/GuiThreadChannel.h"
#include "libs/gp/Thread.h"
#include "libs/hwl/UsbBus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>

namespace DeviceIO::DeviceMonitoring {

namespace {
std::atomic<DeviceMonitor*> g_instance{nullptr};
std::atomic<DeviceMonitor::FirstScanHook> g_firstScanHook{nullptr};
} // namespace

DeviceProperties usbDeviceProperties(uint16_t vendorId, uint16_t productId)
{
    // Sinks are found by comparing whole property maps, so a filter has to hold the same keys and
    // value types as built here.
    return {{"s_deviceclass", Hcy::GP::String(u"usb")}, {"u_vendorid", uint32_t(vendorId)},
            {"u_productid", uint32_t(productId)}};
}

DeviceInfo usbDeviceInfo(const Hcy::HWL2::UsbDeviceEntry& entry)
{
    DeviceInfo info;
    info.properties = usbDeviceProperties(entry.vendorId, entry.productId);
    // Port 3 on hub path "hubA" gives the id "hubA3".
    info.id = Hcy::GP::toWideString(entry.hubPath.empty() ? entry.path
                                                          : entry.hubPath + std::to_string(entry.port));
    return info;
}

void logUsbDevices(const std::vector<DeviceInfo>& devices)
{
    writeLog(kLogInfo, "USB devices found at start: " + std::to_string(devices.size()));
    for (const DeviceInfo& device : devices) {
        // A property that is missing or holds a text counts as 0 and is logged as 0000.
        auto number = [&](const char* key) {
            auto it = device.properties.find(key);
            return it != device.properties.end() && std::holds_alternative<uint32_t>(it->second)
                       ? std::get<uint32_t>(it->second)
                       : 0u;
        };
        char ids[40];
        std::snprintf(ids, sizeof ids, "%04x:%04x", number("u_vendorid"), number("u_productid"));
        writeLog(kLogInfo, std::string("USB device ") + ids + " at " + Hcy::GP::toUtf8(device.id));
    }
}

// Example: known {A, B, D} and scan {B, C}. A is passed over as gone, B matches, C is new, and D
// is left for the tail loop. Changes gain C added, A removed, D removed, and known ends as {B, C}.
void reconcileDevices(const DeviceScan& scan, std::set<Hcy::GP::String>& known, std::vector<DeviceChange>& changes)
{
    // Both are ordered by id: one walk side by side finds what is new and
    // what is gone (a device list is compared on every device change).
    std::vector<std::set<Hcy::GP::String>::iterator> gone;
    auto k = known.begin();
    // The caller's vector may already hold changes; only those appended from here on belong to
    // this scan.
    const size_t firstChange = changes.size();
    for (auto s = scan.begin(); s != scan.end(); ++s) {
        while (k != known.end() && *k < s->first) gone.push_back(k++);
        if (k != known.end() && *k == s->first) {
            ++k;
            continue;
        }
        changes.push_back({true, s->second});
    }
    for (; k != known.end(); ++k) gone.push_back(k);
    // Has to run before the removals are appended, while everything from firstChange on is still
    // an arrival. Inserting into a set leaves the iterators in `gone` valid.
    for (size_t i = firstChange; i < changes.size(); ++i) known.insert(changes[i].device.id);
    for (auto it : gone) {
        DeviceChange removal;
        // The id is copied before the erase below destroys the string it comes from.
        removal.device.id = *it;
        changes.push_back(std::move(removal));
        known.erase(it);
    }
}

// The bus's words of arrivals and removals only ask for a scan: the scan
// decides what changed.
struct DeviceMonitor::BusFollower final : Hcy::HWL2::UsbBusListener {
    DeviceMonitor* monitor = nullptr;
    void onUsbDeviceArrived(const Hcy::HWL2::UsbDeviceEntry&) override { monitor->requestScan(); }
    void onUsbDeviceRemoved(const std::string&) override { monitor->requestScan(); }
};

// The scan thread: sleep, scan, wait for the trigger, again. The trigger is
// a flag, so any number of requests while it is set make one scan.
struct DeviceMonitor::Scanner : Hcy::GP::Thread {
    explicit Scanner(DeviceMonitor& monitor) : monitor(monitor) {}

    void run() override
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // Only stopping cuts the delay short. A request during it just sets the flag, which
            // brings one more scan after this one.
            if (wake.wait_for(hold, std::chrono::milliseconds(kScanDelayMs), [&] { return stopping; })) return;
            // Scanning and handing over run unlocked, so trigger() and stop() needn't wait for the
            // bus or the sinks.
            hold.unlock();
            std::vector<DeviceChange> changes;
            monitor.scanAndReconcile(changes);
            handOver(std::move(changes));
            hold.lock();
            // Taking the trigger resets it: what asked before now is served by
            // the scan that follows.
            wake.wait(hold, [&] { return stopping || triggered; });
            if (stopping) return;
            triggered = false;
        }
    }

    void trigger()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Set under the lock, so the scan thread can't miss it between testing its condition
            // and falling asleep.
            triggered = true;
        }
        wake.notify_all();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        // Joined with the lock released, since the scan thread has to take it again before it can
        // see the flag and return.
        join();
    }

    // To the GUI thread when it can be reached, else told here.
    void handOver(std::vector<DeviceChange> changes)
    {
        if (!channel) {
            monitor.deliver(changes);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(queueLock);
            queue.push_back(std::move(changes));
        }
        // A post that is lost is made up by the next one: each drains all.
        channel->post();
    }

    // GUI thread.
    void drain()
    {
        for (;;) {
            std::vector<DeviceChange> changes;
            {
                std::lock_guard<std::mutex> hold(queueLock);
                if (queue.empty()) return;
                // Batches leave in the order they were queued, so a removal can't overtake the
                // arrival before it. The lock is dropped before delivery, leaving the scan thread
                // free to queue while sinks run.
                changes = std::move(queue.front());
                queue.pop_front();
            }
            monitor.deliver(changes);
        }
    }

    DeviceMonitor& monitor;
    std::mutex lock;
    std::condition_variable wake;
    bool triggered = true; // the start asks for the second scan
    bool stopping = false;
    std::unique_ptr<Hcy::GP::GuiThreadChannel> channel;
    std::mutex queueLock;
    std::deque<std::vector<DeviceChange>> queue;
};

DeviceMonitor::DeviceMonitor(Hcy::HWL2::UsbBus* bus, Scanning scanning)
    : m_bus(bus ? bus : &Hcy::HWL2::usbBus()), m_follower(std::make_unique<BusFollower>())
{
    g_instance.store(this, std::memory_order_release);
    m_follower->monitor = this;
    if (scanning == Scanning::Immediate) {
        std::vector<DeviceChange> changes;
        scanAndReconcile(changes);
        deliver(changes);
    } else {
        m_scanner = std::make_unique<Scanner>(*this);
        Scanner* scanner = m_scanner.get();
        // Opened before the thread starts, because handOver reads the channel without a lock.
        m_scanner->channel = Hcy::GP::openGuiThreadChannel([scanner] { scanner->drain(); });
        m_scanner->start("Sorvane Device-Scan-Thread",
                         Hcy::GP::ThreadDefinitions::toOsPriority(Hcy::GP::ThreadDefinitions::ClassLowest));
    }
    // Comes last: a word from the bus leads straight into requestScan, which relies on m_scanner
    // being settled.
    m_bus->addListener(m_follower.get());
}

DeviceMonitor::~DeviceMonitor()
{
    m_bus->removeListener(m_follower.get());
    if (m_scanner) {
        // The thread has to end before the channel goes, as it may still post to it; the channel
        // in turn goes before the scanner its callback drains.
        m_scanner->stop();
        // Waits for a delivery that runs now; none runs afterwards.
        m_scanner->channel.reset();
        m_scanner.reset();
    }
    DeviceMonitor* self = this;
    // Clears the pointer only if it still names this monitor, so one constructed later stays
    // registered.
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

DeviceMonitor* DeviceMonitor::instance() { return g_instance.load(std::memory_order_acquire); }

void DeviceMonitor::setFirstScanHook(FirstScanHook hook) { g_firstScanHook.store(hook); }

uint64_t DeviceMonitor::scanCount() const { return m_scans.load(); }
uint64_t DeviceMonitor::failedScanCount() const { return m_failedScans.load(); }

void DeviceMonitor::requestScan()
{
    if (m_scanner) {
        m_scanner->trigger();
        return;
    }
    std::vector<DeviceChange> changes;
    scanAndReconcile(changes);
    // Delivered even when empty, because delivery is also what calls the first-scan hook.
    deliver(changes);
}

bool DeviceMonitor::scanAndReconcile(std::vector<DeviceChange>& changes)
{
    std::vector<Hcy::HWL2::UsbDeviceEntry> entries;
    const bool listed = m_bus->listDevices(entries);
    if (listed) {
        DeviceScan scan;
        for (const auto& entry : entries) {
            DeviceInfo info = usbDeviceInfo(entry);
            // Copied out first, since the record is moved into the map in the same call.
            Hcy::GP::String id = info.id;
            scan.emplace(std::move(id), std::move(info));
        }
        reconcileDevices(scan, m_knownIds, changes);
    } else {
        // A bus that cannot be listed says nothing of its devices: keep them.
        m_failedScans.fetch_add(1);
    }
    // Counts failed scans too, and counts before delivery, so the sinks may not have heard of a
    // counted scan yet.
    m_scans.fetch_add(1);
    return listed;
}

void DeviceMonitor::deliver(const std::vector<DeviceChange>& changes)
{
    for (const DeviceChange& change : changes) {
        if (change.added) deviceAdded(change.device);
        else deviceRemoved(change.device.id);
    }
    if (FirstScanHook hook = g_firstScanHook.load()) {
        // The flag is used up only when a hook is set, and the exchange lets just one delivery
        // call it.
        if (!m_firstScanTold.exchange(true)) {
            std::vector<DeviceInfo> devices;
            listDevices(devices);
            hook(devices);
        }
    }
}
void DeviceMonitor::addSink(DeviceMonitorSink* sink, const DeviceProperties& filter)
{
    if (!sink) return;
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    // Devices already present are not reported here; announceDevices does that.
    m_sinks[filter].insert(sink);
}

void DeviceMonitor::removeSink(DeviceMonitorSink* sink)
{
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    // Emptied sets stay in the map, because notifySinks may be holding an iterator to one while a
    // sink removes itself.
    for (auto& entry : m_sinks) entry.second.erase(sink);
}

void DeviceMonitor::announceDevices(DeviceMonitorSink* sink)
{
    std::vector<DeviceInfo> devices;
    // Copied before the sink lock is taken. The device lock is never held while taking the sink
    // lock, so a sink being told can call listDevices.
    listDevices(devices);
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    for (const DeviceInfo& device : devices) {
        auto it = m_sinks.find(device.properties);
        // Looked up afresh for each device, as the sink may have changed its registrations during
        // the previous call.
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
        // A removal carries only the id, so the stored record supplies the properties needed to
        // find the sinks.
        gone = it->second;
        m_devices.erase(it);
    }
    notifySinks(gone, false);
}

void DeviceMonitor::notifySinks(const DeviceInfo& device, bool added)
{
    // Held while the sinks are told, so removeSink on another thread returns only after the round
    // is over.
    std::lock_guard<std::recursive_mutex> hold(m_sinkLock);
    auto it = m_sinks.find(device.properties);
    if (it == m_sinks.end()) return;
    // A copy: a sink told may take itself (or another) out of the set.
    const std::set<DeviceMonitorSink*> sinks = it->second;
    for (DeviceMonitorSink* sink : sinks) {
        // Skips a sink that an earlier one removed during this round; a sink added meanwhile is
        // not in the copy and isn't told.
        if (!it->second.count(sink)) continue;
        sink->onDeviceEvent(device);
        if (added) sink->onDeviceAdded(device);
        else sink->onDeviceRemoved(device);
    }
}

} // namespace DeviceIO::DeviceMonitoring
