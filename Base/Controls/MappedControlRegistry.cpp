/*
 * Builds the table of mapped controls, one entry per control with its list number, identifier,
 * name, kind, limits and default. Three helpers make the entries: byKind takes the limits from
 * ControlInterface's defaults for the kind, while intRange and floatRange start from byKind and
 * put their own limits over them. buildMappedControlRegistry reads the counts that bound some
 * entries from GlobalConfig, lists the entries and then numbers them by position. The order of the
 * list therefore decides every control's id, and code such as ScratchSpeedTracker addresses
 * controls by those numbers.
 */
#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Utils/GlobalConfig.h"

#include <climits>
#include <limits>

namespace {

// The middle of the sample-slot size scale: slot sizes run from 0 to twice it.
constexpr int32_t kSlotSizeIndex = 11;
// The largest finite float, used with both signs for ranges that are in effect open, such as
// Beatjump and Started Timestamp. The lower end has to be -kMax: numeric_limits<float>::min() is
// the smallest positive normal value, not the most negative one.
constexpr float kMax = std::numeric_limits<float>::max();

// Makes an entry whose range follows from its kind alone. The table calls it directly only for
// kinds 1 and 2; rows of kinds 0, 3, 4, 5 and 6 go through intRange or floatRange and so state
// their own limits. The id is not set here, because it depends on the row's place in the finished
// table.
MappedControlInfo byKind(int32_t list, const char* identifier, const char* name, int32_t kind)
{
    MappedControlInfo r;
    r.list = list;
    r.identifier = identifier;
    r.name = name;
    r.kind = kind;
    // Fills both limits and the default in one call. A change to a kind's defaults reaches the
    // rows made by byKind, but not those of the two range helpers, which overwrite all three
    // values.
    ControlInterface::defaultRangeForKind(kind, r.minimum, r.maximum, r.defaultValue);
    return r;
}

// For rows counted in whole numbers. The number type comes from the choice of helper, not from the
// kind: Auto Loop Detect Size has kind 4, as Tempo does, yet holds integers from 0 to 60. Nothing
// here checks that the default lies between the limits, so each row has to see to that itself.
MappedControlInfo intRange(int32_t list, const char* identifier, const char* name, int32_t kind, int32_t minimum,
                           int32_t maximum, int32_t defaultValue)
{
    // This has to come before the assignments below; run after them, it would put the kind's
    // defaults back over the row's own limits.
    MappedControlInfo r = byKind(list, identifier, name, kind);
    // All three values are replaced together, so that the limits and the default are held in the
    // same integer form.
    r.minimum = ControlValue::fromInt(minimum);
    r.maximum = ControlValue::fromInt(maximum);
    r.defaultValue = ControlValue::fromInt(defaultValue);
    return r;
}

// The floating-point twin of intRange, for stepless values. The default need not be the middle of
// the range: Tempo runs from -100 to 100 and starts at 1, and Volume runs from 0 to 1 and starts
// at its maximum.
MappedControlInfo floatRange(int32_t list, const char* identifier, const char* name, int32_t kind, float minimum,
                             float maximum, float defaultValue)
{
    MappedControlInfo r = byKind(list, identifier, name, kind);
    r.minimum = ControlValue::fromFloat(minimum);
    r.maximum = ControlValue::fromFloat(maximum);
    r.defaultValue = ControlValue::fromFloat(defaultValue);
    return r;
}

} // namespace

// Returns a new table by value on each call, with the limits that the configuration gives at that
// moment. New rows belong at the end if existing ids are to stay: a row inserted near the top
// would move "Scratch On (internal)" from 13 to 14 and "Jog Touch" from 16 to 17, while
// ScratchSpeedTracker would go on asking for 13 and 16.
MappedControlRegistry buildMappedControlRegistry()
{
    const GlobalConfig& config = GlobalConfig::instance();
    // A count turns into a highest index by subtracting one: ten sizes give Loop Size the range 0
    // to 9. That row's default is index 7, which is within the range only if there are at least
    // eight sizes.
    const int32_t loopSizes = config.loopSizeCount();
    // At least one size is needed here, since a count of 0 would put the maximum of Cue/Loop Move
    // Size at -1, below its minimum of 0.
    const int32_t moveSizes = config.moveSizeCount();
    // Copy From Slot starts one below the first index, so four slots give the range -1 to 3, with
    // the default -1 naming no slot.
    const int32_t sampleSlots = config.sampleSlotCount();
    // Load From Deck follows the same pattern: two decks give the range -1 to 1.
    const int32_t decks = config.deckCount();

    MappedControlRegistry registry = {
        intRange(1, "MC_ID_DECK_SYNC_STATE", "Sync State", 0, 0, 2, 0),
        byKind(1, "MC_ID_DECK_TEMPO_SYNC_SLAVE", "Beat Sync", 2),
        intRange(0, "MC_ID_DECK_SYNC_MASTER", "Set to Master", 1, 0, 1, 0),
        byKind(0, "MC_ID_DECK_LOAD_FROM_LIST", "Load From List", 1),
        byKind(0, "MC_ID_DECK_LOAD_NEXT_TRACK", "Load Next Track", 1),
        byKind(0, "MC_ID_DECK_AUTO_LOAD_NEXT_TRACK", "Auto Load Next Track At End", 2),
        byKind(1, "MC_ID_DECK_PLAY", "Deck Play", 2),
        byKind(1, "MC_ID_DECK_START_STOP", "Deck Start", 2),
        intRange(1, "MC_ID_DECK_RUNNING", "Running", 0, 0, 1, 0),
        intRange(1, "MC_ID_TRANSPORT_MODE", "Playback Mode Int/Rel/Abs", 6, 0, 2, 2),
        floatRange(1, "MC_ID_DECK_TEMPO", "Tempo", 4, -100.0f, 100.0f, 1.0f),
        floatRange(1, "MC_ID_DECK_TEMPO_BEND", "Tempo Bend (stepless)", 4, -1.0f, 1.0f, 0.0f),
        intRange(1, "MC_ID_DECK_TEMPO_BEND_FWD_BACK", "Tempo Bend", 3, -1, 1, 0),
        byKind(1, "MC_ID_DECK_SCRATCH_ON", "Scratch On (internal)", 2),
        floatRange(1, "MC_ID_DECK_SCRATCH", "Scratch (internal)", 4, -16.0f, 16.0f, 0.0f),
        floatRange(1, "MC_ID_DECK_SCRATCH_EXTERNAL", "Scratch", 4, -16.0f, 16.0f, 0.0f),
        byKind(1, "MC_ID_DECK_JOG_TOUCH", "Jog Touch", 2),
        floatRange(1, "MC_ID_DECK_JOG_TURN", "Jog Turn", 4, -16.0f, 16.0f, 0.0f),
        byKind(0, "MC_ID_DECK_UNLOAD", "Unload", 1),
        byKind(1, "MC_ID_DECK_PHASE_SYNC", "Phase Sync", 1),
        byKind(1, "MC_ID_DECK_MATCH_TEMPO", "Tempo Sync", 1),
        byKind(1, "MC_ID_DECK_SYNCRO_START", "Syncro Start", 1),
        byKind(0, "MC_ID_DECK_TIME_STRETCH_MATCH", "Key On", 2),
        byKind(0, "MC_ID_DECK_TIME_STRETCH_ON", "Key Lock", 2),
        floatRange(0, "MC_ID_DECK_KEY", "Key", 4, -1.0f, 1.0f, 0.0f),
        byKind(1, "MC_ID_DECK_CUE_POINT_SET_IN", "Loop In/Set Cue", 1),
        byKind(1, "MC_ID_DECK_CUE_POINT_SET_OUT", "Loop Out", 1),
        byKind(1, "MC_ID_DECK_CUE_LOOP_ACTIVE", "Loop Active", 2),
        intRange(1, "MC_ID_DECK_IS_IN_ACTIVE_LOOP", "Is In Active Loop", 0, 0, 1, 0),
        byKind(1, "MC_ID_DECK_RESET_SYNC_FACTOR", "Reset Sync Factor (internal)", 1),
        byKind(1, "MC_ID_DECK_SET_FAST_LOOP", "Loop Set", 1),
        intRange(1, "MC_ID_DECK_FAST_LOOP_MODE", "Loop Size", 3, 0, loopSizes - 1, 7),
        floatRange(1, "MC_ID_DECK_CUE_SET_LOOPSIZE_BEATS", "Set Loop Size in Beats", 5, 0.0f, 256.0f, 0.0f),
        floatRange(0, "MC_ID_DECK_LOOP_SIZE_SECONDS", "Active Loop Size In Seconds", 0, 0.0f, 1000.0f, 0.0f),
        byKind(1, "MC_ID_DECK_JUMP_INTO_ACTIVE_LOOP", "Jump Into Active Loop", 1),
        intRange(1, "MC_ID_DECK_START_POS_IS_CUE", "Start Pos On Cue", 0, 0, 1, 0),
        intRange(1, "MC_ID_DECK_SNAP_BEAT", "Snap On", 2, 0, 1, 0),
        intRange(0, "MC_ID_DECK_QUANT", "Quant On", 2, 0, 1, 0),
        intRange(1, "MC_ID_DECK_CUE_SELECT", "Select Cue Point", 3, -1, INT32_MAX, 0),
        intRange(1, "MC_ID_DECK_CUE_SELECT_JUMP", "Jump to selected Cue Point", 1, 0, 1, 0),
        intRange(1, "MC_ID_DECK_JUMP_TO_ACTIVE_CUE_DIRECT", "Jump to active Cue Point (direct)", 1, 0, 1, 0),
        intRange(1, "MC_ID_DECK_JUMP_TO_ACTIVE_CUE_QUANT", "Jump to active Cue Point (quantized)", 1, 0, 1, 0),
        intRange(1, "MC_ID_DECK_CUE_SET_CUE", "Cue", 2, 0, 1, 0),
        intRange(1, "MC_ID_DECK_CUE_PLAY", "Cup (Cue Play)", 2, 0, 1, 0),
        intRange(1, "MC_ID_DECK_CUP_MODE", "Cup Mode", 2, 0, 1, 1),
        byKind(0, "MC_ID_DECK_CUE_STORE", "Store Cue/Loop", 1),
        byKind(0, "MC_ID_DECK_CUE_DELETE", "Delete Cue/Loop", 1),
        floatRange(1, "MC_ID_DECK_CUE_MOVE", "Cue/Loop Move", 5, -128.0f, 128.0f, 0.0f),
        intRange(1, "MC_ID_DECK_CUE_MOVE_MODE", "Cue/Loop Move Mode", 6, 0, 3, 0),
        intRange(1, "MC_ID_DECK_CUE_QUANTIZATION", "Cue/Loop Move Size", 3, 0, moveSizes - 1, 0),
        floatRange(1, "MC_ID_DECK_CUE_BEATJUMP", "Beatjump", 5, -kMax, kMax, 0.0f),
        floatRange(1, "MC_ID_DECK_CUE_BEATJUMP_STAY_IN_LOOP", "Beatjump Stay In Loop", 5, -kMax, kMax, 0.0f),
        floatRange(0, "MC_ID_DECK_BASE_BPM", "BPM", 4, 0.0f, 300.0f, 120.0f),
        floatRange(1, "MC_ID_DECK_STARTED_TIMESTAMP", "Started Timestamp", 4, -kMax, kMax, -1.0f),
        intRange(1, "MC_ID_DECK_RESET_START_TIMESTAMP", "Started Trigger", 5, -1, 1, 0),
        byKind(0, "MC_ID_DECK_BEAT_TAP", "Beat Tap", 1),
        intRange(0, "MC_ID_DECK_BEAT_TAP_ENGAGED", "Beat Tap Engaged", 0, 0, 1, 0),
        floatRange(1, "MC_ID_DECK_SEEK", "Seek Position", 4, 0.0f, 1.0f, 0.0f),
        intRange(0, "MC_ID_DECK_TRACK_END_WARNING", "Track End Warning", 0, 0, 1, 0),
        byKind(0, "MC_ID_DECK_MAP_HOTCUE", "Map Hotcue", 2),
        intRange(0, "MC_ID_DECK_ASSIGN_HOTCUE", "Assign Hotcue", 3, -1, 7, -1),
        intRange(0, "MC_ID_DECK_DELETE_HOTCUE", "Delete Hotcue", 3, -1, 7, -1),
        intRange(1, "MC_ID_DECK_SELECT_HOTCUE", "Select/Set+Store Hotcue", 3, -1, 7, -1),
        intRange(0, "MC_ID_DECK_STORE_CUE_AS_HOTCUE", "Store Act. Cue As Hotcue", 3, -1, 7, -1),
        intRange(0, "MC_ID_DECK_LOAD_LOOP_PLAY_STATE", "Load Loop Play State", 3, 0, 2, 0),
        byKind(1, "MC_ID_MIXER_CUE", "Monitor Cue", 2),
        floatRange(1, "MC_ID_MIXER_GAIN", "Gain", 4, 0.0f, 1.0f, 0.5f),
        floatRange(1, "MC_ID_MIXER_VOLUME", "Volume", 4, 0.0f, 1.0f, 1.0f),
        byKind(1, "MC_ID_MIXER_MUTE", "Mute/Unmute", 2),
        floatRange(0, "MC_ID_MIXER_PRE_FADER_LEVEL_L", "Pre Fader Level Left", 0, 0.0f, 1.0f, 0.0f),
        floatRange(0, "MC_ID_MIXER_PRE_FADER_LEVEL_R", "Pre Fader Level Right", 0, 0.0f, 1.0f, 0.0f),
        floatRange(0, "MC_ID_MIXER_ON_AIR", "On Air", 0, 0.0f, 1.0f, 0.0f),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_PRIMARY_1", "Unified Adaptive Primary 1", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_PRIMARY_2", "Unified Adaptive Primary 2", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_PRIMARY_3", "Unified Adaptive Primary 3", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_PRIMARY_4", "Unified Adaptive Primary 4", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_SECONDARY_1", "Unified Adaptive Secondary 1", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_SECONDARY_2", "Unified Adaptive Secondary 2", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_SECONDARY_3", "Unified Adaptive Secondary 3", 2),
        byKind(1, "MC_ID_UNIFIED_ADAPTIVE_SECONDARY_4", "Unified Adaptive Secondary 4", 2),
        floatRange(1, "MC_ID_FX_FILTER_AMT", "Filter Amount", 4, 0.0f, 1.0f, 0.5f),
        byKind(1, "MC_ID_FX_FILTER_ON", "Filter On/Off", 2),
        byKind(0, "MC_ID_SAMPLE_SLOT_LOAD_FROM_LOOP_RECORDER", "Copy From Loop Recorder", 1),
        intRange(0, "MC_ID_SAMPLE_SLOT_LOAD_FROM_SLOT", "Copy From Slot", 3, -1, sampleSlots - 1, -1),
        byKind(0, "MC_ID_SAMPLE_SLOT_LOAD_FROM_DEFAULT_DECK", "Load From Default Deck", 1),
        intRange(0, "MC_ID_SAMPLE_SLOT_LOAD_FROM_DECK", "Load From Deck", 3, -1, decks - 1, -1),
        byKind(0, "MC_ID_SAMPLE_SLOT_EXPORT", "Save Sample", 1),
        byKind(0, "MC_ID_SAMPLE_SLOT_UPDATE_TAG", "Update Play Mode Tag (internal)", 1),
        intRange(1, "MC_ID_SAMPLE_SLOT_FX_ENABLE", "FX Enable", 2, 0, 1, 1),
        byKind(1, "MC_ID_SAMPLE_SLOT_RETRIGGER", "Retrigger", 2),
        byKind(1, "MC_ID_SAMPLE_SLOT_PLAY_PRIMARY", "Play Primary", 1),
        byKind(1, "MC_ID_SAMPLE_SLOT_PLAY_SECONDARY", "Play Secondary", 1),
        byKind(1, "MC_ID_SAMPLE_SLOT_RETRIGGER_PLAY", "Retrigger Play", 2),
        intRange(0, "MC_ID_SAMPLE_SLOT_PLAY_MODE", "Slot Play Mode", 6, 0, 1, 0),
        intRange(0, "MC_ID_SAMPLE_SLOT_STATE", "Slot State", 0, 0, 2, 0),
        byKind(1, "MC_ID_SAMPLE_SLOT_LOOP_DOUBLE", "Slot Size x2", 1),
        byKind(1, "MC_ID_SAMPLE_SLOT_LOOP_HALF", "Slot Size /2", 1),
        byKind(1, "MC_ID_SAMPLE_SLOT_LOOP_RESET", "Slot Size Reset", 1),
        intRange(1, "MC_ID_SAMPLE_SLOT_LOOP_SIZE", "Slot Size", 3, 0, 2 * kSlotSizeIndex, kSlotSizeIndex),
        intRange(0, "MC_ID_GLOBAL_LOOP_AUTO_DETECT_SIZE", "Auto Loop Detect Size", 4, 0, 60, 0),
        intRange(0, "MC_ID_GLOBAL_SAMPLE_SLOT_AUTOSAVE", "Sampleslot Autosave", 2, 0, 1, 1),
        intRange(0, "MC_ID_GLOBAL_TEMPO_BEND_PROGRESSIVE", "Tempo Bend Progressive", 2, 0, 1, 0),
        floatRange(0, "MC_ID_GLOBAL_TEMPO_BEND_SENSITIVITY", "Tempo Bend Sensitivity", 4, 0.0f, 1.0f, 0.1f),
        floatRange(0, "MC_ID_GLOBAL_TRACK_END_WARNING_TIME", "Track End Warning Time", 4, 0.0f, 10000.0f, 0.0f),
        byKind(0, "MC_ID_DEBUG_LOG_LOG", "Logger Log", 2),
        byKind(0, "MC_ID_DEBUG_LOG_EXPORT", "Logger Export", 1),
    };
    // Ids are assigned only once the list is complete, so that id and index agree for every row
    // and registry[id] finds the control directly. The first row gets 0.
    for (size_t i = 0; i < registry.size(); ++i) registry[i].id = int32_t(i);
    return registry;
}
