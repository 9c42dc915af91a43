#include "Base/Audio/Devices/SettingsBridge.h"

namespace Audio::DeviceControlling {

SettingsBridge::SettingsBridge(AudioSettings& settings) : m_audioSettings(settings) {}

SettingsBridge::~SettingsBridge()
{
    stop();
}

void SettingsBridge::start()
{
    if (m_registered) return;
    m_audioSettings.addListener(static_cast<AudioSettingsSink*>(this));
    m_registered = true;
}

void SettingsBridge::stop()
{
    if (!m_registered) return;
    m_audioSettings.removeListener(static_cast<AudioSettingsSink*>(this));
    m_registered = false;
}

void SettingsBridge::addListener(SettingsBrigdeSink* sink)
{
    m_listeners.addSink(sink);
}

void SettingsBridge::removeListener(SettingsBrigdeSink* sink)
{
    m_listeners.removeSink(sink);
}

void SettingsBridge::selectDeviceByName(const Hcy::GP::String& name)
{
    SettingPtr& record = m_settings[name];
    if (!record) {
        record = std::make_shared<AudioDeviceSetting>();
        record->deviceId = name;
    }
    m_current = record;
}

SettingsBridge::SettingPtr SettingsBridge::settingFor(const Hcy::GP::String& deviceId) const
{
    auto it = m_settings.find(deviceId);
    return it == m_settings.end() ? SettingPtr() : it->second;
}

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

void SettingsBridge::onAudioSettingsChanged(bool)
{
    if (m_current) captureAudioSettings(m_current);
}

void SettingsBridge::onAudioDeviceNameChanged(const Hcy::GP::String& name)
{
    if (m_current && m_current->deviceId == name) return;
    m_listeners.notify([&](void* sink) { static_cast<SettingsBrigdeSink*>(sink)->onDeviceNameChanged(name); });
}

} // namespace Audio::DeviceControlling
