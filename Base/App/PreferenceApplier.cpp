/*
 * Turns a store of changed preferences into calls on the program's parts, reached through a
 * PreferenceTargets object. applyPreferenceStore is the entry: it merges the given store into the
 * application's, then walks a fixed table whose rows pair setting keys with a function. A row's
 * function reads its keys from the given store, checks or converts the values and hands them on,
 * mostly as a PreferenceCall that names the effect and the row. Keys not marked valid are passed
 * over by nearly all rows, so a store carrying a few changes causes few calls. The application's
 * store is marked not valid after the rows have run, since it may be the very store they read.
 */
#include "Base/App/PreferenceApplier.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/Controls/MappedControlIds.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsFile.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"

using Hcy::GP::String;

namespace {

// Decks are numbered from 0, so the per-deck calls carry an index of 0 to 3.
constexpr int32_t kDeckCount = 4;

// The value as a number whatever its numeric type.
double numberOf(const SettingValue& v)
{
    // A text or list value counts as 0.0 instead of failing. Rows that accept 0 therefore pass
    // such a value on as 0, while a row that demands a positive number, like the BPM range,
    // rejects it.
    switch (v.type()) {
    case SettingValue::TypeBool: return v.boolValue() ? 1.0 : 0.0;
    case SettingValue::TypeInt: return double(v.intValue());
    case SettingValue::TypeFloat: return double(v.floatValue());
    default: return 0.0;
    }
}

// False for a key the store does not mark valid, even where getValue would still find a value. The
// few rows that must act on unmarked values call getValue themselves.
bool valid(SettingsStore& store, const char* key, SettingValue& out) { return store.tryGetValue(key, out); }

// Fills the fields shared by the rows; number and index stay 0 where an effect has no use for
// them. Key and texts are set by the caller afterwards.
PreferenceCall call(PreferenceEffect effect, int32_t row, double number = 0.0, int32_t index = 0)
{
    PreferenceCall c;
    c.effect = effect;
    c.row = row;
    c.number = number;
    c.index = index;
    return c;
}

// The reason is appended after the quoted key and one space, so it is worded as the rest of a
// sentence, as in: Preference "Recording.Splitsize" is negative: skipped. Clamped values are
// reported through here too, although they are still applied.
void logSkipped(const char* key, const std::string& why)
{
    writeLog(kLogWarning, std::string("Preference \"") + key + "\" " + why);
}

// A row whose one key hands its value on as a number.
template <PreferenceEffect E>
void simpleNumber(int32_t row, SettingsStore& given, PreferenceTargets& targets, const char* key)
{
    SettingValue v;
    if (!valid(given, key, v)) return;
    const double n = numberOf(v);
    // Stops infinities as well as NaN, so a target of these rows never has to deal with either.
    if (!std::isfinite(n)) {
        logSkipped(key, "is not a number: skipped");
        return;
    }
    targets.apply(call(E, row, n));
}

// Builds a whole table row from a key and an effect. The key is written once and used both in the
// row's key list and in the read, so the two cannot drift apart. The lambda captures nothing; its
// row number comes from the caller.
#define NUMBER_ROW(KEY, EFFECT)                                                                                        \
    PreferenceKeyRow                                                                                                   \
    {                                                                                                                  \
        {KEY}, [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {                                     \
            simpleNumber<PreferenceEffect::EFFECT>(row, given, targets, KEY);                                          \
        }                                                                                                              \
    }

// Each valid key of the row as a call with its key.
template <PreferenceEffect E>
void keyedFlags(int32_t row, SettingsStore& given, PreferenceTargets& targets, std::initializer_list<const char*> keys)
{
    SettingValue v;
    // One call per key, in the order listed, because the keys share an effect and the target tells
    // them apart by the call's key. A key that is not valid is left out without holding back the
    // others.
    for (const char* key : keys) {
        if (!valid(given, key, v)) continue;
        PreferenceCall c = call(E, row, numberOf(v));
        c.key = key;
        targets.apply(c);
    }
}

// Works through the targets' mapping methods rather than apply, so no PreferenceCall is made and
// the row number is not needed. Any one of the four keys being valid is enough to go through both
// the keyboard and the controllers.
void applyMappings(int32_t, SettingsStore& given, PreferenceTargets& targets)
{
    static constexpr const char* kKeyboard = "DeviceIO.Config.Keyboard";
    static constexpr const char* kController = "DeviceIO.Config.Controller";
    if (!given.isValid(kKeyboard) && !given.isValid(kController) && !given.isValid("Accessor.Hotkey") &&
        !given.isValid("Accessor.Midi"))
        return;
    // Runs once, ahead of both imports, and only after the check above, so a store without mapping
    // changes leaves the present mappings untouched.
    targets.prepareMappings();
    bool unsupported = false;
    SettingValue v;
    // The keyboard, then the controllers: where nothing old-style was
    // imported the stored mapping is read.
    if (targets.importLegacyAccessors(given, true) == 2 && given.getValue(kKeyboard, v))
        unsupported |= targets.readMapping(v, true) == 2;
    // Evaluated even when the keyboard mapping was already found unsupported, since |= on a bool
    // does not short-circuit. An unsupported keyboard mapping thus does not keep the controllers
    // from being read.
    if (targets.importLegacyAccessors(given, false) == 2 && given.getValue(kController, v))
        unsupported |= targets.readMapping(v, false) == 2;
    // One message for both: the flag gathers the two results, so the user is told once even if
    // keyboard and controller mappings are both unsupported.
    if (unsupported) targets.showUnsupportedMapping();
}

void applyTarn(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    // The unit travels as the call's index: 0 for the keys without a numbered suffix, 1 and 2 for
    // the two that end in one. The key goes along as well, since four of the options share unit 0.
    static constexpr struct {
        const char* key;
        int32_t unit;
    } kOptions[] = {{"DeviceIO.PlextonTarn.ModMode.Shift", 0},      {"DeviceIO.PlextonTarn.ModMode.Hotcue", 0},
                    {"DeviceIO.PlextonTarn.Midi.Disable", 0},       {"DeviceIO.PlextonTarn.DefaultMapping", 0},
                    {"DeviceIO.PlextonTarn.DefaultMapping.1st", 1}, {"DeviceIO.PlextonTarn.DefaultMapping.2nd", 2}};
    SettingValue v;
    for (const auto& option : kOptions) {
        if (!valid(given, option.key, v)) continue;
        PreferenceCall c = call(PreferenceEffect::TarnOption, row, numberOf(v), option.unit);
        c.key = option.key;
        targets.apply(c);
    }
}

void applyLanguage(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "View.Language", v)) return;
    const int32_t count = int32_t(StringTable::languageRowCount());
    // Used directly as a position in the language rows, hence the range check before it is used.
    // With five rows, for instance, 0 to 4 pass, and 5 or -1 become 0.
    int32_t index = v.intValue();
    // Only the languages the program knows; anything else is the first.
    if (index < 0 || index >= count) {
        writeLog(kLogInfo, "Preference \"View.Language\" " + std::to_string(index) + " is not a known language: " +
                               StringTable::languageRows()[0].name + " is used");
        index = 0;
    }
    // Carries the position as index and the language's name as text; the number stays 0.
    PreferenceCall c = call(PreferenceEffect::Language, row, 0.0, index);
    c.text = Hcy::GP::W(StringTable::languageRows()[index].name);
    targets.apply(c);
}

void applyFadeMarkers(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    // Taken whether or not the store marks it valid.
    SettingValue v;
    if (given.getValue("Transport.Synchronize.FadeMarkers", v))
        targets.apply(call(PreferenceEffect::FadeMarkers, row, v.boolValue() ? 1.0 : 0.0));
}

void applyLeadIn(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Scratch.Leadin.Mode", v)) return;
    const double mode = numberOf(v);
    // The finite test comes first so that NaN, for which both comparisons are false, is rejected
    // too. Both ends, 0 and 1000, are accepted.
    if (!std::isfinite(mode) || mode < 0.0 || mode > 1000.0) {
        logSkipped("Scratch.Leadin.Mode", "is out of range: skipped");
        return;
    }
    targets.apply(call(PreferenceEffect::TimecodeLeadIn, row, timecodeLeadInMs(mode)));
}

void applyKeyLockRange(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    // Only a stored 1 turns the flag on; 0, 2 or any other number is handed on as 0.
    if (valid(given, "TimeStretch.KeyLockRange", v))
        targets.apply(call(PreferenceEffect::KeyLockRange, row, v.intValue() == 1 ? 1.0 : 0.0));
}

void applyWarningClock(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Wavedisplay.WarningClock", v)) return;
    const double n = numberOf(v);
    // The index names the control to set, 521. The trip through float gives the target the
    // precision a float control can hold; a value that is not finite is dropped without a log
    // line.
    if (std::isfinite(n)) targets.apply(call(PreferenceEffect::ControlValue, row, double(float(n)), 521));
}

void applyPitchCoarse(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Transport.Pitch.Coarse", v)) return;
    // The stored value is a choice from a list, not a range in percent, and is translated before
    // use. A negative choice has no code and ends the row with nothing changed.
    const int32_t code = tempoRangeCode(v.intValue());
    if (code < 0) return;
    // A stored 1 becomes code 12, sent to decks 0, 1, 2 and 3 in turn. The single reconnect
    // follows once the four decks have their new range, so it comes to five calls in all.
    for (int32_t deck = 0; deck < kDeckCount; ++deck)
        targets.apply(call(PreferenceEffect::TempoRange, row, double(code), deck));
    targets.apply(call(PreferenceEffect::ReconnectControl, row, 0.0, kTempoRangeControl));
}

void applyMono(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    // Master and monitor have effects of their own and are tested separately, so changing one does
    // not resend the other.
    if (valid(given, "Routing.Out.Internal.Master.Mono", v))
        targets.apply(call(PreferenceEffect::MasterMono, row, v.boolValue() ? 1.0 : 0.0));
    if (valid(given, "Routing.Out.Internal.Monitor.Mono", v))
        targets.apply(call(PreferenceEffect::MonitorMono, row, v.boolValue() ? 1.0 : 0.0));
}

void applyFont(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    // Either key alone triggers the row, but the call needs name and size together. Both are
    // therefore read with getValue, which also yields the half that is not marked as changed.
    if (!given.isValid("View.Font") && !given.isValid("View.FontSize")) return;
    writeLog(kLogTrace, "Font size changed");
    SettingValue name, size;
    given.getValue("View.Font", name);
    given.getValue("View.FontSize", size);
    PreferenceCall c = call(PreferenceEffect::Font, row, double(size.intValue()));
    c.text = name.text();
    targets.apply(c);
}

void applyBpmRange(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    // Each bound is judged by itself, so a bad minimum does not stop a good maximum. Zero is
    // refused and 1000 is still accepted.
    for (auto [key, effect] : {std::pair{"Browser.BPMRange.Min", PreferenceEffect::BpmRangeMin},
                               std::pair{"Browser.BPMRange.Max", PreferenceEffect::BpmRangeMax}}) {
        if (!valid(given, key, v)) continue;
        const double n = numberOf(v);
        if (!std::isfinite(n) || n <= 0.0 || n > 1000.0) logSkipped(key, "is out of range: skipped");
        else targets.apply(call(effect, row, double(float(n))));
    }
}

void applyMidi(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (valid(given, "Sync.MIDI.SendClock", v))
        targets.apply(call(PreferenceEffect::MidiSendClock, row, v.boolValue() ? 1.0 : 0.0));
    if (valid(given, "Sync.MIDI.ClocktimeOffset", v))
        targets.apply(call(PreferenceEffect::MidiClockOffset, row, double(v.intValue())));
}

void applyFullscreenOnStartup(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    // Taken whether or not the store marks it valid.
    SettingValue v;
    if (given.getValue("Misc.Fullscreen.OnStartup", v))
        targets.apply(call(PreferenceEffect::FullscreenOnStartup, row, v.boolValue() ? 1.0 : 0.0));
}

void applyProxy(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    // Mode, address and port go out as one call, so a change to any of them sends the three
    // together.
    if (!given.isValid("Proxy.Mode") && !given.isValid("Proxy.Address") && !given.isValid("Proxy.Port")) return;
    SettingValue mode, address, port;
    // A store without the mode means the system's proxy.
    const int32_t modeValue = given.tryGetValue("Proxy.Mode", mode) ? mode.intValue() : 1;
    given.getValue("Proxy.Address", address);
    given.getValue("Proxy.Port", port);
    // Checked before the call is built, so a port such as 70000 leaves mode and address unapplied
    // too, not just the port. Port 0 passes.
    if (port.intValue() < 0 || port.intValue() > 65535) {
        logSkipped("Proxy.Port", std::to_string(port.intValue()) + " is no port: the proxy is left as it was");
        return;
    }
    // Port in number, mode in index, address in text.
    PreferenceCall c = call(PreferenceEffect::Proxy, row, double(port.intValue()), modeValue);
    c.text = address.text();
    targets.apply(c);
}

void applySplitSize(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    // Zero ends the row quietly, while a negative size is logged below; in both cases the split
    // size in use stays as it is.
    if (!valid(given, "Recording.Splitsize", v) || v.intValue() == 0) return;
    if (v.intValue() < 0) {
        logSkipped("Recording.Splitsize", "is negative: skipped");
        return;
    }
    targets.apply(call(PreferenceEffect::RecordingSplitSize, row, double(v.intValue())));
}

void applyPrefix(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Recording.Prefix", v)) return;
    // The text is passed on unchecked, an empty prefix included.
    PreferenceCall c = call(PreferenceEffect::RecordingPrefix, row);
    c.text = v.text();
    targets.apply(c);
}

void applyPitchBendSensitivity(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Transport.PitchBend.Sens", v)) return;
    const double percent = numberOf(v);
    // Only NaN needs refusing. std::clamp would hand NaN straight through, whereas an infinity is
    // brought to 0 or 1 by it.
    if (std::isnan(percent)) {
        logSkipped("Transport.PitchBend.Sens", "is not a number: skipped");
        return;
    }
    // The control takes 0..1.
    const double clamped = std::clamp(percent * 0.01, 0.0, 1.0);
    // Compares with the same product, so an in-range value is never reported. A stored 50 gives
    // 0.5 without a log line; 150 gives 1.5, is clamped to 1.0 and is logged.
    if (clamped != percent * 0.01) logSkipped("Transport.PitchBend.Sens", "is out of range: clamped");
    targets.apply(
        call(PreferenceEffect::GlobalControl, row, double(float(clamped)), MappedCommand::kGlobalTempoBendSensitivity));
}

void applyHeadroom(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Mixer.Headroom", v)) return;
    const double db = numberOf(v);
    // A gain the audio thread multiplies every sample by: never infinite
    // or not a number.
    if (std::isnan(db)) {
        logSkipped("Mixer.Headroom", "is not a number: skipped");
        return;
    }
    // Clamping in decibels, before the conversion, bounds the gain as well and takes care of
    // infinities. The value is still applied after the warning.
    const double clamped = std::clamp(db, double(kHeadroomMinDb), double(kHeadroomMaxDb));
    if (clamped != db) logSkipped("Mixer.Headroom", "is out of range: clamped to " + std::to_string(clamped) + " dB");
    // Decibels to an amplitude factor, 10 to the power of dB / 20: 0 dB gives 1.0, and -6 dB, if
    // the limits allow it, about 0.501.
    targets.apply(call(PreferenceEffect::MasterGain, row, double(float(std::pow(10.0, clamped * 0.05)))));
    // Comes after the new gain, so that the output is reapplied with it and not with the old one.
    targets.apply(call(PreferenceEffect::ReapplyMasterOutput, row));
}

void applyMusicFolders(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Browser.Dir.Music", v)) return;
    PreferenceCall c = call(PreferenceEffect::MusicFolders, row);
    // The value holds a list, so the folders go into the call's texts instead of its single text.
    v.getStringList(c.texts);
    targets.apply(c);
}

void applyPlayedStateDelay(int32_t row, SettingsStore& given, PreferenceTargets& targets)
{
    SettingValue v;
    if (!valid(given, "Transport.PlayedStateDelay", v)) return;
    const double seconds = numberOf(v);
    // Zero is a valid delay; negative and non-finite values leave the present one in place.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        logSkipped("Transport.PlayedStateDelay", "is out of range: skipped");
        return;
    }
    targets.apply(call(PreferenceEffect::PlayedStateDelay, row, double(float(seconds))));
}

// The order here is the order in which effects are applied, and a row's position is the row number
// its calls carry. Inserting or moving a row therefore changes both. Each row's key list should
// name exactly the keys its function reads.
const std::vector<PreferenceKeyRow>& table()
{
    // Built on the first call and kept for the rest of the run, so the span handed out by
    // preferenceKeyTable stays valid. The language guarantees a single initialization even if two
    // threads arrive together.
    static const std::vector<PreferenceKeyRow> rows = {
        {{"SampleSlot.Autosave"},
         [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {
             SettingValue v;
             if (valid(given, "SampleSlot.Autosave", v))
                 targets.apply(call(PreferenceEffect::GlobalControl, row, v.boolValue() ? 1.0 : 0.0,
                                    MappedCommand::kGlobalSampleSlotAutosave));
         }},
        NUMBER_ROW("Transport.Loops.PhaseSyncOnExit", PhaseSyncOnExit),
        NUMBER_ROW("BackgroundThread.AutoAnalyze", AutoAnalyze),
        {{"Gui.Layouts"},
         [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {
             // Only the fact that the key is valid matters; its value is not read.
             if (given.isValid("Gui.Layouts")) targets.apply(call(PreferenceEffect::ReloadLayouts, row));
         }},
        {{"DeviceIO.Config.Keyboard", "DeviceIO.Config.Controller", "Accessor.Hotkey", "Accessor.Midi"}, applyMappings},
        {{"DeviceIO.PlextonTarn.ModMode.Shift", "DeviceIO.PlextonTarn.ModMode.Hotcue",
          "DeviceIO.PlextonTarn.Midi.Disable", "DeviceIO.PlextonTarn.DefaultMapping",
          "DeviceIO.PlextonTarn.DefaultMapping.1st", "DeviceIO.PlextonTarn.DefaultMapping.2nd"},
         applyTarn},
        {{"View.Language"}, applyLanguage},
        {{"Transport.Synchronize.FadeMarkers"}, applyFadeMarkers},
        {{"Scratch.Leadin.Mode"}, applyLeadIn},
        {{"Scratch.Mode.45RpM"},
         [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {
             keyedFlags<PreferenceEffect::TimecodeOption>(row, given, targets, {"Scratch.Mode.45RpM"});
         }},
        {{"Transport.Scratch.RecordFlip", "Transport.Scratch.VinylLoad", "Transport.Scratch.SwitchAbsolute",
          "Loading.Timecode.SwitchAbsolute", "Transport.TC.Ignore"},
         [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {
             // The keys are repeated from the row's list above: one copy describes the row, this
             // one drives the reads. A key added to one must be added to the other.
             keyedFlags<PreferenceEffect::TimecodeOption>(
                 row, given, targets,
                 {"Transport.Scratch.RecordFlip", "Transport.Scratch.VinylLoad", "Transport.Scratch.SwitchAbsolute",
                  "Loading.Timecode.SwitchAbsolute", "Transport.TC.Ignore"});
         }},
        NUMBER_ROW("Routing.Out.SendFX", SendFxRouting),
        NUMBER_ROW("TimeStretch.Quality", TimeStretchQuality),
        {{"TimeStretch.KeyLockRange"}, applyKeyLockRange},
        {{"Wavedisplay.WarningClock"}, applyWarningClock},
        {{"Transport.Pitch.Coarse"}, applyPitchCoarse},
        NUMBER_ROW("Transport.Pitch.Fine", PitchFine),
        {{"Routing.Out.Internal.Master.Mono", "Routing.Out.Internal.Monitor.Mono"}, applyMono},
        NUMBER_ROW("Recording.Source", RecordingSource),
        {{"View.Font", "View.FontSize"}, applyFont},
        NUMBER_ROW("UltraControl.ShowValue", ShowSliderValues),
        NUMBER_ROW("Browser.Sorvane.List.AutoplayLoops", ListAutoplayLoops),
        {{"Browser.BPMRange.Min", "Browser.BPMRange.Max"}, applyBpmRange},
        NUMBER_ROW("View.PhraseLength", PhraseLength),
        {{"Sync.MIDI.SendClock", "Sync.MIDI.ClocktimeOffset"}, applyMidi},
        {{"Misc.Fullscreen.OnStartup"}, applyFullscreenOnStartup},
        NUMBER_ROW("Misc.Fullscreen.Mode", FullscreenMode),
        {{"Proxy.Mode", "Proxy.Address", "Proxy.Port"}, applyProxy},
        {{"Recording.Splitsize"}, applySplitSize},
        {{"Recording.Prefix"}, applyPrefix},
        {{"Transport.PitchBend.Sens"}, applyPitchBendSensitivity},
        {{"Transport.PitchBend.Progressive"},
         [](int32_t row, SettingsStore& given, PreferenceTargets& targets) {
             SettingValue v;
             if (valid(given, "Transport.PitchBend.Progressive", v))
                 targets.apply(call(PreferenceEffect::GlobalControl, row, v.boolValue() ? 1.0 : 0.0,
                                    MappedCommand::kGlobalTempoBendProgressive));
         }},
        {{"Mixer.Headroom"}, applyHeadroom},
        NUMBER_ROW("Browser.BPM.AutoGrid", AutoGrid),
        {{"Browser.Dir.Music"}, applyMusicFolders},
        NUMBER_ROW("Imports.File.Hierarchy", ImportHierarchy),
        NUMBER_ROW("Browser.ID3Mode", Id3Mode),
        {{"Transport.PlayedStateDelay"}, applyPlayedStateDelay},
        NUMBER_ROW("Transport.SyncMode", SyncMode),
        NUMBER_ROW("Loading.Security.StopDeck", LoadProtection),
    };
    return rows;
}

} // namespace

std::span<const PreferenceKeyRow> preferenceKeyTable() { return table(); }

// Maps the stored choice to the code the tempo range effect takes. The codes do not follow the
// order of the choices: 0 to 2 give 11 to 13, then 3 gives 4 and 4 gives 3. Choices above 4 are
// treated like 4; negative ones give -1, which the caller takes as nothing to do.
int32_t tempoRangeCode(int32_t coarse)
{
    switch (coarse) {
    case 0: return 11;
    case 1: return 12;
    case 2: return 13;
    case 3: return 4;
    case 4: return 3;
    default: return coarse < 0 ? -1 : 3;
    }
}

// The rounding happens between the two factors, so the result moves in whole steps of 1800.0001.
// Mode 2 gives 66.67, rounded to 67, and so about 120600; mode 3 rounds to 100 and gives about
// 180000.
double timecodeLeadInMs(double mode) { return std::round(mode * 33.333332) * 1800.0001; }

// The names are looked up by the enumerator's value, so they must stand in the enum's order. Only
// declared effects may be passed, as the index is not checked.
const char* preferenceEffectName(PreferenceEffect effect)
{
    static constexpr const char* kNames[] = {
        "GlobalControl",    "PhaseSyncOnExit",   "AutoAnalyze",       "ReloadLayouts",       "TarnOption",
        "Language",         "FadeMarkers",       "TimecodeLeadIn",    "TimecodeOption",      "SendFxRouting",
        "TimeStretchQuality", "KeyLockRange",    "ControlValue",      "TempoRange",          "ReconnectControl",
        "PitchFine",        "MasterMono",        "MonitorMono",       "RecordingSource",     "Font",
        "ShowSliderValues", "ListAutoplayLoops", "BpmRangeMin",       "BpmRangeMax",         "PhraseLength",
        "MidiSendClock",    "MidiClockOffset",   "FullscreenOnStartup", "FullscreenMode",    "Proxy",
        "RecordingSplitSize", "RecordingPrefix", "MasterGain",        "ReapplyMasterOutput", "AutoGrid",
        "MusicFolders",     "ImportHierarchy",   "Id3Mode",           "PlayedStateDelay",    "SyncMode",
        "LoadProtection"};
    // Catches an effect added before LoadProtection without a name, or the reverse. It compares
    // counts only; two names swapped would still compile.
    static_assert(std::size(kNames) == size_t(PreferenceEffect::LoadProtection) + 1);
    return kNames[size_t(effect)];
}

// Applies the given store, which may be the application's own. The order matters: sinks hear of
// the change before the merge, the audio and loading settings are read from the merged store, and
// the rows and listeners run while the valid marks still stand. The result is true on every path.
bool applyPreferenceStore(SettingsStore& appStore, SettingsStore& given, PreferenceTargets& targets)
{
    writeLog(kLogInfo, std::string_view(kApplyingPreferencesLine));
    targets.tellSinksBeforeMerge(given);
    {
        // No copy of the values before the merge is kept: nothing here reads
        // them, and a copy costs as much as the merge.
        if (&given != &appStore) appStore.mergeFrom(given, 0xFFFFFFFFu);
        // Done on the merged store, since a merge can bring in a folder that was already listed.
        removeDuplicateMusicFolders(appStore);
        targets.readAudioAndLoadingSettings(appStore);
        targets.switchMixerModeWhenChanged();
        const std::span<const PreferenceKeyRow> rows = preferenceKeyTable();
        // The row number passed in is the position in the table and comes back in the calls as
        // their row.
        for (size_t row = 0; row < rows.size(); ++row) rows[row].apply(int32_t(row), given, targets);
        targets.tellPreferenceListeners(given);
        targets.connectControls(appStore);
        // Read before the store's values are marked not valid: the same
        // store may be the one given.
        SettingValue root, zoom;
        const bool rootValid = given.tryGetValue("Browser.Dir.Root", root);
        const bool zoomValid = given.tryGetValue("Deck.Default.Zoom", zoom);
        // Ends the round: a later call with this same store acts on what was marked valid since
        // then. Only the application's store is cleared; a separate given store keeps its marks.
        appStore.invalidateAll();
        targets.clearAudioSettingsChanged();
        // A chain in which each step depends on the one before: the question is asked only if
        // rememberRoot answers true, and the program quits only if the question is answered with
        // yes. It stands after the other preferences, so those are already applied when the
        // program is told to quit.
        if (rootValid && !root.text().empty() && targets.rememberRoot(root.text()) && targets.askQuitForRoot())
            targets.forceQuit();
        // Uses the value read before the marks were cleared. A zoom that is not finite leaves the
        // default as it was.
        if (zoomValid && std::isfinite(numberOf(zoom))) targets.setZoomDefault(float(numberOf(zoom)));
    }
    return true;
}
