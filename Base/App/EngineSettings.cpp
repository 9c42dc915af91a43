/*
 * Copies stored settings into process-wide values: a flag on the stream readers and the shared
 * timecode settings, whose inputs are then told to look again. Each value is written only when its
 * key is found, so one missing key does not disturb the others.
 */
#include "Base/App/EngineSettings.h"

#include <atomic>
#include <utility>

#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace EngineSettings {

void applyKeyLockRange(const SettingsStore& settings)
{
    SettingValue value;
    if (!settings.getValue("TimeStretch.KeyLockRange", value)) return;
    DeckStreamReader::setKeyLockRangeFlag(value.intValue() == 1);
}

void applyTimecode(const SettingsStore& settings, SorvaneEngine* engine)
{
    TimecodeSettings& tc = timecodeSettings();
    SettingValue value;
    if (settings.getValue("Scratch.Leadin.Mode", value)) {
        // Read by the stored type, so a float setting such as 1.5 keeps its fraction, while other
        // types go through intValue().
        const double minutes = value.type() == SettingValue::TypeFloat ? double(value.floatValue()) : double(value.intValue());
        tc.leadInMs = TimecodeSettings::leadInFromMinutes(minutes);
    }
    // Pairs each key with the atomic it fills; a further on/off setting needs only another row.
    const std::pair<const char*, std::atomic<bool>*> flags[] = {
        {"Scratch.Mode.45RpM", &tc.fortyFive},
        {"Transport.Scratch.RecordFlip", &tc.recordFlip},
        {"Transport.Scratch.VinylLoad", &tc.vinylLoad},
        {"Transport.Scratch.SwitchAbsolute", &tc.switchAbsolute},
        {"Loading.Timecode.SwitchAbsolute", &tc.switchAbsoluteOnLoad},
        {"Deck.DustDetect.Show", &tc.dustDetect},
    };
    for (const auto& [key, flag] : flags)
        if (settings.getValue(key, value)) flag->store(value.boolValue());
    // Without an engine the shared values above are already stored; only the notification is
    // skipped.
    if (!engine) return;
    // The inputs take the values on their next block: the processors
    // belong to the audio thread while the engine runs.
    for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair) engine->getTimecodeInput(pair)->settingsChanged();
}

} // namespace EngineSettings
