/*
 * Opens a device through a replaceable I/O layer, learns its ids and sends it requests under a
 * time limit. The device classes send their requests through deviceIoControl, which fills in the
 * default limit and cancels what ran out of time. The layer here maps two request codes to USB
 * control transfers and refuses the rest. For FX2, a background thread calls readOnce, which
 * splits the buffer into messages and dispatches them by their first byte. That thread must end
 * before the layer or the handlers go away.
 */
#include "libs/hwl/USBDevice.h"

#include "libs/gp/DebugOutput.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Hcy::HWL2 {

namespace {

constexpr const char* kChannel = "HWL.USBDevice";
using Hcy::GP::writeDebugOutputNarrow;

uint32_t u32At(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t u16At(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint64_t now()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint16_t hexAfter(const std::string& path, const char* prefix)
{
    const size_t at = path.find(prefix);
    // All four digit positions, at + 5 to at + 8 for the five-character prefixes used here, must
    // lie inside the path.
    if (at == std::string::npos || at + 8 >= path.size()) return 0;
    uint16_t value = 0;
    for (size_t i = at + std::strlen(prefix); i < at + std::strlen(prefix) + 4 && i < path.size(); ++i) {
        const char c = path[i];
        int digit;
        // Upper-case letters end the number: 0a1b reads as 0x0A1B, but 0A1B stops after its first
        // digit and gives 0.
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        value = uint16_t(value * 16 + digit);
    }
    return value;
}

// Control transfers for what a control transfer can carry; everything of
// the families' firmware protocols is not offered on this system.
class UsbConnectionIo : public USBDeviceIo {
public:
    explicit UsbConnectionIo(std::unique_ptr<UsbConnection> connection) : m_connection(std::move(connection)) {}

    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                     uint32_t& returned, uint32_t timeoutMs, const std::atomic<bool>*) override
    {
        returned = 0;
        int result;
        if (code == kIoDescriptor && inSize >= 8) {
            // A standard GET_DESCRIPTOR read; string descriptors (type 3) need a language id, and
            // 0x0409 is US English.
            const uint8_t type = in[4], index = in[5];
            result = m_connection->controlTransfer(0x80, 6, uint16_t(type << 8 | index), type == 3 ? 0x0409 : 0,
                                                   out, uint16_t(outSize > 0xFFFF ? 0xFFFF : outSize), timeoutMs);
        } else if (code == kIoVendorRequest && inSize >= 16) {
            const bool read = in[0] == 1;
            const uint8_t request = in[9];
            const uint16_t value = u16At(in + 10), index = u16At(in + 12), length = u16At(in + 14);
            if (read) {
                result = m_connection->controlTransfer(0xC0, request, value, index, out,
                                                       uint16_t(length < outSize ? length : outSize), timeoutMs);
            } else {
                // A write has no data stage: whatever length the block names, only request, value
                // and index reach the device.
                result = m_connection->controlTransfer(0x40, request, value, index, nullptr, 0, timeoutMs);
            }
        } else {
            // A known code with too short an input block lands here too. The lock guards the set,
            // since the read thread and other callers may send requests at the same time.
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_told.insert(code).second) {
                char line[96];
                std::snprintf(line, sizeof line, "request 0x%08X is not offered on this system", code);
                writeDebugOutputNarrow(kChannel, line);
            }
            return kErrorNotSupported;
        }
        if (result == -7) return kErrorTimeout; // LIBUSB_ERROR_TIMEOUT
        if (result < 0) return kErrorGeneralFailure;
        returned = uint32_t(result);
        return 0;
    }
    bool cancel() override { return true; } // a timed-out transfer is already taken back

private:
    std::unique_ptr<UsbConnection> m_connection;
    std::mutex m_lock;
    std::set<uint32_t> m_told;
};

} // namespace


bool parseDevicePath(const std::string& path, USBDeviceInfo& out)
{
    out.vendorId = hexAfter(path, "#vid_");
    out.productId = hexAfter(path, "&pid_");
    out.revision = hexAfter(path, "&rev_");
    return true;
}

std::unique_ptr<USBDeviceIo> makeUsbConnectionIo(std::unique_ptr<UsbConnection> connection)
{
    if (!connection) return nullptr;
    return std::make_unique<UsbConnectionIo>(std::move(connection));
}

// ---- USBDevice ----------------------------------------------------------------

USBDevice::~USBDevice() { close(); }

std::unique_ptr<USBDevice> USBDevice::createForFilter(const USBDeviceFilter& filter)
{
    switch (filter.kind) {
    case USBDeviceFilter::PlainUSB: return std::make_unique<USBDevice>(USBDeviceFilter::PlainUSB);
    case USBDeviceFilter::FX2: return std::make_unique<FX2Device>();
    case USBDeviceFilter::HID: return std::make_unique<HIDDevice>();
    case USBDeviceFilter::XMOS: return std::make_unique<XMOSDevice>();
    default: return nullptr;
    }
}

// The layer and path are set before readInfo, which sends a request through the one and may parse
// the other. m_info changes only on success and before opened() runs, so an override sees the new
// identity.
bool USBDevice::open(const std::string& path, std::unique_ptr<USBDeviceIo> io)
{
    close();
    if (!io) return false;
    m_io = std::move(io);
    m_path = path;
    USBDeviceInfo info;
    if (!readInfo(info)) {
        close();
        return false;
    }
    m_info = info;
    opened();
    return true;
}

void USBDevice::close()
{
    // The read thread uses m_io, so it must have ended before the layer is destroyed. m_info is
    // kept and still gives the last identity after closing.
    stopReadLoop();
    m_io.reset();
    m_path.clear();
}

uint32_t USBDevice::deviceIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t& returned, uint32_t timeoutMs, const std::atomic<bool>* stop)
{
    returned = 0;
    if (!m_io) return kErrorDeviceGone;
    // A limit of 0 never reaches the layer, where it would mean waiting without end; the readOnce
    // methods pass UINT32_MAX instead.
    const uint32_t limit = timeoutMs == 0 ? kDefaultRequestTimeoutMs : timeoutMs;
    const uint32_t error = m_io->request(code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                                         outSize, returned, limit, stop);
    if (error == kErrorGeneralFailure && code == kIoGeneralFailureIsSuccess) return 0;
    if (error == kErrorTimeout || error == kErrorCancelled) {
        if (error == kErrorTimeout) {
            char line[64];
            std::snprintf(line, sizeof line, "deviceIoControl timed out after %u ms)", kDefaultRequestTimeoutMs);
            writeDebugOutputNarrow(kChannel, line);
        }
        // Reached after a timeout or a stop, as either may leave the request pending. The
        // request's own error is returned whether or not cancelling works.
        if (!m_io->cancel()) {
            char line[80];
            std::snprintf(line, sizeof line, "CancelIo (deviceIoControl) failed (GetLastError() == %uL)", error);
            writeDebugOutputNarrow(kChannel, line);
        }
    }
    return error;
}

bool USBDevice::vendorRequest(bool read, uint8_t request, uint16_t value, uint16_t index, uint8_t* byte)
{
    // UsbConnectionIo::request unpacks this block: the request at 9, then value, index and length,
    // low byte first. A value of 0x1234 puts 0x34 in byte 10 and 0x12 in byte 11.
    uint8_t in[16] = {};
    in[0] = read ? 1 : 0;
    in[1] = 2;
    in[9] = request;
    in[10] = uint8_t(value), in[11] = uint8_t(value >> 8);
    in[12] = uint8_t(index), in[13] = uint8_t(index >> 8);
    in[14] = read ? 1 : 0;
    uint32_t returned = 0;
    const uint32_t error = deviceIoControl(kIoVendorRequest, in, sizeof in, byte, read ? 1 : 0, returned);
    return error == 0 && (!read || returned == 1);
}

bool USBDevice::readInfo(USBDeviceInfo& out)
{
    // Type 1, index 0 asks for the USB device descriptor, 18 bytes long, with idVendor, idProduct
    // and bcdDevice at 8, 10 and 12.
    uint8_t in[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    uint8_t descriptor[18] = {};
    uint32_t returned = 0;
    if (deviceIoControl(kIoDescriptor, in, sizeof in, descriptor, sizeof descriptor, returned) == 0 &&
        returned >= 18) {
        out.vendorId = u16At(descriptor + 8);
        out.productId = u16At(descriptor + 10);
        out.revision = u16At(descriptor + 12);
        return true;
    }
    // As parsing returns true, a plain device opens even when the path yields ids of 0.
    if (m_kind == USBDeviceFilter::PlainUSB) return parseDevicePath(m_path, out);
    return false;
}

void USBDevice::startReadLoop(const std::string& name, std::function<uint32_t()> turn)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier loop is
    // joined first.
    stopReadLoop();
    m_stop = false;
    m_reader = std::thread([this, name, turn = std::move(turn)] {
        (void)name;
        while (!m_stop) {
            const uint32_t error = turn();
            // With no layer, for one, kErrorDeviceGone comes back at once, so the loop pauses half
            // a second rather than spin. Other results, kErrorNoSeveralMessages among them, lead
            // straight to the next turn.
            if (error == kErrorBadCommand || error == kErrorAborted || error == kErrorDeviceGone ||
                error == kErrorNotSupported) {
                std::unique_lock<std::mutex> hold(m_pauseLock);
                m_pause.wait_for(hold, std::chrono::milliseconds(500), [&] { return m_stop.load(); });
            }
        }
    });
}

// The FX2 and XMOS destructors call this themselves, because a turn uses their buffer and
// handlers, which are gone by the time ~USBDevice runs. A second call returns at the joinable
// test.
void USBDevice::stopReadLoop()
{
    if (!m_reader.joinable()) return;
    {
        // The pause tests m_stop under this lock. Setting it without the lock could let the notify
        // fall between test and wait, and stopping would take the full pause.
        std::lock_guard<std::mutex> hold(m_pauseLock);
        m_stop = true;
    }
    m_pause.notify_all();
    // Joining waits for the current turn, so this must not run on the read thread itself, for
    // instance from a handler.
    m_reader.join();
    m_stop = false;
}

// ---- FX2 ------------------------------------------------------------------------

FX2Device::~FX2Device() { stopReadLoop(); }

// Set handlers before startReading, as dispatch reads them on the read thread without a lock.
// Types not listed here are ignored.
void FX2Device::setHandler(uint8_t type, Handler handler)
{
    switch (type) {
    case 2: m_handlers[0] = std::move(handler); break;
    case 3: m_handlers[1] = std::move(handler); break;
    case 4: m_handlers[2] = std::move(handler); break;
    case 0xE0: m_handlers[3] = std::move(handler); break;
    default: break;
    }
}

bool FX2Device::sendCommand(uint8_t command, const uint8_t* data, uint32_t length)
{
    uint8_t in[513];
    if (length > sizeof in - 1) return false;
    in[0] = command;
    if (length) std::memcpy(in + 1, data, length);
    uint8_t out[512];
    uint32_t returned = 0;
    return deviceIoControl(kIoFX2Command, in, length + 1, out, sizeof out, returned) == 0;
}

bool FX2Device::setChannelFactor(uint8_t channel, int32_t factor)
{
    // The factor travels lowest byte first: 0x01020304 goes out as 04 03 02 01.
    const uint8_t in[5] = {channel, uint8_t(factor), uint8_t(factor >> 8), uint8_t(factor >> 16),
                           uint8_t(factor >> 24)};
    uint32_t returned = 0;
    return deviceIoControl(kIoFX2ChannelFactor, in, sizeof in, nullptr, 0, returned) == 0;
}

bool FX2Device::startReading()
{
    const uint8_t start[4] = {10, 0, 0, 0};
    uint32_t returned = 0;
    // Both requests must succeed before the thread starts. UsbConnectionIo refuses this one, so
    // over that layer the method returns false here.
    if (deviceIoControl(kIoFX2Start, start, sizeof start, nullptr, 0, returned) != 0) return false;
    const uint8_t open[3] = {0xFF, 2, 5};
    if (!sendCommand(11, open, sizeof open)) return false;
    startReadLoop("Hcy::HWL (" + info().product + ")", [this] { return readOnce(); });
    return true;
}

void FX2Device::stopReading() { stopReadLoop(); }

uint32_t FX2Device::readOnce()
{
    const bool single = m_single.load();
    uint32_t returned = 0;
    const uint32_t error = deviceIoControl(single ? kIoFX2ReadOne : kIoFX2ReadSeveral, nullptr, 0, m_buffer,
                                           sizeof m_buffer, returned, UINT32_MAX, stopFlag());
    // The refusal is remembered for the life of the object, and the next turn uses the single
    // read.
    if (error == kErrorNoSeveralMessages && !single) {
        m_single = true;
        return error;
    }
    if (error != 0) return error;
    if (returned > sizeof m_buffer) returned = sizeof m_buffer;
    if (single) {
        dispatch(m_buffer, returned, now());
        return 0;
    }
    // A count, then count records {length, time low, time high, data}: every
    // count and length is held to the bytes that came back.
    if (returned < 4) return 0;
    const uint32_t count = u32At(m_buffer);
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // at never passes returned, so the subtractions cannot wrap. A count of 1 and a length of
        // 3 need 4 + 12 + 3 = 19 bytes; with 18, the length test ends the walk and nothing is
        // dispatched.
        if (returned - at < 12) break;
        const uint32_t length = u32At(m_buffer + at);
        const uint64_t time = uint64_t(u32At(m_buffer + at + 8)) << 32 | u32At(m_buffer + at + 4);
        at += 12;
        if (length > returned - at) break;
        dispatch(m_buffer + at, length, time);
        at += length;
    }
    return 0;
}

void FX2Device::dispatch(const uint8_t* message, uint32_t length, uint64_t time)
{
    if (length == 0) return;
    const uint8_t type = message[0];
    switch (type) {
    case 2:
    case 3:
    case 4:
        if (m_handlers[type - 2]) m_handlers[type - 2](message + 1, length - 1, time);
        break;
    case 6:
    case 7:
        if (m_midi) m_midi(type - 5, message + 1, length - 1, time);
        break;
    case 0xE0:
        // The 69 bytes include the type, so the handler gets 68.
        if (length == 69 && m_handlers[3]) m_handlers[3](message + 1, length - 1, time);
        break;
    default: break;
    }
}

// ---- XMOS -------------------------------------------------------------------------

XMOSDevice::~XMOSDevice() { stopReadLoop(); }

uint32_t XMOSDevice::readOnce()
{
    uint32_t returned = 0;
    const uint32_t error =
        deviceIoControl(kIoXMOSRead, nullptr, 0, m_buffer, sizeof m_buffer, returned, UINT32_MAX, stopFlag());
    if (error == 0) dispatchRecords(m_buffer, returned > sizeof m_buffer ? sizeof m_buffer : returned);
    return error;
}

void XMOSDevice::dispatchRecords(const uint8_t* buffer, uint32_t returned)
{
    if (!m_handler) return;
    uint32_t at = 0;
    while (returned - at >= 12) {
        // The length excludes the header: a length of 4 makes a 16-byte record. Even an empty
        // record moves at by 12, so the walk ends.
        const uint32_t size = 12 + u16At(buffer + at + 10);
        if (size > returned - at) break;
        m_handler(buffer + at, size);
        at += size;
    }
}

// ---- HID --------------------------------------------------------------------------

void HIDDevice::deliverReport(const uint8_t* bytes, uint32_t bytesRead, uint64_t time)
{
    if (!m_handler || bytesRead == 0 || bytesRead - 1 > sizeof m_report - 8) return;
    const uint32_t length = bytesRead - 1;
    // Clearing the whole buffer removes the tail of a longer earlier report. A 5-byte read gives
    // length 4, and the handler gets 12 bytes.
    std::memset(m_report, 0, sizeof m_report);
    m_report[0] = uint8_t(length), m_report[1] = uint8_t(length >> 8);
    std::memcpy(m_report + 8, bytes + 1, length);
    m_handler(m_report, 8 + length, time);
}

} // namespace Hcy::HWL2
