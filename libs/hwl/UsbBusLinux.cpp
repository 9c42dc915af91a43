/*
 * Lists USB devices through udev, opens them for control transfers through libusb, and passes
 * arrivals and removals on to listeners. Listing and arrival build their records with the same
 * helper, so a device looks alike whichever way it is found. Opening a device creates the libusb
 * context on first need, while adding the first listener hooks the bus into the base library's
 * notifications. Connections use that shared context, so they must be destroyed before the bus,
 * whose destructor ends it.
 */
#include "libs/hwl/UsbBusLinux.h"

#include "libs/gp/DeviceNotification.h"

#include <libudev.h>
#include <libusb.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Hcy::HWL2 {

namespace {

// Returns 0 for a missing or unusable attribute, so 0 means "not known" here; the text "17f0"
// gives 0x17F0.
uint16_t hexAttribute(struct udev_device* device, const char* name)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    if (!text) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    // Anything but four hex digits is no id.
    if (end == text || value > 0xFFFF) return 0;
    return uint16_t(value);
}

// The hub a device hangs on and its port there.
void placeOf(struct udev_device* device, UsbDeviceEntry& out)
{
    // Both parent lookups return borrowed pointers that live as long as the device, so they must
    // not be unreferenced. A root hub has no usb_device above it and falls back to its direct
    // parent.
    struct udev_device* hub = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    struct udev_device* holder = hub ? hub : udev_device_get_parent(device);
    const char* holderPath = holder ? udev_device_get_syspath(holder) : nullptr;
    usbPlaceFromAttributes(holderPath ? holderPath : "", hub != nullptr,
                           udev_device_get_sysattr_value(device, "devpath"),
                           udev_device_get_sysattr_value(device, "busnum"), out);
}

bool entryFrom(struct udev_device* device, UsbDeviceEntry& out)
{
    const char* type = udev_device_get_devtype(device);
    // The "usb" subsystem also holds interfaces, which are turned away here.
    if (!type || std::string(type) != "usb_device") return false;
    const char* path = udev_device_get_syspath(device);
    if (!path) return false;
    // The texts belong to the udev device, so they are copied before the caller releases it.
    out.path = path;
    const char* node = udev_device_get_devnode(device);
    out.devNode = node ? node : "";
    out.vendorId = hexAttribute(device, "idVendor");
    out.productId = hexAttribute(device, "idProduct");
    // An unknown place does not reject the device; the entry just keeps an empty hubPath and port
    // 0.
    placeOf(device, out);
    return true;
}

// libusb's handle on a descriptor we opened ourselves: libusb_close does not
// close the descriptor, so the connection does.
class LibusbConnection : public UsbConnection {
public:
    LibusbConnection(libusb_device_handle* handle, int fd) : m_handle(handle), m_fd(fd) {}
    ~LibusbConnection() override
    {
        // libusb needs the wrapped descriptor until its handle is closed, so the handle goes
        // first.
        libusb_close(m_handle);
        ::close(m_fd);
    }
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, uint32_t timeoutMs) override
    {
        // libusb treats a timeout of 0 as no limit.
        return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
    }

private:
    libusb_device_handle* m_handle;
    int m_fd;
};

} // namespace

struct UsbBusLinux::Impl final : Hcy::GP::DeviceNotificationListener {
    // Guards only the creation of the context; the listener list and the registered flag rely on
    // staying on the GUI thread.
    std::mutex lock;
    libusb_context* context = nullptr;
    // Set before the attempt, so a failed initialisation is not retried and later opens fail too.
    bool contextTried = false;
    std::vector<UsbBusListener*> listeners;
    bool registered = false;

    libusb_context* usbContext()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!contextTried) {
            contextTried = true;
            // Devices are opened from descriptors we hand over: libusb need
            // not scan the bus itself (which also works where it may not).
            libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
            if (libusb_init(&context) != 0) context = nullptr;
        }
        return context;
    }

    // GUI thread, from the base library's udev monitor.
    void onDeviceInterfaceChange(uint32_t removed, const Hcy::GP::DeviceInterfaceRecord& record) override
    {
        if (record.subsystem != "usb" || record.deviceType != "usb_device") return;
        // Iterating over a copy keeps the loop valid when a callback adds or removes listeners.
        const std::vector<UsbBusListener*> current = listeners;
        // A removed device's sysfs entry may be gone already, so removal passes on the path alone
        // and looks nothing up.
        if (removed) {
            for (UsbBusListener* l : current) l->onUsbDeviceRemoved(record.sysPath);
            return;
        }
        UsbDeviceEntry entry;
        struct udev* udev = udev_new();
        if (!udev) return;
        struct udev_device* device = udev_device_new_from_syspath(udev, record.sysPath.c_str());
        // The device may have left again before this lookup; the arrival is then dropped.
        const bool ok = device && entryFrom(device, entry);
        if (device) udev_device_unref(device);
        udev_unref(udev);
        if (!ok) return;
        for (UsbBusListener* l : current) l->onUsbDeviceArrived(entry);
    }
};

// Works on plain texts, without udev. With a hub at "/sys/x/1-2" and devpath "2.3" the place is
// hubPath "/sys/x/1-2/" and port 3; for a root hub with busnum "1" the port is 1.
bool usbPlaceFromAttributes(const std::string& holderPath, bool holderIsHub, const char* devpath,
                            const char* busnum, UsbDeviceEntry& out)
{
    out.hubPath.clear();
    out.port = 0;
    if (holderPath.empty()) return false;
    auto number = [](const std::string& text, unsigned long& value) {
        // Nine digits at most keep the value below 2^32, so the later cast to uint32_t loses
        // nothing.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
            return false;
        value = std::strtoul(text.c_str(), nullptr, 10);
        return true;
    };
    unsigned long port = 0;
    if (holderIsHub) {
        if (!devpath) return false;
        const std::string chain(devpath);
        const size_t dot = chain.rfind('.');
        // Only the number after the last dot is the port on the nearest hub; the earlier ones
        // belong to hubs further up.
        if (!number(dot == std::string::npos ? chain : chain.substr(dot + 1), port)) return false;
    } else if (!busnum || !number(busnum, port)) {
        return false;
    }
    out.hubPath = holderPath + "/";
    out.port = uint32_t(port);
    return true;
}

UsbBusLinux::UsbBusLinux() : m_impl(std::make_unique<Impl>()) {}

UsbBusLinux::~UsbBusLinux()
{
    // The notifier holds a pointer to the Impl, so it must be withdrawn before the Impl is freed.
    if (m_impl->registered) Hcy::GP::removeDeviceNotificationListener(m_impl.get());
    if (m_impl->context) libusb_exit(m_impl->context);
}

bool UsbBusLinux::listDevices(std::vector<UsbDeviceEntry>& out)
{
    out.clear();
    struct udev* udev = udev_new();
    if (!udev) return false;
    struct udev_enumerate* list = udev_enumerate_new(udev);
    bool ok = list && udev_enumerate_add_match_subsystem(list, "usb") >= 0 && udev_enumerate_scan_devices(list) >= 0;
    if (ok) {
        struct udev_list_entry* item = nullptr;
        udev_list_entry_foreach(item, udev_enumerate_get_list_entry(list))
        {
            struct udev_device* device = udev_device_new_from_syspath(udev, udev_list_entry_get_name(item));
            // A device can vanish between the scan and this lookup; it is skipped and the listing
            // still succeeds.
            if (!device) continue;
            UsbDeviceEntry entry;
            if (entryFrom(device, entry)) out.push_back(std::move(entry));
            udev_device_unref(device);
        }
    }
    if (list) udev_enumerate_unref(list);
    udev_unref(udev);
    return ok;
}

std::unique_ptr<UsbConnection> UsbBusLinux::open(const UsbDeviceEntry& device)
{
    if (device.devNode.empty()) return nullptr;
    libusb_context* context = m_impl->usbContext();
    if (!context) return nullptr;
    const int fd = ::open(device.devNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    // On failure the descriptor is still ours to close; on success the connection takes over both
    // handle and descriptor.
    if (libusb_wrap_sys_device(context, intptr_t(fd), &handle) != 0 || !handle) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LibusbConnection>(handle, fd);
}

void UsbBusLinux::addListener(UsbBusListener* listener)
{
    if (!listener) return;
    // A listener added twice is kept once, so it hears each event once and one removal is enough.
    if (std::find(m_impl->listeners.begin(), m_impl->listeners.end(), listener) == m_impl->listeners.end())
        m_impl->listeners.push_back(listener);
    if (!m_impl->registered) {
        Hcy::GP::addDeviceNotificationListener(m_impl.get());
        m_impl->registered = true;
    }
}

void UsbBusLinux::removeListener(UsbBusListener* listener)
{
    auto& l = m_impl->listeners;
    // The Impl stays registered even when the list becomes empty; only the destructor withdraws
    // it.
    l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

} // namespace Hcy::HWL2
