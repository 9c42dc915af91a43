/*
 * Turns a device monitor's record into a USB instance path and finds the table entry whose prefix
 * starts such a path. instancePath takes the class and both ids from the record's properties and
 * writes them in the spelling the table uses. find then walks the table in order and stops at the
 * first match.
 */
#include "Base/App/KnownDevices.h"

#include "Base/DeviceIO/DeviceMonitor.h"

#include <array>
#include <cstdio>
#include <variant>

namespace KnownDevices {

namespace {

// The maker's vendor id is 17F0 (the hardware layer's kMakerVendorId); the
// product ids are those of its device filters (libs/hwl/USBDeviceFilter.cpp).
constexpr std::array<KnownDevice, 9> kTable = {{
    {u"Tiber DJ", u"USB\\VID_17F0&PID_041C"},
    {u"Sorvane Tiber", u"USB\\VID_17F0&PID_041D"},
    {u"Rhone DJ", u"USB\\VID_17F0&PID_0839"},
    {u"Meuse DJ", u"USB\\VID_17F0&PID_1978"},
    {u"Sorvane Plexton Mesa", u"USB\\VID_17F0&PID_BAFF"},
    {u"Sorvane Elbe", u"USB\\VID_17F0&PID_1010"},
    {u"Sorvane Drava", u"USB\\VID_17F0&PID_1020"},
    {u"Sorvane Plexton Butte", u"USB\\VID_17F0&PID_1100"},
    // Another vendor's device.
    {u"Tallis Tessel", u"USB\\VID_15E4&PID_0026"},
}};

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

const uint32_t* number(const DeviceIO::DeviceMonitoring::DeviceInfo& device, const char* key)
{
    // A missing key and a value of another type both give null, so the caller needs a single test.
    const auto it = device.properties.find(key);
    return it == device.properties.end() ? nullptr : std::get_if<uint32_t>(&it->second);
}

} // namespace

std::span<const KnownDevice> table() { return kTable; }

Hcy::GP::String instancePath(const DeviceIO::DeviceMonitoring::DeviceInfo& device)
{
    const auto kind = device.properties.find("s_deviceclass");
    if (kind == device.properties.end()) return {};
    const Hcy::GP::String* text = std::get_if<Hcy::GP::String>(&kind->second);
    const uint32_t* vendor = number(device, "u_vendorid");
    const uint32_t* product = number(device, "u_productid");
    // An id above 0xFFFF would print as more than four digits and break the fixed form; a smaller
    // one is padded, so 0x41C becomes "041C" as in the table.
    if (!text || *text != u"usb" || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) return {};
    // The longest text is 22 characters plus the terminator, which fits.
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", unsigned(*vendor), unsigned(*product));
    Hcy::GP::String path;
    for (const char* c = ids; *c; ++c) path += char16_t(*c);
    return path + device.id;
}

const KnownDevice* find(const Hcy::GP::String& path)
{
    if (path.empty()) return nullptr;
    for (const KnownDevice& entry : kTable) {
        const std::u16string_view prefix(entry.hardwareIdPrefix);
        // Keeps path[i] below in range.
        if (path.size() < prefix.size()) continue;
        bool starts = true;
        for (size_t i = 0; i < prefix.size() && starts; ++i) starts = upper(path[i]) == upper(prefix[i]);
        if (starts) return &entry;
    }
    return nullptr;
}

} // namespace KnownDevices
