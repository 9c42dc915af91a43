// Applying a settings store: each key only when the store holds it valid,
// the conversions, the order of the steps and of the key table, and the
// values a hand-edited file makes absurd never handed on raw.

#include "Base/App/PreferenceApplier.h"

#include "Base/Controls/MappedControlIds.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Hcy::GP::String;

namespace {

// Records every step and call, and what the application's store held at
// the steps that come before and after the merge.
class RecordingPreferenceTargets : public PreferenceTargets {
public:
    // Keeps a reference to the application's store, the same one the applier merges into, so that
    // the steps can look at its state while the applier is at work.
    explicit RecordingPreferenceTargets(SettingsStore& app) : m_app(app) {}

    void tellSinksBeforeMerge(SettingsStore&) override
    {
        // The store handed in is not looked at; the question is whether the application's own
        // store has the headroom yet, which it must not before the merge.
        steps.push_back("sinks");
        headroomValidAtSinks = m_app.isValid("Mixer.Headroom");
    }
    void readAudioAndLoadingSettings(SettingsStore&) override { steps.push_back("audio+loading"); }
    void switchMixerModeWhenChanged() override { steps.push_back("mixer mode"); }
    void apply(const PreferenceCall& call) override
    {
        // Recorded twice: in calls with its data, and in steps by name, so that an effect such as
        // "MasterGain" can be placed among the steps that do not come through apply().
        calls.push_back(call);
        steps.push_back(preferenceEffectName(call.effect));
    }
    void prepareMappings() override { steps.push_back("prepare mappings"); }
    int32_t importLegacyAccessors(SettingsStore&, bool keyboard) override
    {
        steps.push_back(keyboard ? "import keyboard" : "import controllers");
        // 0 stands for old-style values having been imported, after which the applier does not
        // read the stored mapping. With the preset 2 it goes on to readMapping().
        return legacyResult;
    }
    int32_t readMapping(const SettingValue&, bool keyboard) override
    {
        steps.push_back(keyboard ? "read keyboard mapping" : "read controller mapping");
        // With 2 the applier reports an unsupported mapping, once even when both the keyboard and
        // the controller mapping return it.
        return mappingResult;
    }
    void showUnsupportedMapping() override { steps.push_back("unsupported message"); }
    void tellPreferenceListeners(SettingsStore&) override
    {
        steps.push_back("listeners");
        headroomValidAtListeners = m_app.isValid("Mixer.Headroom");
    }
    void connectControls(SettingsStore&) override { steps.push_back("connect controls"); }
    void clearAudioSettingsChanged() override { steps.push_back("clear audio flag"); }
    bool rememberRoot(const String& root) override
    {
        steps.push_back("remember root " + Hcy::GP::toUtf8(root));
        // True leads on to askQuitForRoot(); false ends the matter there.
        return rootIsNew;
    }
    bool askQuitForRoot() override
    {
        steps.push_back("ask root");
        // True makes the applier go on to forceQuit().
        return answerYes;
    }
    void forceQuit() override { steps.push_back("force quit"); }
    void setZoomDefault(float zoom) override
    {
        steps.push_back("zoom default");
        // The zoom has its own step and does not come through apply(), so tests look for it in
        // steps and here, not in calls.
        zoomDefault = zoom;
    }

    std::vector<const PreferenceCall*> of(PreferenceEffect effect) const
    {
        // The pointers lead into calls and keep the order of the calls. They are good until calls
        // is next cleared or added to, so take them afresh after each apply().
        std::vector<const PreferenceCall*> found;
        for (const PreferenceCall& c : calls)
            if (c.effect == effect) found.push_back(&c);
        return found;
    }
    // Compares whole strings: a root's step has to be asked for with its path, as in "remember
    // root /data/new/".
    size_t count(const std::string& step) const { return size_t(std::count(steps.begin(), steps.end(), step)); }

    std::vector<std::string> steps;
    std::vector<PreferenceCall> calls;
    // Preset so that no old-style values count as imported and a stored mapping reads without
    // complaint.
    int32_t legacyResult = 2, mappingResult = 0;
    // Preset to a root not seen before and a user who says no.
    bool rootIsNew = true, answerYes = false;
    // Both start false. True at the listeners therefore proves that the step ran, while false at
    // the sinks says something only together with a count of that step.
    bool headroomValidAtSinks = false, headroomValidAtListeners = false;
    float zoomDefault = 0.0f;

private:
    SettingsStore& m_app;
};

// The calls the fixed steps make whatever the store holds: the two keys
// taken even when not valid.
const std::vector<PreferenceEffect> kAlwaysApplied = {PreferenceEffect::FadeMarkers,
                                                      PreferenceEffect::FullscreenOnStartup};

// Each test gets a new fixture, so stores, records and log start empty. Within a test they carry
// over from one apply() to the next unless the test clears them.
class PreferenceApplierTest : public ::testing::Test {
protected:
    // Once for all tests is enough, as the registry belongs to the process and not to a fixture.
    static void SetUpTestSuite() { initSettingsRegistry(); }
    // The first store is the application's, which takes the values; the second is the one being
    // applied.
    void apply() { applyPreferenceStore(app, given, targets); }
    // Stored afresh and marked valid (a value equal to the one held would
    // keep its mark).
    void set(const char* key, const SettingValue& value)
    {
        given.removeEntry(key);
        // The last argument marks the value valid, without which the applier passes over most
        // keys.
        given.setValue(key, value, true);
    }
    // The calls beyond the ones every application makes.
    std::vector<PreferenceCall> changes() const
    {
        // Copies rather than pointers, so the result outlives a later clearing of targets.calls.
        std::vector<PreferenceCall> out;
        for (const PreferenceCall& c : targets.calls)
            if (std::find(kAlwaysApplied.begin(), kAlwaysApplied.end(), c.effect) == kAlwaysApplied.end())
                out.push_back(c);
        return out;
    }

    TestSupport::LogCapture log;
    // Declared before targets, which refers to app: members are made in this order and destroyed
    // in reverse.
    SettingsStore app, given;
    RecordingPreferenceTargets targets{app};
};

} // namespace

TEST_F(PreferenceApplierTest, AStoreWithOnlyTheHeadroomChangesOnlyTheMasterGain)
{
    set("Mixer.Headroom", SettingValue(-6.0f));
    apply();
    const std::vector<PreferenceCall> made = changes();
    // The one key makes two calls, the gain and the output set again, and their order matters.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].effect, PreferenceEffect::MasterGain);
    // Decibels to a factor: 10^(-6/20) = 0.501187.
    EXPECT_NEAR(made[0].number, 0.501187, 1e-5);
    EXPECT_EQ(made[1].effect, PreferenceEffect::ReapplyMasterOutput) << "the master output again after the gain";
    EXPECT_EQ(log.count("Applying preferences."), 1u);
    EXPECT_EQ(targets.count("zoom default"), 0u);
    EXPECT_EQ(targets.count("ask root"), 0u);
}

// The headroom is a gain the audio thread multiplies every sample by.
TEST_F(PreferenceApplierTest, AnAbsurdHeadroomIsClampedOrSkippedNeverAppliedRaw)
{
    // The gains at the ends show the limits: 1.0 is 0 dB and 0.354813 is 10^(-9/20), so -9 dB.
    // Infinity is clamped like any number too large, but NaN has no nearest limit and makes no
    // call. -3 dB lies inside and gives 10^(-3/20) = 0.707946.
    const struct {
        float db;
        bool applied;
        double gain;
    } cases[] = {
        {1e30f, true, 1.0},
        {-1e30f, true, 0.354813},
        {std::numeric_limits<float>::infinity(), true, 1.0},
        {std::numeric_limits<float>::quiet_NaN(), false, 0.0},
        {-3.0f, true, 0.707946},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        // Calls, log and given store all start over for each case, or the counts below would
        // include the cases before.
        targets.calls.clear();
        log.clear();
        given = SettingsStore();
        set("Mixer.Headroom", SettingValue(c.db));
        apply();
        const auto gains = targets.of(PreferenceEffect::MasterGain);
        // Has to stop the test on a wrong count, since gains[0] is used next.
        ASSERT_EQ(gains.size(), c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_TRUE(std::isfinite(gains[0]->number));
            EXPECT_NEAR(gains[0]->number, c.gain, 1e-5);
        }
        // NaN differs from every number, itself included, so this condition takes it in with the
        // other odd values.
        if (c.db != -3.0f) {
            EXPECT_EQ(log.count("Mixer.Headroom"), 1u) << "the odd value is logged";
        }
    }
}

TEST_F(PreferenceApplierTest, TheCoarsePitchSetsTheTempoRangeOfEveryDeck)
{
    // The setting and the code each deck should get. 0 to 3 have codes of their own, 4 and 7 both
    // give 3, and -1 as code means that no call is expected.
    const std::pair<int32_t, int32_t> cases[] = {{0, 11}, {1, 12}, {2, 13}, {3, 4}, {4, 3}, {7, 3}, {-1, -1}};
    for (const auto& [coarse, code] : cases) {
        SCOPED_TRACE(coarse);
        targets.calls.clear();
        given = SettingsStore();
        set("Transport.Pitch.Coarse", SettingValue(coarse));
        apply();
        const auto ranges = targets.of(PreferenceEffect::TempoRange);
        const auto reconnected = targets.of(PreferenceEffect::ReconnectControl);
        if (code < 0) {
            // Asks changes() and not calls, because the two effects that are applied regardless
            // are made here too.
            EXPECT_TRUE(changes().empty()) << "a negative value leaves the decks alone";
            continue;
        }
        ASSERT_EQ(ranges.size(), 4u);
        for (int32_t deck = 0; deck < 4; ++deck) {
            EXPECT_EQ(ranges[size_t(deck)]->index, deck);
            EXPECT_EQ(ranges[size_t(deck)]->number, code);
        }
        ASSERT_EQ(reconnected.size(), 1u);
        EXPECT_EQ(reconnected[0]->index, kTempoRangeControl);
        // Both pointers lead into the one vector targets.calls, where a higher address means a
        // later call. This holds as long as both lists come from the same apply().
        EXPECT_GT(&*reconnected[0], &*ranges.back()) << "connected again after the decks were set";
    }
}

TEST_F(PreferenceApplierTest, ConversionsOfTheSingleKeys)
{
    set("View.Language", SettingValue(int32_t(5)));
    set("Scratch.Leadin.Mode", SettingValue(int32_t(1)));
    set("Transport.PitchBend.Sens", SettingValue(50.0f));
    set("Transport.PitchBend.Progressive", SettingValue(true));
    set("Deck.Default.Zoom", SettingValue(-0.25f));
    set("Recording.Splitsize", SettingValue(int32_t(0)));
    set("TimeStretch.KeyLockRange", SettingValue(int32_t(2)));
    apply();
    const auto language = targets.of(PreferenceEffect::Language);
    ASSERT_EQ(language.size(), 1u);
    EXPECT_EQ(language[0]->index, 0) << "5 is no language the program knows";
    EXPECT_EQ(Hcy::GP::toUtf8(language[0]->text), "English");
    const auto leadIn = targets.of(PreferenceEffect::TimecodeLeadIn);
    ASSERT_EQ(leadIn.size(), 1u);
    // Mode 1 gives 33 x 1800.0001 = 59400.0033: the speed is rounded to a whole number before it
    // is multiplied.
    EXPECT_DOUBLE_EQ(leadIn[0]->number, std::round(33.333332) * 1800.0001);
    const auto global = targets.of(PreferenceEffect::GlobalControl);
    // Two keys share this effect and are told apart by the index, the control's id. They arrive in
    // the order of the key table.
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0]->index, MappedCommand::kGlobalTempoBendSensitivity);
    // The setting is in percent and the control takes a fraction: 50 becomes 0.5.
    EXPECT_FLOAT_EQ(float(global[0]->number), 0.5f);
    EXPECT_EQ(global[1]->index, MappedCommand::kGlobalTempoBendProgressive);
    EXPECT_EQ(global[1]->number, 1.0);
    EXPECT_TRUE(targets.of(PreferenceEffect::RecordingSplitSize).empty()) << "0 leaves the split size";
    // Unlike the split size of 0, which makes no call, a 2 here still makes one, and that call
    // switches the range off.
    ASSERT_EQ(targets.of(PreferenceEffect::KeyLockRange).size(), 1u);
    EXPECT_EQ(targets.of(PreferenceEffect::KeyLockRange)[0]->number, 0.0) << "on only for 1";
    EXPECT_EQ(targets.count("zoom default"), 1u);
    EXPECT_FLOAT_EQ(targets.zoomDefault, -0.25f);
}

TEST_F(PreferenceApplierTest, OddValuesOfOtherKeysAreClampedOrSkippedAndLogged)
{
    set("View.Language", SettingValue(int32_t(-1)));
    set("Transport.PitchBend.Sens", SettingValue(-1e9f));
    set("Proxy.Port", SettingValue(int32_t(70000)));
    set("Transport.PlayedStateDelay", SettingValue(std::numeric_limits<float>::quiet_NaN()));
    apply();
    // A language out of range still makes a call, with the first language in its place, whereas
    // the port and the NaN below make none.
    ASSERT_EQ(targets.of(PreferenceEffect::Language).size(), 1u);
    EXPECT_EQ(targets.of(PreferenceEffect::Language)[0]->index, 0);
    const auto global = targets.of(PreferenceEffect::GlobalControl);
    // One call and not two: the progressive key is not in the store this time.
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global[0]->number, 0.0) << "clamped to the control's range";
    // 70000 is beyond 65535, the highest port there is.
    EXPECT_TRUE(targets.of(PreferenceEffect::Proxy).empty()) << "no port: the proxy is left";
    EXPECT_TRUE(targets.of(PreferenceEffect::PlayedStateDelay).empty());
    for (const char* key : {"View.Language", "Transport.PitchBend.Sens", "Proxy.Port", "Transport.PlayedStateDelay"})
        EXPECT_GE(log.count(key), 1u) << key;
}

TEST_F(PreferenceApplierTest, KeysTakenEvenWhenNotValidAndTheProxyInOneCall)
{
    // Nothing valid: only the two keys that are always taken.
    apply();
    // Exact count and order, with an empty store: this is what changes() filters out in the other
    // tests.
    ASSERT_EQ(targets.calls.size(), 2u);
    EXPECT_EQ(targets.calls[0].effect, PreferenceEffect::FadeMarkers);
    EXPECT_EQ(targets.calls[1].effect, PreferenceEffect::FullscreenOnStartup);

    targets.calls.clear();
    set("Proxy.Address", SettingValue(u"proxy.local"));
    set("Proxy.Port", SettingValue(int32_t(3128)));
    apply();
    const auto proxy = targets.of(PreferenceEffect::Proxy);
    // Address and port are two keys but one call: the text carries the address, the number the
    // port and the index the mode.
    ASSERT_EQ(proxy.size(), 1u);
    EXPECT_EQ(proxy[0]->index, 1) << "no mode in the store: the system's proxy";
    EXPECT_EQ(Hcy::GP::toUtf8(proxy[0]->text), "proxy.local");
    EXPECT_EQ(proxy[0]->number, 3128.0);
}

TEST_F(PreferenceApplierTest, TheMappingsArePreparedOnceForTheFourKeys)
{
    for (const char* key : {"DeviceIO.Config.Keyboard", "DeviceIO.Config.Controller"})
        set(key, SettingValue(u"mapping"));
    // Both mappings come back unsupported, which is what lets the test see that the message is
    // shown once.
    targets.mappingResult = 2;
    apply();
    EXPECT_EQ(targets.count("prepare mappings"), 1u);
    const std::vector<std::string> expected = {"prepare mappings",   "import keyboard",         "read keyboard mapping",
                                               "import controllers", "read controller mapping", "unsupported message"};
    const auto first = std::find(targets.steps.begin(), targets.steps.end(), "prepare mappings");
    // Makes sure that six steps follow, as the range first to first + 6 would otherwise run past
    // the end.
    ASSERT_GE(targets.steps.end() - first, 6);
    // The keyboard comes before the controllers, and for each the import of old-style values is
    // tried before the stored mapping is read.
    EXPECT_EQ(std::vector<std::string>(first, first + 6), expected) << "the message once for both";

    // Old-style values imported: the stored mappings are not read.
    targets.steps.clear();
    targets.legacyResult = 0;
    apply();
    EXPECT_EQ(targets.count("read keyboard mapping") + targets.count("read controller mapping"), 0u);
    EXPECT_EQ(targets.count("unsupported message"), 0u);

    // None of the four valid: nothing prepared.
    targets.steps.clear();
    // The application's store still holds the mappings from the runs before, but no longer marked
    // valid, so they set nothing off.
    given = SettingsStore();
    apply();
    EXPECT_EQ(targets.count("prepare mappings"), 0u);
}

TEST_F(PreferenceApplierTest, EveryKeyValidIsAppliedInTheTablesOrder)
{
    // Every key of the table valid with its default (and a few values that
    // the conversions skip otherwise).
    for (const PreferenceKeyRow& row : preferenceKeyTable())
        for (const char* key : row.keys) {
            SettingValue value;
            // A key of the table that is not registered has no default and fails here by name.
            ASSERT_TRUE(given.getDefaultValue(key, value)) << key << " is registered";
            set(key, value);
        }
    set("Transport.Pitch.Coarse", SettingValue(int32_t(2)));
    set("Gui.Layouts", SettingValue(u"layouts"));
    apply();
    std::vector<int32_t> rows;
    for (const PreferenceCall& c : targets.calls) {
        // Calls in a row from the same table row count once: 0, 0, 3, 3, 5 becomes 0, 3, 5. A row
        // that came back later would be listed again and break the sorting checked below.
        if (rows.empty() || rows.back() != c.row) rows.push_back(c.row);
    }
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << "in the table's order";
    // Every row but the mappings' (which has its own steps) made a call.
    const int32_t count = int32_t(preferenceKeyTable().size());
    std::vector<int32_t> missing;
    for (int32_t row = 0; row < count; ++row)
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) missing.push_back(row);
    // The mappings' row goes through prepareMappings() and the import and read steps, never
    // through apply(), so its number turns up in no call.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(std::string(preferenceKeyTable()[size_t(missing[0])].keys[0]), "DeviceIO.Config.Keyboard");
    EXPECT_EQ(targets.count("prepare mappings"), 1u);
}

TEST_F(PreferenceApplierTest, TheStepsAroundTheMergeAndTheStoreMarkedNotValidAtTheEnd)
{
    set("Mixer.Headroom", SettingValue(-3.0f));
    apply();
    const std::vector<std::string> order = {"sinks", "audio+loading", "mixer mode", "MasterGain", "listeners",
                                            "connect controls", "clear audio flag"};
    // Looks for the expected steps in this order but lets others stand between them: at moves on
    // only when the next expected one comes, and reaches 7 if all were found.
    size_t at = 0;
    for (const std::string& step : targets.steps)
        if (at < order.size() && step == order[at]) ++at;
    EXPECT_EQ(at, order.size()) << "steps out of order";
    // The search above would not notice a step made twice, so the two are counted. The count also
    // gives the false flag below its meaning.
    EXPECT_EQ(targets.count("sinks"), 1u);
    EXPECT_EQ(targets.count("listeners"), 1u);
    EXPECT_FALSE(targets.headroomValidAtSinks) << "the sinks are told before the merge";
    EXPECT_TRUE(targets.headroomValidAtListeners) << "the listeners after it";
    SettingValue merged;
    // getValue() hands the value out even when it is marked not valid; the mark is separate and is
    // checked below.
    ASSERT_TRUE(app.getValue("Mixer.Headroom", merged));
    EXPECT_EQ(merged.floatValue(), -3.0f) << "the application's store took the value";
    EXPECT_FALSE(merged.isValid()) << "and marks it not valid at the end";

    // The application's own store given: its values apply, then are marked.
    targets.calls.clear();
    app.setValue("Mixer.Headroom", SettingValue(-6.0f), true);
    // The same store is both source and target. Its marks must last until the keys have been
    // applied and be cleared only after that.
    applyPreferenceStore(app, app, targets);
    EXPECT_EQ(targets.of(PreferenceEffect::MasterGain).size(), 1u);
    EXPECT_FALSE(app.isValid("Mixer.Headroom"));
}

TEST_F(PreferenceApplierTest, ANewRootIsRememberedAndTheUserAskedWhetherToQuit)
{
    set("Browser.Dir.Root", SettingValue(u"/data/new/"));
    // No: the program runs on.
    apply();
    // The path is part of the step's name, so this also checks which root was handed on.
    EXPECT_EQ(targets.count("remember root /data/new/"), 1u);
    EXPECT_EQ(targets.count("ask root"), 1u);
    EXPECT_EQ(targets.count("force quit"), 0u);
    // Yes: the forced quit, asked once.
    targets.steps.clear();
    targets.answerYes = true;
    // The root is not set again: applying leaves the marks of the given store alone and clears
    // those of the application's store, so the key counts as valid once more.
    apply();
    EXPECT_EQ(targets.count("ask root"), 1u);
    EXPECT_EQ(targets.count("force quit"), 1u);
    // The root in use: nothing to ask.
    targets.steps.clear();
    // answerYes is still true here, so a question asked by mistake would show up as a forced quit
    // too.
    targets.rootIsNew = false;
    apply();
    EXPECT_EQ(targets.count("ask root"), 0u);
    EXPECT_EQ(targets.count("force quit"), 0u);
}
