#pragma once
// Property values of the audio-interface control: a value that may be
// unknown, and an ordered map from property names to such values. The
// automatic audio configuration keeps one map per device; each facade keeps
// one of its own. Value types in use: bool, int32_t, Hcy::GP::String,
// std::vector<int32_t>, Hcy::GP::DateTime and the input-mode lists of the
// maker's interfaces.

#include <any>
#include <map>
#include <string>

namespace Audio::DeviceControlling {

// A value followed by its known flag: a default-constructed one is unknown,
// one built from a value is known.
template <class T>
struct Unknown {
    T value{};
    bool known = false;

    Unknown() = default;
    Unknown(const T& v, bool k = true) : value(v), known(k) {}
};

using Answer = Unknown<bool>;
using PropertyValue = Unknown<std::any>;

// Setting a name that exists replaces its value and flag.
template <class T>
class GenericPropertyMap {
public:
    using Map = std::map<std::string, T>;

    void set(const std::string& name, const T& value) { m_values[name] = value; }
    // False, out untouched, when the name is absent.
    bool get(const std::string& name, T& out) const
    {
        auto it = m_values.find(name);
        if (it == m_values.end()) return false;
        out = it->second;
        return true;
    }
    bool contains(const std::string& name) const { return m_values.count(name) != 0; }
    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    // Key order.
    typename Map::const_iterator begin() const { return m_values.begin(); }
    typename Map::const_iterator end() const { return m_values.end(); }

private:
    Map m_values;
};

using PropertyMap = GenericPropertyMap<PropertyValue>;

// The value when it holds exactly a T; false, out unchanged, otherwise.
template <class T>
bool valueAs(const PropertyValue& value, T& out)
{
    const T* typed = std::any_cast<T>(&value.value);
    if (!typed) return false;
    out = *typed;
    return true;
}

// The value when the property holds exactly a T.
template <class T>
bool propertyAs(const PropertyMap& map, const std::string& name, T& out)
{
    PropertyValue value;
    return map.get(name, value) && valueAs(value, out);
}

} // namespace Audio::DeviceControlling
