/*
 * Drives the USB audio device classes against a fake bus that plays plug events and logs the
 * requests sent, so no hardware is needed. A device registers with the bus in setCallback, opens
 * the first entry that matches its filter, and calls back when that entry comes or goes. Settings
 * then travel as vendor requests, which the tests compare field by field. The bus is created
 * before the devices in each test, so it also outlives them.
 */
#include "libs/hwl/AudioDevice.h"

#include "tests/support/FakeUsbBus.h"

#include <gtest/gtest.h>

using namespace Hcy::HWL2;
using TestSupport::FakeUsbBus;

namespace {

// Product 0x1020 is the one SorvaneDrava opens; the same vendor with 0x1010 is passed over.
UsbDeviceEntry dravaAt(const std::string& path) { return FakeUsbBus::entry(path, kMakerVendorId, 0x1020); }

} // namespace

TEST(HwlAudioDevice, FiltersOfTheMakersInterfaces)
{
    EXPECT_EQ(kFilterSorvaneDrava.kind, USBDeviceFilter::XMOS);
    EXPECT_EQ(kFilterSorvaneDrava.interfaceGuid, "{305CA7E5-C739-48e2-B247-584C0E1B717C}");
    EXPECT_EQ(kFilterMeuseDJ.className, "de_wendle_driver_HcyUSBAudioDevice");
    EXPECT_EQ(kFilterRhoneDJ.productId, 0x0839);
    EXPECT_EQ(kFilterPlextonButteAudio.productId, 0x1100);
    // Every row names the maker by the one vendor constant.
    for (const USBDeviceFilter* f : {&kFilterTiberDJ, &kFilterRhoneDJ, &kFilterMeuseDJ, &kFilterAudioPlextonMesa,
                                     &kFilterSorvaneTiber, &kFilterSorvaneElbe, &kFilterSorvaneDrava,
                                     &kFilterPlextonButteAudio})
        EXPECT_EQ(f->vendorId, kMakerVendorId);
    // Null names must turn into empty strings, since building a std::string from a null pointer is
    // undefined.
    const USBDeviceFilter nulls(0, nullptr, nullptr, 1, 2);
    EXPECT_TRUE(nulls.interfaceGuid.empty());
    EXPECT_TRUE(nulls.className.empty());
    EXPECT_TRUE(USBDeviceFilter(0, "", "", 0, 0).matches(0x1234, 0x5678)); // 0 matches any
}

TEST(HwlAudioDevice, OpensTheFirstMatchingDeviceAndFollowsItsPlugState)
{
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::entry("/usb/9", kMakerVendorId, 0x1010)); // an Elbe: not ours
    SorvaneDrava drava;
    int calls = 0;
    // False means only that no device is open yet. The callback stays registered, which is why the
    // plug below reaches it.
    EXPECT_FALSE(drava.setCallback([&] { ++calls; })); // nothing plugged in
    EXPECT_FALSE(drava.isDeviceConnected());

    bus.plug(dravaAt("/usb/1"));
    EXPECT_TRUE(drava.isDeviceConnected());
    EXPECT_EQ(calls, 1);
    bus.plug(dravaAt("/usb/2")); // a second one is left alone
    EXPECT_EQ(drava.devicePath(), "/usb/1");
    bus.unplug("/usb/2");
    EXPECT_TRUE(drava.isDeviceConnected());
    // Unplugging is matched by path: the second device has the same IDs, but its coming and going
    // changes neither state nor count.
    EXPECT_EQ(calls, 1);
    bus.unplug("/usb/1");
    EXPECT_FALSE(drava.isDeviceConnected());
    EXPECT_EQ(calls, 2);

    drava.stopWatching();
    EXPECT_EQ(bus.listenerCount(), 0u);
    bus.plug(dravaAt("/usb/3"));
    EXPECT_FALSE(drava.isDeviceConnected());
}

TEST(HwlAudioDevice, AlreadyPluggedInIsOpenedDuringSetCallback)
{
    FakeUsbBus bus;
    bus.addPresent(dravaAt("/usb/1"));
    SorvaneDrava drava;
    int calls = 0;
    EXPECT_TRUE(drava.setCallback([&] { ++calls; }));
    EXPECT_EQ(calls, 1);

    AudioDevice bare; // no filter yet: no OS device object
    EXPECT_FALSE(bare.setCallback([] {}));
    // 7 is not a kind that init accepts, and the refusal leaves the object free to be set up by
    // the next call.
    EXPECT_FALSE(bare.init(USBDeviceFilter(7, "", "", 1, 1)));
    EXPECT_TRUE(bare.init(USBDeviceFilter(USBDeviceFilter::HID, "", "", 1, 1)));
}

TEST(HwlAudioDevice, XmosVendorRequests)
{
    FakeUsbBus bus;
    bus.addPresent(dravaAt("/usb/1"));
    SorvaneDrava drava;
    ASSERT_TRUE(drava.setCallback([] {}));

    EXPECT_TRUE(drava.setDirectThrough(0, 7, true));
    EXPECT_TRUE(drava.setInputMode(0, 9, 0x101)); // only the low byte goes out
    ASSERT_EQ(bus.requests.size(), 2u);
    const auto& dt = bus.requests[0];
    EXPECT_EQ(dt.requestType, 0x40);
    EXPECT_EQ(dt.request, 1);
    EXPECT_EQ(dt.value, 7);
    EXPECT_EQ(dt.data, std::vector<uint8_t>{1});
    EXPECT_EQ(bus.requests[1].request, 2);
    EXPECT_EQ(bus.requests[1].data, std::vector<uint8_t>{1});
    // The argument goes in the high byte of the value: (2 << 8) | 3 is 0x0203, while argument 0
    // with channel 7 above gave plain 7.
    EXPECT_TRUE(drava.setDirectThrough(2, 3, false));
    EXPECT_EQ(bus.requests.back().value, 0x0203); // (argument << 8) | channel

    bool on = false;
    drava.getDirectThrough(0, 7, on);
    EXPECT_TRUE(on);
    EXPECT_EQ(bus.requests.back().requestType, 0xC0);
    // The flag is still true from the read before, so this shows that a failed read sets it to
    // false instead of leaving it alone.
    drava.getDirectThrough(0, 8, on); // nothing stored: the read fails
    EXPECT_FALSE(on);
    // 0xFE has its lowest bit clear and means line, although the byte is not zero; 0x03 below has
    // it set and means phono. The mode starts as phono so that the first change shows.
    bus.setRegister("/usb/1", 2, 5, {0xFE}); // lowest bit only
    SorvaneXMOSAudioDevice::eInputMode mode = SorvaneXMOSAudioDevice::InputPhono;
    drava.getInputMode(0, 5, mode);
    EXPECT_EQ(mode, SorvaneXMOSAudioDevice::InputLine);
    bus.setRegister("/usb/1", 2, 5, {0x03});
    drava.getInputMode(0, 5, mode);
    EXPECT_EQ(mode, SorvaneXMOSAudioDevice::InputPhono);

    bus.unplug("/usb/1");
    EXPECT_FALSE(drava.setDirectThrough(0, 7, true)); // closed: refused, nothing sent
    drava.getDirectThrough(0, 7, on);
    EXPECT_FALSE(on);
}

TEST(HwlAudioDevice, MeuseSettingsBlockFollowsTheDevice)
{
    FakeUsbBus bus;
    const auto meuse = FakeUsbBus::entry("/usb/4", kMakerVendorId, 0x1978);
    // The device reports its block: input mode 2, software lock on, other
    // bytes its own.
    bus.setRegister(meuse.path, AudioDJDevice::kRequestStatus, 0, {2, 7, 8, 9, 10, 1});
    MeuseDJ device(0);
    // This value doesn't last: opening the device reads its status block, and the mode reported
    // there, 2, replaces the stored 1.
    device.setInputMode(1); // closed: stored, not sent
    EXPECT_TRUE(bus.requests.empty());
    EXPECT_EQ(device.inputMode(), 1);
    bus.plug(meuse);
    device.setCallback([] {});
    EXPECT_EQ(device.inputMode(), 2);
    EXPECT_TRUE(device.softwareLock());

    device.setInputMode(0);
    const auto& sent = bus.requests.back();
    EXPECT_EQ(sent.request, AudioDJDevice::kRequestSettings);
    // Byte 0 the mode, byte 3 always 0, byte 5 the lock, the rest as reported.
    EXPECT_EQ(sent.data, (std::vector<uint8_t>{0, 7, 8, 0, 10, 1}));
    device.setSoftwareLock(false);
    EXPECT_EQ(bus.requests.back().data[5], 0);

    RhoneDJ rhone(0);
    bus.plug(FakeUsbBus::entry("/usb/5", kMakerVendorId, 0x0839));
    rhone.setCallback([] {});
    // No status block was set up for this device, and the settings block must still go out at its
    // full length.
    rhone.setInputMode(1);
    EXPECT_EQ(bus.requests.back().data.size(), 7u); // the Rhone's block is one byte longer
}
