#pragma once
// The hardware layer's objects for the maker's USB audio interfaces: one
// device of a filter, opened while it is plugged in, with a callback told
// whenever it was opened or closed. The models add the few vendor requests
// the application uses:
//   SorvaneXMOSAudioDevice (Elbe, Drava): direct-through and input mode per
//     channel, vendor requests 1 and 2, value = (first argument << 8) | channel;
//   AudioDJDevice (Rhone, Meuse): the settings block of the device (input
//     mode, on the Meuse also the software lock), read when the device opens
//     and written back with every change;
//   TiberDJ, SorvaneTiber, AudioPlextonMesa: only the plug state.
//
// Threads: arrivals and removals come on the GUI thread (UsbBus.h); the
// requests may come from any thread and are serialised by the device's lock.

#include "libs/hwl/USBDevice.h"
#include "libs/hwl/USBDeviceFilter.h"
#include "libs/hwl/UsbBus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Hcy::HWL2 {

class AudioDevice : private UsbBusListener {
public:
    using Callback = std::function<void()>;

    // Vendor control transfers: vendor type, device recipient.
    static constexpr uint8_t kVendorOut = 0x40;
    static constexpr uint8_t kVendorIn = 0xC0;

    // No OS device object, not watching, no callback. Uses the bus in use at
    // construction (usbBus()).
    AudioDevice();
    // Stops watching, closes the device, drops the callback.
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Copies the filter and creates the device object of its family
    // (USBDevice::createForFilter); true when one was created (kinds 0-3).
    bool init(const USBDeviceFilter& filter);
    // The family's device object (null before init or for an unknown kind).
    USBDevice* deviceObject() const { return m_device.get(); }
    // False without an OS device object (the callback is dropped).
    // Otherwise stores the callback, starts watching the bus for the filter
    // (a matching device plugged in now is opened at once, and the callback
    // told) and answers whether the device is open now.
    bool setCallback(Callback callback);
    // An OS device object exists and is open.
    bool isDeviceConnected() const;
    // Stops watching and closes the device when it is open.
    void stopWatching();

    const USBDeviceFilter& filter() const { return m_filter; }
    // The path of the open device; empty while closed.
    std::string devicePath() const;

protected:
    // False when the device is closed or the transfer fails or falls short.
    bool vendorWrite(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);
    bool vendorRead(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    // After the device was opened, before the callback; the lock is not held.
    virtual void onOpened() {}
    void tellState()
    {
        if (m_callback) m_callback();
    }

private:
    void onUsbDeviceArrived(const UsbDeviceEntry& device) override;
    void onUsbDeviceRemoved(const std::string& path) override;
    void close();

    UsbBus* m_bus;
    USBDeviceFilter m_filter;
    std::unique_ptr<USBDevice> m_device;
    bool m_hasOsDevice = false;
    bool m_watching = false;
    Callback m_callback;
    mutable std::mutex m_lock; // guards the connection and its path
    std::unique_ptr<UsbConnection> m_connection;
    std::string m_path;
};

class SorvaneXMOSAudioDevice : public AudioDevice {
public:
    enum eInputMode : int32_t { InputLine = 0, InputPhono = 1 };
    static constexpr uint8_t kRequestDirectThrough = 1;
    static constexpr uint8_t kRequestInputMode = 2;

    // Request 1 with one data byte, 0 or 1.
    bool setDirectThrough(uint8_t argument, uint8_t channel, bool on);
    // Request 1 reading one byte: read succeeded and the byte is not 0.
    void getDirectThrough(uint8_t argument, uint8_t channel, bool& on);
    // Request 2 with the low byte of the mode.
    bool setInputMode(uint8_t argument, uint8_t channel, int32_t mode);
    // Request 2 reading one byte: its lowest bit, 0 when the read fails.
    void getInputMode(uint8_t argument, uint8_t channel, eInputMode& mode);
};

class SorvaneElbe : public SorvaneXMOSAudioDevice {
public:
    SorvaneElbe() { init(kFilterSorvaneElbe); }
};

class SorvaneDrava : public SorvaneXMOSAudioDevice {
public:
    SorvaneDrava() { init(kFilterSorvaneDrava); }
};

// The Rhone and the Meuse keep a small settings block on the device: byte 0
// the input mode, byte 3 always sent as 0, on the Meuse byte 5 the software
// lock; the other bytes go back as the device last reported them. The block
// is read with vendor request 4 (the device's status report) when the
// device opens and written with vendor request 5 (the settings command); a
// status report the FX2 read loop receives (message type 4) overwrites it
// as well. In the timecode input mode each channel pair has a gain factor
// (setting 1, 2, 3: factor 2, 4, 8), sent per channel with vendor request
// 0x20 (value the channel, four data bytes the factor, little-endian).
class AudioDJDevice : public AudioDevice {
public:
    enum eInputMode : int32_t { InputLine = 0, InputPhono = 1, InputTimecode = 2 };
    static constexpr uint8_t kRequestStatus = 4;
    static constexpr uint8_t kRequestSettings = 5;
    static constexpr uint8_t kRequestChannelFactor = 0x20;

    int32_t inputMode() const;
    // Stores the mode and sends the settings block (when the device is open).
    void setInputMode(int32_t mode);
    // The channel pair's setting (pair 0 or 1, setting 0 to 3); sent with the
    // next applyChannelFactors.
    void setChannelPairSetting(uint32_t pair, uint32_t setting);
    uint32_t channelPairSetting(uint32_t pair) const;
    // Sends the factor of channels 0 to 3 (when the device is open).
    void applyChannelFactors();
    // Mode 0, pair settings 0 (Meuse: no software lock); sends the block and
    // the factors.
    void resetSettings();
    // A status report of the device (the block's bytes). A report shorter
    // than the block is ignored. Tells the state callback; with auto-apply
    // also sends the channel factors.
    void onStatusReport(const uint8_t* data, uint32_t length);

protected:
    AudioDJDevice(size_t blockSize, bool autoApply) : m_blockSize(blockSize), m_autoApply(autoApply) {}
    // Installs the status handler on the FX2 device object.
    void followStatusReports();
    virtual void resetModelSettings() {}
    // Writes the fields this model owns into the block (lock held).
    virtual void fillBlock(std::array<uint8_t, 8>& block) const;
    // Takes the fields this model owns from a reported block (lock held).
    virtual void adoptBlock(const std::array<uint8_t, 8>& block);
    void sendSettings();
    // A setting field read under the lock.
    template <class T>
    T readSetting(const T& field) const
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        return field;
    }
    // Stores the field under the lock, then sends the settings block.
    template <class T>
    void changeSetting(T& field, T value)
    {
        {
            std::lock_guard<std::mutex> hold(m_settingsLock);
            field = value;
        }
        sendSettings();
    }
    mutable std::mutex m_settingsLock;

private:
    void onOpened() override;

    void adoptReport(const uint8_t* data, uint32_t length);

    size_t m_blockSize;
    bool m_autoApply;
    std::array<uint8_t, 8> m_block{};
    int32_t m_inputMode = 0;
    uint32_t m_pairSettings[2] = {0, 0};
};

class RhoneDJ : public AudioDJDevice {
public:
    // The argument is the auto-apply flag of the full hardware layer; the
    // application passes 0.
    explicit RhoneDJ(int32_t autoApply = 0);
};

class MeuseDJ : public AudioDJDevice {
public:
    explicit MeuseDJ(int32_t autoApply = 0);
    bool softwareLock() const;
    // Stores the flag and sends the settings block (when the device is open).
    void setSoftwareLock(bool on);

private:
    void resetModelSettings() override { m_softwareLock = false; }
    void fillBlock(std::array<uint8_t, 8>& block) const override;
    void adoptBlock(const std::array<uint8_t, 8>& block) override;
    bool m_softwareLock = false;
};

class TiberDJ : public AudioDevice {
public:
    TiberDJ() { init(kFilterTiberDJ); }
};

class SorvaneTiber : public AudioDevice {
public:
    SorvaneTiber() { init(kFilterSorvaneTiber); }
};

class AudioPlextonMesa : public AudioDevice {
public:
    AudioPlextonMesa() { init(kFilterAudioPlextonMesa); }
};

} // namespace Hcy::HWL2
