#pragma once
// Direct access to one of the maker's USB devices through its driver's
// requests: the device object of each driver family (plain USB, FX2, HID,
// XMOS), made for a filter by createForFilter, opened on a path with the
// system's I/O layer for it, asked for its identity and sent requests with a
// time limit. The FX2 and XMOS families run a read loop that takes the
// device's messages apart and hands them to handlers.
//
// The I/O layer (USBDeviceIo) is what differs between systems. On Linux it
// carries the descriptor and vendor requests as control transfers (libusb,
// UsbConnection); the families' own firmware protocols (reads, commands,
// channel factors, the start request) are not offered there and answer
// kErrorNotSupported, written once to the "HWL.USBDevice" channel. Tests put
// a layer in its place that replays recorded buffers.

#include "libs/hwl/USBDeviceFilter.h"
#include "libs/hwl/UsbBus.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace Hcy::HWL2 {

// The driver's request codes.
inline constexpr uint32_t kIoDescriptor = 0x80892004;
inline constexpr uint32_t kIoVersion = 0x80892804;
inline constexpr uint32_t kIoVendorRequest = 0x80892014;
inline constexpr uint32_t kIoFX2Command = 0x80892018;
inline constexpr uint32_t kIoFX2ChannelFactor = 0x80892020;
inline constexpr uint32_t kIoFX2Start = 0x80892008;
inline constexpr uint32_t kIoFX2ReadSeveral = 0x80892044;
inline constexpr uint32_t kIoFX2ReadOne = 0x8089200C;
inline constexpr uint32_t kIoXMOSRead = 0x80892048;
inline constexpr uint32_t kIoXMOSStop = 0x80892010;
inline constexpr uint32_t kIoGeneralFailureIsSuccess = 0x80892040;

// Error codes of a request (0 = success).
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorGeneralFailure = 31;
inline constexpr uint32_t kErrorBadCommand = 22;
inline constexpr uint32_t kErrorAborted = 995;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorTimeout = 258;
inline constexpr uint32_t kErrorDeviceGone = 0xE0000050;
inline constexpr uint32_t kErrorNoSeveralMessages = 0xE0000035;

// The size of a read buffer of the FX2 loop.
inline constexpr uint32_t kFX2ReadBytes = 1024;
inline constexpr uint32_t kXMOSReadBytes = 512;
// A time limit of 0 means this many milliseconds.
inline constexpr uint32_t kDefaultRequestTimeoutMs = 500;

struct USBDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t revision = 0;
    std::string manufacturer, product, serialNumber; // empty when unknown
};

// Reads the ids of a stored device path: four hexadecimal digits (lower
// case) after "#vid_", "&pid_" and "&rev_" as written; a prefix missing, or
// found too near the end to hold its digits, gives 0. Always true.
bool parseDevicePath(const std::string& path, USBDeviceInfo& out);

// The system's side of one open device.
class USBDeviceIo {
public:
    virtual ~USBDeviceIo() = default;
    // One request. Waits at most timeoutMs (0: until done or until *stop is
    // set); kErrorTimeout when the time ran out, kErrorCancelled when stop
    // was set. `returned` is the number of bytes written to out.
    virtual uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                             uint32_t& returned, uint32_t timeoutMs, const std::atomic<bool>* stop) = 0;
    // Cancels what is pending on the device; false when that failed.
    virtual bool cancel() = 0;
};

// The Linux layer over a connection of the bus.
std::unique_ptr<USBDeviceIo> makeUsbConnectionIo(std::unique_ptr<UsbConnection> connection);

class USBDevice {
public:
    explicit USBDevice(uint32_t kind) : m_kind(kind) {}
    virtual ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // The family of the filter's kind (0 plain, 1 FX2, 2 HID, 3 XMOS); null
    // for any other kind.
    static std::unique_ptr<USBDevice> createForFilter(const USBDeviceFilter& filter);

    // Takes the layer, reads the identity (the plain family falls back to the
    // path's ids) and calls opened(); false, closed again, when reading fails.
    bool open(const std::string& path, std::unique_ptr<USBDeviceIo> io);
    // Stops a read loop, drops the layer.
    void close();
    bool isOpen() const { return m_io != nullptr; }
    uint32_t kind() const { return m_kind; }
    const std::string& path() const { return m_path; }
    const USBDeviceInfo& info() const { return m_info; }

    // One request with a time limit (0: 500 ms). A request still pending
    // then is cancelled and logged; a general failure of the request that
    // allows it counts as success. 0 = success.
    uint32_t deviceIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                             uint32_t& returned, uint32_t timeoutMs = 0, const std::atomic<bool>* stop = nullptr);

    // A vendor request (1 read, 0 write) through the driver.
    bool vendorRequest(bool read, uint8_t request, uint16_t value, uint16_t index, uint8_t* byte);

protected:
    virtual bool readInfo(USBDeviceInfo& out);
    virtual void opened() {}
    // Runs `turn` on the device's own thread until stopReadLoop; errors the
    // loop retries after a pause.
    void startReadLoop(const std::string& name, std::function<uint32_t()> turn);
    void stopReadLoop();
    bool stopRequested() const { return m_stop.load(); }
    const std::atomic<bool>* stopFlag() const { return &m_stop; }

private:
    uint32_t m_kind;
    std::string m_path;
    USBDeviceInfo m_info;
    std::unique_ptr<USBDeviceIo> m_io;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_pauseLock;
    std::condition_variable m_pause;
};

class FX2Device : public USBDevice {
public:
    // The data after the type byte, its length and the message's time.
    using Handler = std::function<void(const uint8_t* data, uint32_t length, uint64_t time)>;
    using MidiHandler = std::function<void(int port, const uint8_t* data, uint32_t length, uint64_t time)>;

    FX2Device() : USBDevice(USBDeviceFilter::FX2) {}
    ~FX2Device() override;

    // Types 2, 3, 4 and 0xE0 (the last only for messages of 69 bytes).
    void setHandler(uint8_t type, Handler handler);
    void setMidiHandler(MidiHandler handler) { m_midi = std::move(handler); }

    // Command byte and its data, request 0x80892018.
    bool sendCommand(uint8_t command, const uint8_t* data, uint32_t length);
    // The factor of one channel, request 0x80892020.
    bool setChannelFactor(uint8_t channel, int32_t factor);
    // Sends the start request and command 11, then runs the read loop.
    bool startReading();
    void stopReading();

    // One turn of the read loop: one read, its messages dispatched. The
    // request's error code.
    uint32_t readOnce();
    // Once the driver refused the several-messages read: single reads for
    // good.
    bool singleReads() const { return m_single.load(); }
    // Hands one message to the handler of its first byte.
    void dispatch(const uint8_t* message, uint32_t length, uint64_t time);

private:
    Handler m_handlers[4]; // 2, 3, 4, 0xE0
    MidiHandler m_midi;
    std::atomic<bool> m_single{false};
    uint8_t m_buffer[kFX2ReadBytes] = {};
};

class XMOSDevice : public USBDevice {
public:
    // One record: 12 bytes of header and the data its length (at header
    // offset 10) names.
    using RecordHandler = std::function<void(const uint8_t* record, uint32_t size)>;
    XMOSDevice() : USBDevice(USBDeviceFilter::XMOS) {}
    ~XMOSDevice() override;
    void setRecordHandler(RecordHandler handler) { m_handler = std::move(handler); }
    uint32_t readOnce();
    // Walks a read buffer of `returned` bytes; a record longer than what is
    // left ends the walk.
    void dispatchRecords(const uint8_t* buffer, uint32_t returned);

private:
    RecordHandler m_handler;
    uint8_t m_buffer[kXMOSReadBytes] = {};
};

class HIDDevice : public USBDevice {
public:
    // The report buffer: uint32 length, uint32 0, then the report's bytes
    // after its id.
    using ReportHandler = std::function<void(const uint8_t* buffer, uint32_t size, uint64_t time)>;
    HIDDevice() : USBDevice(USBDeviceFilter::HID) {}
    void setReportHandler(ReportHandler handler) { m_handler = std::move(handler); }
    // One read of `bytesRead` bytes (report id first); a read without bytes
    // is no report.
    void deliverReport(const uint8_t* bytes, uint32_t bytesRead, uint64_t time);

private:
    ReportHandler m_handler;
    uint8_t m_report[8 + kFX2ReadBytes] = {};
};

} // namespace Hcy::HWL2
