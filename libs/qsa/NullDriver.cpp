#include "libs/qsa/NullDriver.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "libs/gp/Thread.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/AudioThreadScope.h"

namespace Hcy::QSA {

namespace {

timespec toTimespec(uint64_t nanoseconds)
{
    timespec t;
    t.tv_sec = time_t(nanoseconds / 1000000000u);
    t.tv_nsec = long(nanoseconds % 1000000000u);
    return t;
}

uint64_t monotonicNanoseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

} // namespace

// Runs one block per block duration. Deadlines are computed from the frame
// count since the start, so rounding never accumulates into drift; a block
// that ran late is followed at once by the next one.
//
// Nobody hears this device, so while the engine says its blocks rest
// (nothing but the clocks moves, silence goes out) the thread wakes once
// for a few blocks (kRestWake at most) and runs them together, each
// stamped with the time it stands for: the engine sees the same blocks
// with the same stamps, a change made meanwhile reaches it at the next
// wake, and the idle program wakes a few times less.
// The rate and block length are those of the run, taken by start().
class NullAudioDevice::PacingThread : public Hcy::GP::Thread {
public:
    // The longest sleep over blocks at rest.
    static constexpr uint64_t kRestWakeNanoseconds = 50'000'000;

    PacingThread(NullAudioDevice& device, uint32_t rate, uint32_t frames)
        : m_device(device), m_rate(rate), m_frames(frames)
    {
    }

    void run() override
    {
        // This thread exists only to call the engine.
        const AudioThreadScope audioThread;
        const uint32_t rate = m_rate;
        const uint32_t frames = m_frames;
        const uint64_t duration = uint64_t(frames) * 1000000u / rate;
        const uint64_t blockNanoseconds = uint64_t(frames) * 1000000000u / rate;
        // Blocks run together at rest: as many as kRestWake holds, none
        // where that is fewer than two.
        const uint64_t fit = kRestWakeNanoseconds / std::max<uint64_t>(1, blockNanoseconds);
        const uint64_t restBlocks = fit >= 2 ? fit : 0;
        const uint64_t start = monotonicNanoseconds();
        const uint64_t startMicroseconds = currentTimeMicroseconds();
        uint64_t done = 0;
        // The frame count at which the thread wakes next; blocks before it
        // are owed and run at once.
        uint64_t wake = 0;
        while (!m_stop.load(std::memory_order_acquire)) {
            // One reading of the clock serves both stamps: the input block
            // was captured one block's duration before now, the output
            // plays one block's duration after it. A block owed since a
            // sleep over blocks at rest stands for the time it was due.
            const uint64_t due = startMicroseconds + done * 1000000u / rate;
            const uint64_t now = done < wake ? due : currentTimeMicroseconds();
            const bool ran = m_device.runBlock(false, now > duration ? now - duration : 0, now + duration);
            done += frames;
            if (done >= wake) {
                wake = done;
                if (ran && m_device.lastBlockRests()) wake += restBlocks * frames;
            }
            const timespec deadline = toTimespec(start + wake * 1000000000u / rate);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            }
        }
    }
    void requestStop() { m_stop.store(true, std::memory_order_release); }

private:
    NullAudioDevice& m_device;
    const uint32_t m_rate;
    const uint32_t m_frames;
    std::atomic<bool> m_stop{false};
};

NullAudioDevice::NullAudioDevice(BaseDriver* driver, NullDeviceConfig config)
    : AudioDeviceOS<int>(driver), m_config(std::move(config)), m_sampleRate(m_config.sampleRate),
      m_blockSize(m_config.blockSize)
{
}

NullAudioDevice::~NullAudioDevice()
{
    stop();
    close();
}

bool NullAudioDevice::setConfig(NullDeviceConfig config)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (isOpen()) return false;
    m_config = std::move(config);
    m_sampleRate.store(m_config.sampleRate, std::memory_order_release);
    m_blockSize.store(m_config.blockSize, std::memory_order_release);
    return true;
}

NullDeviceConfig NullAudioDevice::config() const
{
    NullDeviceConfig copy = m_config;
    copy.sampleRate = m_sampleRate.load(std::memory_order_acquire);
    copy.blockSize = m_blockSize.load(std::memory_order_acquire);
    return copy;
}

Hcy::GP::String NullAudioDevice::getName() { return u"Null audio device"; }

bool NullAudioDevice::open()
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (isOpen()) return false;
    m_inputWav = WavData{};
    if (!m_config.inputWavPath.empty() && !readWavFile(m_config.inputWavPath, m_inputWav)) return false;
    m_open.store(true, std::memory_order_release);
    return true;
}

void NullAudioDevice::close()
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (!isOpen() || isRunning()) return;
    m_inputWav = WavData{};
    m_open.store(false, std::memory_order_release);
}

bool NullAudioDevice::start()
{
    // The run's settings are read under the lock the setters take, and the
    // setters refuse while the device runs, so they hold until stop() has
    // joined the block thread. The block thread only try-locks: starting it
    // under the lock cannot wait for it.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (!isOpen() || isRunning()) return false;
    if (!prepareBuffers()) return false;
    const uint32_t rate = m_sampleRate.load(std::memory_order_acquire);
    const uint32_t frames = m_output.frames() ? m_output.frames() : m_blockSize.load(std::memory_order_acquire);
    uint64_t captureFrames = m_config.captureFrames;
    if (captureFrames == 0 && !m_config.captureWavPath.empty()) captureFrames = uint64_t(rate) * 60;
    // The whole capture is allocated here, never while blocks run.
    m_capture.assign(captureFrames ? m_config.outputChannels : 0, std::vector<float>(size_t(captureFrames)));
    m_capturedFrames.store(0, std::memory_order_release);
    m_framePosition = 0;
    m_inputSilent = false;
    m_lastBlockRests = false;
    m_blocks.store(0, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    countRunStateChange();
    if (m_config.clock == NullDeviceConfig::Clock::Paced) {
        m_thread = std::make_unique<PacingThread>(*this, rate, frames);
        if (!m_thread->start("Null audio device", Hcy::GP::ThreadDefinitions::PriorityTimeCritical)) {
            m_thread.reset();
            m_running.store(false, std::memory_order_release);
            countRunStateChange();
            return false;
        }
    }
    return true;
}

void NullAudioDevice::stop()
{
    // Under the lock, the block thread cannot be inside a block (it only
    // try-locks), so joining it here cannot wait for a block that waits for
    // us. The device reads as stopped only once the thread has ended.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (!isRunning()) return;
    if (m_thread) {
        m_thread->requestStop();
        m_thread->join();
        m_thread.reset();
    }
    m_running.store(false, std::memory_order_release);
    countRunStateChange();
    m_captureWritten = true;
    if (!m_config.captureWavPath.empty() && !m_capture.empty()) {
        WavData file;
        file.sampleRate = m_sampleRate.load(std::memory_order_acquire);
        const size_t frames = size_t(capturedFrames());
        for (const auto& channel : m_capture) file.channels.emplace_back(channel.begin(), channel.begin() + std::ptrdiff_t(frames));
        m_captureWritten = writeWavFile(m_config.captureWavPath, file);
    }
}

// The queries run on any thread, the block thread among them (deliverBlock
// asks for the rate): they read atomics and never take the lock.
bool NullAudioDevice::getOutputChannelCount(uint32_t& count)
{
    const bool open = isOpen();
    count = open ? std::min(m_config.outputChannels, kMaxChannels) : 0;
    return open;
}

bool NullAudioDevice::getInputChannelCount(uint32_t& count)
{
    const bool open = isOpen();
    count = open ? std::min(m_config.inputChannels, kMaxChannels) : 0;
    return open;
}

// The blocks read the disabled sets: change them only between blocks.
bool NullAudioDevice::setOutputChannelEnabled(uint32_t channel, bool enabled)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return AudioDevice::setOutputChannelEnabled(channel, enabled);
}

bool NullAudioDevice::setInputChannelEnabled(uint32_t channel, bool enabled)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return AudioDevice::setInputChannelEnabled(channel, enabled);
}

bool NullAudioDevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    if (!isOpen()) return false;
    rates = m_config.sampleRates;
    return true;
}

bool NullAudioDevice::getSampleRate(uint32_t& rate)
{
    const bool open = isOpen();
    rate = open ? m_sampleRate.load(std::memory_order_acquire) : 0;
    return open;
}

bool NullAudioDevice::setSampleRate(uint32_t rate)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (!isOpen() || isRunning()) return false;
    if (std::find(m_config.sampleRates.begin(), m_config.sampleRates.end(), rate) == m_config.sampleRates.end())
        return false;
    m_sampleRate.store(rate, std::memory_order_release);
    return true;
}

bool NullAudioDevice::getBlockSize(uint32_t& frames)
{
    const bool open = isOpen();
    frames = open ? m_blockSize.load(std::memory_order_acquire) : 0;
    return open;
}

bool NullAudioDevice::setBlockSize(uint32_t& frames)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (!isOpen() || isRunning()) return false;
    frames = std::clamp(frames, m_config.minimumBlockSize, m_config.maximumBlockSize);
    m_blockSize.store(frames, std::memory_order_release);
    return true;
}

bool NullAudioDevice::isBlockSizeAdjustable() { return isOpen(); }

bool NullAudioDevice::getBlockSizeRange(uint32_t& a, uint32_t& b)
{
    const bool open = isOpen();
    a = open ? m_config.minimumBlockSize : 0;
    b = open ? m_config.maximumBlockSize : 0;
    return open;
}

bool NullAudioDevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    // One block each way: the block being filled and the block being played.
    uint32_t frames = 0;
    const bool open = getBlockSize(frames);
    inputFrames = frames;
    outputFrames = frames;
    return open;
}

bool NullAudioDevice::matches(const int&) const { return true; }

uint64_t NullAudioDevice::blockMicroseconds(uint64_t frameIndex) const
{
    return frameIndex * 1000000u / m_sampleRate.load(std::memory_order_acquire);
}

bool NullAudioDevice::pumpBlock()
{
    if (!isRunning()) return false;
    AudioThreadScope audioThread;
    return runBlock(true, 0, 0);
}

bool NullAudioDevice::runBlock(bool pumped, uint64_t inputTime, uint64_t outputTime)
{
    // A control thread changing channels or stopping holds the lock: this
    // block is skipped rather than waited for.
    if (!m_lock.tryEnter()) return false;
    // Read under the lock: the configuration changes only while closed.
    if (!isRunning() || pumped != (m_config.clock == NullDeviceConfig::Clock::Pumped)) {
        m_lock.leave();
        return false;
    }
    const uint32_t frames = m_output.frames();
    if (pumped) {
        inputTime = m_config.startTime + blockMicroseconds(m_framePosition);
        outputTime = m_config.startTime + blockMicroseconds(m_framePosition + frames);
    }
    fillInput(m_input.frames());
    deliverBlock(inputTime, outputTime);
    {
        AudioEngine* engine = getEngine();
        m_lastBlockRests = engine && engine->atRest();
    }
    captureOutput(frames);
    m_framePosition += frames;
    m_blocks.fetch_add(1, std::memory_order_acq_rel);
    m_lock.leave();
    return true;
}

void NullAudioDevice::fillInput(uint32_t frames)
{
    if (m_inputSilent) return;
    const uint64_t wavFrames = m_inputWav.frames();
    for (uint32_t c = 0; c < m_input.channelCount(); ++c) {
        float* samples = m_input.channel(c);
        if (!samples) continue;
        if (wavFrames || !m_config.inputWavPath.empty()) {
            uint32_t copied = 0;
            if (c < m_inputWav.channels.size() && m_framePosition < wavFrames) {
                copied = uint32_t(std::min<uint64_t>(frames, wavFrames - m_framePosition));
                std::memcpy(samples, m_inputWav.channels[c].data() + m_framePosition, copied * sizeof(float));
            }
            std::memset(samples + copied, 0, (frames - copied) * sizeof(float));
        } else if (m_config.generator) {
            m_config.generator(c, m_framePosition, samples, frames);
        } else {
            std::memset(samples, 0, frames * sizeof(float));
        }
    }
    // The buffers' length is the run's: zeroed once, they stay silence.
    m_inputSilent = m_inputWav.frames() == 0 && m_config.inputWavPath.empty() && !m_config.generator;
}

void NullAudioDevice::captureOutput(uint32_t frames)
{
    if (m_capture.empty()) return;
    const uint64_t done = m_capturedFrames.load(std::memory_order_relaxed);
    const uint64_t room = m_capture.front().size() - done;
    const uint32_t n = uint32_t(std::min<uint64_t>(frames, room));
    if (n == 0) return;
    for (uint32_t c = 0; c < m_capture.size(); ++c) {
        const float* samples = m_output.channel(c);
        float* into = m_capture[c].data() + done;
        if (samples) std::memcpy(into, samples, n * sizeof(float));
        else std::memset(into, 0, n * sizeof(float));
    }
    m_capturedFrames.store(done + n, std::memory_order_release);
}

NullDriver::NullDriver(AudioEngine* owner, NullDeviceConfig config) : AudioDriver<int>(owner), m_config(std::move(config)) {}

Hcy::GP::String NullDriver::getName() const { return u"Null"; }

bool NullDriver::initialize()
{
    addDevice(new NullAudioDevice(this, m_config));
    return true;
}

NullAudioDevice* NullDriver::device() { return static_cast<NullAudioDevice*>(deviceAt(0)); }

} // namespace Hcy::QSA
