#pragma once
// The program's audio interface with only the null device in it, for tests
// and benchmarks that run the engine audio host without a real device.

#include <memory>
#include <utility>

#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "libs/qsa/NullDriver.h"

namespace HostTest {

// The program's interface with only the null device, pumped by the test.
class NullHostInterface : public SorvaneInterfaceQSA {
public:
    NullHostInterface(IAppBaseAudio* app, Hcy::QSA::NullDeviceConfig config)
        : SorvaneInterfaceQSA(app), m_config(std::move(config))
    {
    }
    ~NullHostInterface() override
    {
        if (isOpen()) close();
    }
    Hcy::QSA::NullAudioDevice* nullDevice() const { return m_driver ? m_driver->device() : nullptr; }

protected:
    void createDrivers() override
    {
        auto driver = std::make_unique<Hcy::QSA::NullDriver>(this, m_config);
        m_driver = driver.get();
        addAudioDriver(std::move(driver));
    }

private:
    Hcy::QSA::NullDeviceConfig m_config;
    Hcy::QSA::NullDriver* m_driver = nullptr;
};

} // namespace HostTest
