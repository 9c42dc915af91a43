#pragma once
// Which USB device a user of the hardware layer wants: the family of its
// driver (which decides how the device is reached), the device-interface
// class and driver class name the maker's drivers publish (carried as data),
// and the USB vendor and product id (0 means any).

#include <cstdint>
#include <string>

namespace Hcy::HWL2 {

// The maker's USB vendor id. The maker's tables write it as a placeholder
// that is no number; this is the one value the program uses everywhere they
// name it.
inline constexpr uint16_t kMakerVendorId = 0x17F0;

struct USBDeviceFilter {
    enum Kind : uint32_t { PlainUSB = 0, FX2 = 1, HID = 2, XMOS = 3 };

    USBDeviceFilter() = default;
    // Null texts become empty.
    USBDeviceFilter(uint32_t kind, const char* interfaceGuid, const char* className, uint16_t vendorId,
                    uint16_t productId)
        : kind(kind), interfaceGuid(interfaceGuid ? interfaceGuid : ""), className(className ? className : ""),
          vendorId(vendorId), productId(productId)
    {
    }

    // True when the ids match (0 in the filter matches any).
    bool matches(uint16_t vendor, uint16_t product) const
    {
        return (vendorId == 0 || vendorId == vendor) && (productId == 0 || productId == product);
    }

    uint32_t kind = PlainUSB;
    std::string interfaceGuid;
    std::string className;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The filters of the maker's audio interfaces and of the two-deck
// controller's audio part, built during static initialisation.
extern const USBDeviceFilter kFilterTiberDJ;
extern const USBDeviceFilter kFilterRhoneDJ;
extern const USBDeviceFilter kFilterMeuseDJ;
extern const USBDeviceFilter kFilterAudioPlextonMesa;
extern const USBDeviceFilter kFilterSorvaneTiber;
extern const USBDeviceFilter kFilterSorvaneElbe;
extern const USBDeviceFilter kFilterSorvaneDrava;
extern const USBDeviceFilter kFilterPlextonButteAudio;

} // namespace Hcy::HWL2
