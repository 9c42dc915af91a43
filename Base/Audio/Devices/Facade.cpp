/*
 * Keeps a device's properties and drives its activation and connection state, which live in that
 * same property map. The typed getters all go through readTyped and the virtual getProperty.
 * Activation and the connect notifications write the state first and then call hooks, host or
 * sinks, so those read the new values; deactivation calls its hook before clearing the state.
 */
#include "Base/Audio/Devices/Facade.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Settings/AudioSettings.h"
#include "libs/gp/DateTime.h"
#include "libs/hwl/AudioDevice.h"

namespace Audio::DeviceControlling {

namespace {

// The match is exact: an int32_t stored under a name is not read as a bool, even when it is 0 or
// 1.
template <class T>
bool readTyped(const Facade& facade, const std::string& name, T& out)
{
    PropertyValue value;
    // A value of another type is no answer; the caller keeps its own.
    return facade.getProperty(name, value) && valueAs(value, out);
}

} // namespace

Facade::Facade(const Hcy::GP::String& name) : m_name(name) {}

Facade::~Facade() = default;

Answer Facade::isDefaultOSInterface() const
{
    bool value = false;
    getBoolProperty("defaultosaudiointerface", value);
    return Answer(value);
}

Answer Facade::isActive() const
{
    bool value = false;
    getBoolProperty("active", value);
    return Answer(value);
}

void Facade::setProperty(const std::string& name, const PropertyValue& value)
{
    std::lock_guard<std::mutex> hold(m_propertyLock);
    m_properties.set(name, value);
}

bool Facade::getProperty(const std::string& name, PropertyValue& out) const
{
    std::lock_guard<std::mutex> hold(m_propertyLock);
    return m_properties.get(name, out);
}

bool Facade::getBoolProperty(const std::string& name, bool& out) const { return readTyped(*this, name, out); }

bool Facade::getIntProperty(const std::string& name, int32_t& out) const { return readTyped(*this, name, out); }

bool Facade::getIntListProperty(const std::string& name, std::vector<int32_t>& out) const
{
    return readTyped(*this, name, out);
}

bool Facade::getDateTimeProperty(const std::string& name, Hcy::GP::DateTime& out) const
{
    return readTyped(*this, name, out);
}

bool Facade::getInputModeList(const std::string& name, std::vector<int32_t>& out) const
{
    // The list is stored with the enum as its element type, which a read as integers would refuse,
    // so it is read as stored and converted element by element.
    std::vector<Hcy::HWL2::SorvaneXMOSAudioDevice::eInputMode> modes;
    if (!readTyped(*this, name, modes)) return false;
    out.assign(modes.begin(), modes.end());
    return true;
}

void Facade::activate()
{
    setKnown("active", true);
    setKnown("activebutdisconnected", !isConnected().value);
    onActivate();
    int32_t offset = 0;
    // Without the property the host receives 0, not the offset of the device used before.
    getIntProperty("InputLevelMeterOffset", offset);
    if (DeviceControlHost* host = deviceControlHost()) host->setInputLevelMeterOffset(offset);
}

void Facade::deactivate()
{
    // activateFacade calls this on every other facade, so those not in use must return without
    // running their hook.
    if (!isActive().value) return;
    onDeactivate();
    setKnown("activebutdisconnected", false);
    setKnown("active", false);
}

void Facade::notifyPass(void (FacadeSink::*operation)(Hcy::GP::String))
{
    m_sinks.notify([&](void* sink) { (static_cast<FacadeSink*>(sink)->*operation)(m_name); });
}

void Facade::notifyConnected()
{
    Hcy::GP::DateTime now;
    Hcy::GP::DateTime::now(now);
    // Stamped before the sinks run, so one that asks for the connected facades gets this one in
    // its right place.
    setKnown("connect_timestamp", now);
    notifyPass(&FacadeSink::onFacadeChanged);
    notifyPass(&FacadeSink::onFacadeConnected);
}

void Facade::notifyDisconnected()
{
    setKnown("activebutdisconnected", isActive().value);
    // The same zero date that connectedInactiveFacades assumes for a missing stamp.
    setKnown("connect_timestamp", Hcy::GP::DateTime(0, 0, 0, 0, 0, 0));
    DeviceControlHost* host = deviceControlHost();
    if (host && host->hasAudioObject()) {
        // Only the device in use matters: the audio settings hold its OS name.
        const Hcy::GP::String osName = getAudioDeviceIDMediator().toOsName(m_name);
        const AudioSettings* settings = host->getAudioSettings();
        // The audio device is stopped before the sinks hear of the loss. Without settings, or with
        // another device named there, it keeps running.
        if (settings && settings->deviceName() == osName) host->stopAudioDevice();
    }
    notifyPass(&FacadeSink::onFacadeChanged);
    notifyPass(&FacadeSink::onFacadeDisconnected);
}

} // namespace Audio::DeviceControlling
