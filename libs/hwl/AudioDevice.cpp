/*
 * Follows one USB audio device that matches a filter and exchanges vendor control requests with
 * it. init must find a device before setCallback can start the watching; an arrival then opens the
 * connection, runs onOpened and calls the callback. m_lock guards the connection and its path,
 * while m_settingsLock guards the settings and their raw block. Settings travel to the device
 * through sendSettings and applyChannelFactors, and come back through adoptReport, either on
 * opening or from a status report.
 */
#include "libs/hwl/AudioDevice.h"

#include <algorithm>
#include <vector>

namespace Hcy::HWL2 {

AudioDevice::AudioDevice() : m_bus(&usbBus()) {}

// The bus holds a plain pointer to this object, so the registration has to end before the object
// does.
AudioDevice::~AudioDevice()
{
    stopWatching();
    m_callback = nullptr;
}

bool AudioDevice::init(const USBDeviceFilter& filter)
{
    m_filter = filter;
    m_device = USBDevice::createForFilter(filter);
    m_hasOsDevice = m_device != nullptr;
    return m_hasOsDevice;
}

bool AudioDevice::setCallback(Callback callback)
{
    if (!m_hasOsDevice) return false;
    m_callback = std::move(callback);
    if (!m_watching) {
        m_watching = true;
        // Registering before listing means that a device plugged in between the two is not missed.
        // If it is seen twice, the check for an open connection in onUsbDeviceArrived drops the
        // second report. A later setCallback only replaces the callback, without a new
        // registration or listing.
        m_bus->addListener(this);
        std::vector<UsbDeviceEntry> present;
        if (m_bus->listDevices(present))
            for (const UsbDeviceEntry& device : present) onUsbDeviceArrived(device);
    }
    return isDeviceConnected();
}

bool AudioDevice::isDeviceConnected() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hasOsDevice && m_connection != nullptr;
}

std::string AudioDevice::devicePath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

void AudioDevice::stopWatching()
{
    if (m_watching) {
        m_bus->removeListener(this);
        m_watching = false;
    }
    close();
}

void AudioDevice::close()
{
    // Declared before the lock guard and so destroyed after it: the connection is closed when
    // m_lock is already free.
    std::unique_ptr<UsbConnection> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    gone = std::move(m_connection);
    m_path.clear();
}

void AudioDevice::onUsbDeviceArrived(const UsbDeviceEntry& device)
{
    if (!m_hasOsDevice || !m_filter.matches(device.vendorId, device.productId)) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The first matching device is followed; later ones are left alone.
        if (m_connection) return;
        m_connection = m_bus->open(device);
        // After a failed open the connection stays null, so the next matching arrival is tried
        // again.
        if (!m_connection) return;
        m_path = device.path;
    }
    // m_lock must be free here: onOpened may call vendorRead, which takes the same non-recursive
    // mutex, and the callback may ask isDeviceConnected.
    onOpened();
    if (m_callback) m_callback();
}

void AudioDevice::onUsbDeviceRemoved(const std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only the removal of the followed device counts; other paths leave the connection alone
        // and the callback untold.
        if (!m_connection || path != m_path) return;
        m_connection.reset();
        m_path.clear();
    }
    if (m_callback) m_callback();
}

bool AudioDevice::vendorWrite(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length)
{
    // The lock is held for the whole transfer so that the connection cannot be closed in the
    // middle of it. A removal or close may therefore wait until the transfer ends.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connection) return false;
    uint8_t buffer[64] = {};
    // A longer request is refused whole, and nothing is sent. A transfer of fewer bytes than asked
    // for also counts as a failure.
    if (length > sizeof buffer) return false;
    for (uint16_t i = 0; i < length; ++i) buffer[i] = data[i];
    return m_connection->controlTransfer(kVendorOut, request, value, index, buffer, length,
                                         kVendorRequestTimeoutMs) == int(length);
}

bool AudioDevice::vendorRead(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_connection) return false;
    return m_connection->controlTransfer(kVendorIn, request, value, index, data, length, kVendorRequestTimeoutMs) ==
           int(length);
}

// ---- XMOS -------------------------------------------------------------------

namespace {
// The argument fills the high byte and the channel the low one: argument 2 and channel 3 give
// 0x0203.
uint16_t xmosValue(uint8_t argument, uint8_t channel) { return uint16_t(uint16_t(argument) << 8 | channel); }
} // namespace

bool SorvaneXMOSAudioDevice::setDirectThrough(uint8_t argument, uint8_t channel, bool on)
{
    const uint8_t byte = on ? 1 : 0;
    return vendorWrite(kRequestDirectThrough, xmosValue(argument, channel), 0, &byte, 1);
}

void SorvaneXMOSAudioDevice::getDirectThrough(uint8_t argument, uint8_t channel, bool& on)
{
    uint8_t byte = 0;
    // A failed read is reported as off, so the caller cannot tell the two apart.
    on = vendorRead(kRequestDirectThrough, xmosValue(argument, channel), 0, &byte, 1) && byte != 0;
}

bool SorvaneXMOSAudioDevice::setInputMode(uint8_t argument, uint8_t channel, int32_t mode)
{
    const uint8_t byte = uint8_t(mode & 0xFF);
    return vendorWrite(kRequestInputMode, xmosValue(argument, channel), 0, &byte, 1);
}

void SorvaneXMOSAudioDevice::getInputMode(uint8_t argument, uint8_t channel, eInputMode& mode)
{
    uint8_t byte = 0;
    const bool read = vendorRead(kRequestInputMode, xmosValue(argument, channel), 0, &byte, 1);
    // Only the lowest bit of the answer counts: 3 gives mode 1. A failed read gives mode 0.
    mode = eInputMode(read ? (byte & 1) : 0);
}

// ---- Rhone and Meuse ----------------------------------------------------------

int32_t AudioDJDevice::inputMode() const { return readSetting(m_inputMode); }

void AudioDJDevice::setInputMode(int32_t mode) { changeSetting(m_inputMode, mode); }

// Called with m_settingsLock held, as adoptBlock is, so neither may take that lock again. Both use
// the same byte for a setting.
void AudioDJDevice::fillBlock(std::array<uint8_t, 8>& block) const { block[0] = uint8_t(m_inputMode); }

void AudioDJDevice::adoptBlock(const std::array<uint8_t, 8>& block) { m_inputMode = block[0]; }

void AudioDJDevice::sendSettings()
{
    std::array<uint8_t, 8> block;
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        fillBlock(m_block);
        // Bytes that fillBlock does not set keep what the device last reported, except byte 3,
        // which goes out as 0.
        m_block[3] = 0;
        block = m_block;
    }
    // The transfer uses the local copy, so the settings are not locked while the device answers.
    if (isDeviceConnected()) vendorWrite(kRequestSettings, 0, 0, block.data(), uint16_t(m_blockSize));
}

void AudioDJDevice::onOpened()
{
    // The device reports its settings block; a device that does not answer
    // keeps what we had. The state callback follows the open.
    std::array<uint8_t, 8> reported{};
    if (!vendorRead(kRequestStatus, 0, 0, reported.data(), uint16_t(m_blockSize))) return;
    adoptReport(reported.data(), uint32_t(m_blockSize));
}

void AudioDJDevice::adoptReport(const uint8_t* data, uint32_t length)
{
    // Only a whole block: a short report would leave stale or foreign bytes
    // in it.
    if (!data || length < m_blockSize) return;
    std::lock_guard<std::mutex> hold(m_settingsLock);
    std::copy_n(data, m_blockSize, m_block.begin());
    adoptBlock(m_block);
}

void AudioDJDevice::onStatusReport(const uint8_t* data, uint32_t length)
{
    // adoptReport makes the same test but cannot tell that it refused; without this one a short
    // report would still announce a state and send factors.
    if (!data || length < m_blockSize) return;
    adoptReport(data, length);
    tellState();
    if (m_autoApply) applyChannelFactors();
}

void AudioDJDevice::followStatusReports()
{
    // The cast gives null for another kind of device or for none, and no handler is set. The
    // handler captures `this` and is valid only while this object lives.
    if (auto* fx2 = dynamic_cast<FX2Device*>(deviceObject()))
        fx2->setHandler(4, [this](const uint8_t* data, uint32_t length, uint64_t) { onStatusReport(data, length); });
}

void AudioDJDevice::setChannelPairSetting(uint32_t pair, uint32_t setting)
{
    // A pair other than 0 or 1 is ignored. The value is only stored here; applyChannelFactors
    // sends it.
    if (pair > 1) return;
    std::lock_guard<std::mutex> hold(m_settingsLock);
    m_pairSettings[pair] = setting;
}

uint32_t AudioDJDevice::channelPairSetting(uint32_t pair) const
{
    return pair > 1 ? 0 : readSetting(m_pairSettings[pair]);
}

void AudioDJDevice::applyChannelFactors()
{
    if (!isDeviceConnected()) return;
    int32_t factors[4] = {1, 1, 1, 1};
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        // In timecode mode the pair settings 2 and 0 give the factors 4, 4, 1, 1; in any other
        // mode the four channels get 1.
        if (m_inputMode == InputTimecode)
            for (uint32_t pair = 0; pair < 2; ++pair) {
                const uint32_t s = m_pairSettings[pair];
                const int32_t factor = s == 1 ? 2 : s == 2 ? 4 : s == 3 ? 8 : 1;
                factors[2 * pair] = factors[2 * pair + 1] = factor;
            }
    }
    for (uint8_t channel = 0; channel < 4; ++channel) {
        const int32_t f = factors[channel];
        // The factor is sent with its lowest byte first: 8 becomes 8, 0, 0, 0.
        const uint8_t bytes[4] = {uint8_t(f), uint8_t(f >> 8), uint8_t(f >> 16), uint8_t(f >> 24)};
        vendorWrite(kRequestChannelFactor, channel, 0, bytes, sizeof bytes);
    }
}

void AudioDJDevice::resetSettings()
{
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        m_inputMode = 0;
        m_pairSettings[0] = m_pairSettings[1] = 0;
        resetModelSettings();
    }
    // Sent outside the block above because sendSettings and applyChannelFactors take
    // m_settingsLock themselves. With both pair settings 0 the factors are 1 in any mode.
    sendSettings();
    applyChannelFactors();
}

RhoneDJ::RhoneDJ(int32_t autoApply) : AudioDJDevice(7, autoApply != 0)
{
    init(kFilterRhoneDJ);
    followStatusReports();
}

MeuseDJ::MeuseDJ(int32_t autoApply) : AudioDJDevice(6, autoApply != 0)
{
    // init comes first because it creates the device whose reports are to be followed. The
    // connection is opened later, once setCallback starts the watching.
    init(kFilterMeuseDJ);
    followStatusReports();
}

bool MeuseDJ::softwareLock() const { return readSetting(m_softwareLock); }

void MeuseDJ::setSoftwareLock(bool on) { changeSetting(m_softwareLock, on); }

void MeuseDJ::fillBlock(std::array<uint8_t, 8>& block) const
{
    // The base class handles byte 0, the input mode; this class adds the software lock in byte 5.
    AudioDJDevice::fillBlock(block);
    block[5] = m_softwareLock ? 1 : 0;
}

void MeuseDJ::adoptBlock(const std::array<uint8_t, 8>& block)
{
    AudioDJDevice::adoptBlock(block);
    m_softwareLock = block[5] != 0;
}

} // namespace Hcy::HWL2
