/*
 * Defines a fixed table of device descriptions, built once and then only read. Each entry pairs
 * the shared vendor id with its own nonzero product id, so its match test accepts exactly one
 * vendor and product pair. The entries hold std::string members and are built at run time, so
 * static initialisers in other source files must not count on them being ready.
 */
#include "libs/hwl/USBDeviceFilter.h"

namespace Hcy::HWL2 {

// A namespace-scope const is local to its file by default; the extern declarations in the included
// header make these visible elsewhere.
const USBDeviceFilter kFilterTiberDJ(USBDeviceFilter::FX2, "{23A66953-369C-4d22-A189-C6E403D4A19F}",
                                     "com_wendle_driver_TiberDJ_HcyUSBAudioDevice", kMakerVendorId, 0x041C);
const USBDeviceFilter kFilterRhoneDJ(USBDeviceFilter::FX2, "{76A66953-369C-4d22-A189-C6E403D4A19F}",
                                     "com_wendle_driver_RhoneDJ_HcyUSBAudioDevice", kMakerVendorId, 0x0839);
const USBDeviceFilter kFilterMeuseDJ(USBDeviceFilter::FX2, "{AEC132D0-6E7E-494e-82CD-866D92E53BDC}",
                                     "de_wendle_driver_HcyUSBAudioDevice", kMakerVendorId, 0x1978);
const USBDeviceFilter kFilterAudioPlextonMesa(USBDeviceFilter::FX2, "{28F19F09-F228-49cb-8B90-F97DA7180DD4}",
                                              "com_wendle_driver_SorvanePlextonMesa_HcyUSBAudioDevice",
                                              kMakerVendorId, 0xBAFF);
const USBDeviceFilter kFilterSorvaneTiber(USBDeviceFilter::FX2, "{3054FEFA-4748-4cf0-8C3C-8DB887DE379F}",
                                          "com_wendle_driver_SorvaneTiber_HcyUSBAudioDevice", kMakerVendorId,
                                          0x041D);
// The XMOS entries share one class name, so only the GUID and product id tell them apart.
const USBDeviceFilter kFilterSorvaneElbe(USBDeviceFilter::XMOS, "{24873332-B98B-4235-ABBA-CCDEACC62BB9}",
                                         "IOUSBDevice", kMakerVendorId, 0x1010);
const USBDeviceFilter kFilterSorvaneDrava(USBDeviceFilter::XMOS, "{305CA7E5-C739-48e2-B247-584C0E1B717C}",
                                          "IOUSBDevice", kMakerVendorId, 0x1020);
const USBDeviceFilter kFilterPlextonButteAudio(USBDeviceFilter::XMOS, "{3D8003CE-E3CD-49b7-A59E-9C21546AF95E}",
                                               "IOUSBDevice", kMakerVendorId, 0x1100);

} // namespace Hcy::HWL2
