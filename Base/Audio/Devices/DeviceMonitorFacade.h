#pragma once
// The facade of an audio device recognised on the USB bus by its vendor and
// product id (the audio parts of other makers' controllers and of the
// maker's two-deck controller). The device monitor tells it when a device
// with exactly its properties arrives or leaves; it follows the first such
// device and ignores a second one with the same ids.

#include "Base/Audio/Devices/Facade.h"
#include "Base/DeviceIO/DeviceMonitor.h"

namespace Audio::DeviceControlling {

class DeviceMonitorFacade : public Facade, public DeviceIO::DeviceMonitoring::DeviceMonitorSink {
public:
    using MatchProperties = DeviceIO::DeviceMonitoring::DeviceProperties;

    DeviceMonitorFacade(const Hcy::GP::String& name, const MatchProperties& match, bool inputModeCapable);
    ~DeviceMonitorFacade() override;

    // False when open already or there is no device monitor. Otherwise
    // registers with the monitor and asks for the devices present, so a
    // device plugged in now connects the facade before open returns.
    bool open() override;
    void close() override;
    void refresh() override {}
    Answer canReportConnection() const override { return Answer(true); }
    Answer isDefaultOSInterface() const override { return Answer(false); }
    Answer isConnected() const override { return Answer(m_connected); }
    Answer hasInputMode() const override { return Answer(m_inputModeCapable); }

    void onDeviceAdded(const DeviceIO::DeviceMonitoring::DeviceInfo& device) override;
    void onDeviceRemoved(const DeviceIO::DeviceMonitoring::DeviceInfo& device) override;

    const Hcy::GP::String& deviceIdentifier() const { return m_deviceId; }

private:
    bool m_connected = false;
    bool m_inputModeCapable;
    MatchProperties m_match;
    Hcy::GP::String m_deviceId;
};

// Any other audio device (an ASIO, ALSA or Jack device name): properties
// only; it cannot tell whether its device is there.
class GenericFacade : public Facade {
public:
    using Facade::Facade;

    bool open() override;
    void close() override;
    void refresh() override {}
    Answer canReportConnection() const override { return Answer(false); }
    Answer isConnected() const override { return Answer(false, false); }
    Answer hasInputMode() const override { return Answer(false); }
};

} // namespace Audio::DeviceControlling
