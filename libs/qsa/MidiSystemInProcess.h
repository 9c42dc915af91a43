#pragma once
// A MIDI system inside the process: the program (a test, a benchmark, or a
// machine without a sequencer) plays the devices. plug makes a port appear
// in the lists, sendFromDevice hands bytes to every open input of a port as
// a device would, and the bytes written to an output port are kept for
// takeWritten. Inputs are pipes, so their readers wait on a real descriptor
// exactly as they do on the sequencer's. Plugging, unplugging and
// re-enumerating tell the listener, on the calling thread.
//
// Any thread; everything is under one lock except the pipes themselves.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "libs/qsa/MidiSystem.h"

namespace Hcy::QSA {

class MidiSystemInProcess : public MidiSystem {
public:
    MidiSystemInProcess();
    ~MidiSystemInProcess() override;

    // ---- the devices' side ------------------------------------------------------
    // A new port of one direction, listed after those plugged before it;
    // returns its address.
    std::string plug(bool output, const std::string& name);
    // The port leaves the lists; its open inputs read end of stream.
    void unplug(const std::string& address);
    // The port goes and comes back at the same address, as a controller
    // that re-enumerates: its open streams end (inputs read end of stream,
    // outputs write nowhere) and it lists another instance.
    void reenumerate(const std::string& address);
    // Bytes the device sends: every open input of the port can read them.
    // False when the port is unknown or no input of it is open.
    bool sendFromDevice(const std::string& address, const uint8_t* bytes, uint32_t count);
    // Everything written to an output port so far (and forgets it).
    std::vector<uint8_t> takeWritten(const std::string& address);
    // Waits until at least count bytes were written to the port; false on
    // time-out.
    bool waitForWritten(const std::string& address, size_t count, int timeoutMs);
    // How many streams of the port are open.
    int openStreams(const std::string& address);
    // Makes the next write to any output fail, as a refusing port would.
    void failNextWrite();

    // ---- MidiSystem ----------------------------------------------------------------
    bool listPorts(bool output, std::vector<Port>& ports) override;
    std::unique_ptr<MidiByteInput> openInput(const std::string& address) override;
    std::unique_ptr<MidiByteOutput> openOutput(const std::string& address) override;
    void setPortsChanged(PortsChanged changed) override;

    struct State;

private:
    void tellChanged();

    std::shared_ptr<State> m_state;
    std::mutex m_listenerLock;
    PortsChanged m_changed;
};

} // namespace Hcy::QSA
