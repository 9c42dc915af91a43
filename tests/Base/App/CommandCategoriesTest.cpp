// The mapping editor's command categories: the table the start-up fills,
// entry by entry against a transcription of the catalogue of mappable
// commands (category, id and the name the control is registered under), the
// names checked against the controls the application really registers, and
// the editor's two passes over it.

#include "Base/App/CommandCategories.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "libs/gp/String.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

// One row of the expected catalogue. Row order matters: row i is compared with table entry i, and
// the last test uses the same i as the entry index in both passes. Category and id are checked
// against the table; the table yields no name, so the name is checked against the registered
// control with that id. Adding a row also means changing fixed numbers below: the total of 295,
// perhaps the 22 names and 23 runs, and the commandIndex values if the row comes earlier.
struct Expected {
    const char16_t* category;
    int32_t id;
    const char16_t* name;
};

// Transcribed from the catalogue, in display order.
const Expected kExpected[] = {
    {u"Load", 2176, u"Load Next"},
    {u"Load", 2177, u"Load Prev"},
    {u"Load", 3076, u"Load Selected"},
    {u"Load", 2178, u"Unload"},
    {u"Load", 2198, u"Load into Stopped Deck"},
    {u"Load", 2395, u"Load Loop Play"},
    {u"Load", 2401, u"Duplicate Deck A"},
    {u"Load", 2402, u"Duplicate Deck B"},
    {u"Load", 2403, u"Duplicate Deck C"},
    {u"Load", 2404, u"Duplicate Deck D"},
    {u"Transport", 100, u"Deck Play"},
    {u"Transport", 206, u"Cue"},
    {u"Transport", 204, u"Cup (Cue Play)"},
    {u"Transport", 400, u"Key Lock"},
    {u"Transport", 103, u"Seek Position"},
    {u"Transport", 121, u"Scratch"},
    {u"Transport", 2187, u"Jog Touch"},
    {u"Transport", 120, u"Jog Turn"},
    {u"Timecode", 5144, u"Calibrate"},
    {u"Timecode", 5129, u"Playback Mode Int/Rel/Abs"},
    {u"Timecode", 5154, u"Reset Tempo Offset"},
    {u"Cue/Loops", 206, u"Cue"},
    {u"Cue/Loops", 204, u"Cup (Cue Play)"},
    {u"Cue/Loops", 2392, u"Loop In/Set Cue"},
    {u"Cue/Loops", 2393, u"Loop Out"},
    {u"Cue/Loops", 213, u"Cue Set + Store"},
    {u"Cue/Loops", 2308, u"Store Cue/Loop"},
    {u"Cue/Loops", 2309, u"Delete Cue/Loop"},
    {u"Cue/Loops", 2196, u"Loop Size"},
    {u"Cue/Loops", 2189, u"Loop Set"},
    {u"Cue/Loops", 2317, u"Loop Size + Set"},
    {u"Cue/Loops", 2318, u"Backward Loop Size + Set"},
    {u"Cue/Loops", 202, u"Loop Active"},
    {u"Cue/Loops", 2372, u"Cue/Loop Move Size"},
    {u"Cue/Loops", 2391, u"Cue/Loop Move Mode"},
    {u"Cue/Loops", 2351, u"Cue/Loop Move"},
    {u"Cue/Loops", 2306, u"Next/Prev Cue/Loop"},
    {u"Cue/Loops", 209, u"Jump to active Cue Point (quantized)"},
    {u"Cue/Loops", 2315, u"Map Hotcue"},
    {u"Cue/Loops", 2328, u"Select/Set+Store Hotcue"},
    {u"Cue/Loops", 2331, u"Delete Hotcue"},
    {u"Cue/Loops", 2327, u"Cue Type"},
    {u"Cue/Loops", 2379, u"Beatjump"},
    {u"Cue/Loops", 2333, u"Hotcue1 State"},
    {u"Cue/Loops", 2334, u"Hotcue2 State"},
    {u"Cue/Loops", 2335, u"Hotcue3 State"},
    {u"Cue/Loops", 2336, u"Hotcue4 State"},
    {u"Cue/Loops", 2337, u"Hotcue5 State"},
    {u"Cue/Loops", 2338, u"Hotcue6 State"},
    {u"Cue/Loops", 2339, u"Hotcue7 State"},
    {u"Cue/Loops", 2340, u"Hotcue8 State"},
    {u"Mixer", 129, u"Input Select"},
    {u"Mixer.EQ", 303, u"EQ High"},
    {u"Mixer.EQ", 306, u"EQ High Kill"},
    {u"Mixer.EQ", 302, u"EQ Mid"},
    {u"Mixer.EQ", 305, u"EQ Mid Kill"},
    {u"Mixer.EQ", 316, u"EQ Mid Low"},
    {u"Mixer.EQ", 307, u"EQ Mid Low Kill"},
    {u"Mixer.EQ", 301, u"EQ Low"},
    {u"Mixer.EQ", 304, u"EQ Low Kill"},
    {u"Mixer", 320, u"Filter"},
    {u"Mixer", 319, u"Filter On"},
    {u"Mixer", 102, u"Volume Fader"},
    {u"Mixer", 405, u"Key On"},
    {u"Mixer", 402, u"Key"},
    {u"Mixer", 321, u"Effect Unit 1 On"},
    {u"Mixer", 322, u"Effect Unit 2 On"},
    {u"Mixer", 338, u"Effect Unit 3 On"},
    {u"Mixer", 339, u"Effect Unit 4 On"},
    {u"Mixer", 348, u"Deck Effect On"},
    {u"Mixer", 127, u"Deck Balance"},
    {u"Mixer", 117, u"Gain"},
    {u"Mixer", 119, u"Monitor Cue"},
    {u"Mixer", 5, u"X-Fader"},
    {u"Mixer", 14, u"X-Fader Curve"},
    {u"Mixer", 2408, u"X-Fader Assign Left"},
    {u"Mixer", 2409, u"X-Fader Assign Right"},
    {u"Mixer", 2113, u"Auto X-Fade Left"},
    {u"Mixer", 2114, u"Auto X-Fade Right"},
    {u"Mixer", 6, u"Master Volume"},
    {u"Mixer", 7, u"Limiter"},
    {u"Mixer", 11, u"Auto Gain"},
    {u"Mixer", 8, u"Monitor Volume"},
    {u"Mixer", 17, u"Monitor Mix"},
    {u"Mixer", 295, u"Microphone Gain"},
    {u"Sample Deck", 241, u"Deck Play"},
    {u"Sample Deck", 244, u"Load From List"},
    {u"Sample Deck", 245, u"Load From Deck"},
    {u"Sample Deck", 242, u"Slot Play Mode"},
    {u"Sample Deck", 246, u"Unload"},
    {u"Sample Deck", 247, u"Slot State"},
    {u"Sample Deck", 248, u"Save Sample"},
    {u"Sample Deck", 252, u"Gain"},
    {u"Sample Deck", 251, u"Volume"},
    {u"Sample Deck", 250, u"Filter On/Off"},
    {u"Sample Deck", 249, u"Filter Amount"},
    {u"Sample Deck", 254, u"Seek Position"},
    {u"Sample Deck", 257, u"Play Primary"},
    {u"Sample Deck", 255, u"Group Play"},
    {u"Sample Deck", 256, u"Group Trigger"},
    {u"Sample Deck", 259, u"Mute/Unmute"},
    {u"Sample Deck", 236, u"Play Secondary"},
    {u"Sample Deck", 260, u"Retrigger"},
    {u"Sample Deck", 258, u"Retrigger Play"},
    {u"Sample Deck", 261, u"Pre Fader Level Left"},
    {u"Sample Deck", 262, u"Pre Fader Level Right"},
    {u"Sample Deck", 263, u"Copy From Loop Recorder"},
    {u"Sample Deck", 264, u"Copy From Slot"},
    {u"Sample Deck", 265, u"Slot Play Mode"},
    {u"Sample Deck", 266, u"Slot Size x2"},
    {u"Sample Deck", 267, u"Slot Size /2"},
    {u"Sample Deck", 268, u"Slot Size Reset"},
    {u"Sample Deck", 2000, u"Slot Size"},
    {u"Sample Deck", 269, u"Phase Sync"},
    {u"Sample Deck", 239, u"FX Enable"},
    {u"Sample Deck", 238, u"Monitor Cue"},
    {u"Sample Deck", 237, u"Key Lock"},
    {u"Sample Deck", 274, u"Tempo Bend"},
    {u"Loop Recorder", 280, u"Loop Recorder Record"},
    {u"Loop Recorder", 281, u"Loop Recorder Size"},
    {u"Loop Recorder", 282, u"Loop Recorder Dry/Wet"},
    {u"Loop Recorder", 283, u"Loop Recorder Play/Pause"},
    {u"Loop Recorder", 284, u"Loop Recorder Del"},
    {u"Loop Recorder", 286, u"BeatPosition"},
    {u"Loop Recorder", 287, u"Loop Recorder Undo/Redo"},
    {u"Loop Recorder", 288, u"Undo State"},
    {u"Loop Recorder", 289, u"State"},
    {u"FX Group", 330, u"Effect 1 Select"},
    {u"FX Group", 331, u"Effect 2 Select"},
    {u"FX Group", 332, u"Effect 3 Select"},
    {u"FX Group", 360, u"Dry/Wet Group"},
    {u"FX Group", 350, u"Effect 1 Amount"},
    {u"FX Group", 351, u"Effect 2 Amount"},
    {u"FX Group", 352, u"Effect 3 Amount"},
    {u"FX Group", 353, u"Effect 1 On"},
    {u"FX Group", 354, u"Effect 2 On"},
    {u"FX Group", 355, u"Effect 3 On"},
    {u"FX Group", 326, u"FX Store Preset"},
    {u"FX Group", 323, u"Effect LFO Reset"},
    {u"FX Single", 329, u"Effect Select"},
    {u"FX Single", 347, u"Effect On"},
    {u"FX Single", 346, u"Effect Param Reset"},
    {u"FX Single", 345, u"Effect Button 1"},
    {u"FX Single", 344, u"Effect Button 2"},
    {u"FX Single", 343, u"Dry/Wet Single"},
    {u"FX Single", 342, u"Effect Param 1"},
    {u"FX Single", 341, u"Effect Param 2"},
    {u"FX Single", 340, u"Effect Param 3"},
    {u"FX Single", 326, u"FX Store Preset"},
    {u"FX Single", 323, u"Effect LFO Reset"},
    {u"Recording", 2056, u"Audio Recorder On"},
    {u"Recording", 2055, u"Audio Recorder Cut"},
    {u"Recording", 29, u"Audio Recorder Gain"},
    {u"Recording", 3084, u"Load Last Recording"},
    {u"Tempo", 2293, u"Set to Master"},
    {u"Tempo", 125, u"Beat Sync"},
    {u"Tempo", 124, u"Phase Sync"},
    {u"Tempo", 122, u"Tempo Sync"},
    {u"Tempo", 406, u"Tempo Bend"},
    {u"Tempo", 404, u"Tempo Bend (stepless)"},
    {u"Tempo", 123, u"Tempo Fader"},
    {u"Tempo", 19, u"Tempo Range"},
    {u"Tempo", 2798, u"Analyze Loaded Track"},
    {u"Tempo", 69, u"Master Tempo Select"},
    {u"Track BPM", 2237, u"Autogrid"},
    {u"Track BPM", 2254, u"Detect BPM"},
    {u"Track BPM", 2255, u"Phase from Master"},
    {u"Track BPM", 2248, u"Set Grid Marker"},
    {u"Track BPM", 2249, u"Delete Grid Marker"},
    {u"Track BPM", 2253, u"Move Grid Marker"},
    {u"Track BPM", 2238, u"BPM"},
    {u"Track BPM", 2241, u"Lock BPM"},
    {u"Track BPM", 2258, u"BPM x2"},
    {u"Track BPM", 2259, u"BPM /2"},
    {u"Track BPM", 2240, u"Beat Tap"},
    {u"Track BPM", 2252, u"Beat Tick"},
    {u"Master Clock", 60, u"Auto Master Mode"},
    {u"Master Clock", 64, u"Master Tempo"},
    {u"Master Clock", 72, u"Phase Sync"},
    {u"Master Clock", 2476, u"Master Tempo Pitch Bend Up"},
    {u"Master Clock", 2477, u"Master Tempo Pitch Bend Down"},
    {u"Master Clock", 2469, u"Master Tempo Beat Tap"},
    {u"Master Clock", 2470, u"Master Tempo Tick"},
    {u"Master Clock", 62, u"Clock Int/Ext"},
    {u"Master Clock", 2468, u"Master Tempo Clock Send"},
    {u"Master Clock", 2473, u"Master Tempo Clock Sync MIDI"},
    {u"Preview", 3137, u"Preview Load Selected"},
    {u"Preview", 210, u"Deck Play"},
    {u"Preview", 211, u"Seek Position"},
    {u"Preview", 2179, u"Preview Unload"},
    {u"Browser.List", 3211, u"List Delete"},
    {u"Browser.List", 3212, u"List Reset Played-State"},
    {u"Browser.List", 3213, u"List Analyze"},
    {u"Browser.List", 3368, u"List Restore AutoGain"},
    {u"Browser.List", 3229, u"List Detect BPM"},
    {u"Browser.List", 3232, u"BPM Unlock"},
    {u"Browser.List", 3231, u"BPM Lock"},
    {u"Browser.List", 3215, u"List Edit"},
    {u"Browser.List", 3216, u"List Relocate"},
    {u"Browser.List", 3217, u"List Add as Track To Collection"},
    {u"Browser.List", 3470, u"List Add as One-Shot Sample To Collection"},
    {u"Browser.List", 3469, u"List Add as Loop To Collection"},
    {u"Browser.List", 3474, u"List Set to One-Shot Sample"},
    {u"Browser.List", 3473, u"List Set to Looped Sample"},
    {u"Browser.List", 3472, u"List Set to Track"},
    {u"Browser.List", 3200, u"List Select Up/Down"},
    {u"Browser.List", 3201, u"List Select Page Up/Down"},
    {u"Browser.List", 3202, u"List Select Top/Bottom"},
    {u"Browser.List", 3203, u"List Select Extend Up/Down"},
    {u"Browser.List", 3204, u"List Select Extend Page Up/Down"},
    {u"Browser.List", 3205, u"List Select Extend Top/Bottom"},
    {u"Browser.List", 3206, u"List Select All"},
    {u"Browser.List", 3172, u"List Consolidate"},
    {u"Browser.List", 3221, u"Search"},
    {u"Browser.List", 3222, u"Search Clear"},
    {u"Browser.List", 3357, u"List Search in Playlists"},
    {u"Browser.List", 3358, u"List Show In Explorer"},
    {u"Browser.List", 3224, u"List Clear"},
    {u"Browser.List", 3366, u"Jump To Current Track"},
    {u"Browser.List", 3460, u"Append To Preparation List"},
    {u"Browser.List", 3461, u"Add As Next To Preparation List"},
    {u"Browser.Tree", 3214, u"Save Collection"},
    {u"Browser.Tree", 3336, u"Tree Delete"},
    {u"Browser.Tree", 3337, u"Tree Reset Played-State"},
    {u"Browser.Tree", 3338, u"Tree Analyze"},
    {u"Browser.Tree", 3367, u"Tree Restore AutoGain"},
    {u"Browser.Tree", 3339, u"Tree Edit"},
    {u"Browser.Tree", 3340, u"Tree Relocate"},
    {u"Browser.Tree", 3353, u"Tree Import Collection"},
    {u"Browser.Tree", 3345, u"Tree Import Music Folders"},
    {u"Browser.Tree", 3346, u"Tree Export"},
    {u"Browser.Tree", 3348, u"Tree Export Printable"},
    {u"Browser.Tree", 3349, u"Tree Rename Playlist or Folder"},
    {u"Browser.Tree", 3328, u"Tree Select Up/Down"},
    {u"Browser.Tree", 3329, u"Tree Select Expand/Collapse"},
    {u"Browser.Tree", 3373, u"Tree Create Playlist"},
    {u"Browser.Tree", 3374, u"Tree Delete Playlist"},
    {u"Browser.Tree", 3375, u"Tree Create Playlist Folder"},
    {u"Browser.Tree", 3376, u"Tree Delete Playlist Folder"},
    {u"Browser.Tree", 3233, u"Refresh Explorer Folder Content"},
    {u"Browser.Tree", 3077, u"Check Consistency"},
    {u"Browser.Tree", 3458, u"Add Folder To Music Folders"},
    {u"Browser.Favorites", 3456, u"Favorites Select"},
    {u"Browser.Favorites", 3457, u"Favorites Add"},
    {u"Layout", 4209, u"Only Browser Toggle"},
    {u"Layout", 4208, u"Select Layout"},
    {u"Layout", 4210, u"Fullscreen"},
    {u"Layout", 9, u"Deck Focus Select"},
    {u"Layout", 2588, u"Toggle Last Focus"},
    {u"Layout", 2305, u"Platter / Scope Style"},
    {u"Layout", 2288, u"Deck Mode"},
    {u"Layout", 2302, u"Deck Flavor"},
    {u"Layout", 2300, u"Deck Size"},
    {u"Layout", 2299, u"Show Advanced Panel"},
    {u"Layout", 2298, u"Select Advanced Panel"},
    {u"Layout", 4162, u"Deck Zoom"},
    {u"Layout", 4211, u"Tool Tips Toggle"},
    {u"Global", 2311, u"Snap Mode"},
    {u"Global", 2313, u"Quant On"},
    {u"Global", 2057, u"Broadcasting On"},
    {u"Global", 8194, u"Cruise Mode"},
    {u"Global", 2748, u"Show Slider Values"},
    {u"Global", 2301, u"FX Panel Mode"},
    {u"Global", 3048, u"Send Monitor State"},
    {u"Modifier", 2548, u"Modifier #1"},
    {u"Modifier", 2549, u"Modifier #2"},
    {u"Modifier", 2550, u"Modifier #3"},
    {u"Modifier", 2551, u"Modifier #4"},
    {u"Modifier", 2552, u"Modifier #5"},
    {u"Modifier", 2553, u"Modifier #6"},
    {u"Modifier", 2554, u"Modifier #7"},
    {u"Modifier", 2555, u"Modifier #8"},
    {u"Output", 512, u"Phase Monitor"},
    {u"Output", 513, u"Beat Phase Monitor"},
    {u"Output", 2591, u"Is Deck Loaded"},
    {u"Output", 520, u"Track End Warning"},
    {u"Output", 2713, u"Monitor Deck AFL Mono"},
    {u"Output", 2690, u"Monitor Deck AFL Left"},
    {u"Output", 2691, u"Monitor Deck AFL Right"},
    {u"Output", 2712, u"Monitor Deck PFL Mono"},
    {u"Output", 2688, u"Monitor Deck PFL Left"},
    {u"Output", 2689, u"Monitor Deck PFL Right"},
    {u"Output", 2692, u"Monitor Mix Level Left"},
    {u"Output", 2693, u"Monitor Mix Level Right"},
    {u"Output", 2694, u"Master Level Left"},
    {u"Output", 2695, u"Master Level Right"},
    {u"Output", 2703, u"Master Level"},
    {u"Output", 2696, u"Master Clip Left"},
    {u"Output", 2697, u"Master Clip Right"},
    {u"Output", 2704, u"Master Clip"},
    {u"Output", 2698, u"Record Level Left"},
    {u"Output", 2699, u"Record Level Right"},
    {u"Output", 2700, u"Record Clip Left"},
    {u"Output", 2701, u"Record Clip Right"},
    {u"Output", 203, u"Is In Active Loop"},
};

// Gives UTF-8, so that gtest's traces and failure messages show readable names. Callers also pass
// the char16_t literals of the expected rows, which convert to the string type on the way in.
std::string narrow(const Hcy::GP::String& text) { return Hcy::GP::toUtf8(text); }

// What the table yields for one entry. The category is held as a std::u16string, so it compares
// directly with the expected literals and can be put into a std::set.
struct Entry {
    std::u16string category;
    int32_t id = 0;
};

// Reads the table back by index from 0 to categoryCount() - 1, so element i of the result is entry
// i of the table. Repeated ids and categories are kept as they come, which the checks on runs and
// on doubly listed controls depend on.
std::vector<Entry> registeredEntries(const ControlManager& controls)
{
    std::vector<Entry> entries;
    for (size_t i = 0; i < controls.categoryCount(); ++i) {
        Hcy::GP::String category;
        int32_t id = 0;
        // A refused index is recorded and the loop goes on. ASSERT_TRUE would not compile here,
        // since gtest's fatal assertions need a function that returns void.
        EXPECT_TRUE(controls.categoryEntry(i, category, id));
        entries.push_back({std::u16string(category.begin(), category.end()), id});
    }
    return entries;
}

} // namespace

// Fills a bare manager, without an application, and compares it row by row with the transcription.
// No control is registered here, so entries may be listed before their controls exist, and the
// names serve only as trace text.
TEST(CommandCategories, TheTableHoldsEveryEntryOfTheCatalogueInItsOrder)
{
    ControlManager controls;
    CommandCategories::registerAll(controls);
    const std::vector<Entry> got = registeredEntries(controls);
    // This has to be fatal: the loop below indexes kExpected up to the table's size, so a longer
    // table would read past the end of the array. The literal on the next line fixes the total
    // apart from both lists, so dropping the same row from the table and the transcription still
    // fails.
    ASSERT_EQ(got.size(), std::size(kExpected));
    ASSERT_EQ(got.size(), 295u);
    for (size_t i = 0; i < got.size(); ++i) {
        // The trace covers both checks of the row. After a swapped or misplaced entry the rows
        // behind it may be shifted too, so the first reported entry is the one to look at.
        SCOPED_TRACE("entry " + std::to_string(i) + ": " + narrow(kExpected[i].name));
        EXPECT_EQ(got[i].category, std::u16string(kExpected[i].category));
        EXPECT_EQ(got[i].id, kExpected[i].id);
    }

    // 22 category names; "Mixer" comes back after "Mixer.EQ", so 23 runs.
    std::set<std::u16string> names;
    size_t runs = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        names.insert(got[i].category);
        // A run starts at entry 0 and wherever the category differs from the entry before; testing
        // i == 0 first keeps got[i - 1] inside the vector. For example, the lone "Mixer" entry at
        // index 51 opens one run, "Mixer.EQ" at 52 the next and "Mixer" at 60 a third, while the
        // set gains only two names.
        if (i == 0 || got[i].category != got[i - 1].category) ++runs;
    }
    EXPECT_EQ(names.size(), 22u);
    EXPECT_EQ(runs, 23u);
    // Only the number of runs is compared here, not their names or lengths.
    EXPECT_EQ(CommandCategories::runs().size(), runs);
}

// The expected lists fix the order of the categories as well as their names. That order matters to
// commandIndex, which answers with the first entry of an id that is listed twice.
TEST(CommandCategories, ControlsListedTwiceStandInBothOfTheirCategories)
{
    ControlManager controls;
    CommandCategories::registerAll(controls);
    const std::vector<Entry> got = registeredEntries(controls);
    // Gives one category for each entry with this id, in table order and with repeats. An id
    // listed twice in the same category would return that name twice, so a list of one element
    // proves a single entry.
    const auto categoriesOf = [&](int32_t id) {
        std::vector<std::u16string> found;
        for (const Entry& entry : got)
            if (entry.id == id) found.push_back(entry.category);
        return found;
    };
    using List = std::vector<std::u16string>;
    EXPECT_EQ(categoriesOf(206), (List{u"Transport", u"Cue/Loops"}));
    EXPECT_EQ(categoriesOf(204), (List{u"Transport", u"Cue/Loops"}));
    EXPECT_EQ(categoriesOf(326), (List{u"FX Group", u"FX Single"}));
    EXPECT_EQ(categoriesOf(323), (List{u"FX Group", u"FX Single"}));
    // "Slot Play Mode" twice in one run: per sample deck and per slot.
    EXPECT_EQ(categoriesOf(242), (List{u"Sample Deck"}));
    // The two controls share a display name but have separate ids, so each id is found once.
    EXPECT_EQ(categoriesOf(265), (List{u"Sample Deck"}));
    // The first lookup of a control finds its first category.
    EXPECT_EQ(controls.commandIndex(206), 11);
    // The sum counts the entries ahead of this one: Load 10, Transport 8, Timecode 3, Cue/Loops
    // 30, the lone Mixer entry 1, Mixer.EQ 8, the rest of Mixer 25, Sample Deck 33, Loop Recorder
    // 9, and the 10 FX Group entries before id 326. That makes 137, the first of its two places;
    // the one under FX Single comes later. An entry added to one of these runs ahead of this point
    // changes the matching term.
    EXPECT_EQ(controls.commandIndex(326), 10 + 8 + 3 + 30 + 1 + 8 + 25 + 33 + 9 + 10);
}

// The ids come from one source, the names from another: every control the
// application registers under a listed id must carry the listed name (an
// adapter the display name of its command). A wrong id in the table shows
// as a wrong name here.
TEST(CommandCategories, TheApplicationsControlsCarryTheListedNames)
{
    SorvaneAppLinux app;
    app.registerCommandCategories();
    ControlManager& controls = *app.getControls();
    ASSERT_EQ(controls.categoryCount(), 295u);
    size_t checked = 0;
    for (const Expected& entry : kExpected) {
        const Control* control = controls.control(entry.id);
        // An id without a control is skipped and not failed, so the test says nothing about the
        // names of those rows. The floor on checked below keeps it from passing with hardly any
        // comparison made.
        if (!control) continue;
        // Counts rows and not distinct ids: a registered id that is listed twice is compared and
        // counted twice.
        ++checked;
        EXPECT_EQ(narrow(control->name()), narrow(entry.name)) << "id " << entry.id;
    }
    // The engine's and the application's controls are most of the table;
    // the browser's and the main window's come with those parts.
    EXPECT_GE(checked, 150u);
    std::cout << checked << " of " << std::size(kExpected) << " listed controls registered\n";
}

// Five hand-made entries show the rule of the two passes. Their indexes follow the addToCategory
// calls: 0 is Level under Output, 1 Play, 2 the unregistered id, 3 Fader, 4 Level again under
// Transport. The first pass keeps 1 and 3, the second 0, 1, 3 and 4. Entry 4 is the telling one:
// it stands under an ordinary category and is still left out of the first pass, so the control
// decides and not the category's name.
TEST(CommandCategories, TheEditorsFirstPassLeavesOutOutputControlsAndBothSkipUnknownIds)
{
    ControlManager controls;
    // The last argument sets the three controls apart: 0 for Level, which the first pass leaves
    // out, 1 and 4 for Play and Fader, which it keeps.
    ASSERT_TRUE(controls.addControlByKind(ControlManager::kUIList, u"Level", 2694, 1, 0));
    ASSERT_TRUE(controls.addControlByKind(ControlManager::kUIList, u"Play", 100, 1, 1));
    ASSERT_TRUE(controls.addControlByKind(ControlManager::kUIList, u"Fader", 102, 1, 4));
    controls.addToCategory(u"Output", 2694);
    controls.addToCategory(u"Transport", 100);
    controls.addToCategory(u"Browser.List", 3211); // not registered
    controls.addToCategory(u"Mixer", 102);
    controls.addToCategory(u"Transport", 2694);

    using Indices = std::vector<size_t>;
    // The results are positions in the category table, not command ids, and a skipped entry leaves
    // a gap: Fader stays 3 although entry 2 is missing.
    EXPECT_EQ(controls.categoryPassEntries(ControlManager::CategoryPass::Input), (Indices{1, 3}));
    EXPECT_EQ(controls.categoryPassEntries(ControlManager::CategoryPass::Output), (Indices{0, 1, 3, 4}));
}

// Applies the rule of the two passes to the application's own table, entry by entry. Row i of
// kExpected stands for table entry i, which holds only while the first test passes; if both fail,
// mend the order of the table or the transcription before looking at the passes.
TEST(CommandCategories, TheApplicationsOutputRunAppearsOnlyInTheSecondPass)
{
    SorvaneAppLinux app;
    app.registerCommandCategories();
    ControlManager& controls = *app.getControls();
    const auto input = controls.categoryPassEntries(ControlManager::CategoryPass::Input);
    const auto output = controls.categoryPassEntries(ControlManager::CategoryPass::Output);
    // The sets serve to look up single indexes; the order within a pass is not checked here.
    const std::set<size_t> inInput(input.begin(), input.end());
    const std::set<size_t> inOutput(output.begin(), output.end());
    size_t outputRunShown = 0;
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Control* control = controls.control(kExpected[i].id);
        SCOPED_TRACE(narrow(kExpected[i].name));
        // Unregistered ids are in neither pass; registered ones in the
        // second; the first has exactly those that take input.
        EXPECT_EQ(inOutput.count(i) == 1, control != nullptr);
        // control is tested first, so an unregistered id gives false without a call to kind(). A
        // registered control of kind 0 must therefore be in the second pass alone.
        EXPECT_EQ(inInput.count(i) == 1, control && control->kind() != 0);
        // The Output run needs a check of its own: the comparison above would also accept a
        // control in it whose kind is not 0, as long as the first pass showed it.
        if (control && std::u16string(kExpected[i].category) == u"Output") {
            ++outputRunShown;
            EXPECT_EQ(inInput.count(i), 0u);
        }
    }
    // If no control of the Output run were registered, the check inside the branch would not have
    // run at all and the test would prove nothing about that run.
    EXPECT_GT(outputRunShown, 0u);
    // With the loop's checks met, the second pass holds what the first does and the Output
    // controls besides, so it has to be longer.
    EXPECT_LT(input.size(), output.size());
}
