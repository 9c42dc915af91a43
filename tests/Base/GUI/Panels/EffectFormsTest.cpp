// The effect units' panels on the program's forms against a real control
// table and an engine whose effects manager answers from a table: the
// texts of each slot on the tick, an empty slot disabling its widgets, the
// unit-number widgets, the defaults a new selection restores (or keeps),
// and a hidden panel left alone.

#include "Base/GUI/Panels/EffectForms.h"

#include "Base/Controls/ControlManager.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Timer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The effects manager as the panels ask it: texts by (unit number, slot,
// index), type 10 + selection, defaults by type, the restore switch.
class EffectsEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // Each question is recorded before the lookup, so `asked` also holds those with no entry. A
    // missing key gives a default EffectTexts, which stands for "no effect here". The unit number
    // counts from 1: the panel built for unit 1 asks with 2.
    EffectTexts panelEffectTexts(int32_t unitNumber, int32_t slot, int32_t index) override
    {
        asked.push_back({unitNumber, slot, index});
        auto it = texts.find({unitNumber, slot, index});
        return it == texts.end() ? EffectTexts{} : it->second;
    }
    // Selection 2 becomes type 12, the one type given defaults other than zero below; selection 0
    // would be type 10.
    int32_t panelEffectType(int32_t selection) override { return 10 + selection; }
    // For type 12 index 0 gives 0.2 and index 4 gives 1.0, so a knob that took its neighbour's
    // default shows a different value. Any other type gives 0.
    float panelEffectKnobDefault(int32_t type, int32_t index) override { return type == 12 ? 0.2f * float(index + 1) : 0.0f; }
    // For type 12 the button at index 2 is off and the others are on, so a test can tell the index
    // apart from a blanket "all on".
    int32_t panelEffectButtonDefault(int32_t type, int32_t index) override { return type == 12 && index != 2 ? 1 : 0; }
    bool panelEffectDefaultsRestored() override { return restore; }

    std::map<std::tuple<int32_t, int32_t, int32_t>, EffectTexts> texts;
    // A growing log of the questions; a test clears it and then expects it to stay empty.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> asked;
    // On by default. Tests about captions turn it off so that choosing an effect does not write
    // defaults into the controls.
    bool restore = true;
};

class EffectPanels : public ::testing::Test {
protected:
    // The controls have to be in the table before a panel is built, because a panel binds its
    // widgets to them when it is constructed. Controls with four channels keep one channel per
    // effect unit.
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        // The forms hold sliders, and captionOf and the tests cast to SliderControl, so the type
        // is registered before the first form is built.
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
        using namespace EffectControls;
        rig.engine.add(kEffectRouting, u"Effect Routing", 4, 3, I(0), I(1), I(1));
        rig.engine.add(kFxStorePreset, u"FX Store Preset", 4, 1, I(0), I(1), I(0));
        for (int32_t id : {kEffectSelect, kEffect1Select, kEffect1Select + 1, kEffect1Select + 2})
            rig.engine.add(id, u"Select", 4, 6, I(0), I(3), I(0));
        // This runs over consecutive ids, as the tests do when they compute a control as
        // kEffectParam3 - 1 + i.
        for (int32_t id = kEffectParam3; id <= kDryWetSingle; ++id) rig.engine.add(id, u"Param", 4, 4, F(0), F(1), F(0));
        for (int32_t id : {kEffectButton2, kEffectButton1, kEffectOn}) rig.engine.add(id, u"Button", 4, 2, I(0), I(1), I(0));
        rig.engine.add(kEffectParamReset, u"Reset", 4, 1, I(0), I(1), I(0));
        // The ids of a group's three slots follow each other, so slot s is reached by adding s to
        // the first slot's id.
        for (int32_t s = 0; s < 3; ++s) {
            rig.engine.add(kEffect1Amount + s, u"Amount", 4, 4, F(0), F(1), F(0));
            rig.engine.add(kEffect1On + s, u"On", 4, 2, I(0), I(1), I(0));
        }
        rig.engine.add(kDryWetGroup, u"Dry/Wet Group", 4, 4, F(0), F(1), F(1));
    }
    // Delivers changed control values to the sinks of flag 2 and then of flag 1. A test calls it
    // after setValue, and before guiTick when it also looks at captions.
    void tick()
    {
        rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2);
        rig.engine.controls.notifySinks(1, ControlChange::SinkFlag1);
    }
    // Hands the form a timer event directly, without waiting for a real timer, so a test decides
    // exactly how many caption passes can have run.
    template <class Form>
    void guiTick(Form& form)
    {
        Hcy::UIA::TimerEvent event{nullptr, 20};
        form.handleEvent(Hcy::UIA::EventTimer, &event);
    }
    ::Control& control(int32_t id) { return *rig.engine.control(id); }
    // Knobs keep their caption as label text and switches as button text. A null pointer or
    // another kind of widget gives "?", which fails a comparison with the empty string instead of
    // passing for an emptied caption.
    static Hcy::GP::String captionOf(Hcy::TKL::Control* w)
    {
        if (auto* knob = dynamic_cast<Hcy::TKL::SliderControl*>(w)) return knob->labelText();
        if (auto* button = dynamic_cast<Hcy::TKL::SwitchControl*>(w)) return button->getText();
        return u"?";
    }

    // Declared before the engine, which is built from it and is therefore destroyed first. Panels
    // are locals of the test bodies and are gone before both.
    PanelRig::PanelHarness rig;
    EffectsEngine engine{rig};
};

TEST_F(EffectPanels, AGroupSlotWithoutAnEffectIsEmptiedAndDisabledWhileTheOthersKeepTheirTexts)
{
    using namespace EffectControls;
    for (bool compact : {false, true}) {
        DeckEffectFormGroup group(&engine, 1, compact);
        // For unit 1 this is 781 for the compact form and 711 for the full one.
        EXPECT_EQ(group.panelFormId(), (compact ? 780 : 710) + 1);
        EXPECT_EQ(group.skippedBindings(), 0) << compact;
        group.setVisible(true);
        for (int32_t s = 0; s < 3; ++s) {
            // The three texts are the button's caption, the knob's caption and the value. Slot 0
            // gets "ON0" for widget 35 and "FX0" for widget 101. The key starts with 2 because
            // channel 1 is unit number 2.
            engine.texts[{2, s, 0}] = {u"ON" + Hcy::GP::W(std::to_string(s)), u"FX" + Hcy::GP::W(std::to_string(s)),
                                       u"+5%"};
            control(kEffect1Select + s).setValue(1, I(1), true);
        }
        engine.restore = false;
        // The sinks first tell the panel of the new selections; the timer event after them makes
        // it fetch and show the texts.
        tick();
        guiTick(group);
        for (int32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(captionOf(group.findControl(35 + s)), u"ON" + Hcy::GP::W(std::to_string(s)));
            EXPECT_EQ(captionOf(group.findControl(101 + s)), u"FX" + Hcy::GP::W(std::to_string(s)));
            EXPECT_TRUE(group.findControl(101 + s)->isEnabled());
        }
        // The table still has texts for {2, 2, 0}, so the emptied captions below must come from
        // selection 0 and not from a missing entry.
        control(kEffect1Select + 2).setValue(1, I(0), true);
        tick();
        guiTick(group);
        EXPECT_EQ(captionOf(group.findControl(103)), u"");
        EXPECT_FALSE(group.findControl(103)->isEnabled());
        EXPECT_FALSE(group.findControl(37)->isEnabled());
        EXPECT_TRUE(group.findControl(101)->isEnabled()) << "the other slots keep theirs";
        EXPECT_EQ(captionOf(group.findControl(36)), u"ON1");
        // The compact menu shows the effect's short name.
        if (compact) {
            // Widget 7 is the first slot's menu, hence the text with number 0.
            EXPECT_EQ(captionOf(group.findControl(7)), u"FX0");
        }
        // Puts the slots back to "no effect", so that the next round's panel starts empty and its
        // selection of 1 is a change again.
        for (int32_t s = 0; s < 3; ++s) control(kEffect1Select + s).setValue(1, I(0), true);
        tick();
    }
}

TEST_F(EffectPanels, OnlyTheUnitsOwnNumberShows)
{
    // The label's key is 1001 plus the unit counted from 0: unit 1 shows 1002, and unit 0 below
    // shows 1001.
    DeckEffectFormGroup compact(&engine, 1, true);
    for (int32_t key = 1001; key <= 1004; ++key) {
        ASSERT_NE(compact.findControl(key), nullptr) << key;
        EXPECT_EQ(compact.findControl(key)->isVisible(), key == 1002) << key;
    }
    DeckEffectFormSingle full(&engine, 0, false);
    EXPECT_TRUE(full.findControl(1001)->isVisible());
    EXPECT_FALSE(full.findControl(1002)->isVisible());
    EXPECT_EQ(full.findControl(1003), nullptr) << "the full-height panels hold 1001 and 1002 only";
}

// No panel is shown here and no timer event is sent: the defaults have to be restored by the sinks
// that tick() runs.
TEST_F(EffectPanels, ANewSelectionRestoresTheEffectsDefaultsOnlyWhenTheSwitchIsOn)
{
    using namespace EffectControls;
    DeckEffectFormGroup group(&engine, 2, false);
    // Both values differ from type 12's defaults, 0.2 and on, so a restore can be seen on either
    // control.
    control(kEffect1Amount).setValue(2, F(0.9f), true);
    control(kEffect1On).setValue(2, I(0), true);
    engine.restore = false;
    control(kEffect1Select).setValue(2, I(2), true);
    tick();
    EXPECT_FLOAT_EQ(float(control(kEffect1Amount).currentValue(2).toDouble()), 0.9f) << "switch off: kept";
    engine.restore = true;
    // The selection is already 2, so the test goes by way of 3 to make choosing 2 a new selection.
    control(kEffect1Select).setValue(2, I(3), true);
    tick();
    control(kEffect1Select).setValue(2, I(2), true); // type 12
    tick();
    // The slot's amount takes the knob default of index 0: 0.2 * (0 + 1).
    EXPECT_FLOAT_EQ(float(control(kEffect1Amount).currentValue(2).toDouble()), 0.2f);
    EXPECT_EQ(control(kEffect1On).currentValue(2).toInt(), 1);
    // The default is the control's: every unit's reset goes to it.
    EXPECT_FLOAT_EQ(float(control(kEffect1Amount).defaultValue().toDouble()), 0.2f);
    // Selection 0 restores nothing.
    control(kEffect1Amount).setValue(2, F(0.6f), true);
    // A restore at selection 0 would ask for type 10 and write 0, so the 0.6 that stays shows that
    // none took place.
    control(kEffect1Select).setValue(2, I(0), true);
    tick();
    EXPECT_FLOAT_EQ(float(control(kEffect1Amount).currentValue(2).toDouble()), 0.6f);

    DeckEffectFormSingle single(&engine, 3, true);
    control(kEffectSelect).setValue(3, I(2), true);
    tick();
    // In the single panel knob and button i use index i, not i - 1. Knob 1 expects 0.2 * 2 = 0.4
    // and knob 4 expects 1.0; button 2 is the one that is off.
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_FLOAT_EQ(float(control(kEffectParam3 - 1 + i).currentValue(3).toDouble()), 0.2f * float(i + 1)) << i;
        EXPECT_EQ(control(kDryWetSingle + i).currentValue(3).toInt(), i == 2 ? 0 : 1) << i;
    }
}

TEST_F(EffectPanels, TheSinglePanelShowsTheEffectsKnobsAndButtonsAndOnlyWhileVisible)
{
    using namespace EffectControls;
    DeckEffectFormSingle single(&engine, 0, false);
    single.setVisible(true);
    engine.restore = false;
    // An effect with one button: widget 45 (button 2's place is 44).
    engine.texts[{1, 0, 0}] = {u"", u"ECHO", u""};
    // Index 1 feeds the first knob, widget 100, and the button at widget 44; index 3 feeds knob
    // 102. Index 2 has no entry, and knob 101 is expected to be disabled.
    engine.texts[{1, 0, 1}] = {u"SYNC", u"TIME", u"1/4"};
    engine.texts[{1, 0, 3}] = {u"", u"FB", u"50%"};
    control(kEffectSelect).setValue(0, I(1), true);
    control(kEffectParam3).setValue(0, F(0.5f), true);
    tick();
    guiTick(single);
    auto* param3 = dynamic_cast<Hcy::TKL::SliderControl*>(single.findControl(100));
    ASSERT_NE(param3, nullptr);
    EXPECT_EQ(param3->labelText(), u"TIME");
    EXPECT_TRUE(param3->isEnabled());
    // The tolerance of 1/255, about 0.004, leaves room for a position rounded to one of 255 steps.
    EXPECT_NEAR(param3->normalizedPosition(), 0.5f, 1.0f / 255);
    EXPECT_EQ(captionOf(single.findControl(44)), u"SYNC");
    EXPECT_TRUE(single.findControl(44)->isEnabled());
    EXPECT_EQ(captionOf(single.findControl(45)), u"");
    EXPECT_FALSE(single.findControl(45)->isEnabled()) << "no second button";
    EXPECT_FALSE(single.findControl(101)->isEnabled()) << "no second knob";
    // Index 3 has no button text, yet its knob is enabled: an empty button caption does not
    // disable the knob beside it.
    EXPECT_TRUE(single.findControl(102)->isEnabled());
    // Hidden: the manager is not asked.
    single.setVisible(false);
    // The passes made while the panel was visible have filled the log, so it is cleared after
    // hiding and before the tick under test.
    engine.asked.clear();
    guiTick(single);
    EXPECT_TRUE(engine.asked.empty());
    // Selection 0 empties the panel at once.
    control(kEffectSelect).setValue(0, I(0), true);
    // No guiTick follows and the panel is still hidden, so the sink itself has to empty the
    // captions.
    tick();
    EXPECT_EQ(param3->labelText(), u"");
    EXPECT_FALSE(param3->isEnabled());
}

TEST_F(EffectPanels, AnEngineThatKnowsNoEffectLeavesEveryWidgetDisabled)
{
    using namespace EffectControls;
    DeckEffectFormGroup group(&engine, 0, true);
    group.setVisible(true);
    // The table of texts is empty here. The slot has a selection, the highest in its range, but
    // the engine answers with blank texts, and that alone must keep the widgets disabled.
    control(kEffect1Select).setValue(0, I(3), true);
    engine.restore = false;
    tick();
    guiTick(group);
    EXPECT_FALSE(group.findControl(101)->isEnabled());
    EXPECT_FALSE(group.findControl(35)->isEnabled());
}

} // namespace

namespace {

// At rest a shown unit's caption pass is left out; every change it would
// have put right shows on the very next tick, as the pass run every tick
// showed it: the engine's selection and texts, a widget changed by another
// hand, and (full height) the menu's entries.
TEST_F(EffectPanels, AtRestTheCaptionPassIsLeftOutAndEveryChangeShowsOnTheNextTick)
{
    using namespace EffectControls;
    engine.restore = false;
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        DeckEffectFormGroup group(&engine, 1, compact);
        group.setVisible(true);
        // Widget 8 is the menu of the second slot, the one whose selection the cases below change.
        auto* menu = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(group.findControl(8));
        ASSERT_NE(menu, nullptr);
        // The cases select entry 1 and rename the selected entry, so the menu needs at least two.
        // Each round builds a new panel, hence the check inside the loop.
        if (menu->popupMenu().itemCount() < 2) {
            menu->popupMenu().addItem(u"None");
            menu->popupMenu().addItem(u"Echo");
        }
        // The first timer event may still run a pass for an outstanding change, so the counter is
        // read after it; the five events that follow must leave the count alone.
        auto settle = [&] {
            guiTick(group);
            const uint32_t passes = group.captionPasses();
            for (int32_t i = 0; i < 5; ++i) guiTick(group);
            EXPECT_EQ(group.captionPasses(), passes) << "a pass ran at rest";
        };
        // What the full-height menu button should show: the text of the selected entry, or an
        // empty string if the index has no entry.
        auto menuText = [&] {
            const Hcy::TKL::PopupMenu::Item* item = menu->popupMenu().item(menu->selectedIndex());
            return item ? item->text : Hcy::GP::String{};
        };
        // Settling first keeps the work of the first caption pass out of the allocation count
        // below.
        settle();
        {
            // At rest the tick neither allocates nor waits for a lock.
            TestSupport::AllocationCounter gui;
            for (int32_t i = 0; i < 5; ++i) guiTick(group);
            EXPECT_TRUE(gui.realTimeSafe());
        }
        // Set anew in each round, since the second case replaces these texts. The slot's selection
        // is still 0 here, so nothing shows until the first case.
        engine.texts[{2, 1, 0}] = {u"ON", u"FX", u"+5%"};
        // The cases depend on their order: the second sets "TIME", which the fourth and fifth
        // expect, and the last returns the selection to 0 for the next round.
        const struct {
            const char* change;
            std::function<void()> make;
            std::function<void()> check;
        } changes[] = {
            {"a slot's effect chosen",
             [&] {
                 control(kEffect1Select + 1).setValue(1, I(1), true);
                 tick();
             },
             [&] {
                 EXPECT_EQ(captionOf(group.findControl(36)), u"ON");
                 EXPECT_EQ(captionOf(group.findControl(102)), u"FX");
                 EXPECT_TRUE(group.findControl(102)->isEnabled());
                 EXPECT_EQ(captionOf(group.findControl(8)), compact ? Hcy::GP::String(u"FX") : menuText());
             }},
            {"the engine's texts for the same selection",
             [&] { engine.texts[{2, 1, 0}] = {u"SYNC", u"TIME", u"1/4"}; },
             [&] {
                 // The selection has not changed and no sink has run, so the timer event must
                 // notice the new texts by itself.
                 EXPECT_EQ(captionOf(group.findControl(36)), u"SYNC");
                 EXPECT_EQ(captionOf(group.findControl(102)), u"TIME");
             }},
            {"an empty slot's widget enabled by another hand",
             [&] { group.findControl(103)->setEnabled(true); },
             [&] { EXPECT_FALSE(group.findControl(103)->isEnabled()); }},
            {"a caption overwritten by another hand",
             [&] { dynamic_cast<Hcy::TKL::SliderControl*>(group.findControl(102))->setLabelText(u"X"); },
             [&] { EXPECT_EQ(captionOf(group.findControl(102)), u"TIME"); }},
            {"the selected menu entry renamed",
             [&] {
                 // In the full-height panel the new name must reach the button. In the compact one
                 // the button keeps the engine's "TIME", whatever the entry is called.
                 const int32_t index = menu->selectedIndex();
                 if (menu->popupMenu().item(index)) menu->popupMenu().setItemText(index, u"Delay");
             },
             [&] { EXPECT_EQ(captionOf(group.findControl(8)), compact ? Hcy::GP::String(u"TIME") : menuText()); }},
            {"the slot emptied",
             [&] {
                 control(kEffect1Select + 1).setValue(1, I(0), true);
                 tick();
             },
             [&] {
                 EXPECT_EQ(captionOf(group.findControl(102)), u"");
                 EXPECT_FALSE(group.findControl(102)->isEnabled());
                 EXPECT_FALSE(group.findControl(36)->isEnabled());
             }},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE(change.change);
            change.make();
            // Exactly one timer event lies between the change and its check, which is what "on the
            // next tick" means here.
            guiTick(group);
            change.check();
            settle();
            // Checked again after the resting ticks: leaving out the pass must not bring back an
            // older caption or state.
            change.check();
        }
    }
    // The single panel: the same at rest, and a changed text shows at once.
    DeckEffectFormSingle single(&engine, 0, false);
    single.setVisible(true);
    engine.texts[{1, 0, 1}] = {u"SYNC", u"TIME", u"1/4"};
    control(kEffectSelect).setValue(0, I(1), true);
    tick();
    guiTick(single);
    const uint32_t passes = single.captionPasses();
    for (int32_t i = 0; i < 5; ++i) guiTick(single);
    EXPECT_EQ(single.captionPasses(), passes);
    // Only the texts change, not the selection, so both the knob's and the button's new captions
    // depend on the timer event.
    engine.texts[{1, 0, 1}] = {u"TAP", u"RATE", u"1/4"};
    guiTick(single);
    EXPECT_EQ(captionOf(single.findControl(100)), u"RATE");
    EXPECT_EQ(captionOf(single.findControl(44)), u"TAP");
    single.findControl(45)->setEnabled(true);
    guiTick(single);
    EXPECT_FALSE(single.findControl(45)->isEnabled()) << "no second button";
    control(kEffectSelect).setValue(0, I(0), true);
    tick();
}

TEST_F(EffectPanels, TheCompactOnSwitchDrawsItsCaptionInItsSmallFontTheFullOneKeepsTheFormsFont)
{
    using namespace EffectControls;
    engine.restore = false;
    // Gives the tick a caption to write, so that the second font check below comes after a caption
    // pass with an effect chosen.
    engine.texts[{1, 0, 4}] = {u"ON", u"", u""};
    for (bool compact : {false, true}) {
        DeckEffectFormSingle single(&engine, 0, compact);
        single.setVisible(true);
        auto* on = dynamic_cast<Hcy::TKL::SwitchControl*>(single.findControl(47));
        ASSERT_NE(on, nullptr) << compact;
        // Checked as the form builds it, and again after the tick, because writing a caption must
        // not put another font in its place.
        EXPECT_EQ(on->getFontId(), compact ? DeckEffectFormSingle::kCompactOnCaptionFont : 1471u) << compact;
        // The font is the program's: the caption has a face to draw with.
        EXPECT_NE(on->textPanel().fontRef().get(), nullptr) << compact;
        control(kEffectSelect).setValue(0, I(1), true);
        tick();
        guiTick(single);
        EXPECT_EQ(on->getFontId(), compact ? DeckEffectFormSingle::kCompactOnCaptionFont : 1471u)
            << "the tick's caption keeps the font";
        // The next round builds another panel on the same control; back at 0, its selection of 1
        // is a change again.
        control(kEffectSelect).setValue(0, I(0), true);
        tick();
    }
}

} // namespace
