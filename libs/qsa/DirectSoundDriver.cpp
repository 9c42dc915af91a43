/*
 * Plays and records through looping buffers of two halves, and turns each scan of the system's
 * endpoints into single or aggregated devices. rescan gives endpoints a group key, and
 * EndpointGroups calls makeDevice for a new group. A device goes through open, start, stop and
 * close: open makes three events and the object, start makes the buffer, ties its notifications to
 * two of the events and launches the thread. That thread waits in serveHalves and calls the
 * virtual fillHalf, which passes one block through deliverBlock. Rate and block size can be set
 * only while the device is open and stopped.
 */
#include "libs/qsa/DirectSoundDriver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "libs/gp/Localisation.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AggregatedDevice.h"
#include "libs/qsa/AudioThreadScope.h"
#include "libs/qsa/SampleConverter.h"

namespace Hcy::QSA {

namespace {

constexpr const char* kDriverName = "DirectSound";

// Folds only the letters A to Z, whatever the locale; other bytes must match exactly. The
// four-iterator form of equal also makes keys of different length unequal instead of reading past
// the shorter one.
bool sameKeyIgnoringCase(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Resets an auto-reset event: true when it was set.
bool consume(int event)
{
    // Reading an eventfd returns its count and sets it to zero, so several signals before one read
    // count as one. The descriptor is non-blocking: an unset event makes the read fail at once and
    // gives false.
    uint64_t value = 0;
    return ::read(event, &value, sizeof value) == ssize_t(sizeof value);
}

void signal(int event)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event, &one, sizeof one);
}

} // namespace

// Example: in ab\cdef\gh the backslash at index 2 is skipped and the one at index 7 ends the key,
// ab\cdef. A path shorter than four characters has no key. A key is never empty, which matters
// because EndpointGroups never groups an empty one.
std::optional<std::string> directSoundInterfaceKey(const std::string& path)
{
    if (path.rfind("\\\\?\\", 0) == 0) return path;
    const size_t cut = path.find('\\', 4);
    if (cut == std::string::npos) return std::nullopt;
    return path.substr(0, cut);
}

// ---- the device thread ------------------------------------------------------------------

class DirectSoundBaseDevice::DeviceThread : public Hcy::GP::Thread {
public:
    explicit DeviceThread(DirectSoundBaseDevice& device) : m_device(device) {}
    void run() override
    {
        Hcy::GP::setCurrentThreadPriority(PriorityTimeCritical);
        m_device.serveHalves();
    }

private:
    DirectSoundBaseDevice& m_device;
};

void DirectSoundBaseDevice::serveHalves()
{
    pollfd fds[3];
    for (int i = 0; i < 3; ++i) fds[i] = {m_events[i], POLLIN, 0};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // In the order stop, first half, second half: a stop is seen even
        // when a notification arrived with it.
        if ((fds[0].revents & POLLIN) && consume(m_events[0])) return;
        // A broken stop descriptor would make poll return at once forever, so it ends the loop.
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        int half = -1;
        // Only one half is served per pass. If both events are set, the second stays set and the
        // next poll returns at once for it.
        if ((fds[1].revents & POLLIN) && consume(m_events[1])) half = 1;
        else if ((fds[2].revents & POLLIN) && consume(m_events[2])) half = 2;
        if (half < 0) continue;
        // The position passed offset 0: the second half has just been played
        // (or recorded) and is served; past the middle, the first half.
        {
            const AudioThreadScope audioThread;
            fillHalf(half == 1 ? m_halfSize : 0, m_halfSize);
        }
        m_halves.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- devices ------------------------------------------------------------------------------

DirectSoundBaseDevice::DirectSoundBaseDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid,
                                             bool capture)
    : AudioDeviceOS<DirectSoundGuid>(driver), m_dsDriver(driver), m_guid(guid), m_capture(capture),
      m_name(std::move(name))
{
}

// close() refuses a running device, so stop() comes first. fillHalf is already pure virtual here,
// so derived destructors must end the thread themselves before this one runs.
DirectSoundBaseDevice::~DirectSoundBaseDevice()
{
    stop();
    close();
}

DirectSoundSystem* DirectSoundBaseDevice::system() const { return m_dsDriver ? m_dsDriver->system() : nullptr; }

// Rounded down: 1024 frames at 44100 Hz give 23219. A rate of 0 gives 0 instead of dividing by
// zero.
uint64_t DirectSoundBaseDevice::blockMicroseconds(uint32_t frames) const
{
    return m_sampleRate ? uint64_t(frames) * 1000000u / m_sampleRate : 0;
}

void DirectSoundBaseDevice::markBusy(Hcy::AB::AudioBlock& block, uint32_t channels, int delta)
{
    for (uint32_t c = 0; c < channels; ++c) {
        if (delta > 0) {
            block.state(c).busy.fetch_add(1, std::memory_order_relaxed);
        } else {
            block.state(c).busy.fetch_sub(1, std::memory_order_relaxed);
            block.state(c).peakValid.store(false, std::memory_order_relaxed);
        }
    }
}

void DirectSoundBaseDevice::closeEvents()
{
    for (int& e : m_events) {
        if (e >= 0) ::close(e);
        e = -1;
    }
}

bool DirectSoundBaseDevice::open()
{
    if (m_object) return false;
    for (int& e : m_events) {
        e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (e < 0) {
            closeEvents();
            return false;
        }
    }
    DirectSoundSystem* sys = system();
    std::unique_ptr<DirectSoundObject> object = sys ? sys->create(m_guid, m_capture) : nullptr;
    // Only render devices ask for the priority level. m_object is set after this last test, so
    // isOpen() is never true for a half-opened device; on failure the local object is released on
    // return.
    if (!object || (!m_capture && !object->setPriorityLevel())) {
        closeEvents();
        return false;
    }
    m_object = std::move(object);
    return true;
}

void DirectSoundBaseDevice::close()
{
    // A running device's thread waits on these events, so they must stay open until stop() has
    // joined it.
    if (!m_object || isRunning()) return;
    closeEvents();
    m_object.reset();
}

bool DirectSoundBaseDevice::start()
{
    if (!m_object || isRunning()) return false;
    if (!prepareBuffers()) return false;
    DirectSoundFormat format;
    format.channels = m_channels;
    format.sampleRate = m_sampleRate;
    format.bitsPerSample = 16;
    // Two bytes a sample, two halves: 2 channels of 1024 frames give 8192 bytes, 4096 a half. No
    // channels or an empty block gives 0 and fails, as does a size beyond 32 bits.
    const uint64_t bytes = uint64_t(m_channels) * m_blockSize * 4;
    if (bytes == 0 || bytes > UINT32_MAX) return false;
    std::unique_ptr<DirectSoundBuffer> buffer = m_object->createBuffer(format, uint32_t(bytes));
    if (!buffer) return false;
    const uint32_t half = uint32_t(bytes / 2);
    if (!buffer->setNotifications({{0, m_events[1]}, {half, m_events[2]}})) return false;
    // Notifications left over from an earlier run would hand over a half
    // at once.
    for (int e : m_events) consume(e);
    // Set before the thread exists, because it reads the half size and the buffer without a lock.
    m_halfSize = half;
    m_buffer = std::move(buffer);
    if (!m_buffer->start()) {
        m_buffer.reset();
        return false;
    }
    if (!m_thread || !m_thread->isRunning()) {
        if (m_thread) m_thread->join();
        m_thread = std::make_unique<DeviceThread>(*this);
        if (!m_thread->start("DirectSound: " + Hcy::GP::toUtf8(m_name), Hcy::GP::ThreadDefinitions::PriorityNormal)) {
            m_buffer->stop();
            m_buffer.reset();
            m_thread.reset();
            return false;
        }
    }
    m_running.store(true, std::memory_order_release);
    countRunStateChange();
    return true;
}

// Must be called from another thread than the device's own, since it joins that one. A half being
// served is finished first. m_running falls last, so close() and the setters refuse until the
// thread and buffer are gone.
void DirectSoundBaseDevice::stop()
{
    if (!isRunning()) return;
    m_buffer->stop();
    // The thread is gone before the buffer is released.
    signal(m_events[0]);
    if (m_thread) m_thread->join();
    m_thread.reset();
    m_buffer.reset();
    m_running.store(false, std::memory_order_release);
    countRunStateChange();
}

// Answers on a closed device too, unlike the rate and block size getters: the count was settled in
// the constructor.
bool DirectSoundBaseDevice::getOutputChannelCount(uint32_t& count)
{
    count = m_capture ? 0 : m_channels;
    return true;
}

bool DirectSoundBaseDevice::getInputChannelCount(uint32_t& count)
{
    count = m_capture ? m_channels : 0;
    return true;
}

bool DirectSoundBaseDevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    if (!m_object) return false;
    rates.assign(std::begin(rateProbeTable), std::end(rateProbeTable));
    return true;
}

bool DirectSoundBaseDevice::getSampleRate(uint32_t& rate)
{
    rate = m_object ? m_sampleRate : 0;
    return m_object != nullptr;
}

bool DirectSoundBaseDevice::setSampleRate(uint32_t rate)
{
    if (!m_object || isRunning()) return false;
    m_sampleRate = rate;
    return true;
}

bool DirectSoundBaseDevice::getBlockSize(uint32_t& frames)
{
    frames = m_object ? m_blockSize : 0;
    return m_object != nullptr;
}

bool DirectSoundBaseDevice::setBlockSize(uint32_t& frames)
{
    if (!m_object || isRunning()) {
        frames = 0;
        return false;
    }
    // Zero is accepted here, but start() then fails on a buffer of no bytes.
    m_blockSize = frames;
    return true;
}

// The caller's own bounds apply.
bool DirectSoundBaseDevice::getBlockSizeRange(uint32_t&, uint32_t&) { return true; }

bool DirectSoundBaseDevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    uint32_t inputs = 0, outputs = 0;
    if (!m_object || !getInputChannelCount(inputs) || !getOutputChannelCount(outputs)) {
        inputFrames = outputFrames = 0;
        return false;
    }
    inputFrames = inputs ? m_blockSize : 0;
    outputFrames = outputs ? m_blockSize : 0;
    return true;
}

DirectSoundRenderDevice::DirectSoundRenderDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid)
    : DirectSoundBaseDevice(driver, std::move(name), guid, false)
{
    m_channels = 2;
    DirectSoundSystem* sys = system();
    if (std::unique_ptr<DirectSoundObject> probe = sys ? sys->create(guid, false) : nullptr) {
        DirectSoundObject::RenderCaps caps;
        // An emulated driver mixes in software: stereo, whatever it claims.
        if (probe->renderCaps(caps) && !caps.emulatedDriver && caps.maxHardware3DStreamingBuffers >= 4) m_channels = 4;
    }
    // Comes after the probe because the channel count is the step between one channel's samples in
    // the interleaved buffer.
    m_renderConverter.select(1, false, true, 32, m_channels, true, false, 16);
}

void DirectSoundRenderDevice::fillHalf(uint32_t offset, uint32_t length)
{
    uint32_t channels = 0;
    if (!getOutputChannelCount(channels) || !m_buffer) return;
    const uint32_t frames = m_output.frames();
    // Produces the new block before anything is copied. The half being filled is heard after the
    // other one has played, one block from now, hence the later time.
    deliverBlock(0, currentTimeMicroseconds() + blockMicroseconds(frames));
    m_output.clearDisabledChannels();
    const uint32_t used = std::min(channels, m_output.channelCount());
    markBusy(m_output, used, +1);
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstLength = 0, secondLength = 0;
    if (m_buffer->lock(offset, length, first, firstLength, second, secondLength)) {
        const uint32_t frameBytes = channels * 2;
        uint32_t frame = 0;
        for (auto [region, bytes] : {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
            if (!region) continue;
            // Regions of 1000 and 3096 bytes in stereo hold 250 and 774 frames, so the second goes
            // on at block frame 250. The inner min keeps the subtraction from wrapping below zero.
            const uint32_t count = std::min(bytes / frameBytes, frames - std::min(frame, frames));
            // Channels beyond the block (none in practice) stay as they were.
            for (uint32_t c = 0; c < used; ++c)
                m_renderConverter(ChannelBuffer{m_output.channel(c), 1}, frame,
                                  ChannelBuffer{static_cast<int16_t*>(region) + c, channels}, 0, count);
            frame += count;
        }
        m_buffer->unlock(first, firstLength, second, secondLength);
    }
    markBusy(m_output, used, -1);
}

DirectSoundCaptureDevice::DirectSoundCaptureDevice(DirectSoundDriver* driver, Hcy::GP::String name, DirectSoundGuid guid)
    : DirectSoundBaseDevice(driver, std::move(name), guid, true)
{
    DirectSoundSystem* sys = system();
    if (std::unique_ptr<DirectSoundObject> probe = sys ? sys->create(guid, true) : nullptr) {
        uint32_t channels = 0;
        // Left at 0 when the device cannot say; start() then fails.
        if (probe->captureChannels(channels)) m_channels = channels;
    }
}

void DirectSoundCaptureDevice::fillHalf(uint32_t offset, uint32_t length)
{
    if (!m_buffer) return;
    const uint32_t channels = m_channels;
    const uint32_t used = std::min(channels, m_input.channelCount());
    const uint32_t frames = m_input.frames();
    markBusy(m_input, used, +1);
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstLength = 0, secondLength = 0;
    // The channel test comes first because the frame count below divides by it.
    if (channels && m_buffer->lock(offset, length, first, firstLength, second, secondLength)) {
        // 32767 becomes 1.0, while -32768 lands slightly beyond -1.0.
        constexpr float kScale = 1.0f / 32767.0f;
        uint32_t frame = 0;
        for (auto [region, bytes] : {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
            if (!region) continue;
            const uint32_t count = std::min(bytes / 2 / channels, frames - std::min(frame, frames));
            const int16_t* samples = static_cast<const int16_t*>(region);
            for (uint32_t i = 0; i < count; ++i)
                for (uint32_t j = 0; j < used; ++j) m_input.channel(j)[frame + i] = float(samples[i * channels + j]) * kScale;
            frame += count;
        }
        m_buffer->unlock(first, firstLength, second, secondLength);
    }
    markBusy(m_input, used, -1);
    // Delivered after the copy, so the engine sees this half. Its first sample was recorded about
    // one block ago, hence the earlier time.
    deliverBlock(currentTimeMicroseconds() - blockMicroseconds(frames), 0);
}

// ---- the driver ---------------------------------------------------------------------------

DirectSoundDriver::DirectSoundDriver(AudioEngine* owner, std::unique_ptr<DirectSoundSystem> system)
    : AudioDriver<DirectSoundGuid>(owner), m_system(std::move(system)), m_groups(&sameKeyIgnoringCase)
{
}

DirectSoundDriver::~DirectSoundDriver()
{
    stopWatching();
    discardAllDevices();
}

Hcy::GP::String DirectSoundDriver::getName() const { return Hcy::GP::libName().translate(kDriverName); }

bool DirectSoundDriver::initialize()
{
    // Watching starts before the first scan, so a device that arrives in between is not missed.
    startWatching();
    rescan();
    return true;
}

void DirectSoundDriver::shutdown()
{
    stopWatching();
    removeAllDevices();
    // Forgets the known endpoints; otherwise a later initialize() would find them all known and
    // add none of them back.
    m_groups.clear();
}

DeviceListItem<AudioDevice, DirectSoundGuid>* DirectSoundDriver::makeDevice(const EndpointGroups<DirectSoundGuid>::Group& group)
{
    if (group.size() == 1) {
        const Endpoint<DirectSoundGuid>& e = group.front();
        if (e.capture) return new DirectSoundCaptureDevice(this, e.name, e.id);
        return new DirectSoundRenderDevice(this, e.name, e.id);
    }
    // Unnamed: the aggregate takes its first member's name.
    auto* aggregate = new AggregatedDeviceOS<DirectSoundGuid>(this, Hcy::GP::String());
    for (const Endpoint<DirectSoundGuid>& e : group) {
        if (e.capture) aggregate->addListedMember(new AggregationClient<DirectSoundCaptureDevice>(aggregate, this, e.name, e.id));
        else aggregate->addListedMember(new AggregationClient<DirectSoundRenderDevice>(aggregate, this, e.name, e.id));
    }
    return aggregate;
}

bool DirectSoundDriver::rescan()
{
    std::vector<Endpoint<DirectSoundGuid>> found;
    if (m_system) {
        for (bool capture : {false, true}) {
            for (const DirectSoundSystem::DeviceInfo& info : m_system->enumerate(capture)) {
                if (!info.guid) continue; // the primary device
                std::string path;
                // A device whose path cannot be read, or gives no key, is left out of the list
                // altogether.
                if (!m_system->interfacePath(*info.guid, path)) continue;
                const std::optional<std::string> key = directSoundInterfaceKey(path);
                if (!key) continue;
                Endpoint<DirectSoundGuid> e;
                e.id = *info.guid;
                e.name = info.description;
                e.groupKey = *key;
                e.capture = capture;
                found.push_back(std::move(e));
            }
        }
    }
    // Also called when nothing was found, so that devices known from the last scan are removed.
    m_groups.apply(*this, found, [this](const EndpointGroups<DirectSoundGuid>::Group& group) { return makeDevice(group); });
    return true;
}

} // namespace Hcy::QSA
