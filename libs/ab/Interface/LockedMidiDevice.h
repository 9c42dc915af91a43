#pragma once
// The bridge's entry for one MIDI port: the port (not owned; null while it
// is absent), its recorded name, unique id, direction and port id, and a
// restart flag that opens and starts the port when it is attached again.
// Entries form a singly linked chain that is only ever appended to while the
// interface is open, so the audio thread walks it without a lock.
//
// Attaching takes the MIDI table lock for writing. open, close, start and
// stop hold it for reading (waiting for a writer); the other forwarders try
// it once and answer false (or -1) when a writer holds it or no port is
// attached, so the audio thread never waits here.

#include <atomic>
#include <cstdint>

#include "libs/ab/MidiEvent.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/gp/TableLock.h"
#include "libs/qsa/LockedMidiDevice.h"

namespace Hcy::AB {

class EventList;

class LockedMidiDevice : public Hcy::QSA::LockedMidiDevice {
public:
    // A placeholder when device is null (name, id, type and port as given);
    // otherwise name, id, type and port are read from the device.
    LockedMidiDevice(Hcy::GP::TableLock& tableLock, Hcy::QSA::MidiDevice* device);
    LockedMidiDevice(Hcy::GP::TableLock& tableLock, const Hcy::GP::String& name, const Hcy::GP::String& uniqueId,
                     int32_t type, int32_t port);

    Hcy::GP::String name() const override;
    Hcy::GP::String uniqueId() const override;
    int32_t type() const override { return m_type; }
    int32_t portId() const override { return m_port.load(std::memory_order_relaxed); }
    void setPortId(int32_t port) override;
    void attach(Hcy::QSA::MidiDevice* device) override;

    bool open();
    void close();
    bool start();
    void stop();
    bool isOpen();
    bool isStarted();
    // Audio thread: try-lock only.
    bool sendEvents(const EventList& events);
    bool sendSysEx(const SysExRecordShared& event);
    // The attached port's own port id (-1 when busy or absent), and a store
    // into it.
    int32_t devicePortId();
    bool setDevicePortId(int32_t port);

    Hcy::QSA::MidiDevice* device() const { return m_device.load(std::memory_order_acquire); }
    bool restart() const { return m_restart.load(std::memory_order_acquire); }
    void setRestart(bool restart) { m_restart.store(restart, std::memory_order_release); }
    LockedMidiDevice* next() const { return m_next.load(std::memory_order_acquire); }
    void setNext(LockedMidiDevice* next) { m_next.store(next, std::memory_order_release); }

private:
    template <class F>
    bool tryCall(F&& call);
    template <class F>
    bool waitCall(F&& call);

    Hcy::GP::TableLock& m_tableLock;
    std::atomic<Hcy::QSA::MidiDevice*> m_device{nullptr};
    mutable Hcy::GP::CriticalSection m_textLock;
    Hcy::GP::String m_name;
    Hcy::GP::String m_uniqueId;
    const int32_t m_type;
    std::atomic<int32_t> m_port{-1};
    std::atomic<bool> m_restart{false};
    std::atomic<LockedMidiDevice*> m_next{nullptr};
};

} // namespace Hcy::AB
