#pragma once
// The MIDI driver: one input device per MIDI input port and one output
// device per output port of the MIDI system (the ALSA sequencer unless
// another system is given), kept current while devices are plugged and
// unplugged.
//
// A port is known by its name and its occurrence (how many ports of the
// same direction and name the system listed before it): two identical
// controllers are "X" and "X #2", and a port keeps its object, port id and
// open state across rescans as long as its (name, occurrence) is listed,
// however the system renumbers the ports. Its unique id is the driver's
// name, " Input " or " Output ", and its name. When the system's port
// behind a name is another one than at the last rescan (another address,
// or the same address with another instance: a controller that went and
// came back between two rescans), an open port connects its stream to the
// new one, started as it was.
//
// Device arrivals and removals (any device: the system's notification does
// not say which), and the MIDI system's own word that its ports changed
// (MidiSystem::setPortsChanged: JACK clients and software sequencer clients
// come and go without a device), start a countdown of three ticks of a
// 160 ms timer; the rescan runs on the tick that takes it below zero, so a
// burst of arrivals costs one rescan, 480 to 640 ms after the last of them.
//
// Threads: initialize, shutdown, the timer and the notifications run on the
// GUI thread. Each started input has a reader thread that stamps what it
// receives with the library clock and feeds the port's parser, which hands
// messages to the engine at once. Each open output has a writer thread:
// sends from any thread (the audio thread included: it only try-locks)
// queue whole messages, and the writer writes them to the system under the
// port lock.

#include <memory>
#include <string>
#include <vector>

#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/DelayedRescan.h"
#include "libs/qsa/MidiSystem.h"

namespace Hcy::QSA {

class AlsaMidiInputDevice;
class AlsaMidiOutputDevice;

class AlsaMidiDriver : public MidiDriver<std::string>, public DelayedRescan {
public:
    // Without a system the ALSA sequencer is opened at initialize (no ports
    // when it cannot be).
    explicit AlsaMidiDriver(AudioEngine* owner, std::unique_ptr<MidiSystem> system = nullptr);
    ~AlsaMidiDriver() override;

    Hcy::GP::String getName() const override;
    // Countdown idle, timer started, first scan, notifications on (the
    // system's too); true.
    bool initialize() override;
    // Notifications off (the system's first), timer stopped, every port
    // removed.
    void shutdown() override;

    // Lists the ports again; false when a rescan is running already.
    bool rescan();

    uint32_t rescanCount() const { return m_rescans; }
    MidiSystem* system() const { return m_system.get(); }
    const std::vector<AlsaMidiInputDevice*>& inputs() const { return m_inputs; }
    const std::vector<AlsaMidiOutputDevice*>& outputs() const { return m_outputs; }

protected:
    bool rescanNow() override { return rescan(); }

private:
    template <class Port>
    void rescanDirection(bool output, std::vector<Port*>& known);

    std::unique_ptr<MidiSystem> m_system;
    std::vector<AlsaMidiInputDevice*> m_inputs;
    std::vector<AlsaMidiOutputDevice*> m_outputs;
    int32_t m_nesting = 0;
    uint32_t m_rescans = 0;
};

// What input and output ports share: name, occurrence, system address.
class AlsaMidiPort : public MidiDeviceOS<std::string> {
public:
    AlsaMidiPort(AlsaMidiDriver* driver, bool output, std::string address, Hcy::GP::String name, uint32_t occurrence,
                 uint64_t instance = 0);

    // The name; from the second occurrence on + " #" + (occurrence + 1).
    Hcy::GP::String getName() override;
    // Driver name + " Input " / " Output " + getName().
    Hcy::GP::String getUid() override;
    bool matches(const std::string& key) const override;

    const Hcy::GP::String& portName() const { return m_name; }
    uint32_t occurrence() const { return m_occurrence; }
    const std::string& address() const { return m_address; }
    uint64_t instance() const { return m_instance; }
    // Set by rescans: the system's port behind the name now. Another one
    // than before (renumbered, or gone and back): an open port reconnects
    // its stream to it; false when that fails (an input is then closed, an
    // output keeps writing nowhere). GUI thread.
    bool relocate(const std::string& address, uint64_t instance);
    // How many times the stream was connected to another port of the
    // system.
    uint32_t reconnections() const { return m_reconnections; }

protected:
    MidiSystem* system() const;
    // The open stream is taken to the current address; true when closed.
    virtual bool reconnect() = 0;

private:
    std::string m_address;
    uint64_t m_instance = 0;
    uint32_t m_reconnections = 0;
    Hcy::GP::String m_name;
    uint32_t m_occurrence;
};

class AlsaMidiInputDevice : public AlsaMidiPort {
public:
    static constexpr uint32_t kBufferCount = 4;
    static constexpr uint32_t kBufferSize = 4096;

    AlsaMidiInputDevice(AlsaMidiDriver* driver, std::string address, Hcy::GP::String name, uint32_t occurrence,
                        uint64_t instance = 0);
    ~AlsaMidiInputDevice() override;

    // Opens the port's stream and allocates the four buffers (an allocation
    // that fails leaves fewer; the port opens anyway).
    bool open() override;
    // Nothing while started; frees the buffers and closes the stream.
    void close() override;
    // Queues every buffer for the reader and starts it.
    bool start() override;
    // Ends the reader; the buffers stay with the port, out of the queue,
    // until the next start queues them again.
    void stop() override;
    bool isOpen() override { return m_stream != nullptr; }
    bool isRunning() override { return m_started; }
    bool sendEvents(const Hcy::AB::EventList&) override { return false; }
    bool sendSysEx(const Hcy::AB::SysExRecordShared&) override { return false; }

    uint32_t allocatedBuffers() const;
    uint32_t queuedBuffers() const;

protected:
    // Stops the reader, opens the stream anew and starts it again as it was.
    bool reconnect() override;

private:
    class Reader;
    friend class Reader;

    std::unique_ptr<MidiByteInput> m_stream;
    std::unique_ptr<uint8_t[]> m_buffers[kBufferCount];
    std::unique_ptr<Reader> m_reader;
    bool m_started = false;
};

class AlsaMidiOutputDevice : public AlsaMidiPort {
public:
    AlsaMidiOutputDevice(AlsaMidiDriver* driver, std::string address, Hcy::GP::String name, uint32_t occurrence,
                         uint64_t instance = 0);
    ~AlsaMidiOutputDevice() override;

    bool open() override;
    // Nothing when not open or while started.
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override;
    bool isRunning() override;
    // Queues the short messages of the list in order; an event of another
    // kind, or one that finds the queue full or busy, makes the result
    // false while the others still go. False when not open. Any thread;
    // on the audio thread the queue is only try-locked.
    bool sendEvents(const Hcy::AB::EventList& events) override;
    // F0, the manufacturer id (one byte, or 00 and two more), the payload,
    // F7, in a buffer exactly that long; false when not started, without a
    // record, or when the queue cannot take it. Not on the audio thread.
    bool sendSysEx(const Hcy::AB::SysExRecordShared& event) override;

    // Waits until everything queued so far was handed to the system.
    void flush();
    // Messages the system refused since the port opened.
    uint32_t writeFailures() const;

    class Writer;

protected:
    // The writer's stream is replaced under its locks; what waits in its
    // queue goes to the new one.
    bool reconnect() override;

private:
    std::unique_ptr<Writer> m_writer;
    bool m_started = false;
};

// The bytes a short message takes on the wire, by its status (0 for a
// status that does not begin one).
uint32_t midiMessageLength(uint8_t status);
// A system-exclusive record as the bytes sent: F0, id, payload, F7.
std::vector<uint8_t> sysExBytes(const Hcy::AB::MidiSysExEvent& event);

} // namespace Hcy::QSA
