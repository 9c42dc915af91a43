#pragma once
// The engine audio host: the seam between the audio bridge and the engine.
// It owns the program's audio interface (SorvaneInterfaceQSA) and the
// instrument the interface calls once per device block, opens, starts and
// stops the configured device, maps the audio settings' channel assignments
// onto the interface, and on the audio thread turns each device block of any
// length into whole engine blocks of B frames:
//
//   B = rint(rate x (1/44100 as a float) x 128)   (128 at 44100, 139 at 48000)
//
// Device input is gathered into the engine's 12 input channels; every time B
// frames are complete the block's MIDI is dispatched and the engine renders
// once; its 12 output channels are spread back over the device block. The
// two counters obey inputFill + outputPending = B - 1 at every device-block
// boundary, so every output frame of every device block is written and the
// engine adds exactly B - 1 frames between device input and output.
//
// Threads: processBlock, getFrameTime and sendMidiEvent run on the audio
// thread (the device's callback thread, through the interface) and never
// allocate, free, lock, log or call the system. Configuration (opening the
// device, routing, rate changes) runs with the interface's block processing
// suspended, so no engine block sees buffers, counters or routing half
// changed. The rate and block length are atomics that any thread may read.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/String.h"
#include "libs/ab/EventList.h"
#include "libs/ab/MidiEvent.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/RegularAllocator.h"

class Control;
class ControlManager;
class IAppBaseAudio;
class SorvaneInterfaceQSA;
class SorvaneInstrument;
namespace Hcy::AB {
class AudioBlock;
}

class SorvaneAudio : public IAppBaseSink {
public:
    static constexpr uint32_t kEnginePairs = 6;
    static constexpr uint32_t kEngineChannels = 2 * kEnginePairs;
    // Incoming MIDI waiting for its engine block: a fixed pool, events
    // beyond it are dropped and counted.
    static constexpr uint32_t kMidiPoolNodes = 1000;
    static constexpr uint32_t kInputActivityHold = 5000;
    // Controls the host writes.
    static constexpr int32_t kCpuMeterControl = 2706;
    static constexpr int32_t kInputLevelLeftControl = 2600;
    static constexpr int32_t kInputLevelRightControl = 2601;
    // Posted through the interface when the device is stopped.
    static constexpr int32_t kCommandDeviceStopped = 15709;
    // "Audio LED": 0 while no device runs, 1 while one runs (2 on the
    // built-in device, which the application's tick tells apart).
    static constexpr int32_t kAudioLedControl = 2708;

    // The engine block length of a rate; 0 for rate 0.
    static uint32_t engineBlockLength(uint32_t sampleRate);

    // Builds the host with the program's interface (12 in, 12 out) or the
    // one given (tests give one with drivers of their own), attaches the
    // instrument and joins the application's observer list. The
    // application must be given (std::invalid_argument otherwise).
    explicit SorvaneAudio(IAppBaseAudio* app);
    SorvaneAudio(IAppBaseAudio* app, std::unique_ptr<SorvaneInterfaceQSA> interface);
    // Leaves the observer list, stops and closes the interface.
    ~SorvaneAudio() override;
    SorvaneAudio(const SorvaneAudio&) = delete;
    SorvaneAudio& operator=(const SorvaneAudio&) = delete;

    // ---- GUI thread ----
    // The interface's open (drivers, bridge core) and close.
    bool startInterface();
    void stopInterface();
    // Opens the device the audio settings name (compared ignoring case),
    // fits latency and rate to it, routes it and starts it. False, with no
    // device attached and zero channel counts, when none of that name opens
    // and starts.
    bool openAudioDevice();
    // The same for the device of that name (and driver, when not empty);
    // the settings' names are neither read nor changed.
    bool openAudioDevice(const Hcy::GP::String& driver, const Hcy::GP::String& name);
    // Stops a running device (it stays open) and posts 15709.
    void stopAudioDevice();
    bool isDeviceRunning();
    // The current device's channel counts, stored (0 when it cannot say).
    int32_t queryInputChannelCount();
    int32_t queryOutputChannelCount();
    // Writes the device's buffer size into frames when the device fixes it
    // itself; otherwise leaves frames alone.
    void queryDeviceBlockSize(int32_t& frames);
    // Sets the device's rate; the engine block length is derived anew even
    // when the rate stays the same.
    bool setDeviceSampleRate(uint32_t rate);
    bool showDeviceControlPanel();
    // Maps the settings' input and output assignments onto the interface
    // (internal mixer: the six outputs through the internal-mode table;
    // external mixer: each assigned device channel on the port of its
    // number) and recomputes outputRouted.
    void applyChannelRouting();
    // MIDI events dropped since the last call: incoming ones because the
    // pool was full, and those the interface's block lists had no room for
    // (in or out); a non-zero count is written to the log. Not on the audio
    // thread.
    uint64_t reportDroppedMidi();

    // Any thread: a controller message came in.
    void noteInputActivity();
    bool inputActivity() const { return m_inputActivity.load(std::memory_order_relaxed); }

    // ---- audio thread ----
    // The frame of the current device block at which the output of the
    // engine block now rendering begins.
    uint32_t getFrameTime() const
    {
        return m_blockSize.load(std::memory_order_relaxed) * m_passesInBlock.load(std::memory_order_relaxed) +
               m_outputPendingAtStart.load(std::memory_order_relaxed);
    }
    // Queues an outgoing message stamped at getFrameTime (plus its own
    // offset); false when the interface's send stack is full.
    bool sendMidiEvent(const Hcy::AB::MidiEvent& event);
    // A one-byte real-time message (timing clock, start, stop) at `frame` of
    // the engine block, to every output: the clock drives every MIDI output,
    // whatever port a mapping gave it.
    bool sendMidiRealTime(uint8_t status, int32_t frame);
    // Stamps a system-exclusive message the same way and sends it at once.
    void sendMidiSysEx(const Hcy::AB::SysExRecordShared& event);
    // The interface's transport: its clock's play state, tempo and the
    // current block's start beat.
    bool isHostTransportPlaying();
    double getHostTempo();
    double getHostBeatPosition();
    // One device block of `frames` frames (the interface's ports hold it).
    void processBlock(uint32_t frames);
    // While the application renders an engine block: whether its input is
    // exact silence (every sample +0.0) and no MIDI came with it, the
    // input a block the engine leaves out must have.
    bool blockIsCalm() const { return m_blockCalm; }
    // Device blocks left out whole so far (every engine block in them left
    // out without the engine's checks), and engine blocks left out in them.
    // Any thread.
    uint64_t restedDeviceBlocks() const { return m_restedDeviceBlocks.load(std::memory_order_relaxed); }
    // Audio thread, after processBlock: the block rested whole and wrote no
    // output port (their samples are the last block's).
    bool lastBlockLeftPortsAlone() const { return m_portsLeftAlone; }
    // Audio thread, after a device block: the next one rests whole unless
    // something changes first.
    bool nextDeviceBlockMayRest() const { return m_deviceRest.ready; }

    // ---- called by the interface (rate changes) and the application ----
    void sampleRateChanged(uint32_t rate);
    // The device in use went away or came back (the interface's listener):
    // "Audio LED" shows it at once, and the application hears of it.
    void deviceLost();
    void deviceFound(uint64_t lostMs);
    bool isDeviceLost() const { return m_deviceLost.load(std::memory_order_acquire); }
    void onAppQuit() override;

    // ---- state ----
    SorvaneInterfaceQSA& interface() { return *m_interface; }
    uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    uint32_t blockSize() const { return m_blockSize.load(std::memory_order_relaxed); }
    double blockMilliseconds() const { return m_blockMilliseconds; }
    // The engine's stereo buffers (pair k: channels 2k and 2k + 1), B frames
    // each; the engine reads the inputs and writes the outputs per block.
    AudioWavePair& inputBuffer(uint32_t pair) { return m_inputBuffers[pair]; }
    AudioWavePair& outputBuffer(uint32_t pair) { return m_outputBuffers[pair]; }
    int32_t inputChannelCount() const { return m_inputChannelCount.load(std::memory_order_relaxed); }
    int32_t outputChannelCount() const { return m_outputChannelCount.load(std::memory_order_relaxed); }
    bool outputRouted() const { return m_outputRouted.load(std::memory_order_relaxed); }
    bool isStopped() const { return m_stopped.load(std::memory_order_relaxed); }
    bool isQuitting() const { return m_quitting.load(std::memory_order_relaxed); }
    float meterDecay() const { return m_meterDecay; }
    // Read these only while no block runs (or on the audio thread).
    uint32_t inputFill() const { return m_inputFill; }
    uint32_t outputPending() const { return m_outputPending; }
    uint32_t passesInBlock() const { return m_passesInBlock.load(std::memory_order_relaxed); }
    uint32_t deviceFrames() const { return m_deviceFrames; }
    // Engine frames rendered since the device was opened (B per block).
    uint64_t engineFramesTotal() const { return m_engineFramesTotal; }
    // Any thread: the audio thread adds, the GUI thread reads.
    uint64_t deviceFramesTotal() const { return m_deviceFramesTotal.load(std::memory_order_relaxed); }
    uint32_t pendingMidiCount() const { return m_pendingMidi.count(); }
    // Every drop since the host was built.
    uint64_t droppedMidiTotal() const { return m_droppedMidi.load(std::memory_order_relaxed); }

private:
    struct Routing;

    void setEngineBlockSize(uint32_t frames);
    // Audio thread steps of processBlock.
    void findControls();
    void updateCpuMeter();
    void takeIncomingMidi();
    void readTransport();
    void updateInputMeters(const Routing& routing);
    void dispatchPendingMidi(uint32_t blockSize);
    // Whether a device port gave a sample other than +0.0.
    bool copyInput(const Routing& routing, uint32_t deviceStart, uint32_t engineStart, uint32_t frames);
    void writeOutput(const Routing& routing, uint32_t engineStart, uint32_t deviceStart, uint32_t frames);
    void clearIdleOutputs(const Routing& routing, uint32_t frames);
    // The device block at rest (see processBlock); false, having changed
    // nothing, when it must run in full.
    bool restDeviceBlock(uint32_t frames);
    // Whether every level the input meters show is one this host wrote as
    // silence, and the meters read the ports they read (audio thread).
    bool inputMetersStandAtSilence();
    // Whether the engine's output channels hold +0.0 only.
    bool engineOutputsSilent() const;
    // After a device block: whether the next may rest (m_deviceRest).
    void noteDeviceBlockEnd(uint32_t frames, bool fullPassRan, bool outputsKnownSilent);

    std::unique_ptr<SorvaneInterfaceQSA> m_interface;
    SorvaneInstrument* m_instrument = nullptr; // owned by the interface
    IAppBaseAudio* m_app;
    std::array<AudioWavePair, kEnginePairs> m_inputBuffers;
    std::array<AudioWavePair, kEnginePairs> m_outputBuffers;
    Hcy::GP::Atomic::RegularAllocator m_eventAllocator;
    Hcy::AB::EventList m_pendingMidi;
    std::atomic<int32_t> m_outputChannelCount{0};
    std::atomic<int32_t> m_inputChannelCount{0};
    std::atomic<uint32_t> m_sampleRate{0};
    std::atomic<uint32_t> m_blockSize{0};
    uint32_t m_deviceFrames = 0;
    double m_blockMilliseconds = 0.0;
    uint32_t m_inputFill = 0;
    uint32_t m_outputPending = 0;
    // Relaxed atomics: the frame time is read by MIDI senders on any thread.
    std::atomic<uint32_t> m_outputPendingAtStart{0};
    std::atomic<uint32_t> m_passesInBlock{0};
    uint64_t m_engineFramesTotal = 0;
    // Audio thread: the engine block being gathered got a sample other
    // than +0.0 (set at every configuration, so the next block is looked
    // at in full), and the calm of the block rendering now.
    bool m_inputSounded = true;
    bool m_blockCalm = false;
    // Audio thread: the last device block left the host and the engine at
    // rest: every engine block in it was left out, the engine's outputs
    // are +0.0 (and so is every frame this host wrote to the device's
    // ports), the gathered input is +0.0, no MIDI waits and the input
    // meters stand at silence. Its length: the next must have the same.
    struct DeviceRest {
        bool ready = false;
        uint32_t frames = 0;
    };
    DeviceRest m_deviceRest;
    bool m_portsLeftAlone = false;
    std::atomic<uint64_t> m_restedDeviceBlocks{0};
    std::atomic<uint64_t> m_deviceFramesTotal{0};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_outputRouted{true};
    double m_hostBeatStart = 0.0;
    double m_hostTempo = 0.0;
    std::atomic<bool> m_inputActivity{false};
    std::atomic<uint32_t> m_inputActivityCountdown{0};
    uint32_t m_inputActivityHold = kInputActivityHold;
    std::atomic<bool> m_quitting{false};
    std::atomic<bool> m_deviceLost{false};
    // When the device went (written before m_deviceLost is set).
    std::chrono::steady_clock::time_point m_deviceLostAt;
    std::atomic<bool> m_forceRateUpdate{false};
    Hcy::GP::CriticalSection m_lock;
    float m_meterDecay = 0.0f;
    std::atomic<uint64_t> m_droppedMidi{0};
    // The audio thread's routing tables, rebuilt when the settings or the
    // ports' bindings change.
    std::unique_ptr<Routing> m_routing;
    // The input levels this host last wrote, per side (left, right) and
    // meter index; bit i of `written` says level[i] holds one.
    struct MeterSlots {
        Control* control = nullptr;
        std::array<float, 4> level{};
        uint32_t written = 0;
    };
    std::array<MeterSlots, 2> m_inputMeters{};
    // The ports the input meters read, per side (left, right) in meter
    // order, found again only when the metered pair or the ports' bindings
    // change (audio thread).
    struct MeteredPort {
        Hcy::AB::AudioBlock* block = nullptr;
        uint32_t index = 0; // the meter's channel
    };
    std::array<std::array<MeteredPort, 4>, 2> m_meteredPorts{};
    std::array<uint32_t, 2> m_meteredPortCount{};
    int32_t m_meteredPair = 0;
    // The routing key's port reading the table was built from (0: none).
    uint64_t m_meteredPortsRead = 0;
    // The CPU meter control and the value it held after this host's last
    // write (audio thread).
    struct CpuMeterSlot {
        Control* control = nullptr;
        double shown = 0.0;
        // Whether the value is a float (the setter stops at an equal one).
        bool shownIsFloat = false;
    };
    CpuMeterSlot m_cpuMeter;
    // The controls the host writes, from the manager the application gave
    // last. A manager never unregisters a control, so one found stays the
    // id's for the manager's life: each is looked up again only while it is
    // missing or when the manager changes (audio thread).
    struct HostControls {
        ControlManager* manager = nullptr;
        Control* cpuMeter = nullptr;
        std::array<Control*, 2> inputLevel{};
    };
    HostControls m_controls;
    // Set by configuration: the next block writes every level.
    std::atomic<bool> m_metersStale{true};
    uint64_t m_droppedMidiReported = 0;
    uint64_t m_bridgeMidiDropsReported = 0;
};
