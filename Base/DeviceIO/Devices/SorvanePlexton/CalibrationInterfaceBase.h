#pragma once
// The jog-wheel calibration of one Plexton controller model, as the model's
// devices and the calibration wizard see it.
//
// The controller's firmware does the measuring: the program switches a
// wheel into a calibration step (a mode) and reads back whether the step
// succeeded. One process-wide interface exists per model. The model's
// devices tell it when they connect and disconnect (the first device that
// connects is the one addressed until the last one has gone) and when the
// calibration button of a side goes down or up; the interface passes both
// on to the calibration wizard (CalibrationWizard::instance), which sends
// the requests through it. A side is a bool, left = true; the jog number
// sent to the controller is 0 for the left wheel and 1 for the right one.
//
// Threads: connect, disconnect and the button calls come from the devices'
// threads, the requests from the GUI thread under the wizard's lock. The
// addressed device and the button states are atomic so the requests read
// them without a lock of their own; connect and disconnect are serialised,
// so registration with the wizard follows the count in order.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {

class CalibrationInterfaceBase {
public:
    // The calibration steps of a wheel.
    enum ECalibrationMode : int32_t {
        ModeNormal = 0,       // normal operation; ends every calibration
        ModeNineOClock = 1,    // full calibration, fourth point (9 o'clock)
        ModeTwelveOClock = 2,  // full calibration, first point (12 o'clock)
        ModeThreeOClock = 3,   // full calibration, second point (3 o'clock)
        ModeSixOClock = 4,     // full calibration, third point (6 o'clock)
        ModeFinish = 5,       // finish and store a full calibration
        ModeQuick = 6,        // quick self-calibration
        ModeFailed = 7,       // read back only: the last step failed
        ModeRestore = 8       // restore the factory calibration
    };
    // The value the controller takes and reports for each mode.
    static constexpr std::array<std::pair<ECalibrationMode, int32_t>, 9> kDeviceValues{{
        {ModeNormal, 0},
        {ModeNineOClock, 1},
        {ModeTwelveOClock, 2},
        {ModeThreeOClock, 3},
        {ModeSixOClock, 4},
        {ModeFinish, 10},
        {ModeQuick, 42},
        {ModeFailed, 255},
        {ModeRestore, 4012},
    }};

    static constexpr int32_t kNoDevice = -1;
    // The device types of the two models.
    static constexpr int32_t kDeviceTypeMesa = 2;
    static constexpr int32_t kDeviceTypeButte = 3;

    static constexpr int32_t jogNumber(bool left) { return left ? 0 : 1; }

    // No device addressed, none connected, both buttons up.
    explicit CalibrationInterfaceBase(int32_t deviceType);
    virtual ~CalibrationInterfaceBase() = default;
    CalibrationInterfaceBase(const CalibrationInterfaceBase&) = delete;
    CalibrationInterfaceBase& operator=(const CalibrationInterfaceBase&) = delete;

    // Sends the mode to that wheel; true when a controller was reached.
    virtual bool setMode(bool left, ECalibrationMode mode) = 0;
    // Reads the wheel's current mode; true when the controller answered.
    virtual bool getMode(bool left, ECalibrationMode& mode) = 0;
    // True when the controller answered the read of the wheel's calibration
    // property with 0.
    virtual bool isJogIdle(bool left) = 0;

    // A device of the model connected with that in-port id. The first one
    // connected stays addressed; the first connection registers the
    // interface with the wizard.
    void connect(int32_t inPortId);
    // A device of the model disconnected. The last one leaving forgets the
    // addressed device and unregisters the interface; a disconnect without
    // a connected device only forgets the addressed device.
    void disconnect();

    // The side's calibration button went down or up; the wizard is told.
    // The owners call these only on a change (see isButtonDown).
    void setButtonDown(bool left);
    void setButtonUp(bool left);
    bool isButtonDown(bool left) const;

    int32_t deviceType() const { return m_deviceType; }
    int32_t deviceId() const { return m_deviceId.load(std::memory_order_acquire); }
    int32_t connectCount() const;

private:
    const int32_t m_deviceType;
    std::atomic<int32_t> m_deviceId{kNoDevice};
    int32_t m_connectCount = 0;   // under m_connectLock
    std::array<std::atomic<bool>, 2> m_buttonDown{};
    mutable std::mutex m_connectLock;
};

} // namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration
