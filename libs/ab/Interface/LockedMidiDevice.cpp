/*
 * Stands in for one MIDI port that can vanish and come back. Calls reach the device through
 * tryCall or waitCall under a table lock that the entry only borrows, and attach exchanges the
 * pointer under that lock's write side. Name, unique id and type are fixed at construction,
 * whereas the port id can change and is kept both here and in the device.
 */
#include "libs/ab/Interface/LockedMidiDevice.h"

#include "libs/ab/EventList.h"
#include "libs/qsa/MidiDevice.h"

namespace Hcy::AB {

// The values are read once, here; a null device gives empty texts, type Input and port -1.
LockedMidiDevice::LockedMidiDevice(Hcy::GP::TableLock& tableLock, Hcy::QSA::MidiDevice* device)
    : m_tableLock(tableLock),
      m_device(device),
      m_name(device ? device->getName() : Hcy::GP::String()),
      m_uniqueId(device ? device->getUid() : Hcy::GP::String()),
      m_type(device && device->isOutput() ? Output : Input),
      m_port(device ? device->portId() : -1)
{
}

// m_device keeps its null default, so nothing is forwarded until attach supplies a device.
LockedMidiDevice::LockedMidiDevice(Hcy::GP::TableLock& tableLock, const Hcy::GP::String& name,
                                   const Hcy::GP::String& uniqueId, int32_t type, int32_t port)
    : m_tableLock(tableLock), m_name(name), m_uniqueId(uniqueId), m_type(type), m_port(port)
{
}

Hcy::GP::String LockedMidiDevice::name() const
{
    Hcy::GP::CriticalSectionGuard hold(m_textLock);
    return m_name;
}

Hcy::GP::String LockedMidiDevice::uniqueId() const
{
    Hcy::GP::CriticalSectionGuard hold(m_textLock);
    return m_uniqueId;
}

void LockedMidiDevice::setPortId(int32_t port)
{
    // Recorded first, because the forward below may fail on a busy lock or a missing device;
    // attach later writes the recorded number into the device it is given.
    m_port.store(port, std::memory_order_relaxed);
    setDevicePortId(port);
}

void LockedMidiDevice::attach(Hcy::QSA::MidiDevice* device)
{
    {
        Hcy::GP::TableLock::WriteSection write(m_tableLock);
        m_device.store(device, std::memory_order_release);
    }
    // The recorded id replaces whatever the new device carries. It is set directly, since
    // setDevicePortId could miss on a busy lock.
    if (device) device->setPortId(portId());
}

template <class F>
bool LockedMidiDevice::tryCall(F&& call)
{
    Hcy::GP::TableLock::TryReadSection read(m_tableLock);
    if (!read.held()) return false;
    Hcy::QSA::MidiDevice* device = m_device.load(std::memory_order_acquire);
    return device && call(*device);
}

template <class F>
bool LockedMidiDevice::waitCall(F&& call)
{
    Hcy::GP::TableLock::ReadSection read(m_tableLock);
    Hcy::QSA::MidiDevice* device = m_device.load(std::memory_order_acquire);
    return device && call(*device);
}

bool LockedMidiDevice::open()
{
    return waitCall([](Hcy::QSA::MidiDevice& d) { return d.open(); });
}
void LockedMidiDevice::close()
{
    waitCall([](Hcy::QSA::MidiDevice& d) {
        d.close();
        return true;
    });
}
bool LockedMidiDevice::start()
{
    return waitCall([](Hcy::QSA::MidiDevice& d) { return d.start(); });
}
void LockedMidiDevice::stop()
{
    waitCall([](Hcy::QSA::MidiDevice& d) {
        d.stop();
        return true;
    });
}
bool LockedMidiDevice::isOpen()
{
    return tryCall([](Hcy::QSA::MidiDevice& d) { return d.isOpen(); });
}
bool LockedMidiDevice::isStarted()
{
    return tryCall([](Hcy::QSA::MidiDevice& d) { return d.isRunning(); });
}
bool LockedMidiDevice::sendEvents(const EventList& events)
{
    // False leaves the events unsent, and nothing here keeps them for a later try.
    return tryCall([&](Hcy::QSA::MidiDevice& d) { return d.sendEvents(events); });
}
bool LockedMidiDevice::sendSysEx(const SysExRecordShared& event)
{
    return tryCall([&](Hcy::QSA::MidiDevice& d) { return d.sendSysEx(event); });
}
int32_t LockedMidiDevice::devicePortId()
{
    int32_t port = -1;
    tryCall([&](Hcy::QSA::MidiDevice& d) {
        port = d.portId();
        return true;
    });
    return port;
}
bool LockedMidiDevice::setDevicePortId(int32_t port)
{
    return tryCall([&](Hcy::QSA::MidiDevice& d) {
        d.setPortId(port);
        return true;
    });
}

} // namespace Hcy::AB
