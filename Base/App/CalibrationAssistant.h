#pragma once
// The calibration assistant of the maker's controllers as the application
// holds it: the jog-wheel calibration wizard, with the application as its
// host. Its poll's commands go to the application's queue (13504, 13505),
// and its calibration guide opens as the manual does, with the desktop's
// opener.

#include "Base/App/SorvaneApp.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"

#include <string>

struct SorvaneApp::CalibrationAssistant final
    : DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration::CalibrationWizard::Host {
    explicit CalibrationAssistant(SorvaneApp& owner) : app(owner), wizard(*this) {}
    CalibrationAssistant(const CalibrationAssistant&) = delete;
    CalibrationAssistant& operator=(const CalibrationAssistant&) = delete;

    void postCommand(int32_t command) override { app.postCommand(command); }
    bool openDocument(const std::string& path) override { return app.openWithDesktop(path); }

    SorvaneApp& app;
    DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration::CalibrationWizard wizard;
};
