/*
 * Opens the audio device a run uses, with the null device as last resort. With a name in the
 * settings, open and reopen both go through openNamed; without one, open tries driver after driver
 * through tryDriver and stores the first device that opens. m_running is emptied before an attempt
 * and filled only after a success, so it is empty when nothing opened.
 */
#include "Base/App/AudioDeviceStart.h"


#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"

#include <utility>
#include <vector>

#include <unistd.h>

// Takes the first device listed for the driver that opens: with A and B listed and A failing,
// opened becomes B. On false, as with an empty list, opened is left untouched.
bool AudioDeviceStart::tryDriver(SorvaneAudio& audio, const Hcy::GP::String& driver, Hcy::GP::String& opened)
{
    std::vector<std::pair<Hcy::QSA::AudioDevice*, Hcy::GP::String>> devices;
    audio.interface().listAudioDevicesInOrder(devices, &driver);
    for (const auto& [device, name] : devices) {
        (void)device;
        if (!audio.openAudioDevice(driver, name)) continue;
        opened = name;
        return true;
    }
    return false;
}

AudioDeviceStart::Outcome AudioDeviceStart::openNamed(SorvaneAudio& audio, AudioSettings& settings)
{
    m_running.clear();
    const Hcy::GP::String named = settings.deviceName();
    if (audio.openAudioDevice()) {
        m_running = named;
        return Outcome::Named;
    }
    writeLog(kLogError, u"The audio device \"" + named + u"\" could not be opened; this start runs on the " +
                            kNullDevice + u".");
    if (!m_shown) {
        // Set before the callbacks run, so a reopen made from inside m_show cannot show the
        // message again. It is never reset: later failures are only logged.
        m_shown = true;
        if (m_show) m_show(SorvaneStartup::formatMessage(kNotOpenedMessage, named));
        // The audio setup is asked for once, with the message.
        if (m_post) m_post(kAudioSetupCommand);
    }
    if (!audio.openAudioDevice(kNullDriver, kNullDevice)) return Outcome::None;
    m_running = kNullDevice;
    return Outcome::NullFallback;
}

AudioDeviceStart::Outcome AudioDeviceStart::reopen(SorvaneAudio& audio, AudioSettings& settings)
{
    if (!settings.deviceName().empty()) return openNamed(audio, settings);
    m_running.clear();
    return audio.openAudioDevice() ? Outcome::Named : Outcome::None;
}

AudioDeviceStart::Outcome AudioDeviceStart::open(SorvaneAudio& audio, AudioSettings& settings)
{
    m_running.clear();
    if (!settings.deviceName().empty()) return openNamed(audio, settings);
    // A first start: a running Jack server is the user's choice of sound
    // system; then the machine's first card; the null device always opens.
    for (const char16_t* driver : {kJackDriver, kAlsaDriver, kNullDriver}) {
        Hcy::GP::String opened;
        if (!tryDriver(audio, driver, opened)) continue;
        // Written only after a device opened; when all three drivers fail, the name stays empty
        // and the next open chooses afresh.
        settings.setDriverName(driver);
        settings.setDeviceName(opened);
        m_running = opened;
        writeLog(kLogInfo, u"No audio device was set up: chose \"" + opened + u"\" (" + driver + u").");
        return Outcome::Chosen;
    }
    writeLog(kLogError, "No audio device could be opened, not even the null device.");
    return Outcome::None;
}

int32_t AudioDeviceStart::logMissingAlsaDevices(const std::string& sequencerPath, size_t alsaCards)
{
    int32_t lines = 0;
    // F_OK tests only that the path exists, so a sequencer that is there but may not be opened
    // gives no line.
    if (::access(sequencerPath.c_str(), F_OK) != 0) {
        writeLog(kLogWarning, "No ALSA sequencer (" + sequencerPath + "): the MIDI ports are those of a running JACK server, if any.");
        ++lines;
    }
    if (alsaCards == 0) {
        writeLog(kLogWarning, "No ALSA sound card: there are no ALSA audio devices.");
        ++lines;
    }
    return lines;
}
