/*
 * Defines every control the engine puts on its control manager and sets the controls up once they
 * exist. The constant table kRows holds the data, and registerRows walks it from top to bottom,
 * choosing one of three manager calls per row. configure and link then look the controls up again
 * by id, so they need registerRows to have run first and pass over an id that has no control.
 * configure adds labels, steps, channel names, mode limits and text functions, while link builds
 * the dispatch order between controls and mapped commands. The two text functions turn a stored
 * knob position into decibels for display.
 */
#include "Base/Audio/Mixer/EngineControlTable.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Utils/GlobalConfig.h"

namespace EngineControlTable {

namespace {

using enum Channels;

constexpr int32_t kE = ControlManager::kAudioList;
constexpr int32_t kG = ControlManager::kUIList;
// The float range without bounds: the largest finite float either way.
constexpr double kUnbounded = 3.4028235e38;

// Bounds and default travel as double so that integer and float rows share one struct. A double
// holds each int32_t exactly, so a range such as -1..3 comes back unchanged when valueOf converts
// it. The two -1 fields are the command key and channel map, which registerRows reads for adapter
// rows only.
constexpr Row intRow(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind, double minimum,
                     double maximum, double defaultValue, bool handler)
{
    return {id, Registration::Full, channels, name, list, kind, false, minimum, maximum, defaultValue, -1, -1, handler};
}

constexpr Row floatRow(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind,
                       double minimum, double maximum, double defaultValue, bool handler)
{
    return {id, Registration::Full, channels, name, list, kind, true, minimum, maximum, defaultValue, -1, -1, handler};
}

// The zero range and the false float flag are placeholders here. registerRows passes just the
// list, name, id, channels, kind and handler for these rows, so code that reads kRows must check
// the registration before it trusts minimum, maximum or isFloat.
constexpr Row byKind(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind, bool handler)
{
    return {id, Registration::ByKind, channels, name, list, kind, false, 0.0, 0.0, 0.0, -1, -1, handler};
}

// The name is null and list and kind are -1, because registerRows hands over only the id,
// channels, command key and channel map. Anything that prints or searches names in kRows has to
// allow for the null. The handler flag is false, so handlerFor is not asked about adapters.
constexpr Row adapter(int32_t id, Channels channels, int32_t commandKey, int32_t channelMap)
{
    return {id, Registration::Adapter, channels, nullptr, -1, -1, false, 0.0, 0.0, 0.0, commandKey, channelMap, false};
}

} // namespace

// Change kRowCount together with the rows. One row too many does not compile, but one too few
// leaves a zeroed element at the end, which reads as a Full row with id 0 and a null name, and
// registerRows would try to register it. Some defaults belong together: Tempo Range 3 is the label
// "8%" and Tempo Range Value starts at 0.08, while Gain 0.5 and Master Volume 0.75 both display as
// "0.0 dB".
const std::array<Row, kRowCount> kRows = {{
    floatRow(kE, u"Master Tempo", 64, One, 4, 40.0, 300.0, 120.0, false),
    intRow(kE, u"Master Tempo Select", 69, One, 3, -1, 3, -1, true),
    intRow(kE, u"Master Tempo Slave", 70, One, 2, 0, 1, 0, false),
    intRow(kE, u"Phase Sync", 72, One, 1, 0, 1, 0, true),
    floatRow(kE, u"Master Clock Phase", 63, One, 4, -0.5, 0.5, 0.0, false),
    floatRow(kE, u"Master Tempo Phase Monitor", 67, One, 0, -0.5, 0.5, 0.0, false),
    intRow(kE, u"Clock Int/Ext", 62, One, 6, 2, 3, 3, true),
    intRow(kE, u"Auto Master Mode", 60, One, 2, 0, 1, 1, true),
    floatRow(kE, u"Master Tempo Pitch Bend", 71, One, 4, -0.5, 0.5, 0.0, false),
    floatRow(kE, u"Master Volume", 6, One, 4, 0.0, 1.0, 0.75, true),
    floatRow(kE, u"Master Balance", 10, One, 4, -1.0, 1.0, 0.0, true),
    intRow(kE, u"Limiter", 7, One, 2, 0, 1, 1, true),
    intRow(kE, u"Auto Gain", 11, One, 2, 0, 1, 1, false),
    floatRow(kE, u"Audio Recorder Gain", 29, One, 4, 0.0, 1.0, 0.5, true),
    floatRow(kE, u"Monitor Volume", 8, One, 4, 0.0, 1.0, 0.75, true),
    floatRow(kE, u"Monitor Mix", 17, One, 4, 0.0, 1.0, 0.0, true),
    floatRow(kE, u"X-Fader", 5, One, 4, 0.0, 1.0, 0.5, true),
    byKind(kE, u"X-Fader Curve", 14, One, 4, true),
    intRow(kE, u"Tempo Range", 19, Decks, 6, 0, 13, 3, true),
    floatRow(kE, u"Tempo Range Value", 21, Decks, 4, 0.0, 1.0, 0.08, false),
    adapter(100, Decks, 6, 0), // "Deck Play"
    byKind(kE, u"Play/Pause", 135, Decks, 2, true),
    adapter(210, One, 6, 2), // "Deck Play"
    adapter(211, One, 57, 2), // "Seek Position"
    adapter(137, Decks, 10, 0), // "Tempo"
    floatRow(kE, u"Tempo Fader", 123, Decks, 4, -1.0, 1.0, 0.0, true),
    intRow(kE, u"Tempo Fader Enabled", 126, Decks, 2, 0, 1, 1, false),
    floatRow(kE, u"Volume Fader", 102, Decks, 4, 0.0, 1.0, 1.0, false),
    floatRow(kE, u"Gain", 117, Decks, 4, 0.0, 1.0, 0.5, true),
    adapter(103, Decks, 57, 0), // "Seek Position"
    adapter(132, Decks, 53, 1), // "Started Timestamp"
    adapter(133, Decks, 54, 1), // "Started Trigger"
    intRow(kG, u"Mixer Mode", 75, One, 3, 0, 1, 0, false),
    intRow(kG, u"EQ Mode", 31, One, 6, 0, 3, 2, true),
    floatRow(kE, u"EQ Low", 301, Decks, 4, 0.0, 1.0, 0.5, true),
    floatRow(kE, u"EQ Mid Low", 316, Decks, 4, 0.0, 1.0, 0.5, true),
    floatRow(kE, u"EQ Mid", 302, Decks, 4, 0.0, 1.0, 0.5, true),
    floatRow(kE, u"EQ High", 303, Decks, 4, 0.0, 1.0, 0.5, true),
    byKind(kE, u"EQ Low Kill", 304, Decks, 2, true),
    byKind(kE, u"EQ Mid Kill", 305, Decks, 2, true),
    byKind(kE, u"EQ Mid Low Kill", 307, Decks, 2, true),
    byKind(kE, u"EQ High Kill", 306, Decks, 2, true),
    floatRow(kE, u"Filter", 320, Decks, 4, 0.0, 1.0, 0.5, true),
    byKind(kE, u"Filter On", 319, Decks, 2, true),
    intRow(kG, u"Filter Mode", 30, One, 6, 0, 1, 1, true),
    intRow(kE, u"4 FX Units", 327, One, 3, 0, 1, 0, true),
    intRow(kE, u"Effect Routing", 325, FxUnits, 3, 0, 1, 1, true),
    byKind(kE, u"Effect Unit 1 On", 321, Decks, 2, true),
    byKind(kE, u"Effect Unit 2 On", 322, Decks, 2, true),
    byKind(kE, u"Effect Unit 3 On", 338, Decks, 2, true),
    byKind(kE, u"Effect Unit 4 On", 339, Decks, 2, true),
    byKind(kE, u"Deck Effect On", 348, Decks, 2, true),
    byKind(kE, u"Effect LFO Reset", 323, One, 1, true),
    byKind(kG, u"FX Store Preset", 326, FxUnits, 1, true),
    intRow(kG, u"FX Restore Preset on Switch", 328, One, 2, 0, 1, 1, true),
    intRow(kE, u"FX Panel Mode", 335, FxUnits, 3, 0, 1, 0, true),
    intRow(kG, u"Effect Select", 329, FxUnits, 6, 0, 1, 0, true),
    intRow(kG, u"Effect 1 Select", 330, FxUnits, 6, 0, 1, 0, true),
    intRow(kG, u"Effect 2 Select", 331, FxUnits, 6, 0, 1, 0, true),
    intRow(kG, u"Effect 3 Select", 332, FxUnits, 6, 0, 1, 0, true),
    byKind(kE, u"Effect Param 3", 340, FxUnits, 4, true),
    byKind(kE, u"Effect Param 2", 341, FxUnits, 4, true),
    byKind(kE, u"Effect Param 1", 342, FxUnits, 4, true),
    byKind(kE, u"Dry/Wet Single", 343, FxUnits, 4, true),
    byKind(kE, u"Effect Button 2", 344, FxUnits, 2, true),
    byKind(kE, u"Effect Button 1", 345, FxUnits, 2, true),
    byKind(kE, u"Effect Param Reset", 346, FxUnits, 1, true),
    byKind(kE, u"Effect On", 347, FxUnits, 2, true),
    floatRow(kE, u"Dry/Wet Group", 360, FxUnits, 4, 0.0, 1.0, 1.0, true),
    byKind(kE, u"Effect 1 Amount", 350, FxUnits, 4, true),
    byKind(kE, u"Effect 2 Amount", 351, FxUnits, 4, true),
    byKind(kE, u"Effect 3 Amount", 352, FxUnits, 4, true),
    byKind(kE, u"Effect 1 On", 353, FxUnits, 2, true),
    byKind(kE, u"Effect 2 On", 354, FxUnits, 2, true),
    byKind(kE, u"Effect 3 On", 355, FxUnits, 2, true),
    intRow(kG, u"Fx Button Checker (dummy)", 399, One, 3, 0, 0, 0, true),
    byKind(kE, u"Deck Mute", 105, Decks, 2, false),
    adapter(119, Decks, 65, 1), // "Monitor Cue"
    floatRow(kE, u"Deck Balance", 127, Decks, 4, -1.0, 1.0, 0.0, true),
    // ---- cues, loops, sync, key, monitors and scratch ----
    adapter(2316, Decks, 34, 0), // "Jump Into Active Loop"
    intRow(kG, u"Snap Mode", 2311, One, 2, 0, 1, 1, true),
    intRow(kG, u"Snap Mode Wavedisplay", 2314, One, 2, 0, 1, 0, false),
    adapter(2313, One, 37, 4), // "Quant On"
    adapter(206, Decks, 42, 0), // "Cue"
    adapter(200, Decks, 40, 0), // "Jump to active Cue Point (direct)"
    adapter(209, Decks, 41, 0), // "Jump to active Cue Point (quantized)"
    adapter(205, Decks, 35, 0), // "Start Pos On Cue"
    adapter(204, Decks, 43, 0), // "Cup (Cue Play)"
    adapter(2330, One, 44, 4), // "Cup Mode"
    adapter(2392, Decks, 25, 0), // "Loop In/Set Cue"
    byKind(kE, u"Cue Set + Store", 213, Decks, 1, true),
    adapter(2393, Decks, 26, 0), // "Loop Out"
    adapter(202, Decks, 27, 0), // "Loop Active"
    adapter(2189, Decks, 30, 0), // "Loop Set"
    adapter(2196, Decks, 31, 0), // "Loop Size"
    adapter(208, Decks, 32, 0), // "Set Loop Size in Beats"
    intRow(kE, u"Next/Prev Cue/Loop", 2306, Decks, 3, -1, 1, 0, true),
    adapter(2307, Decks, 38, 0), // "Select Cue Point"
    adapter(2308, Decks, 45, 0), // "Store Cue/Loop"
    adapter(2309, Decks, 46, 0), // "Delete Cue/Loop"
    intRow(kG, u"Cue Type", 2327, Decks, 6, -1, 5, 0, true),
    adapter(2312, Decks, 39, 0), // "Jump to selected Cue Point"
    adapter(2315, Decks, 59, 0), // "Map Hotcue"
    adapter(2329, Decks, 60, 0), // "Assign Hotcue"
    adapter(2331, Decks, 61, 0), // "Delete Hotcue"
    adapter(2328, Decks, 62, 0), // "Select/Set+Store Hotcue"
    adapter(2332, Decks, 63, 0), // "Store Act. Cue As Hotcue"
    intRow(kE, u"Loop Size + Set", 2317, Decks, 3, -1, 10, -1, true),
    intRow(kE, u"Backward Loop Size + Set", 2318, Decks, 3, -1, 10, -1, true),
    adapter(203, Decks, 28, 0), // "Is In Active Loop"
    intRow(kG, u"Hotcue1 State", 2333, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue2 State", 2334, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue3 State", 2335, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue4 State", 2336, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue5 State", 2337, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue6 State", 2338, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue7 State", 2339, Decks, 0, -1, 5, -1, false),
    intRow(kG, u"Hotcue8 State", 2340, Decks, 0, -1, 5, -1, false),
    intRow(kE, u"Cue/Loop Move", 2351, Decks, 3, -1, 1, 0, true),
    adapter(2352, Decks, 47, 0), // "Cue/Loop Move"
    adapter(2391, Decks, 48, 0), // "Cue/Loop Move Mode"
    adapter(2372, Decks, 49, 0), // "Cue/Loop Move Size"
    intRow(kE, u"Beatjump", 2379, Decks, 3, -13, 13, 0, true),
    adapter(2182, Decks, 50, 0), // "Beatjump"
    adapter(2183, Decks, 51, 0), // "Beatjump Stay In Loop"
    byKind(kE, u"Deck Reverse", 109, Decks, 2, true),
    adapter(124, Decks, 19, 0), // "Phase Sync"
    adapter(122, Decks, 20, 1), // "Tempo Sync"
    adapter(125, Decks, 1, 1), // "Beat Sync"
    adapter(134, Decks, 0, 1), // "Sync State"
    intRow(kE, u"Sync (dummy)", 136, One, 3, 0, 0, 0, true),
    adapter(138, Decks, 29, 1), // "Reset Sync Factor (internal)"
    adapter(121, Decks, 15, 1), // "Scratch"
    adapter(120, Decks, 17, 1), // "Jog Turn"
    adapter(405, Decks, 22, 0), // "Key On"
    adapter(400, Decks, 23, 0), // "Key Lock"
    adapter(402, Decks, 24, 0), // "Key"
    adapter(404, Decks, 11, 0), // "Tempo Bend (stepless)"
    adapter(406, Decks, 12, 1), // "Tempo Bend"
    floatRow(kE, u"Phase Monitor", 512, DecksAndPreview, 0, -0.5, 0.5, 0.0, false),
    floatRow(kE, u"Beat Phase Monitor", 513, Decks, 0, -0.5, 0.5, 0.0, false),
    adapter(521, One, 103, 4), // "Track End Warning Time"
    adapter(520, Decks, 58, 0), // "Track End Warning"
    floatRow(kE, u"Deck Scratch Position Offset", 217, Decks, 4, -kUnbounded, kUnbounded, 0.0, false),
    floatRow(kE, u"Deck Scratch Position", 219, Decks, 4, -kUnbounded, kUnbounded, 0.0, false),
    floatRow(kE, u"Deck Scratch Pitch", 220, Decks, 4, -16.0, 16.0, 0.0, true),
    floatRow(kE, u"Deck Scratch Pitch AVG", 221, Decks, 4, -16.0, 16.0, 0.0, false),
    floatRow(kE, u"Deck Scratch Pitch Stable", 218, Decks, 4, -16.0, 16.0, 0.0, false),
    floatRow(kE, u"Deck Scratch Dust Warning", 222, Decks, 0, 0.0, 1.0, 0.0, false),
    floatRow(kE, u"Deck Scratch Pitch AVG for KeyLock", 223, Decks, 4, -16.0, 16.0, 0.0, false),
    intRow(kE, u"Deck Scratch Rescue", 224, Decks, 0, 0, 1, 0, false),
    intRow(kE, u"Deck Scratch HugeSkipping", 216, Decks, 0, 0, 1, 0, false),
    intRow(kG, u"Audio Interface Input State", 76, InputPairs, 3, -1, 1, -1, false),
    floatRow(kE, u"Jog Scratch + Tempo Bend", 225, Decks, 4, -1.0, 1.0, 0.0, true),
}};

// ---- registration ----

uint32_t channelCount(Channels channels)
{
    // The counts come from the configuration at the time of the call, so the configuration has to
    // be settled before registerRows sizes the controls.
    const GlobalConfig& config = GlobalConfig::instance();
    switch (channels) {
    case One: return 1;
    case Decks: return uint32_t(config.deckCount());
    case DecksAndPreview: return uint32_t(config.deckCountWithPreview());
    case FxUnits: return uint32_t(config.effectUnitCount());
    // Input pairs are fixed at four and do not follow the configured deck count.
    case InputPairs: return 4;
    }
    // Reached only by a value outside the enumerators. A new Channels entry without its own case
    // would end up here and get a single channel.
    return 1;
}

namespace {

// The row's float flag decides the type of all three values handed to addControl, so minimum,
// maximum and default cannot differ in type. An integer row drops any fraction written in the
// table.
ControlValue valueOf(const Row& row, double v)
{
    return row.isFloat ? ControlValue::fromFloat(float(v)) : ControlValue::fromInt(int32_t(v));
}

// Ids the steps after the registrations address.
constexpr int32_t kMasterVolume = 6;
constexpr int32_t kMonitorVolume = 8;
constexpr int32_t kAudioRecorderGain = 29;
constexpr int32_t kTempoRange = 19;
constexpr int32_t kFilterMode = 30;
constexpr int32_t kEqMode = 31;
constexpr int32_t kFilter = 320;
constexpr int32_t kEffectRouting = 325;
constexpr int32_t kFxPanelMode = 335;
// The position in this list is the unit number, and the ids are not consecutive: index 2 is id
// 338, "Effect Unit 3 On". configure compares the index with the deck number, so reordering the
// list would send decks to other units.
constexpr int32_t kEffectUnitOn[] = {321, 322, 338, 339};
constexpr int32_t kEffectSelects[] = {329, 330, 331, 332};
// The FX-unit controls named "FX Unit 1".."FX Unit 4" per channel.
constexpr int32_t kFxUnitControls[] = {326, 335, 329, 330, 331, 332, 340, 341, 342, 343, 344,
                                       345, 346, 347, 360, 350, 351, 352, 353, 354, 355};
constexpr int32_t kScratch = 121;
constexpr int32_t kJogTurn = 120;
constexpr int32_t kKey = 402;
constexpr int32_t kTempoBend = 406;
constexpr int32_t kTrackEndWarning = 520;
constexpr int32_t kAudioInputState = 76;
constexpr int32_t kLoopSize = 2196;
constexpr int32_t kNextPrevCue = 2306;
constexpr int32_t kCueType = 2327;
constexpr int32_t kMapHotcue = 2315;
constexpr int32_t kDeleteHotcue = 2331;
constexpr int32_t kSelectHotcue = 2328;
constexpr int32_t kLoopSizeSet = 2317;
constexpr int32_t kBackwardLoopSizeSet = 2318;
constexpr int32_t kCueMoveStep = 2351;
constexpr int32_t kCueMoveMode = 2391;
constexpr int32_t kCueMoveSize = 2372;
constexpr int32_t kBeatjumpStep = 2379;

// Accepts null so that configure can pass a lookup straight in. Modes that are not listed keep
// their setting.
void removeModes(Control* c, std::initializer_list<ControlInteraction> modes)
{
    if (!c) return;
    for (ControlInteraction mode : modes) c->setFlag(mode, false);
}

// Labels are given to consecutive values starting at first. With first = -1 and the texts Clock,
// Deck A, Deck B, Deck C, Deck D, the value -1 reads "Clock", 0 reads "Deck A" and 3 reads "Deck
// D". The order of the texts is therefore part of the meaning.
void setLabels(Control* c, int32_t first, std::initializer_list<const char16_t*> texts)
{
    if (!c) return;
    int32_t key = first;
    for (const char16_t* text : texts) c->setLabel(key++, text);
}

// The list index is the control value, so the first size belongs to value 0. Controls that also
// use -1 for "nothing chosen" need that label set separately.
void setSizeLabels(Control* c, const std::vector<Hcy::GP::String>& labels)
{
    if (!c) return;
    for (size_t i = 0; i < labels.size(); ++i) c->setLabel(int32_t(i), labels[i]);
}

} // namespace

// Each row makes one attempt, and the count goes up only when the manager returns a control.
// Comparing the result with kRowCount shows whether any row was refused.
size_t registerRows(ControlManager& controls, const HandlerFor& handlerFor)
{
    size_t registered = 0;
    for (const Row& row : kRows) {
        const uint32_t channels = channelCount(row.channels);
        // Declared inside the loop, so each row starts with an empty callable and cannot inherit
        // the handler of the row before it. Only one case of the switch runs, so it is moved from
        // at most once.
        ControlManager::ChangeCallback handler;
        // Both tests are needed: the flag keeps handlerFor from being asked about rows without
        // behaviour of their own, and calling an empty std::function would throw. The lookup
        // happens before the registration, so it is also made for a row that the manager then
        // refuses.
        if (row.hasHandler && handlerFor) handler = handlerFor(row.id);
        Control* c = nullptr;
        switch (row.registration) {
        case Registration::Full:
            c = controls.addControl(row.list, row.name, row.id, channels, row.kind, valueOf(row, row.minimum),
                                    valueOf(row, row.maximum), valueOf(row, row.defaultValue), std::move(handler));
            break;
        case Registration::ByKind:
            c = controls.addControlByKind(row.list, row.name, row.id, channels, row.kind, std::move(handler));
            break;
        case Registration::Adapter:
            c = controls.addControlAdapter(row.id, channels, row.commandKey, row.channelMap);
            break;
        }
        // A refused row must leave here, before the count and before any step that is meant for
        // the newly made control.
        if (!c) continue;
        ++registered;
        // Beatjump is stepped by direct and relative moves only: holding,
        // stepping or resetting a jump would fire jumps the user did not ask
        // for.
        if (row.id == kBeatjumpStep)
            removeModes(c, {InteractionHold, InteractionInc, InteractionDec, InteractionReset});
    }
    return registered;
}

// ---- after the registrations ----

void configure(ControlManager& controls)
{
    const GlobalConfig& config = GlobalConfig::instance();
    // Looks the control up at each use and may give null, which is why each use below tests the
    // pointer or passes it to a helper that does.
    auto at = [&controls](int32_t id) { return controls.control(id); };
    using namespace EngineControl;

    // 1. Special values: a mapping's step given as a negative number.
    if (Control* key = at(kKey)) {
        // The index i maps to the special value -1 - i: -1 stands for a step of 1/120, -2 for 1/12
        // and -5 for 1/3. Inserting a step in the middle would shift the meaning of the numbers
        // after it, which mappings may already hold.
        const float steps[] = {1.0f / 120.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 4.0f, 1.0f / 3.0f};
        for (int32_t i = 0; i < 5; ++i) key->setResolutionStep(-1 - i, ControlValue::fromFloat(steps[i]));
    }
    // The fader runs from -1 to 1, so this step is one two-thousandth of its full travel.
    if (Control* fader = at(kTempoFader)) fader->setResolutionStep(-1, ControlValue::fromFloat(0.001f));

    // 2. Interaction modes a mapping may not use on these.
    removeModes(at(kTempoBend), {InteractionDirect, InteractionInc, InteractionDec, InteractionReset});
    // Of the modes named in this file, hold is the one left for the hotcue selection and for the
    // tempo bend above.
    removeModes(at(kSelectHotcue), {InteractionDirect, InteractionInc, InteractionDec, InteractionReset});
    // Direct setting and stepping up or down stay available, which suits a control whose values
    // are -1, 0 and 1 for previous, none and next.
    removeModes(at(kNextPrevCue), {InteractionHold, InteractionReset});
    removeModes(at(kCueMoveStep), {InteractionHold});
    removeModes(at(kLoopSizeSet), {InteractionInc, InteractionDec, InteractionHold});

    // 3. Steps. The tempo is set through the fader's own step, and a jog's
    // scratch or turn speed must not lose its slow movements to a dead zone.
    for (int32_t id : {kTempo, kScratch, kJogTurn})
        if (Control* c = at(id)) c->setDisplayStep(0.0f);
    // On the controls that run from 0 to 1 this is a twenty-fifth of the range, and on the tempo
    // fader, from -1 to 1, a fiftieth.
    for (int32_t id : {kTempoFader, kFilter, kEqLow, kEqMid, kEqMidLow, kEqHigh, kAudioRecorderGain, kGain, kXFader})
        if (Control* c = at(id)) c->setDisplayStep(0.04f);

    // 4. Deck A on FX unit 1 .. deck D on FX unit 4.
    const int32_t decks = std::min(config.deckCount(), config.effectUnitCount());
    for (int32_t unit = 0; unit < int32_t(std::size(kEffectUnitOn)); ++unit) {
        Control* c = at(kEffectUnitOn[unit]);
        if (!c) continue;
        // Writes the zeros as well as the one, so each deck written ends up on a single unit. With
        // four decks and four units, the control of unit 1 gets 1, 0, 0, 0 and that of unit 3 gets
        // 0, 0, 1, 0.
        for (int32_t deck = 0; deck < decks; ++deck) c->setValue(deck, ControlValue::fromInt(deck == unit ? 1 : 0), true);
    }

    // 5. Channel names.
    std::vector<Hcy::GP::String> units;
    // Names count from 1 while channels count from 0, so channel 0 is called "FX Unit 1". The list
    // is as long as the configured number of units.
    for (int32_t u = 1; u <= config.effectUnitCount(); ++u) units.push_back(u"FX Unit " + Hcy::GP::W(std::to_string(u)));
    for (int32_t id : kFxUnitControls)
        if (Control* c = at(id)) c->setChannelNames(units);
    if (Control* c = at(kTrackEndWarning))
        c->setChannelNames({u"Deck A", u"Deck B", u"Deck C", u"Deck D", u"Preview Deck"});

    // 6. Channels that are units, not decks.
    for (int32_t id : kFxUnitControls)
        if (Control* c = at(id)) c->setMultiChannel(false);
    // Effect Routing also has one channel per FX unit but is not in kFxUnitControls, so it needs
    // its own call and does not receive the unit names of step 5.
    if (Control* c = at(kEffectRouting)) c->setMultiChannel(false);

    // 7. Value labels (each one notifies the control).
    setLabels(at(kMasterTempoSelect), -1, {u"Clock", u"Deck A", u"Deck B", u"Deck C", u"Deck D"});
    // These values start at 2, not 0, and must agree with kClockInternal and kClockExternal.
    if (Control* c = at(kClockIntExt)) {
        c->setLabel(3, u"Int");
        c->setLabel(2, u"Ext");
    }
    // Fourteen texts cover the row's range 0..13. The percentages are not evenly spaced: 9 is
    // "20%", 10 is "25%" and 13 is "100%", so a value cannot be turned into a percentage by
    // multiplying.
    setLabels(at(kTempoRange), 0,
              {u"2%", u"4%", u"6%", u"8%", u"10%", u"12%", u"14%", u"16%", u"18%", u"20%", u"25%", u"35%", u"50%",
               u"100%"});
    setLabels(at(kEqMode), 0, {u"Classic", u"CV40", u"ZAD", u"Xone"});
    setLabels(at(kFilterMode), 0, {u"Ladder Filter", u"Xone Filter"});
    setLabels(at(kEffectRouting), 0, {u"Send", u"Insert"});
    setLabels(at(kFxPanelMode), 0, {u"Group", u"Single"});
    // Only value 0 gets its text here.
    for (int32_t id : kEffectSelects) setLabels(at(id), 0, {u"no Effect"});

    setSizeLabels(at(kLoopSize), config.loopSizeLabels());
    setLabels(at(kNextPrevCue), -1, {u"Previous", u"---", u"Next"});
    setLabels(at(kCueType), 0, {u"Cue", u"Fade-In", u"Fade-Out", u"Load", u"Grid", u"Loop"});
    setLabels(at(kMapHotcue), 0, {u"Off", u"On"});
    Control* selectHotcue = at(kSelectHotcue);
    // The highest hotcue number is taken from the select control and used for the delete control
    // too. If the select control is absent this is -1, the loop below does not run, and the delete
    // control gets just its "---" label.
    const int32_t lastHotcue = selectHotcue ? selectHotcue->maxValue().toInt() : -1;
    for (Control* c : {selectHotcue, at(kDeleteHotcue)}) {
        if (!c) continue;
        c->setLabel(-1, u"---");
        // Values count from 0 and texts from 1, so a maximum of 7 gives "HotCue 1" to "HotCue 8".
        for (int32_t n = 0; n <= lastHotcue; ++n) c->setLabel(n, u"HotCue " + Hcy::GP::W(std::to_string(n + 1)));
    }
    for (Control* c : {at(kLoopSize), at(kLoopSizeSet), at(kBackwardLoopSizeSet)}) setSizeLabels(c, config.loopSizeLabels());
    // The size labels begin at 0, so -1, the default of both controls, still needs its text for
    // "no size chosen".
    for (Control* c : {at(kLoopSizeSet), at(kBackwardLoopSizeSet)})
        if (c) c->setLabel(-1, u"---");
    setLabels(at(kCueMoveStep), -1, {u"Back", u"---", u"Forward"});
    setLabels(at(kCueMoveMode), 0, {u"BeatJump", u"Loop", u"Loop In", u"Loop Out"});
    setSizeLabels(at(kCueMoveSize), config.moveSizeLabels());
    if (Control* c = at(kBeatjumpStep)) {
        const std::vector<Hcy::GP::String>& sizes = config.moveSizeLabels();
        c->setLabel(0, u"---");
        // The sign gives the direction and the magnitude the size, counted from 1 because 0 means
        // no jump. The values -1 and 1 both use sizes[0], and 3 uses sizes[2]. The row allows
        // -13..13, so thirteen sizes are needed to name each value.
        for (int32_t k = 1; k <= int32_t(sizes.size()); ++k) {
            c->setLabel(-k, u"-" + sizes[size_t(k - 1)]);
            c->setLabel(k, u"+" + sizes[size_t(k - 1)]);
        }
    }
    setLabels(at(kTempoBend), -1, {u"Down", u"---", u"Up"});
    setLabels(at(kAudioInputState), -1, {u"Invalid", u"Line", u"Phono"});

    // 8. A jog's bend returns to rest when the controller stops sending.
    if (Control* c = at(kTempoBendStepless)) c->setReleaseFlag(true);

    // 9. Value texts.
    for (int32_t id : {kGain, kAudioRecorderGain})
        if (Control* c = at(id)) c->setValueTextFunction(gainText);
    // The volumes need a function of their own because their unity point is 0.75 and their scale
    // has two slopes, whereas the gains are linear around 0.5.
    for (int32_t id : {kMasterVolume, kMonitorVolume})
        if (Control* c = at(id)) c->setValueTextFunction(volumeText);
}

// An edge puts its targets ahead of its source in an update pass, so read each line as "the first
// waits for the ones in braces". The links as written contain no cycle, and a new one should keep
// it that way, since two objects cannot each come before the other.
void link(ControlManager& controls)
{
    // Both lookups state the common base as their return type, which lets one edge join a control
    // with a mapped command.
    auto control = [&controls](int32_t id) -> ControlInterface* { return controls.control(id); };
    auto command = [&controls](int32_t key) -> ControlInterface* { return controls.findConnection(key); };
    // Either end may be null. Without a source there is nothing to attach to, and a missing target
    // is left out while the others in the list are still attached.
    auto edge = [](ControlInterface* from, std::initializer_list<ControlInterface*> to) {
        if (!from) return;
        for (ControlInterface* target : to)
            if (target) from->attach(target);
    };
    using namespace EngineControl;
    // These are command keys, not control ids, and the two number ranges overlap: command 6 is
    // "Deck Play" while control 6 is "Master Volume". They must go through command() and the ids
    // below through control().
    constexpr int32_t kDeckStartCommand = 7, kDeckPlayCommand = 6, kCueCommand = 42, kBeatjumpCommand = 50,
                      kSyncroStartCommand = 21, kSeekCommand = 57;
    constexpr int32_t kJumpIntoActiveLoop = 2316, kBeatjumpStayInLoop = 2183, kBeatjump = 2182, kCue = 206,
                      kJumpActiveCueQuantized = 209, kJumpSelectedCue = 2312, kStoreCue = 2308, kKeyOn = 405,
                      kCueMove = 2352, kStartedTrigger = 133, kResetSyncFactor = 138, kLoopSet = 2189;

    edge(command(kDeckStartCommand), {control(kCue), command(kDeckPlayCommand)});
    edge(command(kCueCommand), {command(kBeatjumpCommand)});
    // Starts a chain that runs through the next links. In a pass the hotcue selection comes first,
    // then the jump to the selected cue, the quantised jump to the active cue, the beatjump, and
    // last the jump into the active loop.
    edge(control(kJumpIntoActiveLoop), {control(kBeatjumpStayInLoop), control(kBeatjump)});
    edge(control(kBeatjump), {control(kJumpActiveCueQuantized)});
    edge(control(kCue), {control(kJumpActiveCueQuantized)});
    edge(control(kJumpActiveCueQuantized), {control(kJumpSelectedCue)});
    edge(control(kJumpSelectedCue), {control(kSelectHotcue)});
    edge(control(kCueType), {control(kStoreCue)});
    // With the next link this gives the order Key On, Key Lock, Key.
    edge(control(kKey), {control(kKeyLock)});
    edge(control(kKeyLock), {control(kKeyOn)});
    edge(control(kTempoBendStepless), {control(kTempoBend)});
    edge(control(kCueMove), {control(kCueMoveStep)});
    edge(control(kStartedTimestamp), {control(kStartedTrigger)});
    edge(control(kTempo), {control(kTempoFader)});
    edge(control(kBeatjumpStayInLoop), {control(kSyncDummy)});
    // The dummy, whose range is 0..0, serves as a joint in the graph. Scratch and the stay-in-loop
    // beatjump each wait for it and so come after all five controls listed here, without ten
    // separate links.
    edge(control(kSyncDummy), {control(kStartedTimestamp), control(kTempo), control(kTempoFader), control(kDeckPlay),
                               control(kResetSyncFactor)});
    edge(control(kScratch), {control(kSyncDummy)});
    edge(command(kSyncroStartCommand), {command(kSeekCommand)});
    // Together with the link above and the one from the deck start command, the order becomes
    // seek, synchro start, deck play, deck start.
    edge(command(kDeckPlayCommand), {command(kSyncroStartCommand)});
    edge(control(kLoopSet),
         {control(kBeatjumpStep), control(kCueMoveMode), control(kCueMoveSize), control(kCueMoveStep), control(kCueMove)});
}

// ---- value texts ----

namespace {

// The format must consume exactly one double. snprintf limits the output to the buffer, so a
// longer text would be cut at 31 characters and still be terminated.
Hcy::GP::String decibels(const char* format, double db)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, db);
    return Hcy::GP::W(buffer);
}

} // namespace

// Spreads 24 dB evenly over the range 0..1: 0 gives "-12.0 dB", 0.75 gives "+6.0 dB" and 1 gives
// "+12.0 dB".
Hcy::GP::String gainText(float value)
{
    const double db = (double(value) - 0.5) * 24.0;
    // Unity is handled apart because the format always prints a sign and would show "+0.0 dB".
    if (value == 0.5f || db == 0.0) return u"0.0 dB";
    return decibels("%+.1f dB", db);
}

// The order of the tests matters, since each one relies on the larger values having returned
// already.
Hcy::GP::String volumeText(float value)
{
    if (value == 0.75f) return u"0.0 dB";
    // The upper part rises 40 dB per unit of travel: 0.5 gives "-10.0 dB" and 1 gives "+10.0 dB".
    if (value > 0.25f) return decibels("%+.1f dB", (double(value) - 0.25) * 40.0 - 20.0);
    // The lower part is much steeper and is shown without decimals. It meets the upper part at
    // 0.25 with "-20 dB", gives "-83 dB" at 0.05 and approaches -99 dB just above zero.
    if (value > 0.0f) return decibels("%+.0f dB", -20.0 - (0.25 - double(value)) * 316.0);
    if (value < 0.0f) return u"";
    // Zero gets a fixed text because the formula would stop at -99 dB, although the bottom of the
    // range stands for silence.
    return u"-00 dB";
}

} // namespace EngineControlTable
