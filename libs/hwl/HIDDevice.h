#pragma once
// A HID device of the first hardware layer, as the HID device manager uses
// it: open and close, its identity, a read thread that delivers every input
// report through the input-report signal, and the synchronous write of an
// output report. HIDDeviceLinux is the hidraw implementation.
//
// Reports are whole: byte 0 is the report id (0 for a device that does not
// number its reports) and a delivered report is always
// getInputReportLength() bytes long.
//
// Threads: the owner opens, closes, starts and stops reading on one thread
// (the GUI thread); the read thread is the only one that emits the signal,
// and the slots run on it. Slots are connected and disconnected only while
// the device is not reading, so emitting needs no lock and allocates
// nothing (the read thread feeds controller mappings, which take try-locks
// only). writeReport may be called from any thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Hcy::HWL {

class HIDDevice {
public:
    using Report = std::vector<uint8_t>;
    using ReportSlot = std::function<void(const Report&)>;

    // The input-report signal: slots in connection order; a connection is
    // a number that disconnects its slot.
    class ReportSignal {
    public:
        using Connection = uint64_t;
        // False from connect and disconnect while the device reads: the
        // slot list is the read thread's then.
        Connection connect(ReportSlot slot);
        bool disconnect(Connection connection);
        size_t slotCount() const { return m_slots.size(); }
        // Read thread.
        void emit(const Report& report) const
        {
            for (const auto& [connection, slot] : m_slots) slot(report);
        }

    private:
        friend class HIDDevice;
        std::vector<std::pair<Connection, ReportSlot>> m_slots;
        Connection m_next = 1;
        const bool* m_reading = nullptr;
    };

    HIDDevice() { m_signal.m_reading = &m_readingFlag; }
    virtual ~HIDDevice() = default;
    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    // False when already open or when the device cannot be opened or its
    // report layout cannot be read (it then stays closed).
    virtual bool open() = 0;
    // Stops reading first.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // 0 (or empty) while closed or when the query fails.
    virtual uint16_t getVendorId() const = 0;
    virtual Hcy::GP::String getManufacturer() const = 0;
    virtual uint16_t getProductId() const = 0;
    virtual Hcy::GP::String getProduct() const = 0;
    virtual const Hcy::GP::String& getPath() const = 0;
    // Report-id byte included; 0 when the device has no such reports or is
    // closed.
    virtual uint16_t getOutputReportLength() const = 0;
    virtual uint16_t getInputReportLength() const = 0;
    // False while a read thread runs or when it cannot start.
    virtual bool startReading() = 0;
    // Ends the read thread and waits for it; false when none ran. Never
    // from the read thread.
    virtual bool stopReading() = 0;
    // False unless open and `length` equals getOutputReportLength(); byte 0
    // is the report id.
    virtual bool writeReport(const uint8_t* bytes, size_t length) = 0;
    // The errno of the last open that failed at the node (EACCES for a node
    // the user may not open); 0 when the node opened.
    virtual int lastOpenError() const { return 0; }

    ReportSignal& inputReportSignal() { return m_signal; }

protected:
    // The implementation keeps it while its read thread runs.
    void setReading(bool reading) { m_readingFlag = reading; }
    void emitReport(const Report& report) const { m_signal.emit(report); }

private:
    ReportSignal m_signal;
    bool m_readingFlag = false;
};

// A new, closed device for the hidraw node at `path` (the caller owns it).
std::unique_ptr<HIDDevice> createHIDDevice(const Hcy::GP::String& path);

} // namespace Hcy::HWL
