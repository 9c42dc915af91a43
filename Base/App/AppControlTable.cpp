/*
 * Holds the constant data for the application's own controls and the few functions that turn a row
 * into a registration. Small constexpr builders each fill one sort of row, kRows strings the
 * results together in registration order, and channelCount and maximumOf resolve the parts that
 * depend on the configured counts. registerRow combines these for full and by-kind rows, while the
 * caller handles adapter and recorder rows from the same data. The only state read at run time is
 * GlobalConfig, so its deck and sample counts must be settled before the rows are registered.
 */
#include "Base/App/AppControlTable.h"

#include <utility>

#include "Base/Controls/MappedControlIds.h"
#include "Base/Utils/GlobalConfig.h"

namespace AppControlTable {

namespace {

using enum Channels;
using namespace MappedCommand;

// The list for rows whose handlers belong with the audio engine, such as Input Select. Moving a
// row between kE and kG moves its handler to the other list, so it can be a threading decision and
// not a matter of grouping.
constexpr int32_t kE = ControlManager::kAudioList;
constexpr int32_t kG = ControlManager::kUIList;
// Far outside any real timer value, yet within a float's range of about 3.4e38, which matters
// because registerRow narrows float ranges with float(v). It forms both ends of the Beat Tap Idle
// Timer, which counts in milliseconds.
constexpr double kHuge = 1e30;

// Builds a row with an explicit integer range. The numbers travel as doubles because Row shares
// its range fields with the float rows, and a double holds every int32_t exactly. With a bound
// other than Fixed the maximum given here is not used: Deck Focus Select passes 0 and gets 3 on
// four decks.
constexpr Row intRow(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind, double minimum,
                     double maximum, double defaultValue, Bound bound = Bound::Fixed)
{
    // The values follow the field order of Row, so a field inserted in the middle of Row has to be
    // inserted in the return of each builder too. The closing pair of -1 stands for no command key
    // and no group.
    return {id, Registration::Full, channels, name, list, kind, false, minimum, maximum, defaultValue, bound, -1, -1};
}

// Has no bound parameter because the ranges that follow the deck count hold deck numbers and are
// therefore integer rows.
constexpr Row floatRow(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind,
                       double minimum, double maximum, double defaultValue)
{
    return {id, Registration::Full, channels, name, list, kind, true, minimum, maximum, defaultValue, Bound::Fixed,
            -1, -1};
}

// The range stays zero because registerRow does not read it for this registration; only the kind
// is passed on. A control that needs another range or default has to be a full row, as Multicore:
// Optimized Processing is in order to start at 1.
constexpr Row byKind(int32_t list, const char16_t* name, int32_t id, Channels channels, int32_t kind)
{
    return {id, Registration::ByKind, channels, name, list, kind, false, 0.0, 0.0, 0.0, Bound::Fixed, -1, -1};
}

// Only the id, the channels, the command key and the group carry meaning here; the null name and
// the -1 for list and kind must not be used. registerRow turns such a row away, and
// AppControls::registerControls hands those four values to addControlAdapter.
constexpr Row adapter(int32_t id, Channels channels, int32_t commandKey, int32_t group)
{
    return {id, Registration::Adapter, channels, nullptr, -1, -1, false, 0.0, 0.0, 0.0, Bound::Fixed, commandKey,
            group};
}

// The name and kind are needed although the recorder service registers these controls itself:
// without that service, registerControls falls back to addControlByKind with them.
constexpr Row recorder(const char16_t* name, int32_t id, int32_t kind)
{
    return {id, Registration::Recorder, One, name, kG, kind, false, 0.0, 0.0, 0.0, Bound::Fixed, -1, -1};
}

// An adapter with one channel per sample slot. Rows in the same block that have one channel per
// sample deck, such as id 242, call adapter directly with SampleDecks and another group.
constexpr Row slot(int32_t id, int32_t commandKey) { return adapter(id, SampleSlots, commandKey, kGroupSampleSlot); }

} // namespace

// The order is part of the behaviour: AppControls::registerControls takes id 241 as the first and
// id 274 as the last row of the sample block, and a row placed between them gets the same
// treatment. Ids must be unique because find returns the first match, while names need not be, as
// 2801 and 2802 share one. kRowCount must equal the number of rows: with more rows the array does
// not compile, and with fewer it ends in zero-filled rows with id 0 and a null name.
const std::array<Row, kRowCount> kRows = {{
    // ---- focus, monitoring, master clock, recording, auto crossfade ----
    intRow(kG, u"Deck Focus Select", 9, One, 6, 0, 0, 0, Bound::DecksMinusOne),
    intRow(kG, u"HW Focus Select", 15, Decks, 6, 0, 0, 0, Bound::DecksMinusOne),
    // Engine list: its handler switches the channel's deck, which the
    // renderer must never see half done.
    byKind(kE, u"Input Select", 129, Decks, 2),
    byKind(kG, u"Send Monitor State", 3048, One, 1),
    byKind(kG, u"Master Tempo Clock Send", 2468, One, 2),
    byKind(kG, u"Master Tempo Clock Sync MIDI", 2473, One, 1),
    byKind(kG, u"Master Tempo Beat Tap", 2469, One, 1),
    intRow(kG, u"Master Tempo Beat Tap Engaged", 2471, One, 0, 0, 1, 0),
    floatRow(kG, u"Master Tempo Beat Tap Idle Timer", 2472, One, 4, -kHuge, kHuge, 0.0),
    byKind(kG, u"Master Tempo Tick", 2470, One, 2),
    byKind(kG, u"Master Tempo Pitch Bend Up", 2476, One, 2),
    byKind(kG, u"Master Tempo Pitch Bend Down", 2477, One, 2),
    recorder(u"Audio Recorder On", 2056, 2),
    recorder(u"Audio Recorder Cut", 2055, 1),
    recorder(u"Broadcasting On", 2057, 2),
    intRow(kG, u"Auto X-Fade", 2112, One, 4, 0, 2, 0),
    byKind(kG, u"Auto X-Fade Left", 2113, One, 1),
    byKind(kG, u"Auto X-Fade Right", 2114, One, 1),

    // ---- loading, deck, beat grid, focus toggle, modifiers ----
    byKind(kG, u"Load Next", 2176, Decks, 1),
    byKind(kG, u"Load Prev", 2177, Decks, 1),
    byKind(kG, u"Unload", 2178, Decks, 1),
    byKind(kG, u"Preview Unload", 2179, One, 1),
    byKind(kG, u"Forced Load Next", 2702, Decks, 1),
    byKind(kG, u"Load into Stopped Deck", 2198, One, 1),
    byKind(kG, u"Analyze Loaded Track", 2798, Decks, 1),
    adapter(2187, Decks, kDeckJogTouch, kGroupMixerChannel),
    floatRow(kE, u"Hum Warning", 2190, Decks, 0, 0.0, 1.0, 0.0),
    byKind(kE, u"Deck Jump To Start", 2358, Decks, 1),
    byKind(kG, u"Deck Tempo Sync Master", 2197, Decks, 1),
    intRow(kG, u"Duplicate Deck", 2400, DecksAndPreview, 5, -1, 0, -1, Bound::DecksPlusOne),
    byKind(kG, u"Duplicate Deck A", 2401, Decks, 1),
    byKind(kG, u"Duplicate Deck B", 2402, Decks, 1),
    byKind(kG, u"Duplicate Deck C", 2403, Decks, 1),
    byKind(kG, u"Duplicate Deck D", 2404, Decks, 1),
    intRow(kG, u"Track Info Display", 2173, Decks, 4, -2147483647.0, 2147483647.0, 0),
    adapter(2240, Decks, kDeckBeatTap, kGroupDeck),
    adapter(2242, Decks, kDeckBeatTapEngaged, kGroupDeck),
    adapter(2293, Decks, kDeckSyncMaster, kGroupMixerChannel),
    intRow(kG, u"Deck Phase Adjust", 2294, Decks, 5, -1, 1, 0),
    byKind(kG, u"Autogrid", 2237, Decks, 1),
    adapter(2238, Decks, kDeckBaseBpm, kGroupDeck),
    floatRow(kG, u"BPM Quality", 2239, Decks, 4, 0.0, 1.0, 0.0),
    intRow(kG, u"Lock BPM", 2241, Decks, 2, 0, 1, 0),
    byKind(kG, u"BPM x2", 2258, Decks, 1),
    byKind(kG, u"BPM /2", 2259, Decks, 1),
    byKind(kG, u"Detect BPM", 2254, Decks, 1),
    byKind(kG, u"Phase from Master", 2255, Decks, 1),
    byKind(kG, u"Set Grid Marker", 2248, Decks, 1),
    byKind(kG, u"Delete Grid Marker", 2249, Decks, 1),
    floatRow(kG, u"Move Grid Marker", 2253, Decks, 5, -1.0, 1.0, 0.0),
    byKind(kG, u"Beat Tick", 2252, Decks, 2),
    byKind(kG, u"Toggle Last Focus", 2588, One, 1),
    adapter(2590, Decks, kDeckLoadLoopPlayState, kGroupDeck),
    intRow(kG, u"Modifier #1", 2548, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #2", 2549, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #3", 2550, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #4", 2551, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #5", 2552, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #6", 2553, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #7", 2554, One, 3, 0, 7, 0),
    intRow(kG, u"Modifier #8", 2555, One, 3, 0, 7, 0),

    // ---- meters and indicators (written by the program) ----
    intRow(kG, u"Is Deck Loaded", 2591, Decks, 0, 0, 1, 0),
    byKind(kG, u"Monitor Deck PFL Mono", 2712, Decks, 0),
    byKind(kG, u"Monitor Deck PFL Left", 2688, Decks, 0),
    byKind(kG, u"Monitor Deck PFL Right", 2689, Decks, 0),
    byKind(kG, u"Monitor Deck AFL Mono", 2713, Decks, 0),
    byKind(kG, u"Monitor Deck AFL Left", 2690, Decks, 0),
    byKind(kG, u"Monitor Deck AFL Right", 2691, Decks, 0),
    byKind(kG, u"Monitor Mix Level Left", 2692, One, 0),
    byKind(kG, u"Monitor Mix Level Right", 2693, One, 0),
    byKind(kG, u"Master Level Left", 2694, One, 0),
    byKind(kG, u"Master Level Right", 2695, One, 0),
    byKind(kG, u"Master Level", 2703, One, 0),
    byKind(kG, u"Record Level Left", 2698, One, 0),
    byKind(kG, u"Record Level Right", 2699, One, 0),
    intRow(kG, u"Master Clip", 2704, One, 0, 0, 1, 0),
    intRow(kG, u"Master Clip Left", 2696, One, 0, 0, 1, 0),
    intRow(kG, u"Master Clip Right", 2697, One, 0, 0, 1, 0),
    intRow(kG, u"Record Clip Left", 2700, One, 0, 0, 1, 0),
    intRow(kG, u"Record Clip Right", 2701, One, 0, 0, 1, 0),
    byKind(kG, u"Input Level Left", 2686, Six, 0),
    byKind(kG, u"Input Level Right", 2687, Six, 0),
    byKind(kG, u"Soundcard Input Level Left", 2600, Four, 0),
    byKind(kG, u"Soundcard Input Level Right", 2601, Four, 0),
    intRow(kG, u"Charger Connected", 2710, One, 0, 0, 1, 1),
    byKind(kG, u"Battery Meter", 2705, One, 0),
    byKind(kG, u"CPU Meter", 2706, One, 0),
    intRow(kG, u"Controller LED", 2711, One, 0, 0, 2, 0),
    intRow(kG, u"Midi Activity LED", 2707, One, 0, 0, 1, 0),
    intRow(kG, u"Audio LED", 2708, One, 0, 0, 2, 1),
    intRow(kG, u"Recorder LED", 2709, One, 0, 0, 1, 0),

    // ---- switches, device, timecode, miscellaneous ----
    byKind(kG, u"Show Slider Values", 2748, One, 2),
    byKind(kG, u"Eject CD1", 2598, One, 1),
    byKind(kG, u"Eject CD2", 2599, One, 1),
    byKind(kG, u"X-Fader Assign Left", 2408, Decks, 2),
    byKind(kG, u"X-Fader Assign Right", 2409, Decks, 2),
    intRow(kG, u"Multicore Support", 3049, One, 2, 0, 1, 0),
    intRow(kG, u"Multicore: Reserve GUI Thread", 3050, One, 2, 0, 1, 0),
    intRow(kG, u"Multicore: Optimized Processing", 3051, One, 2, 0, 1, 1),
    byKind(kG, u"Reset Audio Device Settings", 2801, One, 1),
    byKind(kG, u"Reset Audio Device Settings", 2802, One, 1),
    intRow(kG, u"Swap Channels", 2800, Four, 1, 0, 3, 0),
    adapter(3068, One, kDebugLogLog, kGroupNone),
    adapter(3069, One, kDebugLogExport, kGroupNone),
    adapter(5129, Decks, kTransportMode, kGroupMixerChannel),
    byKind(kG, u"Calibrate", 5144, Decks, 1),
    intRow(kE, u"Assign Deck to Scratch Control", 5153, Decks, 3, -1, 0, -1, Bound::DecksMinusOne),
    byKind(kG, u"Reset Tempo Offset", 5154, Decks, 1),
    intRow(kE, u"Scratch Monitor Timecode Ok", 5137, Decks, 0, 0, 1, 0),
    byKind(kE, u"Relative Mode Allowed", 5131, Decks, 2),
    byKind(kE, u"Absolute Mode Allowed", 5132, Decks, 2),
    byKind(kG, u"Cruise Mode", 8194, One, 2),
    byKind(kG, u"Player Shuffle", 2125, One, 2),
    byKind(kG, u"Player Loop", 2126, One, 2),
    byKind(kG, u"Deck Mode CD", 2580, One, 2),
    floatRow(kG, u"Deck Zoom", 4162, Decks, 4, -1.0, 1.0, -0.75),
    byKind(kG, u"Save Collection", 3214, One, 1),
    byKind(kG, u"Track Playtime reached threshold", 2410, Decks, 1),

    // ---- sample decks ----
    slot(241, kDeckPlay),
    slot(237, kDeckTimeStretchOn),
    slot(239, kSampleSlotFxEnable),
    slot(238, kMixerCue),
    slot(246, kDeckUnload),
    slot(248, kSampleSlotExport),
    adapter(242, SampleDecks, kSampleSlotPlayMode, kGroupDeck),
    byKind(kG, u"Load From List", 244, SampleSlots, 1),
    slot(245, kSampleSlotLoadFromDeck),
    slot(247, kSampleSlotState),
    slot(249, kFxFilterAmt),
    slot(250, kFxFilterOn),
    slot(252, kMixerGain),
    slot(251, kMixerVolume),
    slot(254, kDeckSeek),
    byKind(kE, u"Group Play", 255, SampleDecks, 2),
    byKind(kE, u"Group Trigger", 256, SampleDecks, 7),
    slot(257, kSampleSlotPlayPrimary),
    slot(236, kSampleSlotPlaySecondary),
    slot(258, kSampleSlotRetriggerPlay),
    slot(259, kMixerMute),
    slot(260, kSampleSlotRetrigger),
    slot(261, kMixerPreFaderLevelL),
    slot(262, kMixerPreFaderLevelR),
    slot(263, kSampleSlotLoadFromLoopRecorder),
    slot(264, kSampleSlotLoadFromSlot),
    slot(265, kSampleSlotPlayMode),
    slot(266, kSampleSlotLoopDouble),
    slot(267, kSampleSlotLoopHalf),
    slot(268, kSampleSlotLoopReset),
    slot(2000, kSampleSlotLoopSize),
    slot(2001, kDeckLoopSizeSeconds),
    slot(269, kDeckPhaseSync),
    slot(274, kDeckTempoBendFwdBack),
    intRow(kG, u"Show Extended Sample Slot Options", 240, SampleDecks, 0, 0, 1, 0),

    // ---- loop recorder and microphone ----
    byKind(kG, u"Loop Recorder Record", 280, One, 2),
    intRow(kG, u"Loop Recorder Play/Pause", 283, One, 2, 0, 1, 0),
    byKind(kG, u"Loop Recorder Del", 284, One, 1),
    intRow(kG, u"Loop Recorder Size", 281, One, 6, 0, 3, 0),
    intRow(kG, u"Source Select", 285, One, 6, 0, 3, 0),
    floatRow(kG, u"Loop Recorder Dry/Wet", 282, One, 4, 0.0, 1.0, 0.0),
    floatRow(kG, u"BeatPosition", 286, One, 0, 0.0, 1.0, 0.0),
    byKind(kG, u"Loop Recorder Undo/Redo", 287, One, 1),
    intRow(kG, u"Undo State", 288, One, 0, 0, 2, 0),
    intRow(kG, u"State", 289, One, 0, 0, 4, 0),
    floatRow(kG, u"Microphone Gain", 295, One, 4, 0.0, 1.0, 0.0),
    intRow(kG, u"Microphone Routing", 296, One, 3, 0, 2, 0),
    intRow(kG, u"Microphone Source", 297, One, 3, -1, 4, 4),
}};

// Reads the counts from GlobalConfig on each call and caches nothing. With four sample decks of
// four slots, SampleSlots gives 16 and SampleDecks gives 4.
uint32_t channelCount(Channels channels)
{
    const GlobalConfig& config = GlobalConfig::instance();
    // There is no default case, so a compiler can warn when a new enumerator of Channels has no
    // count here.
    switch (channels) {
    case One: return 1;
    case Decks: return uint32_t(config.deckCount());
    case DecksAndPreview: return uint32_t(config.deckCountWithPreview());
    case SampleSlots: return uint32_t(config.sampleSlotCount());
    case SampleDecks: return uint32_t(config.sampleDeckCount());
    case Four: return 4;
    case Six: return 6;
    }
    // Reached only with a value outside the enumeration.
    return 1;
}

// A bound replaces the stored maximum and does not adjust it. With four decks DecksMinusOne gives
// 3, the index of the last deck, and DecksPlusOne gives 5, so Duplicate Deck ranges from -1 to 5.
double maximumOf(const Row& row)
{
    const int32_t decks = GlobalConfig::instance().deckCount();
    switch (row.maximumBound) {
    case Bound::DecksMinusOne: return double(decks - 1);
    case Bound::DecksPlusOne: return double(decks + 1);
    case Bound::Fixed: break;
    }
    return row.maximum;
}

// The handler may be empty, which registers the control without a callback. For an adapter or
// recorder row the handler is dropped and the result is null, the same as for a refused id, so a
// caller that must tell the two apart has to look at row.registration first.
Control* registerRow(ControlManager& controls, const Row& row, ControlManager::ChangeCallback handler)
{
    const uint32_t channels = channelCount(row.channels);
    // Converts a table number to the control's own type. The cast to int32_t cuts off a fraction,
    // so integer rows must hold whole numbers. The lambda refers to row and is used only within
    // this call.
    auto value = [&row](double v) { return row.isFloat ? ControlValue::fromFloat(float(v)) : ControlValue::fromInt(int32_t(v)); };
    switch (row.registration) {
    case Registration::Full:
        // The maximum goes through maximumOf because row.maximum is just a placeholder in a row
        // with a bound; the minimum and default have no such rule and are taken as written.
        return controls.addControl(row.list, row.name, row.id, channels, row.kind, value(row.minimum),
                                   value(maximumOf(row)), value(row.defaultValue), std::move(handler));
    case Registration::ByKind:
        return controls.addControlByKind(row.list, row.name, row.id, channels, row.kind, std::move(handler));
    case Registration::Adapter:
    case Registration::Recorder:
        break;
    }
    return nullptr;
}

// Scans the table from the front, which is cheap enough for set-up work on a table of this size.
// The pointer leads into kRows itself, so the caller neither owns nor frees it.
const Row* find(int32_t id)
{
    for (const Row& row : kRows)
        if (row.id == id) return &row;
    return nullptr;
}

} // namespace AppControlTable
