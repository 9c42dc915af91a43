/*
 * Keeps one record of audio settings per device and moves values between those records, the live
 * AudioSettings, the facades' defaults and the settings store. m_settings maps device names to
 * shared records, and m_current points at the selected one, so a change through either is seen by
 * both. Changes to the live settings are captured into m_current, while switching or resetting a
 * device applies a record to the live settings between stopping and reopening the audio device.
 * start must run before notifications arrive and loads the stored records; stop undoes the
 * registrations. Two trigger controls start the resets, and other changes are passed on to the
 * bridge's own listeners.
 */
#include "Base/Audio/Devices/SettingsBridge.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Audio/Devices/DeviceManager.h"
#include "Base/Audio/Devices/Facade.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

#include <climits>
#include <cstdlib>

namespace Audio {

using Hcy::GP::String;

namespace {

// These markers frame each record in the flat stored list. Changing either text makes lists
// already stored unreadable to loadInactiveDevices.
const char16_t* const kStartMarker = u"AudioDeviceSettingStart";
const char16_t* const kEndMarker = u"AudioDeviceSettingEnd";

String decimal(int64_t value) { return Hcy::GP::wideFromNarrow(std::to_string(value)); }
String flag(bool value) { return value ? String(u"1") : String(u"0"); }
// Anything but exactly "1" is false, including an empty text or "true".
bool readFlag(const String& text) { return text == u"1"; }

// A decimal number at the start of the text (white space and a sign
// allowed), clamped to 32 bits; 0 when none starts it.
int64_t readNumber(const String& text)
{
    // Parsing stops at the first character that does not fit: "512x" gives 512. strtoll saturates
    // on overflow, so "99999999999" and far longer digit runs alike end as 2147483647 after the
    // clamp.
    const std::string narrow = Hcy::GP::toNarrowString(text);
    const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    return std::clamp<long long>(value, INT32_MIN, INT32_MAX);
}

} // namespace

// Writes ten texts in a fixed order, the last three being the list lengths, then the entries of
// the three lists. With 3 internal, 2 external and 1 input channel that makes 16 texts.
// deserialize reads by position, so the two must change together.
std::vector<String> AudioDeviceSetting::serialize() const
{
    std::vector<String> texts{version,
                              deviceId,
                              flag(autoActivate),
                              flag(askToActivate),
                              decimal(sampleRate),
                              decimal(bufferSize),
                              flag(externalMixer),
                              decimal(int64_t(internalRouting.size())),
                              decimal(int64_t(externalRouting.size())),
                              decimal(int64_t(inputRouting.size()))};
    // The list order must match the order of the lengths above, as the entries carry no label of
    // their own.
    for (const auto* list : {&internalRouting, &externalRouting, &inputRouting})
        for (int32_t channel : *list) texts.push_back(decimal(channel));
    return texts;
}

// Reads into this record field by field, so a false result from the length checks leaves the
// earlier fields already changed. Callers must discard a refused record, as loadInactiveDevices
// does.
bool AudioDeviceSetting::deserialize(const std::vector<String>& texts)
{
    // The size check comes first because it protects the fixed positions read below. A record
    // whose version text differs from this one's is refused, not converted.
    if (texts.size() < kFixedTexts || texts[0] != version) return false;
    deviceId = texts[1];
    autoActivate = readFlag(texts[2]);
    askToActivate = readFlag(texts[3]);
    sampleRate = int32_t(readNumber(texts[4]));
    bufferSize = int32_t(readNumber(texts[5]));
    externalMixer = readFlag(texts[6]);
    // The lengths come from a file: a negative one, or more entries than
    // the texts hold, refuses the record (the sum cannot overflow in 64 bits).
    const int64_t counts[3] = {readNumber(texts[7]), readNumber(texts[8]), readNumber(texts[9])};
    if (counts[0] < 0 || counts[1] < 0 || counts[2] < 0) return false;
    if (int64_t(kFixedTexts) + counts[0] + counts[1] + counts[2] > int64_t(texts.size())) return false;
    // One running index crosses all three lists: each starts where the one before it ended. Texts
    // left over after the last list are ignored.
    size_t next = kFixedTexts;
    std::vector<int32_t>* lists[3] = {&internalRouting, &externalRouting, &inputRouting};
    for (int i = 0; i < 3; ++i) {
        lists[i]->clear();
        for (int64_t k = 0; k < counts[i]; ++k) lists[i]->push_back(int32_t(readNumber(texts[next++])));
    }
    return true;
}

namespace DeviceControlling {

namespace {

// Null when the host, the control center or the device manager is absent. The shared pointer keeps
// the manager alive while the caller works with it.
std::shared_ptr<DeviceManager> applicationDeviceManager()
{
    DeviceControlHost* host = deviceControlHost();
    std::shared_ptr<ControlCenter> center = host ? host->getControlCenter() : nullptr;
    return center ? center->deviceManager() : nullptr;
}

} // namespace

SettingsBridge::SettingsBridge(AudioSettings& settings) : m_audioSettings(settings) {}

SettingsBridge::~SettingsBridge() { stop(); }

// A second call returns at once, so no sink is registered twice. The bridge counts as registered
// even when there was no host to register with.
void SettingsBridge::start()
{
    if (m_registered) return;
    DeviceControlHost* host = deviceControlHost();
    // The cast picks one of the bridge's several sink bases; stop must use the same one to remove
    // what was added here.
    if (CallbackSink* sinks = host ? host->getAppBaseSinks() : nullptr) sinks->addSink(static_cast<IAppBaseSink*>(this));
    m_audioSettings.addListener(static_cast<AudioSettingsSink*>(this));
    loadInactiveDevices();
    DialogManager::instance().addSink(this);
    observeControls(true);
    m_registered = true;
}

void SettingsBridge::stop()
{
    // The destructor also calls stop, so an earlier explicit stop makes that call do nothing.
    if (!m_registered) return;
    m_registered = false;
    DialogManager::instance().removeSink(this);
    m_audioSettings.removeListener(static_cast<AudioSettingsSink*>(this));
    DeviceControlHost* host = deviceControlHost();
    if (CallbackSink* sinks = host ? host->getAppBaseSinks() : nullptr)
        sinks->removeSink(static_cast<IAppBaseSink*>(this));
    // The controls outlive the bridge: they must not call a bridge that is gone.
    observeControls(false);
}

// Registers or unregisters this bridge on both reset controls. A control that does not exist is
// skipped and the other is still handled.
void SettingsBridge::observeControls(bool observe)
{
    DeviceControlHost* host = deviceControlHost();
    ControlManager* controls = host ? host->getControls() : nullptr;
    if (!controls) return;
    for (int32_t id : {kControlResetCurrentDevice, kControlResetAllDevices}) {
        Control* control = controls->control(id);
        if (!control) continue;
        if (observe) control->registerSink(this, 1, Control::kAllChannels);
        else control->unregisterSink(this);
    }
}

// Writes every record in the map, the current device's included, as one flat list of start marker,
// the record's texts and end marker.
void SettingsBridge::saveInactiveDevices(SettingsStore& store) const
{
    std::vector<String> texts;
    for (const auto& entry : m_settings) {
        texts.push_back(kStartMarker);
        // Records are used without a null check: each place that adds to m_settings stores a real
        // record.
        for (const String& text : entry.second->serialize()) texts.push_back(text);
        texts.push_back(kEndMarker);
    }
    store.setValue("AudioSettings.InactiveDevices", SettingValue(texts), true);
}

void SettingsBridge::loadInactiveDevices()
{
    DeviceControlHost* host = deviceControlHost();
    SettingsStore* store = host ? host->getSettings() : nullptr;
    SettingValue value;
    // Without a store or the key the records in memory stay as they are.
    if (!store || !store->tryGetValue("AudioSettings.InactiveDevices", value)) return;
    std::vector<String> texts, block;
    value.getStringList(texts);
    for (const String& text : texts) {
        if (text == kEndMarker) {
            auto record = std::make_shared<AudioDeviceSetting>();
            // The end marker closes a record. A refused block is dropped and reading goes on with
            // the next one, while an accepted record replaces one already held for the same
            // device, so the last of two duplicates wins.
            if (record->deserialize(block)) m_settings[record->deviceId] = record;
            block.clear();
        } else if (text != kStartMarker) {
            // Start markers are skipped and everything else is collected until an end marker;
            // texts after the last end marker are never turned into a record.
            block.push_back(text);
        }
    }
}

// Uses find rather than the index operator, which would insert a null record for an unknown
// device.
SettingsBridge::SettingPtr SettingsBridge::settingFor(const String& deviceId) const
{
    auto it = m_settings.find(deviceId);
    return it == m_settings.end() ? SettingPtr() : it->second;
}

void SettingsBridge::selectDeviceByName(const String& name)
{
    // The index operator creates an empty slot for a new name, and the reference lets the lines
    // below fill it in place.
    SettingPtr& record = m_settings[name];
    if (!record) {
        record = std::make_shared<AudioDeviceSetting>();
        // Only the device name is set here; the facade's defaults are not read. Where those are
        // wanted, createDefaultSetting must have run first, because it leaves an existing record
        // alone.
        record->deviceId = name;
    }
    m_current = record;
}

// The facade only supplies its name; createDefaultSetting looks it up again through the device
// manager and creates nothing if the manager does not find it.
void SettingsBridge::ensureSetting(const Facade& facade) { createDefaultSetting(facade.getName()); }

void SettingsBridge::createDefaultSetting(const String& deviceId)
{
    // An existing record is kept, so settings the user has changed are not replaced by defaults.
    if (m_settings.count(deviceId)) return;
    const std::shared_ptr<DeviceManager> manager = applicationDeviceManager();
    const std::shared_ptr<Facade> facade = manager ? manager->facadeByName(deviceId) : nullptr;
    if (!facade) return;
    auto record = std::make_shared<AudioDeviceSetting>();
    record->deviceId = facade->getName();
    readFacadeDefaults(*facade, record->externalRouting, record->internalRouting, record->inputRouting,
                       record->bufferSize, record->sampleRate, record->externalMixer);
    m_settings[deviceId] = record;
}

// Takes the external list before the internal one. Both have the same type, so swapped arguments
// would compile and exchange the routings.
void SettingsBridge::readFacadeDefaults(const Facade& facade, std::vector<int32_t>& externalRouting,
                                        std::vector<int32_t>& internalRouting, std::vector<int32_t>& inputRouting,
                                        int32_t& bufferSize, int32_t& sampleRate, bool& externalMixer)
{
    facade.getIntListProperty("OutExternalRouting", externalRouting);
    facade.getIntListProperty("OutInternalRouting", internalRouting);
    facade.getIntListProperty("InRouting", inputRouting);
    facade.getIntProperty("ProcessorBufferSize", bufferSize);
    facade.getIntProperty("SampleRate", sampleRate);
    facade.getBoolProperty("ExternalMixer", externalMixer);
}

void SettingsBridge::storeCurrentSettingsFor(const String& deviceId)
{
    createDefaultSetting(deviceId);
    // The record is still null when no facade goes by this name, and then nothing is stored.
    if (SettingPtr record = settingFor(deviceId)) captureAudioSettings(record);
}

// Overwrites the record behind the pointer, although the method is const. The lists keep their
// length: a record with four external entries takes output channels 0 to 3, and one with an empty
// list captures none.
void SettingsBridge::captureAudioSettings(const SettingPtr& record) const
{
    if (!record) return;
    record->bufferSize = m_audioSettings.latency();
    record->sampleRate = m_audioSettings.sampleRate();
    record->externalMixer = m_audioSettings.mixerExternal();
    for (size_t i = 0; i < record->inputRouting.size(); ++i)
        record->inputRouting[i] = m_audioSettings.inputChannel(int32_t(i));
    for (size_t i = 0; i < record->externalRouting.size(); ++i)
        record->externalRouting[i] = m_audioSettings.outputChannel(int32_t(i));
    for (size_t i = 0; i < record->internalRouting.size(); ++i)
        record->internalRouting[i] = m_audioSettings.deviceEntry(int32_t(i));
}

void SettingsBridge::applyDeviceSetting(const SettingPtr& record)
{
    if (!record) return;
    // Every setter below tells onAudioSettingsChanged, which captures into
    // the current record: working from a copy keeps the values applied from
    // being overwritten halfway.
    const AudioDeviceSetting values = *record;
    m_audioSettings.setSampleRate(values.sampleRate);
    m_audioSettings.setLatency(values.bufferSize);
    if (DeviceControlHost* host = deviceControlHost()) host->setExternalMixer(values.externalMixer);
    // Both profiles receive the same routing, so a record needs only one set of lists.
    for (int32_t profile : {int32_t(AudioSettings::ProfileNormal), int32_t(AudioSettings::ProfileTC)}) {
        for (size_t i = 0; i < values.externalRouting.size(); ++i)
            m_audioSettings.setOutputChannel(int32_t(i), values.externalRouting[i], profile);
        for (size_t i = 0; i < values.internalRouting.size(); ++i)
            m_audioSettings.setDeviceEntry(int32_t(i), values.internalRouting[i], profile);
        for (size_t i = 0; i < values.inputRouting.size(); ++i)
            m_audioSettings.setInputChannel(int32_t(i), values.inputRouting[i], profile);
    }
}

void SettingsBridge::switchToDevice(const Facade& facade)
{
    // The new record must be current before any setting is applied: the setters trigger a capture
    // into m_current, which would otherwise write the new device's values into the previous
    // device's record.
    selectDeviceByName(facade.getName());
    DeviceControlHost* host = deviceControlHost();
    if (host) host->stopAudioDevice();
    applyDeviceSetting(m_current);
    // Records go by the facade's name, while the audio settings take the operating system's name,
    // hence the translation. The name is set before the device is opened again.
    m_audioSettings.setDeviceName(getAudioDeviceIDMediator().toOsName(facade.getName()));
    if (host) host->openAudioDevice();
}

void SettingsBridge::resetSettingToDefaults(const Facade& facade)
{
    std::vector<int32_t> external, internal, inputs;
    // These starting values are what the record gets for anything the facade leaves unwritten.
    int32_t bufferSize = 0, sampleRate = 0;
    bool externalMixer = true;
    readFacadeDefaults(facade, external, internal, inputs, bufferSize, sampleRate, externalMixer);
    SettingPtr record = settingFor(facade.getName());
    if (!record) return;
    // The fields are changed in place instead of swapping the record, so m_current keeps pointing
    // at the same object. The two activation flags are not touched by a reset.
    record->externalRouting = external;
    record->internalRouting = internal;
    record->inputRouting = inputs;
    record->bufferSize = bufferSize;
    record->sampleRate = sampleRate;
    record->externalMixer = externalMixer;
}

void SettingsBridge::resetCurrentDevice()
{
    const std::shared_ptr<DeviceManager> manager = applicationDeviceManager();
    const std::shared_ptr<Facade> facade = manager ? manager->currentFacade() : nullptr;
    if (!facade) return;
    // Runs before the apply step below, which then finds the defaults in m_current when that is
    // this facade's record.
    resetSettingToDefaults(*facade);
    DeviceControlHost* host = deviceControlHost();
    if (host) {
        // The steps nest: processing is suspended before the device stops and resumes only after
        // it has been opened again.
        host->suspendAudioProcessing(true);
        host->stopAudioDevice();
    }
    applyDeviceSetting(m_current);
    if (host) {
        host->openAudioDevice();
        host->suspendAudioProcessing(false);
    }
}

void SettingsBridge::resetAllDevices()
{
    // The loop runs over a copy, so it stays valid if a reset changes the map. Only the pointers
    // are copied; the resets still act on the shared records.
    const std::map<String, SettingPtr> records = m_settings;
    for (const auto& entry : records) {
        const std::shared_ptr<DeviceManager> manager = applicationDeviceManager();
        if (!manager) return;
        // The current device needs its new values applied and its device reopened, so it takes the
        // full path; for the others changing the record is enough.
        if (entry.second == m_current) {
            resetCurrentDevice();
            continue;
        }
        const std::shared_ptr<Facade> facade = manager->facadeByName(entry.first);
        // A facade that is active without being the current record is left alone, as is a record
        // whose device has no facade now.
        if (facade && !facade->isActive().value) resetSettingToDefaults(*facade);
    }
}

void SettingsBridge::onAudioSettingsChanged(bool)
{
    // Before a device is selected there is no record to capture into, and the change is ignored.
    if (m_current) captureAudioSettings(m_current);
}

void SettingsBridge::onAudioDeviceNameChanged(const String& name)
{
    // A change to the device already selected is no news for the listeners. With nothing selected,
    // each name is passed on.
    if (m_current && m_current->deviceId == name) return;
    tellListeners([&](SettingsBrigdeSink& sink) { sink.onDeviceNameChanged(name); });
}

// Changes only the records in memory; they reach the store when saveInactiveDevices runs next.
void SettingsBridge::onDialogsReset()
{
    for (auto& entry : m_settings) {
        entry.second->askToActivate = true;
        entry.second->autoActivate = false;
    }
}

// Reads from the store it is handed, not the host's. Each key is handled on its own, and a missing
// one tells the listeners nothing.
void SettingsBridge::onSettingsApplied(const SettingsStore& store)
{
    SettingValue value;
    if (store.tryGetValue("Scratch.Input.Mode", value)) {
        const int32_t mode = value.intValue();
        tellListeners([&](SettingsBrigdeSink& sink) { sink.onInputModeChanged(mode); });
    }
    if (store.tryGetValue("Audio.DeviceName.BuiltIn.Win", value)) {
        const String name = value.text();
        tellListeners([&](SettingsBrigdeSink& sink) { sink.onBuiltInDeviceChanged(name); });
    }
}

// The channel matters only for clearing the trigger that was pressed; which devices are reset
// depends on the control's id alone.
void SettingsBridge::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    const int32_t id = control.id();
    if (id != kControlResetCurrentDevice && id != kControlResetAllDevices) return;
    // A reset is a press: a non-zero value. The sinks also hear every
    // control's value again whenever the deck focus moves (the first tick
    // of every start among them); taken as a press, that put the device's
    // settings back to their defaults and reopened the device each time,
    // its Jack ports made anew under the user's connections.
    if (value.toInt() == 0) return;
    // The trigger goes back to its default before the reset runs: ready for
    // the next press, and what the sinks hear again later is no press. The
    // bits go before the value: the other way round, a press between the
    // two would leave its value without bits, and every later press (an
    // equal value sets none) would go unheard. The reset's own
    // notification carries 0, which is ignored.
    control.clearChangedBits(channel, ControlChange::Dispatch | ControlChange::SinkFlag1);
    control.resetToDefault(channel, true);
    if (id == kControlResetCurrentDevice) resetCurrentDevice();
    else resetAllDevices();
}

} // namespace DeviceControlling
} // namespace Audio
