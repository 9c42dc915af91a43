// The devices' threads connect, disconnect and press calibration buttons
// while the GUI thread polls, answers the quick calibration and sends
// requests: the entries, the timers, the addressed device and the buttons
// are shared between them.

#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"

#include "CalibrationRig.h"
#include "tests/support/TurnWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace CalibrationWizardConcurrencyTest {

using namespace CalibrationRig;

TEST(CalibrationWizardConcurrency, DevicesComeAndGoWhileTheGuiThreadCalibrates)
{
    // Both models' controllers are on their buses for the whole test; only
    // their connections come and go.
    FakeBus butteBus;
    butteBus.devices[1];
    butteBus.devices[2];
    FakeBus mesaBus;
    mesaBus.devices[1];
    RecordingHost host;
    CalibrationWizard wizard(host);
    FakeCalibration butte(CalibrationInterfaceBase::kDeviceTypeButte, FakeAccess{&butteBus});
    FakeCalibration mesa(CalibrationInterfaceBase::kDeviceTypeMesa, FakeAccess{&mesaBus});

    std::atomic<bool> stop{false};
    std::atomic<int32_t> rounds{0};
    std::vector<std::thread> devices;
    // Two Buttes and a Mesa plugged and unplugged over and over, each
    // pressing and releasing its buttons.
    const auto device = [&](FakeCalibration& model, int32_t port) {
        return [&model, port, &stop, &rounds] {
            for (int32_t round = 0; !stop.load(); ++round, ++rounds) {
                model.connect(port);
                model.setButtonDown(round % 2 == 0);
                // Held a moment for the GUI thread's poll to see it; a
                // yield here waited out a busy loop's time slice each round
                // on a loaded machine.
                TestSupport::spinFor(std::chrono::microseconds(20));
                model.setButtonUp(round % 2 == 0);
                model.disconnect();
            }
        };
    };
    devices.emplace_back(device(butte, 1));
    devices.emplace_back(device(butte, 2));
    devices.emplace_back(device(mesa, 1));

    // The GUI thread's side, until the devices have come and gone many
    // times.
    int32_t requests = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t i = 0; (i < 2000 || rounds.load() < 3000) && std::chrono::steady_clock::now() < limit; ++i) {
        wizard.poll();
        wizard.quickCalibrate(i % 2 == 0);
        if (wizard.setMode(CalibrationInterfaceBase::kDeviceTypeButte, true, CalibrationInterfaceBase::ModeNormal))
            ++requests;
        CalibrationInterfaceBase::ECalibrationMode mode = CalibrationInterfaceBase::ModeNormal;
        wizard.getMode(CalibrationInterfaceBase::kDeviceTypeMesa, false, mode);
        (void)wizard.isCalibrationRunning();
    }
    stop = true;
    for (std::thread& thread : devices) thread.join();
    EXPECT_GE(rounds.load(), 3000);

    // Every device has gone: nothing addressed, nothing registered.
    EXPECT_EQ(butte.connectCount(), 0);
    EXPECT_EQ(butte.deviceId(), -1);
    EXPECT_EQ(mesa.connectCount(), 0);
    EXPECT_EQ(wizard.entryCount(), 0u);
    EXPECT_FALSE(wizard.isCalibrationRunning());
    // The requests that reached a Butte went to port 1 or 2 only.
    size_t written = 0;
    for (const auto& [port, controller] : butteBus.devices) written += controller.writes.size();
    EXPECT_GE(written, size_t(requests));
}

} // namespace CalibrationWizardConcurrencyTest
