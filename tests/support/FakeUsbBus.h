#pragma once
// A USB bus for tests: devices are plugged in and out by the test, every
// control transfer is recorded, and each device keeps a register file: an
// OUT transfer stores its bytes under (request, value, index), an IN transfer
// reads them back (or fails when nothing was stored), so a device behaves
// like hardware that remembers its switches.

#include "libs/hwl/UsbBus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace TestSupport {

struct UsbRequest {
    std::string path;
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data; // what was sent (OUT) or asked for (IN, zeros)
    bool in() const { return (requestType & 0x80) != 0; }
};

class FakeUsbBus : public Hcy::HWL2::UsbBus {
public:
    using Key = std::tuple<uint8_t, uint16_t, uint16_t>;

    FakeUsbBus() { Hcy::HWL2::setUsbBus(this); }
    ~FakeUsbBus() override { Hcy::HWL2::setUsbBus(nullptr); }

    static Hcy::HWL2::UsbDeviceEntry entry(const std::string& path, uint16_t vendor, uint16_t product)
    {
        Hcy::HWL2::UsbDeviceEntry e;
        e.path = path;
        e.devNode = "/dev/fake" + path;
        e.vendorId = vendor;
        e.productId = product;
        return e;
    }

    // A device on port `port` of the hub at `hubPath` (a hub's own path; its
    // devices' paths lie below it).
    static Hcy::HWL2::UsbDeviceEntry onHub(const std::string& hubPath, uint32_t port, uint16_t vendor,
                                            uint16_t product)
    {
        Hcy::HWL2::UsbDeviceEntry e = entry(hubPath + "/" + std::to_string(port), vendor, product);
        e.hubPath = hubPath + "/";
        e.port = port;
        return e;
    }

    // Plugs a device in and tells the listeners.
    void plug(const Hcy::HWL2::UsbDeviceEntry& device)
    {
        addPresent(device);
        const auto listeners = m_listeners;
        for (auto* l : listeners) l->onUsbDeviceArrived(device);
    }
    void unplug(const std::string& path)
    {
        removeQuietly(path);
        const auto listeners = m_listeners;
        for (auto* l : listeners) l->onUsbDeviceRemoved(path);
    }
    // Unplugs a hub: it and everything below it go, the listeners hear of
    // the hub alone.
    void unplugHub(const std::string& hubPath)
    {
        {
            std::lock_guard<std::mutex> hold(m_devicesLock);
            m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                           [&](const Hcy::HWL2::UsbDeviceEntry& d) {
                                               return d.path == hubPath || d.path.rfind(hubPath + "/", 0) == 0;
                                           }),
                            m_devices.end());
        }
        const auto listeners = m_listeners;
        for (auto* l : listeners) l->onUsbDeviceRemoved(hubPath);
    }
    // A device present from the start (no arrival told).
    void addPresent(const Hcy::HWL2::UsbDeviceEntry& device)
    {
        std::lock_guard<std::mutex> hold(m_devicesLock);
        m_devices.push_back(device);
    }
    // Takes a device away without telling anyone.
    void removeQuietly(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(m_devicesLock);
        m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                       [&](const Hcy::HWL2::UsbDeviceEntry& d) { return d.path == path; }),
                        m_devices.end());
    }

    // Listing: counted; fails while failList is set; while holdList is set a
    // listing waits in the middle (listWaiting() says so) until released.
    std::atomic<int> listCalls{0};
    std::atomic<bool> failList{false};
    void holdListings()
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        m_hold = true;
    }
    void releaseListings()
    {
        {
            std::lock_guard<std::mutex> hold(m_gateLock);
            m_hold = false;
        }
        m_gate.notify_all();
    }
    bool listWaiting()
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        return m_waiting;
    }

    std::map<Key, std::vector<uint8_t>>& registers(const std::string& path) { return m_registers[path]; }
    void setRegister(const std::string& path, uint8_t request, uint16_t value, std::vector<uint8_t> bytes)
    {
        m_registers[path][Key(request, value, 0)] = std::move(bytes);
    }
    // The last byte written under that register, or -1.
    int registerByte(const std::string& path, uint8_t request, uint16_t value, size_t at = 0)
    {
        auto& regs = m_registers[path];
        auto it = regs.find(Key(request, value, 0));
        return it == regs.end() || it->second.size() <= at ? -1 : it->second[at];
    }
    size_t outRequestCount() const
    {
        return size_t(std::count_if(requests.begin(), requests.end(), [](const UsbRequest& r) { return !r.in(); }));
    }

    bool listDevices(std::vector<Hcy::HWL2::UsbDeviceEntry>& out) override
    {
        ++listCalls;
        {
            std::unique_lock<std::mutex> hold(m_gateLock);
            m_waiting = m_hold;
            m_gate.wait(hold, [&] { return !m_hold; });
            m_waiting = false;
        }
        if (failList) return false;
        std::lock_guard<std::mutex> hold(m_devicesLock);
        out = m_devices;
        return true;
    }
    std::unique_ptr<Hcy::HWL2::UsbConnection> open(const Hcy::HWL2::UsbDeviceEntry& device) override
    {
        if (refuseOpen) return nullptr;
        return std::make_unique<Connection>(*this, device.path);
    }
    void addListener(Hcy::HWL2::UsbBusListener* listener) override
    {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            m_listeners.push_back(listener);
    }
    void removeListener(Hcy::HWL2::UsbBusListener* listener) override
    {
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    }
    size_t listenerCount() const { return m_listeners.size(); }

    std::vector<UsbRequest> requests;
    bool refuseOpen = false;

private:
    class Connection : public Hcy::HWL2::UsbConnection {
    public:
        Connection(FakeUsbBus& bus, std::string path) : m_bus(bus), m_path(std::move(path)) {}
        int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                            uint16_t length, uint32_t) override
        {
            UsbRequest r{m_path, requestType, request, value, index, {}};
            auto& regs = m_bus.m_registers[m_path];
            const Key key(request, value, index);
            if (r.in()) {
                r.data.assign(length, 0);
                m_bus.requests.push_back(r);
                auto it = regs.find(key);
                if (it == regs.end()) return -1;
                const size_t n = std::min<size_t>(length, it->second.size());
                std::copy_n(it->second.begin(), n, data);
                return int(n);
            }
            r.data.assign(data, data + length);
            m_bus.requests.push_back(r);
            regs[key] = r.data;
            return length;
        }

    private:
        FakeUsbBus& m_bus;
        std::string m_path;
    };

    std::mutex m_devicesLock;
    std::vector<Hcy::HWL2::UsbDeviceEntry> m_devices;
    std::vector<Hcy::HWL2::UsbBusListener*> m_listeners;
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_hold = false;
    bool m_waiting = false;
    std::map<std::string, std::map<Key, std::vector<uint8_t>>> m_registers;
};

} // namespace TestSupport
