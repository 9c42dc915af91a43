#pragma once
// The product-device table: the maker's own audio interfaces and controllers
// (and, last, one device of another vendor that the program supports), each
// a display name and a hardware-id prefix in the USB form
// "USB\VID_vvvv&PID_pppp" (four upper-case hex digits each). A device record
// of the device monitor becomes an instance path of the same form, its bus
// place appended ("USB\VID_17F0&PID_041C\/sys/devices/..."), and the entry
// whose prefix starts that path is the device's.
//
// The table is constant: any thread.

#include "libs/gp/String.h"

#include <span>

namespace DeviceIO::DeviceMonitoring {
struct DeviceInfo;
}

struct KnownDevice {
    const char16_t* name;
    const char16_t* hardwareIdPrefix;
};

namespace KnownDevices {

// In table order.
std::span<const KnownDevice> table();
// "USB\VID_vvvv&PID_pppp\" followed by the record's id for a record of the
// USB class ("s_deviceclass" "usb") with both ids; empty for any other.
Hcy::GP::String instancePath(const DeviceIO::DeviceMonitoring::DeviceInfo& device);
// The first entry whose prefix starts the path (ASCII letters compared
// without case, as hardware ids are); null when none does or the path is
// empty.
const KnownDevice* find(const Hcy::GP::String& instancePath);

} // namespace KnownDevices
