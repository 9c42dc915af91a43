/*
 * Follows one USB device through the device monitor and turns its arrival and departure into
 * facade notifications. After open registers the facade, onDeviceAdded adopts the first matching
 * device by its id, and only the removal of that id disconnects it.
 */
#include "Base/Audio/Devices/DeviceMonitorFacade.h"

namespace Audio::DeviceControlling {

using DeviceIO::DeviceMonitoring::DeviceMonitor;

DeviceMonitorFacade::DeviceMonitorFacade(const Hcy::GP::String& name, const MatchProperties& match,
                                         bool inputModeCapable)
    : Facade(name), m_inputModeCapable(inputModeCapable), m_match(match)
{
}

DeviceMonitorFacade::~DeviceMonitorFacade()
{
    // The monitor must never tell a facade that is gone.
    if (DeviceMonitor* monitor = DeviceMonitor::instance()) monitor->removeSink(this);
}

bool DeviceMonitorFacade::open()
{
    // A second open must not register the sink again.
    if (isOpen()) return false;
    DeviceMonitor* monitor = DeviceMonitor::instance();
    if (!monitor) return false;
    monitor->addSink(this, m_match);
    setOpen(true);
    // Asked last, because the answers arrive through the registration made above and should find
    // the facade open.
    monitor->announceDevices(this);
    return true;
}

void DeviceMonitorFacade::close()
{
    if (!isOpen()) return;
    if (DeviceMonitor* monitor = DeviceMonitor::instance()) monitor->removeSink(this);
    setOpen(false);
}

void DeviceMonitorFacade::onDeviceAdded(const DeviceIO::DeviceMonitoring::DeviceInfo& device)
{
    if (m_connected) return;
    m_connected = true;
    m_deviceId = device.id;
    notifyConnected();
}

void DeviceMonitorFacade::onDeviceRemoved(const DeviceIO::DeviceMonitoring::DeviceInfo& device)
{
    // Another device with the same ids leaving changes nothing.
    if (device.id != m_deviceId || !m_connected) return;
    m_connected = false;
    m_deviceId.clear();
    // Runs before notifyDisconnected, which therefore finds the facade inactive and stores
    // "activebutdisconnected" as false.
    deactivate();
    notifyDisconnected();
}

bool GenericFacade::open()
{
    if (isOpen()) return false;
    setOpen(true);
    return true;
}

void GenericFacade::close() { setOpen(false); }

} // namespace Audio::DeviceControlling
