// The engine control table as the engine registers it at construction,
// checked row by row against a transcription of the table: id, name, update
// list, channels, kind, range and default, step, adapter command and map,
// handler and change callback; then the steps after the registrations
// (special values, modes, names, flags, labels, value texts, links) and the
// behaviour bound here (the per-block sync step and the two change
// callbacks).
#include "Base/Audio/Mixer/EngineControlTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Utils/GlobalConfig.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"

namespace {

using namespace EngineTest;

// One row as the table gives it. Channels: "1", "D" (decks), "D+P" (decks
// and preview), "F" (FX units), "4" (input pairs). Handler: '-' none, 'H' a
// handler of the row, 'C' a change callback beside it.
struct GoldenRow {
    // Key of the row: the test looks the control up by this id and also by the row's position, so
    // an id may stand in the table once only. Names may repeat: "Deck Play" is both 100, for the
    // decks, and 210, a single channel.
    int32_t id;
    const char* name;
    // 'E' is compared with the manager's audio list; any other letter, in practice 'G', with its
    // UI list.
    char list;
    const char* channels;
    int32_t kind;
    // Text form read by parseRange(). The word in front sets the value type as well as the
    // numbers, so "int 0..1, 0" and "float 0..1, 0" are different expectations.
    const char* range;
    int32_t commandKey; // -1: not an adapter
    // Index of the channel map an adapter uses to find the owner of a channel, or -1 for a row
    // that is not an adapter. The forwarding test shows 0 for track decks, 1 for mixer channels, 2
    // for the preview player, 3 for sample slots and 4 for global values.
    int32_t map;
    // Expected displayStep(). Zero is a real expectation too: the row test compares it for each
    // row, it does not skip it.
    float step;
    char handler;
};

// Order is part of the expectation: entry i is compared with the i-th registered control and with
// entry i of EngineControlTable::kRows. A new row therefore goes in at the same place in both
// tables, and the count of 154 and the group boundary checks change with it.
const GoldenRow kGolden[] = {
    {64, "Master Tempo", 'E', "1", 4, "float 40..300, 120", -1, -1, 0.0f, '-'},
    {69, "Master Tempo Select", 'E', "1", 3, "int -1..3, -1", -1, -1, 0.0f, 'H'},
    {70, "Master Tempo Slave", 'E', "1", 2, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {72, "Phase Sync", 'E', "1", 1, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {63, "Master Clock Phase", 'E', "1", 4, "float -0.5..0.5, 0", -1, -1, 0.04f, '-'},
    {67, "Master Tempo Phase Monitor", 'E', "1", 0, "float -0.5..0.5, 0", -1, -1, 0.0f, '-'},
    {62, "Clock Int/Ext", 'E', "1", 6, "int 2..3, 3", -1, -1, 0.0f, 'H'},
    {60, "Auto Master Mode", 'E', "1", 2, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {71, "Master Tempo Pitch Bend", 'E', "1", 4, "float -0.5..0.5, 0", -1, -1, 0.04f, '-'},
    {6, "Master Volume", 'E', "1", 4, "float 0..1, 0.75", -1, -1, 0.0f, 'H'},
    {10, "Master Balance", 'E', "1", 4, "float -1..1, 0", -1, -1, 0.04f, 'H'},
    {7, "Limiter", 'E', "1", 2, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {11, "Auto Gain", 'E', "1", 2, "int 0..1, 1", -1, -1, 0.0f, '-'},
    {29, "Audio Recorder Gain", 'E', "1", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {8, "Monitor Volume", 'E', "1", 4, "float 0..1, 0.75", -1, -1, 0.0f, 'H'},
    {17, "Monitor Mix", 'E', "1", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {5, "X-Fader", 'E', "1", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {14, "X-Fader Curve", 'E', "1", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {19, "Tempo Range", 'E', "D", 6, "int 0..13, 3", -1, -1, 0.0f, 'H'},
    {21, "Tempo Range Value", 'E', "D", 4, "float 0..1, 0.08", -1, -1, 0.0f, '-'},
    {100, "Deck Play", 'E', "D", 2, "int 0..1, 0", 6, 0, 0.0f, '-'},
    {135, "Play/Pause", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {210, "Deck Play", 'E', "1", 2, "int 0..1, 0", 6, 2, 0.0f, '-'},
    {211, "Seek Position", 'E', "1", 4, "float 0..1, 0", 57, 2, 0.0f, '-'},
    {137, "Tempo", 'E', "D", 4, "float -100..100, 1.0", 10, 0, 0.0f, '-'},
    {123, "Tempo Fader", 'E', "D", 4, "float -1..1, 0", -1, -1, 0.04f, 'H'},
    {126, "Tempo Fader Enabled", 'E', "D", 2, "int 0..1, 1", -1, -1, 0.0f, '-'},
    {102, "Volume Fader", 'E', "D", 4, "float 0..1, 1.0", -1, -1, 0.0f, '-'},
    {117, "Gain", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {103, "Seek Position", 'E', "D", 4, "float 0..1, 0", 57, 0, 0.0f, '-'},
    {132, "Started Timestamp", 'E', "D", 4, "float unbounded, -1.0", 53, 1, 0.04f, 'C'},
    {133, "Started Trigger", 'E', "D", 5, "int -1..1, 0", 54, 1, 0.0f, '-'},
    {75, "Mixer Mode", 'G', "1", 3, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {31, "EQ Mode", 'G', "1", 6, "int 0..3, 2", -1, -1, 0.0f, 'H'},
    {301, "EQ Low", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {316, "EQ Mid Low", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {302, "EQ Mid", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {303, "EQ High", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {304, "EQ Low Kill", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {305, "EQ Mid Kill", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {307, "EQ Mid Low Kill", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {306, "EQ High Kill", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {320, "Filter", 'E', "D", 4, "float 0..1, 0.5", -1, -1, 0.04f, 'H'},
    {319, "Filter On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {30, "Filter Mode", 'G', "1", 6, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {327, "4 FX Units", 'E', "1", 3, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {325, "Effect Routing", 'E', "F", 3, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {321, "Effect Unit 1 On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {322, "Effect Unit 2 On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {338, "Effect Unit 3 On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {339, "Effect Unit 4 On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {348, "Deck Effect On", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {323, "Effect LFO Reset", 'E', "1", 1, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {326, "FX Store Preset", 'G', "F", 1, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {328, "FX Restore Preset on Switch", 'G', "1", 2, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {335, "FX Panel Mode", 'E', "F", 3, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {329, "Effect Select", 'G', "F", 6, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {330, "Effect 1 Select", 'G', "F", 6, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {331, "Effect 2 Select", 'G', "F", 6, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {332, "Effect 3 Select", 'G', "F", 6, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {340, "Effect Param 3", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {341, "Effect Param 2", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {342, "Effect Param 1", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {343, "Dry/Wet Single", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {344, "Effect Button 2", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {345, "Effect Button 1", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {346, "Effect Param Reset", 'E', "F", 1, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {347, "Effect On", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {360, "Dry/Wet Group", 'E', "F", 4, "float 0..1, 1.0", -1, -1, 0.0f, 'H'},
    {350, "Effect 1 Amount", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {351, "Effect 2 Amount", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {352, "Effect 3 Amount", 'E', "F", 4, "float 0..1, 0", -1, -1, 0.0f, 'H'},
    {353, "Effect 1 On", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {354, "Effect 2 On", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {355, "Effect 3 On", 'E', "F", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {399, "Fx Button Checker (dummy)", 'G', "1", 3, "int 0..0, 0", -1, -1, 0.0f, 'H'},
    {105, "Deck Mute", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {119, "Monitor Cue", 'E', "D", 2, "int 0..1, 0", 65, 1, 0.0f, '-'},
    {127, "Deck Balance", 'E', "D", 4, "float -1..1, 0", -1, -1, 0.04f, 'H'},
    {2316, "Jump Into Active Loop", 'E', "D", 1, "int 0..1, 0", 34, 0, 0.0f, '-'},
    {2311, "Snap Mode", 'G', "1", 2, "int 0..1, 1", -1, -1, 0.0f, 'H'},
    {2314, "Snap Mode Wavedisplay", 'G', "1", 2, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {2313, "Quant On", 'G', "1", 2, "int 0..1, 0", 37, 4, 0.0f, '-'},
    {206, "Cue", 'E', "D", 2, "int 0..1, 0", 42, 0, 0.0f, '-'},
    {200, "Jump to active Cue Point (direct)", 'E', "D", 1, "int 0..1, 0", 40, 0, 0.0f, '-'},
    {209, "Jump to active Cue Point (quantized)", 'E', "D", 1, "int 0..1, 0", 41, 0, 0.0f, '-'},
    {205, "Start Pos On Cue", 'E', "D", 0, "int 0..1, 0", 35, 0, 0.0f, '-'},
    {204, "Cup (Cue Play)", 'E', "D", 2, "int 0..1, 0", 43, 0, 0.0f, '-'},
    {2330, "Cup Mode", 'E', "1", 2, "int 0..1, 1", 44, 4, 0.0f, '-'},
    {2392, "Loop In/Set Cue", 'E', "D", 1, "int 0..1, 0", 25, 0, 0.0f, '-'},
    {213, "Cue Set + Store", 'E', "D", 1, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {2393, "Loop Out", 'E', "D", 1, "int 0..1, 0", 26, 0, 0.0f, '-'},
    {202, "Loop Active", 'E', "D", 2, "int 0..1, 0", 27, 0, 0.0f, '-'},
    {2189, "Loop Set", 'E', "D", 1, "int 0..1, 0", 30, 0, 0.0f, '-'},
    {2196, "Loop Size", 'E', "D", 3, "int 0..10, 7", 31, 0, 0.0f, '-'},
    {208, "Set Loop Size in Beats", 'E', "D", 5, "float 0..256, 0", 32, 0, 0.0f, '-'},
    {2306, "Next/Prev Cue/Loop", 'E', "D", 3, "int -1..1, 0", -1, -1, 0.0f, 'H'},
    {2307, "Select Cue Point", 'E', "D", 3, "int -1..2147483647, 0", 38, 0, 0.0f, '-'},
    {2308, "Store Cue/Loop", 'G', "D", 1, "int 0..1, 0", 45, 0, 0.0f, '-'},
    {2309, "Delete Cue/Loop", 'G', "D", 1, "int 0..1, 0", 46, 0, 0.0f, '-'},
    {2327, "Cue Type", 'G', "D", 6, "int -1..5, 0", -1, -1, 0.0f, 'H'},
    {2312, "Jump to selected Cue Point", 'E', "D", 1, "int 0..1, 0", 39, 0, 0.0f, '-'},
    {2315, "Map Hotcue", 'G', "D", 2, "int 0..1, 0", 59, 0, 0.0f, '-'},
    {2329, "Assign Hotcue", 'G', "D", 3, "int -1..7, -1", 60, 0, 0.0f, '-'},
    {2331, "Delete Hotcue", 'G', "D", 3, "int -1..7, -1", 61, 0, 0.0f, '-'},
    {2328, "Select/Set+Store Hotcue", 'E', "D", 3, "int -1..7, -1", 62, 0, 0.0f, '-'},
    {2332, "Store Act. Cue As Hotcue", 'G', "D", 3, "int -1..7, -1", 63, 0, 0.0f, '-'},
    {2317, "Loop Size + Set", 'E', "D", 3, "int -1..10, -1", -1, -1, 0.0f, 'H'},
    {2318, "Backward Loop Size + Set", 'E', "D", 3, "int -1..10, -1", -1, -1, 0.0f, 'H'},
    {203, "Is In Active Loop", 'E', "D", 0, "int 0..1, 0", 28, 0, 0.0f, '-'},
    {2333, "Hotcue1 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2334, "Hotcue2 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2335, "Hotcue3 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2336, "Hotcue4 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2337, "Hotcue5 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2338, "Hotcue6 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2339, "Hotcue7 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2340, "Hotcue8 State", 'G', "D", 0, "int -1..5, -1", -1, -1, 0.0f, '-'},
    {2351, "Cue/Loop Move", 'E', "D", 3, "int -1..1, 0", -1, -1, 0.0f, 'H'},
    {2352, "Cue/Loop Move", 'E', "D", 5, "float -128..128, 0", 47, 0, 0.0f, '-'},
    {2391, "Cue/Loop Move Mode", 'E', "D", 6, "int 0..3, 0", 48, 0, 0.0f, '-'},
    {2372, "Cue/Loop Move Size", 'E', "D", 3, "int 0..12, 0", 49, 0, 0.0f, '-'},
    {2379, "Beatjump", 'E', "D", 3, "int -13..13, 0", -1, -1, 0.0f, 'H'},
    {2182, "Beatjump", 'E', "D", 5, "float unbounded, 0", 50, 0, 0.0f, '-'},
    {2183, "Beatjump Stay In Loop", 'E', "D", 5, "float unbounded, 0", 51, 0, 0.0f, '-'},
    {109, "Deck Reverse", 'E', "D", 2, "int 0..1, 0", -1, -1, 0.0f, 'H'},
    {124, "Phase Sync", 'E', "D", 1, "int 0..1, 0", 19, 0, 0.0f, '-'},
    {122, "Tempo Sync", 'E', "D", 1, "int 0..1, 0", 20, 1, 0.0f, '-'},
    {125, "Beat Sync", 'E', "D", 2, "int 0..1, 0", 1, 1, 0.0f, 'C'},
    {134, "Sync State", 'E', "D", 0, "int 0..2, 0", 0, 1, 0.0f, '-'},
    {136, "Sync (dummy)", 'E', "1", 3, "int 0..0, 0", -1, -1, 0.0f, 'H'},
    {138, "Reset Sync Factor (internal)", 'E', "D", 1, "int 0..1, 0", 29, 1, 0.0f, '-'},
    {121, "Scratch", 'E', "D", 4, "float -16..16, 0", 15, 1, 0.0f, '-'},
    {120, "Jog Turn", 'E', "D", 4, "float -16..16, 0", 17, 1, 0.0f, '-'},
    {405, "Key On", 'G', "D", 2, "int 0..1, 0", 22, 0, 0.0f, '-'},
    {400, "Key Lock", 'G', "D", 2, "int 0..1, 0", 23, 0, 0.0f, '-'},
    {402, "Key", 'G', "D", 4, "float -1..1, 0", 24, 0, 0.04f, '-'},
    {404, "Tempo Bend (stepless)", 'E', "D", 4, "float -1..1, 0", 11, 0, 0.04f, '-'},
    {406, "Tempo Bend", 'E', "D", 3, "int -1..1, 0", 12, 1, 0.0f, '-'},
    {512, "Phase Monitor", 'E', "D+P", 0, "float -0.5..0.5, 0", -1, -1, 0.0f, '-'},
    {513, "Beat Phase Monitor", 'E', "D", 0, "float -0.5..0.5, 0", -1, -1, 0.0f, '-'},
    {521, "Track End Warning Time", 'G', "1", 4, "float 0..10000, 0", 103, 4, 0.0f, '-'},
    {520, "Track End Warning", 'G', "D", 0, "int 0..1, 0", 58, 0, 0.0f, '-'},
    {217, "Deck Scratch Position Offset", 'E', "D", 4, "float unbounded, 0", -1, -1, 0.04f, '-'},
    {219, "Deck Scratch Position", 'E', "D", 4, "float unbounded, 0", -1, -1, 0.04f, '-'},
    {220, "Deck Scratch Pitch", 'E', "D", 4, "float -16..16, 0", -1, -1, 0.04f, 'H'},
    {221, "Deck Scratch Pitch AVG", 'E', "D", 4, "float -16..16, 0", -1, -1, 0.04f, '-'},
    {218, "Deck Scratch Pitch Stable", 'E', "D", 4, "float -16..16, 0", -1, -1, 0.04f, '-'},
    {222, "Deck Scratch Dust Warning", 'E', "D", 0, "float 0..1, 0", -1, -1, 0.0f, '-'},
    {223, "Deck Scratch Pitch AVG for KeyLock", 'E', "D", 4, "float -16..16, 0", -1, -1, 0.04f, '-'},
    {224, "Deck Scratch Rescue", 'E', "D", 0, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {216, "Deck Scratch HugeSkipping", 'E', "D", 0, "int 0..1, 0", -1, -1, 0.0f, '-'},
    {76, "Audio Interface Input State", 'G', "4", 3, "int -1..1, -1", -1, -1, 0.0f, '-'},
    {225, "Jog Scratch + Tempo Bend", 'E', "D", 4, "float -1..1, 0", -1, -1, 0.04f, 'H'},
};

// The mapped commands behind the adapters: key, identifier, name, kind, range.
struct GoldenCommand {
    // Looked up through findConnection(), and also what the command returns as its id(). Unlike
    // the rows above, these entries are found by key, so their order carries no meaning.
    int32_t key;
    const char* identifier;
    const char* name;
    int32_t kind;
    const char* range;
};

// Holds an entry for the command of each adapter row in kGolden, and a test below insists on that.
// Name, kind and range are repeated on purpose: an adapter shows its command's definition, so for
// example key 31 and row 2196 must both say "Loop Size", kind 3, "int 0..10, 7".
const GoldenCommand kCommands[] = {
    {0, "MC_ID_DECK_SYNC_STATE", "Sync State", 0, "int 0..2, 0"},
    {1, "MC_ID_DECK_TEMPO_SYNC_SLAVE", "Beat Sync", 2, "int 0..1, 0"},
    {6, "MC_ID_DECK_PLAY", "Deck Play", 2, "int 0..1, 0"},
    {10, "MC_ID_DECK_TEMPO", "Tempo", 4, "float -100..100, 1.0"},
    {11, "MC_ID_DECK_TEMPO_BEND", "Tempo Bend (stepless)", 4, "float -1..1, 0"},
    {12, "MC_ID_DECK_TEMPO_BEND_FWD_BACK", "Tempo Bend", 3, "int -1..1, 0"},
    {15, "MC_ID_DECK_SCRATCH_EXTERNAL", "Scratch", 4, "float -16..16, 0"},
    {17, "MC_ID_DECK_JOG_TURN", "Jog Turn", 4, "float -16..16, 0"},
    {19, "MC_ID_DECK_PHASE_SYNC", "Phase Sync", 1, "int 0..1, 0"},
    {20, "MC_ID_DECK_MATCH_TEMPO", "Tempo Sync", 1, "int 0..1, 0"},
    {22, "MC_ID_DECK_TIME_STRETCH_MATCH", "Key On", 2, "int 0..1, 0"},
    {23, "MC_ID_DECK_TIME_STRETCH_ON", "Key Lock", 2, "int 0..1, 0"},
    {24, "MC_ID_DECK_KEY", "Key", 4, "float -1..1, 0"},
    {25, "MC_ID_DECK_CUE_POINT_SET_IN", "Loop In/Set Cue", 1, "int 0..1, 0"},
    {26, "MC_ID_DECK_CUE_POINT_SET_OUT", "Loop Out", 1, "int 0..1, 0"},
    {27, "MC_ID_DECK_CUE_LOOP_ACTIVE", "Loop Active", 2, "int 0..1, 0"},
    {28, "MC_ID_DECK_IS_IN_ACTIVE_LOOP", "Is In Active Loop", 0, "int 0..1, 0"},
    {29, "MC_ID_DECK_RESET_SYNC_FACTOR", "Reset Sync Factor (internal)", 1, "int 0..1, 0"},
    {30, "MC_ID_DECK_SET_FAST_LOOP", "Loop Set", 1, "int 0..1, 0"},
    {31, "MC_ID_DECK_FAST_LOOP_MODE", "Loop Size", 3, "int 0..10, 7"},
    {32, "MC_ID_DECK_CUE_SET_LOOPSIZE_BEATS", "Set Loop Size in Beats", 5, "float 0..256, 0"},
    {34, "MC_ID_DECK_JUMP_INTO_ACTIVE_LOOP", "Jump Into Active Loop", 1, "int 0..1, 0"},
    {35, "MC_ID_DECK_START_POS_IS_CUE", "Start Pos On Cue", 0, "int 0..1, 0"},
    {37, "MC_ID_DECK_QUANT", "Quant On", 2, "int 0..1, 0"},
    {38, "MC_ID_DECK_CUE_SELECT", "Select Cue Point", 3, "int -1..2147483647, 0"},
    {39, "MC_ID_DECK_CUE_SELECT_JUMP", "Jump to selected Cue Point", 1, "int 0..1, 0"},
    {40, "MC_ID_DECK_JUMP_TO_ACTIVE_CUE_DIRECT", "Jump to active Cue Point (direct)", 1, "int 0..1, 0"},
    {41, "MC_ID_DECK_JUMP_TO_ACTIVE_CUE_QUANT", "Jump to active Cue Point (quantized)", 1, "int 0..1, 0"},
    {42, "MC_ID_DECK_CUE_SET_CUE", "Cue", 2, "int 0..1, 0"},
    {43, "MC_ID_DECK_CUE_PLAY", "Cup (Cue Play)", 2, "int 0..1, 0"},
    {44, "MC_ID_DECK_CUP_MODE", "Cup Mode", 2, "int 0..1, 1"},
    {45, "MC_ID_DECK_CUE_STORE", "Store Cue/Loop", 1, "int 0..1, 0"},
    {46, "MC_ID_DECK_CUE_DELETE", "Delete Cue/Loop", 1, "int 0..1, 0"},
    {47, "MC_ID_DECK_CUE_MOVE", "Cue/Loop Move", 5, "float -128..128, 0"},
    {48, "MC_ID_DECK_CUE_MOVE_MODE", "Cue/Loop Move Mode", 6, "int 0..3, 0"},
    {49, "MC_ID_DECK_CUE_QUANTIZATION", "Cue/Loop Move Size", 3, "int 0..12, 0"},
    {50, "MC_ID_DECK_CUE_BEATJUMP", "Beatjump", 5, "float unbounded, 0"},
    {51, "MC_ID_DECK_CUE_BEATJUMP_STAY_IN_LOOP", "Beatjump Stay In Loop", 5, "float unbounded, 0"},
    {53, "MC_ID_DECK_STARTED_TIMESTAMP", "Started Timestamp", 4, "float unbounded, -1.0"},
    {54, "MC_ID_DECK_RESET_START_TIMESTAMP", "Started Trigger", 5, "int -1..1, 0"},
    {57, "MC_ID_DECK_SEEK", "Seek Position", 4, "float 0..1, 0"},
    {58, "MC_ID_DECK_TRACK_END_WARNING", "Track End Warning", 0, "int 0..1, 0"},
    {59, "MC_ID_DECK_MAP_HOTCUE", "Map Hotcue", 2, "int 0..1, 0"},
    {60, "MC_ID_DECK_ASSIGN_HOTCUE", "Assign Hotcue", 3, "int -1..7, -1"},
    {61, "MC_ID_DECK_DELETE_HOTCUE", "Delete Hotcue", 3, "int -1..7, -1"},
    {62, "MC_ID_DECK_SELECT_HOTCUE", "Select/Set+Store Hotcue", 3, "int -1..7, -1"},
    {63, "MC_ID_DECK_STORE_CUE_AS_HOTCUE", "Store Act. Cue As Hotcue", 3, "int -1..7, -1"},
    {65, "MC_ID_MIXER_CUE", "Monitor Cue", 2, "int 0..1, 0"},
    {103, "MC_ID_GLOBAL_TRACK_END_WARNING_TIME", "Track End Warning Time", 4, "float 0..10000, 0"},
};

// The three values of a range text, all of the type named by its first word.
struct Range {
    ControlValue minimum, maximum, defaultValue;
};

// "int -1..3, -1", "float 40..300, 120", "float unbounded, -1.0".
Range parseRange(const std::string& text)
{
    // rfind with start position 0 can match only at the front, which makes this a "starts with"
    // test. Text without the float prefix is taken as int without a further check.
    const bool isFloat = text.rfind("float ", 0) == 0;
    // Skips the type word and its blank: 6 characters for "float ", 4 for "int ". "int -1..3, -1"
    // leaves "-1..3, -1", which splits at the comma into bounds "-1..3" and default "-1".
    const std::string body = text.substr(isFloat ? 6 : 4);
    const size_t comma = body.find(", ");
    const std::string bounds = body.substr(0, comma);
    const std::string def = body.substr(comma + 2);
    // Numbers are read as double and converted here. A double holds 2147483647, the upper bound of
    // "Select Cue Point", exactly, so that int limit survives the detour.
    auto make = [isFloat](double v) {
        return isFloat ? ControlValue::fromFloat(float(v)) : ControlValue::fromInt(int32_t(v));
    };
    Range r;
    // The constant is the largest finite float written with eight digits, and the cast to float
    // lands on it. The word is meant for float ranges only, as the value lies far outside what an
    // int32_t can hold.
    if (bounds == "unbounded") {
        r.minimum = make(-3.4028235e38);
        r.maximum = make(3.4028235e38);
    } else {
        // Looks for two dots in a row, so decimal points do not split the text: in "-0.5..0.5" the
        // match is at index 4, giving "-0.5" and "0.5".
        const size_t dots = bounds.find("..");
        r.minimum = make(std::strtod(bounds.substr(0, dots).c_str(), nullptr));
        r.maximum = make(std::strtod(bounds.substr(dots + 2).c_str(), nullptr));
    }
    r.defaultValue = make(std::strtod(def.c_str(), nullptr));
    return r;
}

// Turns the table's channel code into a count. "D+P" is the four decks plus the preview deck,
// hence 5. Any code not named falls through to 4, so a new code with another count needs its own
// line.
uint32_t channelsOf(const std::string& c)
{
    if (c == "1") return 1;
    if (c == "D+P") return 5;
    return 4; // D, F and the four input pairs
}

// Gives a std::string, which compares with the plain literals of the tables and prints readably
// when an expectation fails.
std::string narrow(const Hcy::GP::String& s) { return Hcy::GP::toNarrowString(s); }

// Membership is by object address, not by id or name. The pointer type is the common interface, so
// both controls and mapped commands can be asked for.
bool inList(ControlManager& m, int32_t list, const ControlInterface* object)
{
    const auto& members = m.listMembers(list);
    return std::find(members.begin(), members.end(), object) != members.end();
}

// The FX-unit controls: per FX unit, not per deck.
const int32_t kFxUnitRows[] = {326, 335, 329, 330, 331, 332, 340, 341, 342, 343, 344,
                               345, 346, 347, 360, 350, 351, 352, 353, 354, 355};

// Row 325, "Effect Routing", also has one channel per FX unit but is left out of this list. The
// multi-channel check names it separately, and the channel name test does not cover it.
bool isFxUnitRow(int32_t id)
{
    return std::find(std::begin(kFxUnitRows), std::end(kFxUnitRows), id) != std::end(kFxUnitRows);
}

// GoogleTest builds a new fixture for each test, so values, labels and change bits set by one test
// do not reach the next. The mixer deck given to the engine is a fake that binds no handlers,
// which is why the row test finds callbacks on the engine's own rows only.
struct TableFixture : ::testing::Test {
    TableFixture() : engine(std::make_unique<FakeMixerDeck>()), controls(*engine.getControls()) {}
    // Meant for ids that are in the table: the lookup gives null for an unregistered id, as the
    // by-kind test shows, and most callers use the result directly.
    Control* at(int32_t id) { return controls.control(id); }
    // Must stay declared before controls. Members are initialised in declaration order, and the
    // reference below is taken from the constructed engine.
    TestEngine engine;
    ControlManager& controls;
};

// ---- the rows ------------------------------------------------------------------------

TEST_F(TableFixture, EveryRowInOrderAsTheTableGivesIt)
{
    // Ties the transcription to the same count as the engine's table and the registered controls.
    // The loop below uses one index for all three, so these checks also keep its accesses within
    // bounds.
    static_assert(std::size(kGolden) == 154);
    ASSERT_EQ(EngineControlTable::kRows.size(), 154u);
    ASSERT_EQ(controls.controlCount(), 154u) << "the engine registers the table and nothing else";
    // 79 rows of clock, mixer, tempo and effects, then 75 of cues, loops,
    // sync, key and scratch.
    EXPECT_EQ(EngineControlTable::kRows[EngineControlTable::kFirstGroupRows - 1].id, 127);
    // kFirstGroupRows is the index of the first row of the second group. With 79 rows in the
    // first, index 78 is "Deck Balance" (127) and index 79 is "Jump Into Active Loop" (2316).
    EXPECT_EQ(EngineControlTable::kRows[EngineControlTable::kFirstGroupRows].id, 2316);

    for (size_t i = 0; i < std::size(kGolden); ++i) {
        const GoldenRow& g = kGolden[i];
        // Adds id and name to each failure inside the loop, since the failing line alone does not
        // tell which row is wrong.
        SCOPED_TRACE(std::to_string(g.id) + " " + g.name);
        Control* c = controls.controlAt(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->id(), g.id);
        // Position and id must lead to the same object. This also catches an id that was given to
        // two rows.
        EXPECT_EQ(controls.control(g.id), c);
        EXPECT_EQ(narrow(c->name()), g.name);
        const int32_t list = g.list == 'E' ? ControlManager::kAudioList : ControlManager::kUIList;
        EXPECT_TRUE(inList(controls, list, c));
        // A control belongs to exactly one of the two lists. The expression 1 - list names the
        // other one and depends on the list constants being 0 and 1.
        EXPECT_FALSE(inList(controls, 1 - list, c));
        EXPECT_EQ(c->channelCount(), channelsOf(g.channels));
        EXPECT_EQ(c->kind(), g.kind);
        const Range r = parseRange(g.range);
        EXPECT_EQ(c->minValue(), r.minimum);
        EXPECT_EQ(c->maxValue(), r.maximum);
        EXPECT_EQ(c->defaultValue(), r.defaultValue);
        // Types are compared on their own, so an int 0 cannot stand in for a float 0 whether or
        // not value equality looks at the type.
        EXPECT_EQ(c->minValue().type, r.minimum.type);
        EXPECT_EQ(c->defaultValue().type, r.defaultValue.type);
        EXPECT_FLOAT_EQ(c->displayStep(), g.step);
        for (uint32_t ch = 0; ch < c->channelCount(); ++ch) {
            // Rows 321, 322, 338 and 339 do not start at their default on each channel: the step
            // after the registrations switches one deck on per unit. The skip goes by number, so
            // it also passes over the other rows in that span, such as 323 and 327.
            if (g.id >= 321 && g.id <= 339) continue; // the FX unit assignment, below
            EXPECT_EQ(c->currentValue(int32_t(ch)), r.defaultValue) << "channel " << ch;
        }
        // Adapters and their commands.
        EXPECT_EQ(c->isAdapter(), g.commandKey >= 0);
        // The engine's table must say the same as the registered object: a row is of the Adapter
        // registration exactly when the transcription gives it a command key.
        EXPECT_EQ(EngineControlTable::kRows[i].registration == EngineControlTable::Registration::Adapter,
                  g.commandKey >= 0);
        if (g.commandKey >= 0) {
            // The cast is valid because only rows with a command key come here, and for those
            // isAdapter() is expected to be true.
            auto* adapter = static_cast<ControlAdapter*>(c);
            ASSERT_NE(adapter->target(), nullptr);
            // A command's id() is its key, so this confirms that the row was joined to the command
            // the table names and not just to one with the same definition.
            EXPECT_EQ(adapter->target()->id(), g.commandKey);
            EXPECT_EQ(adapter->mapping(), controls.mapping(g.map));
        }
        // Handlers: with a mixer deck that binds none, only the engine's
        // own rows have one; the change callbacks of "Started Timestamp" and
        // "Beat Sync" sit beside them.
        static const int32_t kEngineOwn[] = {kSyncDummy, 69, 72, 62, 60, 19, 2311, 213, 2317,
                                             2318, 2351, 2379, 2306, 2327, 225};
        // Two different facts. hasHandler is what the table says about the row, hasCallback() is
        // what is bound on the control. "Master Volume" is marked 'H' yet has no callback with
        // this fake mixer deck, while "Tempo Range" has one because the engine supplies it.
        EXPECT_EQ(EngineControlTable::kRows[i].hasHandler, g.handler == 'H');
        EXPECT_EQ(c->hasCallback(), std::find(std::begin(kEngineOwn), std::end(kEngineOwn), g.id) != std::end(kEngineOwn));
        // A change callback is held apart from the handler: rows 132 and 125 report an extra
        // callback while hasCallback() stays false for them.
        EXPECT_EQ(c->hasExtraCallback(), g.handler == 'C');
        // Interaction modes: the kind's, less the removals checked below.
        static const int32_t kModesChanged[] = {406, 2328, 2306, 2351, 2317, 2379};
        if (std::find(std::begin(kModesChanged), std::end(kModesChanged), g.id) == std::end(kModesChanged)) {
            // The allowed modes follow from the kind alone. A row whose modes are altered after
            // registration has to be added to the list above and to the cases of the interaction
            // mode test, which hold the same six ids.
            EXPECT_EQ(c->allowedInteractions(), ControlInterface::interactionsForKind(g.kind));
        }
        // Several channels make a control multi-channel, except per FX unit.
        EXPECT_EQ(c->isMultiChannel(), c->channelCount() > 1 && !isFxUnitRow(g.id) && g.id != 325);
        // Exactly one row carries the release flag; each other row is checked to be without it.
        EXPECT_EQ(c->releaseFlag(), g.id == kTempoBendStepless);
    }
}

TEST_F(TableFixture, AdaptersTakeTheirCommandsDefinitions)
{
    for (const GoldenCommand& g : kCommands) {
        SCOPED_TRACE(g.name);
        // Looks at the command itself, before any adapter is involved, so a wrong definition shows
        // up at its source.
        MappedControl* command = controls.findConnection(g.key);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(narrow(command->identifier()), g.identifier);
        EXPECT_EQ(narrow(command->name()), g.name);
        EXPECT_EQ(command->kind(), g.kind);
        const Range r = parseRange(g.range);
        EXPECT_EQ(command->minValue(), r.minimum);
        EXPECT_EQ(command->maxValue(), r.maximum);
        EXPECT_EQ(command->defaultValue(), r.defaultValue);
    }
    // Every adapter row's command is one of them, and shows its definition.
    for (const GoldenRow& g : kGolden) {
        // Rows that are not adapters have no command to compare with.
        if (g.commandKey < 0) continue;
        SCOPED_TRACE(g.name);
        MappedControl* command = controls.findConnection(g.commandKey);
        ASSERT_NE(command, nullptr);
        // Keeps kCommands complete. An adapter row added with a command that has no entry there
        // fails here instead of leaving the command's definition unchecked.
        EXPECT_TRUE(std::any_of(std::begin(kCommands), std::end(kCommands),
                                [&](const GoldenCommand& k) { return k.key == g.commandKey; }));
        Control* c = at(g.id);
        // Compares against the live command, not the transcribed text, so the adapter must report
        // whatever its command holds. The row test has already compared the same adapter with
        // kGolden.
        EXPECT_EQ(c->name(), command->name());
        EXPECT_EQ(c->kind(), command->kind());
        EXPECT_EQ(c->minValue(), command->minValue());
        EXPECT_EQ(c->maxValue(), command->maxValue());
        EXPECT_EQ(c->defaultValue(), command->defaultValue());
        // The adapter joins its command's list.
        EXPECT_EQ(controls.isAudioListMember(c), controls.isAudioListMember(command));
    }
    // The loop and move size maxima follow the size tables.
    EXPECT_EQ(controls.findConnection(31)->maxValue().toInt(), GlobalConfig::instance().loopSizeCount() - 1);
    // The table gives 12 as the maximum, so the size table has 13 entries. The label test expects
    // the matching 13 texts on row 2372, for values 0 to 12.
    EXPECT_EQ(controls.findConnection(49)->maxValue().toInt(), GlobalConfig::instance().moveSizeCount() - 1);
}

// ---- registration ------------------------------------------------------------------------

TEST(EngineControlRegistration, ByKindTakesTheKindsRangeOrNothing)
{
    struct Case {
        int32_t kind;
        bool registered;
        // Left empty for kinds that are refused; the loop stops before it would read them.
        ControlValue minimum, maximum;
    };
    // Kinds 0, 4 and 8 get a float range 0..1 and kinds 1, 2 and 7 an int range 0..1. Kinds 3, 5
    // and 6 have no range of their own to fall back on, so a control of those kinds has to be
    // registered with explicit limits.
    const Case cases[] = {
        {0, true, F(0), F(1)},  {1, true, I(0), I(1)}, {2, true, I(0), I(1)}, {3, false, {}, {}}, {4, true, F(0), F(1)},
        {5, false, {}, {}},     {6, false, {}, {}},    {7, true, I(0), I(1)}, {8, true, F(0), F(1)},
    };
    // A bare manager without an engine, so no table rows are present and the ids used below are
    // free.
    ControlManager m;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // A separate id per kind, 700 to 708. A shared id would be refused as already used and
        // hide the reason under test.
        const int32_t id = 700 + k.kind;
        Control* c = m.addControlByKind(ControlManager::kAudioList, u"By kind", id, 4, k.kind);
        EXPECT_EQ(c != nullptr, k.registered);
        // For a refused kind both sides are null: the failed call must not leave a control behind
        // under the id.
        EXPECT_EQ(m.control(id), c);
        if (!c) continue;
        EXPECT_EQ(c->minValue(), k.minimum);
        EXPECT_EQ(c->maxValue(), k.maximum);
        EXPECT_EQ(c->defaultValue(), k.minimum); // 0 of the kind's type
    }
}

TEST_F(TableFixture, ASecondRegistrationUnderAUsedIdFailsAndKeepsTheFirst)
{
    Control* first = at(64);
    // Differs from row 64 in list, name, channel count, kind and range, so any part taken over
    // from the refused call would be visible in the checks below.
    EXPECT_EQ(controls.addControl(ControlManager::kUIList, u"Other", 64, 2, 2, I(0), I(1), I(0)), nullptr);
    // Kind 2 has a range of its own, so the used id is the only reason left for a refusal. The
    // adapter call below likewise names an existing command, key 10, and an existing map.
    EXPECT_EQ(controls.addControlByKind(ControlManager::kUIList, u"Other", 64, 2, 2), nullptr);
    EXPECT_EQ(controls.addControlAdapter(64, 4, 10, 0), nullptr);
    EXPECT_EQ(at(64), first);
    EXPECT_EQ(narrow(first->name()), "Master Tempo");
    // The first registration's maximum, as a float; a replacement by either "Other" call would
    // show an int 1.
    EXPECT_EQ(first->maxValue(), F(300));
    // The whole table again: every row refused, nothing replaced.
    EXPECT_EQ(EngineControlTable::registerRows(controls, {}), 0u);
    EXPECT_EQ(controls.controlCount(), 154u);
    // The handler bound when the engine was constructed is still in place after the refused second
    // pass.
    EXPECT_TRUE(at(kSyncDummy)->hasCallback());
}

// Channel n of an adapter reads and writes the command's value of the owner
// the adapter's channel map binds to n, both ways.
TEST_F(TableFixture, AdaptersForwardToTheOwnerTheirMapGives)
{
    CommandOwners owners(controls);
    struct Case {
        int32_t id;
        int32_t map;
        int32_t channel;
        // Written through the adapter and expected at the owner.
        ControlValue value;
        // Written at the owner and expected at the adapter. It differs from the value above in
        // each case, so the second half cannot pass on what the first half left behind.
        ControlValue fromOwner;
    };
    // Covers maps 0, 1, 2 and 4, with channels above 0 where the map serves several. Map 3 has no
    // adapter row in the table and is checked by its slots further down.
    const Case cases[] = {
        {kTempo, 0, 2, F(1.06f), F(0.97f)},             // track deck C
        {kStartedTimestamp, 1, 3, F(12.5f), F(40.0f)},  // mixer channel D
        {210, 2, 0, I(1), I(0)},                         // the preview player's "Deck Play"
        {211, 2, 0, F(0.25f), F(0.75f)},                 // its "Seek Position"
        {2313, 4, 0, I(1), I(0)},                        // the global "Quant On"
        {521, 4, 0, F(2500.0f), F(100.0f)},              // the global "Track End Warning Time"
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        auto* adapter = static_cast<ControlAdapter*>(at(k.id));
        Controllable* owner = controls.controllableForChannel(k.map, uint32_t(k.channel));
        ASSERT_NE(owner, nullptr);
        // The owner stores values by command key, not by control id, so the key is taken from the
        // adapter's command: control 210 is written, but its owner is asked for key 6.
        const int32_t key = adapter->target()->id();
        adapter->setValue(k.channel, k.value, true);
        EXPECT_EQ(*owner->controlValue(key), k.value);
        // Other owners of the same map keep their values.
        if (Controllable* other = controls.controllableForChannel(k.map, uint32_t(k.channel + 1))) {
            // The neighbouring channel must still hold the default. After writing 1.06 to "Tempo"
            // on channel 2, the owner of channel 3 still has to read 1.0. Maps without a next
            // channel give null and skip this.
            EXPECT_EQ(*other->controlValue(key), adapter->defaultValue());
        }
        // The write through the adapter may have left change bits. Clearing them makes the
        // Dispatch bit tested below evidence of the owner's write alone.
        adapter->clearChangeBits(ControlChange::All);
        owner->setControlValue(key, k.fromOwner);
        // No value is handed to the adapter for this direction: a change at the owner has to be
        // readable through the adapter's channel at once, and that channel has to be marked for
        // dispatch.
        EXPECT_EQ(adapter->currentValue(k.channel), k.fromOwner);
        EXPECT_TRUE(adapter->testChanged(k.channel, ControlChange::Dispatch));
    }
    // The sample slots of map 3 are found by index both ways.
    for (uint32_t slot = 0; slot < 16; ++slot) {
        Controllable* owner = controls.controllableForChannel(3, slot);
        ASSERT_NE(owner, nullptr);
        // The way back from owner to channel must give the slot the owner was found by, so no two
        // of the 16 slots may share an owner.
        EXPECT_EQ(controls.channelForControllable(3, owner), int32_t(slot));
    }
}

// ---- after the registrations ---------------------------------------------------------------

TEST_F(TableFixture, SpecialValuesAreTheStepsOfNegativeMappingValues)
{
    // The fractions are written as float divisions and not as rounded decimals, so that the
    // compared value has full float precision: 1/120 is about 0.00833.
    const std::pair<int32_t, float> key[] = {{-1, 1.0f / 120.0f}, {-2, 1.0f / 12.0f}, {-3, 1.0f / 6.0f},
                                             {-4, 1.0f / 4.0f},   {-5, 1.0f / 3.0f}};
    for (const auto& [special, value] : key) EXPECT_EQ(at(402)->resolutionStep(special), F(value)) << special;
    // What a negative value means depends on the control: -1 is a step of 1/120 on row 402 but
    // 0.001 on the tempo fader.
    EXPECT_EQ(at(kTempoFader)->resolutionStep(-1), F(0.001f));
}

TEST_F(TableFixture, InteractionModesLeftToMappings)
{
    // Builds the bit mask that allowedInteractions() returns, with one bit per mode at the
    // position of its enum value.
    auto modes = [](std::initializer_list<ControlInteraction> list) {
        uint32_t mask = 0;
        for (ControlInteraction m : list) mask |= 1u << m;
        return mask;
    };
    // Full sets of what remains, not lists of what was removed. "Backward Loop Size + Set" (2318)
    // is not among them although its twin 2317 is: the row test expects it to keep the modes of
    // its kind.
    const std::pair<int32_t, uint32_t> cases[] = {
        {406, modes({InteractionHold, InteractionRelative})},
        {2328, modes({InteractionHold, InteractionRelative})},
        {2306, modes({InteractionDirect, InteractionRelative, InteractionInc, InteractionDec})},
        {2351, modes({InteractionDirect, InteractionRelative, InteractionInc, InteractionDec, InteractionReset})},
        {2317, modes({InteractionDirect, InteractionRelative, InteractionReset})},
        {2379, modes({InteractionDirect, InteractionRelative})},
    };
    // Equality of the whole mask, so a mode too many fails just like a mode too few.
    for (const auto& [id, mask] : cases) EXPECT_EQ(at(id)->allowedInteractions(), mask) << id;
}

TEST_F(TableFixture, EachDeckStartsOnItsOwnEffectUnit)
{
    // Indexed by unit, because the ids are not consecutive: units 1 and 2 are 321 and 322, units 3
    // and 4 are 338 and 339.
    const int32_t units[] = {321, 322, 338, 339};
    // Only the diagonal is on. Deck A (channel 0) starts on unit 1 and on no other, deck B on unit
    // 2, and so on, although the registered default of these switches is 0.
    for (int32_t unit = 0; unit < 4; ++unit)
        for (int32_t deck = 0; deck < 4; ++deck)
            EXPECT_EQ(at(units[unit])->currentValue(deck), I(deck == unit ? 1 : 0)) << unit << " " << deck;
}

TEST_F(TableFixture, ChannelNames)
{
    // Channels count from 0 and the names from 1: channel 0 is "FX Unit 1".
    for (int32_t id : kFxUnitRows) {
        for (int32_t u = 0; u < 4; ++u)
            EXPECT_EQ(narrow(at(id)->channelName(u)), "FX Unit " + std::to_string(u + 1)) << id;
    }
    const char* decks[] = {"Deck A", "Deck B", "Deck C", "Deck D", "Preview Deck"};
    // Row 520 has four channels, yet channel 4 is asked as well and names the preview deck. The
    // name comes from the channel index and is not cut off at the control's channel count.
    for (int32_t ch = 0; ch < 5; ++ch) EXPECT_EQ(narrow(at(520)->channelName(ch)), decks[ch]);
    // The five phase monitors name the preview deck last.
    EXPECT_EQ(narrow(at(kPhaseMonitor)->channelName(4)), "Preview Deck");
    // The effect selections start with one choice; the effect list widens them.
    for (int32_t id : {329, 330, 331, 332}) EXPECT_EQ(at(id)->maxValue(), I(1));
}

TEST_F(TableFixture, LabelsAsTheRangesGiveThem)
{
    struct Label {
        int32_t id;
        int32_t value;
        // Not owned. The pointer has to stay valid until the comparison loop at the end, which
        // holds for the literals and needs care for the composed texts below.
        const char* text;
    };
    // Single entries first, then the loops below add the regular series. A few values of row 2379
    // appear in both, which pins the composed texts against ones written out by hand: value -3 is
    // "-/16" and 7 is "+1".
    std::vector<Label> labels = {
        {69, -1, "Clock"}, {69, 0, "Deck A"}, {69, 1, "Deck B"}, {69, 2, "Deck C"}, {69, 3, "Deck D"},
        {62, 3, "Int"}, {62, 2, "Ext"},
        {31, 0, "Classic"}, {31, 1, "CV40"}, {31, 2, "ZAD"}, {31, 3, "Xone"},
        {30, 0, "Ladder Filter"}, {30, 1, "Xone Filter"},
        {325, 0, "Send"}, {325, 1, "Insert"}, {335, 0, "Group"}, {335, 1, "Single"},
        {329, 0, "no Effect"}, {330, 0, "no Effect"}, {331, 0, "no Effect"}, {332, 0, "no Effect"},
        {2306, -1, "Previous"}, {2306, 0, "---"}, {2306, 1, "Next"},
        {2327, 0, "Cue"}, {2327, 1, "Fade-In"}, {2327, 2, "Fade-Out"}, {2327, 3, "Load"}, {2327, 4, "Grid"},
        {2327, 5, "Loop"},
        {2315, 0, "Off"}, {2315, 1, "On"},
        {2351, -1, "Back"}, {2351, 0, "---"}, {2351, 1, "Forward"},
        {2391, 0, "BeatJump"}, {2391, 1, "Loop"}, {2391, 2, "Loop In"}, {2391, 3, "Loop Out"},
        {406, -1, "Down"}, {406, 0, "---"}, {406, 1, "Up"},
        {76, -1, "Invalid"}, {76, 0, "Line"}, {76, 1, "Phono"},
        {2379, 0, "---"}, {2379, -13, "-Loop"}, {2379, 1, "+UltraFine"}, {2379, 13, "+Loop"}, {2379, -3, "-/16"},
        {2379, 7, "+1"},
        // Switches keep their own.
        {70, 0, "off"}, {70, 1, "on"},
    };
    // The position is the control's value. The default of "Tempo Range" is 3, which is "8%" and
    // agrees with the default 0.08 of "Tempo Range Value".
    const char* tempoRanges[] = {"2%", "4%", "6%", "8%", "10%", "12%", "14%", "16%", "18%", "20%", "25%", "35%", "50%", "100%"};
    for (int32_t i = 0; i < 14; ++i) labels.push_back({19, i, tempoRanges[i]});
    // Values 0 to 10 of the loop size, shared by the plain size and by both "Size + Set" controls.
    // The default 7 of "Loop Size" reads "4".
    const char* loops[] = {"/32", "/16", "/8", "/4", "/2", "1", "2", "4", "8", "16", "32"};
    for (int32_t i = 0; i < 11; ++i)
        for (int32_t id : {2196, 2317, 2318}) labels.push_back({id, i, loops[i]});
    // These controls rest at -1, meaning nothing is chosen, and show that as dashes. "Loop Size"
    // starts at 0 and so has no such entry.
    for (int32_t id : {2317, 2318, 2328, 2331}) labels.push_back({id, -1, "---"});
    // Row 2372 uses the index as its value. Row 2379 needs 0 for its resting state, so there the
    // same texts are shifted by one and signed: index 2, "/16", becomes -3 "-/16" and 3 "+/16".
    const char* jumps[] = {"UltraFine", "Fine", "/16", "/8", "/4", "/2", "1", "2", "4", "8", "16", "32", "Loop"};
    // Owns the composed texts, since a Label keeps only a pointer.
    static std::vector<std::string> signedJumps;
    // Being static, the vector still holds its strings when the test runs a second time in one
    // process, so it is emptied first.
    signedJumps.clear();
    // Room for 13 texts with two signs each. Without it a push_back could move the strings to new
    // storage and leave the pointers already put into labels dangling; raise the number if more
    // jump sizes are added.
    signedJumps.reserve(26);
    for (int32_t i = 0; i < 13; ++i) {
        labels.push_back({2372, i, jumps[i]});
        signedJumps.push_back(std::string("-") + jumps[i]);
        labels.push_back({2379, -(i + 1), signedJumps.back().c_str()});
        signedJumps.push_back(std::string("+") + jumps[i]);
        labels.push_back({2379, i + 1, signedJumps.back().c_str()});
    }
    static const char* hotcues[] = {"HotCue 1", "HotCue 2", "HotCue 3", "HotCue 4",
                                    "HotCue 5", "HotCue 6", "HotCue 7", "HotCue 8"};
    // Values are zero-based and the texts one-based: value 0 is "HotCue 1" and value 7, the last
    // in the range, is "HotCue 8".
    for (int32_t n = 0; n < 8; ++n)
        for (int32_t id : {2328, 2331}) labels.push_back({id, n, hotcues[n]});

    for (const Label& l : labels) {
        // Asked separately from the text, so that a label has to be set for the value and a
        // matching text alone is not enough.
        EXPECT_TRUE(at(l.id)->hasLabel(l.value)) << l.id << " " << l.value;
        EXPECT_EQ(narrow(at(l.id)->labelText(l.value)), l.text) << l.id << " " << l.value;
    }
    // No labels beyond the ranges' ends.
    EXPECT_FALSE(at(2379)->hasLabel(14));
    EXPECT_FALSE(at(2328)->hasLabel(8));
    EXPECT_FALSE(at(2196)->hasLabel(-1));
    // Here -1 lies inside the range, which is "int -1..5" for "Cue Type", but no label is set for
    // it.
    EXPECT_FALSE(at(2327)->hasLabel(-1));
}

TEST_F(TableFixture, ALabelChangeNotifiesTheControl)
{
    // Counts the notifications, so the test can tell one call from several.
    struct Dependent : ControlDefinitionSink {
        void onControlDefinitionChanged(ControlInterface&) override { ++calls; }
        int calls = 0;
    } dependent;
    Control* select = at(329);
    select->addDependent(&dependent);
    // Bits left from construction would make the Widget check below pass without the label change.
    select->clearChangeBits(ControlChange::All);
    select->setLabel(1, u"Delay");
    // One call for the change as a whole, even though the control has four channels; the widget
    // mark, in contrast, is set on each channel, because they all show the same label.
    EXPECT_EQ(dependent.calls, 1);
    for (int32_t u = 0; u < 4; ++u) EXPECT_TRUE(select->testChanged(u, ControlChange::Widget)) << u;
    EXPECT_EQ(narrow(select->labelText(1)), "Delay");
    // The dependent is a local and goes away before the fixture's engine does, so the control must
    // not keep a pointer to it.
    select->removeDependent(&dependent);
}

TEST_F(TableFixture, ValueTextsOfGainsAndVolumes)
{
    // All five points lie on a straight line, (v - 0.5) * 24 dB: 0.75 gives +6.0 and 0 gives
    // -12.0. The middle of the knob leaves the level unchanged, and the sign is written for
    // positive values too.
    const std::pair<float, const char*> gains[] = {
        {0.5f, "0.0 dB"}, {1.0f, "+12.0 dB"}, {0.0f, "-12.0 dB"}, {0.75f, "+6.0 dB"}, {0.25f, "-6.0 dB"}};
    for (const auto& [v, text] : gains) {
        EXPECT_EQ(narrow(EngineControlTable::gainText(v)), text) << v;
        // The control's valueText() has to give the same text as the direct call, for the deck
        // gain and for "Audio Recorder Gain" (29) alike.
        for (int32_t id : {kGain, 29}) {
            at(id)->setValue(0, F(v), true);
            EXPECT_EQ(narrow(at(id)->valueText(0)), text) << id << " " << v;
        }
    }
    // From 0.25 up the points lie on (v - 0.75) * 40 dB, so 0.5 gives -10. Below that the level
    // falls faster: 0.1 reads -67, where the line would give -26. The texts from 0.25 down carry
    // no decimals, and 0 reads "-00 dB" instead of an infinite value.
    const std::pair<float, const char*> volumes[] = {{0.75f, "0.0 dB"}, {1.0f, "+10.0 dB"}, {0.5f, "-10.0 dB"},
                                                     {0.25f, "-20 dB"}, {0.1f, "-67 dB"},   {0.0f, "-00 dB"}};
    for (const auto& [v, text] : volumes) {
        EXPECT_EQ(narrow(EngineControlTable::volumeText(v)), text) << v;
        // "Master Volume" and "Monitor Volume", both with the default 0.75 that reads 0.0 dB.
        for (int32_t id : {6, 8}) {
            at(id)->setValue(0, F(v), true);
            EXPECT_EQ(narrow(at(id)->valueText(0)), text) << id << " " << v;
        }
    }
}

// ---- links ---------------------------------------------------------------------------------

TEST_F(TableFixture, EveryLinkIsAnEdgeOfTheControlGraph)
{
    // Negative numbers name a mapped command by its key (-1 - key).
    auto object = [&](int32_t n) -> ControlInterface* {
        // Undoes cmd(): key 7 is written as -8, and -1 - (-8) is 7 again. Subtracting from -1
        // instead of just negating keeps key 0 apart from a control id of 0.
        if (n < 0) return controls.findConnection(-1 - n);
        // For an adapter, self() is the command behind it, so an edge between two adapter rows is
        // looked for between their commands. Row 206 and cmd(42) therefore name the same object.
        return at(n)->self();
    };
    auto cmd = [](int32_t key) { return -1 - key; };
    // Each pair reads "the first has the second attached", and the attached one is dispatched
    // first: {136, 132} puts the start timestamp before the sync step, {121, 136} puts the sync
    // step before scratch. List each edge once, because the number of pairs is compared with the
    // total at the end.
    const std::pair<int32_t, int32_t> edges[] = {
        {cmd(7), 206},     {cmd(7), cmd(6)},  {cmd(42), cmd(50)}, {2316, 2183}, {2316, 2182}, {2182, 209},
        {206, 209},        {209, 2312},       {2312, 2328},       {2327, 2308}, {402, 400},   {400, 405},
        {404, 406},        {2352, 2351},      {132, 133},         {137, 123},   {2183, 136},  {136, 132},
        {136, 137},        {136, 123},        {136, 100},         {136, 138},   {121, 136},   {cmd(21), cmd(57)},
        {cmd(6), cmd(21)}, {2189, 2379},      {2189, 2391},       {2189, 2372}, {2189, 2351}, {2189, 2352},
    };
    for (const auto& [from, to] : edges) {
        const auto& attached = object(from)->attachments();
        EXPECT_NE(std::find(attached.begin(), attached.end(), object(to)), attached.end()) << from << " -> " << to;
    }
    // Nothing else is linked: adapters' links are their commands', so each
    // object is counted once.
    std::vector<ControlInterface*> counted;
    size_t total = 0;
    // Several adapters can share a command, as rows 100 and 210 share key 6. Adding it once keeps
    // its attachments from being counted twice.
    for (size_t i = 0; i < controls.controlCount(); ++i) {
        ControlInterface* o = controls.controlAt(i)->self();
        if (std::find(counted.begin(), counted.end(), o) == counted.end()) counted.push_back(o);
    }
    // Adds the commands that no row reaches through an adapter, such as 7 and 21, which have edges
    // in the list above. The loop expects keys without gaps from 0 up to the count, as each object
    // found is dereferenced below.
    for (int32_t key = 0; key < int32_t(controls.commandCount()); ++key) {
        ControlInterface* o = controls.findConnection(key);
        if (std::find(counted.begin(), counted.end(), o) == counted.end()) counted.push_back(o);
    }
    for (ControlInterface* o : counted) total += o->attachments().size();
    // Together with the search above this makes the set exact: each listed edge exists, and an
    // extra link anywhere raises the total.
    EXPECT_EQ(total, std::size(edges));
}

// The links order the update passes: the lists build without a cycle, and
// the engine list holds no GUI control (its handler would run on the audio
// thread).
TEST_F(TableFixture, UpdateListsBuildAndKeepToTheirLists)
{
    // Has to come first: it builds the ordered lists that updateList() returns.
    controls.prepareUpdateLists();
    const auto& audio = controls.updateList(ControlManager::kAudioList);
    const auto& gui = controls.updateList(ControlManager::kUIList);
    // An empty list would let the membership loops below pass without checking anything.
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(gui.empty());
    for (ControlInterface* entry : audio) EXPECT_TRUE(inList(controls, ControlManager::kAudioList, entry)) << narrow(entry->describe());
    for (ControlInterface* entry : gui) EXPECT_TRUE(inList(controls, ControlManager::kUIList, entry)) << narrow(entry->describe());
    // An attached object is dispatched before the object it is attached to.
    auto position = [&](ControlInterface* o) { return std::find(audio.begin(), audio.end(), o) - audio.begin(); };
    // With the next line this gives the order within a block: start timestamp, then the sync step,
    // then scratch. Adapters are looked up by self(), because the list holds the command; the sync
    // dummy is not an adapter and stands for itself.
    EXPECT_LT(position(at(kStartedTimestamp)->self()), position(at(kSyncDummy)));
    EXPECT_LT(position(at(kSyncDummy)), position(at(121)->self()));
}

// ---- bound here ------------------------------------------------------------------------------

TEST(EngineControlTableBound, SyncDummyCarriesNoValueAndStepsOncePerBlock)
{
    EngineFixture f;
    Control* dummy = f.engine.getControls()->control(kSyncDummy);
    // The range of this control is "int 0..0", so a written 1 has to read back as 0.
    dummy->setValue(0, I(1), true);
    EXPECT_EQ(dummy->currentValue(0), I(0));
    const uint64_t before = f.engine.deck().transportUpdates;
    f.blocks(25);
    // Counted as a difference, since blocks run before this point may already have raised the
    // counter. Exactly 25 means the step is neither left out nor run twice in a block.
    EXPECT_EQ(f.engine.deck().transportUpdates - before, 25u);
    EXPECT_TRUE(dummy->testChanged(0, ControlChange::Dispatch)) << "due again in the next block";
    // "Loop Size + Set" and its backward twin rest at -1.
    for (int32_t d = 0; d < 4; ++d) {
        // Read after the blocks have run, so this is the resting value with the handlers active
        // and not just the registered default.
        EXPECT_EQ(ival(f.engine, 2317, d), -1);
        EXPECT_EQ(ival(f.engine, 2318, d), -1);
    }
}

// A deck that gets a start time is a master candidate in the same block:
// the change callback runs the master search right after the value lands,
// not a block later.
TEST(EngineControlTableBound, StartedTimestampRunsTheMasterSearch)
{
    EngineFixture f;
    f.deck(0).play(124.0);
    f.blocks(4);
    // -1 is the "Clock" choice: the deck is playing, but without a start time the search has not
    // picked it. The test means nothing if a deck is already master, hence the ASSERT.
    ASSERT_EQ(ival(f.engine, kMasterTempoSelect), -1);
    // Set from a listener: after the block's own master search, before the
    // engine list's pass.
    struct Starter : SorvaneEngineCallback {
        void onEngineBlock(int32_t, int32_t) override
        {
            // Writes the start time for deck A in the first block it sees and never again, so the
            // result can only come from that one change.
            if (armed) setc(*engine, kStartedTimestamp, 0, F(3.0f));
            armed = false;
        }
        SorvaneEngine* engine = nullptr;
        bool armed = true;
    } starter;
    // Set before the callback is added, because onEngineBlock() dereferences it.
    starter.engine = &f.engine;
    f.engine.addEngineCallback(&starter);
    // A single block is the point of the test: with a second one, the regular master search would
    // find the deck even without the change callback.
    f.blocks(1);
    EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 0);
    // The callback object is declared after the fixture and so is destroyed before it; the engine
    // must have let go of it by then.
    f.engine.removeEngineCallback(&starter);
}

// A deck switching its beat sync reapplies the tempo of the decks that do
// not follow.
TEST(EngineControlTableBound, BeatSyncRunsTheMasterChange)
{
    EngineFixture f;
    // Four playing decks at different tempos, 120 to 123, so each one has a tempo of its own to be
    // reapplied.
    for (int32_t d = 0; d < 4; ++d) f.deck(d).play(120.0 + d);
    f.blocks(4);
    // Deck 2 never switches its own sync in this test, so it stays among the decks that do not
    // follow and its counter shows each master change.
    const int before = f.deck(2).reapplied;
    f.blocks(2);
    EXPECT_EQ(f.deck(2).reapplied, before) << "nothing changed: no master change";
    setc(f.engine, kBeatSync, 1, I(1));
    f.blocks(1);
    // One switch gives one reapplication, in the very next block.
    EXPECT_EQ(f.deck(2).reapplied, before + 1);
    // Each deck's change is heard on its own channel.
    setc(f.engine, kBeatSync, 3, I(1));
    setc(f.engine, kBeatSync, 1, I(0));
    f.blocks(1);
    // Two switches within one block count as two, on top of the first: before + 1 + 2. A single
    // notification for the whole control would give only before + 2.
    EXPECT_EQ(f.deck(2).reapplied, before + 3);
}

} // namespace
