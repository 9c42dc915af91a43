/*
 * Keeps the audio configuration in two parallel profiles, normal and timecode, and moves it
 * between memory and the settings store. Getters resolve the wanted profile through isTC and read
 * single atomics, while table getters copy entry by entry. A routing setter stores its value, then
 * raises the routing count, then tells the listeners, and that order is what lets readers cache by
 * count. Loading stores the scalars directly and quietly, seeds unset routing once from defaults,
 * sends changed routing entries through the public setters, and deals with device names last, when
 * the values that belong to the device are in place.
 */
#include "Base/Settings/AudioSettings.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

using Hcy::GP::String;

namespace {

// N is deduced from the name list, so the key count follows it. A list whose length differs from
// the count constant in the class yields another array type and does not compile as the return
// value of the key functions.
template <size_t N>
std::array<std::string, N> makeKeys(const char* prefix, const char* const (&names)[N])
{
    std::array<std::string, N> keys;
    for (size_t i = 0; i < N; ++i) keys[i] = std::string(prefix) + names[i];
    return keys;
}

// The position in each of these three lists is the table index that callers pass, so reordering
// names moves stored routing to other outputs or inputs.
const char* const kInternalNames[] = {"Master.Left", "Master.Right", "Monitor.Left",
                                      "Monitor.Right", "Record.Left", "Record.Right"};
// Left must stay on the even position and Right on the odd one after it, because matchOutputPairs
// reads pair p as entries 2p and 2p + 1.
const char* const kExternalNames[] = {"A.Left", "A.Right", "B.Left", "B.Right",
                                      "C.Left", "C.Right", "D.Left", "D.Right",
                                      "Preview.Left", "Preview.Right", "Send.Left", "Send.Right"};
const char* const kInputNames[] = {"A.Left", "A.Right", "B.Left", "B.Right",
                                   "C.Left", "C.Right", "D.Left", "D.Right",
                                   "Send.Left", "Send.Right", "Microphone.Left", "Microphone.Right"};

// The six key tables. Function-local so that a reader running during
// another file's static initialisation still finds them built.
const auto& kInternalKeys = AudioSettings::internalOutputKeys(false);
const auto& kInternalKeysTC = AudioSettings::internalOutputKeys(true);
const auto& kExternalKeys = AudioSettings::externalOutputKeys(false);
const auto& kExternalKeysTC = AudioSettings::externalOutputKeys(true);
const auto& kInputKeys = AudioSettings::inputKeys(false);
const auto& kInputKeysTC = AudioSettings::inputKeys(true);

// For N = 6, indexes 0 to 5 pass, while 6 and -1 fail. The sign is tested first, so the conversion
// to size_t only sees non-negative values.
template <size_t N>
bool inRange(int32_t index)
{
    return index >= 0 && size_t(index) < N;
}

// Each entry is read atomically but the table as a whole is not: a setter running on another
// thread meanwhile can leave the copy with some entries from before its change and some from
// after.
template <size_t N>
std::array<int32_t, N> snapshot(const std::array<std::atomic<int32_t>, N>& table)
{
    std::array<int32_t, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = table[i].load(std::memory_order_relaxed);
    return out;
}

// Constant-initialised, so a source registered during another file's static initialisation is not
// overwritten later.
std::atomic<AudioDeviceSelectorSource> g_selectorSource{nullptr};

} // namespace

void setAudioDeviceSelectorSource(AudioDeviceSelectorSource source)
{
    // Release here pairs with the acquire load in readFromStore: whatever the registering thread
    // wrote before this call is visible to the thread that then calls the source.
    g_selectorSource.store(source, std::memory_order_release);
}

const std::array<std::string, AudioSettings::kInternalOutputCount>& AudioSettings::internalOutputKeys(bool tc)
{
    // Both tables are built on the first call, whichever one is asked for, and the language makes
    // that first call thread-safe. The returned references stay valid until static destruction.
    static const auto normal = makeKeys("Routing.Out.Internal.", kInternalNames);
    static const auto timecode = makeKeys("Routing.TC.Out.Internal.", kInternalNames);
    return tc ? timecode : normal;
}

const std::array<std::string, AudioSettings::kExternalOutputCount>& AudioSettings::externalOutputKeys(bool tc)
{
    static const auto normal = makeKeys("Routing.Out.External.", kExternalNames);
    static const auto timecode = makeKeys("Routing.TC.Out.External.", kExternalNames);
    return tc ? timecode : normal;
}

const std::array<std::string, AudioSettings::kInputCount>& AudioSettings::inputKeys(bool tc)
{
    static const auto normal = makeKeys("Routing.Input.Channel.", kInputNames);
    static const auto timecode = makeKeys("Routing.TC.Input.Channel.", kInputNames);
    return tc ? timecode : normal;
}

AudioSettings::AudioSettings()
{
    // The class gives the tables no initial values, unlike the scalars, so every entry has to
    // become -1 here before a getter can run. Zero would read as a real channel number.
    for (ProfileTables* t : {&m_normal, &m_tc}) {
        for (auto& e : t->internal) e.store(kUnassigned, std::memory_order_relaxed);
        for (auto& e : t->external) e.store(kUnassigned, std::memory_order_relaxed);
        for (auto& e : t->inputs) e.store(kUnassigned, std::memory_order_relaxed);
    }
}

AudioSettings::~AudioSettings() = default;

// Taking the typed pointer matters: a listener with several base classes is converted to its
// AudioSettingsSink part here, and the notify functions cast the stored void pointer back to
// exactly that type.
void AudioSettings::addListener(AudioSettingsSink* sink)
{
    m_listeners.addSink(sink);
}

void AudioSettings::removeListener(AudioSettingsSink* sink)
{
    m_listeners.removeSink(sink);
}

// ProfileCurrent and any unknown value are resolved from the mode at the moment of the call. Two
// successive calls with ProfileCurrent can therefore address different profiles if the mode
// changes between them; pass an explicit profile where that matters.
bool AudioSettings::isTC(int32_t profile) const
{
    if (profile == ProfileNormal) return false;
    if (profile == ProfileTC) return true;
    return isTCProfileCurrent();
}

// ---- getters ------------------------------------------------------------------

int32_t AudioSettings::sampleRateOf(int32_t profile) const
{
    return (isTC(profile) ? m_tcSampleRate : m_sampleRate).load(std::memory_order_relaxed);
}

int32_t AudioSettings::latencyOf(int32_t profile) const
{
    return (isTC(profile) ? m_tcLatency : m_latency).load(std::memory_order_relaxed);
}

int32_t AudioSettings::sampleRate() const
{
    return sampleRateOf(ProfileCurrent);
}

int32_t AudioSettings::latency() const
{
    return latencyOf(ProfileCurrent);
}

int32_t AudioSettings::deviceEntry(int32_t index, int32_t profile) const
{
    // An index out of range and an unassigned entry give the same answer, so a caller cannot tell
    // them apart by the result.
    if (!inRange<kInternalOutputCount>(index)) return kUnassigned;
    return tables(profile).internal[size_t(index)].load(std::memory_order_relaxed);
}

int32_t AudioSettings::outputChannel(int32_t index, int32_t profile) const
{
    if (!inRange<kExternalOutputCount>(index)) return kUnassigned;
    return tables(profile).external[size_t(index)].load(std::memory_order_relaxed);
}

int32_t AudioSettings::inputChannel(int32_t index, int32_t profile) const
{
    if (!inRange<kInputCount>(index)) return kUnassigned;
    return tables(profile).inputs[size_t(index)].load(std::memory_order_relaxed);
}

AudioSettings::ExternalTable AudioSettings::outputChannels(int32_t profile) const
{
    return snapshot(tables(profile).external);
}

AudioSettings::InputTable AudioSettings::inputChannels(int32_t profile) const
{
    return snapshot(tables(profile).inputs);
}

AudioSettings::InternalTable AudioSettings::deviceEntries(int32_t profile) const
{
    return snapshot(tables(profile).internal);
}

bool AudioSettings::isOutputChannelShared(int32_t index, int32_t profile) const
{
    if (!inRange<kExternalOutputCount>(index)) return false;
    // Working on one copy keeps the compared channel and the counted entries from the same read,
    // even while another thread edits the live table.
    const ExternalTable table = outputChannels(profile);
    int count = 0;
    for (int32_t channel : table)
        if (channel == table[size_t(index)]) ++count;
    // The entry always matches itself, so a channel used once counts 1 and sharing starts at 2.
    return count > 1;
}

std::vector<bool> AudioSettings::matchOutputPairs(int32_t index1, int32_t index2, int32_t profile) const
{
    std::vector<bool> matches(kOutputPairCount, false);
    // The result still has one flag per pair, all false, so callers may index it without checking
    // its size.
    if (!inRange<kExternalOutputCount>(index1) || !inRange<kExternalOutputCount>(index2)) return matches;
    const ExternalTable table = outputChannels(profile);
    const int32_t a = table[size_t(index1)];
    const int32_t b = table[size_t(index2)];
    // With A holding channels 4 and 5, Send holding 5 and 4, and index1 = 0, index2 = 1, the flags
    // for pairs 0 and 5 are set. If both given entries are -1, every wholly unassigned pair
    // matches.
    for (size_t pair = 0; pair < kOutputPairCount; ++pair) {
        const int32_t left = table[2 * pair];
        const int32_t right = table[2 * pair + 1];
        matches[pair] = (left == a && right == b) || (left == b && right == a);
    }
    return matches;
}

// ---- setters ------------------------------------------------------------------

void AudioSettings::notifyChanged(bool mixerModeChanged)
{
    // Set before the listeners run, so that one which applies the change and calls clearChanged is
    // not undone afterwards.
    m_changed.store(true, std::memory_order_relaxed);
    m_listeners.notify([&](void* sink) { static_cast<AudioSettingsSink*>(sink)->onAudioSettingsChanged(mixerModeChanged); });
}

void AudioSettings::notifyDeviceName(const String& name)
{
    m_changed.store(true, std::memory_order_relaxed);
    m_listeners.notify([&](void* sink) { static_cast<AudioSettingsSink*>(sink)->onAudioDeviceNameChanged(name); });
}

// Writes only the profile that is current now. The routing count stays as it is, since the rate is
// not part of what routing readers cache.
void AudioSettings::setSampleRate(int32_t rate)
{
    (isTCProfileCurrent() ? m_tcSampleRate : m_sampleRate).store(rate, std::memory_order_relaxed);
    notifyChanged(false);
}

void AudioSettings::setLatency(int32_t frames)
{
    (isTCProfileCurrent() ? m_tcLatency : m_latency).store(frames, std::memory_order_relaxed);
    notifyChanged(false);
}

void AudioSettings::setDeviceEntry(int32_t index, int32_t channel, int32_t profile)
{
    // An index outside the table would write past it; it changes nothing.
    if (!inRange<kInternalOutputCount>(index)) return;
    auto& table = tables(profile).internal;
    // Unassigning skips the search, since any number of outputs may hold -1. Otherwise the channel
    // is removed before it is stored: with Master.Left on 3, giving 3 to Record.Left sets entry 0
    // to -1 and then entry 4 to 3. In the reverse order the loop would wipe the new entry too.
    if (channel != kUnassigned) {
        for (auto& entry : table)
            if (entry.load(std::memory_order_relaxed) == channel) entry.store(kUnassigned, std::memory_order_relaxed);
    }
    table[size_t(index)].store(channel, std::memory_order_relaxed);
    // Must follow the stores: a reader that saw the new count first could keep the old table under
    // it. It precedes the notification so that listeners comparing counts notice the change.
    routingChanged();
    notifyChanged(false);
}

void AudioSettings::setOutputChannel(int32_t index, int32_t channel, int32_t profile)
{
    if (!inRange<kExternalOutputCount>(index)) return;
    // Unlike internal outputs, several external outputs may hold the same channel;
    // isOutputChannelShared reports that.
    tables(profile).external[size_t(index)].store(channel, std::memory_order_relaxed);
    routingChanged();
    notifyChanged(false);
}

void AudioSettings::setInputChannel(int32_t index, int32_t channel, int32_t profile)
{
    if (!inRange<kInputCount>(index)) return;
    tables(profile).inputs[size_t(index)].store(channel, std::memory_order_relaxed);
    routingChanged();
    notifyChanged(false);
}

void AudioSettings::setMixerExternal(bool external)
{
    m_mixerExternal.store(external, std::memory_order_relaxed);
    routingChanged();
    notifyChanged(true);
}

void AudioSettings::setDeviceName(const String& name)
{
    if (name == m_deviceName) return;
    // Stored before notifying, so a listener that calls deviceName() gets the new name.
    m_deviceName = name;
    notifyDeviceName(name);
}

// ---- store transfer --------------------------------------------------------------

void AudioSettings::writeToStore(SettingsStore& store) const
{
    store.setValue("Audio.Mode", SettingValue(mode()), true);
    store.setValue("Audio.DeviceName.Win", SettingValue(m_deviceName), true);
    store.setValue("Audio.DriverName", SettingValue(m_driverName), true);
    // Only the ".Win" key carries the name; the other is kept empty.
    store.setValue("Audio.DeviceName", SettingValue(String()), true);
    // Both profiles are written from their own fields rather than through sampleRate() and
    // latency(), which would give only the current profile's values.
    store.setValue("Audio.SampleRate", SettingValue(m_sampleRate.load(std::memory_order_relaxed)), true);
    store.setValue("Audio.Latency", SettingValue(m_latency.load(std::memory_order_relaxed)), true);
    store.setValue("Routing.Mixer.External", SettingValue(mixerExternal()), true);
    store.setValue("Audio.TC.SampleRate", SettingValue(m_tcSampleRate.load(std::memory_order_relaxed)), true);
    store.setValue("Audio.TC.Latency", SettingValue(m_tcLatency.load(std::memory_order_relaxed)), true);
    for (size_t i = 0; i < kInputCount; ++i) {
        store.setValue(kInputKeys[i], SettingValue(m_normal.inputs[i].load(std::memory_order_relaxed)), true);
        store.setValue(kInputKeysTC[i], SettingValue(m_tc.inputs[i].load(std::memory_order_relaxed)), true);
    }
    for (size_t i = 0; i < kExternalOutputCount; ++i) {
        store.setValue(kExternalKeys[i], SettingValue(m_normal.external[i].load(std::memory_order_relaxed)), true);
        store.setValue(kExternalKeysTC[i], SettingValue(m_tc.external[i].load(std::memory_order_relaxed)), true);
    }
    for (size_t i = 0; i < kInternalOutputCount; ++i) {
        store.setValue(kInternalKeys[i], SettingValue(m_normal.internal[i].load(std::memory_order_relaxed)), true);
        store.setValue(kInternalKeysTC[i], SettingValue(m_tc.internal[i].load(std::memory_order_relaxed)), true);
    }
}

void AudioSettings::readFromStore(const SettingsStore& store)
{
    SettingValue value;
    if (store.tryGetValue("Audio.Mode", value)) {
        m_mode.store(value.intValue(), std::memory_order_relaxed);
        m_loaded = true;
    }
    // An empty driver name counts as absent and leaves the present one untouched.
    if (store.tryGetValue("Audio.DriverName", value) && !value.text().empty()) {
        m_driverName = value.text();
        m_loaded = true;
    }
    // Stored directly because setSampleRate and setLatency would write to the current profile only
    // and notify for each value.
    const struct {
        const char* key;
        std::atomic<int32_t>* field;
    } scalars[] = {
        {"Audio.SampleRate", &m_sampleRate},
        {"Audio.TC.SampleRate", &m_tcSampleRate},
        {"Audio.Latency", &m_latency},
        {"Audio.TC.Latency", &m_tcLatency},
    };
    for (const auto& s : scalars) {
        if (store.tryGetValue(s.key, value)) {
            s.field->store(value.intValue(), std::memory_order_relaxed);
            m_loaded = true;
        }
    }
    if (store.tryGetValue("Routing.Mixer.External", value)) {
        m_mixerExternal.store(value.boolValue(), std::memory_order_relaxed);
        m_loaded = true;
    }
    // The mode and the mixer mode (the tables below count through their
    // setters).
    routingChanged();

    // A routing entry the record holds already is not set again: applying
    // a store whose routing did not change tells the listeners nothing (a
    // store holds 60 routing entries, and each set tells every listener).
    const auto differs = [](const auto& table, size_t i, int32_t channel) {
        return table[i].load(std::memory_order_relaxed) != channel;
    };
    // The first read seeds the record: a routing entry the store does not
    // hold as set takes its registered default, quietly, as the record's
    // starting value (a fresh start's file names none, and the record's
    // unassigned -1 would otherwise be saved as the user's choice: no
    // timecode inputs at all). Later reads, of stores that may name only
    // part of the settings, change only what they name.
    if (!m_routingSeeded) {
        m_routingSeeded = true;
        // Only keys not set in the store are seeded; set ones are left to the loops below. Seeding
        // has to come first: a stored internal output can then take its channel from an output
        // that merely got it by default.
        const auto seed = [&](const auto& keys, auto& table) {
            for (size_t i = 0; i < keys.size(); ++i)
                if (!store.tryGetValue(keys[i], value) && store.getDefaultValue(keys[i], value))
                    table[i].store(value.intValue(), std::memory_order_relaxed);
        };
        seed(kInputKeys, m_normal.inputs);
        seed(kInputKeysTC, m_tc.inputs);
        seed(kExternalKeys, m_normal.external);
        seed(kExternalKeysTC, m_tc.external);
        seed(kInternalKeys, m_normal.internal);
        seed(kInternalKeysTC, m_tc.internal);
    }
    // The profile is named explicitly in each call, so both are filled correctly whatever mode was
    // just loaded.
    for (size_t i = 0; i < kInputCount; ++i) {
        if (store.tryGetValue(kInputKeys[i], value) && differs(m_normal.inputs, i, value.intValue()))
            setInputChannel(int32_t(i), value.intValue(), ProfileNormal);
        if (store.tryGetValue(kInputKeysTC[i], value) && differs(m_tc.inputs, i, value.intValue()))
            setInputChannel(int32_t(i), value.intValue(), ProfileTC);
    }
    for (size_t i = 0; i < kExternalOutputCount; ++i) {
        if (store.tryGetValue(kExternalKeys[i], value) && differs(m_normal.external, i, value.intValue()))
            setOutputChannel(int32_t(i), value.intValue(), ProfileNormal);
        if (store.tryGetValue(kExternalKeysTC[i], value) && differs(m_tc.external, i, value.intValue()))
            setOutputChannel(int32_t(i), value.intValue(), ProfileTC);
    }
    // Through setDeviceEntry, so that a channel stored on two internal
    // outputs ends up on the later one only (an entry held already is held
    // by no other output: setDeviceEntry keeps them apart).
    for (size_t i = 0; i < kInternalOutputCount; ++i) {
        // The comparison uses the live table, so an entry emptied by an earlier step is set again.
        // With Master.Left and Master.Right on 1 and 2 and a store holding 2 and 1, the first step
        // gives 2 and -1, the second 2 and 1.
        if (store.tryGetValue(kInternalKeys[i], value) && differs(m_normal.internal, i, value.intValue()))
            setDeviceEntry(int32_t(i), value.intValue(), ProfileNormal);
        if (store.tryGetValue(kInternalKeysTC[i], value) && differs(m_tc.internal, i, value.intValue()))
            setDeviceEntry(int32_t(i), value.intValue(), ProfileTC);
    }

    // Without a selector the device names are not read.
    const AudioDeviceSelectorSource source = g_selectorSource.load(std::memory_order_acquire);
    if (!source) return;
    // The shared pointer is held through the loop, which keeps the selector alive while it is in
    // use.
    const std::shared_ptr<AudioDeviceSelector> bridge = source();
    if (!bridge) return;
    // The ".Win" key is read last, so it wins when both name a device.
    for (const char* key : {"Audio.DeviceName", "Audio.DeviceName.Win"}) {
        if (!store.tryGetValue(key, value) || value.text().empty()) continue;
        const String name = value.text();
        // Called even when the name equals the current one, since only setDeviceName makes that
        // test. It needs the rates and routing read above, which is why names come last.
        bridge->storeCurrentSettingsFor(name);
        setDeviceName(name);
        m_loaded = true;
    }
}
