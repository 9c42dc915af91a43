#pragma once
// A driver with one device that needs no hardware: the "Null audio device".
// It serves the tests, and is the device left when no sound server runs.
//
// The device runs blocks either on a paced thread of its own (one block per
// block duration, on the monotonic clock) or when its owner pumps them one by
// one (pumpBlock), with time stamps that follow the frame count exactly. Its
// input comes from a generator or a WAV file (read whole when the device
// opens: no file access on the audio thread), or is silence; its output can
// be captured to memory (sized when it starts) and written to a WAV file
// when it stops.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/WavFile.h"

namespace Hcy::QSA {

struct NullDeviceConfig {
    enum class Clock { Paced, Pumped };

    uint32_t outputChannels = 2;
    uint32_t inputChannels = 2;
    std::vector<uint32_t> sampleRates{44100, 48000, 88200, 96000};
    uint32_t sampleRate = 48000;
    uint32_t blockSize = 512;
    // setBlockSize keeps a request within this range and writes back the
    // size it took.
    uint32_t minimumBlockSize = 16;
    uint32_t maximumBlockSize = 8192;
    Clock clock = Clock::Paced;
    // Pumped blocks: the first block's input stamp; each further block's
    // lies one block duration later. The output stamp is the input stamp
    // plus one block duration.
    uint64_t startTime = 1000000;

    // Fills `frames` samples of one input channel, from frame `firstFrame`
    // of the run on. Audio thread: must not allocate or lock.
    std::function<void(uint32_t channel, uint64_t firstFrame, float* samples, uint32_t frames)> generator;
    // A WAV file played once from the start of the run (channel c into input
    // c, then silence), taken before the generator. Its rate is not
    // converted.
    std::string inputWavPath;

    // Output frames kept in memory per channel; 0 keeps none, unless a
    // capture file is named (then one minute).
    uint64_t captureFrames = 0;
    // Written with the captured frames when the device stops.
    std::string captureWavPath;
};

class NullAudioDevice : public AudioDeviceOS<int> {
public:
    NullAudioDevice(BaseDriver* driver, NullDeviceConfig config);
    ~NullAudioDevice() override;

    // Only while closed (false otherwise), by the owner while no other
    // thread queries the device.
    bool setConfig(NullDeviceConfig config);
    // A copy of the configuration, with the rate and block size in force.
    NullDeviceConfig config() const;

    Hcy::GP::String getName() override;
    bool open() override;
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override { return m_open.load(std::memory_order_acquire); }
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    bool setOutputChannelEnabled(uint32_t channel, bool enabled) override;
    bool setInputChannelEnabled(uint32_t channel, bool enabled) override;
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override;
    bool getSampleRate(uint32_t& rate) override;
    bool setSampleRate(uint32_t rate) override;
    bool getBlockSize(uint32_t& frames) override;
    bool setBlockSize(uint32_t& frames) override;
    bool isBlockSizeAdjustable() override;
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override;
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override;
    bool matches(const int& key) const override;
    // Without a generator or a WAV file the input is silence: zeroed once
    // per run, then known to stay so (nothing else writes it).
    bool inputIsSilence() const override { return m_inputSilent; }
    // Audio thread, after runBlock: the engine said the blocks that follow
    // rest unless something changes.
    bool lastBlockRests() const { return m_lastBlockRests; }

    // Pumped clock: runs one block on the calling thread (marked as the
    // audio thread for the time of the block). False when the device does
    // not run, is paced, or the block was skipped because a control thread
    // held the device lock.
    bool pumpBlock();

    // Blocks delivered since the last start.
    uint64_t blocksDelivered() const { return m_blocks.load(std::memory_order_acquire); }
    // The captured output (one vector per output channel, captureFrames
    // long) and how many frames of it hold audio. Read after stop.
    const std::vector<std::vector<float>>& captured() const { return m_capture; }
    uint64_t capturedFrames() const { return m_capturedFrames.load(std::memory_order_acquire); }
    // False when the last stop could not write the capture file.
    bool captureFileWritten() const { return m_captureWritten; }

private:
    class PacingThread;
    friend class PacingThread;

    // One block: fill the input, deliver, capture the output. Audio thread.
    // A pumped block ignores the stamps given and takes its own from the
    // frame position inside the lock, so they belong to the run the block
    // is part of.
    bool runBlock(bool pumped, uint64_t inputTime, uint64_t outputTime);
    void fillInput(uint32_t frames);
    void captureOutput(uint32_t frames);
    uint64_t blockMicroseconds(uint64_t frameIndex) const;

    // Settings read by other threads while a control thread may change them
    // are atomics: the queries (getSampleRate, getBlockSize, ...) run on any
    // thread, and the block thread asks for the rate while it runs. Setters
    // change them under m_lock and only while the device is stopped, so a
    // run sees the values it started with; m_config's copies of the rate and
    // the block size are only the initial values. The rest of m_config
    // changes only while the device is closed (setConfig, under m_lock).
    NullDeviceConfig m_config;
    std::atomic<uint32_t> m_sampleRate;
    std::atomic<uint32_t> m_blockSize;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_running{false};
    Hcy::GP::CriticalSection m_lock;
    WavData m_inputWav;
    std::vector<std::vector<float>> m_capture;
    std::atomic<uint64_t> m_capturedFrames{0};
    uint64_t m_framePosition = 0;
    // Audio thread: this run's input buffers hold +0.0 and nothing fills
    // them (no generator, no WAV file).
    bool m_inputSilent = false;
    // Audio thread: the engine's atRest after the last block.
    bool m_lastBlockRests = false;
    std::atomic<uint64_t> m_blocks{0};
    bool m_captureWritten = true;
    std::unique_ptr<PacingThread> m_thread;
};

class NullDriver : public AudioDriver<int> {
public:
    explicit NullDriver(AudioEngine* owner, NullDeviceConfig config = {});
    Hcy::GP::String getName() const override;
    // Lists the one device.
    bool initialize() override;
    // The listed device, or null.
    NullAudioDevice* device();

private:
    NullDeviceConfig m_config;
};

} // namespace Hcy::QSA
