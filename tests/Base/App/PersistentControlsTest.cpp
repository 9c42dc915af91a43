// The controls kept across runs: the 73 in their order with their settings
// categories, stored as "Status." + name through the real settings file and
// restored by the next application object.

#include "Base/App/PersistentControls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/ControlSettingsBridge.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

// One expected row. The name is also the tail of the settings key, "Status." + name, and the id
// finds the control, so the rows' order does not matter to the tests.
struct Kept {
    int32_t id;
    const char16_t* name;
    // The number of a bit in the mask that serializeSettings takes: category 2 goes with 1u << 2.
    // For a control whose default value is a float the registry test expects 31 instead, whatever
    // stands here.
    int32_t category;
};

// By category, as the settings file groups them.
const std::vector<Kept>& keptControls()
{
    // Built at the first call and kept for the whole run, so the returned reference stays good. A
    // control added here needs its id in kOrder as well, and the count of 73 in the test below
    // changes with it.
    static const std::vector<Kept> kept = {
        {6, u"Master Volume", 31}, {7, u"Limiter", 31}, {8, u"Monitor Volume", 31}, {11, u"Auto Gain", 31},
        {14, u"X-Fader Curve", 31}, {2408, u"X-Fader Assign Left", 31}, {2409, u"X-Fader Assign Right", 31},
        {17, u"Monitor Mix", 31}, {69, u"Master Tempo Select", 31}, {70, u"Master Tempo Slave", 31},
        {64, u"Master Tempo", 31}, {60, u"Auto Master Mode", 31}, {2470, u"Master Tempo Tick", 31},
        {62, u"Clock Int/Ext", 31}, {2468, u"Master Tempo Clock Send", 31}, {29, u"Audio Recorder Gain", 31},
        {281, u"Loop Recorder Size", 31}, {285, u"Source Select", 31}, {282, u"Loop Recorder Dry/Wet", 31},
        {301, u"EQ Low", 31}, {302, u"EQ Mid", 31}, {316, u"EQ Mid Low", 31}, {303, u"EQ High", 31},
        {400, u"Key Lock", 31}, {402, u"Key", 31}, {127, u"Deck Balance", 31}, {117, u"Gain", 31},
        {129, u"Input Select", 31}, {4162, u"Deck Zoom", 31}, {2173, u"Track Info Display", 31},
        {2305, u"Platter / Scope Style", 31}, {321, u"Effect Unit 1 On", 31}, {322, u"Effect Unit 2 On", 31},
        {338, u"Effect Unit 3 On", 31}, {339, u"Effect Unit 4 On", 31}, {2330, u"Cup Mode", 31},
        {360, u"Dry/Wet Group", 31}, {320, u"Filter", 31}, {319, u"Filter On", 31}, {265, u"Slot Play Mode", 31},
        {238, u"Monitor Cue", 31}, {239, u"FX Enable", 31}, {3050, u"Multicore: Reserve GUI Thread", 31},
        {3051, u"Multicore: Optimized Processing", 31},
        {31, u"EQ Mode", 30}, {30, u"Filter Mode", 30}, {2252, u"Beat Tick", 30}, {2196, u"Loop Size", 30},
        {2391, u"Cue/Loop Move Mode", 30}, {2372, u"Cue/Loop Move Size", 30}, {2311, u"Snap Mode", 30},
        {2314, u"Snap Mode Wavedisplay", 30}, {2313, u"Quant On", 30}, {2580, u"Deck Mode CD", 30},
        {2288, u"Deck Mode", 30}, {19, u"Tempo Range", 30},
        {4208, u"Select Layout", 2}, {2299, u"Show Advanced Panel", 2}, {2298, u"Select Advanced Panel", 2},
        {2302, u"Deck Flavor", 2}, {2300, u"Deck Size", 2}, {4230, u"Master Panel left", 2},
        {4231, u"Master Panel right", 2}, {4211, u"Tool Tips Toggle", 2},
        {329, u"Effect Select", 8}, {330, u"Effect 1 Select", 8}, {331, u"Effect 2 Select", 8},
        {332, u"Effect 3 Select", 8}, {2301, u"FX Panel Mode", 8}, {325, u"Effect Routing", 8}, {327, u"4 FX Units", 8},
        {328, u"FX Restore Preset on Switch", 8},
        {3049, u"Multicore Support", 5},
    };
    return kept;
}

// The order of registration, which is not the order of the table above: 31 and 30, of category 30,
// come between 303 and 400 of category 31. The test compares position by position.
const std::vector<int32_t> kOrder = {
    6,    7,    8,    11,   14,   2408, 2409, 17,   69,   70,   64,   60,   2470, 62,   2468, 29,   281,  285,  282,
    301,  302,  316,  303,  31,   30,   400,  402,  127,  117,  129,  4162, 2173, 2305, 4208, 2252, 2196, 2299, 2298,
    2302, 2300, 2391, 2372, 2311, 2314, 2313, 321,  322,  338,  339,  2330, 329,  330,  331,  332,  2301, 360,  325,
    327,  328,  320,  319,  4230, 4231, 2580, 2288, 4211, 19,   265,  238,  239,  3049, 3050, 3051};

// The controls the main window and the views register, as an int index
// control (they are not the application object's).
void registerOtherOwners(ControlManager& c)
{
    // Fills the gaps only: a control the application already made keeps its own name, type and
    // limits. This has to run before registerPersistentControls(), which skips ids that have no
    // control and would come out short of 73.
    for (const Kept& k : keptControls())
        if (!c.control(k.id))
            c.addControl(0, k.name, k.id, 4, 3, ControlValue::fromInt(0), ControlValue::fromInt(7),
                         ControlValue::fromInt(0));
}

Hcy::GP::FileName fileIn(const TestSupport::TempDir& dir, const char* leaf)
{
    // Only puts the path together; nothing is created on disk here.
    return Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/" + leaf));
}

} // namespace

TEST(PersistentControls, SeventyThreeInOrderWithTheirKeysAndCategories)
{
    // The registry is one object for the process and has to be filled before the lookups by key
    // below.
    initSettingsRegistry();
    ASSERT_EQ(keptControls().size(), 73u);
    SorvaneStudioAppLinux app;
    ControlManager& c = *app.getControls();
    registerOtherOwners(c);
    app.registerPersistentControls();
    const auto& controls = app.controlSettings().controls();
    // Stops the test on a different count, as the loop below indexes controls by positions of
    // kOrder.
    ASSERT_EQ(controls.size(), kOrder.size());
    for (size_t i = 0; i < kOrder.size(); ++i) EXPECT_EQ(controls[i]->id(), kOrder[i]) << i;

    const SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
    for (const Kept& k : keptControls()) {
        // Safe to dereference for each row, because registerOtherOwners() has added whatever the
        // application lacked.
        const Control& control = *c.control(k.id);
        // The added controls got their names from this same table, so it is the application's own
        // controls whose names are compared with something independent.
        ASSERT_EQ(Hcy::GP::toUtf8(control.name()), Hcy::GP::toUtf8(k.name)) << k.id;
        const std::string key = "Status." + Hcy::GP::toUtf8(k.name);
        const SettingsKeyInfo* info = registry.find(key);
        // The type of the default value picks one of three expectations: a bool has no registered
        // key at all, a float is filed under 31, and the rest under the category of their row.
        const int32_t type = control.defaultValue().type;
        if (type == ControlValue::Bool) {
            EXPECT_EQ(info, nullptr) << key;
            continue;
        }
        ASSERT_NE(info, nullptr) << key;
        EXPECT_EQ(info->category, type == ControlValue::Float ? 31 : k.category) << key;
    }
    // Controls that exist in no table are skipped.
    ControlManager bare;
    // A manager without controls has none of the ids, so the number of registered controls
    // returned is 0.
    ControlSettingsBridge bridge;
    EXPECT_EQ(PersistentControls::registerControls(bare, bridge), 0u);
}

TEST(PersistentControls, MasterTempoAndTheCrossfaderAssignmentSurviveARestartThroughTheSettingsFile)
{
    initSettingsRegistry();
    TestSupport::TempDir dir;
    const Hcy::GP::FileName file = fileIn(dir, "Sorvane Settings.qsi");
    const Hcy::GP::FileName layoutFile = fileIn(dir, "layout.qsi");
    {
        // The block ends this application's life before the next one starts, so the values can
        // reach the second one through the file alone. The directory is declared outside and
        // outlives both.
        SorvaneStudioAppLinux app;
        ControlManager& c = *app.getControls();
        registerOtherOwners(c);
        app.registerPersistentControls();
        // Different from the 120 a new application starts with, so a tempo that was not restored
        // shows.
        c.control(64)->setValue(0, ControlValue::fromFloat(123.0f), true);
        // Decks 0 to 3 get 0, 1, 0, 1, so a single value spread over the decks would not pass.
        for (int32_t deck = 0; deck < 4; ++deck)
            c.control(2408)->setValue(deck, ControlValue::fromInt(deck % 2), true);
        c.control(4208)->setValue(0, ControlValue::fromInt(5), true);
        SettingsStore store;
        // Two stages: the controls' values go into the store here, and serializeSettings() then
        // writes the store to the file. A value set after this call would not be in the file.
        app.controlSettings().saveAll(store);
        SettingValue assign;
        ASSERT_TRUE(store.tryGetValue("Status.X-Fader Assign Left", assign));
        std::vector<int32_t> list;
        assign.getIntList(list);
        EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 0, 1})) << "one int per deck";
        UserSettingsFile settings(store, file, fileIn(dir, "Backup"), nullptr);
        // True writes the file and false reads it; the mask with all bits set takes in all
        // categories.
        ASSERT_TRUE(settings.serializeSettings(true, 0xFFFFFFFFu));
        // The view-and-layout settings alone.
        UserSettingsFile layout(store, layoutFile, fileIn(dir, "Backup"), nullptr);
        // The mask is 4, bit 2 alone: "Select Layout" of category 2 is written, "Master Tempo" of
        // category 31 is left out.
        ASSERT_TRUE(layout.serializeSettings(true, 1u << 2));
    }
    {
        SorvaneStudioAppLinux app;
        ControlManager& c = *app.getControls();
        registerOtherOwners(c);
        app.registerPersistentControls();
        // Checked before anything is loaded, which shows that the 123 further down comes from the
        // file.
        EXPECT_FLOAT_EQ(float(c.control(64)->currentValue(0).toDouble()), 120.0f);
        SettingsStore store;
        UserSettingsFile settings(store, file, fileIn(dir, "Backup"), nullptr);
        ASSERT_TRUE(settings.serializeSettings(false, 0xFFFFFFFFu));
        // The way back in reverse: the file has filled the store, and now the store fills the
        // controls. They must be registered by then.
        app.controlSettings().loadAll(store);
        EXPECT_FLOAT_EQ(float(c.control(64)->currentValue(0).toDouble()), 123.0f);
        for (int32_t deck = 0; deck < 4; ++deck)
            EXPECT_EQ(c.control(2408)->currentValue(deck).toInt(), deck % 2) << deck;
        EXPECT_EQ(c.control(4208)->currentValue(0).toInt(), 5);
    }
    {
        SettingsStore store;
        UserSettingsFile layout(store, layoutFile, fileIn(dir, "Backup"), nullptr);
        // Read with all categories allowed, so a key missing from the store was missing from the
        // file and not filtered out while reading.
        ASSERT_TRUE(layout.serializeSettings(false, 0xFFFFFFFFu));
        SettingValue v;
        EXPECT_TRUE(store.tryGetValue("Status.Select Layout", v)) << "travels with the layout settings";
        EXPECT_FALSE(store.tryGetValue("Status.Master Tempo", v)) << "stays with the others";
    }
}
