#pragma once
// The MIDI system under the MIDI driver: it lists the ports of each
// direction and opens them as plain byte streams. The driver keeps the
// ports' identities, threads and parsing; a system only moves bytes.
//
// Three systems: the ALSA sequencer (createAlsaMidiSystem), JACK MIDI
// (createJackMidiSystem, where no sequencer exists but a JACK server runs),
// and an in-process one of our own (MidiSystemInProcess.h) whose ports the
// program itself plays, for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::QSA {

// An input port opened for reading. read never blocks; the reader waits
// on descriptor() becoming readable.
class MidiByteInput {
public:
    virtual ~MidiByteInput() = default;
    // A descriptor that polls readable while bytes wait.
    virtual int descriptor() const = 0;
    // Up to capacity bytes: the count read, 0 when nothing waits, -1 when
    // the port has gone.
    virtual int read(uint8_t* bytes, uint32_t capacity) = 0;
};

// An output port opened for writing; one writer at a time.
class MidiByteOutput {
public:
    // A message with no place in an engine block: it goes as soon as it can.
    static constexpr int32_t kNoFrame = -1;

    virtual ~MidiByteOutput() = default;
    // Whole messages, in order; false when the port refused them.
    virtual bool write(const uint8_t* bytes, uint32_t count) = 0;
    // The same messages, `frame` frames into the device block that sent
    // them (kNoFrame: none); a frame beyond that block falls in a later one
    // (the engine's output runs ahead). A system with a cycle of its own
    // (JACK) puts them at that frame counted from the cycle that takes
    // them, so that a clock's ticks keep their spacing; the others send
    // them at once.
    virtual bool writeAt(const uint8_t* bytes, uint32_t count, int32_t frame)
    {
        (void)frame;
        return write(bytes, count);
    }
    // The audio thread, inside the device block that sent the messages:
    // they are placed `frame` frames into the device block after it (where
    // the block's own output plays), however late any other thread runs;
    // lock-free, no allocation. False (nothing written) where the system has no such
    // path: the messages then go through writeAt from the port's own
    // thread.
    virtual bool writeFromBlock(const uint8_t* bytes, uint32_t count, int32_t frame)
    {
        (void)bytes;
        (void)count;
        (void)frame;
        return false;
    }
};

class MidiSystem {
public:
    struct Port {
        std::string name;    // as the user knows the port
        std::string address; // how the system finds it again
        // Which of the system's ports is behind the address: a port that
        // went and came back (a controller that re-enumerates, a client
        // that registers its port again) lists the same name, often the
        // same address, but another instance, and what was connected to
        // the one that went is connected to nothing. 0 where the system
        // cannot tell.
        uint64_t instance = 0;
    };

    // Told, on a thread of the system's own, that ports of other clients
    // may have come or gone (the system's announcement does not say which:
    // list them again). It must return quickly and call nothing of the
    // system.
    using PortsChanged = std::function<void()>;

    virtual ~MidiSystem() = default;
    // Replaces the listener (empty: none). Once it returns, the one it
    // replaced is not called any more. Not from the listener itself.
    virtual void setPortsChanged(PortsChanged changed) { (void)changed; }
    // The ports of one direction in the system's order; false when the
    // system cannot be asked (the list is then empty).
    virtual bool listPorts(bool output, std::vector<Port>& ports) = 0;
    // Null when the port cannot be opened.
    virtual std::unique_ptr<MidiByteInput> openInput(const std::string& address) = 0;
    virtual std::unique_ptr<MidiByteOutput> openOutput(const std::string& address) = 0;
};

// The ALSA sequencer; null when it cannot be opened (no /dev/snd/seq). Its
// announcements of ports that start and end (the system client's announce
// port) tell the listener.
std::unique_ptr<MidiSystem> createAlsaMidiSystem();

// The MIDI ports of the other clients of the running JACK server, reached
// through ports of a client of our own, "HcySorvane MIDI"; null when no
// server runs (none is started) or the client library is missing. Its
// port registrations and removals (other clients' MIDI ports) tell the
// listener.
std::unique_ptr<MidiSystem> createJackMidiSystem();

} // namespace Hcy::QSA
