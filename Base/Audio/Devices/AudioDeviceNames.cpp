/*
 * Supplies display names for audio device types and translates between device ids and the system's
 * device names. The type names are a fixed table, filled once and then only read. The translations
 * live in two mirrored maps behind one lock, and a lookup that misses can add to them.
 */
#include "Base/Audio/Devices/AudioDeviceNames.h"

#include "Base/Audio/Devices/DeviceControlHost.h"

namespace Audio::DeviceControlling {

AudioDeviceNames::AudioDeviceNames()
{
    static const char16_t* const kNames[TypeCount] = {
        u"Tiber DJ",           u"Sorvane Tiber",        u"Sorvane Elbe",          u"Sorvane Drava",
        u"Rhone DJ",           u"Meuse DJ",             u"Sorvane Plexton Mesa",  u"Sorvane Plexton Butte",
        u"Corvid Kestrel-QX1", u"Corvid Egret-QX1",     u"Corvid Egret-60",       u"Tallis Tessel",
        u"Generic"};
    // The array index is the type number, so the order of the names matters: type 0 is "Tiber DJ".
    for (int32_t type = 0; type < TypeCount; ++type) m_names.emplace(type, kNames[type]);
}

const Hcy::GP::String& AudioDeviceNames::getName(int32_t type) const
{
    auto it = m_names.find(type);
    return it == m_names.end() ? m_empty : it->second;
}

bool AudioDeviceNames::contains(const Hcy::GP::String& text) const
{
    for (const auto& row : m_names)
        if (row.second == text) return true;
    return false;
}

const AudioDeviceNames& getAudioDeviceTypeNames()
{
    static const AudioDeviceNames names;
    return names;
}

void AudioDeviceIDMediator::insertUnlocked(const Hcy::GP::String& deviceId, const Hcy::GP::String& osName)
{
    // The caller must hold m_lock. A pair is refused when either side is already known, which
    // keeps the two maps exact mirrors; the first pair entered stays until clear.
    if (m_byId.count(deviceId) || m_byOsName.count(osName)) return;
    m_byId.emplace(deviceId, osName);
    m_byOsName.emplace(osName, deviceId);
}

void AudioDeviceIDMediator::addMapping(const Hcy::GP::String& deviceId, const Hcy::GP::String& osName)
{
    std::lock_guard<std::mutex> hold(m_lock);
    insertUnlocked(deviceId, osName);
}

Hcy::GP::String AudioDeviceIDMediator::translate(const std::map<Hcy::GP::String, Hcy::GP::String>& pairs,
                                                 const Hcy::GP::String& name)
{
    // The lock covers both the search and the insert, and `pairs` is one of the two maps it
    // guards. A name that missed here is then taken, so a later addMapping for it changes nothing.
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = pairs.find(name);
    if (it != pairs.end()) return it->second;
    // A miss leaves the identity pair behind, on both sides alike.
    insertUnlocked(name, name);
    return name;
}

Hcy::GP::String AudioDeviceIDMediator::toOsName(const Hcy::GP::String& deviceId) { return translate(m_byId, deviceId); }

Hcy::GP::String AudioDeviceIDMediator::toDeviceId(const Hcy::GP::String& osName)
{
    return translate(m_byOsName, osName);
}

bool AudioDeviceIDMediator::collectDeviceIds(std::vector<Hcy::GP::String>& ids)
{
    ids.clear();
    std::vector<Hcy::GP::String> names;
    if (DeviceControlHost* host = deviceControlHost()) host->listAudioDevices(names);
    // m_lock is not held here because toDeviceId takes it for each name, and a std::mutex must not
    // be locked twice by one thread. Without a host the list stays empty and the result is still
    // true.
    for (const auto& name : names)
        if (!name.empty()) ids.push_back(toDeviceId(name));
    return true;
}

void AudioDeviceIDMediator::clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_byId.clear();
    m_byOsName.clear();
}

AudioDeviceIDMediator& getAudioDeviceIDMediator()
{
    // Never destroyed: facades may translate names during exit.
    static AudioDeviceIDMediator* mediator = new AudioDeviceIDMediator;
    return *mediator;
}

} // namespace Audio::DeviceControlling
