#pragma once
// The interface's current audio device behind a reader/writer lock. The
// device belongs to its driver; this holder only points at it, and keeps
// the device's name and its driver's name after the device is detached, so
// that the same device is recognised when it is reported again.
//
// open, close, start and stop wait while a writer replaces the device; every
// other forwarder tries the lock once and, when a writer holds or wants it,
// answers false (zero counts, empty texts) without calling the device, so a
// query never waits for a device switch. Every forwarder answers false or
// does nothing while no device is attached.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/gp/TableLock.h"

namespace Hcy::QSA {
class AudioDevice;
}

namespace Hcy::AB {

class LockedAudioDevice {
public:
    LockedAudioDevice() = default;
    LockedAudioDevice(const LockedAudioDevice&) = delete;
    LockedAudioDevice& operator=(const LockedAudioDevice&) = delete;

    // Records the device's name and its driver's name (when a device is
    // given), then attaches it.
    void selectDevice(Hcy::QSA::AudioDevice* device);
    // Replaces the pointer under the write lock; null detaches.
    void setDevice(Hcy::QSA::AudioDevice* device);
    // The pointer, read without the lock: only for tests of presence.
    Hcy::QSA::AudioDevice* device() const { return m_device.load(std::memory_order_acquire); }
    Hcy::GP::String deviceName() const;
    Hcy::GP::String driverName() const;
    // Moves on whenever selectDevice records new names, so that a reader
    // who must not wait (the GUI tick) copies the names only after it
    // moved. Any thread, no lock.
    uint64_t namesRevision() const { return m_namesRevision.load(std::memory_order_acquire); }
    Hcy::GP::TableLock& lock() { return m_lock; }

    bool open();
    void close();
    bool start();
    void stop();
    bool isOpen();
    bool isRunning();
    bool getOutputChannelCount(uint32_t& count);
    bool getInputChannelCount(uint32_t& count);
    bool setOutputChannelEnabled(uint32_t channel, bool enabled);
    bool setInputChannelEnabled(uint32_t channel, bool enabled);
    bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text);
    bool getInputChannelName(uint32_t channel, Hcy::GP::String& text);
    bool getSupportedSampleRates(std::vector<uint32_t>& rates);
    bool getSampleRate(uint32_t& rate);
    bool setSampleRate(uint32_t rate);
    bool getBlockSize(uint32_t& frames);
    bool setBlockSize(uint32_t& frames);
    bool isBlockSizeAdjustable();
    bool getBlockSizeRange(uint32_t& a, uint32_t& b);
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames);
    bool hasControlPanel();
    bool showControlPanel(void* parentWindow);
    bool reservedQuery();

private:
    template <class F>
    bool tryCall(F&& call);
    template <class F>
    bool waitCall(F&& call);

    Hcy::GP::TableLock m_lock;
    std::atomic<Hcy::QSA::AudioDevice*> m_device{nullptr};
    mutable Hcy::GP::CriticalSection m_namesLock;
    Hcy::GP::String m_deviceName;
    Hcy::GP::String m_driverName;
    std::atomic<uint64_t> m_namesRevision{0};
};

} // namespace Hcy::AB
