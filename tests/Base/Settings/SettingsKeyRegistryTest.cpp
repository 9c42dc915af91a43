/*
 * Pins the table of settings keys and the tree of preference pages to values written out here: key
 * hashes, counts per category, types, defaults, page ids and the exact tree text. A change to a
 * built-in key or page therefore has to be made here as well. The fixture fills the one shared
 * registry before its tests run, and stores built afterwards take their defaults from it. Registry
 * and tree live as long as the process, so what one test adds is seen by those after it. That is
 * why counts are taken from the front of the registration order and the test that adds categories
 * stands last.
 */
#include "Base/Settings/PreferencePages.h"
#include "Base/Settings/PreferenceTree.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class SettingsKeyRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { initSettingsRegistry(); }
    // Bound while the fixture is constructed, before SetUp runs. As a reference to the single
    // instance it still sees the keys that SetUp registers.
    SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
};

TEST_F(SettingsKeyRegistryTest, HashIsBoostHashRangeOverSignedBytes)
{
    // 0 ^ ('a' + 0x9E3779B9)
    EXPECT_EQ(settingsKeyHash("a"), 0x9E377A1Au);
    // 0x21A is what remains of 0x9E377A1A in its low ten bits. Bit 10 of that hash is zero, so
    // this value alone would not tell a ten-bit mask from an eleven-bit one.
    EXPECT_EQ(settingsKeyBucket("a"), 0x21Au);
    // A byte above 127 is sign-extended: 0xFFFFFFE9 + 0x9E3779B9.
    EXPECT_EQ(settingsKeyHash("\xE9"), 0x9E3779A2u);
    // With a starting hash of 0 the two shifted terms vanish, so one-letter keys cannot show a
    // mistake in them. The second letter is the first to be mixed into a hash that is not zero.
    uint32_t h = settingsKeyHash("a");
    uint32_t expected = h ^ (uint32_t('b') + 0x9E3779B9u + (h << 6) + (h >> 2));
    EXPECT_EQ(settingsKeyHash("ab"), expected);
    // With no bytes to mix in, the starting value 0 comes back unchanged.
    EXPECT_EQ(settingsKeyHash(""), 0u);
}

TEST_F(SettingsKeyRegistryTest, HoldsExactlyTheBuiltInKeysVersionFirst)
{
    // A second init changes nothing. Keys that other tests of the same
    // program registered at run time come after the built-in ones.
    const size_t before = registry.size();
    initSettingsRegistry();
    ASSERT_EQ(registry.size(), before);
    ASSERT_EQ(kBuiltInSettingsKeyCount, 243u);
    ASSERT_GE(registry.size(), kBuiltInSettingsKeyCount);
    const std::vector<std::string>& order = registry.registrationOrder();
    EXPECT_EQ(order.front(), "Version");
    size_t walked = 0;
    registry.forEach([&](const std::string&, const SettingsKeyInfo&) { ++walked; });
    // The walk must meet as many keys as the registry counts, run-time ones included.
    EXPECT_EQ(walked, registry.size());

    std::map<int32_t, int> perCategory;
    // Stops at the built-in count because keys added at run time would change the result: the
    // flanger keys below would raise category 8 from 1 to 3, and the status key would add a
    // category 31. The map gains an entry only for a category that some key has, so a category
    // without keys must be left out of the expected map. The expected counts add up to 243.
    for (size_t i = 0; i < kBuiltInSettingsKeyCount; ++i) ++perCategory[registry.find(order[i])->category];
    std::map<int32_t, int> expected{{0, 3},  {1, 3}, {2, 29}, {3, 4},  {4, 13},  {5, 72}, {6, 2},
                                    {7, 4},  {8, 1}, {9, 2},  {28, 1}, {29, 7}, {30, 102}};
    EXPECT_EQ(perCategory, expected);
}

TEST_F(SettingsKeyRegistryTest, SampleRows)
{
    struct Row {
        const char* key;
        // The type number as the value reports it. In the rows below 0 goes with flags, 1 with
        // whole numbers, 2 with floats, 3 with texts, 5 with number lists and 7 with text lists.
        int32_t type;
        int32_t formId;
        int32_t category;
        SettingValue def;
    } rows[] = {
        {"Version", 1, 0, 28, SettingValue(int32_t(0))},
        {"Accessor.Hotkey", 7, 0, 0, SettingValue(SettingValue::TypeStringList)},
        {"View.FontSize", 1, 5035, 2, SettingValue(int32_t(14))},
        {"Wavedisplay.ShowMinuteMarkers", 0, 5184, 2, SettingValue(true)},
        {"WaveDisplay.GridMode", 1, 5184, 2, SettingValue(int32_t(1))},
        {"Browser.SplitterRatio", 2, 0, 2, SettingValue(0.f)},
        {"Browser.Dir.Music", 7, 5044, 3, SettingValue(SettingValue::TypeStringList)},
        {"Broadcast.IcecastMetadata.Genre", 3, 5047, 4, SettingValue(W("Mixed Styles"))},
        {"Broadcast.IcecastServer.Bitrate", 1, 5046, 4, SettingValue(int32_t(128000))},
        {"Audio.Mode", 1, 5004, 5, SettingValue(int32_t(0))},
        {"Audio.Latency", 1, 5000, 5, SettingValue(int32_t(1792))},
        {"Routing.Out.External.Send.Right", 1, 5052, 5, SettingValue(int32_t(-1))},
        {"Routing.TC.Out.External.Preview.Right", 1, 5052, 5, SettingValue(int32_t(5))},
        {"Routing.TC.Out.Internal.Monitor.Left", 1, 5052, 5, SettingValue(int32_t(4))},
        {"Routing.TC.Input.Channel.C.Right", 1, 5057, 5, SettingValue(int32_t(5))},
        {"Routing.TC.Input.Channel.Microphone.Left", 1, 5057, 5, SettingValue(int32_t(-1))},
        {"Mixer.Headroom", 2, 5188, 5, SettingValue(-6.f)},
        {"Audio.FX.Selection", 5, 5122, 8, SettingValue(SettingValue::TypeIntList)},
        {"View.Window.Size.Y", 1, 0, 29, SettingValue(int32_t(768))},
        {"Deck.Default.Zoom", 2, 5183, 30, SettingValue(-0.75f)},
        {"Transport.Pitch.Fine", 2, 0, 30, SettingValue(8.f)},
        {"DeviceIO.PlextonButte.Midi.Disable", 1, 5185, 30, SettingValue(int32_t(1))},
        {"DeviceIO.PlextonTarn.Midi.Disable", 0, 5167, 30, SettingValue(false)},
        {"Deck.SampleDeck.ShowLed", 0, 5187, 30, SettingValue(true)},
        {"Recording.Source", 1, 5071, 30, SettingValue(int32_t(-1))},
        {"DeviceIO.Config.Controller", 3, 0, 1, SettingValue(W(""))},
        {"Audio.TC.Latency", 1, 5000, 5, SettingValue(int32_t(512))},
        {"Routing.TC.Input.Channel.A.Left", 1, 5057, 5, SettingValue(int32_t(0))},
        {"Sync.MIDI.ClocktimeOffset", 1, 5049, 6, SettingValue(int32_t(0))},
        {"Sync.OSC.SendControlsTo", 3, 5048, 7, SettingValue(W(""))},
        {"Browser.PreparationList", 3, 0, 9, SettingValue(W(""))},
        {"Browser.Shortcuts", 7, 0, 9, SettingValue(SettingValue::TypeStringList)},
        {"Broadcast.IcecastMetadata.Name", 3, 5047, 4, SettingValue(W("Sorvane Stream"))},
        {"Browser.List.History", 3, 0, 30, SettingValue(W("0"))},
        {"View.Window.Size.X", 1, 0, 29, SettingValue(int32_t(1024))},
        {"AudioSettings.InactiveDevices", 7, 0, 29, SettingValue(SettingValue::TypeStringList)},
        {"Routing.Out.Internal.Master.Mono", 0, 5052, 30, SettingValue(false)},
        {"Browser.BPMRange.Max", 2, 5095, 30, SettingValue(190.f)},
        {"TimeStretch.Enable", 0, 5089, 30, SettingValue(false)},
    };
    for (const Row& r : rows) {
        const SettingsKeyInfo* info = registry.find(r.key);
        // An unknown key gives a null pointer, so the test has to stop here before the checks
        // below read through it.
        ASSERT_NE(info, nullptr) << r.key;
        EXPECT_EQ(info->defaultValue.type(), r.type) << r.key;
        EXPECT_EQ(info->formId, r.formId) << r.key;
        EXPECT_EQ(info->category, r.category) << r.key;
        EXPECT_EQ(info->defaultValue, r.def) << r.key;
        // A registered default is not marked valid, even where it holds a real value such as 1792.
        EXPECT_FALSE(info->defaultValue.isValid()) << r.key;
    }
}

// Both spellings of the prefix are in use, but each key exists under only one of them. Making the
// case uniform would leave lookups by the present names without a result.
TEST_F(SettingsKeyRegistryTest, KeysAreCaseSensitive)
{
    EXPECT_NE(registry.find("WaveDisplay.GridMode"), nullptr);
    EXPECT_EQ(registry.find("Wavedisplay.GridMode"), nullptr);
    EXPECT_NE(registry.find("Wavedisplay.ColorMode"), nullptr);
    EXPECT_EQ(registry.find("WaveDisplay.ColorMode"), nullptr);
    EXPECT_EQ(registry.find("version"), nullptr);
}

TEST_F(SettingsKeyRegistryTest, DownloadsListDefaultIsByteExact)
{
    // The text ends in a space that belongs to the default. Trimming it, or joining the numbers
    // without a final separator, breaks the match.
    const char* expected =
        "31 0 47 30 100 24 -19 2 248 3 174 4 46 5 -118 6 -79 7 120 8 100 9 100 10 -100 11 -35 12 -100 13 -100 "
        "14 -264 15 -200 16 100 17 -100 18 100 19 100 20 100 21 80 22 -80 23 -74 25 -80 26 -80 27 -100 28 -100 "
        "29 -100 1 -100 ";
    SettingsStore store;
    SettingValue v;
    // Nothing was set in this store, so the value it answers with is the registered default.
    ASSERT_TRUE(store.getValue("Browser.List.Downloads", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), expected);
    EXPECT_EQ(v.text().back(), u' ');
}

TEST_F(SettingsKeyRegistryTest, SecondRegistrationIsRefused)
{
    // Differs from the built-in entry in type, value and category, so the checks below would
    // notice even a partial overwrite. The first registration wins: the key stays a whole number,
    // 1792, in category 5.
    EXPECT_FALSE(registerSettingsKey("Audio.Latency", 0, SettingValue(2.f), 8));
    const SettingsKeyInfo* info = registry.find("Audio.Latency");
    EXPECT_EQ(info->defaultValue.type(), 1);
    EXPECT_EQ(info->defaultValue.intValue(), 1792);
    EXPECT_EQ(info->category, 5);
}

TEST_F(SettingsKeyRegistryTest, RunTimeKeysOfOtherParts)
{
    std::vector<int32_t> zeros(5, 0);
    std::vector<float> fzeros(5, 0.f);
    EXPECT_TRUE(registerSettingsKey("DEFAULT_BUTTON_FXFlanger", 0, SettingValue(zeros), 8));
    EXPECT_TRUE(registerSettingsKey("DEFAULT_PARAM_FXFlanger", 0, SettingValue(fzeros), 8));
    EXPECT_TRUE(registerSettingsKey("Status.Deck A Volume", 0, SettingValue(std::vector<float>{0.75f}), 31));
    // A key that was added at run time is protected in the same way as a built-in one, even when
    // the new type differs.
    EXPECT_FALSE(registerSettingsKey("Status.Deck A Volume", 0, SettingValue(int32_t(1)), 31));

    SettingsStore store;   // constructed after: holds the new keys
    SettingValue v;
    ASSERT_TRUE(store.getValue("DEFAULT_BUTTON_FXFlanger", v));
    // A number list read as text is its items joined by semicolons, with none after the last.
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "0;0;0;0;0");
    // Category n is bit n of the mask, so category 31 needs the top bit, 0x80000000. The next mask
    // has every other bit set and must not match.
    EXPECT_TRUE(registry.inCategoryMask("Status.Deck A Volume", 0x80000000u));
    EXPECT_FALSE(registry.inCategoryMask("Status.Deck A Volume", 0x7FFFFFFFu));
}

TEST_F(SettingsKeyRegistryTest, FileFiltersUseTypeAndCategory)
{
    EXPECT_TRUE(registry.acceptsEntry("Audio.Latency", 1));
    // The type given with an entry has to equal the type of the key's default: this key holds a
    // whole number (1), so a float (2) is refused rather than converted.
    EXPECT_FALSE(registry.acceptsEntry("Audio.Latency", 2));
    EXPECT_FALSE(registry.acceptsEntry("No.Such.Key", 1));
    // Keys whose page is placed in no category are accepted all the same.
    EXPECT_TRUE(registry.acceptsEntry("TimeStretch.Enable", 0));
    EXPECT_TRUE(registry.acceptsEntry("Audio.Mode", 1));
    // This key is a whole number although its name reads like a flag, and its Tarn counterpart is
    // one. An entry of type 0 is therefore refused.
    EXPECT_FALSE(registry.acceptsEntry("DeviceIO.PlextonButte.Midi.Disable", 0));

    EXPECT_TRUE(registry.inCategoryMask("Version", kSettingsVersionCategoryBit));
    EXPECT_TRUE(registry.inCategoryMask("Gui.Layouts", 0x4));
    // Category 2 is bit 0x4. With just that bit cleared the key drops out, so no other category
    // lets it in.
    EXPECT_FALSE(registry.inCategoryMask("Gui.Layouts", ~0x4u));
    // An unknown key belongs to no category, so even the full mask does not include it.
    EXPECT_FALSE(registry.inCategoryMask("No.Such.Key", 0xFFFFFFFFu));
}

// ---- preference tree ------------------------------------------------------------

TEST_F(SettingsKeyRegistryTest, PreferenceTreeDescriptionIsExact)
{
    // Each category is written as its name, a colon, its page ids separated by commas, and a
    // semicolon. The order of categories and pages counts. The whole text is compared, so this has
    // to run before any test that adds a category.
    const char* expected =
        "Audio Setup:5000;Output Routing:5052;Input Routing:5057;MIDI Clock:5049;Timecode "
        "Setup:5069,5134,5105,5107;Loading:5059,5133,5150,5061,5144,5064,5060;Transport:5099,5151,5162,5053,5033,"
        "5147,5063,5152,5106,5146,5163;Decks Layout:5131;Decks:5132,5187,5055,5184,5101,5103,5102,5183,5181;Mixer:"
        "5125,5137,5066,5140,5141,5138,5188,5130;Global Settings:5128,5054,5114,5082,5002;Effects:5123,5124,5122;"
        "Mix Recorder:5071,5056;Loop Recorder:5171,5173;Broadcasting:5045,5046,5047;Browser "
        "Details:5097,5035,5135,5129;Layout Manager:5120;File "
        "Management:5039,5117,5118,5116,5186,5058,5108,5095,5126,5175,5041,5180,5007,5044;Controller "
        "Manager:5153;Sorvane Plexton Tarn:5167;Sorvane Plexton Mesa:5174;Sorvane Plexton Butte:5185;";
    EXPECT_EQ(Hcy::GP::toUtf8(preferenceTreeDescription()), expected);
    // Equal to the number of page ids in the text above.
    EXPECT_EQ(placedPreferencePages().size(), 82u);
}

TEST_F(SettingsKeyRegistryTest, PlacedPages)
{
    EXPECT_TRUE(isPreferencePageRegistered(5000));
    EXPECT_TRUE(isPreferencePageRegistered(5185));
    // Some of these ids are still named by keys, such as 5004 by Audio.Mode and 5089 by
    // TimeStretch.Enable. Zero stands for no page and must not count as one.
    for (int32_t unplaced : {5089, 0, 5004, 5024, 5037, 5048, 5062, 5065, 5087, 5094, 5104, 5145})
        EXPECT_FALSE(isPreferencePageRegistered(unplaced)) << unplaced;
}

TEST_F(SettingsKeyRegistryTest, EveryRegisteredPageIdOfAKeyIsAPageOrAnUnplacedForm)
{
    // The same ids as in the test above, without zero. A new key that names a form needs that form
    // placed in the tree or listed here.
    std::set<int32_t> unplaced{5004, 5024, 5037, 5048, 5062, 5065, 5087, 5089, 5094, 5104, 5145};
    for (const std::string& key : registry.registrationOrder()) {
        int32_t id = registry.find(key)->formId;
        // Zero means that the key has no form, so there is nothing to look up.
        if (id == 0) continue;
        EXPECT_TRUE(isPreferencePageRegistered(id) || unplaced.count(id)) << key << " " << id;
    }
}

TEST(PreferenceCategoryTest, CategoryWithoutPagesIsWrittenWithZero)
{
    // Runs before the tree is built in this process only if ordered first;
    // compare the tail the call appends instead.
    String before = preferenceTreeDescription();
    addPreferenceCategory("Empty", {0});
    // A zero ends the list of pages: 7001 and 7002 are placed, while 7003 behind it is neither
    // written nor registered. In the call above the zero comes first, which leaves the category
    // without pages and writes it as "Empty:0;".
    addPreferenceCategory("Two", {7001, 7002, 0, 7003});
    // Cutting at the old length works because new categories go at the end and leave the earlier
    // text as it was.
    String added = preferenceTreeDescription().substr(before.size());
    EXPECT_EQ(Hcy::GP::toUtf8(added), "Empty:0;Two:7001,7002;");
    EXPECT_TRUE(isPreferencePageRegistered(7002));
    EXPECT_FALSE(isPreferencePageRegistered(7003));
}

} // namespace
