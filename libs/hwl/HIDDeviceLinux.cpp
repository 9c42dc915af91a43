/*
 * Opens a hidraw node, works out its identity and report lengths, and runs a read thread that
 * turns raw reads into fixed-length reports for the connected slots. Opening parses the report
 * descriptor first, since the buffer sizes, the length check on writes and the checks on each read
 * all rest on it. The thread polls the node together with an eventfd; stopping signals the
 * eventfd, joins the thread and only then frees what it used. Slots are therefore connected before
 * reading starts or after it stops. The free functions list nodes and look up ids through udev and
 * sysfs, without opening a node.
 */
#include "libs/hwl/HIDDeviceLinux.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <libudev.h>
#include <unistd.h>

namespace Hcy::HWL {

// ---- the connection list ----------------------------------------------------

HIDDevice::ReportSignal::Connection HIDDevice::ReportSignal::connect(ReportSlot slot)
{
    // 0 can mean refusal because m_next starts at 1. An empty slot is refused here since calling
    // it in emit would throw on the read thread.
    if ((m_reading && *m_reading) || !slot) return 0;
    // Numbers are not reused: after connections 1 and 2, dropping 1 and connecting again gives 3,
    // so an old number cannot remove a newer slot.
    const Connection connection = m_next++;
    m_slots.emplace_back(connection, std::move(slot));
    return connection;
}

bool HIDDevice::ReportSignal::disconnect(Connection connection)
{
    // Erasing moves the later elements of the vector, which would break the loop in emit if the
    // read thread were in it.
    if (m_reading && *m_reading) return false;
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
        if (it->first != connection) continue;
        m_slots.erase(it);
        return true;
    }
    return false;
}

std::unique_ptr<HIDDevice> createHIDDevice(const Hcy::GP::String& path)
{
    return std::make_unique<HIDDeviceLinux>(path);
}

// ---- the node ---------------------------------------------------------------

int HidrawAccess::openNode(const std::string& path)
{
    // Non-blocking matters to both sides: writeReport gets EAGAIN and can limit its wait, and the
    // read thread returns to its poll, where it sees a stop, instead of hanging in read.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

bool HidrawAccess::rawInfo(int fd, uint16_t& vendorId, uint16_t& productId)
{
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return false;
    // The kernel structure holds the ids as signed 16-bit values; the cast restores them, so an id
    // of 0x9000 stored as -28672 comes out as 0x9000.
    vendorId = uint16_t(info.vendor);
    productId = uint16_t(info.product);
    return true;
}

std::string HidrawAccess::rawName(int fd)
{
    char name[256] = {};
    // Asking for one byte less than the buffer keeps the last byte 0. The returned count can
    // include the terminator, which strnlen leaves out.
    const int n = ioctl(fd, HIDIOCGRAWNAME(sizeof(name) - 1), name);
    return n > 0 ? std::string(name, strnlen(name, sizeof(name))) : std::string();
}

bool HidrawAccess::reportDescriptor(int fd, std::vector<uint8_t>& out)
{
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return false;
    hidraw_report_descriptor descriptor{};
    // The kernel reads this field to know how many bytes to copy, so it must be set before the
    // request.
    descriptor.size = uint32_t(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
    out.assign(descriptor.value, descriptor.value + size);
    return true;
}

namespace {

std::string readAttribute(const std::string& folder, const char* name)
{
    std::ifstream in(folder + "/" + name);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

} // namespace

void HidrawAccess::usbStrings(const std::string& path, std::string& manufacturer, std::string& product)
{
    manufacturer.clear();
    product.clear();
    const size_t slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/hidraw/" + node + "/device";
    // The link must be resolved first: only in the real device path are the parent folders the
    // parent devices.
    if (!realpath(link.c_str(), resolved)) return;
    // Up from the HID device to the USB device that carries the strings
    // (the one with an "idVendor" attribute); a Bluetooth device has none.
    std::string folder = resolved;
    // Each pass cuts the last path component, so from .../1-2/1-2:1.0/<HID device> two cuts reach
    // the USB device 1-2. At "/sys" the prefix no longer matches and the climb ends with both
    // strings empty.
    while (folder.size() > 5 && folder.rfind("/sys/", 0) == 0) {
        if (!readAttribute(folder, "idVendor").empty()) {
            manufacturer = readAttribute(folder, "manufacturer");
            product = readAttribute(folder, "product");
            return;
        }
        const size_t up = folder.rfind('/');
        if (up == std::string::npos || up == 0) return;
        folder.resize(up);
    }
}

std::shared_ptr<HidrawAccess> HidrawAccess::system()
{
    static const std::shared_ptr<HidrawAccess> access = std::make_shared<HidrawAccess>();
    return access;
}

std::vector<HidrawNode> listHidrawNodes(bool* ok)
{
    std::vector<HidrawNode> nodes;
    bool listed = false;
    if (struct udev* udev = udev_new()) {
        if (struct udev_enumerate* list = udev_enumerate_new(udev)) {
            if (udev_enumerate_add_match_subsystem(list, "hidraw") >= 0 && udev_enumerate_scan_devices(list) >= 0) {
                // Set only after the scan succeeded, so that an empty list with ok true means no
                // nodes, while ok false means the question failed.
                listed = true;
                struct udev_list_entry* item;
                udev_list_entry_foreach(item, udev_enumerate_get_list_entry(list))
                {
                    const char* sysPath = udev_list_entry_get_name(item);
                    struct udev_device* device = sysPath ? udev_device_new_from_syspath(udev, sysPath) : nullptr;
                    if (!device) continue;
                    // Both strings belong to udev objects released below, so they are copied into
                    // the node entry first. Devices without a device node are left out.
                    if (const char* node = udev_device_get_devnode(device)) nodes.push_back({node, sysPath});
                    udev_device_unref(device);
                }
            }
            udev_enumerate_unref(list);
        }
        udev_unref(udev);
    }
    if (ok) *ok = listed;
    return nodes;
}

bool hidrawNodeIds(const std::string& devNode, uint16_t& vendorId, uint16_t& productId)
{
    vendorId = productId = 0;
    const size_t slash = devNode.rfind('/');
    const std::string node = slash == std::string::npos ? devNode : devNode.substr(slash + 1);
    // The HID device's uevent holds "HID_ID=<bus>:<vendor>:<product>", hex.
    std::ifstream in("/sys/class/hidraw/" + node + "/device/uevent");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("HID_ID=", 0) != 0) continue;
        unsigned bus = 0, vendor = 0, product = 0;
        // The offset 7 skips "HID_ID=". For "HID_ID=0003:00001234:0000ABCD" this gives vendor
        // 0x1234 and product 0xABCD; a line that does not parse leaves both ids 0.
        if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) != 3) return false;
        vendorId = uint16_t(vendor);
        productId = uint16_t(product);
        return true;
    }
    return false;
}

// ---- the device -------------------------------------------------------------

HIDDeviceLinux::HIDDeviceLinux(const Hcy::GP::String& path, std::shared_ptr<HidrawAccess> access)
    : m_path(path), m_nodePath(Hcy::GP::pathToNative(path)), m_access(std::move(access))
{
}

// The read thread uses the members of this class, so it has to be joined before they are
// destroyed.
HIDDeviceLinux::~HIDDeviceLinux() { close(); }

bool HIDDeviceLinux::open()
{
    if (isOpen() || !m_access) return false;
    const int fd = m_access->openNode(m_nodePath);
    // EIO stands in when the access failed without setting errno, so a node that did not open
    // never reports 0. A node that opened but whose layout is refused below returns false with the
    // error at 0.
    m_openError = fd < 0 ? (errno ? errno : EIO) : 0;
    if (fd < 0) return false;
    std::vector<uint8_t> descriptor;
    uint16_t vendor = 0, product = 0;
    // Without a report layout nothing can be read or written: the device is
    // not opened, as a device whose capabilities cannot be read.
    if (!m_access->reportDescriptor(fd, descriptor) || !m_layout.parse(descriptor.data(), descriptor.size()) ||
        m_layout.inputReportLength() > UINT16_MAX || m_layout.outputReportLength() > UINT16_MAX) {
        ::close(fd);
        return false;
    }
    if (!m_access->rawInfo(fd, vendor, product)) vendor = product = 0;
    // isOpen looks only at m_fd, so it is set after the layout was accepted; a failed open leaves
    // the device closed.
    m_fd = fd;
    m_vendorId = vendor;
    m_productId = product;
    // The length check above keeps these casts exact; 65536 would otherwise turn into 0.
    m_inputLength = uint16_t(m_layout.inputReportLength());
    m_outputLength = uint16_t(m_layout.outputReportLength());
    m_access->usbStrings(m_nodePath, m_manufacturer, m_product);
    if (m_product.empty()) m_product = m_access->rawName(fd);
    return true;
}

void HIDDeviceLinux::close()
{
    if (!isOpen()) return;
    // The thread must be gone before the descriptor is closed, or it could poll a number the
    // process has since given to another file.
    stopReading();
    ::close(m_fd);
    m_fd = -1;
    m_vanished.store(false, std::memory_order_release);
}

Hcy::GP::String HIDDeviceLinux::getManufacturer() const
{
    return isOpen() ? Hcy::GP::toWideString(m_manufacturer.c_str()) : Hcy::GP::String();
}

Hcy::GP::String HIDDeviceLinux::getProduct() const
{
    return isOpen() ? Hcy::GP::toWideString(m_product.c_str()) : Hcy::GP::String();
}

bool HIDDeviceLinux::startReading()
{
    // m_stopFd also marks reading as started. It stays set until stopReading, even if run has
    // already returned, so a second start needs a stop first.
    if (!isOpen() || m_stopFd >= 0) return false;
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) return false;
    // Both buffers are made here, so that the read thread allocates nothing.
    m_report.assign(m_inputLength, 0);
    m_readBuffer.assign(size_t(m_inputLength) + 1, 0);
    m_vanished.store(false, std::memory_order_release);
    // Set before the thread starts, so that the slot list can no longer change when the first
    // report is emitted.
    setReading(true);
    if (!start("HID " + m_product, ThreadDefinitions::toOsPriority(ThreadDefinitions::PriorityNormal))) {
        setReading(false);
        ::close(m_stopFd);
        m_stopFd = -1;
        return false;
    }
    return true;
}

bool HIDDeviceLinux::stopReading()
{
    if (m_stopFd < 0) return false;
    // Nobody reads the eventfd back, so once written it stays readable and the stop is seen by
    // whichever poll the thread reaches next, in run or in waitForStop.
    const uint64_t one = 1;
    ssize_t written;
    do written = ::write(m_stopFd, &one, sizeof(one));
    while (written < 0 && errno == EINTR);
    join();
    ::close(m_stopFd);
    m_stopFd = -1;
    setReading(false);
    return true;
}

bool HIDDeviceLinux::writeReport(const uint8_t* bytes, size_t length)
{
    // The test for 0 is needed because a device without output reports has m_outputLength 0, which
    // an empty write would match.
    if (!isOpen() || !bytes || length == 0 || length != m_outputLength) return false;
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes, length);
        if (n == ssize_t(length)) return true;
        if (n >= 0) return false; // a report is written whole or not at all
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        // The output queue is full. When the node becomes writable the whole report is tried
        // again; a wait that ends without POLLOUT gives up.
        pollfd out{m_fd, POLLOUT, 0};
        const int ready = poll(&out, 1, kWriteTimeoutMs);
        if (ready <= 0 || !(out.revents & POLLOUT)) return false;
    }
}

// Read thread.
bool HIDDeviceLinux::waitForStop(int timeoutMs)
{
    pollfd stop{m_stopFd, POLLIN, 0};
    const int ready = poll(&stop, 1, timeoutMs);
    // True means carry on: a timeout gives 0 ready descriptors and so true. A negative timeout
    // waits without limit.
    return !(ready > 0 && (stop.revents & POLLIN));
}

// Read thread: no allocation (both buffers were sized at the start).
void HIDDeviceLinux::deliver(size_t bytesRead)
{
    const bool numbered = m_layout.usesReportIds();
    // Unnumbered reports are read behind a 0 byte standing for their id.
    const size_t total = numbered ? bytesRead : bytesRead + 1;
    const uint8_t id = numbered ? (bytesRead > 0 ? m_readBuffer[0] : 0) : 0;
    // The 1 is the id byte. Eight payload bytes without ids: 8 read, total 9, declared 9. Id 2
    // with four payload bytes: 5 read, total 5, declared 5.
    const size_t declared = m_layout.payloadBytes(HIDReportDescriptor::Input, id) + 1;
    if (bytesRead == 0 || !m_layout.hasReport(HIDReportDescriptor::Input, id) || total != declared ||
        total > m_report.size()) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (numbered) {
        std::memcpy(m_report.data(), m_readBuffer.data(), total);
    } else {
        m_report[0] = 0;
        std::memcpy(m_report.data() + 1, m_readBuffer.data(), bytesRead);
    }
    // m_report is reused, so without this the tail of an earlier, longer report would show. With
    // an input length of 9 and a total of 5, bytes 5 to 8 are cleared.
    if (total < m_report.size()) std::memset(m_report.data() + total, 0, m_report.size() - total);
    // The slots run inside this call and get a reference to m_report, which the next report
    // overwrites; a slot that needs the bytes later must copy them.
    emitReport(m_report);
    m_delivered.fetch_add(1, std::memory_order_relaxed);
}

void HIDDeviceLinux::run()
{
    // With no input reports the thread ends at once; the owner still calls stopReading to release
    // the eventfd.
    if (m_inputLength == 0) return;
    const bool numbered = m_layout.usesReportIds();
    // One byte more than the longest report, so that a longer one shows.
    const size_t capacity = numbered ? m_readBuffer.size() : m_readBuffer.size() - 1;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            m_errors.fetch_add(1, std::memory_order_relaxed);
            if (!waitForStop(kErrorBackoffMs)) return;
            continue;
        }
        // Looked at before the node, so that a device sending without pause cannot delay the stop.
        if (fds[1].revents & POLLIN) return;
        // Data comes before the hang-up flags, so when both are set the node is still read first.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_fd, m_readBuffer.data(), capacity);
            if (n >= 0) {
                // A read of 0 bytes at end of stream is the node gone.
                if (n == 0 && (fds[0].revents & POLLHUP)) {
                    m_vanished.store(true, std::memory_order_release);
                    waitForStop(-1);
                    return;
                }
                // An empty read without a hang-up also lands here and is counted as dropped.
                deliver(size_t(n));
                continue;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENODEV) {
                // Not known to be gone: try again after a pause rather than
                // at once, which on a dead node would spin.
                m_errors.fetch_add(1, std::memory_order_relaxed);
                if (!waitForStop(kErrorBackoffMs)) return;
                continue;
            }
        } else if (!(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        // Unplugged: nothing more will come; wait for the owner's stop.
        m_vanished.store(true, std::memory_order_release);
        waitForStop(-1);
        return;
    }
}

} // namespace Hcy::HWL
