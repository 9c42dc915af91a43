// The advanced pages (cue, grid, move, select), the sync strip and the
// timecode scope and platter over the program's own form resources and a
// real control table: what each page shows for the deck's track and
// controls, the width rules, the gestures' steps, the platter's angle, and
// that a form's shared tables never outlive its widgets.

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/AdvancedPanels.h"
#include "Base/GUI/Panels/DeckExtraCatalogue.h"
#include "Base/GUI/Panels/DeckPhaseForm.h"
#include "Base/GUI/Panels/TimecodeForms.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ScopeXYControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "tests/support/PanelHarness.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

namespace {

using namespace AdvancedControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }
std::string narrow(const Hcy::GP::String& text) { return Hcy::GP::toUtf8(text); }

// The explicit reference keeps the track alive while the smart pointer takes its own; the release
// then gives the explicit one back, which leaves the returned pointer as the sole owner. Releasing
// before the smart pointer exists would destroy the track.
SmartPtr<ContentEntryTrack> newTrack()
{
    auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
    t->addRef(true);
    SmartPtr<ContentEntryTrack> held(t);
    t->release();
    return held;
}

// A hotcue of -1 means that the cue sits on none; hotcues count from 0, so 3 is the button
// labelled 4. The start is in milliseconds.
ContentEntryTrackCue cueAt(int32_t type, double startMs, int32_t hotcue = -1, const char16_t* name = u"")
{
    ContentEntryTrackCue cue;
    cue.setType(type);
    cue.setStart(startMs);
    cue.setHotcue(hotcue);
    cue.setName(name);
    return cue;
}

// The engine with a track per deck and timecode inputs a test describes.
class ExtraEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // Answers true even for a deck without a track, so a form meets a deck whose entry is empty
    // and not a failed query. The output is reset first, or a track from an earlier call could
    // linger in it.
    bool panelDeckFacts(int32_t deck, PanelDeckFacts& out) override
    {
        out = PanelDeckFacts{};
        auto it = tracks.find(deck);
        if (it != tracks.end()) out.entry = it->second;
        return true;
    }
    // Fails for a pair that has no reading, which the forms show as "Not connected". With
    // flagsOnly the status is replaced by a fixed word, so a test can tell from the label which
    // kind of reading the form asked for.
    bool panelTimecodeReading(int32_t pair, bool flagsOnly, TimecodeReading& out) override
    {
        auto it = readings.find(pair);
        if (it == readings.end()) return false;
        out = it->second;
        if (flagsOnly) out.status = u"flags";
        return true;
    }
    // Offers a scope just for pairs that also have a reading. Slot 1 alone is filled, with ring 0
    // as x and ring 1 as y; the other slots keep their defaults, which lets a test check that a
    // source left out arrives disabled.
    bool panelTimecodeScope(int32_t pair, TimecodeScopeView& out) override
    {
        if (!readings.count(pair)) return false;
        out = TimecodeScopeView{};
        out.sources[1] = {rings[0], rings[1], true};
        out.writeIndex = writeIndex;
        out.ringSize = kRing;
        return true;
    }
    bool panelTimecodeInUse() override { return inUse; }

    static constexpr uint32_t kRing = 8192;
    // Keyed by deck, counted from 0. The engine is asked by deck number at call time, so a test
    // may put a track here after the form was built.
    std::map<int32_t, SmartPtr<ContentEntryTrack>> tracks;
    // Keyed by input pair, not by deck: a deck reaches its pair through the Assign Deck to Scratch
    // Control value, so deck 1 assigned to 2 reads entry 2.
    std::map<int32_t, TimecodeReading> readings;
    // Both rings start at zero and are shared by all pairs, so one test should describe one input
    // at a time.
    std::atomic<int8_t> rings[2][kRing] = {};
    // One past the newest sample: after slots 0 to 4 are written it is set to 5.
    uint32_t writeIndex = 0;
    bool inUse = true;
};

// Builds a fresh control table and engine for each test. The engine is constructed from the rig
// and so is declared after it, which also makes it go first on destruction.
class AdvancedPanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs against a
        // half-started rig.
        ASSERT_TRUE(rig.start()) << rig.why;
        using namespace Hcy::TKL;
        // The types are registered before any form is built, because the forms create their
        // widgets from resources and the tests then cast what findControl returns to these
        // classes.
        registerControlTypeByFunction(&SliderControl::registeredTypeName, &SliderControl::create);
        registerControlTypeByFunction(&PhaseTempoControl::registeredTypeName, &PhaseTempoControl::create);
        registerControlTypeByFunction(&LevelMeterClipControl::registeredTypeName, &LevelMeterClipControl::create);
        registerControlTypeByFunction(&ScrollableButtonsControl::registeredTypeName, &ScrollableButtonsControl::create);
        registerControlTypeByFunction(&SwitchControlEx::registeredTypeName, &SwitchControlEx::create);
        registerControlTypeByFunction(&ScopeXYControl::registeredTypeName, &ScopeXYControl::create);
        registerControlTypeByFunction(&RotatableLabelControl::registeredTypeName, &RotatableLabelControl::create);
        // Four channels is the default, one for each deck; the controls that concern the whole
        // program (deck focus, master tempo) pass 1 instead. Kind 3 goes with integer bounds here,
        // kind 4 with the float bounds further down.
        auto add = [&](int32_t id, const char16_t* name, int32_t lo, int32_t hi, int32_t initial, uint32_t channels = 4) {
            rig.engine.add(id, name, channels, 3, I(lo), I(hi), I(initial));
        };
        add(kDeckFocusSelect, u"Deck Focus Select", 0, 3, 0, 1);
        // Starts on page 1, so a test that first chooses page 0 makes a real change.
        add(kSelectAdvancedPanel, u"Select Advanced Panel", 0, 2, 1);
        add(kNextPrevCueLoop, u"Next/Prev Cue/Loop", -1, 1, 0);
        // -1 stands for no selected cue, and real cues count from 0. The upper bound leaves room
        // for the test that selects cue 9999.
        add(kSelectCuePoint, u"Select Cue Point", -1, 100000, -1);
        add(kStoreCueLoop, u"Store Cue/Loop", 0, 1, 0);
        add(kDeleteCueLoop, u"Delete Cue/Loop", 0, 1, 0);
        add(kJumpToSelectedCuePoint, u"Jump to selected Cue Point", 0, 1, 0);
        add(kMapHotcue, u"Map Hotcue", 0, 1, 0);
        // Rests at -1, which lets the same type be chosen twice in a row and still count as a
        // change.
        add(kCueType, u"Cue Type", -1, 5, -1);
        add(kSelectSetStoreHotcue, u"Select/Set+Store Hotcue", -1, 7, -1);
        // The eight state controls have consecutive ids, so hotcue i is kHotcue1State + i while
        // its name counts from 1: i = 2 is "Hotcue3 State". A state is the type of the cue held,
        // or -1 for an empty hotcue.
        for (int32_t i = 0; i < 8; ++i)
            add(kHotcue1State + i, (u"Hotcue" + Hcy::GP::W(std::to_string(i + 1)) + u" State").c_str(), -1, 5, -1);
        for (int32_t id : {kAutogrid, kBeatTap, kSetGridMarker, kDeleteGridMarker, kDetectBpm, kBpmTimes2, kBpmHalf})
            add(id, u"trigger", 0, 1, 0);
        add(kLockBpm, u"Lock BPM", 0, 1, 0);
        add(kBeatTapEngaged, u"Beat Tap Engaged", 0, 1, 0);
        add(kBeatTick, u"Beat Tick", 0, 1, 0);
        rig.engine.add(kMoveGridMarker, u"Move Grid Marker", 4, 4, F(-100), F(100), F(0));
        rig.engine.add(kBpm, u"BPM", 4, 4, F(0), F(999), F(120));
        add(kCueLoopMove, u"Cue/Loop Move", -1, 1, 0);
        // Thirteen sizes, 0 to 12, to match the thirteen labels of the move page's button bar. It
        // starts at 6, away from the values 1, 11 and 12 that the test sets.
        add(kCueLoopMoveSize, u"Cue/Loop Move Size", 0, 12, 6);
        add(kCueLoopMoveMode, u"Cue/Loop Move Mode", 0, 2, 0);
        // The sync strip's.
        add(124, u"Phase Sync", 0, 1, 0);
        add(122, u"Tempo Sync", 0, 1, 0);
        add(125, u"Beat Sync", 0, 1, 0);
        add(134, u"Sync State", 0, 2, 0);
        add(69, u"Master Tempo Select", -1, 3, -1, 1);
        add(406, u"Tempo Bend", -1, 1, 0);
        add(2293, u"Set to Master", 0, 1, 0);
        add(2294, u"Deck Phase Adjust", -1, 1, 0);
        // The phase runs half a beat's share to either side of 0, so 0 belongs in the middle of
        // the meter and 0.25 halfway to its right end.
        rig.engine.add(512, u"Phase Monitor", 4, 4, F(-0.5f), F(0.5f), F(0));
        // The scratch area's.
        add(TimecodeControl::kPlatterScopeStyle, u"Platter / Scope Style", 0, 3, 0);
        add(TimecodeControl::kCalibrate, u"Calibrate", 0, 1, 0);
        add(TimecodeControl::kHumWarning, u"Hum Warning", 0, 1, 0);
        // -1 means that the deck has no input pair, which is how each deck starts.
        add(TimecodeControl::kAssignDeckToScratchControl, u"Assign Deck to Scratch Control", -1, 3, -1);
        rig.engine.add(TimecodeControl::kInputLevelLeft, u"Input Level Left", 4);
        rig.engine.add(TimecodeControl::kInputLevelRight, u"Input Level Right", 4);
    }
    // Passes control changes on to the forms. Tests call it between setting a control and looking
    // at a widget; checks of the control's own value can do without it.
    void deliver() { rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2); }
    ::Control* control(int32_t id) { return rig.engine.control(id); }
    int32_t value(int32_t id, int32_t channel) { return control(id)->currentValue(channel).toInt(); }
    std::string labelText(Hcy::TKL::Form& form, int32_t key)
    {
        auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
        return label ? narrow(label->textPanel().text()) : "<none>";
    }
    // Clicks one pixel inside the widget's top left corner. The events go straight to the widget
    // with no hit test by the form, so this also works on a widget that is covered or hidden.
    static void press(Hcy::TKL::Control* w, int32_t button = Hcy::UIA::MouseLeft)
    {
        // A fatal assertion in a helper leaves just the helper: the test goes on and its next
        // check runs without the click.
        ASSERT_NE(w, nullptr);
        const Hcy::UIA::Rect r = w->getRect();
        Hcy::UIA::MouseEvent down{r.left + 1, r.top + 1, 0, button, Hcy::UIA::MouseDown};
        Hcy::UIA::MouseEvent up{r.left + 1, r.top + 1, 0, button, Hcy::UIA::MouseUp};
        w->handleEvent(Hcy::UIA::EventMouse, &down);
        w->handleEvent(Hcy::UIA::EventMouse, &up);
    }
    // Needs the widget to be both visible and enabled, and counts a null widget as not shown.
    // Tests that care about visibility alone ask isVisible themselves.
    static bool shown(Hcy::TKL::Control* w) { return w && w->isVisible() && w->isEnabled(); }

    PanelRig::PanelHarness rig;
    ExtraEngine engine{rig};
};

// ---- cue page -------------------------------------------------------------------

TEST_F(AdvancedPanelsTest, CuePositionTextPadsEveryFieldAndReadsBadStartsAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The text is the cue number from 1, then minutes, seconds and tenths, each padded with
    // blanks. 61250 ms is 1 minute and 1.25 seconds, shown as 1.3. 59999 ms must round up into the
    // next minute and not read 60.0 seconds. An hour stays 60 minutes, and a number of three
    // digits widens its field.
    const struct {
        int32_t index;
        double startMs;
        const char* text;
    } cases[] = {
        {0, 61250.0, " 1  1: 1.3"}, {11, 0.0, "12  0: 0.0"},    {2, 59999.0, " 3  1: 0.0"},
        {0, -500.0, " 1  0: 0.0"},  {0, nan, " 1  0: 0.0"},     {99, 3600000.0, "100 60: 0.0"},
    };
    for (const auto& c : cases) {
        const ContentEntryTrackCue cue = cueAt(0, c.startMs);
        EXPECT_EQ(narrow(AdvancedCueForm::formatCuePosition(c.index, &cue)), c.text) << c.startMs;
    }
    // No cue at all gives dashes, which differs from a cue with a bad start, whose position reads
    // as zero.
    EXPECT_EQ(narrow(AdvancedCueForm::formatCuePosition(0, nullptr)), "---");
    EXPECT_EQ(narrow(AdvancedCueForm::cueListText(0, u"Drop")), "01: Drop");
    EXPECT_EQ(narrow(AdvancedCueForm::cueListText(11, u"")), "12: ");
    // The four characters are the prefix "05: "; the name after it is cut to 256.
    EXPECT_EQ(AdvancedCueForm::cueListText(4, Hcy::GP::String(10000, u'x')).size(), 4u + 256u) << "a huge name is cut";
    // A number outside 0 to 5, on either side, must still give a name, as a type may come from
    // stored data.
    const struct {
        int32_t type;
        const char* name;
    } names[] = {{0, "Cue"}, {1, "Fade-In"}, {2, "Fade-Out"}, {3, "Load"}, {4, "Grid"}, {5, "Loop"}, {6, "Floating"},
                 {-1, "Floating"}};
    for (const auto& n : names) EXPECT_EQ(narrow(AdvancedCueForm::cueTypeName(n.type)), n.name);
}

TEST_F(AdvancedPanelsTest, TheSelectedCueShowsItsDetailsAndALockedGridMarkerCannotBeDeletedOrRetyped)
{
    auto track = newTrack();
    // Cue 0 is a plain named cue, cue 1 a grid marker, whose editing depends on the track's tempo
    // lock.
    track->setCues({cueAt(0, 61250.0, -1, u"Intro"), cueAt(ContentEntryTrackCue::TypeGrid, 500.0)});
    engine.tracks[1] = track;
    AdvancedCueForm cue(&engine, 1);
    EXPECT_EQ(cue.panelFormId(), 676);
    EXPECT_EQ(cue.skippedBindings(), 0);
    auto* name = dynamic_cast<Hcy::TKL::TextEditControl*>(cue.findControl(9));
    auto* type = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(cue.findControl(8));
    auto* del = cue.findControl(1);
    ASSERT_TRUE(name && type && del);
    EXPECT_FALSE(name->isEnabled()) << "no cue selected";
    EXPECT_EQ(labelText(cue, 7), "---");

    // Channel 1 is the form's deck. The form learns of the selection from the delivery that
    // follows.
    control(kSelectCuePoint)->setValue(1, I(0), true);
    deliver();
    EXPECT_EQ(labelText(cue, 7), " 1  1: 1.3");
    EXPECT_EQ(narrow(name->getText()), "Intro");
    EXPECT_EQ(narrow(type->textPanel().text()), "Cue");
    EXPECT_TRUE(del->isEnabled() && type->isEnabled());

    struct Case {
        bool locked;
        bool editable;
    };
    // The locked case comes first, so the second round also shows that the controls are enabled
    // again and do not stay off.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        track->setBpmLocked(c.locked);
        // Deselecting first makes the next selection a real change. The lock is a flag of the
        // track and not a control, so without a new selection the second round could see the state
        // worked out under the old lock.
        control(kSelectCuePoint)->setValue(1, I(-1), true);
        deliver();
        control(kSelectCuePoint)->setValue(1, I(1), true);
        deliver();
        EXPECT_EQ(del->isEnabled(), c.editable) << "locked " << c.locked;
        EXPECT_EQ(type->isEnabled(), c.editable);
        // The form disables the delete control's own channel as well as its button, so other ways
        // of triggering the control are blocked too; the channels of the other decks must stay
        // enabled.
        EXPECT_EQ(control(kDeleteCueLoop)->channelEnabled(1), c.editable);
        EXPECT_TRUE(control(kDeleteCueLoop)->channelEnabled(0)) << "only its own deck";
    }
}

TEST_F(AdvancedPanelsTest, TheLockedTypeMenuHoldsAnInertPlaceholderWhereGridWas)
{
    AdvancedCueForm cue(&engine, 0);
    auto* type = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(cue.findControl(8));
    ASSERT_NE(type, nullptr);
    // Collects the data of the menu's entries in order: each holds the cue type it stands for, or
    // -1 for none.
    auto ids = [&] {
        std::vector<int32_t> out;
        for (size_t i = 0; i < type->popupMenu().itemCount(); ++i)
            out.push_back(type->popupMenu().getItemData(int32_t(i)));
        return out;
    };
    // Unlocked, the entry at index i holds type i - 1, so Grid, type 4, sits at index 5.
    cue.fillTypeMenu(false);
    EXPECT_EQ(ids(), (std::vector<int32_t>{-1, 0, 1, 2, 3, 4, 5}));
    cue.fillTypeMenu(true);
    // The placeholder takes Grid's slot, so the entry count and the index of Loop after it stay
    // the same whether the grid is locked or not.
    EXPECT_EQ(ids(), (std::vector<int32_t>{-1, 0, 1, 2, 3, -1, 5})) << "the placeholder never means grid";
    EXPECT_EQ(narrow(type->popupMenu().item(5)->text), "---");

    // Choosing the placeholder changes no cue (and is not a conversion).
    auto track = newTrack();
    track->setCues({cueAt(0, 1000.0, 3)});
    engine.tracks[0] = track;
    control(kSelectCuePoint)->setValue(0, I(0), true);
    // The argument is the entry's index, not a type. The menu is still the locked one, so index 5
    // is the placeholder with data -1, and the cue must keep type 0.
    EXPECT_FALSE(cue.typeChosen(5));
    EXPECT_EQ(track->getCue(0)->getType(), 0);
}

TEST_F(AdvancedPanelsTest, RetypingToGridDropsTheHotcueUnlessGridMarkersMayKeepThem)
{
    // The registry is set up before the store, which takes its values by registered key.
    initSettingsRegistry();
    SettingsStore store;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        auto track = newTrack();
        track->setCues({cueAt(0, 1000.0, 3, u"A")});
        engine.tracks[2] = track;
        AdvancedCueForm cue(&engine, 2);
        // The setting is written first and then read by the form, so each round's form works with
        // its own value.
        store.setValue(AdvancedCueForm::kGridmarkerAsHotcueKey, SettingValue(keep), true);
        cue.readSettings(store);
        control(kSelectCuePoint)->setValue(2, I(0), true);
        deliver();
        // Publishes each hotcue's content to the state controls. Cue 0 has hotcue 3 and type 0, so
        // the fourth state becomes 0.
        cue.updateHotcueButtons(track.get());
        EXPECT_EQ(value(kHotcue1State + 3, 2), 0) << "hotcue 4 holds a cue";
        // With the setting off the choice converts the cue to type 4, clears its hotcue and
        // returns true. With it on the call returns false and the cue keeps type 0 and hotcue 3.
        EXPECT_EQ(cue.typeChosen(5), !keep) << "entry 5 is Grid";
        EXPECT_EQ(track->getCue(0)->getType(), keep ? 0 : int32_t(ContentEntryTrackCue::TypeGrid));
        EXPECT_EQ(track->getCue(0)->getHotcue(), keep ? 3 : -1);
        // The states are worked out again from the track, so a dropped hotcue now reads -1, which
        // is empty, and a kept one still 0.
        cue.updateHotcueButtons(track.get());
        EXPECT_EQ(value(kHotcue1State + 3, 2), keep ? 0 : -1);
    }
}

TEST_F(AdvancedPanelsTest, HotcueLayersFollowWhatEachHotcueHolds)
{
    auto track = newTrack();
    // Fade-in on hotcue 3, loop on hotcue 1 and grid marker on hotcue 8, counted from 1; the other
    // five stay empty.
    track->setCues({cueAt(1, 1000.0, 2), cueAt(5, 2000.0, 0), cueAt(4, 3000.0, 7)});
    engine.tracks[0] = track;
    AdvancedCueForm cue(&engine, 0);
    cue.updateHotcueButtons(track.get());
    deliver();
    EXPECT_EQ(value(kHotcue1State + 2, 0), 1) << "\"Hotcue3 State\" is the fade-in";
    // Button keys are 100 + 8 * layer + hotcue, counted from 0. 142 is therefore layer 5 for
    // hotcue 2, the layer that stands for the fade-in.
    EXPECT_TRUE(shown(cue.findControl(142)));
    for (int32_t layer = 0; layer < 5; ++layer)
        EXPECT_FALSE(cue.findControl(100 + layer * 8 + 2)->isVisible()) << "no layer shows state 1, layer " << layer;
    // 108 is 100 + 8 * 1 + 0, the loop layer of the first hotcue. By the same sum 131 is layer 3
    // for hotcue 7, and 117 is layer 2, the empty one, for hotcue 1.
    EXPECT_TRUE(cue.findControl(108)->isVisible()) << "hotcue 1 holds a loop";
    EXPECT_TRUE(cue.findControl(131)->isVisible()) << "hotcue 8 holds a grid marker";
    EXPECT_TRUE(cue.findControl(117)->isVisible()) << "hotcue 2 is empty";
    EXPECT_EQ(value(kHotcue1State + 1, 0), -1);
    EXPECT_FALSE(cue.findControl(140)->isVisible());

    // Without a track all eight states fall back to -1, so nothing of the previous track stays on
    // the buttons.
    cue.updateHotcueButtons(nullptr);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(value(kHotcue1State + i, 0), -1) << i;
    EXPECT_FALSE(cue.findControl(142)->isVisible());

    // A hotcue button selects its hotcue.
    press(cue.findControl(100 + 5));
    EXPECT_EQ(value(kSelectSetStoreHotcue, 0), 5);
}

TEST_F(AdvancedPanelsTest, TheCueListNumbersEveryCueAndAChoiceSelectsAndJumps)
{
    auto track = newTrack();
    ContentEntryTrack::CueVector cues;
    // Twelve cues take the numbering into two digits, so both the zero padding of "01" and the
    // plain "12" are checked.
    for (int32_t i = 0; i < 12; ++i) cues.push_back(cueAt(0, 1000.0 * i, -1, Hcy::GP::W("c" + std::to_string(i)).c_str()));
    track->setCues(cues);
    engine.tracks[3] = track;
    AdvancedCueForm cue(&engine, 3);
    cue.openCueList();
    Hcy::TKL::PopupMenu* list = cue.cueList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->itemCount(), 12u);
    EXPECT_EQ(narrow(list->item(0)->text), "01: c0");
    EXPECT_EQ(narrow(list->item(11)->text), "12: c11");
    // The popup is closed before the choice is sent by hand, so an open menu does not stay behind
    // the test.
    if (list->isOpen()) list->closeAll();
    // Stands in for the user's click: index 4 counts from 0 and becomes the selected cue as it is.
    // The jump control must fire as well.
    Hcy::TKL::MenuChoiceEvent choice;
    choice.menu = list;
    choice.index = 4;
    cue.onControlEvent(AdvancedCueForm::kCueListMenuId, 100001, &choice);
    EXPECT_EQ(value(kSelectCuePoint, 3), 4);
    EXPECT_EQ(value(kJumpToSelectedCuePoint, 3), 1);

    // Ten thousand cues, some at no position: the list stays bounded and
    // the details show what is known.
    cues.clear();
    // Each third start is not a number and the rest are negative, so none but zero-like positions
    // can come out of the formatting.
    for (int32_t i = 0; i < 10000; ++i)
        cues.push_back(cueAt(0, i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : -1.0 * i));
    track->setCues(cues);
    cue.openCueList();
    if (list->isOpen()) list->closeAll();
    // Expects the smaller of the track's own count and the limit, so the check holds whatever
    // number of cues the track keeps.
    EXPECT_EQ(int32_t(list->itemCount()), std::min(track->getCueCount(), AdvancedCueForm::kMaxListedCues));
    // Index 9999 lies at the far end of what was set. The detail label must hold some text, be it
    // a position or the dashes.
    control(kSelectCuePoint)->setValue(3, I(9999), true);
    deliver();
    EXPECT_FALSE(labelText(cue, 7).empty());
}

TEST_F(AdvancedPanelsTest, ANarrowCuePageGivesThePositionsPlaceToTheName)
{
    AdvancedCueForm cue(&engine, 0);
    Hcy::TKL::Control* position = cue.findControl(7);
    Hcy::TKL::Control* name = cue.findControl(9);
    ASSERT_TRUE(position && name);
    // The full layout's rectangle is the reference for all later checks, so it is taken before any
    // resize.
    const Hcy::UIA::Rect wide = name->getRect();
    // Made visible by hand, because without a selected cue its state is not the point here; the
    // resize alone must then hide it.
    position->setVisible(true);
    // 360 is the widest size that still counts as narrow. The name's left edge moves out by the
    // width of the position field while its right edge stays.
    cue.setSize({360, 60});
    EXPECT_FALSE(position->isVisible());
    EXPECT_EQ(name->getRect().left, wide.left - position->getRect().width());
    EXPECT_EQ(name->getRect().right, wide.right);
    // A second narrow size must not move the edge again: the shift belongs to crossing the limit
    // and not to each resize.
    cue.setSize({359, 60});
    EXPECT_EQ(name->getRect().left, wide.left - position->getRect().width()) << "moved once";
    // One pixel over the limit undoes the shift exactly, so repeated resizing does not make the
    // field drift.
    cue.setSize({361, 60});
    EXPECT_TRUE(position->isVisible());
    EXPECT_EQ(name->getRect().left, wide.left);
}

TEST_F(AdvancedPanelsTest, TheCueTypeRestsAtMinusOneAndTheCaptionShowsTheLastChoice)
{
    AdvancedCueForm cue(&engine, 1);
    control(kCueType)->setValue(1, I(2), true);
    // On the first delivery the form takes the 2 and puts the control back to -1. The second
    // delivery carries that reset, which must not overwrite the remembered type or the caption.
    deliver();
    deliver();
    EXPECT_EQ(value(kCueType, 1), -1);
    EXPECT_EQ(cue.rememberedType(), 2);
    auto* type = dynamic_cast<Hcy::TKL::SwitchControl*>(cue.findControl(8));
    EXPECT_EQ(narrow(type->textPanel().text()), "Fade-Out");
}

// ---- grid, move, select -----------------------------------------------------------

TEST_F(AdvancedPanelsTest, LockingTheTempoDisablesEveryGridEditButNotLockAutogridOrTick)
{
    AdvancedGridForm grid(&engine, 2);
    EXPECT_EQ(grid.panelFormId(), 682);
    EXPECT_EQ(grid.skippedBindings(), 0);
    deliver();
    // The widgets that change the grid or tempo. Keys 1, 2 and 3 are left out because they follow
    // other rules.
    const int32_t edits[] = {4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
    for (int32_t key : edits) EXPECT_TRUE(grid.findControl(key)->isEnabled()) << key;
    control(kLockBpm)->setValue(2, I(1), true);
    deliver();
    for (int32_t key : edits) EXPECT_FALSE(grid.findControl(key)->isEnabled()) << key;
    // Keys 2 and 3 stay usable under the lock; if the lock button went off with the rest, the page
    // could not undo its own lock.
    EXPECT_TRUE(grid.findControl(3)->isEnabled());
    EXPECT_TRUE(grid.findControl(2)->isEnabled());

    // Autogrid: only for a loaded track whose grid is not locked.
    EXPECT_FALSE(grid.findControl(1)->isEnabled()) << "no track";
    auto track = newTrack();
    engine.tracks[2] = track;
    // Called directly because giving the engine a track or setting the track's lock flag changes
    // no control, so there is nothing to deliver.
    grid.updateAutogridEnable();
    // The Lock BPM control is still 1 on this deck, yet autogrid is enabled: it depends on the
    // track's own flag, which is set next.
    EXPECT_TRUE(grid.findControl(1)->isEnabled());
    track->setBpmLocked(true);
    grid.updateAutogridEnable();
    EXPECT_FALSE(grid.findControl(1)->isEnabled());
}

TEST_F(AdvancedPanelsTest, TempoStepsAreTenTimesLargerOnTheRightButtonAndTheEditsFormatFollowsItsWidth)
{
    AdvancedGridForm grid(&engine, 0);
    deliver();
    const struct {
        int32_t key, button;
        float delta;
    } steps[] = {{14, Hcy::UIA::MouseLeft, 0.001f}, {14, Hcy::UIA::MouseRight, 0.01f},
                 {15, Hcy::UIA::MouseLeft, -0.001f}, {15, Hcy::UIA::MouseRight, -0.01f}};
    for (const auto& s : steps) {
        // Back to 120 before each click, so the steps do not add up and each delta is measured
        // alone.
        control(kBpm)->setValue(0, F(120.0f), true);
        press(grid.findControl(s.key), s.button);
        // Near 120 a float cannot hold a thousandth exactly, so the check allows 0.0001, which is
        // still ten times finer than the smallest step.
        EXPECT_NEAR(control(kBpm)->currentValue(0).toDouble(), 120.0 + s.delta, 1e-4) << s.key << " " << s.button;
    }
    control(kMoveGridMarker)->setValue(0, F(0.0f), true);
    // Key 4 moves the grid marker by 1.0 on the right button, well inside the control's range of
    // 100 to either side.
    press(grid.findControl(4), Hcy::UIA::MouseRight);
    EXPECT_NEAR(control(kMoveGridMarker)->currentValue(0).toDouble(), 1.0, 1e-5);

    // The limits are 60, 50 and 40 pixels, each belonging to the longer format: 60 still gives
    // three decimals and 59 gives two. Below 40 no decimals are left, down to a width of 0.
    const struct {
        int32_t width;
        const char* format;
    } formats[] = {{80, "%1.3f"}, {60, "%1.3f"}, {59, "%1.2f"}, {50, "%1.2f"}, {49, "%1.1f"}, {40, "%1.1f"},
                   {39, "%1.0f"}, {0, "%1.0f"}};
    for (const auto& f : formats) EXPECT_STREQ(AdvancedGridForm::bpmFormatFor(f.width), f.format) << f.width;
}

TEST_F(AdvancedPanelsTest, TheMovePagesSizeButtonsAndTheSelectorsPages)
{
    AdvancedMoveForm move(&engine, 1);
    EXPECT_EQ(move.skippedBindings(), 0);
    auto* bar = dynamic_cast<Hcy::TKL::ScrollableButtonsControl*>(move.findControl(8));
    ASSERT_TRUE(bar && bar->bar());
    EXPECT_EQ(bar->bar()->labels().size(), 13u);
    // Key 5 stands for the last size, 12, and is lit just while that size is chosen; setting 11
    // afterwards must switch it off.
    press(move.findControl(5));
    EXPECT_EQ(value(kCueLoopMoveSize, 1), 12) << "the loop size";
    deliver();
    EXPECT_NE(dynamic_cast<Hcy::TKL::SwitchControl*>(move.findControl(5))->value(), 0);
    control(kCueLoopMoveSize)->setValue(1, I(11), true);
    deliver();
    EXPECT_EQ(dynamic_cast<Hcy::TKL::SwitchControl*>(move.findControl(5))->value(), 0);
    // The size was 11, so a result of 1 shows that the button sets a fixed size and does not step
    // from the current one.
    press(move.findControl(4));
    EXPECT_EQ(value(kCueLoopMoveSize, 1), 1);
    press(move.findControl(3));
    EXPECT_EQ(value(kCueLoopMove, 1), 1);

    AdvancedSelectForm select(&engine, 3);
    // The keys do not follow the page order: 120 is page 1 and 121 is page 0. The page starts at
    // 1, so the sequence 0, 1, 2 makes each click a change.
    const struct {
        int32_t key, page;
    } pages[] = {{121, 0}, {120, 1}, {122, 2}};
    for (const auto& p : pages) {
        press(select.findControl(p.key));
        EXPECT_EQ(value(kSelectAdvancedPanel, 3), p.page) << p.key;
        deliver();
        // The lit state comes from the control and not from the click, hence the delivery before
        // this check.
        EXPECT_NE(dynamic_cast<Hcy::TKL::SwitchControl*>(select.findControl(p.key))->value(), 0);
    }
    AdvancedDummyForm dummy(&engine, 2);
    EXPECT_EQ(dummy.panelFormId(), 697);
}

// ---- sync strip -----------------------------------------------------------------

class PhaseTest : public AdvancedPanelsTest {
protected:
    void SetUp() override
    {
        AdvancedPanelsTest::SetUp();
        // The sync strip reads a property of the single layout manager, so it has to exist before
        // a form is built or resized. The base set-up runs first.
        layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        ASSERT_NE(layouts, nullptr);
    }
    // The manager is shared by the whole process; destroying it after each test keeps one test's
    // property values out of the next. Forms local to the test body are gone by then.
    void TearDown() override { LayoutManager::destroyInstance(); }
    // Borrowed from the single instance and not to be deleted here; it dangles once TearDown has
    // run.
    LayoutManager* layouts = nullptr;
};

TEST_F(PhaseTest, RowsShowByWidthAndTheLayoutsPhaseMeterProperty)
{
    // Two variants of the same deck are alive together, because they put their widgets into the
    // same shared table rows.
    DeckPhaseForm narrow0(&engine, 1, 0);
    DeckPhaseForm wide1(&engine, 1, 1);
    EXPECT_EQ(narrow0.panelFormId(), 666);
    EXPECT_EQ(wide1.panelFormId(), 7671);
    // Counts the widgets of deck 1's row that are shown, whichever variant's form owns them; a
    // full row gives 3.
    auto rowShown = [](DeckPhaseForm::Table t) {
        int32_t n = 0;
        for (Hcy::TKL::Control* w : DeckPhaseForm::tableRow(t, 1)) n += shown(w) ? 1 : 0;
        return n;
    };
    struct Case {
        int32_t property, width, a, b;
    };
    // With the property on, row B appears somewhere above 270 and row A somewhere above 280, so
    // 280 shows B alone. With it off, even a width of 400 shows neither.
    for (const Case c : {Case{1, 280, 0, 3}, Case{1, 290, 3, 3}, Case{1, 270, 0, 0}, Case{0, 290, 0, 0},
                         Case{0, 400, 0, 0}}) {
        // Set before the resize, since the resize is what applies the rules to the rows.
        layouts->setPropertyValue(DeckPhaseForm::kShowPhaseMeterProperty, c.property);
        narrow0.setSize({c.width, 24});
        EXPECT_EQ(rowShown(DeckPhaseForm::TableA), c.a) << c.property << " " << c.width;
        EXPECT_EQ(rowShown(DeckPhaseForm::TableB), c.b) << c.property << " " << c.width;
    }
    const DeckPhaseForm::Row& rowC = DeckPhaseForm::tableRow(DeckPhaseForm::TableC, 1);
    // 261 and 262 lie on the two sides of the limit at which the first two widgets of row C take
    // over from the third.
    narrow0.setSize({261, 24});
    EXPECT_FALSE(shown(rowC[0]) || shown(rowC[1]));
    EXPECT_TRUE(shown(rowC[2]));
    wide1.setSize({262, 24});
    EXPECT_TRUE(shown(rowC[0]) && shown(rowC[1])) << "either variant applies the deck's rules";
    EXPECT_FALSE(shown(rowC[2]));
}

TEST_F(PhaseTest, EveryShownWidgetLiesWholeInTheStripAndApartFromTheOthersAtEachWidth)
{
    // The buttons once stood at fixed places up to x = 320: a deck of a
    // 1,024-pixel window cut its master and sync buttons ("SY").
    layouts->setPropertyValue(DeckPhaseForm::kShowPhaseMeterProperty, 1);
    for (int32_t variant : {0, 1}) {
        DeckPhaseForm phase(&engine, 0, variant);
        // The widths sit close around the points where widgets come and go, such as 261 and 262,
        // with one very narrow and one very wide strip at the ends.
        for (int32_t width : {130, 200, 261, 262, 270, 276, 286, 290, 324, 500}) {
            SCOPED_TRACE(testing::Message() << "variant " << variant << ", width " << width);
            phase.setSize({width, 24});
            std::vector<Hcy::UIA::Rect> shownRects;
            for (int32_t key : {DeckPhaseForm::kMeterWidget, 1, 3, 14, 13, 2, 34, 12, 16, 15}) {
                Hcy::TKL::Control* w = phase.findControl(key);
                // A variant need not have all of these keys, and a hidden widget may lie anywhere,
                // so both are passed over.
                if (!w || !w->isVisible()) continue;
                const Hcy::UIA::Rect r = w->getRect();
                EXPECT_GE(r.left, 0) << key;
                EXPECT_LE(r.right, width) << key;
                EXPECT_GT(r.width(), 0) << key;
                // Compares with the widgets already seen, which covers each pair once. Touching
                // edges are allowed, and since all sit in one strip the horizontal extent is
                // enough.
                for (const Hcy::UIA::Rect& other : shownRects)
                    EXPECT_TRUE(r.right <= other.left || other.right <= r.left) << key << " overlaps";
                shownRects.push_back(r);
            }
            // The master button is always there, at the right edge.
            Hcy::TKL::Control* master = phase.findControl(15);
            ASSERT_TRUE(master && master->isVisible());
            // A fixed margin of 4 pixels ties the button to the strip's width, so it moves with
            // each resize.
            EXPECT_EQ(master->getRect().right, width - 4);
            if (variant == 0 && width > 275) {
                EXPECT_TRUE(phase.findControl(DeckPhaseForm::kMeterWidget)->isVisible());
            }
        }
    }
}

TEST_F(PhaseTest, SyncButtonsTakeTurnsAndTheMeterNudgesByTheSmallestStep)
{
    DeckPhaseForm phase(&engine, 0, 0);
    EXPECT_EQ(phase.skippedBindings(), 0);
    deliver();
    // Ends on 0 again so that the way back out of state 2 is covered: widget 16 must give its
    // place back to 12.
    for (int32_t state : {0, 1, 2, 0}) {
        control(134)->setValue(0, I(state), true);
        deliver();
        EXPECT_EQ(phase.findControl(16)->isVisible(), state == 2) << state;
        EXPECT_EQ(phase.findControl(12)->isVisible(), state != 2) << state;
    }
    auto* meter = dynamic_cast<Hcy::TKL::SliderControl*>(phase.findControl(DeckPhaseForm::kMeterWidget));
    ASSERT_NE(meter, nullptr);
    const Hcy::UIA::Rect r = meter->getRect();
    // The control is set to 0 before each turn of the wheel, so the result is one step from rest:
    // +1 for a positive delta and -1 for a negative one.
    for (float direction : {1.0f, -1.0f}) {
        control(2294)->setValue(0, I(0), true);
        Hcy::UIA::WheelEvent wheel{};
        wheel.x = r.left + 2;
        wheel.y = r.top + 2;
        wheel.delta = direction > 0 ? 120 : -120;
        meter->handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        EXPECT_EQ(value(2294, 0), direction > 0 ? 1 : -1) << direction;
    }
    // The pointer enters the widget before the double click, the order in which a real mouse would
    // reach it.
    Hcy::UIA::MouseMoveEvent over{r.left + 2, r.top + 2, 0};
    meter->handleEvent(Hcy::UIA::EventMouseEnter, &over);
    Hcy::UIA::MouseEvent dbl{r.left + 2, r.top + 2, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick};
    meter->handleEvent(Hcy::UIA::EventMouse, &dbl);
    EXPECT_EQ(value(124, 0), 1) << "a double click syncs the phase";
}

TEST_F(PhaseTest, ThePhaseMeterDrawsTheBarFromTheMiddleToThePhase)
{
    DeckPhaseForm phase(&engine, 0, 0);
    auto* meter = dynamic_cast<Hcy::TKL::PhaseTempoControl*>(phase.findControl(DeckPhaseForm::kMeterWidget));
    ASSERT_NE(meter, nullptr);
    const Hcy::UIA::Rect r = meter->getRect();
    // Measured from the right edge with the half cut to a whole number, so an odd width matters:
    // at 101 pixels the middle is right - 50, one pixel further right than left + 50.
    const int32_t middle = r.right - int32_t(float(r.width()) * 0.5f);
    const int32_t quarter = int32_t(float(r.width()) * 0.25f);
    const int32_t y = r.top + r.height() / 2;
    struct Case {
        float phase;
        int32_t x;
        uint32_t colour;
        const char* what;
    };
    const uint32_t bar = Hcy::TKL::PhaseTempoControl::kBarColour;
    const uint32_t line = Hcy::TKL::PhaseTempoControl::kPositionColour;
    const uint32_t marker = Hcy::TKL::PhaseTempoControl::kMarkerColour;
    // Each case looks at one pixel on the middle row. At phase 0.25 the bar runs from the middle
    // to a quarter of the width right of it, so a point an eighth to the right is bar, the same
    // distance left is background, and the position line stands at the bar's end.
    const Case cases[] = {
        {0.0f, middle, line, "the position at the middle"},
        {0.0f, middle - quarter, marker, "the left marker"},
        {0.0f, middle + quarter / 2, 0xFF15171A, "no bar"},
        {0.25f, middle + quarter / 2, bar, "a bar right of the middle"},
        {0.25f, middle - quarter / 2, 0xFF15171A, "nothing left of it"},
        {0.25f, middle + quarter + 1, line, "the position a quarter right"},
        {-0.25f, middle - quarter / 2, bar, "a bar left of the middle"},
        {-0.25f, middle + quarter / 2, 0xFF15171A, "nothing right of it"},
    };
    for (const Case& c : cases) {
        control(512)->setValue(0, F(c.phase), true);
        deliver();
        // The phase from -0.5 to 0.5 maps to a position from 0 to 1, so 0.25 gives 0.75.
        EXPECT_NEAR(meter->displayPosition(), 0.5f + c.phase, 0.01f) << c.phase;
        Hcy::UIA::Picture picture;
        // As large as the whole form, because the meter paints at its place in the form and not
        // from 0, 0.
        ASSERT_TRUE(picture.resize(phase.getSize().width, phase.getSize().height, true));
        // Filled with a colour other than the meter's background, so a pixel the meter failed to
        // paint cannot pass for "no bar".
        picture.fill(0xFF000000);
        meter->paint(picture);
        EXPECT_EQ(picture.pixel(c.x, y), c.colour) << c.phase << ": " << c.what << " at x " << c.x;
    }
}

TEST_F(PhaseTest, RebuildingTheFormsLeavesOnlyLiveWidgetsInTheSharedTables)
{
    // Each round's forms are destroyed before the next are made, so a table entry that kept an old
    // widget would show up from the second round on.
    for (int32_t round = 0; round < 3; ++round) {
        auto forms = DeckExtraCatalogue::createPhaseForms(&engine);
        // Four decks in two variants each.
        ASSERT_EQ(forms.size(), 8u);
        for (int32_t deck = 0; deck < 4; ++deck)
            for (auto t : {DeckPhaseForm::TableA, DeckPhaseForm::TableB, DeckPhaseForm::TableC})
                for (Hcy::TKL::Control* w : DeckPhaseForm::tableRow(t, deck)) {
                    ASSERT_NE(w, nullptr);
                    bool live = false;
                    // An entry counts as live if its form is one of this round's; either variant
                    // may own it.
                    for (auto& f : forms) live = live || w->form() == f.get();
                    EXPECT_TRUE(live) << "round " << round << " deck " << deck;
                }
    }
    // With the last forms gone the destructors must have cleared their entries, so that nobody
    // reads a freed widget through the tables.
    for (int32_t deck = 0; deck < 4; ++deck)
        for (auto t : {DeckPhaseForm::TableA, DeckPhaseForm::TableB, DeckPhaseForm::TableC})
            for (Hcy::TKL::Control* w : DeckPhaseForm::tableRow(t, deck)) EXPECT_EQ(w, nullptr) << "forms gone";
}

// ---- timecode -----------------------------------------------------------------------

TEST_F(AdvancedPanelsTest, ThePlatterTurnsWithTheRecordAndReadsNotConnectedWithoutAnInput)
{
    const double pi = std::numbers::pi;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The angle is the fraction of a turn left after whole turns. 2700 / 1800 is 1.5 turns, so
    // half a turn, pi. 2700 / 1333.3334 is 2.025 turns, leaving 0.05 pi. A negative position
    // wraps: -0.25 turns is 1.5 pi. A period that is not positive, or a position that is not a
    // number, gives 0.
    const struct {
        double position, period, angle;
    } angles[] = {{2700.0, 1800.0, pi},
                  {2700.0, 1333.3334, 0.05 * pi},
                  {0.0, 1800.0, 0.0},
                  {-450.0, 1800.0, 1.5 * pi},
                  {2700.0, 0.0, 0.0},
                  {2700.0, -1.0, 0.0},
                  {nan, 1800.0, 0.0}};
    for (const auto& a : angles)
        EXPECT_NEAR(DeckScratchRotaryGfxForm::platterAngle(a.position, a.period), a.angle, 1e-4)
            << a.position << " / " << a.period;

    DeckScratchRotaryGfxForm platter(&engine, 1, 0);
    EXPECT_EQ(platter.panelFormId(), 801);
    EXPECT_EQ(platter.skippedBindings(), 0);
    auto* record = dynamic_cast<RotatableLabelControl*>(platter.findControl(2));
    ASSERT_NE(record, nullptr);
    // The deck's assignment is still -1 here and the engine has no readings.
    platter.update();
    EXPECT_EQ(labelText(platter, 5), "Not connected");
    control(TimecodeControl::kAssignDeckToScratchControl)->setValue(1, I(2), true);
    PanelEngine::TimecodeReading reading;
    reading.positionMs = 2700.0;
    // The flag chooses the 45 rpm period of 1333.33 ms, so the same 2700 ms turns the record to
    // 0.05 pi and not to pi.
    reading.fortyFive = true;
    engine.readings[2] = reading;
    platter.update();
    EXPECT_NEAR(record->angle(), 0.05 * pi, 1e-4);
    EXPECT_EQ(labelText(platter, 5), "flags") << "the flag lines only";
    press(platter.findControl(1));
    EXPECT_EQ(value(TimecodeControl::kPlatterScopeStyle, 1), 3);

    // Shown in the window, the platter follows on the window's tick.
    auto hosted = std::make_unique<DeckScratchRotaryGfxForm>(&engine, 1, 1);
    // The raw pointer is kept for the checks below, since the owning pointer gives the form up.
    DeckScratchRotaryGfxForm* shownPlatter = hosted.get();
    ASSERT_TRUE(rig.forms.addPanelForm(hosted.get()));
    // Ownership passes to the window's forms once they have accepted it. Releasing after the
    // assertion means that a refused form is still freed.
    hosted.release();
    rig.forms.placeForm(shownPlatter->panelFormId(), 10, 10, 72, 108, true);
    rig.forms.finishPlacement();
    // A quarter of the 1800 ms period, with the 45 rpm flag cleared on the next line.
    engine.readings[2].positionMs = 1800.0 * 0.25;
    engine.readings[2].fortyFive = false;
    // No direct update call here: the window's tick alone must bring the new position to the
    // record.
    rig.tick();
    auto* turned = dynamic_cast<RotatableLabelControl*>(shownPlatter->findControl(2));
    ASSERT_NE(turned, nullptr);
    EXPECT_NEAR(turned->angle(), 0.5 * pi, 1e-4) << "a quarter turn";
}

TEST_F(AdvancedPanelsTest, TheScopeShowsItsPairsSamplesAndTheStatusOfTheInput)
{
    DeckScratchScopeForm scopeForm(&engine, 0, 0);
    EXPECT_EQ(scopeForm.panelFormId(), 700);
    EXPECT_EQ(scopeForm.skippedBindings(), 0);
    auto* scope = dynamic_cast<Hcy::TKL::ScopeXYControl*>(scopeForm.findControl(2));
    auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(scopeForm.findControl(7));
    ASSERT_TRUE(scope && meter);
    EXPECT_FLOAT_EQ(scope->scale(), 0.95f);

    // No pair is assigned yet, so the meter must fall to 0 along with the "Not connected" text.
    scopeForm.update();
    EXPECT_EQ(labelText(scopeForm, 5), "Not connected");
    EXPECT_FLOAT_EQ(meter->level(), 0.0f);

    control(TimecodeControl::kAssignDeckToScratchControl)->setValue(0, I(1), true);
    PanelEngine::TimecodeReading reading;
    reading.level = 0.75f;
    reading.status = u"Waiting...";
    engine.readings[1] = reading;
    scopeForm.update(); // meets the input at its write index 0
    // Each slot of each ring gets its own value, so a swapped axis or a shifted index shows: x at
    // 4 is 10 + 4 = 14, and y at 2 is -20 - 2 = -22.
    for (uint32_t i = 0; i < 5; ++i) {
        engine.rings[0][i].store(int8_t(10 + i));
        engine.rings[1][i].store(int8_t(-20 - int(i)));
    }
    // Moved on after the samples are stored, so the form finds all five when it copies up to this
    // index.
    engine.writeIndex = 5;
    scopeForm.update();
    EXPECT_EQ(scope->writeIndex(), 5u);
    const auto& source = scope->sources().sources[1];
    ASSERT_TRUE(source.enabled && source.xSamples && source.ySamples);
    EXPECT_EQ(source.xSamples[4], 14);
    EXPECT_EQ(source.ySamples[2], -22);
    EXPECT_NE(source.xSamples, reinterpret_cast<const int8_t*>(engine.rings[0])) << "copied, not pointed at";
    EXPECT_FALSE(scope->sources().sources[0].enabled) << "a source the input leaves out reaches the scope cleared";
    EXPECT_FLOAT_EQ(meter->level(), 0.75f);
    EXPECT_EQ(labelText(scopeForm, 5), "Waiting...");

    // The reading is still there with its own status, so this shows that the disabled text takes
    // precedence over it.
    engine.inUse = false;
    scopeForm.update();
    EXPECT_EQ(labelText(scopeForm, 5), "Scratch\ndisabled");

    press(scopeForm.findControl(4));
    EXPECT_EQ(value(TimecodeControl::kPlatterScopeStyle, 0), 1) << "minimize";
    press(scopeForm.findControl(1));
    EXPECT_EQ(value(TimecodeControl::kPlatterScopeStyle, 0), 2) << "scope";

    // The minimized variants: the meter and the platter button only.
    DeckScratchScopeForm small(&engine, 0, 1);
    EXPECT_EQ(small.panelFormId(), 790);
    // A key of -1 marks a widget that the variant does not have.
    EXPECT_EQ(small.keys().scope, -1);
    engine.readings[1].level = 0.5f;
    small.update();
    EXPECT_FLOAT_EQ(dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(small.findControl(7))->level(), 0.5f);
    // The same key does another job in this variant: it chose style 1 in the full form and chooses
    // 3, the platter, here.
    press(small.findControl(4));
    EXPECT_EQ(value(TimecodeControl::kPlatterScopeStyle, 0), 3);
}

TEST_F(AdvancedPanelsTest, TheCatalogueMakesEveryFormWithItsOwnId)
{
    std::vector<int32_t> ids;
    // Both makers share a signature, so one loop runs them. The forms of each live just as long as
    // its inner loop; the ids alone are kept.
    for (auto maker : {&DeckExtraCatalogue::createAdvancedForms, &DeckExtraCatalogue::createTimecodeForms})
        for (auto& form : maker(&engine)) ids.push_back(static_cast<TooltipFormBase*>(form.get())->panelFormId());
    std::vector<int32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal ids next to each other, so one pass over neighbours finds any duplicate.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no two forms share an id";
    // 20 + 24 = 44 forms, which is eleven for each of the four decks.
    EXPECT_EQ(ids.size(), 4u * 5u + 4u * 6u);
    // Without an engine the maker returns an empty list instead of building forms that have
    // nothing to read from.
    EXPECT_TRUE(DeckExtraCatalogue::createAdvancedForms(nullptr).empty());
}

} // namespace
