#pragma once
// The application's handle on one audio interface: a named set of
// properties ("active", "defaultosaudiointerface", routing defaults, ...)
// and the queries the device manager and the settings code ask. Concrete
// facades answer whether their device is connected.

#include "libs/gp/String.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::GP {
class CriticalSection;
}

namespace Audio::DeviceControlling {

// A value that may be missing: `known` false means there is none.
template <class T>
struct Unknown {
    T value{};
    bool known = false;

    Unknown() = default;
    Unknown(const T& v, bool k = true) : value(v), known(k) {}
};

using Answer = Unknown<bool>;
using PropertyValue = Unknown<std::any>;

class Facade {
public:
    explicit Facade(const Hcy::GP::String& name);
    virtual ~Facade();
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual void refresh() {}
    virtual Answer canReportConnection() const = 0;
    // Value of the bool property "defaultosaudiointerface" (false when
    // missing or not a bool).
    virtual Answer isDefaultOSInterface() const;
    // Value of the bool property "active" (false when missing or not a bool).
    virtual Answer isActive() const;
    virtual Answer isConnected() const = 0;

    // Any thread: under the property lock.
    virtual void setProperty(const std::string& name, const PropertyValue& value);
    virtual bool getProperty(const std::string& name, PropertyValue& out) const;

    Hcy::GP::String getName() const { return m_name; }
    // True, out set, when the property exists and holds exactly that type.
    bool getBoolProperty(const std::string& name, bool& out) const;
    bool getIntProperty(const std::string& name, int32_t& out) const;
    bool getIntListProperty(const std::string& name, std::vector<int32_t>& out) const;

private:
    std::unique_ptr<Hcy::GP::CriticalSection> m_propertyLock;
    std::map<std::string, PropertyValue> m_properties;
    Hcy::GP::String m_name;
};

} // namespace Audio::DeviceControlling
