#pragma once
// The audio interface the engine uses: the bridge core (InterfaceBase) on a
// device of the audio device library. It is the library's engine: it keeps
// the list of audio devices the drivers report, holds the current device,
// routes device channels to engine channels and back, follows devices that
// come and go, sets the device's rate and block size, remembers all of this
// in the registry ("AB2 …" values), and tells listeners on the GUI thread:
//
//   15708  an audio device was added        15711  a MIDI device appeared
//   15709  an audio device was removed      15712  a MIDI device of ours left
//   15710  rate, block size or device changed
//
// MIDI: incoming events are queued on a fixed stack of 500 nodes (and more
// kept for the releases the engine needs) and filed at frame positions at
// the start of the next block; outgoing events that the engine queues are
// sent after the block to every started output whose port matches.
// Controller input that comes while no block takes it (the device stopped,
// being switched or lost, processing suspended) is not applied when the
// blocks run again: what the DJ pressed or moved then did nothing, and
// replaying it seconds later in one burst would start decks and jump
// faders. Kept are only the releases of notes whose press the engine heard
// or may still hear (a button must not stay held; HeldNotes says which, and
// why no thread's view of a pause can lose one) and a clock master's
// transport messages. Outgoing events queued while no block runs wait for
// the next block and are all sent then: they are state the gear must hear
// (a clock's stop), and nothing but the blocks makes many of them.
//
// Every MIDI port the library reports gets an entry (LockedMidiDevice) that
// outlives the port, so that a port that comes back is found again; the
// ports in use are stored as "AB2 MidiDevice n …". The bridge clock
// (MasterClock) runs once per block, freely or following a MIDI clock while
// MIDI-clock input is on.
//
// Threads: process and queueMidiEvent run on device threads and touch only
// the maps, the blocks, lock-free event stacks and the held-note table.
// Device arrivals and removals come on the drivers' threads; selection,
// routing, rate and configuration come from the GUI thread. They are
// serialised by the device list's table lock (write for arrivals and
// removals, read otherwise). Routing changes happen with processing
// suspended, so a block never binds a half-changed map.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "libs/ab/EventList.h"
#include "libs/ab/HeldNotes.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/ab/Interface/LockedAudioDevice.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/ab/Interface/MasterClock.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/gp/TableLock.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::AB {

class InterfaceQSA : public InterfaceBase,
                     public Hcy::QSA::AudioEngine,
                     public Hcy::UIA::AsyncEventTarget<Hcy::UIA::EventTarget> {
public:
    enum Command : int32_t {
        CommandAudioDeviceAdded = 15708,
        CommandAudioDeviceRemoved = 15709,
        CommandAudioDeviceChanged = 15710,
        CommandMidiDeviceAdded = 15711,
        CommandMidiDeviceRemoved = 15712,
        CommandDeviceEvent = 15713,
    };
    using SysExReceiver = std::function<void(Hcy::QSA::MidiDevice*, const SysExRecordShared&)>;
    // Nodes of each of the incoming, carry-over and outgoing stacks (all the
    // outgoing stack has; the others have kMidiReleaseNodes more).
    static constexpr uint32_t kMidiStackNodes = 500;
    // Nodes of the incoming stack beyond them, which only the releases the
    // engine needs may take, so that a flood of other input can never leave
    // a button held. Such releases wait one per press on the stack (at most
    // 500) and one per note held or pending besides: this is room for 128
    // of those. The carry-over stack is as large as the incoming one.
    static constexpr uint32_t kMidiReleaseNodes = kMidiStackNodes + 128;
    // A block that starts this long after the previous one ended ends a
    // pause in which no block took input (the input threads judge it by
    // their events' stamps). Longer than any late block of a running
    // device, so input is never lost to an engine that runs.
    static constexpr uint64_t kMidiPauseMicroseconds = 250000;
    // Nodes of the block's own lists: the system messages of the incoming
    // and carry-over stacks, the outgoing events and one output's copy of
    // them. Events beyond them are dropped and counted, never allocated.
    static constexpr uint32_t kMidiListNodes = 4 * kMidiStackNodes;
    // A stored MIDI device.
    struct MidiDeviceConfig {
        Hcy::GP::String uniqueId;
        Hcy::GP::String name;
        int32_t type = 0;
        int32_t port = -1;
        bool found = false;
    };

    // Both maps start unrouted (-1); outputs are clamped to ±1.
    InterfaceQSA(uint32_t inputs, uint32_t outputs);
    ~InterfaceQSA() override;

    // Prepares the locks, starts the drivers (every present device is
    // reported) and the bridge core. False, with everything undone, when a
    // step fails or the interface is open already.
    virtual bool open();
    // Stops and closes the current device, stops the drivers and the core
    // (which destroys the instrument), deletes the MIDI device entries and
    // gives the MIDI stacks' nodes back.
    virtual void close();
    bool isOpen() const { return m_running.load(std::memory_order_acquire); }
    // Audio thread, inside process: the device said its input is exact
    // silence through the block (AudioDevice::inputIsSilence).
    bool blockInputSilent() const { return m_blockInputSilent; }
    // Audio thread, after a block: the instrument's answer.
    bool atRest() const override { return isOpen() && instrument() && instrument()->atRest(); }

    // ---- the device library's engine --------------------------------------
    // Audio thread: no allocation, no blocking lock.
    void process(Hcy::QSA::AudioDevice* device, AudioBlock& input, uint64_t inputTime, AudioBlock& output,
                 uint64_t outputTime) override;
    void sysExReceived(Hcy::QSA::MidiDevice* device, const SysExRecordShared& event) override;
    // MIDI input thread, no lock: queued for the next block.
    void queueMidiEvent(Hcy::QSA::MidiDevice* device, const MidiEvent& event) override;
    void sampleRateChanged(Hcy::QSA::AudioDevice* device, uint32_t rate) override;
    void blockSizeChanged(Hcy::QSA::AudioDevice* device, uint32_t frames) override;
    void audioDeviceAdded(Hcy::QSA::AudioDevice* device) override;
    void audioDeviceRemoved(Hcy::QSA::AudioDevice* device) override;
    void deviceNotification(int32_t what) override;
    void midiDeviceAdded(Hcy::QSA::MidiDevice* device) override;
    void midiDeviceRemoved(Hcy::QSA::MidiDevice* device) override;
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    // The name of the lowest engine channel routed to the device channel:
    // its block's name, and for blocks that are not mono the channel's
    // suffix ("Out 1 L").
    bool getOutputChannelName(uint32_t deviceChannel, Hcy::GP::String& text) override;
    bool getInputChannelName(uint32_t deviceChannel, Hcy::GP::String& text) override;

    // GUI thread: hands commands 15708-15713 to the listeners while open.
    bool handleEvent(int32_t type, void* event) override;

    // ---- for the rest of the program (GUI thread) ---------------------------
    // Routes one engine channel to a device channel (-1 unroutes; values
    // outside the device's channels are stored as -1). Another engine
    // channel routed to the same device channel is unrouted. False only
    // for an engine channel beyond the engine's count.
    bool setChannel(int32_t engineChannel, int32_t deviceChannel, bool isOutput);
    int32_t inputRoute(uint32_t engineChannel) const;
    int32_t outputRoute(uint32_t engineChannel) const;
    // Every known device with its name; with a driver name only that
    // driver's. The device pointer is the id for selectAudioDevice.
    void listAudioDevices(std::map<Hcy::QSA::AudioDevice*, Hcy::GP::String>& devices,
                          const Hcy::GP::String* driverName = nullptr);
    // The same in the order the drivers listed them (a driver's first card
    // first).
    void listAudioDevicesInOrder(std::vector<std::pair<Hcy::QSA::AudioDevice*, Hcy::GP::String>>& devices,
                                 const Hcy::GP::String* driverName = nullptr);
    void listDriverNames(std::vector<Hcy::GP::String>& names);
    bool selectAudioDevice(Hcy::QSA::AudioDevice* device, bool start);
    // Sets the device and the bridge to a rate; when the device refuses,
    // both keep the rate the device had.
    bool setSampleRate(uint32_t rate);
    void listSampleRates(std::vector<uint32_t>& rates);
    void addEventListener(Hcy::UIA::EventTarget* target);
    void removeEventListener(Hcy::UIA::EventTarget* target);
    // Installs the receiver of incoming system-exclusive messages; the
    // device library passes them on only while one is installed.
    void setSysExReceiver(SysExReceiver receiver);
    // ---- MIDI (any thread unless said) -------------------------------------------
    // Queued for sending after the current block; false (dropped) when the
    // stack is full.
    bool queueOutgoingMidiEvent(const MidiEvent& event);
    // MIDI events the audio thread dropped because no list node was free
    // (incoming or outgoing), since the interface was made.
    uint64_t droppedMidiEvents() const { return m_droppedMidi.load(std::memory_order_relaxed); }
    // Incoming MIDI events not applied because they came while no block took
    // input, since the interface was made.
    uint64_t staleMidiEvents() const { return m_staleMidi.load(std::memory_order_relaxed); }
    // Sends at once, from the caller's thread, to every started output
    // whose port matches the record's (a negative port matches all).
    void sendSysEx(const SysExRecordShared& event);
    // Applies stored MIDI devices: finds each entry's device (by id and
    // name, then id, then name), sets ports, makes placeholders for absent
    // ones, closes the others, opens and starts the found ones.
    void setMidiDevices(std::vector<MidiDeviceConfig>& entries, bool open, bool closeOthers, bool setPorts,
                        bool createMissing);
    // The stored list ("AB2 MidiDevice n Name/UID/PortID/Type").
    static std::vector<MidiDeviceConfig> readMidiConfiguration();
    void saveMidiConfiguration();
    // The entries, in the order they were made (valid while open).
    LockedMidiDevice* firstMidiEntry() const { return m_midiChain.load(std::memory_order_acquire); }
    // System messages (clock, start, stop, song position) reach the clock
    // only while this is on; turning it on makes the clock follow.
    void setMidiClockInput(bool enable);
    bool midiClockInput() const { return m_midiClockInput.load(std::memory_order_acquire); }
    MasterClock& clock() { return m_clock; }
    // Always the clock's record: final, so a host may read the clock itself.
    bool getTransportInfo(TransportInfo& info) final;

    // ---- the device in use going away and coming back ------------------------
    // A device in use that its driver removes is lost until a device of the
    // same driver and name opens again: at once when one is listed again,
    // and every retry interval while none opens (a device may be listed
    // again before it can open: a Jack server still starting, or not back
    // yet). The device then opens at the interface's rate, or at its own
    // when it runs at another (the engine restarts at that rate), gets its
    // routing back and starts. Both events are logged and told to the
    // listener on the thread that saw them (a driver's thread, or the retry
    // thread; never the audio thread, never with the device lists locked),
    // except that a device back at another rate is started, and its return
    // told, on the GUI thread after the engine's restart at the new rate;
    // lostMs is how long the device was away (0 for Lost).
    enum class DeviceEvent { Lost, Found };
    using DeviceEventListener =
        std::function<void(DeviceEvent event, const Hcy::GP::String& device, uint64_t lostMs)>;
    static constexpr uint32_t kDeviceRetryMs = 1000;
    void setDeviceEventListener(DeviceEventListener listener);
    // Tests: a shorter interval.
    void setDeviceRetryInterval(uint32_t milliseconds);
    bool isDeviceLost() const;

    // Selects, opens, routes, configures and starts the stored device.
    virtual bool loadConfiguration();
    virtual void saveConfiguration();
    // The routing as stored: "I<engine> <device>," per routed input, then
    // "O…," per routed output, or "none".
    Hcy::GP::String routingText() const;
    // Unroutes everything, then applies the text; false for an empty text or
    // a piece whose engine number is not followed by a blank (the pieces
    // before it stay applied).
    bool applyRoutingText(const Hcy::GP::String& text);
    // A file of three strings (driver name, device name, routing text) for
    // the current device; false, storing nothing, when it does not apply.
    bool loadUserRoutingFile(const Hcy::GP::String& path);
    LockedAudioDevice& currentDevice() { return m_device; }
    // Master delay compensation read by loadConfiguration (0..300 ms).
    int32_t masterDelayCompensation() const { return m_clock.delayCompensation(); }
    void setMasterDelayCompensation(int32_t milliseconds);
    // The registry value that holds a device's routing.
    static std::string routingValueName(const Hcy::GP::String& driverName, const Hcy::GP::String& deviceName);

private:
    struct DeviceRecovery;
    void post(int32_t command);
    // With the device list locked for writing: opens `device` as the lost
    // one. adoptRate is the device's own rate when it refused the
    // interface's (0 otherwise). Started only when no rate is to be adopted.
    bool reopenLocked(Hcy::QSA::AudioDevice* device, uint32_t& adoptRate);
    // After a reopen, no list locked: the events, or (for a device at
    // another rate) the GUI thread's restart first.
    void finishRecovery(uint32_t adoptRate);
    // GUI thread: the engine restarts at the reopened device's rate, then
    // the device starts.
    void adoptDeviceRate();
    void reportFound(uint32_t newRate);
    void noteDeviceLost();
    // The retry thread's attempt.
    void retryLostDevice();
    void enableRoutedChannels();
    void unrouteAll();
    void routeIdentically();
    bool restoreRouting();
    void saveRouting();
    // Incoming MIDI of the block: events stamped in microseconds become
    // frames of the block; later ones wait for their block; after a pause,
    // those that came while no block took input are dropped. Then the
    // clock. Audio thread.
    void prepareBlockMidi(uint64_t blockTime, uint32_t frames);
    void fileIncomingEvent(const MidiEvent& event, uint64_t blockTime, uint32_t frames);
    // Start, continue, stop and song position: a clock master's state, which
    // the clock must hear however late.
    static bool isTransportMessage(const MidiEvent& event);
    // Outgoing MIDI of the block, sent to the matching outputs. Audio thread.
    void finishBlockMidi(uint64_t outputTime);
    void appendMidiEntry(LockedMidiDevice* entry);
    LockedMidiDevice* findMidiEntry(Hcy::QSA::MidiDevice* device) const;
    void deleteMidiEntries();
    void writeClockDiagnostics();
    bool channelName(uint32_t deviceChannel, bool output, Hcy::GP::String& text);

    std::atomic<bool> m_running{false};
    Hcy::GP::CriticalSection m_listenerLock;
    std::vector<Hcy::UIA::EventTarget*> m_listeners;
    Hcy::GP::TableLock m_deviceListLock;
    Hcy::GP::TableLock m_midiLock;
    std::vector<Hcy::QSA::AudioDevice*> m_devices;
    LockedAudioDevice m_device;
    std::unique_ptr<std::atomic<int32_t>[]> m_inputMap;
    std::unique_ptr<std::atomic<int32_t>[]> m_outputMap;
    // The buffer tables bound into the blocks, one entry per engine channel.
    std::unique_ptr<float*[]> m_inputTable;
    std::unique_ptr<float*[]> m_outputTable;
    // MIDI: the three stacks, and the lists of the system messages, the
    // outgoing events and one output's send list on one allocator.
    BoundedEventStack m_incoming;
    BoundedEventStack m_carryOver;
    BoundedEventStack m_outgoing;
    Hcy::GP::Atomic::RegularAllocator m_midiListNodes;
    std::atomic<uint64_t> m_droppedMidi{0};
    std::atomic<uint64_t> m_staleMidi{0};
    // The end of the last block that took input (0: none since opening),
    // written by the audio thread, read by the MIDI input threads.
    std::atomic<uint64_t> m_midiTakenUntil{0};
    // Incoming events stamped before this came while no block took input
    // (0 while blocks run on). Audio thread.
    uint64_t m_staleBefore = 0;
    HeldNotes m_heldNotes;
    EventList m_systemList;
    EventList m_outgoingList;
    EventList m_sendList;
    uint64_t m_blockTime = 0;
    bool m_blockInputSilent = false;
    uint32_t m_blockFrames = 0;
    std::atomic<bool> m_midiClockInput{false};
    std::atomic<LockedMidiDevice*> m_midiChain{nullptr};
    // The known MIDI devices: one record per device seen in this run.
    struct KnownMidiDevice {
        Hcy::GP::String name;
        Hcy::GP::String uniqueId;
        bool wasRunning = false;
    };
    Hcy::GP::CriticalSection m_knownMidiLock;
    std::vector<KnownMidiDevice> m_knownMidi;
    MasterClock m_clock;
    SysExReceiver m_sysExReceiver;
    Hcy::GP::CriticalSection m_sysExLock;
    std::unique_ptr<DeviceRecovery> m_recovery;
};

} // namespace Hcy::AB
