// The application object registers its own controls at construction: every
// row in its order with id, name, channels, kind, list and range, the
// adapters with their commands' names and connection groups, then the value
// labels, channel names, flags, the scratch-input restriction and the first
// crossfader assignment.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/App/AppControls.h"
#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "tests/support/TempDir.h"

namespace {

// Compares what a freshly built application has registered with a table written out by hand. The
// short helper functions build the table's rows, and the first test walks table and control
// manager side by side, so a control that is added, removed or moved needs the same change in the
// table. Ids are plain numbers here, so a changed constant fails the test too. The later tests
// pick single controls by these ids and check labels, change marks, the recorder and the mixer
// deck. Each of them builds its own application and runs GUI passes where a handler has to act.
constexpr int G = 0; // GUI list
constexpr int E = 1; // engine list

// One expected row: a control ('i' int or 'f' float range), or an adapter
// ('a': name is the command's display name, `kind` holds the group).
struct Expected {
    // A literal number rather than the named constant, which ties the test to the value itself.
    int32_t id;
    char form;
    const char16_t* name;
    uint32_t channels;
    // Has two meanings: the control's kind for 'i' and 'f', the connection group for 'a'.
    int32_t kind;
    int list;
    // Doubles hold the int and the float bounds alike; `form` tells which type the control must
    // report.
    double minimum, maximum, defaultValue;
};

// Bound of the idle timer, which in effect has no limits. It is compared after rounding to float.
constexpr double kBig = 1e30;
// The largest 32-bit int, which a double holds exactly.
constexpr double kInt = 2147483647.0;

// An int row with its range spelled out, for controls that do not use the usual 0..1. The list is
// the GUI's unless the last argument says otherwise.
Expected I(int32_t id, const char16_t* n, uint32_t ch, int32_t kind, double lo, double hi, double def, int list = G)
{
    return {id, 'i', n, ch, kind, list, lo, hi, def};
}
// The float counterpart: the same arguments, but minimum, maximum and default must report the
// float type.
Expected F(int32_t id, const char16_t* n, uint32_t ch, int32_t kind, double lo, double hi, double def, int list = G)
{
    return {id, 'f', n, ch, kind, list, lo, hi, def};
}
// The default ranges: int 0..1 for kinds 1, 2 and 7, float 0..1 for kind 0 and 4.
Expected D(int32_t id, const char16_t* n, uint32_t ch, int32_t kind, int list = G)
{
    // The kind alone decides the type: "CPU Meter" of kind 0 is a float from 0 to 1, "Send Monitor
    // State" of kind 1 an int. Kind 8 counts as float as well. A row with any other range or type
    // has to be written out with one of the two functions above.
    const bool f = kind == 0 || kind == 4 || kind == 8;
    return {id, f ? 'f' : 'i', n, ch, kind, list, 0, 1, 0};
}
// An adapter has no list or range to compare here. The first test leaves the row after checking
// the mapping, so the -2 and the zeros are not read.
Expected A(int32_t id, const char16_t* n, uint32_t ch, int32_t group) { return {id, 'a', n, ch, group, -2, 0, 0, 0}; }

// The order of the rows is part of the expectation, since the test takes the controls one after
// the other without searching. A new control belongs at the place where the application registers
// it.
std::vector<Expected> expectedRows()
{
    // Channel counts: four decks, sixteen sample slots (four sample decks of four slots each) and
    // four sample decks. "Duplicate Deck" has one channel more than there are decks.
    const uint32_t d = 4, s = 16, sd = 4;
    return {
        I(9, u"Deck Focus Select", 1, 6, 0, 3, 0), I(15, u"HW Focus Select", d, 6, 0, 3, 0),
        D(129, u"Input Select", d, 2, E), D(3048, u"Send Monitor State", 1, 1),
        D(2468, u"Master Tempo Clock Send", 1, 2), D(2473, u"Master Tempo Clock Sync MIDI", 1, 1),
        D(2469, u"Master Tempo Beat Tap", 1, 1), I(2471, u"Master Tempo Beat Tap Engaged", 1, 0, 0, 1, 0),
        F(2472, u"Master Tempo Beat Tap Idle Timer", 1, 4, -kBig, kBig, 0), D(2470, u"Master Tempo Tick", 1, 2),
        D(2476, u"Master Tempo Pitch Bend Up", 1, 2), D(2477, u"Master Tempo Pitch Bend Down", 1, 2),
        D(2056, u"Audio Recorder On", 1, 2), D(2055, u"Audio Recorder Cut", 1, 1), D(2057, u"Broadcasting On", 1, 2),
        I(2112, u"Auto X-Fade", 1, 4, 0, 2, 0), D(2113, u"Auto X-Fade Left", 1, 1), D(2114, u"Auto X-Fade Right", 1, 1),

        D(2176, u"Load Next", d, 1), D(2177, u"Load Prev", d, 1), D(2178, u"Unload", d, 1),
        D(2179, u"Preview Unload", 1, 1), D(2702, u"Forced Load Next", d, 1),
        D(2198, u"Load into Stopped Deck", 1, 1), D(2798, u"Analyze Loaded Track", d, 1),
        A(2187, u"Jog Touch", d, 1), F(2190, u"Hum Warning", d, 0, 0, 1, 0, E), D(2358, u"Deck Jump To Start", d, 1, E),
        D(2197, u"Deck Tempo Sync Master", d, 1), I(2400, u"Duplicate Deck", d + 1, 5, -1, d + 1, -1),
        D(2401, u"Duplicate Deck A", d, 1), D(2402, u"Duplicate Deck B", d, 1), D(2403, u"Duplicate Deck C", d, 1),
        D(2404, u"Duplicate Deck D", d, 1), I(2173, u"Track Info Display", d, 4, -kInt, kInt, 0),
        A(2240, u"Beat Tap", d, 0), A(2242, u"Beat Tap Engaged", d, 0), A(2293, u"Set to Master", d, 1),
        I(2294, u"Deck Phase Adjust", d, 5, -1, 1, 0), D(2237, u"Autogrid", d, 1), A(2238, u"BPM", d, 0),
        F(2239, u"BPM Quality", d, 4, 0, 1, 0), I(2241, u"Lock BPM", d, 2, 0, 1, 0), D(2258, u"BPM x2", d, 1),
        D(2259, u"BPM /2", d, 1), D(2254, u"Detect BPM", d, 1), D(2255, u"Phase from Master", d, 1),
        D(2248, u"Set Grid Marker", d, 1), D(2249, u"Delete Grid Marker", d, 1),
        F(2253, u"Move Grid Marker", d, 5, -1, 1, 0), D(2252, u"Beat Tick", d, 2), D(2588, u"Toggle Last Focus", 1, 1),
        A(2590, u"Load Loop Play State", d, 0), I(2548, u"Modifier #1", 1, 3, 0, 7, 0),
        I(2549, u"Modifier #2", 1, 3, 0, 7, 0), I(2550, u"Modifier #3", 1, 3, 0, 7, 0),
        I(2551, u"Modifier #4", 1, 3, 0, 7, 0), I(2552, u"Modifier #5", 1, 3, 0, 7, 0),
        I(2553, u"Modifier #6", 1, 3, 0, 7, 0), I(2554, u"Modifier #7", 1, 3, 0, 7, 0),
        I(2555, u"Modifier #8", 1, 3, 0, 7, 0),

        I(2591, u"Is Deck Loaded", d, 0, 0, 1, 0), D(2712, u"Monitor Deck PFL Mono", d, 0),
        D(2688, u"Monitor Deck PFL Left", d, 0), D(2689, u"Monitor Deck PFL Right", d, 0),
        D(2713, u"Monitor Deck AFL Mono", d, 0), D(2690, u"Monitor Deck AFL Left", d, 0),
        D(2691, u"Monitor Deck AFL Right", d, 0), D(2692, u"Monitor Mix Level Left", 1, 0),
        D(2693, u"Monitor Mix Level Right", 1, 0), D(2694, u"Master Level Left", 1, 0),
        D(2695, u"Master Level Right", 1, 0), D(2703, u"Master Level", 1, 0), D(2698, u"Record Level Left", 1, 0),
        D(2699, u"Record Level Right", 1, 0), I(2704, u"Master Clip", 1, 0, 0, 1, 0),
        I(2696, u"Master Clip Left", 1, 0, 0, 1, 0), I(2697, u"Master Clip Right", 1, 0, 0, 1, 0),
        I(2700, u"Record Clip Left", 1, 0, 0, 1, 0), I(2701, u"Record Clip Right", 1, 0, 0, 1, 0),
        D(2686, u"Input Level Left", 6, 0), D(2687, u"Input Level Right", 6, 0),
        D(2600, u"Soundcard Input Level Left", 4, 0), D(2601, u"Soundcard Input Level Right", 4, 0),
        I(2710, u"Charger Connected", 1, 0, 0, 1, 1), D(2705, u"Battery Meter", 1, 0), D(2706, u"CPU Meter", 1, 0),
        I(2711, u"Controller LED", 1, 0, 0, 2, 0), I(2707, u"Midi Activity LED", 1, 0, 0, 1, 0),
        I(2708, u"Audio LED", 1, 0, 0, 2, 1), I(2709, u"Recorder LED", 1, 0, 0, 1, 0),

        D(2748, u"Show Slider Values", 1, 2), D(2598, u"Eject CD1", 1, 1), D(2599, u"Eject CD2", 1, 1),
        D(2408, u"X-Fader Assign Left", d, 2), D(2409, u"X-Fader Assign Right", d, 2),
        I(3049, u"Multicore Support", 1, 2, 0, 1, 0), I(3050, u"Multicore: Reserve GUI Thread", 1, 2, 0, 1, 0),
        I(3051, u"Multicore: Optimized Processing", 1, 2, 0, 1, 1), D(2801, u"Reset Audio Device Settings", 1, 1),
        D(2802, u"Reset Audio Device Settings", 1, 1), I(2800, u"Swap Channels", 4, 1, 0, 3, 0),
        A(3068, u"Logger Log", 1, -1), A(3069, u"Logger Export", 1, -1),
        A(5129, u"Playback Mode Int/Rel/Abs", d, 1), D(5144, u"Calibrate", d, 1),
        I(5153, u"Assign Deck to Scratch Control", d, 3, -1, 3, -1, E), D(5154, u"Reset Tempo Offset", d, 1),
        I(5137, u"Scratch Monitor Timecode Ok", d, 0, 0, 1, 0, E), D(5131, u"Relative Mode Allowed", d, 2, E),
        D(5132, u"Absolute Mode Allowed", d, 2, E), D(8194, u"Cruise Mode", 1, 2), D(2125, u"Player Shuffle", 1, 2),
        D(2126, u"Player Loop", 1, 2), D(2580, u"Deck Mode CD", 1, 2), F(4162, u"Deck Zoom", d, 4, -1, 1, -0.75),
        D(3214, u"Save Collection", 1, 1), D(2410, u"Track Playtime reached threshold", d, 1),

        A(241, u"Deck Play", s, 3), A(237, u"Key Lock", s, 3), A(239, u"FX Enable", s, 3),
        A(238, u"Monitor Cue", s, 3), A(246, u"Unload", s, 3), A(248, u"Save Sample", s, 3),
        A(242, u"Slot Play Mode", sd, 0), D(244, u"Load From List", s, 1), A(245, u"Load From Deck", s, 3),
        A(247, u"Slot State", s, 3), A(249, u"Filter Amount", s, 3), A(250, u"Filter On/Off", s, 3),
        A(252, u"Gain", s, 3), A(251, u"Volume", s, 3), A(254, u"Seek Position", s, 3),
        D(255, u"Group Play", sd, 2, E), D(256, u"Group Trigger", sd, 7, E), A(257, u"Play Primary", s, 3),
        A(236, u"Play Secondary", s, 3), A(258, u"Retrigger Play", s, 3), A(259, u"Mute/Unmute", s, 3),
        A(260, u"Retrigger", s, 3), A(261, u"Pre Fader Level Left", s, 3), A(262, u"Pre Fader Level Right", s, 3),
        A(263, u"Copy From Loop Recorder", s, 3), A(264, u"Copy From Slot", s, 3), A(265, u"Slot Play Mode", s, 3),
        A(266, u"Slot Size x2", s, 3), A(267, u"Slot Size /2", s, 3), A(268, u"Slot Size Reset", s, 3),
        A(2000, u"Slot Size", s, 3), A(2001, u"Active Loop Size In Seconds", s, 3), A(269, u"Phase Sync", s, 3),
        A(274, u"Tempo Bend", s, 3), I(240, u"Show Extended Sample Slot Options", sd, 0, 0, 1, 0),

        D(280, u"Loop Recorder Record", 1, 2), I(283, u"Loop Recorder Play/Pause", 1, 2, 0, 1, 0),
        D(284, u"Loop Recorder Del", 1, 1), I(281, u"Loop Recorder Size", 1, 6, 0, 3, 0),
        I(285, u"Source Select", 1, 6, 0, 3, 0), F(282, u"Loop Recorder Dry/Wet", 1, 4, 0, 1, 0),
        F(286, u"BeatPosition", 1, 0, 0, 1, 0), D(287, u"Loop Recorder Undo/Redo", 1, 1),
        I(288, u"Undo State", 1, 0, 0, 2, 0), I(289, u"State", 1, 0, 0, 4, 0),
        F(295, u"Microphone Gain", 1, 4, 0, 1, 0), I(296, u"Microphone Routing", 1, 3, 0, 2, 0),
        I(297, u"Microphone Source", 1, 3, -1, 4, 4),
    };
}

// Compares addresses, so another control with the same id would not count as a member.
bool onList(ControlManager& c, const Control* control, int list)
{
    const auto& members = c.listMembers(list);
    return std::find(members.begin(), members.end(), control) != members.end();
}

// Brings int and float values to one type, so that one comparison serves both.
double number(const ControlValue& v) { return v.toDouble(); }

// Converted to UTF-8 so that names compare with plain literals and a failed check prints them
// readably.
std::string text(const Hcy::GP::String& s) { return Hcy::GP::toUtf8(s); }

} // namespace

// Finds the first row's id among the controls and from there expects the rows without a gap. One
// control too many or too few shifts all that follow, which is why the id check ends the test at
// the first mismatch.
TEST(AppControls, EveryRowRegisteredInOrderWithItsNameChannelsKindListAndRange)
{
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    const std::vector<Expected> rows = expectedRows();
    // The rows follow each other in registration order, after the engine's.
    size_t at = 0;
    while (at < c.controlCount() && c.controlAt(at)->id() != rows.front().id) ++at;
    // Without the first id the search has run to the end, and there is nothing to compare.
    ASSERT_LT(at, c.controlCount());
    for (const Expected& row : rows) {
        // Adds the row's id to each failure message, as the checks inside the loop are the same
        // for every row.
        SCOPED_TRACE(row.id);
        // Guards the access below when the manager holds fewer controls than the table has rows.
        ASSERT_LT(at, c.controlCount());
        Control* control = c.controlAt(at++);
        ASSERT_EQ(control->id(), row.id);
        // Lookup by id and position in the list must lead to the same object.
        EXPECT_EQ(control, c.control(row.id));
        EXPECT_EQ(text(control->name()), text(row.name));
        EXPECT_EQ(control->channelCount(), row.channels);
        if (row.form == 'a') {
            // The cast proves that the control is an adapter; its mapping must then be the very
            // object the manager holds for the connection group. Kind, list and range are skipped
            // for it.
            auto* adapter = dynamic_cast<ControlAdapter*>(control);
            ASSERT_NE(adapter, nullptr);
            EXPECT_EQ(adapter->mapping(), c.mapping(row.kind)) << "connection group " << row.kind;
            continue;
        }
        EXPECT_FALSE(control->isAdapter());
        EXPECT_EQ(control->kind(), row.kind);
        EXPECT_TRUE(onList(c, control, row.list));
        // The lists are 0 and 1, so 1 - list is the other one: a control must not be dispatched by
        // both threads' passes.
        EXPECT_FALSE(onList(c, control, 1 - row.list));
        // Checked apart from the numbers, because an int 1 and a float 1.0 would be equal after
        // the conversion below.
        const int type = row.form == 'f' ? ControlValue::Float : ControlValue::Int;
        EXPECT_EQ(control->minValue().type, type);
        EXPECT_EQ(control->defaultValue().type, type);
        // Both sides are rounded to float, the precision of a float control, so that a bound such
        // as 1e30 compares equal.
        EXPECT_FLOAT_EQ(float(number(control->minValue())), float(row.minimum));
        EXPECT_FLOAT_EQ(float(number(control->maxValue())), float(row.maximum));
        EXPECT_FLOAT_EQ(float(number(control->defaultValue())), float(row.defaultValue));
    }
}

TEST(AppControls, LabelsChannelNamesAndFlags)
{
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    // The key is the control's value, not a position in a list of labels, so -1 is a valid key for
    // ranges that start there.
    auto label = [&](int32_t id, int32_t key) { return text(c.control(id)->labelText(key)); };

    // Channel 5 of a slot control is sample deck 2, slot 2.
    for (int32_t id : {241, 246, 248, 244, 245, 247, 252, 251, 249, 250, 254, 257, 236, 259, 260, 261, 262, 263, 264,
                       265, 266, 267, 268, 2000, 269, 239, 238, 258, 274}) {
        // Slots are numbered through all sample decks, four to a deck: 5 = 1 * 4 + 1 is the second
        // slot of the second deck, and 15 = 3 * 4 + 3 the last slot of the last.
        EXPECT_EQ(text(c.control(id)->channelName(5)), "Sample Deck 2 Slot 2") << id;
        EXPECT_EQ(text(c.control(id)->channelName(15)), "Sample Deck 4 Slot 4") << id;
        EXPECT_FALSE(c.control(id)->isMultiChannel()) << id << " follows the first channel, not the focus";
    }
    // These have one channel per sample deck instead of one per slot, so channel 2 is the third
    // deck, named by letter.
    for (int32_t id : {242, 255, 256}) EXPECT_EQ(text(c.control(id)->channelName(2)), "Sample Deck C") << id;
    EXPECT_TRUE(c.control(2001)->isMultiChannel());
    EXPECT_NE(text(c.control(2001)->channelName(5)), "Sample Deck 2 Slot 2") << "no slot names of its own";
    EXPECT_TRUE(c.control(2402)->isMultiChannel()) << "deck controls keep the focus";

    // The labels are checked by samples, with the lowest and highest values preferred where a
    // range starts below zero.
    EXPECT_EQ(label(274, -1), "Down");
    EXPECT_EQ(label(274, 1), "Up");
    EXPECT_EQ(label(245, -1), "-");
    EXPECT_EQ(label(245, 3), "Deck D");
    EXPECT_EQ(label(242, 0), "One-Shot");
    EXPECT_EQ(label(265, 1), "Looped");
    EXPECT_EQ(label(247, 2), "Playing");
    EXPECT_EQ(label(285, 3), "Aux");
    // The label is the size shown to the user and the key only its step: step 2 reads "16".
    EXPECT_EQ(label(281, 2), "16");
    EXPECT_EQ(label(289, 4), "Overdub Recording");
    EXPECT_EQ(label(288, 2), "Redo");
    EXPECT_EQ(label(5129, 2), "Internal Mode");
    EXPECT_EQ(label(5129, 0), "Absolute Mode");
    EXPECT_EQ(label(5153, -1), "No Input");
    EXPECT_EQ(label(5153, 2), "Input Channel C");
    EXPECT_EQ(label(9, 0), "Deck A");
    EXPECT_EQ(label(9, 3), "Deck D");
    // The two focus controls are laid out differently: control 9 has one channel and the deck as
    // its value, control 15 has a channel per deck and the focus type as its value.
    EXPECT_EQ(text(c.control(15)->channelName(1)), "Deck B");
    EXPECT_EQ(label(15, 2), "Focus Type 2");
    EXPECT_EQ(label(2294, -1), "decrease");
    EXPECT_EQ(label(2294, 0), "---");
    // The lock switch is of the same kind as the crossfader switch below, yet lacks the flag, so
    // the flag does not follow from the kind alone.
    EXPECT_FALSE(c.control(2241)->testFlag(2));
    EXPECT_TRUE(c.control(2408)->testFlag(2)) << "another switch keeps its hold mode";
    // The tempo bend carries the release flag, the slot play mode does not, although both are
    // adapters of the same connection group.
    EXPECT_TRUE(c.control(274)->releaseFlag());
    EXPECT_FALSE(c.control(265)->releaseFlag());

    // The loop recorder's size is dispatched before its record switch.
    const auto& links = c.control(280)->attachments();
    // In the table the record switch comes before the size, so the order is carried by this link
    // between the two controls and not by their places.
    EXPECT_NE(std::find(links.begin(), links.end(), c.control(281)), links.end());
}

// Writes the value a control already has. The play mode per sample deck still marks its widgets as
// changed, while the one per slot treats the set as no change.
TEST(AppControls, PerDeckSlotPlayModeNotifiesEverySetAndPerSlotOnlyChanges)
{
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    Control& perDeck = *c.control(242);
    Control& perSlot = *c.control(265);
    // Lets the changes pending from construction run first, and then the marks on channel 1 are
    // wiped, so only the two sets below can leave a mark.
    c.updateControls(0);
    for (Control* control : {&perDeck, &perSlot}) control->clearChangedBits(1, Control::kAllChangeBits);
    perDeck.setValue(1, perDeck.currentValue(1), true);
    perSlot.setValue(1, perSlot.currentValue(1), true);
    EXPECT_TRUE(perDeck.testChanged(1, ControlChange::Widget));
    EXPECT_FALSE(perSlot.testChanged(1, ControlChange::Widget));
}

// A deck accepts only its own number as scratch input, although the control's range is -1 to 3.
// The crossfader part reads the switches right after construction, before any pass.
TEST(AppControls, EachDeckStaysOnItsOwnScratchInputAndStartsOnTheLeftOrRight)
{
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    Control& assign = *c.control(5153);
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(assign.currentValue(deck).toInt(), deck);
    // All but deck 2's own number. -1, "No Input", lies within the range and is refused like the
    // others.
    for (int32_t refused : {0, 1, 3, -1}) {
        EXPECT_FALSE(assign.setValue(2, ControlValue::fromInt(refused), true)) << refused;
        EXPECT_EQ(assign.currentValue(2).toInt(), 2);
    }
    assign.setValue(2, ControlValue::fromInt(-1), true);
    // The deck is still on 2, so true says that the value is allowed, not that it changed.
    EXPECT_TRUE(assign.setValue(2, ControlValue::fromInt(2), true));
    EXPECT_EQ(text(assign.labelText(0)), "Input Channel A") << "the labels stay for display";

    // Deck 0 has the left switch on, deck 1 the right one, and decks 2 and 3 have neither.
    for (int32_t deck = 0; deck < 4; ++deck) {
        EXPECT_EQ(c.control(2408)->currentValue(deck).toInt(), deck == 0 ? 1 : 0) << deck;
        EXPECT_EQ(c.control(2409)->currentValue(deck).toInt(), deck == 1 ? 1 : 0) << deck;
    }
}

// Follows the switches down to the files on disk: on opens one, a cut opens a second while
// recording goes on, and off ends it.
TEST(AppControls, RecorderOnAndCutDriveTheApplicationsMixRecorder)
{
    // Declared before the application and so removed after it, when the recorder no longer needs
    // the folder.
    TestSupport::TempDir dir;
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    MixRecording& recording = app.mixRecording();
    // The folder is set before anything is recorded, so that the files land in the temporary
    // directory. The path ends with a slash.
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    // The same 100 that the blocks below use as their rate.
    ASSERT_TRUE(recording.prepare(100));
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        // A directory is listed in no particular order; sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
        return names;
    };
    c.updateControls(0);
    // Neither preparing nor a pass without a press may create a file.
    ASSERT_TRUE(files().empty());

    c.control(2056)->setValue(0, ControlValue::fromInt(1), true);
    c.updateControls(0);
    EXPECT_TRUE(recording.recorder().isRecording());
    ASSERT_EQ(files().size(), 1u);
    // Silent blocks are enough, as the test counts files and does not look at their content. They
    // go through the recorder before the cut, so the first file is not cut straight after it was
    // opened.
    AudioWavePair block;
    block.setRateAndResize(100, 100);
    block.clear(100);
    for (int i = 0; i < 3; ++i) {
        recording.recorder().push(block);
        // Called by hand after each push, so what was handed over is dealt with on this thread
        // before the cut.
        recording.recorder().process();
    }
    c.control(2055)->setValue(0, ControlValue::fromInt(1), true);
    c.updateControls(0);
    EXPECT_EQ(files().size(), 2u) << "a cut continues in a new file";
    EXPECT_TRUE(recording.recorder().isRecording());
    c.control(2056)->setValue(0, ControlValue::fromInt(0), true);
    c.updateControls(0);
    EXPECT_FALSE(recording.recorder().isRecording());
}

// Uses the mixer deck that the application builds for itself, so it shows that the deck's handlers
// are connected and its channels are ready to load.
TEST(AppControls, TheApplicationsOwnMixerDeckAnswersItsRowsAndTakesItsChannelsUnloads)
{
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    // Null if the application had another kind of deck behind the interface; the assertion then
    // stops the test before the pointer is used.
    auto* deck = dynamic_cast<MixerDeck*>(app.mixerDeck());
    ASSERT_NE(deck, nullptr);
    // The rows whose behaviour is the mixer deck's have its handlers.
    for (int32_t id : {129, 2252, 255, 256, 280, 281, 282, 283, 284, 285, 287, 295, 2302, 2295, 2296})
        EXPECT_TRUE(c.control(id)->hasCallback()) << id;
    // Beat position, undo state and recorder state are values to be shown, and the microphone's
    // routing and source are plain settings; none of them has a handler.
    for (int32_t id : {286, 288, 289, 296, 297}) EXPECT_FALSE(c.control(id)->hasCallback()) << id;
    // The upper bound is included, so the preview player is checked along with the decks.
    for (int32_t i = 0; i <= MixerDeck::kPreviewIndex; ++i)
        EXPECT_TRUE(static_cast<MixerDeckChannel*>(deck->getChannel(i))->hasLoadThread()) << i;

    // The first GUI pass puts deck A on the left and deck B on the right.
    c.updateControls(ControlManager::kUIList);
    EXPECT_EQ(deck->getChannel(0)->crossfaderSide(), MixerDeckChannelInterface::CrossfaderLeft);
    EXPECT_EQ(deck->getChannel(1)->crossfaderSide(), MixerDeckChannelInterface::CrossfaderRight);
    EXPECT_EQ(deck->getChannel(2)->crossfaderSide(), MixerDeckChannelInterface::CrossfaderNone);
}
