/*
 * Forwards calls to an audio device that may be replaced or detached while others use it. Each
 * forwarder goes through tryCall or waitCall, which take the read side of m_lock, load the pointer
 * and keep the lock until the device call returns; setDevice stores a new pointer under the write
 * side. The two names sit under their own m_namesLock, so reading them neither waits for a device
 * call nor needs a device to be attached. selectDevice ties both together, names first and then
 * the pointer.
 */
#include "libs/ab/Interface/LockedAudioDevice.h"

#include "libs/qsa/AudioDevice.h"
#include "libs/qsa/BaseDriver.h"

namespace Hcy::AB {

using Hcy::QSA::AudioDevice;

// Null only detaches: the names and the revision stay as they were. A device passed in must stay
// alive during the whole call, since its name is read before any lock is held.
void LockedAudioDevice::selectDevice(AudioDevice* device)
{
    if (device) {
        // Both names go into locals first, so no device or driver code runs while m_namesLock is
        // held.
        Hcy::GP::String name = device->getName();
        Hcy::GP::String driver = device->getDriver() ? device->getDriver()->getName() : Hcy::GP::String();
        Hcy::GP::CriticalSectionGuard hold(m_namesLock);
        m_deviceName = std::move(name);
        m_driverName = std::move(driver);
        // Counted inside the guard, after both names are in place: a reader who sees the new
        // number and then takes m_namesLock finds the new pair. Selecting the same device again
        // counts too.
        m_namesRevision.fetch_add(1, std::memory_order_acq_rel);
    }
    setDevice(device);
}

void LockedAudioDevice::setDevice(AudioDevice* device)
{
    {
        Hcy::GP::TableLock::WriteSection write(m_lock);
        // A lock that cannot be written (its event could not be made) still
        // must not leave a device attached that its owner let go.
        m_device.store(device, std::memory_order_release);
    }
    // What isRunning answers changed with the device, and a reader whose
    // try-lock met this writer asks again once the lock is free.
    Hcy::QSA::countRunStateChange();
}

Hcy::GP::String LockedAudioDevice::deviceName() const
{
    Hcy::GP::CriticalSectionGuard hold(m_namesLock);
    return m_deviceName;
}

Hcy::GP::String LockedAudioDevice::driverName() const
{
    Hcy::GP::CriticalSectionGuard hold(m_namesLock);
    return m_driverName;
}

template <class F>
bool LockedAudioDevice::tryCall(F&& call)
{
    Hcy::GP::TableLock::TryReadSection read(m_lock);
    if (!read.held()) return false;
    AudioDevice* device = m_device.load(std::memory_order_acquire);
    // The read section outlives this expression, so the pointer is not exchanged while call runs.
    // False may mean a busy lock, no device or a refusal by the device; the caller cannot tell
    // which.
    return device && call(*device);
}

template <class F>
bool LockedAudioDevice::waitCall(F&& call)
{
    Hcy::GP::TableLock::ReadSection read(m_lock);
    AudioDevice* device = m_device.load(std::memory_order_acquire);
    return device && call(*device);
}

bool LockedAudioDevice::open()
{
    return waitCall([](AudioDevice& d) { return d.open(); });
}
void LockedAudioDevice::close()
{
    waitCall([](AudioDevice& d) {
        d.close();
        return true;
    });
}
bool LockedAudioDevice::start()
{
    return waitCall([](AudioDevice& d) { return d.start(); });
}
void LockedAudioDevice::stop()
{
    waitCall([](AudioDevice& d) {
        d.stop();
        return true;
    });
}
bool LockedAudioDevice::isOpen()
{
    return tryCall([](AudioDevice& d) { return d.isOpen(); });
}
bool LockedAudioDevice::isRunning()
{
    return tryCall([](AudioDevice& d) { return d.isRunning(); });
}
bool LockedAudioDevice::getOutputChannelCount(uint32_t& count)
{
    // Cleared before the try because the lambda may never run; a caller that ignores the result
    // would otherwise read a stale count.
    count = 0;
    return tryCall([&](AudioDevice& d) { return d.getOutputChannelCount(count); });
}
bool LockedAudioDevice::getInputChannelCount(uint32_t& count)
{
    count = 0;
    return tryCall([&](AudioDevice& d) { return d.getInputChannelCount(count); });
}
bool LockedAudioDevice::setOutputChannelEnabled(uint32_t channel, bool enabled)
{
    return tryCall([&](AudioDevice& d) { return d.setOutputChannelEnabled(channel, enabled); });
}
bool LockedAudioDevice::setInputChannelEnabled(uint32_t channel, bool enabled)
{
    return tryCall([&](AudioDevice& d) { return d.setInputChannelEnabled(channel, enabled); });
}
bool LockedAudioDevice::getOutputChannelName(uint32_t channel, Hcy::GP::String& text)
{
    text.clear();
    return tryCall([&](AudioDevice& d) { return d.getOutputChannelName(channel, text); });
}
bool LockedAudioDevice::getInputChannelName(uint32_t channel, Hcy::GP::String& text)
{
    text.clear();
    return tryCall([&](AudioDevice& d) { return d.getInputChannelName(channel, text); });
}
bool LockedAudioDevice::getSupportedSampleRates(std::vector<uint32_t>& rates)
{
    rates.clear();
    return tryCall([&](AudioDevice& d) { return d.getSupportedSampleRates(rates); });
}
bool LockedAudioDevice::getSampleRate(uint32_t& rate)
{
    rate = 0;
    return tryCall([&](AudioDevice& d) { return d.getSampleRate(rate); });
}
bool LockedAudioDevice::setSampleRate(uint32_t rate)
{
    return tryCall([&](AudioDevice& d) { return d.setSampleRate(rate); });
}
bool LockedAudioDevice::getBlockSize(uint32_t& frames)
{
    frames = 0;
    return tryCall([&](AudioDevice& d) { return d.getBlockSize(frames); });
}
bool LockedAudioDevice::setBlockSize(uint32_t& frames)
{
    // frames carries the wanted size in, so unlike in the getters nothing is zeroed first; when
    // the try fails the caller's number comes back unchanged.
    return tryCall([&](AudioDevice& d) { return d.setBlockSize(frames); });
}
bool LockedAudioDevice::isBlockSizeAdjustable()
{
    return tryCall([](AudioDevice& d) { return d.isBlockSizeAdjustable(); });
}
bool LockedAudioDevice::getBlockSizeRange(uint32_t& a, uint32_t& b)
{
    a = b = 0;
    return tryCall([&](AudioDevice& d) { return d.getBlockSizeRange(a, b); });
}
bool LockedAudioDevice::getLatencies(uint32_t& inputFrames, uint32_t& outputFrames)
{
    inputFrames = outputFrames = 0;
    return tryCall([&](AudioDevice& d) { return d.getLatencies(inputFrames, outputFrames); });
}
bool LockedAudioDevice::hasControlPanel()
{
    return tryCall([](AudioDevice& d) { return d.hasControlPanel(); });
}
bool LockedAudioDevice::showControlPanel(void* parentWindow)
{
    // The read lock stays held until the panel call returns, so a device that blocks there keeps
    // setDevice waiting just as long.
    return tryCall([&](AudioDevice& d) { return d.showControlPanel(parentWindow); });
}
bool LockedAudioDevice::reservedQuery()
{
    return tryCall([](AudioDevice& d) { return d.reservedQuery(); });
}

} // namespace Hcy::AB
