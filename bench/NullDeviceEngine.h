#pragma once
// The bare engine the bridge benchmarks compare with: the device library's
// engine on the null device alone, deaf to everything but its blocks.
// Benchmarks derive from it and give it the block callback they measure.

#include <cstdint>
#include <memory>
#include <utility>

#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/NullDriver.h"

namespace BenchSupport {

class NullDeviceEngine : public Hcy::QSA::AudioEngine {
public:
    explicit NullDeviceEngine(Hcy::QSA::NullDeviceConfig config) : m_config(std::move(config)) {}
    ~NullDeviceEngine() override { shutdownDrivers(); }
    Hcy::QSA::NullAudioDevice* device() { return m_driver->device(); }

    void sysExReceived(Hcy::QSA::MidiDevice*, const Hcy::AB::SysExRecordShared&) override {}
    void queueMidiEvent(Hcy::QSA::MidiDevice*, const Hcy::AB::MidiEvent&) override {}
    void sampleRateChanged(Hcy::QSA::AudioDevice*, uint32_t) override {}
    void blockSizeChanged(Hcy::QSA::AudioDevice*, uint32_t) override {}
    void audioDeviceAdded(Hcy::QSA::AudioDevice*) override {}
    void audioDeviceRemoved(Hcy::QSA::AudioDevice*) override {}
    void midiDeviceAdded(Hcy::QSA::MidiDevice*) override {}
    void midiDeviceRemoved(Hcy::QSA::MidiDevice*) override {}
    // The device's own channels, unnamed.
    bool getOutputChannelCount(uint32_t& count) override { return count = m_config.outputChannels, true; }
    bool getInputChannelCount(uint32_t& count) override { return count = m_config.inputChannels, true; }
    bool getOutputChannelName(uint32_t, Hcy::GP::String&) override { return false; }
    bool getInputChannelName(uint32_t, Hcy::GP::String&) override { return false; }

protected:
    void createDrivers() override
    {
        auto driver = std::make_unique<Hcy::QSA::NullDriver>(this, m_config);
        m_driver = driver.get();
        addAudioDriver(std::move(driver));
    }

private:
    Hcy::QSA::NullDeviceConfig m_config;
    Hcy::QSA::NullDriver* m_driver = nullptr;
};

} // namespace BenchSupport
