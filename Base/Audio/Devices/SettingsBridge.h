#pragma once
// The audio settings describe one audio device at a time; the settings
// bridge remembers them per device. It keeps one AudioDeviceSetting record
// per device id, mirrors every change of the live audio settings into the
// record of the device in use, loads the records from and saves them to the
// settings value "AudioSettings.InactiveDevices", makes a device's first
// record from the defaults the automatic audio configuration gave its
// facade, and, when the control centre switches devices, writes the new
// device's record back into the audio settings and reopens the audio
// device. Three settings events go on to its listeners (the control centre).
//
// GUI thread; its only lock is its listener list's.

#include "Base/Controls/Control.h"
#include "Base/GUI/Dialogs/DialogManager.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/IAppBaseSink.h"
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

    static constexpr const char16_t* kVersion = u"1.01";
    // The stored form: version, device id, autoActivate, askToActivate,
    // sample rate, buffer size, external mixer, the three list lengths,
    // then the internal, external and input routing entries.
    static constexpr size_t kFixedTexts = 10;

    std::vector<Hcy::GP::String> serialize() const;
    // False (the record partly filled) when the list is shorter than the
    // fixed texts, carries another version, holds a negative length or
    // fewer entries than its lengths announce.
    bool deserialize(const std::vector<Hcy::GP::String>& texts);

    std::vector<int32_t> internalRouting;  // master, monitor, record (6 slots) or -1
    std::vector<int32_t> externalRouting;  // decks A-D, preview, send (12 slots) or -1
    std::vector<int32_t> inputRouting;     // decks A-D, send, microphone (12 slots) or -1
    int32_t bufferSize = 0;                // latency of the current profile
    int32_t sampleRate = 0;
    Hcy::GP::String deviceId;
    Hcy::GP::String version = kVersion;
    bool askToActivate = true;
    bool autoActivate = false;
    bool externalMixer = true;
};

namespace DeviceControlling {

class Facade;

// Listener of the settings bridge; every operation does nothing by default.
class SettingsBrigdeSink {
public:
    // The audio settings now name another device.
    virtual void onDeviceNameChanged(const Hcy::GP::String& name) { (void)name; }
    // The applied settings hold "Scratch.Input.Mode".
    virtual void onInputModeChanged(int32_t mode) { (void)mode; }
    // The applied settings hold "Audio.DeviceName.BuiltIn.Win".
    virtual void onBuiltInDeviceChanged(const Hcy::GP::String& name) { (void)name; }

protected:
    ~SettingsBrigdeSink() = default;
};

class SettingsBridge : public AudioSettingsSink,
                       public DialogManagerSink,
                       public IAppBaseSink,
                       public ControlSink,
                       public AudioDeviceSelector {
public:
    using SettingPtr = std::shared_ptr<AudioDeviceSetting>;
    static constexpr int32_t kControlResetCurrentDevice = 2801;
    static constexpr int32_t kControlResetAllDevices = 2802;

    // The bridge follows `settings` between start and stop.
    explicit SettingsBridge(AudioSettings& settings);
    ~SettingsBridge() override;
    SettingsBridge(const SettingsBridge&) = delete;
    SettingsBridge& operator=(const SettingsBridge&) = delete;

    // Joins the application's settings rounds and the audio settings, loads
    // the stored records, joins the dialog manager and observes the controls
    // 2801 and 2802. Once.
    void start();
    // Leaves them all again.
    void stop();
    bool isStarted() const { return m_registered; }
    // Writes every record into "AudioSettings.InactiveDevices".
    void saveInactiveDevices(SettingsStore& store) const;
    void loadInactiveDevices();

    void addListener(SettingsBrigdeSink* sink) { m_listeners.addSink(sink); }
    void removeListener(SettingsBrigdeSink* sink) { m_listeners.removeSink(sink); }

    // ---- records ----
    SettingPtr settingFor(const Hcy::GP::String& deviceId) const;
    SettingPtr currentSetting() const { return m_current; }
    const std::map<Hcy::GP::String, SettingPtr>& settings() const { return m_settings; }
    // Makes the record of that device the current one, adding a record with
    // the initial values when there is none.
    void selectDeviceByName(const Hcy::GP::String& name);
    void ensureSetting(const Facade& facade);
    // A new record from the defaults of the facade of that id (when the
    // device manager has one); nothing when a record exists.
    void createDefaultSetting(const Hcy::GP::String& deviceId);
    // Each output changes only when the facade has the property with its type.
    static void readFacadeDefaults(const Facade& facade, std::vector<int32_t>& externalRouting,
                                   std::vector<int32_t>& internalRouting, std::vector<int32_t>& inputRouting,
                                   int32_t& bufferSize, int32_t& sampleRate, bool& externalMixer);
    // The audio settings just read name this device: its record (made from
    // the defaults when needed) takes the live settings. No switch.
    void storeCurrentSettingsFor(const Hcy::GP::String& deviceId) override;

    // ---- transfers ----
    // Live audio settings (current profile) into the record, keeping each
    // routing list's length. Nothing for an empty pointer.
    void captureAudioSettings(const SettingPtr& record) const;
    // The record into the live audio settings (both profiles' routing).
    void applyDeviceSetting(const SettingPtr& record);
    // Makes the facade's record current, stops the audio device, applies
    // the record, names the device in the audio settings and reopens it.
    void switchToDevice(const Facade& facade);
    // The facade's defaults replace its record's routing, rates and mixer
    // switch; the two activation answers stay.
    void resetSettingToDefaults(const Facade& facade);
    // Control 2801.
    virtual void resetCurrentDevice();
    // Control 2802.
    virtual void resetAllDevices();

    // ---- notifications ----
    void onAudioSettingsChanged(bool mixerModeChanged) override;
    void onAudioDeviceNameChanged(const Hcy::GP::String& name) override;
    void onDialogsReset() override;
    // The application has applied a settings store.
    void readSettings(SettingsStore& store) override { onSettingsApplied(store); }
    void onSettingsApplied(const SettingsStore& store);
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;

private:
    template <class Call>
    void tellListeners(Call&& call)
    {
        m_listeners.notify([&](void* sink) { call(*static_cast<SettingsBrigdeSink*>(sink)); });
    }
    void observeControls(bool observe);

    AudioSettings& m_audioSettings;
    CallbackSink m_listeners{true};
    bool m_registered = false;
    SettingPtr m_current;
    std::map<Hcy::GP::String, SettingPtr> m_settings;
};

} // namespace DeviceControlling
} // namespace Audio
