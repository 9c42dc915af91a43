#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationInterface.h"

#include "CalibrationRig.h"

#include <gtest/gtest.h>

namespace CalibrationInterfaceTest {

using namespace CalibrationRig;
using Mode = CalibrationInterfaceBase::ECalibrationMode;

TEST(CalibrationInterface, ModesAndDeviceValuesMapBothWays)
{
    FakeBus bus;
    FakeCalibration calibration(CalibrationInterfaceBase::kDeviceTypeButte, FakeAccess{&bus});
    const struct {
        Mode mode;
        int32_t value;
    } table[] = {
        {Mode::ModeNormal, 0},     {Mode::ModeNineOClock, 1}, {Mode::ModeTwelveOClock, 2},
        {Mode::ModeThreeOClock, 3}, {Mode::ModeSixOClock, 4},  {Mode::ModeFinish, 10},
        {Mode::ModeQuick, 42},     {Mode::ModeFailed, 255},   {Mode::ModeRestore, 4012},
    };
    ASSERT_EQ(calibration.modeValues.size(), 9u);
    for (const auto& row : table) {
        EXPECT_EQ(calibration.deviceValueOf(row.mode), row.value) << row.mode;
        EXPECT_EQ(calibration.modeOf(row.value), row.mode) << row.value;
    }
    // A value no mode has reads as normal operation; a mode the table lacks
    // sends 0.
    EXPECT_EQ(calibration.modeOf(99), Mode::ModeNormal);
    EXPECT_EQ(calibration.modeOf(-1), Mode::ModeNormal);
    EXPECT_EQ(calibration.deviceValueOf(static_cast<Mode>(9)), 0);
    // Two modes with one value: the lower mode is read back.
    calibration.modeValues[Mode::ModeQuick] = 3;
    EXPECT_EQ(calibration.modeOf(3), Mode::ModeThreeOClock);
}

TEST(CalibrationInterface, RequestsReachTheWheelOfTheFirstConnectedDevice)
{
    FakeBus bus;
    bus.devices[7];
    bus.devices[9];
    FakeCalibration calibration(CalibrationInterfaceBase::kDeviceTypeButte, FakeAccess{&bus});
    calibration.connect(7);
    calibration.connect(9);
    ASSERT_EQ(calibration.deviceId(), 7);

    EXPECT_TRUE(calibration.setMode(false, Mode::ModeQuick));
    EXPECT_TRUE(calibration.setMode(true, Mode::ModeRestore));
    EXPECT_EQ(bus.devices[7].writes, (std::vector<std::pair<int32_t, int32_t>>{{1, 42}, {0, 4012}}));
    EXPECT_TRUE(bus.devices[9].writes.empty());

    // The wheel's answer is read back as its mode: 10 is the finish.
    bus.devices[7].answer = [](int32_t jog, const std::vector<int32_t>&) {
        return std::optional<int32_t>(jog == 0 ? 10 : 255);
    };
    Mode mode = Mode::ModeNormal;
    EXPECT_TRUE(calibration.getMode(true, mode));
    EXPECT_EQ(mode, Mode::ModeFinish);
    EXPECT_TRUE(calibration.getMode(false, mode));
    EXPECT_EQ(mode, Mode::ModeFailed);

    // Idle: the side's property read as 0.
    bus.devices[7].properties = {{0x4A574C4D, 0}, {0x4A57524D, 5}};
    EXPECT_TRUE(calibration.isJogIdle(true));
    EXPECT_FALSE(calibration.isJogIdle(false));
    bus.devices[7].properties.clear();
    EXPECT_FALSE(calibration.isJogIdle(true)) << "a read that failed is not idle";
}

TEST(CalibrationInterface, RequestsFailWhenNoControllerTakesThem)
{
    FakeBus bus;
    FakeCalibration calibration(CalibrationInterfaceBase::kDeviceTypeButte, FakeAccess{&bus});
    Mode mode = Mode::ModeSixOClock;

    // Nothing connected.
    EXPECT_FALSE(calibration.setMode(true, Mode::ModeQuick));
    EXPECT_FALSE(calibration.getMode(true, mode));
    EXPECT_FALSE(calibration.isJogIdle(true));

    // Connected, but gone from the bus (the lookup finds no such in-port).
    calibration.connect(4);
    EXPECT_FALSE(calibration.setMode(true, Mode::ModeQuick));
    EXPECT_FALSE(calibration.getMode(true, mode));

    // Found, but the request could not be sent, or the wheel did not answer.
    FakeController& controller = bus.devices[4];
    controller.properties[0x4A574C4D] = 0;
    controller.takesWrites = false;
    EXPECT_FALSE(calibration.setMode(true, Mode::ModeQuick)) << "a request not sent is no success";
    EXPECT_FALSE(calibration.getMode(true, mode)) << "nothing written, nothing answered";
    EXPECT_EQ(mode, Mode::ModeSixOClock) << "the mode is left alone without an answer";
    EXPECT_TRUE(calibration.isJogIdle(true));
}

TEST(CalibrationInterface, TheFirstDeviceStaysAddressedUntilTheLastHasGone)
{
    FakeBus bus;
    RecordingHost host;
    CalibrationWizard wizard(host);
    FakeCalibration butte(CalibrationInterfaceBase::kDeviceTypeButte, FakeAccess{&bus});
    EXPECT_EQ(butte.deviceId(), -1);
    EXPECT_EQ(butte.connectCount(), 0);

    // Two Buttes connected: the first is addressed, one entry registered.
    bus.devices[1];
    butte.connect(1);
    bus.devices[2];
    butte.connect(2);
    EXPECT_EQ(butte.deviceId(), 1);
    EXPECT_EQ(butte.connectCount(), 2);
    EXPECT_EQ(wizard.entryCount(), 1u);
    EXPECT_TRUE(wizard.setMode(3, true, Mode::ModeNormal));

    // The first unplugged: the requests still go to it, and fail.
    bus.devices.erase(1);
    butte.disconnect();
    EXPECT_EQ(butte.deviceId(), 1);
    EXPECT_EQ(wizard.entryCount(), 1u);
    EXPECT_FALSE(wizard.setMode(3, true, Mode::ModeQuick));
    EXPECT_TRUE(bus.devices[2].writes.empty());

    // The second unplugged: nothing addressed, the model unregistered.
    bus.devices.erase(2);
    butte.disconnect();
    EXPECT_EQ(butte.deviceId(), -1);
    EXPECT_EQ(wizard.entryCount(), 0u);

    // One plugged in again is the addressed device.
    bus.devices[3];
    butte.connect(3);
    EXPECT_EQ(butte.deviceId(), 3);
    EXPECT_EQ(wizard.entryCount(), 1u);
    EXPECT_TRUE(wizard.setMode(3, false, Mode::ModeQuick));
    EXPECT_EQ(bus.devices[3].writes, (std::vector<std::pair<int32_t, int32_t>>{{1, 42}}));

    // A disconnect without a connected device only forgets the device.
    butte.disconnect();
    butte.disconnect();
    EXPECT_EQ(butte.connectCount(), 0);
    EXPECT_EQ(butte.deviceId(), -1);
    EXPECT_EQ(wizard.entryCount(), 0u);
}

TEST(CalibrationInterface, ButtonsAreKeptPerSide)
{
    FakeBus bus;
    FakeCalibration calibration(CalibrationInterfaceBase::kDeviceTypeMesa, FakeAccess{&bus});
    EXPECT_FALSE(calibration.isButtonDown(true));
    EXPECT_FALSE(calibration.isButtonDown(false));
    // Without a wizard the buttons are still kept.
    ASSERT_EQ(CalibrationWizard::instance(), nullptr);
    calibration.setButtonDown(false);
    EXPECT_FALSE(calibration.isButtonDown(true));
    EXPECT_TRUE(calibration.isButtonDown(false));
    calibration.setButtonDown(true);
    calibration.setButtonUp(false);
    EXPECT_TRUE(calibration.isButtonDown(true));
    EXPECT_FALSE(calibration.isButtonDown(false));
}

} // namespace CalibrationInterfaceTest
