#pragma once
// The audio device a start runs on, and what the program says when it has
// none of its own.
//
// open: when the audio settings name no device (a first start), the first
// that opens of: the Jack device (it opens only while a Jack server runs),
// the first ALSA card, the "Null audio device"; its driver and name are
// stored in the settings and the choice is logged. When the named device
// does not open, that is logged and, once per start, shown naming the
// device with the audio setup asked for (command 13051, as when no device
// opened at all); and this start runs on the null device, the settings
// keeping the name, so the next start tries the user's device again. The
// same holds for every later opening through reopen (the control centre
// switching devices): the null device runs, the name stays.
//
// logMissingAlsaDevices: a machine without an ALSA sequencer (no
// "/dev/snd/seq", as in containers) has no MIDI ports, one without a card
// no ALSA audio devices; each gives one log line, and the start goes on.
//
// GUI thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <functional>
#include <string>

class AudioSettings;
class SorvaneAudio;

class AudioDeviceStart {
public:
    enum class Outcome {
        Named,        // the settings' device opened
        Chosen,       // none was named: the first of Jack, ALSA, null that opened
        NullFallback, // the named device did not open: the null device runs
        None,         // nothing opened
    };
    static constexpr int32_t kAudioSetupCommand = 13051;
    static constexpr const char* kNotOpenedMessage = "IDS_MSG_AUDIO_DEVICE_NOT_OPENED";
    static constexpr const char16_t* kJackDriver = u"Jack";
    static constexpr const char16_t* kAlsaDriver = u"ALSA";
    static constexpr const char16_t* kNullDriver = u"Null";
    static constexpr const char16_t* kNullDevice = u"Null audio device";
    static constexpr const char* kSequencerPath = "/dev/snd/seq";

    using ShowMessage = std::function<void(const Hcy::GP::String& text)>;
    using PostCommand = std::function<void(int32_t command)>;

    AudioDeviceStart(ShowMessage show, PostCommand post) : m_show(std::move(show)), m_post(std::move(post)) {}

    Outcome open(SorvaneAudio& audio, AudioSettings& settings);
    // A later opening of the device the settings name (the control centre
    // switched devices, the routing changed): as open does for a named
    // device, its message shown at most once per start; with no device
    // named, the settings' device as it is.
    Outcome reopen(SorvaneAudio& audio, AudioSettings& settings);
    // The name of the device this start runs on; empty when none.
    const Hcy::GP::String& runningDevice() const { return m_running; }

    // `sequencerPath` is "/dev/snd/seq" but in tests; `alsaCards` the ALSA
    // audio devices listed. The lines written, for tests.
    static int32_t logMissingAlsaDevices(const std::string& sequencerPath, size_t alsaCards);

private:
    Outcome openNamed(SorvaneAudio& audio, AudioSettings& settings);
    bool tryDriver(SorvaneAudio& audio, const Hcy::GP::String& driver, Hcy::GP::String& opened);

    ShowMessage m_show;
    PostCommand m_post;
    Hcy::GP::String m_running;
    bool m_shown = false;
};
