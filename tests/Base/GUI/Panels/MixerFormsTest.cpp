// The mixer strip, crossfader, master and header panels built from the
// program's own forms against a real control table: the value texts they
// give the engine controls, the effect-unit pages and their enablers, the
// external-mixer look, the loop recorder's display table, and the header's
// timer, clock, audio lamp and window buttons.

#include "Base/GUI/Frame/FrameFormCatalogue.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "Base/GUI/Panels/EffectForms.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/GUI/Panels/MasterForms.h"
#include "Base/GUI/Panels/MixerForms.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsCheckList.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/MouseEvent.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include "libs/uia/Application.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// An engine that records the header's window requests.
class RecordingEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    void panelShowAbout() override { ++abouts; }
    void panelShowPreferences() override { ++preferences; }
    // Keeps the commands in the order posted; an empty list proves that the indicator's click
    // posted nothing.
    void panelPostCommand(int32_t command) override { posted.push_back(command); }
    Hcy::GP::String panelTimeString() override { return time; }
    int abouts = 0, preferences = 0;
    std::vector<int32_t> posted;
    // What the engine answers when the clock asks. A test changes it between timer events to see
    // when the panel asks again.
    Hcy::GP::String time = u"10:42";
};

class MixerPanels : public ::testing::Test {
protected:
    // Fills the control table before any panel is built, since panels look up their controls at
    // construction. The master and header fixtures call this first and then add their own
    // controls.
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        // The program registers the slider and the tab host with its own
        // control types.
        Hcy::TKL::registerControlType(Hcy::TKL::TabSubFormControl::registeredTypeName(),
                                      &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(),
                                      &Hcy::TKL::SliderControl::create);
        using namespace MixerControls;
        // Four channels, one per deck. The default of 0.5 is the middle of the knob, which most of
        // these controls show as " +0%".
        for (int32_t id : {kEqLow, kEqMid, kEqHigh, kEqMidLow, kGain, kFilter, kKey, kDeckBalance})
            rig.engine.add(id, u"Knob " + Hcy::GP::W(std::to_string(id)), 4, 0, F(0), F(1), F(0.5f));
        for (int32_t id : {kEqLowKill, kEqMidKill, kEqHighKill, kEqMidLowKill, kFilterOn, kKeyOn, kKeyLock,
                           kMonitorCue, kEffectUnit1On, kEffectUnit2On, kEffectUnit3On, kEffectUnit4On,
                           kXFaderAssignLeft, kXFaderAssignRight})
            rig.engine.add(id, u"Switch", 4, 3, I(0), I(1), I(0));
        // The four channels here are effect units, not decks. The default of 1 means routed, so
        // the assignment buttons start enabled.
        rig.engine.add(kEffectRouting, u"Effect Routing", 4, 3, I(0), I(2), I(1));
        // The range reaches 2 although there are pages for 0 and 1 alone; a test uses 2 to check
        // that the page then stays.
        rig.engine.add(kFourFxUnits, u"4 FX Units", 1, 3, I(0), I(2), I(0));
        rig.engine.add(kMixerMode, u"Mixer Mode", 1, 3, I(0), I(2), I(0));
        for (int32_t id : {kXFader, kMonitorVolume, kMonitorMix, kMicrophoneGain})
            rig.engine.add(id, u"Knob", 1, 0, F(0), F(1), F(0.5f));
        for (int32_t id : {kAutoXFadeLeft, kAutoXFadeRight}) rig.engine.add(id, u"Trigger", 1, 1, I(0), I(1), I(0));
    }
    // The GUI tick's deliveries: the panels' own sinks (flags 1 and 2) and
    // the display handlers.
    void tick()
    {
        rig.engine.controls.notifySinks(1, ControlChange::SinkFlag1);
        rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2);
    }
    ::Control& control(int32_t id) { return *rig.engine.control(id); }

    // Declared before the engine, which is built from it, so that the engine is destroyed first.
    PanelRig::PanelHarness rig;
    RecordingEngine engine{rig};
};

TEST_F(MixerPanels, KnobsGiveTheirControlsThePercentAndSemitoneTexts)
{
    // The forms are kept to the end of the test because they supply the value texts that
    // valueText() returns below.
    std::vector<std::unique_ptr<PanelFormBase>> forms;
    for (int32_t deck = 0; deck < 4; ++deck) {
        forms.push_back(std::make_unique<DeckEQForm>(&engine, deck));
        forms.push_back(std::make_unique<DeckFilterForm>(&engine, deck));
        forms.push_back(std::make_unique<DeckKeyForm>(&engine, deck));
        // The three forms of this deck are the last ones in the vector, so they are counted from
        // its end: equaliser, filter, key.
        EXPECT_EQ(forms[forms.size() - 3]->panelFormId(), 610 + deck);
        EXPECT_EQ(forms[forms.size() - 2]->panelFormId(), 615 + deck);
        EXPECT_EQ(forms[forms.size() - 1]->panelFormId(), 600 + deck);
    }
    forms.push_back(std::make_unique<CrossFaderForm>(&engine));
    using namespace MixerControls;
    // The deck's percent knobs map 0..1 to -100..+100, so 0.25 gives (2 * 0.25 - 1) * 100 = -50.
    // The key maps to -12..+12 semitones: 0.75 * 24 - 12 = 6.00, with no plus sign. The monitor
    // mix runs from 0 to 100, so its middle reads +50%, not +0%.
    const struct {
        int32_t control;
        float normalised;
        const char16_t* text;
    } cases[] = {
        {kEqHigh, 0.5f, u" +0%"},  {kEqHigh, 0.0f, u"-100%"}, {kEqHigh, 1.0f, u"+100%"},
        {kEqLow, 0.25f, u"-50%"},  {kFilter, 0.75f, u"+50%"}, {kDeckBalance, 0.5f, u" +0%"},
        {kKey, 0.75f, u"6.00"},    {kKey, 0.0f, u"-12.00"},   {kMonitorMix, 0.5f, u"+50%"},
    };
    // The channel count bounds the inner loop: a deck control is checked on four channels, the
    // monitor mix on one.
    for (const auto& c : cases)
        for (int32_t deck = 0; deck < int32_t(control(c.control).channelCount()); ++deck) {
            control(c.control).setValueNormalised(deck, c.normalised);
            EXPECT_EQ(control(c.control).valueText(deck), Hcy::GP::String(c.text))
                << "control " << c.control << " at " << c.normalised << " on channel " << deck;
        }
    // Every phrase of the forms found its widget and control.
    for (const auto& form : forms) EXPECT_EQ(form->skippedBindings(), 0) << form->panelFormId();
}

TEST_F(MixerPanels, KnobsFollowTheirControlAndCarryCaptionAndStyle)
{
    // Built for deck 2, so its knobs follow channel 2 of their controls.
    DeckEQForm eq(&engine, 2);
    auto* high = dynamic_cast<Hcy::TKL::SliderControl*>(eq.findControl(6));
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->labelText(), u"HI");
    control(MixerControls::kEqHigh).setValueNormalised(2, 0.8f);
    tick();
    EXPECT_NEAR(high->normalizedPosition(), 0.8f, 1.0f / 255);
    // Another deck's channel leaves this knob alone.
    control(MixerControls::kEqHigh).setValueNormalised(1, 0.1f);
    // The sinks run again for the change on channel 1; the knob must tell the channels apart and
    // stay at 0.8.
    tick();
    EXPECT_NEAR(high->normalizedPosition(), 0.8f, 1.0f / 255);
}

// The slim strip beside a small deck: its equaliser panel carries the
// deck's channel fader (following "Volume Fader" of its own deck only, gone
// with an external mixer), its filter panel the filter, the assignment
// pages and the monitor cue; every widget they bind is in their forms.
TEST_F(MixerPanels, TheSlimStripsPanelsCarryTheFaderTheFilterAndTheCueOfTheirDeck)
{
    using namespace MixerControls;
    // These controls are not in the fixture's table, so they are added before the slim panels are
    // built and look for them.
    rig.engine.add(kVolumeFader, u"Volume Fader", 4, 4, F(0), F(1), F(1));
    for (int32_t id : {kMonitorDeckPflLeft, kMonitorDeckPflRight}) rig.engine.add(id, u"Level", 4, 0, F(0), F(1), F(0));
    DeckEQForm eq(&engine, 1, true);
    DeckFilterForm filter(&engine, 1, true);
    // The slim strip has forms of its own: for deck 1 these are 926 and 934, where the normal
    // strip uses 611 and 616.
    EXPECT_EQ(eq.panelFormId(), 926);
    EXPECT_EQ(filter.panelFormId(), 934);
    EXPECT_EQ(eq.skippedBindings(), 0);
    EXPECT_EQ(filter.skippedBindings(), 0);
    auto* fader = dynamic_cast<Hcy::TKL::SliderControl*>(eq.findControl(DeckEQForm::kFaderWidget));
    ASSERT_NE(fader, nullptr);
    tick();
    EXPECT_NEAR(fader->normalizedPosition(), 1.0f, 1e-3f);
    // Deck 0's fader is moved after deck 1's and before the same tick, so a panel that took the
    // latest change from any channel would end at 0.75.
    control(kVolumeFader).setValue(1, F(0.25f), true);
    control(kVolumeFader).setValue(0, F(0.75f), true);
    tick();
    EXPECT_NEAR(fader->normalizedPosition(), 0.25f, 1e-3f);
    control(kMixerMode).setValue(0, I(1), true);
    tick();
    EXPECT_FALSE(fader->isVisible()) << "an external mixer has the faders";
    // The fader goes, but the equaliser knobs beside it keep their captions.
    EXPECT_EQ(dynamic_cast<Hcy::TKL::SliderControl*>(eq.findControl(6))->labelText(), u"HI");
    // The cue switch toggles the deck's monitor cue.
    auto* cue = dynamic_cast<Hcy::TKL::SwitchControl*>(filter.findControl(DeckFilterForm::kSlimCueKey));
    ASSERT_NE(cue, nullptr);
    control(kMonitorCue).setValue(1, I(1), true);
    tick();
    EXPECT_EQ(cue->value(), 1);
    // The slim filter panel swaps its assignment page just as the normal one does.
    control(kFourFxUnits).setValue(0, I(1), true);
    tick();
    EXPECT_EQ(filter.shownPage(), filter.fourUnitsPage());
}

// Every effect cell of the built-in layout that an effect unit's panel
// mode switches holds a panel of that unit: the chained (group) panel in a
// "(chained)" cell, the advanced (single) one in an "(adv)" cell, so that
// switching a unit's mode shows that unit's other panel, never another's.
TEST_F(MixerPanels, EveryEffectCellOfTheLayoutShowsTheUnitWhosePanelModeSwitchesIt)
{
    // The vector owns the panels and the map below borrows pointers to them, so it has to live as
    // long as the map is used.
    const auto forms = FrameFormCatalogue::headerAndMasterForms(&engine);
    std::map<int32_t, const EffectFormBase*> byId;
    for (const auto& form : forms)
        if (const auto* effect = dynamic_cast<const EffectFormBase*>(form.get())) {
            // emplace reports false for a form id already in the map, which would mean two effect
            // panels claiming the same form.
            EXPECT_TRUE(byId.emplace(effect->panelFormId(), effect).second) << effect->panelFormId();
        }
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    const LayoutPropertySet properties;
    // Names without a slot in the layout are skipped below, so the slots checked are counted;
    // without the total, a layout in which no name matched would pass.
    int32_t cells = 0;
    for (int32_t unit = 0; unit < 4; ++unit) {
        // The panel mode properties of the four units have consecutive ids, so adding the unit
        // gives the property that switches it.
        const LayoutProperty* mode = properties.property(LP_ID_FX_PANEL_MODE_1 + unit);
        ASSERT_NE(mode, nullptr);
        for (const Hcy::GP::String& name : mode->cellNames()) {
            const LayoutSlot* cell = layouts.reference().root.findByName(name);
            if (!cell || cell->kind != LayoutSlot::kSlot) continue;
            SCOPED_TRACE(Hcy::GP::toUtf8(name));
            ++cells;
            // Asked before the lookup with [], which would insert a null pointer for an unknown
            // form id and then hand it on as a panel.
            ASSERT_TRUE(byId.count(cell->formId)) << "no effect panel for form " << cell->formId;
            const EffectFormBase* panel = byId[cell->formId];
            EXPECT_EQ(panel->unit(), unit);
            const bool advanced = name.find(u"(adv)") != Hcy::GP::String::npos;
            // The comparison works both ways: a single panel in a cell without "(adv)" fails just
            // as a group panel in a cell with it does.
            EXPECT_EQ(dynamic_cast<const DeckEffectFormSingle*>(panel) != nullptr, advanced);
        }
    }
    // The master area's small and 4FX cells (12) and the big section's (24).
    EXPECT_EQ(cells, 36);
}

TEST_F(MixerPanels, AnEffectUnitWithoutRoutingDisablesItsAssignmentOnEveryDeck)
{
    std::vector<std::unique_ptr<DeckFilterForm>> filters;
    for (int32_t deck = 0; deck < 4; ++deck) filters.push_back(std::make_unique<DeckFilterForm>(&engine, deck));
    // Channel 2 is effect unit 3. One routing change must reach the filter panels of all four
    // decks.
    control(MixerControls::kEffectRouting).setValue(2, I(0), true);
    tick();
    for (const auto& filter : filters) {
        Hcy::TKL::Form* four = filter->fourUnitsPage();
        ASSERT_NE(four, nullptr);
        // On the page for four units, key 1 is unit 3's button; keys 2 to 4 belong to the other
        // units and stay enabled.
        EXPECT_FALSE(four->findControl(1)->isEnabled()) << "unit 3's button";
        for (int32_t key : {2, 3, 4}) EXPECT_TRUE(four->findControl(key)->isEnabled()) << key;
        // The page for two units has buttons for units 1 and 2 alone, so losing unit 3 changes
        // nothing on it.
        for (int32_t key : {1, 2}) EXPECT_TRUE(filter->twoUnitsPage()->findControl(key)->isEnabled()) << key;
    }
    control(MixerControls::kEffectRouting).setValue(2, I(1), true);
    tick();
    // Checked on the last deck as a sample: restoring the routing enables the button again.
    EXPECT_TRUE(filters[3]->fourUnitsPage()->findControl(1)->isEnabled());
}

TEST_F(MixerPanels, FourEffectUnitsSwapThePageAndOtherValuesLeaveIt)
{
    DeckFilterForm filter(&engine, 1);
    tick();
    // With the default of 0 the page for two units is shown, which gives the swap below a known
    // start.
    EXPECT_EQ(filter.shownPage(), filter.twoUnitsPage());
    control(MixerControls::kFourFxUnits).setValue(0, I(1), true);
    tick();
    EXPECT_EQ(filter.shownPage(), filter.fourUnitsPage());
    control(MixerControls::kFourFxUnits).setValue(0, I(2), true);
    tick();
    EXPECT_EQ(filter.shownPage(), filter.fourUnitsPage()) << "2 is no page";
    // Units 1 and 2 of a deck are one control on both pages.
    control(MixerControls::kEffectUnit2On).setValue(1, I(1), true);
    tick();
    auto lit = [](Hcy::TKL::Form* page, int32_t key) {
        return static_cast<Hcy::TKL::SwitchControl*>(page->findControl(key))->value();
    };
    // Unit 2 is key 4 on one page and key 1 on the other. Both must light, although just one of
    // the pages is shown at a time.
    EXPECT_EQ(lit(filter.fourUnitsPage(), 4), 1);
    EXPECT_EQ(lit(filter.twoUnitsPage(), 1), 1);
    control(MixerControls::kFourFxUnits).setValue(0, I(0), true);
    tick();
    EXPECT_EQ(filter.shownPage(), filter.twoUnitsPage());
}

TEST_F(MixerPanels, AnExternalMixerHidesTheCrossfaderAndGreysTheMonitorKnobs)
{
    CrossFaderForm fader(&engine);
    tick();
    // Checked in mode 0 first, so that the hiding and greying below can be put down to the mode.
    // The crossfader's widgets 8, 2 and 4 disappear, while the monitor widgets 104, 137 and 18
    // stay visible to the test's eye as disabled controls.
    for (int32_t key : {8, 2, 4}) EXPECT_TRUE(fader.findControl(key)->isVisible()) << key;
    for (int32_t key : {104, 137, 18}) EXPECT_TRUE(fader.findControl(key)->isEnabled()) << key;
    control(MixerControls::kMixerMode).setValue(0, I(1), true);
    tick();
    for (int32_t key : {8, 2, 4}) EXPECT_FALSE(fader.findControl(key)->isVisible()) << key;
    for (int32_t key : {104, 137, 18}) EXPECT_FALSE(fader.findControl(key)->isEnabled()) << key;
    // The assignment buttons stay.
    EXPECT_TRUE(fader.findControl(7)->isVisible());
    // Returning to mode 0 must undo the hiding; the change is not made once and for all.
    control(MixerControls::kMixerMode).setValue(0, I(0), true);
    tick();
    EXPECT_TRUE(fader.findControl(8)->isVisible());
}

TEST_F(MixerPanels, PanelsWithoutTheirControlsSkipTheBindingsAndStillBuild)
{
    PanelRig::PanelHarness bare;
    // The rig above already runs the toolkit; a second table with nothing
    // in it stands for an engine that registered none of the controls.
    RecordingEngine empty{rig};
    ControlManager none;
    // Answers the panels' request for a control table with the empty one, so every lookup of a
    // control comes back without a result.
    class NoControls : public RecordingEngine {
    public:
        // Holds the table by reference, so the table has to be declared before this engine and
        // outlive it.
        NoControls(PanelRig::PanelHarness& r, ControlManager& c) : RecordingEngine(r), m_controls(c) {}
        ControlManager* panelControls() override { return &m_controls; }
        ControlManager& m_controls;
    } engineWithout(rig, none);
    DeckFilterForm filter(&engineWithout, 0);
    CrossFaderForm fader(&engineWithout);
    HeaderRightForm header(&engineWithout);
    // A binding without its control is counted, not treated as an error: the constructors finish
    // and the count tells how many were left out.
    EXPECT_GT(filter.skippedBindings(), 0);
    EXPECT_GT(fader.skippedBindings(), 0);
    // With no control to choose a page, the filter panel falls back to the page for two units.
    EXPECT_EQ(filter.shownPage(), filter.twoUnitsPage());
    // The header's full-screen click finds no control and does nothing.
    header.onControlEvent(HeaderRightForm::kFullscreenKey, 100001, nullptr);
}

// ---- master ----------------------------------------------------------------------------------

class MasterPanel : public MixerPanels {
protected:
    // The base class starts the rig and registers the widget types, so it has to run before
    // controls are added here.
    void SetUp() override
    {
        MixerPanels::SetUp();
        using namespace MasterControls;
        rig.engine.add(kMasterVolume, u"Master Volume", 1, 0, F(0), F(1), F(0.8f));
        rig.engine.add(kLoopRecorderDryWet, u"Loop Recorder Dry/Wet", 1, 0);
        for (int32_t id : {kSnapMode, kQuantOn, kLoopRecorderRecord, kLoopRecorderPlayPause})
            rig.engine.add(id, u"Switch", 1, 3, I(0), I(1), I(0));
        for (int32_t id : {kLoopRecorderDel, kLoopRecorderUndoRedo}) rig.engine.add(id, u"Trigger", 1, 1, I(0), I(1), I(0));
        rig.engine.add(kLoopRecorderSize, u"Loop Recorder Size", 1, 3, I(0), I(5), I(2));
        ::Control* source = rig.engine.add(kSourceSelect, u"Source Select", 1, 3, I(0), I(3), I(0));
        // The labels are set before a MasterForm exists; the form's source menu takes its entries
        // from them when it is built.
        for (int32_t v = 0; v < 4; ++v) source->setLabel(v, std::vector<Hcy::GP::String>{u"MIX", u"CUE", u"SEND", u"MIC"}[v]);
        rig.engine.add(kUndoState, u"Undo State", 1, 3, I(0), I(2), I(0));
        // The range goes up to 9 while the display table knows states 0 to 4, which lets a test
        // set a state such as 7 that the table does not cover.
        rig.engine.add(kState, u"State", 1, 3, I(0), I(9), I(0));
    }
};

TEST_F(MasterPanel, TheLoopRecorderDisplaysFollowStateAndUndoState)
{
    using Look = LoopRecorderDisplays::Look;
    // A Look is visible first and enabled second: S is shown and usable, H is hidden, and D is
    // shown but greyed.
    constexpr Look S{true, true}, H{false, false}, D{true, false};
    // state, undo state: DELETE, UNDO, REDO, 140, 141, 143, 144, size switch
    const struct {
        int32_t state, undo;
        LoopRecorderDisplays expected;
    } table[] = {
        {0, 0, {D, H, H, H, H, S, H, true}}, {0, 1, {D, H, H, H, H, S, H, true}},
        {0, 2, {D, H, H, H, H, S, H, true}}, {1, 0, {S, H, H, S, H, H, S, false}},
        {1, 1, {S, H, H, S, H, H, S, false}}, {1, 2, {S, H, H, S, H, H, S, false}},
        {2, 0, {D, H, H, S, H, H, H, false}}, {2, 1, {H, S, H, S, H, H, H, false}},
        {2, 2, {H, H, S, S, H, H, H, false}}, {3, 0, {D, H, H, H, S, H, H, false}},
        {3, 1, {H, S, H, H, S, H, H, false}}, {3, 2, {H, H, S, H, S, H, H, false}},
        {4, 0, {D, H, H, H, S, H, H, false}}, {4, 1, {H, S, H, H, S, H, H, false}},
        {4, 2, {H, H, S, H, S, H, H, false}},
    };
    for (const auto& row : table) {
        // A new object for each row, so that a display the function failed to set cannot pass with
        // the previous row's value.
        LoopRecorderDisplays shown;
        ASSERT_TRUE(MasterForm::loopRecorderDisplays(row.state, row.undo, shown));
        EXPECT_EQ(shown, row.expected) << "state " << row.state << ", undo state " << row.undo;
    }
    LoopRecorderDisplays untouched;
    // Known states run from 0 to 4. The values just outside, 5 and -1, must be answered with
    // false.
    EXPECT_FALSE(MasterForm::loopRecorderDisplays(5, 0, untouched));
    EXPECT_FALSE(MasterForm::loopRecorderDisplays(-1, 0, untouched));

    // The panel's widgets as the sink sets them.
    MasterForm master(&engine);
    EXPECT_EQ(master.panelFormId(), 131);
    // State 2 with undo state 1 is the row {H, S, H, S, H, H, H, false}: UNDO (widget 11) is
    // shown, DELETE (widget 9) is hidden and the size switch (widget 34) is disabled.
    control(MasterControls::kState).setValue(0, I(2), true);
    control(MasterControls::kUndoState).setValue(0, I(1), true);
    tick();
    EXPECT_TRUE(master.findControl(11)->isVisible());
    EXPECT_FALSE(master.findControl(12)->isVisible());
    EXPECT_FALSE(master.findControl(9)->isVisible());
    EXPECT_FALSE(master.findControl(34)->isEnabled());
    // A state above 4 leaves every display as it was.
    control(MasterControls::kState).setValue(0, I(7), true);
    tick();
    EXPECT_TRUE(master.findControl(11)->isVisible());
    // The undo state is still 1, but in state 0 it makes no difference: the size switch is enabled
    // again and DELETE is shown greyed.
    control(MasterControls::kState).setValue(0, I(0), true);
    tick();
    EXPECT_TRUE(master.findControl(34)->isEnabled());
    EXPECT_TRUE(master.findControl(9)->isVisible());
    EXPECT_FALSE(master.findControl(9)->isEnabled());
}

// The loop's progress in the recorder's state: each state's display in its
// own look (grey while empty, red while recording, green while stopped or
// playing) shows how far through the loop the recorder is.
TEST_F(MasterPanel, TheProgressDisplaysShowTheLoopsPositionInTheLookOfTheirState)
{
    using namespace MasterControls;
    // Added before the form is built, because the fixture's table does not have the position that
    // the displays follow.
    rig.engine.add(kBeatPosition, u"BeatPosition", 1, 0, F(0), F(1), F(0));
    MasterForm master(&engine);
    // Pairs each display with its picture and with a state in which the table above shows it and
    // hides the other two.
    const struct {
        int32_t key, picture, state;
    } displays[] = {{143, 182, 0}, {141, 176, 3}, {140, 107, 2}};
    for (const auto& d : displays) {
        auto* slider = dynamic_cast<Hcy::TKL::SliderControl*>(master.findControl(d.key));
        ASSERT_NE(slider, nullptr) << d.key;
        EXPECT_EQ(slider->mainPicture(), d.picture) << d.key;
        control(kState).setValue(0, I(d.state), true);
        // States 0 and 3 get 0.25 and state 2 gets 0.75, so the last display is also checked
        // against a position that has moved.
        control(kBeatPosition).setValue(0, F(0.25f * float(1 + d.state % 3)), true);
        tick();
        EXPECT_TRUE(slider->isVisible()) << d.key;
        EXPECT_NEAR(slider->normalizedPosition(), 0.25f * float(1 + d.state % 3), 1e-3f) << d.key;
        for (const auto& other : displays)
            if (other.key != d.key) { EXPECT_FALSE(master.findControl(other.key)->isVisible()) << d.key << other.key; }
    }
    // The unbound display stays under the others and out of reach.
    EXPECT_FALSE(master.findControl(144)->isEnabled());
}

TEST_F(MasterPanel, AnExternalMixerRenamesTheDryWetKnobAndGreysTheSourceMenu)
{
    MasterForm master(&engine);
    auto* dryWet = dynamic_cast<Hcy::TKL::SliderControl*>(master.findControl(MasterForm::kDryWetKey));
    ASSERT_NE(dryWet, nullptr);
    tick();
    EXPECT_EQ(dryWet->labelText(), u"DRY/WET");
    EXPECT_TRUE(master.findControl(MasterForm::kSourceMenuKey)->isEnabled());
    // Mode 2 is used here and mode 1 in the crossfader test, so both values other than 0 are
    // covered as an external mixer.
    control(MixerControls::kMixerMode).setValue(0, I(2), true);
    tick();
    EXPECT_EQ(dryWet->labelText(), u"GAIN");
    EXPECT_FALSE(master.findControl(MasterForm::kSourceMenuKey)->isEnabled());
    control(MixerControls::kMixerMode).setValue(0, I(0), true);
    tick();
    EXPECT_EQ(dryWet->labelText(), u"DRY/WET");
}

TEST_F(MasterPanel, TheMenusListTheirControlsLabels)
{
    // No tick is run: the menu has to be filled by the constructor. Its entries are expected in
    // the order of the control's values, 0 to 3.
    MasterForm master(&engine);
    auto* menu = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(master.findControl(MasterForm::kSourceMenuKey));
    ASSERT_NE(menu, nullptr) << "the form's source menu is a button menu";
    std::vector<Hcy::GP::String> captions;
    for (const auto& item : menu->popupMenu().items()) captions.push_back(item.text);
    EXPECT_EQ(captions, (std::vector<Hcy::GP::String>{u"MIX", u"CUE", u"SEND", u"MIC"}));
}

TEST_F(MasterPanel, APressThatNoWidgetTakesArmsTheLoopDragAndAReleaseDisarmsIt)
{
    MasterForm master(&engine);
    // Sends a left-button event at a point of the panel and returns whether the form reports it as
    // handled.
    auto press = [&](int32_t x, int32_t y, int32_t action) {
        Hcy::UIA::MouseEvent e{x, y, 0, Hcy::UIA::MouseLeft, action};
        return master.handleEvent(Hcy::UIA::EventMouse, &e);
    };
    // Over the snap switch (5, 58 .. 45, 76): the switch takes it.
    press(20, 66, Hcy::UIA::MouseDown);
    EXPECT_FALSE(master.dragArmed());
    press(20, 66, Hcy::UIA::MouseUp);
    // On the panel's background: armed until the release.
    press(200, 30, Hcy::UIA::MouseDown);
    EXPECT_TRUE(master.dragArmed());
    press(200, 30, Hcy::UIA::MouseUp);
    EXPECT_FALSE(master.dragArmed());
    // On the loop's progress display (156, 24 .. 196, 40): armed too, the
    // display never sees the press.
    tick();
    // The recorder's state is 0 by default, the state that shows display 143, so there is a
    // visible widget under the press.
    ASSERT_TRUE(master.findControl(143)->isVisible());
    EXPECT_TRUE(press(176, 32, Hcy::UIA::MouseDown));
    EXPECT_TRUE(master.dragArmed());
    press(176, 32, Hcy::UIA::MouseUp);
    EXPECT_FALSE(master.dragArmed());
    // Press and release came at the same point each time. Arming is just the preparation, and
    // without movement no drag may start.
    EXPECT_EQ(master.dragsStarted(), 0);
}

TEST_F(MasterPanel, TheClocksTempoControlsWorkOnlyOnTheInternalClockAndTheSettingsStopTheClockSend)
{
    using namespace MasterControls;
    rig.engine.add(kAutoMasterMode, u"Auto Master Mode", 1, 2, I(0), I(1), I(1));
    // The range has two values: 3, the default, is the internal clock and 2 the external one.
    rig.engine.add(kClockIntExt, u"Clock Int/Ext", 1, 6, I(2), I(3), I(3));
    rig.engine.add(kMasterTempo, u"Master Tempo", 1, 0, F(20), F(999), F(120));
    // The range starts at -1, which stands for the master clock itself as tempo master; that is
    // why the internal switch is expected to be lit at first.
    rig.engine.add(kMasterTempoSelect, u"Master Tempo Select", 1, 3, I(-1), I(3), I(-1));
    for (int32_t id : {kMasterTempoClockSend, kMasterTempoTick, kMasterTempoPitchBendUp, kMasterTempoPitchBendDown})
        rig.engine.add(id, u"Switch", 1, 2, I(0), I(1), I(0));
    for (int32_t id : {kMasterTempoBeatTap, kMasterTempoClockSyncMidi}) rig.engine.add(id, u"Trigger", 1, 1, I(0), I(1), I(0));
    rig.engine.add(kMasterTempoBeatTapEngaged, u"Lamp", 1, 0, I(0), I(1), I(0));
    MasterClockForm clock(&engine);
    // Zero here proves that the controls added above are all that the form's bindings need.
    EXPECT_EQ(clock.skippedBindings(), 0);
    tick();
    const int32_t tempoKeys[] = {33, 5, 39, 37, 36, 38};
    for (int32_t key : tempoKeys) EXPECT_TRUE(clock.findControl(key)->isEnabled()) << key;
    auto* internal = dynamic_cast<Hcy::TKL::SwitchControl*>(clock.findControl(MasterClockForm::kInternalKey));
    ASSERT_NE(internal, nullptr);
    // The switch's mode carries the auto master setting, 3 for on and 1 for off, while its value
    // tells who the tempo master is.
    EXPECT_EQ(internal->mode(), 3u) << "auto master on";
    EXPECT_EQ(internal->value(), 1) << "the master clock is the tempo master";
    // Two independent changes delivered by one tick: the external clock greys the tempo widgets,
    // and auto master off changes the internal switch's mode.
    control(kClockIntExt).setValue(0, I(2), true);
    control(kAutoMasterMode).setValue(0, I(0), true);
    tick();
    for (int32_t key : tempoKeys) EXPECT_FALSE(clock.findControl(key)->isEnabled()) << key;
    EXPECT_EQ(internal->mode(), 1u);
    EXPECT_EQ(static_cast<Hcy::TKL::SwitchControl*>(clock.findControl(40))->value(), 1) << "external lit";

    // The settings: a running clock send stops when "Sync.MIDI.SendClock" is off.
    control(kMasterTempoClockSend).setValue(0, I(1), true);
    initSettingsRegistry();
    SettingsStore store;
    // The store is still empty. A missing key must not be read as "off", or a store not yet filled
    // would stop the clock.
    clock.readSettings(store);
    EXPECT_EQ(control(kMasterTempoClockSend).currentValue(0).toInt(), 1) << "no such setting: nothing";
    store.validateAll(); // the store now holds every key, "Sync.MIDI.SendClock" false
    store.setValue(MasterClockForm::kSendClockSetting, SettingValue(false), true);
    clock.readSettings(store);
    // Turning the setting off does two things: it puts the control back to 0 and greys the switch,
    // so the send cannot be started from the panel.
    EXPECT_EQ(control(kMasterTempoClockSend).currentValue(0).toInt(), 0);
    EXPECT_FALSE(clock.findControl(MasterClockForm::kClockSendKey)->isEnabled());
    store.setValue(MasterClockForm::kSendClockSetting, SettingValue(true), true);
    clock.readSettings(store);
    // Turning the setting on again enables the switch; whether the send itself is running is not
    // checked here.
    EXPECT_TRUE(clock.findControl(MasterClockForm::kClockSendKey)->isEnabled());
}

TEST_F(MasterPanel, TheAreaSwitchesAreRadioButtonsOnTheirMasterPanelControl)
{
    using namespace MasterControls;
    rig.engine.add(kMasterPanelLeft, u"Master Panel left", 1, 3, I(0), I(1), I(0));
    rig.engine.add(kMasterPanelRight, u"Master Panel right", 1, 3, I(0), I(1), I(0));
    MasterAreaSwitchL left(&engine);
    MasterAreaSwitchR right(&engine);
    // Only the right control changes, so the left panel must keep widget 7 lit for its value 0,
    // while the right one moves from widget 7 to widget 9 for value 1.
    control(kMasterPanelRight).setValue(0, I(1), true);
    tick();
    auto lit = [](Hcy::TKL::Form& form, int32_t key) {
        return static_cast<Hcy::TKL::SwitchControl*>(form.findControl(key))->value();
    };
    EXPECT_EQ(lit(left, 7), 1);
    EXPECT_EQ(lit(left, 9), 0);
    EXPECT_EQ(lit(right, 7), 0);
    EXPECT_EQ(lit(right, 9), 1);
    EXPECT_EQ(left.skippedBindings() + right.skippedBindings(), 0);
}

// ---- header ----------------------------------------------------------------------------------

class HeaderPanels : public MixerPanels {
protected:
    // Runs the base fixture first, for the started rig and the registered widget types, and then
    // adds what the three header panels bind to.
    void SetUp() override
    {
        MixerPanels::SetUp();
        using namespace HeaderControls;
        for (int32_t id : {kMasterLevelLeft, kMasterLevelRight, kBatteryMeter, kCpuMeter})
            rig.engine.add(id, u"Meter", 1, 0);
        for (int32_t id : {kMasterClipLeft, kMasterClipRight, kMidiActivityLed, kRecorderLed, kControllerLed,
                           kChargerConnected, kOnlyBrowserToggle, kFullscreen, kPreferencesVisible, kCruiseMode})
            rig.engine.add(id, u"Lamp", 1, 3, I(0), I(1), I(0));
        // On by default, unlike the lamps above, so the audio lamp is expected to be lit before
        // any change.
        rig.engine.add(kAudioLed, u"Audio LED", 1, 3, I(0), I(1), I(1));
        rig.engine.add(kSelectLayout, u"Select Layout", 1, 3, I(0), I(3), I(0));
    }
};

TEST_F(HeaderPanels, TheChargingDisplayBlinksWhileOnMainsAndStaysHiddenOnBattery)
{
    HeaderCenterForm header(&engine);
    // The panel must have made a timer, but the test calls onTimer itself and so does not depend
    // on real time.
    ASSERT_NE(header.timer(), nullptr);
    Hcy::TKL::Control* charging = header.findControl(HeaderCenterForm::kChargingKey);
    Hcy::TKL::Control* battery = header.findControl(1);
    ASSERT_NE(charging, nullptr);
    control(HeaderControls::kChargerConnected).setValue(0, I(1), true);
    tick();
    EXPECT_FALSE(battery->isVisible());
    // The revealer showed it with the charger: each firing turns it over.
    ASSERT_TRUE(charging->isVisible());
    std::vector<bool> seen;
    for (int i = 0; i < 4; ++i) {
        header.onTimer(true);
        seen.push_back(charging->isVisible());
        // Being enabled goes along with being visible in both halves of the blink.
        EXPECT_EQ(charging->isEnabled(), charging->isVisible());
    }
    const std::vector<bool> blink = {false, true, false, true};
    EXPECT_EQ(seen, blink);
    // The fourth firing left the display visible. The tick has to hide it, and the firing after
    // that must not turn it over again once the charger is gone.
    control(HeaderControls::kChargerConnected).setValue(0, I(0), true);
    tick();
    header.onTimer(true);
    EXPECT_FALSE(charging->isVisible());
    EXPECT_TRUE(battery->isVisible());
}

TEST_F(HeaderPanels, TheClockIsRefreshedOnEvery32ndTimerEvent)
{
    HeaderCenterForm header(&engine);
    auto* clock = dynamic_cast<Hcy::TKL::LabelControl*>(header.findControl(HeaderCenterForm::kClockKey));
    ASSERT_NE(clock, nullptr);
    // Cleared by hand so that any text set during construction cannot be mistaken for a refresh.
    clock->setTextString(u"");
    // The argument alternates to show that both kinds of timer event count towards the 32.
    for (int i = 0; i < 31; ++i) header.onTimer(i % 2 == 0);
    EXPECT_EQ(clock->textPanel().text(), u"") << "31 events";
    header.onTimer(false);
    EXPECT_EQ(clock->textPanel().text(), u"10:42") << "the 32nd";
    engine.time = u"10:43";
    // These make 63 events in all. The new time is already there to be asked for, but the label
    // must keep the old one until the 64th.
    for (int i = 0; i < 31; ++i) header.onTimer(false);
    EXPECT_EQ(clock->textPanel().text(), u"10:42");
    header.onTimer(true);
    EXPECT_EQ(clock->textPanel().text(), u"10:43");
}

TEST_F(HeaderPanels, TheAudioLampFollowsAudioLedAndTheIndicatorPostsOnlyARealCommand)
{
    HeaderCenterForm header(&engine);
    auto* lamp = dynamic_cast<Hcy::TKL::SwitchControl*>(header.findControl(HeaderCenterForm::kAudioLampKey));
    Hcy::TKL::Control* indicator = header.findControl(HeaderCenterForm::kAudioIndicatorKey);
    ASSERT_NE(lamp, nullptr);
    tick();
    EXPECT_EQ(lamp->value(), 1);
    // The indicator is the lamp's opposite: disabled while the audio lamp is lit, and enabled to
    // be clicked once it goes dark.
    EXPECT_FALSE(indicator->isEnabled());
    control(HeaderControls::kAudioLed).setValue(0, I(0), true);
    tick();
    EXPECT_EQ(lamp->value(), 0);
    EXPECT_TRUE(indicator->isEnabled());
    // No settings check has failed: the list answers -1, nothing is posted.
    ASSERT_EQ(SettingsCheckList::instance().failedCommand(), -1);
    header.onControlEvent(HeaderCenterForm::kAudioIndicatorKey, 100001, nullptr);
    EXPECT_TRUE(engine.posted.empty());
}

TEST_F(HeaderPanels, TheWindowButtonsToggleFullScreenAndOpenTheWindows)
{
    HeaderRightForm right(&engine);
    HeaderLeftForm left(&engine);
    ::Control& fullscreen = control(HeaderControls::kFullscreen);
    // The click is handled at once, without a tick: the control goes from 0 to 1, and a second
    // click takes it back. The call still returns false.
    EXPECT_FALSE(right.onControlEvent(HeaderRightForm::kFullscreenKey, 100001, nullptr));
    EXPECT_EQ(fullscreen.currentValue(0).toInt(), 1);
    right.onControlEvent(HeaderRightForm::kFullscreenKey, 100001, nullptr);
    EXPECT_EQ(fullscreen.currentValue(0).toInt(), 0);
    right.onControlEvent(HeaderRightForm::kPreferencesKey, 100001, nullptr);
    right.onControlEvent(HeaderRightForm::kLogoKey, 100001, nullptr);
    left.onControlEvent(HeaderLeftForm::kLogoKey, 100001, nullptr);
    EXPECT_EQ(engine.preferences, 1);
    // Two, because the logos of the right and the left panel both open the same window.
    EXPECT_EQ(engine.abouts, 2);
    // Other events of those switches are not clicks.
    right.onControlEvent(HeaderRightForm::kFullscreenKey, 100002, nullptr);
    EXPECT_EQ(fullscreen.currentValue(0).toInt(), 0);
    // The full-screen switch lights with the control.
    fullscreen.setValue(0, I(1), true);
    tick();
    EXPECT_EQ(static_cast<Hcy::TKL::SwitchControl*>(right.findControl(HeaderRightForm::kFullscreenKey))->value(), 1);
    EXPECT_EQ(right.skippedBindings(), 0);
}

TEST_F(HeaderPanels, TheLogoShowsPictureOneWhileTheApplicationReportsModeTwoOrThree)
{
    Hcy::UIA::AppModule* module = Hcy::UIA::AppModule::instance();
    ASSERT_NE(module, nullptr);
    // The first check needs a module without an application; one left behind by another test would
    // make it meaningless.
    ASSERT_EQ(module->getApplication(), nullptr);
    {
        HeaderLeftForm left(&engine);
        auto* logo = dynamic_cast<Hcy::TKL::SwitchControl*>(left.findControl(HeaderLeftForm::kLogoKey));
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->getPictureId(), HeaderLeftForm::kLogoPicture) << "without an application";
    }
    Hcy::UIA::Application app;
    ASSERT_TRUE(module->setApplication(&app));
    // Modes 0 and 4 lie outside the special pair on either side, so a condition such as "2 or
    // more" would be caught.
    for (auto [mode, picture] : {std::pair{0, HeaderLeftForm::kLogoPicture}, {1, HeaderLeftForm::kLogoPicture},
                                 {2, HeaderLeftForm::kSpecialStartPicture}, {3, HeaderLeftForm::kSpecialStartPicture},
                                 {4, HeaderLeftForm::kLogoPicture}}) {
        // The mode is set before the panel is built, and each mode gets a new panel, because the
        // picture is checked directly after construction.
        app.setMode(mode);
        HeaderLeftForm left(&engine);
        auto* logo = dynamic_cast<Hcy::TKL::SwitchControl*>(left.findControl(HeaderLeftForm::kLogoKey));
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->getPictureId(), picture) << "mode " << mode;
    }
    // The application is a local object, so the module has to give up its pointer before the
    // object goes out of scope.
    EXPECT_EQ(module->releaseApplication(), &app);
}

TEST_F(HeaderPanels, TheLayoutSelectorListsTheLayoutsAndAChoiceSelectsOne)
{
    ::Control& select = control(HeaderControls::kSelectLayout);
    const char16_t* names[] = {u"default layout", u"Club", u"Radio", u"Home"};
    // The labels have to be there before the panel is built, since its menu is filled from them
    // without a tick.
    for (int32_t v = 0; v < 4; ++v) select.setLabel(v, names[v]);
    HeaderRightForm right(&engine);
    auto* menu = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(right.findControl(1));
    ASSERT_NE(menu, nullptr);
    std::vector<Hcy::GP::String> captions;
    for (const auto& item : menu->popupMenu().items()) captions.push_back(item.text);
    EXPECT_EQ(captions, (std::vector<Hcy::GP::String>{names[0], names[1], names[2], names[3]}));
    // The button shows the current layout's name whole: a first start's
    // "default layout" fits between its margins.
    const Hcy::TKL::DETAIL::TextPanelItem& panel = menu->textPanel();
    const Hcy::TKL::Font* font = panel.currentFont().get();
    ASSERT_NE(font, nullptr);
    // The space for text is the button's width less both margins; a name measured wider than that
    // would not fit whole.
    EXPECT_LE(font->measureText(names[0]), menu->getRect().width() - panel.leftMargin() - panel.rightMargin());
    // The third entry chosen, as the menu reports a choice.
    menu->setValue(2);
    Hcy::TKL::SwitchClickEvent chosen;
    chosen.value = 2;
    right.gui().onControlEvent(1, Hcy::TKL::EventValueChanged, &chosen);
    // Entries count from 0, so the third entry, "Radio", is value 2 of the control.
    EXPECT_EQ(select.currentValue(0).toInt(), 2);
}

} // namespace
