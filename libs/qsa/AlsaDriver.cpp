/*
 * Plays and records sound through ALSA, one period at a time. AlsaDriver scans the cards, adds the
 * configured PCMs and turns each group of endpoints into one AlsaAudioDevice or an aggregate of
 * several. open() probes what a PCM can do, start() installs the parameters, and blocks then pass
 * through serviceBuffer(): capture reads, converts and delivers, while playback delivers, converts
 * and writes. A device with the clock master role runs a PollThread that calls it; an aggregate's
 * other members are called from the master's block instead.
 */
#include "libs/qsa/AlsaDriver.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "libs/gp/Thread.h"
#include "libs/qsa/AggregatedDevice.h"
#include "libs/qsa/AlwaysReadyPacer.h"
#include "libs/qsa/AudioThreadScope.h"
#include "libs/qsa/PollWake.h"
#include "libs/qsa/SampleConverter.h"

namespace Hcy::QSA {

namespace {

// ALSA reports its errors on standard error by default; a driver that
// probes absent hardware would fill it. Failures are answered by return
// values here.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The handler is global to the ALSA library, so it is installed once for the whole process. The
// constructors of device and driver call this, so it is in place before either opens anything.
void silenceAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&quietAlsaErrors); });
}

snd_pcm_format_t alsaFormat(AlsaAudioDevice::Format f)
{
    switch (f) {
    case AlsaAudioDevice::Format::Float32: return SND_PCM_FORMAT_FLOAT_LE;
    case AlsaAudioDevice::Format::Int32: return SND_PCM_FORMAT_S32_LE;
    case AlsaAudioDevice::Format::Int24Packed: return SND_PCM_FORMAT_S24_3LE;
    case AlsaAudioDevice::Format::Int16: return SND_PCM_FORMAT_S16_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

uint32_t bitsOf(AlsaAudioDevice::Format f)
{
    switch (f) {
    case AlsaAudioDevice::Format::Int24Packed: return 24;
    case AlsaAudioDevice::Format::Int16: return 16;
    default: return 32;
    }
}

// configure() takes the first entry that is both allowed and supported, so the order is the
// preference: a card with Int32 and Int16 runs in Int32.
constexpr AlsaAudioDevice::Format kFormatPreference[] = {AlsaAudioDevice::Format::Float32, AlsaAudioDevice::Format::Int32,
                                                         AlsaAudioDevice::Format::Int24Packed, AlsaAudioDevice::Format::Int16};

} // namespace

// Owns the open PCM. A failure in open() after the PCM was opened destroys this object and so
// closes the PCM again.
struct AlsaAudioDevice::Pcm {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    SampleConverter converter;
    ~Pcm()
    {
        if (pcm) snd_pcm_close(pcm);
    }
};

// Waits on the PCM's descriptors and serves one period whenever the PCM has
// room for one (playback) or holds one (capture). A PCM that never makes
// poll wait is served by the clock instead (AlwaysReadyPacer.h).
class AlsaAudioDevice::PollThread : public Hcy::GP::Thread {
public:
    explicit PollThread(AlsaAudioDevice& device) : m_device(device) {}
    void requestStop()
    {
        m_stop.store(true, std::memory_order_release);
        m_wake.signal();
    }

    // Audio thread: no allocation, no lock, no log.
    void run() override
    {
        const AudioThreadScope audioThread;
        snd_pcm_t* pcm = m_device.m_handle->pcm;
        const int count = snd_pcm_poll_descriptors_count(pcm);
        // Fixed room, filled once: nothing is allocated while blocks run.
        pollfd fds[16];
        // Leaves the last of the 16 places for the wake descriptor, and turns a negative error
        // count into 0.
        const int used = std::clamp(count, 0, 15);
        snd_pcm_poll_descriptors(pcm, fds, unsigned(used));
        fds[used] = {m_wake.fd(), POLLIN, 0};
        const snd_pcm_uframes_t period = m_device.m_handle->period;
        const uint32_t rate = m_device.m_sampleRate ? m_device.m_sampleRate : 48000;
        // The first two arguments are the period in nanoseconds and the number of periods in the
        // buffer. 480 frames at 48000 Hz last 10000000 ns, and a buffer of 960 frames holds 2 of
        // them.
        AlwaysReadyPacer pacer(int64_t(period) * 1000000000 / rate,
                               uint32_t(m_device.m_handle->buffer / std::max<snd_pcm_uframes_t>(period, 1)),
                               kPeriodsPerWake);
        while (!m_stop.load(std::memory_order_acquire)) {
            if (pacer.pacing()) {
                if (!sleepUntil(pacer.dueNs())) break;
                for (uint32_t due = pacer.takeDue(monotonicNs()); due > 0; --due) {
                    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
                    if (avail < 0) {
                        m_device.recover(int(avail));
                        break;
                    }
                    // No room when a period fell due: the PCM keeps a clock
                    // after all, and poll waits for it again.
                    if (snd_pcm_uframes_t(avail) < period) {
                        pacer.stopPacing();
                        break;
                    }
                    m_device.serviceBuffer();
                }
                continue;
            }
            // The timeout lets the loop look at the stop flag and the PCM once a second even if no
            // descriptor reports. An interrupted wait is no failure.
            if (::poll(fds, nfds_t(used + 1), 1000) < 0 && errno != EINTR) break;
            if (fds[used].revents || m_stop.load(std::memory_order_acquire)) break;
            unsigned short revents = 0;
            // ALSA translates the raw descriptor events, because a plugin's descriptors need not
            // report in the PCM's own direction.
            snd_pcm_poll_descriptors_revents(pcm, fds, unsigned(used), &revents);
            if (revents & POLLERR) m_device.recover(-EPIPE);
            // A few periods per wake-up at most, so that a PCM that is always
            // ready cannot keep this loop from seeing the stop.
            uint32_t served = 0;
            bool roomLeft = false;
            while (!m_stop.load(std::memory_order_acquire)) {
                const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
                if (avail < 0) {
                    m_device.recover(int(avail));
                    break;
                }
                if (snd_pcm_uframes_t(avail) < period) break;
                // A PCM with a buffer of 2 periods normally runs out of room after 2 and leaves
                // the loop above. Reaching 4 with room to spare is the sign of one that may not
                // keep a clock, and the pacer is told so below.
                if (served == kPeriodsPerWake) {
                    roomLeft = true;
                    break;
                }
                m_device.serviceBuffer();
                ++served;
            }
            if (!roomLeft) pacer.lackedRoom();
            else pacer.hadRoomLeft(served, monotonicNs());
        }
    }

private:
    static constexpr uint32_t kPeriodsPerWake = 4;

    static int64_t monotonicNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    // Sleeps until the monotonic deadline, waking at once for a stop: false
    // when the stop came. Only the wake descriptor is watched: the PCM's
    // are ready all the time. The time left is taken from the absolute
    // deadline on every wait, so a wait cut short does not shift it.
    bool sleepUntil(int64_t deadlineNs)
    {
        pollfd wake{m_wake.fd(), POLLIN, 0};
        for (;;) {
            if (m_stop.load(std::memory_order_acquire)) return false;
            const int64_t left = deadlineNs - monotonicNs();
            if (left <= 0) return true;
            // left is above 0 here, so both parts are valid: 1500000000 ns becomes 1 s and
            // 500000000 ns.
            const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
            const int woke = ::ppoll(&wake, 1, &timeout, nullptr);
            if (woke > 0) return false;
            if (woke < 0 && errno != EINTR) return false;
        }
    }

    AlsaAudioDevice& m_device;
    PollWake m_wake;
    std::atomic<bool> m_stop{false};
};

AlsaAudioDevice::AlsaAudioDevice(BaseDriver* driver, std::string pcm, Hcy::GP::String name, bool capture, std::string id)
    : AudioDeviceOS<std::string>(driver), m_pcm(std::move(pcm)), m_name(std::move(name)), m_capture(capture),
      m_id(std::move(id))
{
    silenceAlsa();
}

AlsaAudioDevice::~AlsaAudioDevice()
{
    stop();
    close();
}

bool AlsaAudioDevice::isOpen() { return m_handle != nullptr; }

bool AlsaAudioDevice::open()
{
    if (m_handle) return false;
    auto handle = std::make_unique<Pcm>();
    // Non-blocking mode keeps the open from waiting for a PCM that is in use, and makes later
    // reads and writes return -EAGAIN rather than wait.
    if (snd_pcm_open(&handle->pcm, m_pcm.c_str(), m_capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0) {
        handle->pcm = nullptr;
        return false;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(handle->pcm, hw) < 0) return false;
    // If ALSA answers neither query, both stay 0, which gives m_channels = 0 and a refused open
    // below.
    unsigned minimum = 0, maximum = 0;
    snd_pcm_hw_params_get_channels_min(hw, &minimum);
    snd_pcm_hw_params_get_channels_max(hw, &maximum);
    // A card says what it has (min = max); a plugin that takes anything
    // is used as a stereo device.
    m_channels = maximum <= 64 ? maximum : std::max(minimum, 2u);
    // A card with 8 channels keeps 8, while a plugin that reports 1 to 10000 gets max(1, 2) = 2.
    m_channels = std::min(m_channels, kMaxChannels);
    m_rates.clear();
    for (uint32_t rate : rateProbeTable)
        if (snd_pcm_hw_params_test_rate(handle->pcm, hw, rate, 0) == 0) m_rates.push_back(rate);
    if (m_rates.empty() || m_channels == 0) return false;
    // A rate chosen before a close survives if the PCM still supports it. Otherwise 48000 is
    // tried, then 44100, then the first supported rate of the probe table.
    if (std::find(m_rates.begin(), m_rates.end(), m_sampleRate) == m_rates.end()) {
        m_sampleRate = std::find(m_rates.begin(), m_rates.end(), 48000u) != m_rates.end()   ? 48000
                       : std::find(m_rates.begin(), m_rates.end(), 44100u) != m_rates.end() ? 44100
                                                                                            : m_rates.front();
    }
    snd_pcm_uframes_t low = 0, high = 0;
    int dir = 0;
    snd_pcm_hw_params_get_period_size_min(hw, &low, &dir);
    snd_pcm_hw_params_get_period_size_max(hw, &high, &dir);
    m_periodMin = uint32_t(std::max<snd_pcm_uframes_t>(low, 16));
    m_periodMax = uint32_t(std::min<snd_pcm_uframes_t>(std::max(high, low), 8192));
    // std::clamp needs a lower bound that is not above the upper one. A card whose smallest period
    // is 10000 has m_periodMin = 10000 and m_periodMax = 8192, so the inner max raises the upper
    // bound to 10000.
    m_blockSize = std::clamp(m_blockSize, m_periodMin, std::max(m_periodMin, m_periodMax));
    // Stored last, because m_handle is what isOpen() and the queries go by: a failed open leaves
    // the device closed.
    m_handle = std::move(handle);
    return true;
}

void AlsaAudioDevice::close()
{
    if (!m_handle || isRunning()) return;
    m_handle.reset();
}

bool AlsaAudioDevice::getOutputChannelCount(uint32_t& count)
{
    // An open capture device answers true with 0 outputs; AggregatedDevice relies on that 0 to
    // pass it over as clock master.
    count = m_handle && !m_capture ? m_channels : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::getInputChannelCount(uint32_t& count)
{
    count = m_handle && m_capture ? m_channels : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    if (!m_handle) return false;
    rates = m_rates;
    return true;
}

bool AlsaAudioDevice::getSampleRate(uint32_t& rate)
{
    rate = m_handle ? m_sampleRate : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::setSampleRate(uint32_t rate)
{
    if (!m_handle || isRunning()) return false;
    if (std::find(m_rates.begin(), m_rates.end(), rate) == m_rates.end()) return false;
    // Just noted here; configure() gives it to the card at the next start.
    m_sampleRate = rate;
    return true;
}

bool AlsaAudioDevice::getBlockSize(uint32_t& frames)
{
    frames = m_handle ? m_blockSize : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::setBlockSize(uint32_t& frames)
{
    if (!m_handle || isRunning()) return false;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // Works on a scratch parameter set that is not installed, so it just asks the card. The rate
    // is fixed first, as the possible periods can depend on it. A wish for 500 may come back as
    // 512 in frames, still with the result true.
    if (snd_pcm_hw_params_any(m_handle->pcm, hw) < 0) return false;
    snd_pcm_hw_params_set_rate(m_handle->pcm, hw, m_sampleRate, 0);
    snd_pcm_uframes_t period = std::clamp(frames, m_periodMin, std::max(m_periodMin, m_periodMax));
    int dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(m_handle->pcm, hw, &period, &dir) < 0) return false;
    m_blockSize = uint32_t(period);
    frames = m_blockSize;
    return true;
}

bool AlsaAudioDevice::isBlockSizeAdjustable() { return m_handle != nullptr; }

bool AlsaAudioDevice::getBlockSizeRange(uint32_t& a, uint32_t& b)
{
    a = m_handle ? m_periodMin : 0;
    b = m_handle ? m_periodMax : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    inputFrames = m_handle && m_capture ? m_blockSize : 0;
    outputFrames = m_handle && !m_capture ? m_blockSize : 0;
    return m_handle != nullptr;
}

bool AlsaAudioDevice::configure()
{
    snd_pcm_t* pcm = m_handle->pcm;
    snd_pcm_drop(pcm);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    m_format = Format::None;
    for (Format f : kFormatPreference) {
        if (!m_allowedFormats.empty() &&
            std::find(m_allowedFormats.begin(), m_allowedFormats.end(), f) == m_allowedFormats.end())
            continue;
        if (snd_pcm_hw_params_test_format(pcm, hw, alsaFormat(f)) == 0) {
            m_format = f;
            break;
        }
    }
    // A stream in a format the converters do not know would be read or
    // written as noise: refuse to start instead.
    if (m_format == Format::None || snd_pcm_hw_params_set_format(pcm, hw, alsaFormat(m_format)) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, m_channels) < 0) return false;
    // Direction 0 asks for the exact rate, so the card cannot settle on a nearby one and change
    // the pitch.
    if (snd_pcm_hw_params_set_rate(pcm, hw, m_sampleRate, 0) < 0) return false;
    snd_pcm_uframes_t period = m_blockSize;
    int dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0) return false;
    // Two periods: one the hardware plays or records, one being exchanged.
    unsigned periods = 2;
    // Only a wish: the result is not checked, and the buffer size the card really took is read
    // back below.
    snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir);
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &m_handle->period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &m_handle->buffer);
    if (m_handle->period == 0) return false;
    // The card may have picked another period. The poll loop waits for a period while
    // serviceBuffer() moves m_blockSize frames, so the two must be equal, and start() calls
    // prepareBuffers() only once this is settled.
    m_blockSize = uint32_t(m_handle->period);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_avail_min(pcm, sw, m_handle->period);
    // Playback starts once the whole buffer is filled; capture is started
    // explicitly.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, m_capture ? 1 : m_handle->buffer);
    if (snd_pcm_sw_params(pcm, sw) < 0) return false;

    // The physical width is the storage per sample: 3 bytes for packed 24 bits. 480 frames of
    // stereo then need 480 x 2 x 3 = 2880 bytes.
    m_bytesPerSample = uint32_t(snd_pcm_format_physical_width(alsaFormat(m_format)) / 8);
    m_interleaved.assign(size_t(m_blockSize) * m_channels * m_bytesPerSample, 0);
    const bool isFloat = m_format == Format::Float32;
    // One side is the card's interleaved format, where a channel's samples lie m_channels apart;
    // the other is a plain 32-bit float channel with step 1. Capture and playback swap the two.
    if (m_capture) m_handle->converter.select(m_channels, true, isFloat, bitsOf(m_format), 1, false, true, 32);
    else m_handle->converter.select(1, false, true, 32, m_channels, true, isFloat, bitsOf(m_format));
    return !m_handle->converter.isEmpty();
}

// All-zero bytes are silence in each of the four formats, as they are signed or float.
// m_interleaved holds one period, so longer stretches go in pieces. A full PCM or an error ends
// the loop, since the non-blocking write would likely fail again at once.
void AlsaAudioDevice::writeSilence(uint32_t frames)
{
    std::fill(m_interleaved.begin(), m_interleaved.end(), 0);
    while (frames > 0) {
        const snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(frames, m_handle->period);
        const snd_pcm_sframes_t written = snd_pcm_writei(m_handle->pcm, m_interleaved.data(), n);
        if (written <= 0) break;
        frames -= uint32_t(written);
    }
}

void AlsaAudioDevice::recover(int error)
{
    m_xruns.fetch_add(1, std::memory_order_relaxed);
    // snd_pcm_recover() handles an interrupted call, an xrun and a suspend; another error comes
    // back negative, and the PCM is then prepared directly.
    if (snd_pcm_recover(m_handle->pcm, error, 1) < 0) snd_pcm_prepare(m_handle->pcm);
    // Prepared again: playback refills a period of silence ahead of the
    // next block, capture starts again.
    if (m_capture) snd_pcm_start(m_handle->pcm);
    else writeSilence(uint32_t(m_handle->period));
}

// Order matters: configure() settles format and block size, prepareBuffers() follows once these
// are final, and the PCM is prepared before silence is written or capture starts.
bool AlsaAudioDevice::start()
{
    if (!m_handle || isRunning()) return false;
    if (!configure()) return false;
    if (!prepareBuffers()) return false;
    snd_pcm_prepare(m_handle->pcm);
    if (m_capture) {
        if (snd_pcm_start(m_handle->pcm) < 0) return false;
    } else {
        // With a period of 480 and a buffer of 960, this silence and the first block of 480
        // together reach the start threshold, so the first block sets playback going.
        writeSilence(uint32_t(m_handle->period));
    }
    // Set before the thread starts, because serviceBuffer() returns at once while the device is
    // not running.
    m_running.store(true, std::memory_order_release);
    countRunStateChange();
    if (isClockMaster()) {
        m_thread = std::make_unique<PollThread>(*this);
        const std::string name = "ALSA: " + Hcy::GP::toUtf8(m_name);
        if (!m_thread->start(name, Hcy::GP::ThreadDefinitions::PriorityTimeCritical)) {
            m_thread.reset();
            m_running.store(false, std::memory_order_release);
            countRunStateChange();
            snd_pcm_drop(m_handle->pcm);
            return false;
        }
    }
    return true;
}

void AlsaAudioDevice::stop()
{
    if (!isRunning()) return;
    if (m_thread) {
        m_thread->requestStop();
        // The thread must be gone before the PCM is dropped, as it may still be inside a read or
        // write on it.
        m_thread->join();
        m_thread.reset();
    }
    snd_pcm_drop(m_handle->pcm);
    m_running.store(false, std::memory_order_release);
    countRunStateChange();
}

uint32_t AlsaAudioDevice::pollThreadTask() const { return m_thread ? m_thread->identity().id : 0; }

void AlsaAudioDevice::serviceBuffer()
{
    if (!isRunning()) return;
    snd_pcm_t* pcm = m_handle->pcm;
    const uint32_t frames = m_blockSize;
    // Length of a block in microseconds, in 64 bits because 8192 x 1000000 exceeds 32. 480 frames
    // at 48000 Hz give 10000.
    const uint64_t period = uint64_t(frames) * 1000000u / (m_sampleRate ? m_sampleRate : 48000);
    if (m_capture) {
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
            recover(int(avail));
            return;
        }
        // An aggregate's master calls at its own pace, so a whole period may not be there yet; it
        // is left for the next call.
        if (snd_pcm_uframes_t(avail) < frames) return;
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, m_interleaved.data(), frames);
        if (m_forceXrun.exchange(false, std::memory_order_acq_rel)) got = -EPIPE;
        if (got < 0) {
            recover(int(got));
            return;
        }
        if (snd_pcm_uframes_t(got) != frames) return;
        const uint32_t channels = std::min(m_channels, m_input.channelCount());
        for (uint32_t c = 0; c < channels; ++c) {
            m_input.state(c).busy.fetch_add(1, std::memory_order_relaxed);
            // Channel c begins c samples into the first frame and steps by m_channels samples: in
            // 16-bit stereo the second channel starts at byte 2.
            m_handle->converter(ChannelBuffer{m_interleaved.data() + size_t(c) * m_bytesPerSample, m_channels}, 0,
                                ChannelBuffer{m_input.channel(c), 1}, 0, frames);
            m_input.state(c).busy.fetch_sub(1, std::memory_order_relaxed);
            m_input.state(c).peakValid.store(false, std::memory_order_relaxed);
        }
        m_periods.fetch_add(1, std::memory_order_relaxed);
        // The block has just ended, so its first frame was recorded about one period ago.
        deliverBlock(currentTimeMicroseconds() - period, 0);
        return;
    }
    // Comes before the conversion because this call fills m_output. In an aggregate it may return
    // at once, the block having been filled by the master's engine run.
    deliverBlock(0, currentTimeMicroseconds() + period);
    const uint32_t channels = std::min(m_channels, m_output.channelCount());
    for (uint32_t c = 0; c < channels; ++c)
        m_handle->converter(ChannelBuffer{m_output.channel(c), 1}, 0,
                            ChannelBuffer{m_interleaved.data() + size_t(c) * m_bytesPerSample, m_channels}, 0, frames);
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, m_interleaved.data(), frames);
    if (m_forceXrun.exchange(false, std::memory_order_acq_rel)) written = -EPIPE;
    if (written == -EAGAIN) return; // no room for a block: skipped
    if (written < 0) {
        recover(int(written));
        return;
    }
    m_periods.fetch_add(1, std::memory_order_relaxed);
}

// ---- the driver -------------------------------------------------------------------------

AlsaDriver::AlsaDriver(AudioEngine* owner) : AlsaDriver(owner, Options{}) {}

AlsaDriver::AlsaDriver(AudioEngine* owner, Options options) : AudioDriver<std::string>(owner), m_options(std::move(options))
{
    silenceAlsa();
}

AlsaDriver::~AlsaDriver()
{
    stopWatching();
    discardAllDevices();
}

Hcy::GP::String AlsaDriver::getName() const { return u"ALSA"; }

bool AlsaDriver::initialize()
{
    startWatching();
    rescan();
    return true;
}

void AlsaDriver::shutdown()
{
    stopWatching();
    removeAllDevices();
    m_groups.clear();
}

std::vector<Endpoint<std::string>> AlsaDriver::scan(std::map<std::string, std::string>& cardNames)
{
    std::vector<Endpoint<std::string>> found;
    if (m_scanner) {
        found = m_scanner(cardNames);
    } else if (m_options.scanCards) {
        snd_ctl_card_info_t* info;
        snd_pcm_info_t* pcmInfo;
        snd_ctl_card_info_alloca(&info);
        snd_pcm_info_alloca(&pcmInfo);
        for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
            snd_ctl_t* ctl = nullptr;
            const std::string hw = "hw:" + std::to_string(card);
            if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
            if (snd_ctl_card_info(ctl, info) == 0) {
                const std::string key = std::string("card:") + snd_ctl_card_info_get_id(info);
                cardNames[key] = snd_ctl_card_info_get_name(info);
                for (int device = -1; snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0;) {
                    for (bool capture : {false, true}) {
                        snd_pcm_info_set_device(pcmInfo, unsigned(device));
                        snd_pcm_info_set_subdevice(pcmInfo, 0);
                        snd_pcm_info_set_stream(pcmInfo, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
                        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
                        const std::string pcm = hw + "," + std::to_string(device);
                        Endpoint<std::string> e;
                        // Both directions of a device have the same PCM name; the suffix makes the
                        // ids differ, as in hw:0,0/playback and hw:0,0/capture.
                        e.id = pcm + (capture ? "/capture" : "/playback");
                        e.name = Hcy::GP::toWideString(snd_pcm_info_get_name(pcmInfo));
                        e.groupKey = key;
                        e.capture = capture;
                        found.push_back(e);
                    }
                }
            }
            snd_ctl_close(ctl);
        }
    }
    for (const NamedPcm& named : m_options.namedPcms) {
        Endpoint<std::string> e;
        e.id = named.pcm + (named.capture ? "/capture" : "/playback");
        e.name = Hcy::GP::toWideString(named.name);
        e.capture = named.capture;
        found.push_back(e);
    }
    return found;
}

DeviceListItem<AudioDevice, std::string>* AlsaDriver::makeDevice(const EndpointGroups<std::string>::Group& group,
                                                                 const std::map<std::string, std::string>& cardNames)
{
    // Cuts the direction suffix off again: hw:1,0/capture becomes hw:1,0. Searching from the end
    // leaves slashes within a PCM name alone.
    auto pcmOf = [](const std::string& id) { return id.substr(0, id.rfind('/')); };
    const std::string key = group.front().groupKey;
    const auto card = cardNames.find(key);
    const Hcy::GP::String cardName = card != cardNames.end() ? Hcy::GP::toWideString(card->second) : Hcy::GP::String();
    if (group.size() == 1) {
        const Endpoint<std::string>& e = group.front();
        Hcy::GP::String name = e.name;
        if (!cardName.empty()) name += u" (" + cardName + u")";
        return new AlsaAudioDevice(this, pcmOf(e.id), name, e.capture, e.id);
    }
    // The aggregate owns the members added below, and the group's order fixes its channel numbers.
    // An empty card name is allowed, as getName() then takes the first member's.
    auto* aggregate = new AggregatedDeviceOS<std::string>(this, cardName);
    for (const Endpoint<std::string>& e : group)
        aggregate->addListedMember(new AggregationClient<AlsaAudioDevice>(aggregate, this, pcmOf(e.id), e.name, e.capture, e.id));
    return aggregate;
}

bool AlsaDriver::rescan()
{
    std::map<std::string, std::string> cardNames;
    const std::vector<Endpoint<std::string>> found = scan(cardNames);
    m_groups.apply(*this, found, [&](const EndpointGroups<std::string>::Group& group) { return makeDevice(group, cardNames); });
    return true;
}

} // namespace Hcy::QSA
