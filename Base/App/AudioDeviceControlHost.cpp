// The application's part in the audio-device control: the step of the
// start that makes the control centre and its facade factories, the audio
// settings read once the centre can take the device names, the centre
// enabled once the start's device runs, and the application as the host
// the centre and its settings bridge reach (the device list, stopping and
// reopening the device, the audio interface's events).

#include "Base/App/SorvaneApp.h"

#include "Base/App/AudioDeviceControlSetup.h"
#include "Base/App/AudioDeviceJack.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"

namespace {

// Writes the Jack connections whenever the settings are written.
class JackConnectionsSink : public IAppBaseSink {
public:
    void writeSettings(SettingsStore& store) override { AudioDeviceJack::writeSettings(store); }
};

JackConnectionsSink g_jackConnections;

} // namespace

bool SorvaneApp::createAudioInterfaceFactories()
{
    if (m_controlCenter) return true;
    // The centre's settings bridge takes the device names when the audio
    // settings are read, so it exists before they are.
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> center = startAudioDeviceControl();
    if (!center || !center->deviceManager()) {
        // The start goes on with the device the settings name, without
        // following devices as they come and go.
        writeLog(kLogError, "The audio-device control could not be started.");
        return false;
    }
    m_controlCenter = std::move(center);
    return true;
}

void SorvaneApp::applyAudioSettings(SettingsStore& store)
{
    m_audioSettings.readFromStore(store);
    AudioDeviceJack::readSettings(store);
    AudioDeviceJack::joinJackDriver();
    m_appSinks->removeSink(static_cast<IAppBaseSink*>(&g_jackConnections));
    m_appSinks->addSink(static_cast<IAppBaseSink*>(&g_jackConnections));
}

void SorvaneApp::enableAudioDeviceControl()
{
    if (m_controlCenter && !m_controlCenter->isEnabled()) m_controlCenter->enable();
}

void SorvaneApp::stopAudioDevice()
{
    if (m_audio) m_audio->stopAudioDevice();
}

bool SorvaneApp::openAudioDevice()
{
    if (!m_audio) return false;
    // The device the settings name now; where it does not open the program
    // goes on on the null device and says so, as at the start.
    return m_deviceStart.reopen(*m_audio, m_audioSettings) == AudioDeviceStart::Outcome::Named;
}

void SorvaneApp::suspendAudioProcessing(bool suspend)
{
    if (m_audio) m_audio->interface().suspendProcessing(suspend);
}

void SorvaneApp::listAudioDevices(std::vector<Hcy::GP::String>& names)
{
    names.clear();
    if (!m_audio) return;
    const Hcy::GP::String driver = m_audioSettings.driverName();
    std::vector<std::pair<Hcy::QSA::AudioDevice*, Hcy::GP::String>> devices;
    m_audio->interface().listAudioDevicesInOrder(devices, driver.empty() ? nullptr : &driver);
    for (const auto& device : devices) names.push_back(device.second);
}

void SorvaneApp::addAudioEventListener(Hcy::UIA::EventTarget* target)
{
    if (m_audio) m_audio->interface().addEventListener(target);
}

void SorvaneApp::removeAudioEventListener(Hcy::UIA::EventTarget* target)
{
    if (m_audio) m_audio->interface().removeEventListener(target);
}
