#pragma once
// The facades of the maker's own USB audio interfaces. Each wraps one
// hardware-layer device object (libs/hwl/AudioDevice.h) that opens the
// interface while it is plugged in and tells the facade when that changes
// (pollConnection). Some models also serve properties from the hardware:
//   Drava, Elbe  "inputmode" and "directthrough" per input pair, and bound
//                to the engine controls 76 (input state), 2296 (direct-thru
//                state) and 2304 (direct-thru possible) while active;
//   Rhone, Meuse "inputmode" (the setting "Scratch.Input.Mode" is applied
//                on activation); Meuse also "softwarelock", set while active.
//
// Threads: the hardware layer reports plug changes on the GUI thread. The
// control sinks of Drava and Elbe are told by the GUI tick's sink pass, so
// a control changed on the audio thread never waits for a USB request there.

#include "Base/Audio/Devices/Facade.h"
#include "Base/Controls/Control.h"
#include "libs/hwl/AudioDevice.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Audio::DeviceControlling {

// Engine controls the Drava and Elbe facades use.
enum : int32_t {
    kControlInputState = 76,          // "Audio Interface Input State": per pair, 0 Line, 1 Phono
    kControlDirectThruState = 2296,   // "Direct Thru Hardware State": 0 off, 1 on, 2 not available
    kControlDirectThruPossible = 2304 // "Device Direct Thru Possible": channel 0
};

template <class Device>
class HcyFacade : public Facade {
public:
    explicit HcyFacade(const Hcy::GP::String& name) : Facade(name) {}

    // False when open already. Otherwise a new device object on its filter,
    // watching the bus; a device plugged in now is reported at once.
    bool open() override
    {
        if (isOpen()) return false;
        m_device = std::make_shared<Device>();
        if (m_device->setCallback([this] { pollConnection(); })) pollConnection();
        setOpen(true);
        return true;
    }
    void close() override
    {
        if (!isOpen() || !m_device) return;
        m_device->stopWatching();
        setOpen(false);
    }
    void refresh() override {}
    Answer canReportConnection() const override { return Answer(true); }
    Answer isDefaultOSInterface() const override { return Answer(false); }
    Answer isConnected() const override
    {
        if (isOpen() && m_device) return Answer(m_device->isDeviceConnected());
        return Answer(false, false);
    }
    Answer hasInputMode() const override { return Answer(false); }

    // Follows the device's plug state: a connection is reported once, a
    // disconnection deactivates the facade before the sinks hear of it.
    virtual void pollConnection()
    {
        if (!m_device) return;
        const bool connected = m_device->isDeviceConnected();
        if (connected && !m_connected) {
            m_connected = true;
            onDeviceConnected();
            notifyConnected();
        } else if (!connected && m_connected) {
            onDeviceDisconnected();
            deactivate();
            m_connected = false;
            notifyDisconnected();
        }
    }

    Device* device() const { return m_device.get(); }

protected:
    // Released before the Facade part, as a member: the device object stops
    // watching the bus and closes before the facade's sinks go.
    std::shared_ptr<Device> m_device;
    bool m_connected = false;
};

class TiberFacade : public HcyFacade<Hcy::HWL2::TiberDJ> {
public:
    using HcyFacade::HcyFacade;
};

class SorvaneTiberFacade : public HcyFacade<Hcy::HWL2::SorvaneTiber> {
public:
    using HcyFacade::HcyFacade;
};

class PMesaFacade : public HcyFacade<Hcy::HWL2::AudioPlextonMesa> {
public:
    using HcyFacade::HcyFacade;
};

// Drava and Elbe: input pairs with a phono/line switch and a direct-through
// switch each, bound to the engine controls while the facade is active.
class XmosFacadeBase : public ControlSink {
public:
    using Pair = std::pair<uint8_t, uint8_t>;

protected:
    explicit XmosFacadeBase(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}
    ~XmosFacadeBase() override = default;

    // Pair operations; nothing (a get answers off / 0) without a device or
    // for a pair index beyond the list.
    // The pair's channels; null without a device or for an index beyond the list.
    const Pair* pairAt(const Hcy::HWL2::SorvaneXMOSAudioDevice* device, int32_t pair) const;
    void setDirectThrough(Hcy::HWL2::SorvaneXMOSAudioDevice* device, int32_t pair, bool on);
    bool directThrough(Hcy::HWL2::SorvaneXMOSAudioDevice* device, int32_t pair) const;
    void setInputMode(Hcy::HWL2::SorvaneXMOSAudioDevice* device, int32_t pair, int32_t mode);
    int32_t inputMode(Hcy::HWL2::SorvaneXMOSAudioDevice* device, int32_t pair) const;

    // Served from the hardware; false for other names.
    bool readHardware(Hcy::HWL2::SorvaneXMOSAudioDevice* device, const std::string& name, PropertyValue& out) const;
    void writeHardware(Hcy::HWL2::SorvaneXMOSAudioDevice* device, const std::string& name, const PropertyValue& value);

    void attachControls();
    void detachControls();
    void writeControls(const Facade& facade);
    void controlChanged(Hcy::HWL2::SorvaneXMOSAudioDevice* device, Control& control, int32_t channel,
                        const ControlValue& value);

private:
    std::vector<Pair> m_pairs;
    bool m_attached = false;
};

template <class Device>
class XmosFacade : public HcyFacade<Device>, public XmosFacadeBase {
public:
    XmosFacade(const Hcy::GP::String& name, std::vector<Pair> pairs)
        : HcyFacade<Device>(name), XmosFacadeBase(std::move(pairs))
    {
    }
    ~XmosFacade() override { detachControls(); }

    Answer hasInputMode() const override { return Answer(true); }
    void setProperty(const std::string& name, const PropertyValue& value) override
    {
        if (this->m_device) writeHardware(this->m_device.get(), name, value);
        Facade::setProperty(name, value);
    }
    bool getProperty(const std::string& name, PropertyValue& out) const override
    {
        if (this->m_device && readHardware(this->m_device.get(), name, out)) return true;
        return Facade::getProperty(name, out);
    }
    void onActivate() override { attachControls(); }
    void onDeactivate() override { detachControls(); }
    void syncControls() override
    {
        if (this->isActive().value) writeControls(*this);
    }
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override
    {
        controlChanged(this->m_device.get(), control, channel, value);
    }
};

class DravaFacade : public XmosFacade<Hcy::HWL2::SorvaneDrava> {
public:
    explicit DravaFacade(const Hcy::GP::String& name) : XmosFacade(name, {{3, 4}, {5, 6}, {7, 8}, {9, 10}}) {}
};

class ElbeFacade : public XmosFacade<Hcy::HWL2::SorvaneElbe> {
public:
    explicit ElbeFacade(const Hcy::GP::String& name) : XmosFacade(name, {{3, 4}, {5, 6}}) {}
};

// Rhone and Meuse: one input mode for the whole device.
template <class Device>
class AudioDJFacade : public HcyFacade<Device> {
public:
    using HcyFacade<Device>::HcyFacade;

    Answer hasInputMode() const override { return Answer(true); }
    void setProperty(const std::string& name, const PropertyValue& value) override
    {
        if (this->m_device && name == "inputmode")
            if (const int32_t* mode = std::any_cast<int32_t>(&value.value)) this->m_device->setInputMode(*mode);
        Facade::setProperty(name, value);
    }
    bool getProperty(const std::string& name, PropertyValue& out) const override
    {
        if (this->m_device && name == "inputmode") {
            out = PropertyValue(std::any(Hcy::HWL2::AudioDJDevice::eInputMode(this->m_device->inputMode())));
            return true;
        }
        return Facade::getProperty(name, out);
    }
    void onActivate() override { applyScratchInputMode(*this); }

    // "Scratch.Input.Mode" of the settings store, when it has the key,
    // becomes the "inputmode" property.
    static void applyScratchInputMode(Facade& facade);
};

class RhoneFacade : public AudioDJFacade<Hcy::HWL2::RhoneDJ> {
public:
    using AudioDJFacade::AudioDJFacade;
};

class MeuseFacade : public AudioDJFacade<Hcy::HWL2::MeuseDJ> {
public:
    using AudioDJFacade::AudioDJFacade;

    Answer hasSoftwareLock() const override { return Answer(true); }
    void setProperty(const std::string& name, const PropertyValue& value) override;
    bool getProperty(const std::string& name, PropertyValue& out) const override;
    // Locks the device, then applies the scratch input mode.
    void onActivate() override;
    // Gives the device back the lock it had when it connected.
    void onDeactivate() override;
    void onDeviceConnected() override;

    bool savedSoftwareLock() const { return m_savedLock; }

private:
    bool m_savedLock = false;
};

// The input mode the settings store holds, when it holds the key.
bool scratchInputMode(int32_t& mode);

template <class Device>
void AudioDJFacade<Device>::applyScratchInputMode(Facade& facade)
{
    int32_t mode = 0;
    if (scratchInputMode(mode)) facade.setProperty("inputmode", PropertyValue(std::any(mode)));
}

} // namespace Audio::DeviceControlling
