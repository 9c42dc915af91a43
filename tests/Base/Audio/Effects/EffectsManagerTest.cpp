/*
 * Drives the process-wide effects manager through its public calls and checks the catalogue, the
 * one-based selection, the units grouped by kind, the per-type defaults and their passage through
 * a settings store. The fixture registers fake selector cells with the manager, so a test sees
 * both the list of names passed to them and how their stored positions move. Units made by one
 * test can stay with the manager for the next, so tests address them by kind, put their slots back
 * to empty, or process whole groups. An effect chosen for a slot shows up in the texts after the
 * unit has processed a block, which is why calls to process sit between choosing and checking.
 */
#include "Base/Audio/Effects/EffectsManager.h"

#include "Base/Audio/Effects/EffectSelectControls.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/FX4EffectTypes.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace EffectsManagerTests {

using Hcy::GP::String;

// The four effect-select controls as plain cells: four units each.
class FakeSelectControls : public EffectSelectControls {
public:
    // Takes the place of the published list and counts the calls, so a test can tell a list that
    // was sent again unchanged from one that was not sent.
    void setSelection(const std::vector<String>& list) override
    {
        names = list;
        ++published;
    }
    // Puts all sixteen cells through the mapping in place, zeros and out-of-range positions
    // included, so the mapping itself must answer for those. The counter rises once per call, not
    // once per cell, which lets a test expect a count of 0 where no value may move.
    void remapValues(const std::function<int32_t(int32_t)>& remap) override
    {
        for (auto& control : values)
            for (int32_t& v : control) v = remap(v);
        ++remaps;
    }

    std::vector<String> names;
    // Four controls of four units each. A cell holds a one-based position in the selection, with 0
    // for nothing chosen.
    std::array<std::array<int32_t, 4>, 4> values{};
    int published = 0;
    int remaps = 0;
};

// The program's effects without the phaser's model.
class WithoutPhaser final : public Hcy::FX4::FX4EffectFactory {
public:
    // Answers null for the phaser's type and passes other indexes on to the ordinary factory. One
    // catalogue type is thereby left without a model while its name and type number stay known to
    // the manager.
    const Hcy::FX4::FX4EffectStaticProperties* getStaticProperties(int32_t index) const override
    {
        return index == Hcy::FX4::PhaserLFOType ? nullptr : Hcy::FX4::effectFactoryOfBuild(2).getStaticProperties(index);
    }
};

// The manager is process-wide: each test leaves the selection, the defaults
// and the registered controls as it found them.
class EffectsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        fx.buildCatalogue();
        // The selection is copied before the test changes it; TearDown puts this copy back.
        savedSelection = fx.selection();
        fx.setSelectControls(&controls);
    }
    void TearDown() override
    {
        // The manager outlives the fixture while the fake controls are a member of it, so the
        // registration has to end here, before the fixture is destroyed. Doing it first also keeps
        // the restoring calls below from reaching the fake.
        fx.clearSelectControls(&controls);
        fx.setSelection(savedSelection);
        // Goes over the whole range of type numbers rather than the catalogue; for numbers outside
        // the catalogue the setters store nothing, so the extra calls do no harm.
        for (int32_t type = 0; type < EffectsManager::kMaxEffectTypes; ++type)
            for (uint32_t i = 0; i < EffectsManager::kDefaults; ++i) {
                fx.setDefaultKnob(type, i, 0.0f);
                fx.setDefaultButton(type, i, 0);
            }
    }
    static SettingValue intList(std::vector<int32_t> list) { return SettingValue(list); }
    static SettingValue floatList(std::vector<float> list) { return SettingValue(list); }
    static std::vector<int32_t> intsOf(const SettingsStore& store, const std::string& key)
    {
        SettingValue v;
        // EXPECT is used because the ASSERT macros return without a value and would not compile in
        // a function that returns a list. A missing key is reported under its name and the test
        // goes on with what was read.
        EXPECT_TRUE(store.getValue(key, v)) << key;
        std::vector<int32_t> list;
        v.getIntList(list);
        return list;
    }

    EffectsManager& fx = EffectsManager::instance();
    FakeSelectControls controls;
    std::vector<int32_t> savedSelection;
};

TEST_F(EffectsManagerTest, TheCatalogueListsThirtyTwoEffectsInTheirOrder)
{
    const struct {
        const char16_t* name;
        int32_t type;
    } expected[] = {
        {u"Flanger", 1},          {u"Flanger Pulse", 2},   {u"Flanger Flux", 3},    {u"Gater", 17},
        {u"Beatmangler 2", 14},   {u"Delay", 13},          {u"Delay QX3", 29},      {u"Filter LFO", 7},
        {u"Filter Pulse", 8},     {u"Filter", 9},          {u"Filter:92 LFO", 10},  {u"Filter:92 Pulse", 11},
        {u"Filter:92", 12},       {u"Phaser", 4},          {u"Phaser Pulse", 5},    {u"Phaser Flux", 6},
        {u"Reverse Grain", 15},   {u"Turntable FX", 16},   {u"Frostverb", 18},      {u"Reverb", 19},
        {u"Reverb QX3", 28},      {u"Ringmodulator", 25},  {u"Digital LoFi", 24},   {u"Canyon Drive", 26},
        {u"Transpose Stretch", 27}, {u"BeatSlicer", 31},   {u"Formant Filter", 32}, {u"Peak Filter", 33},
        {u"Tape Delay", 34},      {u"Ramp Delay", 35},     {u"Auto Bouncer", 36},   {u"Bouncer", 37},
    };
    fx.buildCatalogue(); // a second build changes nothing
    ASSERT_EQ(fx.names().size(), std::size(expected));
    // Checks the mapping in both directions for each row: position to name, name to type and type
    // to name. The table follows the order of the catalogue, not of the type numbers: Gater, type
    // 17, stands fourth.
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(fx.names()[i], String(expected[i].name)) << i;
        EXPECT_EQ(fx.typeForName(expected[i].name), expected[i].type) << i;
        EXPECT_EQ(fx.nameForType(expected[i].type), String(expected[i].name)) << i;
        EXPECT_TRUE(fx.hasType(expected[i].type));
    }
    // Outside the catalogue: the mixer's own models, the empty effect, the
    // unknown.
    for (int32_t type : {-1, 0, 20, 21, 22, 23, 30, 38, 64, 99}) {
        // The two lookups fail differently: an unknown type is given the name of type 1, while an
        // unknown name below gives type 0. A caller who must tell an unknown type from a real
        // Flanger has to ask hasType.
        EXPECT_FALSE(fx.hasType(type)) << type;
        EXPECT_EQ(fx.nameForType(type), String(u"Flanger")) << type;
    }
    EXPECT_EQ(fx.typeForName(u"Shimmer"), 0);
    EXPECT_EQ(fx.typeForName(u"delay"), 0) << "names compare exactly";
    // The comparison goes by catalogue place, not by alphabet: Flanger is first and Delay sixth,
    // so Flanger comes before Delay. Equal names give false, as a strict ordering requires, and a
    // name outside the catalogue gives false on either side.
    EXPECT_TRUE(fx.compareNames(u"Flanger", u"Delay"));
    EXPECT_FALSE(fx.compareNames(u"Delay", u"Flanger"));
    EXPECT_FALSE(fx.compareNames(u"Delay", u"Delay"));
    EXPECT_FALSE(fx.compareNames(u"Shimmer", u"Delay"));
    EXPECT_FALSE(fx.compareNames(u"Delay", u"Shimmer"));
}

TEST_F(EffectsManagerTest, EachCatalogueTypeRegistersItsTwoDefaultKeysInAscendingOrder)
{
    const std::vector<std::string>& order = SettingsKeyRegistry::instance().registrationOrder();
    const auto first = std::find(order.begin(), order.end(), "DEFAULT_BUTTON_FX1");
    ASSERT_NE(first, order.end());
    // 32 types with two keys each make 64 entries. The minimum with the remaining length keeps the
    // end iterator inside the list, so too few registrations show up as a failed comparison
    // instead of a read past the end.
    std::vector<std::string> registered(first, first + std::min<ptrdiff_t>(64, order.end() - first));
    std::vector<std::string> expected;
    // Ascending type numbers, unlike the catalogue's own order, with the button key ahead of the
    // knob key for each type.
    for (int32_t type : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37}) {
        expected.push_back("DEFAULT_BUTTON_FX" + std::to_string(type));
        expected.push_back("DEFAULT_PARAM_FX" + std::to_string(type));
    }
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(EffectsManager::defaultKnobsKey(13), "DEFAULT_PARAM_FX13");
    // Keys are matched as text: the form with a leading zero is not another spelling of type 13,
    // and neither the empty effect nor type 0 has keys.
    for (const char* none : {"DEFAULT_PARAM_FX-1", "DEFAULT_BUTTON_FX-1", "DEFAULT_PARAM_FX0", "DEFAULT_PARAM_FX013"})
        EXPECT_FALSE(SettingsKeyRegistry::instance().isRegistered(none)) << none;

    const SettingsKeyInfo* knobs = SettingsKeyRegistry::instance().find("DEFAULT_PARAM_FX13");
    const SettingsKeyInfo* buttons = SettingsKeyRegistry::instance().find("DEFAULT_BUTTON_FX13");
    ASSERT_TRUE(knobs && buttons);
    for (const SettingsKeyInfo* info : {knobs, buttons}) {
        EXPECT_EQ(info->formId, 0);
        EXPECT_EQ(info->category, 8);
    }
    EXPECT_EQ(knobs->defaultValue.type(), SettingValue::TypeFloatList);
    EXPECT_EQ(knobs->defaultValue, floatList({0, 0, 0, 0, 0}));
    EXPECT_EQ(buttons->defaultValue.type(), SettingValue::TypeIntList);
    EXPECT_EQ(buttons->defaultValue, intList({0, 0, 0, 0, 0}));
}

TEST_F(EffectsManagerTest, PositionsOutsideTheSelectionAnswerTheFirstTypeIndex)
{
    // Type 13 is listed twice on purpose. Position 3 reads back as 13, yet looking up 13 gives
    // position 1, so the two lookups are not inverses when the list holds duplicates.
    fx.setSelection({13, 29, 13, 34});
    const struct {
        int32_t position, type;
    } cases[] = {{1, 13}, {2, 29}, {3, 13}, {4, 34}, {0, 1}, {-1, 1}, {-100, 1}, {5, 1}, {INT32_MAX, 1}};
    for (const auto& c : cases) EXPECT_EQ(fx.typeAtPosition(c.position), c.type) << c.position;
    EXPECT_EQ(fx.selectionPosition(13), 1) << "the first of two";
    EXPECT_EQ(fx.selectionPosition(34), 4);
    // Position 0 means not selected. Fed back into typeAtPosition it gives type 1, not an empty
    // effect, so a caller has to test for 0 first.
    EXPECT_EQ(fx.selectionPosition(17), 0) << "in the catalogue, not selected";
    EXPECT_EQ(fx.selectionSize(), 4u);
    fx.setSelection({});
    EXPECT_EQ(fx.selectionPosition(13), 0);
    EXPECT_EQ(fx.typeAtPosition(1), 1);
}

TEST_F(EffectsManagerTest, UnitCallsReachEveryUnitOfTheKindAndNoOther)
{
    // The format is set before the units are made, because the first checks expect new units to
    // carry it already.
    fx.setFormat(48000, 256);
    std::shared_ptr<FXUnit> threes[] = {fx.createUnit(3), fx.createUnit(3), fx.createUnit(3)};
    std::shared_ptr<FXUnit> other = fx.createUnit(2);
    for (const auto& unit : threes) {
        EXPECT_EQ(unit->sampleRate(), 48000.0f) << "made in the manager's format";
        EXPECT_EQ(unit->blockSize(), 256u);
    }
    ASSERT_NE(fx.findUnit(3), nullptr);
    // Every unit of the kind, also those an earlier test made.
    auto processAll = [this](AudioWavePair& block) {
        // The texts further down come from the first unit of kind 3, which may be one left by an
        // earlier test rather than one of the three made here. Processing just those three could
        // leave that first unit without its delay.
        for (const std::shared_ptr<FXUnit>& unit : fx.units())
            if (unit->type() == 3) unit->process(block, MixerEffectTiming{});
    };

    fx.setUnitOn(3, true);
    fx.setUnitMode(3, 1);
    fx.selectUnitEffect(3, 1, Hcy::FX4::DelayType);
    fx.setUnitSlotKnob(3, 2, 0, 0.625f);
    fx.setUnitSlotButton(3, 0, 3, 1);
    fx.setUnitDryWet(3, 0.25f);
    // The values 0.625 and 0.25 have exact binary forms, so plain equality is enough to show that
    // they arrive unchanged.
    for (const auto& unit : threes) {
        EXPECT_TRUE(unit->isOn());
        EXPECT_EQ(unit->mode(), 1);
        EXPECT_EQ(unit->slotEffect(1), Hcy::FX4::DelayType);
        EXPECT_EQ(unit->slotKnob(2, 0), 0.625f);
        EXPECT_EQ(unit->slotButton(0, 3), 1);
        EXPECT_EQ(unit->dryWet(), 0.25f);
    }
    // The unit of kind 2 still shows the state a new unit starts with: off, mode 0, slot effect
    // -1, knobs at 0 and dry/wet at 1.
    EXPECT_FALSE(other->isOn());
    EXPECT_EQ(other->mode(), 0);
    EXPECT_EQ(other->slotEffect(1), -1);
    EXPECT_EQ(other->slotKnob(2, 0), 0.0f);
    EXPECT_EQ(other->dryWet(), 1.0f);

    // The first unit of the kind answers the texts: the delay waits in slot 1.
    EXPECT_FALSE(fx.isUnitSettled(3));
    EXPECT_FALSE(fx.isUnitSettled(98)) << "no unit of that kind";
    AudioWavePair block;
    ASSERT_TRUE(block.resize(256));
    block.clear(256);
    processAll(block);
    String text = u"untouched";
    fx.unitKnobName(3, 1, 2, text);
    EXPECT_EQ(text, String(u"FEEDB"));
    fx.unitButtonName(3, 1, 1, text);
    EXPECT_EQ(text, String(u"SPR"));
    fx.unitValueText(3, 1, 4, text);
    EXPECT_EQ(text, String(u"0"));
    // For a kind without units the call leaves the caller's string alone instead of clearing it,
    // so old text stays in a string that is used again.
    text = u"untouched";
    fx.unitKnobName(98, 1, 2, text);
    EXPECT_EQ(text, String(u"untouched"));

    fx.setUnitMode(3, 0);
    fx.setUnitOn(3, false);
    // These units may outlive the test inside the manager. The slot is emptied and one more block
    // is run so that the change is taken up before the next test.
    fx.selectUnitEffect(3, 1, -1);
    processAll(block);
}

// Units the manager alone still holds leave it; the others keep taking the
// kind-addressed calls, the first of a kind still the earliest made, for the
// kinds the mixer uses and for a larger kind number alike.
TEST_F(EffectsManagerTest, ReleasedUnitsTakeNoMoreCallsAndHeldOnesKeepTheirOrder)
{
    for (const uint32_t kind : {5u, 12u}) {
        // Units nobody else holds are removed before counting, so the later counts reflect just
        // the three units made in this round.
        fx.releaseUnheldUnits();
        const size_t before = fx.units().size();
        std::shared_ptr<FXUnit> kept = fx.createUnit(kind);
        // The shared pointer returned here is a temporary that ends with the statement, which
        // leaves the manager as the one owner. The weak pointer watches the unit without keeping
        // it alive.
        std::weak_ptr<FXUnit> dropped = fx.createUnit(kind);
        std::shared_ptr<FXUnit> later = fx.createUnit(kind);
        ASSERT_EQ(fx.units().size(), before + 3) << kind;
        EXPECT_FALSE(dropped.expired()) << "the manager holds it until released";

        fx.releaseUnheldUnits();
        EXPECT_EQ(fx.units().size(), before + 2) << kind;
        EXPECT_TRUE(dropped.expired()) << kind;
        fx.setUnitDryWet(kind, 0.5f);
        fx.setUnitSlotKnob(kind, 1, 2, 0.75f);
        // The braces copy both shared pointers, and the copies live until the loop ends. They must
        // be gone before the releases below, since a remaining copy would count as a holder and
        // keep the unit in the manager.
        for (const auto& unit : {kept, later}) {
            EXPECT_EQ(unit->dryWet(), 0.5f) << kind;
            EXPECT_EQ(unit->slotKnob(1, 2), 0.75f) << kind;
        }
        EXPECT_EQ(fx.findUnit(kind), kept) << kind;
        EXPECT_EQ(fx.firstUnit(kind), kept.get()) << kind;

        // With the earliest unit given up, the next one made becomes the first of its kind. Once
        // that is released too, the lookup gives null and the number of units is back at its
        // starting value.
        kept.reset();
        fx.releaseUnheldUnits();
        EXPECT_EQ(fx.firstUnit(kind), later.get()) << kind;
        later.reset();
        fx.releaseUnheldUnits();
        EXPECT_EQ(fx.firstUnit(kind), nullptr) << kind;
        EXPECT_FALSE(fx.isUnitPresent(kind)) << kind;
        EXPECT_EQ(fx.units().size(), before) << kind;
    }
}

TEST_F(EffectsManagerTest, SlotTextsNameTheChosenEffectAndItsButtons)
{
    std::shared_ptr<FXUnit> unit = fx.findUnit(MixerEffect::FX4);
    // A new unit is made only if the kind has none. The texts are answered by the first unit of
    // the kind, so processing a second one would not bring the chosen effects into the slots being
    // read.
    if (!unit) unit = fx.createUnit(MixerEffect::FX4);
    fx.setFormat(44100, 128);
    fx.setUnitOn(4, true);
    fx.selectUnitEffect(4, 0, Hcy::FX4::DelayType);
    fx.selectUnitEffect(4, 1, Hcy::FX4::HyperverbType);
    AudioWavePair block;
    ASSERT_TRUE(block.resize(128));
    block.clear(128);
    unit->process(block, MixerEffectTiming{});
    const struct {
        uint32_t slot, item;
        const char16_t* text;
    } cases[] = {
        {0, 0, u"Delay"}, {0, 1, u"SPR"}, {0, 2, u"FRZ"}, {0, 3, u"RST"}, {0, 4, u"ON"}, {0, 5, u""},
        {1, 0, u"Reverb"}, {1, 1, u""}, {1, 2, u"FRZ"}, {2, 0, u""}, {2, 4, u""}, {3, 0, u""},
    };
    // Item 0 is the effect's name and items 1 to 4 are its buttons. A button without a label gives
    // an empty text and does not shift the others: the reverb has nothing at 1 but FRZ at 2. An
    // empty slot, item 5 and slot 3 give empty texts as well.
    for (const auto& c : cases)
        EXPECT_EQ(fx.getSlotText(4, c.slot, c.item), String(c.text)) << c.slot << "/" << c.item;
    EXPECT_TRUE(fx.getSlotText(98, 0, 0).empty()) << "no unit of that kind";

    // A catalogue effect whose model the program lacks (a factory without
    // the phaser's): the slot keeps the delay, while the slot's chosen
    // effect is the phaser.
    {
        // Declared before the scope that installs it, so it is destroyed after that scope has
        // ended and the installed factory stays valid throughout.
        const WithoutPhaser lacking;
        TestSupport::ScopedEffectFactory use(lacking);
        fx.selectUnitEffect(4, 0, Hcy::FX4::PhaserLFOType);
        unit->process(block, MixerEffectTiming{});
        EXPECT_EQ(unit->slot(0).currentType(), Hcy::FX4::DelayType);
        EXPECT_FALSE(unit->slot(0).requestEffect(Hcy::FX4::PhaserLFOType));
        // The text follows the effect chosen for the slot, not the one still loaded in it: the
        // delay keeps running while the name already reads Phaser.
        EXPECT_EQ(fx.getSlotText(4, 0, 0), String(u"Phaser"));
    }

    fx.selectUnitEffect(4, 0, -1);
    fx.selectUnitEffect(4, 1, -1);
    unit->process(block, MixerEffectTiming{});
    EXPECT_TRUE(fx.getSlotText(4, 0, 0).empty()) << "the empty effect has no name";
    fx.setUnitOn(4, false);
    unit->process(block, MixerEffectTiming{});
}

TEST_F(EffectsManagerTest, LfoResetReachesTheEffectInEverySlotOfEveryUnit)
{
    auto log = std::make_shared<TestSupport::EffectLog>();
    TestSupport::FakeEffectFactory factory(log);
    TestSupport::ScopedEffectFactory use(factory);
    fx.setFormat(44100, 128);
    std::shared_ptr<FXUnit> send = fx.createUnit(MixerEffect::FX1);
    std::shared_ptr<FXUnit> filter = fx.createUnit(MixerEffect::Filter);
    AudioWavePair block;
    ASSERT_TRUE(block.resize(128));
    block.clear(128);
    for (const auto& unit : {send, filter}) {
        // The fakes are numbered as they are made: 1 to 3 for the slots of the first unit, 4 to 6
        // for the second. The list expected below therefore also fixes the order of the resets,
        // unit by unit and slot by slot.
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) ASSERT_TRUE(unit->selectEffect(s, TestSupport::kGain2Type));
        unit->setOn(true);
        unit->process(block, MixerEffectTiming{});
    }
    fx.resetAllLfos();
    std::vector<int32_t> reset;
    for (const TestSupport::EffectEvent& e : log->ofKind(TestSupport::EffectEvent::ResetLfo)) reset.push_back(e.effect);
    EXPECT_EQ(reset, std::vector<int32_t>({1, 2, 3, 4, 5, 6}));
    // The fakes stay with the manager's units: empty effects take their place.
    for (const auto& unit : {send, filter}) {
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) unit->selectEffect(s, -1);
        unit->process(block, MixerEffectTiming{});
        unit->setOn(false);
    }
}

TEST_F(EffectsManagerTest, DefaultsExistForCatalogueTypesAndIndexesZeroToFour)
{
    fx.setDefaultKnob(13, 3, 0.75f);
    fx.setDefaultButton(13, 4, 1);
    EXPECT_EQ(fx.defaultKnob(13, 3), 0.75f);
    EXPECT_EQ(fx.defaultButton(13, 4), 1);
    EXPECT_EQ(fx.defaultKnob(29, 3), 0.0f) << "types keep their own";
    // Types outside the catalogue and indexes beyond 4: nothing stored, 0 read.
    for (int32_t type : {-1, 0, 22, 38, EffectsManager::kMaxEffectTypes, 1000}) {
        fx.setDefaultKnob(type, 0, 0.5f);
        fx.setDefaultButton(type, 0, 1);
        EXPECT_EQ(fx.defaultKnob(type, 0), 0.0f) << type;
        EXPECT_EQ(fx.defaultButton(type, 0), 0) << type;
    }
    fx.setDefaultButton(13, 5, 1);
    EXPECT_EQ(fx.defaultButton(13, 5), 0);
    EXPECT_EQ(fx.defaultKnob(13, 99), 0.0f);

    EXPECT_TRUE(fx.restorePresetOnSwitch());
    fx.setRestorePresetOnSwitch(false);
    EXPECT_FALSE(fx.restorePresetOnSwitch());
    // TearDown does not restore this switch, so the test has to set it back itself.
    fx.setRestorePresetOnSwitch(true);
}

TEST_F(EffectsManagerTest, TheCheckDropsTypesOutsideTheCatalogueAndClearsTheSelectors)
{
    for (auto& control : controls.values) control = {1, 2, 3, 0};
    SettingsStore store;
    // Stored without the third argument, the value does not count as valid in the store. The
    // isValid checks use this: the key turns valid if the check writes a corrected list back, and
    // stays as it was if the list needed no change.
    ASSERT_TRUE(store.setValue(EffectsManager::kSelectionKey, intList({13, 99, 29, 20, -1})));
    fx.onSettingsCheck(store);
    EXPECT_EQ(intsOf(store, EffectsManager::kSelectionKey), (std::vector<int32_t>{13, 29}));
    EXPECT_TRUE(store.isValid(EffectsManager::kSelectionKey)) << "written back";
    for (const auto& control : controls.values) EXPECT_EQ(control, (std::array<int32_t, 4>{0, 0, 0, 0}));

    // A clean list stays as it is, and so do the selectors.
    SettingsStore clean;
    ASSERT_TRUE(clean.setValue(EffectsManager::kSelectionKey, intList({13, 29})));
    for (auto& control : controls.values) control = {1, 2, 0, 0};
    fx.onSettingsCheck(clean);
    EXPECT_FALSE(clean.isValid(EffectsManager::kSelectionKey));
    // The count is still the one from the first store, so the list that needed no change caused no
    // second remapping.
    EXPECT_EQ(controls.remaps, 1);
    EXPECT_EQ(controls.values[0], (std::array<int32_t, 4>{1, 2, 0, 0}));
}

TEST_F(EffectsManagerTest, LoadedSettingsMoveEverySelectorWithItsEffect)
{
    fx.setSelection({17, 14, 13});
    // Units on "Delay" (3), "Beatmangler 2" (2), "Gater" (1), nothing.
    for (auto& control : controls.values) control = {3, 2, 1, 0};
    controls.values[2] = {3, 3, 7, -1};
    SettingsStore store;
    ASSERT_TRUE(store.setValue(EffectsManager::kSelectionKey, intList({13, 17, 34}), true));
    fx.readSettings(store);

    EXPECT_EQ(fx.selection(), (std::vector<int32_t>{13, 17, 34}));
    EXPECT_EQ(controls.names, (std::vector<String>{u"Delay", u"Gater", u"Tape Delay"}));
    for (size_t c : {0u, 1u, 3u}) EXPECT_EQ(controls.values[c], (std::array<int32_t, 4>{1, 0, 2, 0})) << c;
    EXPECT_EQ(controls.values[2], (std::array<int32_t, 4>{1, 1, 0, 0})) << "a position beyond the list goes to 0";

    // Without a stored list the selectors are told the list again, and no
    // value moves.
    SettingsStore none;
    fx.readSettings(none);
    EXPECT_EQ(controls.remaps, 1);
    // The two lists came from the two loads. The direct setSelection at the start sent none, so
    // code that calls it cannot count on the selectors being told.
    EXPECT_EQ(controls.published, 2);
    EXPECT_EQ(fx.selection(), (std::vector<int32_t>{13, 17, 34}));
}

TEST_F(EffectsManagerTest, AFirstSelectionMovesNoSelector)
{
    fx.setSelection({});
    // With an empty list before the load, position 2 names no effect that could be followed. The
    // cell keeps its number and now points to Gater, the second entry of the new list.
    for (auto& control : controls.values) control = {2, 0, 0, 0};
    SettingsStore store;
    ASSERT_TRUE(store.setValue(EffectsManager::kSelectionKey, intList({13, 17}), true));
    fx.readSettings(store);
    EXPECT_EQ(controls.remaps, 0);
    EXPECT_EQ(controls.values[0][0], 2);
    EXPECT_EQ(controls.names, (std::vector<String>{u"Delay", u"Gater"}));
}

TEST_F(EffectsManagerTest, DefaultsRoundTripThroughTheSettingsInListsOfFive)
{
    SettingsStore store;
    // Stored lists of other lengths: short ones padded with 0, long ones cut.
    ASSERT_TRUE(store.setValue("DEFAULT_PARAM_FX13", floatList({0.5f, 0.25f}), true));
    ASSERT_TRUE(store.setValue("DEFAULT_BUTTON_FX13", intList({1, 0, 1, 1, 1, 1, 1}), true));
    ASSERT_TRUE(store.setValue("DEFAULT_PARAM_FX34", floatList({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}), true));
    // A load replaces a type's defaults where its key is stored and leaves them where it is not.
    // Type 29 keeps 0.9, while knob 4 of type 13 goes from 0.9 to the padding 0 of the two-value
    // list.
    fx.setDefaultKnob(29, 2, 0.9f); // no stored key: kept
    fx.setDefaultKnob(13, 4, 0.9f); // the stored list replaces it
    fx.readSettings(store);
    const float knobs13[] = {0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    const int32_t buttons13[] = {1, 0, 1, 1, 1};
    const float knobs34[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(fx.defaultKnob(13, i), knobs13[i]) << i;
        EXPECT_EQ(fx.defaultButton(13, i), buttons13[i]) << i;
        EXPECT_FLOAT_EQ(fx.defaultKnob(34, i), knobs34[i]) << i;
    }
    EXPECT_FLOAT_EQ(fx.defaultKnob(29, 2), 0.9f);

    // Saved: both keys of every catalogue type, five values each.
    SettingsStore saved;
    fx.writeSettings(saved);
    for (const String& name : fx.names()) {
        const int32_t type = fx.typeForName(name);
        SettingValue knobs, buttons;
        ASSERT_TRUE(saved.getValue(EffectsManager::defaultKnobsKey(type), knobs)) << type;
        ASSERT_TRUE(saved.getValue(EffectsManager::defaultButtonsKey(type), buttons)) << type;
        EXPECT_EQ(knobs.type(), SettingValue::TypeFloatList);
        EXPECT_EQ(buttons.type(), SettingValue::TypeIntList);
        std::vector<float> k;
        knobs.getFloatList(k);
        EXPECT_EQ(k.size(), 5u) << type;
    }
    EXPECT_EQ(intsOf(saved, "DEFAULT_BUTTON_FX13"), (std::vector<int32_t>{1, 0, 1, 1, 1}));

    // And read back into cleared defaults.
    fx.setDefaultKnob(34, 3, 0.0f);
    fx.setDefaultButton(13, 0, 0);
    fx.readSettings(saved);
    EXPECT_FLOAT_EQ(fx.defaultKnob(34, 3), 0.4f);
    EXPECT_EQ(fx.defaultButton(13, 0), 1);
}

// Defaults come from the settings file, which is outside input: values
// beyond a knob's range (edited by hand, or damaged) are held to 0..1 as
// they are read, so every effect chosen with them renders finite sound.
TEST_F(EffectsManagerTest, DefaultsBeyondTheKnobRangeAreHeldToItWhenReadFromTheSettingsFile)
{
    Hcy::FX4::initEffectFactory();
    ensureXMLPlatform();
    for (const float stored : {-10.0f, 1.5f, 10.0f, std::nanf("")}) {
        SCOPED_TRACE(testing::Message() << "every default stored as " << stored);
        // Converting NaN to an integer is undefined in C++, so the buttons get 7 in that round.
        // The others convert to -10, 1 and 10, which are held to 0, 1 and 1.
        const int32_t storedButton = std::isnan(stored) ? 7 : int32_t(stored);
        TestSupport::TempDir dir;
        const Hcy::GP::FileName file(Hcy::GP::W((dir / "Sorvane Settings.qsi").string()));
        {
            // The writing store ends with this block, so the values checked below have gone
            // through the file and not through shared memory.
            SettingsStore written;
            for (const String& name : fx.names()) {
                const int32_t type = fx.typeForName(name);
                ASSERT_TRUE(written.setValue(EffectsManager::defaultKnobsKey(type), floatList(std::vector<float>(5, stored)), true));
                ASSERT_TRUE(written.setValue(EffectsManager::defaultButtonsKey(type),
                                             intList(std::vector<int32_t>(5, storedButton)), true));
            }
            ASSERT_TRUE(written.save(file, 0xFFFFFFFFu));
        }
        SettingsStore store;
        ASSERT_TRUE(store.load(file, 0xFFFFFFFFu));
        fx.readSettings(store);
        // NaN compares false with everything and so falls to 0 together with -10, while 1.5 and 10
        // are held to 1.
        const float expected = stored >= 1.0f ? 1.0f : 0.0f;
        for (const String& name : fx.names()) {
            const int32_t type = fx.typeForName(name);
            SCOPED_TRACE(testing::Message() << "type " << type);
            for (uint32_t i = 0; i < EffectsManager::kDefaults; ++i) {
                EXPECT_EQ(fx.defaultKnob(type, i), expected) << i;
                EXPECT_EQ(fx.defaultButton(type, i), std::clamp(storedButton, 0, 1)) << i;
            }
            // Chosen with its defaults, in either form, the effect plays
            // finite sound at a sane level.
            for (const bool group : {false, true}) {
                std::unique_ptr<Hcy::FX4::FX4Effect> effect(Hcy::FX4::createEffect(type));
                ASSERT_TRUE(effect);
                effect->setSampleRate(44100.0f);
                effect->setGroupMode(group);
                for (uint32_t i = 0; i < EffectsManager::kDefaults; ++i) {
                    effect->setKnob(int32_t(i), fx.defaultKnob(type, i));
                    effect->setButton(int32_t(i), fx.defaultButton(type, i));
                }
                effect->activate();
                std::vector<float> left(256), right(256);
                float peak = 0.0f;
                bool finite = true;
                // Runs 173 blocks, 44,288 frames or just over a second at 44.1 kHz, so that
                // feedback or a long tail has time to build up.
                for (int64_t start = 0; start < 44100; start += 256) {
                    for (size_t n = 0; n < 256; ++n) {
                        // The time is counted from the start of the run, not of the block, which
                        // keeps the sines continuous over block edges. The buffers are refilled
                        // each round because the effect writes its output into them.
                        const double t = double(start + int64_t(n)) / 44100.0;
                        left[n] = float(0.25 * std::sin(2 * M_PI * 220.0 * t));
                        right[n] = float(0.25 * std::sin(2 * M_PI * 330.0 * t));
                    }
                    Hcy::FX4::FX4ProcessBlock block;
                    block.left = left.data();
                    block.right = right.data();
                    block.frames = 256;
                    block.tempo = 2.0f;
                    effect->process(block);
                    for (size_t n = 0; n < 256; ++n) {
                        // Kept apart from the peak because std::max, starting from the old peak,
                        // passes over a NaN sample: the peak alone would look normal.
                        finite = finite && std::isfinite(left[n]) && std::isfinite(right[n]);
                        peak = std::max({peak, std::fabs(left[n]), std::fabs(right[n])});
                    }
                }
                EXPECT_TRUE(finite) << (group ? "group" : "single");
                // The input peaks at 0.25, so the limit allows a gain of up to 64 and catches
                // runaway feedback that is still finite.
                EXPECT_LT(peak, 16.0f) << (group ? "group" : "single");
            }
        }
    }
}

} // namespace EffectsManagerTests
