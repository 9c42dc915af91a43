#pragma once
// Between the audio settings record and the audio devices: one settings
// record per device name, the current device's record following every
// change of the audio settings, and the device-name changes passed on to
// the bridge's own listeners (SettingsBrigdeSink). GUI thread.

#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Audio {

// What the program remembers of one audio device.
class AudioDeviceSetting {
public:
    virtual ~AudioDeviceSetting() = default;

    std::vector<int32_t> internalRouting;  // 6 slots in the configuration
    std::vector<int32_t> externalRouting;  // 12 slots
    std::vector<int32_t> inputRouting;     // 12 slots
    int32_t bufferSize = 0;                // latency of the current profile
    int32_t sampleRate = 0;
    Hcy::GP::String deviceId;
    Hcy::GP::String version = u"1.01";
    bool askToActivate = true;
    bool autoActivate = false;
    bool externalMixer = true;
};

namespace DeviceControlling {

// Listener of the settings bridge; every operation does nothing by default.
class SettingsBrigdeSink {
public:
    virtual void onDeviceNameChanged(const Hcy::GP::String& name) { (void)name; }
    virtual void onInputModeChanged(int32_t mode) { (void)mode; }
    virtual void onBuiltInDeviceChanged(const Hcy::GP::String& name) { (void)name; }

protected:
    ~SettingsBrigdeSink() = default;
};

class SettingsBridge : public AudioSettingsSink, public AudioDeviceSelector {
public:
    using SettingPtr = std::shared_ptr<AudioDeviceSetting>;

    // The bridge follows `settings` between start and stop.
    explicit SettingsBridge(AudioSettings& settings);
    virtual ~SettingsBridge();
    SettingsBridge(const SettingsBridge&) = delete;
    SettingsBridge& operator=(const SettingsBridge&) = delete;

    // Registers with the audio settings (once); stop removes it again.
    void start();
    void stop();
    bool isStarted() const { return m_registered; }

    void addListener(SettingsBrigdeSink* sink);
    void removeListener(SettingsBrigdeSink* sink);

    // Makes the record of that device the current one, adding a record with
    // the initial values when the name is unknown.
    void selectDeviceByName(const Hcy::GP::String& name) override;
    // The record of that device, or empty.
    SettingPtr settingFor(const Hcy::GP::String& deviceId) const;
    SettingPtr currentSetting() const { return m_current; }
    const std::map<Hcy::GP::String, SettingPtr>& settings() const { return m_settings; }

    // Copies the live audio settings (current profile) into the record,
    // keeping each routing list's length. Nothing for an empty pointer.
    void captureAudioSettings(const SettingPtr& record) const;

    // AudioSettingsSink: the current record follows the audio settings.
    void onAudioSettingsChanged(bool mixerModeChanged) override;
    // A name other than the current record's device goes to the listeners.
    void onAudioDeviceNameChanged(const Hcy::GP::String& name) override;

private:
    AudioSettings& m_audioSettings;
    CallbackSink m_listeners{true};
    bool m_registered = false;
    SettingPtr m_current;
    std::map<Hcy::GP::String, SettingPtr> m_settings;
};

} // namespace DeviceControlling
} // namespace Audio
