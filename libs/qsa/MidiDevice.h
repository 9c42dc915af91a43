#pragma once
// A MIDI port of the device library (one per port and direction). Input
// ports feed the bytes they receive to their parser, which hands short
// messages to the engine at once (queueMidiEvent) and complete
// system-exclusive messages only while the engine has them enabled.
// Every event carries the port id the bridge gave the port.

#include <atomic>
#include <cstdint>

#include "libs/ab/MidiEvent.h"
#include "libs/ab/MidiParser.h"
#include "libs/gp/String.h"

namespace Hcy::AB {
class EventList;
}

namespace Hcy::QSA {

class AudioEngine;
class BaseDriver;

class MidiDevice {
public:
    // Status bytes the parser drops: 0xF4, 0xF5, 0xF6, 0xFD, 0xFE and 0xFF.
    static constexpr uint32_t kStatusFilter = 0xE070;

    MidiDevice(BaseDriver* driver, bool isOutput);
    virtual ~MidiDevice();
    MidiDevice(const MidiDevice&) = delete;
    MidiDevice& operator=(const MidiDevice&) = delete;

    virtual Hcy::GP::String getName() = 0;
    // Driver name, direction word and port name.
    virtual Hcy::GP::String getUid() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isOpen() = 0;
    virtual bool isRunning() = 0;
    // Answered false by every port.
    virtual bool reservedQuery();
    // Output ports send the short messages of the list; inputs answer false.
    virtual bool sendEvents(const Hcy::AB::EventList& events) = 0;
    virtual bool sendSysEx(const Hcy::AB::SysExRecordShared& event) = 0;

    AudioEngine* getEngine() const;
    BaseDriver* getDriver() const { return m_driver; }
    bool isOutput() const { return m_isOutput != 0; }
    int32_t portId() const { return m_portId.load(std::memory_order_relaxed); }
    void setPortId(int32_t port) { m_portId.store(port, std::memory_order_relaxed); }

    // Input ports: runs received bytes through the parser with their arrival
    // time (microseconds on the library clock). MIDI input thread.
    void feed(const uint8_t* bytes, uint32_t count, uint64_t time);
    // A ready message word (status in the low byte) received whole: stamped
    // with the port id and handed to the engine. MIDI input thread.
    void dispatchShortMessage(Hcy::AB::MidiEvent event);

protected:
    void onShortMessage(uint32_t message, uint64_t time);
    void onSysEx(const Hcy::AB::SysExRecordShared& event);

private:
    BaseDriver* m_driver;
    uint32_t m_isOutput;
    std::atomic<int32_t> m_portId{-1};
    Hcy::AB::MidiParser m_parser{kStatusFilter};
};

} // namespace Hcy::QSA
