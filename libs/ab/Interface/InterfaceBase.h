#pragma once
// The core of the audio bridge: it owns the instrument and drives it once
// per device block. It keeps the instrument's blocks bound to the device
// buffers, adapts the sample rate when the instrument cannot run at the
// device's rate (resampling both ways), applies per-block channel masks,
// clamps the outputs, measures the CPU load of each block, and can be
// suspended while it is reconfigured.
//
// Threads: the audio thread runs tryBeginBlock, process and endBlock and
// never waits for the interface lock (it only tries it). Control threads
// take the lock for setDeviceSampleRate and suspendProcessing, so a block
// never sees a change half-done. Mask changes come from any thread without
// the lock: the word is written, then the direction's change counter is
// raised; the next block applies them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/ab/AudioBlockList.h"
#include "libs/ab/EventList.h"
#include "libs/ab/SampleRateConverter.h"
#include "libs/ab/Interface/IInstrument.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/RegularAllocator.h"

namespace Hcy::AB {

class Transport;
struct TransportInfo;

// Command 5: a parameter's text, written as UTF-8 into the caller's buffer.
struct ParameterTextCommand {
    int32_t index = 0;
    float value = 0.0f;
    uint32_t bufferSize = 0;
    char* buffer = nullptr;
};

class InterfaceBase {
public:
    // Incoming events: filed into the first channel's list for each block.
    struct EventChannel {
        EventChannel(uint32_t nodes, uint32_t growth);
        Hcy::GP::Atomic::RegularAllocator allocator;
        EventStack posted;
        EventList list;
    };

    InterfaceBase(uint32_t inputs, uint32_t outputs);
    virtual ~InterfaceBase();
    InterfaceBase(const InterfaceBase&) = delete;
    InterfaceBase& operator=(const InterfaceBase&) = delete;

    // False without an instrument or when its open refuses; otherwise builds
    // the block lists and masks, tells the clock and the instrument (rate,
    // then activate) and becomes started and ready.
    virtual bool start();
    // Not ready; closes and destroys the instrument and empties the event
    // lists. A later start needs a new instrument.
    virtual void stop();
    virtual void hostNotify(int32_t value);
    virtual void setupResamplers();
    virtual void buildInputBlocks(AudioBlockList& list);
    virtual void buildOutputBlocks(AudioBlockList& list);
    virtual void sizeChannelMasks();
    // The bridge clock's state for the engine; false when there is no
    // clock (the base has none).
    virtual bool getTransportInfo(TransportInfo& info);
    // Type 0: size 0; type 5: size 272; the flag becomes 0. False otherwise.
    virtual bool getCommandSize(int32_t type, int32_t& size, int32_t& flag);
    // Type 0 does nothing; type 5 takes a ParameterTextCommand. False for
    // any other type.
    virtual bool executeCommand(int32_t type, void* record);

    // The interface owns the instrument from here on.
    void setInstrument(std::unique_ptr<IInstrument> instrument);
    IInstrument* instrument() const { return m_instrument.get(); }
    // The clock told of rate changes and of the start (not owned).
    void setClock(Transport* clock) { m_clock = clock; }

    // Adapts to a device rate under the interface lock: the instrument runs
    // at it when it can, else at the first rate of a fixed ratio search it
    // supports (resampling), else at 44100 or 48000 (or a ratio of them);
    // with none the interface stays not ready. Not on the audio thread.
    void setDeviceSampleRate(uint32_t rate);
    // Whether a device could be set to this rate.
    bool canRunAt(uint32_t rate) const;
    // Nests: every suspend needs one resume; a resume at 0 changes nothing.
    void suspendProcessing(bool suspend);
    // A channel below 0 stands for the whole block. Any thread.
    void setInputChannelEnabled(int32_t blockIndex, int32_t channel, bool enabled);
    void setOutputChannelEnabled(int32_t blockIndex, int32_t channel, bool enabled);
    void applyInputMasks();
    void applyOutputMasks();
    void setOutputClamping(bool clamp) { m_clampOutputs = clamp; }
    // Device frames as engine frames (truncated) while resampling.
    uint32_t toEngineFrames(uint32_t deviceFrames) const;
    // The engine frames a device block of this size becomes: the input
    // resampler's count while resampling. Audio thread.
    uint32_t engineFramesFor(uint32_t deviceFrames) const;

    // The block pair of the audio thread: tryBeginBlock true leaves the
    // interface lock held; process renders; endBlock releases the lock.
    // Audio thread: no allocation, no blocking lock.
    bool tryBeginBlock(uint32_t frames);
    void process();
    void endBlock();

    uint32_t inputCount() const { return m_inputCount; }
    uint32_t outputCount() const { return m_outputCount; }
    uint32_t engineSampleRate() const { return m_engineRate.load(std::memory_order_acquire); }
    uint32_t deviceSampleRate() const { return m_deviceRate.load(std::memory_order_acquire); }
    bool isReady() const { return m_ready.load(std::memory_order_acquire); }
    bool isStarted() const { return m_started; }
    int32_t suspendCount() const { return m_suspendCount.load(std::memory_order_acquire); }
    bool isResampling() const { return m_resampling; }
    uint32_t ratioNumerator() const { return m_ratioNumerator; }
    uint32_t ratioDenominator() const { return m_ratioDenominator; }
    // Percent-like: a block that takes exactly its own duration reads 110.
    float cpuLoad() const { return m_cpuLoad.load(std::memory_order_relaxed); }
    float loadFactor() const { return m_loadFactor; }
    // Bit 0: incoming MIDI reaches the block's event list.
    uint32_t eventKindMask() const { return m_eventKindMask.load(std::memory_order_relaxed); }
    void setEventKindMask(uint32_t mask) { m_eventKindMask.store(mask, std::memory_order_relaxed); }
    // The port given to MIDI devices found from now on (-1: none).
    int32_t defaultMidiPort() const { return m_defaultMidiPort; }
    void setDefaultMidiPort(int32_t port) { m_defaultMidiPort = port; }
    const EventPositionScaling& eventPositionScaling() const { return m_eventScaling; }
    EventChannel& eventChannel(uint32_t index) { return index == 0 ? m_events0 : m_events1; }
    // Queues an event for the next block's list of the channel. Any thread,
    // no lock; the node comes from the channel's allocator.
    void postEvent(uint32_t channel, const MidiEvent& event);

    // The lists the device buffers are bound into, and the instrument's.
    AudioBlockList& deviceInputList() { return *m_deviceInputs; }
    AudioBlockList& deviceOutputList() { return *m_deviceOutputs; }
    uint32_t inputMask(uint32_t block) const;
    uint32_t outputMask(uint32_t block) const;

    // Tests: the clock that measures blocks (microseconds).
    static void setCounterForTest(int64_t (*counter)());

protected:
    // Rate search of setDeviceSampleRate: the engine rate (0: none) and its
    // ratio to the device rate.
    uint32_t findEngineRate(uint32_t deviceRate, uint32_t& numerator, uint32_t& denominator) const;
    void configureBlockLists();
    void applyMasks(bool output);
    void setChannelEnabled(bool output, int32_t blockIndex, int32_t channel, bool enabled);

    Hcy::GP::CriticalSection m_lock;
    const uint32_t m_inputCount;
    const uint32_t m_outputCount;

private:
    bool findRateRatio(uint32_t rate, uint32_t& engineRate, uint32_t& numerator, uint32_t& denominator) const;
    bool supports(uint32_t rate) const;

    std::atomic<uint32_t> m_eventKindMask{7};
    int32_t m_defaultMidiPort = -1;
    EventChannel m_events0;
    EventChannel m_events1;
    std::atomic<uint32_t> m_engineRate{44100};
    std::atomic<uint32_t> m_deviceRate{44100};
    // Device rate to engine rate, then back: declared in this order, so the
    // output converter goes first when the interface is torn down.
    SampleRateConverter m_inputResampler;
    SampleRateConverter m_outputResampler;
    Transport* m_clock = nullptr;
    std::atomic<bool> m_ready{false};
    std::atomic<int32_t> m_suspendCount{0};
    std::unique_ptr<IInstrument> m_instrument;
    bool m_started = false;
    bool m_resampling = false;
    uint32_t m_ratioNumerator = 1;
    uint32_t m_ratioDenominator = 1;
    std::atomic<float> m_cpuLoad{0.0f};
    float m_loadFactor = 0.0f;
    bool m_clampOutputs = false;
    AudioBlockList m_ownInputs;
    AudioBlockList m_ownOutputs;
    AudioBlockList* m_deviceInputs;
    AudioBlockList* m_deviceOutputs;
    AudioBlockList* m_engineInputs = nullptr;
    AudioBlockList* m_engineOutputs = nullptr;
    std::unique_ptr<std::atomic<uint32_t>[]> m_inputMasks;
    std::unique_ptr<std::atomic<uint32_t>[]> m_outputMasks;
    uint32_t m_inputMaskCount = 0;
    uint32_t m_outputMaskCount = 0;
    std::atomic<uint32_t> m_inputMaskChanges{0};
    std::atomic<uint32_t> m_outputMaskChanges{0};
    EventPositionScaling m_eventScaling;
};

} // namespace Hcy::AB
