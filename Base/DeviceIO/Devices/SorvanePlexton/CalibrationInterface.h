#pragma once
// The calibration interface of one controller model over the model's
// hardware-layer controllers.
//
// Each request is a function of the model's controller, run on the
// controller of the addressed device (deviceId) through the model's device
// lookup, which fails when no connected device has that in-port id. What
// the interface needs of the model is the controller access below: the
// lookup, and on the controller the jog-calibration write and read and the
// property read.
//
// Threads: the requests run on the caller's thread (the wizard's, under its
// lock); the lookup guards the devices itself.

#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationInterfaceBase.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {

// A model's controller as the calibration addresses it, by jog number
// (0 left, 1 right).
template <typename Controller>
concept JogCalibrationController = requires(Controller& controller, int32_t jog, int32_t value, uint32_t property) {
    // Sends the calibration value to the wheel; false when it could not be
    // sent.
    { controller.writeJogCalibration(jog, value) } -> std::same_as<bool>;
    // The wheel's calibration value; nothing when the controller did not
    // answer.
    { controller.readJogCalibration(jog) } -> std::same_as<std::optional<int32_t>>;
    // A controller property by its four-character id; nothing when the
    // read failed.
    { controller.readProperty(property) } -> std::same_as<std::optional<uint32_t>>;
};

// The model's device lookup: runs the request on the controller of the
// connected device with that in-port id; false when there is none.
template <typename Access>
concept JogCalibrationControllerAccess =
    JogCalibrationController<typename Access::Controller>
    && requires(Access& access, int32_t deviceId, const std::function<void(typename Access::Controller&)>& request) {
           { access.runOnControllerOfDevice(deviceId, request) } -> std::same_as<bool>;
       };

template <JogCalibrationControllerAccess Access>
class CalibrationInterface : public CalibrationInterfaceBase {
public:
    using Controller = typename Access::Controller;

    // The wheels' calibration properties: 'JWLM' left, 'JWRM' right.
    static constexpr uint32_t kLeftIdleProperty = 0x4A574C4D;
    static constexpr uint32_t kRightIdleProperty = 0x4A57524D;

    explicit CalibrationInterface(int32_t deviceType, Access access = Access{})
        : CalibrationInterfaceBase(deviceType), m_access(std::move(access))
    {
        for (const auto& [mode, value] : kDeviceValues) modeValues.emplace(mode, value);
    }

    // The device value of a mode; 0 for a mode the table lacks.
    int32_t deviceValueOf(ECalibrationMode mode) const
    {
        const auto found = modeValues.find(mode);
        return found != modeValues.end() ? found->second : 0;
    }
    // The lowest mode with that device value; normal operation for a value
    // no mode has.
    ECalibrationMode modeOf(int32_t deviceValue) const
    {
        for (const auto& [mode, value] : modeValues)
            if (value == deviceValue) return mode;
        return ModeNormal;
    }

    // True when the controller was found and took the request.
    bool setMode(bool left, ECalibrationMode mode) override
    {
        const int32_t value = deviceValueOf(mode);
        bool sent = false;
        const bool found = m_access.runOnControllerOfDevice(
            deviceId(), [&](Controller& controller) { sent = controller.writeJogCalibration(jogNumber(left), value); });
        return found && sent;
    }

    bool getMode(bool left, ECalibrationMode& mode) override
    {
        std::optional<int32_t> answer;
        const bool found = m_access.runOnControllerOfDevice(
            deviceId(), [&](Controller& controller) { answer = controller.readJogCalibration(jogNumber(left)); });
        if (!found || !answer) return false;
        mode = modeOf(*answer);
        return true;
    }

    bool isJogIdle(bool left) override
    {
        std::optional<uint32_t> value;
        const bool found = m_access.runOnControllerOfDevice(deviceId(), [&](Controller& controller) {
            value = controller.readProperty(left ? kLeftIdleProperty : kRightIdleProperty);
        });
        return found && value && *value == 0;
    }

    Access& access() { return m_access; }

    // Mode to device value, filled at construction from kDeviceValues.
    std::map<ECalibrationMode, int32_t> modeValues;

private:
    Access m_access;
};

} // namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration
