#pragma once
// An audio device of the device library: it opens, starts and stops,
// describes its channels, rates, block sizes and latencies, and hands every
// block of samples to its engine (deliverBlock).
//
// The device keeps one input and one output block. Their buffers are the
// device's own float buffers (one per channel, 16-byte aligned), made by
// prepareBuffers and reused while large enough. Whether a channel is on
// lives in the blocks' disabled-channel sets; a channel is used only after
// it has been enabled (channels 0-31 start disabled).
//
// Every operation but getName, isOpen, isRunning and hasControlPanel answers
// false (or does nothing) on a device that is not open, without touching
// the hardware; channel indexes at or beyond the channel count are refused.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/ab/AudioBlock.h"
#include "libs/gp/String.h"

namespace Hcy::QSA {

namespace RunStateDetail {
inline std::atomic<uint64_t> g_changes{0};
} // namespace RunStateDetail

// Moves on whenever a device of the library starts or stops (by a call, on
// an error of its own, by its server) and whenever a holder attaches or
// detaches one: a reader who must not wait for a device's lock (the GUI
// tick's indicator) asks again only after it moved. Every driver counts
// after it stored its running state. Any thread, the audio thread's too:
// one atomic addition, no lock.
inline void countRunStateChange() { RunStateDetail::g_changes.fetch_add(1, std::memory_order_release); }
inline uint64_t runStateChanges() { return RunStateDetail::g_changes.load(std::memory_order_acquire); }

class AudioEngine;
class BaseDriver;

// The library's sample rates, in probing order.
inline constexpr uint32_t rateProbeTable[] = {11025, 12000, 22050, 24000, 44100, 48000, 88200, 96000, 176400, 192000};

class AudioDevice {
public:
    // Channel counts never exceed this.
    static constexpr uint32_t kMaxChannels = 512;

    explicit AudioDevice(BaseDriver* driver);
    // Frees the buffer tables and their buffers.
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    virtual Hcy::GP::String getName() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isOpen() = 0;
    virtual bool isRunning() = 0;
    virtual bool getOutputChannelCount(uint32_t& count) = 0;
    virtual bool getInputChannelCount(uint32_t& count) = 0;
    virtual bool isOutputChannelEnabled(uint32_t channel, bool& enabled);
    virtual bool isInputChannelEnabled(uint32_t channel, bool& enabled);
    // On an open, stopped device the buffers are prepared first, so the
    // block knows its channel count.
    virtual bool setOutputChannelEnabled(uint32_t channel, bool enabled);
    virtual bool setInputChannelEnabled(uint32_t channel, bool enabled);
    // The device name; with two channels + " L" / " R"; with more
    // + " Out <index>" / " In <index>" (0-based).
    virtual bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text);
    virtual bool getInputChannelName(uint32_t channel, Hcy::GP::String& text);
    virtual bool getSupportedSampleRates(std::vector<uint32_t>& rates) = 0;
    virtual bool getSampleRate(uint32_t& rate) = 0;
    virtual bool setSampleRate(uint32_t rate) = 0;
    // A device has one fixed clock unless its driver offers sources to
    // choose from: by default no names (the list cleared), index 0, and
    // every answer false.
    virtual bool getClockSourceNames(std::vector<std::string>& names);
    virtual bool getClockSource(int32_t& index);
    virtual bool setClockSource(int32_t index);
    virtual bool hasMultipleClockSources();
    virtual bool getBlockSize(uint32_t& frames) = 0;
    // The device may write back the size it took.
    virtual bool setBlockSize(uint32_t& frames) = 0;
    virtual bool isBlockSizeAdjustable() = 0;
    virtual bool getBlockSizeRange(uint32_t& a, uint32_t& b) = 0;
    virtual bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) = 0;
    // No control panel by default.
    virtual bool hasControlPanel();
    virtual bool showControlPanel(void* parentWindow);
    // Answered false by every device.
    virtual bool reservedQuery();

    // Hands the blocks to the engine. An input time of 0 is replaced by now
    // minus the input block's duration at the device's rate (44100 when the
    // device cannot say). Called once per device block on the callback
    // thread, after the input buffers are filled and before the output
    // buffers are read. Audio thread: no allocation, no lock.
    virtual void deliverBlock(uint64_t inputTime, uint64_t outputTime);
    // Audio thread, while its block is delivered: whether every input
    // channel holds exact silence (+0.0) through the block, known without
    // looking at the samples (a device that makes its input itself). False
    // unless the device knows.
    virtual bool inputIsSilence() const { return false; }
    // Devices without a thread of their own are served through this.
    virtual void serviceBuffer();
    // Tells the engine the current rate.
    virtual void notifySampleRate();
    // Open and stopped: allocates and binds both blocks' buffers for the
    // current block size and channel counts, zeroed. Not on the audio thread.
    virtual bool prepareBuffers();
    // Keeps the buffers when they hold at least that many channels and
    // frames; otherwise replaces them.
    virtual void allocateInputBuffers(uint32_t channels, uint32_t frames);
    virtual void allocateOutputBuffers(uint32_t channels, uint32_t frames);
    virtual void freeInputBuffers();
    virtual void freeOutputBuffers();
    virtual void setClockMaster(bool master);

    AudioEngine* getEngine() const;
    BaseDriver* getDriver() const { return m_driver; }
    // Whether any input channel below the input block's channel count, else
    // any output channel below the output block's, is enabled.
    bool hasEnabledChannels();
    bool isClockMaster() const { return m_clockMaster; }

    Hcy::AB::AudioBlock& inputBlock() { return m_input; }
    Hcy::AB::AudioBlock& outputBlock() { return m_output; }
    float* const* inputBuffers() const { return m_inputBuffers; }
    float* const* outputBuffers() const { return m_outputBuffers; }
    uint32_t inputBufferChannels() const { return m_inputChannels; }
    uint32_t inputBufferFrames() const { return m_inputFrames; }
    uint32_t outputBufferChannels() const { return m_outputChannels; }
    uint32_t outputBufferFrames() const { return m_outputFrames; }

protected:
    BaseDriver* m_driver;
    Hcy::AB::AudioBlock m_input;
    Hcy::AB::AudioBlock m_output;
    float** m_inputBuffers = nullptr;
    float** m_outputBuffers = nullptr;
    uint32_t m_inputFrames = 0;
    uint32_t m_outputFrames = 0;
    uint32_t m_inputChannels = 0;
    uint32_t m_outputChannels = 0;
    bool m_clockMaster = true;

private:
    bool channelEnabled(Hcy::AB::AudioBlock& block, uint32_t channel, bool& enabled);
    bool setChannelEnabled(Hcy::AB::AudioBlock& block, uint32_t channel, bool enabled);
    bool channelName(uint32_t channel, bool output, Hcy::GP::String& text);
};

} // namespace Hcy::QSA
