#pragma once
// The application's in-memory copy of the audio-interface configuration:
// mode, driver, device, sample rate and latency, and which device channel
// carries each input and output of the program. Two profiles: the normal one
// and the timecode ("TC") one, whose settings keys carry ".TC."; `mode` 1
// makes the TC profile current.
//
// Filled from the settings store when settings are applied (readFromStore),
// written back when they are saved (writeToStore), edited by the preference
// pages and the audio device layer. Every setter tells the AudioSettingsSink
// listeners on the calling thread.
//
// Threads: the routing tables and the scalar fields are single 32-bit atomic
// words, read without a lock from any thread (the audio device layer reads
// routing on its own threads while the GUI thread edits). The names are
// plain text and belong to the GUI thread.

#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SettingsStore;

// Listener of the audio settings; every operation does nothing by default.
// Listeners are not deleted through this interface.
class AudioSettingsSink {
public:
    // A value changed; mixerModeChanged is true only when `mixerExternal`
    // changed.
    virtual void onAudioSettingsChanged(bool mixerModeChanged) { (void)mixerModeChanged; }
    // Two notifications this record never raises; other components may.
    virtual void onAudioSettingsNotification2() {}
    virtual void onAudioSettingsNotification3() {}
    // The device name changed to `name`.
    virtual void onAudioDeviceNameChanged(const Hcy::GP::String& name) { (void)name; }

protected:
    ~AudioSettingsSink() = default;
};

// The audio-device layer's side of the device name (its settings bridge).
// That layer sits above the settings, so the application registers where to
// find it (setAudioDeviceSelectorSource) when it starts its libraries.
class AudioDeviceSelector {
public:
    // The values just read belong to the named device: its per-device record
    // (made from the device's defaults when it has none) takes them. The
    // device in use does not change.
    virtual void storeCurrentSettingsFor(const Hcy::GP::String& name) = 0;

protected:
    ~AudioDeviceSelector() = default;
};

// Yields the application's current selector; empty while there is none (no
// application, no device controller or no bridge yet).
using AudioDeviceSelectorSource = std::shared_ptr<AudioDeviceSelector> (*)();
// Registers the source; null takes it away. Any thread.
void setAudioDeviceSelectorSource(AudioDeviceSelectorSource source);

class AudioSettings {
public:
    // Profile selector of every per-profile operation; any other value means
    // the current profile.
    enum Profile : int32_t { ProfileCurrent = 0, ProfileNormal = 1, ProfileTC = 2 };

    static constexpr int32_t kUnassigned = -1;
    static constexpr size_t kInternalOutputCount = 6;  // Master L/R, Monitor L/R, Record L/R
    static constexpr size_t kExternalOutputCount = 12; // A, B, C, D, Preview, Send (L/R each)
    static constexpr size_t kInputCount = 12;          // A, B, C, D, Send, Microphone (L/R each)
    static constexpr size_t kOutputPairCount = 6;

    using InternalTable = std::array<int32_t, kInternalOutputCount>;
    using ExternalTable = std::array<int32_t, kExternalOutputCount>;
    using InputTable = std::array<int32_t, kInputCount>;

    // Routing key names by table position ("Routing.Out.Internal.Master.Left", ...).
    static const std::array<std::string, kInternalOutputCount>& internalOutputKeys(bool tc);
    static const std::array<std::string, kExternalOutputCount>& externalOutputKeys(bool tc);
    static const std::array<std::string, kInputCount>& inputKeys(bool tc);

    AudioSettings();
    ~AudioSettings();
    AudioSettings(const AudioSettings&) = delete;
    AudioSettings& operator=(const AudioSettings&) = delete;

    // ---- listeners (any thread; see CallbackSink) ----
    void addListener(AudioSettingsSink* sink);
    void removeListener(AudioSettingsSink* sink);

    // ---- getters: no lock, no notification, any thread ----
    int32_t sampleRate() const;   // current profile
    int32_t latency() const;      // current profile, in sample frames
    int32_t sampleRateOf(int32_t profile) const;
    int32_t latencyOf(int32_t profile) const;
    int32_t mode() const { return m_mode.load(std::memory_order_relaxed); }
    bool mixerExternal() const { return m_mixerExternal.load(std::memory_order_relaxed); }
    bool isTCProfileCurrent() const { return mode() == 1; }
    // Out-of-range indexes answer -1.
    int32_t deviceEntry(int32_t index, int32_t profile = ProfileCurrent) const;
    int32_t outputChannel(int32_t index, int32_t profile = ProfileCurrent) const;
    ExternalTable outputChannels(int32_t profile = ProfileCurrent) const;
    int32_t inputChannel(int32_t index, int32_t profile = ProfileCurrent) const;
    InputTable inputChannels(int32_t profile = ProfileCurrent) const;
    InternalTable deviceEntries(int32_t profile = ProfileCurrent) const;
    // Counts every change of what the current routing reads (the channel
    // tables, the mixer mode, the profile); raised after the change is
    // stored, so a reader that sees a count it has read before need not read
    // the tables again.
    uint32_t routingGeneration() const { return m_routingGeneration.load(std::memory_order_acquire); }
    // True when the channel of that external output occurs in more than one
    // of the 12 external-output entries (unassigned entries match each other).
    bool isOutputChannelShared(int32_t index, int32_t profile = ProfileCurrent) const;
    // One flag per external output pair (A, B, C, D, Preview, Send): the
    // pair's Left and Right hold the channels of entries index1 and index2,
    // in either order.
    std::vector<bool> matchOutputPairs(int32_t index1, int32_t index2, int32_t profile = ProfileCurrent) const;
    // Whether readFromStore took at least one scalar value or device name.
    bool wasLoaded() const { return m_loaded; }
    // Set by every notified change (a device-name change too); cleared by
    // whoever has applied the change (applying preferences).
    bool isChanged() const { return m_changed.load(std::memory_order_relaxed); }
    void clearChanged() { m_changed.store(false, std::memory_order_relaxed); }

    // GUI thread.
    const Hcy::GP::String& deviceName() const { return m_deviceName; }
    const Hcy::GP::String& driverName() const { return m_driverName; }
    // Stores the driver name; raises no notification.
    void setDriverName(const Hcy::GP::String& name) { m_driverName = name; }
    // Stores the mode; raises no notification (the profile switch is read
    // by the next getter).
    void setMode(int32_t mode)
    {
        m_mode.store(mode, std::memory_order_relaxed);
        routingChanged();
    }

    // ---- setters: each notifies, also when the value is unchanged ----
    void setSampleRate(int32_t rate);   // current profile; notifies false
    void setLatency(int32_t frames);    // current profile; notifies false
    // A channel other than -1 is first taken off every internal output of
    // the profile that holds it, so a channel serves one internal output.
    void setDeviceEntry(int32_t index, int32_t channel, int32_t profile = ProfileCurrent);
    void setOutputChannel(int32_t index, int32_t channel, int32_t profile = ProfileCurrent);
    void setInputChannel(int32_t index, int32_t channel, int32_t profile = ProfileCurrent);
    void setMixerExternal(bool external); // notifies true
    // Nothing happens when the name equals the current one (exact
    // comparison); else stores it and tells onAudioDeviceNameChanged.
    void setDeviceName(const Hcy::GP::String& name);

    // ---- settings store transfer (GUI thread) ----
    void writeToStore(SettingsStore& store) const;
    void readFromStore(const SettingsStore& store);

private:
    struct ProfileTables {
        std::array<std::atomic<int32_t>, kInternalOutputCount> internal;
        std::array<std::atomic<int32_t>, kExternalOutputCount> external;
        std::array<std::atomic<int32_t>, kInputCount> inputs;
    };
    bool isTC(int32_t profile) const;
    ProfileTables& tables(int32_t profile) { return isTC(profile) ? m_tc : m_normal; }
    const ProfileTables& tables(int32_t profile) const { return isTC(profile) ? m_tc : m_normal; }
    void notifyChanged(bool mixerModeChanged);
    void routingChanged() { m_routingGeneration.fetch_add(1, std::memory_order_release); }
    void notifyDeviceName(const Hcy::GP::String& name);

    CallbackSink m_listeners{true};
    Hcy::GP::String m_deviceName;
    Hcy::GP::String m_driverName;
    std::atomic<int32_t> m_sampleRate{44100};
    std::atomic<int32_t> m_latency{1024};
    std::atomic<int32_t> m_tcSampleRate{44100};
    std::atomic<int32_t> m_tcLatency{512};
    std::atomic<int32_t> m_mode{0};
    std::atomic<bool> m_mixerExternal{false};
    std::atomic<uint32_t> m_routingGeneration{0};
    ProfileTables m_normal;
    ProfileTables m_tc;
    bool m_loaded = false;
    // Set by the first readFromStore (see there).
    bool m_routingSeeded = false;
    std::atomic<bool> m_changed{false};
};
