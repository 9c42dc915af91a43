#pragma once
// Making a settings store take effect in the running program: the steps
// around the merge into the application's own store and the table of keys,
// each applied only when the given store holds a valid value for it (a store
// that carries only the changed keys changes only those).
//
// The application supplies what the keys reach through PreferenceTargets
// (AppPreferenceTargets in the application, a recording fake in the tests),
// so the order and the conversions are fixed here once.
//
// Values a hand-edited file can make absurd are never handed on raw: a
// headroom that is not a number is skipped and one out of range clamped to
// the headroom page's range, the pitch-bend sensitivity is clamped to the
// control's 0..1, a language outside the known ones becomes the first, a
// proxy port outside 0..65535 is skipped; each such value is logged.
//
// GUI thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/gp/String.h"

class SettingsStore;
class SettingValue;

// What a key of the table does.
enum class PreferenceEffect : int32_t {
    GlobalControl,       // index: the global command (100, 101, 102), number: its value
    PhaseSyncOnExit,     // number: bool
    AutoAnalyze,         // number: bool
    ReloadLayouts,       // the layout manager reads the user layouts from the store
    TarnOption,          // key, index 0 the option itself, 1 the first unit, 2 the second; number
    Language,            // index: the language, text: its name
    FadeMarkers,         // number: bool
    TimecodeLeadIn,      // number: milliseconds
    TimecodeOption,      // key, number: bool
    SendFxRouting,       // number
    TimeStretchQuality,  // number
    KeyLockRange,        // number: bool
    ControlValue,        // index: control id, number: the float value for channel 0
    TempoRange,          // index: deck, number: the range code
    ReconnectControl,    // index: control id, read again from the store
    PitchFine,           // number
    MasterMono,          // number: bool
    MonitorMono,         // number: bool
    RecordingSource,     // number
    Font,                // text: the name, number: the size
    ShowSliderValues,    // number: bool
    ListAutoplayLoops,   // number: bool
    BpmRangeMin,         // number
    BpmRangeMax,         // number
    PhraseLength,        // number
    MidiSendClock,       // number: bool
    MidiClockOffset,     // number
    FullscreenOnStartup, // number: bool
    FullscreenMode,      // number
    Proxy,               // index: mode, text: address, number: port
    RecordingSplitSize,  // number
    RecordingPrefix,     // text
    MasterGain,          // number: linear gain
    ReapplyMasterOutput, // the master output again with control 6's value
    AutoGrid,            // number: bool
    MusicFolders,        // texts
    ImportHierarchy,     // number
    Id3Mode,             // number
    PlayedStateDelay,    // number: seconds
    SyncMode,            // number
    LoadProtection,      // number: bool
};

const char* preferenceEffectName(PreferenceEffect effect);

struct PreferenceCall {
    PreferenceEffect effect = PreferenceEffect::GlobalControl;
    int32_t row = -1; // the table row that made it
    int32_t index = 0;
    double number = 0.0;
    std::string key;
    Hcy::GP::String text;
    std::vector<Hcy::GP::String> texts;
};

class PreferenceTargets {
public:
    virtual ~PreferenceTargets() = default;
    // Step by step, in the order applyPreferenceStore calls them.
    virtual void tellSinksBeforeMerge(SettingsStore& given) = 0;
    // After the merge: the audio-settings record and the loading options
    // read from the application's store.
    virtual void readAudioAndLoadingSettings(SettingsStore& appStore) = 0;
    // When the audio-settings record reports a change and its device is
    // not the one open: the engine's mixer mode from the record.
    virtual void switchMixerModeWhenChanged() = 0;
    virtual void apply(const PreferenceCall& call) = 0;
    // The mappings: prepared once; old-style values imported (2: nothing
    // was); a stored mapping read (2: its version is not supported); the
    // message about an unsupported version.
    virtual void prepareMappings() = 0;
    virtual int32_t importLegacyAccessors(SettingsStore& given, bool keyboard) = 0;
    virtual int32_t readMapping(const SettingValue& mapping, bool keyboard) = 0;
    virtual void showUnsupportedMapping() = 0;
    virtual void tellPreferenceListeners(SettingsStore& given) = 0;
    // The engine controls take the store's values; then the audio-settings
    // change flag is cleared.
    virtual void connectControls(SettingsStore& appStore) = 0;
    virtual void clearAudioSettingsChanged() = 0;
    // A root folder other than the one in use (and than the one already
    // pending): remembered for the next start, true; then the user is asked
    // whether to quit now (true: Yes) and, on Yes, the forced quit. False,
    // nothing asked, for the root in use.
    virtual bool rememberRoot(const Hcy::GP::String& root) = 0;
    virtual bool askQuitForRoot() = 0;
    virtual void forceQuit() = 0;
    virtual void setZoomDefault(float zoom) = 0;
};

// One row of the key table: the keys it looks at and what it does with them.
struct PreferenceKeyRow {
    std::vector<const char*> keys;
    void (*apply)(int32_t row, SettingsStore& given, PreferenceTargets& targets);
};
std::span<const PreferenceKeyRow> preferenceKeyTable();

// The headroom range in dB (the headroom page's choices lie within it).
constexpr float kHeadroomMinDb = -9.0f;
constexpr float kHeadroomMaxDb = 0.0f;
// The deck-zoom control whose default "Deck.Default.Zoom" sets.
constexpr int32_t kDeckZoomControl = 4162;
// The tempo-range control of every deck.
constexpr int32_t kTempoRangeControl = 19;
constexpr const char* kApplyingPreferencesLine = "Applying preferences.";

// The steps in order: the log line; the sinks told; the application's
// store takes the given one's values (nothing when they are the same
// store); repeated music folders dropped, the audio and loading settings
// read; the mixer mode switched when the audio settings changed; the key
// table; the preference listeners told; the controls connected, the
// application's store marked not valid, the audio change flag cleared;
// "Browser.Dir.Root" (remembered, the user asked); "Deck.Default.Zoom".
// True (the device-I/O update flag).
bool applyPreferenceStore(SettingsStore& appStore, SettingsStore& given, PreferenceTargets& targets);

// "Transport.Pitch.Coarse" as the tempo-range code of the decks; -1 for a
// negative value (the decks are left alone).
int32_t tempoRangeCode(int32_t coarse);
// "Scratch.Leadin.Mode" as the timecode lead-in in milliseconds.
double timecodeLeadInMs(double mode);
