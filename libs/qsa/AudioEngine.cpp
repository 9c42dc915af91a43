/*
 * Owns the audio and MIDI drivers and runs their life cycle: initializeDrivers builds and starts
 * them, shutdownDrivers stops and deletes them, and the destructor deletes what is left. Both ways
 * of taking them down go through MIDI before audio, the reverse of starting. It also supplies the
 * clock that stamps blocks.
 */
#include "libs/qsa/AudioEngine.h"

#include "libs/gp/Thread.h"
#include "libs/qsa/AlsaDriver.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/JackDriver.h"
#include "libs/qsa/NullDriver.h"

namespace Hcy::QSA {

uint64_t currentTimeMicroseconds()
{
    // The base library's counter already counts microseconds on the
    // monotonic clock, so no tick conversion can overflow here.
    return uint64_t(Hcy::GP::queryPerformanceCounter());
}

AudioEngine::AudioEngine() = default;

AudioEngine::~AudioEngine()
{
    // Deleting a list deletes its devices without notifications.
    m_midiDrivers.clear();
    m_audioDrivers.clear();
}

void AudioEngine::deviceNotification(int32_t) {}

void AudioEngine::createDrivers()
{
    addAudioDriver(std::make_unique<JackDriver>(this));
    addAudioDriver(std::make_unique<AlsaDriver>(this));
    addAudioDriver(std::make_unique<NullDriver>(this));
    addMidiDriver(std::make_unique<AlsaMidiDriver>(this));
}

void AudioEngine::addAudioDriver(std::unique_ptr<BaseDriver> driver) { m_audioDrivers.push_back(std::move(driver)); }
void AudioEngine::addMidiDriver(std::unique_ptr<BaseDriver> driver) { m_midiDrivers.push_back(std::move(driver)); }

bool AudioEngine::initializeDrivers()
{
    if (m_initialized) return false;
    createDrivers();
    // Set before the drivers start, so a nested call from a device-added notification returns
    // false instead of building a second set. The results of initialize are ignored: one driver
    // answering false doesn't stop the rest.
    m_initialized = true;
    for (auto& driver : m_audioDrivers) driver->initialize();
    for (auto& driver : m_midiDrivers) driver->initialize();
    return true;
}

// The drivers are deleted, not kept, so a later initializeDrivers builds new ones.
void AudioEngine::shutdownDrivers()
{
    if (!m_initialized) return;
    for (auto& driver : m_midiDrivers) driver->shutdown();
    m_midiDrivers.clear();
    for (auto& driver : m_audioDrivers) driver->shutdown();
    m_audioDrivers.clear();
    m_initialized = false;
}

} // namespace Hcy::QSA
