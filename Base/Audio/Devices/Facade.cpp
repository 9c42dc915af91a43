#include "Base/Audio/Devices/Facade.h"

#include "libs/gp/CriticalSection.h"

namespace Audio::DeviceControlling {

namespace {

template <class T>
bool readTyped(const Facade& facade, const std::string& name, T& out)
{
    PropertyValue value;
    if (!facade.getProperty(name, value)) return false;
    // A value of another type is no answer; the caller keeps its own.
    if (const T* typed = std::any_cast<T>(&value.value)) {
        out = *typed;
        return true;
    }
    return false;
}

} // namespace

Facade::Facade(const Hcy::GP::String& name)
    : m_propertyLock(std::make_unique<Hcy::GP::CriticalSection>()), m_name(name)
{
}

Facade::~Facade() = default;

Answer Facade::isDefaultOSInterface() const
{
    bool value = false;
    const bool known = getBoolProperty("defaultosaudiointerface", value);
    return Answer(known && value, known);
}

Answer Facade::isActive() const
{
    bool value = false;
    const bool known = getBoolProperty("active", value);
    return Answer(known && value, known);
}

void Facade::setProperty(const std::string& name, const PropertyValue& value)
{
    Hcy::GP::CriticalSectionGuard guard(*m_propertyLock);
    m_properties[name] = value;
}

bool Facade::getProperty(const std::string& name, PropertyValue& out) const
{
    Hcy::GP::CriticalSectionGuard guard(*m_propertyLock);
    auto it = m_properties.find(name);
    if (it == m_properties.end()) return false;
    out = it->second;
    return true;
}

bool Facade::getBoolProperty(const std::string& name, bool& out) const
{
    return readTyped(*this, name, out);
}

bool Facade::getIntProperty(const std::string& name, int32_t& out) const
{
    return readTyped(*this, name, out);
}

bool Facade::getIntListProperty(const std::string& name, std::vector<int32_t>& out) const
{
    return readTyped(*this, name, out);
}

} // namespace Audio::DeviceControlling
