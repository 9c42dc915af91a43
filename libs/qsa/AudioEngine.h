#pragma once
// The engine of the audio device library: the one object that owns the
// drivers, hears of every device that comes or goes, and receives every
// audio block, MIDI event and rate or block-size change of every device.
//
// Threads: process runs on a device's callback thread (the audio thread),
// queueMidiEvent and sysExReceived on MIDI input threads, the device-list
// notifications on the thread that starts the drivers and later on the
// threads on which drivers report hardware changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/ab/MidiEvent.h"
#include "libs/gp/String.h"

namespace Hcy::AB {
class AudioBlock;
}

namespace Hcy::QSA {

class AudioDevice;
class MidiDevice;
class BaseDriver;

class AudioEngine {
public:
    AudioEngine();
    // A derived engine shuts the drivers down in its own destructor, while
    // it can still hear the removals; drivers left over are deleted here
    // without notifications.
    virtual ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // One device block: the input block holds the samples that arrived, the
    // engine fills the output block. Times are microseconds on the library
    // clock (currentTimeMicroseconds); the output time may be 0.
    // Audio thread: no allocation, no blocking lock.
    virtual void process(AudioDevice* device, Hcy::AB::AudioBlock& input, uint64_t inputTime,
                         Hcy::AB::AudioBlock& output, uint64_t outputTime) = 0;
    // After a block, on the audio thread: whether the blocks that follow
    // would leave everything as it is (silence out, nothing moving but the
    // clocks) unless something changes first. A device that paces itself
    // with nobody listening may then run the next few blocks together,
    // late, rather than wake for each. False unless the engine knows.
    virtual bool atRest() const { return false; }
    // A complete system-exclusive message (only while sysExEnabled()).
    virtual void sysExReceived(MidiDevice* device, const Hcy::AB::SysExRecordShared& event) = 0;
    // A short message or real-time byte, on the MIDI input thread.
    virtual void queueMidiEvent(MidiDevice* device, const Hcy::AB::MidiEvent& event) = 0;
    virtual void sampleRateChanged(AudioDevice* device, uint32_t rate) = 0;
    virtual void blockSizeChanged(AudioDevice* device, uint32_t frames) = 0;
    // After the device joined its driver's list.
    virtual void audioDeviceAdded(AudioDevice* device) = 0;
    // Before the device is deleted: stop using it.
    virtual void audioDeviceRemoved(AudioDevice* device) = 0;
    // Never called by the library itself.
    virtual void deviceNotification(int32_t what);
    virtual void midiDeviceAdded(MidiDevice* device) = 0;
    virtual void midiDeviceRemoved(MidiDevice* device) = 0;
    // The engine's channels, for devices that name their ports after them.
    virtual bool getOutputChannelCount(uint32_t& count) = 0;
    virtual bool getInputChannelCount(uint32_t& count) = 0;
    virtual bool getOutputChannelName(uint32_t channel, Hcy::GP::String& text) = 0;
    virtual bool getInputChannelName(uint32_t channel, Hcy::GP::String& text) = 0;

    // False when the drivers already run; otherwise creates them and starts
    // every audio driver, then every MIDI driver, in list order; true.
    bool initializeDrivers();
    // Shuts down and deletes every MIDI driver, then every audio driver.
    void shutdownDrivers();
    bool driversInitialized() const { return m_initialized; }

    const std::vector<std::unique_ptr<BaseDriver>>& audioDrivers() const { return m_audioDrivers; }
    const std::vector<std::unique_ptr<BaseDriver>>& midiDrivers() const { return m_midiDrivers; }

    // System-exclusive input reaches the engine only while this is set.
    bool sysExEnabled() const { return m_sysExEnabled.load(std::memory_order_acquire); }
    void setSysExEnabled(bool enabled) { m_sysExEnabled.store(enabled, std::memory_order_release); }

protected:
    // Builds the drivers, each owned by this engine: the audio drivers Jack,
    // ALSA and then the null driver (a device without hardware, the
    // fallback where no sound card or server is there), and the ALSA MIDI
    // driver. Engines with drivers of their own override it.
    virtual void createDrivers();
    void addAudioDriver(std::unique_ptr<BaseDriver> driver);
    void addMidiDriver(std::unique_ptr<BaseDriver> driver);

private:
    std::atomic<bool> m_sysExEnabled{false};
    std::vector<std::unique_ptr<BaseDriver>> m_audioDrivers;
    std::vector<std::unique_ptr<BaseDriver>> m_midiDrivers;
    bool m_initialized = false;
};

// Microseconds on the library's clock (monotonic); every block and MIDI
// event is stamped with it. Any thread.
uint64_t currentTimeMicroseconds();

} // namespace Hcy::QSA
