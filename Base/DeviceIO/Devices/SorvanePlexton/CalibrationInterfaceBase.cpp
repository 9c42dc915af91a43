#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationInterfaceBase.h"

#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"

namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {

CalibrationInterfaceBase::CalibrationInterfaceBase(int32_t deviceType) : m_deviceType(deviceType)
{
    m_buttonDown[0].store(false);
    m_buttonDown[1].store(false);
}

void CalibrationInterfaceBase::connect(int32_t inPortId)
{
    // Held across the registration, so a disconnect on another device's
    // thread cannot unregister before this registers.
    std::lock_guard<std::mutex> hold(m_connectLock);
    if (m_deviceId.load(std::memory_order_relaxed) < 0) m_deviceId.store(inPortId, std::memory_order_release);
    if (m_connectCount++ == 0) {
        if (CalibrationWizard* wizard = CalibrationWizard::instance()) wizard->registerInterface(this);
    }
}

void CalibrationInterfaceBase::disconnect()
{
    std::lock_guard<std::mutex> hold(m_connectLock);
    if (m_connectCount > 0) {
        // Another device of the model may stay connected: requests still go
        // to the first one (and fail) until the last one has gone.
        if (--m_connectCount == 0) {
            m_deviceId.store(kNoDevice, std::memory_order_release);
            if (CalibrationWizard* wizard = CalibrationWizard::instance()) wizard->unregisterInterface(this);
        }
        return;
    }
    m_deviceId.store(kNoDevice, std::memory_order_release);
}

void CalibrationInterfaceBase::setButtonDown(bool left)
{
    m_buttonDown[left ? 0 : 1].store(true, std::memory_order_release);
    if (CalibrationWizard* wizard = CalibrationWizard::instance()) wizard->onButtonDown(this, left);
}

void CalibrationInterfaceBase::setButtonUp(bool left)
{
    m_buttonDown[left ? 0 : 1].store(false, std::memory_order_release);
    if (CalibrationWizard* wizard = CalibrationWizard::instance()) wizard->onButtonUp(this, left);
}

bool CalibrationInterfaceBase::isButtonDown(bool left) const
{
    return m_buttonDown[left ? 0 : 1].load(std::memory_order_acquire);
}

int32_t CalibrationInterfaceBase::connectCount() const
{
    std::lock_guard<std::mutex> hold(m_connectLock);
    return m_connectCount;
}

} // namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration
