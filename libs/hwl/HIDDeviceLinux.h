#pragma once
// The hidraw implementation of HIDDevice.
//
// Identity comes from HIDIOCGRAWINFO (vendor, product), the strings from
// the parent USB device's sysfs attributes ("manufacturer", "product"),
// falling back to HIDIOCGRAWNAME for the product. Report lengths come from
// the report descriptor (HIDIOCGRDESC) through HIDReportDescriptor.
//
// Reading: a thread "HID " + product polls the node and an eventfd that
// stopReading signals. A device without report ids has a 0 byte put in
// front of each report; a report shorter than its id declares, longer, or
// of an id the device does not declare is dropped; a shorter report of a
// declared id is padded with zeros to the input report length, so that
// every report delivered has that length (as controllers with several
// report ids of different lengths expect). A device that vanishes (ENODEV,
// POLLHUP, POLLERR) leaves the thread waiting for the stop, without
// spinning; any other read error waits a moment before the next poll.
//
// Writing: exactly the output report length, byte 0 the report id (hidraw
// strips a 0 for unnumbered reports). A write the node does not take at
// once is waited for up to kWriteTimeoutMs, never longer: the caller is the
// GUI thread.
//
// The node access is an interface so that tests run the real read thread
// and write path over a socket pair standing in for the node.

#include "libs/gp/Thread.h"
#include "libs/hwl/HIDDevice.h"
#include "libs/hwl/HIDReportDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::HWL {

// What a hidraw node offers, as HIDDeviceLinux asks for it.
class HidrawAccess {
public:
    virtual ~HidrawAccess() = default;
    // A descriptor opened for reading and writing, non-blocking and
    // close-on-exec; -1 with errno set on failure.
    virtual int openNode(const std::string& path);
    virtual bool rawInfo(int fd, uint16_t& vendorId, uint16_t& productId);
    virtual std::string rawName(int fd);
    virtual bool reportDescriptor(int fd, std::vector<uint8_t>& out);
    // The parent USB device's "manufacturer" and "product" attributes (empty
    // where there are none).
    virtual void usbStrings(const std::string& path, std::string& manufacturer, std::string& product);

    // The one the program uses.
    static std::shared_ptr<HidrawAccess> system();
};

// A hidraw node udev lists: its device node and sysfs path.
struct HidrawNode {
    std::string devNode;
    std::string sysPath;
};
// Every hidraw node now; `ok` false when udev could not be asked.
std::vector<HidrawNode> listHidrawNodes(bool* ok = nullptr);
// The USB (or Bluetooth) vendor and product id of a hidraw node from sysfs,
// readable without opening the node.
bool hidrawNodeIds(const std::string& devNode, uint16_t& vendorId, uint16_t& productId);

class HIDDeviceLinux : public HIDDevice, private Hcy::GP::Thread {
public:
    static constexpr int32_t kWriteTimeoutMs = 1000;
    // How long the read thread waits after a read error that is neither a
    // vanished device nor an interruption.
    static constexpr int32_t kErrorBackoffMs = 100;

    explicit HIDDeviceLinux(const Hcy::GP::String& path, std::shared_ptr<HidrawAccess> access = HidrawAccess::system());
    ~HIDDeviceLinux() override;

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    uint16_t getVendorId() const override { return isOpen() ? m_vendorId : 0; }
    Hcy::GP::String getManufacturer() const override;
    uint16_t getProductId() const override { return isOpen() ? m_productId : 0; }
    Hcy::GP::String getProduct() const override;
    const Hcy::GP::String& getPath() const override { return m_path; }
    uint16_t getOutputReportLength() const override { return isOpen() ? m_outputLength : 0; }
    uint16_t getInputReportLength() const override { return isOpen() ? m_inputLength : 0; }
    bool startReading() override;
    bool stopReading() override;
    bool writeReport(const uint8_t* bytes, size_t length) override;
    int lastOpenError() const override { return m_openError; }

    const HIDReportDescriptor& layout() const { return m_layout; }
    // Read thread counters, for tests and the log.
    uint64_t reportsDelivered() const { return m_delivered.load(std::memory_order_relaxed); }
    uint64_t reportsDropped() const { return m_dropped.load(std::memory_order_relaxed); }
    uint64_t readErrors() const { return m_errors.load(std::memory_order_relaxed); }
    bool hasVanished() const { return m_vanished.load(std::memory_order_acquire); }

private:
    void run() override;
    // Read thread: false when the thread must end (stop asked).
    bool waitForStop(int timeoutMs);
    void deliver(size_t bytesRead);

    Hcy::GP::String m_path;
    std::string m_nodePath;
    std::shared_ptr<HidrawAccess> m_access;
    int m_fd = -1;
    int m_stopFd = -1;
    int m_openError = 0;
    uint16_t m_vendorId = 0, m_productId = 0;
    uint16_t m_inputLength = 0, m_outputLength = 0;
    std::string m_manufacturer, m_product;
    HIDReportDescriptor m_layout;
    // The report as delivered, and the bytes as read (one more than any
    // report, so that a longer read shows).
    Report m_report;
    std::vector<uint8_t> m_readBuffer;
    std::atomic<uint64_t> m_delivered{0}, m_dropped{0}, m_errors{0};
    std::atomic<bool> m_vanished{false};
};

} // namespace Hcy::HWL
